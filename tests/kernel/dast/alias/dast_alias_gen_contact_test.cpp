// The e-mail and telephone alias generators: local parts of addresses, numbers without country
// and area code, the country and area code lists, options and registration.

#include "kernel/dast/alias/dast_alias_gen_contact.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/alias_results.h"
#include "testing/capture_reporter.h"

namespace {

// Feeds e-mail addresses and telephone numbers to generators created by name, and compares the
// alias and penalty pairs they yield with expected ones. The telephone tests go from whole numbers
// down to the static prefix and code lookups, then check the code tables themselves. Random German
// numbers are finally split by a simple string-based reference and compared with the generator.
// The penalty 5 in the expected pairs is the default that the registration test pins; other
// penalties come from an option string.
std::unique_ptr<DastAliasGenerator> make(const char* name, const char* options = "") {
  auto gen = DastAliasGenerator::create_generic_generator(name, options, nullptr);
  EXPECT_NE(gen, nullptr) << name;
  return gen;
}

TEST(DastEmailAliasGen, LocalPartOfWellFormedAddresses) {
  struct Case {
    const char* value;
    const char* alias;  // null: none
  };
  // Leading blanks are skipped, but a blank inside the local part or right behind the @ rejects
  // the address. So do a second @ and an empty part on either side.
  const Case cases[] = {
      {"john.doe@example.org", "john.doe"},
      {"   john.doe@example.org", "john.doe"},
      {"a@b", "a"},
      {"john doe@example.org", nullptr},
      {"john @example.org", nullptr},
      {"john@doe@example.org", nullptr},
      {"john.doe@", nullptr},
      {"john.doe@ example.org", nullptr},
      {"@example.org", nullptr},
      {"  @example.org", nullptr},
      {"john.doe", nullptr},
      {"", nullptr},
  };
  auto gen = make("EMAIL");
  for (const Case& c : cases) {
    // Starts at a value that is neither 0 nor 1, so a count that was not written cannot pass for a
    // right one.
    int n = -2;
    const AliasPairs got = generated(gen.get(), c.value, &n);
    if (c.alias) {
      EXPECT_EQ(got, (AliasPairs{{c.alias, 5}})) << c.value;
      EXPECT_EQ(n, 1) << c.value;
    } else {
      EXPECT_TRUE(got.empty()) << c.value;
      EXPECT_EQ(n, 0) << c.value;
    }
  }
  // The name is matched without regard to case, and the clone must carry the configured penalty,
  // not the default.
  auto other = make("email", "-alias_penalty 2");
  EXPECT_EQ(generated(other->clone().get(), "x@y"), (AliasPairs{{"x", 2}}));
}

TEST(DastTelephoneAliasGen, CountryAndAreaCodes) {
  // One number with its aliases. Their order here is free, as the comparison sorts them; an empty
  // list means that no alias may come out.
  struct Case {
    const char* value;
    AliasPairs expected;
  };
  // An international number yields the part behind the country code and, for +49, also the part
  // behind the area code: "+49301234" gives 301234, then 1234 once 30 is removed. A leading single
  // 0 yields only the latter. Both "+" and "00" introduce a country code, so "0012" is code 1
  // followed by 2. A code with nothing behind it, as in "+49" or "0291", gives no alias.
  const Case cases[] = {
      {"+49301234", {{"301234", 5}, {"1234", 5}}},
      {"0049301234", {{"301234", 5}, {"1234", 5}}},
      {"03012345", {{"12345", 5}}},
      {"089/12345", {{"12345", 5}}},
      {"+44207946", {{"207946", 5}}},
      {"+0123", {}},
      {"12345", {}},
      // A five-digit code is found before the shorter ones.
      {"0330511234", {{"1234", 5}}},
      {"+49330511234", {{"330511234", 5}, {"1234", 5}}},
      // Four- and three-digit codes, the mobile ones among them.
      {"020411234", {{"1234", 5}}},
      {"015112345678", {{"2345678", 5}}},
      {"01711234567", {{"1234567", 5}}},
      {"+1555123", {{"555123", 5}}},
      {"+352123", {{"123", 5}}},
      // Unknown country codes and national numbers without a known area code.
      {"+999123", {}},
      {"+49", {}},
      {"0012", {{"2", 5}}},
      {"0291", {}},
      {"0", {}},
      {"00", {}},
      {"+", {}},
      {"0-30", {}},
      {"  +49301234", {{"301234", 5}, {"1234", 5}}},
      // Blanks behind a code start no alias.
      {"+49 30 1234", {{"30 1234", 5}, {"1234", 5}}},
      {"030 1234", {{"1234", 5}}},
      {"", {}},
  };
  auto gen = make("TELEPHONE");
  for (const Case& c : cases) {
    int n = -2;
    EXPECT_EQ(generated(gen.get(), c.value, &n), sorted(c.expected)) << c.value;
    EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.value;
  }
  CaptureReporter rep;
  // An option without its value must fail and also be reported under the generator's name.
  EXPECT_EQ(gen->configure("-alias_penalty", &rep), -1);
  EXPECT_NE(rep.all().find("Could not configure TELEPHONE"), std::string::npos);
  auto other = make("telephone", "-alias_penalty 1");
  EXPECT_EQ(generated(other->clone().get(), "089/12345"), (AliasPairs{{"12345", 1}}));
}

TEST(DastTelephoneAliasGen, PrefixRemoval) {
  using G = DastTelephoneAliasGenerator;
  // The removers return a pointer into their argument, or null when no prefix is found, so the
  // checks compare addresses: "+49" is three characters long, hence n + 3.
  const char* n = "+49301234";
  EXPECT_EQ(G::remove_country_prefix(n), n + 3);
  EXPECT_EQ(G::remove_country_prefix("49301234"), nullptr);
  EXPECT_EQ(G::remove_country_prefix("+0123"), nullptr);
  const char* local = "301234";
  EXPECT_EQ(G::remove_local_prefix(local), local + 2);
  // A slash ends the area code by itself: "1/23" is cut behind the slash although no listed code
  // has a single digit. With no digit before the slash there is nothing to remove.
  const char* slashed = "1/23";
  EXPECT_EQ(G::remove_local_prefix(slashed), slashed + 2);
  EXPECT_EQ(G::remove_local_prefix("/123"), nullptr);
  // The remaining inputs hold no code at their very start: 29 is not listed, and neither a blank
  // nor a national 0 is skipped here. The caller has to strip those first.
  EXPECT_EQ(G::remove_local_prefix("29"), nullptr);
  EXPECT_EQ(G::remove_local_prefix(" 301234"), nullptr);
  EXPECT_EQ(G::remove_local_prefix("0301234"), nullptr);
  EXPECT_EQ(G::remove_local_prefix(""), nullptr);
}

// The country codes are prefix-free (so the first length that matches is the code), none
// starts with 0, and they match the listed ranges at their ends.
TEST(DastTelephoneAliasGen, CountryCodeList) {
  using G = DastTelephoneAliasGenerator;
  // Collects the codes by trying digit strings of one to three digits, leading zeros included.
  // Short strings come up repeatedly as v runs to 999, and the set absorbs the repeats.
  std::set<std::string> codes;
  for (int v = 0; v < 1000; ++v)
    for (int len = 1; len <= 3; ++len) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%0*d", len,
                    v % (len == 1   ? 10
                         : len == 2 ? 100
                                    : 1000));
      // The length must equal the whole string. If a shorter code is found at its start, the
      // lengths differ and the string is not recorded.
      if (G::country_code_length(digits) == len) codes.insert(digits);
    }
  for (const std::string& c : codes) {
    EXPECT_NE(c[0], '0') << c;
    // For 211 this looks for 2 and 21, neither of which may be a code of its own.
    for (size_t k = 1; k < c.size(); ++k) EXPECT_EQ(codes.count(c.substr(0, k)), 0u) << c;
  }
  for (const char* c : {"1",  "7",   "20",  "27",  "211", "299", "30", "39",  "350", "389",
                        "49", "423", "500", "599", "66",  "692", "86", "888", "98",  "998"})
    EXPECT_EQ(codes.count(c), 1u) << c;
  // Values just outside the ranges or in gaps between them, such as 422 beside the valid 423.
  for (const char* c :
       {"21", "28", "35", "384", "42", "422", "50", "671", "684", "83", "887", "96", "978", "997"})
    EXPECT_EQ(codes.count(c), 0u) << c;
}

