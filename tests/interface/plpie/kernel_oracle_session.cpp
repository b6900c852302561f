// The kernel's answers on sessions for the face's tests (see kernel_oracle_session.h): the same
// dialogue as the face's, made on a kernel session over the same saved base.

#include "kernel_oracle_session.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel_oracle_base.h"

namespace {

// Plays a scripted list of steps on a kernel session and records one JSON answer per step.
// dialogue_answer loads the base, sets the session up from a template or a field list, and passes
// each step to Dialogue::step, which handles searches, selections and counts itself and leaves
// settings to settings_step. Steps share the session and the last result, so their order matters.
// An answer is a return code, a setting's value, a dumped result, or "none" where no result came
// back.
const char* text_or_null(const nlohmann::json& value, std::string* keep) {
  // Null leaves keep untouched.
  if (value.is_null()) return nullptr;
  *keep = value.get<std::string>();
  // The pointer reaches into keep, so the caller's string must stay alive and unchanged until the
  // kernel call is done.
  return keep->c_str();
}

// The query of a step's strings and modes: EMPTY positions without their string.
std::unique_ptr<DareMultiQuery> multi_query(const nlohmann::json& strings,
                                            const nlohmann::json& modes) {
  // The number of positions comes from modes, so strings needs at least as many entries.
  auto q = std::make_unique<DareMultiQuery>(static_cast<int>(modes.size()));
  for (size_t i = 0; i < modes.size(); ++i) {
    const int mode = modes[i].get<int>();
    (void)q->set_mode(static_cast<int>(i), mode);
    // Read even for mode 0, where it is not used: the request still needs a string at that
    // position, as a null would throw here.
    const std::string s = strings[i].get<std::string>();
    (void)q->set_query(static_cast<int>(i), mode == 0 ? nullptr : s.c_str());
  }
  return q;
}

// Holds the session without owning it, so the session must outlive the dialogue.
struct Dialogue {
  DastSession* s;
  std::unique_ptr<DastResult> last;  // the last result handed out, for cache_last

  nlohmann::json handed(std::unique_ptr<DastResult> r) {
    // An absent result leaves last as it was, so cache_last can still hand over the one before.
    if (!r) return "none";
    // Dumped before the move, which empties r. The assignment below then frees the previous result
    // if it was not cached.
    nlohmann::json out = oracle_result_dump(*r);
    last = std::move(r);
    return out;
  }

