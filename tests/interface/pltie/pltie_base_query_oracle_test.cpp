// The base queries, combined bases, strategies and the wizard against the kernel: the same
// seeded calls through the commands and straight to the kernel's objects must answer alike.
// Bases are built in C++ and handed to the script by their handles, so both sides read the
// very same object; strategies made by the commands are built into a field beside the same
// strategy made in C++, and both fields must recall alike.

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interface/pltie/tie_base.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dast/build/dast_base_wizard.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/strategy/dime_prune_strategy.h"
#include "kernel/dime/strategy/dime_support_strategy.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_transform.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/built_base.h"
#include "testing/temp_dir.h"

namespace {

// Entries are non-empty and lower case, so random_word can index into them and swap in any letter
// from a to z. The order counts as well: the wizard test fills its second column from entries 0 to
// 3.
const char* const kWords[] = {"anna",  "bert",    "carla",  "dieter", "emil",  "frieda",
                              "meier", "mueller", "schulz", "berlin", "bonn",  "koeln",
                              "hamm",  "essen",   "aachen", "gustav", "heike", "ingrid",
                              "jens",  "karl",    "lena",   "moritz", "nina",  "otto"};
// Taken from the array itself, so a word added to the table is drawn without further edits, but it
// also changes what each seed generates.
constexpr int kNumWords = sizeof(kWords) / sizeof(kWords[0]);

// About one word in three has one letter replaced. The new letter can equal the old one, so a
// "changed" word may still be exactly a table word.
std::string random_word(std::mt19937& rng) {
  std::string w = kWords[rng() % kNumWords];
  if (rng() % 3 == 0) w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
  return w;
}

// `n` records of `fields` values; now and then an empty value or two words.
std::string random_records(std::mt19937& rng, int n, int fields) {
  std::string text;
  for (int r = 0; r < n; ++r)
    for (int f = 0; f < fields; ++f) {
      // The two draws are independent, which gives four shapes of value: empty, one word, two
      // words, and a space followed by one word when the first draw skips and the second does not.
      if (rng() % 9 != 0) text += random_word(rng);
      if (rng() % 7 == 0) text += " " + random_word(rng);
      // With three fields, fields 0 and 1 end in a tab and field 2 in a newline, so an empty value
      // still keeps its column.
      text += f + 1 < fields ? "\t" : "\n";
    }
  return text;
}

// Each test compares two texts: what a command returned, through `run`, and what the kernel object
// returned, formatted by the helpers below. The handle helpers `lend` and `object` move an object
// between the two sides.
class PltieBaseQueryOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    // The thread count is set through static calls and not on one base, so it outlasts the
    // fixture. The old value is kept here and put back in TearDown; without that, later tests in
    // the same process would build with one thread.
    threads_ = DastParallelResource::get_build_worker_threads();
    DastParallelResource::set_build_worker_threads(1);
  }
  void TearDown() override { DastParallelResource::set_build_worker_threads(threads_); }

  // The words as one command; the result, or "error" (the message in `last_error`).
  std::string run(const std::vector<std::string>& words) {
    const int rc = eval_words(words);
    // A failed command becomes the fixed word "error", which is also what text_or_error and
    // int_or_error return, so failures compare like answers. `last_error` changes on failure
    // alone: after a successful run it still holds the message of an earlier one, so read it right
    // after a run that returned "error".
    if (rc == TCL_OK) return Tcl_GetStringResult(interp);
    last_error = Tcl_GetStringResult(interp);
    return "error";
  }
  // A kernel object the script gets by handle (the script does not own it).
  template <class T>
  static std::string lend(T* object) {
    // The object must be declared before its handle can be asked for. The registry entry does not
    // keep the object alive, so a test that lends an object it owns erases the entry, or has a
    // command give it up, before the object goes.
    tie_declare(tie_type_name<T*>(), object);
    return std::to_string(tie_handle_of(object));
  }
  // Looks a handle up under the exact type name, or with `derived` also accepts a handle of a
  // derived type. The result is null when nothing is registered, which tests use to see that a
  // handle is gone. std::stoll throws on text such as "error", so check the result of `run` before
  // passing it on.
  template <class T>
  static T* object(const std::string& handle, bool derived = false) {
    const char* type = tie_type_name<T*>();
    return static_cast<T*>(derived ? tie_lookup_derived(std::stoll(handle), type)
                                   : tie_lookup(std::stoll(handle), type));
  }

  std::string last_error;
  int threads_ = 1;
};

// The direct answer as the commands give it: a text, or "error" for none.
std::string text_or_error(const char* s) {
  // Null stands for a failed command, while an empty string is a real answer and stays empty.
  return s ? s : "error";
}
// Negative results are the kernel's failures: -1 becomes "error", 0 stays "0".
std::string int_or_error(long long v) {
  return v < 0 ? "error" : std::to_string(v);
}

