#pragma once
// Writes Chinese characters as their Mandarin readings in Hanyu pinyin with tone marks
// ("PINYX"), keeping only the readings, so that Chinese names can be searched by their Latin
// spelling. The lookup, `ConvertMap`, is a general sorted table from code points to texts.

#include <cstdint>

#include "kernel/tera/text/tera_transform.h"

class AceAttach;

// One record of a conversion table; a table is an array in ascending code point order.
// Throws: `convert` passes on the AceException of a malformed UTF-8 text.
struct ConvertMap {
  int32_t code;
  const char* text;

  // The texts of the characters of `text` found among the first `count` records, one after
  // the other without separators; characters without a record give nothing. "" for an empty
  // text or a count of 0. Lives in the arena; null for a null text.
  static char* convert(const char* text, const ConvertMap* table, int count, AceAttach* arena);
  // The record of `code` among the first `count` records; null for none.
  [[nodiscard]] static const ConvertMap* find(int32_t code, const ConvertMap* table, int count);
};

// One record of the generated pinyin table: its text is an offset into `tera_pinyin_pool`, so
// the table is plain data that loading the library need not relocate.
struct TeraPinyinRow {
  int32_t code;
  uint32_t text;
};

// The generated pinyin table: every reading of a character, blank-separated in source order,
// U+3401 to U+2A6D2, `tera_pinyin_rows` records in ascending code point order.
extern const TeraPinyinRow tera_pinyin_table[];
extern const char tera_pinyin_pool[];
extern const int tera_pinyin_rows;

// The pinyin table as conversion records: `tera_pinyin_rows` records, then an end record
// (code 0, no text). Made from the generated table on first use and kept.
const ConvertMap* get_uni_pinyin_map();

// Throws: `code` passes on the AceException of a malformed UTF-8 text; make fails by value.
class PinyinTransform : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override;
  int magic() const override;  // "PINYX", nothing after it
  // Null or exactly "PINYIN"; the encoding is ignored.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override { return new PinyinTransform(); }
  int needs_map() const override { return 0; }
};
