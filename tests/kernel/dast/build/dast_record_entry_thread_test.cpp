/*
 * Runs record entry and whole base builds on several threads and holds them to what one thread
 * gives: the same word lists, files, messages and failures. The entry tests feed lines from memory
 * through a provider into one writer per field, then close the writers and compare the files with
 * lists computed from the record ids. The build tests generate tab-separated rows, configure
 * fields and build with different thread counts. The worker count, the progress switch and the
 * alias generator registration are set through static calls, so a test that changes one puts it
 * back before it checks the outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/build/dast_record_entry.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_build.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

class VectorIterator : public RecordIterator {
 public:
  explicit VectorIterator(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Null marks the end of the input. next_ stays at the end, so further calls keep returning null
  // until rewind() is called.
  char* get_next(AceAttach* arena) override {
    if (next_ >= lines_.size()) return nullptr;
    return arena->attach(lines_[next_++].c_str());
  }
  int rewind() override {
    next_ = 0;
    return 1;
  }
  int estimate_records() override { return static_cast<int>(lines_.size()); }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// The text names both its record and its field: value(12, 3) is "r12f3". A record out of order or
// a value in the wrong field therefore shows up in the word list.
std::string value(uint32_t id, int field) {
  return "r" + std::to_string(id) + "f" + std::to_string(field);
}

// Ids start at 1, so record id is lines[id - 1]. With 3 fields the first line is "r1f0", "r1f1"
// and "r1f2" joined by tabs, without a newline.
std::vector<std::string> records(uint32_t n, int fields) {
  std::vector<std::string> lines;
  for (uint32_t id = 1; id <= n; ++id) {
    std::string line;
    for (int f = 0; f < fields; ++f) line += (f ? "\t" : "") + value(id, f);
    lines.push_back(line);
  }
  return lines;
}

// Basic fields whose word lists show which records each received, in which order.
struct Fields {
  // Declared first and hence destroyed last: the writers, whose files lie in this directory, are
  // gone before it is.
  TempDir dir;
  std::vector<std::unique_ptr<DastBaseField>> fields;
  // The same fields as raw pointers in field order, the array form that enter_records takes;
  // ownership stays with the vector above.
  std::vector<DastBaseField*> pointers;
  DastBaseEntryStats entry;
  std::vector<FieldWriter> writers;

  // numeric_field picks the one field that takes numbers; the default of -1 equals no index, so
  // all fields are text. The field count passed on is records + 1 because id 0 is counted as well.
  Fields(int n, uint32_t records, int numeric_field = -1)
      : entry(n), writers(static_cast<size_t>(n)) {
    for (int f = 0; f < n; ++f) {
      auto field = std::make_unique<DastBaseField>();
      EXPECT_SETUP(field->set_name(("f" + std::to_string(f)).c_str()));
      const bool numeric = f == numeric_field;
      field->set_type(BASIC | HAS_INDEX | SCANNABLE | (numeric ? NUMERIC : ORIGINAL));
      DastBaseStats::Field stats;
      // The statistics announce numbers up to 100. The failure test keeps its values at 0 to 99
      // except for one of 100000, which breaks this bound.
      stats.max_numeric = 100;
      EXPECT_SETUP(field->compile_stats(entry.field(f), &stats, records + 1, "", nullptr, nullptr));
      EXPECT_SETUP(writers[static_cast<size_t>(f)].init(field->get_type(), list(f).c_str()));
      pointers.push_back(field.get());
      fields.push_back(std::move(field));
    }
  }
  std::string list(int f) const { return dir.file("f" + std::to_string(f) + ".tera"); }
  // The word list of field f after closing it.
  std::string closed_list(int f) {
    EXPECT_SETUP(writers[static_cast<size_t>(f)].close());
    return built_base::read_file(list(f));
  }
};

// Builds the word list a field should have: the id as eight hex digits, a tab, the value. Record
// 10 of field 0 gives "0000000a", a tab and "r10f0". Leading zeros fix the width, and the 16 bytes
// of head hold the digits, the tab and the terminator with room to spare.
std::string expected_list(uint32_t n, int field) {
  std::string out;
  char head[16];
  for (uint32_t id = 1; id <= n; ++id) {
    std::snprintf(head, sizeof head, "%08x\t", id);
    out += head + value(id, field) + "\n";
  }
  return out;
}

}  // namespace

TEST(EnterChunkProviderThreads, EveryFieldGetsItsRecordsInOrder) {
  struct Case {
    int fields;
    int threads;
    uint32_t records;
    // Bit f set means that field f is left out: with 0x4 field 2 gets no record and its list stays
    // empty, while the other fields are filled as usual.
    uint64_t ignore;
    // Follows from fields / 3 + 1 in whole numbers, capped by the threads offered: 2 fields give 0
    // + 1 = 1, 4 fields give 1 + 1 = 2, and 30 fields give 11, cut to 8.
    int expected_threads;
  };
  const Case cases[] = {
      {2, 8, 10000, 0, 1},    // one block, then a refill that reads nothing
      {30, 8, 20000, 0, 8},   // min(30 / 3 + 1, 8)
      {3, 4, 0, 0, 2},        // empty input
      {4, 4, 25001, 0x4, 2},  // a field in the ignore mask; a last block of one record
      {5, 3, 9999, 0, 2},     // input ends in the first block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    SCOPED_TRACE(c.records);
    Fields f(c.fields, c.records);
    VectorIterator iter(records(c.records, c.fields));
    EnterChunkProvider provider(&iter, c.fields, c.ignore, nullptr);
    // The result is one above the number of records read, as id 0 is counted too; empty input
    // therefore gives 1, not 0.
    EXPECT_EQ(
        provider.enter_records(f.pointers.data(), &f.entry, f.writers.data(), c.threads, nullptr),
        c.records + 1);
    EXPECT_EQ(provider.threads_started(), c.expected_threads);
    EXPECT_EQ(provider.state(), EnterChunkProvider::kFinished);
    for (int field = 0; field < c.fields; ++field) {
      const bool ignored = (c.ignore >> field) & 1;
      EXPECT_EQ(f.closed_list(field), ignored ? "" : expected_list(c.records, field)) << field;
    }
  }
  // The thread rule by itself. The last call would come to 7 / 3 + 1 = 3, but a single offered
  // thread caps it at 1.
  EXPECT_EQ(EnterChunkProvider::entry_threads(2, 8), 1);
  EXPECT_EQ(EnterChunkProvider::entry_threads(30, 8), 8);
  EXPECT_EQ(EnterChunkProvider::entry_threads(7, 1), 1);
}

TEST(EnterChunkProviderThreads, FailuresStopEveryThreadPromptly) {
  QuietReporter quiet;
  // A number too wide for the field's array at record 15,000.
  {
    Fields f(6, 30000, 3);
    std::vector<std::string> lines = records(30000, 6);
    for (uint32_t id = 1; id <= 30000; ++id) {
      std::string& line = lines[id - 1];
      std::vector<std::string> parts;
      size_t start = 0;
      for (int k = 0; k < 6; ++k) {
        size_t end = line.find('\t', start);
        // The last part has no tab after it, so end is npos and substr takes the rest of the line.
        // start then wraps round to 0, which does no harm because the loop ends there.
        parts.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        start = end + 1;
      }
      // Record 14999 gets 99, record 15000 gets 100000 and record 15001 gets 1, so exactly one
      // value of the column exceeds the announced maximum.
      parts[3] = id == 15000 ? "100000" : std::to_string(id % 100);
      line = parts[0];
      for (int k = 1; k < 6; ++k) line += "\t" + parts[k];
    }
    VectorIterator iter(lines);
    CaptureReporter rep;
    // A thread that missed the failure would keep the call from returning (ctest's time limit).
    EnterChunkProvider provider(&iter, 6, 0, &rep);
    EXPECT_EQ(provider.enter_records(f.pointers.data(), &f.entry, f.writers.data(), 8, &rep), -1);
    EXPECT_TRUE(provider.failed());
    // The message has to name the record and the field that failed, not merely that some thread
    // stopped.
    EXPECT_NE(rep.all().find("Entering record 15000 into field f3 failed"), std::string::npos)
        << rep.all();
  }
  // A line with a field too many, once read in the constructor and once by the refills.
  for (uint32_t bad : {15000u, 45000u}) {
    Fields f(3, 50000);
    std::vector<std::string> lines = records(50000, 3);
    // Record 15000 is lines[14999]; one more tab and text make it four fields where three are
    // expected.
    lines[bad - 1] += "\textra";
    VectorIterator iter(lines);
    CaptureReporter rep;
    EnterChunkProvider provider(&iter, 3, 0, &rep);
    // Wherever the bad line was read, the failure comes out here, as a constructor has no result
    // to return it in.
    EXPECT_EQ(provider.enter_records(f.pointers.data(), &f.entry, f.writers.data(), 8, &rep), -1);
    EXPECT_NE(rep.all().find("Number of fields for record " + std::to_string(bad) +
                             " is incorrect. Expected 3 fields but found 4"),
              std::string::npos)
        << rep.all();
  }
}

namespace {

// The types mix basic with advanced, optimized with changing, full with partial and numeric with
// original, so that a build passes through different kinds of field. FIRST keeps the default type
// and adds an alias list.
std::vector<built_base::FieldSpec> five_fields() {
  std::vector<built_base::FieldSpec> f(5);
  f[0].name = "FIRST";
  f[0].global_alias = "bob\trobert\nann\n";
  f[1].name = "CITY";
  f[1].type = "advanced|optimized|full|original";
  f[2].name = "ZIP";
  f[2].type = "basic|changing|full|numeric";
  f[3].name = "NOTE";
  f[3].type = "basic|changing|full|original";
  f[4].name = "CODE";
  f[4].type = "advanced|changing|partial|original";
  f[4].partial_freq = 40;
  return f;
}

// The rows depend on n and seed alone, since std::mt19937 gives the same sequence everywhere.
// Adding, removing or reordering a draw changes all the rows after it.
std::string generate(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  int city = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string first = "n" + std::to_string(rng() % 400);
    if (rng() % 8 == 0) first += "|n" + std::to_string(rng() % 400);
    // A new city is drawn on about three lines in ten and otherwise carried over, so equal cities
    // stand in runs of neighbouring records.
    if (rng() % 10 < 3) city = static_cast<int>(rng() % 50);
    std::string zip = rng() % 9 ? std::to_string(rng() % 99999) : "";
    std::string note = rng() % 7 ? "t" + std::to_string(rng() % 50000) : "";
    // If the note was left empty, this makes a text such as "|a7" with nothing before the bar, an
    // edge case the build has to take.
    if (rng() % 5 == 0) note += "|a" + std::to_string(rng() % 100);
    std::string code = rng() % 6 ? "c" + std::to_string(rng() % 90) : "";
    out += first + "\tcity" + std::to_string(city) + "\t" + zip + "\t" + note + "\t" + code + "\n";
  }
  return out;
}

// Joins the base file and the word list of each of the five fields into one string, so a single
// comparison covers all of them.
std::string outputs(const built_base::Built& b) {
  std::string all = built_base::read_file(b.base_file);
  for (const auto& f : five_fields()) all += "|" + built_base::read_file(b.word_list(f.name));
  return all;
}

}  // namespace

TEST(DastBaseBuildThreads, ParallelBuildIsByteIdenticalToSingle) {
  QuietReporter quiet;
  const std::string data = generate(25000, 3);
  for (const char* level : {"NONE", "FULL"}) {
    SCOPED_TRACE(level);
    TempDir dir;
    built_base::Options options;
    options.sort_level = level;
    built_base::Built single =
        built_base::build_in(dir.path().string(), data, five_fields(), options);
    ASSERT_EQ(single.rc, 0);
    // Read before the parallel build starts, because that build goes into the same directory.
    const std::string expected = outputs(single);
    // Lets go of the base loaded from this directory before the next build writes there.
    single.loaded.reset();
    options.threads = 4;
    built_base::Built parallel =
        built_base::build_in(dir.path().string(), data, five_fields(), options);
    ASSERT_EQ(parallel.rc, 0);
    // 25000 data lines plus the reserved record 0.
    EXPECT_EQ(parallel.loaded->get_num_records(), 25001u);
    // EXPECT_EQ would print both strings on a mismatch, and each holds six whole files.
    EXPECT_TRUE(outputs(parallel) == expected);
  }
  // A bad line fails the parallel build as it fails the single one.
  CaptureReporter rep;
  built_base::Options options;
  options.threads = 4;
  options.reporter = &rep;
  std::string bad = data;
  // The search starts in the middle of the data and the insertion goes just past the newline
  // found, so the six-field line stands by itself and splits no row.
  bad.insert(bad.find('\n', bad.size() / 2) + 1, "x\ty\tz\tw\tv\tu\n");
  built_base::Built b = built_base::build(bad, five_fields(), options);
  EXPECT_LT(b.rc, 0);
  EXPECT_NE(rep.all().find("Expected 5 fields but found 6"), std::string::npos);
  // After the failure no word list of NOTE may be left behind.
  EXPECT_FALSE(std::filesystem::exists(b.word_list("NOTE")));
}

TEST(DastBaseBuildThreads, ParallelTerminationAndAccessReportAsTheSingleBuild) {
  // From "Building Arrays" on (the fields' termination, which terminates them side by side on
  // a parallel build, then their methods and the save) the lines and progress records come in
  // the same order and with the same texts as on one thread. A field without data adds its
  // configuration line.
  std::vector<built_base::FieldSpec> fields = five_fields();
  fields.push_back({"EMPTY"});
  std::string data = generate(3000, 5);
  // Puts a tab before every newline, which gives each row an empty sixth column for EMPTY. With a
  // newline at 10 the tab takes 10 and the newline moves to 11, so the search goes on at 12; a
  // smaller step would find the same newline again and never end.
  for (size_t at = 0; (at = data.find('\n', at)) != std::string::npos; at += 2)
    data.insert(at, "\t");
  // One directory for both builds: the lines name its files.
  TempDir dir;
  // Builds with the given number of threads and returns the reported lines as "event|text", from
  // the first one about building arrays to the last.
  auto tail = [&](int threads) {
    CaptureReporter rep;
    built_base::Options options;
    options.threads = threads;
    options.reporter = &rep;
    AceReporter::set_progress(1);
    built_base::Built b = built_base::build_in(dir.path().string(), data, fields, options);
    AceReporter::set_progress(0);
    EXPECT_EQ(b.rc, 0) << rep.all();
    std::vector<std::string> lines;
    bool on = false;
    for (const auto& l : rep.lines) {
      // Once set, the flag stays set, so all later lines are kept whatever they say.
      on = on || l.text.find("Building Arrays") != std::string::npos;
      if (on) lines.push_back(l.event + "|" + l.text);
    }
    return lines;
  };
  const std::vector<std::string> single = tail(1);
  // Keeps the comparison below from passing on two empty or nearly empty lists.
  EXPECT_GT(single.size(), 10u);
  bool advised = false;
  for (const std::string& l : single)
    advised = advised || l.find("No data in field 5: EMPTY") != std::string::npos;
  EXPECT_TRUE(advised);
  EXPECT_EQ(tail(4), single);
}

namespace {

class ThrowingGenerator : public DastAliasGenericGenerator {
 public:
  // A copy throws as well, so it does not matter whether the build works with the registered
  // object or a clone.
  std::unique_ptr<DastAliasGenerator> clone() const override {
    return std::make_unique<ThrowingGenerator>();
  }
  int generate_aliases(const char*, DastAliasResult*, AceReporter*) override {
    throw AceException("generate", "The generator broke");
  }
  // Configuring succeeds, which puts the failure off until aliases are generated.
  int configure(const char*, AceReporter*) override { return 0; }
};

}  // namespace

// An exception that leaves a thread's function ends the whole process through std::terminate. The
// build therefore has to catch it on the worker and turn it into a result of -1 and a message with
// the field's name and the exception's text.
TEST(DastBaseBuildThreads, CompileStatsExceptionOnAWorkerFailsTheBuild) {
  QuietReporter quiet;
  const int key = DastAliasGenerator::LASTNAME;
  // The maker and its defaults are both kept, as both are needed to register the generator again
  // at the end.
  const DastAliasGenerator::NativeMaker previous = DastAliasGenerator::get_native(key);
  const char* defaults = DastAliasGenerator::get_defaults("LASTNAME");
  EXPECT_SETUP(DastAliasGenerator::register_native(
      key, [] { return std::unique_ptr<DastAliasGenerator>(new ThrowingGenerator); }, ""));
  TempDir dir;
  std::vector<built_base::FieldSpec> fields = five_fields();
  base_test::BasePtr base = built_base::configure(dir.path().string(), fields);
  base->get_base_field(0)->set_alias_gen("native", "LASTNAME", nullptr, nullptr, nullptr);
  const std::string path = dir.file("data.txt");
  built_base::write_file(path, generate(300, 8));
  const char* files[] = {path.c_str()};
  DastParallelResource::set_build_worker_threads(4);
  CaptureReporter rep;
  const int rc = base->make_sorted(files, 1, dir.file("base").c_str(), nullptr, &rep);
  // Worker count and generator are restored before the checks, so later tests find them as they
  // were even if this one fails.
  DastParallelResource::set_build_worker_threads(1);
  EXPECT_SETUP(DastAliasGenerator::register_native(key, previous, defaults));
  EXPECT_EQ(rc, -1);
  EXPECT_NE(rep.all().find("Compiling the statistics of field FIRST failed: "), std::string::npos)
      << rep.all();
  EXPECT_NE(rep.all().find("The generator broke"), std::string::npos);
}

namespace {

// Stands for a scripted transform, which runs on its interpreter's thread only: it notes every
// thread it is called on.
class ThreadNotingTransform : public TeraTransform {
 public:
  static constexpr const char* kName = "THREAD_NOTING";
  // Hands the text back unchanged, so its one effect is the noted thread.
  char* code(const char* text, AceAttach* arena) const override {
    {
      // The set must stay sound even if several threads do call this at once, the very case the
      // test is there to detect.
      std::lock_guard<std::mutex> hold(mutex());
      threads().insert(std::this_thread::get_id());
    }
    return text ? arena->attach(text) : nullptr;
  }
  int magic() const override { return magic_number("TNOTX"); }
  // Claims a null name or its own name and declines others with null, so it does not stand in for
  // other transforms.
  TeraTransform* make(const char* name, const char*) override {
    return !name || std::strcmp(name, kName) == 0 ? new ThreadNotingTransform() : nullptr;
  }
  TeraTransform* copy() const override { return new ThreadNotingTransform(); }
  // This answer is what binds the transform to one thread; the build has to respect it.
  int is_parallelizable() const override { return 0; }

  // A static inside a function is made on first use, so the mutex and the set do not depend on the
  // order in which global objects are set up.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::thread::id>& threads() {
    static std::set<std::thread::id> seen;
    return seen;
  }
};
// Asked before a face's catch-all prototype, which would take any name.
TeraTransform::Factory noting_record(new ThreadNotingTransform(), 1);

}  // namespace

TEST(DastBaseBuildThreads, AThreadBoundTransformOfAMethodRunsOnTheBuildingThreadOnly) {
  // Four fields whose methods build a phonetic index through a transform bound to this thread,
  // and a fifth without: on four threads every method is still made here, as one thread makes
  // them.
  TempDir dir;
  std::vector<built_base::FieldSpec> fields = five_fields();
  // The specs configure no method; the loop below gives each field its own.
  for (auto& f : fields) f.method = "";
  base_test::BasePtr base = built_base::configure(dir.path().string(), fields);
  ASSERT_TRUE(base);
  for (int f = 0; f < 5; ++f) {
    auto m = std::make_unique<DimeEditMethod>();
    const char* options = f == 2 ? "" : "-phonetics THREAD_NOTING";
    ASSERT_EQ(m->configure_build_options(options, TeraMap::get_nospace_map()), 0) << f;
    // Only field 2, configured without the transform, may have its method made on any thread.
    EXPECT_EQ(m->makes_on_any_thread(), f == 2 ? 1 : 0) << f;
    ASSERT_GE(base->configure_field(fields[static_cast<size_t>(f)].name.c_str(), m.get()), 0);
    m.release();  // the field owns it now
  }
  const std::string path = dir.file("data.txt");
  built_base::write_file(path, generate(2000, 9));
  const char* files[] = {path.c_str()};
  // Drops whatever configuring the methods has noted, so that only the build and the access step
  // count.
  ThreadNotingTransform::threads().clear();
  DastParallelResource::set_build_worker_threads(4);
  QuietReporter quiet;
  const int made = base->make_sorted(files, 1, dir.file("base").c_str(), nullptr, nullptr);
  // A failed build skips this step and passes its code on, so the worker count is reset in either
  // case before the assertions can leave the test.
  const int access = made < 0 ? made : base->make_all_access(nullptr);
  DastParallelResource::set_build_worker_threads(1);
  ASSERT_EQ(made, 0);
  ASSERT_GE(access, 0);
  const std::set<std::thread::id> expected = {std::this_thread::get_id()};
  // Equality asks for two things: the transform did run, as the set is not empty, and it ran on no
  // other thread.
  EXPECT_EQ(ThreadNotingTransform::threads(), expected);
}
