/*
 * Tests text transforms from name to result: the factory turns a name into an object, the object
 * rewrites a C string into an arena, and its magic number and payload are saved and read back. In
 * a chain written A<B, B runs first and A works on its output, and longer chains nest in the
 * second member. Many tests build damaged or hostile input by hand and expect a null result, with
 * the reason looked up in the captured error lines. The resource path and the last failure are
 * shared between tests, so tests reset them around their checks. Transforms from the factory, copy
 * and magic_read belong to the caller, which is why they go into owning pointers here.
 */
#include "kernel/tera/text/tera_transform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_any_to_latin_transform.h"
#include "kernel/tera/text/tera_standard_transform.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Ptr = std::unique_ptr<TeraTransform>;

// The output lives in an arena that ends with this call, so it is copied into the returned string.
// A null result becomes "<null>" to keep it apart from an empty one.
std::string apply(const TeraTransform* t, const char* text) {
  AceAttach arena;
  char* out = t->code(text, &arena);
  return out ? std::string(out) : std::string("<null>");
}

// Gives -1 for any other class and also for a null pointer, since the cast of null is null.
int kind_of(const TeraTransform* t) {
  auto* s = dynamic_cast<const StandardTransform*>(t);
  return s ? s->kind() : -1;
}

TEST(TeraTransform, FactoryNames) {
  Ptr a(TeraTransform::factory("TRIM_ALL"));
  ASSERT_TRUE(a);
  EXPECT_EQ(kind_of(a.get()), 2);
  // Names are taken all in upper case or all in lower case; the mixed form below is refused.
  Ptr b(TeraTransform::factory("trim_all", "iso8859-1"));
  ASSERT_TRUE(b);
  EXPECT_EQ(kind_of(b.get()), 2);
  EXPECT_EQ(TeraTransform::factory("Trim_All"), nullptr);
  EXPECT_EQ(TeraTransform::factory(""), nullptr);
  EXPECT_EQ(TeraTransform::factory(nullptr), nullptr);
  EXPECT_EQ(TeraTransform::factory("NO_SUCH_KIND"), nullptr);
  // An empty part before '<', a '<' behind a backslash, a blank after the last name and an unknown
  // name on either side each make the whole name fail.
  EXPECT_EQ(TeraTransform::factory("<TRIM_ALL"), nullptr);
  EXPECT_EQ(TeraTransform::factory("TRIM_ALL\\<ADD_ELLIPSIS"), nullptr);
  EXPECT_EQ(TeraTransform::factory("TRIM_ALL<ADD_ELLIPSIS "), nullptr);
  EXPECT_EQ(TeraTransform::factory("TRIM_ALL<NOPE"), nullptr);
  EXPECT_EQ(TeraTransform::factory("NOPE<TRIM_ALL"), nullptr);
  Ptr any(TeraTransform::factory("ANY_TO_LATIN"));
  ASSERT_TRUE(dynamic_cast<AnyToLatinTransform*>(any.get()));
  // With no encoding given the charset is utf-8; an empty encoding name gives ascii instead, as
  // the AnyToLatin test shows.
  EXPECT_STREQ(dynamic_cast<AnyToLatinTransform*>(any.get())->charset(), "utf-8");
  // Unlike the standard kinds, this name is matched in upper case only.
  EXPECT_EQ(TeraTransform::factory("any_to_latin"), nullptr);
  // A null name gives the default kind that a read then fills.
  Ptr t(StandardTransform(StandardTransform::EMPTY_STR).make(nullptr, nullptr));
  EXPECT_EQ(kind_of(t.get()), StandardTransform::TRIM_ALL);
}

