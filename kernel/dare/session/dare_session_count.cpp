// Facet counting over the session's context and reshaping the context by one field. The base
// counts; the session decides which query restricts the count (never the field's own
// restriction of the context), and turns the counted values into the field's alternatives.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Callers may pass a null reporter. Resolving it here lets the message calls further down use the
// returned pointer without a test of their own.
AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// A counted value as shown before the field's transform.
const char* shown(const char* s) {
  // A missing value and an empty one stay two separate alternatives: null shows as %%%UNDEF%%%, ""
  // shows as -BLANK-, and "abc" passes through unchanged.
  if (!s) return "%%%UNDEF%%%";
  return *s ? s : "-BLANK-";
}

// Returns the base field to count over, or null when the session field cannot be counted. Null
// input is accepted, so dedup_context and widen_context can pass the outcome of a failed lookup
// straight in. The control field test comes before the base field is asked whether it can count.
const DastBaseFieldRecall* countable(const DareSessionField* f) {
  if (!f || f->is_control_field()) return nullptr;
  const DastBaseFieldRecall* b = f->get_dare_field(0)->get_field();
  return b && b->can_count() ? b : nullptr;
}

// The candidates of a count, best group first, the first group as filled reversed on request.
std::vector<DastCandidate> candidates_of(const TeraResult& counted, DareSessionField* field,
                                         bool reverse_first, AceAttach* arena) {
  // The groups are collected separately before being joined, because their order is turned round
  // while the order inside a group is kept.
  std::vector<std::vector<DastCandidate>> groups;
  for (const TeraCandGroup& g : counted.group_list()) {
    std::vector<DastCandidate> one;
    for (const TeraCand& c : g) {
      const uint32_t* infos = nullptr;
      const int n = c.get(&infos);
      DastCandidate cand;
      // The transformed text goes into the caller's arena. Both callers pass the arena of the
      // result that receives the candidates, so text and candidates share one lifetime. The 0 asks
      // for no splitting, so a value containing a bar is transformed as one string.
      const char* rep = field->result_transform(shown(c.string), arena, 0, -1);
      // The first info entry is handed on with the candidate. One that lists no entries gets 0
      // instead of a read through a null pointer.
      cand.set(g.qual, rep ? rep : "", 4, n > 0 && infos ? static_cast<int>(infos[0]) : 0);
      one.push_back(cand);
    }
    groups.push_back(std::move(one));
  }
  // The first group filled comes out last below, so reversing it changes the tail of the list.
  // Groups {a,b} and {c} give c,a,b without the request and c,b,a with it.
  if (reverse_first && !groups.empty()) std::reverse(groups[0].begin(), groups[0].end());
  std::vector<DastCandidate> out;
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    out.insert(out.end(), g->begin(), g->end());
  return out;
}

// Hands the candidates to the result as the field's alternatives, in their order.
int take_alts(DastResult* result, std::vector<DastCandidate>* cands, int field) {
  // No candidates is not an error: the field is left without new alternatives, and callers test
  // only for a negative return.
  if (cands->empty()) return 0;
  DastCandidate* array = dast_array_new<DastCandidate>(static_cast<int64_t>(cands->size()));
  std::copy(cands->begin(), cands->end(), array);
  const int n = result->set_current_alts(static_cast<int>(cands->size()), array, field, 1);
  // The array is deleted here only when the result refuses it. After a success it stays with the
  // result, so deleting it on that path as well would leave the result with a dangling pointer.
  if (n < 0) {
    dast_array_delete(array);
    return ACE_ERROR("result.set_current_alts(n, array, field, 1)", -1, -1);
  }
  return n;
}

}  // namespace

