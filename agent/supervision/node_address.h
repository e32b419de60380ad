// The node's cluster and storage addresses as the OSD starts pass them: "a@a" for a single address,
// the file's list unchanged when the plane uses several.
#pragma once

#include <stddef.h>

#define NODE_IP_LIST_LEN 256

// Into list (NODE_IP_LIST_LEN bytes): 0, or 1 when the file or key cannot be read or the text does not
// fit.
int get_local_cluster_ip(char *list, size_t size);
int get_local_storage_ip(char *list, size_t size);
