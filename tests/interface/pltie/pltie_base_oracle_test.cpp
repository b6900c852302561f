// The record-base commands against the kernel: random base plans (field types, methods by name,
// build options with a mapping list, recall options) built once through the commands from a
// generated record file and once in C++ with the same types, methods and options. Both bases
// must answer alike (records, field strings, direct recalls of every field), built, after
// dump and load (read and mapped), built by `make_sorted` of the one file, and after the same
// instant updates. Also the settings the commands leave inside the kernel's objects, and who
// owns the methods and detectors handed to a base.

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "interface/pltie/tie_base.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/built_base.h"
#include "testing/temp_dir.h"

namespace {

using Mapping = std::vector<std::pair<std::string, std::string>>;  // keyword, value ("" none)

struct FieldPlan {
  std::string name, type, method, build_options, recall_options;
  Mapping mapping;
};

const char* const kNames[] = {"first", "last", "city"};
const char* const kWords[] = {"anna",  "bert",    "carla",  "dieter", "emil",  "frieda",
                              "meier", "mueller", "schulz", "berlin", "bonn",  "koeln",
                              "hamm",  "essen",   "aachen", "gustav", "heike", "ingrid"};

// A base plan: three fields, each a method by name with its options and mapping.
std::vector<FieldPlan> random_plan(std::mt19937& rng) {
  static const char* const kTypes[] = {
      "ADVANCED|CHANGING|FULL|ORIGINAL", "advanced|changing|full|original",
      "BASIC|CHANGING|FULL|ORIGINAL", "Advanced|Changing|Full|Indexed"};
  static const char* const kMethods[] = {"EDIT", "edit", "AUTO", "WORDS"};
  static const char* const kRecall[] = {"", "-min_value 150", "-num_cands 30"};
  static const Mapping kMappings[] = {
      {{"-tokens", "a-z"}, {"-map_glob_chars", ""}},
      {{"-TOKENS", "a-z0-9"}},
      {{"-tokens", "A-Z"}, {"-complex_flags", "-map_upper"}},
  };
  std::vector<FieldPlan> plan;
  for (const char* name : kNames) {
    FieldPlan f;
    f.name = name;
    f.type = kTypes[rng() % 4];
    f.method = kMethods[rng() % 4];
    f.recall_options = kRecall[rng() % 3];
    f.mapping = kMappings[rng() % 3];
    plan.push_back(f);
  }
  return plan;
}

// A record file of `n` lines, three fields, no header: words with a letter changed now and
// then, sometimes two words, sometimes nothing.
std::string random_records(std::mt19937& rng, int n) {
  auto value = [&rng] {
    if (rng() % 12 == 0) return std::string();
    std::string w = kWords[rng() % 18];
    if (rng() % 3 == 0) w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
    // Capitals and digits, which the plans' character maps treat apart.
    if (rng() % 6 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (rng() % 6 == 0) w += static_cast<char>('0' + rng() % 10);
    if (rng() % 5 == 0) w += std::string(" ") + kWords[rng() % 18];
    return w;
  };
  std::string text;
  for (int i = 0; i < n; ++i) text += value() + "\t" + value() + "\t" + value() + "\n";
  return text;
}

// The map a mapping list describes, as configure_mapping_options builds it.
void compile_mapping(const Mapping& mapping, TeraMap* map) {
  TeraMapConfig config("utf-8");
  for (const auto& [key, value] : mapping) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), ::tolower);
    if (k == "-tokens") config.set_tokens(value.c_str());
    if (k == "-map_glob_chars") config.map_glob_chars(true);
    if (k == "-complex_flags") ASSERT_GE(config.set_complex_flags(value.c_str(), nullptr), 0);
  }
  ASSERT_GE(config.compile_map(map), 0);
}

