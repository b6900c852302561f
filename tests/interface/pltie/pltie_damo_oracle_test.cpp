// The data-preparation commands against the kernel: seeded sources of every kind (separators,
// quotes, escapes, blanks, deletion marks, records with too few and too many fields), read to
// their end through the input commands and straight through the kernel's input on a twin,
// under every error-correction mode and in both read forms, give the same reads (records or
// lines, failures, end flags, error widths and deletion flags); extracted through the
// extraction commands and straight through `DamoExtract`, they give byte-equal build data
// files. The decoder and the write-file cache are checked on their own.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_decode.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_json_input.h"
#include "kernel/damo/damo_odbc_input.h"
#include "kernel/damo/damo_xml_input.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/tera/text/tera_transform.h"
#include "pltie_fixture.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

// The driver manager and the driver keep what they read of their configuration for the life
// of the process; those blocks are the platform's.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by its unmangled name, hence the C linkage outside the
  // anonymous namespace. Each newline-ended entry drops the leaks whose stack has a frame with
  // that text in its module name.
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\n";
}

namespace {

// Keeps the driver manager and the driver mapped to the end, so that their frames can be named.
[[maybe_unused]] const bool kDriverManagerKept = [] {
  bool kept = true;
  // The call stands to the left of `&& kept`, so a library that cannot be opened does not
  // short-circuit the loading of those after it.
  for (const char* name : {"libodbc.so.2", "libodbcinst.so.2", PL_SQLITE_ODBC_DRIVER})
    kept = dlopen(name, RTLD_NOW | RTLD_NODELETE) != nullptr && kept;
  return kept;
}();

using Values = std::vector<std::string>;

// One read and what the input tells after it.
struct Step {
  // Set for a command error, a kernel exception or, in the line form, a result of -2. `values` and
  // `text` then stay empty, so two failed reads compare equal when the state below agrees.
  bool failed = false;
  Values values;     // the record form
  std::string text;  // the line form
  // These three are asked after each read, failed ones included, so a failure that leaves the
  // input in a different state shows as a difference.
  int eof = 0;
  int error_width = 0;
  int deletion = 0;
  bool operator==(const Step&) const = default;
};

// GoogleTest prints the steps through this when two runs differ, so every compared member has to
// appear here.
std::ostream& operator<<(std::ostream& os, const Step& s) {
  os << "{" << (s.failed ? "failed " : "") << "[";
  for (const auto& v : s.values) os << v << ";";
  return os << "] '" << s.text << "' eof " << s.eof << " err " << s.error_width << " del "
            << s.deletion << "}";
}

// A source of one kind: its constructor's words and the same input straight from the kernel.
struct Source {
  // A label for failure messages; nothing is chosen by it.
  std::string kind;
  // The first word is the constructor command, the rest its arguments. Both must describe the same
  // input as `make`.
  std::vector<std::string> words;
  // Opens a new input at each call and hands its ownership to the caller. One source thus serves
  // sixteen runs, eight modes in two forms.
  std::function<DamoInput*()> make;
};

// Seeded texts of every kind over one alphabet of awkward characters.
class Sources {
 public:
  // The directory is kept by reference and must outlive this object. All generators draw from the
  // one engine, so an added or moved draw changes every text made after it.
  explicit Sources(const TempDir& dir, unsigned seed) : dir_(dir), rng_(seed) {}

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before the path is used. Binary mode keeps line ends as they are.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string token(const char* alphabet, int max_length) {
    // The length runs from 0 to `max_length` inclusive, so empty values come up regularly:
    // `token("z", 2)` gives "", "z" or "zz". The alphabet must not be empty, or the index range
    // below would be 0 to -1.
    const int n = pick(0, max_length);
    std::string t;
    for (int i = 0; i < n; ++i) t += alphabet[pick(0, static_cast<int>(std::strlen(alphabet)) - 1)];
    return t;
  }
  // Mostly the expected width, sometimes one fewer or one more.
  int width() { return std::vector<int>{2, 3, 3, 3, 3, 4}[pick(0, 5)]; }
  // Both ends are included, and `lo` must not exceed `hi`.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // The draw runs from 0 to 99, so `chance(15)` holds for 0 to 14, fifteen values in a hundred.
  bool chance(int percent) { return pick(0, 99) < percent; }

