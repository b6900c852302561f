#pragma once
// The lists of a session result that Java walks through inner objects, each with a generation
// of its own (jie_generation.h): the suggestions, the status entries and the candidates. A
// native that changes one of them bumps its generation, so the suggestion, status or candidate
// objects taken from that list before raise "Cannot reference a deleted Jie object!", while
// the objects of the other lists stay usable.
//
//   jie_result_changed(result, kJieSuggestions);          // after result->add_suggs(...)
//   jie_walk_first(h, sugg, jie_result_list(result, kJieSuggestions));

#include "kernel/dare/result/dare_result.h"
#include "support/jie/jie_generation.h"

enum JieResultList { kJieSuggestions = 1, kJieStatuses = 2, kJieCandidates = 4, kJieAllLists = 7 };

// The generation key of one list: an address inside the result, one per list.
inline const void* jie_result_list(const DastResult* result, JieResultList list) {
  const char* base = reinterpret_cast<const char*>(result);
  return list == kJieSuggestions ? base : list == kJieStatuses ? base + 1 : base + 2;
}

// Bumps the generations of the lists in `lists` (JieResultList bits).
inline void jie_result_changed(const DastResult* result, int lists) {
  for (JieResultList list : {kJieSuggestions, kJieStatuses, kJieCandidates})
    if (lists & list) jie_bump_generation(jie_result_list(result, list));
}

// A result deleted with no inner object left: its entries go.
inline void jie_delete_session_result(DastResult* result) {
  for (JieResultList list : {kJieSuggestions, kJieStatuses, kJieCandidates})
    jie_forget_generation(jie_result_list(result, list));
  delete result;
}
