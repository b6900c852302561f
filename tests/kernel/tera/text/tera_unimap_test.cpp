/*
 * Checks the Unicode mapping tables and the functions that read them. Pair maps take one code
 * point to one other through a binary search that gives 0 for a missing key; expansion maps take
 * one code point to several, through a row search followed by a recursive expansion of that row.
 * The tests first establish the table layout both lookups depend on, such as key order and end
 * rows, then compare lookups with known characters, with a std::map and with a small hand-made
 * table. The last test reads the process's memory map to see that the tables cannot be written.
 */
#include "kernel/tera/text/tera_unimap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/text/tera_charset.h"

namespace {

using Pairs = const int32_t (*)[2];
using Rows = const int32_t (*)[3];

// Searches the row of `code` and expands it. An empty result means that the map has no row for the
// code, while {-1} means that the row exists but its expansion was refused, so the tests can tell
// the two apart. With `rows` at -1, tera_expand_map finds the end of the map itself.
std::vector<int32_t> expand_code(Rows map, int32_t code, int rows = -1) {
  int r = tera_expand_search(map, code);
  if (r < 0) return {};
  int32_t out[kTeraMaxExpansion] = {};
  int n = tera_expand_map(map, r, out, rows);
  if (n < 0) return {-1};
  return std::vector<int32_t>(out, out + n);
}

// Turns a literal into code points in the element type that expand_code returns, so that the
// vectors compare directly. It stops at the first zero, so U+0000 cannot be part of an expected
// text.
std::vector<int32_t> cps(const char32_t* s) {
  std::vector<int32_t> v;
  for (; *s; s++) v.push_back(static_cast<int32_t>(*s));
  return v;
}

// `rows` leaves out the closing {0, 0} row. Where `has_end` is false, nothing is read at index
// `rows`, so a map without an end row can be used only with its row count.
struct PairMap {
  const char* name;
  Pairs map;
  int rows;
  bool has_end;
};
const PairMap kPairMaps[] = {
    {"upper_to_lower", tera_upper_to_lower_map, kTeraUpperToLowerRows, true},
    {"lower_to_upper", tera_lower_to_upper_map, kTeraLowerToUpperRows, true},
    {"deaccentuate", tera_deaccentuate_map, kTeraDeaccentuateRows, true},
    {"combined_to_spaced", tera_combined_to_spaced_map, kTeraCombinedToSpacedRows, false},
    {"spaces", tera_spaces_map, kTeraSpacesRows, true},
    {"whitespace", tera_whitespace_map, kTeraWhitespaceRows, true},
    {"currency", tera_currency_map, kTeraCurrencyRows, true},
};

TEST(TeraUnimap, PairMapsAreSortedAndEnded) {
  for (const auto& m : kPairMaps) {
    // Equal neighbours are allowed, so a key may have several rows; the search test settles which
    // of them counts.
    for (int i = 1; i < m.rows; i++)
      ASSERT_LE(m.map[i - 1][0], m.map[i][0]) << m.name << " row " << i;
    // A key of 0 would look like the end row.
    for (int i = 0; i < m.rows; i++) ASSERT_GT(m.map[i][0], 0) << m.name << " row " << i;
    if (m.has_end) {
      EXPECT_EQ(m.map[m.rows][0], 0) << m.name;
      EXPECT_EQ(m.map[m.rows][1], 0) << m.name;
    }
  }
}

// The binary search finds every key of every map, including the first and the last row, and
// gives 0 for every code point between the keys.
TEST(TeraUnimap, SearchMatchesAPlainMap) {
  std::mt19937 rng(11);
  for (const auto& m : kPairMaps) {
    std::map<int32_t, int32_t> ref;
    // emplace leaves an existing key alone, so for a key with several rows the reference holds the
    // value of the first one, and the search has to return that value too.
    for (int i = 0; i < m.rows; i++) ref.emplace(m.map[i][0], m.map[i][1]);
    for (const auto& [k, v] : ref) {
      ASSERT_EQ(tera_uni_map_search(k, m.map, m.rows), v) << m.name << " " << k;
      // The neighbours of a key are where a binary search that is off by one goes wrong. They are
      // probed only if they are not keys themselves.
      if (!ref.count(k + 1)) {
        ASSERT_EQ(tera_uni_map_search(k + 1, m.map, m.rows), 0) << m.name;
      }
      if (!ref.count(k - 1)) {
        ASSERT_EQ(tera_uni_map_search(k - 1, m.map, m.rows), 0) << m.name;
      }
    }
    for (int round = 0; round < 2000; round++) {
      // The draw covers 0 to 0x1FFFF, which is the first two Unicode planes, so most probes hit no
      // row and must give 0.
      int32_t code = static_cast<int32_t>(rng() % 0x20000);
      auto it = ref.find(code);
      ASSERT_EQ(tera_uni_map_search(code, m.map, m.rows), it == ref.end() ? 0 : it->second)
          << m.name << " " << code;
    }
    // The row count alone limits the search: with 0 rows even the first key is not found, and with
    // 1 row it is.
    EXPECT_EQ(tera_uni_map_search(m.map[0][0], m.map, 0), 0) << m.name;
    EXPECT_EQ(tera_uni_map_search(m.map[0][0], m.map, 1), m.map[0][1]) << m.name;
  }
  EXPECT_EQ(tera_uni_map_search(0x3000, tera_whitespace_map, kTeraWhitespaceRows), 0x20);
  EXPECT_EQ(tera_uni_map_search(0x20AC, tera_currency_map, kTeraCurrencyRows), 'E');
  EXPECT_EQ(tera_uni_map_search('$', tera_currency_map, kTeraCurrencyRows), 'S');
  EXPECT_EQ(tera_uni_map_search(0x20B0, tera_currency_map, kTeraCurrencyRows), 'p');
  EXPECT_EQ(tera_uni_map_search(0x20B1, tera_currency_map, kTeraCurrencyRows), 0);
  EXPECT_EQ(tera_uni_map_search('_', tera_spaces_map, kTeraSpacesRows), ' ');
  EXPECT_EQ(tera_uni_map_search('\\', tera_spaces_map, kTeraSpacesRows), ' ');
  EXPECT_EQ(tera_uni_map_search('.', tera_spaces_map, kTeraSpacesRows), 0);
  EXPECT_EQ(tera_uni_map_search(0x007E, tera_combined_to_spaced_map, 31), 0x02DC);
  EXPECT_EQ(tera_uni_map_search(0x0C81, tera_combined_to_spaced_map, 31), 0x0C80);
  EXPECT_EQ(tera_uni_map_search(0x0308, tera_combined_to_spaced_map, 31), 0x00A8);
  EXPECT_EQ(tera_uni_map_search(0x0020, tera_whitespace_map, kTeraWhitespaceRows), 0);
  EXPECT_EQ(tera_uni_map_search(0x0009, tera_whitespace_map, kTeraWhitespaceRows), 0x20);
  EXPECT_EQ(tera_uni_map_search(0xFEFF, tera_whitespace_map, kTeraWhitespaceRows), 0x20);
  // A null map gives 0 even though the row count says 3.
  EXPECT_EQ(tera_uni_map_search(5, nullptr, 3), 0);
}

TEST(TeraUnimap, CaseOfKnownCharacters) {
  struct Case {
    int32_t upper, lower;
  };
  // Pairs that go both ways.
  const Case pairs[] = {
      {'A', 'a'},       {'Z', 'z'},       {0x00C0, 0x00E0},   {0x00DE, 0x00FE},
      {0x0178, 0x00FF}, {0x0100, 0x0101}, {0x0141, 0x0142},   {0x0391, 0x03B1},
      {0x03A3, 0x03C3}, {0x0410, 0x0430}, {0x0401, 0x0451},   {0x0531, 0x0561},
      {0x10A0, 0x2D00}, {0x1E9E, 0x00DF}, {0x10400, 0x10428}, {0x1E921, 0x1E943},
      {0xFF21, 0xFF41}, {0x01C4, 0x01C6}, {0x0181, 0x0253},   {0xA78B, 0xA78C},
      {0x1E00, 0x1E01}, {0x1F08, 0x1F00}, {0x13A0, 0xAB70},   {0x118A0, 0x118C0},
  };
  for (const auto& c : pairs) {
    EXPECT_EQ(tera_uni_to_lower(c.upper), c.lower) << std::hex << c.upper;
    // The capital sharp s goes one way only: 0x1E9E lowers to 0x00DF, but 0x00DF raises to 'S', as
    // the next table shows.
    if (c.upper != 0x1E9E) {
      EXPECT_EQ(tera_uni_to_upper(c.lower), c.upper) << std::hex << c.lower;
    }
  }
  // Codes whose two case forms do not make a pair. A code without a partner comes back unchanged,
  // unlike in tera_uni_map_search, which gives 0. Where the full upper case has several letters,
  // only the first is returned, so the ligature 0xFB00 gives 'F'.
  struct One {
    int32_t code, upper, lower;
  };
  const One ones[] = {
      {0x0130, 0x0130, 0x0069},  // dotted capital I
      {0x0131, 'I', 0x0131},     // dotless small i
      {0x00DF, 'S', 0x00DF},     // sharp s: first letter of "SS"
      {0x0149, 0x02BC, 0x0149},  // n preceded by apostrophe
      {0x01F0, 'J', 0x01F0},     // j with caron
      {0x01C5, 0x01C5, 0x01C5},  // title case: no rows
      {0x1F88, 0x1F88, 0x1F88},  // title case Greek
      {0x2160, 0x2160, 0x2160},  // Roman numeral one
      {0x2170, 0x2170, 0x2170},  // small Roman numeral one
      {0x24B6, 0x24B6, 0x24B6},  // circled capital A
      {0x24D0, 0x24D0, 0x24D0},  // circled small a
      {0x03C2, 0x03A3, 0x03C2},  // final sigma
      {0x00B5, 0x039C, 0x00B5},  // micro sign
      {0x1F80, 0x1F08, 0x1F80},  // full upper case begins with the capital alpha
      {0xFB00, 'F', 0xFB00},     // ligature ff
      {'1', '1', '1'},          {0, 0, 0}, {0x4E00, 0x4E00, 0x4E00},
  };
  for (const auto& c : ones) {
    EXPECT_EQ(tera_uni_to_upper(c.code), c.upper) << std::hex << c.code;
    EXPECT_EQ(tera_uni_to_lower(c.code), c.lower) << std::hex << c.code;
  }
}

// Every key of a case map is a letter of the other case: lower-casing a capital and upper-
// casing the result gives the capital back except for the few letters that share a partner.
TEST(TeraUnimap, CaseMapsAreMostlyInverse) {
  int odd = 0;
  for (int i = 0; i < kTeraUpperToLowerRows; i++) {
    int32_t up = tera_upper_to_lower_map[i][0];
    // A capital is odd when the way down and up ends elsewhere: 0x1E9E goes to 0x00DF and from
    // there to 'S'.
    if (tera_uni_to_upper(tera_uni_to_lower(up)) != up) odd++;
  }
  EXPECT_LT(odd, 20);
  odd = 0;
  for (int i = 0; i < kTeraLowerToUpperRows; i++) {
    int32_t low = tera_lower_to_upper_map[i][0];
    // More small letters than capitals lose their way back, hence the larger bound. Final sigma
    // 0x03C2 goes up to 0x03A3 and down to 0x03C3, and 0x1F80 goes to 0x1F08 and then to 0x1F00.
    if (tera_uni_to_lower(tera_uni_to_upper(low)) != low) odd++;
  }
  EXPECT_LT(odd, 150);
}

// A code without a base letter comes back as itself, as 0x00DF does. The result may still have a
// base of its own: 0x01FE gives 0x00D8, and only a second call would turn that into 'O'. Hangul
// syllables give their leading consonant, so 0xAC00 and 0xAC01 both give 0x1100.
TEST(TeraUnimap, DeaccentuateKnownCharacters) {
  struct Case {
    int32_t code, base;
  };
  const Case cases[] = {
      {0x00D8, 'O'},    {'a', 'a'},       {0x00C0, 'A'},    {0x00E9, 'e'},    {0x1E69, 's'},
      {0x01D5, 'U'},    {0x0111, 'd'},    {0x0142, 'l'},    {0x0192, 'f'},    {0x019B, 0xA7DB},
      {0x048A, 0x0418}, {0x048B, 0x0438}, {0x1D7B, 'I'},    {0xAB47, 'r'},    {0xAC00, 0x1100},
      {0xAC01, 0x1100}, {0xD7A3, 0x1112}, {0x0401, 0x0415}, {0x0419, 0x0418}, {0x03AC, 0x03B1},
      {0x1F85, 0x03B1}, {0x212B, 'A'},    {0x0127, 'h'},    {0x0110, 'D'},    {0x01FE, 0x00D8},
      {0x0140, 'l'},    {0x00F1, 'n'},    {0x0107, 'c'},    {0x0160, 'S'},    {0x017E, 'z'},
      {0x00DF, 0x00DF}, {0x00C6, 0x00C6}, {'Z', 'Z'},       {0x4E00, 0x4E00}, {0x0300, 0x0300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tera_uni_deaccentuate(c.code), c.base) << std::hex << c.code;
}

// `rows` counts the rows with positive codes, which can be searched for, and `aux` those with
// negative codes, which serve only as parts of other rows. Both kinds lie mixed in one array, so
// its length without the end row is rows + aux.
struct ExpandMap {
  const char* name;
  Rows map;
  int rows, aux;
};
const ExpandMap kExpandMaps[] = {
    {"accent", tera_expand_accent_map, kTeraExpandAccentRows, 0},
    {"compatibility", tera_expand_compatibility_map, kTeraExpandCompatibilityRows,
     kTeraExpandCompatibilityAuxRows},
    {"cyrillic", tera_translit_cyrillic_to_latin, kTeraTranslitCyrillicToLatinRows,
     kTeraTranslitCyrillicToLatinAuxRows},
    {"greek", tera_translit_greek_to_latin, kTeraTranslitGreekToLatinRows,
     kTeraTranslitGreekToLatinAuxRows},
    {"arabic", tera_translit_arabic_to_latin, kTeraTranslitArabicToLatinRows,
     kTeraTranslitArabicToLatinAuxRows},
    {"hebrew", tera_translit_hebrew_to_latin, kTeraTranslitHebrewToLatinRows,
     kTeraTranslitHebrewToLatinAuxRows},
};

// Row counts hold, the rows with positive codes ascend, every auxiliary row is used, and every
// row expands the same whether the row count is given or found.
TEST(TeraUnimap, ExpansionMapsAreWellFormed) {
  for (const auto& m : kExpandMaps) {
    int total = m.rows + m.aux, pos = 0, neg = 0;
    int32_t last = 0;
    for (int i = 0; i < total; i++) {
      int32_t code = m.map[i][0];
      // Code 0 marks the end of a map, so a zero among the rows would cut the map short whenever
      // the count has to be found.
      ASSERT_NE(code, 0) << m.name << " row " << i;
      if (code > 0) {
        // Only positive codes are compared with each other, since auxiliary rows may stand
        // anywhere between them. The order is strict, so unlike a pair map an expansion map has
        // one row per code.
        ASSERT_GT(code, last) << m.name << " row " << i;
        last = code;
        pos++;
      } else {
        neg++;
      }
    }
    EXPECT_EQ(pos, m.rows) << m.name;
    EXPECT_EQ(neg, m.aux) << m.name;
    EXPECT_EQ(m.map[total][0], 0) << m.name;
    EXPECT_EQ(m.map[total][1], 0) << m.name;
    int too_long = 0;
    for (int i = 0; i < total; i++) {
      if (m.map[i][0] < 0) continue;
      int32_t a[kTeraMaxExpansion], b[kTeraMaxExpansion];
      // The count passed here includes the auxiliary rows, because a reference may lead to any row
      // of the array.
      int na = tera_expand_map(m.map, i, a, total);
      int nb = tera_expand_map(m.map, i, b, -1);
      ASSERT_EQ(na, nb) << m.name << " row " << i;
      ASSERT_GE(na, -1) << m.name;
      ASSERT_LE(na, kTeraMaxExpansion) << m.name;
      if (na < 0) too_long++;
      for (int k = 0; k < na; k++) {
        ASSERT_EQ(a[k], b[k]) << m.name << " row " << i;
        // A reference to an auxiliary row that does not exist would stay in the output as a
        // negative number, so this also shows that such references were resolved.
        ASSERT_GT(a[k], 0) << m.name << " row " << i;
      }
      // The search returns the index in the whole array, auxiliary rows included, which is the
      // index that tera_expand_map takes.
      EXPECT_EQ(tera_expand_search(m.map, m.map[i][0]), i) << m.name;
    }
    // Only the compatibility map may hold expansions beyond the length limit; 0xFDFA is one of
    // them. In the other maps a refused row would mean a character that cannot be converted.
    if (m.map != tera_expand_compatibility_map) {
      EXPECT_EQ(too_long, 0) << m.name;
    }
  }
}

// The first code point of every canonical expansion is the character's base letter.
TEST(TeraUnimap, AccentExpansionStartsWithTheBaseLetter) {
  for (int i = 0; i < kTeraExpandAccentRows; i++) {
    int32_t out[kTeraMaxExpansion];
    int n = tera_expand_map(tera_expand_accent_map, i, out, kTeraExpandAccentRows);
    ASSERT_GE(n, 1);
    // Two separate tables have to agree here: 0x1E69 expands to 0x73, 0x323, 0x307, and its base
    // letter is 's', which is 0x73. Changing one table without the other breaks this.
    ASSERT_EQ(out[0], tera_uni_deaccentuate(tera_expand_accent_map[i][0]))
        << std::hex << tera_expand_accent_map[i][0];
  }
}

// An empty `want` stands for a code without a row and {-1} for an expansion that is too long, as
// expand_code returns them. Chains are followed to the end: 0x01D5 gives the plain letter U and
// both of its marks, not an accented letter and one mark.
TEST(TeraUnimap, ExpandsKnownCharacters) {
  struct Case {
    const char* map_name;
    Rows map;
    int32_t code;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {"accent", tera_expand_accent_map, 0x1E69, {0x73, 0x323, 0x307}},
      {"accent", tera_expand_accent_map, 0x01D5, {0x55, 0x308, 0x304}},
      {"accent", tera_expand_accent_map, 0x00C0, {0x41, 0x300}},
      {"accent", tera_expand_accent_map, 0x212B, {0x41, 0x30A}},
      {"accent", tera_expand_accent_map, 0x1F85, {0x3B1, 0x314, 0x301, 0x345}},
      {"accent", tera_expand_accent_map, 0xAC00, {0x1100, 0x1161}},
      {"accent", tera_expand_accent_map, 0xAC01, {0x1100, 0x1161, 0x11A8}},
      {"accent", tera_expand_accent_map, 0xD7A3, {0x1112, 0x1175, 0x11C2}},
      {"accent", tera_expand_accent_map, 0x0041, {}},
      {"compat", tera_expand_compatibility_map, 0x00BD, {'1', 0x2044, '2'}},
      {"compat", tera_expand_compatibility_map, 0x00BC, {'1', 0x2044, '4'}},
      {"compat", tera_expand_compatibility_map, 0xFDFA, {-1}},
      {"compat", tera_expand_compatibility_map, 0xFB01, {'f', 'i'}},
      {"compat", tera_expand_compatibility_map, 0xFB03, {'f', 'f', 'i'}},
      {"compat", tera_expand_compatibility_map, 0x2474, {'(', '1', ')'}},
      {"compat", tera_expand_compatibility_map, 0x2122, {'T', 'M'}},
      {"compat", tera_expand_compatibility_map, 0x00C6, {'A', 'E'}},
      {"compat", tera_expand_compatibility_map, 0x00E6, {'a', 'e'}},
      {"compat", tera_expand_compatibility_map, 0x0152, {'O', 'E'}},
      {"compat", tera_expand_compatibility_map, 0x0153, {'o', 'e'}},
      {"compat", tera_expand_compatibility_map, 0x0238, {'d', 'b'}},
      {"compat", tera_expand_compatibility_map, 0x02A3, {'d', 'z'}},
      {"compat", tera_expand_compatibility_map, 0xA732, {'A', 'A'}},
      {"compat", tera_expand_compatibility_map, 0x0250, {'a'}},
      {"compat", tera_expand_compatibility_map, 0x026A, {'I'}},
      {"compat", tera_expand_compatibility_map, 0x0275, {'o'}},
      {"compat", tera_expand_compatibility_map, 0x1D00, {'A'}},
      {"compat", tera_expand_compatibility_map, 0x0660, {'0'}},
      {"compat", tera_expand_compatibility_map, 0x0BF0, {'1', '0'}},
      {"compat", tera_expand_compatibility_map, 0x0BF1, {'1', '0', '0'}},
      {"compat", tera_expand_compatibility_map, 0x0BF2, {'1', '0', '0', '0'}},
      {"compat", tera_expand_compatibility_map, 0x09F9, {'1', '6'}},
      {"compat", tera_expand_compatibility_map, 0x2167, {'V', 'I', 'I', 'I'}},
      {"compat", tera_expand_compatibility_map, 0xFF21, {'A'}},
      {"compat", tera_expand_compatibility_map, 0x00A0, {' '}},
      {"compat", tera_expand_compatibility_map, 0x0030, {}},
      {"compat", tera_expand_compatibility_map, 0x00DF, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_code(c.map, c.code), c.want) << c.map_name << " " << std::hex << c.code;
}

// Each text is expanded one character at a time and the parts are joined, so the result does not
// depend on neighbouring letters. One letter may become several, as U+0429 becomes "SHCH".
TEST(TeraUnimap, RomanisationTellingRows) {
  struct Case {
    Rows map;
    const char32_t* text;
    const char32_t* want;
  };
  Rows cyr = tera_translit_cyrillic_to_latin, gr = tera_translit_greek_to_latin,
       ar = tera_translit_arabic_to_latin, he = tera_translit_hebrew_to_latin;
  const Case cases[] = {
      {cyr, U"\u0410", U"A"},
      {cyr, U"\u0430", U"a"},
      {cyr, U"\u0416", U"ZH"},
      {cyr, U"\u0426", U"T\u0361S"},
      {cyr, U"\u0429", U"SHCH"},
      {cyr, U"\u0449", U"shch"},
      {cyr, U"\u042A", U"\u00B4\u00B4"},
      {cyr, U"\u042C", U"\u00B4"},
      {cyr, U"\u0401", U"\u00CB"},
      {cyr, U"\u0419", U"\u012C"},
      {cyr, U"\u0439", U"\u012D"},
      {cyr, U"\u0404", U"I\u0361E"},
      {cyr, U"\u042E", U"I\u0361U"},
      {cyr, U"\u042F", U"I\u0361A"},
      {cyr, U"\u041C\u043E\u0441\u043A\u0432\u0430", U"Moskva"},
      {gr, U"\u0398", U"TH"},
      {gr, U"\u03A7", U"CH"},
      {gr, U"\u03A8", U"PS"},
      {gr, U"\u0397", U"I\u0331"},
      {gr, U"\u03A9", U"O\u0331"},
      {gr, U"\u03C2", U"s"},
      {gr, U"\u03C3", U"s"},
      {gr, U"\u0391\u03B8\u03AE\u03BD\u03B1", U"Ath\u00ED\u0331na"},
      {ar, U"\u0621", U"\u02BE"},
      {ar, U"\u0639", U"\u02BF"},
      {ar, U"\u062B", U"t\u1E96"},
      {ar, U"\u062D", U"\u1E25"},
      {ar, U"\u0629", U"\u1E97"},
      {ar, U"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", U"0123456789"},
      {ar, U"\u060C", U","},
      {ar, U"\uFEFB", U""},  // outside the presentation forms the map covers
      {he, U"\u05D0", U"'"},
      {he, U"\u05D7", U"\u1E96"},
      {he, U"\u05E9", U"\u015F"},
      {he, U"\u05EA", U"\u0163"},
      {he, U"\u05F0", U"ww"},
      {he, U"\u05B7", U"a"},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> got;
    for (const char32_t* p = c.text; *p; p++) {
      // A character without a row adds nothing, which is why U+FEFB gives an empty text. A refused
      // expansion would add -1 and so fail the comparison.
      auto part = expand_code(c.map, static_cast<int32_t>(*p));
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, cps(c.want)) << std::u32string(c.text).size();
  }
}

// Romanisation maps cover their scripts' letters: every code of a row lies in the ranges the map
// is for, and the common letters all have rows.
TEST(TeraUnimap, RomanisationRanges) {
  // `ranges` are the blocks outside which the map may have no row; `full` are the stretches in
  // which every code needs one. The Greek stretches leave out U+03A2, which Unicode does not
  // assign.
  struct Range {
    Rows map;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<std::pair<int32_t, int32_t>> full;
  };
  const Range ranges[] = {
      {tera_translit_cyrillic_to_latin, {{0x0400, 0x052F}}, {{0x0410, 0x044F}}},
      {tera_translit_greek_to_latin,
       {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}},
       {{0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C9}}},
      {tera_translit_arabic_to_latin,
       {{0x0600, 0x06FF}, {0xFB50, 0xFDFF}},
       {{0x0621, 0x063A}, {0x0641, 0x064A}}},
      {tera_translit_hebrew_to_latin, {{0x0590, 0x05FF}, {0xFB1D, 0xFB4F}}, {{0x05D0, 0x05EA}}},
  };
  for (const auto& r : ranges) {
    // The loop ends at the row with code 0. Auxiliary codes are negative and so do not stop it,
    // but they are no characters and are skipped.
    for (int i = 0; r.map[i][0]; i++) {
      int32_t code = r.map[i][0];
      if (code < 0) continue;
      bool in = false;
      for (auto [lo, hi] : r.ranges) in |= code >= lo && code <= hi;
      EXPECT_TRUE(in) << std::hex << code;
    }
    for (auto [lo, hi] : r.full)
      for (int32_t c = lo; c <= hi; c++)
        EXPECT_GE(tera_expand_search(r.map, c), 0) << std::hex << c;
  }
}

TEST(TeraUnimap, ExpandEdgeCases) {
  // The array starts with sevens so that the 0 written to out[0] below can be seen.
  int32_t out[kTeraMaxExpansion] = {7, 7, 7, 7, 7};
  EXPECT_EQ(tera_expand_search(tera_expand_accent_map, 0x41), -1);
  // The end row has code 0, yet searching for 0 must not find it.
  EXPECT_EQ(tera_expand_search(tera_expand_accent_map, 0), -1);
  EXPECT_EQ(tera_expand_search(tera_expand_compatibility_map, 0x10FFFF), -1);
  // A negative row, such as a failed search returns, is accepted: the result is 0 code points and
  // out[0] is cleared. A caller can thus pass on the search result unchecked.
  EXPECT_EQ(tera_expand_map(tera_expand_accent_map, -1, out, -1), 0);
  EXPECT_EQ(out[0], 0);
  // The index of the end row also gives 0, but an index beyond a given row count gives -1.
  EXPECT_EQ(tera_expand_map(tera_expand_accent_map, kTeraExpandAccentRows, out, -1), 0);
  EXPECT_EQ(tera_expand_map(tera_expand_accent_map, kTeraExpandAccentRows + 5, out,
                            kTeraExpandAccentRows),
            -1);
}

// The expansion steps on a small hand-made map: own code, self-reference, ASCII parts, rows
// expanded before and after their user, auxiliary rows, a missing auxiliary row, the length
// limit and rows that refer to each other in a circle.
TEST(TeraUnimap, ExpansionSteps) {
  // The first part of a row is a code point or a reference to another row, and a 0 as second part
  // adds nothing. Row 13 shows the chain: -2 leads to row 10, whose 0x103 leads to row 3, whose
  // 0x102 leads to row 2, giving a b, then c, then f. The positive codes must ascend, because
  // expand_code searches them.
  const int32_t map[][3] = {
      {0x100, 0, 0},        // 0: itself
      {0x101, 0x101, 'x'},  // 1: refers to itself
      {0x102, 'a', 'b'},    // 2: plain parts
      {0x103, 0x102, 'c'},  // 3: expands row 2 first
      {0x104, 0x110, 'd'},  // 4: expands row 9 (after it)
      {0x105, 0x7FF, 'e'},  // 5: no row 0x7FF: kept as it stands
      {-1, 'p', 'q'},       // 6: auxiliary
      {0x106, -1, 'r'},     // 7: p q r
      {0x107, -9, 's'},     // 8: no auxiliary row -9: kept as it stands
      {0x110, 'y', 0},      // 9
      {-2, 0x103, 'f'},     // 10: a b c f
      {-3, -2, 'g'},        // 11: a b c f g
      {0x111, -3, 'h'},     // 12: six code points: refused
      {0x112, -2, 0},       // 13: a b c f
      {0x120, 0x121, 'i'},  // 14: circle with row 15
      {0x121, 0x120, 'j'},  // 15
      {0, 0, 0},
  };
  // Auxiliary rows are counted, the end row is not.
  const int rows = 16;
  struct Case {
    int32_t code;
    std::vector<int32_t> want;
  };
  // Row 12 would give a b c f g h, one more than the five that fit. A row that refers to itself
  // and also has a second part, like 0x101, and the circle of 0x120 and 0x121 would grow without
  // end; they must be refused with -1 instead of looping.
  const Case cases[] = {
      {0x100, {0x100}},
      {0x101, {-1}},
      {0x102, {'a', 'b'}},
      {0x103, {'a', 'b', 'c'}},
      {0x104, {'y', 'd'}},
      {0x105, {0x7FF, 'e'}},
      {0x106, {'p', 'q', 'r'}},
      {0x107, {-9, 's'}},
      {0x111, {-1}},
      {0x112, {'a', 'b', 'c', 'f'}},
      {0x120, {-1}},
  };
  // With -1 the end row has to be found first, and the results must be the same as with the given
  // count.
  for (int given : {rows, -1}) {
    for (const auto& c : cases)
      EXPECT_EQ(expand_code(map, c.code, given), c.want) << std::hex << c.code << " " << given;
  }
}

// The permissions of the mapping that holds `at`, as /proc/self/maps gives them ("r--p"), or
// the empty text when no mapping does.
std::string mapping_permissions(const void* at) {
  // Each line of the file begins with an address range in hexadecimal and four permission letters.
  // If the file cannot be opened, the loop does not run and the result is empty.
  const auto address = reinterpret_cast<uintptr_t>(at);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t from = 0, to = 0;
    // Four letters and the terminator, which matches the width in %4s.
    char perms[5] = {};
    // The upper end of a mapping is exclusive, so an address equal to `to` belongs to the next
    // one. Lines that do not give all three fields are passed over.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && from <= address &&
        address < to)
      return perms;
  }
  return "";
}