  // Lines of separated values, some led by the deletion mark.
  std::string separated(int lines, char sep) {
    std::string text;
    for (int r = 0; r < lines; ++r) {
      // The first line has exactly three fields and no deletion mark, so it can serve as a header
      // for the sources that are read with one.
      const int n = r == 0 ? 3 : width();
      std::string line = chance(15) && r > 0 ? "<del>" + std::string(1, sep) : "";
      for (int f = 0; f < n; ++f) {
        // Written before every value but the first, so n values have n - 1 separators and an empty
        // last value still counts.
        if (f) line += sep;
        line += token("ab \"\\;x", 3);
      }
      text += line + "\n";
    }
    return text;
  }
  std::string fixed(int lines) {
    std::string text;
    // Lengths run from 0 to 13 while the last column stop in use is 10, so lines come out both
    // shorter and longer than the layout.
    for (int r = 0; r < lines; ++r) text += token("abc <d>", 13) + "\n";
    return text;
  }
  // CSV values: plain, quoted with separators, doubled quotes and line ends inside, escaped.
  std::string csv(int records) {
    std::string text;
    for (int r = 0; r < records; ++r) {
      // Unlike in `separated`, the first record may have two or four values as well.
      const int n = width();
      for (int f = 0; f < n; ++f) {
        if (f) text += ',';
        // Four equally likely forms. The draw is made per value, so one record can mix them.
        switch (pick(0, 3)) {
          case 0:
            text += token("ab c", 4);
            break;
          case 1:
            // The tokens "a,b" and "x" give `"a,b""x"`: the separator and a possible line end are
            // inside the quotes, and the doubled quote stands for one. A record can therefore span
            // several lines of the file.
            text += "\"" + token("a,b \n", 4) + "\"\"" + token("xy", 2) + "\"";
            break;
          case 2:
            // The tokens "p" and "r" give `"p\"r"`, a quote escaped by the backslash that the
            // source names as its escape character.
            text += "\"" + token("pq", 3) + "\\\"" + token("rs", 2) + "\"";
            break;
          default:
            // A mark can stand only in the first field. The position is tested first, so later
            // fields make no draw for it.
            text += f == 0 && chance(30) ? "<del>" : token("z", 2);
            break;
        }
      }
      text += "\n";
    }
    return text;
  }
  // Records in a namespace, each field element left out now and then.
  std::string xml(int records) {
    // The prefix is bound on the root, while `r` and `b` belong to no namespace. The field list
    // `n:a b n:c` thus mixes both kinds. The alphabets hold no markup characters, so the tokens
    // need no escaping.
    std::string text = "<?xml version=\"1.0\"?>\n<r xmlns:n=\"urn:n\">\n";
    for (int r = 0; r < records; ++r) {
      text += "<n:rec>";
      // A left-out element is not the same as an empty one: `token` can also give "", which writes
      // `<n:a></n:a>`.
      if (!chance(10)) text += "<n:a>" + token("ab c", 4) + "</n:a>";
      if (!chance(10)) text += "<b>" + token("de", 3) + "</b>";
      if (!chance(10)) text += "<n:c>" + token("fg h", 4) + "</n:c>";
      text += "</n:rec>\n";
    }
    return text + "</r>\n";
  }
  std::string json_value() {
    // One draw in five gives null, one a number and three a string. The string alphabet has
    // neither quotes nor backslashes, so the text needs no escaping.
    switch (pick(0, 4)) {
      case 0:
        return "null";
      case 1:
        return std::to_string(pick(0, 99));
      default:
        return "\"" + token("ab c", 4) + "\"";
    }
  }
  std::string json_object() {
    std::string text = "{";
    const char* keys[] = {"a", "b", "c"};
    bool first = true;
    for (const char* k : keys) {
      // Members are dropped one by one, about twelve in a hundred, so an object can lack any of
      // its fields or even be `{}`.
      if (chance(12)) continue;
      // The comma depends on `first`, not on the position: with "a" left out the text still opens
      // `{"b": ` without a stray comma.
      text += std::string(first ? "" : ", ") + "\"" + k + "\": " + json_value();
      first = false;
    }
    return text + "}";
  }
  std::string json(int records) {
    // The array lies two levels down, where the path `data.items` of the JSON sources points.
    std::string text = "{\"data\": {\"items\": [";
    for (int r = 0; r < records; ++r) text += (r ? ",\n" : "\n") + json_object();
    return text + "]}}\n";
  }
  std::string json_lines(int records) {
    std::string text;
    // About one line in twenty is an array that is never closed, which cannot be parsed, while the
    // lines around it stay whole.
    for (int r = 0; r < records; ++r) text += chance(5) ? "[1, 2\n" : json_object() + "\n";
    return text;
  }
  // Statements whose results differ in width: the second goes to error correction.
  std::string sql(int rows) {
    // The script drops and rebuilds its tables because it runs anew against the same database file
    // for each input opened, on both sides, in every mode and form.
    std::string text =
        "DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS u; CREATE TABLE t(a, b, c); "
        "CREATE TABLE u(a, b); INSERT INTO t VALUES ";
    // `rows` must be at least 1, or the VALUES list would be empty. The values hold no single
    // quote, so they can stand between quotes as they are.
    for (int r = 0; r < rows; ++r)
      text += std::string(r ? ", " : "") + "('" + token("ab", 3) + "', " +
              (chance(20) ? "NULL" : "'" + token("c d", 3) + "'") + ", " +
              std::to_string(pick(0, 9)) + ")";
    text += "; INSERT INTO u VALUES ";
    // A quarter of the rows plus one: 30 rows in `t` go with 8 in `u`. The added one keeps this
    // list from being empty for fewer than four rows.
    for (int r = 0; r < rows / 4 + 1; ++r)
      text += std::string(r ? ", " : "") + "('" + token("pq", 3) + "', '" + token("rs", 2) + "')";
    // Sorting by rowid gives the rows back in the order of insertion, so both sides meet them in
    // the same order.
    return text + "; SELECT a, b, c FROM t ORDER BY rowid; SELECT a, b FROM u ORDER BY rowid";
  }

