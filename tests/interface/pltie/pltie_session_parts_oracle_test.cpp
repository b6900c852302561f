// A result value by value against the kernel: results of seeded searches walked through the
// accessor commands give the values of the list form of a second copy of the same cached
// result, and the same seeded editing sequences applied through the commands and straight on
// kernel results leave results whose list forms are equal and answer with the same codes.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_session_result.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/temp_dir.h"

namespace {

// The list form rebuilt from the accessor commands, with the differences the accessors have:
// a missing string is an error where the list shows "", an undetermined hit count an error
// where it shows -1, and the raw context status where it shows the mapped one.
constexpr const char* kWalk = R"tcl(
proc or_empty {script} { if {[catch {uplevel 1 $script} v]} { return "" }; return $v }
proc or_none {script} { if {[catch {uplevel 1 $script} v]} { return -1 }; return $v }
proc shown {status} { expr {$status == 4 ? 3 : $status == 2 ? 2 : 1} }
proc walk {r} {
    set alts {}
    set nf [DastResult::get_num_fields $r]
    for {set f 0} {$f < $nf} {incr f} {
        for {set k 0} {$k < [DastResult::get_num_alts_field $r $f]} {incr k} {
            set c [DastResult::get_alt_field $r $f $k]
            lappend alts [list $f [or_empty {DastCandidate::get_rep $c}] \
                              [DastCandidate::get_quality $c] \
                              [shown [DastCandidate::get_status $c]] \
                              [or_none {DastCandidate::get_num_hits $c}]]
        }
    }
    set statuses {}
    for {set f 0} {$f < $nf} {incr f} {
        set st [DastResult::get_field_status $r $f]
        lappend statuses [list {} \
                              [or_empty {DastStatus::get_string $st}] \
                              [DastStatus::get_status $st] [DastStatus::num_records $st] \
                              [DastStatus::get_mode $st] {} [DastStatus::best_cand $st] {}]
    }
    set header [list [or_none {DastResult::get_size_context $r}] $statuses \
                    [DastResult::get_curr_field $r] [DastResult::can_undo $r] \
                    [DastResult::can_redo $r] [DastResult::get_category $r] \
                    [DastResult::get_rule $r] [DastResult::get_reason $r] {}]
    set suggs {}
    for {set k 0} {$k < [DastResult::get_num_suggs $r]} {incr k} {
        set s [DastResult::get_sugg $r $k]
        set infos {}
        for {set f 0} {$f < [llength [DastSuggestion::get_rep $s]]} {incr f} {
            lappend infos [DastSuggestion::get_field_info $s $f]
        }
        lappend suggs [list [DastSuggestion::get_record_id $s] [DastSuggestion::get_quality $s] \
                           [DastSuggestion::get_record_info $s] [DastSuggestion::get_rep $s] \
                           [DastSuggestion::get_qualities $s] $infos]
    }
    list $alts $header $suggs
}
# The list form with the values the accessors do not give blanked: the name, mode code and
# weight of a status entry, the total, and field infos of records without them.
proc comparable {l} {
    lassign $l alts header suggs
    set statuses [lmap st [lindex $header 1] {
        lreplace [lreplace [lreplace $st 7 7 {}] 5 5 {}] 0 0 {}
    }]
    set header [lreplace [lreplace $header 8 8 {}] 1 1 $statuses]
    set suggs [lmap s $suggs {
        set n [llength [lindex $s 3]]
        if {[llength [lindex $s 5]] == 0} { lset s 5 [lrepeat $n {}] }
        set s
    }]
    list $alts $header $suggs
}
)tcl";

