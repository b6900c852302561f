#pragma once
// Writes East and South Asian scripts in Latin letters by table ("TRLIT"): Chinese characters
// as Mandarin or Cantonese readings, kana and kanji, Hangul and Devanagari. Each character is
// looked up in one of six built-in rule tables; a rule may look one character ahead (き then
// ゃ gives "kya"). Characters without a rule pass unchanged; texts follow one another without
// separators.

#include <cstdint>

#include "kernel/tera/text/tera_transform.h"

// One record of a rule table. A table is a header (code 0, kind 0, text "", `lookahead` the
// record count including the header) followed by its entries in ascending code point order.
struct TeraTranslitRule {
  int32_t code;
  int32_t kind;       // 2 plain rule, 3 rule with a lookahead table
  uint32_t text;      // offset into tera_translit_pool
  int32_t lookahead;  // index of the lookahead table's header in tera_translit_rules, or -1
};

// The generated tables: every table's records in one array, their texts in one pool.
extern const char tera_translit_pool[];
extern const TeraTranslitRule tera_translit_rules[];
extern const int tera_translit_table_start[6];

// Throws: `code` passes on the AceException of a malformed UTF-8 text and of a rule table whose
// lookahead nests twice; read, save and make fail by value.
class TranslitTransform : public TeraTransform {
 public:
  enum Table { TRANSLIT, CANTONESE, MANDARIN, KOREAN, JAPANESE, HINDI, kTables };
  static constexpr const char* kNames[kTables] = {"TRANSLIT", "CANTONESE", "MANDARIN",
                                                  "KOREAN",   "JAPANESE",  "HINDI"};

  explicit TranslitTransform(int table = TRANSLIT);

  char* code(const char* text, AceAttach* arena) const override;
  // int32 table number; a number outside 0..5 keeps the table selected before.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "TRLIT"
  // Encoding null or exactly "utf-8"; name one of kNames exactly (null: TRANSLIT).
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override { return new TranslitTransform(number_); }
  int needs_map() const override { return 0; }

  // Selects the table of the current number; 0.
  int choose_rule_set();
  int number() const { return number_; }
  // Header record of the selected table.
  const TeraTranslitRule* table() const { return table_; }

  // Header record of table `number` (0..5).
  static const TeraTranslitRule* rule_table(int number);
  // The entry of `code` in the table whose header is `table`; null when there is none.
  [[nodiscard]] static const TeraTranslitRule* locate(const TeraTranslitRule* table, int32_t code);
  static const char* text_of(const TeraTranslitRule* rule) {
    return tera_translit_pool + rule->text;
  }

 private:
  int number_;
  const TeraTranslitRule* table_;
};
