/*
 * Checks how detectors and methods are found, built, saved and reconfigured through their common
 * interfaces. Records made by static initialisers tie a name and a magic to a factory, in one
 * registry for methods and one for detectors. StubMethod and ExtendedMethod bring out what the
 * base classes do by themselves, while TestEditMethod gives real answers, so that two ways of
 * getting a method can be compared query by query. A saved method has its magic in front, which
 * picks the class before the contents are read. Option parsers have lists of their own, also
 * searched by name.
 */
#include "kernel/dast/frame/dast_method.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method_stubs.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"
#include "testing/vector_reader.h"

namespace {

using Methods = MagicConstructor<DastBaseMethod>;
using Detectors = MagicConstructor<DastDetectorInterface>;

// Magics are held as 32 bits by magic() and the records, so the value is cast in the same way
// before it is compared.
uint32_t magic_of(const char* tag) {
  return static_cast<uint32_t>(magic_number(tag));
}

// A detector that is no method.
class PlainDetector : public DastDetectorInterface {
 public:
  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  int make(TeraReader*, int, AceReporter*, const char*) override { return 0; }
  int clean() override { return 0; }
  uint32_t magic() const override { return magic_of("PLAIN"); }
  const char* get_name() const override { return "PLAIN"; }
  int reconfigure(const DastDetectorInterface*) override { return 0; }
  const TeraMap* get_map() const override { return nullptr; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  int is_parallelizable() const override { return 0; }
};

}  // namespace

TEST(DastMethodRegistry, CreateByNameInAnyCase) {
  // The case of the requested name doesn't matter, while get_name keeps its one spelling. Both
  // registries are asked, since TestEditMethod is registered as a method and as a detector.
  for (const char* name : {"testedit", "TestEdit", "TESTEDIT"}) {
    std::unique_ptr<DastBaseMethod> method(Methods::create(name));
    ASSERT_NE(dynamic_cast<TestEditMethod*>(method.get()), nullptr) << name;
    EXPECT_STREQ(method->get_name(), "TESTEDIT");
    std::unique_ptr<DastDetectorInterface> detector(Detectors::create(name));
    EXPECT_NE(dynamic_cast<TestEditMethod*>(detector.get()), nullptr) << name;
  }
  // Two creations give two objects.
  std::unique_ptr<DastBaseMethod> a(Methods::create("TESTEDIT")), b(Methods::create("TESTEDIT"));
  EXPECT_NE(a.get(), b.get());
  // "TESTEDI" is one letter short and "TESTEDITX" one too long: the whole name has to match, not
  // just its beginning.
  for (const char* name : {"", "NOSUCH", "TESTEDI", "TESTEDITX"}) {
    EXPECT_EQ(Methods::create(name), nullptr) << name;
    EXPECT_EQ(Detectors::create(name), nullptr) << name;
  }
  EXPECT_EQ(Methods::create(nullptr), nullptr);
  // The lane method registered only as a method.
  EXPECT_EQ(Detectors::create("LANE"), nullptr);
}

TEST(DastMethodRegistry, ProduceByMagic) {
  std::unique_ptr<DastBaseMethod> method(Methods::produce(magic_of("TSTED")));
  ASSERT_NE(dynamic_cast<TestEditMethod*>(method.get()), nullptr);
  EXPECT_EQ(method->magic(), magic_of("TSTED"));
  std::unique_ptr<DastDetectorInterface> detector(Detectors::produce(magic_of("TSTED")));
  EXPECT_NE(dynamic_cast<TestEditMethod*>(detector.get()), nullptr);
  // An unknown magic, zero included, gives null, so a caller has to check the result before using
  // it.
  EXPECT_EQ(Methods::produce(magic_of("NOSUC")), nullptr);
  EXPECT_EQ(Methods::produce(0), nullptr);
}

// A lower-case registration from another translation unit is stored upper-cased and so found
// by every spelling.
TEST(DastMethodRegistry, LowerCaseRegistrationFromAnotherUnitIsFound) {
  for (const char* name : {"lane", "Lane", "LANE"}) {
    std::unique_ptr<DastBaseMethod> method(Methods::create(name));
    ASSERT_NE(method, nullptr) << name;
    EXPECT_STREQ(method->get_name(), "LANE");
  }
  bool listed = false;
  // With null, get_constructors adds nothing and gives the head of the list; with a record it
  // registers that record.
  for (Methods* r = Methods::get_constructors(nullptr); r; r = r->next)
    if (r->magic == magic_of("LANEM")) {
      EXPECT_STREQ(r->name, "LANE");
      listed = true;
    }
  EXPECT_TRUE(listed);
}

TEST(DastMethodRegistry, LaterRecordShadowsTheEarlier) {
  // Static objects of one unit are initialised in the order of their definition, so generation 2
  // is registered after generation 1. It has to hide the earlier record in a search by name and by
  // magic alike.
  std::unique_ptr<DastBaseMethod> by_name(Methods::create("shadow"));
  std::unique_ptr<DastBaseMethod> by_magic(Methods::produce(magic_of("SHADW")));
  ASSERT_NE(dynamic_cast<ShadowMethod*>(by_name.get()), nullptr);
  ASSERT_NE(dynamic_cast<ShadowMethod*>(by_magic.get()), nullptr);
  EXPECT_EQ(static_cast<ShadowMethod*>(by_name.get())->generation, 2);
  EXPECT_EQ(static_cast<ShadowMethod*>(by_magic.get())->generation, 2);

  // A record registered again stays where it is.
  Methods* head = Methods::get_constructors(nullptr);
  Methods* second = head->next;
  // Registering a linked record again must not change the links: putting it in front once more
  // could cut off other records or close the list into a ring.
  EXPECT_EQ(Methods::get_constructors(second), head);
  EXPECT_EQ(head->next, second);
}

// Every default of the interfaces, in one table.
TEST(DastMethodInterface, Defaults) {
  StubMethod method;
  CaptureReporter rep;
  SnapshotIter* no_iter = nullptr;
  struct Case {
    const char* what;
    long long got;
    long long expected;
  };
  // The calls run while the table is being set up; the loop below only compares. The 17 comes back
  // because the default add_instant_item returns the info it was given. Pointer results become 0
  // or 1 through the comparison with null.
  const Case cases[] = {
      {"add_instant_item", method.add_instant_item(17, "x", &rep), 17},
      {"snapshot_len", method.snapshot_len(), 0},
      {"create_snapshot", method.create_snapshot(no_iter), 0},
      {"activate_snapshot", method.activate_snapshot(no_iter), 0},
      {"release_snapshot", method.release_snapshot(), 0},
      {"clean_snapshot", method.clean_snapshot(no_iter), 0},
      {"instant_ext_load", method.instant_ext_load(), 0},
      {"set_instant_enabled", method.set_instant_enabled(true), 0},
      {"set_from_limit", method.set_from_limit(5), 0},
      {"is_extendable", method.is_extendable(), 0},
      {"instant_extend", method.instant_extend(nullptr, 10, 0), 0},
      {"create_amortized_query",
       method.create_amortized_query(DastOptions::APPROX, nullptr) != nullptr, 0},
      {"create_method_count_worker",
       method.create_method_count_worker("q", DastOptions::APPROX, true) != nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  method.instant_ext_create();
  // The defaults above may report nothing, so the single line counted next comes from
  // detect_single.
  EXPECT_TRUE(rep.lines.empty());

  EXPECT_EQ(method.detect_single("word", DastOptions::DETECT, &rep), nullptr);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0].text,
            "Warning! Related build field does not support detection of single words\n");
  EXPECT_EQ(rep.lines[0].event, AceReporter::kWarningEvent);
}

TEST(DastMethodInterface, ReconfigureDispatchesByKind) {
  TestEditMethod method, other;
  StubMethod stub;
  PlainDetector detector;
  CaptureDefault capture;
  // Through this reference the overload for general detectors is called, which has to find out
  // what the other object is. Null, a detector that is no method and a method of another class
  // give -1.
  DastDetectorInterface& as_detector = method;
  EXPECT_EQ(as_detector.reconfigure(static_cast<const DastDetectorInterface*>(nullptr)), -1);
  EXPECT_EQ(as_detector.reconfigure(&detector), -1);
  EXPECT_EQ(as_detector.reconfigure(static_cast<const DastDetectorInterface*>(&stub)), -1);

  ASSERT_EQ(other.configure_recall_options("-min 180 -cands 3"), 0);
  // A method of the same class is accepted, and its recall settings are taken over.
  EXPECT_EQ(as_detector.reconfigure(static_cast<const DastDetectorInterface*>(&other)), 0);
  EXPECT_EQ(method.min_quality(), 180);
  EXPECT_EQ(method.num_cands(), 3);
}

namespace {

// Four-position extension whose calls are counted.
struct CountingExtension {
  // The 4s and the -7 differ from the interface's defaults of 0, so a forwarded call can be told
  // from a default one.
  uint32_t snapshot_len() const { return 4; }
  int create_snapshot(SnapshotIter*) const { return 4; }
  int activate_snapshot(SnapshotIter*) { return 4; }
  int release_snapshot() { return 0; }
  int clean_snapshot(SnapshotIter*) { return 4; }
  void create() { ++created; }
  int load() { return -7; }
  int set_from_limit(unsigned int first) {
    limit = first;
    return 0;
  }
  int created = 0;
  unsigned int limit = 0;
};

// Overriding one overload hides the inherited ones of the same name, so the using declarations
// bring make and reconfigure back. The snapshot and instant calls are left to the base, since they
// are what is tested.
class ExtendedMethod : public DastExtensionForwardMethod<CountingExtension> {
 public:
  using DastExtensionForwardMethod<CountingExtension>::make;
  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  int make(TeraReader*, int, AceReporter*, const char*) override { return 0; }
  int clean() override { return 0; }
  uint32_t magic() const override { return 1; }
  const char* get_name() const override { return "EXTENDED"; }
  const TeraMap* get_map() const override { return nullptr; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  int is_parallelizable() const override { return 1; }
  using DastBaseMethod::reconfigure;
  int reconfigure(const DastBaseMethod*) override { return 0; }
  int configure_recall_options(const char*) override { return 0; }
  int configure_build_options(const char*, const TeraMap*) override { return 0; }
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call, const char*, AceReporter*) override {
    return nullptr;
  }
  const char* show(uint32_t, AceAttach*) const override { return nullptr; }
  int get_items(uint32_t, uint32_t**, AceAttach*) override { return 0; }
  int get_num_items() override { return 0; }
  int can_sort() const override { return 0; }
  const char* get_item(uint32_t, AceAttach*) override { return nullptr; }
  // The pointer is not owned: the test attaches a local object that is destroyed before the
  // method, so the base may neither delete it nor use it in its destructor.
  void attach(CountingExtension* e) { extension = e; }
};

}  // namespace

TEST(DastMethodInterface, ExtensionForwarding) {
  ExtendedMethod method;
  // Being extendable goes with the class and holds before an extension is attached.
  EXPECT_TRUE(method.is_extendable());
  EXPECT_EQ(method.snapshot_len(), 0u);  // nothing to forward to yet
  CountingExtension extension;
  method.attach(&extension);
  EXPECT_EQ(method.snapshot_len(), 4u);
  EXPECT_EQ(method.create_snapshot(nullptr), 4);
  EXPECT_EQ(method.instant_ext_load(), -7);
  method.instant_ext_create();
  EXPECT_EQ(extension.created, 1);
  EXPECT_EQ(method.set_from_limit(99), 0);
  EXPECT_EQ(extension.limit, 99u);
}

namespace {

// The ids 0x1a, 0x2b and 0xfff have letters when written in hex, as in 00000fff, so reading them
// as decimal numbers would show up.
const std::vector<edit_test::Line> kWords = {
    {"main", 1},    {"mainz", 2},    {"maine", 3},    {"man", 4},      {"street", 5},
    {"strasse", 6}, {"meyer", 0x1a}, {"maier", 0x2b}, {"mayr", 0xfff}, {"abcdefghij", 9}};

void write_word_list(const std::string& path, const std::vector<edit_test::Line>& words) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  // The assertion leaves this helper only; the calling test goes on without the file.
  ASSERT_NE(out, nullptr);
  for (const auto& w : words) std::fprintf(out, "%08x\t%s\n", w.id, w.text.c_str());
  std::fclose(out);
}

edit_test::Found found_by(DastDetectorInterface* method, const char* query,
                          DastOptions::Call call) {
  TeraScanGraphHandle graph = method->lookup(query, call, nullptr);
  // A missing graph counts as a failure, but a graph without a result does not: it gives an empty
  // Found, since a query may match nothing.
  EXPECT_NE(graph.get(), nullptr) << query;
  if (!graph || !graph->get_first_result()) return {};
  return edit_test::found(*graph->get_first_result());
}

}  // namespace

