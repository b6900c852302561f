// The text tools of the module tie_tera against the kernel: seeded rescale shapes read at every
// quality, seeded calls of the string and number tools, transforms, pattern learners, token
// transitions and string statistics, and the test-file generators and word extraction, each
// made once through the commands and once straight on the kernel with the same values. Answers,
// written files and drawn strings must be equal.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tcl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_text.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/measure/tera_correct.h"
#include "kernel/tera/measure/tera_pair_edit.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/measure/tera_transition.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_string_comp.h"
#include "kernel/tera/text/tera_transform.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// Holds the one way these tests reach the script side: run() hands a command's words to the
// interpreter, and each test compares the answer with a direct kernel call made from the same
// values. The helpers below turn kernel answers into the text a script would see, so that both
// sides are compared as strings. The random draws come from a generator with a fixed seed in each
// test, so adding, removing or moving a draw changes all the cases after it.
class PltieTextOracle : public PltieFixture {
 protected:
  void SetUp() override { require(interp); }

  // The outcome of one command given word by word: its result text, or "error".
  std::string run(const std::vector<std::string>& words) {
    // Failures fold into the one word "error": the tests check that a command refuses, not with
    // which message. The result is copied into the returned string, because the interpreter's own
    // text is replaced by the next command.
    return eval_words(words) == TCL_OK ? Tcl_GetStringResult(interp) : "error";
  }
};

// The long long parameter takes int and uint32_t values unchanged, so the same helper writes both
// the command words and the expected answers.
std::string n(long long v) {
  return std::to_string(v);
}
// An answer of a command whose error switch is on: a negative one is an error.
std::string checked(long long v) {
  // Zero counts as an answer: checked(0) is "0" while checked(-3) is "error". Use plain n() where
  // a negative number is a proper result.
  return v < 0 ? "error" : n(v);
}
// For kernel calls that report refusal by a null pointer; an empty string is still an answer.
std::string text_or_error(const char* s) {
  return s ? s : "error";
}
// Reads in binary, so files are compared byte for byte. A file that cannot be opened gives
// "<missing>", which keeps it apart from an empty file, whose text is "".
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Draws a length from 0 to max_length, both included, so empty words occur. Letters are picked
// byte by byte: a two-byte UTF-8 letter in the alphabet can come out whole, halved or the wrong
// way round, which feeds the tools broken sequences too.
std::string random_word(std::mt19937& rng, const std::string& alphabet, int max_length) {
  std::string w;
  for (int k = static_cast<int>(rng() % static_cast<unsigned>(max_length + 1)); k > 0; --k)
    w += alphabet[rng() % alphabet.size()];
  return w;
}

// The Tcl list form of `items`, as a script reads it.
std::string listed(std::initializer_list<Tcl_Obj*> items) {
  // The list starts without a reference, and the appended items belong to it from then on. Raising
  // the count lets the later decrement free the list together with its items. The text must be
  // copied before that, since Tcl_GetString points into the object.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (Tcl_Obj* item : items) Tcl_ListObjAppendElement(nullptr, list, item);
  Tcl_IncrRefCount(list);
  std::string text = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return text;
}
// {string, signed id}, as `tera_split` answers.
std::string split_list(const char* string, uint32_t id) {
  // The cast makes ids from 2^31 up negative: 4294967295 is listed as -1.
  return listed({Tcl_NewStringObj(string, -1), Tcl_NewIntObj(static_cast<int32_t>(id))});
}

// A plain reference of `pl_unique`: the values of each count, in ascending order.
std::string plain_unique(const std::vector<int>& values) {
  // The map keeps the values in ascending order and `most` ends as the highest count. For 3 1 2 3
  // the counts are 1:1, 2:1 and 3:2, so `most` is 2 and the answer is "{1 2} 3". Without values
  // `most` stays 0 and the list is empty.
  std::map<int, int> counts;
  int most = 0;
  for (int v : values) most = std::max(most, ++counts[v]);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (int k = 1; k <= most; ++k) {
    // A count that no value has still gets its empty slot, so that slot k-1 stands for count k:
    // the values 1 1 give "{} 1".
    Tcl_Obj* slot = Tcl_NewListObj(0, nullptr);
    for (const auto& [v, c] : counts)
      if (c == k) Tcl_ListObjAppendElement(nullptr, slot, Tcl_NewIntObj(v));
    Tcl_ListObjAppendElement(nullptr, result, slot);
  }
  Tcl_IncrRefCount(result);
  std::string text = Tcl_GetString(result);
  Tcl_DecrRefCount(result);
  return text;
}

