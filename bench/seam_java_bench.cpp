// The Java engine's own cost per call: a session hook round trip beside a bare JNI call of the
// same Java method with prebuilt arguments, an exec of a one-argument method, and the VM start
// up to the first source. One VM per process, so one engine serves every benchmark.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/tera/result/tera_query.h"
#include "support/jie/jie_classes.h"
#include "support/seam/java_engine/jie_method.h"
#include "support/seam/java_engine/jie_transform.h"
#include "support/seam/java_engine/seam_java_engine.h"

namespace {

jobject prepared(JNIEnv* env, jclass) {
  return jie_convert_type_jobject<DastResult>(env, new DastResult(4, 0, 0, 10), 1, nullptr);
}

std::unique_ptr<JieEngine> the_engine;
double start_seconds = 0;

JieEngine& engine() {
  if (the_engine) return *the_engine;
  auto begin = std::chrono::steady_clock::now();
  the_engine = std::make_unique<JieEngine>(SEAM_BENCH_JIE_DIR "/program", SEAM_BENCH_CLASSES, 64,
                                           nullptr, nullptr);
  JNIEnv* env = the_engine->env();
  jclass cls = env->FindClass("SeamBench");
  JNINativeMethod method = {const_cast<char*>("prepared"),
                            const_cast<char*>("()Lcom/quorvent/jie/DastResult;"),
                            reinterpret_cast<void*>(&prepared)};
  if (!cls || env->RegisterNatives(cls, &method, 1) != 0) {
    std::fprintf(stderr, "cannot register the benchmark's native\n");
    std::exit(1);
  }
  env->DeleteLocalRef(cls);
  the_engine->source("SeamBench.class", nullptr);
  start_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return *the_engine;
}

const char* kTexts[] = {"anna", "main street 5", "12345", "springfield"};
const char* kModes[] = {"exact", "approx", "exact", "complete"};

void BM_VmStartToFirstSource(benchmark::State& state) {
  engine();
  for (auto _ : state) state.SetIterationTime(start_seconds);
}
BENCHMARK(BM_VmStartToFirstSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SessionHook(benchmark::State& state) {
  JieEngine& e = engine();
  DareMultiQuery query(4, kTexts, kModes);
  int stand_in = 0;
  auto* session = reinterpret_cast<DastSession*>(&stand_in);
  for (auto _ : state) {
    DastResult* result = e.session_hook(session, &query, "hook");
    benchmark::DoNotOptimize(result);
    delete result;
  }
}
BENCHMARK(BM_SessionHook)->Unit(benchmark::kMicrosecond);

// The same with the Java collector run on every 100,000th call instead of every 100th: what
// the engine adds apart from the collections it asks for.
void BM_SessionHookRareCollection(benchmark::State& state) {
  AceTracer::set("JAVA_GARBAGE_COLLECTION_INTERVAL", 100000);
  BM_SessionHook(state);
  AceTracer::set("JAVA_GARBAGE_COLLECTION_INTERVAL", 0);
}
BENCHMARK(BM_SessionHookRareCollection)->Unit(benchmark::kMicrosecond);

// The same Java method with arguments made once: what any caller pays for the call itself.
void BM_BareJniHook(benchmark::State& state) {
  JieEngine& e = engine();
  JNIEnv* env = e.env();
  env->PushLocalFrame(64);
  int stand_in = 0;
  jobject jsession = JieTypeWrap<DastSession>::create_obj(
      env, reinterpret_cast<DastSession*>(&stand_in), 0, nullptr, JieClass<DastSession>::path);
  jobjectArray texts = env->NewObjectArray(4, env->FindClass("java/lang/String"), nullptr);
  jclass mode_class = env->FindClass("com/quorvent/jie/DastSession$Mode");
  jobjectArray modes = env->NewObjectArray(4, mode_class, nullptr);
  for (int i = 0; i < 4; ++i) env->SetObjectArrayElement(texts, i, env->NewStringUTF(kTexts[i]));
  jmethodID hook = env->GetMethodID(
      e.default_class(), "hook",
      "(Lcom/quorvent/jie/DastSession;[Ljava/lang/String;[Lcom/quorvent/jie/DastSession$Mode;)"
      "Lcom/quorvent/jie/DastResult;");
  using ResultWrap = JieTypeWrap<DastResult>;
  for (auto _ : state) {
    jobject jresult = env->CallObjectMethod(e.default_instance(), hook, jsession, texts, modes);
    ResultWrap* wrap = ResultWrap::of(env, jresult, JieClass<DastResult>::path);
    DastResult* result = wrap->object;
    wrap->unwrap();
    ResultWrap::destroy(env, jresult, 1, JieClass<DastResult>::path);
    env->DeleteLocalRef(jresult);
    delete result;
  }
  JieTypeWrap<DastSession>::destroy(env, jsession, 1, JieClass<DastSession>::path);
  env->PopLocalFrame(nullptr);
}
BENCHMARK(BM_BareJniHook)->Unit(benchmark::kMicrosecond);

void BM_ExecOneArgument(benchmark::State& state) {
  JieEngine& e = engine();
  const char* values[] = {"springfield"};
  for (auto _ : state) benchmark::DoNotOptimize(e.exec("SeamBench.length", 1, values));
}
BENCHMARK(BM_ExecOneArgument)->Unit(benchmark::kMicrosecond);

}  // namespace

// The JIE method's compare in prepared mode, beside a bare static int call with cached
// identifiers and the candidate string made per call; on the engine's thread and on a worker
// that attached at its first call. A per-call attach and detach shows what the kept
// attachment saves.
namespace {

JieMethod& bench_method() {
  static JieMethod* method = [] {
    engine();
    auto* m = new JieMethod();
    m->configure_recall_options("-create create -compare score");
    return m;
  }();
  return *method;
}

const char* kCandidates[] = {"anna", "anne", "main street", "bob"};

void compare_loop(benchmark::State& state) {
  TeraQueryRef q = bench_method().eval(DastOptions::APPROX, "anna", nullptr);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(q->compare(kCandidates[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}

void BM_JieQueryCompare(benchmark::State& state) {
  compare_loop(state);
}
BENCHMARK(BM_JieQueryCompare)->Unit(benchmark::kNanosecond);

// On a worker thread after its first call (which attached it once), per compare. One worker
// for the whole run, handing back its time per compare (hence one iteration, as below).
void BM_JieQueryCompareWorker(benchmark::State& state) {
  TeraQueryRef q = bench_method().eval(DastOptions::APPROX, "anna", nullptr);
  for (auto _ : state) {
    std::promise<double> done;
    std::thread worker([&] {
      constexpr int kRounds = 200000;
      q->compare("warm");
      auto begin = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(q->compare(kCandidates[i & 3]));
      done.set_value(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
          kRounds);
    });
    state.SetIterationTime(done.get_future().get());
    worker.join();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JieQueryCompareWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_BareStaticIntCall(benchmark::State& state) {
  JNIEnv* env = engine().env();
  jclass cls = engine().default_class();
  jmethodID id = env->GetStaticMethodID(cls, "score", "(Ljava/lang/Object;Ljava/lang/String;)I");
  jobject prepared = env->NewStringUTF("anna");
  size_t i = 0;
  for (auto _ : state) {
    jstring cand = env->NewStringUTF(kCandidates[i++ & 3]);
    benchmark::DoNotOptimize(env->CallStaticIntMethod(cls, id, prepared, cand));
    env->DeleteLocalRef(cand);
  }
  env->DeleteLocalRef(prepared);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareStaticIntCall)->Unit(benchmark::kNanosecond);

// One attach and detach as a per-call scope would pay it, on a thread of its own (never the
// engine's, whose attachment must stay). The thread's time per round is the iteration's time,
// so one iteration only: with more, the library would run rounds until their summed per-round
// times reached the minimum time, thousands of threads' worth.
void BM_AttachDetachPerCall(benchmark::State& state) {
  JavaVM* vm = engine().vm();
  for (auto _ : state) {
    double seconds = 0;
    std::thread worker([&] {
      constexpr int kRounds = 2000;
      auto begin = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; ++i) {
        void* env = nullptr;
        vm->AttachCurrentThreadAsDaemon(&env, nullptr);
        vm->DetachCurrentThread();
      }
      seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / kRounds;
    });
    worker.join();
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AttachDetachPerCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_JieTransformCode(benchmark::State& state) {
  engine();
  static JieTransform transform("upper");
  AceAttach arena;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transform.code(kCandidates[i++ & 3], &arena));
    if ((i & 1023) == 0) arena.release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JieTransformCode)->Unit(benchmark::kNanosecond);

// The same Java method called directly with a cached identifier, its answer copied into the
// arena as the transform's is.
void BM_BareTransformCall(benchmark::State& state) {
  JNIEnv* env = engine().env();
  jclass cls = engine().default_class();
  jmethodID id = env->GetStaticMethodID(cls, "upper", "(Ljava/lang/String;)Ljava/lang/String;");
  AceAttach arena;
  size_t i = 0;
  for (auto _ : state) {
    jstring in = env->NewStringUTF(kCandidates[i++ & 3]);
    auto out = static_cast<jstring>(env->CallStaticObjectMethod(cls, id, in));
    const char* chars = env->GetStringUTFChars(out, nullptr);
    benchmark::DoNotOptimize(arena.attach(chars));
    env->ReleaseStringUTFChars(out, chars);
    env->DeleteLocalRef(out);
    env->DeleteLocalRef(in);
    if ((i & 1023) == 0) arena.release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareTransformCall)->Unit(benchmark::kNanosecond);

}  // namespace
