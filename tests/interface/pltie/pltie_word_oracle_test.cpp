// The word and phrase measure commands against the kernel: seeded words, texts, word lists and
// phrases (small alphabets, blanks, glob characters now and then, lists and phrases past every
// fixed size) are compiled once through the commands and once straight on the kernel, and every
// measure is asked with every model name (and none, and a name of none) and random sets of its
// flags. Integer answers, marks, localisations, edit sequences, per-word values and phrase mates
// must be what the direct calls give, lists element for element.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"

namespace {

using Opt = TeraWordOption;

// Ties a command's switch to the kernel bit it has to set. pick() takes both from one entry, so
// the command and the direct call are asked the same question.
struct Flag {
  const char* name;
  int bit;
};
const Flag kNoGlob{"-no_glob", Opt::NO_GLOB}, kTranspose{"-transpose", Opt::TRANSPOSE};
const Flag kInsPre{"-insert_prefix", Opt::INSERT_PREFIX},
    kInsSuf{"-insert_suffix", Opt::INSERT_SUFFIX};
const Flag kDelPre{"-delete_prefix", Opt::DELETE_PREFIX},
    kDelSuf{"-delete_suffix", Opt::DELETE_SUFFIX};
const Flag kEdit{"-edit", Opt::EDIT_SEQ}, kDecompose{"-decompose", Opt::DECOMPOSE};
const Flag kLongest{"-longest", Opt::LONGEST}, kLast{"-last", Opt::MATCH_LAST};
const Flag kInclUnmap{"-incl_unmap", Opt::INCL_UNMAP};
// sequence's -prefix and -suffix set the opposite free ends.
const Flag kSeqPrefix{"-prefix", Opt::INSERT_SUFFIX}, kSeqSuffix{"-suffix", Opt::INSERT_PREFIX};
const Flag kShorttab{"-shorttab", Opt::SHORTTAB}, kTableau{"-tableau", Opt::TABLEAU};

// The length runs from 0 to max_length, both included, so empty texts are part of the input.
std::string random_text(std::mt19937& rng, const std::string& alphabet, int max_length) {
  std::string s;
  const int n = static_cast<int>(rng() % static_cast<unsigned>(max_length + 1));
  for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

// A text near `base`: an edit or two, now and then a glob character or a foreign run.
std::string near(std::mt19937& rng, std::string s, const std::string& alphabet) {
  // None, one or two edits. Each one draws its place from the string as the edit before left it.
  for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
    // An empty string has no place to draw, and a remainder by 0 is undefined, so the place is 0
    // then. Inserting at 0 works on an empty string; erasing and replacing are skipped.
    const size_t at = s.empty() ? 0 : rng() % s.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 4) {
      case 0:
        if (!s.empty()) s.erase(at, 1);
        break;
      case 1:
        s.insert(s.begin() + static_cast<long>(at), c);
        break;
      case 2:
        s = random_text(rng, alphabet, 3) + s + random_text(rng, alphabet, 3);
        break;
      default:
        if (!s.empty()) s[at] = c;
    }
  }
  // The index is 0 to 2 and so does not reach the literal's closing zero. A "[" added here opens a
  // set that nothing closes.
  if (rng() % 10 == 0) s += "?*["[rng() % 3];
  return s;
}

// The given flags of `flags`, each with probability one half: their names and their bits.
int pick(std::mt19937& rng, const std::vector<Flag>& flags, std::vector<std::string>* words) {
  // The switches are appended to `words`, so call it where the command expects switches and push
  // the text afterwards. One draw is made for each flag, chosen or not, so the number of draws
  // depends on the list alone.
  int bits = 0;
  for (const Flag& f : flags)
    if (rng() % 2) {
      words->push_back(f.name);
      bits |= f.bit;
    }
  return bits;
}