  std::vector<Source> all(bool with_odbc) {
    std::vector<Source> out;
    // The texts are drawn in the order of these blocks, and each lambda captures its path by
    // value, since the sources outlive the locals of this method.
    const std::string sep = write("sep.txt", separated(60, ','));
    out.push_back({"separated", {"DamoStandardInput", sep, ","}, [sep] {
                     return DamoStandardInput(sep.c_str(), ',', nullptr, 0);
                   }});
    const std::string fix = write("fixed.txt", fixed(60));
    out.push_back({"fixed", {"DamoFixedInput", fix, "3 7 10"}, [fix] {
                     const int stops[] = {3, 7, 10};
                     return DamoFixedInput(fix.c_str(), 3, stops, nullptr);
                   }});
    const std::string csv_path = write("in.csv", csv(50));
    out.push_back({"csv", {"DamoCsvInput", csv_path, ",", "\"", "\\"}, [csv_path] {
                     return DamoCsvInput(csv_path.c_str(), ',', '"', '\\', nullptr);
                   }});
    const std::string xml_path = write("in.xml", xml(40));
    // The kernel takes the fields and namespaces as arrays, the command as lists in single words.
    // The namespace array holds prefix and address in turn, so its count is 2 for one binding.
    out.push_back(
        {"xml", {"DamoXmlInput", xml_path, "/r/n:rec", "n:a b n:c", "n urn:n"}, [xml_path] {
           const char* fields[] = {"n:a", "b", "n:c"};
           const char* ns[] = {"n", "urn:n"};
           return DamoXmlInput(xml_path.c_str(), "/r/n:rec", fields, 3, ns, 2, nullptr);
         }});
    const std::string json_path = write("in.json", json(40));
    out.push_back({"json", {"DamoJsonInput", json_path, "data.items", "a b c"}, [json_path] {
                     const char* fields[] = {"a", "b", "c"};
                     return DamoJsonInput(json_path.c_str(), "data.items", fields, 3, nullptr);
                   }});
    const std::string lines_path = write("in.jsonl", json_lines(40));
    out.push_back({"json_lines", {"DamoJsonLinesInput", lines_path, "a b c"}, [lines_path] {
                     const char* fields[] = {"a", "b", "c"};
                     return DamoJsonLinesInput(lines_path.c_str(), fields, 3, nullptr);
                   }});
    // ODBC comes last, so leaving it out does not change the other six texts of a seed.
    if (with_odbc) {
      const std::string statements = sql(30);
      out.push_back({"odbc", {"DamoOdbcInput", "pl_damo", "", "", statements}, [statements] {
                       return DamoOdbcInput("pl_damo", "", "", nullptr, nullptr, statements.c_str(),
                                            nullptr);
                     }});
    }
    return out;
  }

