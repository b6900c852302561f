// The data manager on tiny real bases written into a run directory: loading a description and
// its templates, the base registry with locks and reference counts, the loader codes of damaged
// files, external and managed files, scripts, the failure paths that keep the previous load
// serving, instant-update lines (also from two processes) and the transfer between loads.

#include "kernel/dare/data/dare_data_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_managed.h"
#include "kernel/ace/ace_reporter_collect.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/build/dast_delset.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/count/dast_multi_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "testing/assess_rules.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/recording_script_engine.h"
#include "testing/run_dir.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// Only NAME is searchable in this template, so a search takes one query, and field 0 of a session
// is NAME while field 0 of the base is the ID column. A test that wants the ID of a hit reads it
// from the base by record id.
const char* kTemplate =
    "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((NAME))\n\t\t}\n\t}\n}\n";

// Values repeat every seven rows, which gives the tests known counts: rows(0, 20) holds name3 at k
// = 3, 10 and 17, rows(0, 10) only at k = 3. `to` is excluded, and row k becomes record k + 1 when
// a base starts at row 0, because record 0 stands before the first row.
std::string rows(int from, int to, const std::string& prefix = "name") {
  std::string out;
  for (int k = from; k < to; ++k)
    out += "id" + std::to_string(k) + "\t" + prefix + std::to_string(k % 7) + "\n";
  return out;
}

// The entry ends with a newline, so that further entries can be appended directly; a caller that
// wants more access files on the same entry has to take that newline off first.
std::string plfs(const std::string& name) {
  return "main_plfs\t" + name + ".ID.tera.bin\t" + name + ".NAME.tera.bin\n";
}

// A description read from `text`, as the file "<name>.ldb" of the run directory.
std::unique_ptr<DareLdbFile> description(const RunDir& run, const std::string& text,
                                         const std::string& name = "set") {
  // The file stays in the run directory after the call, and writing under a name already used
  // replaces it. A test that later refers to a description by its file name, as the transfer tests
  // do, therefore gives it a name of its own.
  run.write(name + ".ldb", text);
  auto ldb = std::make_unique<DareLdbFile>();
  if (ldb->read_from_file((name + ".ldb").c_str(), nullptr, run.path().c_str()) < 0) return nullptr;
  return ldb;
}

std::vector<std::string> template_names(const DastSessionManager& m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.get_num_templates(); ++i) out.push_back(m.get_template_name(i));
  return out;
}

// The records, built and instant, of the exact value of field `f`.
int exact_count(DastBaseRecall* base, const char* value, int f = 1) {
  // The combined view is tried first and its lookup result is returned as it comes. The ids go
  // into an arena that ends with this block, since only the count is wanted. Callers that count
  // instant records activate a snapshot beforehand.
  if (auto* multi = dynamic_cast<DastMultiBase*>(base)) {
    AceAttach arena;
    uint32_t* ids = nullptr;
    return multi->get_multi_field(f)->get_records_by_string(value, &ids, &arena, nullptr);
  }
  std::vector<uint32_t> records;
  const auto* full = dynamic_cast<DastBase*>(base);
  // A base of neither kind, or a failed lookup, gives -1 and not 0, so that a test expecting no
  // record cannot pass on an error.
  if (!full || full->get_base_field(f)->get_records_by_string_ext(value, &records, nullptr) < 0)
    return -1;
  return static_cast<int>(records.size());
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DareDataManager, NoMainBaseEntry) {
  RunDir run;
  auto ldb = description(run, "ses\ta.ses\n");
  ASSERT_NE(ldb, nullptr);
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  EXPECT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), -11);
  EXPECT_EQ(data.lock(ldb.get(), AceWrap::kMap, run.path().c_str()), -11);
  EXPECT_EQ(data.unlock(ldb.get(), run.path().c_str()), -11);
  EXPECT_FALSE(data.has_recall_base());
}

// The manager finds bases by their file path, so a second load of the same description meets them
// already registered, while the template list must still hold one addr and not two. The count of
// loader calls is what tells a reuse from a second reading.
TEST(DareDataManager, LoadingTwiceReusesTheBasesAndReplacesTheTemplates) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 20)), 0);
  ASSERT_TRUE(run.write("addr.ses", kTemplate));
  auto ldb = description(run, "main_pld\tmain.pld\n" + plfs("main") + "ses\taddr.ses\n");
  ASSERT_NE(ldb, nullptr);
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0)
      << rep.all();
  const int loads = data.get_num_base_loads();
  EXPECT_EQ(loads, 3);  // the base and its two access files
  DastBase* base = data.find_base(run.file("main.pld"));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(data.get_recall_base(), base);
  DastSession* first = manager.get_template("addr");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(rep.all().find("Field " + run.file("main.NAME.tera.bin") + " successfully loaded"),
            std::string::npos);
  EXPECT_NE(rep.all().find("Created 1 session(s)"), std::string::npos);

  // Again: no loader call, the same base, new templates.
  auto again = description(run, "main_pld\tmain.pld\n" + plfs("main") + "ses\taddr.ses\n");
  ASSERT_EQ(data.load(again.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0);
  EXPECT_EQ(data.get_num_base_loads(), loads);
  EXPECT_EQ(data.find_base(run.file("main.pld")), base);
  // The report repeats the loading lines for a base that was only looked up, hence two of each
  // although the load count did not move. These lines are no sign of a file being read.
  EXPECT_EQ(count_of(rep.all(), "Loading base file " + run.file("main.pld")), 2u);
  EXPECT_EQ(count_of(rep.all(), "Base file " + run.file("main.pld") + " successfully loaded."), 2u);
  EXPECT_EQ(template_names(manager), std::vector<std::string>{"addr"});
  EXPECT_EQ(data.get_num_records(), 20);
  EXPECT_EQ(std::string(data.get_base_encoding()), base->get_encoding());
  EXPECT_EQ(data.check_instant_consistency(), 1);
}

// With an increment and instant update together, one template file gives six templates: the plain
// name covers everything, and the suffixes pick a part of the data. The table in this test fixes
// for each name which base it runs on and whether instant update is enabled for it.
TEST(DareDataManager, InstantUpdateAndIncrementGiveSixTemplates) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 20)), 0);
  ASSERT_EQ(run.add_base("incr", rows(20, 26)), 0);
  ASSERT_TRUE(run.write("addr.ses", kTemplate));
  auto ldb = description(run, "main_pld\tmain.pld\n" + plfs("main") +
                                  "main_pls\tmain#0.pls\ninsert_pld\tincr.pld\n"
                                  "insert_pls\tincr#0.pls\nses\taddr.ses\n");
  ASSERT_NE(ldb, nullptr);
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr), 0)
      << rep.all();
  EXPECT_TRUE(data.has_instant_loaded());
  EXPECT_NE(rep.all().find("Created 6 session(s)"), std::string::npos);
  EXPECT_NE(rep.all().find("Instant Update Base Extension '" + run.file("main") +
                           "#0.pls' successfully loaded"),
            std::string::npos);
  EXPECT_NE(rep.all().find("Instant Update DelSet Extension '" + run.file("incr") +
                           "#0.pls' successfully loaded"),
            std::string::npos);
  DastBase* main = data.find_base(run.file("main.pld"));
  DastBase* incr = data.find_base(run.file("incr.pld"));
  ASSERT_TRUE(main && incr);
  auto* view = dynamic_cast<DastMultiBase*>(data.get_recall_base());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->get_num_records(), 27u);  // 20 + 6 records and record 0
  struct Case {
    const char* name;
    DastBaseRecall* base;
    bool instant;
  };
  // Instant update and the increment are chosen independently: addr.main.ins runs on the view
  // without instant update, addr.ext and addr.main.ext run on the main base with it. What sets
  // addr.ext apart is its default context, checked after the table.
  const Case cases[] = {{"addr", view, true},          {"addr.ext", main, true},
                        {"addr.ins", incr, false},     {"addr.main", main, false},
                        {"addr.main.ext", main, true}, {"addr.main.ins", view, false}};
  EXPECT_EQ(manager.get_num_templates(), 6);
  for (const Case& c : cases) {
    DastSession* t = manager.get_template(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->get_base(), c.base) << c.name;
    EXPECT_EQ(t->instant_enabled(), c.instant) << c.name;
  }
  // addr.ext works on the records instant update adds: none yet.
  const DastInfoList* added = manager.get_template("addr.ext")->get_context().get_default_context();
  ASSERT_NE(added, nullptr);
  EXPECT_FALSE(added->has(5));
  EXPECT_EQ(data.check_instant_consistency(), 1);
}