// Each round fills a TeraRescaleConfig and the command's words from the same draws, then asks that
// both sides refuse or both succeed. When a rescale is made, its whole table is read through the
// command, one quality at a time.
TEST_F(PltieTextOracle, RescalesAnswerAsTheKernelAtEveryQuality) {
  std::mt19937 rng(156);
  const char* const shapes[] = {"identity", "MANDATORY", "Optional", "filter", "NOT",
                                "custom",   "RESCALE",   "",         "nosuch"};
  int made = 0;
  for (int round = 0; round < 200; ++round) {
    TeraRescaleConfig config;
    const char* shape = shapes[rng() % 9];
    // The kernel takes the shape as a number and the command as a name, so the name is the common
    // start of both.
    config.shape = TeraRescaleConfig::enum_from_str(shape);
    // Runs from -20 to 279 and so passes both ends of the quality range 0 to 255; the penalty runs
    // from -30 to 49 and takes both signs.
    config.threshold = static_cast<int>(rng() % 300) - 20;
    config.penalty = static_cast<int>(rng() % 80) - 30;
    config.keep_perfect = static_cast<int>(rng() % 2);
    std::vector<std::string> words = {"TeraRescale::create_shape", "-threshold",
                                      n(config.threshold), "-penalty", n(config.penalty)};
    if (config.keep_perfect) words.push_back("-keep_perfect");
    // Two rounds in three carry a custom list whatever the shape is, so lists also reach shapes
    // other than "custom".
    if (rng() % 3) {
      // Mostly 256 values, now and then one too few.
      const int count = rng() % 5 ? 256 : 255;
      std::string custom;
      // The separator goes before each value but the first, so 256 values are joined by 255
      // semicolons. Values reach 399, above the highest quality.
      for (int k = 0; k < count; ++k) custom += (k ? ";" : "") + n(rng() % 400);
      words.push_back("-custom");
      words.push_back(custom);
      // A list of 255 values goes to the command only. The direct config then has no custom table,
      // and the comparison below asks that the command succeeds or fails as the kernel does
      // without one.
      if (count == 256) ASSERT_GE(config.parse_custom_shape(custom.c_str()), 0);
    }
    words.push_back(shape);
    std::unique_ptr<TeraRescale> direct(TeraRescale::create_rescale(config, 1));
    const std::string handle = run(words);
    ASSERT_EQ(direct == nullptr, handle == "error") << shape << " round " << round;
    // Both sides refused, so there is no handle to read or to destroy and the round does not count
    // as made.
    if (!direct) continue;
    ++made;
    for (int q = 0; q < 256; ++q)
      ASSERT_EQ(run({"TeraRescale::rescale", handle, n(q)}), n(direct->table[q]))
          << shape << " quality " << q << " round " << round;
    EXPECT_EQ(run({"TeraRescale::check_monotonicity", handle}), n(direct->check_monotonicity()));
    // The table ends at 255, so 256 is the first quality past it and has to be refused.
    EXPECT_EQ(run({"TeraRescale::rescale", handle, "256"}), "error");
    EXPECT_EQ(run({"TeraRescale::destroy", handle}), "1");
  }
  // Rounds refused by both sides pass without reading a table. This floor of 101 made rescales in
  // 200 rounds keeps the test from passing on refusals alone.
  EXPECT_GT(made, 100);
}

