#pragma once
// The aliases a generator gives for one value, as sorted (alias, penalty) pairs: the order of
// a result is its generator's business, but a pair given twice shows.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/alias/dast_alias_gen.h"

using AliasPairs = std::vector<std::pair<std::string, int>>;

inline AliasPairs sorted_pairs(const DastAliasResult& result) {
  AliasPairs out;
  for (const GeneratedAlias* a = result.aliases; a; a = a->next)
    out.emplace_back(a->alias, a->penalty);
  std::sort(out.begin(), out.end());
  return out;
}

// The aliases of `value`, and with `count` the generator's return value.
inline AliasPairs generated(DastAliasGenerator* generator, const char* value, int* count = nullptr,
                            AceReporter* reporter = nullptr) {
  DastAliasResult result;
  const int n = generator->generate_aliases(value, &result, reporter);
  if (count) *count = n;
  return sorted_pairs(result);
}

inline AliasPairs sorted(AliasPairs pairs) {
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}