 private:
  // Not owned: the caller keeps the directory alive as long as the sources write into it.
  const TempDir& dir_;
  std::mt19937 rng_;
};

// The SQLite data source of the tests, configured once per process before the driver manager
// first reads its configuration.
struct Odbc {
  Odbc() {
    // Registers the driver under the name that the data source below refers to. Each stream here
    // is a temporary that closes with its statement, so the files are complete before the
    // environment points at them.
    std::ofstream(dir.file("odbcinst.ini"))
        << "[PlSQLite3]\nDescription=SQLite3 driver\nDriver=" PL_SQLITE_ODBC_DRIVER "\n";
    // An empty system file, so that no data source comes from outside this directory.
    std::ofstream(dir.file("odbc.ini"));
    std::ofstream(dir.file("user_odbc.ini"))
        << "[pl_damo]\nDriver=PlSQLite3\nDatabase=" << dir.file("damo.db") << "\n";
    // `ODBCSYSINI` names the directory of the system files and `ODBCINI` the user file itself. The
    // last argument replaces a value set before the test started.
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    setenv("ODBCINI", dir.file("user_odbc.ini").c_str(), 1);
  }
  // Held by the static object in `odbc_configured`, so the database and the configuration files
  // have an owner until the process ends.
  TempDir dir;
};

void odbc_configured() {
  // A function static is built at the first call. Later tests pass through here without touching
  // the environment again.
  static Odbc odbc;
}

// The position is the bit: flag b stands for `1 << b` of the kernel's mode. Mode 5, for example,
// is `-ignore_line` with `-fill_fields`. A new order here would pair different modes on the two
// sides.
const char* const kFlags[] = {"-ignore_line", "-ignore_fields", "-fill_fields"};

class PltieDamoOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    // This must come before any input is opened, so it sits in the set-up that every test of both
    // fixtures passes through.
    odbc_configured();
  }

  // The command given word by word; its result, "error" when it failed (`ok` tells).
  std::string run(const std::vector<std::string>& words, bool* ok = nullptr) {
    // The text of an error message is replaced by "error", so the tests compare that a command
    // failed and not how it said so.
    const int rc = eval_words(words);
    if (ok) *ok = rc == TCL_OK;
    return rc == TCL_OK ? Tcl_GetStringResult(interp) : "error";
  }
  // Text that does not start with a number counts as 0, and so does "error".
  int number(const std::vector<std::string>& words) { return std::atoi(run(words).c_str()); }
  // Reads the result that the latest command left in the interpreter, so it must be called before
  // another command runs. With no interpreter passed for errors, a result that is no list gives an
  // empty vector.
  Values list_result() {
    int n = 0;
    Tcl_Obj** elements = nullptr;
    Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &n, &elements);
    Values out;
    for (int i = 0; i < n; ++i) out.push_back(Tcl_GetString(elements[i]));
    return out;
  }

  // Every read of the Tcl twin under `mode`, in the record or the line form.
  std::vector<Step> read_in_tcl(const Source& s, int mode, bool line_form) {
    // The input is opened, given its correction flags, read to its end and destroyed within this
    // call, so no handle or position carries over to the next mode.
    bool ok = false;
    const std::string in = run(s.words, &ok);
    EXPECT_TRUE(ok) << s.kind << ": " << in;
    std::vector<std::string> correction = {"DamoInput::set_error_correction", in};
    for (int b = 0; b < 3; ++b)
      if (mode & (1 << b)) correction.push_back(kFlags[b]);
    correction.insert(correction.end(), {"-fill_string", "F"});
    EXPECT_EQ(run(correction), "0");
    std::vector<Step> steps;
    // The limit ends the loop for an input that never reports its end. It is far above the number
    // of records in the sources.
    for (int i = 0; i < 500; ++i) {
      Step step;
      const int rc =
          eval_words({line_form ? "DamoInput::read_line" : "DamoInput::read_record", in});
      step.failed = rc != TCL_OK;
      if (!step.failed) {
        if (line_form)
          step.text = Tcl_GetStringResult(interp);
        else
          step.values = list_result();
      }
      // These commands overwrite the interpreter's result, so the text or the values have to be
      // copied out before them.
      step.eof = number({"DamoInput::eof", in});
      step.error_width = number({"DamoInput::get_error_num_fields", in});
      step.deletion = number({"DamoInput::is_delete", in});
      steps.push_back(step);
      // Tested after the step is stored, so the read that meets the end is part of the comparison
      // too.
      if (step.eof) break;
    }
    run({"~DamoInput", in});
    return steps;
  }

  // The same straight on the kernel's input: a read gives a record when its result is
  // positive; the line form fails on a record that correction did not repair.
  static std::vector<Step> read_in_kernel(const Source& s, int mode, bool line_form) {
    // Owned here and destroyed on return, as the command destroys its handle at the end of its
    // run.
    std::unique_ptr<DamoInput> in(s.make());
    in->set_error_correction(mode, "F", nullptr);
    std::vector<Step> steps;
    for (int i = 0; i < 500; ++i) {
      Step step;
      // One arena for each read: the strings below are allocated in it, so they are copied into
      // the step before the iteration ends.
      AceAttach arena;
      try {
        long long nr = 0;
        const long long rc = in->read_line(&nr, 0);
        // In the record form the same -2 passes both branches and leaves a step with no values and
        // no failure.
        if (line_form && rc == -2) {
          step.failed = true;
        } else if (rc > 0) {
          if (line_form) {
            // Fields are joined by a tab whatever the separator of the source, which is what the
            // command's line result is compared with.
            step.text = in->get_string('\t', &arena, -1);
          } else {
            char** values = nullptr;
            const int n = in->get_fields(&values, &arena);
            // A Tcl list has no null element, so a null field is taken as an empty string.
            for (int k = 0; k < n; ++k) step.values.push_back(values[k] ? values[k] : "");
          }
        }
      } catch (const AceException&) {
        // The exception ends this read, not the run: the state is still asked below and the loop
        // goes on to the next record.
        step.failed = true;
      }
      step.eof = in->eof();
      step.error_width = in->get_error_num_fields();
      step.deletion = in->is_delete() ? 1 : 0;
      steps.push_back(step);
      if (step.eof) break;
    }
    return steps;
  }
};

