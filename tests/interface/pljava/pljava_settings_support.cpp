// The kernel side of the process-wide settings programs (com/quorvent/jie/check/Settings): the
// settings read and written straight through the kernel's getters and setters, snapshots of
// every value the face's settings reach (to compare a Java setter with the kernel's and to put
// the process back), the thread registration count, teasers and alias generators made
// directly.

#include <jni.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/alias/dast_alias_gen.h"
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
#include "kernel/dime/typed/dime_double_recall_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"
#include "testing/process_settings.h"

namespace {

using process_settings::Levels;
using State = process_settings::ProcessSettings;

std::vector<State> snapshots;

// The level of `call` with `text` applied to the options of type T, straight through the
// kernel.
template <class T>
int custom(int call, const char* text) {
  return DetectModeResource<T>::set_custom_opts(call, text);
}

// Whether the level holds the options that `text` gives from the defaults, and was set.
template <class T>
bool custom_is(int level, const char* text) {
  T expected;
  if (expected.apply(text, AceReporter::null()) < 0) return false;
  T held;
  return DetectModeResource<T>::get_if_set(level, &held) && held == expected;
}

const char* str(JieHandle& h, jstring s) {
  return jie_get_string(h.env, s, &h.arena);
}

jobjectArray strings(JNIEnv* env, const std::vector<std::string>& items) {
  std::vector<const char*> texts;
  for (const std::string& item : items) texts.push_back(item.c_str());
  if (texts.empty()) return env->NewObjectArray(0, env->FindClass("java/lang/String"), nullptr);
  return jie_new_strings(env, static_cast<int>(texts.size()), texts.data());
}

}  // namespace

#define SETTINGS(ret, name) \
  extern "C" JNIEXPORT ret JNICALL Java_com_quorvent_jie_check_Settings_##name

// A snapshot of every value; its number.
SETTINGS(jint, snapshot)(JNIEnv*, jclass) {
  snapshots.push_back(State::read());
  return static_cast<jint>(snapshots.size() - 1);
}

SETTINGS(jboolean, same)(JNIEnv*, jclass, jint a, jint b) {
  return snapshots.at(a) == snapshots.at(b) ? JNI_TRUE : JNI_FALSE;
}

SETTINGS(jstring, describe)(JNIEnv* env, jclass, jint id) {
  return jie_new_string(env, snapshots.at(id).describe().c_str());
}

SETTINGS(void, restore)(JNIEnv*, jclass, jint id) {
  snapshots.at(id).write();
}

// The kernel's setter `which` (numbered as Settings.Setter) with the arguments; its answer.
SETTINGS(jint, direct)(JNIEnv* env, jclass, jint which, jint a, jint b, jint c, jstring s) {
  JieHandle h(env, "Settings", "direct");
  return jie_native(h, jint(-1), [&]() -> jint {
    const char* text = str(h, s);
    switch (which) {
      case 0:
        return TeraEval::set_bias_base_model(text);
      case 1:
        return TeraEval::set_var_model(text);
      case 2:
        return set_geo_detect_half_dist(a, b);
      case 3:
        return set_geo_detect_hit_circle(a, b);
      case 4:
        return TeraEval::set_length_bias(b, c, a);
      case 5:
        return DimeDateMethod::set_ref_date(text, AceReporter::use_default());
      case 6:
        return TeraResult::set_alias_overlap(a);
      case 7:
        return DareLogicConfig::set_plus_weight(a);
      case 8:
        return DareField::set_field_pessimism(a, b);
      case 9:
        AceTracer::set("BIGGEST_GROUP", a);
        return 0;
      case 10:
        return custom<DimeVoteRecallOptions>(a, text);
      case 11:
        return custom<DimeDateRecallOptions>(a, text);
      case 12:
        return custom<DimeSwitchRecallOptions>(a, text);
      case 13:
        return custom<DimePruneRecallOptions>(a, text);
      case 14:
        return custom<DimeDoubleRecallOptions>(a, text);
      case 15:
        return custom<DimeFlagsRecallOptions>(a, text);
      case 16:
        return custom<DimePremiseRecallOptions>(a, text);
      case 20:
        return DastParallelResource::set_build_worker_threads(a);
      case 21:
        return DastParallelResource::set_multifield_collect_parts(a);
      case 22:
        return DastParallelResource::set_multifield_eval_parts(a);
      case 23:
        return DastParallelResource::set_flexform_collect_parts(a);
      case 24:
        return DastParallelResource::set_flexform_eval_parts(a);
      case 25:
        return DastParallelResource::set_single_field_parallel(a);
      case 26:
        return DastParallelResource::set_flex_region_parallel(a);
      case 30:
        return ace_set_default_num_threads(a);
      default:
        throw AceException("Unknown setter", "%d", which);
    }
  });
}

