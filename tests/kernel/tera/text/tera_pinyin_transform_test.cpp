/*
 * Checks the conversion of Chinese characters to their pinyin readings, from single texts down to
 * the table behind it. PinyinTransform looks up each character and joins the texts of the records
 * it finds, and characters without a record add nothing. The table is walked in full to prove its
 * order, its end record and the lookup of each entry. ConvertMap::convert is also run on a tiny
 * table, where the record count can be varied. The last test covers creation by name, saving,
 * reading back and copying.
 */
#include "kernel/tera/text/tera_pinyin_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_utf.h"
#include "testing/succeeded.h"

namespace {

using Ptr = std::unique_ptr<TeraTransform>;

// The result lives in the local arena, so it is copied into a string before the arena goes away.
// '<null>' keeps a null result apart from an empty one.
std::string pinyin(const char* text) {
  AceAttach arena;
  char* out = PinyinTransform().code(text, &arena);
  return out ? std::string(out) : std::string("<null>");
}

TEST(PinyinTransform, Readings) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"中", "zhōng zhòng"},
      {"中文", "zhōng zhòngwén"},  // neighbours' readings run together
      {"行", "háng xìng xíng hàng héng"},
      {"重", "zhòng chóng tóng"},
      {"一字", "yīzì"},
      {"呈", "kuáng chéng chěng"},  // readings of two source locations, no location number
      {"\u3CDB", "yú yóu"},         // a reading given at two locations appears once
      {"\U00020000", "hē"},
      {"\U0002A6D2", "lián"},
      {"\U0002A6D3", ""},
      {"Zhang San 3", ""},
      {"かなカナ가", ""},
      {"", ""},
      {"a中b", "zhōng zhòng"},
  };
  for (const auto& c : cases) EXPECT_EQ(pinyin(c.text), c.expected) << c.text;
  EXPECT_EQ(PinyinTransform().code(nullptr, nullptr), nullptr);
}

// Every record is found through its own character: the search must reach the last records
// although the end record follows them.
TEST(PinyinTransform, EveryRecordFound) {
  const ConvertMap* map = get_uni_pinyin_map();
  // An empty table would make the loop below pass without checking anything and would put the last
  // record at index -1.
  ASSERT_GT(tera_pinyin_rows, 0);
  EXPECT_EQ(map[tera_pinyin_rows].code, 0);
  EXPECT_EQ(map[tera_pinyin_rows].text, nullptr);
  EXPECT_EQ(map[0].code, 0x3401);
  EXPECT_LE(map[tera_pinyin_rows - 1].code, 0x2A6D2);
  AceAttach arena;
  for (int i = 0; i < tera_pinyin_rows; i++) {
    if (i > 0) {
      // Codes must rise strictly, which also rules out two records for one character.
      ASSERT_LT(map[i - 1].code, map[i].code) << i;
    }
    const char* text = map[i].text;
    ASSERT_TRUE(text && *text) << i;
    // Readings only: single blanks between them, no location numbers.
    EXPECT_EQ(std::strpbrk(text, "0123456789.:,"), nullptr) << text;
    EXPECT_EQ(std::strstr(text, "  "), nullptr) << text;
    // Codes up to 0x2A6D2 take at most four bytes in UTF-8, and the fifth stays zero as
    // terminator.
    char buf[5] = {};
    TeraUtf::from_uni(static_cast<uint32_t>(map[i].code), buf);
    ASSERT_STREQ(PinyinTransform().code(buf, &arena), text) << std::hex << map[i].code;
  }
}

TEST(ConvertMap, SmallTables) {
  const ConvertMap table[] = {{'a', "1"}, {'b', "22"}, {'c', ""},
                              {'d', "4"}, {'e', "55"}, {0, nullptr}};
  struct Case {
    int count;
    const char* text;
    const char* expected;
  };
  // Counts 6 and 5 differ only in whether the end record is included, and both must work. With
  // count 2 just 'a' and 'b' are known, so 'abcde' gives '1' and '22'. The empty text of 'c' adds
  // nothing, like a missing record.
  const Case cases[] = {
      {6, "abcdex", "122455"}, {5, "eedcba", "55554221"}, {6, "", ""},
      {0, "abc", ""},          {2, "abcde", "122"},       {1, "zzz", ""},
  };
  AceAttach arena;
  for (const auto& c : cases)
    EXPECT_STREQ(ConvertMap::convert(c.text, table, c.count, &arena), c.expected)
        << c.count << " " << c.text;
}

TEST(PinyinTransform, MakeAndPersist) {
  PinyinTransform proto;
  Ptr a(proto.make("PINYIN", "iso8859-1"));
  EXPECT_TRUE(dynamic_cast<PinyinTransform*>(a.get()));
  Ptr b(proto.make(nullptr, nullptr));
  EXPECT_TRUE(b);
  // Names must match exactly, including case and trailing blanks. An empty name is refused
  // although a null one is accepted.
  for (const char* bad : {"pinyin", "Pinyin", "", "PINYIN ", "TRANSLIT"})
    EXPECT_EQ(proto.make(bad, nullptr), nullptr) << bad;
  Ptr f(TeraTransform::factory("PINYIN"));
  ASSERT_TRUE(dynamic_cast<PinyinTransform*>(f.get()));
  EXPECT_EQ(proto.magic(), magic_number("PINYX"));
  EXPECT_EQ(proto.needs_map(), 0);
  std::vector<char> buf(16);
  AceFile out;
  out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_EQ(proto.magic_save(&out), 0);
  AceFile in;
  EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
  // The read goes through the base class, so the type has to come from what magic_save() wrote.
  Ptr back(TeraTransform::magic_read(&in));
  ASSERT_TRUE(dynamic_cast<PinyinTransform*>(back.get()));
  AceAttach arena;
  EXPECT_STREQ(back->code("中文", &arena), "zhōng zhòngwén");
  Ptr copy(proto.copy());
  EXPECT_TRUE(dynamic_cast<PinyinTransform*>(copy.get()));
}

}  // namespace
