// Operations on the agent's intrusive list (list_head_t of nrv_types.h).
//
// The list never allocates or frees and has no lock: every owner guards its lists with its own mutex.
// An element that embeds its link further in converts back with list_entry.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define list_entry(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))

static inline void list_init_head(list_head_t *head) {
  head->prev = head;
  head->next = head;
}

// Links new_node between two adjacent links.
static inline void __list_add(list_head_t *new_node, list_head_t *prev, list_head_t *next) {
  next->prev = new_node;
  new_node->next = next;
  new_node->prev = prev;
  prev->next = new_node;
}

static inline void list_insert_node(list_head_t *new_node, list_head_t *prev, list_head_t *next) {
  __list_add(new_node, prev, next);
}

// Makes prev and next adjacent, dropping whatever lay between them.
static inline void __list_del(list_head_t *prev, list_head_t *next) {
  next->prev = prev;
  prev->next = next;
}

static inline void list_add_tail(list_head_t *new_node, list_head_t *head) {
  __list_add(new_node, head->prev, head);
}

static inline void list_add_first(list_head_t *new_node, list_head_t *head) {
  __list_add(new_node, head, head->next);
}

// Unlinks node and points it at itself, so unlinking twice is harmless.
static inline void list_del_node(list_head_t *node) {
  __list_del(node->prev, node->next);
  list_init_head(node);
}

// 1 when both links of head point to head itself, else 0.
static inline int list_is_empty(const list_head_t *head) {
  return (head->next == head && head->prev == head) ? 1 : 0;
}

// 1 when node is linked into some list, else 0.
static inline int list_check_in_queue(const list_head_t *node) {
  return (node->next != node) ? 1 : 0;
}

// The first element without unlinking it; null when the list is empty.
static inline list_head_t *list_get_first_node(list_head_t *head) {
  return list_is_empty(head) ? NULL : head->next;
}

// Unlinks and returns the first element; null when the list is empty.
static inline list_head_t *list_del_first_node(list_head_t *head) {
  if (list_is_empty(head)) return NULL;
  list_head_t *node = head->next;
  list_del_node(node);
  return node;
}

// Unlinks and returns the last element; null when the list is empty.
static inline list_head_t *list_del_tail_node(list_head_t *head) {
  if (list_is_empty(head)) return NULL;
  list_head_t *node = head->prev;
  list_del_node(node);
  return node;
}

// new_node takes old_node's place; old_node is re-initialised.
static inline void list_replace(list_head_t *old_node, list_head_t *new_node) {
  new_node->next = old_node->next;
  new_node->next->prev = new_node;
  new_node->prev = old_node->prev;
  new_node->prev->next = new_node;
  list_init_head(old_node);
}

#define list_for_each(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
#define list_for_each_safe(pos, n, head) \
  for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); (pos) = (n), (n) = (pos)->next)
