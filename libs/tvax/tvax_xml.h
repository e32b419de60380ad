// XML documents of the platform abstraction library, over Mini-XML. Text content is kept opaque (one
// text per element, blanks included). A document is a tree of nodes; the loader's result is its root,
// released with tvax_xml_delete.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tvax_xml_node tvax_xml_node_t;

// The document read from fd (the descriptor stays open), or null when it is no well-formed XML.
tvax_xml_node_t *tvax_xml_loadfd(int fd);
void tvax_xml_delete(tvax_xml_node_t *node);  // null is ignored
// The first element below node (descend non-zero: at any depth, else among the children only) named
// name (null: any name) whose attribute attr (null: none asked) has value (null: any value); null when
// none.
tvax_xml_node_t *tvax_xml_find_element(tvax_xml_node_t *node, const char *name, const char *attr,
                                       const char *value, int descend);
// The value of the element's attribute, or null.
const char *tvax_xml_get_attr(tvax_xml_node_t *node, const char *name);
// An element's name; null for a node that is not an element.
const char *tvax_xml_element_name(tvax_xml_node_t *node);
// The opaque text of an element (its first text child), or null.
const char *tvax_xml_text(tvax_xml_node_t *node);
tvax_xml_node_t *tvax_xml_first_child(tvax_xml_node_t *node);
tvax_xml_node_t *tvax_xml_next_sibling(tvax_xml_node_t *node);

// The machine's total memory in bytes (MemTotal of /proc/meminfo). 0, or -1 (null or unreadable).
int32_t tvax_get_total_mem(uint64_t *bytes);
// The number of online CPUs (at least 1).
uint32_t tvax_sysinfo_cpu_num(void);

#ifdef __cplusplus
}
#endif
