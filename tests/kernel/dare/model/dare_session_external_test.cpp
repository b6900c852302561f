/*
 * Saves one object per class into a temporary directory, loads the files through
 * DareSessionExternal::add() and checks lookups, refusals, the reference count and use from
 * several threads. SavedObjects comes first in each test, since its files are the input. A
 * registry starts with one reference and is released through unref(), which returns the references
 * left. SamplePersisted::live serves as the instance count that shows whether a load left an
 * object behind or the last release destroyed it.
 */
#include "kernel/dare/model/dare_session_external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/store/tera_index.h"
#include "testing/edit_index_fixture.h"
#include "testing/list_reader.h"
#include "testing/persisted_sample.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

const char* const kWords[] = {"berlin", "bremen", "hamburg", "koeln"};
const char* const kPhrases[] = {"old town", "river side", "main street"};

// A file that cannot be opened reads as an empty string, so callers that cut the bytes must check
// the size first.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are on file before add()
// opens the path.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One saved file per class: an edit index, an automaton, a string table, a multi-word index
// and a test class.
struct SavedObjects {
  // Declared before the paths because their initialisers call dir.file(); members are initialised
  // in declaration order.
  TempDir dir;
  std::string edit = dir.file("streets.edit");
  std::string automaton = dir.file("cities.auto");
  std::string table = dir.file("names.idx");
  std::string sample = dir.file("sample.bin");
  std::string multi = dir.file("phrases.multi");
  // Slot count at the time of saving, compared with the count of the loaded index.
  int edit_entries = 0;

