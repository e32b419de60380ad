// The intrusive list link of the agent and the framework: one definition for both and for the network
// message library's blocks, which are chained through it. The operations are agent/utility's
// oru_list.h.
#pragma once

// Circular and doubly linked; a list is a head link embedded in its owner. An empty head, and an
// element in no list, points to itself in both fields.
typedef struct list_head {
  struct list_head *prev;
  struct list_head *next;
} list_head_t;
