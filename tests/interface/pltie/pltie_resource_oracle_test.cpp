// The tuning commands against the kernel: seeded settings inside and at the edges of each range,
// given once through the commands and once straight to the kernel's setters from the same
// start, must leave the same kernel state and give the same answers (a negative answer of a
// command with the error switch is its error). Every test starts from and goes back to the
// state the process had, so the order of tests does not matter.

#include <gtest/gtest.h>
#include <tcl.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/date/dime_date_recall_options.h"
#include "kernel/dime/date/dime_date_trafo.h"
#include "kernel/dime/flags/dime_flags_recall_options.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/geo/dime_geo_levels.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"
#include "kernel/dime/strategy/dime_switch_recall_options.h"
#include "kernel/dime/strategy/dime_vote_recall_options.h"
#include "kernel/dime/text/dime_edit_recall_options.h"
#include "kernel/dime/typed/dime_double_recall_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/built_base.h"
#include "testing/process_settings.h"
#include "testing/temp_dir.h"

namespace {

using process_settings::Levels;

// The process-wide values, each read and write expected to succeed.
struct State : process_settings::ProcessSettings {
  // A failed read is reported as a non-fatal failure and the State is still returned, so the
  // caller goes on with whatever was read.
  static State read() {
    bool ok = true;
    State s{ProcessSettings::read(&ok)};
    EXPECT_TRUE(ok) << "a process-wide value could not be read";
    return s;
  }
  // Puts the whole set of values back in one go. Like the read, a refusal fails the test but does
  // not stop it, so a write in the middle of a loop lets the remaining settings still be compared.
  void write() const { EXPECT_TRUE(ProcessSettings::write()) << "a value was refused"; }
};

// One seeded setting: the command and the same setting straight to the kernel, which answers
// as the command should ("error V" for a failure with value or code V).
struct Setting {
  // Tcl text, handed to the fixture's interpreter by run(). It also serves as the failure message,
  // so a mismatch names the exact seeded arguments.
  std::string command;
  // Called later, from compare(), when the loop variables that built it are gone. The closures
  // therefore capture by value, and the names they hold are pointers into static tables.
  std::function<std::string()> direct;
};

// Turns a kernel answer into the text run() gives for the command: 5 becomes "5" and -1 becomes
// "error -1". Use it only where a negative answer means an error; getters whose negative answers
// are real values go through std::to_string instead.
std::string checked(long long v) {
  return v < 0 ? "error " + std::to_string(v) : std::to_string(v);
}

// Renders a level's row as the Tcl list the command answers: mode name, model name, then the five
// numbers in row[2] to row[6]. A null or empty model name is written as {}, because that is how
// Tcl prints an empty list element, and the two texts are compared character by character.
std::string row_text(int n) {
  int row[7];
  if (get_edit_detect_row(n, row) < 0) return "error NO_OBJECT";
  const char* model = TeraEval::get_model_name(row[1]);
  std::string text = TeraEval::get_mode_name(row[0]);
  text += std::string(" ") + (model && *model ? model : "{}");
  for (int k = 2; k < 7; ++k) text += " " + std::to_string(row[k]);
  return text;
}

// Brackets each test with a snapshot and its restoration, and offers run() and compare() to play a
// setting through the interpreter and through the kernel. The settings live in the process, not in
// the interpreter, so a fresh interpreter alone would not isolate the tests.
class PltieResourceOracle : public PltieFixture {
 protected:
  // The snapshot is taken in the initializer list, before require() loads the package, so it shows
  // the values as they were before the commands existed in this interpreter.
  PltieResourceOracle() : saved(State::read()) {
    EXPECT_FALSE(saved.any_custom_set()) << "a custom level was set before the test";
    require(interp);
  }
  // Writes the snapshot back, then reads everything again and compares. The second step catches a
  // value that was accepted by the write but did not end up as it was.
  ~PltieResourceOracle() override {
    saved.write();
    EXPECT_TRUE(State::read() == saved) << "the test did not restore the process-wide values";
  }

