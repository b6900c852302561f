// The kernel side of bench/java/JieBench.java: the same calls on the same inputs timed in C++,
// one JNI crossing per batch, and the bare native that measures the call frame alone.

#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/freeform_base.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"

namespace {

std::vector<std::string> utf8_of(JNIEnv* env, jobjectArray array) {
  std::vector<std::string> out;
  AceAttach arena;
  int n = 0;
  char** texts = jie_get_strings(env, array, &n, &arena);
  for (int i = 0; i < n; ++i) out.emplace_back(texts[i] ? texts[i] : "");
  arena.release();
  return out;
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TeraMap* map_of(JNIEnv* env, jobject map) {
  auto* wrap = JieTypeWrap<TeraMap>::of(env, map, JieClass<TeraMap>::path);
  return wrap ? wrap->object : nullptr;
}

volatile long long sink;

template <class T>
T* object_of(JNIEnv* env, jobject jobj) {
  auto* wrap = JieTypeWrap<T>::of(env, jobj, JieClass<T>::path);
  return wrap ? wrap->object : nullptr;
}

// The words as lines with info i, as fromStringArray reads them.
class VectorReader : public TeraReader {
 public:
  explicit VectorReader(const std::vector<std::string>& words) : words_(words) {}
  int get_line(const char** string, uint32_t* info, long long* position) override {
    if (next_ >= words_.size()) return 0;
    *string = words_[next_].c_str();
    if (info) *info = static_cast<uint32_t>(next_);
    if (position) *position = static_cast<long long>(next_);
    ++next_;
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(words_.size()); }

 private:
  const std::vector<std::string>& words_;
  size_t next_ = 0;
};

}  // namespace

// Nanoseconds of each recall of the questions (LEVENSHTEIN, MAXIMUM, min value 0, 10
// candidates) with the read of the best candidate's string, as TeraEdit.recall and the walk's
// first step do it from Java.
extern "C" JNIEXPORT jlongArray JNICALL Java_JieBench_directRecall(JNIEnv* env, jclass,
                                                                   jobject edit,
                                                                   jobjectArray questions) {
  const TeraEdit* index = object_of<TeraEdit>(env, edit);
  std::vector<std::string> texts = utf8_of(env, questions);
  std::vector<jlong> times(texts.size());
  long long total = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    long long start = now_ns();
    TeraResult result(texts[i].c_str(), 0, 10, 255, nullptr);
    if (index->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, 0, 100, nullptr) >=
        0) {
      result.high_first();
      if (result.groups && result.groups->cands && result.groups->cands->string)
        total += static_cast<long long>(std::string(result.groups->cands->string).size());
    }
    times[i] = now_ns() - start;
  }
  sink = total;
  jlongArray out = env->NewLongArray(static_cast<jsize>(times.size()));
  env->SetLongArrayRegion(out, 0, static_cast<jsize>(times.size()), times.data());
  return out;
}

// Nanoseconds of one walk over every candidate of the result, reading each string.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directWalk(JNIEnv* env, jclass, jobject result) {
  const TeraResult* r = object_of<TeraResult>(env, result);
  long long start = now_ns();
  long long total = 0;
  for (const TeraCandGroup* g = r->groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next)
      total += c->string ? static_cast<long long>(std::string(c->string).size()) : 0;
  sink = total;
  return now_ns() - start;
}

// Nanoseconds of the kernel build that fromStringArray makes, from a reader over the words.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directMake(JNIEnv* env, jclass, jobject map,
                                                            jobjectArray words) {
  std::vector<std::string> texts = utf8_of(env, words);
  long long start = now_ns();
  VectorReader reader(texts);
  TeraEdit index;
  sink = index.make(&reader, map_of(env, map), 3, 1000, 0, 0, nullptr, nullptr);
  return now_ns() - start;
}

// Nanoseconds of `calls` normalize calls over the words in turn.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directNormalize(JNIEnv* env, jclass, jobject map,
                                                                 jobjectArray words, jint calls) {
  TeraMap* m = map_of(env, map);
  std::vector<std::string> texts = utf8_of(env, words);
  if (!m || texts.empty()) return -1;
  AceAttach arena;
  long long start = now_ns();
  long long total = 0;
  for (int i = 0; i < calls; ++i) {
    total +=
        reinterpret_cast<intptr_t>(m->normalize(texts[i % texts.size()].c_str(), false, &arena));
    if ((i & 1023) == 1023) arena.release();
  }
  long long elapsed = now_ns() - start;
  arena.release();
  sink = total;
  return elapsed;
}