// The plan's base configured in C++ over `dir`.
base_test::BasePtr configure_direct(const std::vector<FieldPlan>& plan, const std::string& dir) {
  std::vector<const char*> names;
  for (const FieldPlan& f : plan) names.push_back(f.name.c_str());
  const std::string stem = dir + "/people";
  base_test::BasePtr base(new DastBase(static_cast<int>(names.size()), names.data(), nullptr,
                                       stem.c_str(), dir.c_str(), "utf-8", 0, 0, nullptr, 0, 0));
  for (const FieldPlan& f : plan) {
    EXPECT_EQ(base->assign(f.name.c_str(), f.type.c_str(), static_cast<unsigned int>(-1), nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                           nullptr, false),
              0);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(f.method.c_str());
    TeraMap map;
    compile_mapping(f.mapping, &map);
    EXPECT_EQ(m->configure_build_options(f.build_options.c_str(), &map), 0);
    if (!f.recall_options.empty())
      EXPECT_GE(m->configure_recall_options(f.recall_options.c_str()), 0);
    EXPECT_GE(base->configure_field(f.name.c_str(), m), 0);
  }
  return base;
}

// Records with their fields' strings, and the recalls of `queries` in every field, as a text:
// two bases that answer alike give the same text, and a difference shows where.
std::string answers(const DastBase* base, const std::vector<std::string>& queries,
                    const DastInfoList* hidden = nullptr) {
  std::string out = "records " + std::to_string(base->get_num_records()) + "\n";
  AceAttach arena;
  for (uint32_t r = 1; r < base->get_num_records(); ++r) {
    if (hidden && hidden->has(r)) continue;
    int lengths[DastBase::kMaxFields] = {};
    const char* strings[DastBase::kMaxFields] = {};
    const int n = base->get_line(r, lengths, strings, &arena);
    out += std::to_string(r);
    for (int f = 0; f < n; ++f) out += std::string("\t") + (strings[f] ? strings[f] : "<null>");
    out += "\n";
  }
  for (int f = 0; f < base->get_num_fields(); ++f)
    for (const std::string& q : queries)
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX}) {
        out += "field " + std::to_string(f) + " '" + q + "' " + std::to_string(call) + ":";
        for (const auto& [record, quality] : built_base::field_recall(base, f, q, call))
          if (!hidden || !hidden->has(record))
            out += " " + std::to_string(record) + "/" + std::to_string(quality);
        out += "\n";
      }
  return out;
}

std::vector<std::string> random_queries(std::mt19937& rng) {
  std::vector<std::string> q;
  for (int i = 0; i < 6; ++i) {
    std::string w = kWords[rng() % 18];
    if (i % 2) w[rng() % w.size()] = 'x';
    q.push_back(w);
  }
  // A capital, a digit and a glob character: where the mappings differ.
  std::string w = kWords[rng() % 18];
  q.push_back(static_cast<char>(w[0] - 'a' + 'A') + w.substr(1));
  q.push_back(w + "3");
  q.push_back(w.substr(0, w.size() - 1) + "?");
  return q;
}

class PltieBaseOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    threads_ = DastParallelResource::get_build_worker_threads();
    // One build thread on both sides: record ids then follow the file alike.
    DastParallelResource::set_build_worker_threads(1);
  }
  void TearDown() override { DastParallelResource::set_build_worker_threads(threads_); }

  // The words of one command as Tcl objects, evaluated; the result, or "error: <message>".
  std::string run(const std::vector<Tcl_Obj*>& words) {
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    const int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()),
                                const_cast<Tcl_Obj**>(words.data()), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    return rc == TCL_OK ? Tcl_GetStringResult(interp)
                        : std::string("error: ") + Tcl_GetStringResult(interp);
  }
  static Tcl_Obj* w(const std::string& s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
  }
  std::string run(std::initializer_list<std::string> words) {
    std::vector<Tcl_Obj*> objs;
    for (const std::string& s : words) objs.push_back(w(s));
    return run(objs);
  }
  static Tcl_Obj* list(const std::vector<std::string>& items) {
    Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
    for (const std::string& s : items) Tcl_ListObjAppendElement(nullptr, l, w(s));
    return l;
  }
  static Tcl_Obj* mapping_list(const Mapping& mapping) {
    Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
    for (const auto& [key, value] : mapping)
      Tcl_ListObjAppendElement(nullptr, l, value.empty() ? list({key}) : list({key, value}));
    return l;
  }
  static DastBase* object(const std::string& handle) {
    return static_cast<DastBase*>(tie_lookup(std::stoll(handle), tie_type_name<DastBase*>()));
  }

  // The plan's base configured through the commands over `dir`; its handle.
  std::string configure_by_commands(const std::vector<FieldPlan>& plan, const std::string& dir) {
    std::vector<std::string> names;
    for (const FieldPlan& f : plan) names.push_back(f.name);
    std::string b = run(
        {w("DastBase"), list(names), w("-filename"), w(dir + "/people"), w("-access_dir"), w(dir)});
    for (const FieldPlan& f : plan) {
      EXPECT_EQ(run({"DastBase::assign", b, f.name, f.type}), "0");
      std::string m = run({"create_base_method", f.method});
      EXPECT_EQ(run({w("DastBaseMethod::configure_build_options"), w(m), w(f.build_options),
                     mapping_list(f.mapping)}),
                "0");
      if (!f.recall_options.empty())
        EXPECT_EQ(run({"DastBaseMethod::configure_recall_options", m, f.recall_options})
                      .rfind("error", 0),
                  std::string::npos);
      EXPECT_NE(run({"DastBase::configure_field", b, f.name, m}).rfind("error", 0), 0u);
    }
    return b;
  }

  // Saves the built base and its access files through the commands and loads them into a new
  // base in `mode`; the new base's handle.
  std::string save_and_load(const std::string& b, const std::string& dir, int mode) {
    const std::string file = dir + "/people.base";
    EXPECT_EQ(run({"DastBase::dump", b, file}), "0");
    DastBase* built = object(b);
    for (int f = 0; f < built->get_num_fields(); ++f)
      if (built->get_field_type(f) & SCANNABLE)
        EXPECT_EQ(
            run({"DastBase::dump_access", b, std::to_string(f), dir + "/f" + std::to_string(f)}),
            "0");
    std::string c = run({"DastBase"});
    EXPECT_EQ(run({"DastBase::load", c, "-map", std::to_string(mode), file}), "0");
    for (int f = 0; f < built->get_num_fields(); ++f)
      if (built->get_field_type(f) & SCANNABLE)
        EXPECT_EQ(run({"DastBase::load_field_access", c, "-map", std::to_string(mode),
                       built->get_field_name(f), dir + "/f" + std::to_string(f)}),
                  "0");
    return c;
  }

  int threads_ = 1;
};

// The direct counterpart of save_and_load.
base_test::BasePtr save_and_load_direct(DastBase* built, const std::string& dir, int mode) {
  const std::string file = dir + "/people.base";
  EXPECT_EQ(built->dump(file.c_str(), nullptr), 0);
  base_test::BasePtr loaded(new DastBase());
  EXPECT_EQ(loaded->load(file.c_str(), mode, nullptr), 0);
  for (int f = 0; f < built->get_num_fields(); ++f)
    if (built->get_field_type(f) & SCANNABLE) {
      const std::string path = dir + "/f" + std::to_string(f);
      EXPECT_EQ(built->dump_access(f, path.c_str(), nullptr), 0);
      EXPECT_EQ(loaded->load_field_access(built->get_field_name(f), path.c_str(), mode, nullptr),
                0);
    }
  return loaded;
}

TEST_F(PltieBaseOracle, BuiltThroughTheCommandsAnswersAsBuiltInCpp) {
  std::mt19937 rng(157);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<FieldPlan> plan = random_plan(rng);
    const std::string records = random_records(rng, 120 + static_cast<int>(rng() % 80));
    const std::vector<std::string> queries = random_queries(rng);
    TempDir face_dir, direct_dir, sorted_dir;
    for (const TempDir* d : {&face_dir, &direct_dir, &sorted_dir})
      ASSERT_TRUE(built_base::write_file(d->file("people.tsv"), records));

    base_test::BasePtr direct = configure_direct(plan, direct_dir.path().string());
    ASSERT_EQ(direct->make(direct_dir.file("people.tsv").c_str(), "NONE", nullptr,
                           direct_dir.file("people").c_str(), nullptr, nullptr),
              0);
    ASSERT_EQ(direct->make_all_access(nullptr), 0);
    const std::string expected = answers(direct.get(), queries);

    const std::string b = configure_by_commands(plan, face_dir.path().string());
    ASSERT_EQ(run({"DastBase::make", b, face_dir.file("people.tsv"), "-outfiles",
                   face_dir.file("people")}),
              "0");
    ASSERT_EQ(run({"DastBase::make_all_access", b}), "0");
    ASSERT_EQ(answers(object(b), queries), expected);

    // One presorted file builds what the plain build does.
    const std::string s = configure_by_commands(plan, sorted_dir.path().string());
    ASSERT_EQ(run({w("DastBase::make_sorted"), w(s), list({sorted_dir.file("people.tsv")})}), "0");
    ASSERT_EQ(run({"DastBase::make_all_access", s}), "0");
    ASSERT_EQ(answers(object(s), queries), expected);
    run({"~DastBase", s});

    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      SCOPED_TRACE("load mode " + std::to_string(mode));
      base_test::BasePtr reference =
          save_and_load_direct(direct.get(), direct_dir.path().string(), mode);
      const std::string loaded_expected = answers(reference.get(), queries);
      const std::string c = save_and_load(b, face_dir.path().string(), mode);
      ASSERT_EQ(answers(object(c), queries), loaded_expected);
      run({"~DastBase", c});
    }
    run({"~DastBase", b});
  }
}