// The generated lists: sorted, within their bounds and counts, and no four- or five-digit code
// begins with a two-digit code (the longer code would hide it under the 5, 4, 3, 2 order).
TEST(DastTelephoneAliasGen, GermanAreaCodeLists) {
  struct List {
    const uint16_t* codes;
    int count;
    int first, last, expected_count;
  };
  const List lists[] = {{kDastAreaCodes5, kDastAreaCodes5Count, 33051, 39999, 1231},
                        {kDastAreaCodes4, kDastAreaCodes4Count, 1511, 9978, 3900}};
  for (const List& l : lists) {
    // The count is asserted first, because the reads below rely on it to stay inside the array.
    ASSERT_EQ(l.count, l.expected_count);
    EXPECT_EQ(l.codes[0], l.first);
    EXPECT_EQ(l.codes[l.count - 1], l.last);
    // Strictly ascending, which rules out duplicates as well as disorder.
    for (int i = 1; i < l.count; ++i) ASSERT_LT(l.codes[i - 1], l.codes[i]) << i;
    for (int i = 0; i < l.count; ++i) {
      const std::string code = std::to_string(l.codes[i]);
      // If 3012 were listed, 301234 would be split into 3012 and 34, and the alias 1234 behind
      // Berlin's 30 would be lost.
      for (const char* two : {"30", "40", "69", "89"}) EXPECT_NE(code.substr(0, 2), two) << code;
    }
  }
  using G = DastTelephoneAliasGenerator;
  for (int code : {33051, 33052, 33053, 39999}) EXPECT_TRUE(G::is_area_code(code, 5)) << code;
  for (int code : {1511, 1512, 1514, 1515, 2041, 9978})
    EXPECT_TRUE(G::is_area_code(code, 4)) << code;
  // 1513 falls into a gap between the listed 1512 and 1514, so a mere range check would wrongly
  // accept it.
  EXPECT_FALSE(G::is_area_code(1513, 4));
  for (int code : {152, 170, 179, 201, 906, 991}) EXPECT_TRUE(G::is_area_code(code, 3)) << code;
  for (int code : {30, 40, 69, 89}) EXPECT_TRUE(G::is_area_code(code, 2)) << code;
  EXPECT_FALSE(G::is_area_code(31, 2));
  EXPECT_FALSE(G::is_area_code(33051, 6));
  // 99469 is no code, although it wraps to one in 16 bits.
  ASSERT_TRUE(G::is_area_code(33933, 5));
  EXPECT_FALSE(G::is_area_code(33933 + 65536, 5));
}

