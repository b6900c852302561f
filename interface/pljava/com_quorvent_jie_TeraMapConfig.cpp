// Natives of com/quorvent/jie/TeraMapConfig: a character map built step by step, and the
// ready-made maps.

#include "com_quorvent_jie_TeraMapConfig.h"

#include <memory>

#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

// Keeps null away from the kernel and puts the parameter's name into the exception. As it throws a
// C++ exception, it may run only inside a jie_native body; the on_config callbacks below qualify.
const char* needed(JieHandle& h, jstring string, const char* name) {
  if (!string) throw AceNullpointerException(name);
  return h.string(string);
}

// The first byte of a string's UTF-8 form; 0 for the empty string.
int first_byte(JieHandle& h, jstring string, const char* name) {
  // The cast to unsigned char keeps bytes from 0x80 up positive: "*" gives 42, while "é", which is
  // C3 A9 in UTF-8, gives 195 and its second byte is dropped. The empty string yields its
  // terminator, 0, so it is not an error here.
  return static_cast<unsigned char>(needed(h, string, name)[0]);
}

// An int native on the configuration: the kernel's answer through the result check.
template <class Body>
jint on_config(JNIEnv* env, jobject jobj, const char* method, Body&& body) {
  // The handle is created here, outside the body, and passed in, so strings converted by a
  // callback last until the kernel has used them.
  JieHandle h(env, "TeraMapConfig", method);
  // self is an argument of body and is therefore evaluated first: a problem with the Java object
  // shows up before any problem with the string arguments. Whatever the callback returns is then
  // checked, and a negative value raises.
  return jie_native(h, jint(-1), [&] { return h.check(body(h, h.self<TeraMapConfig>(jobj))); });
}

// A ready-made map: owned by its new Java object, no parent.
jobject ready_made(JNIEnv* env, const char* method, TeraMap* (*compile)()) {
  JieHandle h(env, "TeraMapConfig", method);
  return jie_native(h, jobject(nullptr), [&] {
    // Until the Java object exists the map belongs to the unique_ptr, so each early way out
    // deletes it.
    std::unique_ptr<TeraMap> map(compile());
    // Must come before h.result: a compile that gave null is reported here and no Java object is
    // made for it.
    h.check(map.get());
    jobject made = h.result(map.get());
    // Ownership moves only if a Java object was really made. If made is null, the unique_ptr still
    // holds the map and deletes it on return; releasing regardless would leak it.
    if (made) map.release();
    return made;
  });
}

}  // namespace