TEST(DareDataManager, WithoutTemplateFilesTheBaseSessionTextServes) {
  RunDir run;
  // The third argument puts the template text into the base itself, and the description names no
  // ses entry. The template made from it is called default, and an empty template name is enough
  // to get a session.
  ASSERT_EQ(run.add_base("main", rows(0, 10), kTemplate), 0);
  auto ldb = description(run, "main_pld\tmain.pld\n" + plfs("main"));
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0)
      << rep.all();
  EXPECT_EQ(template_names(manager), std::vector<std::string>{"default"});
  EXPECT_GT(manager.create_session("", false, nullptr), 0);
}

TEST(DareDataManager, DeletionSetHidesItsRecordsAndAnUnreadableOneFailsTheLoad) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 20)), 0);
  ASSERT_TRUE(run.write("addr.ses", kTemplate));
  const std::vector<uint8_t> bytes = dast_delset_bytes({3, 7});
  ASSERT_TRUE(run.write("del.bin", std::string(bytes.begin(), bytes.end())));
  const std::string head = "main_pld\tmain.pld\n" + plfs("main") + "ses\taddr.ses\n";
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  auto ldb = description(run, head + "delete_bin\tdel.bin\n");
  ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0)
      << rep.all();
  EXPECT_NE(rep.all().find("Loaded deletion set " + run.file("del.bin")), std::string::npos);
  DastSession* tmpl = manager.get_template("addr");
  ASSERT_NE(tmpl, nullptr);
  // Records 3 and 7 (ids "id2", "id6") are out of the template's default context.
  const DastInfoList* context = tmpl->get_context().get_default_context();
  ASSERT_NE(context, nullptr);
  for (uint32_t r = 1; r <= 20; ++r) EXPECT_EQ(context->has(r), r != 3 && r != 7) << r;

  // A missing or damaged set fails the load; the templates of the last load keep serving.
  ASSERT_TRUE(run.write("bad.bin", "\x05"));
  for (const char* name : {"missing.bin", "bad.bin"}) {
    auto broken = description(run, head + "delete_bin\t" + name + "\n");
    // The first load has already written the success line, so the log is emptied before the check
    // that a failed set is not announced as loaded.
    rep.lines.clear();
    EXPECT_EQ(data.load(broken.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr),
              -5)
        << name;
    EXPECT_NE(rep.all().find("Deletion set " + run.file(name) +
                             " could not be loaded, no session created."),
              std::string::npos)
        << rep.all();
    EXPECT_EQ(rep.all().find("Loaded deletion set"), std::string::npos) << name;
    // Comparing the pointer, not just the name, shows that the earlier template was kept and not
    // built again.
    EXPECT_EQ(manager.get_template("addr"), tmpl) << name;
  }
}

// The outcome depends on how much the file name claims. street.idx.bin fits no known kind and is
// only reported, with code 0; street.det.bin and base.street.tera.bin claim a detector and an
// index field that the base does not have, which fails with -15; x.bin is refused for the form of
// its name with -6.
TEST(DareDataManager, LateAccessFileNames) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 10)), 0);
  ASSERT_TRUE(run.write("a.ses", kTemplate));
  struct Case {
    std::string entries;
    int rc;
    const char* line;
  };
  const Case cases[] = {
      {"main.NAME.tera.bin", 0, "successfully loaded"},
      {"street.idx.bin", 0, "is not recognized, is neither a detector nor a field."},
      {"street.det.bin", -15, "'street' is not recognized as a detector"},
      {"base.street.tera.bin", -15, "'street' is not recognized as an index field"},
      {"x.bin", -6, "due to invalid filename"},
  };
  for (const Case& c : cases) {
    auto ldb = description(run, "main_pld\tmain.pld\nmain_plfs\t" + c.entries + "\nses\ta.ses\n");
    CaptureDefault warnings;
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    EXPECT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr),
              c.rc)
        << c.entries;
    EXPECT_NE((rep.all() + warnings.all()).find(c.line), std::string::npos)
        << c.entries << "\n"
        << rep.all() << warnings.all();
  }
}

TEST(DareDataManager, LoaderCodesOfDamagedFiles) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 10)), 0);
  const std::string good = built_base::read_file(run.file("main.pld"));
  ASSERT_GT(good.size(), 16u);
  // What stands where the base file should be.
  enum class Kind { kFile, kMissing, kDirectory };
  // Each case is loaded first and locked afterwards, and both must give the same code. The cases
  // with damaged bytes load by mapping and lock by reading, so that both ways of opening a file
  // meet the same damage.
  struct Case {
    const char* what;
    Kind kind;
    std::string bytes;
    int load_mode, lock_mode;
    int rc;
    const char* line;
  };
  // Changes one byte of a valid base file, so that a single header check fails: with(1, 0x01)
  // leaves byte 0 as it was and so gets past the major version to the minor one.
  auto with = [&](size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
  const int map = AceWrap::kMap, read = AceWrap::kRead;
  // The body case keeps the four good leading bytes, so it gets past the header checks and fails
  // only at the content, with -15. The byte order literal needs its explicit length of 4, since it
  // contains a zero byte at which a plain C string would end.
  const Case cases[] = {
      {"major", Kind::kFile, with(0, 0x11), map, read, -12, "wrong major version"},
      {"minor", Kind::kFile, with(1, 0x01), map, read, -13, "wrong minor version"},
      {"format", Kind::kFile, with(2, 0x09), map, read, -14, "binary format mismatch"},
      {"byte order", Kind::kFile, std::string("\xFF\x08\x00\x5A", 4) + good.substr(4), map, read,
       -19, "wrong byte order"},
      {"short", Kind::kFile, "\x5A", map, read, -12, "wrong major version"},
      {"body", Kind::kFile, good.substr(0, 4) + std::string(64, '\x07'), map, read, -15,
       "maybe due to binary incompatibility"},
      {"missing", Kind::kMissing, "", map, read, -18, "could not be opened."},
      // A directory is no file, in every mode: refused at the opening, as a missing one.
      {"directory", Kind::kDirectory, "", map, map, -18, "could not be opened."},
      {"directory, touched", Kind::kDirectory, "", AceWrap::kMapTouch, AceWrap::kMapTouch, -18,
       "could not be opened."},
      {"directory, locked", Kind::kDirectory, "", AceWrap::kMapLock, AceWrap::kMapLock, -18,
       "could not be opened."},
      {"directory, read", Kind::kDirectory, "", read, read, -18, "could not be opened."},
  };
  for (const Case& c : cases) {
    const std::string path = run.file("damaged.pld");
    std::error_code ec;
    // An earlier case may have left a file or a filled directory under this name, and remove_all
    // takes away either. The overload with an error code does not throw when the file system
    // refuses.
    std::filesystem::remove_all(path, ec);
    if (c.kind == Kind::kFile) ASSERT_TRUE(run.write("damaged.pld", c.bytes));
    if (c.kind == Kind::kDirectory) {
      // Not empty, so that every file system gives it a size to map.
      ASSERT_TRUE(std::filesystem::create_directory(path));
      ASSERT_TRUE(run.write("damaged.pld/inside", "x"));
    }
    auto ldb = description(run, "main_pld\tdamaged.pld\n");
    CaptureDefault quiet;
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    EXPECT_EQ(data.load(ldb.get(), c.load_mode, run.path().c_str(), false, &manager, nullptr), c.rc)
        << c.what;
    EXPECT_NE(rep.all().find(c.line), std::string::npos) << c.what << "\n" << rep.all();
    EXPECT_NE(rep.all().find(path), std::string::npos) << c.what << "\n" << rep.all();
    // A failed load must leave nothing registered under the path. Otherwise the lock that follows
    // could take the leftover entry without opening the file again, and the search for a recall
    // base could find one that never loaded.
    EXPECT_EQ(data.find_base(path), nullptr) << c.what;
    EXPECT_FALSE(data.has_recall_base()) << c.what;
    EXPECT_EQ(data.lock(ldb.get(), c.lock_mode, run.path().c_str()), c.rc) << c.what;
    EXPECT_NE(rep.all().find("could not be locked. Couldn't load files"), std::string::npos);
    EXPECT_EQ(data.find_base(path), nullptr) << c.what;
  }
}

