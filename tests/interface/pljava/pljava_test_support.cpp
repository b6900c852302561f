// The test-only JNI library of the Java face's programs (com/quorvent/jie/check/Direct): the
// kernel side of the oracles. Each native takes the Java objects of the face, reads their
// kernel objects through the framework and runs the direct kernel call on them, with strings
// converted as the face converts them. It also makes what a Java program cannot make alone:
// an external-object registry filled from files (com/quorvent/jie/check/ExternalRegistry, a
// wrapped class of this library's own) and the alias result a generator writes into.

#include <jni.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "interface/pljava/jie_reporter.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_parallel.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_external.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/text/dime_auto_method.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"
#include "support/vesk/vesk_log.h"

// The registry as a wrapped class of the tests: an owned object drops the Java side's
// reference on it; what the registry holds goes with its last reference.
template <>
struct JieClass<DareSessionExternal> {
  static constexpr const char* name = "ExternalRegistry";
  static constexpr const char* path = "com/quorvent/jie/check/ExternalRegistry";
  static void remove(DareSessionExternal* registry) { registry->unref(); }
};

namespace {

// Collects lines.
class Collect : public AceReporter {
 public:
  int report_func(const char* text) override {
    lines += text;
    return 0;
  }
  int event_func(const char* text, const char*) override { return report_func(text); }
  std::string lines;
};

const char* str(JieHandle& h, jstring s) {
  return jie_get_string(h.env, s, &h.arena);
}

TeraMap* map_of(JieHandle& h, jobject map) {
  return h.required<TeraMap>(map, "map");
}

// The words of a Java array as build input, ids from 1.
class ArrayWords : public TeraReader {
 public:
  explicit ArrayWords(std::vector<std::string> words) : words_(std::move(words)) {}
  int get_line(const char** string, uint32_t* id, long long* position) override {
    if (next_ >= words_.size()) return 0;
    *string = words_[next_].c_str();
    *id = static_cast<uint32_t>(next_ + 1);
    *position = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
};

// An alias result that owns the generator whose arena its aliases are copied into: Java gets
// the result alone, and deleting it (through its base) takes the generator along.
class OwnedAliasResult : public DastAliasGenResult {
 public:
  explicit OwnedAliasResult(std::unique_ptr<DastAliasGenerator> generator)
      : DastAliasGenResult(generator.get()), generator_(std::move(generator)) {}

 private:
  std::unique_ptr<DastAliasGenerator> generator_;
};

// A generator that generates nothing: it only lends its arena.
class Idle : public DastAliasGenericGenerator {
 public:
  std::unique_ptr<DastAliasGenerator> clone() const override { return std::make_unique<Idle>(); }
  int generate_aliases(const char*, DastAliasResult*, AceReporter*) override { return 0; }
  int configure(const char*, AceReporter*) override { return 0; }
};

// The four kinds of external objects a session hands out, by their Java class name: the
// class name the registry keeps for them and the Java object made around one (an inner
// object whose parent is the registry's wrapper).
struct ExternalKind {
  const char* java;
  const char* registered;
  jobject (*result)(JieHandle& h, AceWrap* object);
};

template <class T>
jobject external_result(JieHandle& h, AceWrap* object) {
  return h.result(static_cast<T*>(object));
}

const ExternalKind kExternalKinds[] = {
    {"TeraAuto", typeid(TeraAuto*).name(), &external_result<TeraAuto>},
    {"TeraEdit", typeid(TeraEdit*).name(), &external_result<TeraEdit>},
    {"TeraIndex", typeid(TeraIndex*).name(), &external_result<TeraIndex>},
    {"TeraMulti", typeid(TeraMulti*).name(), &external_result<TeraMulti>},
};

}  // namespace

#define DIRECT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_quorvent_jie_check_Direct_##name

DIRECT(jstring, normalize)(JNIEnv* env, jclass, jobject map, jstring s, jboolean no_glob) {
  JieHandle h(env, "Direct", "normalize");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(env, map_of(h, map)->normalize(str(h, s), no_glob, &h.arena));
  });
}

DIRECT(jint, compare)(JNIEnv* env, jclass, jobject map, jstring a, jstring b, jboolean no_glob) {
  JieHandle h(env, "Direct", "compare");
  return jie_native(h, jint(-1),
                    [&] { return map_of(h, map)->compare(str(h, a), str(h, b), no_glob); });
}

DIRECT(jint, tokLen)(JNIEnv* env, jclass, jobject map, jstring s, jboolean no_glob) {
  JieHandle h(env, "Direct", "tokLen");
  return jie_native(h, jint(-1), [&] { return map_of(h, map)->tok_len(str(h, s), no_glob); });
}

DIRECT(jint, altLen)(JNIEnv* env, jclass, jobject map, jstring s, jboolean no_glob) {
  JieHandle h(env, "Direct", "altLen");
  return jie_native(h, jint(-1), [&] { return map_of(h, map)->alt_len(str(h, s), no_glob); });
}

DIRECT(jint, contains)
(JNIEnv* env, jclass, jobject map, jstring part, jstring whole, jboolean no_glob) {
  JieHandle h(env, "Direct", "contains");
  return jie_native(h, jint(-1),
                    [&] { return map_of(h, map)->contains(str(h, part), str(h, whole), no_glob); });
}

DIRECT(jobjectArray, localize)(JNIEnv* env, jclass, jobject map, jstring string, jstring text) {
  JieHandle h(env, "Direct", "localize");
  return jie_native(h, jobjectArray(nullptr), [&] {
    TeraMap* m = map_of(h, map);
    const char* whole = str(h, text);
    int from = -1;
    int to = -1;
    m->localize(whole, str(h, string), &from, &to);
    char* parts[3] = {};
    m->cut(whole, from, to, &h.arena, &parts[0], &parts[1], &parts[2], false);
    return jie_new_strings(env, 3, parts);
  });
}

DIRECT(jint, cmp)
(JNIEnv* env, jclass, jobject map, jstring a, jstring b, jint options, jstring model) {
  JieHandle h(env, "Direct", "cmp");
  return jie_native(h, jint(-1), [&] {
    return TeraWord::cmp(str(h, a), str(h, b), map_of(h, map),
                         TeraEval::get_model_enum(str(h, model)), options);
  });
}

DIRECT(jint, mcmp)
(JNIEnv* env, jclass, jobject map, jstring a, jstring b, jint options, jstring model) {
  JieHandle h(env, "Direct", "mcmp");
  return jie_native(h, jint(-1), [&] {
    return TeraWord::mcmp(str(h, a), str(h, b), map_of(h, map),
                          TeraEval::get_model_enum(str(h, model)), options);
  });
}

DIRECT(jstring, makeTeaser)
(JNIEnv* env, jclass, jobject map, jstring text, jobjectArray words, jstring pre, jstring post,
 jint length, jint fragment) {
  JieHandle h(env, "Direct", "makeTeaser");
  return jie_native(h, jstring(nullptr), [&] {
    int n = 0;
    char** query = jie_get_strings(env, words, &n, &h.arena);
    return jie_new_string(env,
                          TeraWord::make_teaser(str(h, text), n, query, map_of(h, map), str(h, pre),
                                                str(h, post), length, fragment, &h.arena));
  });
}

DIRECT(jstring, print)(JNIEnv* env, jclass, jobject map) {
  JieHandle h(env, "Direct", "print");
  return jie_native(h, jstring(nullptr), [&] {
    Collect lines;
    map_of(h, map)->print(&lines);
    return jie_new_string(env, lines.lines.c_str());
  });
}

DIRECT(jbyteArray, readyMade)(JNIEnv* env, jclass, jint which) {
  JieHandle h(env, "Direct", "readyMade");
  return jie_native(h, jbyteArray(nullptr), [&] {
    std::unique_ptr<TeraMap> map(which == 0   ? TeraMapConfig::compile_cyrillic()
                                 : which == 1 ? TeraMapConfig::compile_greek()
                                              : TeraMapConfig::compile_kanji());
    return wrap_to_buffer(env, map.get());
  });
}