// Instant updates through the commands change the loaded base as the direct calls do: the
// records added at block 1 (the default) and at block 7 (with -report standing between the
// strings and the block) are found alike, in full and from block 7 on.
TEST_F(PltieBaseOracle, InstantUpdatesAnswerAsTheDirectCalls) {
  std::mt19937 rng(1570);
  std::vector<FieldPlan> plan = random_plan(rng);
  for (FieldPlan& f : plan) f.method = "EDIT";
  const std::string records = random_records(rng, 60);
  std::vector<std::string> queries = random_queries(rng);
  queries.push_back("zoltan");
  queries.push_back("yvonne");
  TempDir face_dir, direct_dir;
  ASSERT_TRUE(built_base::write_file(face_dir.file("people.tsv"), records));
  ASSERT_TRUE(built_base::write_file(direct_dir.file("people.tsv"), records));

  base_test::BasePtr built = configure_direct(plan, direct_dir.path().string());
  ASSERT_EQ(built->make(direct_dir.file("people.tsv").c_str(), "NONE", nullptr,
                        direct_dir.file("people").c_str(), nullptr, nullptr),
            0);
  ASSERT_EQ(built->make_all_access(nullptr), 0);
  base_test::BasePtr direct =
      save_and_load_direct(built.get(), direct_dir.path().string(), AceWrap::kMap);
  const int primary[] = {0};
  ASSERT_EQ(direct->set_index_fields(primary, 1, nullptr, 0), 0);
  ASSERT_EQ(direct->load_instant_extension(direct_dir.file("shared").c_str(), false, nullptr), 0);
  const char* first[] = {"zoltan", "meier", "bonn"};
  const char* second[] = {"yvonne", "zoltan", "hamm"};
  ASSERT_EQ(direct->apply_instant_diff_snapshotted(first, 1, nullptr), 0);
  ASSERT_EQ(direct->apply_instant_diff_snapshotted(second, 7, nullptr), 0);

  const std::string b = configure_by_commands(plan, face_dir.path().string());
  ASSERT_EQ(
      run({"DastBase::make", b, face_dir.file("people.tsv"), "-outfiles", face_dir.file("people")}),
      "0");
  ASSERT_EQ(run({"DastBase::make_all_access", b}), "0");
  const std::string c = save_and_load(b, face_dir.path().string(), AceWrap::kMap);
  ASSERT_EQ(run({"DastBase::set_index_fields", c, "0", ""}), "0");
  ASSERT_EQ(run({"DastBase::load_instant_extension", c, face_dir.file("shared")}), "0");
  const std::string reporter = run({"AceReporter"});
  ASSERT_EQ(
      run({w("DastBase::apply_instant_diff_snapshotted"), w(c), list({"zoltan", "meier", "bonn"})}),
      "0");
  ASSERT_EQ(run({w("DastBase::apply_instant_diff_snapshotted"), w(c),
                 list({"yvonne", "zoltan", "hamm"}), w("-report"), w(reporter), w("7")}),
            "0");
  DastBase* face = object(c);
  ASSERT_FALSE(face->instant()->deletions_only());

  for (long long from : {0LL, 7LL}) {
    SCOPED_TRACE("from block " + std::to_string(from));
    std::string texts[2];
    DastBase* bases[2] = {direct.get(), face};
    for (int i = 0; i < 2; ++i) {
      Snapshot* snapshot = bases[i]->get_instant_snapshot();
      ASSERT_EQ(bases[i]->activate_instant_snapshot(true, snapshot, from), 0);
      AceAttach arena;
      DastInfoList hidden = bases[i]->make_instant_delset(&arena);
      texts[i] = answers(bases[i], queries, &hidden);
      bases[i]->decr_instant_snapshot_ref_count(snapshot);
    }
    ASSERT_EQ(texts[1], texts[0]);
    // Not a vacuous match: the record of block 7 is always found, that of block 1 only in full.
    EXPECT_NE(texts[1].find("\tyvonne\tzoltan\thamm"), std::string::npos);
    EXPECT_EQ(texts[1].find("\tzoltan\tmeier\tbonn") != std::string::npos, from == 0);
  }
  run({"~AceReporter", reporter});
  run({"~DastBase", c});
  run({"~DastBase", b});
}