TEST(DareDataManager, ExternalAndManagedFiles) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 10)), 0);
  ASSERT_TRUE(run.write("a.ses", kTemplate));
  ASSERT_TRUE(run.write("junk.edit", "not a persisted object"));
  ASSERT_TRUE(run.write(".edit", "x"));
  ASSERT_TRUE(run.write("r.assess.rules", "rules"));
  ASSERT_TRUE(run.write("nodot", "x"));
  struct Case {
    std::string entry;
    int rc;
    const char* line;
  };
  // -26 stands for a file that is not there, -27 for one that is there but does not load. The file
  // .edit exists as well, but nothing stands before its dot, so its name alone is refused with -6.
  const Case cases[] = {{"absent.edit", -26, "External data file "},
                        {"junk.edit", -27, "Failed to load external data file "},
                        {".edit", -6, "because of invalid filename"}};
  const std::string head = "main_pld\tmain.pld\n" + plfs("main") + "ses\ta.ses\n";
  for (const Case& c : cases) {
    auto ldb = description(run, head + "ebd\t" + c.entry + "\n");
    CaptureDefault quiet;
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    EXPECT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr),
              c.rc)
        << c.entry;
    EXPECT_NE(rep.all().find(c.line), std::string::npos) << rep.all();
  }
  // A managed file is reached by the part of its name after the first dot: r.assess.rules becomes
  // assess.rules. nodot has no such part, so it is reported, and the load still succeeds.
  auto ldb = description(run, head + "managed\tr.assess.rules\tnodot\n");
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0);
  EXPECT_NE(rep.all().find("Managing file '" + run.file("r.assess.rules") + "' as 'assess.rules'"),
            std::string::npos);
  EXPECT_EQ(std::string(ace_get_managed_file("assess.rules")), run.file("r.assess.rules"));
  EXPECT_NE(rep.all().find("Managed file 'nodot' has no access name"), std::string::npos);
}

TEST(DareDataManager, RuleFilesOfTemplates) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 10)), 0);
  ASSERT_TRUE(run.write(
      "t.rules.xml",
      dare_test::current_rules("<filters><filter name=\"all\"/></filters>",
                               dare_test::rule_element("found",
                                                       "<input>default()</input><filter>all"
                                                       "</filter><acceptance/><decision>match"
                                                       "</decision>"))));
  ASSERT_TRUE(run.write("t.broken.xml", "<RuleConfiguration plversion=\"90.0\"><rules>"));
  // The template names its rule file by the access name of a managed file.
  struct Case {
    const char* rule_file;
    bool loaded;
    const char* line;  // "" for none
  };
  // The managed entry lists t.rules.xml and t.broken.xml, so rules.xml and broken.xml are known
  // access names and absent.xml is not. The broken file ends inside its rules element: it is
  // found, but cannot be loaded.
  const Case cases[] = {
      {"rules.xml", true, ""},
      {"absent.xml", false, "Rule file 'absent.xml' of template 'addr' is not a managed file"},
      {"broken.xml", false, "Rule file 'broken.xml' of template 'addr' could not be loaded"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run.write("addr.ses", std::string("RULE_FILE\t") + c.rule_file + "\n" + kTemplate));
    auto ldb = description(run, "main_pld\tmain.pld\n" + plfs("main") +
                                    "ses\taddr.ses\nmanaged\tt.rules.xml\tt.broken.xml\n");
    CaptureDefault quiet;
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    // A template without its rules still serves searches: the load goes on, with a warning.
    ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0)
        << c.rule_file << "\n"
        << rep.all();
    DastSession* tmpl = manager.get_template("addr");
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->get_config().get_rule_config() != nullptr, c.loaded) << c.rule_file;
    const int id = manager.create_session("addr", false, nullptr);
    DastSession* session = manager.get_session(id, nullptr);
    ASSERT_NE(session, nullptr);
    // The session points at the same rule object as its template, or both have none, so the rule
    // file is not loaded once per session.
    EXPECT_EQ(session->get_config().get_rule_config(), tmpl->get_config().get_rule_config());
    if (*c.line) {
      EXPECT_NE(rep.all().find(c.line), std::string::npos) << rep.all();
      // The text must come in an event whose code begins with w, not merely in some report line.
      // Plain report lines have an empty event, so emptiness is tested before the first character
      // is read.
      EXPECT_TRUE(std::any_of(rep.lines.begin(), rep.lines.end(), [&](const auto& l) {
        return l.text.find(c.line) != std::string::npos && !l.event.empty() && l.event[0] == 'w';
      })) << "a warning";
    } else {
      EXPECT_EQ(rep.all().find("Rule file"), std::string::npos) << rep.all();
    }
  }
}

TEST(DareDataManager, ScriptsAreSourcedUpToAJarFile) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 10)), 0);
  ASSERT_TRUE(run.write("a.ses", kTemplate));
  const std::string head = "main_pld\tmain.pld\n" + plfs("main") + "ses\ta.ses\n";
  {
    // Sourcing ends with the first jar file: b.jar itself is still handed to the engine, c.tcl
    // after it is only reported. The engine then gets one session_init, for the single template of
    // the description.
    auto ldb = description(run, head + "sss\ta.tcl\tb.jar\tc.tcl\n");
    RecordingScriptEngine engine;
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, &engine), 0);
    const std::vector<std::string> want = {"source a.tcl " + run.path(),
                                           "source b.jar " + run.path(), "session_init session"};
    EXPECT_EQ(engine.calls, want);
    EXPECT_NE(rep.all().find("Script file c.tcl not sourced"), std::string::npos) << rep.all();
    ASSERT_EQ(engine.sessions.size(), 1u);
    EXPECT_EQ(engine.sessions[0], manager.get_template("a"));
  }
  auto ldb = description(run, head + "sss\ta.tcl\n");
  RecordingScriptEngine engine;
  // A script that fails ends the load with -24 before any template is announced to the engine,
  // which the count of session_init calls confirms.
  engine.failing.insert("a.tcl");
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  EXPECT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, &engine), -24);
  EXPECT_NE(rep.all().find("Error sourcing script: couldn't read file \"a.tcl\""),
            std::string::npos)
      << rep.all();
  EXPECT_EQ(std::count_if(engine.calls.begin(), engine.calls.end(),
                          [](const std::string& c) { return c.rfind("session_init", 0) == 0; }),
            0);
}