// Synchronises the field with the requested query, lets the base count the context into a
// TeraResult, and turns that into the alternatives of a fresh result. Null means an unknown field,
// an unknown relation or a failed step. A field that cannot be counted yields a message and the
// value of result() instead.
std::unique_ptr<DastResult> DastSession::count(const char* name, const CountRequest& request,
                                               AceReporter* rep) {
  TimerScope scope("COUNT_COMMAND");
  time_analysis_print(0, kTimeMessage, "%s", name ? name : "");
  DareSessionField* f = known_field(name);
  if (!f) return nullptr;
  if (!countable(f)) {
    out_of(rep)->print_conf_opt(
        "Trying to count on non-countable field '%s'. Counting requires advanced featureset or "
        "countable index method.",
        f->get_name());
    return result();
  }
  stamp();
  const char* query = request.query;
  int mode = request.mode;
  // A null query, an empty query and mode EMPTY all mean an unrestricted count. They are folded
  // into one form so that sync_query and the mode tests below see a single case.
  if (!query || !*query || mode == DastOptions::EMPTY) {
    query = nullptr;
    mode = DastOptions::EMPTY;
  }
  // sync_query returns bits for mode, query and free search. A nonzero value means that what the
  // context took from this field is out of date, so the field is released before counting.
  const int changed = f->sync_query(query, mode, false, &history_);
  if (changed) context_release(f, nullptr);
  // The field's own restriction is in the context already: counting it again would count
  // only what it selected.
  const int id = f->fieldConf.logic_id;
  // Only an unchanged query can still be part of the context, since a changed one was released
  // just above. The id is checked first because a negative one cannot index the mask.
  if (!changed && id >= 0 && context_.get_node_mask().test(id)) {
    query = nullptr;
    mode = DastOptions::EMPTY;
  }
  time_analysis_print(0, kTimeMessage, "Counting Field");
  const DastCombination* def = config_.get_default_combination();
  // The limits follow one precedence: the request, then the default combination, then a fixed
  // number. Negative means not given, so a request of 0 counts as explicit.
  const int min = request.min_value >= 0 ? request.min_value : def ? def->get_min_conf() : 0;
  // A group count outranks the number of alternatives: with enforce_groups 5 and max_alt 20, n
  // becomes 5. With neither given and no default combination it is 100.
  const int n = request.enforce_groups > 0 ? request.enforce_groups
                : request.max_alt >= 0     ? request.max_alt
                : def                      ? def->get_num_suggs()
                                           : 100;
  const int d = request.max_dist >= 0 ? request.max_dist : def ? def->get_max_dist() : 255;
  const char* built = mode != DastOptions::EMPTY ? f->build_query() : nullptr;
  auto counted = std::make_unique<TeraResult>(built ? built : "", min, n, d, nullptr);
  if (mode > 0) {
    // single_eval can return null, for instance when the transformed query is empty. For the modes
    // DETECT0 to DETECT9 a standard query is then built from the text as given, not from its
    // transformed form.
    TeraQuery* q = f->single_eval(rep);
    int match = 0, model = 0;
    if (!q && query && *query && mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9 &&
        adjust_edit_detect_options(mode, &match, &model, nullptr, nullptr, nullptr, nullptr,
                                   nullptr) >= 0) {
      const DastBaseFieldRecall* b = f->get_dare_field(0)->get_base_field();
      q = new TeraStandardQuery(query, match, model, b ? b->get_method_map() : nullptr, 2);
    }
    if (q) counted->add_query(q, 1);
  }
  DastCount::RelatedAction action = DastCount::SUM;
  int related = -1;
  // A relation takes effect only when both its word and its field are given. With one of them
  // missing the count runs with SUM and no related field.
  if (request.relation && *request.relation && request.rel_field && *request.rel_field) {
    const DareSessionField* r = config_.get_session_field(request.rel_field);
    if (!r || r->is_control_field())
      return ACE_ERROR("configuration.get_session_field(rel_field)", -1, nullptr);
    static const struct {
      const char* word;
      DastCount::RelatedAction action;
    } kActions[] = {{"MIN", DastCount::MIN},
                    {"MAX", DastCount::MAX},
                    {"SUM", DastCount::SUM},
                    {"DEDUP", DastCount::DEDUP}};
    bool known = false;
    // The words are compared exactly, so "MAX" is accepted while "max" ends in the message below
    // and a null result.
    for (const auto& a : kActions)
      if (std::strcmp(a.word, request.relation) == 0) {
        action = a.action;
        known = true;
      }
    if (!known) {
      out_of(rep)->ev_wprintf("Unknown count relation '%s'", request.relation);
      return nullptr;
    }
    related = r->get_dare_field(0)->get_base_field_id();
  }
  // The query text is passed on for ARRAYOP only. In the other modes the base gets the restriction
  // through the counted result, which already carries the built text and the query object.
  const int rc = base_->count_context(
      f->get_dare_field(0)->get_base_field_id(), counted.get(), context_.get_info_list_cache(),
      static_cast<DastOptions::Call>(mode), request.group, request.disable_blank,
      request.dedup_aliases, request.group_equidistant, request.collapse, request.enforce_groups,
      request.remove_empty, mode == DastOptions::ARRAYOP ? query : nullptr, action, related, rep);
  if (rc < 0) return ACE_ERROR("base.count_context(field, result, context, ...)", rc, nullptr);
  if (request.reverse) time_analysis_print(0, kTimeMessage, "Reverting");
  time_analysis_print(0, kTimeMessage, "Building Result");
  std::unique_ptr<DastResult> out = config_.create_empty_result();
  if (!out) return ACE_ERROR("configuration.create_empty_result()", -1, nullptr);
  // The result has to exist before the candidates are made, because their text is placed in its
  // arena.
  std::vector<DastCandidate> cands = candidates_of(*counted, f, request.reverse, out->get_arena());
  const int position = f->fieldConf.array_id;
  if (take_alts(out.get(), &cands, position) < 0) return nullptr;
  set_input_focus(position);
  if (result_build_status(out.get()) < 0)
    return ACE_ERROR("result_build_status(result)", -1, nullptr);
  // The sign of the sort code carries the direction: frequency order gives 1, or -1 when reversed,
  // and the other order gives 2 or -2. Without candidates no alternatives were set at this
  // position, so the code is left alone.
  if (!cands.empty()) {
    // The counted field's position, which take_alts has just filled.
    (void)out->set_alt_sort(position, (request.freq_sort ? 1 : 2) * (request.reverse ? -1 : 1));
    if (request.freq_sort) out->resort();
  } else if (request.freq_sort) {
    out->resort();
  }
  return out;
}