// What the settings commands leave in the kernel's base.
TEST_F(PltieBaseOracle, SettingsReachTheBase) {
  struct SortCase {
    std::vector<std::string> words;
    int level;
  };
  const SortCase sorts[] = {
      {{"-sort", "FULL", "{a b c}"}, 100}, {{"{a b c}", "-sort", "full"}, 100},
      {{"-sort", "Partial"}, 60},          {{"-sort", "NONE"}, 0},
      {{"-sort", "everything"}, 0},        {{}, 0},
  };
  for (const SortCase& s : sorts) {
    std::string script = "DastBase";
    for (const std::string& word : s.words) script += " " + word;
    const std::string b = eval(script);
    EXPECT_EQ(object(b)->get_sort_level(), s.level) << script;
    EXPECT_EQ(object(b)->get_num_fields(), script.find("{a b c}") != std::string::npos ? 3 : 0)
        << script;
    eval("~DastBase " + b);
  }

  const std::string b =
      eval("DastBase {a b c d} -session sess -num_abstracts 2 -num_hierarchies 2");
  DastBase* base = object(b);
  EXPECT_STREQ(base->get_session(), "sess");
  eval("DastBase::set_session " + b + " {}");
  EXPECT_EQ(base->get_session(), nullptr);
  // The hierarchy word is read and not used: 7 and 0 give one and the same level.
  eval("DastBase::add_abstract " + b + " 0 7 {a b}");
  const uint64_t with_seven = base->get_abstraction(0);
  const int rank_seven = base->get_field_rank(0);
  eval("DastBase::add_abstract " + b + " 1 0 {c}");
  const std::string other = eval("DastBase {a b c d} -num_abstracts 2 -num_hierarchies 2");
  eval("DastBase::add_abstract " + other + " 0 0 {a b}");
  EXPECT_EQ(object(other)->get_abstraction(0), with_seven);
  EXPECT_EQ(object(other)->get_field_rank(0), rank_seven);
  EXPECT_EQ(with_seven, 0x3u);
  eval("DastBase::set_to_block_id " + b + " 5000000000");
  EXPECT_EQ(base->get_to_block_id(), 5000000000LL);
  eval("DastBase::set_base_name " + b + " people");
  EXPECT_STREQ(base->get_base_name(), "people");
  EXPECT_EQ(eval("DastBase::set_latelink_field " + b + " c 1"), "2");
  EXPECT_EQ(base->get_latelink_field(2), 1);

  TempDir dir;
  EXPECT_EQ(eval("DastBase::load_instant_extension " + b + " -dels_only {" + dir.file("shm") + "}"),
            "0");
  ASSERT_NE(base->instant(), nullptr);
  EXPECT_TRUE(base->instant()->deletions_only());
  eval("~DastBase " + other);
  eval("~DastBase " + b);
}