// A model name: each known one, lower case now and then, a name of none (refused), or none at
// all ("").
std::string random_model(std::mt19937& rng) {
  // Two numbers past the last model are drawn on purpose: kNumModels gives the unknown name and
  // kNumModels + 1 gives no name. The known ones are 0 to kNumModels - 1.
  const int n = static_cast<int>(rng() % (TeraEval::kNumModels + 2));
  if (n == TeraEval::kNumModels) return "no_model";
  if (n > TeraEval::kNumModels) return "";
  std::string name = TeraEval::get_model_name(n);
  // Lower case checks that names are matched without regard to case. tolower() is undefined for
  // negative values other than EOF, hence the cast to unsigned char.
  if (rng() % 4 == 0)
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The list form a script reads of a list the test builds.
class ListText {
 public:
  // The object holds one reference to its list from here to its destructor. Hand a ListText on by
  // reference, as the operators do, since the count is raised in this constructor alone.
  ListText() : list_(Tcl_NewListObj(0, nullptr)) { Tcl_IncrRefCount(list_); }
  ~ListText() { Tcl_DecrRefCount(list_); }
  ListText& operator<<(int v) {
    Tcl_ListObjAppendElement(nullptr, list_, Tcl_NewIntObj(v));
    return *this;
  }
  // A null pointer becomes an empty element, so the elements after it keep their places. The list
  // for subword_mark relies on this when no edit sequence was asked for.
  ListText& operator<<(const char* s) {
    Tcl_ListObjAppendElement(nullptr, list_, Tcl_NewStringObj(s ? s : "", -1));
    return *this;
  }
  // The inner list is shared, not copied. Finish it before adding it here: Tcl does not allow a
  // shared list object to be appended to.
  ListText& operator<<(const ListText& inner) {
    Tcl_ListObjAppendElement(nullptr, list_, inner.list_);
    return *this;
  }
  // Tcl does the quoting, so elements with blanks, brackets or nothing in them come out just as in
  // a command's list result.
  std::string text() const { return Tcl_GetString(list_); }

 private:
  Tcl_Obj* list_;
};

// Gives the tests two maps and the comparisons that run over them. compare_word() and
// compare_words() each draw a model and flags, build the command's words, call the kernel with the
// same values and compare texts. Both count how often the kernel refused and how often it
// answered, and the tests check these counts at the end, so that a run of nothing but refusals
// does not pass.
class PltieWordOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    // The maps a script has: the debug map, and one with glob characters (sets, "?" and "*").
    const std::string config = run({"TeraMapConfig"});
    // Tokens, lower case and glob characters are set before compile, which makes the map from the
    // configuration. The configuration is then let go, while the map stays until TearDown.
    run({"TeraMapConfig::set_tokens", config, "a-z"});
    run({"TeraMapConfig::map_lower", config});
    run({"TeraMapConfig::map_glob_chars", config});
    glob_ = run({"TeraMapConfig::compile", config});
    run({"~TeraMapConfig", config});
    debug_ = run({"get_debug_map"});
  }
  // Only glob_ is given back. The debug map was asked for and not made here, so it stays.
  void TearDown() override { run({"~TeraMap", glob_}); }

  std::string run(const std::vector<std::string>& words) {
    // The answer is copied out of the interpreter, which reuses its result for the next command.
    // The reason of a failure is dropped, so refusals compare equal whatever their message.
    return eval_words(words) == TCL_OK ? Tcl_GetStringResult(interp) : "error";
  }
  static const TeraMap* map_of(const std::string& handle) {
    // stoll() throws when the handle is the word "error", so a map that could not be made stops
    // the test here. "P7TeraMap" is the name the Itanium C++ ABI gives the type TeraMap*: P for a
    // pointer, then the name with its length.
    return static_cast<const TeraMap*>(tie_lookup(std::stoll(handle), "P7TeraMap"));
  }
  // The command words with `-model name` when a name is given.
  static std::vector<std::string> with_model(std::vector<std::string> words,
                                             const std::string& model) {
    // An empty name means that the switch is left out altogether, which checks the command's
    // default.
    if (!model.empty()) {
      words.push_back("-model");
      words.push_back(model);
    }
    return words;
  }
  // The pointer leads into `model` and is good only as long as that string lives unchanged.
  static const char* model_or_null(const std::string& model) {
    return model.empty() ? nullptr : model.c_str();
  }
  // Zero is a proper answer, as when nothing matches; only negative numbers stand for refusal.
  static std::string int_answer(int v) { return v < 0 ? "error" : std::to_string(v); }
  // A name of none is refused by the face before the kernel sees it.
  static std::string unless_unknown(const std::string& model, const std::string& answer) {
    // An empty name is not an unknown one: the answer then passes unchanged. The expected answer
    // has been worked out by the time this is called, so the kernel runs for unknown names too and
    // its answer is dropped here.
    return !model.empty() && TeraEval::get_model_enum(model.c_str()) < 0 ? "error" : answer;
  }

  // Every single-word measure of one compiled word against one text.
  void compare_word(std::mt19937& rng, const std::string& handle, const TeraWord& w,
                    const std::string& text, const std::string& context) {
    const std::string model = random_model(rng);
    const TeraEval::ModelFunc f =
        TeraEval::get_model_func(TeraEval::get_model_enum(model_or_null(model)), 0);
    {
      // Each block starts a new word list, so the switches drawn for one measure do not reach the
      // next. The text comes last, after the switches.
      std::vector<std::string> words = with_model({"TeraWord::leven", handle}, model);
      const int bits = pick(rng, {kNoGlob, kTranspose, kDelPre, kDelSuf, kInsPre, kInsSuf}, &words);
      words.push_back(text);
      ASSERT_EQ(run(words), unless_unknown(model, int_answer(w.leven(text.c_str(), f, bits))))
          << context << " " << model;
    }
    using Measure = int (TeraWord::*)(const char*, TeraEval::ModelFunc, int) const;
    // The three measures have one signature, so a pointer to member lets a single loop call them
    // by the name of their command.
    const std::pair<const char*, Measure> measures[] = {
        {"TeraWord::subset", &TeraWord::subset},
        {"TeraWord::subword", &TeraWord::subword},
        {"TeraWord::superset", &TeraWord::superset}};
    for (const auto& [name, measure] : measures) {
      std::vector<std::string> words = with_model({name, handle}, model);
      const int bits = pick(rng, {kNoGlob, kTranspose}, &words);
      words.push_back(text);
      ASSERT_EQ(run(words), unless_unknown(model, int_answer((w.*measure)(text.c_str(), f, bits))))
          << context << name;
    }
    {
      // This measure takes no model. The mark it returns is kept in the arena, which has to live
      // until the comparison is done.
      std::vector<std::string> words = {"TeraWord::subset_mark", handle};
      const int bits = pick(rng, {kNoGlob, kTranspose}, &words);
      words.push_back(text);
      AceAttach arena;
      ASSERT_EQ(run(words), w.subset_mark(text.c_str(), bits, &arena)) << context;
    }
    {
      std::vector<std::string> words = {"TeraWord::localize", handle};
      // Eleven independent flags give 2048 combinations, including free ends, the longest or last
      // match, and the edit sequence with and without its parts.
      const int bits = pick(rng,
                            {kNoGlob, kTranspose, kEdit, kDecompose, kInsPre, kInsSuf, kDelPre,
                             kDelSuf, kLongest, kLast, kInclUnmap},
                            &words);
      words.push_back(text);
      TeraWordResult r;
      std::string want = "error";
      if (w.localize(text.c_str(), bits, &r) >= 0) {
        // The list has seven numbers in a fixed order. An edit sequence makes it eight elements,
        // and the three pieces of the input make it eleven; the pieces are added only when the
        // edit sequence is there.
        ListText l;
        l << r.norm_quality << r.raw_value << r.reason_flags << r.insert_prefix << r.insert_suffix
          << r.delete_prefix << r.delete_suffix;
        if (r.edit_seq) {
          l << r.edit_seq;
          if (r.input_match) l << r.input_prefix << r.input_match << r.input_suffix;
        }
        want = l.text();
      }
      ASSERT_EQ(run(words), want) << context;
      // Entry 0 counts refusals and entry 1 answers, for the floors at the end of the word test.
      ++localized_[want == "error" ? 0 : 1];
    }
    {
      std::vector<std::string> words = {"TeraWord::subword_mark", handle};
      const int bits = pick(rng, {kNoGlob, kTranspose, kEdit, kDecompose}, &words);
      words.push_back(text);
      std::string want = "error";
      // An empty word is refused before the kernel is asked, as the quality below divides by the
      // word's length.
      if (w.length() > 0) {
        AceAttach arena;
        int from = 0, to = 0;
        const char* edit = nullptr;
        // The edit sequence is asked for only with its flag. Otherwise `edit` stays null and turns
        // into an empty element, so the list has five elements either way.
        const int m = w.wordMatch(text.c_str(), &from, &to, bits,
                                  bits & Opt::EDIT_SEQ ? &edit : nullptr, &arena);
        if (m >= 0) {
          // The fourth element is the match count scaled to 255 and rounded down: 3 matches in a
          // word of length 4 give 765 / 4 = 191.
          ListText l;
          l << from << to << m
            << static_cast<int>(255u * static_cast<unsigned>(m) / static_cast<unsigned>(w.length()))
            << edit;
          if (bits & Opt::DECOMPOSE) {
            char *p = nullptr, *i = nullptr, *s = nullptr;
            // cut() uses the range that wordMatch() found, so it has to come after it and only
            // when there was a match.
            w.cut(text.c_str(), from, to, bits, &arena, &p, &i, &s);
            l << p << i << s;
          }
          want = l.text();
        }
      }
      ASSERT_EQ(run(words), want) << context;
    }
    {
      std::vector<std::string> words = {"TeraWord::sequence", handle};
      const int bits =
          pick(rng, {kNoGlob, kTranspose, kSeqPrefix, kSeqSuffix, kLongest, kShorttab, kTableau},
               &words);
      words = with_model(words, model);
      words.push_back(text);
      AceAttach arena;
      char* display = nullptr;
      // Without a name the kernel gets a null function here, where the other measures get the
      // function looked up for a missing name.
      const int m = w.sequence(text.c_str(), model.empty() ? nullptr : f, bits, &display, &arena);
      std::string want = "error";
      if (m >= 0) {
        ListText l;
        l << m << display;
        want = l.text();
      }
      ASSERT_EQ(run(words), unless_unknown(model, want)) << context;
    }
  }

  // The word-list measures of one list against one compare string, and one phrase.
  void compare_words(std::mt19937& rng, const std::string& handle, const TeraWords& ws,
                     const std::string& compare, const std::vector<std::string>& phrase,
                     const std::string& context) {
    const std::string model = random_model(rng);
    // The list commands default to "maximum".
    const TeraEval::ModelFunc f = TeraEval::get_model_func(
        TeraEval::get_model_enum(model.empty() ? "maximum" : model.c_str()), 0);
    using Measure = int (TeraWords::*)(const char*, TeraEval::ModelFunc, int, int*, int) const;
    const std::pair<const char*, Measure> measures[] = {{"TeraWords::leven", &TeraWords::leven},
                                                        {"TeraWords::lcs", &TeraWords::lcs},
                                                        {"TeraWords::count", &TeraWords::count}};
    for (const auto& [name, measure] : measures) {
      std::vector<std::string> words = with_model({name, handle}, model);
      // Only leven knows free ends, so only it is given the four prefix and suffix flags; lcs and
      // count get the two common ones.
      const bool leven = measure == &TeraWords::leven;
      const int bits =
          leven ? pick(rng, {kNoGlob, kTranspose, kInsPre, kInsSuf, kDelPre, kDelSuf}, &words)
                : pick(rng, {kNoGlob, kTranspose}, &words);
      words.push_back(compare);
      // One entry for each word and one to spare, all 0 at the start, so an entry the measure
      // leaves alone reads as 0.
      std::vector<int> values(static_cast<size_t>(ws.num_words()) + 1, 0);
      const int answer = (ws.*measure)(compare.c_str(), f, bits, values.data(), 1);
      ListText per_word;
      for (int i = 0; i < ws.num_words(); ++i) per_word << values[static_cast<size_t>(i)];
      ListText want;
      // The answer is a pair, the total and then the list of the words' own values, as in "255
      // {255 0}" for a list of two words.
      want << answer << per_word;
      ASSERT_EQ(run(words), unless_unknown(model, want.text()))
          << context << " " << name << " model " << model;
    }
    // The phrase: UNION without -model; a name of none is refused.
    std::vector<std::string> words = with_model({"TeraWords::phrase", handle}, model);
    const int bits = pick(rng, {kNoGlob, kTranspose}, &words);
    // The direct call is the same with and without this number, so the test also asks that
    // -options leaves the answer as it is.
    if (rng() % 3 == 0) {
      words.push_back("-options");
      words.push_back(std::to_string(rng() % 100000));
    }
    ListText as_list;
    for (const std::string& p : phrase) as_list << p.c_str();
    words.push_back(as_list.text());
    std::string want = "error";
    // The default differs from the list measures above: UNION here, "maximum" there.
    const int number = TeraEval::get_model_enum(model.empty() ? "UNION" : model.c_str());
    if (number >= 0) {
      const size_t n = phrase.size();
      // The pointers lead into the strings of `phrase`, which must not change before the kernel
      // call is done.
      std::vector<const char*> texts;
      for (const std::string& p : phrase) texts.push_back(p.c_str());
      std::vector<int> mates(n + 1, -1), qualities(n + 1, 0);
      ListText l;
      // An empty phrase is answered with an empty list without asking the kernel. The model is
      // checked first, so an unknown name is refused even for an empty phrase.
      if (n == 0 || ws.phrase(static_cast<int>(n), texts.data(), number, 0, bits, mates.data(),
                              qualities.data()) >= 0) {
        for (size_t i = 0; i < n; ++i) {
          // One triple for each phrase word: its text, the index of its mate in the list and the
          // quality. A word the kernel gives no mate keeps the -1 set above.
          ListText triple;
          triple << phrase[i].c_str() << mates[i] << qualities[i];
          l << triple;
        }
        want = l.text();
      }
    }
    ASSERT_EQ(run(words), want) << context << " phrase model " << model;
    ++phrased_[want == "error" ? 0 : 1];
  }

  // Handles of the two maps. Tests alternate between them by the parity of the round.
  std::string glob_, debug_;
  int localized_[2] = {};  // refused, answered
  int phrased_[2] = {};
};