// Fixture for both tests. The procs walk and comparable are defined in the interpreter before each
// test body, and of() leads from a handle back to the kernel object, so that a result held by the
// script and one held in C++ can be brought to the same list text.
class PltieSessionParts : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    // The braces keep Tcl from splitting or substituting anything in the directory's path.
    eval(std::string("source {") + PLTIE_TEST_DIR + "/pltie_fixture.tcl}");
    eval(kWalk);
  }
  // The result behind a handle the face gave.
  DastResult* of(const std::string& handle) {
    // The type text is the mangled name of DastResult*: P for a pointer, then 10 for the length of
    // the name that follows. It has to match the type under which the handle was registered.
    return static_cast<DastResult*>(tie_lookup(std::stoll(handle), "P10DastResult"));
  }
  // The fresh list object is held by one reference while it is read. Its text is copied into a
  // std::string first, since Tcl_GetString points into the object, which the decrement may free.
  static std::string form(const DastResult* r) {
    Tcl_Obj* l = dast_result_list(r);
    Tcl_IncrRefCount(l);
    std::string s = Tcl_GetString(l);
    Tcl_DecrRefCount(l);
    return s;
  }
  // Runs the words: the answer, or "error" when the command fails.
  std::string answer(const std::vector<std::string>& words) {
    // All failures become the one word "error", so a caller learns that a command failed but not
    // with which code.
    if (eval_words(words) != TCL_OK) return "error";
    return Tcl_GetStringResult(interp);
  }

  TempDir dir;
};

TEST_F(PltieSessionParts, AccessorsWalkAsTheListFormShows) {
  eval("set dir {" + dir.path().string() + "}");
  eval("set records [lindex [pltie_people_set $dir 1500 7] 0]");
  // The reporter's handle is kept in $quiet within the same script, because the data manager uses
  // the reporter and it has to be deleted last.
  eval("set dm [DareDataManager -rep [set quiet [AceReporter -handler list]]]");
  eval("set sm [DastSessionManager -timeout 60]");
  ASSERT_EQ(eval("DareDataManager::load $dm people.ldb $dir $dir 1 $sm 0"), "0");
  int walked = 0, with_alts = 0;
  // Four types of twelve steps each make the 48 walks counted at the end. Each type gets a new
  // session of the same manager, so no cached result carries over from one type to the next.
  for (int type : {1, 3, 4, 7}) {
    SCOPED_TRACE("result type " + std::to_string(type));
    const std::string s = eval(
        "set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm "
        "default 0]]");
    // The result type is set on the kernel object itself, so the script's handle is looked up once
    // here. $s stays defined in the interpreter for the steps below.
    auto* session = static_cast<DastSession*>(tie_lookup(std::stoll(s), "P11DastSession"));
    ASSERT_NE(session, nullptr);
    session->set_result_type(type);
    eval("pltie_srand " + std::to_string(type));
    for (int step = 0; step < 12; ++step) {
      // Two of three draws misspell a value. The first mode is changed from EMPTY to APPROX, so at
      // least one field takes part in the search. Half of the steps also try a select, whose
      // failure is swallowed by catch. The script answers with the query and modes, which serve as
      // the trace of a failing step.
      const std::string search = eval(
          "set rec [lindex $records [pltie_rand [llength $records]]]\n"
          "set q [lmap v $rec {expr {[pltie_rand 3] ? [pltie_misspell $v] : $v}}]\n"
          "set modes [lmap v $rec {lindex {APPROX COMPLETE EXACT EMPTY} [pltie_rand 4]}]\n"
          "if {[lindex $modes 0] eq {EMPTY}} { lset modes 0 APPROX }\n"
          "DastResult::list [DastSession::search $s $q $modes]\n"
          "if {[pltie_rand 2]} { catch {DastSession::select $s [lindex {FIRST LAST CITY} "
          "[pltie_rand 3]]} }\n"
          "list $q $modes");
      SCOPED_TRACE(search);
      // Nothing changes the session between these two calls, so both results show the same cached
      // state. One is read by the accessors and the other by the list command, so neither way of
      // reading can influence the other.
      const std::string a = eval("set a [DastSession::suggest $s]");
      const std::string b = eval("set b [DastSession::suggest $s]");
      // The comparison adds 0 or 1. The check after the loops needs one step with alternatives,
      // since walk would otherwise have compared empty lists of them throughout.
      with_alts += of(a)->get_num_alts(of(a)->get_alt_field()) > 0;
      EXPECT_EQ(eval("walk $a"), eval("comparable [DastResult::list $b]"));
      eval("~DastResult $a");
      ++walked;
    }
  }
  EXPECT_EQ(walked, 48);
  EXPECT_GT(with_alts, 0);
  // Deleted in the reverse order of creation: the session manager, the data manager, then the
  // reporter that the data manager was given.
  eval("~DastSessionManager $sm; ~DareDataManager $dm; ~AceReporter $quiet");
}