// The default build from a word-list file builds what a build from the same entries does.
TEST(DastMethodInterface, DefaultMakeReadsAWordList) {
  TempDir dir;
  const std::string path = dir.file("words.tera");
  write_word_list(path, kWords);
  TestEditMethod from_file, from_reader;
  // This overload opens the word list itself. The strings are kept in both builds, and show() is
  // used below to get each word back by its id.
  ASSERT_GE(from_file.make(path.c_str(), DastDetectorInterface::kKeepStrings, nullptr), 0);
  edit_test::VectorReader reader(kWords);
  ASSERT_GE(from_reader.make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "mem"), 0);
  EXPECT_EQ(from_file.get_num_items(), from_reader.get_num_items());

  for (const char* query : {"mian", "main", "strase", "meier", "abcdefgh", "zzz"})
    for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::EXACT, DastOptions::DETECT5}) {
      edit_test::Found a = found_by(&from_file, query, call),
                       b = found_by(&from_reader, query, call);
      EXPECT_EQ(a.quality, b.quality) << query << " " << call;
    }
  // Two empty answers would compare equal above, so this makes sure that "mian" does find
  // something.
  EXPECT_FALSE(found_by(&from_file, "mian", DastOptions::APPROX).quality.empty());
  AceAttach arena;
  for (const auto& w : kWords) EXPECT_STREQ(from_file.show(w.id, &arena), w.text.c_str());

  // The reader delivers the path as the source name.
  StubMethod stub;
  // The stub returns the number of lines it read, so ten means that the whole file was delivered.
  EXPECT_EQ(stub.make(path.c_str(), 0, nullptr), static_cast<int>(kWords.size()));
  EXPECT_EQ(stub.source, path);
}

