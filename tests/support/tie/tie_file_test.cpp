// The commands of module "tie_file" in an interpreter of the test; the leak check at exit sees
// the blocks of stream reads.

#include <gtest/gtest.h>

#include <string>

#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_test_interp.h"
#include "testing/temp_dir.h"

extern TieModule tie_file_module;

namespace {

TEST(TieFileCommands, StreamReadStringsAreFreedAndHandlesErased) {
  TieTestInterp tcl;
  ASSERT_EQ(tie_file_module.alive(tcl.interp), 44);
  TempDir dir;
  Tcl_SetVar2(tcl.interp, "path", nullptr, dir.file("s.bin").c_str(), 0);
  const uint64_t handles = tie_registry_size();
  tcl.eval("set f [AceFile]; AceFile::build $f $path");
  tcl.eval("for {set i 0} {$i < 100} {incr i} { AceFile::put_string $f [string repeat $i 50] }");
  tcl.eval("AceFile::prep $f $path; set got {}");
  tcl.eval("for {set i 0} {$i < 100} {incr i} { lappend got [AceFile::get_string $f] }");
  EXPECT_EQ(std::string(tcl.eval("string length [lindex $got 99]")), "100");
  tcl.eval("AceFile::map $f $path; set m [AceFile::get_string $f]; ~AceFile $f");
  EXPECT_EQ(std::string(tcl.eval("set m")), std::string(50, '0'));
  EXPECT_EQ(tie_registry_size(), handles);
  EXPECT_EQ(tie_file_module.cancel(), 44);
}

}  // namespace