DIRECT(jbyteArray, compiled)(JNIEnv* env, jclass, jobject config) {
  JieHandle h(env, "Direct", "compiled");
  return jie_native(h, jbyteArray(nullptr), [&] {
    std::unique_ptr<TeraMap> map(h.required<TeraMapConfig>(config, "config")->compile());
    return wrap_to_buffer(env, map.get());
  });
}

DIRECT(jbyteArray, otherClassBytes)(JNIEnv* env, jclass) {
  JieHandle h(env, "Direct", "otherClassBytes");
  return jie_native(h, jbyteArray(nullptr), [&] {
    AceIdMap map;
    return wrap_to_buffer(env, &map);
  });
}

DIRECT(jint, mapEntry)(JNIEnv* env, jclass, jobject config, jint b) {
  JieHandle h(env, "Direct", "mapEntry");
  return jie_native(h, jint(-1), [&] {
    return static_cast<int>(h.required<TeraMapConfig>(config, "config")->map[b & 0xFF]);
  });
}

DIRECT(jintArray, statistics)(JNIEnv* env, jclass) {
  int values[3] = {__atomic_load_n(&jie_statistics.live, __ATOMIC_ACQUIRE),
                   __atomic_load_n(&jie_statistics.owned, __ATOMIC_ACQUIRE),
                   __atomic_load_n(&jie_statistics.queued, __ATOMIC_ACQUIRE)};
  return jie_new_integers(env, 3, values);
}

// Four ranges of a parallel map: the calling thread takes the first, three kernel workers
// (threads the VM has never seen) the others, and each reports one line.
DIRECT(jint, printFromNativeThread)(JNIEnv* env, jclass, jobject reporter, jstring text) {
  JieHandle h(env, "Direct", "printFromNativeThread");
  return jie_native(h, jint(-1), [&] {
    AceReporter* rep = h.required<AceReporter>(reporter, "reporter");
    std::string line = str(h, text);
    using Map = AceParallel<int, int, int>;
    Map::Work work = [&](int*, int*, int*, int64_t i) {
      rep->print((line + " " + std::to_string(i) + "\n").c_str());
    };
    Map::map(nullptr, nullptr, 4, nullptr, nullptr, &work, 4, nullptr);
    return 4;
  });
}

DIRECT(jint, reportFromWorker)(JNIEnv* env, jclass, jstring text) {
  JieHandle h(env, "Direct", "reportFromWorker");
  return jie_native(h, jint(-1), [&] {
    std::string line = str(h, text);
    using Map = AceParallel<int, int, int>;
    Map::Work work = [&](int*, int*, int*, int64_t i) {
      AceReporter::use_default()->ev_wprintf("%s %d\n", line.c_str(), static_cast<int>(i));
    };
    Map::map(nullptr, nullptr, 2, nullptr, nullptr, &work, 2, nullptr);
    return 2;
  });
}

DIRECT(jint, parked)(JNIEnv*, jclass) {
  return jie_parked_global_refs();
}

DIRECT(jboolean, isDefault)(JNIEnv* env, jclass, jobject reporter) {
  JieHandle h(env, "Direct", "isDefault");
  return jie_native(h, jboolean(false), [&] {
    AceReporter* rep = h.object_of<AceReporter>(reporter);
    return static_cast<jboolean>(rep && AceReporter::use_default() == rep);
  });
}

// ---------------------------------------------------------------------------------------------
// What a Java program cannot make alone.

extern "C" JNIEXPORT void JNICALL Java_com_quorvent_jie_check_ExternalRegistry_destroy(
    JNIEnv* env, jobject jobj, jboolean immediate) {
  jie_destroy_native<DareSessionExternal>(env, jobj, immediate);
}

extern "C" JNIEXPORT void JNICALL Java_com_quorvent_jie_check_ExternalRegistry_copyInstance(
    JNIEnv* env, jobject jobj, jobject other) {
  jie_copy_native<DareSessionExternal>(env, jobj, other);
}

// The persisted bytes of an edit index of the words over the map.
DIRECT(jbyteArray, editBytes)(JNIEnv* env, jclass, jobject map, jobjectArray words) {
  JieHandle h(env, "Direct", "editBytes");
  return jie_native(h, jbyteArray(nullptr), [&] {
    TeraMap* m = map_of(h, map);
    if (!words) throw AceNullpointerException("words");
    int n = 0;
    char** texts = jie_get_strings(env, words, &n, &h.arena);
    std::vector<std::string> list;
    for (int i = 0; i < n; ++i) list.emplace_back(texts[i] ? texts[i] : "");
    ArrayWords reader(std::move(list));
    TeraEdit edit(m, nullptr);
    h.check(edit.make(&reader, m, 0, 0, 0, 0, nullptr, nullptr));
    return h.check_array(wrap_to_buffer(env, &edit));
  });
}

// A registry holding the object of each file under its name, owned by the Java object; a
// file the registry refuses raises.
DIRECT(jobject, registry)(JNIEnv* env, jclass, jobjectArray names, jobjectArray paths) {
  JieHandle h(env, "Direct", "registry");
  return jie_native(h, jobject(nullptr), [&] {
    int n = 0;
    int m = 0;
    char** name = jie_get_strings(env, names, &n, &h.arena);
    char** path = jie_get_strings(env, paths, &m, &h.arena);
    if (!name) throw AceNullpointerException("names");
    if (!path || m != n) throw AceNullpointerException("paths");
    std::unique_ptr<DareSessionExternal, void (*)(DareSessionExternal*)> registry(
        new DareSessionExternal(), &JieClass<DareSessionExternal>::remove);
    for (int i = 0; i < n; ++i) h.check(registry->add(name[i], path[i]));
    jobject out = jie_convert_type_jobject(env, registry.get(), 1, nullptr);
    if (out) registry.release();
    return out;
  });
}

// The object under `name` as a Java object of class `kind` ("TeraEdit", ...), asked by that
// class's registered name as a session asks; "No object returned" when there is none.
DIRECT(jobject, external)(JNIEnv* env, jclass, jobject registry, jstring name, jstring kind) {
  JieHandle h(env, "Direct", "external");
  return jie_native(h, jobject(nullptr), [&] {
    DareSessionExternal* objects = h.self<DareSessionExternal>(registry);
    const char* java = str(h, kind);
    if (!java) throw AceNullpointerException("kind");
    for (const ExternalKind& k : kExternalKinds) {
      if (std::string(java) != k.java) continue;
      h.result_owned = 0;  // the registry's
      return k.result(h, h.check(objects->get(str(h, name), k.registered)));
    }
    throw AceException("Direct.external", "no such kind");
  });
}

// The class name the registry keeps under `name` (null for none) and its number of objects.
DIRECT(jstring, externalClass)(JNIEnv* env, jclass, jobject registry, jstring name) {
  JieHandle h(env, "Direct", "externalClass");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(env, h.self<DareSessionExternal>(registry)->get_class_name(str(h, name)));
  });
}

DIRECT(jint, externalSize)(JNIEnv* env, jclass, jobject registry) {
  JieHandle h(env, "Direct", "externalSize");
  return jie_native(h, jint(-1), [&] { return h.self<DareSessionExternal>(registry)->size(); });
}

// The persisted bytes of the edit index behind a Java object.
DIRECT(jbyteArray, bytesOfEdit)(JNIEnv* env, jclass, jobject edit) {
  JieHandle h(env, "Direct", "bytesOfEdit");
  return jie_native(h, jbyteArray(nullptr),
                    [&] { return wrap_to_buffer(env, h.required<TeraEdit>(edit, "edit")); });
}

