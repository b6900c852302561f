// The multi-word index commands against the kernel: seeded record files (two to five words from a
// small vocabulary, repeated records, ids in hexadecimal) built once through `TeraMulti::make`
// and once straight from the same file, over either single-word index and with random build
// flags; then seeded queries of several misspelt words through `TeraMulti::recall` with every
// flag, `-options` bit, model name and random limits (and the defaults), and through the direct
// `TeraMulti::recall` with the same settings. The result lists must be equal, as must the
// exports, the statistics and the answers of an index dumped and read back by the factory and by
// loads with and without mapping.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_result.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

struct Flag {
  const char* name;
  int bit;
};
const Flag kRecallFlags[] = {{"-no_glob", 0x1},        {"-transpose", 0x2}, {"-reeval", 0x100000},
                             {"-no_teaser", 0x200000}, {"-exact", 0x10000}, {"-single", 0x8000},
                             {"-complete", 0x20000}};
// Bits only -options reaches: DONT_RESOLVE, SPLIT_AT_UNMAPPED, SINGLE_COUNT_INFO, REEVALUATE,
// PHRASE_DETECT, DECOMPOSE.
const int kOptionBits[] = {0x8, 0x10, 0x4000, 0x40000, 0x80000, 0x400000};

const char* const kVocabulary[] = {"main",   "street",  "mian",  "road",  "lane",   "high",
                                   "park",   "north",   "south", "east",  "west",   "mill",
                                   "church", "station", "new",   "old",   "green",  "bridge",
                                   "hill",   "river",   "king",  "queen", "market", "castle"};

struct Record {
  uint32_t id;
  std::string text;
};

std::vector<Record> random_records(std::mt19937& rng, int count) {
  std::vector<Record> records;
  uint32_t id = 0;
  for (int i = 0; i < count; ++i) {
    id += 1 + static_cast<uint32_t>(rng() % 30);
    if (!records.empty() && rng() % 6 == 0) {
      records.push_back({id, records[rng() % records.size()].text});
      continue;
    }
    std::string text;
    for (int w = 2 + static_cast<int>(rng() % 4); w > 0; --w) {
      if (!text.empty()) text += ' ';
      text += kVocabulary[rng() % (sizeof kVocabulary / sizeof kVocabulary[0])];
    }
    records.push_back({id, text});
  }
  return records;
}

void write_records(const std::string& path, const std::vector<Record>& records) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const Record& r : records) std::fprintf(f, "%x\t%s\n", r.id, r.text.c_str());
  std::fclose(f);
}

// Some words of a record, each misspelt now and then, sometimes in another order.
std::string random_query(std::mt19937& rng, const std::vector<Record>& records) {
  if (rng() % 25 == 0) return "";
  std::string text = records[rng() % records.size()].text, query;
  std::vector<std::string> words;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (rng() % 3 == 0) std::swap(words.front(), words.back());
  const size_t keep = 1 + rng() % words.size();
  for (size_t i = 0; i < keep; ++i) {
    std::string w = words[i];
    if (rng() % 3 == 0 && w.size() > 2) {
      const size_t at = rng() % w.size();
      if (rng() % 2)
        w.erase(at, 1);
      else
        w[at] = static_cast<char>('a' + rng() % 26);
    }
    if (!query.empty()) query += rng() % 8 == 0 ? "  " : " ";
    query += w;
  }
  if (rng() % 12 == 0) query += '*';
  return query;
}

class PltieMultiOracle : public PltieFixture {
 protected:
  void SetUp() override { require(interp); }

  static std::string direct_recall(const TeraMulti& index, const std::string& query, int model,
                                   const int limits[3], int options) {
    auto* result = new TeraResult(query.c_str(), limits[0], limits[1], limits[2], nullptr);
    if (index.recall(result, options, model, nullptr, -1, 3, 100, nullptr) < 0) {
      delete result;
      return "error";
    }
    Tcl_Obj* list = result2list(result, 0);
    Tcl_IncrRefCount(list);
    std::string text = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return text;
  }