// Each of the 120 words is measured against 12 texts, then compared with them directly over the
// map through cmp and mcmp. The commands' word and the direct one are built over the same TeraMap
// object, so differences can only come from the way through the commands.
TEST_F(PltieWordOracle, WordMeasuresAnswerAsTheKernel) {
  // Taken after SetUp, so the fixture's own maps are included. The equal count at the end shows
  // that all handles made in the rounds were given back.
  const uint64_t handles_before = tie_registry_size();
  std::mt19937 rng(155);
  for (int round = 0; round < 120; ++round) {
    const std::string map_handle = round % 2 ? glob_ : debug_;
    const TeraMap* map = map_of(map_handle);
    ASSERT_NE(map, nullptr);
    // The alphabets take turns: two letters for many repeats, one with a blank, and one with
    // punctuation.
    const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abcde f" : "abcxyz-.";
    // Five rounds, 0, 25, 50, 75 and 100, use an empty word for certain; the others may draw one
    // by chance.
    const std::string text = round % 25 == 0 ? "" : random_text(rng, alphabet, 12);
    const std::string handle = run({"TeraWord", text, map_handle});
    ASSERT_NE(handle, "error");
    const TeraWord direct(text.c_str(), map, false);
    for (int k = 0; k < 12; ++k) {
      // The first text is empty for each word; the later ones are near the word, so that matches
      // as well as misses come up.
      const std::string other = k == 0 ? "" : near(rng, text, alphabet);
      // A failed ASSERT in compare_word() leaves only that function, and the round goes on with
      // the comparisons below.
      compare_word(rng, handle, direct, other,
                   "word '" + text + "' text '" + other + "' round " + std::to_string(round));
      // The plain comparisons over the map, in both orders of the strings.
      const std::string model = random_model(rng);
      // cmp and mcmp default to MEAN, unlike the list measures and the phrase.
      const int number = model.empty() ? TeraEval::MEAN : TeraEval::get_model_enum(model.c_str());
      std::vector<std::string> cmp = with_model({"TeraMap::cmp", map_handle}, model);
      const int bits = pick(rng, {kNoGlob, kTranspose}, &cmp);
      // The expected answer is still worked out over `map`, so the extra -map must not change what
      // the command says.
      if (rng() % 4 == 0) cmp.insert(cmp.end(), {"-map", glob_});
      cmp.insert(cmp.end(), {text, other});
      ASSERT_EQ(run(cmp),
                unless_unknown(model, int_answer(TeraWord::cmp(text.c_str(), other.c_str(), map,
                                                               number, bits))))
          << text << " / " << other;
      // The strings go in the other order from cmp: the near text first and the word second, on
      // both sides.
      std::vector<std::string> mcmp = with_model({"TeraMap::mcmp", map_handle}, model);
      const int mbits = pick(rng, {kNoGlob, kTranspose}, &mcmp);
      mcmp.insert(mcmp.end(), {other, text});
      // An unknown model is settled before the kernel call, so mcmp() is not run with a negative
      // number.
      ASSERT_EQ(run(mcmp), number < 0 ? "error"
                                      : int_answer(TeraWord::mcmp(other.c_str(), text.c_str(), map,
                                                                  number, mbits)))
          << other << " / " << text;
    }
    ASSERT_EQ(run({"~TeraWord", handle}), "0");
  }
  // Both outcomes of the localisation were compared.
  EXPECT_GT(localized_[0], 50);
  // 120 words with 12 texts each make 1440 localisations; more than 500 of them have to be
  // answered and more than 50 refused.
  EXPECT_GT(localized_[1], 500);
  EXPECT_EQ(tie_registry_size(), handles_before);
}