TEST(DareDataManager, AFailedLoadKeepsThePreviousOneServing) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 20)), 0);
  ASSERT_EQ(run.add_base("next", rows(0, 20, "next")), 0);
  ASSERT_TRUE(run.write("addr.ses", kTemplate));
  ASSERT_TRUE(run.write("bad.ses", "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNOSUCH\n\t}\n}\n"));
  ASSERT_TRUE(run.write("empty.ses", ""));
  ASSERT_TRUE(run.write("dup", ""));
  std::filesystem::create_directory(run.file("sub"));
  ASSERT_TRUE(run.write("sub/addr.ses", kTemplate));
  auto first = description(
      run, "main_pld\tmain.pld\n" + plfs("main") + "main_pls\tmain#0.pls\nses\taddr.ses\n");
  CaptureDefault quiet;
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  ASSERT_EQ(data.load(first.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr), 0);
  DastBaseRecall* serving = data.get_recall_base();
  DastSession* tmpl = manager.get_template("addr");
  struct Case {
    std::string extra;
    int rc;
  };
  const std::string next = "main_pld\tnext.pld\n" + plfs("next") + "main_pls\tnext#0.pls\n";
  // Each description names a good next base, so the failure comes after the base files: a template
  // file that is missing or empty (-5), a template naming an unknown build field (-21), two files
  // that both give the template name addr (-22), a failing script (-24).
  const Case cases[] = {
      {"ses\tmissing.ses\n", -5},
      {"ses\tempty.ses\n", -5},
      {"ses\tbad.ses\n", -21},
      {"ses\taddr.ses\tsub/addr.ses\n", -22},
      {"ses\taddr.ses\nsss\tfails.tcl\n", -24},
  };
  RecordingScriptEngine engine;
  engine.failing.insert("fails.tcl");
  for (const Case& c : cases) {
    auto ldb = description(run, next + c.extra, "next");
    EXPECT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), true, &manager, &engine),
              c.rc)
        << c.extra << rep.all();
    // The recall base and the templates have to change together or not at all. With the base
    // exchanged alone, instant-update lines would go to a base that none of the serving templates
    // searches.
    EXPECT_EQ(data.get_recall_base(), serving) << c.extra;
    EXPECT_EQ(manager.get_template("addr"), tmpl) << c.extra;
    EXPECT_EQ(manager.get_num_templates(), 3) << c.extra;  // addr, addr.main, addr.ext
  }
  // diff still writes to the base the templates search.
  int64_t us = 0;
  uint64_t memory = 0;
  int applied = 0, warnings = 0;
  const char* wtext = nullptr;
  const char* etext = nullptr;
  AceAttach arena;
  ASSERT_EQ(
      data.diff("5\tid100\tzelda\n", &us, &memory, &applied, &warnings, &wtext, &etext, &arena), 0);
  EXPECT_EQ(applied, 1);
  // The record is looked up through a session made after the line was applied, so that its
  // snapshot includes it. The snapshot must be activated before counting, since the base shows the
  // state of the activated one.
  const int id = manager.create_session("addr", false, nullptr);
  DastSession* s = manager.get_session(id, nullptr);
  ASSERT_NE(s, nullptr);
  s->activate_instant_snapshot();
  EXPECT_EQ(exact_count(s->get_base(), "zelda"), 1);
}