// Nanoseconds of `calls` compare calls over the pairs (words 2i, 2i+1) in turn.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directCompare(JNIEnv* env, jclass, jobject map,
                                                               jobjectArray words, jint calls) {
  TeraMap* m = map_of(env, map);
  std::vector<std::string> texts = utf8_of(env, words);
  if (!m || texts.size() < 2) return -1;
  size_t pairs = texts.size() / 2;
  long long start = now_ns();
  long long total = 0;
  for (int i = 0; i < calls; ++i) {
    size_t p = i % pairs;
    total += m->compare(texts[2 * p].c_str(), texts[2 * p + 1].c_str(), false);
  }
  long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// The frame alone: the call record, the this-object's checked wrapper, an int back.
extern "C" JNIEXPORT jint JNICALL Java_JieBench_bare(JNIEnv* env, jclass, jobject map) {
  JieHandle h(env, "TeraMap", "bare");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraMap>(map)->num_tokens); });
}

// Nanoseconds of each completion of the prefixes (n asked), with the texts read and freed as
// TeraAuto.complete does it.
extern "C" JNIEXPORT jlongArray JNICALL Java_JieBench_directComplete(JNIEnv* env, jclass,
                                                                     jobject automaton,
                                                                     jobjectArray prefixes,
                                                                     jint n) {
  const TeraAuto* index = object_of<TeraAuto>(env, automaton);
  std::vector<std::string> texts = utf8_of(env, prefixes);
  std::vector<jlong> times(texts.size());
  std::vector<char*> out(static_cast<size_t>(n) + 1);
  long long total = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    long long start = now_ns();
    const int got = index->complete(texts[i].c_str(), n, out.data());
    for (int k = 0; k < got && k < n; ++k) {
      total += static_cast<long long>(std::string(out[k]).size());
      std::free(out[k]);
    }
    times[i] = now_ns() - start;
  }
  sink = total;
  jlongArray result = env->NewLongArray(static_cast<jsize>(times.size()));
  env->SetLongArrayRegion(result, 0, static_cast<jsize>(times.size()), times.data());
  return result;
}

// Nanoseconds of each scan of the texts as TeraAuto.scan makes it (REDUNDANT, min value 0, 10
// candidates, one edit), with a walk over every node, edge and edge result.
extern "C" JNIEXPORT jlongArray JNICALL Java_JieBench_directScan(JNIEnv* env, jclass,
                                                                 jobject automaton,
                                                                 jobjectArray texts) {
  const TeraAuto* index = object_of<TeraAuto>(env, automaton);
  std::vector<std::string> queries = utf8_of(env, texts);
  std::vector<jlong> times(queries.size());
  long long total = 0;
  for (size_t i = 0; i < queries.size(); ++i) {
    long long start = now_ns();
    const char* q = queries[i].c_str();
    const TeraSplitter::Result split(q, 0, index->get_tera_map(), nullptr, nullptr);
    if (split.get_num_nodes() > 1) {
      TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, nullptr, 0,
                          10, 255, -1);
      graph.query = graph.arena.arena.attach(q);
      if (index->scan(&graph, TeraEval::REDUNDANT, 0, 1, 50, &split) >= 0)
        for (int k = 0; k < graph.get_num_nodes(); ++k)
          for (const TeraScanGraph::Edge* e = graph.get_node(k)->edges; e; e = e->next)
            if (e->result) total += e->result->get_num_cands();
    }
    times[i] = now_ns() - start;
  }
  sink = total;
  jlongArray result = env->NewLongArray(static_cast<jsize>(times.size()));
  env->SetLongArrayRegion(result, 0, static_cast<jsize>(times.size()), times.data());
  return result;
}

