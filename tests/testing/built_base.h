#pragma once
// A record base built end to end from a small TSV text (no header line): configured from field
// specs (name, type text, method "EDIT" = TestEditMethod or any registered method name, options),
// made, saved, and loaded mapped with its access files, all in a temp dir.  Usage:
//   built_base::Built b = built_base::build("anna\tberlin\n", {{"FIRST"}, {"CITY"}});
//   ASSERT_EQ(b.rc, 0);  b.loaded->get_field(0) ...   (b.built: the base as the build left it)

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/base_fixture.h"
#include "testing/temp_dir.h"

namespace built_base {

struct FieldSpec {
  std::string name;
  std::string type = "advanced|changing|full|original";
  std::string method = "EDIT";  // or a registered method name; "" for none
  unsigned int partial_freq = 0;
  std::string collation;     // "" for none
  std::string global_alias;  // alias file text, written into the dir; "" for none
  bool index_empty = false;
  std::string build_options;     // given to a registered method before the build; "" for none
  bool configure = false;        // configure it even with no options and no map (as a face does)
  const TeraMap* map = nullptr;  // the character map given with them (a text method needs one)
  std::string alias_generator;   // a built-in alias generator's name; "" for none
  std::string anti_alias;        // anti-alias file text, written like global_alias; "" for none
  std::string generate_cmd;      // a scripted alias generator's command; "" for none
  std::string configure_cmd;     // and its configure command
};

struct Options {
  std::string sort_level = "NONE";
  int threads = 1;        // build worker threads for this build
  bool load = true;       // also save and load mapped
  bool sorted = false;    // build with make_sorted instead of make
  std::string copy_file;  // make: the presorted copy ("" for none)
  AceReporter* reporter = nullptr;
};

struct Built {
  std::unique_ptr<TempDir> own_dir;  // null when the caller gave the directory
  std::string dir, data_file, base_file;
  int rc = -1;                // the first failing step's result, 0 when all went well
  base_test::BasePtr built;   // as the build left it (after make_all_access)
  base_test::BasePtr loaded;  // read back mapped, access files loaded
  // The access file of field `f`.
  std::string access_file(int f) const;
  std::string word_list(const std::string& field) const { return dir + "/" + field + ".tera"; }
};

// A configured base over `dir` (its access directory) for the specs, not built.
base_test::BasePtr configure(const std::string& dir, const std::vector<FieldSpec>& fields,
                             AceReporter* rep = nullptr);
// Builds `tsv` in `dir` (which must exist).
Built build_in(const std::string& dir, const std::string& tsv, const std::vector<FieldSpec>& fields,
               const Options& options = {});
// After a build of `built->built` in `built->dir`: access files made and, with `options.load`,
// saved and loaded mapped into `built->loaded`. The first failing step's result, 0.
int complete(Built* built, const Options& options = {});
// The same in a fresh temp dir.
Built build(const std::string& tsv, const std::vector<FieldSpec>& fields,
            const Options& options = {});
// The file's bytes ("" when missing).
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);

// A full scan of field 1 for `query`: field 0's text of every record it finds, with the record's
// best quality; with `instant`, records the base deleted are left out. Rebuilt record ids differ,
// the id texts do not, so an extended base and its rebuild compare equal. A scan without a graph
// gives {"<no graph>", -1}.
std::map<std::string, int> hits_by_id(DastBase* base, const std::string& query,
                                      DastOptions::Call call, bool instant);

// Every record a scan graph's candidates hold, with its best quality; a null graph gives
// {{0xFFFFFFFF, -1}}, which no graph gives.
std::map<uint32_t, int> best_by_record(const TeraScanGraph* graph);

// One field's recall through the field itself (`full_scan_resolve`): best quality per record.
std::map<uint32_t, int> field_recall(const DastBase* base, int field, const std::string& query,
                                     DastOptions::Call call);

}  // namespace built_base
