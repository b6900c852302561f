/*
 * Checks the stemming transforms that TeraTransform::factory makes: text is lower-cased under the
 * chosen encoding and then reduced to its stem. A language that cannot work in Latin-1 is refused
 * by an exception from the factory, whereas an unknown language read from a file is refused at the
 * first transform. Instances written with magic_save, read with magic_read or copied must stem
 * like their source. One instance is also shared by threads without a lock, so a transform call
 * must not leave state behind that another call could see.
 */
#include "kernel/tera/text/tera_stem_transform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "testing/succeeded.h"
#include "testing/transform_text.h"

namespace {

using Ptr = std::unique_ptr<TeraTransform>;

// The text of an AceException thrown by `f`, or "" when none is thrown.
template <typename F>
std::string thrown(F f) {
  // The value returned by `f` is ignored, so whatever `f` creates has to be owned inside it or by
  // a variable it captures.
  try {
    f();
  } catch (const AceException& e) {
    AceAttach arena;
    char* w = e.what(&arena);
    // The message may live in the arena, so it is copied into the returned string before the arena
    // goes. "<empty>" keeps an exception without text apart from no exception.
    return w ? w : "<empty>";
  }
  return "";
}

std::vector<char> saved(const TeraTransform* t) {
  // The buffer is returned at its full 256 bytes, so zero bytes follow the saved fields when it is
  // read back.
  std::vector<char> buf(256);
  AceFile out;
  out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
  EXPECT_EQ(t->magic_save(&out), 0);
  return buf;
}

Ptr read_back(std::vector<char>& buf) {
  AceFile in;
  EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
  // magic_read takes the magic number first and picks the class by it. The AceFile ends with this
  // function while the transform lives on, so the transform must not need the file object
  // afterwards.
  return Ptr(TeraTransform::magic_read(&in));
}

TEST(SnowballTransform, StemsLowerCasedWords) {
  struct Case {
    const char* name;
    const char* encoding;
    const char* word;
    const char* expected;
  };
  // Mixed and upper case are used because the stemmer has to receive lower-cased text: "HÄUSER"
  // must become "häuser" before German can fold it to "haus". A null encoding is accepted as well.
  const Case cases[] = {
      {"STEM_EN", "utf-8", "Running", "run"},
      {"STEM_EN", "utf-8", "RUNNING", "run"},
      {"STEM_EN", nullptr, "connections", "connect"},
      {"STEM_PORTER", "utf-8", "Generalizations", "gener"},
      {"STEM_EN", "iso8859-1", "Running", "run"},
      {"STEM_DE", "utf-8", "HÄUSER", "haus"},
      {"STEM_EN", "utf-8", "", ""},
      // Turkish pairs the capital I with the dotless small i.
      {"STEM_TR", "utf-8", "I", "ı"},
      {"STEM_RU", "utf-8", "КНИГАМИ", "книг"},
  };
  for (const Case& c : cases) {
    Ptr t(TeraTransform::factory(c.name, c.encoding));
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(transform_text(t.get(), c.word), c.expected) << c.name << " " << c.word;
  }
  Ptr en(TeraTransform::factory("STEM_EN"));
  EXPECT_EQ(transform_text(en.get(), nullptr), "<null>");
  EXPECT_EQ(en->needs_map(), 1);
  EXPECT_EQ(en->is_parallelizable(), 1);
}

TEST(SnowballTransform, TurkishCapitalIBecomesDotless) {
  Ptr tr(TeraTransform::factory("STEM_TR"));
  ASSERT_TRUE(tr);
  // Upper and lower spelling of the same word stem alike only when I goes to ı, not to i.
  EXPECT_EQ(transform_text(tr.get(), "KITAPLARI"), transform_text(tr.get(), "kıtapları"));
  // "KITAPLARI" lower-cases to "kıtapları", so its stem must differ from that of "kitapları",
  // whose first vowel has a dot.
  EXPECT_NE(transform_text(tr.get(), "KITAPLARI"), transform_text(tr.get(), "kitapları"));
  // The dotted capital must not fall into the rule for the plain I.
  EXPECT_EQ(transform_text(tr.get(), "İ").find("ı"), std::string::npos);
}

TEST(SnowballTransform, LatinOneKeepsOneByteLetters) {
  Ptr de(TeraTransform::factory("STEM_DE", "iso8859-1"));
  ASSERT_TRUE(de);
  // The transform reports its own spelling of the encoding, not the "iso8859-1" it was asked for.
  EXPECT_STREQ(dynamic_cast<SnowballTransform*>(de.get())->encoding(), "ISO_8859_1");
  // "MÄDCHEN" in Latin-1: the byte of Ä is read as Ä, lower-cased to ä, which the German
  // stemmer folds, just as in UTF-8.
  EXPECT_EQ(transform_text(de.get(),
                           "M\xC4"
                           "DCHEN"),
            "madch");
  Ptr utf(TeraTransform::factory("STEM_DE"));
  EXPECT_EQ(transform_text(utf.get(), "MÄDCHEN"), "madch");
  // Stems that keep an accented letter keep it as its one Latin-1 byte.
  Ptr fr(TeraTransform::factory("STEM_FR", "iso8859-1"));
  // L and V are no hex digits, so this literal needs no split. The É, byte C9, comes out as é,
  // byte E9, where UTF-8 would need two bytes.
  EXPECT_EQ(transform_text(fr.get(), "\xC9L\xC8VES"), "\xE9lev");
  Ptr fr_utf(TeraTransform::factory("STEM_FR"));
  EXPECT_EQ(transform_text(fr_utf.get(), "ÉLÈVES"), "élev");
}

TEST(SnowballTransform, NamesAndRefusedEncodings) {
  EXPECT_EQ(TeraTransform::factory("STEM_XX"), nullptr);
  // Names are matched exactly: lower case and a trailing blank are both refused with null, not
  // with an exception.
  EXPECT_EQ(TeraTransform::factory("stem_en"), nullptr);
  EXPECT_EQ(TeraTransform::factory("STEM_EN "), nullptr);
  for (const char* name : {"STEM_RU", "STEM_RO", "STEM_TR"}) {
    std::string lang = std::string(name + 5);
    // Builds the code shown in the message from the name: "STEM_RU" gives "RU", then "ru". The
    // arithmetic holds for the ASCII capitals used here.
    for (char& c : lang) c = static_cast<char>(c - 'A' + 'a');
    // Just the factory call runs inside the lambda, which proves that the refusal comes from there
    // and not from a later transform.
    std::string text = thrown([&] { Ptr t(TeraTransform::factory(name, "iso8859-1")); });
    EXPECT_NE(text.find("Language '" + lang + "' doesn't work without UTF-8 encoding!"),
              std::string::npos)
        << name << ": " << text;
  }
  // Every other language either has a Latin-1 stemmer or is refused at once, never later.
  for (const char* name :
       {"STEM_DA", "STEM_NL", "STEM_EN", "STEM_FI", "STEM_FR", "STEM_DE", "STEM_HU", "STEM_IT",
        "STEM_NO", "STEM_PT", "STEM_ES", "STEM_SV", "STEM_PORTER"}) {
    // Declared outside the lambda so that an accepted stemmer survives for the trial below.
    Ptr t;
    std::string text = thrown([&] { t.reset(TeraTransform::factory(name, "iso8859-1")); });
    // The test does not fix which languages are refused, only that a refusal carries the right
    // message.
    if (!text.empty()) {
      EXPECT_NE(text.find("doesn't work without UTF-8 encoding!"), std::string::npos) << text;
      continue;
    }
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(thrown([&] { transform_text(t.get(), "Word"); }), "") << name;
  }
}

TEST(SnowballTransform, RoundTripAndUnknownLanguageFromFile) {
  for (const char* encoding : {"utf-8", "iso8859-1"}) {
    Ptr t(TeraTransform::factory("STEM_FR", encoding));
    ASSERT_TRUE(t);
    std::vector<char> buf = saved(t.get());
    Ptr back = read_back(buf);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->magic(), magic_number("SNWBX"));
    auto* s = dynamic_cast<SnowballTransform*>(back.get());
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->language(), "fr");
    EXPECT_STREQ(s->encoding(), dynamic_cast<SnowballTransform*>(t.get())->encoding());
    EXPECT_EQ(transform_text(back.get(), "Continuellement"),
              transform_text(t.get(), "Continuellement"));
    Ptr copy(back->copy());
    EXPECT_EQ(transform_text(copy.get(), "Continuellement"),
              transform_text(t.get(), "Continuellement"));
  }
  // A language the stemmer library lacks is read without complaint and refused at first use.
  std::vector<char> buf(256);
  {
    AceFile out;
    out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
    // The fields go out in the order in which reading takes them: magic number, language,
    // encoding.
    out.put_int(magic_number("SNWBX"));
    out.put_string("xx");
    out.put_string("UTF_8");
  }
  Ptr back = read_back(buf);
  ASSERT_TRUE(back);
  std::string text = thrown([&] { transform_text(back.get(), "word"); });
  EXPECT_NE(text.find("Unsupported language and/or encoding (xx/UTF_8)!"), std::string::npos)
      << text;
  // So is the empty instance that reading starts from.
  SnowballTransform empty;
  text = thrown([&] { transform_text(&empty, "word"); });
  EXPECT_NE(text.find("Unsupported language and/or encoding (/)!"), std::string::npos) << text;
  // Null input is answered before a stemmer is looked up, so even the instance without a language
  // accepts it.
  EXPECT_EQ(transform_text(&empty, nullptr), "<null>");
}

TEST(SnowballTransform, OneInstanceServesSeveralThreads) {
  Ptr en(TeraTransform::factory("STEM_EN"));
  const std::vector<std::string> words = {"Running",     "jumps",          "happily", "generously",
                                          "connections", "Organizational", "cats",    "Ponies"};
  std::vector<std::string> expected;
  // The expected stems are made on one thread before the others start, by the same instance.
  for (const std::string& w : words) expected.push_back(transform_text(en.get(), w.c_str()));
  // Each thread counts in its own slot, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 200; round++) {
        for (size_t k = 0; k < words.size(); k++) {
          if (transform_text(en.get(), words[k].c_str()) != expected[k]) wrong[i]++;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; i++) EXPECT_EQ(wrong[i], 0) << i;
}

}  // namespace