  // Uses EXPECT rather than ASSERT because a constructor cannot contain gtest's fatal assertions.
  // A failed build or dump is recorded and the remaining files are still written.
  SavedObjects() {
    QuietReporter quiet;  // the builders' progress lines
    std::vector<std::string> words(std::begin(kWords), std::end(kWords));
    auto index = edit_test::build(edit_test::numbered(words), nullptr);
    EXPECT_GE(index->dump(edit.c_str(), nullptr), 0);
    edit_entries = index->num_entries();

    TeraAuto automaton_index;
    std::vector<std::pair<std::string, uint32_t>> lines;
    // Each word gets the id 10 plus its position, so "bremen" at position 1 has id 11, which the
    // lookup test expects.
    for (size_t i = 0; i < words.size(); ++i) lines.emplace_back(words[i], 10 + i);
    tera_test::ListReader reader(lines);
    EXPECT_GE(automaton_index.make(&reader, nullptr, 70, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_GE(automaton_index.dump(automaton.c_str(), nullptr), 0);

    TeraIndex strings;
    // The count is the length of kWords and has to change with it.
    EXPECT_EQ(strings.make(4, kWords, 0, 0, nullptr), 0);
    EXPECT_EQ(strings.dump(table.c_str(), nullptr), 0);

    auto map = tera_test::letters_map();
    TeraMulti phrases(map.get(), ' ', nullptr, false);
    std::vector<edit_test::Line> phrase_lines;
    // Covers the three entries of kPhrases; a phrase added there needs this bound raised too.
    for (uint32_t i = 0; i < 3; ++i) phrase_lines.push_back({kPhrases[i], 20 + i});
    edit_test::VectorReader source(phrase_lines);
    ReaderWordsReader phrase_reader(&source, dir.file("phrases.chunk").c_str());
    EXPECT_EQ(phrases.make_reader(&phrase_reader, nullptr, ' ', 0, 0, TeraMulti::kMakeInfo, nullptr,
                                  0, 50, 0, nullptr, nullptr, nullptr, AceReporter::null()),
              0);
    EXPECT_EQ(phrases.dump(multi.c_str(), nullptr), 0);

    SamplePersisted s;
    s.set({1, 2, 3, 4, 5, 6, 7, 8}, "sample", 0.5);
    EXPECT_EQ(s.dump(sample.c_str(), nullptr), 0);
  }
};

// Releases the registry when destroyed, as a template's configuration does.
struct Holder {
  DareSessionExternal* registry;
  // ref() returns the registry it counted, so taking the reference and storing the pointer are one
  // step.
  explicit Holder(DareSessionExternal* r) : registry(r->ref()) {}
  ~Holder() { registry->unref(); }
};

// Reads content back from each object, not just a non-null pointer, so a name that led to another
// object of the same class would show.
TEST(DareSessionExternal, GetsEachObjectByNameAndClass) {
  SavedObjects saved;
  auto* registry = new DareSessionExternal();
  EXPECT_EQ(registry->add("streets", saved.edit.c_str()), 0);
  EXPECT_EQ(registry->add("cities", saved.automaton.c_str()), 0);
  EXPECT_EQ(registry->add("names", saved.table.c_str()), 0);
  EXPECT_EQ(registry->add("phrases", saved.multi.c_str()), 0);
  EXPECT_EQ(registry->size(), 4);

  // The class key is the typeid name of a pointer to the class, not of the class itself. Lookups
  // must use the same form.
  const char* edit_class = typeid(TeraEdit*).name();
  const char* auto_class = typeid(TeraAuto*).name();
  const char* table_class = typeid(TeraIndex*).name();
  EXPECT_STREQ(registry->get_class_name("streets"), edit_class);

  AceAttach arena;
  // get() returns the common AceWrap base, and static_cast checks nothing at run time. The class
  // name passed in has to belong to the type cast to.
  auto* edit = static_cast<TeraEdit*>(registry->get("streets", edit_class));
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(edit->num_entries(), saved.edit_entries);
  std::set<std::string> entries;
  // Slots for which get_entry() gives null are passed over, and collecting into a set makes the
  // slot order irrelevant.
  for (int slot = 0; slot < edit->num_entries(); ++slot)
    if (const char* e = edit->get_entry(slot, &arena)) entries.insert(e);
  EXPECT_EQ(entries, (std::set<std::string>(std::begin(kWords), std::end(kWords))));

  auto* automaton = static_cast<TeraAuto*>(registry->get("cities", auto_class));
  ASSERT_NE(automaton, nullptr);
  int count = 0;
  const uint32_t* ids = nullptr;
  ASSERT_GE(automaton->get_infos("bremen", &count, &ids), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ids[0], 11u);

  auto* table = static_cast<TeraIndex*>(registry->get("names", table_class));
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table->get_line(3, &arena), "koeln");

  auto* phrases = static_cast<TeraMulti*>(registry->get("phrases", typeid(TeraMulti*).name()));
  ASSERT_NE(phrases, nullptr);
  std::set<std::string> records;
  // Reading starts at record 1; record 0 is left out of the comparison.
  for (uint32_t n = 1; n < phrases->num_records(); ++n)
    if (const char* text = phrases->get_multiword(n, &arena)) records.insert(text);
  std::set<std::string> expected;  // a record reads back behind its leading separator
  for (const char* p : kPhrases) expected.insert(std::string(" ") + p);
  EXPECT_EQ(records, expected);

  // Another class name, an unknown name, missing arguments: none.
  EXPECT_EQ(registry->get("streets", auto_class), nullptr);
  // The plain class name does not match, since the key is the pointer type's typeid name.
  EXPECT_EQ(registry->get("streets", "TeraEdit"), nullptr);
  EXPECT_EQ(registry->get("cities", table_class), nullptr);
  // "street" is a prefix of "streets", so this shows that names are compared whole.
  EXPECT_EQ(registry->get("street", edit_class), nullptr);
  EXPECT_EQ(registry->get(nullptr, edit_class), nullptr);
  EXPECT_EQ(registry->get("streets", nullptr), nullptr);
  EXPECT_EQ(registry->unref(), 0);
}

TEST(DareSessionExternal, SecondAddOfANameKeepsTheFirst) {
  SavedObjects saved;
  auto* registry = new DareSessionExternal();
  ASSERT_EQ(registry->add("streets", saved.edit.c_str()), 0);
  // Kept to compare identity later: the same pointer after the refused adds means the first object
  // was neither replaced nor loaded again.
  AceWrap* first = registry->get("streets", typeid(TeraEdit*).name());
  int live = SamplePersisted::live;
  // The refused file holds another class, so the live count and the lookup by that class both show
  // whether anything of it stayed.
  EXPECT_EQ(registry->add("streets", saved.sample.c_str()), -1);
  EXPECT_EQ(registry->add("streets", saved.edit.c_str()), -1);
  EXPECT_EQ(SamplePersisted::live, live);
  EXPECT_EQ(registry->get("streets", typeid(TeraEdit*).name()), first);
  EXPECT_EQ(registry->get("streets", typeid(SamplePersisted*).name()), nullptr);
  EXPECT_EQ(registry->size(), 1);
  registry->unref();
}

// Every bad file gives -1 and leaves nothing behind: no entry, no object (the sanitizer's leak
// check sees the rest).
TEST(DareSessionExternal, BadFilesAreRefused) {
  QuietReporter quiet;
  SavedObjects saved;
  const std::string whole_edit = read_bytes(saved.edit);
  const std::string whole_sample = read_bytes(saved.sample);
  // Guards the cuts below: substr(4) throws on a string shorter than 4 bytes, and the other pieces
  // would not differ as intended.
  ASSERT_GT(whole_edit.size(), 16u);
  struct Case {
    const char* name;
    std::string bytes;  // written to the file; "<dir>" makes a directory, "<none>" nothing
  };
  std::string no_stamp = whole_edit.substr(4);
  std::string other_stamp = whole_edit;
  // Flips four bits of the first byte and leaves the length and all later bytes as they were.
  other_stamp[0] ^= 0x5A;
  std::string unknown_tag = whole_sample;
  // Overwrites bytes 8 to 11 in place, so the file keeps its size and only the tag differs.
  unknown_tag.replace(8, 4, "\x01\x02\x03\x04", 4);
  const Case cases[] = {
      {"empty", ""},
      {"no-stamp", no_stamp},
      {"other-stamp", other_stamp},
      {"stamp-only", whole_edit.substr(0, 8)},
      {"truncated-edit", whole_edit.substr(0, whole_edit.size() / 2)},
      {"truncated-sample", whole_sample.substr(0, whole_sample.size() - 12)},
      {"unknown-tag", unknown_tag},
      {"text", "berlin\nbremen\n"},
      {"directory", "<dir>"},
      {"missing", "<none>"},
  };
  auto* registry = new DareSessionExternal();
  int live = SamplePersisted::live;
  for (const Case& c : cases) {
    std::string path = saved.dir.file(std::string(c.name) + ".bin");
    if (c.bytes == "<dir>")
      std::filesystem::create_directory(path);
    else if (c.bytes != "<none>")
      write_bytes(path, c.bytes);
    // The case name serves as both file name and entry name, so each refusal is tested under a
    // name of its own.
    EXPECT_EQ(registry->add(c.name, path.c_str()), -1) << c.name;
    EXPECT_EQ(registry->get_class_name(c.name), nullptr) << c.name;
    EXPECT_EQ(SamplePersisted::live, live) << c.name;
  }
  EXPECT_EQ(registry->size(), 0);
  EXPECT_EQ(registry->add(nullptr, saved.edit.c_str()), -1);
  // The name stays free after this refusal: the intact file is added under "streets" further down.
  EXPECT_EQ(registry->add("streets", nullptr), -1);

  // A pipe is refused without reading from it.
  std::string fifo = saved.dir.file("pipe");
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened it
  // that way would hang here rather than fail.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(registry->add("pipe", fifo.c_str()), -1);

  // The intact files still load after all that.
  EXPECT_EQ(registry->add("streets", saved.edit.c_str()), 0);
  EXPECT_EQ(registry->add("sample", saved.sample.c_str()), 0);
  EXPECT_EQ(SamplePersisted::live, live + 1);
  auto* sample =
      static_cast<SamplePersisted*>(registry->get("sample", typeid(SamplePersisted*).name()));
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->name(), "sample");
  registry->unref();
  // Releasing the one reference destroys the registry together with the sample it loaded.
  EXPECT_EQ(SamplePersisted::live, live);
}

