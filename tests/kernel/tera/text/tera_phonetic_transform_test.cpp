#include "kernel/tera/text/tera_phonetic_transform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/store/tera_phone_reader.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_utf.h"
#include "testing/capture_reporter.h"
#include "testing/fixture_dir.h"
#include "testing/succeeded.h"
#include "testing/transform_text.h"

namespace {

using Ptr = std::unique_ptr<TeraTransform>;

// The Latin-1 bytes of a UTF-8 text whose characters Latin-1 has.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (const char* p = utf8.c_str(); *p;) {
    uint32_t c = 0;
    p += TeraUtf::to_uni(&c, p);
    EXPECT_LT(c, 256u) << utf8;
    out += static_cast<char>(c);
  }
  return out;
}

struct Case {
  const char* name;
  const char* word;  // UTF-8
  const char* expected;
};

const Case kCases[] = {
    {"QUORPHONE", "Schmidt", "SNET"},
    {"QUORPHONE", "Schmitt", "SNET"},
    {"QUORPHONE", "S*chm[io]dt", "SNET"},
    {"QUORPHONE", "Meyer", "NEL"},
    {"QUORPHONE", "Maier", "NEL"},
    {"QUORPHONE", "Mayer", "NEL"},
    {"QUORPHONE", "Philipp", "FELEP"},
    {"QUORPHONE", "Thomas", "FONES"},
    {"QUORPHONE", "Hans", "KENS"},
    {"QUORPHONE", "Kraus", "KOS"},
    {"QUORPHONE", "Katz", "KES"},
    {"QUORPHONE", "Georg", "KOLK"},
    {"QUORPHONE", "Müller", "NOLEL"},
    {"QUORPHONE", "Mueller", "NOLEL"},
    {"QUORPHONE", "MÜLLER", "NOLEL"},
    {"QUORPHONE", "10", "ONESELO"},
    {"QUORPHONE", "A1", "EONE"},
    {"QUORPHONE", "Hans  Katz", "KENS  KES"},
    {"QUORPHONE", "Hans Katz", "KENS KES"},
    {"QUORPHONE", " Hans", " KENS"},
    {"SOUNDEX", "Robert", "r163"},
    {"SOUNDEX", "Rupert", "r163"},
    {"SOUNDEX", "Tymczak", "t522"},
    {"SOUNDEX", "Pfister", "p236"},
    {"SOUNDEX", "A", "a000"},
    {"SOUNDEX", "12345", ""},
    {"SOUNDEX", "Ashcraft", "a261"},
    {"SOUNDEX", "Émile", "e540"},
    {"SOUNDEX", "Lee Lloyd", "l000 l300"},
    {"METAPHONE", "Knight", "NHT"},
    {"METAPHONE", "Thumb", "0M"},
    {"METAPHONE", "Back", "BK"},
    {"METAPHONE", "Wheel", "HL"},
    {"METAPHONE", "Philip", "FLP"},
    {"METAPHONE", "Dodge", "TJ"},
    {"METAPHONE", "Xavier", "SFR"},
    {"METAPHONE", "Aero", "ER"},
    {"METAPHONE", "Lambert", "LMBRT"},
    {"METAPHONE", "Bubble", "BBL"},
    {"METAPHONE", "Nation", "NXN"},
    {"METAPHONE", "Schmidt", "SKMT"},
    {"METAPHONE", "Axe", "AKS"},
    {"METAPHONE", "Café", "KF"},
    {"METAPHONE", "Chris", "XRS"},
    {"METAPHONE", "Cia", "X"},
    {"METAPHONE", "Cent", "SNT"},
    {"METAPHONE", "Mock", "MK"},
    {"METAPHONE", "Match", "MX"},
    {"METAPHONE", "Gnat", "NT"},
    {"METAPHONE", "Wright", "RHT"},
    {"METAPHONE", "Yes", "YS"},
    {"METAPHONE", "Why", "H"},
    {"METAPHONE", "Ghost", "KHST"},
    {"METAPHONE", "Judge", "JJ"},
    {"METAPHONE", "Dumb", "TM"},
    {"METAPHONE", "Dumbo", "TMB"},
    {"METAPHONE", "Ohio", "OH"},
    {"KOELNER", "Müller-Lüdenscheidt", "65752682"},
    {"KOELNER", "Wikipedia", "3412"},
    {"KOELNER", "Breschnew", "17863"},
    {"KOELNER", "Axel", "0485"},
    {"KOELNER", "Cäsar", "487"},
    {"KOELNER", "Heinz", "068"},
    {"KOELNER", "Meyer", "67"},
    {"KOELNER", "Christian", "47826"},
    {"KOELNER", "Straße", "8278"},
    {"KOELNER", "Hexe", "048"},
    {"KOELNER", "Max", "648"},
    {"KOELNER", "3", "27"},
    {"KOELNER", "Xaver", "4837"},
    {"KOELNER", "Sachs", "848"},
    {"KOELNER", "Czech", "84"},
    {"KOELNER", "Philipp", "351"},
    {"SHAPE", "Hello", "IIotto"},
    {"SHAPE", "EIO eio", "EIO oro"},
    {"SHAPE", "Ab1-", "Ito1-"},
    {"SHAPE", "Öl", "t"},
    // Wildcards: a set keeps its first member, an open one runs to the end.
    {"SHAPE", "[ab", "o"},
    {"SHAPE", "[]o", "o"},
    {"SHAPE", "o[[ab]o", "ooo"},
    {"SHAPE", "o[*a]o*", "oo"},
    {"SHAPE", "1[23]4]", "124"},
    {"SHAPE", "", ""},
};