// One round draws fresh input for each tool in turn: lengths, entries, splits, scores, ranges,
// magic tags, base64, counts and pair edits. The parts share nothing but the generator and the
// word `s`, which several of them reuse.
TEST_F(PltieTextOracle, StringAndNumberToolsAnswerAsTheKernel) {
  std::mt19937 rng(1156);
  // The last two bytes form one UTF-8 letter, and as bytes are drawn singly they also turn up
  // alone. Brackets, blanks and tabs check that a word passes through the interpreter without
  // being substituted or split.
  const std::string alphabet = "aab[]c d\t\xc3\xbc";
  AceAttach arena;
  for (int round = 0; round < 600; ++round) {
    const std::string s = random_word(rng, alphabet, 12);
    ASSERT_EQ(run({"tera_real_len", s}), checked(tera_real_len(s.c_str()))) << s;
    // Covers all eight settings of three option bits.
    const int options = static_cast<int>(rng() % 8);
    const std::string long_word = random_word(rng, "ab", 40);
    ASSERT_EQ(run({"tera_accept", long_word, n(options)}),
              n(tera_accept(long_word.c_str(), options)));

    // Ids start at -50. The command reads the signed text while the kernel gets the uint32_t of
    // the same value, so -1 goes in as 4294967295, and both have to print the same entry.
    const long long id = static_cast<long long>(rng() % 100000) - 50;
    char line[4048] = "";
    tera_entry_print(line, sizeof line, static_cast<uint32_t>(id), s.c_str());
    ASSERT_EQ(run({"tera_entry", n(id), s}), line) << s;
    const int base = rng() % 2 ? 16 : 10;
    // The letters hold hexadecimal digits, a tab and an "x", so the scan meets ids that end early,
    // ids that are not valid in base 10 and words without any id. A null from scan() means
    // refusal, and split_id is then not used.
    const std::string split = random_word(rng, "0129af\tx", 10);
    uint32_t split_id = 0;
    const char* rest = TeraStandardReader::scan(split.c_str(), &split_id, base);
    ASSERT_EQ(run({"tera_split", split, n(base)}), rest ? split_list(rest, split_id) : "error")
        << split;

    // Goes from -10 to 309, past both ends of 0 to 255.
    const int raw = static_cast<int>(rng() % 320) - 10;
    ASSERT_EQ(run({"tera_redundant", n(raw)}), checked(TeraEval::redundant(raw)));
    // Model numbers start at -1 and may pass the last model. Those get a null function instead of
    // a lookup outside the known models, and bounded_quality() decides what comes of it.
    const int model = static_cast<int>(rng() % 23) - 1;
    const int q = static_cast<int>(rng() % 20), e = static_cast<int>(rng() % 20);
    const int m = static_cast<int>(rng() % 20);
    TeraEval::ModelFunc f =
        model >= 0 && model < TeraEval::kNumModels ? TeraEval::get_model_func(model, 0) : nullptr;
    const int quality = TeraEval::bounded_quality(f, q, m, e);
    ASSERT_EQ(run({"tera_eval", n(model), n(q), n(m), n(e)}), quality >= 0 ? n(quality) : "error")
        << model << " " << q << " " << m << " " << e;

    // `from` may equal the size, which substr() still accepts; one more would throw. `to` runs
    // from from-1, an empty range, to from+4, which may lie past the end, where substr() cuts the
    // count. With "abcde", from 3 and to 7, the count is 5 and the answer "de". Positions are
    // bytes.
    const int from = static_cast<int>(rng() % (s.size() + 1));
    const int to = from - 1 + static_cast<int>(rng() % 6);
    ASSERT_EQ(run({"tera_string_range", s, n(from), n(to)}),
              s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1)));

    const std::string tag = random_word(rng, "0AZ_9op.!", 5);
    ASSERT_EQ(run({"magic_number", tag}), checked(magic_number(tag.c_str()))) << tag;
    // Takes all 32 bits of the draw, so about half the numbers are negative.
    const int number = static_cast<int>(rng());
    char buffer[8];
    ASSERT_EQ(run({"magic_string", n(number)}), text_or_error(magic_string(number, buffer)));

    // base64 of bytes: a word's bytes are its characters' codes (all below 256 here: "é" is one
    // byte 0xE9, a stray byte of no UTF-8 sequence stands for itself), the kernel's text of
    // them, and the same characters back.
    const std::string word = random_word(rng, "Man\xc3\xa9 \x7f", 10);
    std::string bytes;
    for (size_t k = 0; k < word.size(); ++k) {
      const auto c = static_cast<unsigned char>(word[k]);
      // A lead byte 0xc3 joins with the next byte only if that one is a continuation byte, 0x80 to
      // 0xbf. The length test comes first, so a 0xc3 at the end of the word is not followed past
      // the end and stands for itself.
      if (c == 0xc3 && k + 1 < word.size() &&
          (static_cast<unsigned char>(word[k + 1]) & 0xc0) == 0x80) {
        // For 0xc3 0xa9 the low six bits of the second byte are 0x29, and 0xc0 | 0x29 gives 0xe9.
        // The ++k inside the expression uses up the second byte, which would otherwise be added
        // again.
        bytes += static_cast<char>(0xc0 | (static_cast<unsigned char>(word[++k]) & 0x3f));
      } else {
        bytes += static_cast<char>(c);
      }
    }
    // One place more than the encoded length, for the closing zero. The encoder's return value is
    // the position where that zero goes.
    std::vector<char> encoded(static_cast<size_t>(tera_b64_encode_length(int(bytes.size())) + 1));
    encoded[static_cast<size_t>(tera_b64_encode(
        int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), encoded.data()))] =
        '\0';
    ASSERT_EQ(run({"base64_encode", word}), encoded.data());
    std::string chars;  // the bytes back as characters, in UTF-8
    for (char b : bytes) {
      const auto u = static_cast<unsigned char>(b);
      // The way back to UTF-8: 0xe9 becomes 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9. A stray 0xa9
      // comes back as 0xc2 0xa9, so the decoded text can differ from `word`; that is why it is
      // compared with `chars`.
      if (u < 0x80) {
        chars += b;
      } else {
        chars += static_cast<char>(0xc0 | (u >> 6));
        chars += static_cast<char>(0x80 | (u & 0x3f));
      }
    }
    ASSERT_EQ(run({"base64_decode", encoded.data()}), chars);

    // Up to eleven values out of only seven, -3 to 3, so repeats are common and the higher counts
    // get filled. The blank before the first value does not matter to a Tcl list.
    std::vector<int> values;
    std::string list;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) {
      values.push_back(static_cast<int>(rng() % 7) - 3);
      list += " " + n(values.back());
    }
    ASSERT_EQ(run({"pl_unique", list}), plain_unique(values)) << list;

    // Pair edits with every mode, now and then with a class table folding two letters.
    const std::string h = random_word(rng, "abcd", 7), v = random_word(rng, "abcd[]", 7);
    const int mode = static_cast<int>(rng() % 8);
    unsigned char classes[256];
    for (int k = 0; k < 256; ++k) classes[k] = static_cast<unsigned char>(k);
    // The table maps each byte to itself except "b", which falls into the class of "a".
    classes[static_cast<unsigned char>('b')] = 'a';
    const bool with_classes = rng() % 3 == 0;
    std::vector<std::string> words = {"pl_edit"};
    if (with_classes) {
      words.push_back("-map");
      // A byte array word: every byte its own character below 256. The text and its length
      // come from one call: the length exists only once the text is made.
      Tcl_Obj* table = Tcl_NewByteArrayObj(classes, 256);
      Tcl_IncrRefCount(table);
      int length = 0;
      const char* text = Tcl_GetStringFromObj(table, &length);
      words.push_back(std::string(text, static_cast<size_t>(length)));
      Tcl_DecrRefCount(table);
    }
    const char* const flags[] = {"-left", "-right", "-transpose"};
    // The order of `flags` follows the bits of `mode`: mode 5 has bits 0 and 2 set and gives -left
    // and -transpose.
    for (int bit = 0; bit < 3; ++bit)
      if (mode >> bit & 1) words.push_back(flags[bit]);
    words.push_back(h);
    words.push_back(v);
    char* script = nullptr;
    int start = 0, end = 0;
    const int score = tera_edit(h.c_str(), v.c_str(), with_classes ? classes : nullptr, mode,
                                &script, &start, &end);
    // The expectation stays "error" unless the kernel gives both a score of at least 0 and an edit
    // script.
    std::string expected = "error";
    if (score >= 0 && script)
      expected = listed({Tcl_NewIntObj(start), Tcl_NewIntObj(end), Tcl_NewIntObj(score),
                         Tcl_NewStringObj(script, -1)});
    // The script is the caller's to release. listed() has already copied its text, so `expected`
    // stays valid.
    ace_delete(script);
    ASSERT_EQ(run(words), expected) << h << " / " << v << " mode " << mode;
  }
  // These names need no random input and are asked once, after the rounds. A name without a model
  // has a negative number, which checked() turns into the expected "error".
  const char* const models[] = {"Dice", "mean", "jaccard", "tanimoto", "QUERY", "errors", "x"};
  for (const char* name : models)
    EXPECT_EQ(run({"tera_model", name}), checked(TeraEval::get_model_enum(name))) << name;
}