// Against a plain reference on random German numbers: the area code is the longest of the
// number's first five, four, three and two digits that is a code, looked up as strings.
TEST(DastTelephoneAliasGen, RandomGermanNumbersAgainstReference) {
  // The two- and three-digit codes are written out here, while the longer ones come from the
  // generator's own tables. For those the test therefore checks the lookup and the splitting, not
  // the contents of the tables.
  std::set<std::string> codes = {"30", "40", "69", "89"};
  for (int c : {152, 159, 160, 162, 163, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 201, 202,
                203, 208, 209, 211, 212, 214, 221, 228, 231, 234, 241, 251, 261, 271, 281, 291, 331,
                335, 340, 341, 345, 351, 355, 361, 365, 371, 375, 381, 385, 391, 395, 421, 431, 441,
                451, 461, 471, 481, 491, 511, 521, 531, 541, 551, 561, 571, 581, 591, 611, 621, 631,
                641, 651, 661, 671, 681, 711, 721, 731, 741, 751, 761, 771, 781, 791, 811, 821, 831,
                841, 851, 861, 871, 881, 906, 911, 921, 931, 941, 951, 961, 971, 981, 991})
    codes.insert(std::to_string(c));
  std::vector<std::string> listed;
  for (int i = 0; i < kDastAreaCodes4Count; ++i)
    listed.push_back(std::to_string(kDastAreaCodes4[i]));
  for (int i = 0; i < kDastAreaCodes5Count; ++i)
    listed.push_back(std::to_string(kDastAreaCodes5[i]));
  codes.insert(listed.begin(), listed.end());
  // A vector allows picking by index. The set hands the codes over in sorted order, so a given
  // seed picks the same ones on each run.
  std::vector<std::string> all(codes.begin(), codes.end());
  std::mt19937 rng(82);
  auto gen = make("TELEPHONE");
  const char* heads[] = {"+49", "0049", "0"};
  for (int round = 0; round < 3000; ++round) {
    std::string national = all[rng() % all.size()];
    // Some numbers start with digits that are no code.
    if (rng() % 4 == 0) national = std::to_string(10 + rng() % 20);
    // Appends two to seven digits. They can turn the start into another code, as 20 followed by 1
    // becomes 201, so the expected aliases are worked out from the finished string and not from
    // the code picked.
    for (int k = 2 + static_cast<int>(rng() % 6); k > 0; --k) national += char('0' + rng() % 10);
    const std::string head = heads[rng() % 3];
    AliasPairs expected;
    // Only the heads with a country code yield the whole national number as an alias; behind a
    // plain 0 just the part after the area code counts.
    if (head != "0") expected.emplace_back(national, 5);
    for (size_t len = 5; len >= 2; --len) {
      // substr shortens silently, so a four-digit number is looked up whole even at length 5. The
      // size test rejects that, and also a code with no digits left behind it.
      if (codes.count(national.substr(0, len)) && national.size() > len) {
        expected.emplace_back(national.substr(len), 5);
        break;
      }
    }
    const std::string number = head + national;
    EXPECT_EQ(generated(gen.get(), number.c_str()), sorted(expected)) << number;
  }
}

// The configured names differ in case, yet each must lead to its own class. A null from the
// factory fails the casts too, so p can be used after them.
TEST(DastContactAliasGens, RegisteredUnderTheirNames) {
  AliasGenConfig mail = AliasGenConfig::assign("native", "Email", nullptr, nullptr, nullptr);
  AliasGenConfig phone =
      AliasGenConfig::assign("native", "TELEPHONE", "-alias_penalty 3", nullptr, nullptr);
  auto m = DastAliasGenerator::factory(&mail, nullptr);
  auto p = DastAliasGenerator::factory(&phone, nullptr);
  ASSERT_NE(dynamic_cast<DastEmailAliasGenerator*>(m.get()), nullptr);
  ASSERT_NE(dynamic_cast<DastTelephoneAliasGenerator*>(p.get()), nullptr);
  // The penalty 3 shows that the option string in the configuration reaches the generator through
  // the factory.
  EXPECT_EQ(generated(p.get(), "03012345"), (AliasPairs{{"12345", 3}}));
  EXPECT_STREQ(DastAliasGenerator::get_defaults("EMAIL"), "-alias_penalty 5");
  EXPECT_STREQ(DastAliasGenerator::get_defaults("TELEPHONE"), "-alias_penalty 5");
}

}  // namespace
