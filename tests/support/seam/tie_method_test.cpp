/*
 * Drives a method whose scoring, preparing, marking and clean-up are Tcl routines, using small
 * procedures that leave their arguments in Tcl globals. A test configures a method with routine
 * names, asks it for a query, and then reads both the C++ result and the globals to see which
 * routine ran and with what. Later tests send the method through its stored form: written by hand,
 * read back, mapped, damaged, or held back until scripts are trusted. The detect-level option
 * sets, the trust flag and the method interpreter are shared beyond one method, so tests that
 * change them rely on the fixture's destructor or put them back themselves.
 */
#include "support/seam/tie_method.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_string_trie.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "tie_engine_fixture.h"

namespace {

using C = DastOptions;
using QueryPtr = std::unique_ptr<TeraQuery, void (*)(TeraQuery*)>;

// Takes over the reference that the handle held and gives it back with unref() when the pointer
// dies. Closing a scope or calling reset() therefore ends the query at a known point, after which
// a test can look at what del recorded.
QueryPtr own(TeraQueryRef q) {
  return QueryPtr(q.release(), [](TeraQuery* p) {
    if (p) p->unref();
  });
}

// The method interpreter with routines that record how they were called, and "test_score", the
// kernel's own scorer: test_score mode map query candidate, through the registered map handle.
class TieMethodTest : public TieEngineFixture {
 protected:
  TieMethodTest() {
    // The routines return values that tell them apart. cmp answers the candidate's length, so
    // "Roberta" must score 7, while other answers 7 for everything, so a 7 for "abc" can only come
    // from other. The doubled backslashes in mark reach Tcl as \[ and \], which keeps the brackets
    // as text instead of a command substitution.
    Tcl_CreateObjCommand(interp, "test_score", cmd_score, nullptr, nullptr);
    eval(
        "proc cmp {mode map q c} { set ::seen [list $mode $q $c]; return [string length $c] }\n"
        "proc prep {mode map q} { return prepared<$q> }\n"
        "proc del {q} { lappend ::deleted $q }\n"
        "proc mark {mode map q c} { return \\[$c\\] }\n"
        "proc big {args} { return 1000 }\n"
        "proc negative {args} { return -5 }\n"
        "proc text {args} { return abc }\n"
        "proc boom {args} { error bang }\n"
        "proc other {mode map q c} { return 7 }\n"
        "proc scored {mode map q c} { test_score $mode $map $q $c }");
  }
  // Both settings are static and would outlive the test. Resetting them here also covers a test
  // that an ASSERT ends early; otherwise a later test could find a detect level already set, or
  // stored routines allowed to run.
  ~TieMethodTest() override {
    DetectModeResource<TieRecallOptions>::reset();
    DastAliasGenerator::set_trusted_scripts(false);
  }

  // Options are applied after init() has given the method its map. With null options the method
  // has its map but no routine names, for tests that configure it themselves.
  static std::unique_ptr<TieMethod> method(const char* options) {
    auto m = std::make_unique<TieMethod>();
    m->init(TeraMap::get_nospace_map());
    if (options) EXPECT_EQ(m->configure_recall_options(options), 0) << options;
    return m;
  }

  // The TeraEval mode a call's one-character form stands for in the oracle.
  static int eval_mode(char code) {
    // Only the exact and prefix forms have a case of their own; every other form, such as the '?'
    // of APPROX, is scored by edit distance.
    switch (code) {
      case '!':
        return TeraEval::EXACT;
      case '>':
        return TeraEval::PREFIX;
      default:
        return TeraEval::LEVENSHTEIN;
    }
  }

  static int cmd_score(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_WideInt handle = 0;
    // objv[0] is the command word itself, so four arguments make an objc of 5. The map arrives as
    // the decimal text of its handle.
    if (objc != 5 || Tcl_GetWideIntFromObj(interp, objv[2], &handle) != TCL_OK) return TCL_ERROR;
    // The lookup names the expected type, and a null answer becomes a script error before the map
    // is used. Scoring through this command therefore also shows that the method registered its
    // map and passed the right handle.
    auto* map = static_cast<const TeraMap*>(tie_lookup(handle, tie_type_name<TeraMap*>()));
    if (!map) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("no map handle", -1));
      return TCL_ERROR;
    }
    TeraStandardQuery q(Tcl_GetString(objv[3]), eval_mode(Tcl_GetString(objv[1])[0]),
                        TeraEval::MAXIMUM, map, 0);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(q.compare(Tcl_GetString(objv[4]))));
    return TCL_OK;
  }

  AceAttach arena;
};