// A name no kind takes is refused at the factory with the names allowed, whoever asks; the
// name itself is quoted in part only.
TEST(TeraTransform, UnknownNamesAreRefusedWithTheNamesAllowed) {
  const std::string long_name(5000, 'X');
  const std::string names[] = {"TRIM_AL", "STEM_XX", "soundex", long_name, "TRIM_ALL<NOPE"};
  for (const std::string& name : names) {
    // Cleared for each name so that a message left by the one before cannot satisfy the checks.
    ace_clear_failure();
    EXPECT_EQ(TeraTransform::factory(name.c_str()), nullptr) << name.substr(0, 20);
    const std::string m = ace_failure_message();
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(m.rfind("Unknown transform '", 0), 0u) << m;
    for (const char* allowed :
         {"TRIM_LEFT", "EMPTY_STR", "ANY_TO_LATIN", "TRANSLIT", "HINDI", "PINYIN", "QUORPHONE",
          "KOELNER", "STEM_<DA|", "|PORTER>", "chains 'A<B'"})
      EXPECT_NE(m.find(allowed), std::string::npos) << allowed << " in " << m;
  }
  ace_clear_failure();
  EXPECT_EQ(TeraTransform::factory(long_name.c_str()), nullptr);
  const std::string m = ace_failure_message();
  // Of the 5000 letters, 24 are quoted and then three dots. The next check makes sure that no run
  // of 25 gets through.
  EXPECT_NE(m.find("'" + std::string(24, 'X') + "...'"), std::string::npos) << m;
  EXPECT_EQ(m.find(std::string(25, 'X')), std::string::npos);
  // A name the kinds take leaves no failure.
  ace_clear_failure();
  Ptr ok(TeraTransform::factory("TRIM_ALL<SOUNDEX"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(ace_failure_code(), 0);
}

TEST(TeraTransform, Chains) {
  // Blanks around the '<' are accepted, unlike the trailing blank refused in FactoryNames.
  Ptr c(TeraTransform::factory("TRIM_ALL < ADD_ELLIPSIS"));
  ASSERT_TRUE(c);
  auto* chain = dynamic_cast<TeraChainTransform*>(c.get());
  ASSERT_TRUE(chain);
  EXPECT_EQ(kind_of(chain->first()), StandardTransform::TRIM_ALL);
  EXPECT_EQ(kind_of(chain->second()), StandardTransform::ADD_ELLIPSIS);
  // B first, then A: the ellipsis is added before trimming.
  Ptr d(TeraTransform::factory("REMOVE_ELLIPSIS<ADD_ELLIPSIS"));
  EXPECT_EQ(apply(d.get(), "a b"), "a b");
  // DEL_PREFIX_3 runs first and leaves "defgh", of which USE_PREFIX_3 keeps "def". In the other
  // order "abc" is kept and then deleted, which leaves nothing.
  Ptr e(TeraTransform::factory("USE_PREFIX_3<DEL_PREFIX_3"));
  EXPECT_EQ(apply(e.get(), "abcdefgh"), "def");
  Ptr f(TeraTransform::factory("DEL_PREFIX_3<USE_PREFIX_3"));
  EXPECT_EQ(apply(f.get(), "abcdefgh"), "");
  // A<B<C is A of (B<C): C first.
  Ptr g(TeraTransform::factory("FIRST_CHAR<TRIM_ALL<ADD_ELLIPSIS"));
  auto* outer = dynamic_cast<TeraChainTransform*>(g.get());
  ASSERT_TRUE(outer);
  EXPECT_EQ(kind_of(outer->first()), StandardTransform::FIRST_CHAR);
  EXPECT_TRUE(dynamic_cast<const TeraChainTransform*>(outer->second()));
  // The text becomes " anna  maria...", then "anna maria...", and the first letters of its words
  // are "am".
  EXPECT_EQ(apply(g.get(), " anna  maria"), "am");
  Ptr h(TeraTransform::factory("TRIM_ALL\\\\<ADD_ELLIPSIS"));
  EXPECT_EQ(h, nullptr);  // split, but the left part "TRIM_ALL\\" is no kind
  // A chain answers for the member that runs last: TRIM_ALL needs a map and NORM_PINYIN, further
  // down, does not.
  EXPECT_EQ(c->needs_map(), 1);
  EXPECT_EQ(c->is_parallelizable(), 1);
  Ptr p(TeraTransform::factory("NORM_PINYIN<ANY_TO_LATIN"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->needs_map(), 0);
  Ptr copy(c->copy());
  // ADD_ELLIPSIS gives "  x  y ...", and trimming then folds the inner blanks and keeps the one
  // before the dots.
  EXPECT_EQ(apply(copy.get(), "  x  y "), "x y ...");
  EXPECT_EQ(c->eval("x"), -1);
  // The chain prototype takes only names that hold a '<', so a plain kind name is left to the
  // other prototypes.
  EXPECT_EQ(TeraChainTransform(nullptr, nullptr).make("TRIM_ALL", nullptr), nullptr);
}

TEST(TeraTransform, StandardKinds) {
  struct Case {
    int kind;
    const char* in;
    const char* out;
  };
  // In pinyin, two-letter groups become one sign from left to right: "xiao" gives "x\o", as "ia"
  // is taken before "ao" could be. Only a blank ends the first word, so DEL_FIRST on "alpha\tbeta"
  // leaves nothing. REMOVE_ELLIPSIS takes off three dots once, so four dots leave one. An unknown
  // kind returns the text unchanged. The broken-bar literal is split because a "b" right after
  // \xA6 would be read as another hex digit.
  const Case cases[] = {
      {StandardTransform::TRIM_LEFT, " \t a b \n", "a b \n"},
      {StandardTransform::TRIM_RIGHT, " \t a b \n", " \t a b"},
      {StandardTransform::TRIM_ALL, "  alpha \t beta  ", "alpha beta"},
      {StandardTransform::TRIM_ALL, "\t\n", ""},
      {StandardTransform::USE_PREFIX_3, "ab", "ab"},
      {StandardTransform::USE_PREFIX_3, "abcd", "abc"},
      {StandardTransform::DEL_PREFIX_3, "abc", ""},
      {StandardTransform::DEL_PREFIX_3, "abcd", "d"},
      {StandardTransform::FIRST_CHAR, "Anna Maria Bauer", "AMB"},
      {StandardTransform::FIRST_CHAR, "  Anna \t Maria ", "AM"},
      {StandardTransform::FIRST_WORD, "alpha beta", "alpha"},
      {StandardTransform::FIRST_WORD, "alpha", "alpha"},
      {StandardTransform::DEL_FIRST, "alpha beta", "beta"},
      {StandardTransform::DEL_FIRST, "alpha", ""},
      {StandardTransform::DEL_FIRST, "alpha\tbeta", ""},
      {StandardTransform::TAB2SPACE, "a\tb\t", "a b "},
      {StandardTransform::PIPE2BROKEN, "a|b",
       "a\xA6"
       "b"},
      {StandardTransform::NORM_PINYIN, "zhongguo", ">o~guo"},
      {StandardTransform::NORM_PINYIN, "xiao", "x\\o"},
      {StandardTransform::NORM_PINYIN, "shuang", "{#~"},
      {StandardTransform::REVERSE_NORM_PINYIN, ">o~guo", "zhongguo"},
      {StandardTransform::REVERSE_NORM_PINYIN, "^}\\<~{#>", "aochiaiongshuazh"},
      {StandardTransform::ADD_ELLIPSIS, "abc", "abc..."},
      {StandardTransform::REMOVE_ELLIPSIS, "...", ""},
      {StandardTransform::REMOVE_ELLIPSIS, "..", ".."},
      {StandardTransform::REMOVE_ELLIPSIS, "ab....", "ab."},
      {StandardTransform::EMPTY_STR, "abc", ""},
      {99, "abc", "abc"},
  };
  for (const auto& c : cases) {
    StandardTransform t(c.kind);
    EXPECT_EQ(apply(&t, c.in), c.out) << c.kind << " '" << c.in << "'";
    EXPECT_EQ(apply(&t, ""), "") << c.kind;
    EXPECT_EQ(apply(&t, nullptr), "<null>") << c.kind;
  }
  // A blank after the first 256 bytes does not count.
  std::string long_word(300, 'x');
  // The blank at offset 280 lies past the searched range, so the text counts as one word:
  // FIRST_WORD returns all 300 bytes and DEL_FIRST returns nothing.
  long_word[280] = ' ';
  StandardTransform first(StandardTransform::FIRST_WORD), del(StandardTransform::DEL_FIRST);
  EXPECT_EQ(apply(&first, long_word.c_str()), long_word);
  EXPECT_EQ(apply(&del, long_word.c_str()), "");
  // Adding and then removing has to give back the text even where it already ends in dots: "..."
  // grows to six dots and returns to three.
  for (const char* s : {"", "a", "abc", "a.b..", "..."}) {
    StandardTransform add(StandardTransform::ADD_ELLIPSIS), rem(StandardTransform::REMOVE_ELLIPSIS);
    AceAttach arena;
    EXPECT_STREQ(rem.code(add.code(s, &arena), &arena), s);
  }
  EXPECT_EQ(StandardTransform(StandardTransform::NORM_PINYIN).needs_map(), 0);
  EXPECT_EQ(StandardTransform(StandardTransform::REVERSE_NORM_PINYIN).needs_map(), 0);
  EXPECT_EQ(StandardTransform(StandardTransform::TRIM_ALL).needs_map(), 1);
  // Pinned as a bare number because the kind is stored as an integer in the saved payload, so a
  // changed value would alter the meaning of saved transforms.
  EXPECT_EQ(StandardTransform::type_to_enum("EMPTY_STR"), 14);
  EXPECT_EQ(StandardTransform::type_to_enum("empty_str"), 14);
  EXPECT_EQ(StandardTransform::type_to_enum("Empty_Str"), -1);
  AceAttach arena;
  char** results = nullptr;
  StandardTransform trim;
  // The qualified name calls the base class's form with a result list, which reports one result
  // here. The default object trims, as the value below shows.
  EXPECT_EQ(trim.TeraTransform::code(" a ", &results, &arena), 1);
  EXPECT_STREQ(results[0], "a");
}

TEST(TeraTransform, AnyToLatin) {
  Ptr utf(TeraTransform::factory("ANY_TO_LATIN", "utf-8"));
  ASSERT_TRUE(utf);
  EXPECT_EQ(apply(utf.get(), "Москва"), "Moskva");
  EXPECT_EQ(apply(utf.get(), "Moskva 12"), "Moskva 12");
  // Text that is already Latin passes through. The Greek eta with its accent comes out as an
  // accented i followed by a combining mark, so one letter may become several code points.
  EXPECT_EQ(apply(utf.get(), "Αθήνα and Москва"), "Ath\u00ED\u0331na and Moskva");
  EXPECT_EQ(apply(utf.get(), "\u05E9\u05DC\u05D5\u05DD"), "\u015Flvm");
  // A capital that maps to several letters gives all of them in upper case, even before a small
  // letter.
  EXPECT_EQ(apply(utf.get(), "Щука"), "SHCHuka");
  EXPECT_EQ(apply(utf.get(), ""), "");
  EXPECT_EQ(apply(utf.get(), nullptr), "<null>");
  EXPECT_EQ(utf->needs_map(), 0);
  EXPECT_EQ(utf->is_parallelizable(), 1);
  // cp1251: "Мой" in that set; й romanises to U+012D, which cp1251 cannot write.
  Ptr cp(TeraTransform::factory("ANY_TO_LATIN", "cp1251"));
  ASSERT_TRUE(cp);
  auto* a2l = dynamic_cast<AnyToLatinTransform*>(cp.get());
  ASSERT_NE(a2l->table(), nullptr);
  // The third letter is dropped because its romanised form has no byte in cp1251, so three bytes
  // give two.
  EXPECT_EQ(apply(cp.get(), "\xCC\xEE\xE9"), "Mo");
  // A byte without a character in the set (0x98) is kept as it was.
  EXPECT_EQ(apply(cp.get(), "\xE0\x98\xE1"),
            "a\x98"
            "b");
  Ptr latin(TeraTransform::factory("ANY_TO_LATIN", "iso8859-5"));
  EXPECT_EQ(apply(latin.get(), "\xB0\xB1"), "AB");  // А Б in ISO 8859-5
  Ptr plain(TeraTransform::factory("ANY_TO_LATIN", ""));
  // Empty is not the same as missing: the charset here is ascii, not utf-8.
  EXPECT_STREQ(dynamic_cast<AnyToLatinTransform*>(plain.get())->charset(), "ascii");
}

// Every kind, chains included, comes back from its saved bytes and gives the same results.
TEST(TeraTransform, MagicRoundTrip) {
  const char* names[] = {"TRIM_LEFT",
                         "TRIM_RIGHT",
                         "TRIM_ALL",
                         "USE_PREFIX_3",
                         "DEL_PREFIX_3",
                         "FIRST_CHAR",
                         "FIRST_WORD",
                         "DEL_FIRST",
                         "TAB2SPACE",
                         "PIPE2BROKEN",
                         "NORM_PINYIN",
                         "REVERSE_NORM_PINYIN",
                         "ADD_ELLIPSIS",
                         "REMOVE_ELLIPSIS",
                         "EMPTY_STR",
                         "ANY_TO_LATIN",
                         "TRIM_ALL<ADD_ELLIPSIS",
                         "FIRST_CHAR<TRIM_ALL<ANY_TO_LATIN"};
  // These bytes are UTF-8 under either encoding. That does no harm with cp1251, because both sides
  // get the same bytes and only their agreement is checked.
  const char* inputs[] = {"  zhong guo |x...", "Москва\tи Щука ", "Anna Maria Bauer", ""};
  for (const char* encoding : {"utf-8", "cp1251"}) {
    for (const char* name : names) {
      Ptr t(TeraTransform::factory(name, encoding));
      ASSERT_TRUE(t) << name;
      std::vector<char> buf(4096);
      AceFile out;
      out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
      EXPECT_EQ(t->magic_save(&out), 0) << name;
      AceFile in;
      EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
      Ptr back(TeraTransform::magic_read(&in));
      ASSERT_TRUE(back) << name;
      EXPECT_EQ(back->magic(), t->magic()) << name;
      for (const char* s : inputs) {
        // Under cp1251 the results are compared only for names with ANY_TO_LATIN in them. Saving,
        // reading and the magic number are still checked for the others.
        if (std::string(encoding) == "cp1251" && std::string(name).find("ANY") == std::string::npos)
          continue;
        EXPECT_EQ(apply(back.get(), s), apply(t.get(), s)) << name << " " << s;
      }
    }
  }
  // The tags are fixed here because magic_read picks the class by them. Even a chain without
  // members reports its tag.
  EXPECT_EQ(StandardTransform().magic(), magic_number("STDX"));
  EXPECT_EQ(AnyToLatinTransform().magic(), magic_number("A2LX"));
  EXPECT_EQ(TeraChainTransform(nullptr, nullptr).magic(), magic_number("CHNX"));
}

TEST(TeraTransform, UnknownMagicAndBadChains) {
  CaptureDefault capture;
  std::vector<char> buf(256);
  {
    AceFile out;
    out.init_write(buf.data(), 256);
    out.put_int(magic_number("NOPEX"));
  }
  AceFile in;
  EXPECT_SETUP(in.init_read(buf.data(), 256));
  EXPECT_EQ(TeraTransform::magic_read(&in), nullptr);
  // A chain whose second member has an unknown tag is refused with an error line.
  std::vector<char> chain(256);
  {
    // The block is a chain tag, a complete first member and then a second member whose tag no kind
    // has.
    AceFile out;
    out.init_write(chain.data(), 256);
    out.put_int(magic_number("CHNX"));
    EXPECT_SETUP(StandardTransform(StandardTransform::TRIM_ALL).magic_save(&out));
    out.put_int(magic_number("NOPEX"));
  }
  AceFile cin;
  EXPECT_SETUP(cin.init_read(chain.data(), 256));
  EXPECT_EQ(TeraTransform::magic_read(&cin), nullptr);
  // The error line quotes the expression that failed in the reader, so rewording that check means
  // changing this text too.
  EXPECT_NE(capture.all().find("rc->read(file)"), std::string::npos) << capture.all();
}

// A transform whose payload cannot be written.
class UnsavableTransform : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override { return arena->attach(text); }
  int save(AceFile*) const override { return -1; }
  int magic() const override { return magic_number("NOSVX"); }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new UnsavableTransform(); }
};

// A chain is saved only when both members are: a member that fails fails the chain with an
// error line (before, the chain reported success over a half-written block).
TEST(TeraTransform, ChainSaveFailsWithAMemberThatCannotBeSaved) {
  CaptureDefault capture;
  std::vector<char> buf(256);
  // Both orders are tried, since a chain that looked at only one member's result would still pass
  // with the other order.
  for (bool first_fails : {true, false}) {
    AceFile out;
    out.init_write(buf.data(), 256);
    TeraTransform* good = new StandardTransform(StandardTransform::TRIM_ALL);
    TeraTransform* bad = new UnsavableTransform();
    // The chain is handed both members and the test deletes neither.
    TeraChainTransform chain(first_fails ? bad : good, first_fails ? good : bad);
    EXPECT_LT(chain.magic_save(&out), 0) << first_fails;
  }
  EXPECT_NE(capture.all().find("magic_save("), std::string::npos) << capture.all();
  AceFile out;
  out.init_write(buf.data(), 256);
  // The same save with two sound members returns 0, which shows that the failures above come from
  // the member and not from the buffer.
  TeraChainTransform sound(new StandardTransform(StandardTransform::TRIM_ALL),
                           new StandardTransform(StandardTransform::TRIM_LEFT));
  EXPECT_EQ(sound.magic_save(&out), 0);
}

// The saved bytes of `t`: its magic and payload.
std::vector<char> saved(const TeraTransform& t) {
  AceFile measure;
  // The first pass only measures. The buffer then has exactly the saved size, with no spare zeros
  // at the end to hide a cut, and the second pass fills it.
  measure.scan(nullptr);
  EXPECT_SETUP(t.magic_save(&measure));
  std::vector<char> bytes(static_cast<size_t>(measure.get_position()));
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_SETUP(t.magic_save(&out));
  return bytes;
}

// Every cut of a saved transform of each kind: null and an error line, never an exception, and
// the object made for the tag is freed (the leak check at exit sees the rest). The kinds are
// every registered prototype's own default and chains of them, so a new kind is cut as well.
TEST(TeraTransform, ShortPayloadsFailByValueWithoutLeaking) {
  CaptureDefault capture;
  std::vector<Ptr> transforms;
  std::set<int> kinds;
  const int chain = magic_number("CHNX");
  for (TeraTransform::Factory* f = TeraTransform::factories(); f; f = f->next) {
    // Noted before the chain is skipped, so the final comparison still demands that some chain was
    // cut.
    kinds.insert(f->prototype->magic());
    // An empty chain is no transform (it cannot be saved); chains come from the names below.
    if (f->prototype->magic() == chain) continue;
    // A null name asks the prototype for its default object.
    transforms.emplace_back(f->prototype->make(nullptr, "utf-8"));
    ASSERT_TRUE(transforms.back()) << "prototype of kind " << f->prototype->magic();
  }
  for (const char* name :
       {"TRIM_ALL", "ANY_TO_LATIN", "TRIM_ALL<ADD_ELLIPSIS", "FIRST_CHAR<TRIM_ALL<ANY_TO_LATIN",
        "STEM_EN<SOUNDEX<MANDARIN", "PINYIN<KOELNER"}) {
    transforms.emplace_back(TeraTransform::factory(name));
    ASSERT_TRUE(transforms.back()) << name;
  }
  std::set<int> cut;
  for (const Ptr& t : transforms) {
    const int kind = t->magic();
    cut.insert(kind);
    std::vector<char> bytes = saved(*t);
    // From 1: a length of 0 would read up to a NUL.
    for (size_t length = 1; length < bytes.size(); ++length) {
      AceFile in;
      EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(length)));
      // Set to null first, so that the check and the delete are well defined even if the call
      // throws.
      TeraTransform* back = nullptr;
      EXPECT_NO_THROW(back = TeraTransform::magic_read(&in)) << kind << " / " << length;
      EXPECT_EQ(back, nullptr) << kind << " / " << length;
      // Deleting null does nothing; an object returned against expectation is freed here.
      delete back;
    }
    // The uncut bytes have to load, or the nulls above would prove nothing about the cuts.
    AceFile whole;
    EXPECT_SETUP(whole.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    Ptr back(TeraTransform::magic_read(&whole));
    EXPECT_TRUE(back) << kind;
  }
  // Fails when a registered kind was not cut, or when a transform of an unregistered kind was.
  EXPECT_EQ(cut, kinds);
}

