// The counting, row and context commands of the sessions against the kernel: the fixture's data
// set loaded once through the commands and once straight into a kernel session manager; both
// sessions walk the same seeded contexts (searches, selects, clears), then count with options
// drawn at random, cross count and page through rows, and every list form the face gives equals
// the list form of the kernel's own result text for text. A count option read into the wrong
// place of the request shows as a different result.

#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_result.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "pltie_twin_set.h"
#include "support/tie/tie_registry.h"
#include "testing/temp_dir.h"

namespace {

// The list form's text of a kernel result.
std::string list_text(const DastResult* r) {
  Tcl_Obj* l = dast_result_list(r);
  Tcl_IncrRefCount(l);
  std::string out = Tcl_GetString(l);
  Tcl_DecrRefCount(l);
  return out;
}

class PltieSessionCountOracle : public PltieTwinSet {
 protected:
  void SetUp() override {
    load_twin("pltie_people_set $dir 3000 7");
    if (HasFatalFailure()) return;
    handle = eval(
        "set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm "
        "default 0]]");
    kernel = sessions.get_session(sessions.create_session("default", false, nullptr), nullptr);
    ASSERT_NE(kernel, nullptr);
  }
  void TearDown() override {
    eval("~DastSessionManager $sm; ~DareDataManager $dm; ~AceReporter $quiet");
  }

  // The face's answer to `words` against the kernel's result `k` (none: the command fails as
  // well); whether there was a result.
  bool same(const std::vector<std::string>& words, std::unique_ptr<DastResult> k) {
    const int rc = eval_words(words);
    if (!k) {
      EXPECT_NE(rc, TCL_OK) << words[0];
      return false;
    }
    EXPECT_EQ(rc, TCL_OK) << words[0] << ": " << Tcl_GetStringResult(interp);
    if (rc != TCL_OK) return false;
    const std::string result = Tcl_GetStringResult(interp);
    EXPECT_EQ(eval_words({"DastResult::list", result}), TCL_OK);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), list_text(k.get())) << words[0];
    return true;
  }

  // One step of a seeded context on both sessions: a search, a select or a clear.
  void walk(std::mt19937& rng) {
    const char* const kFields[] = {"FIRST", "LAST", "CITY"};
    const auto& rec = records[rng() % records.size()];
    const std::string f = kFields[rng() % 3];
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string q = rec[rng() % 3].substr(0, 3);
        const std::string field = kFields[rng() % 3];
        const int mode = rng() % 2 ? DastOptions::COMPLETE : DastOptions::APPROX;
        ASSERT_EQ(eval_words({"DastSession::update", handle, field, q,
                              mode == DastOptions::COMPLETE ? "COMPLETE" : "APPROX"}) == TCL_OK,
                  kernel->update(field.c_str(), q.c_str(), mode, false, nullptr) >= 0);
        ASSERT_EQ(eval_words({"DastSession::select", handle, field}) == TCL_OK,
                  kernel->select(field.c_str()) >= 0);
        break;
      }
      case 2:
        ASSERT_EQ(eval_words({"DastSession::clear", handle, f}) == TCL_OK,
                  kernel->clear(f.c_str(), false, nullptr) >= 0);
        break;
      default:
        ASSERT_EQ(eval_words({"DastSession::clear_all", handle}) == TCL_OK,
                  kernel->clear_all() >= 0);
    }
  }

  std::string handle;
  DastSession* kernel = nullptr;
};

