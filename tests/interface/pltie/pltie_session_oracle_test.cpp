// The session commands against the kernel: one data set made by the package's fixture script,
// loaded once through the commands and once straight into a kernel session manager; the same
// seeded dialogue (searches of misspelt records, field updates, selects, multi-selects,
// suggestions, undo and redo) runs on both sessions, and every list form the face gives holds
// exactly the kernel result's values, position by position. Also the list form of results
// assembled in C++, the two query lists read into a query, and the module's life.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_session.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/text/tera_transform.h"
#include "pltie_fixture.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "testing/temp_dir.h"

namespace {

// ---- reading a list form

Tcl_Obj* at(Tcl_Obj* list, int i) {
  // An index past the end, or a value that is not a list, leaves e null; number() and text() turn
  // that null into a visible mismatch. The element is borrowed from the list and lives only as
  // long as the list does.
  Tcl_Obj* e = nullptr;
  Tcl_ListObjIndex(nullptr, list, i, &e);
  return e;
}
int length(Tcl_Obj* list) {
  // Stays -1 when the object cannot be read as a list, so a broken form never compares equal to an
  // empty one.
  int n = -1;
  Tcl_ListObjLength(nullptr, list, &n);
  return n;
}
long long number(Tcl_Obj* o) {
  // The sentinel stands for a missing element as well as for one that is no integer. Legitimate
  // values such as -1 for undetermined hits stay distinguishable from it.
  Tcl_WideInt v = -999999;
  if (!o || Tcl_GetWideIntFromObj(nullptr, o, &v) != TCL_OK) return -999999;
  return v;
}
std::string text(Tcl_Obj* o) {
  // A missing element reads differently from an empty string, so a list that is too short is not
  // mistaken for one holding an empty text.
  return o ? Tcl_GetString(o) : "<missing>";
}
std::string str(const char* s) {
  // The list form has no null: a null kernel string and an empty one both appear as {}, so both
  // are folded together before comparing.
  return s ? s : "";
}

// The list form's mapping and mode tables, written out again.
int shown_status(int status) {
  // This applies to candidates only. In the field header the raw status is expected, so one and
  // the same status 4 shows as 3 in an alternative and as 4 in the header.
  return status == 4 ? 3 : status == 2 ? 2 : 1;
}
std::string shown_mode(int mode) {
  if (mode == -1) return " ";
  // Modes 6 to 15 have no sign of their own and fall through to "-", which mode 0 also gives. Mode
  // 9 therefore shows as "-" here, while shown_code() tells it apart as "3".
  const std::string display[] = {"-", "#", "!", ">", "?", "<"};
  if (mode >= 0 && mode <= 5) return display[mode];
  if (mode == 16) return "+";
  if (mode == 17) return "*";
  return "-";
}
std::string shown_code(int mode) {
  // The position in the string is the mode: 3 gives ">", 6 gives "0", 13 gives "7", 17 gives "*".
  // Anything outside 0 to 17 gives a blank, including -1.
  const std::string codes = "-#!>?<0123456789+*";
  return mode >= 0 && mode < 18 ? codes.substr(static_cast<size_t>(mode), 1) : " ";
}

// What the list form and the kernel's result `k` say alike; the raw candidate statuses seen
// are counted into `statuses`.
void expect_list(Tcl_Obj* l, const DastResult* k, std::map<int, int>* statuses = nullptr) {
  // The fatal checks leave only this helper, not the calling test, so a caller's clean-up after it
  // still runs.
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(length(l), 3);
  Tcl_Obj* alts = at(l, 0);
  // The list form is flat, ordered by field and then by rank, and this counter is the running
  // position in it. With two alternatives in field 0 and three in field 1, the best of field 1
  // stands at position 2.
  int a = 0;
  for (int f = 0; f < k->get_num_fields(); ++f) {
    for (int r = 0; r < k->get_num_alts(f); ++r, ++a) {
      const DastCandidate* c = k->get_alt(f, r);
      Tcl_Obj* e = at(alts, a);
      ASSERT_EQ(length(e), 5) << "alternative " << a;
      EXPECT_EQ(number(at(e, 0)), f);
      EXPECT_EQ(text(at(e, 1)), str(c->rep));
      EXPECT_EQ(number(at(e, 2)), c->quality);
      EXPECT_EQ(number(at(e, 3)), shown_status(c->status)) << "status " << c->status;
      EXPECT_EQ(number(at(e, 4)), c->num_hits);
      if (statuses) ++(*statuses)[c->status];
    }
  }
  // The loop only proves that the kernel's candidates are there; this catches surplus entries
  // behind them.
  EXPECT_EQ(length(alts), a);

  // The header has fixed positions, so a value added to it shifts the indexes below and the
  // expected string in ListFormOfAssembledResults.
  Tcl_Obj* h = at(l, 1);
  ASSERT_EQ(length(h), 9);
  EXPECT_EQ(number(at(h, 0)), k->get_size_context());
  Tcl_Obj* fields = at(h, 1);
  ASSERT_EQ(length(fields), k->get_num_fields());
  for (int f = 0; f < k->get_num_fields(); ++f) {
    const DastStatus* st = k->get_field_status(f);
    Tcl_Obj* e = at(fields, f);
    ASSERT_EQ(length(e), 8);
    EXPECT_EQ(text(at(e, 0)), str(st->field_name));
    EXPECT_EQ(text(at(e, 1)), str(st->string));
    EXPECT_EQ(number(at(e, 2)), st->status);
    EXPECT_EQ(number(at(e, 3)), st->num_records);
    // The mode is given twice, as the display sign and as the one-character code, because the sign
    // alone does not identify modes 6 to 15.
    EXPECT_EQ(text(at(e, 4)), shown_mode(st->mode));
    EXPECT_EQ(text(at(e, 5)), shown_code(st->mode));
    EXPECT_EQ(number(at(e, 6)), st->best_qual);
    EXPECT_EQ(number(at(e, 7)), st->weight);
  }
  EXPECT_EQ(number(at(h, 2)), k->get_alt_field());
  EXPECT_EQ(number(at(h, 3)), k->get_can_undo());
  EXPECT_EQ(number(at(h, 4)), k->get_can_redo());
  EXPECT_EQ(number(at(h, 5)), k->get_category());
  EXPECT_EQ(text(at(h, 6)), str(k->get_rule()));
  EXPECT_EQ(text(at(h, 7)), str(k->get_reason()));
  EXPECT_EQ(number(at(h, 8)), k->get_max_suggs());

  Tcl_Obj* suggs = at(l, 2);
  ASSERT_EQ(length(suggs), k->get_num_suggs());
  for (int r = 0; r < k->get_num_suggs(); ++r) {
    const DastSuggestion* s = k->get_sugg(r);
    const DastRecord* rec = s->get_record();
    Tcl_Obj* e = at(suggs, r);
    ASSERT_EQ(length(e), 6);
    EXPECT_EQ(number(at(e, 0)), s->get_record_id());
    EXPECT_EQ(number(at(e, 1)), s->get_quality());
    EXPECT_EQ(text(at(e, 2)), str(s->get_record_info()));
    // A suggestion may come without a record; it then still has six elements, the last three being
    // empty lists.
    const int n = rec ? rec->get_num_fields() : 0;
    ASSERT_EQ(length(at(e, 3)), n);
    // Qualities and infos are all or nothing: one entry per field if the record carries them,
    // otherwise an empty list rather than a list of zeros or blanks.
    ASSERT_EQ(length(at(e, 4)), rec && rec->has_qualities() ? n : 0);
    ASSERT_EQ(length(at(e, 5)), rec && rec->has_field_infos() ? n : 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(text(at(at(e, 3), i)), str((*rec)[i]));
      if (rec->has_qualities()) EXPECT_EQ(number(at(at(e, 4), i)), rec->get_field_quality(i));
      if (rec->has_field_infos()) EXPECT_EQ(text(at(at(e, 5), i)), str(rec->get_field_info(i)));
    }
  }
}

class PltieSessionOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    // The braces keep a path with blanks together as one word for Tcl.
    eval(std::string("source {") + PLTIE_TEST_DIR + "/pltie_fixture.tcl}");
  }
  // The fixture's data set in the temp dir: the records in id order.
  std::vector<std::vector<std::string>> people(int n, int seed) {
    // The Tcl variable dir outlives this call: the load commands in the tests read $dir, so
    // people() has to run before them.
    eval("set dir {" + dir.path().string() + "}");
    eval("set records [lindex [pltie_people_set $dir " + std::to_string(n) + " " +
         std::to_string(seed) + "] 0]");
    std::vector<std::vector<std::string>> out;
    // The list is borrowed from the Tcl variable. It is copied into C++ strings before any further
    // script could set the variable anew.
    Tcl_Obj* records = Tcl_GetVar2Ex(interp, "records", nullptr, TCL_GLOBAL_ONLY);
    for (int i = 0; i < length(records); ++i) {
      std::vector<std::string> r;
      for (int f = 0; f < 3; ++f) r.push_back(text(at(at(records, i), f)));
      out.push_back(r);
    }
    return out;
  }
  // Runs the words; the result object, which must be there.
  Tcl_Obj* run(const std::vector<std::string>& words) {
    const int rc = eval_words(words);
    EXPECT_EQ(rc, TCL_OK) << words[0] << ": " << Tcl_GetStringResult(interp);
    // The object belongs to the interpreter and is replaced by the next command. A caller that
    // keeps it longer must take a reference first.
    return Tcl_GetObjResult(interp);
  }
  // An int command of the face against the kernel's code: a negative one fails.
  void answers_alike(const std::vector<std::string>& words, int code) {
    const int rc = eval_words(words);
    // For a failure only the Tcl error is required, not the code itself; from 0 upwards the result
    // must be the exact number.
    if (code < 0)
      EXPECT_NE(rc, TCL_OK) << words[0];
    else
      EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), std::to_string(code)) << words[0];
  }

  // gtest builds a new fixture object for each test, so every test writes and loads its data set
  // in a directory of its own.
  TempDir dir;
};

