#pragma once
// A data set of the fixture script loaded twice: into the face's data manager (the script's
// `$dm` and `$sm`) and into a kernel data manager of the test, so that a session of the same
// template can be made on each side and asked the same questions.

#include <tcl.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "pltie_fixture.h"
#include "testing/temp_dir.h"

class PltieTwinSet : public PltieFixture {
 protected:
  // `maker` is a call of the fixture script that writes `people.ldb` and its files into $dir
  // and answers the records first.
  void load_twin(const std::string& maker) {
    require(interp);
    eval(std::string("source {") + PLTIE_TEST_DIR + "/pltie_fixture.tcl}");
    eval("set dir {" + dir.path().string() + "}");
    eval("set records [lindex [" + maker + "] 0]");
    Tcl_Obj* rs = Tcl_GetVar2Ex(interp, "records", nullptr, TCL_GLOBAL_ONLY);
    int n = 0;
    Tcl_ListObjLength(nullptr, rs, &n);
    for (int i = 0; i < n; ++i) {
      Tcl_Obj* r = nullptr;
      Tcl_ListObjIndex(nullptr, rs, i, &r);
      std::vector<std::string> rec;
      for (int f = 0; f < 3; ++f) {
        Tcl_Obj* v = nullptr;
        Tcl_ListObjIndex(nullptr, r, f, &v);
        rec.push_back(Tcl_GetString(v));
      }
      records.push_back(rec);
    }
    eval("set dm [DareDataManager -rep [set quiet [AceReporter -handler list]]]");
    eval("set sm [DastSessionManager -timeout 60]");
    ASSERT_EQ(eval("DareDataManager::load $dm people.ldb $dir $dir 1 $sm 0"), "0");
    const std::string d = dir.path().string();
    DareLdbFile ldb;
    ASSERT_GT(ldb.read_from_file("people.ldb", d.c_str(), d.c_str(), nullptr), 0);
    ASSERT_EQ(data.load(&ldb, 1, d.c_str(), false, &sessions, nullptr), 0);
  }

  TempDir dir;
  std::vector<std::vector<std::string>> records;
  DareDataManager data{AceReporter::null()};
  DastSessionManager sessions{60, AceReporter::null()};
};