TEST(TeraTransform, StandardKindOutsideTheKindsIsRefused) {
  CaptureDefault capture;
  // Covers both sides of the valid range 0 to kKinds - 1, with kKinds itself as the first value
  // too high.
  for (int kind : {-1, StandardTransform::kKinds, 99, INT32_MIN}) {
    std::vector<char> bytes(16);
    AceFile out;
    out.init_write(bytes.data(), 16);
    // The tag and the kind are the whole saved form of a standard transform, so only the kind
    // number can be the cause of the refusal.
    out.put_int(magic_number("STDX"));
    out.put_int(kind);
    AceFile in;
    EXPECT_SETUP(in.init_read(bytes.data(), 16));
    EXPECT_EQ(TeraTransform::magic_read(&in), nullptr) << kind;
  }
  EXPECT_NE(capture.all().find("kind >= 0 && kind < kKinds"), std::string::npos);
}

// A file of nothing but chain tags would recurse once per 4 bytes: the nesting is bounded, while
// chains as deep as names give stay readable.
TEST(TeraTransform, ChainNestingIsBounded) {
  CaptureDefault capture;
  // Each tag announces a chain whose first member starts at the next tag, so without a limit the
  // reader would go 200000 calls deep on 800000 bytes.
  std::vector<int32_t> tags(200000, magic_number("CHNX"));
  AceFile in;
  EXPECT_SETUP(in.init_read(tags.data(), static_cast<int64_t>(tags.size() * 4)));
  EXPECT_EQ(TeraTransform::magic_read(&in), nullptr);
  EXPECT_NE(capture.all().find("chain nesting within the limit"), std::string::npos);

  std::string name = "ADD_ELLIPSIS";
  // Gives 101 names and so 100 chains, each inside the second member of the one before. A lower
  // nesting limit has to stay above this depth.
  for (int k = 0; k < 100; ++k) name += "<TRIM_ALL";
  Ptr deep(TeraTransform::factory(name.c_str()));
  ASSERT_TRUE(deep);
  std::vector<char> bytes = saved(*deep);
  AceFile back_in;
  EXPECT_SETUP(back_in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  Ptr back(TeraTransform::magic_read(&back_in));
  ASSERT_TRUE(back);
  // The trims run first and ADD_ELLIPSIS last, so both sides should give "abc...".
  EXPECT_EQ(apply(back.get(), "  abc "), apply(deep.get(), "  abc "));
}

TEST(TeraTransform, FactoryListOrder) {
  // Starts at a high value so that the first entry passes; from there priorities may stay equal or
  // fall but not rise.
  int last = 1 << 30, n = 0;
  for (auto* f = TeraTransform::factories(); f; f = f->next, n++) {
    EXPECT_LE(f->priority, last);
    last = f->priority;
  }
  // At least the standard, the Latin and the chain prototypes have to be registered.
  EXPECT_GE(n, 3);
  TeraTransform::set_resource_path("/tmp/res");
  EXPECT_STREQ(TeraTransform::resource_path(), "/tmp/res");
  // The path is shared by the whole process, so it is reset before other tests run.
  TeraTransform::set_resource_path(nullptr);
  EXPECT_EQ(TeraTransform::resource_path(), nullptr);
}

// A directory read on one thread while another sets new ones: every pointer handed out stays
// readable and holds one of the values set (the sanitizers see a freed or torn string).
TEST(TeraTransform, ResourcePathReadWhileAnotherThreadSetsIt) {
  // The two values differ in length and content, so a mixture of them equals neither. The long one
  // does not fit into the string object itself in common libraries and so needs heap storage.
  const std::string dirs[] = {"/tmp/res-a", "/tmp/resource-directory-b-long-enough-to-allocate"};
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) TeraTransform::set_resource_path(dirs[i % 2].c_str());
    stop = true;
  });
  // The pointers are kept and read only after the join, when many later values have been set. A
  // setter that freed or reused the old string would show up here.
  std::vector<const char*> seen;
  while (!stop) {
    const char* p = TeraTransform::resource_path();
    // Null is possible until the first value is set. The list may even stay empty if the setter
    // finishes before the loop starts.
    if (p) seen.push_back(p);
  }
  setter.join();
  for (const char* p : seen) EXPECT_TRUE(p == dirs[0] || p == dirs[1]) << p;
  TeraTransform::set_resource_path(nullptr);
  EXPECT_EQ(TeraTransform::resource_path(), nullptr);
}