// Lists of three sizes are measured: mostly 1 to 7 words, 20 in rounds ending in 4 and 300 in
// rounds ending in 9. Each is asked ten times with a compare string near one of its own words and
// with a phrase.
TEST_F(PltieWordOracle, WordListMeasuresAndPhrasesAnswerAsTheKernel) {
  const uint64_t handles_before = tie_registry_size();
  std::mt19937 rng(1550);
  int chained = 0, long_phrases = 0;
  for (int round = 0; round < 80; ++round) {
    const std::string map_handle = round % 2 ? glob_ : debug_;
    const TeraMap* map = map_of(map_handle);
    const std::string alphabet = round % 3 == 0 ? "abc" : "abcdefgh";
    // Now and then a list past one bit vector (chained lists) or far past 128 words.
    const int count = round % 10 == 9 ? 300 : round % 5 == 4 ? 20 : 1 + static_cast<int>(rng() % 7);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(random_text(rng, alphabet, 9));
    ListText as_list;
    for (const std::string& s : list) as_list << s.c_str();
    std::vector<std::string> make = {"TeraWords", "-map", map_handle};
    // Here the switch belongs to the making of the list and goes to the constructor too. The one
    // drawn in compare_words() is separate and belongs to a single call.
    const bool no_glob = rng() % 3 == 0;
    if (no_glob) make.push_back("-no_glob");
    make.push_back(as_list.text());
    const std::string handle = run(make);
    ASSERT_NE(handle, "error");
    // The pointers lead into the strings of `list`, so the list has to be complete before they are
    // taken.
    std::vector<const char*> texts;
    for (const std::string& s : list) texts.push_back(s.c_str());
    const TeraWords direct(count, texts.data(), map, no_glob);
    chained += direct.words.next != nullptr;
    for (int k = 0; k < 10; ++k) {
      const std::string compare = near(rng, list[rng() % list.size()], alphabet);
      std::vector<std::string> phrase;
      // The first phrase is empty and the second has 200 words; the rest have 0 to 8.
      const int n = k == 0 ? 0 : k == 1 ? 200 : static_cast<int>(rng() % 9);
      for (int i = 0; i < n; ++i)
        phrase.push_back(rng() % 2 ? near(rng, list[rng() % list.size()], alphabet)
                                   : random_text(rng, alphabet, 6));
      // Counts the phrases of 200 words, one in each round and so 80 in all.
      long_phrases += n > 128;
      compare_words(rng, handle, direct, compare, phrase, "round " + std::to_string(round));
    }
    ASSERT_EQ(run({"~TeraWords", handle}), "0");
  }
  // Only the 16 rounds with 20 or 300 words are meant to chain, so more than 10 shows that lists
  // of several parts were really compared.
  EXPECT_GT(chained, 10);
  EXPECT_GT(long_phrases, 50);
  EXPECT_GT(phrased_[0], 20);
  EXPECT_GT(phrased_[1], 400);
  EXPECT_EQ(tie_registry_size(), handles_before);
}