// One seeded edit, through the commands on `handle` and straight on `k`; `other_face` and
// `other_kernel` are a second pair of equal results for the joins (consumed by them).
struct Edits {
  std::mt19937 rng;
  int n_fields;
};

// Gives k its content at once and writes the same edits as Tcl commands on $var into script, to be
// run by the caller. Each random value is drawn once and used on both sides, which is what makes
// the two results equal. An ASSERT in here leaves this function but not its caller.
void fill(DastResult* k, std::mt19937* rng, int n_fields, std::vector<std::string>* script,
          const std::string& var) {
  // So few values make duplicates frequent, which gives the dedup and group edits something to
  // work on. Suggestions draw from all five, while the alternatives below draw from the first four
  // and so are not set to an empty string.
  const char* const kValues[] = {"x", "y", "z", "x|y", ""};
  const int n = static_cast<int>((*rng)() % 7);
  script->push_back("DastResult::add_suggs $" + var + " " + std::to_string(n));
  ASSERT_EQ(k->add_suggs(n, -1), n);
  for (int i = 0; i < n; ++i) {
    // Qualities run from 100 to 245 in steps of 5, as 100 + 29 * 5 = 245, so equal qualities occur
    // often and the order of ties is tested too.
    const int q = 100 + static_cast<int>((*rng)() % 30) * 5;
    // All edits of one suggestion go into one script line, because they share the variable t. The
    // braces around each value keep an empty string a word of its own.
    std::string line = "set t [DastResult::get_sugg $" + var + " " + std::to_string(i) +
                       "]; DastSuggestion::set_quality $t " + std::to_string(q);
    ASSERT_EQ(k->get_sugg(i)->set_quality(q), q);
    for (int f = 0; f < n_fields; ++f) {
      const char* v = kValues[(*rng)() % 5];
      line += "; DastSuggestion::set_rep $t " + std::to_string(f) + " {" + v + "}";
      ASSERT_EQ(k->get_sugg(i)->set_rep(f, v), 0);
    }
    script->push_back(line);
  }
  for (int f = 0; f < n_fields; ++f) {
    const int m = static_cast<int>((*rng)() % 4);
    script->push_back("DastResult::add_cands $" + var + " " + std::to_string(f) + " " +
                      std::to_string(m));
    ASSERT_EQ(k->add_cands(f, m), 0);
    for (int i = 0; i < m; ++i) {
      const char* v = kValues[(*rng)() % 4];
      const int q = static_cast<int>((*rng)() % 256);
      script->push_back("set c [DastResult::get_alt_field $" + var + " " + std::to_string(f) + " " +
                        std::to_string(i) + "]; DastResult::set_rep $" + var + " $c {" + v +
                        "}; DastResult::set_quality $" + var + " $c " + std::to_string(q));
      k->set_rep(k->get_alt(f, i), v);
      k->set_quality(k->get_alt(f, i), q);
    }
  }
}