TEST(DareDataManager, LocksKeepABaseThroughMaintenance) {
  RunDir run;
  ASSERT_EQ(run.add_base("main", rows(0, 10)), 0);
  ASSERT_EQ(run.add_base("other", rows(0, 10, "x")), 0);
  ASSERT_TRUE(run.write("a.ses", kTemplate));
  auto ldb = description(run, "main_pld\tmain.pld\n" + plfs("main") + "ses\ta.ses\n");
  auto other = description(run, "main_pld\tother.pld\n" + plfs("other") + "ses\ta.ses\n", "o");
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  // Lock loads the base when it is not registered yet and then holds a reference of its own, so
  // maintenance, which deletes unreferenced bases, passes it by. Unlock drops that reference and
  // the base goes at once, without waiting for the next maintenance.
  ASSERT_EQ(data.lock(ldb.get(), AceWrap::kMap, run.path().c_str()), 0);
  EXPECT_NE(
      rep.all().find("Successfully locked file " + run.file("main.pld") + ", reference count: 2"),
      std::string::npos);
  ASSERT_EQ(data.maintenance(), 0);
  EXPECT_NE(data.find_base(run.file("main.pld")), nullptr);
  ASSERT_EQ(data.unlock(ldb.get(), run.path().c_str()), 0);
  EXPECT_EQ(data.find_base(run.file("main.pld")), nullptr);
  EXPECT_NE(rep.all().find("Deleting base '" + run.file("main.pld") + "'"), std::string::npos);
  // No lock holds it any more: refused.
  EXPECT_EQ(data.unlock(ldb.get(), run.path().c_str()), -1);
  EXPECT_NE(rep.all().find("cannot be unlocked: no lock holds it"), std::string::npos);

  // A session made before a reload keeps its base; the first maintenance after it ends
  // deletes the base.
  ASSERT_EQ(data.load(ldb.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0);
  DastBase* old_base = data.find_base(run.file("main.pld"));
  const int id = manager.create_session("a", false, nullptr);
  // Loading the other description replaces template a, but the session made before still refers to
  // the first base. That base stays registered and can be searched, and maintenance leaves it
  // alone until destroy_session ends the last use.
  ASSERT_EQ(data.load(other.get(), AceWrap::kMap, run.path().c_str(), false, &manager, nullptr), 0);
  EXPECT_EQ(data.find_base(run.file("main.pld")), old_base);
  DastSession* s = manager.get_session(id, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_base(), old_base);
  EXPECT_EQ(exact_count(s->get_base(), "name3"), 1);
  ASSERT_EQ(data.maintenance(), 0);
  EXPECT_NE(data.find_base(run.file("main.pld")), nullptr);
  ASSERT_EQ(manager.destroy_session(id), 0);
  ASSERT_EQ(data.maintenance(), 0);
  EXPECT_EQ(data.find_base(run.file("main.pld")), nullptr);
  EXPECT_NE(rep.all().find("Deleting unreferenced base '" + run.file("main.pld") + "'"),
            std::string::npos);
}

// --- instant-update lines ---------------------------------------------------------------------

struct Served {
  // Members are destroyed from the last to the first, so their order matters: the sessions of
  // `manager` go before `data`, which holds the bases they search, and `rep` outlives `data`,
  // which was given a pointer to it. The run directory goes last.
  RunDir run;
  CaptureReporter rep;
  std::unique_ptr<DareDataManager> data;
  DastSessionManager manager{30, nullptr};
  std::unique_ptr<DareLdbFile> ldb;

  // A failure at any step leaves `data` null, so tests check it before use. With `instant` false
  // the same description is loaded, its main_pls entry included, but without instant update.
  explicit Served(bool instant = true) {
    if (run.add_base("main", rows(0, 20)) != 0) return;
    run.write("addr.ses", kTemplate);
    ldb = description(
        run, "main_pld\tmain.pld\n" + plfs("main") + "main_pls\tmain#0.pls\nses\taddr.ses\n");
    data = std::make_unique<DareDataManager>(&rep);
    if (data->load(ldb.get(), AceWrap::kMap, run.path().c_str(), instant, &manager, nullptr) < 0)
      data.reset();
  }
  struct Answer {
    int rc = 0, applied = -1, warnings = -1;
    std::string warnings_text, error_text;
  };
  Answer diff(const char* lines) {
    Answer a;
    int64_t us = -1;
    uint64_t memory = 0;
    const char* w = nullptr;
    const char* e = nullptr;
    AceAttach arena;
    a.rc = data->diff(lines, &us, &memory, &a.applied, &a.warnings, &w, &e, &arena);
    // Both texts are copied into the answer here, while the arena passed to the call is still
    // alive.
    if (w) a.warnings_text = w;
    if (e) a.error_text = e;
    return a;
  }
};

TEST(DareDataManagerDiff, LinesAsATable) {
  CaptureDefault quiet;
  struct Case {
    const char* lines;
    int rc, applied, warnings;
    const char* warning = nullptr;  // in the warnings text, and no error line beside it
  };
  // A bad line is skipped with a warning and the batch goes on. In the first case anna and carla
  // are applied, while bert has three fields where the base has two: code -49, 2 applied, 1
  // warning. Block ids start at 1 and consist of digits only, so 0, an empty id and 7x give -48.
  // Blank lines are passed over without a warning.
  const Case cases[] = {
      {"1\tid100\tanna\n2\tid101\tbert\textra\n3\tid102\tcarla\n", -49, 2, 1},
      {"0\tid103\tdora\n", -48, 0, 1},
      {"\tid103\tdora\n", -48, 0, 1},
      {"7x\tid103\tdora\n", -48, 0, 1},
      {"4\tid104\temil\n\n\n5\tid105\tfrida\n", 0, 2, 0},
      {"6\tonly-one\n0\ta\tb\n", -48, 0, 2},  // the last remembered code decides
      // Signs and ids past the journal's range are bad ids, not failures of the journal.
      {"-3\tid103\tdora\n", -48, 0, 1, "invalid block id '-3'"},
      {"+3\tid103\tdora\n", -48, 0, 1, "invalid block id '+3'"},
      {"99999999999999999999\tid103\tdora\n", -48, 0, 1, "invalid block id '99999999999999999999'"},
      {"9223372036854775808\tid103\tdora\n", -48, 0, 1, "invalid block id"},
      {"18446744073709551615\tid103\tdora\n", -48, 0, 1, "invalid block id"},
      {"9223372036854775807\tid103\tdora\n", 0, 1, 0},
  };
  for (const Case& c : cases) {
    Served s;
    ASSERT_NE(s.data, nullptr) << s.rep.all();
    // The log is emptied after the load, so that the search for ERROR covers the lines of this
    // case alone.
    quiet.clear();
    const Served::Answer a = s.diff(c.lines);
    // A refused id must show in the warnings text and nowhere as an error. The largest signed
    // 64-bit value, 9223372036854775807, is still accepted as a block id, while the number after
    // it is refused.
    if (c.warning) {
      EXPECT_NE(a.warnings_text.find(c.warning), std::string::npos) << a.warnings_text;
      EXPECT_EQ(quiet.all().find("ERROR"), std::string::npos) << c.lines << quiet.all();
    }
    EXPECT_EQ(a.rc, c.rc) << c.lines;
    EXPECT_EQ(a.applied, c.applied) << c.lines;
    EXPECT_EQ(a.warnings, c.warnings) << c.lines;
    // Tags and newlines are counted separately, which shows that each warning takes exactly one
    // line of the text, so a reader can split it at the newlines.
    EXPECT_EQ(count_of(a.warnings_text, "warning\t"), static_cast<size_t>(c.warnings)) << c.lines;
    EXPECT_EQ(count_of(a.warnings_text, "\n"), static_cast<size_t>(c.warnings)) << c.lines;
  }
  Served s;
  ASSERT_NE(s.data, nullptr);
  const auto a = s.diff("1\tid100\tanna\n2\tid101\tbert\textra\n3\tid102\tcarla\n");
  EXPECT_EQ(a.warnings_text,
            "warning\tCouldn't insert record to shared memory: number of fields (3) differs to "
            "base (2)\n");
  // Applied records are found by a session cloned afterwards.
  const int id = s.manager.create_session("addr", false, nullptr);
  DastSession* session = s.manager.get_session(id, nullptr);
  session->activate_instant_snapshot();
  EXPECT_EQ(exact_count(session->get_base(), "anna"), 1);
  EXPECT_EQ(exact_count(session->get_base(), "carla"), 1);
  EXPECT_EQ(exact_count(session->get_base(), "bert"), 0);
}

// The ID values of the records an APPROX search for `name` suggests, the session's snapshot
// activated first as a service does before each request.
std::multiset<std::string> found_ids(DastSession* s, const std::string& name) {
  // A multiset keeps a record that is suggested twice visible as a count of 2, which the
  // comparisons with 1 would catch. A search that returns no result object gives a marker text
  // instead of an empty set.
  std::multiset<std::string> out;
  s->activate_instant_snapshot();
  const char* queries[] = {name.c_str()};
  const char* modes[] = {"APPROX"};
  DareMultiQuery query(1, queries, modes);
  std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
  if (!r) return {"<no result>"};
  for (int i = 0; i < r->get_num_suggs(); ++i) {
    AceAttach arena;
    const char* id = nullptr;
    EXPECT_SETUP(s->get_base()->get_single_field(0, r->get_sugg(i)->get_record_id(), &id, &arena));
    out.insert(id ? id : "<null>");
  }
  return out;
}

// Over a single base the added records are found by searching, not only by their exact value
// in the field: exactly and misspelt, by a session made after the lines, and by one made before
// once it takes a fresh snapshot.
TEST(DareDataManagerDiff, SearchesOfASingleBaseFindTheLinesRecords) {
  CaptureDefault quiet;
  Served s;
  ASSERT_NE(s.data, nullptr) << s.rep.all();
  // The description has no increment, so the recall base is the plain main base. The null cast
  // makes sure that this test does not run over the combined view.
  ASSERT_EQ(dynamic_cast<DastMultiBase*>(s.data->get_recall_base()), nullptr);
  EXPECT_TRUE(s.manager.get_template("addr")->instant_enabled());
  DastSession* before =
      s.manager.get_session(s.manager.create_session("addr", false, nullptr), nullptr);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(s.diff("1\tid100\tquastenberg\n2\tid101\tzerbolino\n").applied, 2);
  DastSession* after =
      s.manager.get_session(s.manager.create_session("addr", false, nullptr), nullptr);
  ASSERT_NE(after, nullptr);
  struct Case {
    const char* query;
    const char* id;
  };
  const Case cases[] = {
      {"quastenberg", "id100"}, {"quastenbreg", "id100"}, {"qaustenberg", "id100"},
      {"zerbolino", "id101"},   {"zerbolimo", "id101"},
  };
  // The evaluation's parts split the records the snapshot shows, the added ones in the last.
  const int saved = DastParallelResource::get_multifield_eval_parts();
  for (int parts : {1, 3}) {
    // The setting belongs to the process and not to a session, so it is put back after the loop.
    // The checks inside are EXPECT and not ASSERT, which would leave the test early and skip that.
    DastParallelResource::set_multifield_eval_parts(parts);
    for (const Case& c : cases) {
      EXPECT_EQ(found_ids(after, c.query).count(c.id), 1u) << c.query << " " << parts;
      // Its snapshot predates the lines.
      EXPECT_EQ(found_ids(before, c.query).count(c.id), 0u) << c.query << " " << parts;
    }
    // A built record still answers beside them.
    EXPECT_EQ(found_ids(after, "name3").count("id3"), 1u) << parts;
  }
  DastParallelResource::set_multifield_eval_parts(saved);
  // A fresh snapshot is all the older session needs: after it the same five queries find the added
  // records.
  EXPECT_SETUP(before->initialize_instant(&before->get_context().get_list()));
  for (const Case& c : cases) EXPECT_EQ(found_ids(before, c.query).count(c.id), 1u) << c.query;
}

TEST(DareDataManagerDiff, RefusalsBeforeAnyLine) {
  CaptureDefault quiet;
  {
    // Nothing has been loaded here, so the call is refused with -42. Output pointers that the
    // caller does not need may be null.
    DareDataManager empty(nullptr);
    int applied = -1;
    EXPECT_EQ(
        empty.diff("1\ta\tb\n", nullptr, nullptr, &applied, nullptr, nullptr, nullptr, nullptr),
        -42);
  }
  {
    Served s(false);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.diff("1\ta\tb\n").rc, -43);
  }
  Served s;
  ASSERT_NE(s.data, nullptr);
  DastBase* base = s.data->find_base(s.run.file("main.pld"));
  ASSERT_NE(base, nullptr);
  // get_instant_snapshot takes a reference that the caller has to give back, also when it returns
  // the same snapshot again: two gets here, two decrements at the end. Comparing the pointers
  // shows whether a refused batch published anything.
  Snapshot* before = base->get_instant_snapshot();
  EXPECT_EQ(s.diff("").rc, -41);
  EXPECT_EQ(s.diff(nullptr).rc, -41);
  // No snapshot was published for them.
  Snapshot* after = base->get_instant_snapshot();
  EXPECT_EQ(after, before);
  base->decr_instant_snapshot_ref_count(before);
  base->decr_instant_snapshot_ref_count(after);
}

