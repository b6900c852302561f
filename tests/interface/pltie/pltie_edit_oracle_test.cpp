// The edit index commands against the kernel: random word lists (small alphabets, repeated
// strings, ids in hexadecimal), built once through `TeraEdit::make` and once straight from the
// same file; then seeded recalls in every mode and model name, with every flag, through
// `TeraEdit::recall` and through the direct `TeraEdit::recall` with the same settings. The result
// lists must be equal, as must the answers of an index dumped and read back by the factory and by
// loads with and without mapping. Indexes with aliases (which only a file brings to a script)
// reach Tcl through the factory.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_result.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "pltie_fixture.h"
#include "pltie_word_lines.h"
#include "support/tie/tie_registry.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

// The recall flags and their option bits, as the recall bit table gives them.
struct Flag {
  const char* name;
  int bit;
  bool on_recall;  // also a flag of `TeraEdit::recall`
};
const Flag kRecallFlags[] = {{"-no_glob", 1, true},
                             {"-transpose", 2, true},
                             {"-no_alias", 4, false},
                             {"-no_resolve", 8, true},
                             {"-segment", 32, true}};

// A query near one of the lines: an edit or two, now and then a glob character.
std::string random_query(std::mt19937& rng, const std::vector<Line>& lines,
                         const std::string& alphabet) {
  if (rng() % 20 == 0) return "";
  std::string q = lines[rng() % lines.size()].text;
  for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
    const size_t at = q.empty() ? 0 : rng() % q.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        if (!q.empty()) q.erase(at, 1);
        break;
      case 1:
        q.insert(q.begin() + static_cast<long>(at), c);
        break;
      default:
        if (!q.empty()) q[at] = c;
    }
  }
  if (rng() % 8 == 0) q += "?*"[rng() % 2];
  return q;
}

class PltieEditOracle : public PltieFixture {
 protected:
  void SetUp() override { require(interp); }

  // The same recall straight on the kernel, in the face's list form.
  static std::string direct_recall(const TeraEdit& index, const std::string& query,
                                   const char* mode, const char* model, const int limits[6],
                                   int options) {
    // An unknown mode or model name is refused by the face before the kernel runs.
    if (TeraEval::find_mode_of(mode) < 0 || TeraEval::get_model_enum(model) < 0) return "error";
    auto* result = new TeraResult(query.c_str(), limits[0], limits[1], limits[2], nullptr);
    if (index.recall(result, TeraEval::get_mode(mode), TeraEval::get_model_enum(model), limits[3],
                     limits[4], options, limits[5], nullptr) < 0) {
      delete result;
      return "error";
    }
    Tcl_Obj* list = result2list(result, 0);
    Tcl_IncrRefCount(list);
    std::string text = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return text;
  }