// Failing builds give -1; what the default build opened is released (the leak checker sees it).
TEST(DastMethodInterface, DefaultMakeFailures) {
  TempDir dir;
  const std::string path = dir.file("words.tera");
  write_word_list(path, kWords);
  CaptureDefault capture;
  StubMethod failing;
  failing.fail_make = true;
  EXPECT_EQ(failing.make(path.c_str(), 0, nullptr), -1);
  // The count shows that the failure came after the reader had been opened and read to its end, so
  // there is a reader to release.
  EXPECT_EQ(failing.lines, static_cast<int>(kWords.size()));
  StubMethod stub;
  EXPECT_EQ(stub.make(dir.file("missing.tera").c_str(), 0, nullptr), -1);
  // The cast makes the null a path, which selects the overload that opens a file.
  EXPECT_EQ(stub.make(static_cast<const char*>(nullptr), 0, nullptr), -1);
  EXPECT_FALSE(capture.lines.empty());
}

// A saved test method reads back by magic with the same answers.
TEST(DastMethodInterface, TestMethodRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("method.bin");
  TestEditMethod built;
  ASSERT_EQ(built.configure_recall_options("-min 150"), 0);
  edit_test::VectorReader reader(kWords);
  ASSERT_GE(built.make(&reader, 0, nullptr, "mem"), 0);
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    // The magic is put in front by hand, and the reading side takes it off with get_int before it
    // calls read.
    f.put_int(static_cast<int>(built.magic()));
    ASSERT_GE(built.save(&f), 0);
    ASSERT_EQ(f.close(), 0);
  }
  for (bool mapped : {false, true}) {
    // Declared before `read` and so destroyed after it: a mapped method can go on using the file's
    // memory as long as it lives.
    AceFile f;
    ASSERT_EQ(mapped ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : f.prep(path.c_str(), nullptr),
              0);
    std::unique_ptr<DastBaseMethod> read(Methods::produce(static_cast<uint32_t>(f.get_int())));
    ASSERT_NE(read, nullptr);
    ASSERT_GE(read->read(&f), 0);
    // The cast holds because the magic was that of a TestEditMethod. The default is 100, so the
    // 150 must have come from the file.
    EXPECT_EQ(static_cast<TestEditMethod*>(read.get())->min_quality(), 150);
    for (const char* query : {"mian", "strase", "meier"})
      EXPECT_EQ(found_by(read.get(), query, DastOptions::APPROX).quality,
                found_by(&built, query, DastOptions::APPROX).quality)
          << query;
  }
}