TEST(DareDataManagerDiff, ShortSharedMemoryEndsTheBatch) {
  CaptureDefault quiet;
  Served s;
  ASSERT_NE(s.data, nullptr) << s.rep.all();
  // One record goes in before the memory is used up, so that the test can tell earlier records,
  // which must stay, from those of the batch that is cut short.
  ASSERT_EQ(s.diff("1\tid100\tanna\n").rc, 0);
  DastBase* base = s.data->find_base(s.run.file("main.pld"));
  ASSERT_NE(base, nullptr);
  // The loop asks for 8 GiB first and halves the request after each refusal, to 4 GiB, 2 GiB and
  // so on; a size that fits is asked for again. It ends when free memory is under kMinFreeMemory
  // or when the request falls under 4 bytes, and the check after the loop tells the two endings
  // apart.
  AceFileMapMem* map = base->instant()->map();
  // Taken from the allocator until less than the minimum is left; the chunk files stay sparse.
  for (uint64_t length = uint64_t{1} << 33;
       length >= 4 && base->get_instant_free_memory() >= DareDataManager::kMinFreeMemory;)
    if (map->alloc_bytes(length, 4) == AceFileMapMem::kNone) length /= 2;
  ASSERT_LT(base->get_instant_free_memory(), DareDataManager::kMinFreeMemory)
      << "free memory the allocator cannot hand out";
  // The line with a wrong count is warned before the shortage ends the batch.
  const Served::Answer a = s.diff("2\tid101\tbert\textra\n3\tid102\tcarla\n4\tid103\tdora\n");
  // bert is refused for its field count, carla is the first record that would need memory and ends
  // the batch, so dora is not applied either. The code is that of the shortage, -46, and not the
  // -49 of the refused line before it.
  EXPECT_EQ(a.rc, -46);
  EXPECT_EQ(a.applied, 0);
  EXPECT_EQ(a.warnings, 1);
  // Nothing of the batch shows, what came before does, and the published state is whole.
  EXPECT_EQ(s.data->check_instant_consistency(), 1);
  const int id = s.manager.create_session("addr", false, nullptr);
  DastSession* session = s.manager.get_session(id, nullptr);
  ASSERT_NE(session, nullptr);
  session->activate_instant_snapshot();
  EXPECT_EQ(exact_count(session->get_base(), "anna"), 1);
  EXPECT_EQ(exact_count(session->get_base(), "carla"), 0);
  EXPECT_EQ(exact_count(session->get_base(), "dora"), 0);
}

TEST(DareDataManagerDiff, TheCollectingReporterCountsWarningsOnly) {
  CaptureReporter wrapped;
  AceReporterCollectWarnings collect(&wrapped);
  // All three calls are passed on to the wrapped reporter, in order and with their event codes.
  // Only the warning is also kept, as a tag, a tab, the formatted text and an added newline, the
  // form in which diff returns its warnings.
  collect.printf_no_time("a report line\n");
  collect.ev_iprintf("an information");
  collect.ev_wprintf("a warning %d", 7);
  EXPECT_EQ(collect.num_warnings(), 1);
  EXPECT_EQ(collect.collected(), "warning\ta warning 7\n");
  ASSERT_EQ(wrapped.lines.size(), 3u);
  EXPECT_EQ(wrapped.lines[0].text, "a report line\n");
  EXPECT_EQ(wrapped.lines[0].event, "");
  EXPECT_EQ(wrapped.lines[1].event[0], 'i');
  EXPECT_EQ(wrapped.lines[2].event[0], 'w');
}

