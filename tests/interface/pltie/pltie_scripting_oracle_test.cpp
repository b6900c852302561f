// The scripting and base-utility commands against the kernel. Session hooks: seeded queries
// full of Tcl's special characters go through `ScriptEngine::session_hook` to a procedure that
// searches, and the result's list form equals the session's own search; the procedure gets
// exactly the words, and the kernel's hook call on the same engine answers alike. String tries:
// seeded keys with shared prefixes and UTF-8 against a plain map and a twin trie built in C++,
// also for sequence search. The host functions make working engines.

#include <gtest/gtest.h>
#include <tcl.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_scripting.h"
#include "interface/pltie/tie_session.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string_trie.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "pltie_fixture.h"
#include "support/seam/script_engine/script_engine.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// A value that is no list gives the single element "<no list>", so a caller's size or text check
// fails with something readable. The null interpreter keeps the parse error out of the
// interpreter's result.
std::vector<std::string> elements(Tcl_Obj* list) {
  int n = 0;
  Tcl_Obj** objs = nullptr;
  std::vector<std::string> out;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &objs) != TCL_OK) return {"<no list>"};
  for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(objs[i]));
  return out;
}

// The list comes back with a reference count of zero: whoever passes it to a command takes a
// reference first and drops it afterwards, which frees it.
Tcl_Obj* list_of(const std::vector<std::string>& words) {
  Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
  for (const std::string& w : words)
    Tcl_ListObjAppendElement(nullptr, l, Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
  return l;
}

// A query text drawn from names and the characters a script would take as syntax.
std::string query_text(std::mt19937& rng, const std::vector<std::string>& names) {
  // Were a hook call built by pasting text into a script, these would unbalance it, substitute a
  // variable or run a command. As list elements they must arrive unchanged.
  static const char* const kSpecial[] = {
      " ", "{", "}", "$", "[", "]", "\\", "\"", ";", "$x(", "[exec touch hacked]", "\\{", "ü"};
  std::string out;
  const int parts = 1 + static_cast<int>(rng() % 3);
  // The parts are joined without a separator, so with two parts a text can be "anna{meier". As the
  // names include an empty one, the whole text can be empty too.
  for (int p = 0; p < parts; ++p) {
    if (rng() % 3 == 0) out += kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
    out += names[rng() % names.size()];
  }
  return out;
}

class PltieScriptingOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    eval(std::string("source {") + PLTIE_TEST_DIR + "/pltie_fixture.tcl}");
  }
  // Runs one command from ready-made words, so nothing in them is parsed again as script. The
  // words need a reference during the call, and dropping it frees those that were fresh. The
  // answer is a copy, because the next command replaces the interpreter's result. The copy has a
  // count of zero, so it can serve directly as a word of another call.
  Tcl_Obj* run_words(const std::vector<Tcl_Obj*>& words) {
    for (Tcl_Obj* o : words) Tcl_IncrRefCount(o);
    const int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()),
                                const_cast<Tcl_Obj**>(words.data()), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
    EXPECT_EQ(rc, TCL_OK) << Tcl_GetStringResult(interp);
    return rc == TCL_OK ? Tcl_DuplicateObj(Tcl_GetObjResult(interp)) : nullptr;
  }
  static Tcl_Obj* word(const std::string& w) {
    return Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
  }
  TempDir dir;
};