  // The command's answer, or "error V" with V the error code's value or kind (ARGS for an
  // argument error).
  std::string run(const std::string& command) {
    // catch leaves the result or the message in r. On an error, the second element of errorCode is
    // kept if it is NO_OBJECT or ARGS; otherwise the last element is taken. An errorCode of {A
    // NO_OBJECT B} gives "error NO_OBJECT" and {A B -1} gives "error -1". The command is placed
    // between braces, so any braces inside it must balance.
    const std::string script = "if {[catch {" + command +
                               "} r]} {set c [lindex $errorCode 1]; "
                               "set r [list error [expr {$c in {NO_OBJECT ARGS} ? $c : "
                               "[lindex $errorCode end]}]]}; set r";
    return eval(script);
  }

  // Each setting through the command and straight to the kernel, from the same start.
  void compare(const std::vector<Setting>& settings) {
    // The snapshot is written before each of the two runs, so neither sees what the other or an
    // earlier setting left behind. Each state is read directly after its run, before the next
    // write wipes it. After the loop the values of the last kernel run remain in force, which
    // matters to tests that go on reading.
    for (const Setting& s : settings) {
      saved.write();
      const std::string by_command = run(s.command);
      const State after_command = State::read();
      saved.write();
      const std::string by_kernel = s.direct();
      const State after_kernel = State::read();
      EXPECT_EQ(by_command, by_kernel) << s.command;
      // Comparing the whole state, not just the value that was set, also catches a command that
      // changes something it should leave alone.
      EXPECT_TRUE(after_command == after_kernel) << s.command;
    }
  }