TEST(DareSessionExternal, SharedRegistryLivesUntilTheLastHolder) {
  SavedObjects saved;
  int live = SamplePersisted::live;
  auto* registry = new DareSessionExternal();
  ASSERT_EQ(registry->add("sample", saved.sample.c_str()), 0);
  // Two holders on top of the initial reference make 3, so the loader's unref() leaves 2, the
  // first reset 1 and the second 0.
  auto first = std::make_unique<Holder>(registry);
  auto second = std::make_unique<Holder>(registry);
  EXPECT_EQ(registry->unref(), 2);  // the loader lets go
  first.reset();
  EXPECT_EQ(registry->ref_count(), 1);
  EXPECT_NE(second->registry->get("sample", typeid(SamplePersisted*).name()), nullptr);
  EXPECT_EQ(SamplePersisted::live, live + 1);
  second.reset();
  // The registry is gone by now; the static counter can still be read, the pointer cannot be used.
  EXPECT_EQ(SamplePersisted::live, live);
}

// Templates of one load are made and destroyed on several threads; readers run meanwhile.
TEST(DareSessionExternal, CountAndLookupsAcrossThreads) {
  SavedObjects saved;
  auto* registry = new DareSessionExternal();
  ASSERT_EQ(registry->add("streets", saved.edit.c_str()), 0);
  ASSERT_EQ(registry->add("names", saved.table.c_str()), 0);
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  // Odd threads look up "streets" and even ones "names". All adds are finished before the threads
  // start, so just counting and lookups overlap.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const char* name = t % 2 ? "streets" : "names";
      const char* cls = t % 2 ? typeid(TeraEdit*).name() : typeid(TeraIndex*).name();
      for (int i = 0; i < 20000; ++i) {
        // Takes and drops a reference in each round. The test's own reference keeps the count
        // above zero throughout, and a lost update would leave it different from 1 after the
        // joins.
        Holder hold(registry);
        if (!registry->get(name, cls)) ++misses;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(registry->ref_count(), 1);
  EXPECT_EQ(registry->unref(), 0);
}

}  // namespace