  // Seeded recalls on the face's index `handle` and the direct `index`: equal lists, and
  // `-options N` equal to the flags whose option word is N.
  void compare_recalls(std::mt19937& rng, const std::string& handle, const TeraEdit& index,
                       const std::vector<Line>& lines, const std::string& alphabet, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const std::string query = random_query(rng, lines, alphabet);
      const int m = static_cast<int>(rng() % (TeraEval::kNumModes + 1));
      const std::string mode = m < TeraEval::kNumModes ? TeraEval::get_mode_name(m) : "no_mode";
      const int n = static_cast<int>(rng() % (TeraEval::kNumModels + 2));
      const std::string model = n < TeraEval::kNumModels ? TeraEval::get_model_name(n) : "none";
      const int limits[6] = {static_cast<int>(rng() % 260),      static_cast<int>(rng() % 40),
                             static_cast<int>(rng() % 300) - 10, static_cast<int>(rng() % 4),
                             static_cast<int>(rng() % 9),        static_cast<int>(rng() % 120)};
      std::vector<std::string> base = {"TeraEdit::recall",
                                       handle,
                                       "-mode",
                                       mode,
                                       "-model",
                                       model,
                                       "-min_value",
                                       std::to_string(limits[0]),
                                       "-num_cand",
                                       std::to_string(limits[1]),
                                       "-max_dist",
                                       std::to_string(limits[2]),
                                       "-min_length",
                                       std::to_string(limits[3]),
                                       "-max_length",
                                       std::to_string(limits[4]),
                                       "-orig_weight",
                                       std::to_string(limits[5])};
      std::vector<std::string> as_flags = base, as_word = base,
                               word_of = {"TeraEdit::recall_options"};
      int bits = 0;
      for (const Flag& f : kRecallFlags) {
        // The segment recall now and then only: it takes a path of its own.
        if (rng() % (f.bit == 32 ? 8 : 2)) continue;
        bits |= f.bit;
        word_of.push_back(f.name);
        if (f.on_recall) as_flags.push_back(f.name);
      }
      const int extra = rng() % 4 == 0 ? TeraEval::SPLIT_AT_UNMAPPED : 0;
      ASSERT_EQ(run(word_of), std::to_string(bits));
      as_flags.push_back("-options");
      as_flags.push_back(std::to_string((bits & 4) | extra));
      as_word.push_back("-options");
      as_word.push_back(std::to_string(bits | extra));
      as_flags.push_back(query);
      as_word.push_back(query);
      const std::string want =
          direct_recall(index, query, mode.c_str(), model.c_str(), limits, bits | extra);
      const std::string context = "query '" + query + "' mode " + mode + " model " + model +
                                  " options " + std::to_string(bits | extra) + " round " +
                                  std::to_string(round);
      ASSERT_EQ(face_recall(as_flags), want) << context;
      ASSERT_EQ(face_recall(as_word), want) << context;
      if (want == "error")
        ++failed_;
      else if (!want.empty())
        ++found_;
    }
  }

  // Every entry of the face's index as the kernel reads it from the direct one.
  void compare_entries(const std::string& handle, const TeraEdit& index) {
    ASSERT_EQ(run({"TeraEdit::get_num_entries", handle}), std::to_string(index.num_entries()));
    ASSERT_EQ(run({"TeraEdit::get_max_length", handle}), std::to_string(index.max_length()));
    for (int slot = 0; slot < index.num_entries(); ++slot) {
      AceAttach arena;
      const char* text = index.get_entry(static_cast<unsigned>(slot), &arena);
      ASSERT_EQ(run({"TeraEdit::get_entry", handle, std::to_string(slot)}), text ? text : "error")
          << "entry " << slot;
    }
  }

  TempDir dir;
  int found_ = 0;   // recalls with candidates
  int failed_ = 0;  // recalls that failed alike
};