TEST_F(PltieSessionCountOracle, CountsWithRandomOptionsAnswerAsTheKernel) {
  const char* const kFields[] = {"FIRST", "LAST", "CITY"};
  const char* const kModes[] = {"EMPTY", "APPROX", "COMPLETE", "EXACT"};
  const char* const kRelations[] = {"SUM", "MIN", "MAX", "DEDUP", "NONE"};
  std::mt19937 rng(4242);
  int results = 0, candidates = 0;
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    walk(rng);
    const int field = static_cast<int>(rng() % 3);
    const int mode = static_cast<int>(rng() % 4);
    const auto& rec = records[rng() % records.size()];
    const std::string query = mode == 0 ? "" : rec[static_cast<size_t>(field)].substr(0, 4);
    std::vector<std::string> words = {"DastSession::count", handle};
    DastSession::CountRequest r;
    r.query = query.c_str();
    r.mode = DastOptions::get_call_mode(kModes[mode]);
    auto chance = [&] { return rng() % 3 == 0; };
    auto flag = [&](const char* name, bool* to) {
      if (chance()) {
        words.push_back(name);
        *to = true;
      }
    };
    // Ints drawn from [lo, hi]; without the option the kernel sees the face's default.
    auto number = [&](const char* name, int lo, int hi, int def) {
      if (!chance()) return def;
      const int v = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
      words.push_back(name);
      words.push_back(std::to_string(v));
      return v;
    };
    flag("-freq_sort", &r.freq_sort);
    flag("-reverse", &r.reverse);
    flag("-group", &r.group);
    std::string relation = "SUM", related;
    if (chance()) {
      relation = kRelations[rng() % 5];
      words.insert(words.end(), {"-relation", relation});
    }
    if (rng() % 6 == 0) {
      related = rng() % 4 ? kFields[rng() % 3] : "NOFIELD";
      words.insert(words.end(), {"-related", related});
    }
    r.relation = relation.c_str();
    r.rel_field = related.empty() ? nullptr : related.c_str();
    flag("-disable_blank", &r.disable_blank);
    r.dedup_aliases = number("-dedup_aliases", 0, 1, 0) != 0;
    r.group_equidistant = number("-group_equidistant", 0, 1, 0) != 0;
    flag("-collapse_numeric", &r.collapse);
    r.enforce_groups = number("-enforce_groups", -1, 8, -1);
    r.remove_empty = number("-remove_empty", -1, 1, -1) != 0;
    r.min_value = number("-min_value", 120, 250, -1);
    r.max_alt = number("-num_cands", 1, 40, -1);
    r.max_dist = number("-max_dist", 0, 80, -1);
    // The options in another order than the kernel's: the face reads them by name.
    std::vector<std::string> shuffled(words.begin() + 2, words.end());
    words.resize(2);
    words.insert(words.end(), {kFields[field], query, kModes[mode]});
    words.insert(words.end(), shuffled.begin(), shuffled.end());
    std::unique_ptr<DastResult> k = kernel->count(kFields[field], r, nullptr);
    const int n = k ? k->get_num_alts(field) : 0;
    if (same(words, std::move(k))) {
      ++results;
      candidates += n;
    }
  }
  EXPECT_GT(results, 100);
  EXPECT_GT(candidates, 200);
}