// An empty alias result as a generator gets it, owned by the Java object.
DIRECT(jobject, aliasResult)(JNIEnv* env, jclass) {
  JieHandle h(env, "Direct", "aliasResult");
  return jie_native(h, jobject(nullptr), [&] {
    auto result = std::make_unique<OwnedAliasResult>(std::make_unique<Idle>());
    jobject out = jie_convert_type_jobject<DastAliasGenResult>(env, result.get(), 1, nullptr);
    if (out) result.release();
    return out;
  });
}

// The kernel's add_alias on the result: the number of aliases held afterwards.
DIRECT(jint, addAlias)(JNIEnv* env, jclass, jobject result, jstring alias, jint penalty) {
  JieHandle h(env, "Direct", "addAlias");
  return jie_native(h, jint(-1), [&] {
    DastAliasGenResult* r = h.required<DastAliasGenResult>(result, "result");
    return h.check(r->add_alias(str(h, alias), penalty));
  });
}

// The aliases the result holds, newest first, each as "alias/penalty", after the count.
DIRECT(jobjectArray, aliases)(JNIEnv* env, jclass, jobject result) {
  JieHandle h(env, "Direct", "aliases");
  return jie_native(h, jobjectArray(nullptr), [&] {
    DastAliasGenResult* r = h.required<DastAliasGenResult>(result, "result");
    std::vector<std::string> items{std::to_string(r->count)};
    for (GeneratedAlias* a = r->aliases; a; a = a->next) {
      items.push_back(std::string(a->alias) + "/" + std::to_string(a->penalty));
    }
    std::vector<const char*> texts;
    for (const std::string& item : items) texts.push_back(item.c_str());
    return jie_new_strings(env, static_cast<int>(texts.size()), texts.data());
  });
}

namespace {

// A result as text, walked the way the Java walk goes: per group "q=<quality> n=<count>
// better=<count>", per candidate " [<entry, - when negative>|<infos joined by ,>|<string as
// represent gives it>]", one group a line. The Java side writes its walk the same way.
std::string describe(const TeraResult& result) {
  std::string out;
  for (const TeraCandGroup* g = result.groups; g; g = g->next) {
    out += "q=" + std::to_string(g->qual) + " n=" + std::to_string(g->num) +
           " better=" + std::to_string(g->num_better);
    for (const TeraCand* c = g->cands; c; c = c->next) {
      out += " [" + (c->num < 0 ? std::string("-") : std::to_string(c->num)) + "|";
      const uint32_t* infos = nullptr;
      int count = c->get(&infos);
      for (int i = 0; infos && i < count; ++i)
        out += (i ? "," : "") + std::to_string(static_cast<int>(infos[i]));
      out += "|";
      out += !c->string ? "%%%UNDEF%%%" : (*c->string ? c->string : "-BLANK-");
      out += "]";
    }
    out += "\n";
  }
  return out;
}

}  // namespace

// TeraEdit::recall on the Java object's own index, straight through the kernel, with the
// settings of TeraEdit.recall (mode and model as numbers); the result as `describe` writes it,
// "FAIL <rc>" when the recall fails.
DIRECT(jstring, recall)
(JNIEnv* env, jclass, jobject edit, jstring question, jint options, jint mode, jint model,
 jint min_value, jint max_cands, jint min_length, jint max_length, jint max_dist,
 jint orig_weight) {
  JieHandle h(env, "Direct", "recall");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraEdit* index = h.required<TeraEdit>(edit, "edit");
    TeraResult result(str(h, question), min_value, max_cands, max_dist, nullptr);
    int rc = index->recall(&result, static_cast<TeraEval::Mode>(mode),
                           static_cast<TeraEval::Model>(model), min_length, max_length, options,
                           orig_weight, nullptr);
    std::string text = rc < 0 ? "FAIL " + std::to_string(rc) : describe(result);
    return jie_new_string(env, text.c_str());
  });
}

// The kernel's name tables whole: the mode names (which 0) or the model names (which 1).
DIRECT(jobjectArray, names)(JNIEnv* env, jclass, jint which) {
  JieHandle h(env, "Direct", "names");
  return jie_native(h, jobjectArray(nullptr), [&] {
    std::vector<const char*> names;
    if (which == 0) {
      for (int i = 0; i < TeraEval::kNumModes; ++i) names.push_back(TeraEval::get_mode_name(i));
    } else {
      for (int i = 0; i < TeraEval::kNumModels; ++i) names.push_back(TeraEval::get_model_name(i));
    }
    return jie_new_strings(env, static_cast<int>(names.size()), names.data());
  });
}

// The transform of the description applied to the text by the kernel directly: {code, eval};
// null when no transform takes the description.
DIRECT(jobjectArray, transform)(JNIEnv* env, jclass, jstring description, jstring text) {
  JieHandle h(env, "Direct", "transform");
  return jie_native(h, jobjectArray(nullptr), [&] {
    std::unique_ptr<TeraTransform> t = TeraTransform::factory_owned(str(h, description));
    if (!t) return jobjectArray(nullptr);
    std::string value = std::to_string(t->eval(str(h, text)));
    const char* parts[2] = {t->code(str(h, text), &h.arena), value.c_str()};
    return jie_new_strings(env, 2, parts);
  });
}

// A standard query made and asked by the kernel directly: {compare, display}.
DIRECT(jobjectArray, query)
(JNIEnv* env, jclass, jstring query, jint mode, jint model, jobject map, jint options,
 jstring reference) {
  JieHandle h(env, "Direct", "query");
  return jie_native(h, jobjectArray(nullptr), [&] {
    TeraStandardQuery q(str(h, query), mode, model, h.object_of<TeraMap>(map), options);
    const char* ref = str(h, reference);
    std::string value = std::to_string(q.compare(ref));
    const char* parts[2] = {value.c_str(), q.display(ref, &h.arena)};
    return jie_new_strings(env, 2, parts);
  });
}

namespace {

// Every scannable field's exact and approximate lookups of each query through the field
// itself: per record the best quality, one line per field, query and mode.
std::string lookups(const DastBase* base, const std::vector<std::string>& queries) {
  std::string out = "records " + std::to_string(base->get_num_records()) + "\n";
  for (int f = 0; f < base->get_num_fields(); ++f) {
    if (!(base->get_field_type(f) & SCANNABLE)) continue;
    for (const std::string& q : queries)
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX}) {
        out += "field " + std::to_string(f) + " '" + q + "' " + std::to_string(call) + ":";
        std::unique_ptr<TeraScanGraph> graph(
            base->get_base_field(f)->full_scan_resolve(call, q.c_str(), nullptr, 0, 0, nullptr));
        std::map<uint32_t, int> best;
        for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
          for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
            for (const TeraCandGroup& g :
                 e->result ? e->result->group_list() : TeraListRange<TeraCandGroup>(nullptr))
              for (const TeraCand& c : g) {
                const uint32_t* records = nullptr;
                const int n = c.get(&records);
                for (int k = 0; k < n && records; ++k)
                  best[records[k]] = std::max(best[records[k]], static_cast<int>(g.qual));
              }
        if (!graph) out += " none";
        for (const auto& [record, quality] : best)
          out += " " + std::to_string(record) + "=" + std::to_string(quality);
        out += "\n";
      }
  }
  return out;
}

std::string text_or(const char* text, const char* none) {
  return text ? text : none;
}

