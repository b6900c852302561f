/*
 * Checks a field apart from recall: its configuration, loading and dumping its method, its saved
 * block, the size report and the lookups by string. Most cases build a field from a list of values
 * and take the expected answers from the fixture's record of what was entered. Blocks are saved to
 * memory or to a file, read back, and compared by getters, by lookups and by saving them again. A
 * field read from a mapping or from memory can point into its source, so the file or byte vector
 * has to outlive it. The size report comes from saving into a scanning file that collects labels.
 */
#include "kernel/dast/field/dast_field.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/alias_test_generator.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/field_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"

namespace {

using field_test::Built;
using field_test::Shape;

using Bytes = std::vector<uint8_t>;

// The block `save` writes.
Bytes block_of(const DastBaseField& field) {
  // Saving runs twice: the first pass only measures the position reached, the second writes into a
  // buffer of that size. Both passes must produce the same bytes for the size to fit.
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(field.save(&measure));
  // One spare byte beyond the measured size; the resize at the end trims to what was written.
  Bytes out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_EQ(field.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// The block behind a version stamp in a file, as the base file holds it.
void write_block(const DastBaseField& field, const std::string& path) {
  AceFile file;
  ASSERT_EQ(file.build(path.c_str(), nullptr), 0);
  // read_block takes this stamp off before it reads the field, so it has to come first.
  file.put_int(AceFile::kVersionMagic);
  ASSERT_EQ(field.save(&file), 0);
  // Closed here so that the block is complete on disk before a test opens the path again.
  file.close();
}

// Reads the block at `path` in a load mode; the file stays open with the field (mapped reads
// point into it).
struct Loaded {
  // Declared before the field and therefore destroyed after it, so a mapped field never outlives
  // the memory it points into.
  std::unique_ptr<AceFile> file = std::make_unique<AceFile>();
  std::unique_ptr<DastBaseField> field = std::make_unique<DastBaseField>();
  // Stays -1 when opening the file or reading the stamp fails, as the field is then not read at
  // all.
  int rc = -1;
};

Loaded read_block(const std::string& path, int mode) {
  Loaded l;
  if (AceWrap::open_for_load(l.file.get(), path.c_str(), mode, nullptr) < 0) return l;
  if (AceWrap::read_version_stamp(l.file.get()) < 0) return l;
  l.rc = l.field->read(l.file.get());
  return l;
}

// The size-report notes and points that saving the field records.
std::vector<std::string> size_labels(const DastBaseField& field) {
  AceFile file;
  file.scan("field");
  EXPECT_SETUP(field.save(&file));
  std::vector<std::string> labels;
  AceMemPoint* first = file.get_points();
  // The points form a list linked through link(0). A point without a label is kept as an empty
  // string.
  for (AceMemPoint* p = first; p; p = p->link(0)) labels.push_back(p->label ? p->label : "");
  // The labels have been copied by now, so the list can go.
  AceMemPoint::remove(first);
  return labels;
}

// What a lookup of `query` finds: the ids of the best candidates and their quality.
std::vector<uint32_t> lookup_ids(DastBaseMethod* method, const char* query,
                                 DastOptions::Call call) {
  TeraScanGraphHandle graph = method->lookup(query, call, AceReporter::null());
  std::vector<uint32_t> out;
  // A lookup without a graph looks the same as one that finds nothing.
  if (!graph) return out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          int n = c->get(&ids);
          // Packs id and quality into one number, the quality in the low byte: id 3 at 255 becomes
          // 1023. This stays unambiguous for ids below 2^24. Every group of every edge is taken,
          // so a difference at a lower quality shows as well.
          for (int k = 0; k < n && ids; ++k) out.push_back(ids[k] * 256 + g->qual);
        }
  // Sorted so that the order of edges and candidates does not matter; repeats stay in.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> records_by_string(const DastBaseField& field, const std::string& text) {
  AceAttach arena;
  uint32_t* records = nullptr;
  int n = field.get_records_by_string(text.c_str(), &records, &arena, AceReporter::null());
  // A refusal (-1) and no match (0) both come out empty; a test that must tell them apart calls
  // the field directly.
  if (n <= 0) return {};
  // Copied out because the records lie in the local arena.
  return std::vector<uint32_t>(records, records + n);
}

// Random values from a small vocabulary of lower-case words (some empty), or numbers.
std::vector<std::string> random_values(std::mt19937& rng, int records, int vocabulary,
                                       bool numbers) {
  std::vector<std::string> words;
  for (int i = 0; i < vocabulary; ++i) {
    if (numbers) {
      // At most 90000, which leaves a number such as 99999999 free to serve as an unknown value.
      words.push_back(std::to_string(1 + rng() % 90000));
      continue;
    }
    std::string w;
    int len = 3 + static_cast<int>(rng() % 5);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 20);
    words.push_back(w);
  }
  std::vector<std::string> values;
  // About one value in eight is empty, the rest repeat words of the vocabulary.
  for (int r = 0; r < records; ++r)
    values.push_back(rng() % 8 == 0 ? std::string() : words[rng() % words.size()]);
  return values;
}

// Seven records numbered from 1, with four distinct strings. The empty one belongs to record 3 and
// "anna" to records 1, 4 and 7.
const std::vector<std::string> kSmall = {"anna", "bert", "", "anna", "carl", "bert", "anna"};

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(DastBaseFieldConfig, NamesThatCannotBePathsAreRefused) {
  QuietReporter quiet;
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {{"city", 0}, {"first.name", 0}, {"", -1},    {nullptr, -1},
                        {"a/b", -1}, {"..", -1},        {"x..", -1}, {"/etc", -1}};
  for (const auto& c : cases) {
    DastBaseField field;
    EXPECT_EQ(field.set_name(c.name), c.expected) << (c.name ? c.name : "null");
    // A refused name leaves the field without one.
    EXPECT_EQ(field.get_name(), std::string(c.expected == 0 ? c.name : ""));
  }
  DastBaseField named;
  ASSERT_EQ(named.set_name("city"), 0);
  // A name can be set once; a second one is refused and the first stays.
  EXPECT_EQ(named.set_name("town"), -1);
  EXPECT_STREQ(named.get_name(), "city");
}

// A method of another class: magic of its own.
class OtherMethod : public TestEditMethod {
 public:
  // The magic is the only difference, which is enough for reconfigure to treat it as another
  // class.
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number("OTHRM")); }
};