TEST_F(TieMethodTest, RegisteredWithItsOptionParser) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("tie"));
  ASSERT_TRUE(dynamic_cast<TieMethod*>(m.get()));
  EXPECT_STREQ(m->get_name(), "TIE");
  EXPECT_EQ(m->is_parallelizable(), 0);
  // The method only compares strings and keeps none, so lookup() has no result to give and make()
  // refuses even before a reader matters.
  EXPECT_EQ(m->lookup("x", C::APPROX, nullptr).get(), nullptr);
  EXPECT_EQ(m->make(static_cast<TeraReader*>(nullptr), 0, nullptr, "f"),
            DastBaseMethod::kCannotKeepStrings);
  EXPECT_NE(dast_recall_options_parser("tie", nullptr), nullptr);
  EXPECT_EQ(TieMethod_init(), 1);
  // No build options exist.
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_build_options("-x 1", nullptr), -1);
  EXPECT_EQ(m->configure_build_options(nullptr, nullptr), -1);
}

TEST_F(TieMethodTest, QueriesCallTheirRoutines) {
  struct Case {
    const char* name;
    const char* options;
    int call;
    const char* candidate;
    int quality;
    const char* seen;     // ::seen after compare ("<unset>": cmp not called)
    const char* shown;    // display of the candidate
    const char* deleted;  // ::deleted after the query is gone
  };
  // In "prepared", prep turns Bob into prepared<Bob>; cmp then receives that text as its query,
  // and del receives the same text at the end. Scores are held within 0 to 255: 1000 becomes 255,
  // -5 becomes 0, and an answer that is no integer counts as 0. The mode word of "no call" is a
  // single space, which a Tcl list shows as { }.
  const Case cases[] = {
      {"cmp only", "-cmp cmp", C::APPROX, "Roberta", 7, "? Bob Roberta", "Roberta", "<unset>"},
      {"prepared", "-cmp cmp -prep prep -del del", C::APPROX, "Rob", 3, "? prepared<Bob> Rob",
       "Rob", "prepared<Bob>"},
      {"marked", "-cmp cmp -mark mark", C::EXACT, "Rob", 3, "! Bob Rob", "[Rob]", "<unset>"},
      {"detect level form", "-cmp cmp", C::DETECT3, "x", 1, "3 Bob x", "x", "<unset>"},
      {"no call", "-cmp cmp", C::NOOP, "xy", 2, "{ } Bob xy", "xy", "<unset>"},
      {"above 255", "-cmp big", C::APPROX, "x", 255, "<unset>", "x", "<unset>"},
      {"below 0", "-cmp negative", C::APPROX, "x", 0, "<unset>", "x", "<unset>"},
      {"no integer", "-cmp text", C::APPROX, "x", 0, "<unset>", "x", "<unset>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tcl globals last from one case to the next, and del appends to its list, so traces of the
    // previous case would otherwise be taken for this one's.
    eval("unset -nocomplain ::seen ::deleted");
    auto m = method(c.options);
    // DETECT3 reads the shared level, which is set to the same routines here.
    if (c.call == C::DETECT3)
      ASSERT_EQ(DetectModeResource<TieRecallOptions>::set_custom_opts(C::DETECT3, c.options), 3);
    {
      // The query lives in a block of its own because del runs only when the query goes; ::deleted
      // is read after the block closes.
      QueryPtr q = own(m->eval(static_cast<C::Call>(c.call), "Bob", nullptr));
      ASSERT_TRUE(q);
      EXPECT_EQ(q->compare(c.candidate), c.quality);
      EXPECT_EQ(var("seen"), c.seen);
      const char* shown = q->display(c.candidate, &arena);
      EXPECT_STREQ(shown, c.shown);
      // This compares addresses, not text: without a marking routine, display() must hand back the
      // candidate pointer itself rather than a copy.
      if (std::string(c.shown) == c.candidate) EXPECT_EQ(shown, c.candidate);  // unchanged
      // Marking left the routine word to cmp.
      if (std::string(c.options).find("mark") != std::string::npos) {
        // Clearing ::seen first makes sure that the value checked comes from the compare() after
        // display(), not from the one before it.
        eval("unset -nocomplain ::seen");
        q->compare("Ro");
        EXPECT_EQ(var("seen"), "! Bob Ro");
      }
    }
    EXPECT_EQ(var("deleted"), c.deleted);
  }
}

// A query for a detect level takes its routines from the set shared by all methods of this kind,
// other calls from the method's own set. For "abc" the shared routine answers 7 and the method's
// own 3, so the score shows which set was used.
TEST_F(TieMethodTest, DetectLevelsUseTheSharedSets) {
  auto m = method("-cmp cmp");
  ASSERT_EQ(DetectModeResource<TieRecallOptions>::set_custom_opts(C::DETECT5, "-cmp other"), 5);
  QueryPtr level = own(m->eval(C::DETECT5, "q", nullptr));
  EXPECT_EQ(level->compare("abc"), 7);
  // A level never set is empty: its routine word names no command.
  QueryPtr unset = own(m->eval(C::DETECT2, "q", nullptr));
  // Asking for the query succeeds even so; the missing routine only shows when it is first called.
  // This needs DETECT2 to be unset, which holds because the destructor resets the levels after
  // each test.
  EXPECT_THROW(unset->compare("abc"), AceException);
  QueryPtr own_set = own(m->eval(C::APPROX, "q", nullptr));
  EXPECT_EQ(own_set->compare("abc"), 3);
  EXPECT_STREQ(m->get_recall_options(C::DETECT5).cmp(), "other");
  EXPECT_STREQ(m->get_recall_options(C::EXACT).cmp(), "cmp");
}

TEST_F(TieMethodTest, UnknownRoutinesAreNamedAndNothingIsLookedUpWithoutInterpreter) {
  auto m = method(nullptr);
  try {
    (void)m->configure_recall_options("-cmp cmp -prep nosuch -mark gone");
    FAIL() << "unknown routines accepted";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, TieRecallOptions::kUnknown);
    // The message lists every unknown name in one go, and leaves out cmp, which does exist.
    EXPECT_EQ(message_of(e), "nosuch, gone");
  }
  // A malformed option is answered with -1, whereas an unknown routine name throws; callers have
  // to handle both.
  EXPECT_EQ(m->configure_recall_options("-bogus 1"), -1);
  tie_method_alive(nullptr);
  // Names can only be checked against an interpreter. Without one the check answers -1, yet
  // configuring still succeeds and keeps the unchecked name.
  EXPECT_EQ(m->recall_options().check_commands(), -1);
  EXPECT_EQ(m->configure_recall_options("-cmp nosuch"), 0);
  EXPECT_STREQ(m->recall_options().cmp(), "nosuch");
  tie_method_alive(interp);
  // "{}" and a missing name are no routine.
  EXPECT_EQ(m->configure_recall_options("-cmp {}"), 0);
  EXPECT_EQ(m->recall_options().cmp(), nullptr);
  EXPECT_EQ(m->recall_options().prep(), nullptr);
}