TEST(DareDataManagerDiff, TwoProcessesApplyAtOnce) {
  CaptureDefault quiet;
  Served s;
  ASSERT_NE(s.data, nullptr);
  constexpr int kLines = 1000;
  // Both writers use block id 1 throughout. The ids carry the writer's number, w1-0 to w1-999 and
  // w2-0 to w2-999, so no record of one writer replaces a record of the other.
  auto batch = [](int writer) {
    std::string lines;
    for (int k = 0; k < kLines; ++k)
      lines += "1\tw" + std::to_string(writer) + "-" + std::to_string(k) + "\tv" +
               std::to_string(writer) + "\n";
    return lines;
  };
  auto writer = [&](int w) {
    // The inner function is the body of the child, and each failure has its own exit code: 2 for
    // the load, 3 for a missing start signal, 5 for a short count, and 10 - rc for a failed batch,
    // so that -46 would show as 56.
    return [&, w](ChildProcess& child) {
      // Another process loads the same description and extension.
      DareDataManager mine(nullptr);
      DastSessionManager sessions(30, nullptr);
      if (mine.load(s.ldb.get(), AceWrap::kMap, s.run.path().c_str(), true, &sessions, nullptr) < 0)
        return 2;
      // The child reports that its load is done and then waits. The parent releases both children
      // only after hearing from both, so neither can finish its batches while the other is still
      // loading.
      child.signal_parent();
      if (!child.wait_for_parent()) return 3;
      int applied = 0;
      const std::string lines = batch(w);
      // In batches of 100 lines: one publication each.
      for (int from = 0; from < kLines; from += 100) {
        std::string part;
        size_t at = 0;
        for (int k = 0; k < from; ++k) at = lines.find('\n', at) + 1;
        size_t end = at;
        for (int k = 0; k < 100; ++k) end = lines.find('\n', end) + 1;
        part = lines.substr(at, end - at);
        int n = 0;
        const int rc =
            mine.diff(part.c_str(), nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) return 10 - rc;
        applied += n;
      }
      return applied == kLines ? 0 : 5;
    };
  };
  ChildProcess a(writer(1));
  ChildProcess b(writer(2));
  ASSERT_TRUE(a.wait_for_child());
  ASSERT_TRUE(b.wait_for_child());
  a.signal_child();
  b.signal_child();
  // Meanwhile a reader sees published snapshots only: each consistent with itself.
  DastBase* base = s.data->find_base(s.run.file("main.pld"));
  for (int round = 0; round < 20; ++round) {
    // The snapshot is held until both counts and the record total have been read, so that they
    // describe one state although the writers go on publishing. The values v1 and v2 occur in
    // instant records only, which is why their sum must equal the number of records beyond the
    // built ones.
    Snapshot* snap = base->get_instant_snapshot();
    ASSERT_GE(base->activate_instant_snapshot(true, snap, 0), 0);
    const int v1 = exact_count(base, "v1"), v2 = exact_count(base, "v2");
    EXPECT_EQ(v1 + v2, static_cast<int>(base->get_num_records() - base->get_num_orig_records()));
    // Batches are published whole.
    EXPECT_EQ(v1 % 100, 0) << v1;
    EXPECT_EQ(v2 % 100, 0) << v2;
    base->decr_instant_snapshot_ref_count(snap);
  }
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  // The totals are fixed only once both children have ended. The parent then needs a new snapshot,
  // since the ones it took during the loop may predate the last batches.
  Snapshot* snap = base->get_instant_snapshot();
  ASSERT_GE(base->activate_instant_snapshot(true, snap, 0), 0);
  EXPECT_EQ(exact_count(base, "v1"), kLines);
  EXPECT_EQ(exact_count(base, "v2"), kLines);
  AceAttach arena;
  for (int w = 1; w <= 2; ++w)
    for (int k = 0; k < kLines; k += 97) {
      // A step of 97 samples eleven ids of each writer, from 0 to 970, and looks them up in field
      // 0, the ID column.
      const std::string id = "w" + std::to_string(w) + "-" + std::to_string(k);
      EXPECT_EQ(exact_count(base, id.c_str(), 0), 1) << id;
    }
  base->decr_instant_snapshot_ref_count(snap);
  EXPECT_EQ(s.data->check_instant_consistency(), 1);
}

// --- transfer ---------------------------------------------------------------------------------