// Whether every case codes as expected, the variants of `order` (8-bit first or not) taken in
// that order for each case.
bool all_agree(bool eight_bit_first) {
  bool ok = true;
  for (const Case& c : kCases) {
    Ptr utf(TeraTransform::factory(c.name, "utf-8"));
    Ptr eight(TeraTransform::factory(c.name, "iso8859-1"));
    std::string a, b;
    if (eight_bit_first) {
      b = transform_text(eight.get(), latin1(c.word).c_str());
      a = transform_text(utf.get(), c.word);
    } else {
      a = transform_text(utf.get(), c.word);
      b = transform_text(eight.get(), latin1(c.word).c_str());
    }
    ok = ok && a == c.expected && b == c.expected;
  }
  return ok;
}

TEST(PhoneTransform, CodesInBothVariants) {
  for (const Case& c : kCases) {
    Ptr utf(TeraTransform::factory(c.name, "utf-8"));
    Ptr eight(TeraTransform::factory(c.name, "iso8859-1"));
    ASSERT_TRUE(utf && eight) << c.name;
    EXPECT_EQ(transform_text(utf.get(), c.word), c.expected) << c.name << " " << c.word;
    EXPECT_EQ(transform_text(eight.get(), latin1(c.word).c_str()), c.expected)
        << c.name << " " << c.word;
  }
}

