// The "cmc ns..." words: open an md-ns handle on a management-domain CM client, drive nodes through the
// general name-service calls (which hand md-ns handles to their facade), list the md-ns clients and the
// values the debug watcher heard.
//
// Every word counts the line's words before it reads one: a short line, or a number word that is not
// one, prints "Input error.\n" and sends nothing. The topic cache of the debug watcher has a mutex of its
// own, taken by the watcher (on the thread that delivers changes) and by the shell's words.
#pragma once

#include "common/cm_types.h"
#include "ns_client/cm_md_ns_client.h"

// The whole "cmc" line: argv[0] "cmc", argv[1] the word (it begins "ns"), the words after it; at least
// three words. 0.
int32 cmc_mdns_diagnose_handler(int32 argc, char **argv);

// The debug watcher given to the watch of "cmc nswatch": keeps each path's latest value per handle.
void cmc_mdns_watcher_fn(ns_hdl_t ns_hdl, ns_action_e action, ns_name_info_t *name_info, void *context);
// Drops the first cache entry of the handle and path.
void cmc_mdns_delete_cache(ns_hdl_t ns_hdl, const char *topic);