TEST_F(PltieScriptingOracle, SessionHooksAnswerAsTheSessionsSearchWithTheWordsAsTheyAre) {
  eval("set dir {" + dir.path().string() + "}");
  eval("lassign [pltie_people_set $dir 400 11] records ldb template");
  eval("set dm [DareDataManager]; set sm [DastSessionManager]");
  eval("DareDataManager::load $dm people.ldb $dir $dir 1 $sm 0");
  const std::string s = eval(
      "DastSessionManager::get_session $sm "
      "[DastSessionManager::create_session $sm default 0]");
  const std::string e = eval("set e [ScriptEngine::Tcl]");
  // The procedure records its arguments in a global before it searches, so the test can look at
  // what really arrived. The newline separates the two commands, since the adjacent literals join
  // into one line.
  eval(
      "proc hook {session queries modes} {"
      "  set ::got [list $session $queries $modes]\n"
      "  return [DastSession::search $session $queries $modes]}");
  // The handles are turned back into the C++ objects, so that the direct kernel call further down
  // works on the very engine and session the commands use.
  auto* engine =
      static_cast<ScriptEngine*>(tie_lookup(std::stoll(e), tie_type_name<ScriptEngine*>()));
  auto* session =
      static_cast<DastSession*>(tie_lookup(std::stoll(s), tie_type_name<DastSession*>()));
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(session, nullptr);

  const std::vector<std::string> names = {"anna", "meier", "berlin",  "bert", "schulz", "koeln",
                                          "ana",  "meyer", "hamburg", "",     "lena"};
  // APPROX stands twice, so a field draws it in half of the cases and EMPTY in a quarter.
  const std::vector<std::string> modes_known = {"APPROX", "EXACT", "EMPTY", "APPROX"};
  std::mt19937 rng(167);
  // Counts the rounds that leave at the continue below. The test accepts at most 19 of them, so at
  // least 41 of the 60 rounds reach the comparisons.
  int failing = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> queries, modes;
    for (int f = 0; f < 3; ++f) {
      queries.push_back(query_text(rng, names));
      modes.push_back(modes_known[rng() % modes_known.size()]);
    }
    SCOPED_TRACE(Tcl_GetString(list_of(queries)));
    // A query the session cannot search fails alike both ways.
    std::vector<Tcl_Obj*> search = {word("DastSession::search"), word(s), list_of(queries),
                                    list_of(modes)};
    // This search only finds out whether the queries can be searched at all. The words keep their
    // references until the outcome is read, and a result it made is deleted at once.
    for (Tcl_Obj* o : search) Tcl_IncrRefCount(o);
    const bool searchable = Tcl_EvalObjv(interp, 4, search.data(), TCL_EVAL_GLOBAL) == TCL_OK;
    if (searchable) eval("~DastResult " + std::string(Tcl_GetStringResult(interp)));
    for (Tcl_Obj* o : search) Tcl_DecrRefCount(o);
    if (!searchable) {
      ++failing;
      EXPECT_EQ(eval_words({"ScriptEngine::session_hook", e, s, Tcl_GetString(list_of(queries)),
                            Tcl_GetString(list_of(modes)), "hook"}),
                TCL_ERROR);
      continue;
    }
    // The hook command answers with the handle of the result the procedure returned. That object
    // goes straight on as a word of the list command, whose run_words call frees it.
    Tcl_Obj* handle = run_words({word("ScriptEngine::session_hook"), word(e), word(s),
                                 list_of(queries), list_of(modes), word("hook")});
    ASSERT_NE(handle, nullptr);
    Tcl_Obj* via_hook = run_words({word("DastResult::list"), handle});
    // The object belongs to the variable, so no reference is dropped here. Its parts are copied
    // into strings before the kernel's hook call below runs the procedure again and overwrites the
    // variable.
    Tcl_Obj* got = Tcl_GetVar2Ex(interp, "got", nullptr, TCL_GLOBAL_ONLY);
    ASSERT_NE(got, nullptr);
    const std::vector<std::string> words = elements(got);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], s);
    // Every query reaches the procedure as it is; EMPTY fields have none.
    Tcl_Obj* q_list = nullptr;
    Tcl_ListObjIndex(nullptr, got, 1, &q_list);
    Tcl_Obj* m_list = nullptr;
    Tcl_ListObjIndex(nullptr, got, 2, &m_list);
    const std::vector<std::string> hook_queries = elements(q_list);
    const std::vector<std::string> hook_modes = elements(m_list);
    ASSERT_EQ(hook_queries.size(), 3u);
    for (int f = 0; f < 3; ++f) {
      // The mode name is turned into its number and back, so the expected spelling is the kernel's
      // own name for the mode.
      const int mode = DastOptions::get_call_mode(modes[f].c_str());
      EXPECT_EQ(hook_queries[f], mode == DastOptions::EMPTY ? "" : queries[f]) << f;
      EXPECT_EQ(hook_modes[f], DastOptions::get_call_string(mode)) << f;
    }

    // The inner call searches anew without the hook, and its handle becomes the word the outer
    // call lists.
    Tcl_Obj* direct = run_words(
        {word("DastResult::list"),
         run_words({word("DastSession::search"), word(s), list_of(queries), list_of(modes)})});
    ASSERT_NE(direct, nullptr);
    EXPECT_STREQ(Tcl_GetString(via_hook), Tcl_GetString(direct));

    // The kernel's call of the same hook on the same engine.
    DareMultiQuery query(3);
    // An EMPTY field gets a mode but no query text, matching the empty string the procedure
    // received for it.
    for (int f = 0; f < 3; ++f) {
      const int mode = DastOptions::get_call_mode(modes[f].c_str());
      ASSERT_GE(query.set_mode(f, mode), 0);
      if (mode != DastOptions::EMPTY) ASSERT_EQ(query.set_query(f, queries[f].c_str()), 0);
    }
    DastResult* kernel = engine->session_hook(session, &query, "hook");
    ASSERT_NE(kernel, nullptr);
    // The kernel returns a bare pointer that the commands do not know yet. Declaring it gives it a
    // handle, so the same list command can render it.
    ASSERT_EQ(tie_declare(tie_type_name<DastResult*>(), kernel), 0);
    Tcl_Obj* kernel_list =
        run_words({word("DastResult::list"),
                   Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(tie_handle_of(kernel)))});
    EXPECT_STREQ(Tcl_GetString(kernel_list), Tcl_GetString(direct));
    // The handle word went with the list command that took it.
    for (Tcl_Obj* o : {via_hook, direct, kernel_list}) Tcl_DecrRefCount(o);
  }
  // Most rounds search.
  EXPECT_LT(failing, 20);
  // The objects go in the reverse order of their creation, the session manager before the data
  // manager whose data was loaded with it.
  eval("~ScriptEngine $e; ~DastSessionManager $sm; ~DareDataManager $dm");
}