// Counts several fields in one call to the base and puts their alternatives into one result. A
// field takes part if its mode in the query is not EMPTY and it is not a control field. The arrays
// freq_sort and reverse may be null, which means no for all fields.
std::unique_ptr<DastResult> DastSession::cross_count(const DareMultiQuery* query,
                                                     const bool* freq_sort, const bool* reverse,
                                                     int max_alt, bool no_blank, AceReporter* rep) {
  TimerScope scope("CROSS_COUNT_COMMAND");
  if (!query) return nullptr;
  stamp();
  // Entries of the query beyond the configured fields are ignored, and fields beyond the query's
  // size are not counted.
  const int nf = std::min(query->size(), config_.get_num_fields());
  // These vectors run in parallel: index k means the same counted field in each of them. The loop
  // skips a field before anything is appended, and a new skip has to keep to that or the indexes
  // drift apart.
  std::vector<DareSessionField*> counted;
  std::vector<int> fields;
  std::vector<const char*> queries;
  std::vector<std::unique_ptr<TeraResult>> results;
  std::vector<bool> ascending;
  for (int i = 0; i < nf; ++i) {
    DareSessionField* f = config_.get_session_field(i);
    const int mode = query->get_mode(i);
    if (f->is_control_field() || mode == DastOptions::EMPTY) continue;
    const char* q = query->get_query(i) ? query->get_query(i) : "";
    auto r = std::make_unique<TeraResult>(q, 190, max_alt, 255, nullptr);
    sync_field(f, q, mode, false);
    if (mode > 1)
      if (TeraQuery* e = f->single_eval(rep)) r->add_query(e, 1);
    counted.push_back(f);
    fields.push_back(f->get_dare_field(0)->get_base_field_id());
    queries.push_back(q);
    results.push_back(std::move(r));
    ascending.push_back(reverse && reverse[i]);
  }
  // Borrowed pointers for the base's interface. The results vector keeps ownership and must live
  // until the candidates have been read from it.
  std::vector<TeraResult*> raw;
  for (auto& r : results) raw.push_back(r.get());
  // A vector of bool has no plain bool array to hand out, so the values are copied into one. The
  // extra element keeps the array from having size zero when no field is counted.
  std::unique_ptr<bool[]> asc(new bool[ascending.size() + 1]);
  for (size_t k = 0; k < ascending.size(); ++k) asc[k] = ascending[k];
  // With no field to count the base is not called, and the method goes on to return a result
  // without alternatives.
  if (!counted.empty() &&
      base_->cross_count(static_cast<int>(counted.size()), fields.data(), queries.data(),
                         raw.data(), context_.get_info_list_cache(), asc.get(), no_blank) < 0)
    return ACE_ERROR("base.cross_count(n, fields, queries, results, context, ...)", -1, nullptr);
  auto out = std::make_unique<DastResult>(config_.get_num_fields(), get_min_conf(), get_max_dist(),
                                          max_alt);
  for (size_t k = 0; k < counted.size(); ++k) {
    DareSessionField* f = counted[k];
    const int position = f->fieldConf.array_id;
    std::vector<DastCandidate> cands = candidates_of(*results[k], f, false, out->get_arena());
    // The quality of the group is overwritten, so candidates from different groups rank alike
    // here. Their order stays the one from candidates_of unless a frequency sort is asked for.
    for (DastCandidate& c : cands) c.quality = 255;
    // The sort is stable, so candidates of equal frequency keep the order they had before.
    if (freq_sort && freq_sort[position])
      std::stable_sort(
          cands.begin(), cands.end(),
          [rev = reverse && reverse[position]](const DastCandidate& a, const DastCandidate& b) {
            return (rev ? DastCandidate::cmp_freq_rev(&a, &b) : DastCandidate::cmp_freq(&a, &b)) <
                   0;
          });
    if (take_alts(out.get(), &cands, position) < 0) return nullptr;
    (void)out->set_alt_sort(position, 1);  // the position take_alts has just filled
    set_input_focus(position);
  }
  if (result_build_status(out.get()) < 0)
    return ACE_ERROR("result_build_status(result)", -1, nullptr);
  return out;
}