TEST_F(PltieDamoOracle, EveryInputReadsAsTheKernelInEveryModeAndForm) {
  TempDir dir;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    // Each seed writes the same file names in the same directory. That works because every input
    // of the earlier seed is closed by then.
    Sources sources(dir, seed);
    for (const Source& s : sources.all(/*with_odbc=*/seed == 1)) {
      // The values 0 to 7 are all combinations of the three correction flags.
      for (int mode = 0; mode < 8; ++mode) {
        for (bool line_form : {false, true}) {
          // The two runs follow each other and do not overlap. For ODBC this matters, as each run
          // drops and rebuilds the tables.
          std::vector<Step> tcl = read_in_tcl(s, mode, line_form);
          std::vector<Step> kernel = read_in_kernel(s, mode, line_form);
          ASSERT_EQ(tcl, kernel) << s.kind << " seed " << seed << " mode " << mode
                                 << (line_form ? " line form" : " record form");
          // Dropped records shorten a run, but every source reads on past its faults.
          ASSERT_GT(kernel.size(), 5u) << s.kind << " mode " << mode;
        }
      }
    }
  }
}

TEST_F(PltieDamoOracle, LineInputTakesHandedLinesAsTheKernel) {
  TempDir dir;
  Sources sources(dir, 5);
  std::vector<std::string> lines;
  const std::string text = sources.separated(200, ',');
  // Cuts before each newline: "a,b\nc\n" gives "a,b" and "c". The generator ends every line with
  // one, so nothing is lost at the end.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  for (int mode = 0; mode < 8; ++mode) {
    const std::string in = run({"DamoLineInput", ",", "3"});
    std::vector<std::string> correction = {"DamoInput::set_error_correction", in};
    for (int b = 0; b < 3; ++b)
      if (mode & (1 << b)) correction.push_back(kFlags[b]);
    correction.insert(correction.end(), {"-fill_string", "F"});
    run(correction);
    // One input on each side takes all 200 lines of a mode, so anything a line leaves behind would
    // show in the lines after it.
    std::unique_ptr<DamoInput> twin(DamoLineInput(',', 3, nullptr));
    twin->set_error_correction(mode, "F", nullptr);
    for (const std::string& line : lines) {
      bool ok = false;
      const std::string put = run({"DamoInput::put_line", in, line}, &ok);
      const int rc = twin->put_line(line.c_str());
      // A negative answer is the command's error.
      ASSERT_EQ(ok ? put : "error", rc < 0 ? "error" : std::to_string(rc)) << line;
      // Leaves the field list as the interpreter's result for `list_result` below, so no other
      // command may run in between.
      run({"DamoInput::get_field_list", in});
      Values values;
      for (int k = 0; k < twin->get_num_fields(); ++k) {
        const char* v = twin->fields_of_record()[k];
        values.push_back(v ? v : "");
      }
      ASSERT_EQ(list_result(), values) << line << " mode " << mode;
      ASSERT_EQ(number({"DamoInput::is_delete", in}), twin->is_delete() ? 1 : 0) << line;
      ASSERT_EQ(number({"DamoInput::get_error_num_fields", in}), twin->get_error_num_fields());
    }
    run({"~DamoInput", in});
  }
}

// ---- extraction