// The first method handed over becomes the field's own and stays. A later one of the same class
// only passes its settings on, one with another magic is refused with -1, and null gives -2
// whether or not the field has a method.
TEST(DastBaseFieldConfig, ReconfigureKeepsTheMethodOfTheField) {
  QuietReporter quiet;
  DastBaseField field;
  EXPECT_EQ(field.reconfigure(nullptr), -2);
  EXPECT_STREQ(field.get_method_name(), "");
  auto* first = new TestEditMethod();
  ASSERT_EQ(field.reconfigure(first), 0);
  // The same pointer, not a copy, so `first` can be used below to see what changed.
  EXPECT_EQ(field.method(), first);
  EXPECT_STREQ(field.get_method_name(), "TESTEDIT");

  // Lives on the stack: the field must not take it over, neither here nor with `settings` below.
  OtherMethod other;
  EXPECT_EQ(field.reconfigure(&other), -1);
  EXPECT_EQ(field.method(), first);

  TestEditMethod settings;
  ASSERT_EQ(settings.configure_recall_options("-min 140 -cands 7"), 0);
  EXPECT_EQ(field.reconfigure(&settings), 0);
  EXPECT_EQ(field.method(), first);
  EXPECT_EQ(first->min_quality(), 140);
  EXPECT_EQ(first->num_cands(), 7);
  EXPECT_EQ(field.reconfigure(nullptr), -2);

  EXPECT_EQ(field.delete_method(), 1);
  // The second call finds nothing left to delete and says so with 0.
  EXPECT_EQ(field.delete_method(), 0);
  EXPECT_EQ(field.is_parallelizable(), 1);
}

TEST(DastBaseFieldConfig, PartialFrequencyAndCollation) {
  DastBaseField field;
  field.set_type(ADVANCED | PARTIAL);
  field.set_partial_freq(12);
  EXPECT_EQ(field.partial_freq(), 12u);
  EXPECT_TRUE(field.get_type() & PARTIAL);
  // Setting the frequency to 0 also clears the PARTIAL bit, which is why the next attempt to set
  // it has no effect.
  field.set_partial_freq(0);
  EXPECT_EQ(field.partial_freq(), 0u);
  EXPECT_FALSE(field.get_type() & PARTIAL);
  field.set_partial_freq(12);  // PARTIAL is gone: nothing kept
  EXPECT_EQ(field.partial_freq(), 0u);

  // A collation name with "numeric" in it makes the field numeric. A basic field does not take a
  // collation at all.
  field.set_collation("german_numeric");
  EXPECT_STREQ(field.collation(), "german_numeric");
  EXPECT_TRUE(field.is_numeric());
  DastBaseField basic;
  basic.set_type(BASIC);
  basic.set_collation("german");
  EXPECT_STREQ(basic.collation(), "");
  EXPECT_FALSE(basic.is_numeric());
}

