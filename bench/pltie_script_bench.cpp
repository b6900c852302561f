// The scripting and base-utility commands of the Tcl package beside the kernel calls they make,
// in one run:
//  - BM_TclScriptEngineHook and BM_KernelTieEngineHook: a session hook, a Tcl procedure that
//    runs one search of three fields on the package fixture's 3,000-record base, through
//    `ScriptEngine::session_hook` (Tcl_EvalObjv with words prepared once) beside the bare
//    `TieEngine::session_hook` on the same engine, procedure and session; the result is freed
//    in C++ in both; arg 1 runs a hook that answers the session's empty result instead, so that
//    the commands' own cost shows beside a search's;
//  - BM_TclTrieSearch / BM_KernelTrieSearch and BM_TclTrieSequence / BM_KernelTrieSequence:
//    `AceStringTrie::search` and `sequence` over a sorted 100,000-key trie beside
//    `AceVTrie::search` and `AceVTrie::sequence` with the same list built;
//  - BM_TclEncrypt and BM_KernelEncrypt: `AceCrypto::encrypt` of a 20-byte message under a
//    4096-bit key beside the direct call.

#include <benchmark/benchmark.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/pltie_bench_interp.h"
#include "interface/pltie/tie_session.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_crypto.h"
#include "kernel/ace/ace_string_trie.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/seam/script_engine/script_engine.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

// The handle name the package gives string tries.
TIE_TYPE_NAME(AceStringTrie, 13);

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;

Tcl_Obj* word(const std::string& w) {
  Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
  Tcl_IncrRefCount(o);
  return o;
}

// Words prepared once, run as one command; the command's result object.
Tcl_Obj* run(const std::vector<Tcl_Obj*>& words) {
  Tcl_Interp* in = package_interp();
  if (Tcl_EvalObjv(in, static_cast<int>(words.size()), const_cast<Tcl_Obj**>(words.data()),
                   TCL_EVAL_GLOBAL) != TCL_OK)
    return nullptr;
  return Tcl_GetObjResult(in);
}

template <class T>
T* object_of(const std::string& handle) {
  return static_cast<T*>(tie_lookup(std::stoll(handle), tie_type_name<T*>()));
}