// Whether the detect level of custom type `type` (Settings.Setter numbering from 10) holds the
// options of `text` applied to the defaults.
SETTINGS(jboolean, customIs)(JNIEnv* env, jclass, jint type, jint level, jstring s) {
  JieHandle h(env, "Settings", "customIs");
  return jie_native(h, jboolean(false), [&]() -> jboolean {
    const char* text = str(h, s);
    switch (type) {
      case 10:
        return custom_is<DimeVoteRecallOptions>(level, text);
      case 11:
        return custom_is<DimeDateRecallOptions>(level, text);
      case 12:
        return custom_is<DimeSwitchRecallOptions>(level, text);
      case 13:
        return custom_is<DimePruneRecallOptions>(level, text);
      case 14:
        return custom_is<DimeDoubleRecallOptions>(level, text);
      case 15:
        return custom_is<DimeFlagsRecallOptions>(level, text);
      case 16:
        return custom_is<DimePremiseRecallOptions>(level, text);
      default:
        throw AceException("Unknown custom type", "%d", type);
    }
  });
}

// The kernel's edit-detect steps of DastResource.setEditDetect on level n; the row after them
// as the Java native answers it, null for a level outside 0..9.
SETTINGS(jobjectArray, editDetect)
(JNIEnv* env, jclass, jint n, jstring algorithm, jstring model, jint min, jint dist, jint cands,
 jint phonetics, jint transpose) {
  JieHandle h(env, "Settings", "editDetect");
  return jie_native(h, jobjectArray(nullptr), [&]() -> jobjectArray {
    const char* mode_name = str(h, algorithm);
    const char* model_name = str(h, model);
    int row[7];
    if (get_edit_detect_row(n, row) < 0) return nullptr;
    (void)set_edit_detect_algorithm(n, mode_name, model_name);
    if (min != -1) (void)set_edit_detect_min(n, min);
    if (dist != -1) set_edit_detect_dist(n, dist);
    if (cands != -1) set_edit_detect_cands(n, cands);
    if (phonetics != -1) set_edit_detect_option_phonetics(n, phonetics);
    if (transpose != -1) set_edit_detect_option_transpose(n, transpose);
    (void)get_edit_detect_row(n, row);
    return strings(env, {TeraEval::get_mode_name(row[0]), TeraEval::get_model_name(row[1]),
                         std::to_string(row[2]), std::to_string(row[3]), std::to_string(row[4]),
                         row[5] ? "TRUE" : "FALSE", row[6] ? "TRUE" : "FALSE"});
  });
}

// The kernel's geo-detect steps of DastResource.setGeoDetect; null for a level outside 0..9.
SETTINGS(jintArray, geoDetect)(JNIEnv* env, jclass, jint n, jint half, jint hit) {
  if (get_geo_detect_half_dist(n) < 0) return nullptr;
  if (half != -1) (void)set_geo_detect_half_dist(n, half);
  if (hit != -1) set_geo_detect_hit_circle(n, hit);
  const jint values[2] = {get_geo_detect_half_dist(n), get_geo_detect_hit_circle(n)};
  jintArray out = env->NewIntArray(2);
  if (out) env->SetIntArrayRegion(out, 0, 2, values);
  return out;
}

// What the face's getters read, straight from the kernel, in the form Settings.javaView
// builds it (a negative value as "neg").
SETTINGS(jstring, kernelView)(JNIEnv* env, jclass) {
  auto v = [](long long x) { return x < 0 ? std::string("neg") : std::to_string(x); };
  std::string out =
      std::string("base=") + TeraEval::get_model_name(TeraEval::get_bias_base_model()) +
      " var=" + TeraEval::get_var_model() + " overlap=" + v(TeraResult::get_alias_overlap());
  for (int l : {0, 1, 3, 4, 10, 255, 300})
    out += " bias" + std::to_string(l) + "=" + v(TeraEval::get_length_bias(l));
  out += " build=" + v(DastParallelResource::get_build_worker_threads()) +
         " mcollect=" + v(DastParallelResource::get_multifield_collect_parts()) +
         " meval=" + v(DastParallelResource::get_multifield_eval_parts()) +
         " fcollect=" + v(DastParallelResource::get_flexform_collect_parts()) +
         " feval=" + v(DastParallelResource::get_flexform_eval_parts()) +
         " single=" + v(DastParallelResource::get_single_field_parallel()) +
         " region=" + v(DastParallelResource::get_flex_region_parallel()) +
         " threads=" + v(ace_get_default_num_threads());
  return jie_new_string(env, out.c_str());
}

// Registered threads that are running.
SETTINGS(jint, threads)(JNIEnv*, jclass) {
  return ace_num_threads();
}