// Every getter's answer on a session result, as the Java side writes the same from the
// getters of DastResult, DastStatus, DastCandidate and DastSuggestion.
std::string describe(DastResult* r) {
  std::string out =
      "f=" + std::to_string(r->get_num_fields()) + " s=" + std::to_string(r->get_num_suggs()) +
      " reason=" + r->get_reason() + " rule=" + (*r->get_rule() ? r->get_rule() : "<null>") +
      " cur=" + std::to_string(r->get_alt_field()) + " cat=" + std::to_string(r->get_category()) +
      " ctx=" + std::to_string(r->get_size_context()) + "\n";
  for (int f = 0; f < r->get_num_fields(); ++f) {
    const DastStatus* st = r->get_field_status(f);
    const char* mode = DastOptions::get_call_string(st->mode);
    std::string mode_name = mode ? mode : "<null>";
    for (char& c : mode_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += "F" + std::to_string(f) + " st=" + std::to_string(st->status) +
           " rec=" + std::to_string(st->num_records) + " best=" + std::to_string(st->best_qual) +
           " str=" + text_or(st->string, "<none>") + " mode=" + mode_name +
           " alts=" + std::to_string(r->get_num_alts(f)) +
           " hits=" + std::to_string(r->sum_alt_hits(f)) + "\n";
    for (int k = 0; k < r->get_num_alts(f); ++k) {
      const DastCandidate* c = r->get_alt(f, k);
      // A negative count or quality raises through the face's getter, which the Java side
      // reads as -1.
      out += " c " + text_or(c->rep, "<none>") + " " + std::to_string(c->status) + " " +
             std::to_string(std::max(c->num_hits, -1)) + " " +
             std::to_string(std::max(static_cast<int>(c->quality), -1)) + "\n";
    }
  }
  for (int i = 0; i < r->get_num_suggs(); ++i) {
    const DastSuggestion* s = r->get_sugg(i);
    const DastRecord* rec = s->get_record();
    out += "S id=" + std::to_string(s->get_record_id()) + " q=" + std::to_string(s->get_quality()) +
           " rep=[";
    for (int f = 0; f < rec->get_num_fields(); ++f)
      out += (f ? "," : "") + text_or((*rec)[f], "<null>");
    out += "] fq=";
    if (!rec->has_qualities()) out += "<none>";
    for (int f = 0; rec->has_qualities() && f < rec->get_num_fields(); ++f)
      out += (f ? "," : "") + std::to_string(rec->get_field_quality(f));
    out += " info=" + std::string(rec->get_record_info()) + " finfo=[";
    for (int f = 0; f < rec->get_num_fields(); ++f)
      out += (f ? "," : "") + text_or(rec->get_field_info(f), "<null>");
    out += "]\n";
  }
  return out;
}

}  // namespace

// The lookups of every scannable field of the base, straight through its fields.
DIRECT(jstring, baseLookups)(JNIEnv* env, jclass, jobject base, jobjectArray queries) {
  JieHandle h(env, "Direct", "baseLookups");
  return jie_native(h, jstring(nullptr), [&] {
    const DastBase* b = h.required<DastBase>(base, "base");
    int n = 0;
    char** texts = jie_get_strings(env, queries, &n, &h.arena);
    std::vector<std::string> qs(texts, texts + n);
    return jie_new_string(env, lookups(b, qs).c_str());
  });
}

// Every getter's answer on the result, read on the kernel result.
DIRECT(jstring, describeResult)(JNIEnv* env, jclass, jobject result) {
  JieHandle h(env, "Direct", "describeResult");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(env, describe(h.required<DastResult>(result, "result")).c_str());
  });
}

// Seeds the generator the kernel's shuffles draw from.
DIRECT(void, seed)(JNIEnv*, jclass, jint seed) {
  srand(static_cast<unsigned>(seed));
}

constexpr int kNoEntry = -100;

// One step of the result oracle straight on the kernel result: the operation `op` (numbered as
// ResultTests.Op) with its arguments; the kernel's value, -100 for a suggestion or candidate that
// is not there. A join takes `other`'s kernel result as the face does.
DIRECT(jint, applyToResult)
(JNIEnv* env, jclass, jobject result, jint op, jint a, jint b, jint c, jstring text,
 jobject other) {
  JieHandle h(env, "Direct", "applyToResult");
  return jie_native(h, jint(-1), [&] {
    DastResult* r = h.required<DastResult>(result, "result");
    const char* s = str(h, text);
    DastSuggestion* sugg = r->get_sugg(a);
    switch (op) {
      case 0:
        return r->add_suggs(a, b);
      case 1:
        return r->remove_sugg(a);
      case 2:
        return r->swap_suggs(a, b);
      case 3:
        return r->move_sugg(a, b);
      case 4:
        return r->cut(a);
      case 5:
        return r->shuffle_suggs(a, b);
      case 6:
        return sugg ? sugg->set_quality(b) : kNoEntry;
      case 7:
        return sugg ? (sugg->set_rep(b, s) < 0 ? -1 : 0) : kNoEntry;
      case 8:
        return r->resort();
      case 9:
      case 10: {
        auto* wrap = JieTypeWrap<DastResult>::of(env, other, JieClass<DastResult>::path);
        DastResult* taken = wrap->object;
        wrap->unwrap();
        int rc = op == 9 ? r->concat(taken) : r->merge(taken);
        if (rc < 0) delete taken;
        return rc;
      }
      case 11:
        return r->filter(a, s);
      case 12:
        return r->add_cands(a, b);
      case 13:
        return r->remove_cand(a, b);
      case 14:
        return r->set_quality(a, b, c) < 0 ? -1 : 0;
      case 15:
        r->set_category(a);
        return 0;
      case 16:
        r->set_reason(s);
        return 0;
      case 17: {
        DastCandidate* cand = r->get_alt(a, b);
        if (!cand) return kNoEntry;
        r->set_rep(cand, s);
        return 0;
      }
      case 18: {
        DastCandidate* cand = r->get_alt(a, b);
        if (!cand) return kNoEntry;
        r->set_quality(cand, c);
        return 0;
      }
      case 19:
        return sugg ? (sugg->set_field_quality(b, c) < 0 ? -1 : 0) : kNoEntry;
      case 20:
        return sugg ? (sugg->append_record_info(s) < 0 ? -1 : 0) : kNoEntry;
      case 21:
        return sugg ? (sugg->set_field_info(b, s) < 0 ? -1 : 0) : kNoEntry;
      case 22: {
        DastCandidate* cand = r->get_alt(a, b);
        if (!cand) return kNoEntry;
        cand->num_hits = c;
        return c;
      }
      case 23:
        return r->dedup_cands(a);
      case 24:
        return r->dedup_suggs(a);
      case 25:
        static_cast<void>(r->cut_cands(a, b));
        return 0;
      default:
        return -3;
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The automaton index straight through the kernel, each answer written as `describe` writes a
// result ("FAIL" for a failed call, "NONE" for no graph).

namespace {

// A graph node by node: "node i edges=n char=c", then per edge "-> target query=<text>" and
// its result's groups, as the Java walk writes them.
std::string describe(const TeraScanGraph& graph) {
  std::string out =
      "flags=" + std::to_string(graph.flags) + " nodes=" + std::to_string(graph.get_num_nodes()) +
      " min=" + std::to_string(graph.min_value) + " cands=" + std::to_string(graph.num_cands) +
      " dist=" + std::to_string(graph.max_dist) + "\n";
  for (int i = 0; i < graph.get_num_nodes(); ++i) {
    const TeraScanGraph::Node* node = graph.get_node(i);
    out += "node " + std::to_string(i) + " edges=" + std::to_string(node->num_edges) + "\n";
    for (const TeraScanGraph::Edge* e = node->edges; e; e = e->next) {
      out += "-> " + std::to_string(e->target) +
             " query=" + (e->get_query() ? e->get_query() : "<none>") + "\n";
      if (e->result) out += describe(*e->result);
    }
  }
  return out;
}

jstring answer(JNIEnv* env, int rc, const TeraResult& result) {
  return jie_new_string(env, rc < 0 ? "FAIL" : describe(result).c_str());
}

}  // namespace

DIRECT(jstring, autoExact)(JNIEnv* env, jclass, jobject index, jstring string, jint options) {
  JieHandle h(env, "Direct", "autoExact");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* a = h.required<TeraAuto>(index, "index");
    TeraResult result(str(h, string), 255, 1, 255, nullptr);
    return answer(env, a->exact(&result, options), result);
  });
}

DIRECT(jstring, autoInterval)
(JNIEnv* env, jclass, jobject index, jstring string, jint options, jint max, jint strings) {
  JieHandle h(env, "Direct", "autoInterval");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* a = h.required<TeraAuto>(index, "index");
    TeraResult result(str(h, string), 255, max, 1, nullptr);
    result.biggest_group = max;
    return answer(env, a->interval(&result, options, strings != 0), result);
  });
}

