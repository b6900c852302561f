// The 128-bit value of the long token words. The long form's build and measures are the short
// form's, instantiated for QuadBit in the token word's sources.

#include "kernel/tera/measure/tera_quad_word.h"

const QuadBit QuadBit::kZero{0, 0};
const QuadBit QuadBit::kOnes{~uint64_t{0}, ~uint64_t{0}};

QuadBit QuadBit::low(int p) {
  if (p <= 0) return kZero;
  if (p < 64) return {(uint64_t{1} << p) - 1, 0};
  if (p == 64) return {~uint64_t{0}, 0};
  if (p < 128) return {~uint64_t{0}, (uint64_t{1} << (p - 64)) - 1};
  return kOnes;
}