// Nanoseconds of `calls` Levenshtein measures of the word on the texts in turn (MAXIMUM).
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directLeven(JNIEnv* env, jclass, jobject word,
                                                             jobjectArray texts, jint calls) {
  const TeraWord* w = object_of<TeraWord>(env, word);
  std::vector<std::string> t = utf8_of(env, texts);
  auto f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  long long total = 0;
  long long start = now_ns();
  for (int i = 0; i < calls; ++i)
    total += w->leven(t[static_cast<size_t>(i) % t.size()].c_str(), f, 0);
  long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// The same for the localisation of the word in the texts.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directLocalize(JNIEnv* env, jclass, jobject word,
                                                                jobjectArray texts, jint calls) {
  const TeraWord* w = object_of<TeraWord>(env, word);
  std::vector<std::string> t = utf8_of(env, texts);
  long long total = 0;
  long long start = now_ns();
  for (int i = 0; i < calls; ++i) {
    TeraWordResult r;
    static_cast<void>(w->localize(t[static_cast<size_t>(i) % t.size()].c_str(), 0, &r));
    total += r.norm_quality;
  }
  long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// Nanoseconds of each multi-word recall of the queries as TeraMulti.recall makes it.
extern "C" JNIEXPORT jlongArray JNICALL Java_JieBench_directMultiRecall(JNIEnv* env, jclass,
                                                                        jobject multi,
                                                                        jobjectArray queries) {
  const TeraMulti* m = object_of<TeraMulti>(env, multi);
  std::vector<std::string> q = utf8_of(env, queries);
  std::vector<jlong> times(q.size());
  long long total = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    long long start = now_ns();
    TeraResult result(q[i].c_str(), 0, 10, 255, nullptr);
    if (m->recall(&result, 0, TeraEval::MAXIMUM, nullptr, -1, 3, 100, nullptr) >= 0)
      total += result.get_num_cands();
    times[i] = now_ns() - start;
  }
  sink = total;
  jlongArray out = env->NewLongArray(static_cast<jsize>(times.size()));
  env->SetLongArrayRegion(out, 0, static_cast<jsize>(times.size()), times.data());
  return out;
}

// Nanoseconds of appending every text to one new document file, with its reference read.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directPutString(JNIEnv* env, jclass, jstring path,
                                                                 jobjectArray texts) {
  std::vector<std::string> t = utf8_of(env, texts);
  const char* p = env->GetStringUTFChars(path, nullptr);
  std::string file(p);
  env->ReleaseStringUTFChars(path, p);
  long long total = 0;
  long long start = now_ns();
  {
    WriteFileCache cache;
    cache.open(file.c_str());
    for (const std::string& text : t)
      total += static_cast<long long>(
          std::string(cache.put_string(file.c_str(), text.c_str(), 0)).size());
  }
  long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// Nanoseconds of one walk over every suggestion of the result, and with `strings` over every
// field string of each, as DastResult.getSugg and DastSuggestion.getRep read them.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directSuggWalk(JNIEnv* env, jclass, jobject result,
                                                                jboolean strings) {
  DastResult* r = object_of<DastResult>(env, result);
  long long start = now_ns();
  long long total = 0;
  for (int i = 0, n = r->get_num_suggs(); i < n; ++i) {
    const DastSuggestion* s = r->get_sugg(i);
    total += static_cast<long long>(s->get_record_id());
    const DastRecord* record = s->get_record();
    if (!strings || !record) continue;
    for (int f = 0; f < record->get_num_fields(); ++f)
      total += static_cast<long long>(std::string((*record)[f]).size());
  }
  sink = total;
  return now_ns() - start;
}

// Writes the seeded record file of bench/record_base.h; false when it cannot.
extern "C" JNIEXPORT jboolean JNICALL Java_JieBench_writeRecords(JNIEnv* env, jclass, jstring path,
                                                                 jint records) {
  AceAttach arena;
  const char* text = jie_get_string(env, path, &arena);
  bool written = text && record_file::write(text, static_cast<size_t>(records));
  arena.release();
  return written;
}

// The record file's field names, then their types, as bench/record_base.h builds them.
extern "C" JNIEXPORT jobjectArray JNICALL Java_JieBench_recordFields(JNIEnv* env, jclass) {
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(2 * record_file::kFields, string_class, nullptr);
  for (int f = 0; f < record_file::kFields; ++f) {
    env->SetObjectArrayElement(out, f, env->NewStringUTF(record_file::kNames[f]));
    env->SetObjectArrayElement(out, record_file::kFields + f,
                               env->NewStringUTF(record_base::kTypes[f]));
  }
  return out;
}

