#pragma once
// Normalises a coordinate text "x,y": one leading '+' of each part is dropped and anything from
// a second ',' on goes, so "+12,+34" becomes "12,34" and "-5,+7" becomes "-5,7". Saved as the
// tag "GDNRM" with no payload. A chain of transforms cannot name it: the factory re-creates it
// only from a saved block.
//
//   GeoNormalize norm;
//   const char* c = norm.code("+48,+11", &arena);   // "48,11"

#include "kernel/tera/text/tera_transform.h"

// Nothing throws but allocation; failures come back by value.
class GeoNormalize : public TeraTransform {
 public:
  static constexpr const char* kMagic = "GDNRM";

  // The normalised text in `arena`; a text without ',' loses its leading '+' only. Null for
  // null.
  char* code(const char* text, AceAttach* arena) const override;
  using TeraTransform::code;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;
  // Only the factory's re-creation by magic (a null name): null for every name.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  TeraTransform* copy() const override { return new GeoNormalize(); }

  // The separator table of the split: 1 for ',' only. Built once per process.
  static const unsigned char* separators();
};