// A record as `DastBase::get_record` lists it, from the direct call.
std::string record_text(const DastBase* base, uint32_t record) {
  // Builds the nested list the command should return, one {length content} pair for each field. A
  // field holding anna with length 4 appears as {4 anna}. Letting Tcl format the list gives the
  // same quoting of spaces and empty values as on the command side.
  const int n = base->get_num_fields();
  std::vector<int> lengths(static_cast<size_t>(n), 0);
  std::vector<const char*> strings(static_cast<size_t>(n), nullptr);
  AceAttach arena;
  // Leaves before any Tcl object is created, so the failure path has nothing to release.
  if (base->get_line(record, lengths.data(), strings.data(), &arena) < 0) return "error";
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i) {
    // A field without a string is listed as length 0 and empty content, whatever the lengths array
    // holds for it.
    Tcl_Obj* pair[2] = {Tcl_NewIntObj(strings[i] ? lengths[i] : 0),
                        Tcl_NewStringObj(strings[i] ? strings[i] : "", -1)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  // A new Tcl object has a reference count of zero, so it is raised here for the later decrement
  // to free the list. The text is copied into a std::string in between, because the buffer from
  // Tcl_GetString belongs to the object.
  Tcl_IncrRefCount(list);
  std::string text = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return text;
}

// The names F0, F1 and so on are relied on elsewhere: the getter test uses F0 in its session text
// and the dump test spells out the header F0, F1, F2.
std::vector<built_base::FieldSpec> random_specs(std::mt19937& rng, int n) {
  static const char* const kTypes[] = {
      "advanced|changing|full|original", "basic|changing|full|original",
      "advanced|changing|none|original", "advanced|optimized|full|indexed"};
  std::vector<built_base::FieldSpec> specs;
  for (int f = 0; f < n; ++f) {
    built_base::FieldSpec s;
    s.name = "F" + std::to_string(f);
    s.type = kTypes[rng() % 4];
    // A field whose type says "none" gets no method; the others keep the one a FieldSpec starts
    // with.
    if (s.type.find("none") != std::string::npos) s.method = "";
    specs.push_back(s);
  }
  return specs;
}

TEST_F(PltieBaseQueryOracle, CallModesAreOneTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The table pins the spelling rules. All lower and all upper case are accepted, mixed case is
  // refused. Detect levels are 6 plus the digit, so "detect7" and "7" both give 13, and "DETECT9x"
  // gives 15 in spite of the trailing letter, while the trailing space in "approx " is refused.
  const Case cases[] = {
      {"exact", "2"},     {"EXACT", "2"},     {"!", "2"},
      {"Exact", "error"}, {"detect7", "13"},  {"7", "13"},
      {"#", "error"},     {"noop", "error"},  {"NULL", "0"},
      {"null", "0"},      {"-", "0"},         {"ARRAYOP", "1"},
      {"detect", "5"},    {"DETECT9x", "15"}, {"fs_complete", "17"},
      {"", "error"},      {"?", "4"},         {"approx ", "error"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run({"DastOptions::get_call_mode", c.text}), c.expected) << "'" << c.text << "'";
  // Every name the modes list gives comes back as the kernel converts it ("noop" is none).
  const std::string names = run({"get_available_modes"});
  // The names are split at white space and `n` counts those read. A mode added to or removed from
  // the list therefore also needs the expected count of 19 below changed.
  std::istringstream words(names);
  int n = 0;
  for (std::string name; words >> name; ++n)
    EXPECT_EQ(run({"DastOptions::get_call_mode", name}),
              int_or_error(DastOptions::get_call_mode(name.c_str())))
        << name;
  EXPECT_EQ(n, 19);
  // A failure carries the value in its error code.
  EXPECT_EQ(run({"catch", "DastOptions::get_call_mode Exact", "", "o"}), "1");
  EXPECT_EQ(run({"lindex", "[dict get $o -errorcode]", "end"}).empty(), false);
}

// The central oracle: every getter of random built bases answers what the direct call answers.
TEST_F(PltieBaseQueryOracle, GettersAnswerAsTheBase) {
  std::mt19937 rng(158);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Two to five fields, so a last field distinct from the first is there for the late link
    // setting.
    const int fields = 2 + static_cast<int>(rng() % 4);
    const std::vector<built_base::FieldSpec> specs = random_specs(rng, fields);
    built_base::Built b =
        built_base::build(random_records(rng, 40 + static_cast<int>(rng() % 60), fields), specs);
    ASSERT_EQ(b.rc, 0);
    // The freshly built base and the one loaded from disk are checked separately, since a getter
    // could agree on one and differ on the other.
    for (DastBase* base : {b.built.get(), b.loaded.get()}) {
      // Odd rounds have a session and even rounds have none, so the session query is tested both
      // with a text and with the null that must come back as "error".
      base->set_session(round % 2 ? "logic F0" : nullptr);
      const char* pattern_fields[] = {specs[0].name.c_str()};
      ASSERT_GE(base->assign_detector("pat", DastBase::kRegexpDetector, "", 1, pattern_fields, 0,
                                      nullptr, nullptr, false, nullptr),
                0);
      // Set on the last field in odd rounds, so that the query by name below meets fields with and
      // without the setting. The call returns the index of the field it changed.
      if (round % 2) ASSERT_EQ(base->set_latelink_field(fields - 1, true), fields - 1);
      const std::string h = lend(base);
      EXPECT_EQ(run({"DastBase::get_base_recall", h}), h);
      EXPECT_EQ(run({"DastBase::get_num_fields", h}), std::to_string(base->get_num_fields()));
      EXPECT_EQ(run({"DastBase::get_num_records", h}), std::to_string(base->get_num_records()));
      EXPECT_EQ(run({"DastBase::get_encoding", h}), base->get_encoding());
      EXPECT_EQ(run({"DastBase::get_preSort", h}), std::to_string(base->get_presort()));
      EXPECT_EQ(run({"DastBase::get_sort", h}), std::to_string(base->get_sort_level()));
      // The version is tested by its first character and not for null: an empty version string
      // counts as no version, and the command must then fail.
      EXPECT_EQ(run({"DastBase::get_version_string", h}),
                *base->get_version() ? base->get_version() : "error");
      EXPECT_EQ(run({"DastBase::get_session_config", h}), text_or_error(base->get_session()));
      // Runs one step past both ends. With three fields the indexes are -1, 0, 1, 2 and 3, so the
      // answers outside the base are compared too.
      for (int f = -1; f <= fields; ++f) {
        const std::string i = std::to_string(f);
        const int type = base->get_field_type(f);
        EXPECT_EQ(run({"DastBase::get_field_type", h, i}), int_or_error(type)) << f;
        EXPECT_EQ(run({"DastBase::get_field_name", h, i}), text_or_error(base->get_field_name(f)));
        AceAttach arena;
        EXPECT_EQ(run({"DastBase::get_field_tera_name", h, i}),
                  text_or_error(base->get_field_tera_name(f, &arena)))
            << f;
        const char* name = base->get_field_name(f);
        // An index without a name cannot be used in the queries by name that follow.
        if (!name) continue;
        EXPECT_EQ(run({"DastBase::get_field_index", h, name}), std::to_string(f));
        EXPECT_EQ(run({"DastBase::get_latelink_field", h, name}),
                  std::to_string(base->get_latelink_field(f)));
      }
      // Written as a literal so that the pair of checks also fails if both sides change together:
      // index -1 has a type of its own, 32, while the index just past the last field is a failure.
      EXPECT_EQ(run({"DastBase::get_field_type", h, "-1"}), "32");
      EXPECT_EQ(run({"DastBase::get_field_type", h, std::to_string(fields)}), "error");
      EXPECT_EQ(run({"DastBase::get_field_index", h, "nofield"}), "error");
      EXPECT_EQ(run({"DastBase::get_latelink_field", h, "nofield"}), "error");
      EXPECT_EQ(run({"DastBase::get_detector_index", h, "pat"}), "0");
      EXPECT_EQ(run({"DastBase::get_detector_index", h, "nodet"}), "error");
      // Index 0 is the detector assigned above; 1 and -1 have none, so the failing answer is
      // compared as well.
      for (int d : {0, 1, -1}) {
        AceAttach arena;
        EXPECT_EQ(run({"DastBase::get_detector_bin_name", h, std::to_string(d)}),
                  text_or_error(base->get_detector_bin_name(d, &arena)));
      }
      // The count includes the unused number 0, so records run from 1 to count - 1. With a count
      // of 41 the draw below gives 0 to 39, and adding 1 gives 1 to 40.
      const uint32_t records = base->get_num_records();
      for (int k = 0; k < 25; ++k) {
        const uint32_t r = 1 + static_cast<uint32_t>(rng() % (records - 1));
        EXPECT_EQ(run({"DastBase::get_record", h, std::to_string(r)}), record_text(base, r)) << r;
        const int f = static_cast<int>(rng() % fields);
        // The comparison result is checked as a number and not just by its sign, so the command
        // must pass the kernel's value through unchanged.
        const std::string a = random_word(rng), z = random_word(rng);
        EXPECT_EQ(run({"DastBase::compare_collation", h, std::to_string(f), a, z}),
                  std::to_string(base->compare_collation(f, a.c_str(), z.c_str())));
      }
      // Indexes outside the base are argument errors: the kernel is not asked.
      for (const std::string& r : {std::string("0"), std::string("-1"), std::to_string(records)}) {
        EXPECT_EQ(run({"DastBase::get_record", h, r}), "error") << r;
        // `run` returns "error" for every kind of failure, so the message is what tells the
        // argument check from a failing kernel call.
        EXPECT_NE(last_error.find("Record number outside"), std::string::npos);
      }
      for (const std::string& f : {std::string("-1"), std::to_string(fields)}) {
        EXPECT_EQ(run({"DastBase::compare_collation", h, f, "a", "b"}), "error");
        EXPECT_NE(last_error.find("Field index outside"), std::string::npos);
      }
      // The base belongs to `b`, which is destroyed at the end of the round. The entry has to go
      // first, or the registry would keep a handle to a freed object.
      tie_erase(base);
    }
  }
}

// The is-a rule: a base's and a combined base's handles are base recalls.
TEST_F(PltieBaseQueryOracle, BasesAreTakenAsRecalls) {
  const std::string b = run({"DastBase", "a b"});
  const std::string i = run({"DastBase", "a b"});
  const std::string mb = run({"DastMultiBase", b, i});
  ASSERT_NE(mb, "error") << last_error;
  DastBase* base = object<DastBase>(b);
  auto* multi = object<DastMultiBase>(mb);
  ASSERT_NE(base, nullptr);
  ASSERT_NE(multi, nullptr);
  // The exact type name finds nothing for these handles, as the null check below shows; the lookup
  // that accepts derived types must find them and return the same object.
  EXPECT_EQ(object<DastBaseRecall>(b, true), static_cast<DastBaseRecall*>(base));
  EXPECT_EQ(object<DastBaseRecall>(mb, true), static_cast<DastBaseRecall*>(multi));
  EXPECT_EQ(object<DastBaseRecall>(b), nullptr);  // not by the exact name
  EXPECT_EQ(run({"DastMultiBase::get_base_recall", mb}), mb);
  EXPECT_EQ(run({"DastMultiBase::ident", mb}), mb);
  // Not a combined base: the base handle where a combined one is asked.
  EXPECT_EQ(run({"~DastMultiBase", b}), "error");
  EXPECT_EQ(run({"~DastMultiBase", mb}), "");
  EXPECT_EQ(run({"~DastBase", i}), "");
  // Works only if the refused `~DastMultiBase` above left the base and its handle untouched.
  EXPECT_EQ(run({"~DastBase", b}), "");
}

// A combined base of a built base and its increment answers as the kernel's combined view of
// the same two bases, also after the script gave up its handles of both.
TEST_F(PltieBaseQueryOracle, CombinedBaseAnswersAsTheKernelView) {
  std::mt19937 rng(1581);
  std::vector<built_base::FieldSpec> specs(2);
  // ID has no method, so NAME is the field to recall in. The prefixes m and i keep the IDs of the
  // two bases distinct, and a record's text shows which base it came from.
  specs[0].name = "ID";
  specs[0].type = "advanced|changing|none|original";
  specs[0].method = "";
  specs[1].name = "NAME";
  std::string main_tsv, incr_tsv;
  for (int r = 0; r < 50; ++r) main_tsv += "m" + std::to_string(r) + "\t" + random_word(rng) + "\n";
  for (int r = 0; r < 20; ++r) incr_tsv += "i" + std::to_string(r) + "\t" + random_word(rng) + "\n";
  built_base::Built main = built_base::build(main_tsv, specs);
  built_base::Built incr = built_base::build(incr_tsv, specs);
  ASSERT_EQ(main.rc, 0);
  ASSERT_EQ(incr.rc, 0);
  DastBase* m = main.loaded.get();
  DastBase* i = incr.loaded.get();
  // The script's references: the commands' `~DastBase` gives them up.
  m->retain();
  // `main` and `incr` go on holding these bases, so the script needs references of its own for
  // `~DastBase` to give up. Without them the command would drop the references the test's own
  // objects rely on.
  i->retain();
  const std::string hm = lend(m), hi = lend(i);
  const std::string mb = run({"DastMultiBase", hm, hi});
  ASSERT_NE(mb, "error") << last_error;
  EXPECT_EQ(run({"~DastBase", hm}), "");
  EXPECT_EQ(run({"~DastBase", hi}), "");
  // The handle is gone although the object lives on, held by `main` and the combined base.
  EXPECT_EQ(run({"DastBase::get_num_fields", hm}), "error");
  auto* face = object<DastMultiBase>(mb);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->main_base(), m);
  // A second combined view over the same two bases serves as the reference. It is created with new
  // and ended by destroy(), not by delete.
  auto* direct = new DastMultiBase(m, i);
  ASSERT_EQ(face->get_num_records(), direct->get_num_records());
  // Each count includes the unused number 0, and the combined base has just one such number.
  // Counts of 51 and 21 give 51 + 21 - 1 = 71, for records 1 to 70.
  EXPECT_EQ(face->get_num_records(), m->get_num_records() + i->get_num_records() - 1);
  AceAttach arena;
  for (uint32_t r = 1; r < direct->get_num_records(); ++r) {
    const char* a[2] = {};
    const char* z[2] = {};
    int la[2] = {}, lz[2] = {};
    ASSERT_EQ(face->get_line(r, la, a, &arena), direct->get_line(r, lz, z, &arena));
    // A null string and an empty one are treated as equal here; ASSERT_STREQ alone would tell them
    // apart.
    for (int f = 0; f < 2; ++f) ASSERT_STREQ(a[f] ? a[f] : "", z[f] ? z[f] : "") << r;
  }
  // Counts what was found, so that the test cannot pass on two views that both find nothing.
  size_t hits = 0;
  for (int k = 0; k < 12; ++k) {
    const std::string q = random_word(rng);
    for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX}) {
      std::unique_ptr<TeraScanGraph> g1(
          face->get_field(1)->full_scan_resolve(call, q.c_str(), nullptr, 0, 0, nullptr));
      std::unique_ptr<TeraScanGraph> g2(
          direct->get_field(1)->full_scan_resolve(call, q.c_str(), nullptr, 0, 0, nullptr));
      // The hits are compared as a map keyed by record, so the order in which the two graphs
      // deliver them does not matter.
      const std::map<uint32_t, int> found = built_base::best_by_record(g1.get());
      EXPECT_EQ(found, built_base::best_by_record(g2.get())) << q;
      hits += found.size();
    }
  }
  EXPECT_GT(hits, 0u);
  direct->destroy();
  EXPECT_EQ(run({"~DastMultiBase", mb}), "");
  // The first call removed the handle, so a second one must fail and not destroy the object again.
  EXPECT_EQ(run({"~DastMultiBase", mb}), "error");

  // Bases of different field counts do not combine.
  const std::string two = run({"DastBase", "a b"});
  const std::string three = run({"DastBase", "a b c"});
  EXPECT_EQ(run({"DastMultiBase", two, three}), "error");
  EXPECT_NE(last_error.find("Not as many fields"), std::string::npos);
  // The refused combination took neither base, so the script still has to delete both.
  run({"~DastBase", two});
  run({"~DastBase", three});
}

