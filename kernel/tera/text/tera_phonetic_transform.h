#pragma once
// Replaces each word of a string by a phonetic code, so that names which sound alike get equal
// codes: the house code QUORPHONE, Soundex, Metaphone, the Cologne phonetics (KOELNER) and a
// visual shape code (SHAPE), each for 8-bit Latin-1 text and for UTF-8 text. Each code reads
// the characters through a small letter map of its own, built on first use and kept to the end
// of the process.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

// Throws: `code` passes on the AceException of a malformed UTF-8 text; read, save and make fail by
// value.
class PhoneTransform : public TeraTransform {
 public:
  // Even variants read 8-bit Latin-1 text, odd ones UTF-8.
  enum Variant {
    QUORPHONE_8 = 0,
    QUORPHONE_UTF = 1,
    SOUNDEX_8 = 2,
    SOUNDEX_UTF = 3,
    METAPHONE_8 = 4,
    METAPHONE_UTF = 5,
    SHAPE_8 = 6,
    SHAPE_UTF = 7,
    KOELNER_8 = 8,
    KOELNER_UTF = 9,
  };
  static constexpr int kVariants = 10;

  explicit PhoneTransform(int variant = QUORPHONE_8) : variant_(variant) {}

  // The codes of the words, joined by one blank; null for null.
  char* code(const char* text, AceAttach* arena) const override;
  [[nodiscard]] int read(AceFile* file) override;  // int32 variant; -1 for one out of range
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "FONEX"
  // QUORPHONE, SOUNDEX, METAPHONE, SHAPE or KOELNER (exact); 8-bit input when an encoding
  // other than "utf-8" is given.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override { return new PhoneTransform(variant_); }
  int needs_map() const override { return 0; }

  int variant() const { return variant_; }

 private:
  int variant_;
};