TEST_F(TieMethodTest, TclErrorsRaiseTheirConditionsButNotInDel) {
  struct Case {
    const char* options;
    const char* cond;
  };
  // Each row fails at a different stage and must carry that stage's condition. The mark row gets
  // past compare(), since its cmp works, and fails in display().
  const Case cases[] = {{"-cmp cmp -prep boom", TieQuery::kPrepError},
                        {"-cmp boom", TieQuery::kCompareError},
                        {"-cmp cmp -mark boom", TieQuery::kMarkError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto m = method(c.options);
    try {
      QueryPtr q = own(m->eval(C::APPROX, "Bob", nullptr));
      q->compare("x");
      q->display("x", &arena);
      FAIL() << "no failure";
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, c.cond);
      EXPECT_NE(message_of(e).find("bang"), std::string::npos) << message_of(e);
    }
  }
  // The del routine runs while the owning pointer is being destroyed. An exception leaving that
  // destructor would terminate the program, so the Tcl error has to end inside the query.
  auto m = method("-cmp cmp -del boom");
  { QueryPtr q = own(m->eval(C::APPROX, "Bob", nullptr)); }
  // The interpreter is still usable.
  EXPECT_EQ(eval("expr {1 + 1}"), "2");
}

TEST_F(TieMethodTest, OtherThreadsGetACleanFailure) {
  auto m = method("-cmp cmp");
  QueryPtr q = own(m->eval(C::APPROX, "Bob", nullptr));
  std::string cond;
  std::thread other([&] {
    // The exception must be caught on the worker itself, because one that escapes a std::thread
    // terminates the program. Reading cond is in order only after join().
    try {
      q->compare("x");
    } catch (const AceException& e) {
      cond = e.cond;
    }
  });
  other.join();
  EXPECT_EQ(cond, kTieWrongThread);
  EXPECT_EQ(q->compare("xy"), 2);
}