TEST(PhoneTransform, VariantsAgreeWhicheverRunsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(all_agree(true) ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(all_agree(false) ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(PhoneTransform, FirstUseFromSeveralThreads) {
  // In a fresh process every map is first built while four threads ask for it at once.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
      threads.emplace_back([&ok, i] { ok[i] = all_agree(i % 2 == 0); });
    }
    for (std::thread& t : threads) t.join();
    return ok == std::vector<int>(4, 1);
  };
  EXPECT_EXIT(std::exit(run() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(PhoneTransform, ByteAndCharacterInput) {
  Ptr utf(TeraTransform::factory("QUORPHONE"));
  Ptr eight(TeraTransform::factory("QUORPHONE", "iso8859-1"));
  EXPECT_EQ(transform_text(utf.get(), nullptr), "<null>");
  EXPECT_EQ(transform_text(utf.get(), ""), "");
  // The sharp s, small and capital, reads as S.
  EXPECT_EQ(transform_text(utf.get(), "Strauß"), "STLOS");
  EXPECT_EQ(transform_text(utf.get(), "STRAUẞ"), "STLOS");
  EXPECT_EQ(transform_text(eight.get(), "Strau\xDF"), "STLOS");
  // The UTF-8 variant keeps a whole character as the first member of a set.
  Ptr shape(TeraTransform::factory("KOELNER"));
  EXPECT_EQ(transform_text(shape.get(), "M[üa]ller"), transform_text(shape.get(), "Müller"));
  // A malformed UTF-8 character ends the word's letters.
  EXPECT_EQ(transform_text(utf.get(),
                           "Hans\xFF"
                           "Katz"),
            "KENS");
}

TEST(PhoneTransform, NamesRoundTripAndBadVariant) {
  struct Name {
    const char* name;
    const char* encoding;
    int variant;
  };
  const Name names[] = {
      {"QUORPHONE", "iso8859-1", 0}, {"QUORPHONE", nullptr, 1},     {"SOUNDEX", "cp1252", 2},
      {"SOUNDEX", "utf-8", 3},       {"METAPHONE", "iso8859-1", 4}, {"METAPHONE", "utf-8", 5},
      {"SHAPE", "iso8859-1", 6},     {"SHAPE", "utf-8", 7},         {"KOELNER", "iso8859-1", 8},
      {"KOELNER", "utf-8", 9},
  };
  for (const Name& n : names) {
    PhoneTransform prototype;
    Ptr t(prototype.make(n.name, n.encoding));
    ASSERT_TRUE(t) << n.name;
    EXPECT_EQ(dynamic_cast<PhoneTransform*>(t.get())->variant(), n.variant) << n.name;
    EXPECT_EQ(t->needs_map(), 0);
    EXPECT_EQ(t->is_parallelizable(), 0);
    std::vector<char> buf(64);
    AceFile out;
    out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
    EXPECT_EQ(t->magic_save(&out), 0);
    AceFile in;
    EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
    Ptr back(TeraTransform::magic_read(&in));
    ASSERT_TRUE(back) << n.name;
    EXPECT_EQ(back->magic(), magic_number("FONEX"));
    EXPECT_EQ(dynamic_cast<PhoneTransform*>(back.get())->variant(), n.variant);
    Ptr copy(back->copy());
    EXPECT_EQ(dynamic_cast<PhoneTransform*>(copy.get())->variant(), n.variant);
  }
  for (const char* bad : {"quorphone", "Soundex", "SHAPE ", "KOELNER<", "PHONE"}) {
    EXPECT_EQ(PhoneTransform().make(bad, "utf-8"), nullptr) << bad;
  }
  Ptr empty(PhoneTransform(PhoneTransform::KOELNER_UTF).make(nullptr, nullptr));
  EXPECT_EQ(dynamic_cast<PhoneTransform*>(empty.get())->variant(), 0);
  // A stored variant out of range is refused, not used as an index.
  for (int variant : {-1, 10, 1000}) {
    CaptureDefault capture;
    std::vector<char> buf(64);
    AceFile out;
    out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
    out.put_int(magic_number("FONEX"));
    out.put_int(variant);
    AceFile in;
    EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
    EXPECT_EQ(TeraTransform::magic_read(&in), nullptr) << variant;
    EXPECT_NE(capture.all().find("ERROR"), std::string::npos) << variant;
  }
}

// A reader over a fixed list of (string, id) lines; a null string stands for a line the
// reader failed on.
class ListReader : public TeraReader {
 public:
  explicit ListReader(std::vector<std::pair<const char*, uint32_t>> lines)
      : lines_(std::move(lines)) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= lines_.size()) return 0;
    const auto& line = lines_[next_];
    *pos = static_cast<long long>(next_++);
    if (!line.first) return -2;
    *s = line.first;
    *id = line.second;
    return 1;
  }

 private:
  std::vector<std::pair<const char*, uint32_t>> lines_;
  size_t next_ = 0;
};

// Gives several results joined by "|": the line itself, except null for a line that starts
// with "!".
class BarTransform : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override {
    return text && *text != '!' ? arena->attach(text) : nullptr;
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new BarTransform; }
};

struct Part {
  int rc;
  std::string text;
  uint32_t id;
  long long position;
};

std::vector<Part> read_all(TeraReader* reader) {
  std::vector<Part> out;
  const char* s = nullptr;
  uint32_t id = 0;
  long long pos = 0;
  for (int rc; (rc = reader->get_line(&s, &id, &pos)) != 0;) {
    if (rc > 0)
      out.push_back({rc, s, id, pos});
    else
      out.push_back({rc, "", 0, -1});
    if (out.size() > 100) break;  // a reader that never ends
  }
  return out;
}

TEST(PhoneReader, HandsOutThePartsOfEachLine) {
  BarTransform bars;
  PhoneReader reader(std::make_unique<ListReader>(std::vector<std::pair<const char*, uint32_t>>{
                         {"a|bc", 7},
                         {"plain", 3},
                         {"!dropped|x", 9},
                         {"x||y", 4},
                         {"", 5},
                         {nullptr, 6},
                         {"end|", 8},
                     }),
                     &bars);
  std::vector<Part> parts = read_all(&reader);
  const std::vector<Part> expected = {
      {1, "a", 7, 0},  {1, "bc", 7, 1},  {1, "plain", 3, 2}, {-1, "", 0, -1},
      {1, "x", 4, 3},  {1, "", 4, 4},    {1, "y", 4, 5},     {1, "", 5, 6},
      {-2, "", 0, -1}, {1, "end", 8, 7}, {1, "", 8, 8},
  };
  ASSERT_EQ(parts.size(), expected.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].rc, expected[i].rc) << i;
    EXPECT_EQ(parts[i].text, expected[i].text) << i;
    EXPECT_EQ(parts[i].id, expected[i].id) << i;
    EXPECT_EQ(parts[i].position, expected[i].position) << i;
  }
  EXPECT_EQ(read_all(&reader).size(), 0u);  // stays at the end
  EXPECT_EQ(reader.rewind(), -1);
  EXPECT_EQ(reader.get_estimate(), TeraReader::kDefaultEstimate);
}