// The output fields of both runs: n1 the source field 0, n2 the sub-fields 1 and 2 joined by
// "|" and trimmed, from a cache.
void add_kernel_fields(DamoExtract* ex) {
  // Nothing here deletes the fields: the sub-fields are handed to `n2`, and `n1` and `n2` to `ex`.
  auto* n1 = new DamoField("n1");
  n1->set_source(0);
  auto* n2 = new DamoField("n2");
  for (int s : {1, 2}) {
    auto* sub = new DamoField(("s" + std::to_string(s)).c_str());
    sub->set_source(s);
    // A failed ASSERT returns from this helper but not from its caller, which goes on with an
    // extract that has no fields.
    ASSERT_EQ(n2->add_subfield(sub), 0);
  }
  n2->set_concat("|");
  n2->set_transform(TeraTransform::factory("TRIM_ALL", nullptr));
  n2->set_use_cache();
  // The order of these calls, like the field names, must match `extract_in_tcl`, since the files
  // are compared byte for byte.
  ex->add_field(n1);
  ex->add_field(n2);
}

// One source configuration: the command's words after the handle, and the kernel call.
struct Config {
  std::string kind;
  // Kept without a handle, as the extract does not exist yet: `extract_in_tcl` puts it in behind
  // the command name.
  std::vector<std::string> words;
  std::function<void(DamoExtract*)> apply;
  // Goes to the constructor of both sides. Every configuration below keeps the three.
  int num_source_fields = 3;
};

class PltieDamoExtractOracle : public PltieDamoOracle {
 protected:
  std::vector<Config> configs(Sources& s) {
    std::vector<Config> out;
    const std::string sep = s.write("x_sep.txt", s.separated(80, '\t'));
    out.push_back({"simple", {"DamoExtract::simple_file", "\t", "1", sep}, [sep](DamoExtract* e) {
                     e->simple_file('\t', 1, sep.c_str());
                   }});
    // The token alphabet contains ";", so with this separator a value can split in two and the
    // line gets more fields than were drawn.
    const std::string nohead = s.write("x_nohead.txt", s.separated(30, ';'));
    out.push_back({"simple_no_header",
                   {"DamoExtract::simple_file", ";", "0", nohead},
                   [nohead](DamoExtract* e) { e->simple_file(';', 0, nohead.c_str()); }});
    const std::string fix = s.write("x_fixed.txt", s.fixed(80));
    out.push_back(
        {"fixed", {"DamoExtract::fixed_width", "3 7 10", "0", fix}, [fix](DamoExtract* e) {
           const int stops[] = {3, 7, 10};
           e->fixed_width(fix.c_str(), 0, stops, 3);
         }});
    const std::string csv = s.write("x.csv", s.csv(60));
    out.push_back({"csv",
                   {"DamoExtract::csv_file", csv, ",", "1", "3", "\"", "\\"},
                   [csv](DamoExtract* e) { e->csv_file(csv.c_str(), ',', 1, 3, '"', '\\'); }});
    const std::string xml = s.write("x.xml", s.xml(50));
    out.push_back({"xml",
                   {"DamoExtract::xml_file", xml, "/r/n:rec", "n:a b n:c", "n urn:n"},
                   [xml](DamoExtract* e) {
                     const char* fields[] = {"n:a", "b", "n:c"};
                     const char* ns[] = {"n", "urn:n"};
                     // The path comes last in the kernel's call and first in the command's words;
                     // the same goes for the lines source below.
                     e->xml_file("/r/n:rec", fields, 3, ns, 2, xml.c_str());
                   }});
    const std::string json = s.write("x.json", s.json(50));
    out.push_back(
        {"json", {"DamoExtract::json_file", json, "data.items", "a b c"}, [json](DamoExtract* e) {
           const char* fields[] = {"a", "b", "c"};
           e->json_file(json.c_str(), "data.items", fields, 3);
         }});
    const std::string lines = s.write("x.jsonl", s.json_lines(50));
    out.push_back(
        {"json_lines", {"DamoExtract::json_lines", lines, "0", "a b c"}, [lines](DamoExtract* e) {
           const char* fields[] = {"a", "b", "c"};
           e->json_lines(lines.c_str(), 0, fields, 3);
         }});
    const std::string sql = s.sql(40);
    out.push_back(
        {"odbc", {"DamoExtract::odbc_conn", "pl_damo", "", "", sql}, [sql](DamoExtract* e) {
           e->odbc_conn("pl_damo", "", "", nullptr, nullptr, sql.c_str());
         }});
    return out;
  }