  // The common starting point: compare() and the recall test write it back before each run, and
  // the destructor writes it a last time. It is not changed after construction.
  State saved;
};

// About two draws in three come from the edges and one in three from lo to hi, both included. The
// edges may lie outside lo to hi, which is how refused values get in: edges {-1, 0, 3, 9, 10} with
// 0 to 9 can give -1 or 10. The edge list must not be empty, since its size is the divisor, and lo
// must not exceed hi.
int pick(std::mt19937& rng, std::initializer_list<int> edges, int lo, int hi) {
  if (rng() % 3 == 0) return std::uniform_int_distribution<int>(lo, hi)(rng);
  return edges.begin()[rng() % edges.size()];
}

// The edit-detect levels: the options of `set_edit_detect` one at a time and together, and
// the free setters, at the levels' edges and inside.
TEST_F(PltieResourceOracle, EditDetectSettingsMatchTheKernel) {
  // The fixed seed repeats the same generator output on each run. Adding or moving a draw shifts
  // all later ones, so such an edit changes which settings are covered.
  std::mt19937 rng(1701);
  // Mixed case checks that both paths treat the spelling alike, and the last entry names no mode.
  static const char* const kModes[] = {"seq", "CLOSE", "extend", "nonesuch"};
  static const char* const kModels[] = {"short", "LONG", "partial", "nonesuch"};
  std::vector<Setting> settings;
  for (int i = 0; i < 40; ++i) {
    const int n = pick(rng, {-1, 0, 3, 9, 10}, 0, 9);
    const int min = pick(rng, {-3, -2, -1, 0, 255, 256}, 0, 255);
    const int dist = pick(rng, {-2, -1, 0, 255, 256}, 0, 20);
    const int cands = pick(rng, {-2, -1, 0, 1000}, 0, 100);
    const int phon = pick(rng, {-1, 0, 1, 5}, -5, 5);
    const int trans = pick(rng, {-1, 0, 1, -7}, -5, 5);
    // About half the time the option is left out of the command and a null pointer goes to the
    // kernel instead.
    const char* mode = rng() % 2 ? kModes[rng() % 4] : nullptr;
    const char* model = rng() % 2 ? kModels[rng() % 4] : nullptr;
    std::string cmd = "DastResource::set_edit_detect " + std::to_string(n);
    if (mode) cmd += std::string(" -algorithm ") + mode;
    if (model) cmd += std::string(" -model ") + model;
    cmd += " -min_value " + std::to_string(min) + " -max_dist " + std::to_string(dist) +
           " -num_cands " + std::to_string(cands) + " -phonetics " + std::to_string(phon) +
           " -transpose " + std::to_string(trans);
    // The order of the checks is part of what is compared: with level 10 and model "nonesuch" the
    // answer is "error ARGS", not "error NO_OBJECT", because the model is looked at first.
    settings.push_back({cmd, [=] {
                          // A model that names none is refused before anything is set.
                          if (model && TeraEval::get_model_enum(model) < 0)
                            return std::string("error ARGS");
                          if (n < 0 || n > 9) return std::string("error NO_OBJECT");
                          // The result is dropped on purpose: a mode that names none does not end
                          // the call, and the numeric options after it are still applied.
                          if (mode || model) (void)set_edit_detect_algorithm(n, mode, model);
                          // The three numeric limits are passed on from -1 upwards, so -1 itself
                          // reaches the setter while -2 and -3 are treated as not given.
                          if (min >= -1) (void)set_edit_detect_min(n, min);
                          if (dist >= -1) set_edit_detect_dist(n, dist);
                          if (cands >= -1) set_edit_detect_cands(n, cands);
                          // Here only -1 means not given. Other negative values, such as -5 for
                          // phonetics or -7 for transpose, do go to the setter.
                          if (phon != -1) set_edit_detect_option_phonetics(n, phon);
                          if (trans != -1) set_edit_detect_option_transpose(n, trans);
                          // Read back after all the setters, so the answer shows what the kernel
                          // stored and not what was asked for.
                          return row_text(n);
                        }});
    // The value drawn for the minimum is reused for the five single setters below, so each of them
    // is also tried with numbers such as -3 and 256, whatever its own option was given above.
    const std::string args = std::to_string(n) + " " + std::to_string(min);
    settings.push_back(
        {"set_edit_detect_min " + args, [=] { return checked(set_edit_detect_min(n, min)); }});
    settings.push_back(
        {"set_edit_detect_dist " + args, [=] { return checked(set_edit_detect_dist(n, min)); }});
    settings.push_back(
        {"set_edit_detect_cands " + args, [=] { return checked(set_edit_detect_cands(n, min)); }});
    settings.push_back({"set_edit_detect_option_phonetics " + args,
                        [=] { return checked(set_edit_detect_option_phonetics(n, min)); }});
    settings.push_back({"set_edit_detect_option_transpose " + args,
                        [=] { return checked(set_edit_detect_option_transpose(n, min)); }});
    const char* m = kModes[rng() % 4];
    const char* md = kModels[rng() % 4];
    // Without a model word the command must act like the kernel setter called with a null model;
    // the next setting covers the form with both words.
    settings.push_back({"set_edit_detect_algorithm " + std::to_string(n) + " " + m,
                        [=] { return checked(set_edit_detect_algorithm(n, m, nullptr)); }});
    settings.push_back({"set_edit_detect_algorithm " + std::to_string(n) + " " + m + " " + md,
                        [=] { return checked(set_edit_detect_algorithm(n, m, md)); }});
  }
  compare(settings);
}

// Geo levels, length bias, the inner models, plus weight, pessimism, biggest group and the
// reference date.
TEST_F(PltieResourceOracle, ScoringAndDetectionValuesMatchTheKernel) {
  std::mt19937 rng(4711);
  static const char* const kModelNames[] = {"short", "bias", "var", "long", "maximum", "nonesuch"};
  // These mix full dates, a bare year and text that is no date. 2013-02-29 has the right form but
  // does not exist, since 2013 was not a leap year.
  static const char* const kDates[] = {"2013-04-30", "2013-02-29",  "2020",
                                       "",           "tomorrowish", "1999-12-31"};
  std::vector<Setting> settings;
  for (int i = 0; i < 30; ++i) {
    const int n = pick(rng, {-1, 0, 4, 9, 10}, 0, 9);
    const int a = pick(rng, {-1, 0, 1, 1000000}, 0, 5000);
    const int b = pick(rng, {-1, 0, 7}, 0, 5000);
    const std::string ns = std::to_string(n) + " ";
    settings.push_back(
        {"DastResource::set_geo_detect " + ns + std::to_string(a) + " " + std::to_string(b), [=] {
           // The level is checked first, so a bad one answers NO_OBJECT here, while the two single
           // setters below report the kernel's own negative answer.
           if (n < 0 || n > 9) return std::string("error NO_OBJECT");
           // A -1 leaves that half of the pair as it was. With a = -1 and b = 7 only the hit
           // circle is set, and the answer still lists both current values.
           if (a != -1) (void)set_geo_detect_half_dist(n, a);
           if (b != -1) set_geo_detect_hit_circle(n, b);
           return std::to_string(get_geo_detect_half_dist(n)) + " " +
                  std::to_string(get_geo_detect_hit_circle(n));
         }});
    settings.push_back({"DastResource::set_geo_detect_half_dist " + ns + std::to_string(a),
                        [=] { return checked(set_geo_detect_half_dist(n, a)); }});
    settings.push_back({"DastResource::set_geo_detect_hit_circle " + ns + std::to_string(b),
                        [=] { return checked(set_geo_detect_hit_circle(n, b)); }});

    const int value = pick(rng, {-101, -100, -1, 0, 255, 256}, -100, 255);
    // The two bounds are drawn independently, so reversed ranges such as 255 to 0 also occur and
    // must be treated alike by both paths.
    const int from = pick(rng, {-5, 0, 3, 255, 256}, 0, 255);
    const int to = pick(rng, {-1, 0, 4, 256, 300}, 0, 300);
    // The argument order differs: the command takes the value first and then the range, the kernel
    // takes the range first and the value last.
    settings.push_back({"DastResource::set_length_bias " + std::to_string(value) + " " +
                            std::to_string(from) + " " + std::to_string(to),
                        [=] { return checked(TeraEval::set_length_bias(from, to, value)); }});
    const int length = pick(rng, {0, 255, 256, 1000}, 0, 300);
    // A bias can be negative without being an error, so the answer is not passed through
    // checked(). As compare() restores the snapshot first, this reads the snapshot's bias and not
    // the one from the setting before.
    settings.push_back({"DastResource::get_length_bias " + std::to_string(length),
                        [=] { return std::to_string(TeraEval::get_length_bias(length)); }});

    const char* model = kModelNames[rng() % 6];
    settings.push_back({std::string("DastResource::set_bias_base_model ") + model,
                        [=] { return checked(TeraEval::set_bias_base_model(model)); }});
    settings.push_back({std::string("DastResource::set_var_model ") + model,
                        [=] { return checked(TeraEval::set_var_model(model)); }});

    const int weight = pick(rng, {-1, 0, 100, 101, 150}, 0, 100);
    settings.push_back({"DastResource::set_logic_plus_weight " + std::to_string(weight),
                        [=] { return checked(DareLogicConfig::set_plus_weight(weight)); }});
    const int id = pick(rng, {-1, 0, 63, 64}, 0, 63);
    const int percentage = pick(rng, {-1, 0, 100, 101}, 0, 100);
    settings.push_back({"DastResource::set_field_pessimism " + std::to_string(id) + " " +
                            std::to_string(percentage),
                        [=] { return checked(DareField::set_field_pessimism(id, percentage)); }});

    const int biggest = pick(rng, {-1, 0, 1, 100000}, 0, 1000);
    // The flag is stored before the answer is formed. A value of -1 is therefore expected both in
    // the state and as "error -1" in the answer.
    settings.push_back({"DastResource::set_default_biggest_group " + std::to_string(biggest), [=] {
                          AceTracer::set("BIGGEST_GROUP", biggest);
                          return checked(biggest);
                        }});
    const char* date = kDates[rng() % 6];
    // The braces keep the date a single Tcl word whatever it contains.
    settings.push_back({std::string("DastResource::set_ref_date {") + date + "}",
                        [=] { return checked(DimeDateMethod::set_ref_date(date, nullptr)); }});
  }
  compare(settings);
  // These getters run in the state left by the last kernel call of compare(). Both sides read that
  // same state, so no particular value is expected.
  EXPECT_EQ(run("DastResource::get_var_model"), TeraEval::get_var_model());
  EXPECT_EQ(run("DastResource::get_bias_base_model"),
            TeraEval::get_model_name(TeraEval::get_bias_base_model()));
  EXPECT_EQ(run("DastResource::default_model close"),
            TeraEval::get_model_name(TeraEval::get_default_model(TeraEval::CLOSE)));
}

// A usage request parses the arguments and sets nothing.
TEST_F(PltieResourceOracle, UsageSetsNoBiggestGroup) {
  const int before = AceTracer::get_flag("BIGGEST_GROUP");
  EXPECT_NE(eval("catch {DastResource::set_default_biggest_group -help} r; set r").find("(value)"),
            std::string::npos);
  eval("Tie::DastResource::set_default_biggest_group ??");
  eval("catch {DastResource::set_default_biggest_group}");
  EXPECT_EQ(AceTracer::get_flag("BIGGEST_GROUP"), before);
  // The counterpart to the checks above: a proper call does change the flag, so the unchanged
  // value was not due to a command that does nothing.
  EXPECT_EQ(eval("DastResource::set_default_biggest_group 77"), "77");
  EXPECT_EQ(AceTracer::get_flag("BIGGEST_GROUP"), 77);
}

// The parallelism settings: the part counts clamped, the switches stored, the flexform counts
// hidden while the region switch is above 1.
TEST_F(PltieResourceOracle, ParallelSettingsMatchTheKernel) {
  std::mt19937 rng(99);
  using Setter = int (*)(int);
  // The name is used as the Tcl command and the pointer as its kernel twin, so each pair must name
  // the same function.
  static const std::pair<const char*, Setter> kSetters[] = {
      {"set_build_worker_threads", DastParallelResource::set_build_worker_threads},
      {"set_multifield_collect_parts", DastParallelResource::set_multifield_collect_parts},
      {"set_multifield_eval_parts", DastParallelResource::set_multifield_eval_parts},
      {"set_flexform_collect_parts", DastParallelResource::set_flexform_collect_parts},
      {"set_flexform_eval_parts", DastParallelResource::set_flexform_eval_parts},
      {"set_single_field_parallel", DastParallelResource::set_single_field_parallel},
      {"set_flex_region_parallel", DastParallelResource::set_flex_region_parallel},
  };
  using Getter = int (*)();
  static const std::pair<const char*, Getter> kGetters[] = {
      {"get_build_worker_threads", DastParallelResource::get_build_worker_threads},
      {"get_multifield_collect_parts", DastParallelResource::get_multifield_collect_parts},
      {"get_multifield_eval_parts", DastParallelResource::get_multifield_eval_parts},
      {"get_flexform_collect_parts", DastParallelResource::get_flexform_collect_parts},
      {"get_flexform_eval_parts", DastParallelResource::get_flexform_eval_parts},
      {"get_single_field_parallel", DastParallelResource::get_single_field_parallel},
      {"get_flex_region_parallel", DastParallelResource::get_flex_region_parallel},
  };
  std::vector<Setting> settings;
  for (int i = 0; i < 60; ++i) {
    const auto& [name, setter] = kSetters[rng() % 7];
    const int v = pick(rng, {-1, 0, 1, 2, 63, 64, 65}, -100, 100);
    // A plain copy for the lambda, because C++17 does not let a lambda capture a structured
    // binding such as setter.
    Setter set = setter;
    settings.push_back({std::string("DastParallelResource::") + name + " " + std::to_string(v),
                        [=] { return checked(set(v)); }});
  }
  compare(settings);
  // Getters after a sequence: the answer is the kernel's, negative switches as values.
  for (int i = 0; i < 40; ++i) {
    // Nothing is restored between these rounds, so the settings pile up and the getters are
    // checked in combinations, for instance a flexform count set while the region switch is
    // already above 1.
    const auto& [name, setter] = kSetters[rng() % 7];
    (void)run(std::string("DastParallelResource::") + name + " " +
              std::to_string(pick(rng, {-1, 0, 2, 4, 65}, -10, 70)));
    for (const auto& [getter, get] : kGetters) {
      // Only the two switch getters contain "parallel" in their own names; the class prefix is
      // added later and is not searched. For them a stored -1 is expected as "-1", while a
      // negative part count is expected as an error.
      const bool as_value = std::string(getter).find("parallel") != std::string::npos;
      EXPECT_EQ(run(std::string("DastParallelResource::") + getter),
                as_value ? std::to_string(get()) : checked(get()))
          << getter;
    }
  }
}

// Every template instance applies its text to its own table at the mode's level; modes
// without level change nothing.
TEST_F(PltieResourceOracle, CustomOptionsMatchTheKernel) {
  std::mt19937 rng(2024);
  // One template instance: its command, an option its parser is tried with, and the kernel
  // function that fills the same table. The shared signature lets a single loop drive all
  // instances.
  struct Kind {
    const char* command;
    const char* option;
    int (*direct)(int, const char*);
  };
  static const Kind kKinds[] = {
      {"set_date_custom", "-switch_penalty",
       DetectModeResource<DimeDateRecallOptions>::set_custom_opts},
      {"set_double_custom", "-min_int_place",
       DetectModeResource<DimeDoubleRecallOptions>::set_custom_opts},
      {"set_flags_custom", "-full_cands",
       DetectModeResource<DimeFlagsRecallOptions>::set_custom_opts},
      {"set_premise_custom", "-extension_penalty",
       DetectModeResource<DimePremiseRecallOptions>::set_custom_opts},
      {"set_prune_custom", "-weight", DetectModeResource<DimePruneRecallOptions>::set_custom_opts},
      {"set_switch_custom", "-pattern_min_value",
       DetectModeResource<DimeSwitchRecallOptions>::set_custom_opts},
      {"set_vote_custom", "-stop_threshold",
       DetectModeResource<DimeVoteRecallOptions>::set_custom_opts},
  };
  // Plain digits, the detect words in both cases, and words that may lead to no level at all, so
  // both branches of the lambda are exercised.
  static const char* const kModeWords[] = {"0",      "3",     "9",      "detect3", "DETECT7",
                                           "detect", "exact", "approx", "#"};
  std::vector<Setting> settings;
  for (const Kind& kind : kKinds) {
    for (int i = 0; i < 8; ++i) {
      const char* word = kModeWords[rng() % 9];
      const std::string text =
          std::string(kind.option) + " " + std::to_string(pick(rng, {-1, 0, 1, 255, 256}, 0, 300));
      auto direct = kind.direct;
      settings.push_back(
          {std::string("DastResource::") + kind.command + " " + word + " {" + text + "}", [=] {
             // The level is the distance from DETECT0: a word that maps to DETECT0 + 3 is level 3.
             // Anything outside 0 to 9 answers "error -1" before the setter is reached, so the
             // tables must stay untouched.
             const int call = DastOptions::get_call_mode(word);
             const int level = call - DastOptions::DETECT0;
             if (level < 0 || level > 9) return checked(-1);
             (void)direct(call, text.c_str());
             // The expected answer is the level, not the setter's own result, even when the
             // option's value is one the kernel refuses.
             return checked(level);
           }});
    }
  }
  compare(settings);
}

// A recall at DETECT3 on a built EDIT field uses level 3 as the command left it: the same
// answers as after the same settings given straight to the kernel, and the method's settings
// for the call are the level's row.
TEST_F(PltieResourceOracle, DetectRecallUsesTheLevel) {
  TempDir dir;
  {
    // The inner block closes the stream, which flushes the words to disk before the build command
    // reads the file.
    std::ofstream out(dir.file("words.tsv"));
    for (const char* w : {"anna", "anne", "annika", "bert", "berta", "hannah", "johanna",
                          "marianne", "nina", "ann", "banane", "annabell"})
      out << w << "\n";
  }
  // The answer is the object's handle as text. It is spliced into the later commands and turned
  // back into a number for the lookup below.
  const std::string b = eval("DastBase {name} -filename {" + dir.file("words") + "} -access_dir {" +
                             dir.path().string() + "}");
  eval("DastBase::assign " + b + " name ADVANCED|CHANGING|FULL|ORIGINAL");
  const std::string m = eval("create_base_method edit");
  eval("DastBaseMethod::configure_build_options " + m + " {} {{-tokens a-z} {-map_glob_chars}}");
  eval("DastBase::configure_field " + b + " name " + m);
  ASSERT_EQ(eval("DastBase::make " + b + " {" + dir.file("words.tsv") + "} -outfiles {" +
                 dir.file("words") + "}"),
            "0");
  ASSERT_EQ(eval("DastBase::make_all_access " + b), "0");
  // The lookup borrows the object behind the handle, so base must not be used once ~DastBase has
  // run at the end of the test.
  const auto* base = static_cast<DastBase*>(tie_lookup(std::stoll(b), tie_type_name<DastBase*>()));
  ASSERT_NE(base, nullptr);

  ASSERT_EQ(base->get_num_records(), 13u);
  // The key 0xFFFFFFFF must not turn up in a recall, here or in the loop. Two results that held
  // nothing else would compare equal and hide a difference.
  ASSERT_EQ(built_base::field_recall(base, 0, "anna", DastOptions::APPROX).count(0xFFFFFFFF), 0u);
  ASSERT_EQ(built_base::field_recall(base, 0, "anna", DastOptions::DETECT3).count(0xFFFFFFFF), 0u);
  std::mt19937 rng(303);
  // Modes an unaligned edit index answers.
  static const char* const kModes[] = {"levenshtein", "extend", "factor", "prefix"};
  static const char* const kModels[] = {"maximum", "long", "short", "query"};
  const char* const queries[] = {"anna", "ann", "hana", "berd"};
  for (int i = 0; i < 12; ++i) {
    const char* mode = kModes[rng() % 4];
    const char* model = kModels[rng() % 4];
    const int min = pick(rng, {-1, 0, 200, 255}, 0, 255);
    const int dist = pick(rng, {-1, 0, 1, 3}, 0, 5);
    const int cands = pick(rng, {-1, 1, 2, 50}, 1, 20);
    const int transpose = static_cast<int>(rng() % 2);
    // Each round starts from the snapshot, so options left at -1 do not inherit values from the
    // round before.
    saved.write();
    eval(std::string("DastResource::set_edit_detect 3 -algorithm ") + mode + " -model " + model +
         " -min_value " + std::to_string(min) + " -max_dist " + std::to_string(dist) +
         " -num_cands " + std::to_string(cands) + " -transpose " + std::to_string(transpose));
    // Holds one result per query, in the order of queries; the second pass finds its counterpart
    // by index.
    std::vector<std::map<uint32_t, int>> by_command;
    size_t found = 0;
    for (const char* q : queries) {
      by_command.push_back(built_base::field_recall(base, 0, q, DastOptions::DETECT3));
      EXPECT_EQ(by_command.back().count(0xFFFFFFFF), 0u) << q << " " << mode;
      found += by_command.back().size();
    }
    // At least one of the four queries must find something, otherwise the comparison further down
    // would only match empty results with empty results.
    EXPECT_GT(found, 0u) << mode << " " << model << " " << min;
    // Taken while the command's values are still in force; after the next restore it would show
    // the snapshot's level.
    const DimeEditRecallOptions::Settings used =
        DimeEditRecallOptions().settings(DastOptions::DETECT3);
    int row[7];
    ASSERT_EQ(get_edit_detect_row(3, row), 0);
    EXPECT_EQ(used.mode, row[0]);
    EXPECT_EQ(used.model, row[1]);
    // A -1 gives no number to expect, so the effective value is compared only when one was really
    // set.
    if (min != -1) EXPECT_EQ(used.min_value, min);
    if (dist != -1) EXPECT_EQ(used.max_dist, dist);
    if (cands != -1) EXPECT_EQ(used.num_cands, cands);

    // Without this restore the kernel setters would run on top of the command's values, and a
    // setter that did nothing would go unnoticed.
    saved.write();
    ASSERT_EQ(set_edit_detect_algorithm(3, mode, model), 0);
    (void)set_edit_detect_min(3, min);
    set_edit_detect_dist(3, dist);
    set_edit_detect_cands(3, cands);
    set_edit_detect_option_transpose(3, transpose);
    for (size_t q = 0; q < std::size(queries); ++q)
      EXPECT_EQ(built_base::field_recall(base, 0, queries[q], DastOptions::DETECT3), by_command[q])
          << queries[q] << " " << mode << " " << model;
  }
  // The base is released while its directory still exists, since dir is destroyed only when the
  // function returns.
  eval("~DastBase " + b);
}

}  // namespace