// What every kind tells its callers: whether its output still goes through a character map,
// and whether one instance may serve several threads.
TEST(TeraTransform, MapNeedAndParallelismPerKind) {
  struct Case {
    const char* name;
    int needs_map;
    int parallel;
  };
  // The last two rows show that a chain takes its map answer from the member that runs last:
  // ANY_TO_LATIN then NORM_PINYIN gives 0, NORM_PINYIN then TRIM_ALL gives 1.
  const Case cases[] = {
      {"TRIM_LEFT", 1, 1},
      {"TRIM_RIGHT", 1, 1},
      {"TRIM_ALL", 1, 1},
      {"USE_PREFIX_3", 1, 1},
      {"DEL_PREFIX_3", 1, 1},
      {"FIRST_CHAR", 1, 1},
      {"FIRST_WORD", 1, 1},
      {"DEL_FIRST", 1, 1},
      {"TAB2SPACE", 1, 1},
      {"PIPE2BROKEN", 1, 1},
      {"NORM_PINYIN", 0, 1},
      {"REVERSE_NORM_PINYIN", 0, 1},
      {"ADD_ELLIPSIS", 1, 1},
      {"REMOVE_ELLIPSIS", 1, 1},
      {"EMPTY_STR", 1, 1},
      {"ANY_TO_LATIN", 0, 1},
      {"NORM_PINYIN<ANY_TO_LATIN", 0, 1},
      {"TRIM_ALL<NORM_PINYIN", 1, 1},
  };
  for (const auto& c : cases) {
    Ptr t(TeraTransform::factory(c.name));
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->needs_map(), c.needs_map) << c.name;
    EXPECT_EQ(t->is_parallelizable(), c.parallel) << c.name;
    // Copies have to give the same answers, as a caller may work with a copy in place of the
    // original.
    Ptr copy(t->copy());
    EXPECT_EQ(copy->needs_map(), c.needs_map) << c.name;
    EXPECT_EQ(copy->is_parallelizable(), c.parallel) << c.name;
  }
  // The framework's own defaults, for kinds that keep them.
  struct Plain : TeraTransform {
    char* code(const char* text, AceAttach*) const override { return const_cast<char*>(text); }
    int magic() const override { return 0; }
    TeraTransform* make(const char*, const char*) override { return nullptr; }
    TeraTransform* copy() const override { return new Plain; }
  } plain;
  EXPECT_EQ(plain.needs_map(), 1);
  EXPECT_EQ(plain.is_parallelizable(), 0);
  EXPECT_EQ(plain.eval("x"), -1);
}

