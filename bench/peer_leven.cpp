// The peer's scorer behind bench/peer_leven.h; the only file that includes the peer's header.

#include "bench/peer_leven.h"

#include <algorithm>
#include <stdexcept>

#include "rapidfuzz_amalgamated.hpp"

#ifndef RAPIDFUZZ_AVX2
#error "the peer's scorer is measured on its AVX2 path: compile this file with -mavx2"
#endif

// Chooses a lane width once, at construction, and hides it behind a virtual interface, so the
// public calls forward to whichever instance was built. The library takes the width as a template
// argument, hence the run-time choice among three instances.
struct PeerLeven::Scorer {
  virtual ~Scorer() = default;
  virtual void distances(const std::string& query, size_t* out) const = 0;
  virtual size_t result_count() const = 0;
};

namespace {

template <int MaxLen>
struct Multi final : PeerLeven::Scorer {
  rapidfuzz::experimental::MultiLevenshtein<MaxLen> scorer;

  explicit Multi(const std::vector<std::string>& words) : scorer(words.size()) {
    for (const std::string& w : words) scorer.insert(w);
  }
  void distances(const std::string& query, size_t* out) const override {
    scorer.distance(out, scorer.result_count(), query);
  }
  size_t result_count() const override { return scorer.result_count(); }
};

}  // namespace

PeerLeven::PeerLeven(const std::vector<std::string>& words) {
  size_t longest = 0;
  for (const std::string& w : words) longest = std::max(longest, w.size());
  // One word sets the width for all: a single 9-byte word moves every word to 16-byte lanes. An
  // empty list leaves 0 and takes the narrowest.
  if (longest <= 8)
    scorer_ = std::make_unique<Multi<8>>(words);
  else if (longest <= 16)
    scorer_ = std::make_unique<Multi<16>>(words);
  else if (longest <= 32)
    scorer_ = std::make_unique<Multi<32>>(words);
  else
    throw std::invalid_argument("the peer's scorer takes words of at most 32 bytes here");
}

// Defaulted here because unique_ptr needs the complete Scorer to delete it, and the header only
// declares that type.
PeerLeven::~PeerLeven() = default;

void PeerLeven::distances(const std::string& query, size_t* out) const {
  scorer_->distances(query, out);
}

size_t PeerLeven::result_count() const {
  return scorer_->result_count();
}