// A value with one letter changed, dropped or doubled.
std::string misspell(std::string w, std::mt19937& rng) {
  // Short values pass unchanged, as one edit would leave too little of them to match.
  if (w.size() <= 3) return w;
  // The position runs from 1 to the last letter, so the first letter always stays. For "berlin"
  // and position 1 the cases give for instance "bxrlin", "brlin" and "beerlin"; a replacement may
  // also hit the same letter and change nothing.
  const size_t at = 1 + rng() % (w.size() - 1);
  switch (rng() % 3) {
    case 0:
      w[at] = static_cast<char>('a' + rng() % 26);
      break;
    case 1:
      w.erase(at, 1);
      break;
    default:
      w.insert(at, 1, w[at]);
  }
  return w;
}

// Both sides live in one process. Each step draws its words once, runs the kernel call while the
// arguments are evaluated, and then hands the same words to the command. The two sessions keep
// their own state, so a difference in one step can carry on into later ones; the traces name the
// first step that failed.
TEST_F(PltieSessionOracle, SeededDialoguesAnswerAsTheKernel) {
  const auto records = people(3000, 7);
  ASSERT_EQ(records.size(), 3000u);
  const std::string d = dir.path().string();
  // Through the commands.
  eval("set dm [DareDataManager -rep [set quiet [AceReporter -handler list]]]");
  eval("set sm [DastSessionManager -timeout 60]");
  ASSERT_EQ(eval("DareDataManager::load $dm people.ldb $dir $dir 1 $sm 0"), "0");
  // Straight on the kernel.
  DareDataManager data(AceReporter::null());
  // Declared after the data manager and therefore destroyed before it, the same order in which the
  // Tcl side is torn down at the end. The timeout equals the one given to the command.
  DastSessionManager sessions(60, AceReporter::null());
  DareLdbFile ldb;
  ASSERT_GT(ldb.read_from_file("people.ldb", d.c_str(), d.c_str(), nullptr), 0);
  ASSERT_EQ(data.load(&ldb, 1, d.c_str(), false, &sessions, nullptr), 0);

  const char* const kFields[] = {"FIRST", "LAST", "CITY"};
  // APPROX stands twice to be drawn in two of seven cases. The signs "?" and "!" are there so that
  // the short spellings go through both sides too.
  const char* const kModes[] = {"APPROX", "APPROX", "EXACT", "COMPLETE", "EMPTY", "?", "!"};
  std::map<int, int> statuses;
  int results = 0;
  for (int type : {1, 7}) {
    SCOPED_TRACE("result type " + std::to_string(type));
    const std::string handle = eval(
        "set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm "
        "default 0]]");
    // The handle is resolved to the C++ object behind it so that the result type can be set on it
    // directly. The type name is the compiler's mangled form of DastSession*: P for pointer, then
    // the name's length 11 and the name.
    auto* face = static_cast<DastSession*>(tie_lookup(std::stoll(handle), "P11DastSession"));
    ASSERT_NE(face, nullptr);
    DastSession* kernel =
        sessions.get_session(sessions.create_session("default", false, nullptr), nullptr);
    ASSERT_NE(kernel, nullptr);
    face->set_result_type(type);
    kernel->set_result_type(type);

    // The fixed seed makes a failing step repeatable. Adding or removing a draw anywhere in the
    // loop changes all later steps of the dialogue.
    std::mt19937 rng(1000 + type);
    for (int step = 0; step < 100; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const auto& rec = records[rng() % records.size()];
      std::vector<std::string> q, m;
      for (int f = 0; f < 3; ++f) {
        // Three of four values go through misspell(), the fourth is taken as it is in the record.
        q.push_back(rng() % 4 ? misspell(rec[static_cast<size_t>(f)], rng) : rec[f]);
        m.push_back(kModes[rng() % 7]);
      }
      // Without this a query could be left with the city alone, or with no field at all.
      if (m[0] == "EMPTY" && m[1] == "EMPTY") m[1] = "APPROX";
      // These arrays point into q and m, which must stay unchanged and alive until the step's
      // kernel calls are done.
      const char* qs[] = {q[0].c_str(), q[1].c_str(), q[2].c_str()};
      const char* ms[] = {m[0].c_str(), m[1].c_str(), m[2].c_str()};
      // Braces make each value one list element, even if it is empty or holds a blank.
      const std::string ql = "{" + q[0] + "} {" + q[1] + "} {" + q[2] + "}";
      const std::string ml = m[0] + " " + m[1] + " " + m[2];
      const int field = static_cast<int>(rng() % 3);
      // The face's result of `words` against the kernel's `k` (none: the command fails too).
      auto same = [&](const std::vector<std::string>& words, std::unique_ptr<DastResult> k) {
        const int rc = eval_words(words);
        if (!k) {
          EXPECT_NE(rc, TCL_OK) << words[0];
          return;
        }
        ASSERT_EQ(rc, TCL_OK) << words[0] << ": " << Tcl_GetStringResult(interp);
        // The handle is copied out because the DastResult::list command overwrites the
        // interpreter's result.
        const std::string result = Tcl_GetStringResult(interp);
        Tcl_Obj* l = run({"DastResult::list", result});
        // Holds the list while it is being compared, independent of what becomes of the
        // interpreter's result.
        Tcl_IncrRefCount(l);
        expect_list(l, k.get(), &statuses);
        Tcl_DecrRefCount(l);
        ++results;
      };
      // Six equally likely draws: two lead to a search, and one each to an update, a select, an
      // undo or redo, and a multi-select.
      switch (rng() % 6) {
        case 0:
        case 1: {
          DareMultiQuery query(3, qs, ms);
          same({"DastSession::search", handle, ql, ml}, kernel->search(&query, 0, nullptr));
          break;
        }
        case 2: {
          const int mode = rng() % 2 ? DastOptions::APPROX : DastOptions::COMPLETE;
          // A beginning of two to four letters, as when a user is still typing; a shorter value is
          // simply taken whole.
          const std::string part = q[static_cast<size_t>(field)].substr(0, 2 + rng() % 3);
          same({"DastSession::update_result", handle, kFields[field], part,
                mode == DastOptions::APPROX ? "APPROX" : "complete"},
               kernel->update_result(kFields[field], part.c_str(), mode, nullptr));
          break;
        }
        case 3: {
          // Selecting yields only a code, so the suggest after it brings the changed session state
          // into a comparable list. The multi-select case works the same way.
          answers_alike({"DastSession::select", handle, kFields[field]},
                        kernel->select(kFields[field]));
          same({"DastSession::suggest", handle}, kernel->suggest(0, nullptr, 0, -1, nullptr));
          break;
        }
        case 4: {
          const bool with = rng() % 2;
          // There may be nothing to undo or redo at this point. If the kernel then returns no
          // result, same() expects the command to fail.
          if (rng() % 2)
            same({"DastSession::undo", handle, with ? "1" : "0"}, kernel->undo(with, nullptr));
          else
            same({"DastSession::redo", handle, with ? "1" : "0"}, kernel->redo(with, nullptr));
          break;
        }
        default: {
          DareMultiQuery query(3, qs, ms);
          answers_alike({"DastSession::multi_select", handle, ql, ml},
                        kernel->multi_select(&query, nullptr));
          same({"DastSession::suggest", handle}, kernel->suggest(0, nullptr, 0, -1, nullptr));
        }
      }
    }
  }
  // Each of the 2 x 100 steps gives at most one result, so fewer than 50 may end without one. This
  // keeps the test from passing on steps that all fail alike.
  EXPECT_GT(results, 150);
  // The dialogues met candidates inside and outside the context.
  EXPECT_GT(statuses.size(), 1u);
  eval("~DastSessionManager $sm; ~DareDataManager $dm; ~AceReporter $quiet");
}