  // Seeded recalls on the face's index and the direct one: equal lists, with the flags and with
  // their bits through -options alike.
  void compare_recalls(std::mt19937& rng, const std::string& handle, const TeraMulti& index,
                       const std::vector<Record>& records, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const std::string query = random_query(rng, records);
      std::vector<std::string> base = {"TeraMulti::recall", handle};
      int model = TeraEval::SHORT;
      const int m = static_cast<int>(rng() % (TeraEval::kNumModels + 3));
      std::string model_name = "default";
      if (m < TeraEval::kNumModels) {
        model = m;
        model_name = TeraEval::get_model_name(m);
        base.insert(base.end(), {"-model", model_name});
      } else if (m == TeraEval::kNumModels) {
        model = -1;
        model_name = "no_model";
        base.insert(base.end(), {"-model", model_name});
      }
      int limits[3] = {150, 100, 70};
      if (rng() % 4) {
        limits[0] = static_cast<int>(rng() % 256);
        limits[1] = static_cast<int>(rng() % 60);
        limits[2] = static_cast<int>(rng() % 300) - 10;
        base.insert(base.end(),
                    {"-min_value", std::to_string(limits[0]), "-num_cand",
                     std::to_string(limits[1]), "-max_dist", std::to_string(limits[2])});
      }
      std::vector<std::string> as_flags = base, as_word = base;
      int bits = 0;
      for (const Flag& f : kRecallFlags)
        if (rng() % 4 == 0) {
          bits |= f.bit;
          as_flags.push_back(f.name);
        }
      int extra = 0;
      for (int b : kOptionBits)
        if (rng() % 6 == 0) extra |= b;
      if (extra) as_flags.insert(as_flags.end(), {"-options", std::to_string(extra)});
      as_word.insert(as_word.end(), {"-options", std::to_string(bits | extra)});
      as_flags.push_back(query);
      as_word.push_back(query);
      // A name of no model is refused before the kernel.
      const std::string want =
          model < 0 ? "error" : direct_recall(index, query, model, limits, bits | extra);
      const std::string context = "query '" + query + "' model " + model_name + " options " +
                                  std::to_string(bits | extra) + " round " + std::to_string(round);
      ASSERT_EQ(face_recall(as_flags), want) << context;
      ASSERT_EQ(face_recall(as_word), want) << context;
      if (want == "error")
        ++failed_;
      else if (want.size() > 2)
        ++found_;
    }
  }

  // The exports and the statistics of the face's index are the kernel's.
  void compare_exports(const std::string& handle, const TeraMulti& index) {
    for (int infos = 0; infos < 2; ++infos) {
      const std::string face = dir.file("face.txt"), direct = dir.file("direct.txt");
      std::remove(face.c_str());
      std::remove(direct.c_str());
      const int written = index.write(direct.c_str(), infos);
      std::vector<std::string> write = {"TeraMulti::write", handle, face};
      if (infos) write.push_back("-infos");
      ASSERT_EQ(run(write), std::to_string(written));
      ASSERT_EQ(read_file(face), read_file(direct)) << "write infos " << infos;
      const int words = index.words(direct.c_str(), infos ? 0 : 1);
      std::vector<std::string> export_words = {"TeraMulti::words", handle};
      if (infos) export_words.push_back("-infos");
      export_words.push_back(face);
      ASSERT_EQ(run(export_words), std::to_string(words));
      ASSERT_EQ(read_file(face), read_file(direct)) << "words infos " << infos;
    }
    eval("set lines {}; proc collect {line} {lappend ::lines $line}");
    ASSERT_EQ(run({"TeraMulti::stat", handle, "-report", "collect"}), "0");
    CaptureReporter direct;
    (void)index.stat(&direct);
    EXPECT_EQ(eval("join $lines {}"), direct.all());
  }

  TempDir dir;
  int found_ = 0;
  int failed_ = 0;
};