// The dump is the header and the records as `get_record` reads them; a base without records
// writes only the header, and a file that cannot be opened is -1 with nothing written.
TEST_F(PltieBaseQueryOracle, TsvDumpIsTheRecords) {
  std::mt19937 rng(1582);
  const std::vector<built_base::FieldSpec> specs = random_specs(rng, 3);
  built_base::Built b = built_base::build(random_records(rng, 80, 3), specs);
  ASSERT_EQ(b.rc, 0);
  DastBase* base = b.loaded.get();
  const std::string h = lend(base);
  TempDir dir;
  EXPECT_EQ(run({"__tsv_base_dump", h, dir.file("d.tsv")}), "0");
  // The header is spelled out by hand from the names random_specs gives, and the records are read
  // straight from the base, so the expected text does not depend on any command.
  std::string expected = "F0\tF1\tF2\n";
  for (uint32_t r = 1; r < base->get_num_records(); ++r) {
    int lengths[3] = {};
    const char* strings[3] = {};
    AceAttach arena;
    ASSERT_EQ(base->get_line(r, lengths, strings, &arena), 3);
    for (int f = 0; f < 3; ++f)
      expected += std::string(f ? "\t" : "") + (strings[f] ? strings[f] : "");
    expected += "\n";
  }
  EXPECT_EQ(built_base::read_file(dir.file("d.tsv")), expected);
  // Record by record also what the records command reads.
  std::istringstream lines(built_base::read_file(dir.file("d.tsv")));
  std::string line;
  // Skips the header, so that line numbers and record numbers run together from 1. This holds
  // because random_records puts no tab or newline inside a value.
  std::getline(lines, line);
  for (uint32_t r = 1; std::getline(lines, line); ++r) {
    std::string joined;
    Tcl_Obj* rec =
        Tcl_NewStringObj(run({"DastBase::get_record", h, std::to_string(r)}).c_str(), -1);
    // The array `pairs` and the strings read from it belong to this object, so the reference is
    // held until the joined line is complete.
    Tcl_IncrRefCount(rec);
    int n = 0;
    Tcl_Obj** pairs = nullptr;
    ASSERT_EQ(Tcl_ListObjGetElements(nullptr, rec, &n, &pairs), TCL_OK);
    for (int f = 0; f < n; ++f) {
      Tcl_Obj* content = nullptr;
      // Element 0 of a pair is the length and element 1 the content; the dump contains the content
      // alone.
      Tcl_ListObjIndex(nullptr, pairs[f], 1, &content);
      joined += std::string(f ? "\t" : "") + Tcl_GetString(content);
    }
    Tcl_DecrRefCount(rec);
    EXPECT_EQ(joined, line) << r;
  }
  tie_erase(base);

  // This base has fields but was never built, so it has no records and its dump is the header
  // line.
  const std::string empty = run({"DastBase", "x y"});
  EXPECT_EQ(run({"__tsv_base_dump", empty, dir.file("e.tsv")}), "0");
  EXPECT_EQ(built_base::read_file(dir.file("e.tsv")), "x\ty\n");
  EXPECT_EQ(run({"__tsv_base_dump", empty, dir.file("no/such/dir/e.tsv")}), "error");
  // A failed dump must not create the missing directories either.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no/such/dir/e.tsv")));
  run({"~DastBase", empty});
}