// Upper-cases a text (or passes it on unchanged); "boom" throws, as a failing kernel step would.
class TestTransform : public TeraTransform {
 public:
  explicit TestTransform(bool upper) : upper_(upper) {}
  char* code(const char* text, AceAttach* arena) const override {
    // Only this exact text throws, so a test can choose by the query value which search fails.
    if (text && std::string(text) == "boom")
      throw AceException("Transform failed", "no '%s'", text);
    // A null text is coded as an empty string.
    char* out = arena->attach(text ? text : "");
    // With upper_ false the loop ends at once and the text goes out as it came in.
    for (char* p = out; upper_ && *p; ++p)
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return out;
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  // The copy keeps the upper_ setting, so it codes exactly like its source.
  TeraTransform* copy() const override { return new TestTransform(upper_); }

 private:
  bool upper_;
};

// A result transform applies unless the search delays it; a kernel exception is a Tcl error
// after which the session searches on.
TEST_F(PltieSessionOracle, DelayedTransformsAndKernelExceptions) {
  const auto records = people(300, 5);
  eval("set dm [DareDataManager -rep [set quiet [AceReporter -handler list]]]");
  eval("set sm [DastSessionManager]");
  ASSERT_EQ(eval("DareDataManager::load $dm people.ldb $dir $dir 0 $sm 0"), "0");
  const std::string handle = eval(
      "set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm "
      "default 0]]");
  auto* s = static_cast<DastSession*>(tie_lookup(std::stoll(handle), "P11DastSession"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->set_result_transform("FIRST", new TestTransform(true)), 0);
  // This one changes nothing in ordinary queries and is set only for its exception on "boom".
  ASSERT_EQ(s->set_query_transform("LAST", new TestTransform(false)), 0);
  const auto& r = records[42];
  eval("set q {" + r[0] + " " + r[1] + " " + r[2] + "}");
  std::string upper = r[0];
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The index path follows the list form: 2 the suggestions, 0 the first of them, 3 its strings, 0
  // the first name. Further down, 3 2 picks the city in the same way.
  EXPECT_EQ(eval("lindex [DastResult::list [DastSession::search $s $q {! ! !}]] 2 0 3 0"), upper);
  EXPECT_EQ(eval("lindex [DastResult::list [DastSession::search $s $q {! ! !} -delay_transform]] "
                 "2 0 3 0"),
            r[0]);
  // The exception of the query transform.
  const uint64_t handles = tie_registry_size();
  // The word "boom" stands in second place, the LAST field, where the query transform sees it and
  // throws.
  EXPECT_EQ(eval_words({"DastSession::search", handle, r[0] + " boom " + r[2], "! ! !"}),
            TCL_ERROR);
  EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("Transform failed"), std::string::npos);
  // The failed search must not leave a registered result behind, since no script would ever learn
  // its handle.
  EXPECT_EQ(tie_registry_size(), handles);
  EXPECT_EQ(eval("lindex [DastResult::list [DastSession::search $s $q {! ! !}]] 2 0 3 2"), r[2]);
  eval("~DastSessionManager $sm; ~DareDataManager $dm; ~AceReporter $quiet");
}

// Results assembled in C++, one case per row of the list form's tables.
TEST_F(PltieSessionOracle, ListFormOfAssembledResults) {
  auto* r = new DastResult(2, 0, 255, 100);
  // Candidates of field 1 in every context status; the undetermined one without hits.
  auto* alts = dast_array_new<DastCandidate>(3);
  // The three candidates cover the status mapping: grey shows as 2, orange as 1, green as 3. A hit
  // count of -1 is passed on as it is.
  alts[0].set(200, "grey", DastStatus::GREY, -1);
  alts[1].set(150, "orange", DastStatus::ORANGE, 7);
  alts[2].set(100, "green", DastStatus::GREEN, 3);
  ASSERT_EQ(r->set_field_alts(3, alts, 1, 1), 3);
  DastStatus* st = r->get_field_status(0);
  // One field gets a mode whose sign and code differ, "-" and "3"; the other gets -1, which is
  // blank in both places.
  st->mode = DastOptions::DETECT3;
  r->get_field_status(1)->mode = -1;
  ASSERT_EQ(r->add_suggs(2, 0), 2);
  DastRecord* with = r->get_sugg(0)->get_record();
  ASSERT_EQ(with->set_string(0, "anna"), 0);
  // Only the first record gets a quality and an info, each for one field. Its lists then cover
  // both fields, {201 0} and {{} info}, while the second record shows two empty lists.
  ASSERT_GE(with->set_quality(0, 201), 0);
  ASSERT_GE(with->set_field_info(1, "info"), 0);
  r->get_sugg(0)->record_id = 5;
  ASSERT_EQ(r->get_sugg(1)->get_record()->set_string(1, "berlin"), 0);
  // Registering the pointer under its type name gives it a handle, so the command can be called on
  // it as on a search result.
  ASSERT_EQ(tie_declare("P10DastResult", r), 0);
  ASSERT_EQ(eval_words({"DastResult::list", std::to_string(tie_handle_of(r))}), TCL_OK);
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp)),
            "{{1 grey 200 2 -1} {1 orange 150 1 7} {1 green 100 3 3}} "
            "{-1 {{{} {} 0 0 - 3 0 1} {{} {} 4 0 { } { } 200 1}} 0 1 1 0 {} ALL_OK 2} "
            "{{5 0 {} {anna {}} {201 0} {{} info}} {0 0 {} {{} berlin} {} {}}}");
  // Listing a result takes it out of the registry, so its handle works only once. Only the address
  // is looked up here; r must not be dereferenced any more.
  EXPECT_EQ(tie_type(static_cast<const void*>(r)), nullptr);
}