TEST(DareDataManagerTransfer, RecordsOfThePreviousLoadFollow) {
  CaptureDefault quiet;
  // The new version's base holds the data up to its block id: the previous load's records from
  // that block on follow.
  struct Case {
    long long to_block;
    int moved;
    bool zelda, yvonne;
  };
  // The two lines carry block 3 (zelda) and block 4 (yvonne). A base built up to block 2 gets
  // both, one up to block 4 gets only yvonne, since the block equal to the bound is included, and
  // one up to block 9 gets none.
  const Case cases[] = {{2, 2, true, true}, {4, 1, false, true}, {9, 0, false, false}};
  for (const Case& c : cases) {
    RunDir run;
    ASSERT_EQ(run.add_base("v1", rows(0, 20)), 0);
    ASSERT_EQ(run.add_base("v2", rows(0, 20), nullptr, c.to_block), 0);
    ASSERT_TRUE(run.write("addr.ses", kTemplate));
    auto first = description(
        run, "main_pld\tv1.pld\n" + plfs("v1") + "main_pls\tv1#0.pls\nses\taddr.ses\n", "v1");
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    ASSERT_EQ(data.load(first.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr),
              0);
    int applied = 0;
    ASSERT_EQ(data.diff("3\tid200\tzelda\n4\tid201\tyvonne\n", nullptr, nullptr, &applied, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(applied, 2);
    auto second = description(
        run, "main_pld\tv2.pld\n" + plfs("v2") + "main_pls\tv2#0.pls\nses\taddr.ses\n", "v2");
    ASSERT_EQ(data.load(second.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr),
              0);
    // The order is load, then transfer. The new description is passed as the object just loaded,
    // the previous one by file name. Sessions made before this call have snapshots without the
    // moved records, so the session that checks them is made afterwards.
    EXPECT_EQ(data.transfer(second.get(), "v1.ldb", run.path().c_str(), nullptr, AceWrap::kMap), 0)
        << rep.all();
    EXPECT_NE(rep.all().find("Total number of Instant Update records transferred from previous "
                             "main base: " +
                             std::to_string(c.moved) + "\n"),
              std::string::npos)
        << rep.all();
    const int id = manager.create_session("addr", false, nullptr);
    DastSession* s = manager.get_session(id, nullptr);
    s->activate_instant_snapshot();
    EXPECT_EQ(s->get_base(), data.find_base(run.file("v2.pld")));
    EXPECT_EQ(exact_count(s->get_base(), "zelda"), c.zelda ? 1 : 0) << c.to_block;
    EXPECT_EQ(exact_count(s->get_base(), "yvonne"), c.yvonne ? 1 : 0) << c.to_block;

    if (c.to_block != 2) continue;
    // Nothing to do without a previous name; the failure paths.
    EXPECT_EQ(data.transfer(second.get(), nullptr, run.path().c_str(), nullptr, AceWrap::kMap), 0);
    EXPECT_EQ(data.transfer(second.get(), "", run.path().c_str(), nullptr, AceWrap::kMap), 0);
    ASSERT_EQ(run.add_base("v3", rows(0, 20), nullptr, 2), 0);
    auto third = description(
        run, "main_pld\tv3.pld\n" + plfs("v3") + "main_pls\tv3#0.pls\nses\taddr.ses\n", "v3");
    ASSERT_EQ(data.load(third.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr),
              0);
    EXPECT_EQ(data.transfer(third.get(), "none.ldb", run.path().c_str(), nullptr, AceWrap::kMap),
              -11);
    EXPECT_NE(rep.all().find("Could not read previous ldb file 'none.ldb'"), std::string::npos);
    // description is called here only for the file it writes; its result is dropped. A previous
    // description without a main_pls entry gives -32, and one whose base file does not exist gives
    // the loader's own code, -18.
    description(run, "main_pld\tv1.pld\n", "noext");
    EXPECT_EQ(data.transfer(third.get(), "noext.ldb", run.path().c_str(), nullptr, AceWrap::kMap),
              -32);
    description(run, "main_pld\tgone.pld\nmain_pls\tv1#0.pls\n", "gone");
    EXPECT_EQ(data.transfer(third.get(), "gone.ldb", run.path().c_str(), nullptr, AceWrap::kMap),
              -18);
  }
}

// Rows of `rows` with one more column per extra field.
std::string wide_rows(int from, int to, size_t extra) {
  // The extra values depend on the column alone: wide_rows(8, 9, 1) gives id8, name1 and x0. With
  // extra = 0 the text is the same as that of rows.
  std::string out;
  for (int k = from; k < to; ++k) {
    out += "id" + std::to_string(k) + "\tname" + std::to_string(k % 7);
    for (size_t e = 0; e < extra; ++e) out += "\tx" + std::to_string(e);
    out += "\n";
  }
  return out;
}

TEST(DareDataManagerTransfer, RecordsOfOtherFieldsDoNotFollow) {
  CaptureDefault quiet;
  // The new version's fields are not the previous one's: the records would land in the wrong
  // fields (or read values they do not have), so the transfer fails and leaves the new load
  // as it was.
  struct Case {
    const char* what;
    std::vector<std::string> before, after;
  };
  // The third case has the same number of fields on both sides and differs only in a name, so a
  // comparison of counts would not be enough to refuse it.
  const Case cases[] = {{"a field more", {}, {"CITY"}},
                        {"a field less", {"CITY"}, {}},
                        {"another field", {"CITY"}, {"ZIP"}}};
  for (const Case& c : cases) {
    RunDir run;
    ASSERT_EQ(run.add_base("v1", wide_rows(0, 20, c.before.size()), nullptr, 0, c.before), 0);
    // v2 holds the data up to block 2 and the line applied to v1 has block 3, so by its block the
    // record would follow. The refusal can therefore come only from the fields.
    ASSERT_EQ(run.add_base("v2", wide_rows(0, 20, c.after.size()), nullptr, 2, c.after), 0);
    ASSERT_TRUE(run.write("addr.ses", kTemplate));
    // Puts the access files of the extra fields on the same entry: the newline of plfs is taken
    // off, each file is added behind a tab, and the newline is put back. For v1 with CITY the
    // entry ends in v1.NAME.tera.bin and v1.CITY.tera.bin.
    auto late = [](const std::string& name, const std::vector<std::string>& extra) {
      std::string out = plfs(name);
      out.pop_back();
      for (const std::string& f : extra) out += "\t" + name + "." + f + ".tera.bin";
      return out + "\n";
    };
    auto first = description(
        run, "main_pld\tv1.pld\n" + late("v1", c.before) + "main_pls\tv1#0.pls\nses\taddr.ses\n",
        "v1");
    CaptureReporter rep;
    DareDataManager data(&rep);
    DastSessionManager manager(30, nullptr);
    ASSERT_EQ(data.load(first.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr), 0)
        << rep.all();
    std::string line = "3\tid200\tzelda";
    // The line needs one value for each field of v1, or diff would refuse it for its field count
    // and there would be no record to transfer.
    for (size_t e = 0; e < c.before.size(); ++e) line += "\ty";
    int applied = 0;
    ASSERT_EQ(data.diff((line + "\n").c_str(), nullptr, nullptr, &applied, nullptr, nullptr,
                        nullptr, nullptr),
              0)
        << c.what;
    ASSERT_EQ(applied, 1);
    auto second = description(
        run, "main_pld\tv2.pld\n" + late("v2", c.after) + "main_pls\tv2#0.pls\nses\taddr.ses\n",
        "v2");
    ASSERT_EQ(data.load(second.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr),
              0)
        << rep.all();
    EXPECT_EQ(data.transfer(second.get(), "v1.ldb", run.path().c_str(), nullptr, AceWrap::kMap),
              -33)
        << c.what;
    EXPECT_NE(rep.all().find("Error while transferring Instant Update records from previous main "
                             "base: -1\n"),
              std::string::npos)
        << c.what << "\n"
        << rep.all();
    const int id = manager.create_session("addr", false, nullptr);
    DastSession* s = manager.get_session(id, nullptr);
    ASSERT_NE(s, nullptr);
    s->activate_instant_snapshot();
    EXPECT_EQ(s->get_base(), data.find_base(run.file("v2.pld")));
    // After the failed transfer v2 has to look as it did when loaded: no zelda, and its three
    // built records of name3, from k = 3, 10 and 17.
    EXPECT_EQ(exact_count(s->get_base(), "zelda"), 0) << c.what;
    EXPECT_EQ(exact_count(s->get_base(), "name3"), 3) << c.what;
    EXPECT_EQ(data.check_instant_consistency(), 1) << c.what;
  }
}

TEST(DareDataManagerTransfer, TheIncrementGetsTheMainBasesDeletions) {
  CaptureDefault quiet;
  RunDir run;
  // The new bases end at different blocks, v2 at 2 and i2 at 3. The increment holds id20 to id25,
  // so id21 is a built record there, while v1 and v2, with id0 to id19, have none.
  ASSERT_EQ(run.add_base("v1", rows(0, 20)), 0);
  ASSERT_EQ(run.add_base("v2", rows(0, 20), nullptr, 2), 0);
  ASSERT_EQ(run.add_base("i2", rows(20, 26), nullptr, 3), 0);
  ASSERT_TRUE(run.write("addr.ses", kTemplate));
  auto first = description(
      run, "main_pld\tv1.pld\n" + plfs("v1") + "main_pls\tv1#0.pls\nses\taddr.ses\n", "v1");
  CaptureReporter rep;
  DareDataManager data(&rep);
  DastSessionManager manager(30, nullptr);
  ASSERT_EQ(data.load(first.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr), 0);
  // Block 3: a new record; block 4: a new copy of record id21, which the next increment holds.
  int applied = 0;
  ASSERT_EQ(data.diff("3\tid200\tzelda\n4\tid21\tyvonne\n", nullptr, nullptr, &applied, nullptr,
                      nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(applied, 2);
  // The main base holds the data up to block 2, the increment up to block 3.
  auto second = description(run,
                            "main_pld\tv2.pld\n" + plfs("v2") +
                                "main_pls\tv2#0.pls\ninsert_pld\ti2.pld\n"
                                "insert_pls\ti2#0.pls\nses\taddr.ses\n",
                            "v2");
  ASSERT_EQ(data.load(second.get(), AceWrap::kMap, run.path().c_str(), true, &manager, nullptr), 0)
      << rep.all();
  ASSERT_EQ(data.transfer(second.get(), "v1.ldb", run.path().c_str(), nullptr, AceWrap::kMap), 0)
      << rep.all();
  // From block 3 on: the records of blocks 3 and 4 reach the main base, and go on to the
  // increment, where the copy of id21 hides its own.
  EXPECT_NE(rep.all().find("transferred from previous main base: 2\n"), std::string::npos)
      << rep.all();
  EXPECT_NE(rep.all().find("transferred from main to incremental base: "), std::string::npos)
      << rep.all();
  auto* view = dynamic_cast<DastMultiBase*>(data.get_recall_base());
  ASSERT_NE(view, nullptr);
  // The view has a snapshot type of its own, which is activated and released through the view. It
  // is given back only after the last lookup and the deletion set made under it.
  DastMultiSnapshot* pair = view->get_instant_snapshot();
  ASSERT_GE(view->activate_instant_snapshot(true, pair, 0), 0);
  EXPECT_EQ(exact_count(view, "zelda"), 1);
  EXPECT_EQ(exact_count(view, "yvonne"), 1);
  AceAttach arena;
  uint32_t* ids = nullptr;
  // Both copies of id21 are found, since this lookup does not leave out hidden records. The main
  // part's ids come first in the view, so ids[0] is the transferred copy in the main base and
  // ids[1] the built one of the increment.
  ASSERT_EQ(view->get_multi_field(0)->get_records_by_string("id21", &ids, &arena, nullptr), 2);
  const DastInfoList hidden = view->make_instant_delset(&arena);
  // The main base's copy (an instant record) stays, the increment's built one is hidden.
  EXPECT_FALSE(hidden.has(ids[0]));
  EXPECT_TRUE(hidden.has(ids[1]));
  view->decr_instant_snapshot_ref_count(pair);
}

}  // namespace