  nlohmann::json step(const nlohmann::json& st) {
    AceReporter* rep = AceReporter::use_default();
    const std::string op = st[0].get<std::string>();
    // Returns a temporary string, so str(i).c_str() is good only within the statement that uses
    // it.
    auto str = [&](size_t i) { return st[i].get<std::string>(); };
    // Storage for nullable or longer-lived texts; they must outlast the kernel call that gets
    // their pointers.
    std::string a, b;
    // The query object is a temporary as well and is freed once the whole statement, search
    // included, is done.
    if (op == "search")
      return handed(s->search(multi_query(st[1], st[2]).get(), st[3].get<int>(), rep));
    if (op == "multi_select") return s->multi_select(multi_query(st[1], st[2]).get(), rep);
    if (op == "cross_count") {
      std::vector<char> freq, rev;
      for (const auto& v : st[3]) freq.push_back(v.get<int>() != 0);
      for (const auto& v : st[4]) rev.push_back(v.get<int>() != 0);
      // The session takes plain bool arrays, and std::vector<bool> cannot supply one because it
      // packs its bits. The extra element keeps the arrays from being empty when the step lists no
      // flags.
      std::unique_ptr<bool[]> f(new bool[freq.size() + 1]), r(new bool[rev.size() + 1]);
      for (size_t i = 0; i < freq.size(); ++i) f[i] = freq[i];
      for (size_t i = 0; i < rev.size(); ++i) r[i] = rev[i];
      return handed(s->cross_count(multi_query(st[1], st[2]).get(), f.get(), r.get(),
                                   st[5].get<int>(), st[6].get<int>() != 0, rep));
    }
    if (op == "update")
      return s->update(str(1).c_str(), str(2).c_str(), st[3].get<int>(), st[4].get<bool>(), rep);
    if (op == "update_result")
      return handed(s->update_result(str(1).c_str(), str(2).c_str(), st[3].get<int>(), rep));
    if (op == "select") return s->select(str(1).c_str());
    if (op == "deselect") {
      // All names are stored first and their pointers taken afterwards, since growth of keep would
      // move the strings.
      std::vector<std::string> keep;
      for (const auto& v : st[1]) keep.push_back(v.get<std::string>());
      std::vector<const char*> names;
      for (const auto& k : keep) names.push_back(k.c_str());
      return s->deselect(static_cast<int>(names.size()), names.data());
    }
    if (op == "clear") return s->clear(str(1).c_str(), st[2].get<bool>(), rep);
    if (op == "clear_all") return s->clear_all();
    if (op == "clear_context") return s->clear_context();
    if (op == "suggest")
      return handed(s->suggest(st[1].get<int>(), text_or_null(st[2], &a), 0, -1, rep));
    if (op == "count") {
      const nlohmann::json& o = st[4];
      DastSession::CountRequest r;
      // The request keeps only the pointer, so the text is parked in a; str(2).c_str() alone would
      // dangle after this line.
      r.query = (a = str(2)).c_str();
      r.mode = st[3].get<int>();
      // Options missing from the step take the defaults given here: {"group": true} alone still
      // sums, has no lower bound beyond -1 and removes empty entries.
      r.freq_sort = o.value("freq_sort", false);
      r.reverse = o.value("reverse", false);
      r.group = o.value("group", false);
      r.disable_blank = o.value("disable_blank", false);
      r.collapse = o.value("collapse", false);
      // A named local for the same reason as a: r.relation points into it until count returns.
      std::string relation = o.value("relation", std::string("SUM"));
      r.relation = relation.c_str();
      // An absent rel_field and a null one both become a null pointer. It needs b because a
      // already holds the query.
      r.rel_field = o.contains("rel_field") ? text_or_null(o["rel_field"], &b) : nullptr;
      r.dedup_aliases = o.value("dedup_aliases", 0) != 0;
      r.group_equidistant = o.value("group_equidistant", 0) != 0;
      r.min_value = o.value("min_value", -1);
      r.max_alt = o.value("max_alt", -1);
      r.max_dist = o.value("max_dist", -1);
      r.enforce_groups = o.value("enforce_groups", -1);
      r.remove_empty = o.value("remove_empty", 1) != 0;
      return handed(s->count(str(1).c_str(), r, rep));
    }
    if (op == "undo") return handed(s->undo(st[1].get<int>() != 0, rep));
    if (op == "redo") return handed(s->redo(st[1].get<int>() != 0, rep));
    // release() gives the result up to the session and leaves last empty, so a second cache_last
    // with no new result between answers -100. That code is set here, not by the session.
    if (op == "cache_last") return last ? s->cache(last.release()) : -100;
    if (op == "cache_none") return s->clear_cached_result();
    if (op == "view") return handed(s->view(st[1].get<int>(), st[2].get<int>()));
    if (op == "generate_sample") return handed(s->generate_sample(str(1).c_str()));
    if (op == "dedup_context")
      return s->dedup_context(str(1).c_str(), st[2].get<bool>(), text_or_null(st[3], &a));
    if (op == "widen_context")
      return s->widen_context(str(1).c_str(), text_or_null(st[2], &a), rep);
    if (op == "persist_result") return s->persist_result(str(1).c_str());
    if (op == "copy_result") return s->copy_result(str(1).c_str(), str(2).c_str());
    if (op == "add_context_sort_key")
      return s->add_context_sort_key(str(1).c_str(), get_sort_mode(text_or_null(st[2], &a)));
    if (op == "clear_context_sort_key") return s->clear_context_sort_key();
    if (op == "reshape_quality")
      return s->reshape_quality(str(1).c_str(), st[2].get<int>(), st[3].get<bool>());
    // An op that settings_step does not know leaves the answer unused and reaches the throw, which
    // ends the whole dialogue.
    if (nlohmann::json answer; settings_step(op, st, &answer)) return answer;
    throw std::runtime_error("unknown session step " + op);
  }

  // Null becomes JSON null, so an unset text differs from an empty one.
  static nlohmann::json text(const char* t) { return t ? nlohmann::json(t) : nlohmann::json(); }

  // The face refuses what the kernel would take unchecked: an unknown field, a weight outside
  // 0..255 or a free-form combination's weights.
  bool known(const std::string& name) const {
    // A negative index means that the session has no such field.
    return s->get_config().get_field_index(name.c_str()) >= 0;
  }