// Each name is made into a transform on both sides, single kinds as well as chains joined by "<".
// The two have to agree on whether the name is accepted, and then on 50 seeded words through code
// and eval.
TEST_F(PltieTextOracle, TransformsAnswerAsTheKernel) {
  std::mt19937 rng(2156);
  const char* const names[] = {"TRIM_ALL",     "TRIM_LEFT", "FIRST_WORD",          "DEL_FIRST",
                               "SOUNDEX",      "KOELNER",   "FIRST_CHAR<TRIM_ALL", "ANY_TO_LATIN",
                               "USE_PREFIX_3", "nosuch",    "TRIM_ALL<nosuch"};
  AceAttach arena;
  for (const char* name : names) {
    std::unique_ptr<TeraTransform> direct(TeraTransform::factory(name));
    const std::string handle = run({"TeraTransform::factory", name});
    ASSERT_EQ(direct == nullptr, handle == "error") << name;
    if (!direct) continue;
    for (int k = 0; k < 50; ++k) {
      const std::string s = random_word(rng, " ab Mz1\xc3\xbc", 10);
      // A kind's exception reaches the script as an error.
      std::string code = "error", value = "error";
      // Code and value are caught separately, so an exception from one still leaves the other to
      // be compared. When a call throws, the preset "error" stays.
      try {
        code = text_or_error(direct->code(s.c_str(), &arena));
      } catch (const AceException&) {
      }
      try {
        value = checked(direct->eval(s.c_str()));
      } catch (const AceException&) {
      }
      ASSERT_EQ(run({"TeraTransform::code", handle, s}), code) << name << " " << s;
      ASSERT_EQ(run({"TeraTransform::eval", handle, s}), value) << name << " " << s;
      // `code` already holds its own copy, so the memory of this word can go before the next one
      // is taken.
      arena.release();
    }
    EXPECT_EQ(run({"~TeraTransform", handle}), "");
  }
}