// ---- strategies

const char* const kNames[] = {"anna",   "anne",   "anja",    "bert",  "berta", "carla",
                              "carl",   "karla",  "dieter",  "peter", "emil",  "emilia",
                              "frieda", "frida",  "meier",   "meyer", "maier", "mueller",
                              "muller", "schulz", "schultz", "otto",  "nina",  "lena"};

// Every name's category is its length: "category TAB string" lines.
const std::string& classes_file() {
  // Both statics are set up on the first call and last until the program ends, so the file is
  // written once and its path stays valid for each strategy that reads it. The directory comes
  // first because the initializer of `file` writes into it.
  static const TempDir dir;
  static const std::string file = [] {
    std::string text;
    // For example "4 TAB anna" and "7 TAB mueller". The names are 4 to 7 letters long, so there
    // are four categories.
    for (const char* name : kNames) text += std::to_string(std::strlen(name)) + "\t" + name + "\n";
    EXPECT_TRUE(built_base::write_file(dir.file("classes.txt"), text));
    return dir.file("classes.txt");
  }();
  return file;
}

// An EDIT method over a-z, as the commands configure it.
DastBaseMethod* direct_edit() {
  // Has to stay in step with the script text in StrategiesRecallAsBuiltInCpp: the same method
  // name, token set and empty build options. Otherwise the two strategies differ before any
  // strategy option comes into play. The caller owns the result.
  DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("edit");
  TeraMap map;
  TeraMapConfig config("utf-8");
  config.set_tokens("a-z");
  EXPECT_GE(config.compile_map(&map), 0);
  EXPECT_EQ(m->configure_build_options("", &map), 0);
  return m;
}

