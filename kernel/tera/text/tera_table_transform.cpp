// The table transliteration.

#include "kernel/tera/text/tera_table_transform.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_utf.h"

TranslitTransform::TranslitTransform(int table) : number_(table) {
  // An out-of-range number falls back to TRANSLIT before choose_rule_set runs, because rule_table
  // indexes its start array without a check.
  if (number_ < 0 || number_ >= kTables) number_ = TRANSLIT;
  choose_rule_set();
}

int TranslitTransform::choose_rule_set() {
  table_ = rule_table(number_);
  return 0;
}

const TeraTranslitRule* TranslitTransform::rule_table(int number) {
  return tera_translit_rules + tera_translit_table_start[number];
}

int TranslitTransform::magic() const {
  static const int tag = magic_number("TRLIT");
  return tag;
}

std::string TranslitTransform::names() const {
  std::string out;
  for (int i = 0; i < kTables; i++) out += (i ? ", " : "") + std::string(kNames[i]);
  return out;
}

TeraTransform* TranslitTransform::make(const char* name, const char* encoding) {
  if (encoding && std::strcmp(encoding, "utf-8") != 0) return nullptr;
  if (!name) return new TranslitTransform();
  for (int i = 0; i < kTables; i++)
    if (std::strcmp(name, kNames[i]) == 0) return new TranslitTransform(i);
  return nullptr;
}

int TranslitTransform::save(AceFile* file) const {
  file->put_int(number_);
  return 0;
}

int TranslitTransform::read(AceFile* file) {
  int number = file->get_int();
  // The stored int is consumed either way. A rejected one leaves number_ alone, and reselecting
  // the table keeps table_ in step with number_.
  if (number >= 0 && number < kTables) number_ = number;
  return choose_rule_set();
}

const TeraTranslitRule* TranslitTransform::locate(const TeraTranslitRule* table, int32_t code) {
  // A header counts itself in `lookahead`, so 1 means a table without entries. The kind test
  // refuses a record that is no header, whose `lookahead` would not be a count.
  if (table->kind != 0 || table->lookahead <= 1) return nullptr;
  const TeraTranslitRule* lo = table + 1;
  // `hi` is exclusive: with a count of 4 the search covers table + 1 to table + 3. The halving
  // relies on entries in ascending code order.
  const TeraTranslitRule* hi = table + table->lookahead;
  while (lo < hi) {
    const TeraTranslitRule* mid = lo + (hi - lo) / 2;
    if (mid->code < code) {
      lo = mid + 1;
    } else if (mid->code > code) {
      hi = mid;
    } else {
      return mid;
    }
  }
  return nullptr;
}

char* TranslitTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  // Built in a string that grows as far as each piece needs: one character's text (a kanji's
  // readings) can be longer than any fixed share of the input.
  std::string out;
  out.reserve(4 * std::strlen(text) + 1);
  const char* p = text;
  while (*p) {
    uint32_t c = 0;
    int n = TeraUtf::to_uni(&c, p);
    const char* next = p + n;
    const TeraTranslitRule* rule = locate(table_, static_cast<int32_t>(c));
    if (!rule) {
      out.append(p, static_cast<size_t>(n));
    } else if (rule->kind == 2 || !*next) {
      // A lookahead rule at the end of the text has no following character to test, so it gives
      // its own text just as a plain rule does.
      out += text_of(rule);
    } else if (rule->kind == 3) {
      uint32_t c2 = 0;
      int n2 = TeraUtf::to_uni(&c2, next);
      // A lookahead of -1 must not become an index; it counts as no pair found.
      const TeraTranslitRule* pair =
          rule->lookahead < 0
              ? nullptr
              : locate(tera_translit_rules + rule->lookahead, static_cast<int32_t>(c2));
      if (pair) {
        if (pair->kind != 2)
          throw AceException(
              "Error: only one lookahead level available - additional coding "
              "required\n");
        out += text_of(pair);
        // A pair consumes both characters: き then ゃ adds one text and moves on past ゃ. Without a
        // pair only the first is consumed, and the second gets its own lookup in the next round.
        next += n2;
      } else {
        out += text_of(rule);
      }
    }
    p = next;
  }
  return arena->attach(out.data(), static_cast<int64_t>(out.size()));
}