// Each call mode reaches the routine as its one-character form (the DETECT levels read their
// shared sets, which stay as they are here).
TEST_F(TieMethodTest, ModeWordOfEveryCallMode) {
  // The character at position n is the form of call number n. The digits stand at positions 6 to
  // 15 and keep the later forms in place although the detect levels are skipped.
  const std::string forms = "-#!>?<0123456789+*";
  auto m = method("-cmp cmp");
  for (int call = 0; call < C::kNumCalls; ++call) {
    if (call >= C::DETECT0 && call <= C::DETECT9) continue;
    QueryPtr q = own(m->eval(static_cast<C::Call>(call), "Bob", nullptr));
    ASSERT_TRUE(q) << call;
    eval("unset -nocomplain ::seen");
    q->compare("x");
    EXPECT_EQ(eval("lindex $::seen 0"), forms.substr(static_cast<size_t>(call), 1)) << call;
  }
}

TEST_F(TieMethodTest, ScoresAsTheKernelScorerOnRandomCandidates) {
  auto m = method("-cmp scored");
  // A fixed seed and plain remainders, instead of a library distribution, give the same words on
  // every platform, so a failure can be repeated. Five letters and short lengths, 2 to 6 for
  // queries and 1 to 7 for candidates, make near matches frequent.
  std::mt19937 rng(17);
  const char* letters = "abcde";
  auto word = [&](int n) {
    std::string w;
    for (int i = 0; i < n; ++i) w += letters[rng() % 5];
    return w;
  };
  const C::Call calls[] = {C::APPROX, C::EXACT, C::COMPLETE};
  for (int round = 0; round < 30; ++round) {
    const std::string query = word(2 + static_cast<int>(rng() % 5));
    const C::Call call = calls[rng() % 3];
    QueryPtr tie = own(m->eval(call, query.c_str(), nullptr));
    TeraStandardQuery plain(query.c_str(), eval_mode(C::modeCode[call]), TeraEval::MAXIMUM,
                            TeraMap::get_nospace_map(), 0);
    for (int k = 0; k < 20; ++k) {
      const std::string cand = word(1 + static_cast<int>(rng() % 7));
      ASSERT_EQ(tie->compare(cand.c_str()), plain.compare(cand.c_str()))
          << query << " ~ " << cand << " in " << call;
    }
  }
}

TEST_F(TieMethodTest, ReconfigureCopiesNamesAndMapNotStoredObjects) {
  auto source = method("-cmp cmp -mark mark");
  TeraMap lower(TeraMap::get_nospace_map());
  lower.token_map[static_cast<int>('A')] = 'a';
  source->init(&lower);
  source->set_flags(5);
  TieMethod target;
  EXPECT_EQ(target.reconfigure(source.get()), 0);
  EXPECT_EQ(target.flags(), 5);
  EXPECT_STREQ(target.recall_options().cmp(), "cmp");
  EXPECT_STREQ(target.recall_options().mark(), "mark");
  EXPECT_EQ(target.get_map()->token_map[static_cast<int>('A')], 'a');
  // The cast picks the overload for a null pointer. Null and a method of another kind are both
  // refused with -1.
  EXPECT_EQ(target.reconfigure(static_cast<const DastBaseMethod*>(nullptr)), -1);
  std::unique_ptr<DastBaseMethod> regexp(MagicConstructor<DastBaseMethod>::create("regexp"));
  EXPECT_EQ(target.reconfigure(regexp.get()), -1);
}