struct Sessions {
  Sessions() {
    dir = "/tmp/pltie_script_bench_" + std::to_string(getpid());
    eval(std::string("source {") + PLTIE_FIXTURE + "}");
    eval("lassign [pltie_people_set {" + dir + "} 3000 7] records");
    eval("set dm [DareDataManager]; set sm [DastSessionManager]");
    eval("DareDataManager::load $dm people.ldb {" + dir + "} {" + dir + "} 1 $sm 0");
    session = eval(
        "DastSessionManager::get_session $sm "
        "[DastSessionManager::create_session $sm default 0]");
    engine = eval("ScriptEngine::Tcl");
    eval("proc hook {session queries modes} { DastSession::search $session $queries $modes }");
    eval("proc cheap {session queries modes} { DastSession::result $session }");
  }
  ~Sessions() { std::filesystem::remove_all(dir); }
  std::string dir, session, engine;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

const char* const kQueries[] = {"anna", "meier", "berlin"};
const char* const kModes[] = {"APPROX", "APPROX", "APPROX"};

// Arg 0: the hook that searches; arg 1: one that answers the session's empty result, which
// leaves the commands' own cost to see.
const char* hook_of(const benchmark::State& state) {
  return state.range(0) == 0 ? "hook" : "cheap";
}

void BM_TclScriptEngineHook(benchmark::State& state) {
  Sessions& s = sessions();
  Tcl_Obj* queries = word("anna meier berlin");
  Tcl_Obj* modes = word("APPROX APPROX APPROX");
  std::vector<Tcl_Obj*> words = {word("ScriptEngine::session_hook"),
                                 word(s.engine),
                                 word(s.session),
                                 queries,
                                 modes,
                                 word("hook")};
  for (auto _ : state) {
    Tcl_Obj* r = run(words);
    if (!r) return state.SkipWithError(Tcl_GetStringResult(package_interp()));
    DastResult* result = object_of<DastResult>(Tcl_GetString(r));
    if (!result) return state.SkipWithError("no result handle");
    tie_erase(result);
    delete result;
  }
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  state.SetItemsProcessed(state.iterations());
}

void BM_KernelTieEngineHook(benchmark::State& state) {
  Sessions& s = sessions();
  auto* engine = object_of<ScriptEngine>(s.engine);
  auto* session = object_of<DastSession>(s.session);
  DareMultiQuery query(3, kQueries, kModes);
  for (auto _ : state) {
    DastResult* result = engine->session_hook(session, &query, hook_of(state));
    if (!result) return state.SkipWithError("no result");
    delete result;
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kKeys = 100000;

struct Tries {
  Tries() {
    std::mt19937 rng(1670);
    handle = eval("AceStringTrie");
    trie = object_of<AceStringTrie>(handle);
    for (int k = 0; k < kKeys; ++k) {
      std::string key;
      const int n = 4 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) key += static_cast<char>('a' + rng() % 20);
      if (trie->add(key.c_str(), ("v" + std::to_string(k)).c_str()) == 0) keys.push_back(key);
    }
    trie->sort();
    for (int t = 0; t < 256; ++t) {
      std::string text;
      for (int i = 0; i < 8; ++i) text += static_cast<char>('a' + rng() % 20);
      texts.push_back(text);
    }
  }
  std::string handle;
  AceStringTrie* trie;
  std::vector<std::string> keys, texts;
};

Tries& tries() {
  static Tries t;
  return t;
}

void BM_TclTrieSearch(benchmark::State& state) {
  Tries& t = tries();
  std::vector<Tcl_Obj*> keys;
  for (size_t i = 0; i < 1024; ++i) keys.push_back(word(t.keys[(i * 97) % t.keys.size()]));
  std::vector<Tcl_Obj*> words = {word("AceStringTrie::search"), word(t.handle), nullptr};
  size_t i = 0;
  for (auto _ : state) {
    words[2] = keys[i++ & 1023];
    benchmark::DoNotOptimize(run(words));
  }
  Tcl_DecrRefCount(words[0]);
  Tcl_DecrRefCount(words[1]);
  for (Tcl_Obj* o : keys) Tcl_DecrRefCount(o);
  state.SetItemsProcessed(state.iterations());
}

void BM_KernelTrieSearch(benchmark::State& state) {
  Tries& t = tries();
  size_t i = 0;
  for (auto _ : state) {
    const char* value = static_cast<const char*>(
        t.trie->search(t.keys[((i++ & 1023) * 97) % t.keys.size()].c_str()));
    // The command hands the value over as a Tcl string.
    Tcl_Obj* o = Tcl_NewStringObj(value, -1);
    Tcl_DecrRefCount(o);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TclTrieSequence(benchmark::State& state) {
  Tries& t = tries();
  std::vector<Tcl_Obj*> texts;
  for (const std::string& s : t.texts) texts.push_back(word(s));
  std::vector<Tcl_Obj*> words = {word("AceStringTrie::sequence"), word(t.handle), nullptr};
  size_t i = 0;
  for (auto _ : state) {
    words[2] = texts[i++ & 255];
    benchmark::DoNotOptimize(run(words));
  }
  Tcl_DecrRefCount(words[0]);
  Tcl_DecrRefCount(words[1]);
  for (Tcl_Obj* o : texts) Tcl_DecrRefCount(o);
  state.SetItemsProcessed(state.iterations());
}

void BM_KernelTrieSequence(benchmark::State& state) {
  Tries& t = tries();
  size_t i = 0;
  for (auto _ : state) {
    AceAttach arena;
    int query_length = 0;
    Tcl_Obj* out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    for (auto* c = t.trie->sequence(t.texts[i++ & 255].c_str(), 0, &arena, &query_length); c;
         c = c->next) {
      Tcl_Obj* row[] = {
          Tcl_NewStringObj(c->key, -1), Tcl_NewStringObj(static_cast<const char*>(c->value), -1),
          Tcl_NewIntObj(query_length), Tcl_NewIntObj(c->entry_length), Tcl_NewIntObj(c->score)};
      Tcl_ListObjAppendElement(nullptr, out, Tcl_NewListObj(5, row));
    }
    Tcl_DecrRefCount(out);
  }
  state.SetItemsProcessed(state.iterations());
}

struct Keys {
  Keys() {
    const std::string dir = "/tmp/pltie_script_bench_keys_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string priv = dir + "/priv.hex", pub = dir + "/pub.hex";
    AceCrypto::generate_keys(priv.c_str(), pub.c_str(), 4096);
    public_key = eval("set f [open {" + pub + "}]; set t [read $f]; close $f; set t");
    std::filesystem::remove_all(dir);
  }
  std::string public_key;
};

Keys& keys() {
  static Keys k;
  return k;
}

const char kMessage[] = "twenty-byte password";

void BM_TclEncrypt(benchmark::State& state) {
  std::vector<Tcl_Obj*> words = {word("AceCrypto::encrypt"), word(keys().public_key),
                                 word(kMessage)};
  for (auto _ : state) benchmark::DoNotOptimize(run(words));
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  state.SetItemsProcessed(state.iterations());
}

void BM_KernelEncrypt(benchmark::State& state) {
  const std::string& key = keys().public_key;
  for (auto _ : state) {
    AceAttach arena;
    benchmark::DoNotOptimize(AceCrypto::encrypt(key.c_str(), kMessage, &arena));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TclScriptEngineHook)->Arg(0)->Arg(1);
BENCHMARK(BM_KernelTieEngineHook)->Arg(0)->Arg(1);
BENCHMARK(BM_TclTrieSearch);
BENCHMARK(BM_KernelTrieSearch);
BENCHMARK(BM_TclTrieSequence);
BENCHMARK(BM_KernelTrieSequence);
BENCHMARK(BM_TclEncrypt);
BENCHMARK(BM_KernelEncrypt);

}  // namespace

BENCHMARK_MAIN();