// A teaser made directly on the map with the words as matches of the query; the teaser of
// the text.
SETTINGS(jstring, teaser)
(JNIEnv* env, jclass, jobject map, jstring pre, jstring post, jint max_length, jobjectArray words,
 jstring query, jint quality, jstring text, jboolean prefix, jboolean suffix) {
  JieHandle h(env, "Settings", "teaser");
  return jie_native(h, jstring(nullptr), [&] {
    TeraTeaser teaser(h.required<TeraMap>(map, "map"), str(h, pre), str(h, post), max_length);
    int n = 0;
    char** list = jie_get_strings(env, words, &n, &h.arena);
    (void)teaser.add_query_matches(n, const_cast<const char**>(list), str(h, query), quality);
    return jie_new_string(env, teaser.generate(str(h, text), &h.arena, prefix, suffix, -1));
  });
}

// A teaser made directly on the map, filled by the session from the field's candidates; the
// answer of fill_teaser, then the teaser of the text.
SETTINGS(jobjectArray, fillTeaser)
(JNIEnv* env, jclass, jobject session, jobject map, jstring field, jboolean with_alias,
 jint min_value, jstring text) {
  JieHandle h(env, "Settings", "fillTeaser");
  return jie_native(h, jobjectArray(nullptr), [&] {
    TeraTeaser teaser(h.required<TeraMap>(map, "map"), nullptr, nullptr, 0);
    DastSession* s = h.required<DastSession>(session, "session");
    const int rc = s->fill_teaser(&teaser, str(h, field), with_alias, min_value);
    const char* out = teaser.generate(str(h, text), &h.arena, false, false, -1);
    return strings(env, {std::to_string(rc), out ? out : "<null>"});
  });
}

// The aliases the registered generator of the name gives for the string, straight through a
// kernel wrapper: "count", then "alias/penalty" newest first; null when no factory knows it.
SETTINGS(jobjectArray, wrapAliases)(JNIEnv* env, jclass, jstring name, jstring s) {
  JieHandle h(env, "Settings", "wrapAliases");
  return jie_native(h, jobjectArray(nullptr), [&]() -> jobjectArray {
    DastWrapAliasGenerator generator(str(h, name));
    generator.reporter = AceReporter::null();
    if (generator.init() < 0) return nullptr;
    DastAliasResult result;
    const int rc = generator.generate_aliases(str(h, s), &result, AceReporter::null());
    std::vector<std::string> items{std::to_string(rc)};
    for (GeneratedAlias* a = result.aliases; a; a = a->next)
      items.push_back(std::string(a->alias) + "/" + std::to_string(a->penalty));
    return strings(env, items);
  });
}

namespace {

// A scripting factory of the tests: for the generate command "builtin:NAME" it makes a
// scripted generator that hands each string to the built-in generator NAME (FIRSTNAME,
// LASTNAME, ...), so a wrapper asked for that name gets the built-in generator's aliases.
class BuiltinScripted : public DastAliasScriptingGenerator {
 public:
  static constexpr const char* kPrefix = "builtin:";

  explicit BuiltinScripted(std::string name = "") : name_(std::move(name)) {}

  std::unique_ptr<DastAliasGenerator> clone() const override {
    auto made = std::make_unique<BuiltinScripted>(name_);
    if (made->init() < 0) return nullptr;
    return made;
  }
  int generate_aliases(const char* text, DastAliasResult* result, AceReporter* reporter) override {
    return inner_ ? inner_->generate_aliases(text, result, reporter) : -1;
  }
  int configure(const char* options, AceReporter* reporter) override {
    return inner_ ? inner_->configure(options, reporter) : -1;
  }
  bool is_parallelizable() const override { return false; }
  int init() override {
    inner_ =
        DastAliasGenerator::create_generic_generator(name_.c_str(), nullptr, AceReporter::null());
    return inner_ ? 0 : -1;
  }
  std::unique_ptr<DastAliasScriptingGenerator> make(const char* configure_cmd,
                                                    const char* generate_cmd) override {
    const size_t n = std::strlen(kPrefix);
    if (configure_cmd || !generate_cmd || std::strncmp(generate_cmd, kPrefix, n) != 0)
      return nullptr;
    auto made = std::make_unique<BuiltinScripted>(generate_cmd + n);
    if (made->init() < 0) return nullptr;
    return made;
  }

 private:
  std::string name_;
  std::unique_ptr<DastAliasGenerator> inner_;
};

BuiltinScripted builtin_prototype;
DastAliasScriptingGenerator::Factory builtin_factory = {nullptr, &builtin_prototype, 2};

}  // namespace

// Registers (1) or unregisters (0) the factory of "builtin:NAME" generators; 0 or -1.
SETTINGS(jint, builtinFactory)(JNIEnv*, jclass, jint on) {
  return on ? DastAliasScriptingGenerator::register_factory(&builtin_factory)
            : DastAliasScriptingGenerator::unregister_factory(&builtin_factory);
}