  // The settings and their reads; false for an op of none of them.
  bool settings_step(const std::string& op, const nlohmann::json& st, nlohmann::json* out) {
    AceReporter* rep = AceReporter::use_default();
    // A reference to the session's own configuration, not a copy: setters called on it change what
    // later steps see.
    DareSessionConfig& config = s->get_config();
    auto str = [&](size_t i) { return st[i].get<std::string>(); };
    auto num = [&](size_t i) { return st[i].get<int>(); };
    // Two are needed because get_row takes two nullable texts in one call, and a shared string
    // would overwrite the first.
    std::string a, b;
    if (op == "get_row") {
      *out = handed(s->get_row(str(1).c_str(), text_or_null(st[2], &a), num(3), num(4),
                               st[5].get<bool>(), get_sort_mode(text_or_null(st[6], &b)), rep));
    } else if (op == "get_cached_result") {
      *out = handed(s->get_cached_result());
    } else if (op == "set_field_weight") {
      // The setter runs only for a known field, a weight from 0 to 255 and an active combination
      // that is not free-form. A weight of 255 can pass, while 256 answers -1 without reaching the
      // session; so does a session with no active combination.
      const int index = config.get_field_index(str(1).c_str());
      const int w = num(2);
      const DastCombination* active = config.get_active_combination();
      const bool fixed = active && active->type != DastCombination::FLEX_FORM;
      *out = index < 0 || w < 0 || w > 255 || !fixed ? -1 : s->set_field_weight(index, w);
    } else if (op == "get_field_weight") {
      *out = s->get_field_weight(str(1).c_str());
    } else if (op == "set_min_conf") {
      *out = s->set_min_conf(num(1));
    } else if (op == "set_max_dist") {
      *out = s->set_max_dist(num(1));
    } else if (op == "set_num_suggs") {
      *out = s->set_num_suggs(num(1));
    } else if (op == "get_min_conf") {
      *out = s->get_min_conf();
    } else if (op == "get_max_dist") {
      *out = s->get_max_dist();
    } else if (op == "get_num_suggs") {
      *out = s->get_num_suggs();
    } else if (op == "set_field_rescale") {
      *out = config.set_field_rescale(str(1).c_str(), num(2));
    } else if (op == "get_field_rescale") {
      *out = config.get_field_rescale(str(1).c_str());
    } else if (op == "set_field_penalty") {
      *out = known(str(1)) ? s->set_field_penalty(str(1).c_str(), num(2)) : -1;
    } else if (op == "get_field_penalty") {
      *out = config.get_field_penalty(str(1).c_str());
    } else if (op == "set_field_def_value") {
      *out =
          known(str(1)) ? s->set_field_def_value(str(1).c_str(), static_cast<int16_t>(num(2))) : -1;
    } else if (op == "set_field_shape") {
      *out = s->set_field_shape(str(1).c_str(), str(2).c_str());
    } else if (op == "get_field_shape") {
      *out = text(config.get_field_shape(str(1).c_str()));
    } else if (op == "set_field_force_exact") {
      *out = s->set_field_force_exact(str(1).c_str());
    } else if (op == "clear_field_force_exact") {
      *out = config.clear_field_force_exact(str(1).c_str());
    } else if (op == "get_field_force_exact") {
      *out = config.get_field_force_exact(str(1).c_str());
    } else if (op == "get_field_num_unique") {
      *out = known(str(1)) ? s->get_field_num_unique(str(1).c_str()) : -1;
    } else if (op == "get_total_count") {
      *out = s->get_total_count(str(1).c_str(), str(2).c_str());
    } else if (op == "set_result_type") {
      *out = s->set_result_type(num(1));
    } else if (op == "get_result_type") {
      *out = config.get_result_type();
    } else if (op == "set_sort_order") {
      *out = s->set_sort_order(str(1).c_str());
    } else if (op == "set_logic") {
      *out = s->set_logic(str(1).c_str(), rep);
    } else if (op == "get_logic") {
      *out = text(config.get_logic());
    } else if (op == "switch_combination") {
      *out = s->switch_combination(num(1));
    } else if (op == "get_context_size") {
      *out = s->get_context_size();
    } else if (op == "get_summary") {
      // Must outlive the call that builds the summary and the copy that text makes of it.
      AceAttach arena;
      *out = text(config.get_summary(&arena));
    } else if (op == "set_globals") {
      // Only the pointer is passed, with no count, so the step must list as many weights as the
      // session reads.
      std::vector<int> weights;
      for (const auto& v : st[2]) weights.push_back(v.get<int>());
      *out = s->set_globals(str(1).c_str(), weights.data(), num(3), num(4), num(5));
    } else if (op == "set_abstraction") {
      // Complete before any pointer is taken, as in deselect.
      std::vector<std::string> keep;
      for (const auto& v : st[1]) keep.push_back(v.get<std::string>());
      std::vector<const char*> names;
      for (const auto& k : keep) names.push_back(k.c_str());
      *out = s->set_abstraction(static_cast<int>(names.size()), names.data());
    } else if (op == "get_field_properties") {
      *out = config.get_field_properties(str(1).c_str());
    } else if (op == "get_field_method") {
      *out = text(config.get_field_method(str(1).c_str()));
    } else if (op == "get_related_index") {
      *out = config.get_related_index(str(1).c_str());
    } else if (op == "get_field_index") {
      *out = config.get_field_index(str(1).c_str());
    } else if (op == "get_field_display") {
      *out = text(s->get_field_display(str(1).c_str()));
    } else if (op == "get_field_query") {
      *out = text(config.get_field_query(num(1)));
    } else if (op == "get_field_mode") {
      *out = text(config.get_field_mode(num(1)));
    } else if (op == "set_alias_display") {
      *out = s->set_alias_display(str(1).c_str(), num(2));
    } else if (op == "inhibit_select") {
      *out = known(str(1)) ? config.inhibit_select(str(1).c_str(), num(2)) : -1;
    } else if (op == "use_display") {
      *out = known(str(1)) ? config.use_display(str(1).c_str(), num(2)) : -1;
    } else if (op == "set_field_rescales") {
      // Passed without a count, like the weights of set_globals, so the list must cover what the
      // configuration reads.
      std::vector<int> rescales;
      for (const auto& v : st[1]) rescales.push_back(v.get<int>());
      *out = config.set_field_rescales(rescales.data());
    } else if (op == "switch_active_combination") {
      *out = s->switch_active_combination(str(1).c_str());
    } else if (op == "get_flex_config") {
      *out = s->get_flex_config(num(1)) ? "view" : "none";
    } else if (op == "get_flexform_fields") {
      // Declared in this branch so that the ids stay valid until they are copied into the vector.
      // A negative count or a null list answers null; a count of 0 with a list gives an empty
      // array.
      AceAttach arena;
      int* ids = nullptr;
      const int n = config.get_flexform_fields(str(1).c_str(), &ids, &arena);
      *out = n < 0 || !ids ? nlohmann::json() : nlohmann::json(std::vector<int>(ids, ids + n));
    } else if (op == "set_flexform_fields") {
      // The group of field names starts at the third element of the step, after the combination's
      // name.
      std::vector<std::string> keep;
      for (const auto& v : st[2]) keep.push_back(v.get<std::string>());
      std::vector<const char*> names;
      for (const auto& k : keep) names.push_back(k.c_str());
      *out = s->set_flexform_fields(str(1).c_str(), static_cast<int>(names.size()), names.data());
    } else if (op == "evaluate_flexform_alternatives") {
      *out = s->evaluate_flexform_alternatives(str(1).c_str(), str(2).c_str(), str(3).c_str(), rep);
    } else if (op == "get_combination_min_conf" || op == "get_combination_type") {
      // Shared by both ops. An unknown combination gives null for its type and -1 for its minimum
      // confidence.
      const DastCombination* c = config.get_combination(str(1).c_str());
      if (op == "get_combination_type")
        *out = text(c ? c->get_type() : nullptr);
      else
        *out = c ? c->get_min_conf() : -1;
    } else {
      // Leaves out unwritten; step turns this into its error for unknown ops.
      return false;
    }
    return true;
  }
};

// Gives back the one reference that oracle_load_base hands over; delete would bypass the count.
struct Release {
  void operator()(DastBase* base) const { base->destroy(); }
};

// The declaration order matters: locals are destroyed in reverse, so the last result goes first,
// then the session, then the base that the session works on.
nlohmann::json dialogue_answer(const nlohmann::json& request) {
  // The whole request is passed on, so base, access and mode stand at its top level.
  std::unique_ptr<DastBase, Release> base(oracle_load_base(request));
  auto session = std::make_unique<DastSession>(base.get(), false);
  // A template sets the session up in one call and takes precedence: "fields" is not read when
  // both are present.
  if (request.contains("template")) {
    if (session->config_session(request["template"].get<std::string>().c_str(),
                                AceReporter::use_default()) < 0)
      throw std::runtime_error("template refused");
  } else {
    // Each entry is a pair of strings for add_session_field, and the first refusal stops the
    // setup.
    for (const auto& f : request.at("fields"))
      if (session->add_session_field(f[0].get<std::string>().c_str(),
                                     f[1].get<std::string>().c_str()) < 0)
        throw std::runtime_error("add_session_field refused");
    // Comes after the loop, so that the session has all its fields when the default combination is
    // made.
    if (!session->create_default_combination(AceReporter::use_default()))
      throw std::runtime_error("no default combination");
  }
  Dialogue d{session.get(), nullptr};
  nlohmann::json answers = nlohmann::json::array();
  // Answers line up with the steps by position. A step that throws discards the answers before it,
  // while a negative return code is kept and the dialogue goes on.
  for (const auto& st : request.at("steps")) answers.push_back(d.step(st));
  return {{"answers", answers}};
}

}  // namespace

nlohmann::json session_answer(const nlohmann::json& request) {
  // Without "case" the kind is empty and the error reads "unknown case " with nothing after it.
  const std::string kind = request.value("case", "");
  if (kind == "session_dialogue") return dialogue_answer(request);
  return {{"error", "unknown case " + kind}};
}