// Up to n completions (n as the kernel takes it); the texts in order.
DIRECT(jobjectArray, autoComplete)(JNIEnv* env, jclass, jobject index, jstring prefix, jint n) {
  JieHandle h(env, "Direct", "autoComplete");
  return jie_native(h, jobjectArray(nullptr), [&] {
    const TeraAuto* a = h.required<TeraAuto>(index, "index");
    std::vector<char*> texts(static_cast<size_t>(n) + 1, nullptr);
    const int rc = a->complete(str(h, prefix), n, texts.data());
    const int count = rc < 0 ? 0 : std::min(rc, n);
    std::vector<const char*> shown(texts.begin(), texts.begin() + count);
    jobjectArray array = count > 0
                             ? jie_new_strings(env, count, shown.data())
                             : env->NewObjectArray(0, env->FindClass("java/lang/String"), nullptr);
    for (char* t : texts) std::free(t);
    return array;
  });
}

DIRECT(jstring, autoRecall)
(JNIEnv* env, jclass, jobject index, jstring question, jint options, jint mode, jint model,
 jint min_value, jint max_cands, jint max_dist, jint max_edit, jint penalty) {
  JieHandle h(env, "Direct", "autoRecall");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* a = h.required<TeraAuto>(index, "index");
    TeraResult result(str(h, question), min_value, max_cands, max_dist, nullptr);
    return answer(env, a->recall(&result, mode, model, options, max_edit, penalty, nullptr, 50),
                  result);
  });
}

DIRECT(jstring, autoScan)
(JNIEnv* env, jclass, jobject index, jstring text, jint options, jint min_value, jint num_cands,
 jint max_dist, jint max_edit, jint model) {
  JieHandle h(env, "Direct", "autoScan");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* a = h.required<TeraAuto>(index, "index");
    const char* query = str(h, text);
    const TeraSplitter::Result split(query, options, a->get_tera_map(), nullptr, nullptr);
    if (split.get_num_nodes() < 2) return jie_new_string(env, "NONE");
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query,
                        min_value, num_cands, max_dist, -1);
    if (a->scan(&graph, model, options, max_edit, 50, &split) < 0)
      return jie_new_string(env, "NONE");
    return jie_new_string(env, describe(graph).c_str());
  });
}

// The two part recalls and the joined pairs, with the kernel's decomposition.
DIRECT(jstring, autoDecompose)
(JNIEnv* env, jclass, jobject index, jstring query, jint options, jint min_left, jint min_right,
 jint model, jint min_value, jint max_cands, jint max_dist, jint max_edit) {
  JieHandle h(env, "Direct", "autoDecompose");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* a = h.required<TeraAuto>(index, "index");
    TeraResult result(str(h, query), min_value, max_cands, max_dist, nullptr);
    auto recall_part = [&](TeraResult* part, TeraDecompose::Direction d, int m) -> int {
      const int mode = d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
      if (a->recall(part, mode, m, options | TeraEval::DONT_RESOLVE, max_edit, 0, nullptr, 50) < 0)
        return -1;
      part->dedup_unresolved();
      return options & TeraEval::DONT_RESOLVE ? 0 : a->resolve(part);
    };
    auto merge = [&](const TeraCand& left, const TeraCand& right, int q, TeraResult* into) {
      const std::string text = std::string(left.shown_string()) + ";" + right.shown_string();
      into->add(q, TeraCand::create_null_cand(into->arena.arena.attach(text.c_str())));
      return 0;
    };
    TeraResult* made = TeraDecompose::decompose(&result, min_left, min_right, model,
                                                a->get_tera_map(), recall_part, merge);
    return answer(env, made ? 0 : -1, result);
  });
}

// ---------------------------------------------------------------------------------------------
// Words, phrases and multi-word records straight through the kernel.

namespace {

using WordMeasure = int (TeraWord::*)(const char*, TeraEval::ModelFunc, int) const;
using WordMark = const char* (TeraWord::*)(const char*, int, AceAttach*) const;

// By the numbering of WordTests.MEASURES and WordTests.MARKS.
constexpr WordMeasure kMeasures[] = {&TeraWord::leven,     &TeraWord::lcs,    &TeraWord::count,
                                     &TeraWord::blockedit, &TeraWord::subset, &TeraWord::superset,
                                     &TeraWord::subword,   &TeraWord::scan};
constexpr WordMark kMarks[] = {&TeraWord::leven_mark,   &TeraWord::lcs_mark,
                               &TeraWord::count_mark,   &TeraWord::subset_mark,
                               &TeraWord::subword_mark, &TeraWord::scan_mark};

std::string text_of(const char* text) {
  return text ? text : "<null>";
}

}  // namespace

// Measure `which` of the word on the text under the model (the kernel's function of it).
DIRECT(jint, wordMeasure)
(JNIEnv* env, jclass, jobject word, jint which, jstring text, jint options, jint model) {
  JieHandle h(env, "Direct", "wordMeasure");
  return jie_native(h, jint(-1), [&] {
    const TeraWord* w = h.required<TeraWord>(word, "word");
    return (w->*kMeasures[which])(str(h, text), TeraEval::get_model_func(model, 0), options);
  });
}

DIRECT(jstring, wordMark)
(JNIEnv* env, jclass, jobject word, jint which, jstring text, jint options) {
  JieHandle h(env, "Direct", "wordMark");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraWord* w = h.required<TeraWord>(word, "word");
    return jie_new_string(env,
                          text_of((w->*kMarks[which])(str(h, text), options, &h.arena)).c_str());
  });
}

DIRECT(jint, wordBigrams)(JNIEnv* env, jclass, jobject word, jstring text, jint options) {
  JieHandle h(env, "Direct", "wordBigrams");
  return jie_native(h, jint(-1), [&] {
    return h.required<TeraWord>(word, "word")->bigrams(str(h, text), nullptr, options);
  });
}

// The localisation field by field, as WordTests writes a TeraWord$Result.
DIRECT(jstring, wordLocalize)(JNIEnv* env, jclass, jobject word, jstring text, jint options) {
  JieHandle h(env, "Direct", "wordLocalize");
  return jie_native(h, jstring(nullptr), [&] {
    TeraWordResult r;
    static_cast<void>(h.required<TeraWord>(word, "word")->localize(str(h, text), options, &r));
    const std::string out =
        std::to_string(r.norm_quality) + " " + std::to_string(r.raw_value) + " " +
        std::to_string(r.reason_flags) + " " + std::to_string(r.insert_prefix) + " " +
        std::to_string(r.insert_suffix) + " " + std::to_string(r.delete_prefix) + " " +
        std::to_string(r.delete_suffix) + " " + text_of(r.edit_seq) + "|" +
        text_of(r.input_prefix) + "|" + text_of(r.input_match) + "|" + text_of(r.input_suffix);
    return jie_new_string(env, out.c_str());
  });
}

