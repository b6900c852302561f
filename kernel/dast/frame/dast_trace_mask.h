#pragma once
// Resolution traces print the users' words masked: while a `DastMaskedQueries` lives, the
// results given to `mask` show their query, and the query part of every "value|query" text,
// through `TeraUtf::anonymize`; the originals come back when it ends. With
// "TIME_ANALYSIS_QUERY_STRINGS" on, nothing is masked.

#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"

class TeraCand;
class TeraResult;

class DastMaskedQueries {
 public:
  DastMaskedQueries();
  ~DastMaskedQueries();
  DastMaskedQueries(const DastMaskedQueries&) = delete;
  DastMaskedQueries& operator=(const DastMaskedQueries&) = delete;

  void mask(TeraResult* result);

 private:
  bool plain_;
  AceAttach masks_;
  std::vector<std::pair<char**, char*>> queries_;
  std::vector<std::pair<TeraCand*, const char*>> texts_;
};