// Nanoseconds of the kernel's make of the data file on the base, as DastBase.make calls it
// with a null reporter.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directBaseMake(JNIEnv* env, jclass, jobject base,
                                                                jstring data) {
  DastBase* b = object_of<DastBase>(env, base);
  AceAttach arena;
  const char* file = jie_get_string(env, data, &arena);
  long long start = now_ns();
  sink = b->make(file, "NONE", nullptr, nullptr, nullptr, AceReporter::use_default());
  long long elapsed = now_ns() - start;
  arena.release();
  return elapsed;
}

// --- Sessions and combinations -------------------------------------------------------------------

namespace {

// Every suggestion's quality and field strings and every field's status, as the Java side reads
// them through the result's objects.
long long read_result(const DastResult* r) {
  long long total = r->get_num_suggs();
  for (int i = 0, n = r->get_num_suggs(); i < n; ++i) {
    const DastSuggestion* s = r->get_sugg(i);
    total += s->get_quality();
    const DastRecord* record = s->get_record();
    for (int f = 0; record && f < record->get_num_fields(); ++f)
      total += static_cast<long long>(std::string((*record)[f]).size());
  }
  for (int f = 0; f < r->get_num_fields(); ++f) {
    const DastStatus* st = r->get_field_status(f);
    total += st->get_status() + static_cast<long long>(st->get_num_records());
  }
  return total;
}

jlongArray longs(JNIEnv* env, const std::vector<jlong>& values) {
  jlongArray out = env->NewLongArray(static_cast<jsize>(values.size()));
  if (out) env->SetLongArrayRegion(out, 0, static_cast<jsize>(values.size()), values.data());
  return out;
}

}  // namespace

// The base of `records` records of bench/record_base.h in a fresh directory, evaluated and
// collected on one core, owned by the Java object; null when it cannot be built.
extern "C" JNIEXPORT jobject JNICALL Java_JieBench_sessionBase(JNIEnv* env, jclass, jint records) {
  record_base::BasePtr base = record_base::build(record_base::fresh_dir("pl_jie_session_bench"),
                                                 static_cast<size_t>(records));
  if (!base) return nullptr;
  DastParallelResource::set_multifield_eval_parts(1);
  DastParallelResource::set_multifield_collect_parts(1);
  jobject made = jie_convert_type_jobject(env, base.get(), 1, nullptr);
  if (made) (void)base.release();
  return made;
}

extern "C" JNIEXPORT jstring JNICALL Java_JieBench_sessionTemplate(JNIEnv* env, jclass) {
  return env->NewStringUTF(record_base::kSessionTemplate);
}

// `count` queries of three misspelt session fields of seeded records, one after the other.
extern "C" JNIEXPORT jobjectArray JNICALL Java_JieBench_sessionQueries(JNIEnv* env, jclass,
                                                                       jobject base, jint count) {
  const DastBase* b = object_of<DastBase>(env, base);
  std::mt19937 rng(181);
  AceAttach arena;
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const uint32_t record = 1 + static_cast<uint32_t>(rng() % b->get_num_records());
    for (const std::string& v : record_base::misspelt_fields(*b, record, rng, &arena))
      texts.push_back(v);
  }
  arena.release();
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  return jie_new_strings(env, static_cast<int>(pointers.size()), pointers.data());
}

// Per query: DastSession::search of the three APPROX values at the session's result type, then
// every suggestion and status read (which 0); the same search, then `update` of FIRST to the
// query's value (1); or the search, then `suggest` from the cached result (2). The ns of the
// timed part, one per query.
extern "C" JNIEXPORT jlongArray JNICALL Java_JieBench_directSession(JNIEnv* env, jclass,
                                                                    jobject session,
                                                                    jobjectArray queries,
                                                                    jint which) {
  DastSession* s = object_of<DastSession>(env, session);
  const std::vector<std::string> q = utf8_of(env, queries);
  std::vector<jlong> times;
  long long total = 0;
  for (size_t i = 0; i + 2 < q.size(); i += 3) {
    std::unique_ptr<DareMultiQuery> query = record_base::session_query({q[i], q[i + 1], q[i + 2]});
    long long start = now_ns();
    std::unique_ptr<DastResult> r = s->search(query.get(), 0, nullptr);
    if (which == 0 && r) total += read_result(r.get());
    if (which != 0) {
      r.reset();
      start = now_ns();
      if (which == 1) {
        total += s->update("FIRST", q[i].c_str(), DastOptions::APPROX, false, nullptr);
      } else {
        std::unique_ptr<DastResult> sugg = s->suggest(0, nullptr, 0, -1, nullptr);
        if (sugg) total += sugg->get_num_suggs();
      }
    }
    times.push_back(now_ns() - start);
  }
  sink = total;
  return longs(env, times);
}