TEST_F(PltieEditOracle, RecallsAnswerAsTheKernel) {
  // The maps a script has: the debug map, and one with glob characters (sets, "?" and "*").
  const std::string glob_map = run({"TeraMapConfig"});
  run({"TeraMapConfig::set_tokens", glob_map, "a-z"});
  run({"TeraMapConfig::map_lower", glob_map});
  run({"TeraMapConfig::map_glob_chars", glob_map});
  const std::string glob = run({"TeraMapConfig::compile", glob_map});
  run({"~TeraMapConfig", glob_map});
  const std::string debug = run({"get_debug_map"});
  const uint64_t handles_before = tie_registry_size();

  std::mt19937 rng(153);
  int with_aliases = 0, filtered = 0;
  for (int round = 0; round < 16; ++round) {
    const bool use_glob = round % 2 == 1;
    const std::string map_handle = use_glob ? glob : debug;
    const auto* map = static_cast<const TeraMap*>(tie_lookup(std::stoll(map_handle), "P7TeraMap"));
    ASSERT_NE(map, nullptr);
    const std::string alphabet = round % 4 < 2 ? "abc" : "abcde f";
    const std::vector<Line> lines =
        random_lines(rng, alphabet, 10 + static_cast<int>(rng() % 120), 5, 7);
    const std::string words = dir.file("words" + std::to_string(round) + ".tera");
    write_lines(words, lines);

    // Build options: every flag now and then, a pre-filter sometimes.
    std::vector<std::string> flags;
    int options = 0;
    const char* const names[] = {"-no_strings", "-compact", "-allow_alt", "-reverse"};
    for (int bit = 0; bit < 4; ++bit)
      if (rng() % 3 == 0) {
        flags.push_back(names[bit]);
        options |= 1 << bit;
      }
    const int filter = rng() % 4 == 0 ? 2 : 0;
    filtered += filter > 0;
    const bool aliases = round % 4 == 3;

    TeraEdit direct(map, nullptr);
    {
      AceFileInput input(words.c_str(), 100000);
      TeraStandardReader reader(&input, 16);
      std::unique_ptr<TeraAliasFileReader> alias_reader;
      if (aliases) {
        const std::string alias_file = dir.file("aliases" + std::to_string(round));
        FILE* f = std::fopen(alias_file.c_str(), "wb");
        for (int k = 0; k < 6; ++k)
          std::fprintf(f, "%s\t%s\n", lines[rng() % lines.size()].text.c_str(),
                       lines[rng() % lines.size()].text.c_str());
        std::fclose(f);
        alias_reader = std::make_unique<TeraAliasFileReader>(alias_file.c_str());
      }
      ASSERT_GE(direct.make(&reader, nullptr, filter, 0, options, 0, nullptr, alias_reader.get()),
                0);
    }
    std::string handle;
    if (aliases) {
      // A script has aliases only from a file: the direct index, dumped.
      ++with_aliases;
      const std::string file = dir.file("aliased" + std::to_string(round) + ".edit");
      ASSERT_GE(direct.dump(file.c_str(), nullptr), 0);
      handle = run({"TeraEdit::factory", file});
    } else {
      handle = run({"TeraEdit", map_handle});
      std::vector<std::string> make = {"TeraEdit::make", handle, "-filter", std::to_string(filter)};
      make.insert(make.end(), flags.begin(), flags.end());
      make.push_back(words);
      ASSERT_EQ(run(make), "0") << "round " << round;
    }
    compare_entries(handle, direct);
    compare_recalls(rng, handle, direct, lines, alphabet, 60);
    // The word-list lines written back in each mode, and the statistics on the default
    // reporter, are the kernel's.
    for (int mode = 0; mode < 3; ++mode) {
      const std::string face_file = dir.file("face.lines"), direct_file = dir.file("direct.lines");
      const int lines_written = direct.write(direct_file.c_str(), mode);
      ASSERT_EQ(run({"TeraEdit::write", handle, "-mode", std::to_string(mode), face_file}),
                std::to_string(lines_written));
      ASSERT_EQ(read_file(face_file), read_file(direct_file)) << "mode " << mode;
    }
    {
      CaptureDefault capture;
      ASSERT_EQ(run({"TeraEdit::stats", handle}), std::to_string(direct.stats(nullptr)));
      const std::string face_stats = capture.all();
      capture.clear();
      (void)direct.stats(AceReporter::use_default());
      ASSERT_EQ(face_stats, capture.all());
    }

    // The index dumped and read back three ways answers as before.
    const std::string file = dir.file("face" + std::to_string(round) + ".edit");
    ASSERT_EQ(run({"TeraEdit::dump", handle, file}), "0");
    const std::string read = run({"TeraEdit::factory", file});
    const std::string loaded = run({"TeraEdit", map_handle});
    const std::string mapped = run({"TeraEdit", map_handle});
    ASSERT_NE(run({"TeraEdit::load", loaded, file}), "error");
    ASSERT_NE(run({"TeraEdit::load", mapped, "-map", file}), "error");
    for (const std::string& copy : {read, loaded, mapped}) {
      compare_entries(copy, direct);
      compare_recalls(rng, copy, direct, lines, alphabet, 15);
      run({"~TeraEdit", copy});
    }
    run({"~TeraEdit", handle});
  }
  // The sweep compared lists with candidates (some 800 of them), and failures too.
  EXPECT_GT(found_, 500);
  EXPECT_GT(failed_, 50);
  EXPECT_GT(with_aliases, 2);
  EXPECT_GT(filtered, 1);
  // Failing recalls and listed results left nothing registered.
  EXPECT_EQ(tie_registry_size(), handles_before);
  run({"~TeraMap", glob});
}

// An unknown mode is the kernel's LEVENSHTEIN after its warning on the default reporter; the
// recall reports nothing else there without -report.
// An unknown mode is refused by the frame before the kernel runs, with nothing on the default
// reporter; a known one still recalls.
TEST_F(PltieEditOracle, UnknownModeIsRefusedAtTheCall) {
  const std::string words = dir.file("w.tera");
  write_lines(words, {{1, "Meyer"}, {2, "Meier"}});
  const std::string e = run({"TeraEdit", run({"get_debug_map"})});
  ASSERT_EQ(run({"TeraEdit::make", e, words}), "0");
  CaptureDefault capture;
  const std::string unknown = face_recall({"TeraEdit::recall", e, "-mode", "no_mode", "Meyer"});
  EXPECT_EQ(capture.all(), "");
  EXPECT_EQ(unknown, "error");
  EXPECT_NE(face_recall({"TeraEdit::recall", e, "-mode", "LEVENSHTEIN", "Meyer"}), "error");
  run({"~TeraEdit", e});
}