// The tables are constant data of the library: every process shares their pages, and a stray
// write faults instead of changing the text model of every thread.
TEST(TeraUnimap, TablesLieInReadOnlyMemory) {
  // Being const is not enough for every table: one that holds pointers needs relocation in a
  // position-independent library, and its pages become read-only only if the loader protects them
  // afterwards. The test therefore asks the running process and not the source.
  const struct {
    const char* name;
    const void* at;
  } tables[] = {
      {"upper_to_lower", tera_upper_to_lower_map},
      {"deaccentuate", tera_deaccentuate_map},
      {"currency", tera_currency_map},
      {"expand_compatibility", tera_expand_compatibility_map},
      {"translit_arabic", tera_translit_arabic_to_latin},
      {"cp1252 characters", tera_get_charset_map("cp1252")},
      {"cp1252 types", tera_get_type_map("cp1252")},
      {"charset names", tera_all_charsets()},
      {"charset tables", tera_uni_maps},
  };
  for (const auto& t : tables) {
    const std::string perms = mapping_permissions(t.at);
    // An empty text means that no mapping was found, and it must stop the test before single
    // letters are read.
    ASSERT_EQ(perms.size(), 4u) << t.name;
    EXPECT_EQ(perms[0], 'r') << t.name;
    EXPECT_EQ(perms[1], '-') << t.name << " lies in writable memory";
  }
}

}  // namespace