// `calls` of getMinQuality (which 0) or setFieldWeight over the three fields (which 1) on the
// combination's kernel object; the ns of all of them.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directCombination(JNIEnv* env, jclass,
                                                                   jobject combination, jint calls,
                                                                   jint which) {
  DastCombination* c = object_of<DastCombination>(env, combination);
  long long total = 0;
  const long long start = now_ns();
  for (int i = 0; i < calls; ++i)
    total += which == 0 ? c->get_min_conf() : c->set_field_weight(i % 3, i & 255);
  const long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// --- Free-form searches --------------------------------------------------------------------------

namespace {

// The session's query of one free text: INPUT detects it, every other field stays empty.
std::unique_ptr<DareMultiQuery> flex_query(const DastSession& s, const std::string& text) {
  auto query = std::make_unique<DareMultiQuery>(s.get_config().get_num_fields());
  const int input = s.get_config().get_field_index("INPUT");
  if (query->set_query(input, text.c_str()) < 0 ||
      query->set_mode(input, DastOptions::FS_DETECT) < 0)
    return nullptr;
  return query;
}

// What the check compares of an answer: per suggestion its record id, quality and strings.
std::string answer_text(const DastResult* r) {
  if (!r) return "<none>";
  std::string out;
  for (int i = 0; i < r->get_num_suggs(); ++i) {
    const DastSuggestion* s = r->get_sugg(i);
    out += std::to_string(s->get_record_id()) + "/" + std::to_string(s->get_quality());
    const DastRecord* record = s->get_record();
    for (int f = 0; record && f < record->get_num_fields(); ++f)
      out += std::string("/") + (*record)[f];
    out += "\n";
  }
  return out;
}

}  // namespace

// The free-form base of bench/freeform_base.h (NAME, STREET and CITY of `records` records with
// a words detector) in a fresh directory, owned by the Java object; null when it cannot be built.
// Free-form collection and evaluation run on one core.
extern "C" JNIEXPORT jobject JNICALL Java_JieBench_flexBase(JNIEnv* env, jclass, jint records) {
  freeform_base::Data data =
      freeform_base::build(static_cast<size_t>(records), "pl_jie_flex_bench");
  if (!data.base) return nullptr;
  DastParallelResource::set_flexform_collect_parts(1);
  DastParallelResource::set_flexform_eval_parts(1);
  jobject made = jie_convert_type_jobject(env, data.base, 1, nullptr);
  if (!made) data.base->destroy();
  return made;
}

// The free-form template: the "free" combination over INPUT and the control field CTRL.
extern "C" JNIEXPORT jstring JNICALL Java_JieBench_flexTemplate(JNIEnv* env, jclass) {
  return env->NewStringUTF(freeform_base::template_text("", true).c_str());
}

// `count` seeded free texts of 3 to 6 words: a record's three values and up to three values of
// other records, each misspelt once, shuffled.
extern "C" JNIEXPORT jobjectArray JNICALL Java_JieBench_flexQueries(JNIEnv* env, jclass,
                                                                    jobject base, jint count) {
  const DastBase* b = object_of<DastBase>(env, base);
  const uint32_t n = b->get_num_records();
  std::mt19937 rng(182);
  AceAttach arena;
  auto value = [&](int field, uint32_t record) {
    const char* v =
        b->get_base_field(field)->get_string_by_recordid(record, nullptr, nullptr, &arena, 1);
    return freeform_base::misspelt(v ? v : "", rng);
  };
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i, arena.release()) {
    const uint32_t record = 1 + static_cast<uint32_t>(rng() % n);
    std::vector<std::string> words;
    for (int k = 0; k < 3; ++k) words.push_back(value(k, record));
    for (int extra = static_cast<int>(rng() % 4); extra > 0; --extra)
      words.push_back(value(static_cast<int>(rng() % 3), 1 + static_cast<uint32_t>(rng() % n)));
    std::shuffle(words.begin(), words.end(), rng);
    std::string t;
    for (const std::string& w : words) t += (t.empty() ? "" : " ") + w;
    texts.push_back(t);
  }
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  return jie_new_strings(env, static_cast<int>(pointers.size()), pointers.data());
}