extern "C" int jie_load_TeraMapConfig_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraMapConfig_createInstance(JNIEnv* env, jobject jobj,
                                                                          jstring charset) {
  JieHandle h(env, "TeraMapConfig", "createInstance");
  jie_native(h, [&] {
    std::unique_ptr<TeraMapConfig> config(
        TeraMapConfig::for_charset(needed(h, charset, "charset")));
    // A null from for_charset, for instance for a charset the kernel does not accept, stops here,
    // before the Java object is tied to a kernel pointer.
    h.check(config.get());
    JieTypeWrap<TeraMapConfig>::init_obj(env, jobj, config.get(), 1, nullptr, 1,
                                         JieClass<TeraMapConfig>::path);
    config.release();
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMapConfig_compileCyrillic(JNIEnv* env, jclass) {
  return ready_made(env, "compileCyrillic", &TeraMapConfig::compile_cyrillic);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMapConfig_compileGreek(JNIEnv* env, jclass) {
  return ready_made(env, "compileGreek", &TeraMapConfig::compile_greek);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMapConfig_compileKanji(JNIEnv* env, jclass) {
  return ready_made(env, "compileKanji", &TeraMapConfig::compile_kanji);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_setTokens(JNIEnv* env, jobject jobj,
                                                                     jstring tokenSet) {
  return on_config(env, jobj, "setTokens", [&](JieHandle& h, TeraMapConfig* config) {
    return config->set_tokens(needed(h, tokenSet, "tokenSet"));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_addToken(JNIEnv* env, jobject jobj,
                                                                    jstring token) {
  return on_config(env, jobj, "addToken", [&](JieHandle& h, TeraMapConfig* config) {
    return config->add_token(needed(h, token, "token"));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_setMap(JNIEnv* env, jobject jobj,
                                                                  jstring to, jstring from) {
  return on_config(env, jobj, "setMap", [&](JieHandle& h, TeraMapConfig* config) {
    // The target is converted in its own statement, because argument evaluation order is not fixed
    // in C++. With both strings null the exception names "to".
    const char* target = needed(h, to, "to");
    // The kernel takes the target before the source, like the Java method; both are char pointers,
    // so a swap would compile.
    return config->set_map(target, needed(h, from, "from"));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapGlobs(JNIEnv* env, jobject jobj,
                                                                    jstring globs) {
  return on_config(env, jobj, "mapGlobs", [&](JieHandle& h, TeraMapConfig* config) {
    return config->map_globs(needed(h, globs, "globs"));
  });
}

// The compiled map is the caller's alone: owned, no parent, so the configuration may go first.
JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMapConfig_compile(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraMapConfig", "compile");
  return jie_native(h, jobject(nullptr), [&] {
    // The configuration is only borrowed from its Java object, while the map compiled from it is
    // new and held by the unique_ptr until handed over.
    std::unique_ptr<TeraMap> map(h.self<TeraMapConfig>(jobj)->compile());
    // The same sequence as in ready_made: report null, make the Java object, and let go of the map
    // only if that worked.
    h.check(map.get());
    jobject made = h.result(map.get());
    if (made) map.release();
    return made;
  });
}

// The parameters come in the Java order; the tables go in the kernel's, the compatibility
// expansion twice (before and after the accents and transliteration), as the option-string
// form of the same flags does.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_complexMappings(
    JNIEnv* env, jobject jobj, jboolean mapUpper, jboolean mapAccents, jboolean expandUmlauts,
    jboolean alphaToDigits, jboolean mapSpaces, jboolean expandAccents,
    jboolean expandCompatibility, jboolean anyToLatin, jboolean mapWhitespaces) {
  return on_config(env, jobj, "complexMappings", [&](JieHandle&, TeraMapConfig* config) {
    // The results are joined with OR, so no step is skipped after a failed one, and a single
    // negative result makes the total negative because its sign bit stays set: 0 | -1 | 2 is -1.
    // The exact code can be lost, as 1 | -2 is also -1. With no flag set the result is 0 and the
    // configuration is untouched.
    int rc = 0;
    if (mapUpper) rc |= config->map_upper();
    if (mapSpaces) rc |= config->map_spaces();
    if (mapWhitespaces) rc |= config->map_whitespaces();
    // Of the natives here, this is the only one that reaches map_digits; the other steps also have
    // a native of their own.
    if (alphaToDigits) rc |= config->map_digits();
    // Hangs on the same flag as the second call further down, so the two run together or not at
    // all. Moving either one across the accent and transliteration steps changes which characters
    // those steps find already mapped.
    if (expandCompatibility) rc |= config->expand_compat();
    if (mapAccents) rc |= config->deaccentuate();
    if (expandAccents) rc |= config->expand_accents();
    if (anyToLatin) rc |= config->any_to_latin();
    if (expandCompatibility) rc |= config->expand_compat();
    // Comes last although expandUmlauts is the third Java parameter. When adding a flag, choose
    // its place by the order of the tables and not by the parameter list.
    if (expandUmlauts) rc |= config->expand_umlauts();
    return rc;
  });
}

// This and the single-step natives below each apply one table to the configuration, so the Java
// caller decides the order that complexMappings otherwise fixes.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_deaccentuate(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "deaccentuate",
                   [](JieHandle&, TeraMapConfig* config) { return config->deaccentuate(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_expandAccents(JNIEnv* env,
                                                                         jobject jobj) {
  return on_config(env, jobj, "expandAccents",
                   [](JieHandle&, TeraMapConfig* config) { return config->expand_accents(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_expandCompat(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "expandCompat",
                   [](JieHandle&, TeraMapConfig* config) { return config->expand_compat(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_expandUmlauts(JNIEnv* env,
                                                                         jobject jobj) {
  return on_config(env, jobj, "expandUmlauts",
                   [](JieHandle&, TeraMapConfig* config) { return config->expand_umlauts(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapCurrency(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "mapCurrency",
                   [](JieHandle&, TeraMapConfig* config) { return config->map_currency(); });
}

// Not covered by complexMappings, which offers only the upper-case mapping; the same goes for
// mapCurrency above.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapLower(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "mapLower",
                   [](JieHandle&, TeraMapConfig* config) { return config->map_lower(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapSpaces(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "mapSpaces",
                   [](JieHandle&, TeraMapConfig* config) { return config->map_spaces(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapWhitespaces(JNIEnv* env,
                                                                          jobject jobj) {
  return on_config(env, jobj, "mapWhitespaces",
                   [](JieHandle&, TeraMapConfig* config) { return config->map_whitespaces(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapUpper(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "mapUpper",
                   [](JieHandle&, TeraMapConfig* config) { return config->map_upper(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_anyToLatin(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "anyToLatin",
                   [](JieHandle&, TeraMapConfig* config) { return config->any_to_latin(); });
}

// Passes a fixed true, so a Java caller can turn this mapping on but has no argument for turning
// it off.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapGlobChars(JNIEnv* env, jobject jobj) {
  return on_config(env, jobj, "mapGlobChars",
                   [](JieHandle&, TeraMapConfig* config) { return config->map_glob_chars(true); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMapConfig_mapSpecials(
    JNIEnv* env, jobject jobj, jstring alt_start, jstring alt_stop, jstring wildcard,
    jstring wildseq, jstring word_sep, jstring alt_seg) {
  return on_config(env, jobj, "mapSpecials", [&](JieHandle& h, TeraMapConfig* config) {
    // Six separate statements keep the null checks in Java order; as call arguments they could run
    // in any order. Only the first byte of each string counts: "(" gives 40, "(x" gives 40 as
    // well, and an empty string passes 0 to the kernel.
    int open = first_byte(h, alt_start, "alt_start");
    int close = first_byte(h, alt_stop, "alt_stop");
    int any_one = first_byte(h, wildcard, "wildcard");
    int any_seq = first_byte(h, wildseq, "wildseq");
    int word = first_byte(h, word_sep, "word_sep");
    int segment = first_byte(h, alt_seg, "alt_seg");
    // All six values are plain ints, so the compiler cannot catch a mix-up; the order must stay
    // that of the Java parameters.
    return config->map_specials(open, close, any_one, any_seq, word, segment);
  });
}