// The word match as WordTests writes a TeraWord$MatchResult; "NONE" for a failed match.
DIRECT(jstring, wordMatch)(JNIEnv* env, jclass, jobject word, jstring text, jint options) {
  JieHandle h(env, "Direct", "wordMatch");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraWord* w = h.required<TeraWord>(word, "word");
    int from = 0;
    int to = 0;
    const char* edit = nullptr;
    const int rc = w->wordMatch(str(h, text), &from, &to, options,
                                (options & 0x400) ? &edit : nullptr, &h.arena);
    if (rc < 0) return jie_new_string(env, "NONE");
    const std::string out = std::to_string(from) + " " + std::to_string(to) + " " +
                            std::to_string(rc) + " " + std::to_string(rc * 255 / w->length()) +
                            " " + text_of(edit);
    return jie_new_string(env, out.c_str());
  });
}

// A measure of the list (0 leven, 1 lcs, 2 count): {value, the per-word values...}.
DIRECT(jintArray, wordsMeasure)
(JNIEnv* env, jclass, jobject words, jint which, jstring text, jint options, jint model) {
  JieHandle h(env, "Direct", "wordsMeasure");
  return jie_native(h, jintArray(nullptr), [&] {
    const TeraWords* w = h.required<TeraWords>(words, "words");
    std::vector<int> out(static_cast<size_t>(w->num_words()) + 1, 0);
    auto f = TeraEval::get_model_func(model, 0);
    const char* t = str(h, text);
    out[0] = which == 0   ? w->leven(t, f, options, out.data() + 1, 1)
             : which == 1 ? w->lcs(t, f, options, out.data() + 1, 1)
                          : w->count(t, f, options, out.data() + 1, 1);
    return jie_new_integers(env, static_cast<int>(out.size()), out.data());
  });
}

// The phrase: {value, the mate of each query word...}, as many as the larger count.
DIRECT(jintArray, wordsPhrase)
(JNIEnv* env, jclass, jobject words, jobjectArray strings, jint model, jint use_lcs, jint options) {
  JieHandle h(env, "Direct", "wordsPhrase");
  return jie_native(h, jintArray(nullptr), [&] {
    const TeraWords* w = h.required<TeraWords>(words, "words");
    int n = 0;
    char** query = jie_get_strings(env, strings, &n, &h.arena);
    std::vector<int> out(static_cast<size_t>(std::max(n, w->num_words())) + 1, 0);
    out[0] = w->phrase(n, query, model, use_lcs, options, out.data() + 1, nullptr);
    return jie_new_integers(env, static_cast<int>(out.size()), out.data());
  });
}

// TeraMulti::recall with the settings of TeraMulti.recall; the result as `describe` writes it.
DIRECT(jstring, multiRecall)
(JNIEnv* env, jclass, jobject multi, jint model, jint min_value, jint max_cands, jint max_dist,
 jint options, jstring question) {
  JieHandle h(env, "Direct", "multiRecall");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraMulti* m = h.required<TeraMulti>(multi, "multi");
    TeraResult result(str(h, question), min_value, max_cands, max_dist, nullptr);
    const int rc = m->recall(&result, options, model, nullptr, -1, 3, 100, nullptr);
    return jie_new_string(env, rc < 0 ? "FAIL" : describe(result).c_str());
  });
}

// {records, words, separator} of the index.
DIRECT(jintArray, multiFigures)(JNIEnv* env, jclass, jobject multi) {
  JieHandle h(env, "Direct", "multiFigures");
  return jie_native(h, jintArray(nullptr), [&] {
    const TeraMulti* m = h.required<TeraMulti>(multi, "multi");
    const int figures[3] = {static_cast<int>(m->num_records()), m->num_words(),
                            static_cast<unsigned char>(m->separator)};
    return jie_new_integers(env, 3, figures);
  });
}

// Switches the wall clock's time analysis on (1) or off (0), emptying its record.
DIRECT(void, timeAnalysis)(JNIEnv*, jclass, jint on) {
  time_analysis_switch(on, 0);
  time_analysis_reset(0);
}

// The wall clock's record as "kind label" lines, oldest first; the record is emptied.
DIRECT(jobjectArray, timeRecord)(JNIEnv* env, jclass) {
  JieHandle h(env, "Direct", "timeRecord");
  return jie_native(h, jobjectArray(nullptr), [&] {
    std::vector<std::string> lines;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0))
      lines.push_back(std::to_string(p->kind) + " " + (p->label ? p->label : ""));
    AceMemPoint::remove(chain);
    std::vector<const char*> texts;
    for (const std::string& l : lines) texts.push_back(l.c_str());
    if (texts.empty()) return env->NewObjectArray(0, env->FindClass("java/lang/String"), nullptr);
    return jie_new_strings(env, static_cast<int>(texts.size()), texts.data());
  });
}

// ---------------------------------------------------------------------------------------------
// Sessions straight on the kernel: the twin of a session the Java side drives.

