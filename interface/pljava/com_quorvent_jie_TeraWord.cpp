// Natives of com/quorvent/jie/TeraWord: one word compiled through a character map and the
// single-word measures, their marking forms, and the localisation and word match as Java value
// objects. A word keeps its map's wrapper as parent. The measures time themselves: each opens a
// wall-clock section named after its exported function and line, closed with "---END---" on
// every path (a null argument included).

#include "com_quorvent_jie_TeraWord.h"

#include <memory>

#include "interface/pljava/jie_value.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_string.h"

namespace {

// The section of one native: opened as "<function>:<line>" when made, closed when it goes.
class JieTimed {
 public:
  JieTimed(const char* function, int line) {
    time_analysis_print(0, kTimeOpen, "%s:%d", function, line);
    scope_.flag = 1;
  }

 private:
  TimerScope scope_;
};

// Where a native's section opens: its exported name and the line.
struct JieAt {
  const char* function;
  int line;
};
#define JIE_AT(name)                                 \
  JieAt {                                            \
    "Java_com_quorvent_jie_TeraWord_" name, __LINE__ \
  }

using Measure = int (TeraWord::*)(const char*, TeraEval::ModelFunc, int) const;
using Mark = const char* (TeraWord::*)(const char*, int, AceAttach*) const;

// A measure under a model: the kernel's value as it is, negative ones included.
jint measured(JNIEnv* env, jobject jobj, const char* method, JieAt at, jstring string, jint options,
              jobject jmodel, Measure measure) {
  JieHandle h(env, "TeraWord", method);
  return jie_native(h, jint(-1), [&] {
    const TeraWord* word = h.self<TeraWord>(jobj);
    JieTimed timed(at.function, at.line);
    if (!string) throw AceNullpointerException("string");
    const char* text = h.string(string);
    if (!jmodel) throw AceNullpointerException("jmodel");
    const int model = TeraEval$Model_enum2enum.get(env, jmodel);
    h.throw_on_negative = 0;
    return (word->*measure)(text, TeraEval::get_model_func(model, 0), options);
  });
}

// A marking form: the marked string, "No string returned" for none.
jstring marked(JNIEnv* env, jobject jobj, const char* method, JieAt at, jstring string,
               jint options, Mark mark) {
  JieHandle h(env, "TeraWord", method);
  return jie_native(h, jstring(nullptr), [&] {
    const TeraWord* word = h.self<TeraWord>(jobj);
    JieTimed timed(at.function, at.line);
    if (!string) throw AceNullpointerException("string");
    const char* text = h.string(string);
    return jie_new_string(env, h.check_string((word->*mark)(text, options, &h.arena)));
  });
}

// The value classes' fields, in the order the natives set them.
const JieValueClass<11>& result_class(JNIEnv* env) {
  static const JieValueClass<11> kind(env, "com/quorvent/jie/TeraWord$Result",
                                      {{"normQuality", "I"},
                                       {"rawValue", "I"},
                                       {"reasonFlags", "I"},
                                       {"insertPrefix", "I"},
                                       {"insertSuffix", "I"},
                                       {"deletePrefix", "I"},
                                       {"deleteSuffix", "I"},
                                       {"editSeq", "Ljava/lang/String;"},
                                       {"inputPrefix", "Ljava/lang/String;"},
                                       {"inputMatch", "Ljava/lang/String;"},
                                       {"inputSuffix", "Ljava/lang/String;"}});
  return kind;
}

const JieValueClass<5>& match_class(JNIEnv* env) {
  static const JieValueClass<5> kind(env, "com/quorvent/jie/TeraWord$MatchResult",
                                     {{"from", "I"},
                                      {"to", "I"},
                                      {"matchValue", "I"},
                                      {"quality", "I"},
                                      {"editSequence", "Ljava/lang/String;"}});
  return kind;
}

}  // namespace