// The two query lists of a three-field query: one row per pair.
TEST_F(PltieSessionOracle, QueryListsFillTheQuery) {
  struct Row {
    const char* queries;
    const char* modes;
    int rc;
    std::vector<int> want_modes;
    std::vector<std::string> want_queries;  // "<none>" for no query
  };
  const Row rows[] = {
      {"a b c", "APPROX - NOOP", 0, {4, 0, -1}, {"a", "<none>", "c"}},
      {"a b c", "empty NULL null", 0, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"a b c", "NONE none noop", 0, {-1, -1, -1}, {"a", "b", "c"}},
      // A mode the kernel does not name fills nothing, wherever it stands ("#" is no call
      // name, though ARRAYOP shows as it).
      {"a b c", "? ? xyz", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"a b c", "Exact ? ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"a b c", "? # ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"a b c", "? {} ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"{a b} {} c", "! < 7", 0, {2, 5, 13}, {"a b", "", "c"}},
      {"a b c", "+ * >", 0, {16, 17, 3}, {"a", "b", "c"}},
      {"a b", "? ? ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"a b c", "? ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"{a", "? ? ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
      {"a b c", "? ? ? ?", -1, {0, 0, 0}, {"<none>", "<none>", "<none>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.queries) + " / " + row.modes);
    Tcl_Obj* q = Tcl_NewStringObj(row.queries, -1);
    Tcl_Obj* m = Tcl_NewStringObj(row.modes, -1);
    // New objects start with no reference. Holding one on each keeps them valid through the call
    // and makes the release below free them.
    Tcl_IncrRefCount(q);
    Tcl_IncrRefCount(m);
    // A new query for each row, so that the zeros and missing queries expected of a failing row
    // cannot be hidden by values of the row before.
    DareMultiQuery query(3);
    EXPECT_EQ(populate_multi_query(interp, &query, q, m), row.rc);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(query.get_mode(i), row.want_modes[static_cast<size_t>(i)]) << i;
      const char* got = query.get_query(i);
      EXPECT_EQ(got ? std::string(got) : "<none>", row.want_queries[static_cast<size_t>(i)]) << i;
    }
    Tcl_DecrRefCount(q);
    Tcl_DecrRefCount(m);
  }
  // The interpreter's result is left alone.
  EXPECT_STREQ(Tcl_GetStringResult(interp), "");
}

// Cancelling a module removes its commands and reports how many; a repeated cancel finds none left
// and gives 0. pltie_alive() then has to bring the commands of both modules back into the same
// interpreter.
TEST_F(PltieSessionOracle, ModulesCancelOnceAndComeBack) {
  TieModule* session = tie_find_module("tie_session");
  TieModule* result = tie_find_module("tie_session_result");
  ASSERT_NE(session, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(session->cancel(), session->count);
  EXPECT_EQ(session->cancel(), 0);
  EXPECT_EQ(result->cancel(), result->count);
  EXPECT_EQ(eval("info commands DastSession*"), "");
  EXPECT_EQ(pltie_alive(interp), 0);
  // These are exact totals, so adding or removing a command in either group means adjusting the
  // number here.
  EXPECT_EQ(eval("llength [info commands DastSession::*]"), "126");
  EXPECT_EQ(eval("llength [info commands DastResult::*]"), "41");
}

}  // namespace