// A method handed to a field is the field's: its handle goes, a second hand-over is refused, a
// method a field only copies settings from is deleted (the sanitizers see a leak or a double
// free), and a refused hand-over leaves the method the script's.
TEST_F(PltieBaseOracle, HandedMethodsAndDetectorsBelongToTheBase) {
  const std::string b = eval("DastBase {a b}");
  DastBase* base = object(b);
  const std::string m = eval("create_base_method edit");
  auto* method =
      static_cast<DastBaseMethod*>(tie_lookup(std::stoll(m), tie_type_name<DastBaseMethod*>()));
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(eval("catch {DastBase::configure_field " + b + " nofield " + m + "}"), "1");
  EXPECT_NE(tie_lookup(std::stoll(m), tie_type_name<DastBaseMethod*>()), nullptr);
  EXPECT_EQ(eval("DastBase::configure_field " + b + " b " + m), "1");
  EXPECT_EQ(base->get_method(1), method);
  EXPECT_EQ(tie_lookup(std::stoll(m), tie_type_name<DastBaseMethod*>()), nullptr);
  EXPECT_EQ(eval("catch {DastBase::configure_field " + b + " a " + m + "}"), "1");
  EXPECT_EQ(base->get_method(0), nullptr);
  // The field keeps its method and takes the settings of the second one, which is gone.
  const std::string again = eval("create_base_method EDIT");
  EXPECT_EQ(eval("DastBase::configure_field " + b + " b " + again), "1");
  EXPECT_EQ(base->get_method(1), method);
  EXPECT_EQ(tie_lookup(std::stoll(again), tie_type_name<DastBaseMethod*>()), nullptr);

  // Detectors: taken by the detector, refused a second time; the handle of a detector the
  // base refused stays usable.
  EXPECT_EQ(eval("DastBase::assign_detector " + b + " pat 2 {} {a} 0 {} {} 0 {}"), "0");
  const std::string d = eval("get_regex_detector 1 {{[0-9]+}} {0} {{}}");
  EXPECT_EQ(eval("catch {DastBase::configure_detector " + b + " 5 " + d + "}"), "1");
  EXPECT_EQ(eval("DastBase::configure_detector " + b + " 0 " + d), "0");
  EXPECT_EQ(eval("catch {DastBase::configure_detector " + b + " 0 " + d + "}"), "1");
  const std::string md = eval("create_base_method EDIT");
  EXPECT_EQ(eval("DastBase::configure_meth_detector " + b + " 0 " + md), "0");
  EXPECT_EQ(tie_lookup(std::stoll(md), tie_type_name<DastBaseMethod*>()), nullptr);
  eval("~DastBase " + b);
}

}  // namespace

namespace {

int last_call = -100;
int record_setter(int call, const char* configuration) {
  last_call = call;
  return call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9 && configuration
             ? call - DastOptions::DETECT0
             : -1;
}

// An instance of the detect-level template converts its mode word and answers the setter's
// level; a mode that is no detect level is the negative-result failure.
TEST_F(PltieBaseOracle, TemplateInstancesCallTheirSetter) {
  Tcl_CreateObjCommand(interp, "test_detect_setter", tie_template(record_setter),
                       reinterpret_cast<ClientData>(&record_setter), nullptr);
  EXPECT_EQ(eval("test_detect_setter 3 {-min_value 200}"), "3");
  EXPECT_EQ(last_call, DastOptions::DETECT3);
  EXPECT_EQ(eval("test_detect_setter DETECT7 {}"), "7");
  EXPECT_EQ(eval("list [catch {test_detect_setter exact {}}] $errorCode"),
            "1 {TIE DetectResourceOptsSetter -1}");
  EXPECT_EQ(last_call, DastOptions::EXACT);
  last_call = -100;
  const std::string usage = eval("DetectResourceOptsSetter");
  EXPECT_EQ(
      usage.rfind("Template type DetectResourceOptsSetter call as DetectResourceOptsSetter", 0), 0u)
      << usage;
  EXPECT_EQ(last_call, -100);
}

}  // namespace

