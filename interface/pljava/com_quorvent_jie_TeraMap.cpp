// Natives of com/quorvent/jie/TeraMap: a character map's conversions, measures and comparisons.
// The persisted natives come from the class table (jie_persisted_natives.cpp).

#include "com_quorvent_jie_TeraMap.h"

#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

// A string argument that must be there, as UTF-8 for the rest of the call.
const char* needed(JieHandle& h, jstring string, const char* name) {
  // Throws a C++ exception, which must not cross into Java frames, so call this only inside a
  // jie_native body, as the natives below do. The name ends up in the exception and should match
  // the Java parameter.
  if (!string) throw AceNullpointerException(name);
  return h.string(string);
}

// The text goes through check_string first, so a null answer from the kernel is reported and does
// not reach jie_new_string as if it were text.
jstring new_string(JieHandle& h, const char* text) {
  return jie_new_string(h.env, h.check_string(text));
}

}  // namespace

extern "C" int jie_load_TeraMap_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraMap_createInstance(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraMap", "createInstance");
  jie_native(h, [&] {
    std::unique_ptr<TeraMap> map(new TeraMap());
    JieTypeWrap<TeraMap>::init_obj(env, jobj, map.get(), 1, nullptr, 1, JieClass<TeraMap>::path);
    map.release();
  });
}

// Splits the text around the place where the string is found and returns the pieces as a Java
// array of three. It takes two kernel steps: localize finds the range, then cut copies the pieces
// out by that range.
JNIEXPORT jobjectArray JNICALL Java_com_quorvent_jie_TeraMap_localize(JNIEnv* env, jobject jobj,
                                                                      jstring string,
                                                                      jstring text) {
  JieHandle h(env, "TeraMap", "localize");
  return jie_native(h, jobjectArray(nullptr), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    const char* pattern = needed(h, string, "string");
    const char* whole = needed(h, text, "text");
    // Both ends start at -1, so if localize leaves them alone, cut receives -1 and -1 and not
    // stray stack values.
    int from = -1;
    int to = -1;
    // The kernel takes the text first and the pattern second, the reverse of the Java parameters.
    // Both are plain char pointers, so the compiler would not notice a swap.
    map->localize(whole, pattern, &from, &to);
    // Preset to null because all three slots are handed to jie_new_strings, including one that cut
    // might not fill.
    char* parts[3] = {nullptr, nullptr, nullptr};
    // The range must come from the same text that is cut here. The pieces are allocated in the
    // handle's arena, and h is declared outside the lambda, so they are still there when the Java
    // strings are made from them.
    map->cut(whole, from, to, &h.arena, &parts[0], &parts[1], &parts[2], false);
    return h.check_array(jie_new_strings(env, 3, parts));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraMap_normalize(JNIEnv* env, jobject jobj,
                                                                  jstring string, jboolean noGlob) {
  JieHandle h(env, "TeraMap", "normalize");
  return jie_native(h, jstring(nullptr), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    const char* text = needed(h, string, "string");
    // The normalized text is allocated in the arena and turned into a Java string before the
    // handle goes away.
    return new_string(h, map->normalize(text, noGlob != 0, &h.arena));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraMap_makeTeaser(JNIEnv* env, jobject jobj,
                                                                   jstring text, jobjectArray words,
                                                                   jstring pre, jstring post,
                                                                   jint length, jint fragment) {
  JieHandle h(env, "TeraMap", "makeTeaser");
  return jie_native(h, jstring(nullptr), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    const char* whole = needed(h, text, "text");
    if (!words) throw AceNullpointerException("words");
    int count = 0;
    char** query = jie_get_strings(env, words, &count, &h.arena);
    // Null counts as a failure only if there were words to convert. With an empty array the count
    // is 0, and a null query goes on to make_teaser with that count.
    if (!query && count > 0)
      throw AceException("Error in PL Java API for  variable !", "%s:%i",
                         "com_quorvent_jie_TeraMap.cpp", __LINE__);
    // The markers are converted after the text and the words, so if several arguments are null the
    // exception names the first in Java order.
    const char* open = needed(h, pre, "pre");
    const char* close = needed(h, post, "post");
    // Length and fragment are passed on just as Java gave them, zero and negative values included;
    // any limits on them are the kernel's business.
    return new_string(h, TeraWord::make_teaser(whole, count, query, map, open, close, length,
                                               fragment, &h.arena));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_altLen(JNIEnv* env, jobject jobj,
                                                            jstring string, jboolean noGlob) {
  JieHandle h(env, "TeraMap", "altLen");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    // The argument is evaluated before the call, so a null string throws without alt_len being
    // entered.
    return h.check(map->alt_len(needed(h, string, "string"), noGlob != 0));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_cmp(JNIEnv* env, jobject jobj, jstring s1,
                                                         jstring s2, jint options, jstring model) {
  JieHandle h(env, "TeraMap", "cmp");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    // The model first, as the class has always checked it.
    const char* name = needed(h, model, "model");
    // The conversions stand as separate statements because C++ does not fix the order in which
    // call arguments are evaluated. With all three strings null, the exception names the model.
    const char* a = needed(h, s1, "s1");
    const char* b = needed(h, s2, "s2");
    // Unlike compare, this leaves throw_on_negative as it is, so a negative answer counts as a
    // failure and not as an order.
    return h.check(TeraWord::cmp(a, b, map, TeraEval::get_model_enum(name), options));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_compare(JNIEnv* env, jobject jobj, jstring s1,
                                                             jstring s2, jboolean noGlob) {
  JieHandle h(env, "TeraMap", "compare");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    const char* a = needed(h, s1, "s1");
    const char* b = needed(h, s2, "s2");
    // An order, not a failure: negative answers raise nothing.
    h.throw_on_negative = 0;
    // The flag has to be cleared before this check reads it. It sits in this call's own handle, so
    // other calls keep their setting; an answer of -1 reaches Java as -1.
    return h.check(map->compare(a, b, noGlob != 0));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_contains(JNIEnv* env, jobject jobj,
                                                              jstring part, jstring whole,
                                                              jboolean noGlob) {
  JieHandle h(env, "TeraMap", "contains");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    const char* needle = needed(h, part, "part");
    const char* haystack = needed(h, whole, "whole");
    // Part comes before whole here, in the Java order, while localize above takes the text first.
    // Negative answers count as failures.
    return h.check(map->contains(needle, haystack, noGlob != 0));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_mcmp(JNIEnv* env, jobject jobj, jstring input,
                                                          jstring compare, jint options,
                                                          jstring model) {
  JieHandle h(env, "TeraMap", "mcmp");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    // Arguments are checked in Java order, with the model last. With all of them null the
    // exception names input, where cmp would name model.
    const char* query = needed(h, input, "input");
    const char* text = needed(h, compare, "compare");
    const char* name = needed(h, model, "model");
    // The query goes first and the text second; keep the order, since the two have the same type.
    return h.check(TeraWord::mcmp(query, text, map, TeraEval::get_model_enum(name), options));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_print(JNIEnv* env, jobject jobj,
                                                           jobject reporter) {
  JieHandle h(env, "TeraMap", "print");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    return h.check(map->print(h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMap_tokLen(JNIEnv* env, jobject jobj, jstring word,
                                                            jboolean noGlob) {
  JieHandle h(env, "TeraMap", "tokLen");
  return jie_native(h, jint(-1), [&] {
    TeraMap* map = h.self<TeraMap>(jobj);
    // Same path as altLen, but with the kernel's tok_len: a null word throws before the measure
    // starts, and a negative length is a failure.
    return h.check(map->tok_len(needed(h, word, "word"), noGlob != 0));
  });
}