  // The run through the commands: the build data file, or "error".
  std::string extract_in_tcl(const Config& c, const std::string& file, int mode,
                             const std::vector<std::string>& options) {
    // These words must describe the same output as the constructor call in `extract_in_kernel`,
    // the header included.
    const std::string e =
        run({"DamoExtract", "2", file, std::to_string(c.num_source_fields), "-write_header"});
    const std::string n1 = run({"DamoField", "n1"});
    run({"DamoField::set_source", n1, "0"});
    const std::string n2 = run({"DamoField", "n2"});
    for (const char* s : {"1", "2"}) {
      const std::string sub = run({"DamoField", std::string("s") + s});
      run({"DamoField::set_source", sub, s});
      EXPECT_EQ(run({"DamoField::add_subfield", n2, sub}), "0");
    }
    run({"DamoField::set_concat", n2, "|"});
    run({"DamoField::set_transform", n2, "TRIM_ALL"});
    run({"DamoField::set_use_cache", n2});
    EXPECT_EQ(run({"DamoExtract::add_field", e, n1}), "0");
    EXPECT_EQ(run({"DamoExtract::add_field", e, n2}), "0");
    std::vector<std::string> config = c.words;
    // Position 1 is right behind the command name: `simple_file`, separator and so on becomes
    // `simple_file`, handle, separator and so on.
    config.insert(config.begin() + 1, e);
    EXPECT_EQ(run(config), "0") << c.kind;
    std::vector<std::string> call = {"DamoExtract::extract", e, "", "", "", ""};
    for (int b = 0; b < 3; ++b)
      if (mode & (1 << b)) call.push_back(kFlags[b]);
    call.insert(call.end(), {"-fill_string", "F"});
    call.insert(call.end(), options.begin(), options.end());
    bool ok = false;
    run(call, &ok);
    // Done for a failed extraction as well, so the handle does not stay behind.
    run({"~DamoExtract", e});
    // The success flag decides, not the file: the same path is used for every mode, and after a
    // failure it may still hold the output of an earlier run.
    return ok ? read_text(file) : "error";
  }

  // The same straight on the kernel.
  std::string extract_in_kernel(const Config& c, const std::string& file, int mode,
                                const char* encoding, int part, int parts) {
    DamoExtract ex(2, 1, file.c_str(), c.num_source_fields, 0);
    add_kernel_fields(&ex);
    c.apply(&ex);
    // The decoder is handed to the extract; nothing here deletes it.
    if (encoding) ex.set_encoding(new TclDecode(interp, encoding));
    try {
      // A result other than 0 and an exception both become "error", the same word a failed command
      // gives.
      if (ex.extract(mode, "F", 0, nullptr, nullptr, nullptr, part, parts) != 0) return "error";
    } catch (const AceException&) {
      return "error";
    }
    return read_text(file);
  }
};

TEST_F(PltieDamoExtractOracle, EveryKindExtractsByteForByteAsTheKernel) {
  TempDir dir;
  Sources sources(dir, 21);
  int written = 0;
  for (const Config& c : configs(sources)) {
    // Eight configurations in eight modes make 64 pairs of runs.
    for (int mode = 0; mode < 8; ++mode) {
      const std::string face = extract_in_tcl(c, dir.file("face.pld"), mode, {});
      const std::string kernel = extract_in_kernel(c, dir.file("kernel.pld"), mode, nullptr, 0, 1);
      ASSERT_EQ(face, kernel) << c.kind << " mode " << mode;
      // The comparison adds 1 for a run that wrote a file. Without this count, 64 pairs of "error"
      // would pass as well.
      written += face != "error";
    }
  }
  // Most runs write a file: the sources hold faults only now and then.
  EXPECT_GT(written, 30);
}

TEST_F(PltieDamoExtractOracle, PartsAndTheSourceEncodingAsTheKernel) {
  TempDir dir;
  Sources sources(dir, 22);
  // Latin-1 bytes in the separated source.
  std::string text = sources.separated(60, '\t');
  // The letter comes from the token alphabet and is swapped after the text is made. 0xE9 is "é" in
  // Latin-1, but followed by a tab, a newline or another 0xE9 it is not valid UTF-8.
  for (char& ch : text)
    if (ch == 'x') ch = static_cast<char>(0xE9);
  const std::string latin = sources.write("latin.txt", text);
  Config c{"latin", {"DamoExtract::simple_file", "\t", "1", latin}, [latin](DamoExtract* e) {
             e->simple_file('\t', 1, latin.c_str());
           }};
  // Both flags are set so that lines with too few and with too many fields are repaired.
  const int mode = DamoInput::kFillFields | DamoInput::kIgnoreFields;
  const std::string face =
      extract_in_tcl(c, dir.file("face.pld"), mode, {"-source_encoding", "iso8859-1"});
  const std::string kernel = extract_in_kernel(c, dir.file("kernel.pld"), mode, "iso8859-1", 0, 1);
  ASSERT_EQ(face, kernel);
  // 0xE9 must arrive as the two bytes of its UTF-8 form. The next check makes sure that no
  // undecoded byte is left at the end of a field.
  EXPECT_NE(face.find("\xC3\xA9"), std::string::npos);
  EXPECT_EQ(face.find(std::string(1, static_cast<char>(0xE9)) + "\t"), std::string::npos);
  // These runs name no encoding on either side, so the bytes are compared as the source has them.
  // The index runs from 0 to one less than the number of parts.
  for (int part = 0; part < 3; ++part) {
    const std::string face_part = extract_in_tcl(
        c, dir.file("face.pld"), mode, {"-num_parts", "3", "-part_index", std::to_string(part)});
    const std::string kernel_part =
        extract_in_kernel(c, dir.file("kernel.pld"), mode, nullptr, part, 3);
    ASSERT_EQ(face_part, kernel_part) << "part " << part;
  }
}