TEST(PhoneReader, CodesLinesWithAPhoneticTransform) {
  Ptr soundex(TeraTransform::factory("SOUNDEX", "utf-8"));
  PhoneReader reader(std::make_unique<ListReader>(std::vector<std::pair<const char*, uint32_t>>{
                         {"Robert Tymczak", 1}, {"Pfister", 2}}),
                     soundex.get());
  std::vector<Part> parts = read_all(&reader);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].text, "r163 t522");
  EXPECT_EQ(parts[0].id, 1u);
  EXPECT_EQ(parts[1].text, "p236");
  EXPECT_EQ(parts[1].position, 1);
}

struct Reference {
  std::string word, soundex, metaphone;
};

// Words of an English word list with the Soundex and Metaphone codes of a widely used
// database extension (scripts/make_phonetic_fixture.py).
std::vector<Reference> reference_codes() {
  std::vector<Reference> out;
  std::ifstream in(fixture_dir(__FILE__) / "phonetic_sample.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return out;
}

bool letters_only(const std::string& w) {
  if (w.empty()) return false;
  for (unsigned char c : w)
    if (c > 127 || !std::isalpha(c)) return false;
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Words our Soundex codes as the reference does: h, w and y after the first letter separate
// codes here but not there.
bool soundex_comparable(const std::string& w) {
  return letters_only(w) && upper(w).find_first_of("HWY", 1) == std::string::npos;
}

bool vowel(char c) {
  return c && std::strchr("AEIOU", c);
}

// The sound group of a consonant, so that neighbours which may code alike are found: our
// Metaphone writes such a code once, the reference twice.
int sound_group(char c) {
  switch (c) {
    case 'C':
    case 'G':
    case 'K':
    case 'Q':
    case 'X':
      return 1;
    case 'S':
    case 'Z':
      return 2;
    case 'D':
    case 'T':
      return 3;
    case 'F':
    case 'P':
    case 'V':
      return 4;
    case 'J':
      return 5;
    default:
      return 0;
  }
}

// Words outside our Metaphone's own rules: H before a consonant (or at the end), doubled
// letters and neighbours of one sound (also across a vowel C or W passes over), B after M, GH, GN,
// TCH, CHR, Y, and a leading WH.
bool metaphone_comparable(const std::string& word) {
  if (!letters_only(word)) return false;
  std::string w = upper(word);
  for (const char* rule : {"MB", "GH", "GN", "TCH", "CHR", "Y"})
    if (w.find(rule) != std::string::npos) return false;
  if (w.rfind("WH", 0) == 0) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    char n = i + 1 < w.size() ? w[i + 1] : 0;
    if ((w[i] == 'H' || w[i] == 'W') && !vowel(n)) return false;  // a silent W joins neighbours
    if (n && (w[i] == n || (sound_group(w[i]) && sound_group(w[i]) == sound_group(n)) ||
              (std::strchr("CSX", w[i]) && std::strchr("CSXZ", n))))
      return false;
    // C and W pass over the vowel after them, which then parts nothing.
    char a = i + 2 < w.size() ? w[i + 2] : 0;
    if (w[i] == 'C' && n && std::strchr("EIY", n) && a && std::strchr("CSXZ", a)) return false;
    if (w[i] == 'W' && vowel(n) && a == 'W') return false;
  }
  return true;
}

TEST(PhoneTransform, AgreesWithAReferenceOnAWordList) {
  std::vector<Reference> words = reference_codes();
  ASSERT_GT(words.size(), 0u) << "phonetic_sample.tsv missing";
  Ptr soundex(TeraTransform::factory("SOUNDEX", "utf-8"));
  Ptr metaphone(TeraTransform::factory("METAPHONE", "utf-8"));
  long long soundex_same = 0, metaphone_same = 0, soundex_checked = 0, metaphone_checked = 0;
  long long letter_words = 0, letter_metaphone_same = 0;
  for (const Reference& r : words) {
    std::string s = upper(transform_text(soundex.get(), r.word.c_str()));
    std::string m = transform_text(metaphone.get(), r.word.c_str());
    soundex_same += s == r.soundex;
    metaphone_same += m == r.metaphone;
    if (letters_only(r.word)) {
      ++letter_words;
      letter_metaphone_same += m == r.metaphone;
    }
    if (soundex_comparable(r.word)) {
      ++soundex_checked;
      EXPECT_EQ(s, r.soundex) << r.word;
    }
    if (metaphone_comparable(r.word)) {
      ++metaphone_checked;
      EXPECT_EQ(m, r.metaphone) << r.word;
    }
  }
  std::printf(
      "%zu words; SOUNDEX agrees on %lld, checked on %lld; METAPHONE agrees on %lld "
      "(%lld of %lld letters-only words), checked on %lld\n",
      words.size(), soundex_same, soundex_checked, metaphone_same, letter_metaphone_same,
      letter_words, metaphone_checked);
  // A filter that let (almost) nothing through would check nothing: on the sample list each
  // keeps over two fifths of the words (today 57 % and 46 %).
  const long long n = static_cast<long long>(words.size());
  EXPECT_GE(soundex_checked * 5, n * 2) << "too few words checked against SOUNDEX";
  EXPECT_GE(metaphone_checked * 5, n * 2) << "too few words checked against METAPHONE";
}

}  // namespace