TEST_F(PltieSessionCountOracle, CrossCountsAndRowsAnswerAsTheKernel) {
  const char* const kModes[] = {"EMPTY", "APPROX", "COMPLETE", "EXACT"};
  const char* const kSorts[] = {"+LAST -CITY", "FIRST", "<CITY", ">LAST -FIRST", "-CITY +FIRST"};
  const char* const kAbstr[] = {"MIN", "MAX", "DEFAULT", "min"};
  std::mt19937 rng(777);
  int crossed = 0, rows = 0;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    walk(rng);
    if (step % 2 == 0) {
      const auto& rec = records[rng() % records.size()];
      std::vector<std::string> q, m;
      bool freq[3], rev[3];
      std::string fl, rl;
      for (int f = 0; f < 3; ++f) {
        q.push_back(rec[static_cast<size_t>(f)].substr(0, 2 + rng() % 3));
        m.push_back(kModes[rng() % 4]);
        freq[f] = rng() % 2;
        rev[f] = rng() % 2;
        fl += (f ? " " : "") + std::to_string(freq[f] ? 1 + rng() % 3 : 0);
        rl += (f ? " " : "") + std::to_string(rev[f] ? -1 : 0);
      }
      const char* qs[] = {q[0].c_str(), q[1].c_str(), q[2].c_str()};
      const char* ms[] = {m[0].c_str(), m[1].c_str(), m[2].c_str()};
      DareMultiQuery query(3, qs, ms);
      const bool with_freq = rng() % 2, with_rev = rng() % 2, no_blank = rng() % 2;
      const int max_alt = rng() % 3 ? 250 : 1 + static_cast<int>(rng() % 20);
      std::vector<std::string> words = {"DastSession::cross_count", handle,
                                        "{" + q[0] + "} {" + q[1] + "} {" + q[2] + "}",
                                        m[0] + " " + m[1] + " " + m[2]};
      if (with_freq) words.insert(words.end(), {"-freq_sort", fl});
      if (with_rev) words.insert(words.end(), {"-reverse", rl});
      if (no_blank) words.push_back("-no_blank");
      if (max_alt != 250) words.insert(words.end(), {"-max_alt", std::to_string(max_alt)});
      if (same(words, kernel->cross_count(&query, with_freq ? freq : nullptr,
                                          with_rev ? rev : nullptr, max_alt, no_blank, nullptr)))
        ++crossed;
    } else {
      std::string list;
      if (rng() % 3) {
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
          const int a = 1 + static_cast<int>(rng() % 3000);
          list += (k ? "|" : "") + std::to_string(a);
          if (rng() % 2) list += "-" + std::to_string(a + static_cast<int>(rng() % 30));
        }
      }
      std::vector<std::string> words = {"DastSession::get_row", handle, list};
      const char* keys = nullptr;
      if (rng() % 4) {
        keys = kSorts[rng() % 5];
        words.insert(words.end(), {"-sort_field", keys});
      }
      const int from = rng() % 2 ? static_cast<int>(rng() % 20) : 0;
      const int to = rng() % 2 ? from + static_cast<int>(rng() % 50) : -1;
      const bool reverse = rng() % 2;
      const char* abstr = "DEFAULT";
      if (rng() % 2) {
        abstr = kAbstr[rng() % 4];
        words.insert(words.end(), {"-sort_abstr", abstr});
      }
      if (from) words.insert(words.end(), {"-from", std::to_string(from)});
      if (to != -1) words.insert(words.end(), {"-to", std::to_string(to)});
      if (reverse) words.push_back("-reverse");
      const int mode = reverse && std::string(abstr) == "DEFAULT" ? 8 : get_sort_mode(abstr);
      if (same(words, kernel->get_row(list.c_str(), keys, from, to, reverse, mode, nullptr)))
        ++rows;
    }
  }
  EXPECT_GT(crossed, 40);
  EXPECT_GT(rows, 40);
}

// A script's set of external objects handed to the templates: the references a session lends
// search as the object's own handles do, are refused by the destructor, withdrawn by the delete
// command and erased with the session; the set outlives its holder in the templates.
TEST_F(PltieSessionCountOracle, ExternalReferencesAreLentBySessions) {
  eval("set words [file join $dir words.txt]; set f [open $words w]");
  eval("foreach {id w} {1 sun 2 flower 3 sunflower} { puts $f [format \"%08x\t%s\" $id $w] }");
  eval("close $f; set a [TeraAuto [get_debug_map]]; TeraAuto::make $a $words");
  eval("TeraAuto::dump $a [file join $dir words.auto]; ~TeraAuto $a");
  const std::string x = eval("set x [DastExternalObject]");
  ASSERT_EQ(eval("DastExternalObject::add $x w [file join $dir words.auto]"), "0");
  ASSERT_EQ(eval("DastSessionManager::set_external_objects $sm $x"), "0");
  eval(
      "set t [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm "
      "default 0]]");
  const std::string ref = eval("set ref [DastSession::get_external_auto_ref $t w]");
  EXPECT_EQ(eval("TeraResult::list [TeraAuto::exact $ref sun]"),
            eval("set b [TeraAuto [get_debug_map]]; TeraAuto::load $b [file join $dir words.auto];"
                 "set l [TeraResult::list [TeraAuto::exact $b sun]]; ~TeraAuto $b; set l"));
  EXPECT_NE(eval_words({"DastSession::get_external_edit_ref", eval("set t"), "w"}), TCL_OK);
  EXPECT_NE(eval_words({"~TeraAuto", ref}), TCL_OK);
  EXPECT_EQ(eval("del_external_auto_ref $ref"), "0");
  EXPECT_NE(eval_words({"TeraAuto::ident", ref}), TCL_OK);
  // The holder goes; the set stays with the templates and their sessions. The reference lent
  // again gets a new handle (a name given back stays stale), the same for every session.
  eval("~DastExternalObject $x");
  const std::string again = eval("DastSession::get_external_auto_ref $t w");
  EXPECT_NE(again, ref);
  EXPECT_EQ(tie_lookup(std::stoll(ref), "P8TeraAuto"), nullptr);
  const std::string other = eval(
      "DastSession::get_external_auto_ref [DastSessionManager::get_session $sm "
      "[DastSessionManager::create_session $sm default 0]] w");
  EXPECT_EQ(other, again);
  // A reference a template lent goes when the template takes another set.
  eval("set own [DastSession [DastSessionManager::get_base_recall $sm default] 0]");
  eval("DastSession::config_session $own $pltie_template");
  eval("DastSessionManager::add_template $sm mine $own");
  eval("set y [DastExternalObject]; DastExternalObject::add $y w [file join $dir words.auto]");
  eval("DastSessionManager::set_external_objects $sm $y");
  const std::string lent = eval("DastSession::get_external_auto_ref $own w");
  eval("~DastExternalObject $y");
  ASSERT_EQ(eval("set z [DastExternalObject]; DastSessionManager::set_external_objects $sm $z"),
            "0");
  EXPECT_EQ(tie_lookup(std::stoll(lent), "P8TeraAuto"), nullptr);
  eval("~DastExternalObject $z");
  // The sessions' end takes the lent handle with them.
  EXPECT_NE(tie_lookup(std::stoll(again), "P8TeraAuto"), nullptr);
  eval("~DastSessionManager $sm; set sm [DastSessionManager]");
  EXPECT_EQ(tie_lookup(std::stoll(again), "P8TeraAuto"), nullptr);
}

