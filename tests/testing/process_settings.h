/*
 * Captures the kernel's settings as one comparable value and can replay such a value into the
 * kernel. The read path asks one getter after another and fills the custom levels through Levels,
 * once per options type in the tuple; the write path sends the plain fields through the matching
 * setters but merely resets the custom levels. Equality is the defaulted member-by-member
 * comparison, so a field added later joins it by itself, but must be added to reading, writing and
 * the text by hand. Reading switches the flex region setting off for a moment, so nothing should
 * depend on that setting meanwhile.
 */
#pragma once
// Every process-wide value the faces' settings commands reach, read through the kernel's own
// getters and put back through its setters: a settings test snapshots it before a command and
// compares it after the same setting made straight to the kernel.

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <tuple>

#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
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
#include "kernel/tera/score/tera_eval.h"

namespace process_settings {

// The ten custom levels of one recall options type, with their set flags.
template <class T>
struct Levels {
  std::array<T, 10> opts;
  std::array<bool, 10> set{};
  // Options and flags both count: two levels with equal options still differ when one was set and
  // the other was not. The options type therefore needs an equality operator of its own.
  bool operator==(const Levels&) const = default;
  static Levels read() {
    Levels l;
    for (int i = 0; i < 10; ++i) {
      l.opts[i] = DetectModeResource<T>::get_detect_opts(i);
      l.set[i] = DetectModeResource<T>::get_if_set(i, &l.opts[i]);
    }
    return l;
  }
};

using Custom = std::tuple<Levels<DimeVoteRecallOptions>, Levels<DimeDateRecallOptions>,
                          Levels<DimeSwitchRecallOptions>, Levels<DimePruneRecallOptions>,
                          Levels<DimeDoubleRecallOptions>, Levels<DimeFlagsRecallOptions>,
                          Levels<DimePremiseRecallOptions>>;

// Every process-wide value the face's settings reach, read through the kernel's getters.
struct ProcessSettings {
  // One row of seven per level, in the order get_edit_detect_row fills it. Going by the setters
  // that take them back, slots 0 and 1 belong to the algorithm, followed by min, dist, cands,
  // transpose and phonetics.
  std::array<std::array<int, 7>, 10> edit{};
  std::array<std::array<int, 2>, 10> geo{};
  std::array<int, 256> bias{};
  int bias_base = 0;
  std::string var;
  int overlap = 0;
  int plus = 0;
  std::array<int, 64> pessimism{};
  std::array<int, 7> parallel{};       // five stored part counts, then the two switches
  std::array<int, 2> flexform_seen{};  // the part counts as their getters report them now
  int biggest = 0;
  long long ref_time = 0;
  int threads = 0;
  Custom custom;
  bool operator==(const ProcessSettings&) const = default;

  // `*ok` (when given) turns false when a value cannot be read.
  static ProcessSettings read(bool* ok = nullptr) {
    ProcessSettings s;
    bool fine = true;
    for (int n = 0; n < 10; ++n) {
      // With &= instead of && the loop goes on after a refused row, so the snapshot still holds
      // the remaining ones.
      fine &= get_edit_detect_row(n, s.edit[n].data()) == 0;
      s.geo[n] = {get_geo_detect_half_dist(n), get_geo_detect_hit_circle(n)};
    }
    for (int l = 0; l < 256; ++l) s.bias[l] = TeraEval::get_length_bias(l);
    s.bias_base = TeraEval::get_bias_base_model();
    s.var = TeraEval::get_var_model();
    s.overlap = TeraResult::get_alias_overlap();
    s.plus = DareLogicConfig::get_process_plus_weight();
    for (int i = 0; i < 64; ++i) s.pessimism[i] = DareField::get_field_pessimism(i);
    // Taken before the region switch is cleared below, since these are the counts in force with
    // the switch as it stands.
    s.flexform_seen = {DastParallelResource::get_flexform_collect_parts(),
                       DastParallelResource::get_flexform_eval_parts()};
    const int region = DastParallelResource::get_flex_region_parallel();
    // The stored counts are read with the region switch off, because the getters may report other
    // numbers while it is on. The switch's own value was saved first and lands in slot 6; reading
    // it at this point would give 0.
    DastParallelResource::set_flex_region_parallel(0);
    s.parallel = {DastParallelResource::get_build_worker_threads(),
                  DastParallelResource::get_multifield_collect_parts(),
                  DastParallelResource::get_multifield_eval_parts(),
                  DastParallelResource::get_flexform_collect_parts(),
                  DastParallelResource::get_flexform_eval_parts(),
                  DastParallelResource::get_single_field_parallel(),
                  region};
    DastParallelResource::set_flex_region_parallel(region);
    s.biggest = AceTracer::get_flag("BIGGEST_GROUP");
    s.ref_time = static_cast<long long>(DimeDateTransformation::reference_time());
    s.threads = ace_get_default_num_threads();
    s.custom = {Levels<DimeVoteRecallOptions>::read(),   Levels<DimeDateRecallOptions>::read(),
                Levels<DimeSwitchRecallOptions>::read(), Levels<DimePruneRecallOptions>::read(),
                Levels<DimeDoubleRecallOptions>::read(), Levels<DimeFlagsRecallOptions>::read(),
                Levels<DimePremiseRecallOptions>::read()};
    // The flag is not set to true here, so the caller must start it as true; one flag can then
    // collect the verdict of several reads.
    if (ok && !fine) *ok = false;
    return s;
  }

