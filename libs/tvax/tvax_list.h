// Intrusive, circular, doubly linked list of the platform abstraction library (inline).
//
// An unlinked node holds the poison values next 0x100100 and prev 0x200200, so a second unlink or a
// walk through a removed node faults at a recognisable address instead of corrupting a list.
// The type is named tvax_list_head (the CM code calls it list_head through cm/common's cm_types.h):
// agent/utility has a struct list_head of its own with another field order, and one program links both.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tvax_list_head {
  struct tvax_list_head *next;
  struct tvax_list_head *prev;
} tvax_list_head_t;

#define TVAX_LIST_POISON1 ((tvax_list_head_t *)0x100100)  // next of an unlinked node
#define TVAX_LIST_POISON2 ((tvax_list_head_t *)0x200200)  // prev of an unlinked node

#define tvax_list_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))
#define tvax_list_for_each(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
// Walks while the body may unlink pos.
#define tvax_list_for_each_safe(pos, n, head) \
  for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); (pos) = (n), (n) = (pos)->next)

static inline void tvax_list_init(tvax_list_head_t *head) {
  head->next = head;
  head->prev = head;
}

static inline void tvax_list_link_(tvax_list_head_t *node, tvax_list_head_t *prev, tvax_list_head_t *next) {
  next->prev = node;
  node->next = next;
  node->prev = prev;
  prev->next = node;
}

// Links node right after head (at the front).
static inline void tvax_list_add(tvax_list_head_t *node, tvax_list_head_t *head) {
  tvax_list_link_(node, head, head->next);
}

// Links node right before head (at the tail).
static inline void tvax_list_add_tail(tvax_list_head_t *node, tvax_list_head_t *head) {
  tvax_list_link_(node, head->prev, head);
}

static inline void tvax_list_unlink_(tvax_list_head_t *node) {
  node->next->prev = node->prev;
  node->prev->next = node->next;
}

// Unlinks node and poisons its links.
static inline void tvax_list_del(tvax_list_head_t *node) {
  tvax_list_unlink_(node);
  node->next = TVAX_LIST_POISON1;
  node->prev = TVAX_LIST_POISON2;
}

// Unlinks node and leaves it an empty list of its own.
static inline void tvax_list_del_init(tvax_list_head_t *node) {
  tvax_list_unlink_(node);
  tvax_list_init(node);
}

static inline int tvax_list_empty(const tvax_list_head_t *head) { return head->next == head; }

// The first node, or null for an empty list.
static inline tvax_list_head_t *tvax_list_get_first(const tvax_list_head_t *head) {
  return tvax_list_empty(head) ? NULL : head->next;
}

// Unlinks (and poisons) the first node and returns it; null for an empty list.
static inline tvax_list_head_t *tvax_list_del_first(tvax_list_head_t *head) {
  tvax_list_head_t *first = tvax_list_get_first(head);
  if (first != NULL) tvax_list_del(first);
  return first;
}

// Moves node from its list to the front of head's.
static inline void tvax_list_move(tvax_list_head_t *node, tvax_list_head_t *head) {
  tvax_list_unlink_(node);
  tvax_list_add(node, head);
}

// Moves node from its list to the tail of head's.
static inline void tvax_list_move_tail(tvax_list_head_t *node, tvax_list_head_t *head) {
  tvax_list_unlink_(node);
  tvax_list_add_tail(node, head);
}

#ifdef __cplusplus
}
#endif