// A session fills a teaser with what a field's current result matched: the same matches, and so
// the same marked texts, as the kernel session's fill of a twin teaser.
TEST_F(PltieSessionCountOracle, FilledTeasersMarkAsTheKernelsDo) {
  const char* const kFields[] = {"FIRST", "LAST", "CITY", "NOSUCH"};
  std::mt19937 rng(4242);
  int filled = 0, marked = 0;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Each step from an empty session, so the field's result is its own query's alone.
    ASSERT_EQ(eval_words({"DastSession::clear_all", handle}), TCL_OK);
    ASSERT_GE(kernel->clear_all(), 0);
    const size_t which = rng() % 4;
    const std::string field = kFields[which];
    if (which < 3 && rng() % 4 != 0) {
      // Most steps give the field a current result first: a part of one of its values.
      const auto& rec = records[rng() % records.size()];
      const std::string q = rec[which].substr(0, 3 + rng() % 3);
      const bool approx = rng() % 2;
      ASSERT_EQ(
          eval_words({"DastSession::update", handle, field, q, approx ? "APPROX" : "COMPLETE"}),
          TCL_OK);
      ASSERT_GE(
          kernel->update(field.c_str(), q.c_str(),
                         approx ? DastOptions::APPROX : DastOptions::COMPLETE, false, nullptr),
          0);
    }
    const bool with_alias = rng() % 2;
    const int kBounds[] = {0, 200, 240, 254};
    const int min_value = kBounds[rng() % 4];
    // Long enough for a text of many records, so that every match shows in one teaser.
    const std::string t = eval("DastTeaser -max_length 1000000 [get_debug_map]");
    TeraTeaser twin(tie_debug_map(), "<b>", "</b>", 1000000);
    std::vector<std::string> words = {"DastSession::fill_teaser", handle};
    if (with_alias) words.push_back("-with_alias");
    words.insert(words.end(), {"-min_value", std::to_string(min_value), t, field});
    ASSERT_EQ(eval_words(words), TCL_OK) << Tcl_GetStringResult(interp);
    const int rc = kernel->fill_teaser(&twin, field.c_str(), with_alias, min_value);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), std::to_string(rc));
    filled += twin.num_matches() > 0;
    std::string text;
    std::mt19937 pick(static_cast<unsigned>(step));
    for (int k = 0; k < 400; ++k) {
      const auto& rec = records[pick() % records.size()];
      text += rec[0] + " " + rec[1] + " " + rec[2] + ". ";
    }
    AceAttach arena;
    const char* want = twin.generate(text.c_str(), &arena, false, false, -1);
    ASSERT_EQ(eval_words({"DastTeaser::generate", t, text}), TCL_OK);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), want ? want : "");
    marked += want && std::string(want).find("<b>") != std::string::npos;
    eval("~DastTeaser " + t);
  }
  // The steps must have filled teasers that mark something, or the comparison says nothing.
  EXPECT_GT(filled, 5);
  EXPECT_GT(marked, 5);
}

}  // namespace