// Puts a deduplicated record set into the context as the result of the named field, or of the
// second field if one is given. Returns 0 on success and when there is nothing to redo, and a
// negative value on failure.
int DastSession::dedup_context(const char* name, bool keep_global, const char* second) {
  TimerScope scope("DEDUPLICATE_COMMAND");
  DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  if (!countable(f)) return -1;
  DareSessionField* receiver = f;
  if (second && *second) {
    receiver = config_.get_session_field(second);
    if (!receiver) return -1;
  }
  stamp();
  sync_field(f, "COUNT_DEDUP", DastOptions::ARRAYOP, false);
  // sync_query raises this flag when a field's query or mode changes. If it is clear here, the
  // field has nothing pending and the method stops before the base is asked again.
  if (!(f->run_flags & DareSessionField::kReprocess)) return 0;
  auto result = std::make_unique<TeraResult>("DEDUP", 190, 100, 255, nullptr);
  int rc;
  try {
    rc = base_->dedup_context(f->get_dare_field(0)->get_base_field_id(), result.get(),
                              context_.get_info_list_cache());
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    rc = -1;
  }
  if (rc < 0) return rc;
  // Ownership moves from the smart pointer to the graph, and from there to the receiver, which
  // takes over the hold when the graph is set.
  auto* graph = new TeraScanGraph(result.release(), "DEDUP", -1);
  // A separate receiver may still hold the graph of its own query, which is dropped before the new
  // one goes in.
  if (receiver != f) receiver->clear_result(&history_);
  // Fixed-form preparation searches fields that have this flag set. Left on, it would have the
  // marker text run as a query and replace the graph made here.
  f->run_flags &= ~DareSessionField::kReprocess;
  const GrandMask restricted = context_.get_node_mask();
  // A graph made under restrictions is stored as local, with the mask of the fields that
  // restricted it. With keep_global, or without restrictions, it is stored as global and entered
  // in the history.
  if (!keep_global && restricted.any()) {
    receiver->set_local_graph(graph, restricted);
  } else {
    receiver->set_global_graph(graph, &history_);
  }
  update_status(context_set(receiver, true));
  return 0;
}