extern "C" int jie_load_TeraWord_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraWord_createInstance(JNIEnv* env, jobject jobj,
                                                                     jstring query, jobject map) {
  JieHandle h(env, "TeraWord", "createInstance");
  jie_native(h, [&] {
    const JieAt at = JIE_AT("createInstance");
    JieTimed timed(at.function, at.line);
    if (!query) throw AceNullpointerException("query");
    const char* text = h.string(query);
    auto* map_wrap = JieTypeWrap<TeraMap>::of(env, map, JieClass<TeraMap>::path);
    if (!map_wrap || !map_wrap->object) throw AceNullpointerException("map");
    std::unique_ptr<TeraWord> word(new TeraWord(text, map_wrap->object, false));
    // The word reads its map on every measure: the map's wrapper stays while the word lives.
    JieTypeWrap<TeraWord>::init_obj(env, jobj, word.get(), 1, map_wrap, 1,
                                    JieClass<TeraWord>::path);
    if (!env->ExceptionCheck()) word.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_tokenLength(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraWord", "tokenLength");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraWord>(jobj)->length()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_measureSpeed(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraWord", "measureSpeed");
  return jie_native(h, jint(-1), [&] {
    h.self<TeraWord>(jobj);
    return h.check(TeraWord::measure_speed());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_getNumCommon(JNIEnv*, jobject) {
  return 5;
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_getNumOptions(JNIEnv*, jobject) {
  return 17;
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_leven(JNIEnv* env, jobject jobj,
                                                            jstring string, jint options,
                                                            jobject jmodel) {
  return measured(env, jobj, "leven", JIE_AT("leven"), string, options, jmodel, &TeraWord::leven);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraWord_levenMark(JNIEnv* env, jobject jobj,
                                                                   jstring string, jint options) {
  return marked(env, jobj, "levenMark", JIE_AT("levenMark"), string, options,
                &TeraWord::leven_mark);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_lcs(JNIEnv* env, jobject jobj, jstring string,
                                                          jint options, jobject jmodel) {
  return measured(env, jobj, "lcs", JIE_AT("lcs"), string, options, jmodel, &TeraWord::lcs);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraWord_lcsMark(JNIEnv* env, jobject jobj,
                                                                 jstring string, jint options) {
  return marked(env, jobj, "lcsMark", JIE_AT("lcsMark"), string, options, &TeraWord::lcs_mark);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_count(JNIEnv* env, jobject jobj,
                                                            jstring string, jint options,
                                                            jobject jmodel) {
  return measured(env, jobj, "count", JIE_AT("count"), string, options, jmodel, &TeraWord::count);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraWord_countMark(JNIEnv* env, jobject jobj,
                                                                   jstring string, jint options) {
  return marked(env, jobj, "countMark", JIE_AT("countMark"), string, options,
                &TeraWord::count_mark);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_blockedit(JNIEnv* env, jobject jobj,
                                                                jstring string, jint options,
                                                                jobject jmodel) {
  return measured(env, jobj, "blockedit", JIE_AT("blockedit"), string, options, jmodel,
                  &TeraWord::blockedit);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_subset(JNIEnv* env, jobject jobj,
                                                             jstring string, jint options,
                                                             jobject jmodel) {
  return measured(env, jobj, "subset", JIE_AT("subset"), string, options, jmodel,
                  &TeraWord::subset);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_superset(JNIEnv* env, jobject jobj,
                                                               jstring string, jint options,
                                                               jobject jmodel) {
  return measured(env, jobj, "superset", JIE_AT("superset"), string, options, jmodel,
                  &TeraWord::superset);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraWord_subsetMark(JNIEnv* env, jobject jobj,
                                                                    jstring string, jint options) {
  return marked(env, jobj, "subsetMark", JIE_AT("subsetMark"), string, options,
                &TeraWord::subset_mark);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_subword(JNIEnv* env, jobject jobj,
                                                              jstring string, jint options,
                                                              jobject jmodel) {
  return measured(env, jobj, "subword", JIE_AT("subword"), string, options, jmodel,
                  &TeraWord::subword);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraWord_subwordMark(JNIEnv* env, jobject jobj,
                                                                     jstring string, jint options) {
  return marked(env, jobj, "subwordMark", JIE_AT("subwordMark"), string, options,
                &TeraWord::subword_mark);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_scan(JNIEnv* env, jobject jobj,
                                                           jstring string, jint options,
                                                           jobject jmodel) {
  return measured(env, jobj, "scan", JIE_AT("scan"), string, options, jmodel, &TeraWord::scan);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraWord_scanMark(JNIEnv* env, jobject jobj,
                                                                  jstring string, jint options) {
  return marked(env, jobj, "scanMark", JIE_AT("scanMark"), string, options, &TeraWord::scan_mark);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraWord_bigrams(JNIEnv* env, jobject jobj,
                                                              jstring str, jint options) {
  JieHandle h(env, "TeraWord", "bigrams");
  return jie_native(h, jint(-1), [&] {
    const TeraWord* word = h.self<TeraWord>(jobj);
    const JieAt at = JIE_AT("bigrams");
    JieTimed timed(at.function, at.line);
    if (!str) throw AceNullpointerException("str");
    h.throw_on_negative = 0;
    // Without a scoring function the kernel counts the common bigrams.
    return word->bigrams(h.string(str), nullptr, options);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraWord_localizeResult(JNIEnv* env, jobject jobj,
                                                                        jstring text,
                                                                        jint options) {
  JieHandle h(env, "TeraWord", "localizeResult");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraWord* word = h.self<TeraWord>(jobj);
    if (!text) throw AceNullpointerException("text");
    TeraWordResult result;
    // A refused option set leaves the result zero.
    static_cast<void>(word->localize(h.string(text), options, &result));
    const JieValueClass<11>& kind = result_class(env);
    JieValue value(env, kind);
    const int ints[7] = {result.norm_quality,  result.raw_value,     result.reason_flags,
                         result.insert_prefix, result.insert_suffix, result.delete_prefix,
                         result.delete_suffix};
    for (int k = 0; k < 7; ++k) value.set(kind.field[k], ints[k]);
    const char* texts[4] = {result.edit_seq, result.input_prefix, result.input_match,
                            result.input_suffix};
    for (int k = 0; k < 4; ++k) value.set(kind.field[7 + k], texts[k]);
    return value.hand_out();
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraWord_wordMatch(JNIEnv* env, jobject jobj,
                                                                   jstring text, jint options) {
  JieHandle h(env, "TeraWord", "wordMatch");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraWord* word = h.self<TeraWord>(jobj);
    if (!text) throw AceNullpointerException("text");
    const char* converted = h.string(text);
    const int length = word->length();
    if (length < 1) throw AceException("word match not possible with empty token string");
    int from = 0;
    int to = 0;
    const char* edit = nullptr;
    AceAttach second;
    const int rc = word->wordMatch(converted, &from, &to, options,
                                   (options & 0x400) ? &edit : nullptr, &second);
    if (rc < 0) return h.check(static_cast<jobject>(nullptr));
    const JieValueClass<5>& kind = match_class(env);
    JieValue value(env, kind);
    value.set(kind.field[0], from);
    value.set(kind.field[1], to);
    value.set(kind.field[2], rc);
    value.set(kind.field[3], rc * 255 / length);
    value.set(kind.field[4], edit);
    return value.hand_out();
  });
}