  // Puts the kernel back to this state; the custom levels go back to never set. False when a
  // value is refused.
  bool write() const {
    bool fine = true;
    for (int n = 0; n < 10; ++n) {
      const auto& r = edit[n];
      fine &= set_edit_detect_algorithm_enum(n, r[0], r[1]) == 0;
      (void)set_edit_detect_min(n, r[2]);
      set_edit_detect_dist(n, r[3]);
      set_edit_detect_cands(n, r[4]);
      set_edit_detect_option_transpose(n, r[5]);
      set_edit_detect_option_phonetics(n, r[6]);
      (void)set_geo_detect_half_dist(n, geo[n][0]);
      set_geo_detect_hit_circle(n, geo[n][1]);
    }
    // The reset comes before the base model, the variable model and the biases, because a later
    // reset could undo what they set.
    TeraEval::reset_settings();
    fine &= TeraEval::set_bias_base_model(TeraEval::get_model_name(bias_base)) == 0;
    fine &= TeraEval::set_var_model(var.c_str()) == 0;
    // Each length is set on its own as the range from l to l + 1, so length 5 becomes the call (5,
    // 6, bias[5]).
    for (int l = 0; l < 256; ++l) (void)TeraEval::set_length_bias(l, l + 1, bias[l]);
    (void)TeraResult::set_alias_overlap(overlap);
    DareLogicConfig::set_plus_weight(plus);
    for (int i = 0; i < 64; ++i) (void)DareField::set_field_pessimism(i, pessimism[i]);
    // As in read, the switch is off while the counts are stored and gets its own value last.
    DastParallelResource::set_flex_region_parallel(0);
    DastParallelResource::set_build_worker_threads(parallel[0]);
    DastParallelResource::set_multifield_collect_parts(parallel[1]);
    DastParallelResource::set_multifield_eval_parts(parallel[2]);
    DastParallelResource::set_flexform_collect_parts(parallel[3]);
    DastParallelResource::set_flexform_eval_parts(parallel[4]);
    DastParallelResource::set_single_field_parallel(parallel[5]);
    DastParallelResource::set_flex_region_parallel(parallel[6]);
    AceTracer::set("BIGGEST_GROUP", biggest);
    DimeDateTransformation::set_reference_time(static_cast<time_t>(ref_time));
    ace_set_default_num_threads(threads);
    // Only the types of the tuple's members matter here; the option values and flags held in the
    // snapshot are not written back.
    std::apply([](const auto&... levels) { (reset_custom(levels), ...); }, custom);
    return fine;
  }

  // Whether a custom level of some type is set.
  bool any_custom_set() const {
    // When this is true, writing the snapshot and reading again gives a different one, because
    // write resets the custom levels.
    bool any = false;
    std::apply(
        [&](const auto&... levels) {
          ((any |= std::find(levels.set.begin(), levels.set.end(), true) != levels.set.end()), ...);
        },
        custom);
    return any;
  }

  template <class T>
  static void reset_custom(const Levels<T>&) {
    DetectModeResource<T>::reset();
  }

  // The values as text, for a failure's message; the custom levels by their set flags.
  std::string describe() const {
    std::string out;
    auto add = [&](const std::string& key, long long value) {
      out += key + "=" + std::to_string(value) + " ";
    };
    for (int n = 0; n < 10; ++n) {
      out += "edit" + std::to_string(n) + "=";
      for (int v : edit[n]) out += std::to_string(v) + ",";
      out += " geo" + std::to_string(n) + "=" + std::to_string(geo[n][0]) + "," +
             std::to_string(geo[n][1]) + " ";
    }
    // Prints a bias only where it changes: with 3 for lengths 5 to 9 and 0 elsewhere, the text is
    // bias0=0 bias5=3 bias10=0.
    for (int l = 0; l < 256; ++l)
      if (l == 0 || bias[l] != bias[l - 1]) add("bias" + std::to_string(l), bias[l]);
    add("base", bias_base);
    out += "var=" + var + " ";
    add("overlap", overlap);
    add("plus", plus);
    for (int i = 0; i < 64; ++i)
      if (pessimism[i]) add("pessimism" + std::to_string(i), pessimism[i]);
    for (int k = 0; k < 7; ++k) add("parallel" + std::to_string(k), parallel[k]);
    add("biggest", biggest);
    add("ref", ref_time);
    add("threads", threads);
    int type = 0;
    std::apply(
        [&](const auto&... levels) {
          // The number counts the tuple's members from 0, so custom2/4 is level 4 of
          // DimeSwitchRecallOptions. It rises once per type, also when none of that type's flags
          // is set.
          auto one = [&](const auto& l) {
            for (int i = 0; i < 10; ++i)
              if (l.set[i]) out += "custom" + std::to_string(type) + "/" + std::to_string(i) + " ";
            ++type;
          };
          (one(levels), ...);
        },
        custom);
    return out;
  }
};

}  // namespace process_settings