// Every line print gives the -report command arrives as its one argument, brackets and braces
// of the map's token line included: joined, the lines are what the kernel prints.
TEST_F(PltieEditOracle, PrintLinesReachTheCommandWhole) {
  const std::string words = dir.file("w.tera");
  write_lines(words, {{1, "Meyer"}, {2, "M[e]ier"}});
  const std::string e = run({"TeraEdit", run({"get_debug_map"})});
  ASSERT_EQ(run({"TeraEdit::make", e, "-reverse", words}), "0");
  eval("set lines {}; proc collect {line} {lappend ::lines $line}");
  ASSERT_EQ(run({"TeraEdit::print", e, "-report", "collect"}), "0");
  CaptureReporter direct;
  static_cast<TeraEdit*>(tie_lookup(std::stoll(e), "P8TeraEdit"))->print(&direct);
  EXPECT_EQ(eval("join $lines {}"), direct.all());
  EXPECT_NE(direct.all().find('['), std::string::npos);
  EXPECT_EQ(eval("llength $lines"), std::to_string(direct.lines.size()));
  run({"~TeraEdit", e});
}

// A phonetic index (from a file: scripts have no transforms) recalls as the kernel does, and is
// not loaded again while a result's query still codes through its transform.
TEST_F(PltieEditOracle, PhoneticIndexWaitsForItsResultsBeforeALoad) {
  const std::string words = dir.file("w.tera");
  write_lines(words, {{1, "Meyer"}, {2, "Maier"}, {3, "Schmidt"}, {4, "Schmitt"}});
  const std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
  ASSERT_TRUE(soundex);
  TeraEdit direct(tie_debug_map(), soundex.get());
  {
    AceFileInput input(words.c_str(), 100000);
    TeraStandardReader reader(&input, 16);
    ASSERT_GE(direct.make(&reader, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
  }
  const std::string file = dir.file("phonetic.edit");
  ASSERT_GE(direct.dump(file.c_str(), nullptr), 0);
  const std::string e = run({"TeraEdit::factory", file});
  const int limits[6] = {50, 250, 100, 0, 0, 50};
  EXPECT_EQ(face_recall({"TeraEdit::recall", e, "Schmit"}),
            direct_recall(direct, "Schmit", "LEVENSHTEIN", "UNION", limits, 0));
  const std::string r = run({"TeraEdit::recall", e, "Mayr"});
  const std::string query = run({"TeraResult::get_query", r});
  const std::string quality = run({"TeraQuery::compare", query, "Meier"});
  bool ok = true;
  run({"TeraEdit::load", e, file}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(run({"TeraQuery::compare", query, "Meier"}), quality);
  run({"TeraResult::list", r});
  EXPECT_EQ(run({"TeraEdit::load", e, file}), std::to_string(direct.num_entries()));
  run({"~TeraEdit", e});
}

// The lent map and info map are borrowed from the index: destructor commands refuse them, and
// they leave the registry with the index's handle.
TEST_F(PltieEditOracle, LentPartsAreTheIndexs) {
  const std::string words = dir.file("w.tera");
  write_lines(words, {{1, "Meyer"}});
  const std::string e = run({"TeraEdit", run({"get_debug_map"})});
  ASSERT_EQ(run({"TeraEdit::make", e, "-reverse", words}), "0");
  const std::string map = run({"TeraEdit::get_tera_map", e});
  const std::string info = run({"TeraEdit::get_info_handle", e});
  const auto* index = static_cast<TeraEdit*>(tie_lookup(std::stoll(e), "P8TeraEdit"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(tie_lookup(std::stoll(info), "P8AceIdMap"), index->infoHandle.get());
  for (const std::string& part : {map, info}) {
    EXPECT_EQ(tie_borrowed(std::stoll(part)), 1);
    EXPECT_EQ(tie_parent(std::stoll(part)), index);
  }
  bool ok = true;
  run({"~TeraMap", map}, &ok);
  EXPECT_FALSE(ok);
  run({"~TeraEdit", e});
  EXPECT_EQ(tie_type(std::stoll(map)), nullptr);
  EXPECT_EQ(tie_type(std::stoll(info)), nullptr);
}

}  // namespace
