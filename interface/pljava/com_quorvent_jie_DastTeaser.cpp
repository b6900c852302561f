// Natives of com/quorvent/jie/DastTeaser: a teaser over a character map collects the words to
// mark (from Java here, or a session field's candidates through DastSession.fillTeaser) and
// builds the marked excerpt of a text. The teaser reads its map on every call, so its wrapper
// keeps the map's wrapper as its parent.

#include "com_quorvent_jie_DastTeaser.h"

#include <memory>

#include "interface/pljava/jie_rows.h"
#include "interface/pljava/jie_strings_in.h"
#include "kernel/tera/scan/tera_teaser.h"

// The Java class's name for the kernel teaser, so that the rows read `this` as one.
using DastTeaser = TeraTeaser;

namespace {

// The words of `wordList` as matches of `query`: the number of new matches.
int add_strings(JieHandle& h, TeraTeaser* teaser, jobjectArray wordList, jstring query,
                jint quality) {
  jie_require_strings(h.env, wordList, "wordList");
  int count = 0;
  char** words = jie_get_strings(h.env, wordList, &count, &h.arena);
  if (!words && count > 0) {
    throw AceException("Error in PL Java API for  variable !", "%s:%i",
                       "com_quorvent_jie_DastTeaser", __LINE__);
  }
  const char* word = jie_needed(h, query, "query");
  // An empty query names no word: nothing to add.
  if (!*word) return 0;
  return teaser->add_query_matches(count, const_cast<const char**>(words), word, quality);
}

// The teaser of `text` in the call's arena, at the teaser's own maximal length.
const char* generate(JieHandle& h, const TeraTeaser* teaser, jstring text, jboolean prefix,
                     jboolean suffix) {
  return teaser->generate(jie_needed(h, text, "text"), &h.arena, prefix, suffix, -1);
}

}  // namespace

extern "C" int jie_load_DastTeaser_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastTeaser_createInstance(JNIEnv* env, jobject jobj,
                                                                       jstring pre, jstring post,
                                                                       jint maxLength,
                                                                       jobject map) {
  JieHandle h(env, "DastTeaser", "createInstance");
  jie_native(h, [&] {
    if (!jobj) throw AceNullpointerException("jobj");
    auto* map_wrap = JieTypeWrap<TeraMap>::of(env, map, JieClass<TeraMap>::path);
    if (!map_wrap || !map_wrap->object) throw AceNullpointerException("map");
    std::unique_ptr<TeraTeaser> teaser(
        new TeraTeaser(map_wrap->object, h.string(pre), h.string(post), maxLength));
    JieTypeWrap<TeraTeaser>::init_obj(env, jobj, teaser.get(), 1, map_wrap, 1,
                                      JieClass<TeraTeaser>::path);
    if (!env->ExceptionCheck()) teaser.release();
  });
}

// clang-format off
#define JIE_TEASER_ROWS(X)                                                                       \
  X(DastTeaser, addStrings, jint, jie_own_self, (jobjectArray wordList, jstring query,          \
                                                 jint quality),                                 \
    jie_checked, add_strings(h, self, wordList, query, quality))                                \
  X(DastTeaser, generateTeaser, jstring, jie_own_self, (jstring text, jboolean prefix,          \
                                                        jboolean suffix),                       \
    jie_text, generate(h, self, text, prefix, suffix))
// clang-format on

JIE_TEASER_ROWS(JIE_ROW_NATIVE)
