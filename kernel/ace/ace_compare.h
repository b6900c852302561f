#pragma once
// A comparison of two ids (records, mostly) for the sorts of the record layer: negative, 0 or
// positive. Implementations are small objects that often live in a caller's arena, so they
// hold nothing that needs destruction.

#include <cstdint>

class AceCompareFunction {
 public:
  virtual int cmp(uint32_t a, uint32_t b) = 0;

 protected:
  ~AceCompareFunction() = default;
};

// Another comparison negated: descending order from an ascending one. Holds it, not owned.
class AceReverseCompare final : public AceCompareFunction {
 public:
  explicit AceReverseCompare(AceCompareFunction* inner) : inner_(inner) {}
  int cmp(uint32_t a, uint32_t b) override {
    const int c = inner_->cmp(a, b);
    return c > 0 ? -1 : c < 0 ? 1 : 0;
  }

 private:
  AceCompareFunction* inner_;
};

// Several comparisons in order: the first that tells the two apart decides, 0 when all agree.
// Holds the array and its comparisons, not owned.
class AceMultiCompare final : public AceCompareFunction {
 public:
  AceMultiCompare(AceCompareFunction* const* parts, int n) : parts_(parts), n_(n) {}
  int cmp(uint32_t a, uint32_t b) override {
    for (int i = 0; i < n_; ++i)
      if (const int c = parts_[i]->cmp(a, b)) return c;
    return 0;
  }

 private:
  AceCompareFunction* const* parts_;
  int n_;
};