TEST_F(PltieSessionParts, SeededEditsAnswerAsTheKernel) {
  // The seed is fixed and this one generator feeds everything, so an added or removed draw changes
  // all rounds that follow it.
  std::mt19937 rng(164);
  int steps = 0, changed = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int n_fields = 1 + static_cast<int>(rng() % 3);
    // The command below is given the field count alone. The comparison of the list forms after
    // filling shows whether its result agrees with the one built here from all four arguments.
    auto k = std::make_unique<DastResult>(n_fields, 0, 255, 2147483647);
    std::vector<std::string> script;
    fill(k.get(), &rng, n_fields, &script, "r");
    eval("set r [DastResult " + std::to_string(n_fields) + "]");
    for (const std::string& line : script) eval(line);
    const std::string r = eval("set r");
    ASSERT_EQ(form(of(r)), form(k.get()));
    for (int step = 0; step < 10; ++step, ++steps) {
      const int n = k->get_num_suggs();
      // Ranks reach one below and two past the last valid one. With n = 4 the draw is 0 to 6, so a
      // is -1 to 5 while the valid ranks are 0 to 3. The field f is -1 or a valid field.
      const int a = static_cast<int>(rng() % static_cast<unsigned>(n + 3)) - 1;
      const int b = static_cast<int>(rng() % static_cast<unsigned>(n + 3)) - 1;
      const int f = static_cast<int>(rng() % static_cast<unsigned>(n_fields + 1)) - 1;
      const std::string as = std::to_string(a), bs = std::to_string(b), fs = std::to_string(f);
      const std::string before = form(k.get());
      std::string face;
      // Kernel calls without a return value leave this at 0, so their commands have to answer "0".
      int code = 0;
      const unsigned op = rng() % 15;
      SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + as + " " +
                   bs + " " + fs);
      switch (op) {
        case 0:
          face = answer({"DastResult::cut", r, as});
          code = k->cut(a);
          break;
        // The kernel's return value is dropped and code stays 0, so the command has to answer "0"
        // even for field -1.
        case 1:
          // Fields and ranks out of range are ignored.
          face = answer({"DastResult::cut_cands", r, fs, bs});
          (void)k->cut_cands(f, b);
          break;
        case 2:
          face = answer({"DastResult::remove_cand", r, as});
          code = k->remove_cand(a);
          break;
        case 3:
          face = answer({"DastResult::remove_sugg", r, as});
          code = k->remove_sugg(a);
          break;
        case 4:
          face = answer({"DastResult::add_suggs", r, std::to_string(b + 1), as});
          code = k->add_suggs(b + 1, a);
          break;
        case 5:
          face = answer({"DastResult::filter", r, fs, "x"});
          code = k->filter(f, "x");
          break;
        case 6:
          // Both sides run in one process and share the generator behind std::rand. Seeding it
          // again with the same number before the second call gives both shuffles the same
          // sequence; otherwise the kernel's would go on where the command's ended.
          std::srand(static_cast<unsigned>(step + 1));
          face = answer({"DastResult::shuffle_suggs", r, as, bs});
          std::srand(static_cast<unsigned>(step + 1));
          code = k->shuffle_suggs(a, b);
          break;
        case 7:
          face = answer({"DastResult::swap_suggs", r, as, bs});
          k->swap_suggs(a, b);
          break;
        case 8:
          face = answer({"DastResult::move_sugg", r, as, bs});
          k->move_sugg(a, b);
          break;
        case 9:
          face = answer({"DastResult::resort", r});
          code = k->resort();
          break;
        case 10:
          face = answer({"DastResult::dedup_cands", r, fs});
          code = k->dedup_cands(f);
          break;
        case 11:
          face = answer({"DastResult::dedup_suggs", r, fs});
          code = k->dedup_suggs(f);
          break;
        case 12:
          face = answer({"DastResult::group_suggs", r, fs});
          code = k->group_suggs(f);
          break;
        default: {
          // A second pair, sometimes of another field count, joined into both.
          const int other_fields = rng() % 4 ? n_fields : n_fields % 3 + 1;
          // Three draws in four keep the field count. Otherwise 1 becomes 2, 2 becomes 3 and 3
          // becomes 1, so the counts then differ for certain and the join meets unequal results.
          auto ko = std::make_unique<DastResult>(other_fields, 0, 255, 2147483647);
          std::vector<std::string> other;
          fill(ko.get(), &rng, other_fields, &other, "o");
          eval("set o [DastResult " + std::to_string(other_fields) + "]");
          for (const std::string& line : other) eval(line);
          const std::string o = eval("set o");
          const char* join = op == 13 ? "DastResult::concat" : "DastResult::merge";
          face = answer({join, r, o});
          code = op == 13 ? k->concat(ko.get()) : k->merge(ko.get());
          // Code 0 means that the join consumed the second result. The unique_ptr must then let go
          // or it would delete the object again, and the script's handle must be dead. After any
          // other code both sides still own theirs: ident answers with the handle itself, the
          // script deletes $o, and ko is freed at the end of the block.
          if (code == 0) {
            ko.release();  // the kernel deleted it
            EXPECT_EQ(answer({"DastResult::ident", o}), "error");
          } else {
            EXPECT_EQ(answer({"DastResult::ident", o}), o);
            eval("~DastResult $o");
          }
        }
      }
      // A negative code must show as a failed command, any other code as the same number.
      EXPECT_EQ(face, code < 0 ? "error" : std::to_string(code));
      const std::string now = form(k.get());
      EXPECT_EQ(form(of(r)), now);
      changed += now != before;
    }
    eval("~DastResult $r");
  }
  // Of the 600 steps more than 150 must have changed the result, so a walk of mostly refused edits
  // does not pass.
  EXPECT_GT(changed, steps / 4);
}

}  // namespace