// A transform the script made is its own: its destructor command lets go of it (the last share
// frees it), and the handle goes with it.
TEST_F(PltieTextOracle, TransformsTheScriptMadeGoWithTheirHandle) {
  const std::string handle = run({"TeraTransform::factory", "FIRST_WORD<TRIM_ALL"});
  ASSERT_NE(handle, "error");
  // The kernel object has to be looked up while the handle is still registered, as the destructor
  // command takes the handle away.
  const auto* transform = static_cast<const TeraTransform*>(
      tie_lookup(std::stoll(handle), tie_type_name<TeraTransform*>()));
  ASSERT_NE(transform, nullptr);
  EXPECT_TRUE(tie_transform_owned(transform));
  EXPECT_EQ(run({"~TeraTransform", handle}), "");
  EXPECT_FALSE(tie_transform_owned(transform));
  // A handle that has been let go must be refused rather than reach the old object.
  EXPECT_EQ(run({"TeraTransform::code", handle, "x"}), "error");
}

// Both sides are fed the same 300 pairs and keep what they learned, so a call missed or doubled on
// one side shows up in later answers, in the written files and in the drawn strings. The objects
// are therefore made once, before the rounds, and not anew for each pair.
TEST_F(PltieTextOracle, LearnersAndStatisticsAnswerAsTheKernel) {
  std::mt19937 rng(3156);
  TempDir dir;
  const std::string map = run({"get_debug_map"});
  // The direct objects and the commands use the same debug map, once as a pointer and once by its
  // handle.
  TeraCorrect direct(tie_debug_map());
  const std::string learner = run({"TeraCorrect", "-map", map});
  TeraTransition transitions(tie_debug_map(), 1);
  // The switch -triple has to go with the 1 given to the constructor above; with only one of them
  // the counts would not be comparable.
  const std::string counter = run({"TeraTransition", "-triple", map});
  // The command gets no switch here, so this also pins down its default: it has to behave like
  // kMaxContexts.
  StringStats stats(StringComp::kMaxContexts);
  const std::string gatherer = run({"StringStats"});
  const char* const models[] = {"UNION", "QUERY", "MEAN", "ERROR"};
  for (int round = 0; round < 300; ++round) {
    const std::string query = random_word(rng, "meiyrs", 8);
    const std::string cand = random_word(rng, "meiyrs", 8);
    const int freq = 1 + static_cast<int>(rng() % 5);
    ASSERT_EQ(run({"TeraCorrect::enter", learner, query, cand, n(freq)}),
              checked(direct.enter(query.c_str(), cand.c_str(), freq)))
        << query << " / " << cand;
    const char* model = models[rng() % 4];
    // improve takes the candidate first and the query second, the other way round from enter.
    ASSERT_EQ(
        run({"TeraCorrect::improve", learner, cand, query, model}),
        checked(direct.improve(cand.c_str(), query.c_str(), TeraEval::get_model_enum(model))));
    ASSERT_EQ(run({"TeraTransition::stat", counter, query}),
              checked(transitions.stat(query.c_str())));
    ASSERT_EQ(run({"TeraTransition::eval", counter, cand}),
              checked(transitions.eval(cand.c_str())));
    // The kernel's number is compared as it is, without reading a negative one as an error.
    ASSERT_EQ(run({"StringStats::insert", gatherer, cand}), n(stats.insert(cand.c_str())));
  }
  // Written files hold the same bytes.
  ASSERT_EQ(direct.write(dir.file("direct.txt").c_str()), 0);
  ASSERT_EQ(run({"TeraCorrect::write", learner, dir.file("face.txt")}), "0");
  EXPECT_EQ(file_text(dir.file("face.txt")), file_text(dir.file("direct.txt")));
  // The dumps are compared below by their bytes; here both calls only have to succeed, and the
  // command's answer is otherwise left open.
  ASSERT_GE(transitions.dump(dir.file("direct.bin").c_str(), nullptr), 0);
  ASSERT_NE(run({"TeraTransition::dump", counter, dir.file("face.bin")}), "error");
  EXPECT_EQ(file_text(dir.file("face.bin")), file_text(dir.file("direct.bin")));

  // Seeded draws from compressors made of the same statistics.
  std::unique_ptr<StringComp> comp(stats.make(nullptr));
  ASSERT_NE(comp, nullptr);
  const std::string face_comp = run({"StringStats::make", gatherer});
  AceAttach arena;
  for (int seed = 1; seed < 40; ++seed) {
    // The direct draw uses the C library's generator, so it has to follow srand() at once: another
    // rand() in between would shift it. The command gets the same seed through its switch.
    std::srand(static_cast<unsigned>(seed));
    const std::string drawn = comp->random(&arena);
    ASSERT_EQ(run({"StringComp::random", face_comp, "-seed", n(seed)}), drawn) << seed;
  }
  // The compressor is released after the statistics it was made from, and its handle still has to
  // be good then. An "error" from one of the four would mean that its handle was lost earlier.
  for (const auto& [command, handle] :
       std::vector<std::pair<std::string, std::string>>{{"~TeraCorrect", learner},
                                                        {"~TeraTransition", counter},
                                                        {"~StringStats", gatherer},
                                                        {"~StringComp", face_comp}})
    EXPECT_EQ(run({command, handle}), "");
}

