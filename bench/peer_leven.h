#pragma once
// A peer's one-query-against-many Levenshtein scorer, rapidfuzz's experimental::MultiLevenshtein
// on AVX2, behind a plain interface: only its own translation unit (peer_leven.cpp, compiled
// with -mavx2 when PL_RAPIDFUZZ_DIR names the directory of rapidfuzz_amalgamated.hpp) sees the
// peer's header and vector code, so the benchmark that calls it stays portable. Everything
// here runs AVX2 instructions: make one only on a processor that has them.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class PeerLeven {
 public:
  // Takes the words (each of at most 32 bytes) in order; the scorer's lane width follows the
  // longest of them (8, 16 or 32 bytes).
  explicit PeerLeven(const std::vector<std::string>& words);
  ~PeerLeven();
  PeerLeven(const PeerLeven&) = delete;
  PeerLeven& operator=(const PeerLeven&) = delete;

  // Levenshtein distance of `query` to word i into out[i]; `out` holds result_count() values
  // (the scorer fills whole vectors).
  void distances(const std::string& query, size_t* out) const;
  size_t result_count() const;

  struct Scorer;

 private:
  std::unique_ptr<Scorer> scorer_;
};
