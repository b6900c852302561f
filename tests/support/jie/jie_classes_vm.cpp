// Every row of the class table, through its Java class: a kernel object handed to Java, a new
// Java object that Java code makes and copies it into, both kinds of destroy; persisted
// classes also go through a Java byte array and back. A row without a sample here does not
// compile, so a class cannot join the table untested.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "jie_vm.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/result/dare_result_array.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"
#include "testing/alias_test_generator.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

// What the samples are built on; outlives every sample.
const TeraMap* letters() {
  static std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

edit_test::VectorReader words() {
  return edit_test::VectorReader(
      {{"main", 1}, {"mainz", 2}, {"man", 3}, {"street", 4}, {"strasse", 5}, {"robert", 6}});
}

TeraResult* small_result() {
  auto* result = new TeraResult("main", 0, 10, 255, nullptr);
  result->add(230, new TeraCand(7u, "main"));
  result->add(200, new TeraCand(8u, "mainz"));
  return result;
}

// One kernel object of each wrapped type, made as the kernel makes it.
template <class T>
struct Sample;

template <>
struct Sample<AceReporter> {
  static AceReporter* make() { return new AceReporter(); }
};
template <>
struct Sample<TeraTeaser> {
  static TeraTeaser* make() {
    auto* teaser = new TeraTeaser(letters(), nullptr, nullptr, 100);
    teaser->add_query_word("main");
    return teaser;
  }
};
template <>
struct Sample<TeraAuto> {
  static TeraAuto* make() {
    auto* index = new TeraAuto();
    edit_test::VectorReader lines = words();
    EXPECT_SETUP(index->make(&lines, letters(), 70, 0, AceReporter::null(), nullptr, nullptr));
    return index;
  }
};
template <>
struct Sample<TeraEdit> {
  static TeraEdit* make() {
    auto* index = new TeraEdit();
    edit_test::VectorReader lines = words();
    EXPECT_SETUP(
        index->make(&lines, letters(), 0, 0, TeraEdit::kReverse, 0, AceReporter::null(), nullptr));
    return index;
  }
};
template <>
struct Sample<TeraEval> {
  static TeraEval* make() { return new TeraEval(); }
};
template <>
struct Sample<TeraIndex> {
  static TeraIndex* make() {
    const char* strings[] = {"main", "mainz", "man", "street"};
    auto* table = new TeraIndex();
    EXPECT_SETUP(table->make(4, strings, 1, 2, AceReporter::null()));
    return table;
  }
};
template <>
struct Sample<TeraMap> {
  static TeraMap* make() { return tera_test::letters_map().release(); }
};
template <>
struct Sample<TeraMapConfig> {
  static TeraMapConfig* make() {
    auto* config = new TeraMapConfig(nullptr);
    config->set_tokens(nullptr);
    return config;
  }
};
template <>
struct Sample<TeraMulti> {
  static TeraMulti* make() {
    auto* multi = new TeraMulti(letters(), ' ', nullptr, false);
    edit_test::VectorReader lines({{"main street", 1}, {"high street", 2}, {"main road", 3}});
    std::string chunk = std::string(::testing::TempDir()) + "jie_multi_" +
                        std::to_string(static_cast<long>(getpid())) + ".chunk";
    ReaderWordsReader reader(&lines, chunk.c_str());
    EXPECT_SETUP(multi->make_reader(&reader, nullptr, ' ', 0, 0,
                                    TeraMulti::kMakeInfo | TeraMulti::kReverseInfo, nullptr, 0, 50,
                                    0, nullptr, nullptr, nullptr, AceReporter::null()));
    return multi;
  }
};
template <>
struct Sample<TeraMultiAlias> {
  // Files are only read by `initialize`.
  static TeraMultiAlias* make() {
    return new TeraMultiAlias(letters(), "queries.log", "aliases.txt", 10, "-", 1, 200);
  }
};
template <>
struct Sample<TeraResult> {
  static TeraResult* make() { return small_result(); }
};
template <>
struct Sample<TeraCandGroup> {
  static TeraCandGroup* make() {
    auto* group = new TeraCandGroup(220);
    group->add_cand(new TeraCand(3u, "man"));
    return group;
  }
};
template <>
struct Sample<TeraCand> {
  static TeraCand* make() { return new TeraCand(5u, "street"); }
};
template <>
struct Sample<TeraScanGraph::Edge> {
  static TeraScanGraph::Edge* make() { return new TeraScanGraph::Edge(1, small_result(), 0, 0, 0); }
};
template <>
struct Sample<TeraScanGraph::Node> {
  static TeraScanGraph::Node* make() {
    auto* node = new TeraScanGraph::Node();
    node->add(new TeraScanGraph::Edge(1, small_result(), 0, 0, 0));
    return node;
  }
};
template <>
struct Sample<TeraScanGraph> {
  static TeraScanGraph* make() { return new TeraScanGraph(small_result(), "main", 0); }
};
template <>
struct Sample<TeraStandardQuery> {
  static TeraStandardQuery* make() {
    return new TeraStandardQuery("maier", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, letters(), 0);
  }
};
template <>
struct Sample<TeraTransform> {
  static TeraTransform* make() { return TeraTransform::factory("TRIM_ALL"); }
};
template <>
struct Sample<TeraWord> {
  static TeraWord* make() { return new TeraWord("main", letters(), false); }
};
template <>
struct Sample<DastParallelResource> {
  static DastParallelResource* make() { return new DastParallelResource; }
};
// A base of one named field: saved and read back to the same bytes.
template <>
struct Sample<DastBase> {
  static DastBase* make() {
    const char* names[] = {"CITY"};
    return new DastBase(1, names, nullptr, "out/base", "out", "utf-8", 0, 0, "v1", 0, 0);
  }
};
// A session on a base of one named field that outlives every sample (a session holds its base).
template <>
struct Sample<DastSession> {
  static DastSession* make() {
    static DastBase* base = Sample<DastBase>::make();
    return new DastSession(base, false);
  }
};
// The alias result of instant update, copying into a generator that outlives every sample.
template <>
struct Sample<DastAliasGenResult> {
  static DastAliasGenResult* make() {
    static TestScriptGenerator generator;
    auto* result = new DastAliasGenResult(&generator);
    EXPECT_SETUP(result->add_alias("bob", 2));
    return result;
  }
};
template <>
struct Sample<DastWrapAliasGenerator> {
  static DastWrapAliasGenerator* make() { return new DastWrapAliasGenerator("test:split"); }
};
template <>
struct Sample<TeraWords> {
  static TeraWords* make() { return new TeraWords("new york", 0, letters(), false); }
};
template <>
struct Sample<WriteFileCache> {
  // No file is opened until `open`.
  static WriteFileCache* make() { return new WriteFileCache(); }
};

// Stand-alone entries of a session result come from the kernel allocator.
template <class T>
T* kernel_made() {
  return new (ace_alloc(sizeof(T))) T();
}
template <>
struct Sample<DastResult> {
  static DastResult* make() {
    auto* result = new DastResult(2, 190, 20, 10);
    DastSuggestion* suggs = dast_array_new<DastSuggestion>(1);
    suggs[0].record = new DastRecord("main|berlin", '|', 2);
    suggs[0].record_id = 7;
    EXPECT_SETUP(result->set_current_suggs(1, suggs));
    DastCandidate* cands = dast_array_new<DastCandidate>(1);
    cands[0].set(230, result->get_arena()->attach("berlin"), 4, 3);
    EXPECT_SETUP(result->set_field_alts(1, cands, 1, 0));
    return result;
  }
};
// Sessions hand these out from their templates; a sample carries a little configuration.
template <>
struct Sample<DastCombination> {
  static DastCombination* make() {
    const int weights[] = {100, 50};
    auto* combination = new DastCombination(0, 2, weights, 190, 50, 100, -1, -1);
    combination->set_name("default");
    return combination;
  }
};
template <>
struct Sample<DareFlexConfig> {
  static DareFlexConfig* make() {
    auto* config = new DareFlexConfig(190, 65, 2500, -1);
    config->contextName = config->arena.attach("REGION");
    return config;
  }
};
template <>
struct Sample<DastRecord> {
  static DastRecord* make() { return new DastRecord("main|berlin", '|', 2); }
};
template <>
struct Sample<DastStatus> {
  static DastStatus* make() { return kernel_made<DastStatus>(); }
};
template <>
struct Sample<DastCandidate> {
  static DastCandidate* make() {
    auto* cand = kernel_made<DastCandidate>();
    cand->set(200, "main", 4, 1);
    return cand;
  }
};
template <>
struct Sample<DastSuggestion> {
  // Without a record: a suggestion's record belongs to its result.
  static DastSuggestion* make() { return kernel_made<DastSuggestion>(); }
};

class JieClassesVm : public ::testing::Test {
 protected:
  void SetUp() override {
    env = jie_test_env;
    jie_garbage_collector.drain();
    walk_class = env->FindClass("com/quorvent/jie/test/JieTableWalk");
    ASSERT_NE(walk_class, nullptr) << take_exception(env);
    copy_and_destroy = env->GetStaticMethodID(
        walk_class, "copyAndDestroy", "(Lcom/quorvent/jie/JieObject;)Lcom/quorvent/jie/JieObject;");
    ASSERT_NE(copy_and_destroy, nullptr) << take_exception(env);
  }
  void TearDown() override {
    EXPECT_EQ(take_exception(env), "");
    jie_garbage_collector.drain();
    env->DeleteLocalRef(walk_class);
  }

  std::string class_name_of(jobject jobj) {
    jclass cls = env->GetObjectClass(jobj);
    jclass class_class = env->GetObjectClass(cls);
    auto name = static_cast<jstring>(env->CallObjectMethod(
        cls, env->GetMethodID(class_class, "getName", "()Ljava/lang/String;")));
    std::string text;
    if (!env->ExceptionCheck() && name) {
      const char* chars = env->GetStringUTFChars(name, nullptr);
      text = chars;
      env->ReleaseStringUTFChars(name, chars);
    }
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(class_class);
    env->DeleteLocalRef(cls);
    return text;
  }
  jlong ref_of(jobject jobj) {
    jclass cls = env->GetObjectClass(jobj);
    jlong ref = env->GetLongField(jobj, env->GetFieldID(cls, "ref", "J"));
    env->DeleteLocalRef(cls);
    return ref;
  }
  void destroy(jobject jobj, bool immediate) {
    jclass cls = env->GetObjectClass(jobj);
    env->CallVoidMethod(jobj, env->GetMethodID(cls, "destroy", "(Z)V"), immediate);
    env->ExceptionCheck();
    env->DeleteLocalRef(cls);
  }
  std::vector<jbyte> bytes_of(jbyteArray array) {
    std::vector<jbyte> bytes(static_cast<size_t>(env->GetArrayLength(array)));
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), bytes.data());
    return bytes;
  }

  // The kernel object goes to Java owned; Java code makes an empty object of the class through
  // its "(J)V" constructor, copies the first into it and destroys the first at once; the copy
  // then deletes the kernel object, at once or through the deferred list.
  template <class T>
  void walk(const std::string& java_name, T* object, bool immediate) {
    SCOPED_TRACE(java_name + (immediate ? " immediate" : " deferred"));
    ASSERT_NE(object, nullptr);
    const int32_t live = jie_statistics.live, owned = jie_statistics.owned;
    const int32_t queued = jie_statistics.queued;
    EXPECT_EQ(std::string(JieClass<T>::path), "com/quorvent/jie/" + java_name);
    jobject made = jie_convert_type_jobject(env, object, 1, nullptr);
    ASSERT_NE(made, nullptr) << take_exception(env);
    EXPECT_EQ(class_name_of(made), "com.quorvent.jie." + java_name);
    jobject copy = env->CallStaticObjectMethod(walk_class, copy_and_destroy, made);
    std::string thrown = take_exception(env);
    ASSERT_EQ(thrown, "");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ref_of(made), 0);
    auto* wrap = JieTypeWrap<T>::of(env, copy, JieClass<T>::path);
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(wrap->object, object);
    EXPECT_EQ(wrap->owned, 1);
    EXPECT_EQ(jie_statistics.live, live + 1);
    EXPECT_EQ(jie_statistics.owned, owned + 1);
    destroy(copy, immediate);
    EXPECT_EQ(ref_of(copy), 0);
    EXPECT_EQ(jie_statistics.queued, queued + (immediate ? 0 : 1));
    jie_garbage_collector.drain();  // the deferred deletion runs the row's clean_hook
    EXPECT_EQ(jie_statistics.live, live);
    EXPECT_EQ(jie_statistics.owned, owned);
    EXPECT_EQ(jie_statistics.queued, queued);
    env->DeleteLocalRef(copy);
    env->DeleteLocalRef(made);
  }

  // Saved into a Java byte array, read back by buffer_to_wrap: the same bytes again; the read
  // object then walks like a made one.
  template <class T>
  void round_trip(const std::string& java_name) {
    SCOPED_TRACE(java_name + " through a byte array");
    std::unique_ptr<T> original(Sample<T>::make());
    jbyteArray saved = wrap_to_buffer(env, original.get());
    ASSERT_NE(saved, nullptr);
    T* back = buffer_to_wrap<T>(env, saved);
    ASSERT_NE(back, nullptr);
    jbyteArray again = wrap_to_buffer(env, back);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bytes_of(again), bytes_of(saved));
    // A cut array is refused, never half read.
    std::vector<jbyte> whole = bytes_of(saved);
    jbyteArray cut = env->NewByteArray(static_cast<jsize>(whole.size() / 2));
    env->SetByteArrayRegion(cut, 0, static_cast<jsize>(whole.size() / 2), whole.data());
    {
      QuietReporter quiet;
      EXPECT_EQ(buffer_to_wrap<T>(env, cut), nullptr);
    }
    walk(java_name, back, true);
    for (jbyteArray a : {saved, again, cut}) env->DeleteLocalRef(a);
  }

  template <class T>
  void row(const char* java_name) {
    walk(java_name, Sample<T>::make(), true);
    walk(java_name, Sample<T>::make(), false);
    if constexpr (std::is_base_of_v<AceWrap, T>) round_trip<T>(java_name);
    ++rows;
  }

  JNIEnv* env = nullptr;
  jclass walk_class = nullptr;
  jmethodID copy_and_destroy = nullptr;
  int rows = 0;
};

TEST_F(JieClassesVm, EveryRowLivesThroughItsJavaClass) {
  int listed = 0;
#define JIE_WALK_ROW(JavaName, Type, deletion) \
  ++listed;                                    \
  row<Type>(#JavaName);
  JIE_WRAPPED_CLASSES(JIE_WALK_ROW)
#undef JIE_WALK_ROW
  EXPECT_EQ(rows, listed);
}

}  // namespace