// Builds a two-field base (ID, NAME) over `tsv` whose NAME field gets `method` (owned by the
// base from here on); the loaded base's recall of NAME by ID text.
built_base::Built strategy_base(const std::string& tsv, DastBaseMethod* method) {
  // Both specs leave the method empty, so the configure step sets none and the given strategy
  // becomes the method of NAME.
  std::vector<built_base::FieldSpec> specs(2);
  specs[0].name = "ID";
  specs[0].type = "advanced|changing|none|original";
  specs[0].method = "";
  specs[1].name = "NAME";
  specs[1].type = "advanced|changing|full|indexed";
  specs[1].method = "";
  built_base::Built b;
  // The directory belongs to the returned object, so the data and base files last as long as the
  // bases made from them.
  b.own_dir = std::make_unique<TempDir>();
  b.dir = b.own_dir->path().string();
  b.data_file = b.dir + "/data.txt";
  EXPECT_TRUE(built_base::write_file(b.data_file, tsv));
  b.built = built_base::configure(b.dir, specs);
  // The call returns the field's index, and NAME is the second field.
  EXPECT_EQ(b.built->configure_field("NAME", method), 1);
  const std::string stem = b.dir + "/base";
  b.rc = b.built->make(b.data_file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr);
  // The second stage runs only after a successful build; a negative result of `make` stays in
  // `rc`, which the callers check.
  if (b.rc >= 0) b.rc = built_base::complete(&b);
  return b;
}

// One line for each query and call, such as a name, the call number, a colon and then entries like
// r12/200. A slash appears only where something was found, which the strategy test uses to rule
// out a match of two empty results.
std::string recalls(DastBase* base, const std::vector<std::string>& queries) {
  std::string out;
  for (const std::string& q : queries)
    for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX}) {
      out += q + " " + std::to_string(call) + ":";
      for (const auto& [id, quality] : built_base::hits_by_id(base, q, call, false))
        out += " " + id + "/" + std::to_string(quality);
      out += "\n";
    }
  return out;
}