// A key of up to 8 characters from a small alphabet (shared prefixes) with UTF-8 letters.
std::string trie_key(std::mt19937& rng) {
  // The same key can arise in two ways, "ab" in one piece or "a" and then "b", which adds
  // duplicates. The letters outside ASCII take two or three bytes, so keys can share a prefix that
  // ends inside a character.
  static const char* const kLetters[] = {"a", "b", "c", "ab", "ä", "ß", "x", "€"};
  std::string key;
  const int n = 1 + static_cast<int>(rng() % 6);
  // The 8 is the length of kLetters; the two must change together.
  for (int i = 0; i < n; ++i) key += kLetters[rng() % 8];
  return key;
}

// The map decides what insert, size and exact search must answer. It knows no sequence search, so
// there the twin trie, given the same keys and sorted at the same moments, is the measure.
TEST_F(PltieScriptingOracle, StringTrieAnswersAsAMapAndSequenceAsTheKernel) {
  std::mt19937 rng(1670);
  for (int round = 0; round < 6; ++round) {
    const std::string t = eval("AceStringTrie");
    AceStringTrie twin;
    std::map<std::string, std::string> reference;
    const int keys = 20 + static_cast<int>(rng() % 200);
    for (int k = 0; k < keys; ++k) {
      const std::string key = trie_key(rng);
      // One value in four gets a tail of Tcl syntax, which must come back unchanged from a search
      // and correctly quoted inside a sequence list.
      const std::string value = "v" + std::to_string(rng() % 50) + (rng() % 4 ? "" : " {$[");
      // emplace leaves an existing entry alone, so the first value of a key stays. A repeated key
      // must therefore answer -1 and later searches must still find the first value.
      const bool fresh = reference.emplace(key, value).second;
      EXPECT_EQ(run({"AceStringTrie::insert", t, key, value}), fresh ? "0" : "-1") << key;
      (void)twin.add(key.c_str(), value.c_str());
      // Sorting at random moments means that keys are also inserted after a sort, and that
      // searches meet a trie that is sorted only in part.
      if (rng() % 10 == 0) {
        EXPECT_EQ(run({"AceStringTrie::sort", t}), "1");
        twin.sort();
      }
    }
    EXPECT_EQ(run({"AceStringTrie::get_size", t}), std::to_string(reference.size()));
    for (int probe = 0; probe < 200; ++probe) {
      // Probes come from the same generator as the keys, so they can hit as well as miss. A miss
      // shows as a failing command, not as an empty answer.
      const std::string key = trie_key(rng);
      auto it = reference.find(key);
      bool ok = false;
      const std::string got = run({"AceStringTrie::search", t, key}, &ok);
      if (it == reference.end()) {
        EXPECT_FALSE(ok) << key;
      } else {
        EXPECT_EQ(got, it->second) << key;
      }
    }
    for (int probe = 0; probe < 150; ++probe) {
      std::string text;
      const int parts = static_cast<int>(rng() % 5);
      // Up to four keys are run together without a gap, and with no parts the text is empty.
      for (int p = 0; p < parts; ++p) text += trie_key(rng);
      const int seq = static_cast<int>(rng() % 3);
      // The arena is handed to the kernel's search and must outlive the walk over the candidates
      // it returns.
      AceAttach arena;
      int query_length = 0;
      Tcl_Obj* expected = Tcl_NewObj();
      Tcl_IncrRefCount(expected);
      // The search runs once, in the loop's initialiser, so query_length is set before the first
      // row reads it and is the same in every row. No candidates leave the expected list empty.
      for (auto* c = twin.sequence(text.c_str(), seq, &arena, &query_length); c; c = c->next) {
        Tcl_Obj* row[] = {
            Tcl_NewStringObj(c->key, -1), Tcl_NewStringObj(static_cast<const char*>(c->value), -1),
            Tcl_NewIntObj(query_length), Tcl_NewIntObj(c->entry_length), Tcl_NewIntObj(c->score)};
        Tcl_ListObjAppendElement(nullptr, expected, Tcl_NewListObj(5, row));
      }
      EXPECT_EQ(run({"AceStringTrie::sequence", t, text, "-seq", std::to_string(seq)}),
                Tcl_GetString(expected))
          << text << " -seq " << seq;
      Tcl_DecrRefCount(expected);
    }
    // The twin and the map end with the round by themselves; the trie made by command lives until
    // it is deleted by its handle.
    eval("~AceStringTrie " + t);
  }
}

