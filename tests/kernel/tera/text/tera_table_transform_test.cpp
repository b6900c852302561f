/*
 * Checks TranslitTransform, which replaces the code points of UTF-8 text by the texts of a
 * selected rule table and keeps those without a rule. A table is a run of TeraTranslitRule entries
 * whose first one is a header carrying the size, and a rule can lead to a second table for the
 * character that follows. The transform stores just a table number, so saving, reading and copying
 * pass the selection on and share the static rules. The last test checks the layout that lookup
 * relies on, and that the combined table agrees with those it is made of.
 */
#include "kernel/tera/text/tera_table_transform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "testing/succeeded.h"

namespace {

using Ptr = std::unique_ptr<TeraTransform>;
using T = TranslitTransform;

std::string apply(const TranslitTransform& t, const char* text) {
  AceAttach arena;
  char* out = t.code(text, &arena);
  // The output lives in the local arena, so it is copied into a string before the arena goes.
  return out ? std::string(out) : std::string("<null>");
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

TEST(TranslitTransform, TellingRows) {
  struct Case {
    int table;
    const char* text;
    std::string expected;
  };
  const std::string hitotsu = "HITOTSU HITOTABI HAJIME";
  // The rows with small kana show the lookahead: in "きゃ" the rule for "き" finds "ゃ" in its second
  // table and both give "kya". In "きあ" the next character is not there, so "ki" stands and "あ" is
  // handled by itself.
  const Case cases[] = {
      {T::JAPANESE, "き", "ki"},
      {T::JAPANESE, "きゃ", "kya"},
      {T::JAPANESE, "きあ", "kia"},
      {T::JAPANESE, "しゃしゅしょ", "shashusho"},
      {T::JAPANESE, "ちゃ", "cha"},
      {T::JAPANESE, "ひょ", "hyo"},
      {T::JAPANESE, "キャ", "kya"},
      {T::JAPANESE, "ファ", "fa"},
      {T::JAPANESE, "ぢっ", "(ji)tu"},
      {T::JAPANESE, "かき", "kaki"},  // a lookahead rule at the end gives its own text
      {T::JAPANESE, "ん", "n"},
      {T::JAPANESE, "字", "AZA UMU MASU"},
      {T::JAPANESE, "一", hitotsu},
      // Readings far longer than the input's bytes make the output grow many times over.
      {T::JAPANESE, "一一一一一一一一一一", repeat(hitotsu, 10)},
      {T::HINDI, "\u0905\u0902", "a.n"},
      {T::HINDI, "\u0905\u0903", "aH"},
      {T::HINDI, "\u0905", "a"},
      {T::HINDI, "\u0915\u094D", "x"},
      {T::HINDI, "\u0915\u093E\u0945", "kaa.c"},
      {T::HINDI, "\u0901\u0906\u0907\u0908\u0909", ".Naaiiiu"},
      {T::KOREAN, "가 각 abc 123 힣", "GA GAG abc 123 HIH"},
      {T::KOREAN, "\u1100\u1101", "GGG"},
      {T::MANDARIN, "中文", "zhōngwén"},
      {T::MANDARIN, "一字", "yīzì"},
      {T::MANDARIN, "\U00020000", "hē"},  // beyond the basic plane
      {T::MANDARIN, "Müller 1", "Müller 1"},
      {T::CANTONESE, "一字", "jat1zi6"},
      {T::TRANSLIT, "\u0905\u0902 かな 한", "a.n kana HAN"},
      {T::TRANSLIT, "中", "NAKA UCHI ATARU"},
      {T::TRANSLIT, "きゃ", "kya"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(T(c.table), c.text), c.expected) << T::kNames[c.table] << " " << c.text;
  }
  // Empty text gives an empty string in each table, in contrast to null text, which gives null.
  for (int table = 0; table < T::kTables; table++) EXPECT_EQ(apply(T(table), ""), "");
  EXPECT_EQ(T().code(nullptr, nullptr), nullptr);
  AceAttach arena;
  // These are the first two bytes of a three-byte character. The cut character raises an exception
  // and is not copied through.
  EXPECT_THROW(T(T::JAPANESE).code("\xE3\x81", &arena), AceException);
}

TEST(TranslitTransform, MakeByName) {
  T proto;
  for (int i = 0; i < T::kTables; i++) {
    // The cast gives both entries one type; a plain nullptr beside a string literal would not make
    // a list the loop can use.
    for (const char* encoding : {"utf-8", static_cast<const char*>(nullptr)}) {
      Ptr t(proto.make(T::kNames[i], encoding));
      ASSERT_TRUE(t) << T::kNames[i];
      EXPECT_EQ(static_cast<T*>(t.get())->number(), i);
    }
    // The tables work on code points read from UTF-8, so another encoding is refused with null.
    EXPECT_EQ(proto.make(T::kNames[i], "iso8859-1"), nullptr);
  }
  // Without a name the combined table is chosen.
  Ptr dflt(proto.make(nullptr, nullptr));
  ASSERT_TRUE(dflt);
  EXPECT_EQ(static_cast<T*>(dflt.get())->number(), T::TRANSLIT);
  for (const char* bad : {"translit", "Mandarin", "", "HINDI ", "PINYIN"})
    EXPECT_EQ(proto.make(bad, nullptr), nullptr) << bad;
  Ptr f(TeraTransform::factory("KOREAN"));
  ASSERT_TRUE(dynamic_cast<T*>(f.get()));
  EXPECT_EQ(static_cast<T*>(f.get())->number(), T::KOREAN);
  EXPECT_EQ(proto.magic(), magic_number("TRLIT"));
  EXPECT_EQ(proto.needs_map(), 0);
}

TEST(TranslitTransform, SaveReadAndCopy) {
  for (int number : {0, 1, 2, 3, 4, 5, 6, -1, 100}) {
    std::vector<char> buf(64);
    AceFile out;
    out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
    ASSERT_EQ(out.put_int(magic_number("TRLIT")), 0);
    out.put_int(number);
    AceFile in;
    EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
    // Takes the magic number off first, because read expects to start at the table number behind
    // it.
    in.get_int();
    T t(T::HINDI);
    EXPECT_EQ(t.read(&in), 0);
    // A number outside the tables keeps the table selected before.
    int expected = number >= 0 && number < T::kTables ? number : T::HINDI;
    EXPECT_EQ(t.number(), expected) << number;
    // Compares addresses: the transform must point at the shared table itself.
    EXPECT_EQ(t.table(), T::rule_table(expected));
  }
  for (int number = 0; number < T::kTables; number++) {
    T t(number);
    std::vector<char> buf(64);
    AceFile out;
    out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
    ASSERT_EQ(t.magic_save(&out), 0);
    AceFile in;
    EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
    Ptr back(TeraTransform::magic_read(&in));
    ASSERT_TRUE(dynamic_cast<T*>(back.get()));
    EXPECT_EQ(static_cast<T*>(back.get())->number(), number);
    Ptr copy(t.copy());
    EXPECT_EQ(static_cast<T*>(copy.get())->table(), t.table());
    EXPECT_EQ(apply(*static_cast<T*>(back.get()), "中き가"), apply(t, "中き가"));
  }
}

// Checks one table's layout; returns its entries.
std::vector<const TeraTranslitRule*> check_table(const TeraTranslitRule* table, bool lookahead) {
  std::vector<const TeraTranslitRule*> entries;
  // The first entry is a header, not a rule. Its lookahead field holds the number of entries with
  // the header included, so a value of 4 means rules at places 1, 2 and 3.
  EXPECT_EQ(table->code, 0);
  EXPECT_EQ(table->kind, 0);
  EXPECT_STREQ(T::text_of(table), "");
  EXPECT_GT(table->lookahead, 1);
  for (int i = 1; i < table->lookahead; i++) {
    const TeraTranslitRule* r = table + i;
    entries.push_back(r);
    if (i > 1) {
      // Code points must rise strictly, which also rules out duplicates.
      EXPECT_LT(table[i - 1].code, r->code) << std::hex << r->code;
    }
    EXPECT_GT(r->code, 0);
    EXPECT_STRNE(T::text_of(r), "") << std::hex << r->code;
    if (lookahead) {
      // An entry in a second table must be plain, so lookahead ends after one level and this
      // function calls itself no deeper.
      EXPECT_EQ(r->kind, 2) << std::hex << r->code;
    } else if (r->kind == 3) {
      // For kind 3 the field is the index in tera_translit_rules where the second table's header
      // stands.
      EXPECT_GE(r->lookahead, 0);
      check_table(tera_translit_rules + r->lookahead, true);
    } else {
      EXPECT_EQ(r->kind, 2) << std::hex << r->code;
      // A plain rule has no second table and marks this with -1.
      EXPECT_EQ(r->lookahead, -1);
    }
    // Lookup must return this very entry, which also tries the first and last place of the table.
    EXPECT_EQ(T::locate(table, r->code), r);
  }
  // The highest Unicode code point has no rule and lies behind the last entry, so the search must
  // end there with null.
  EXPECT_EQ(T::locate(table, 0x10FFFF), nullptr);
  return entries;
}

TEST(TranslitTransform, TableInvariants) {
  for (int table = 0; table < T::kTables; table++) {
    SCOPED_TRACE(T::kNames[table]);
    check_table(T::rule_table(table), false);
  }
  // The combined table: every HINDI, KOREAN and JAPANESE entry, the JAPANESE one where two
  // tables hold the code point, and nothing else.
  const TeraTranslitRule* all = T::rule_table(T::TRANSLIT);
  size_t expected = 0;
  for (const TeraTranslitRule* r : check_table(all, false)) {
    // The order of these lookups is the precedence for shared code points: JAPANESE, then KOREAN,
    // then HINDI.
    const TeraTranslitRule* from = T::locate(T::rule_table(T::JAPANESE), r->code);
    if (!from) from = T::locate(T::rule_table(T::KOREAN), r->code);
    if (!from) from = T::locate(T::rule_table(T::HINDI), r->code);
    ASSERT_TRUE(from) << std::hex << r->code;
    EXPECT_EQ(r->text, from->text) << std::hex << r->code;
    EXPECT_EQ(r->kind, from->kind) << std::hex << r->code;
    EXPECT_EQ(r->lookahead, from->lookahead) << std::hex << r->code;
  }
  for (int table : {T::HINDI, T::KOREAN, T::JAPANESE}) {
    for (const TeraTranslitRule* r : check_table(T::rule_table(table), false)) {
      EXPECT_TRUE(T::locate(all, r->code)) << std::hex << r->code;
      // A KOREAN entry that JAPANESE also holds appears once in the combined table and is not
      // counted again. HINDI entries are counted without such a test, so an overlap there would
      // make the sum too high.
      if (table != T::KOREAN || !T::locate(T::rule_table(T::JAPANESE), r->code)) expected++;
    }
  }
  // The header counts itself, hence the minus one. With 5 JAPANESE, 3 HINDI and 4 KOREAN entries,
  // one of them shared, 11 rules are expected and the header would hold 12.
  EXPECT_EQ(static_cast<size_t>(all->lookahead - 1), expected);
}

}  // namespace