TEST_F(PltieMultiOracle, RecallsAnswerAsTheKernel) {
  const std::string debug = run({"get_debug_map"});
  const TeraMap* map = static_cast<const TeraMap*>(tie_lookup(std::stoll(debug), "P7TeraMap"));
  ASSERT_NE(map, nullptr);
  const uint64_t handles_before = tie_registry_size();
  std::mt19937 rng(1551);
  for (int round = 0; round < 8; ++round) {
    const bool use_auto = round % 4 == 3;
    const std::vector<Record> records = random_records(rng, 20 + static_cast<int>(rng() % 150));
    const std::string file = dir.file("records" + std::to_string(round) + ".txt");
    write_records(file, records);
    std::vector<std::string> flags;
    int options = 0;
    const Flag build[] = {{"-unique", 1}, {"-info", 2}, {"-fast_single", 128}};
    for (const Flag& f : build)
      if (rng() % (f.bit == 2 ? 4 : 2)) {
        flags.push_back(f.name);
        options |= f.bit;
      }
    const int min_add = 2 + static_cast<int>(rng() % 4);
    // Few records make every word frequent: a skip word under the default limit of 5 %.
    const int freq_limit = round % 4 == 1 ? 5 : 100;
    const int filter = round % 3 == 2 ? -1 : 4;

    TeraMulti direct(map, ' ', nullptr, use_auto);
    ASSERT_GE(direct.make(file.c_str(), nullptr, ' ', filter, 500, options, nullptr, min_add, 50,
                          freq_limit, nullptr, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> create = {"TeraMulti", debug};
    if (use_auto) create.push_back("-use_auto");
    const std::string handle = run(create);
    std::vector<std::string> make = {"TeraMulti::make", handle,
                                     "-min_add",        std::to_string(min_add),
                                     "-freq_limit",     std::to_string(freq_limit),
                                     "-filter",         std::to_string(filter)};
    make.insert(make.end(), flags.begin(), flags.end());
    make.push_back(file);
    ASSERT_EQ(run(make), "0") << "round " << round;
    compare_recalls(rng, handle, direct, records, 60);
    compare_exports(handle, direct);

    // Dumped and read back three ways, it answers as before.
    const std::string dumped = dir.file("face" + std::to_string(round) + ".multi");
    ASSERT_NE(run({"TeraMulti::dump", handle, dumped}), "error");
    const std::string read = run({"TeraMulti::factory", dumped});
    const std::string loaded = run({"TeraMulti", debug});
    const std::string mapped = run({"TeraMulti", debug});
    ASSERT_NE(run({"TeraMulti::load", loaded, dumped}), "error");
    ASSERT_NE(run({"TeraMulti::load", mapped, "-map", dumped}), "error");
    for (const std::string& copy : {read, loaded, mapped}) {
      ASSERT_NE(copy, "error");
      compare_recalls(rng, copy, direct, records, 15);
      run({"~TeraMulti", copy});
    }
    run({"~TeraMulti", handle});
  }
  EXPECT_GT(found_, 300);
  EXPECT_GT(failed_, 20);
  EXPECT_EQ(tie_registry_size(), handles_before);
}

// Results keep the index: deleted under them, it still answers their queries; a load waits
// for them, a make -cfg keeps its map past the script's handle.
TEST_F(PltieMultiOracle, ResultsAndMapsOutliveTheirHandles) {
  const std::string file = dir.file("r.txt");
  write_records(file, {{1, "main street london"}, {2, "high street leeds"}, {3, "main road york"}});
  const std::string config = run({"TeraMapConfig"});
  run({"TeraMapConfig::set_tokens", config, "a-z"});
  run({"TeraMapConfig::map_lower", config});
  const std::string cfg = run({"TeraMapConfig::compile", config});
  run({"~TeraMapConfig", config});
  const std::string m = run({"TeraMulti", run({"get_debug_map"})});
  ASSERT_EQ(run({"TeraMulti::make", m, "-info", "-freq_limit", "100", "-cfg", cfg, file}), "0");
  ASSERT_EQ(run({"~TeraMap", cfg}), "");
  const std::string listed = face_recall({"TeraMulti::recall", m, "main street"});
  const std::string r = run({"TeraMulti::recall", m, "main street"});
  bool ok = true;
  run({"TeraMulti::load", m, file}, &ok);
  EXPECT_FALSE(ok);
  // A failed build with the map leaves the index converting through it.
  const std::string config2 = run({"TeraMapConfig"});
  run({"TeraMapConfig::set_tokens", config2, "a-z"});
  const std::string cfg2 = run({"TeraMapConfig::compile", config2});
  run({"~TeraMapConfig", config2});
  run({"TeraMulti::make", m, "-cfg", cfg2, dir.file("absent.txt")}, &ok);
  EXPECT_FALSE(ok);
  run({"~TeraMap", cfg2});
  EXPECT_EQ(run({"TeraResult::list", run({"TeraMulti::recall", m, "main"})}), "");
  run({"~TeraMulti", m});
  EXPECT_EQ(run({"TeraResult::list", r}), listed);
  EXPECT_NE(listed.find("{main street london} "), std::string::npos) << listed;
}

// A load reports on the default reporter what the kernel's load reports there; a dump without
// -report reports nothing on it.
TEST_F(PltieMultiOracle, LoadReportsOnTheDefaultReporterDumpOnlyOnItsOwn) {
  const std::string file = dir.file("r.txt");
  write_records(file, {{1, "main street london"}, {2, "high street leeds"}});
  const std::string m = run({"TeraMulti", run({"get_debug_map"})});
  ASSERT_EQ(run({"TeraMulti::make", m, "-info", file}), "0");
  const std::string dumped = dir.file("r.multi"), broken = dir.file("broken.multi");
  CaptureDefault capture;
  ASSERT_NE(run({"TeraMulti::dump", m, dumped}), "error");
  EXPECT_EQ(capture.all(), "");
  // Cut short, the file makes the load fail with its report.
  const std::string whole = read_file(dumped);
  FILE* f = std::fopen(broken.c_str(), "wb");
  std::fwrite(whole.data(), 1, whole.size() / 2, f);
  std::fclose(f);
  for (const std::string& path : {dumped, broken}) {
    capture.clear();
    const std::string face = run({"TeraMulti::load", m, path});
    const std::string face_report = capture.all();
    capture.clear();
    TeraMulti direct;
    const int64_t rc = direct.load(path.c_str(), AceWrap::kRead, AceReporter::use_default());
    EXPECT_EQ(face, rc < 0 ? "error" : std::to_string(rc)) << path;
    EXPECT_EQ(face_report, capture.all()) << path;
  }
  EXPECT_NE(capture.all(), "");
  run({"~TeraMulti", m});
}

}  // namespace