namespace {

// A master table (name, id), a relation table (master id, role, slave id) and a slave table
// (slave id, city, code), seeded.
struct Tables {
  std::string master, relation, slave;
};
Tables random_tables(std::mt19937& rng) {
  Tables t;
  for (int s = 0; s < 12; ++s)
    t.slave += "s" + std::to_string(s) + "\t" + kWords[rng() % 18] + "\t" +
               std::to_string(rng() % 7) + "\n";
  for (int m = 0; m < 30; ++m) {
    const std::string id = "m" + std::to_string(100 + m);
    t.master += std::string(kWords[rng() % 18]) + "\t" + id + "\n";
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      t.relation += id + "\t" + kWords[rng() % 18] + "\ts" + std::to_string(rng() % 12) + "\n";
  }
  return t;
}

std::vector<FieldPlan> join_plan() {
  std::vector<FieldPlan> plan;
  for (const char* name : {"NAME", "MID", "ROLE", "SID", "CITY", "CODE"})
    plan.push_back(
        {name, "advanced|changing|full|original", "EDIT", "", "", {{"-tokens", "a-z0-9"}}});
  return plan;
}

// The multi-table build with its twelve arguments, the split into part files and the sort into
// a copy: through the commands as in C++.
TEST_F(PltieBaseOracle, OtherBuildsAnswerAsInCpp) {
  std::mt19937 rng(15701);
  const Tables t = random_tables(rng);
  const std::vector<FieldPlan> plan = join_plan();
  TempDir face_dir, direct_dir;
  for (const TempDir* d : {&face_dir, &direct_dir}) {
    ASSERT_TRUE(built_base::write_file(d->file("master.txt"), t.master));
    ASSERT_TRUE(built_base::write_file(d->file("relation.txt"), t.relation));
    ASSERT_TRUE(built_base::write_file(d->file("slave.txt"), t.slave));
  }
  base_test::BasePtr direct = configure_direct(plan, direct_dir.path().string());
  ASSERT_EQ(direct->make_multi_table("MID", 2, direct_dir.file("relation.txt").c_str(), 3, "SID",
                                     direct_dir.file("slave.txt").c_str(), 3,
                                     direct_dir.file("master.txt").c_str(), "NONE",
                                     direct_dir.file("joined").c_str(), nullptr, nullptr),
            0);
  ASSERT_EQ(direct->make_all_access(nullptr), 0);
  const std::vector<std::string> queries = {"anna", "bonn", "m105", "s3", "koeln", "2"};
  const std::string expected = answers(direct.get(), queries);
  EXPECT_GT(direct->get_num_records(), 31u);

  const std::string b = configure_by_commands(plan, face_dir.path().string());
  ASSERT_EQ(
      run({"DastBase::make_multi_table", b, "-master_id_field", "MID", "-num_master", "2",
           "-relation_file", face_dir.file("relation.txt"), "-num_relation", "3", "-slave_id_field",
           "SID", "-slave_file", face_dir.file("slave.txt"), "-slave_offset", "3", "-outfiles",
           face_dir.file("joined"), face_dir.file("master.txt")}),
      "0");
  ASSERT_EQ(run({"DastBase::make_all_access", b}), "0");
  EXPECT_EQ(answers(object(b), queries), expected);
  run({"~DastBase", b});

  // Sort and split of a plain record file write the same files.
  std::vector<FieldPlan> people = random_plan(rng);
  people[2].type = "advanced|optimized|full|original";
  const std::string records = random_records(rng, 200);
  ASSERT_TRUE(built_base::write_file(face_dir.file("people.tsv"), records));
  ASSERT_TRUE(built_base::write_file(direct_dir.file("people.tsv"), records));
  base_test::BasePtr sorter = configure_direct(people, direct_dir.path().string());
  ASSERT_EQ(sorter->sort(direct_dir.file("people.tsv").c_str(), "FULL",
                         direct_dir.file("sorted.tsv").c_str(), nullptr),
            0);
  ASSERT_EQ(sorter->split(direct_dir.file("people.tsv").c_str(), direct_dir.file("part").c_str(), 3,
                          nullptr),
            0);
  const std::string s = configure_by_commands(people, face_dir.path().string());
  ASSERT_EQ(run({"DastBase::sort", s, face_dir.file("people.tsv"), "-sort", "FULL", "-copyfile",
                 face_dir.file("sorted.tsv")}),
            "0");
  ASSERT_EQ(run({"DastBase::split", s, "3", face_dir.file("people.tsv"), face_dir.file("part")}),
            "0");
  run({"~DastBase", s});
  int parts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(direct_dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "sorted.tsv" && name.find(".split") == std::string::npos) continue;
    ++parts;
    EXPECT_EQ(built_base::read_file(face_dir.file(name)),
              built_base::read_file(entry.path().string()))
        << name;
  }
  EXPECT_EQ(parts, 4);
}

}  // namespace