// A word and a word list outlive the script's handle of their map: they keep a share of it.
TEST_F(PltieWordOracle, WordsKeepTheirMap) {
  const std::string config = run({"TeraMapConfig"});
  run({"TeraMapConfig::set_tokens", config, "a-z"});
  const std::string map = run({"TeraMapConfig::compile", config});
  run({"~TeraMapConfig", config});
  const std::string w = run({"TeraWord", "abcde", map});
  const std::string ws = run({"TeraWords", "-map", map, "alpha beta gamma"});
  // The answers are taken while the map's handle is good, to be compared with the same questions
  // after it is gone.
  const std::string before = run({"TeraWord::localize", w, "-edit", "-decompose", "xxabcdexx"});
  const std::string list_before = run({"TeraWords::leven", ws, "beta"});
  ASSERT_EQ(run({"~TeraMap", map}), "");
  // The refusal shows that the handle is really gone, so the answers below cannot come through it.
  EXPECT_EQ(run({"TeraMap::cmp", map, "a", "b"}), "error");
  EXPECT_EQ(run({"TeraWord::localize", w, "-edit", "-decompose", "xxabcdexx"}), before);
  EXPECT_EQ(run({"TeraWords::leven", ws, "beta"}), list_before);
  // Mates are indexes into the list from 0: in "alpha beta gamma" beta is 1 and alpha 0. Both
  // match exactly and get 255, and the triples follow the order of the phrase, not of the list.
  EXPECT_EQ(run({"TeraWords::phrase", ws, "beta alpha"}), "{beta 1 255} {alpha 0 255}");
  run({"~TeraWord", w});
  run({"~TeraWords", ws});
}

}  // namespace
