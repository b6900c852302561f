#pragma once
// The standard transforms: trimming, prefixes, initials, first words, tab and bar
// replacement, the pinyin digraph spelling and ellipses, chosen by kind name ("TRIM_ALL" or
// "trim_all"). Lengths and positions are bytes.

#include "kernel/tera/text/tera_transform.h"

// Nothing throws but allocation; failures come back by value.
class StandardTransform : public TeraTransform {
 public:
  enum Kind {
    TRIM_LEFT = 0,
    TRIM_RIGHT = 1,
    TRIM_ALL = 2,
    USE_PREFIX_3 = 3,
    DEL_PREFIX_3 = 4,
    FIRST_CHAR = 5,
    FIRST_WORD = 6,
    DEL_FIRST = 7,
    TAB2SPACE = 8,
    PIPE2BROKEN = 9,
    NORM_PINYIN = 10,
    REVERSE_NORM_PINYIN = 11,
    ADD_ELLIPSIS = 12,
    REMOVE_ELLIPSIS = 13,
    EMPTY_STR = 14,
  };
  static constexpr int kKinds = 15;

  explicit StandardTransform(int kind = TRIM_ALL) : kind_(kind) {}

  char* code(const char* text, AceAttach* arena) const override;
  [[nodiscard]] int read(AceFile* file) override;  // int32 kind
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "STDX"
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override { return new StandardTransform(kind_); }
  int needs_map() const override;
  int is_parallelizable() const override { return 1; }

  // Kind of a name in upper or lower case; -1 for any other name.
  [[nodiscard]] static int type_to_enum(const char* name);
  int kind() const { return kind_; }

 private:
  int kind_;
};