TEST_F(PltieScriptingOracle, HostFunctionsMakeWorkingEnginesAndSetTheScriptingReporter) {
  CaptureReporter capture;
  ScriptEngine* engine = create_tcl(interp, &capture);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), &capture);
  EXPECT_EQ(engine->set_precision(9), 9);
  // The precision set through the engine must be visible to scripts as a variable of the same
  // interpreter.
  EXPECT_EQ(eval("set pl_precision"), "9");
  EXPECT_EQ(engine->has_garbage_collection(), 0);
  eval("pl_log {from the script}");
  EXPECT_NE(capture.all().find("from the script"), std::string::npos) << capture.all();
  delete engine;
  // A null reporter must replace the earlier one with the default. The capture is a local of this
  // test, so a pointer to it must not remain behind.
  ScriptEngine* second = create_tcl(interp, nullptr);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), AceReporter::use_default());
  delete second;
}

TEST(PltieScriptingHost, AJavaEngineThatCannotStartThrowsAndKeepsNothing) {
  // In a child: were a Java VM found after all, it would stay in this process.
  ChildProcess child([](ChildProcess&) {
    setenv("JAVA_HOME", "/nonexistent/java/home", 1);
    CaptureReporter capture;
    try {
      ScriptEngine* engine =
          create_java("/nonexistent/program", nullptr, 16, nullptr, nullptr, &capture);
      delete engine;
      // The child's exit codes tell the outcomes apart: 2 when no exception came, 3 when the
      // scripting reporter is not the one passed in, 0 when the start threw and that reporter is
      // still set.
      return 2;
    } catch (const AceException&) {
    }
    return ScriptEngine::get_scripting_reporter() == &capture ? 0 : 3;
  });
  EXPECT_EQ(child.wait(), 0);
  ScriptEngine::set_scripting_reporter(nullptr);
}

}  // namespace
