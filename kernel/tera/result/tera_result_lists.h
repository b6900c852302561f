#pragma once
// List helpers that the result's source files share: the group and candidate lists are plain
// singly linked lists through `next`. Private to the result layer: only its own sources (and
// their tests) include this header; other layers move candidates with
// `TeraResult::move_cands_from` or `add_cands_from`, which keep the arena rules.

#include <cstring>
#include <vector>

#include "kernel/tera/result/tera_result.h"

namespace tera_lists {

// Equal texts, a null text equal only to a null one.
inline bool same_text(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Reverses a list; returns the new head.
template <class T>
T* reverse(T* p) {
  T* prev = nullptr;
  while (p) {
    T* next = p->next;
    p->next = prev;
    prev = p;
    p = next;
  }
  return prev;
}

template <class T>
T* last(T* p) {
  while (p && p->next) p = p->next;
  return p;
}

// The result's groups, the result left without any (its flags as they were); the caller owns
// the list and must keep the candidates' arena alive while it holds them.
inline TeraCandGroup* detach_group_list(TeraResult* result) {
  TeraCandGroup* list = result->groups;
  result->groups = nullptr;
  return list;
}

// The group's candidates, the group left empty (its `num_better` as it was).
inline TeraCand* detach_cand_list(TeraCandGroup* group) {
  TeraCand* list = group->cands;
  group->cands = nullptr;
  group->num = 0;
  return list;
}

// Unlinks the first candidate whose `num` is `entry`; null when there is none.
inline TeraCand* detach_duplicate(TeraCandGroup* group, int entry) {
  for (TeraCand** link = &group->cands; *link; link = &(*link)->next) {
    TeraCand* c = *link;
    if (c->num == entry) {
      *link = c->next;
      c->next = nullptr;
      group->num--;
      return c;
    }
  }
  return nullptr;
}

// Frees a whole list of candidates or groups.
template <class T>
void delete_list(T* p) {
  while (p) {
    T* next = p->next;
    delete p;
    p = next;
  }
}

// Links the candidates in array order; the head (null for none).
inline TeraCand* link_list(const std::vector<TeraCand*>& a) {
  if (a.empty()) return nullptr;
  for (size_t i = 0; i + 1 < a.size(); i++) a[i]->next = a[i + 1];
  a.back()->next = nullptr;
  return a[0];
}

// The candidates of a list in the order they were added (the list holds the newest first).
inline std::vector<TeraCand*> in_added_order(TeraCand* list) {
  std::vector<TeraCand*> out;
  for (TeraCand* c = list; c; c = c->next) out.push_back(c);
  for (size_t i = 0, j = out.size(); i + 1 < j; i++, j--) std::swap(out[i], out[j - 1]);
  return out;
}

}  // namespace tera_lists