namespace {

std::string upper(const char* text) {
  std::string out = text ? text : "<null>";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The settings a session reads back, as the Java side writes them from the getters of
// DastSession (a value the getter refuses reads -1 or <null>).
std::string describe_config(const DastSession* s) {
  const DareSessionConfig& c = s->get_config();
  std::string out = "n=" + std::to_string(c.get_num_fields()) +
                    " min=" + std::to_string(s->get_min_conf()) +
                    " dist=" + std::to_string(s->get_max_dist()) +
                    " suggs=" + std::to_string(s->get_num_suggs()) +
                    " type=" + std::to_string(c.get_result_type()) +
                    " logic=" + text_or(c.get_logic(), "<null>") +
                    " combis=" + std::to_string(c.get_num_combinations());
  for (int i = 0; i < c.get_num_combinations(); ++i)
    out += std::string(" ") + text_or(c.get_combination(i)->name, "<null>");
  out += "\n";
  for (int i = 0; i < c.get_num_fields(); ++i) {
    const char* name = c.get_field_name(i);
    const int weight = s->get_field_weight(name);
    out += "F" + std::to_string(i) + " name=" + name +
           " index=" + std::to_string(c.get_field_index(name)) +
           " q=" + text_or(c.get_field_query(i), "<null>") + " mode=" + upper(c.get_field_mode(i)) +
           " w=" + std::to_string(weight < 0 ? -1 : weight) + "\n";
  }
  return out;
}

// What one command answered: its value, or the result it made as `describe` writes it.
std::string answer(int value) {
  return "v=" + std::to_string(value);
}

std::string answer(std::unique_ptr<DastResult> r) {
  return r ? describe(r.get()) : std::string("<none>");
}

}  // namespace

// A session over the base configured from the template text by the kernel directly, owned by
// the Java object; "No object returned" for a template the kernel refuses.
DIRECT(jobject, newSession)(JNIEnv* env, jclass, jobject base, jstring text) {
  JieHandle h(env, "Direct", "newSession");
  return jie_native(h, jobject(nullptr), [&] {
    auto s = std::make_unique<DastSession>(h.required<DastBase>(base, "base"), false);
    if (s->config_session(str(h, text), nullptr) < 0) return h.check(jobject(nullptr));
    jobject made = h.result(s.get());
    if (made) s.release();
    return made;
  });
}

// One command of the session oracle straight on the kernel session, numbered as
// SessionTests.Op; its answer as text.
DIRECT(jstring, sessionStep)
(JNIEnv* env, jclass, jobject session, jint op, jobjectArray queries, jobjectArray modes,
 jstring field, jstring query, jint mode, jint a, jint b) {
  JieHandle h(env, "Direct", "sessionStep");
  return jie_native(h, jstring(nullptr), [&] {
    DastSession* s = h.required<DastSession>(session, "session");
    AceReporter* rep = AceReporter::use_default();
    const char* f = str(h, field);
    const char* q = str(h, query);
    int n = 0;
    char** qs = jie_get_strings(env, queries, &n, &h.arena);
    char** ms = jie_get_strings(env, modes, &n, &h.arena);
    DareMultiQuery multi(s->get_config().get_num_fields(), qs, ms);
    std::string out;
    switch (op) {
      case 0:
        out = answer(s->search(&multi, 0, rep));
        break;
      case 1:
        out = answer(s->update(f, q, mode, a != 0, rep));
        break;
      case 2:
        out = answer(s->select(f));
        break;
      case 3:
        out = answer(s->deselect(1, &f));
        break;
      case 4:
        out = answer(s->multi_select(&multi, rep));
        break;
      case 5:
        out = answer(s->clear(f, a != 0, rep));
        break;
      case 6:
        out = answer(s->clear_all());
        break;
      case 7:
        out = answer(s->suggest(0, q, a, b, rep));
        break;
      case 8: {
        DastSession::CountRequest request;
        request.query = "";
        request.freq_sort = a != 0;
        request.enforce_groups = b;
        out = answer(s->count(f, request, rep));
        break;
      }
      case 9:
        out = answer(s->get_row(nullptr, f, 0, -1, a != 0, get_sort_mode(q), rep));
        break;
      case 10:
        out = answer(s->undo(true, rep));
        break;
      case 11:
        out = answer(s->redo(true, rep));
        break;
      case 12:
        out = answer(s->cache(s->result().release()));
        break;
      case 13:
        out = answer(s->view(a, b));
        break;
      case 14: {
        const int fields = s->get_config().get_num_fields();
        const bool ok = a >= 0 && a <= 255 && b >= 0 && b <= 255;
        if (ok)
          for (int i = 0; i < fields; ++i) (void)s->set_field_weight(i, i % 2 ? b : a);
        out = answer(ok ? 0 : -1);
        break;
      }
      case 15:
        out = answer(s->set_result_type(a));
        break;
      case 16:
        out = answer(s->update_result(f, q, mode, rep));
        break;
      case 17:
        out = answer(s->cross_count(&multi, nullptr, nullptr, a + 1, false, rep));
        break;
      default:
        out = "?";
    }
    out += "cached:";
    out += s->cached_result() ? describe(s->cached_result()) : std::string("<none>\n");
    return jie_new_string(env, (out + describe_config(s)).c_str());
  });
}

// The recall options an AUTO field's method holds, as the kernel reads them; "" for a field
// without an AUTO method.
DIRECT(jstring, autoRecallOptions)(JNIEnv* env, jclass, jobject base, jint field) {
  JieHandle h(env, "Direct", "autoRecallOptions");
  return jie_native(h, jstring(nullptr), [&] {
    const DastBase* b = h.required<DastBase>(base, "base");
    const auto* method = dynamic_cast<const DimeAutoMethod*>(b->get_method(field));
    if (!method) return jie_new_string(env, "");
    const DimeAutoRecallOptions& options = method->recall_options();
    std::string text = "-min_value " + std::to_string(options.common.min_value) + " -max_edit " +
                       std::to_string(options.max_edit);
    return jie_new_string(env, text.c_str());
  });
}

// The access file of one field, written by the kernel (the face has no writer of its own).
DIRECT(jint, dumpAccess)(JNIEnv* env, jclass, jobject base, jint field, jstring path) {
  JieHandle h(env, "Direct", "dumpAccess");
  return jie_native(h, jint(-1), [&] {
    DastBase* b = h.required<DastBase>(base, "base");
    if (!path) throw AceNullpointerException("path");
    return b->dump_access(field, h.string(path), nullptr);
  });
}

// Gives the suggestion at `rank` the record id `id`, as a search would.
DIRECT(jint, setRecordId)(JNIEnv* env, jclass, jobject result, jint rank, jint id) {
  JieHandle h(env, "Direct", "setRecordId");
  return jie_native(h, jint(-1), [&] {
    DastSuggestion* sugg = h.required<DastResult>(result, "result")->get_sugg(rank);
    if (!sugg) return -1;
    sugg->record_id = static_cast<uint32_t>(id);
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------
// Combinations, free-form configurations and the session's free-form settings straight on the
// kernel: the twin of the combination oracle (CombinationTests).

namespace {

// A value as the Java side reads it through a getter: a negative one raises there (-1).
std::string num(int value) {
  return std::to_string(value < 0 ? -1 : value);
}

std::string flex_text(const DareFlexConfig* f) {
  std::string out =
      std::string("model=") + text_or(TeraEval::get_model_name(f->evalModel), "<null>") +
      " min=" + num(f->minValue) + " dist=" + num(f->maxDist) + " suggs=" + num(f->numCands) +
      " comp=" + num((f->flags & DareFlexConfig::COMPLETION) ? 1 : 0) +
      " dedup=" + num((f->flags & DareFlexConfig::USE_DUPLICATES) ? 0 : 1) +
      " region=" + num((f->flags & DareFlexConfig::REGION_DETECT) ? 1 : 0) +
      " regions=" + num(f->numRegions) + " pess=" + num(f->pessimism) +
      " extra=" + num(f->extraWeight) + " outs=" + num(f->numOutputs) + " [";
  // One position past the fields on each side: the face refuses them.
  for (int i = -1; i <= f->numOutputs; ++i) {
    const bool ok = i >= 0 && i < f->numOutputs;
    const DareFlexConfig::OutputConfig* o = ok ? &f->outputFields[i] : nullptr;
    out += std::string(" ") + (o ? text_or(o->name, "<null>") : "<null>") + "/" +
           num(o ? o->weight : -1) + "/" + (o && o->additive ? "1" : "0") + "/" +
           (o ? text_or(f->get_relevance_string(i), "<null>") : "<null>");
  }
  out += " ] ins=" + num(f->numInputs) + " [";
  for (int i = -1; i <= f->numInputs; ++i) {
    const bool ok = i >= 0 && i < f->numInputs;
    const DareFlexConfig::InputConfig* in = ok ? &f->inputFields[i] : nullptr;
    out += std::string(" ") + (in ? text_or(in->fieldName, "<null>") : "<null>") + "/" +
           (in ? text_or(DastOptions::get_call_string(in->defMode), "<null>") : "<null>") + "/" +
           (in ? text_or(in->defString, "<null>") : "<null>");
  }
  return out + " ]\n";
}

std::string combination_text(const DastCombination* c) {
  const bool fixed = c->type == DastCombination::FIXED_FORM;
  const int n = fixed ? c->fixedConfig.num_fields() : -1;
  std::string out =
      std::string("combi ") + text_or(c->name, "<null>") + ": id=" + num(c->index) +
      " sum=" + num(fixed ? c->fixedConfig.totalWeight : -1) +
      " collect=" + num(c->collectThreshold) + " min=" + num(c->get_min_conf()) +
      " dist=" + num(c->get_max_dist()) + " suggs=" + num(c->get_num_suggs()) + " n=" + num(n) +
      " logic=" + text_or(fixed ? c->fixedConfig.logicString : nullptr, "<null>") + " fields=[";
  for (int i = -1; i <= std::max(n, 0); ++i) {
    const bool ok = fixed && i >= 0 && i < n;
    out += std::string(" ") +
           (ok ? text_or(c->fixedConfig.inputFields[i].name, "<null>") : "<null>") + "/" +
           num(ok ? c->fixedConfig.inputFields[i].weight : -1);
  }
  return out + " ]\n" + flex_text(&c->flexConfig);
}

DareFlexConfig* control_flex(DastSession* s, int index) {
  return const_cast<DareFlexConfig*>(s->get_flex_config(index));
}

// The combinations, the control fields' configurations and the session's free-form getters,
// as CombinationTests.describe writes them from the face's getters.
std::string flex_session_text(DastSession* s) {
  const DareSessionConfig& c = s->get_config();
  std::string out;
  for (const char* name : {"default", "free"}) {
    const DastCombination* combi = c.get_combination(name);
    out += combi ? combination_text(combi) : std::string("combi <none>\n");
  }
  for (int i = 0; i <= c.get_num_fields(); ++i) {
    const DareFlexConfig* f = control_flex(s, i);
    const int outs = f ? f->numOutputs : 0;
    out += "sf" + std::to_string(i) + " outs=" + num(outs) + " [";
    for (int o = -1; o <= outs; ++o) {
      const bool ok = f && o >= 0 && o < outs;
      out += " " +
             num(!f   ? 0
                 : ok ? f->outputFields[o].weight
                      : -1) +
             "/" + (ok ? text_or(f->outputFields[o].name, "<null>") : "<null>");
    }
    out += " ]";
    if (i < c.get_num_fields()) {
      AceAttach arena;
      int* ids = nullptr;
      const int n = c.get_flexform_fields(c.get_field_name(i), &ids, &arena);
      out += " ff=";
      for (int k = 0; k < n; ++k) out += (k ? "," : "") + std::to_string(ids[k]);
      if (n <= 0) out += "<null>";
      out += "\n" + (f ? flex_text(f) : std::string());
    } else {
      out += "\n";
    }
  }
  out += "fs rescale=" + num(c.get_free_search_rescale("NAME", "CITY")) +
         " shape=" + text_or(c.get_free_search_shape("NAME", "CITY"), "<null>") +
         " ctx=" + std::to_string(s->get_context_size()) + "\n";
  return out;
}

// The free-form configuration a step names: a combination's ("default", "free") or that of
// the session field of that name.
DareFlexConfig* step_flex(DastSession* s, const char* name) {
  if (DastCombination* c = s->get_config().get_combination(name)) return &c->flexConfig;
  return control_flex(s, s->get_config().get_field_index(name));
}

int flag_word(DareFlexConfig* f, int bits) {
  f->flags = (bits & 1) ? (f->flags | DareFlexConfig::COMPLETION)
                        : (f->flags & ~DareFlexConfig::COMPLETION);
  f->flags = (bits & 2) ? (f->flags & ~DareFlexConfig::USE_DUPLICATES)
                        : (f->flags | DareFlexConfig::USE_DUPLICATES);
  f->flags = (bits & 4) ? (f->flags | DareFlexConfig::REGION_DETECT)
                        : (f->flags & ~DareFlexConfig::REGION_DETECT);
  return f->flags;
}

DastOptions::Call call_of(const char* text) {
  return static_cast<DastOptions::Call>(DastOptions::get_call_mode(text));
}

}  // namespace

// One step of the combination oracle on the kernel objects, numbered as CombinationTests.Op:
// its answer, then the state as text.
DIRECT(jstring, flexStep)
(JNIEnv* env, jclass, jobject session, jint op, jstring js1, jstring js2, jstring js3, jint a,
 jint b, jobjectArray queries, jobjectArray modes) {
  JieHandle h(env, "Direct", "flexStep");
  return jie_native(h, jstring(nullptr), [&] {
    DastSession* s = h.required<DastSession>(session, "session");
    AceReporter* rep = AceReporter::use_default();
    const char* s1 = str(h, js1);
    const char* s2 = str(h, js2);
    const char* s3 = str(h, js3);
    DastCombination* c = s1 ? s->get_config().get_combination(s1) : nullptr;
    DareFlexConfig* f = s1 ? step_flex(s, s1) : nullptr;
    const bool out_ok = f && a >= 0 && a < f->numOutputs;
    const bool in_ok = f && a >= 0 && a < f->numInputs;
    std::string out;
    int v = -1;
    // A combination that lost its name to a copy is found no more, as the face finds none.
    const bool missing = (op <= 7 && !c) || (op >= 8 && op <= 18 && !f);
    switch (missing ? -1 : op) {
      case -1:
        break;
      case 0:
        v = c->set_min_conf(a);
        break;
      case 1:
        v = c->set_max_dist(a);
        break;
      case 2:
        v = c->set_num_suggs(a);
        break;
      case 3:
        v = c->set_field_weight(a, b);
        break;
      case 4:
        v = c->collectThreshold = a;
        break;
      case 5:
        v = c->set_logic(s2, rep);
        break;
      case 6:
        v = c->set_field_name(a, s2);
        break;
      case 7:
        v = c->copy(s->get_config().get_combination(s2), rep);
        break;
      case 8:
        v = f->minValue = a;
        break;
      case 9:
        v = out_ok ? (f->outputFields[a].weight = b) : -1;
        break;
      case 10:
        v = f->set_output_weight(s2, b, rep);
        break;
      case 11:
        v = out_ok ? f->outputFields[a].set_relevance(s2, rep) : -1;
        break;
      case 12:
        v = f->set_output_relevance(s2, s3, rep);
        break;
      case 13:
        v = in_ok ? f->set_input_mode(a, call_of(s2)) : -1;
        break;
      case 14:
        v = f->set_input_mode(s2, call_of(s3), rep);
        break;
      case 15:
        v = in_ok ? f->set_input_string(a, s2) : -1;
        break;
      case 16:
        v = flag_word(f, a);
        break;
      case 17:
        v = f->set_eval_model(s2);
        break;
      case 18:
        f->pessimism = a;
        f->extraWeight = b;
        f->numRegions = a % 4;
        f->maxDist = b;
        v = f->numCands = a + b;
        break;
      case 19: {
        DareFlexConfig* control = control_flex(s, s->get_config().get_field_index(s1));
        v = control ? control->set_output_weight(s2, b, rep) : -1;
        break;
      }
      case 20:
        v = s->get_config().set_fs_rescale("NAME", s2, a);
        break;
      case 21:
        v = s->get_config().set_fs_shape("NAME", s2, s3);
        break;
      case 22: {
        int n = 0;
        char** qs = jie_get_strings(env, queries, &n, &h.arena);
        char** ms = jie_get_strings(env, modes, &n, &h.arena);
        DareMultiQuery multi(s->get_config().get_num_fields(), qs, ms);
        out = answer(s->search(&multi, 0, rep));
        break;
      }
      case 24: {
        const char* names[] = {s2};
        v = s->set_flexform_fields(s1, 1, names);
        break;
      }
      case 23: {
        const int before = s->get_num_context_sort_keys();
        if (a == 0) {
          v = s->add_context_sort_key(s2, get_sort_mode(s3));
        } else {
          (void)s->clear_context_sort_key();
          v = before;
        }
        break;
      }
      default:
        out = "?";
    }
    if (out.empty()) out = "v=" + num(v) + "\n";
    return jie_new_string(env, (out + flex_session_text(s)).c_str());
  });
}

// The registry becomes the external objects of the session's configuration; the objects the
// session lent from the one before are refused from now on.
DIRECT(void, useRegistry)(JNIEnv* env, jclass, jobject session, jobject registry) {
  JieHandle h(env, "Direct", "useRegistry");
  jie_native(h, [&] {
    DastSession* s = h.required<DastSession>(session, "session");
    s->get_config().set_external_objects(h.required<DareSessionExternal>(registry, "registry"));
    jie_bump_generation(&s->get_config());
  });
}

// A line of the process log, as the OS layer writes one when a file or socket call fails.
DIRECT(void, processLogLine)(JNIEnv* env, jclass, jstring line) {
  JieHandle h(env, "Direct", "processLogLine");
  jie_native(h, [&] {
    VeskLog::instance()->eprintf("%s\n", str(h, line));
    VeskLog::instance()->printf("%s\n", str(h, line));
  });
}

// The type cookie in the header of the wrapper slot at `address` (an address a wrapper had):
// 0 while the slot is free, a type's cookie once a wrapper is built in it again.
DIRECT(jlong, slotCookie)(JNIEnv*, jclass, jlong address) {
  uint64_t cookie;
  std::memcpy(&cookie, reinterpret_cast<const char*>(address) - JieWrap::kHeader, sizeof cookie);
  return static_cast<jlong>(cookie);
}