// ---- the decoder and the write-file cache

TEST_F(PltieDamoOracle, DecoderTurnsTclEncodingsIntoUtf8) {
  // The decoded strings are allocated in this arena, so it is declared first and outlives every
  // check below.
  AceAttach arena;
  TclDecode latin(interp, "iso8859-1");
  ASSERT_TRUE(latin.known());
  EXPECT_STREQ(latin.code("caf\xE9", &arena), "caf\xC3\xA9");
  // A null text stays null and does not turn into an empty string.
  EXPECT_EQ(latin.code(nullptr, &arena), nullptr);
  char** results = nullptr;
  // The array form reports how many results it stored; decoding gives one.
  ASSERT_EQ(latin.code("\xE9", &results, &arena), 1);
  EXPECT_STREQ(results[0], "\xC3\xA9");
  std::unique_ptr<TeraTransform> copy(latin.copy());
  EXPECT_STREQ(copy->code("\xE9\xE8", &arena), "\xC3\xA9\xC3\xA8");
  // In cp1252 the byte 0x80 is the euro sign, in Latin-1 a control character, so the check shows
  // that `make` goes by the name it is given and not by the encoding of `latin`.
  std::unique_ptr<TeraTransform> made(latin.make("cp1252", nullptr));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->code("\x80", &arena), "\xE2\x82\xAC");
  // An unknown name gives null from `make`, while the constructor still gives an object, which
  // reports it through `known()`.
  EXPECT_EQ(latin.make("no-such-encoding", nullptr), nullptr);
  EXPECT_FALSE(TclDecode(interp, "no-such-encoding").known());
  EXPECT_EQ(latin.magic(), magic_number("TDCOD"));
  EXPECT_EQ(latin.eval("x"), -1);
  EXPECT_EQ(latin.needs_map(), 1);
  EXPECT_EQ(latin.is_parallelizable(), 0);
  EXPECT_EQ(latin.save(nullptr), 0);
  EXPECT_EQ(latin.read(nullptr), 0);
  EXPECT_STREQ(latin.name(), "iso8859-1");
}

TEST_F(PltieDamoOracle, WriteFileCacheOffsetsMatchTheKernelAndLongNamesFit) {
  TempDir dir;
  const std::string path = dir.file("cache.txt");
  const std::string handle = run({"WriteFileCache", path});
  WriteFileCache twin;
  const std::string twin_path = dir.file("twin.txt");
  ASSERT_EQ(twin.open(twin_path.c_str()), 0);
  // The empty string is among them because it has to get a reference of its own between its
  // neighbours.
  for (const char* text : {"hello", "x", "", "a longer text"}) {
    const std::string face = run({"WriteFileCache::put_string", handle, text});
    ASSERT_EQ(face, twin.put_string(nullptr, text, 0)) << text;
  }
  // Both caches are closed before the files are compared, so all that was put in is written out.
  EXPECT_EQ(run({"WriteFileCache::close", handle}), std::to_string(twin.close()));
  run({"~WriteFileCache", handle});
  EXPECT_EQ(read_text(path), read_text(twin_path));

  // A reference that names its file: the name and the offset whole, however long the name.
  const std::string folder = dir.file(std::string(200, 'd'));
  // The length is split over a folder and a file, since common file systems allow at most 255
  // bytes in one name.
  std::filesystem::create_directory(folder);
  const std::string long_name = folder + "/" + std::string(100, 'n') + ".txt";
  ASSERT_GT(long_name.size(), 300u);
  WriteFileCache named;
  EXPECT_EQ(std::string(named.put_string(long_name.c_str(), "first", 1)),
            long_name + "#0000000000000");
  // "first" has 5 bytes and one more byte ends the entry, so the second reference is at 6. The
  // offset is padded to 13 digits. The cache was never opened, so the count does not depend on a
  // file.
  EXPECT_EQ(std::string(named.put_string(long_name.c_str(), "second", 1)),
            long_name + "#0000000000006");
}

}  // namespace
