// A load description's Tcl scripts go into the Tcl engine: the data manager sources them into
// its interpreter in their order before the templates are made, and a failing one fails the
// load with nothing sourced after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "tie_engine_fixture.h"

namespace {

const char* kTemplate =
    "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((NAME))\n\t\t}\n\t}\n}\n";

using TieDataManager = TieEngineFixture;

// A run directory with the base "main.pld", its access files and the template "a.ses".
struct Service {
  Service() {
    std::vector<built_base::FieldSpec> specs(2);
    specs[0].name = "ID";
    specs[1].name = "NAME";
    built = built_base::build("id1\tanna\nid2\tbert\n", specs);
    ok = built.rc == 0 && built.built->dump(dir.file("main.pld").c_str(), nullptr) >= 0 &&
         built_base::write_file(dir.file("a.ses"), kTemplate);
    for (int f = 0; ok && f < 2; ++f) {
      std::error_code ec;
      std::filesystem::copy_file(built.access_file(f),
                                 dir.file(std::string("main.") + (f ? "NAME" : "ID") + ".tera.bin"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      ok = !ec;
    }
  }
  // Loads the description "<head>sss\t<scripts>"; the load's code.
  int load(const std::string& scripts, TieEngine* engine, CaptureReporter* rep) {
    const std::string text =
        "main_pld\tmain.pld\nmain_plfs\tmain.ID.tera.bin\tmain.NAME.tera.bin\nses\ta.ses\nsss\t" +
        scripts + "\n";
    if (!built_base::write_file(dir.file("set.ldb"), text)) return -100;
    DareLdbFile ldb;
    if (ldb.read_from_file("set.ldb", nullptr, dir.path().c_str()) < 0) return -101;
    DareDataManager data(rep);
    DastSessionManager manager(30, nullptr);
    const int rc = data.load(&ldb, AceWrap::kMap, dir.path().c_str(), false, &manager, engine);
    templates = manager.get_num_templates();
    return rc;
  }
  TempDir dir;
  built_base::Built built;
  bool ok = false;
  int templates = -1;
};

TEST_F(TieDataManager, ScriptsAreSourcedIntoTheInterpreterInTheirOrder) {
  Service service;
  ASSERT_TRUE(service.ok);
  ASSERT_TRUE(built_base::write_file(service.dir.file("a.tcl"),
                                     "lappend ::order a\nproc greet {} {return hello}\n"));
  ASSERT_TRUE(built_base::write_file(service.dir.file("b.tcl"), "lappend ::order b\n"));
  CaptureReporter rep;
  ASSERT_EQ(service.load("a.tcl\tb.tcl", engine.get(), &rep), 0) << rep.all();
  EXPECT_EQ(var("order"), "a b");
  // What a script defines stays for the hooks that run later.
  EXPECT_EQ(eval("greet"), "hello");
  EXPECT_EQ(service.templates, 1);
}

TEST_F(TieDataManager, AFailingScriptFailsTheLoadAndStopsTheSourcing) {
  Service service;
  ASSERT_TRUE(service.ok);
  ASSERT_TRUE(
      built_base::write_file(service.dir.file("bad.tcl"), "lappend ::order bad\nerror boom\n"));
  ASSERT_TRUE(built_base::write_file(service.dir.file("b.tcl"), "lappend ::order b\n"));
  CaptureReporter rep;
  EXPECT_EQ(service.load("bad.tcl\tb.tcl", engine.get(), &rep), -24);
  EXPECT_EQ(var("order"), "bad");
  EXPECT_NE(rep.all().find("boom"), std::string::npos) << rep.all();
  EXPECT_EQ(service.templates, 0);
}

}  // namespace