// Saved transforms read back from real files, streamed and mapped; a crafted file of nested
// chain tags is refused with an error line in both modes.
TEST(TeraTransform, SavedFilesInStreamAndMappedModes) {
  TempDir dir;
  std::string path = dir.file("chain.bin");
  Ptr chain(TeraTransform::factory("FIRST_CHAR<TRIM_ALL<ANY_TO_LATIN", "utf-8"));
  ASSERT_TRUE(chain);
  {
    // The inner scope ends the writer before the file is opened for reading.
    AceFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    EXPECT_SETUP(chain->magic_save(&out));
    out.close();
  }
  std::string deep = dir.file("deep.bin");
  {
    AceFile out;
    ASSERT_EQ(out.build(deep.c_str(), nullptr), 0);
    // 100000 tags make a file of 400000 bytes with no complete member anywhere.
    for (int k = 0; k < 100000; ++k) out.put_int(magic_number("CHNX"));
    out.close();
  }
  CaptureDefault capture;
  // The same two files go through both ways of opening, so the results have to agree whether the
  // bytes are streamed by prep() or mapped by map().
  for (bool mapped : {false, true}) {
    AceFile in;
    ASSERT_EQ(mapped ? in.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : in.prep(path.c_str(), nullptr),
              0);
    Ptr back(TeraTransform::magic_read(&in));
    ASSERT_TRUE(back) << mapped;
    // The names are romanised first, then the blanks are trimmed, and the initials are taken last.
    EXPECT_EQ(apply(back.get(), " Анна  Мария "), "AM") << mapped;
    AceFile bad;
    ASSERT_EQ(mapped ? bad.map(deep.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : bad.prep(deep.c_str(), nullptr),
              0);
    // Cleared in each round, so that the line from the streamed read cannot stand in for one
    // missing from the mapped read.
    capture.clear();
    EXPECT_EQ(TeraTransform::magic_read(&bad), nullptr) << mapped;
    EXPECT_NE(capture.all().find("chain nesting within the limit"), std::string::npos) << mapped;
  }
}

}  // namespace