TEST(DastBaseFieldConfig, PrintLines) {
  struct Case {
    bool advanced, aliases;
    const char* expected;
  };
  const Case cases[] = {
      {true, false, "FIELD\tcity\nTYPE\tRepeating values\nALIASES\tNo\n"},
      {false, false, "FIELD\tcity\nTYPE\t(Almost) unique values\nALIASES\tNo\n"},
      {false, true, "FIELD\tcity\nTYPE\t(Almost) unique values\nALIASES\tYes\n"},
  };
  for (const auto& c : cases) {
    Shape shape;
    shape.advanced = c.advanced;
    shape.aliases = c.aliases;
    // Basic fields are built here without ORIGINAL or NUMERIC storage, as in the matrix further
    // down.
    shape.storage = c.advanced ? ORIGINAL : NOT_AT_ALL;
    Built b = field_test::build(kSmall, shape);
    CaptureReporter rep;
    b.field->print(&rep);
    EXPECT_EQ(rep.all(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Access files

struct DastBaseFieldAccess : ::testing::Test {
  void SetUp() override {
    Shape shape;
    shape.aliases = true;
    shape.storage = IN_INDEX_STORAGE;
    // A fixed seed, so each test of this fixture works on the same 300 records.
    std::mt19937 rng(11);
    built = field_test::build(random_values(rng, 300, 60, false), shape);
    path = dir.file("city.tera.bin");
  }
  // The built method's answers to a few lookups.
  void expect_same_answers(DastBaseMethod* method) {
    // Exact lookups cover each string that was entered; the approximate ones below use texts
    // chosen without regard to the data. Both sides are asked at the same moment, so the built
    // field has to stay alive.
    for (const auto& [text, id] : built.ids) {
      if (text.empty()) continue;
      ASSERT_EQ(lookup_ids(method, text.c_str(), DastOptions::EXACT),
                lookup_ids(built.field->method(), text.c_str(), DastOptions::EXACT))
          << text;
    }
    for (const char* q : {"anna", "zzq", "bcdef", "a"})
      ASSERT_EQ(lookup_ids(method, q, DastOptions::APPROX),
                lookup_ids(built.field->method(), q, DastOptions::APPROX))
          << q;
  }
  TempDir dir;
  Built built;
  std::string path;
};

// In the mapped modes the method keeps using the file's memory, so the field holds the file open;
// after a plain read it has nothing to hold. Loading again in the other kind of mode must release
// the old data without harming the new.
TEST_F(DastBaseFieldAccess, DumpThenLoadInEveryModeAnswersLikeTheBuiltMethod) {
  CaptureReporter rep;
  ASSERT_EQ(built.field->dump_method(path.c_str(), &rep), 0);
  for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapLock, AceWrap::kMapTouch}) {
    DastBaseField loaded;
    EXPECT_SETUP(loaded.set_name("city"));
    EXPECT_SETUP(loaded.reconfigure(new TestEditMethod()));
    ASSERT_EQ(loaded.load_method(path.c_str(), mode, nullptr), 0) << mode;
    EXPECT_EQ(loaded.access_file() != nullptr, mode != AceWrap::kRead) << mode;
    expect_same_answers(loaded.method());
    // A second load replaces the first, and the method stays whole.
    ASSERT_EQ(loaded.load_method(path.c_str(), mode == 0 ? 1 : 0, nullptr), 0) << mode;
    expect_same_answers(loaded.method());
  }
}

TEST_F(DastBaseFieldAccess, AWrongStampGivesMinusFiveOrLower) {
  QuietReporter quiet;
  // A good dump is kept in memory, and each round writes it back with nothing but its first four
  // bytes replaced, so the stamp alone can cause the refusal.
  ASSERT_EQ(built.field->dump_method(path.c_str(), nullptr), 0);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const unsigned int stamps[] = {0x12345678u, 0xFF08015Au, 0x5A0008FFu, 0xFE08005Au};
  for (unsigned int stamp : stamps) {
    std::string damaged = bytes;
    std::memcpy(damaged.data(), &stamp, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      DastBaseField field;
      EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
      int rc = field.load_method(path.c_str(), mode, nullptr);
      // The caller gets the stamp's own result and not a general failure code.
      EXPECT_EQ(rc, AceWrap::stamp_result(stamp)) << std::hex << stamp;
      EXPECT_LE(rc, -5) << std::hex << stamp;
      EXPECT_EQ(field.access_file(), nullptr);
      // After a refused load the method is still there but finds nothing.
      EXPECT_TRUE(lookup_ids(field.method(), "anna", DastOptions::APPROX).empty());
    }
  }
  // Streaming the literal stops at its NUL, so the file holds a single byte and is too short for a
  // stamp.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "Z\0";
  DastBaseField field;
  EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
  EXPECT_LE(field.load_method(path.c_str(), AceWrap::kRead, nullptr), -1);
}

TEST_F(DastBaseFieldAccess, AMappedLoadMustReadTheWholeFile) {
  QuietReporter quiet;
  ASSERT_EQ(built.field->dump_method(path.c_str(), nullptr), 0);
  // The dump itself stays whole; the 16 extra bytes are what a mapped load must notice once it has
  // finished reading.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(16, '\0');
  for (int mode : {AceWrap::kMap, AceWrap::kMapTouch}) {
    DastBaseField field;
    EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
    CaptureReporter rep;
    EXPECT_EQ(field.load_method(path.c_str(), mode, &rep), -1);
    EXPECT_NE(rep.all().find("Could not read file '" + path +
                             "' completely. May be binary incompatibility"),
              std::string::npos)
        << rep.all();
    // The mapping is given up again and the method is left empty, not half loaded.
    EXPECT_EQ(field.access_file(), nullptr);
    EXPECT_TRUE(lookup_ids(field.method(), "anna", DastOptions::APPROX).empty());
  }
  // Read into memory, the trailing bytes are not looked at.
  DastBaseField field;
  EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
  EXPECT_EQ(field.load_method(path.c_str(), AceWrap::kRead, nullptr), 0);
}

TEST_F(DastBaseFieldAccess, WithoutMethod) {
  QuietReporter quiet;
  DastBaseField field;
  EXPECT_SETUP(field.set_name("town"));
  CaptureReporter rep;
  // Without a method each of the three operations returns -1, and making one also names the field
  // in its message.
  EXPECT_EQ(field.make_method(dir.path().c_str(), 0, &rep), -1);
  EXPECT_EQ(rep.all(), "ERROR: No method present to be made for town\n");
  EXPECT_EQ(field.load_method(path.c_str(), AceWrap::kRead, nullptr), -1);
  EXPECT_EQ(field.dump_method(path.c_str(), nullptr), -1);
}

// A method that cannot keep strings in its index.
class NoStringsMethod : public TestEditMethod {
 public:
  using TestEditMethod::make;
  // Replaces the version of make that reads a word list and answers with its refusal straight
  // away. The using declaration keeps the other overloads visible, which this override would
  // otherwise hide.
  int make(const char*, int, AceReporter*) override { return kCannotKeepStrings; }
};

TEST_F(DastBaseFieldAccess, MakeFromTheWordListOfAnyPathLength) {
  // A directory far longer than 255 characters.
  std::string deep = dir.path().string();
  // Adds 12 times 31 characters, 372 in all, to the temporary directory's path.
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(30, 'd');
  std::filesystem::create_directories(deep);
  {
    std::FILE* list = std::fopen((deep + "/city.tera").c_str(), "w");
    ASSERT_NE(list, nullptr);
    // One line per string: the base id as eight hex digits, a tab and the text. The empty string
    // is left out. Ids are those of the built field, so the answers can be compared directly.
    for (const auto& [text, id] : built.ids)
      if (!text.empty()) std::fprintf(list, "%08x\t%s\n", id, text.c_str());
    std::fclose(list);
  }
  DastBaseField field;
  EXPECT_SETUP(field.set_name("city"));
  EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
  ASSERT_GE(field.make_method(deep.c_str(), IN_INDEX_STORAGE, nullptr), 0);
  AceAttach arena;
  // The file name is the field's name with the suffix .tera inside the directory; without a
  // directory there is none.
  EXPECT_EQ(field.get_tera_name(deep.c_str(), &arena), deep + "/city.tera");
  EXPECT_EQ(field.get_tera_name(nullptr, &arena), nullptr);
  expect_same_answers(field.method());

  DastBaseField secondary;
  EXPECT_SETUP(secondary.set_name("city"));
  EXPECT_SETUP(secondary.reconfigure(new NoStringsMethod()));
  // As long as the strings need not be in the index, the refusal comes back as a return value.
  EXPECT_EQ(secondary.make_method(deep.c_str(), 0, nullptr), -2);
  CaptureReporter rep;
  try {
    // With IN_INDEX_STORAGE the strings would have no place to go, so the same refusal is thrown
    // as an exception and also reported.
    EXPECT_SETUP(secondary.make_method(deep.c_str(), IN_INDEX_STORAGE, &rep));
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    AceAttach text;
    std::string what = e.what(&text);
    EXPECT_NE(what.find("Secondary method can not store strings"), std::string::npos) << what;
  }
  EXPECT_NE(rep.all().find("Cannot make 'city'. So IN_FIELD flag cannot be used"),
            std::string::npos);
}

// Drops the power to lock memory beyond the limit, which root has.
void drop_lock_capability() {
  // Process id 0 means the calling thread. Version 3 of the interface passes 64 capability bits as
  // two 32-bit words, hence the array of two and the division and remainder by 32. CAP_IPC_LOCK is
  // 14, so bit 14 of the first word is cleared.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  // If the capabilities cannot be read they stay as they are; the probe in the caller then decides
  // what to expect.
  if (syscall(SYS_capget, &header, data) != 0) return;
  data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
  syscall(SYS_capset, &header, data);
}

TEST_F(DastBaseFieldAccess, LockedLoadUnderASmallLockLimitFailsCleanly) {
  ASSERT_EQ(built.field->dump_method(path.c_str(), nullptr), 0);
  // Runs in a child because the lowered limit and the dropped capability would carry over to the
  // tests that follow. The exit code tells what went wrong: 2 the limit could not be set, 3 wrong
  // return value, 4 the file was kept, 5 the unlocked load failed, 6 the load failed although
  // locking was not enforced.
  ChildProcess child([&](ChildProcess&) {
    QuietReporter quiet;
    drop_lock_capability();
    rlimit limit{0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 2;
    // Some runtimes (the address sanitizer's) make mlock a no-op that always succeeds; then
    // the locked load must simply work.
    std::vector<char> probe(1 << 16, 1);
    // With a limit of 0 any real mlock by an unprivileged process fails, so success here means the
    // limit is not applied.
    const bool enforced = mlock(probe.data(), probe.size()) != 0;
    if (!enforced) munlock(probe.data(), probe.size());
    DastBaseField field;
    EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
    int rc = field.load_method(path.c_str(), AceWrap::kMapLock, nullptr);
    if (!enforced) return rc == 0 && field.access_file() ? 0 : 6;
    if (rc != -3) return 3;
    if (field.access_file()) return 4;
    // The field still loads without locking.
    return field.load_method(path.c_str(), AceWrap::kMap, nullptr) == 0 ? 0 : 5;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// ---------------------------------------------------------------------------------------------
// The field block

struct MatrixCase {
  Shape shape;
  std::string describe() const {
    return std::string(shape.advanced ? "advanced" : "basic") + " storage " +
           std::to_string(shape.storage) + (shape.interval ? " interval" : "") +
           (shape.aliases ? " aliases" : "") + " generator " + std::to_string(shape.generator);
  }
};

// Gives 20 shapes: 4 storages times interval times aliases make 16 advanced ones, and 2 storages
// times aliases make 4 basic ones.
std::vector<MatrixCase> matrix() {
  std::vector<MatrixCase> out;
  for (bool advanced : {true, false})
    for (uint32_t storage : {ORIGINAL, NUMERIC, IN_INDEX_STORAGE, NOT_AT_ALL})
      for (bool interval : {false, true})
        for (bool aliases : {false, true}) {
          // Basic fields have neither intervals nor a string storage of their own.
          if (!advanced && (interval || storage == ORIGINAL || storage == NUMERIC)) continue;
          MatrixCase c;
          c.shape.advanced = advanced;
          c.shape.storage = storage;
          c.shape.interval = interval;
          c.shape.aliases = aliases;
          // Every kind of generator configuration, spread over the rest of the matrix.
          c.shape.generator = static_cast<Shape::Generator>(out.size() % 3);
          out.push_back(c);
        }
  return out;
}

// Every member that the block holds, and the lookups, equal between two fields.
void expect_same_field(const DastBaseField& a, const Built& model, const std::string& what) {
  // `a` is the field that was read, `model` the one it was saved from together with the data
  // entered. The records are checked against that data, so a mistake common to both fields still
  // shows.
  const DastBaseField& b = *model.field;
  EXPECT_STREQ(a.get_name(), b.get_name()) << what;
  EXPECT_STREQ(a.collation(), b.collation()) << what;
  EXPECT_EQ(a.get_type(), b.get_type()) << what;
  EXPECT_EQ(a.partial_freq(), b.partial_freq()) << what;
  EXPECT_EQ(a.get_num_entry_ids(), b.get_num_entry_ids()) << what;
  EXPECT_EQ(a.get_num_base_ids(), b.get_num_base_ids()) << what;
  EXPECT_EQ(a.get_all_base_ids(), b.get_all_base_ids()) << what;
  EXPECT_EQ(a.presence_mask(), b.presence_mask()) << what;
  EXPECT_EQ(a.has_intervals(), b.has_intervals()) << what;
  // Asserted, because the comparison below dereferences both generators.
  ASSERT_EQ(a.alias_gen() != nullptr, b.alias_gen() != nullptr) << what;
  if (a.alias_gen()) {
    EXPECT_TRUE(*a.alias_gen() == *b.alias_gen()) << what;
    // Reading marks the generator as coming from a file, which decides later whether a scripted
    // one may run.
    EXPECT_TRUE(a.alias_gen()->from_file) << what;
  }
  // Saving the read field again must give the same bytes, which also covers members without a
  // getter.
  EXPECT_EQ(block_of(a), block_of(b)) << what;
  for (const auto& [text, id] : model.ids) {
    if (text.empty() && b.is_basic()) continue;  // a basic field does not index ""
    EXPECT_EQ(records_by_string(a, text), model.records_of(text)) << what << " " << text;
    EXPECT_EQ(a.get_base_id(text.c_str(), nullptr), b.get_base_id(text.c_str(), nullptr))
        << what << " " << text;
    EXPECT_EQ(lookup_ids(a.method(), text.c_str(), DastOptions::APPROX),
              lookup_ids(b.method(), text.c_str(), DastOptions::APPROX))
        << what << " " << text;
  }
}

TEST(DastBaseFieldBlock, RoundTripInEveryModeOverTheMatrix) {
  TempDir dir;
  std::mt19937 rng(5);
  for (const MatrixCase& c : matrix()) {
    // Numeric storage needs values that are numbers.
    Built b = field_test::build(random_values(rng, 80, 25, c.shape.storage == NUMERIC), c.shape);
    const std::string path = dir.file("block");
    write_block(*b.field, path);
    for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapTouch}) {
      // Each loaded field and its file are gone at the end of the round, before the path is
      // written again for the next shape.
      Loaded l = read_block(path, mode);
      ASSERT_EQ(l.rc, 0) << c.describe() << " mode " << mode;
      EXPECT_EQ(l.field->is_mapped(), mode != AceWrap::kRead);
      expect_same_field(*l.field, b, c.describe() + " mode " + std::to_string(mode));
    }
  }
}

TEST(DastBaseFieldBlock, PresenceMaskOfMethodAndStorageOnly) {
  DastBaseField field;
  EXPECT_SETUP(field.set_name("zip"));
  field.set_type(ADVANCED | ORIGINAL);
  auto* method = new TestEditMethod();
  EXPECT_SETUP(field.reconfigure(method));
  // The storage is given the field's own method, so it has to be attached after the method exists.
  field.set_string_storage(std::make_shared<DastStringStorage>(method, 0));
  EXPECT_EQ(field.presence_mask(), 0x441);
  Bytes bytes = block_of(field);
  // magic, name, collation, partial frequency, then the mask.
  AceFile file;
  EXPECT_TRUE(succeeded(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  // The reads follow the order of the block; skipping one would shift everything behind it.
  file.get_int();
  AceAttach arena;
  (void)file.get_string(&arena);  // skipped; a null string reads as null
  (void)file.get_string(&arena);
  file.get_int();
  EXPECT_EQ(file.get_int(), 0x441);
}

TEST(DastBaseFieldBlock, AForeignInfoMapIsNotSaved) {
  Shape shape;
  shape.interval = true;
  Built b = field_test::build(kSmall, shape);
  // The fixture hands the interval map over as the base would: foreign only through expand.
  DastBaseField shared(b.field.get());
  // Sharing the map with a copy does not make it foreign: the original still counts it among the
  // parts it saves.
  EXPECT_EQ(b.field->presence_mask() & DastBaseField::kInfoMap, DastBaseField::kInfoMap);
  DastBaseField field;
  EXPECT_SETUP(field.set_name("city"));
  EXPECT_SETUP(field.reconfigure(new TestEditMethod()));
  // The map belongs to another field. The field therefore marks it as foreign, leaves it out of
  // its presence mask and notes in the size report that it was not saved.
  ASSERT_EQ(field.expand_intervals(b.field->info_map()), 1);
  EXPECT_TRUE(field.get_type() & FOREIGN_INFO_MAP);
  EXPECT_EQ(field.presence_mask() & DastBaseField::kInfoMap, 0);
  std::vector<std::string> labels = size_labels(field);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Not saving foreign info map"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Interval Array"), labels.end());

  Bytes bytes = block_of(field);
  AceFile file;
  EXPECT_TRUE(succeeded(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  DastBaseField read;
  ASSERT_EQ(read.read(&file), 0);
  // The read field knows nothing of the map, so it has to be handed in again by whoever owns it.
  // That works once; a second call finds a map in place and gives -1.
  EXPECT_EQ(read.info_map(), nullptr);
  EXPECT_FALSE(read.has_intervals() && !(read.get_type() & INTERVAL));
  ASSERT_EQ(read.add_foreign_interval(b.field->info_map()), 0);
  EXPECT_EQ(read.info_map(), b.field->info_map());
  EXPECT_EQ(read.add_foreign_interval(b.field->info_map()), -1);
}

// A block written by hand from its header on.
struct HandBlock {
  std::string name = "city";
  bool nul_in_name = false;  // the stored name "ab", NUL, "cd"
  // Selects the sections that bytes() writes. A bit other than kMethod and kCounts goes into the
  // header without any data behind it.
  int mask = DastBaseField::kCounts;
  // Written in place of the method's own magic, so a block can claim a class that does not exist.
  uint32_t method_magic = 0;
  // Must be set when the mask has kMethod, since bytes() then saves it.
  const TestEditMethod* method = nullptr;
  // A valid block has no more real base ids than base ids in all.
  unsigned int base_ids = 3, all_base_ids = 5;

  Bytes bytes() const {
    // One lambda serves the measuring and the writing pass, so both see the same sequence of
    // fields.
    auto save = [&](AceFile* f) {
      EXPECT_TRUE(succeeded(f->put_magic("BFLD1")));
      if (nul_in_name) {
        // put_string would end at the NUL, so the length and the bytes are written by hand: five
        // characters and the closing NUL make 6.
        f->put_int(6);
        f->write(6, "ab\0cd", 8);
      } else {
        f->put_string(name.c_str());
      }
      f->put_string("ascii");
      f->put_int(0);
      f->put_int(mask);
      f->put_int(9u);
      f->put_int(static_cast<int>(ADVANCED));
      // The method section comes before the counts, and the reader depends on that order.
      if (mask & DastBaseField::kMethod) {
        f->put_int(method_magic);
        method->save(f);
      }
      if (mask & DastBaseField::kCounts) {
        f->put_int(base_ids);
        f->put_int(all_base_ids);
      }
    };
    AceFile measure;
    measure.scan(nullptr);
    save(&measure);
    Bytes out(static_cast<size_t>(measure.get_position()) + 1);
    AceFile file;
    file.init_write(out.data(), static_cast<int64_t>(out.size()));
    save(&file);
    out.resize(static_cast<size_t>(file.get_position()));
    return out;
  }
};

// The file is local, but the field may keep pointers into `bytes`. A temporary is fine for blocks
// that hold counts alone; a block with a method or maps needs a vector that outlives the field.
int read_bytes(DastBaseField* field, const Bytes& bytes) {
  AceFile file;
  EXPECT_TRUE(succeeded(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  return field->read(&file);
}

TEST(DastBaseFieldBlock, HeaderCases) {
  QuietReporter quiet;
  TestEditMethod words;
  edit_test::VectorReader reader({{"anna", 1}, {"bert", 2}});
  words.make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "words");
  // The block of an untouched field serves as the yardstick: a failed read must leave a field that
  // saves to exactly these bytes.
  const Bytes fresh = block_of(DastBaseField());

  HandBlock plain;
  DastBaseField counted;
  ASSERT_EQ(read_bytes(&counted, plain.bytes()), 0);
  EXPECT_EQ(counted.get_num_base_ids(), 3u);
  EXPECT_EQ(counted.get_all_base_ids(), 5u);
  EXPECT_EQ(counted.get_num_entry_ids(), 9u);

  HandBlock no_counts;
  // Without the counts section both numbers read as 0xFFFFFFFF, which stands for unknown.
  no_counts.mask = 0;
  DastBaseField unknown;
  ASSERT_EQ(read_bytes(&unknown, no_counts.bytes()), 0);
  EXPECT_EQ(unknown.get_num_base_ids(), 0xFFFFFFFFu);
  EXPECT_EQ(unknown.get_all_base_ids(), 0xFFFFFFFFu);

  // A stored method nobody registered: the read fails and leaves nothing behind.
  HandBlock stranger;
  stranger.mask |= DastBaseField::kMethod;
  stranger.method_magic = static_cast<uint32_t>(magic_number("QQQQQ"));
  stranger.method = &words;
  DastBaseField refused;
  EXPECT_EQ(read_bytes(&refused, stranger.bytes()), -1);
  EXPECT_EQ(refused.method(), nullptr);
  EXPECT_EQ(block_of(refused), fresh);

  // A method configured before the read takes the block whatever magic it carries.
  DastBaseField configured;
  auto* method = new TestEditMethod();
  EXPECT_SETUP(configured.reconfigure(method));
  // Reuses the block with the unknown magic that was refused above. This time the field already
  // has a method, so the magic is not needed to create one.
  const Bytes kept = stranger.bytes();  // a block read from memory points into it
  ASSERT_EQ(read_bytes(&configured, kept), 0);
  EXPECT_EQ(configured.method(), method);
  EXPECT_EQ(lookup_ids(method, "bert", DastOptions::EXACT),
            lookup_ids(&words, "bert", DastOptions::EXACT));

  // A failed read keeps a method handed over before it (emptied), never one a read made.
  HandBlock broken = stranger;
  // The name is checked like in set_name, so one that could lead out of a directory makes the
  // whole read fail.
  broken.name = "../x";
  ASSERT_EQ(read_bytes(&configured, broken.bytes()), -1);
  EXPECT_EQ(configured.method(), method);
  EXPECT_TRUE(lookup_ids(method, "bert", DastOptions::EXACT).empty());
  Shape shape;
  Built made = field_test::build(kSmall, shape);
  const Bytes whole = block_of(*made.field);
  DastBaseField produced;
  ASSERT_EQ(read_bytes(&produced, whole), 0);
  ASSERT_NE(produced.method(), nullptr);
  EXPECT_EQ(read_bytes(&produced, broken.bytes()), -1);
  // This method was created by the read before, so it goes with the failed one; the method handed
  // over above stayed, though emptied.
  EXPECT_EQ(produced.method(), nullptr);
  EXPECT_EQ(block_of(produced), fresh);

  // Damaged headers: names that would leave the access directory, unknown section bits,
  // base-id counts that contradict each other.
  struct Damage {
    const char* what;
    HandBlock block;
  };
  std::vector<Damage> damages;
  for (const char* name : {"../x", "a/b", ""}) {
    Damage d{name, HandBlock()};
    d.block.name = name;
    damages.push_back(d);
  }
  for (int bit : {0x200, 0x2000, 0x40000000}) {
    Damage d{"unknown bit", HandBlock()};
    // Added to a mask that is otherwise fine, so the unknown bit alone must cause the refusal.
    d.block.mask |= bit;
    damages.push_back(d);
  }
  Damage nul{"NUL in the name", HandBlock()};
  nul.block.nul_in_name = true;
  damages.push_back(nul);
  Damage counts{"real base ids above all", HandBlock()};
  // One more than the five base ids in all.
  counts.block.base_ids = 6;
  damages.push_back(counts);
  for (const Damage& d : damages) {
    DastBaseField field;
    // A good read first, so that the check afterwards shows the failed read clearing what was
    // there and not merely adding nothing.
    ASSERT_EQ(read_bytes(&field, plain.bytes()), 0);  // a read replaces what was there
    EXPECT_EQ(read_bytes(&field, d.block.bytes()), -1) << d.what;
    EXPECT_EQ(block_of(field), fresh) << d.what;
    EXPECT_STREQ(field.get_name(), "") << d.what;
  }
}

TEST(DastBaseFieldBlock, AScriptedGeneratorFromAFileRunsOnlyWhenTrusted) {
  // Must live as long as the test, since generators of the scripted kind are made through it.
  ScopedScriptFactory scripts(10);
  Shape shape;
  shape.generator = Shape::kScripting;
  Built b = field_test::build(kSmall, shape);
  {
    // Configured in this process: made whatever the trust setting.
    ScopedTrustedScripts untrusted(false);
    // Still unmarked as coming from a file, so the trust setting does not matter for it.
    EXPECT_NE(b.field->make_alias_generator(nullptr), nullptr);
  }
  const Bytes bytes = block_of(*b.field);
  DastBaseField read;
  ASSERT_EQ(read_bytes(&read, bytes), 0);
  ASSERT_NE(read.alias_gen(), nullptr);
  EXPECT_TRUE(read.alias_gen()->from_file);
  {
    ScopedTrustedScripts untrusted(false);
    CaptureReporter rep;
    // The same configuration is refused once it has been read from a block, and the message names
    // the field concerned.
    EXPECT_EQ(read.make_alias_generator(&rep), nullptr);
    EXPECT_NE(rep.all().find("city"), std::string::npos) << rep.all();
  }
  ScopedTrustedScripts trusted(true);
  EXPECT_NE(read.make_alias_generator(nullptr), nullptr);
  DastBaseField copy(&read);
  ASSERT_NE(copy.alias_gen(), nullptr);
  // The copy has a generator configuration of its own, equal in content, so the two fields do not
  // share one object.
  EXPECT_NE(copy.alias_gen(), read.alias_gen());
  EXPECT_TRUE(*copy.alias_gen() == *read.alias_gen());
}

TEST(DastBaseFieldBlock, CountsMustCoverTheMaps) {
  QuietReporter quiet;
  Shape shape;
  shape.aliases = true;
  Built b = field_test::build(kSmall, shape);
  // The undamaged block reads well, so the refusals below come from the changed counts. The field
  // is a temporary and dies together with the bytes it may point into.
  ASSERT_EQ(read_bytes(std::make_unique<DastBaseField>().get(), block_of(*b.field)), 0);
  struct Case {
    const char* what;
    void (*damage)(DastBaseField&);
  };
  const Case cases[] = {
      {"fewer entry ids", [](DastBaseField& f) { f.set_num_entry_ids(3); }},
      {"fewer base ids", [](DastBaseField& f) { f.set_num_base_ids(1, 2); }},
  };
  for (const auto& c : cases) {
    Built damaged = field_test::build(kSmall, shape);
    // The maps were built for all seven records; lowering the counts afterwards leaves ids in them
    // that the counts no longer cover.
    c.damage(*damaged.field);
    const Bytes bytes = block_of(*damaged.field);  // outlives the field that may point into it
    DastBaseField field;
    EXPECT_EQ(read_bytes(&field, bytes), -1) << c.what;
    EXPECT_EQ(block_of(field), block_of(DastBaseField())) << c.what;
  }
  // A basic field's alias array names entries.
  Shape basic;
  basic.advanced = false;
  basic.storage = NOT_AT_ALL;
  basic.aliases = true;
  Built aliased = field_test::build(kSmall, basic);
  // Both counts drop to 2 while the alias array keeps the size and the entries it was built with.
  aliased.field->set_num_entry_ids(2);
  aliased.field->set_num_base_ids(2, 2);
  const Bytes bytes = block_of(*aliased.field);
  DastBaseField field;
  EXPECT_EQ(read_bytes(&field, bytes), -1);
}

// ---------------------------------------------------------------------------------------------
// Size report

// The coverage lines worked out from all list sizes at once.
std::vector<std::string> coverage_model(std::vector<int> sizes, int64_t records) {
  // `sizes` has one element per base id, empty lists included, and is taken by value because it is
  // sorted and cut here.
  const int64_t entries = static_cast<int64_t>(sizes.size());
  // Looks at the largest hundredth of the lists, 3000 at most: 1100 lists give 11, 2000 give 20.
  const int64_t m = std::min<int64_t>(entries / 100, 3000);
  std::sort(sizes.rbegin(), sizes.rend());
  sizes.resize(static_cast<size_t>(m));
  std::vector<std::string> out;
  // If this is below m, no used list was cut off, so the count is the true total and may be
  // reported as such.
  int64_t used = std::count_if(sizes.begin(), sizes.end(), [](int s) { return s > 0; });
  char line[200];
  if (used < m) {
    std::snprintf(line, sizeof line,
                  "Number of actually used aliases is extremely low, only %i of %i are "
                  "associated with a record",
                  static_cast<int>(used), static_cast<int>(entries));
    out.push_back(line);
  }
  // For every tenth the first prefix that reaches it; prefixes reaching several share a line.
  std::map<size_t, int> highest;
  for (int p = 10; p <= 100; p += 10) {
    int64_t sum = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
      sum += sizes[k];
      // Worked in whole numbers to avoid rounding. With 200 records and sizes 50 and 30, the first
      // list covers 25% and reaches 10 and 20; both together cover 40% and reach 30 and 40.
      if (sum * 100 >= p * records) {
        // A later tenth overwrites an earlier one reached by the same prefix. The example gives
        // two lines: 20% with threshold 50 and 40% with threshold 30, the threshold being the
        // smallest list in the prefix.
        highest[k] = p;
        break;
      }
    }
  }
  for (const auto& [k, p] : highest) {
    std::snprintf(line, sizeof line,
                  k == 0 ? "%d frequent entry covers %d%% of records using threshold %d"
                         : "%d frequent entries cover %d%% of records using threshold %d",
                  static_cast<int>(k + 1), p, sizes[k]);
    out.push_back(line);
    // The first line at 90% or more is the last one.
    if (p >= 90) break;
  }
  return out;
}

std::vector<std::string> coverage_lines(const DastBaseField& field) {
  std::vector<std::string> out;
  // Matches both the singular and the plural wording.
  for (const std::string& l : size_labels(field))
    if (l.find("frequent entr") != std::string::npos ||
        l.find("extremely low") != std::string::npos)
      out.push_back(l);
  return out;
}

TEST(DastBaseFieldSize, CoverageAgainstAllSizes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 6; ++round) {
    // Skewed frequencies over 1,100 to 2,600 strings.
    const int strings = 1100 + static_cast<int>(rng() % 1500);
    std::vector<std::string> values;
    // Starts at 1 because base id 0 is the empty string's, so the map ends up with as many keys as
    // `strings` says.
    for (int s = 1; s < strings; ++s) {
      // Three strings in a hundred start from 4000 copies instead of 30, and the divisor tends to
      // grow with s, which gives a few very long lists. Odd rounds replace this by one to three
      // copies each, where a hundredth of the lists covers little.
      int copies = 1 + static_cast<int>((rng() % 100 < 3 ? 4000 : 30) / (1 + rng() % (s + 1)));
      if (round % 2) copies = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < copies; ++k) values.push_back("w" + std::to_string(s));
    }
    Shape shape;
    shape.storage = NOT_AT_ALL;
    Built b = field_test::build(values, shape);
    const AceIdMap& map = *b.field->base_to_entry();
    std::vector<int> sizes;
    for (uint32_t key = 0; key < map.numKeys; ++key) sizes.push_back(map.get(key).count);
    ASSERT_GE(sizes.size(), 1100u);
    // Entry ids start at 0, so the count is the highest one plus one.
    const int64_t records = map.maxValue + 1;
    EXPECT_EQ(coverage_lines(*b.field), coverage_model(sizes, records)) << round;
    std::vector<std::string> labels = size_labels(*b.field);
    EXPECT_NE(std::find(labels.begin(), labels.end(),
                        "Number of entries: " + std::to_string(sizes.size())),
              labels.end());
  }
}

TEST(DastBaseFieldSize, FewUsedListsAndTheOtherInfos) {
  field_test::IdLists lists;
  lists.reserve(2000);
  // Base ids 100 to 500 get 3, 6, 9, 12 and 15 entries; together with base id 1999 that makes 6
  // used lists where 2000 / 100 = 20 are looked at.
  for (uint32_t key = 1; key <= 5; ++key)
    for (uint32_t e = 0; e < key * 3; ++e) lists.add(key * 100, key * 50 + e);
  lists.add(1999, 7);
  DastBaseField field;
  EXPECT_SETUP(field.set_name("sparse"));
  field.set_type(ADVANCED);
  auto map = lists.build();
  field.set_base_to_entry(map);
  // The highest entry is 5 * 50 + 14 = 264, so there are 265. The lists of 15 and 12 entries
  // together just reach 10% of them.
  field.set_num_entry_ids(map->maxValue + 1);
  std::vector<int> sizes;
  for (uint32_t key = 0; key < map->numKeys; ++key) sizes.push_back(map->get(key).count);
  std::vector<std::string> lines = coverage_lines(field);
  EXPECT_EQ(lines, coverage_model(sizes, map->maxValue + 1));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "Number of actually used aliases is extremely low, only 6 of 2000 are associated "
            "with a record");

  Shape basic;
  basic.advanced = false;
  basic.storage = NOT_AT_ALL;
  for (bool aliases : {false, true}) {
    basic.aliases = aliases;
    Built b = field_test::build(kSmall, basic);
    std::vector<std::string> labels = size_labels(*b.field);
    auto has = [&](const std::string& l) {
      return std::find(labels.begin(), labels.end(), l) != labels.end();
    };
    if (aliases) {
      EXPECT_TRUE(has("Number of records with aliases: 1"));
      // One alias over 8 entry ids, the seven records and id 0, gives 0.125.
      EXPECT_TRUE(has("Average number of aliases: 0.125"));
    } else {
      EXPECT_TRUE(has("Entries map 1:1 to records without any aliases."));
    }
  }
  Shape advanced;
  advanced.aliases = true;
  Built b = field_test::build(kSmall, advanced);
  // The proportion 1.333 is 8 / 6, again with entry id 0 counted.
  std::vector<std::string> labels = size_labels(*b.field);
  // Four strings and two aliases over seven records.
  for (const char* l : {"Number of entries: 6", "Proportion num. records/num. entries: 1.333",
                        "Number of aliases defined: 2"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST(DastBaseFieldLookup, BaseIdsOfEveryStorage) {
  QuietReporter quiet;
  std::mt19937 rng(8);
  for (uint32_t storage : {ORIGINAL, NUMERIC, IN_INDEX_STORAGE, NOT_AT_ALL}) {
    Shape shape;
    shape.storage = storage;
    Built b = field_test::build(random_values(rng, 120, 30, storage == NUMERIC), shape);
    // The empty string is base id 0 in every storage, while a null text has no base id.
    EXPECT_EQ(b.field->get_base_id("", nullptr), 0) << storage;
    EXPECT_EQ(b.field->get_base_id(nullptr, nullptr), -1) << storage;
    for (const auto& [text, id] : b.ids)
      EXPECT_EQ(b.field->get_base_id(text.c_str(), nullptr), id) << storage << " " << text;
    EXPECT_EQ(b.field->get_base_id(storage == NUMERIC ? "99999999" : "qqqqqq", nullptr), -1);
  }
  // Without a method and a storage to ask, nothing is found.
  DastBaseField bare;
  bare.set_type(ADVANCED);
  EXPECT_EQ(bare.get_base_id("anna", nullptr), -1);
  // The empty string needs neither method nor storage, so even a bare field knows it.
  EXPECT_EQ(bare.get_base_id("", nullptr), 0);
}

TEST(DastBaseFieldLookup, RecordsOfAStringAgainstTheEnteredData) {
  QuietReporter quiet;
  std::mt19937 rng(21);
  for (const MatrixCase& c : matrix()) {
    // Several sizes for each shape, from 40 to 239 records over 5 to 44 words, so lists of
    // different lengths occur.
    for (int round = 0; round < 3; ++round) {
      Built b = field_test::build(
          random_values(rng, 40 + static_cast<int>(rng() % 200), 5 + static_cast<int>(rng() % 40),
                        c.shape.storage == NUMERIC),
          c.shape);
      for (const auto& [text, id] : b.ids) {
        if (text.empty() && !c.shape.advanced) continue;  // a basic field does not index ""
        ASSERT_EQ(records_by_string(*b.field, text), b.records_of(text))
            << c.describe() << " '" << text << "'";
      }
      EXPECT_TRUE(records_by_string(*b.field, "qqqqqq").empty());
    }
  }
  // A basic field that cannot be scanned is not asked.
  Shape basic;
  basic.advanced = false;
  basic.storage = NOT_AT_ALL;
  Built b = field_test::build(kSmall, basic);
  // Only the bit is taken away; the method could still answer, yet the field refuses with -1
  // instead of reporting 0 records.
  b.field->set_type(b.field->get_type() & ~static_cast<uint32_t>(SCANNABLE));
  AceAttach arena;
  uint32_t* records = nullptr;
  EXPECT_EQ(b.field->get_records_by_string("anna", &records, &arena, nullptr), -1);
}

TeraResult* result_with(int q, std::vector<std::vector<uint32_t>> cands, int other_q) {
  auto* r = new TeraResult("q", 0, 100, 255, nullptr);
  // The candidates point at these id lists instead of copying them, so the lists must outlive the
  // result. Growing the outer vector moves the inner ones, which leaves their buffers where they
  // are and the pointers valid.
  static std::vector<std::vector<uint32_t>> keep;
  for (auto& ids : cands) {
    keep.push_back(ids);
    r->add(q, new TeraCand(static_cast<int>(keep.back().size()), keep.back().data(), "x"));
  }
  // A candidate at a lower quality, whose id 77 must not turn up in the summary.
  r->add(other_q, new TeraCand(77u, "low"));
  return r;
}

TEST(DastBaseFieldLookup, ExactHitSummaryIsSortedAndKeepsRepeats) {
  AceAttach arena;
  uint32_t* ids = nullptr;
  // No graph counts as no hits.
  EXPECT_EQ(DastBaseField::get_exact_hit_summary(nullptr, &ids, &arena), 0);
  TeraScanGraph graph(result_with(255, {{9, 4}, {4}}, 200), "q", 0);
  TeraScanGraph::Edge* second = graph.create_edge(0, 1, "q", 1, 0, 0);
  ASSERT_NE(second, nullptr);
  second->result->add(255, new TeraCand(2u, "y"));
  // A result whose best group is below 255 gives nothing.
  TeraScanGraph::Edge* third = graph.create_edge(0, 1, "q", 2, 0, 0);
  third->result->add(254, new TeraCand(1u, "z"));
  // Collects the ids at 255 from all edges: 9, 4 and 4 from the first, 2 from the second. The 77
  // at 200 and the 1 at 254 stay out.
  int n = DastBaseField::get_exact_hit_summary(&graph, &ids, &arena);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), (std::vector<uint32_t>{2, 4, 4, 9}));
}

TEST(DastBaseFieldLookup, InitialAndEmptyCandidates) {
  Shape shape;
  Built b = field_test::build(kSmall, shape);
  AceAttach arena;
  // Neither the empty string nor an unknown value gives a candidate to start from.
  EXPECT_EQ(b.field->get_initial_candidate("", "q", &arena), nullptr);
  EXPECT_EQ(b.field->get_initial_candidate("nobody", "q", &arena), nullptr);
  std::unique_ptr<TeraCand> anna(b.field->get_initial_candidate("anna", "ana", &arena));
  ASSERT_NE(anna, nullptr);
  // Still the base id and not an entry: the candidate has not been resolved. Its text is the
  // value, a bar and the query.
  EXPECT_EQ(anna->get_resolved(), b.ids["anna"]);
  EXPECT_STREQ(anna->string, "anna|ana");

  // Advanced: the entries of base id 0 (records 3, sorted into entry 3 of this field).
  std::unique_ptr<TeraCand> blank(b.field->get_empty_candidate(&arena));
  ASSERT_NE(blank, nullptr);
  EXPECT_FALSE(blank->is_frequent());
  EXPECT_STREQ(blank->string, "-BLANK-");
  const uint32_t* ids = nullptr;
  ASSERT_EQ(blank->get(&ids), 1);
  EXPECT_EQ(ids[0], 3u);

  // The lone entry 0 marks a frequent value.
  DastBaseField frequent;
  frequent.set_type(ADVANCED);
  field_test::IdLists lists;
  // An empty value with entry 0 alone stands for too many entries to list, so the candidate
  // carries no ids that could be used.
  lists.add(0, 0);
  lists.add(1, 4);
  frequent.set_base_to_entry(lists.build());
  std::unique_ptr<TeraCand> f(frequent.get_empty_candidate(&arena));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_frequent());
  EXPECT_STREQ(f->string, "-BLANK-");

  Shape basic;
  basic.advanced = false;
  basic.storage = NOT_AT_ALL;
  Built bb = field_test::build(kSmall, basic);
  // A basic field does not index the empty string, so it cannot name the record that has it and
  // gives a frequent candidate instead.
  std::unique_ptr<TeraCand> g(bb.field->get_empty_candidate(&arena));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->is_frequent());
  EXPECT_STREQ(g->string, "-BLANK-");
}

TEST(DastBaseFieldLookup, ScanEmptyString) {
  DastBaseField field;
  field.set_type(ADVANCED);
  for (bool append : {false, true}) {
    TeraResult result("street", 0, 100, 255, nullptr);
    if (append) result.flags |= TERA_RESULT_APPEND_QUERY;
    result.add(200, new TeraCand(5u, "main"));
    // Sets the high-first flag, which must be cleared once a candidate of another quality has been
    // added.
    result.high_first();
    // The query passed in differs from the result's own "street" so that the text shows which one
    // is used.
    EXPECT_EQ(field.scan_empty_string(120, &result, "stret"), 1);
    EXPECT_FALSE(result.flags & TERA_RESULT_HIGH_FIRST);
    TeraCand* empty = result.find_any([](int q, const TeraCand* c) { return q == 120; });
    ASSERT_NE(empty, nullptr);
    // Base id 0, the empty string, not yet resolved to entries.
    EXPECT_EQ(empty->get_resolved(), 0u);
    EXPECT_STREQ(empty->string, append ? "-BLANK-|stret" : "");
  }
  // Over a graph: every edge result that takes the quality, with its own query text.
  TeraScanGraph graph(new TeraResult("main", 0, 100, 255, nullptr), "main", 0);
  TeraScanGraph::Edge* open = graph.get_node(0)->edges;
  open->result->flags |= TERA_RESULT_APPEND_QUERY;
  TeraScanGraph::Edge* strict = graph.create_edge(0, 1, "main", 1, 0, 0);
  ASSERT_NE(strict, nullptr);
  // Above the 120 asked for, so this edge must stay empty while the other one takes the candidate.
  // The call still returns 1.
  strict->result->min_value = 150;
  EXPECT_EQ(field.scan_empty_string(120, &graph), 1);
  auto any = [](int, const TeraCand*) { return true; };
  TeraCand* blank = open->result->find_any(any);
  ASSERT_NE(blank, nullptr);
  EXPECT_STREQ(blank->string, "-BLANK-|main");
  EXPECT_EQ(strict->result->find_any(any), nullptr);
}

TEST(DastBaseFieldLookup, CopySharesThePartsAndOutlivesTheOriginal) {
  Shape shape;
  shape.interval = true;
  shape.aliases = true;
  shape.storage = IN_INDEX_STORAGE;
  Built b = field_test::build(kSmall, shape);
  // Compared with the count after copying: the copy takes one reference to the map instead of
  // duplicating it.
  const int refs = b.field->info_map()->refcount();
  auto copy = std::make_unique<DastBaseField>(b.field.get());
  EXPECT_EQ(b.field->info_map()->refcount(), refs + 1);
  EXPECT_EQ(copy->method(), b.field->method());
  EXPECT_EQ(block_of(*copy), block_of(*b.field));
  // From here on the copy is the sole user, so any part it had merely borrowed would now be gone.
  b.field.reset();
  EXPECT_EQ(records_by_string(*copy, "anna"), b.records_of("anna"));
  // Real ids, then the alias ids up to the number of all base ids.
  for (const auto& [text, id] : b.ids)
    EXPECT_EQ(copy->is_alias_cand(id), b.alias_of.count(text) == 1) << text;
  // The first id past the end belongs to no string and is not an alias either.
  EXPECT_FALSE(copy->is_alias_cand(copy->get_all_base_ids()));
  const uint32_t* pairs = nullptr;
  EXPECT_TRUE(copy->has_global_aliases());
  // The return value counts numbers, not pairs: one alias gives 2, the target's base id and its
  // value.
  EXPECT_EQ(copy->get_global_aliases(b.ids[field_test::alias_text("anna")], &pairs), 2);
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs[0], b.ids["anna"]);
}

}  // namespace
