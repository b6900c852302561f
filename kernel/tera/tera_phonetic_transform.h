#pragma once
// Replaces each word of a string by a phonetic code, so that names which sound alike get equal
// codes: the house code QUORPHONE, Soundex, Metaphone, the Cologne phonetics (KOELNER) and a
// visual shape code (SHAPE), each for 8-bit Latin-1 text and for UTF-8 text. Each code reads
// the characters through a small letter map of its own, built on first use and kept to the end
// of the process.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_transform.h"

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
  int read(AceFile* file) override;  // int32 variant; -1 for one out of range
  int save(AceFile* file) const override;
  int magic() const override;  // "FONEX"
  // QUORPHONE, SOUNDEX, METAPHONE, SHAPE or KOELNER (exact); 8-bit input when an encoding
  // other than "utf-8" is given.
  TeraTransform* make(const char* name, const char* encoding) override;
  TeraTransform* copy() const override { return new PhoneTransform(variant_); }
  int needs_map() const override { return 0; }

  int variant() const { return variant_; }

 private:
  int variant_;
};

// Feeds an index build the coded lines of a line reader: each line is coded by the transform
// and handed out part by part, the parts being what the transform joined with "|". A part
// carries its line's id and, as its position, a counter running over all parts handed out.
class PhoneReader : public TeraReader {
 public:
  // The transform stays the caller's and must outlive the reader.
  PhoneReader(std::unique_ptr<TeraReader> lines, const TeraTransform* transform)
      : lines_(std::move(lines)), transform_(transform) {}

  // 1 with the next part, 0 at the end of the input, -1 for a line the transform gives null
  // for (and the line reader's own negative result for a line it failed on).
  int get_line(const char** string, uint32_t* id, long long* position) override;

 private:
  std::unique_ptr<TeraReader> lines_;
  const TeraTransform* transform_;
  AceAttach arena_;
  char* rest_ = nullptr;  // the current line's parts not yet handed out; null: none left
  uint32_t id_ = 0;
  long long parts_ = 0;
};