// Lifts the named field's own query, widens the remaining context over that field, and makes the
// outcome the only restriction. The second field, if given, holds the outcome instead. Returns 0
// or a negative value.
int DastSession::widen_context(const char* name, const char* second, AceReporter* rep) {
  TimerScope scope("WIDEN_COMMAND");
  DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  if (!countable(f)) return -1;
  stamp();
  DareSessionField* receiver = f;
  const bool into_second = second && *second;
  if (into_second) {
    receiver = config_.get_session_field(second);
    if (!receiver) return -1;
    receiver->clear_result(&history_);
  }
  sync_field(f, "", DastOptions::EMPTY, false);
  // Without the field's restriction nothing restricts: widening the whole base leaves it whole.
  if (context_.get_size() < 0) {
    // The method succeeds here with both fields emptied. The marker query is set only further
    // down, so this path leaves none behind.
    f->clear_result(&history_);
    if (receiver != f) sync_field(receiver, "", DastOptions::EMPTY, false);
    update_status(2);
    return 0;
  }
  sync_field(receiver, "COUNT_WIDEN", DastOptions::ARRAYOP, false);
  f->clear_result(&history_);
  auto result = std::make_unique<TeraResult>("WIDEN", 190, 100, 255, nullptr);
  int rc;
  try {
    rc = base_->widen_context(f->get_dare_field(0)->get_base_field_id(), result.get(),
                              context_.get_info_list_cache(), into_second ? 1 : 0, rep);
  } catch (const AceException& e) {
    e.print(out_of(rep));
    rc = -1;
  }
  if (rc < 0) return rc;
  auto* graph = new TeraScanGraph(result.release(), "WIDEN", -1);
  // The old context is cleared only now because the base read it to compute the widened set. A
  // failure returns earlier, with the context not yet cleared.
  clear_context();
  receiver->set_global_graph(graph, &history_);
  // Clearing the flag keeps later evaluations from searching the marker text as if it were a real
  // query.
  receiver->run_flags &= ~DareSessionField::kReprocess;
  update_status(context_set(receiver, true));
  return 0;
}

// Returns -1 when the name is null or unknown. A control field is reported by the field itself,
// with -2, so callers can tell the two cases apart.
int64_t DastSession::get_total_count(const char* name, const char* query) {
  const DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  if (!f) {
    AceReporter::use_default()->ev_wprintf("Session field '%s' could not be found.",
                                           name ? name : "");
    return -1;
  }
  return f->get_total_count(query, AceReporter::use_default());
}

int64_t DastSession::get_total_count(int position, const char* query) {
  const DareSessionField* f = config_.get_session_field(position);
  if (!f) {
    AceReporter::use_default()->ev_wprintf("Session field with index %i could not be found.",
                                           position);
    return -1;
  }
  return f->get_total_count(query, AceReporter::use_default());
}

// Resolves the name to the field's position and leaves the work to the overload below. An unknown
// name gives -1.
int DastSession::reshape_quality(const char* name, int quality, bool use_empty_value) {
  const DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  return f ? reshape_quality(f->fieldConf.array_id, quality, use_empty_value) : -1;
}

int DastSession::reshape_quality(int position, int quality, bool use_empty_value) {
  const DareSessionField* f = config_.get_session_field(position);
  if (!f) return -1;
  const DareField* d = f->get_dare_field(0);
  // A positive empty-value quality replaces the given one altogether: with 120 configured, the
  // answer is 120 whatever quality was passed. At 0 or below, the normal reshaping applies.
  if (use_empty_value && d->get_empty_quality() > 0) return d->get_empty_quality();
  return d->reshape(quality);
}