// A TIE block with a map and stored objects, written field by field.
std::vector<uint8_t> stored_block(int32_t count) {
  AceIdMap ids;
  AceStringTrie trie;
  const AceWrap* objects[] = {&ids, &trie};
  std::vector<uint8_t> out(1 << 16);
  AceFile f;
  f.init_write(out.data(), static_cast<int64_t>(out.size()));
  // Order of the block: method tag, flags, map, options tag, the four routine names, the object
  // count, then a name and a tagged object for each stored one. The reader takes the fields in
  // this order, so a change to the format has to be made here too.
  f.put_int(static_cast<int>(magic_number(TieMethod::kMagic)));
  f.put_int(3);
  EXPECT_SETUP(TeraMap::get_nospace_map()->save(&f));
  EXPECT_SETUP(f.put_magic(TieRecallOptions::kMagic));
  for (const char* name : {"cmp", "prep", "mark", "del"}) f.put_string(name);
  f.put_int(count);
  // The count is written as given, but at most two objects follow. A count of 17 thus makes a
  // block that claims more than it holds.
  for (int i = 0; i < count && i < 2; ++i) {
    f.put_string(i == 0 ? "ids" : "trie");
    objects[i]->save_with_magic(&f);
  }
  // Cuts the buffer to what was written, so that the block can be compared byte for byte with a
  // saved method.
  out.resize(static_cast<size_t>(f.get_position()));
  return out;
}

TEST_F(TieMethodTest, StoredBlockRoundTripsReadAndMapped) {
  const std::vector<uint8_t> bytes = stored_block(2);
  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  // get_large() consumes the method's tag to choose the class, so read() starts at the flags.
  // Whoever reads a block directly has to take the tag off first.
  std::unique_ptr<DastBaseMethod> read(MagicConstructor<DastBaseMethod>::produce(in.get_large()));
  auto* tie = dynamic_cast<TieMethod*>(read.get());
  ASSERT_TRUE(tie);
  ASSERT_EQ(tie->read(&in), 0);
  EXPECT_EQ(tie->flags(), 3);
  const TieRecallOptions& o = tie->recall_options();
  EXPECT_STREQ(o.cmp(), "cmp");
  EXPECT_STREQ(o.prep(), "prep");
  EXPECT_STREQ(o.mark(), "mark");
  EXPECT_STREQ(o.del(), "del");
  ASSERT_EQ(o.stored_count(), 2);
  EXPECT_STREQ(o.stored_type(0), typeid(AceIdMap*).name());
  EXPECT_STREQ(o.stored_type(1), typeid(AceStringTrie*).name());
  // Saved again: the same bytes; and through a file and a mapping the same method.
  EXPECT_EQ(method_test::saved(*tie), bytes);
  for (method_test::Mode mode : {method_test::kFile, method_test::kMapped}) {
    method_test::Loaded again = method_test::round_trip(*tie, mode);
    ASSERT_EQ(again.rc, 0) << mode;
    auto* back = dynamic_cast<TieMethod*>(again.method.get());
    EXPECT_EQ(back->mapped(), mode == method_test::kMapped);
    EXPECT_EQ(back->recall_options().stored_count(), 2);
    EXPECT_EQ(method_test::saved(*back), bytes);
  }
  // The stored objects become global variables holding registered handles; the first already
  // registered ends the walk.
  ASSERT_EQ(o.init_vars(), 0);
  for (int i = 0; i < 2; ++i) {
    const std::string handle = var(o.stored_name(i));
    EXPECT_STREQ(tie_type(std::stoll(handle)), o.stored_type(i));
  }
  eval("unset ::ids ::trie");
  // Only the second object is unregistered. The walk meets the first one, still registered, and
  // stops there, so neither variable is set again, not even the one for the trie.
  tie_erase(o.stored(1));
  ASSERT_EQ(o.init_vars(), 0);
  EXPECT_EQ(var("ids"), "<unset>");
  EXPECT_EQ(var("trie"), "<unset>");
  tie_erase(o.stored(0));
  tie_method_alive(nullptr);
  EXPECT_EQ(o.init_vars(), -1);
  tie_method_alive(interp);
  EXPECT_EQ(tie->init_vars(), 0);
  EXPECT_STREQ(tie_type(static_cast<const void*>(tie->get_map())), tie_type_name<TeraMap*>());
}