TEST(DastOptionParsers, RegistryLookupsAndSecondRegistration) {
  // With a null parser the call is a lookup, with a parser it is a registration. A lookup gives
  // the registered parser itself, not a copy.
  AceOptionsParser* recall = dast_recall_options_parser("TESTEDIT", nullptr);
  ASSERT_NE(recall, nullptr);
  EXPECT_EQ(recall, test_edit_method::recall_parser);
  EXPECT_EQ(dast_recall_options_parser("testedit", nullptr), recall);
  EXPECT_STREQ(recall->name, "TESTEDIT");
  // The same parser again: null, and the first registration stays.
  EXPECT_EQ(dast_recall_options_parser("OTHER", recall), nullptr);
  // The refused registration has not added its name either.
  EXPECT_EQ(dast_recall_options_parser("OTHER", nullptr), nullptr);
  EXPECT_STREQ(recall->name, "TESTEDIT");
  EXPECT_EQ(dast_recall_options_parser("TestEdit", nullptr), recall);

  // The recall and build lists are apart; a lower-case registration is found in every case.
  EXPECT_EQ(dast_recall_options_parser("LANE", nullptr), nullptr);
  AceOptionsParser* lane = dast_build_options_parser("LANE", nullptr);
  ASSERT_NE(lane, nullptr);
  EXPECT_EQ(dast_build_options_parser("lane", nullptr), lane);

  // The text is made from the parser's options and their default values: "level", added with 3,
  // gives "-level 3".
  EXPECT_STREQ(get_recall_options_defaults("testedit"), "-min 100 -cands 50");
  EXPECT_STREQ(get_build_options_defaults("Lane"), "-level 3");
  // An unknown name or null gives an empty string and not null, so the result can be used as a
  // string without a check.
  const char* none = get_recall_options_defaults("NOSUCH");
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  EXPECT_STREQ(get_build_options_defaults(nullptr), "");
  EXPECT_EQ(dast_build_options_parser(nullptr, nullptr), nullptr);
}
