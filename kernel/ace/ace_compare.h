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