TEST_F(TieMethodTest, DamagedBlocksLeaveTheMethodAsNew) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> too_many = stored_block(17);
  std::vector<uint8_t> cut = stored_block(2);
  cut.resize(cut.size() - 9);
  std::vector<uint8_t> tag = stored_block(0);
  // The options' tag follows the flags and the map: find it and spoil it.
  const int tmrop = magic_number(TieRecallOptions::kMagic);
  // The search steps by four bytes, so it relies on the tag standing at a multiple of four.
  // Flipping a single bit is enough to make it a different tag.
  for (size_t i = 0; i + 4 <= tag.size(); i += 4)
    if (std::memcmp(&tag[i], &tmrop, 4) == 0) {
      tag[i] ^= 0x20;
      break;
    }
  const Case cases[] = {{"17 stored objects", too_many}, {"cut", cut}, {"tag", tag}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AceFile in;
    EXPECT_SETUP(in.init_read(c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
    in.get_large();
    TieMethod m;
    EXPECT_EQ(m.read(&in), -1);
    // The block carries flags of 3, so a 0 here shows that values read before the failure are not
    // kept.
    EXPECT_EQ(m.flags(), 0);
    EXPECT_EQ(m.recall_options().cmp(), nullptr);
    EXPECT_EQ(m.recall_options().stored_count(), 0);
  }
  // A stored count of 16 is still read (only its two objects are present: cut, refused).
  AceFile ok;
  const std::vector<uint8_t> zero = stored_block(0);
  EXPECT_SETUP(ok.init_read(zero.data(), static_cast<int64_t>(zero.size())));
  ok.get_large();
  TieMethod m;
  EXPECT_EQ(m.read(&ok), 0);
}

TEST_F(TieMethodTest, RoutinesReadFromAFileRunOnlyWhenScriptsAreTrusted) {
  auto configured = method("-cmp cmp");
  method_test::Loaded l = method_test::round_trip(*configured, method_test::kBuffer);
  ASSERT_EQ(l.rc, 0);
  CaptureReporter rep;
  // Trust is asked when a query is made, not when the block is read: reading succeeds, eval()
  // reports and gives no query, and the same loaded method works as soon as the flag is set.
  EXPECT_EQ(l.method->eval(C::APPROX, "Bob", &rep).get(), nullptr);
  EXPECT_NE(rep.all().find("'cmp' read from a file is not run"), std::string::npos) << rep.all();
  DastAliasGenerator::set_trusted_scripts(true);
  QueryPtr q = own(l.method->eval(C::APPROX, "Bob", &rep));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->compare("abcd"), 4);
  // A configuration given afterwards is the caller's own again.
  DastAliasGenerator::set_trusted_scripts(false);
  ASSERT_EQ(l.method->configure_recall_options("-cmp other"), 0);
  QueryPtr configured_q = own(l.method->eval(C::APPROX, "Bob", &rep));
  ASSERT_TRUE(configured_q);
  EXPECT_EQ(configured_q->compare("abcd"), 7);
}

// A query has to keep hold of its routine names and prepared text itself. With the method gone it
// still scores, and its release still passes prepared<Bob> to del.
TEST_F(TieMethodTest, QueryOutlivesItsMethod) {
  auto m = method("-cmp cmp -prep prep -del del");
  QueryPtr q = own(m->eval(C::APPROX, "Bob", nullptr));
  m.reset();
  EXPECT_EQ(q->compare("abc"), 3);
  q.reset();
  EXPECT_EQ(var("deleted"), "prepared<Bob>");
}

}  // namespace