TEST_F(PltieBaseQueryOracle, StrategiesRecallAsBuiltInCpp) {
  std::mt19937 rng(1583);
  std::string tsv;
  // The literal 24 is the length of kNames and must follow it. With 120 records a name occurs
  // about five times, so a query usually has several records to find.
  for (int r = 0; r < 120; ++r) tsv += "r" + std::to_string(r) + "\t" + kNames[rng() % 24] + "\n";
  std::vector<std::string> queries;
  for (int k = 0; k < 10; ++k) {
    std::string q = kNames[rng() % 24];
    // Every second query gets an x, so bert may become bxrt: the exact call then finds nothing and
    // the approximate one has work to do.
    if (k % 2) q[rng() % q.size()] = 'x';
    queries.push_back(q);
  }
  // The closing `set m` makes the handle the result of the script, in place of the return value of
  // the configure command.
  const std::string edit =
      "set m [create_base_method edit]; "
      "DastBaseMethod::configure_build_options $m {} {{-tokens a-z}}; set m";
  auto method = [&] { return run({"eval", edit}); };

  // `words` builds the command from the script's handles and `direct` builds the C++ counterpart.
  // Both are plain function pointers, so the lambdas cannot capture anything. `methods` is the
  // number of handles to create, which may exceed the number the strategy takes.
  struct Case {
    const char* name;
    std::vector<std::string> (*words)(const std::vector<std::string>& m);
    int methods;
    DastBaseMethod* (*direct)();
  };
  const Case cases[] = {
      {"prune",
       [](const std::vector<std::string>& m) {
         // The counterpart passes 0, so this case expects the command to treat -3 as 0.
         return std::vector<std::string>{"get_prune_strategy", "-3", m[0], m[1]};
       },
       2,
       [] {
         return static_cast<DastBaseMethod*>(
             new DimePruneStrategy(direct_edit(), direct_edit(), 0, nullptr));
       }},
      {"prune with a transform",
       [](const std::vector<std::string>& m) {
         return std::vector<std::string>{
             "get_prune_strategy", "0", "-filter_transform", "SOUNDEX", m[0], m[1]};
       },
       2,
       [] {
         return static_cast<DastBaseMethod*>(
             new DimePruneStrategy(direct_edit(), direct_edit(), 0, "SOUNDEX"));
       }},
      {"support, three transformations for one method",
       [](const std::vector<std::string>& m) {
         return std::vector<std::string>{"get_support_strategy", "1", m[0], "-transformation_list",
                                         "SOUNDEX STEM_DE USE_PREFIX_3"};
       },
       1,
       [] {
         const char* names[] = {"SOUNDEX", "STEM_DE", "USE_PREFIX_3"};
         return static_cast<DastBaseMethod*>(new DimeSupportStrategy(direct_edit(), 3, names));
       }},
      // The length of an entry picks its sub-method; only the phonetic one finds by sound.
      {"switch, two thresholds for three methods are zeros",
       [](const std::vector<std::string>& m) {
         // The options stand between the method handles, and the handles must still be taken in
         // order, so m[2] is the one paired with SOUNDEX. The threshold list has two entries for
         // three methods and is expected to be dropped, hence the zeros in the counterpart.
         return std::vector<std::string>{"get_switch_strategy",
                                         "3",
                                         m[0],
                                         m[1],
                                         "-threshold_list",
                                         "100 200",
                                         "-classification_file",
                                         classes_file(),
                                         "-transformation_list",
                                         "{} {} SOUNDEX",
                                         m[2]};
       },
       3,
       [] {
         DastBaseMethod* subs[] = {direct_edit(), direct_edit(), direct_edit()};
         const int zeros[] = {0, 0, 0};
         TeraTransform* transforms[] = {nullptr, nullptr, TeraTransform::factory("SOUNDEX")};
         return static_cast<DastBaseMethod*>(new DimeSwitchStrategy(
             3, subs, zeros, transforms, classes_file().c_str(), nullptr, 0, nullptr, nullptr));
       }},
      {"switch with thresholds, transformations and bias",
       [](const std::vector<std::string>& m) {
         // Here the count itself comes after an option. Two thresholds for two methods fit, so 0
         // and 5 are used, and `-use_bias` corresponds to the 1 in the constructor call. The empty
         // list element means no transform, which is a null pointer on the C++ side.
         return std::vector<std::string>{"get_switch_strategy",
                                         "-threshold_list",
                                         "0 5",
                                         "2",
                                         m[0],
                                         "-transformation_list",
                                         "SOUNDEX {}",
                                         m[1],
                                         "-classification_file",
                                         classes_file(),
                                         "-use_bias"};
       },
       2,
       [] {
         DastBaseMethod* subs[] = {direct_edit(), direct_edit()};
         const int thresholds[] = {0, 5};
         TeraTransform* transforms[] = {TeraTransform::factory("SOUNDEX"), nullptr};
         return static_cast<DastBaseMethod*>(new DimeSwitchStrategy(2, subs, thresholds, transforms,
                                                                    classes_file().c_str(), nullptr,
                                                                    1, nullptr, nullptr));
       }},
      {"vote of the first two of four",
       [](const std::vector<std::string>& m) {
         return std::vector<std::string>{"get_vote_strategy", "2", m[0], m[1], m[2], m[3]};
       },
       4,
       [] {
         DastBaseMethod* subs[] = {direct_edit(), direct_edit()};
         return static_cast<DastBaseMethod*>(new DimeVoteStrategy(2, subs, nullptr));
       }},
      {"vote, a one-element transformation list for two methods is none",
       [](const std::vector<std::string>& m) {
         // One transform for two methods does not fit, so the whole list is ignored and not
         // applied to the first method; the counterpart has no transforms at all.
         return std::vector<std::string>{"get_vote_strategy",    "2",       m[0],
                                         "-transformation_list", "SOUNDEX", m[1]};
       },
       2,
       [] {
         DastBaseMethod* subs[] = {direct_edit(), direct_edit()};
         return static_cast<DastBaseMethod*>(new DimeVoteStrategy(2, subs, nullptr));
       }},
      {"vote with transformations and lists",
       [](const std::vector<std::string>& m) {
         // The order of the options differs from that of the constructor, where the weights "1 2"
         // come before the penalties "0 10". Swapped lists would show up as different recall
         // qualities.
         return std::vector<std::string>{
             "get_vote_strategy", "2",    m[0], "-transformation_list", "{} SOUNDEX",
             "-penalty_list",     "0 10", m[1], "-weight_list",         "1 2"};
       },
       2,
       [] {
         DastBaseMethod* subs[] = {direct_edit(), direct_edit()};
         TeraTransform* transforms[] = {nullptr, TeraTransform::factory("SOUNDEX")};
         return static_cast<DastBaseMethod*>(
             new DimeVoteStrategy(2, subs, transforms, nullptr, "1 2", nullptr, "0 10"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> m;
    for (int k = 0; k < c.methods; ++k) m.push_back(method());
    const std::string s = run(c.words(m));
    ASSERT_NE(s, "error") << last_error;
    auto* strategy = object<DastBaseMethod>(s);
    ASSERT_NE(strategy, nullptr);
    // The methods in the strategy left the script; the ones it did not use stay.
    const int used = c.methods == 4 ? 2 : c.methods;
    // In the case with four handles `used` is 2: handles 0 and 1 must be gone, 2 and 3 must still
    // work. In the other cases every handle must be gone.
    for (int k = 0; k < c.methods; ++k)
      EXPECT_EQ(object<DastBaseMethod>(m[k]) != nullptr, k >= used) << k;
    // The base built next takes over the strategy, so the script's handle is removed first and the
    // object has a single owner.
    tie_erase(strategy);
    built_base::Built face = strategy_base(tsv, strategy);
    built_base::Built direct = strategy_base(tsv, c.direct());
    ASSERT_EQ(face.rc, 0);
    ASSERT_EQ(direct.rc, 0);
    const std::string expected = recalls(direct.loaded.get(), queries);
    EXPECT_EQ(recalls(face.loaded.get(), queries), expected);
    EXPECT_NE(expected.find('/'), std::string::npos);  // something is found
    // No strategy took these methods, so the test removes their handles and then deletes them
    // itself.
    for (int k = used; k < c.methods; ++k) {
      DastBaseMethod* left = object<DastBaseMethod>(m[k]);
      tie_erase(left);
      delete left;
    }
  }
}

// Strategies refuse method lists they cannot fill and never keep a handle of a method they
// took: a refused call leaves every method the script's, a strategy that throws erases the
// handles of the methods it deleted, a strategy is a method for another one.
TEST_F(PltieBaseQueryOracle, StrategyMethodListsAreChecked) {
  auto method = [&] { return run({"create_base_method", "edit"}); };
  // The same three methods serve all the refused calls below, so a call that wrongly took one
  // would also spoil the cases after it.
  const std::string a = method(), b = method(), c = method();
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // An empty message is found in any text, so for the last two cases only the failure itself is
  // checked.
  const Case refused[] = {
      {{"get_switch_strategy", "3", a, b}, "Fewer methods than num_methods"},
      {{"get_vote_strategy", "3", a, b}, "Fewer methods than num_methods"},
      {{"get_vote_strategy", "0", a}, "Number of methods outside 1..64"},
      {{"get_switch_strategy", "-1", a}, "Number of methods outside 1..32"},
      {{"get_switch_strategy", "33", a}, "Number of methods outside 1..32"},
      {{"get_vote_strategy", "2", a, a}, "The same method twice"},
      {{"get_switch_strategy", "2", a, b, "-threshold_list", "1 x"}, "Not a list of integers"},
      {{"get_vote_strategy", "1", a, "-transformation_list", "{a"}, "Not a Tcl list"},
      {{"get_prune_strategy", "2", a, a}, "The filter method again"},
      {{"get_prune_strategy", "x", a, b}, ""},
      {{"get_vote_strategy", "2", a, "12345"}, ""},
  };
  for (const Case& r : refused) {
    std::string joined;
    for (const std::string& w : r.words) joined += w + " ";
    EXPECT_EQ(run(r.words), "error") << joined;
    EXPECT_NE(last_error.find(r.message), std::string::npos) << joined << "\n" << last_error;
    // Checked after every single refusal, so the failure names the command that lost a handle.
    for (const std::string& h : {a, b, c}) ASSERT_NE(object<DastBaseMethod>(h), nullptr) << joined;
  }
  // The support strategy's own checks: its primary method is deleted, and its handle goes.
  EXPECT_EQ(run({"get_support_strategy", "1", a}), "error");
  EXPECT_NE(last_error.find("No transform given!"), std::string::npos);
  EXPECT_EQ(object<DastBaseMethod>(a), nullptr);
  // A transform is listed, but the count is 0, so the strategy still has none and fails in the
  // same way, this time taking `b` with it.
  EXPECT_EQ(run({"get_support_strategy", "0", b, "-transformation_list", "SOUNDEX"}), "error");
  EXPECT_NE(last_error.find("No transform given!"), std::string::npos);
  EXPECT_EQ(object<DastBaseMethod>(b), nullptr);
  // A strategy goes into another strategy like a method.
  const std::string inner = run({"get_vote_strategy", "1", method()});
  const std::string outer = run({"get_prune_strategy", "2", inner, c});
  ASSERT_NE(outer, "error") << last_error;
  EXPECT_EQ(object<DastBaseMethod>(inner), nullptr);
  EXPECT_EQ(object<DastBaseMethod>(c), nullptr);
  // By now `a` and `b` were deleted by the failed calls, and `c` and the inner strategy belong to
  // the outer one, which makes this the last object to free.
  DastBaseMethod* made = object<DastBaseMethod>(outer);
  tie_erase(made);
  delete made;
}

// ---- the wizard

TEST_F(PltieBaseQueryOracle, WizardWritesTheStatisticsOfTheKernelWizard) {
  std::mt19937 rng(1584);
  // The third separator has two characters to show that the first one counts: the data and the
  // direct wizard use separator[0], while the command is given the whole string.
  for (const char* separator : {"\t", ";", ";,"}) {
    SCOPED_TRACE(std::string("separator '") + separator + "'");
    TempDir dir;
    std::string data = std::string("a") + separator[0] + "b" + separator[0] + "c\n";
    for (int r = 0; r < 200; ++r)
      data += random_word(rng) + separator[0] + (r % 5 ? kWords[r % 4] : "") + separator[0] +
              std::to_string(r % 7) + "\n";
    ASSERT_TRUE(built_base::write_file(dir.file("data.tsv"), data));
    // Both wizards write lists of the same names, such as a.freq.txt, so each side needs a
    // directory of its own.
    for (const char* side : {"face", "direct"}) std::filesystem::create_directory(dir.file(side));
    std::vector<std::string> words = {
        "DastBaseWizard",           dir.file("data.tsv"), "3",          "a b c", "1 1 2",
        dir.file("face/stats.txt"), dir.file("face"),     "-has_header"};
    // For tab the option is left out, which checks the default separator of the command as well.
    if (std::string(separator) != "\t") {
      words.push_back("-separator");
      words.push_back(separator);
    }
    const std::string w = run(words);
    ASSERT_NE(w, "error") << last_error;
    const char* names[] = {"a", "b", "c"};
    const int flags[] = {1, 1, 2};
    DastBaseWizard direct(dir.file("data.tsv").c_str(), true, false, separator[0], 3, names, flags,
                          dir.file("direct/stats.txt").c_str(), dir.file("direct").c_str(),
                          nullptr);
    // Both sides go through the same four steps in the same order, collecting before dumping and
    // frequencies before correlations, because the resulting files are compared as whole texts.
    EXPECT_EQ(run({"DastBaseWizard::collect_frequency_stats", w}),
              std::to_string(direct.collect_frequency_stats()));
    EXPECT_EQ(run({"DastBaseWizard::dump_frequency_stats", w}),
              std::to_string(direct.dump_frequency_stats()));
    EXPECT_EQ(run({"DastBaseWizard::collect_correlation_stats", w}),
              std::to_string(direct.collect_correlation_stats()));
    EXPECT_EQ(run({"DastBaseWizard::dump_correlation_stats", w}),
              std::to_string(direct.dump_correlation_stats()));
    const std::string expected = built_base::read_file(dir.file("direct/stats.txt"));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(built_base::read_file(dir.file("face/stats.txt")), expected);
    for (const char* list : {"a.freq.txt", "b.freq.txt", "c.freq.txt"})
      EXPECT_EQ(built_base::read_file(dir.file(std::string("face/") + list)),
                built_base::read_file(dir.file(std::string("direct/") + list)))
          << list;
    // Field figures given instead of collected, for fields of the wizard only.
    EXPECT_EQ(run({"DastBaseWizard::set_frequency_stats", w, "2", "200", "0", "2.5"}), "1");
    // The wizard has fields 0 to 2, so 2 was accepted above, while 3 and -1 are the nearest
    // indexes on either side that must be refused.
    EXPECT_EQ(run({"DastBaseWizard::set_frequency_stats", w, "3", "200", "0", "2.5"}), "error");
    EXPECT_NE(last_error.find("Field index outside"), std::string::npos);
    EXPECT_EQ(run({"DastBaseWizard::set_frequency_stats", w, "-1", "200", "0", "2.5"}), "error");
    EXPECT_EQ(run({"DastBaseWizard::ident", w}), w);
    EXPECT_EQ(run({"~DastBaseWizard", w}), "");
    EXPECT_EQ(run({"~DastBaseWizard", w}), "error");
  }
}

TEST_F(PltieBaseQueryOracle, WizardListsAndSeparatorAreChecked) {
  TempDir dir;
  ASSERT_TRUE(built_base::write_file(dir.file("data.tsv"), "x\ty\n"));
  const std::string data = dir.file("data.tsv"), stats = dir.file("s.txt"),
                    tmp = dir.path().string();
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // A list that is too short is refused, for names and flags alike. The unbalanced brace in the
  // last case is no valid Tcl list and is reported with the same message as a wrong number of
  // names.
  const Case refused[] = {
      {{"DastBaseWizard", data, "3", "a b", "1 1 1", stats, tmp}, "num_fields names"},
      {{"DastBaseWizard", data, "3", "a b c", "1 1", stats, tmp}, "num_fields flags"},
      {{"DastBaseWizard", data, "2", "a b", "1 x", stats, tmp}, "Not a list of integers"},
      {{"DastBaseWizard", data, "2", "a b", "1 1", stats, tmp, "-separator", ""}, "No separator"},
      {{"DastBaseWizard", data, "-1", "", "", stats, tmp}, "Negative number of fields"},
      {{"DastBaseWizard", data, "2", "{a", "1 1", stats, tmp}, "num_fields names"},
  };
  for (const Case& r : refused) {
    EXPECT_EQ(run(r.words), "error");
    EXPECT_NE(last_error.find(r.message), std::string::npos) << last_error;
  }
  // Longer lists: only the first num_fields entries count.
  const std::string w = run({"DastBaseWizard", data, "2", "a b c", "1 1 1", stats, tmp});
  ASSERT_NE(w, "error") << last_error;
  // Three names and flags were given for two fields; the surplus entries are dropped and not
  // counted.
  EXPECT_EQ(object<DastBaseWizard>(w)->num_fields(), 2);
  EXPECT_EQ(run({"~DastBaseWizard", w}), "");
}

// The wizard keeps its reporter: after `~AceReporter` its lines go nowhere (the sanitizers see a
// read of the freed reporter otherwise).
TEST_F(PltieBaseQueryOracle, WizardOutlivesItsReporter) {
  TempDir dir;
  ASSERT_TRUE(built_base::write_file(dir.file("data.tsv"), "x\ty\nx\tz\n"));
  // The handler appends to a global list, so the test can see which lines arrive after the
  // reporter is gone.
  eval("set ::lines {}; proc collect {line} { lappend ::lines $line }");
  const std::string r = run({"AceReporter", "-handler", "collect"});
  const std::string w = run({"DastBaseWizard", dir.file("data.tsv"), "2", "a b", "1 1",
                             dir.file("s.txt"), dir.path().string(), "-reporter", r});
  ASSERT_NE(w, "error") << last_error;
  // Creating the wizard already reports something. This proves that the handler is connected;
  // otherwise the empty list at the end would say nothing.
  EXPECT_NE(eval("join $::lines"), "");
  EXPECT_EQ(run({"~AceReporter", r}), "");
  // Cleared after the reporter is deleted, so that whatever is in the list at the end came from
  // the calls below.
  eval("set ::lines {}");
  EXPECT_EQ(run({"DastBaseWizard::collect_frequency_stats", w}), "2");
  EXPECT_EQ(run({"DastBaseWizard::dump_frequency_stats", w}), "0");
  // Field 9 does not exist in a wizard of two fields. The failing path is run as well, because it
  // too must send nothing to the deleted reporter.
  EXPECT_EQ(run({"DastBaseWizard::set_frequency_stats", w, "9", "2", "0", "1"}), "error");
  EXPECT_EQ(eval("llength $::lines"), "0");
  EXPECT_EQ(run({"~DastBaseWizard", w}), "");
}

}  // namespace