// A round is a chain: a random word file, a template file drawn from it, a mix of the two, then
// the word extraction of a separate text. Where a step reads earlier output, both sides are given
// the same input file and differ only in the name they write to.
TEST_F(PltieTextOracle, GeneratedFilesAndExtractionsAnswerAsTheKernel) {
  std::mt19937 rng(4156);
  TempDir dir;
  for (int round = 0; round < 12; ++round) {
    // The count may be 0, so files without entries are compared as well. `max` is at least min +
    // 1, which keeps the length range in order.
    const int count = static_cast<int>(rng() % 40);
    const int seed = 1 + static_cast<int>(rng() % 1000);
    const int min = static_cast<int>(rng() % 6);
    const int max = min + 1 + static_cast<int>(rng() % 10);
    const std::string tokens = rng() % 2 ? "a-f" : "A-Z0-9\\ -.";
    const long long total = tera_random_file(dir.file("direct.tera").c_str(), count,
                                             static_cast<unsigned>(seed), min, max, tokens.c_str());
    ASSERT_EQ(run({"tera_random_file", dir.file("face.tera"), n(count), "-seed", n(seed),
                   "-min_length", n(min), "-max_length", n(max), "-tokens", tokens}),
              checked(total));
    ASSERT_EQ(file_text(dir.file("face.tera")), file_text(dir.file("direct.tera"))) << round;

    // Both sides read direct.tera, which the check above found equal to face.tera.
    const long long drawn =
        tera_template_file(dir.file("direct.tera").c_str(), dir.file("direct.tpl").c_str(), count,
                           static_cast<unsigned>(seed));
    ASSERT_EQ(run({"tera_template_file", dir.file("direct.tera"), dir.file("face.tpl"), n(count),
                   "-seed", n(seed)}),
              checked(drawn));
    if (drawn >= 0)
      ASSERT_EQ(file_text(dir.file("face.tpl")), file_text(dir.file("direct.tpl"))) << round;

    // face.tpl is the second input on both sides, so the comparison depends on the mixing alone.
    const int mixed =
        tera_mix_files(dir.file("direct.tera").c_str(), dir.file("face.tpl").c_str(),
                       dir.file("direct.mix").c_str(), count, static_cast<unsigned>(seed));
    ASSERT_EQ(run({"tera_mix_files", dir.file("direct.tera"), dir.file("face.tpl"),
                   dir.file("face.mix"), n(count), "-seed", n(seed)}),
              checked(mixed));
    if (mixed >= 0)
      ASSERT_EQ(file_text(dir.file("face.mix")), file_text(dir.file("direct.mix"))) << round;

    // Extraction of a text of a few lines, with a lead and pairs now and then.
    {
      // The inner block ends the stream's life, which puts the text on disk before fopen() reads
      // it below.
      std::ofstream text(dir.file("text.txt"), std::ios::binary);
      for (int k = static_cast<int>(rng() % 8); k > 0; --k) {
        if (rng() % 3 == 0) text << (rng() % 2 ? "ID " : "# ");
        // Up to four words a line, three in four made of letters and the rest numbers below 30. A
        // letter word may be empty and then leaves two blanks in a row; a line may have no word at
        // all.
        for (int w = static_cast<int>(rng() % 5); w > 0; --w)
          text << (rng() % 4 ? random_word(rng, "abcdef", 7) : n(rng() % 30)) << ' ';
        text << '\n';
      }
    }
    const bool bi_word = rng() % 2;
    const std::string lead = rng() % 3 ? "" : "ID";
    FILE* in = std::fopen(dir.file("text.txt").c_str(), "rb");
    FILE* out = std::fopen(dir.file("direct.words").c_str(), "wb");
    FILE* echo = std::fopen(dir.file("direct.echo").c_str(), "wb");
    const int taken = tera_extract_words(in, out, echo, nullptr, bi_word, lead.c_str(), nullptr);
    // Closing flushes the two output files; without it file_text() could read them short.
    std::fclose(in);
    std::fclose(out);
    std::fclose(echo);
    std::vector<std::string> words = {"tera_extract"};
    if (bi_word) words.push_back("-bi_word");
    words.insert(words.end(), {"-lead", lead, dir.file("text.txt"), dir.file("face.words"),
                               dir.file("face.echo")});
    ASSERT_EQ(run(words), checked(taken)) << round;
    EXPECT_EQ(file_text(dir.file("face.words")), file_text(dir.file("direct.words"))) << round;
    EXPECT_EQ(file_text(dir.file("face.echo")), file_text(dir.file("direct.echo"))) << round;
  }
  // Nothing but the files named: no temporary file is left behind.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".part") left.push_back(entry.path().string());
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

// Writes cut short by a full disk (here: a file size limit in a child process) fail, leave
// nothing under the target's name (an old file there stays as it was) and no temporary file.
TEST_F(PltieTextOracle, WritesCutShortLeaveNoFileUnderTheirNames) {
  TempDir dir;
  {
    std::ofstream text(dir.file("big.txt"), std::ios::binary);
    // Writes 110890 bytes, 25 to 28 a line, well over the limit set below. This is done in the
    // parent, before a limit exists.
    for (int k = 0; k < 4000; ++k) text << "alpha beta gamma " << k << " delta\n";
  }
  // The limit is set in a child because it holds for a whole process and, with the hard limit
  // lowered too, an ordinary process cannot raise it again.
  ChildProcess child([&](ChildProcess&) {
    const rlimit limit = {8192, 8192};
    // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets that
    // write fail with an error, which is the case under test.
    std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    const std::string map = run({"get_debug_map"});
    const std::string learner = run({"TeraCorrect", "-map", map});
    const std::string counter = run({"TeraTransition", "-triple", map});
    // Fills the learner and the counter, as their files too must outgrow 8192 bytes. 7919 and
    // 10007 share no factor, so the 3000 numbers in `a` all differ: k = 1 gives "w7919" and k = 2
    // gives "w5831".
    for (int k = 0; k < 3000; ++k) {
      const std::string a = "w" + n(k * 7919 % 10007), b = "v" + n(k);
      run({"TeraCorrect::enter", learner, a, b, "1"});  // a pair with a swap teaches nothing
      if (run({"TeraTransition::stat", counter, a + b}) == "error") return 102;
    }
    // `target` is the file that has to keep its old content. It is named apart from the words
    // because a command may write more than one file: the call for t4 also writes w4.
    struct Call {
      std::string target;
      std::vector<std::string> words;
    };
    const Call calls[] = {
        {dir.file("t1"), {"tera_random_file", dir.file("t1"), "5000", "-seed", "3"}},
        {dir.file("t2"),
         {"tera_template_file", dir.file("big.txt"), dir.file("t2"), "5000", "-seed", "3"}},
        {dir.file("t3"), {"tera_extract", "-bi_word", dir.file("big.txt"), dir.file("t3")}},
        {dir.file("t4"), {"tera_extract", dir.file("big.txt"), dir.file("w4"), dir.file("t4")}},
        {dir.file("t5"),
         {"tera_mix_files", dir.file("big.txt"), dir.file("big.txt"), dir.file("t5"), "5000"}},
        {dir.file("t6"), {"TeraCorrect::write", learner, dir.file("t6")}},
        {dir.file("t7"), {"TeraTransition::dump", counter, dir.file("t7")}},
    };
    // Bit i stands for calls[i], so the value tells which calls went wrong: t1 and t3 together
    // give 1 + 4 = 5.
    int failures = 0;
    for (size_t i = 0; i < std::size(calls); ++i) {
      // The stream is a temporary and closes at the end of the statement, so "old" is on disk
      // before the command runs.
      std::ofstream(calls[i].target, std::ios::binary) << "old";
      if (run(calls[i].words) != "error" || file_text(calls[i].target) != "old") failures |= 1 << i;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().string().find(".part") != std::string::npos) failures |= 1 << 10;
    return failures;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