// Per text: DastSession::search of the free text in INPUT (FS_DETECT) with the default reporter,
// as the face calls it, then every suggestion and status read; the ns of both, then of the
// search alone.
extern "C" JNIEXPORT jlongArray JNICALL Java_JieBench_directFlex(JNIEnv* env, jclass,
                                                                 jobject session,
                                                                 jobjectArray texts) {
  DastSession* s = object_of<DastSession>(env, session);
  const std::vector<std::string> q = utf8_of(env, texts);
  std::vector<jlong> times;
  long long total = 0;
  for (const std::string& text : q) {
    std::unique_ptr<DareMultiQuery> query = flex_query(*s, text);
    const long long start = now_ns();
    std::unique_ptr<DastResult> r =
        query ? s->search(query.get(), 0, AceReporter::use_default()) : nullptr;
    const long long searched = now_ns();
    if (r) total += read_result(r.get());
    times.push_back(now_ns() - start);
    times.push_back(searched - start);
  }
  sink = total;
  return longs(env, times);
}

// The answers of the same searches as the check compares them (not timed).
extern "C" JNIEXPORT jobjectArray JNICALL Java_JieBench_directFlexAnswers(JNIEnv* env, jclass,
                                                                          jobject session,
                                                                          jobjectArray texts) {
  DastSession* s = object_of<DastSession>(env, session);
  std::vector<std::string> answers;
  for (const std::string& text : utf8_of(env, texts)) {
    std::unique_ptr<DareMultiQuery> query = flex_query(*s, text);
    answers.push_back(
        answer_text(query ? s->search(query.get(), 0, AceReporter::use_default()).get() : nullptr));
  }
  std::vector<const char*> pointers;
  for (const std::string& a : answers) pointers.push_back(a.c_str());
  return jie_new_strings(env, static_cast<int>(pointers.size()), pointers.data());
}

// Nanoseconds of `calls` registrations of the calling thread, each released at once.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directThreadPairs(JNIEnv*, jclass, jint calls) {
  long long start = now_ns();
  for (int i = 0; i < calls; ++i) {
    AceThreadSafe::make_thread_safe();
    AceThreadSafe::terminate_thread();
  }
  return now_ns() - start;
}

// Nanoseconds of `calls` teasers of the text by a teaser made on the map with the words as
// matches of the query (made before the clock starts).
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directTeaser(JNIEnv* env, jclass, jobject map,
                                                              jobjectArray words, jstring query,
                                                              jstring text, jint calls) {
  std::vector<std::string> list = utf8_of(env, words);
  std::vector<const char*> texts;
  for (const std::string& w : list) texts.push_back(w.c_str());
  AceAttach arena;
  const char* q = jie_get_string(env, query, &arena);
  const char* doc = jie_get_string(env, text, &arena);
  TeraTeaser teaser(map_of(env, map), nullptr, nullptr, 0);
  (void)teaser.add_query_matches(static_cast<int>(texts.size()), texts.data(), q, 200);
  AceAttach scratch;
  long long start = now_ns();
  long long total = 0;
  for (int i = 0; i < calls; ++i) {
    total += static_cast<long long>(std::strlen(teaser.generate(doc, &scratch, false, false, -1)));
    if ((i & 255) == 255) scratch.release();
  }
  long long elapsed = now_ns() - start;
  sink = total;
  return elapsed;
}

// Nanoseconds of the framework's drain of `n` small lookup results queued for deletion as a
// deferred destroy queues them.
extern "C" JNIEXPORT jlong JNICALL Java_JieBench_directDrain(JNIEnv*, jclass, jint n) {
  {
    AceLocked held(jie_garbage_collector.list_lock());
    for (int i = 0; i < n; ++i) {
      JieStatistics::add(&jie_statistics.queued, 1);
      jie_garbage_collector.queue(&JieTypeWrap<TeraResult>::clean_hook,
                                  new TeraResult("q", 0, 10, 255, nullptr));
    }
  }
  long long start = now_ns();
  sink = jie_garbage_collector.drain();
  return now_ns() - start;
}
