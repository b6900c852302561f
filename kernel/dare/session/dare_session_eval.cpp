// Top-level and fixed-form evaluation of a session: the active combination over all fields at
// once, the preparation of the fields a logic uses, the preselected records, and the helpers
// that free-form evaluation asks of the session.
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Without a running command timer an evaluation gets this many seconds.
constexpr double kDefaultSeconds = 10.0;
// Bounds the names read from one input list. Unknown names use up the allowance too, although they
// produce no output.
constexpr int kMaxInputNames = 128;

}  // namespace

// Runs the active combination, as free form if its type says so and as fixed form otherwise. A
// null return means failure; the caller takes ownership of the result.
TeraResult* DastSession::top_level_evaluation(const char* query, AceReporter* rep) {
  TimerScope scope("TOP_LEVEL_EVALUATION");
  DastCombination* c = config_.get_active_combination();
  if (!c) return ACE_ERROR("configuration.get_active_combination()", -1, nullptr);
  time_analysis_print(0, kTimeMessage, "Using combination '%s'", c->name ? c->name : "");
  TeraResult* result = c->type == DastCombination::FLEX_FORM
                           ? flexform(&c->flexConfig, query, false, rep)
                           : fixedform(&c->fixedConfig, query, false, rep);
  if (!result) return ACE_ERROR("evaluation of the active combination", -1, nullptr);
  return result;
}

// Evaluates one configuration over its fields: set the weights, preselect records, choose the
// logic, prepare the fields, then correlate within a time budget. The result is held by a smart
// pointer until the last step, so an error return frees it.
TeraResult* DastSession::fixedform(const DareFixedConfig* config, const char* query,
                                   bool create_strings, AceReporter* rep) {
  TimerScope scope("FIXEDFORM");
  if (!config) return ACE_ERROR("fixed configuration", -1, nullptr);
  auto result = std::make_unique<TeraResult>(query ? query : "", config->minConf, config->numSuggs,
                                             config->maxDist, nullptr);
  set_field_weights(config);
  // The preselected list lives in this arena and the evaluation keeps a pointer to it. The arena
  // is declared first and so is destroyed after the evaluation.
  AceAttach local;
  DastInfoList* preselect =
      get_preselect(config->contextField, &local, config->defMode, config->defString, rep);
  if (!preselect)
    return ACE_ERROR("get_preselect(contextField, arena, defMode, defString, rep)", -1, nullptr);
  const DareLogicConfig* logic = &config->logic;
  // Declared outside the branch below because logic may point to it until the method ends.
  DareLogicConfig custom;
  // A nonempty query replaces the configured logic completely; the two are not merged.
  if (query && *query) {
    time_analysis_print(0, kTimeMessage, "Build Logic from control field string");
    if (custom.parse(query, true, rep) < 0)
      return ACE_ERROR("logic.parse(query, true, rep)", -1, nullptr);
    // Refused as a configured logic is, before any field is prepared for it.
    if (custom.refuse_unknown_fields(
            query, [this](const char* name) { return config_.get_session_field(name) != nullptr; },
            rep) < 0)
      return nullptr;
    logic = &custom;
  }
  DareField* fields[DareEvaluate::kMaxFields] = {};
  const int n = prepare_eval_fields(logic, fields, config, rep);
  if (n < 0) return ACE_ERROR("prepare_eval_fields(logic, fields, config, rep)", n, nullptr);
  time_analysis_print(0, kTimeMessage, "Cross Correlation");
  // Seconds as a fraction: a budget under one second must still bound the evaluation.
  const double seconds = timer_.is_running() ? timer_.get_usable_time() / 1000.0 : kDefaultSeconds;
  last_time_allowed_ = seconds;
  const GrandMask filters = get_filter_fields();
  // An unrestricted preselection is passed as null, so the evaluation gets a list only when there
  // is something to narrow by.
  const DastInfoList* context = preselect->is_unrestricted() ? nullptr : preselect;
  const DastBaseRecall* base = base_;
  if (!base) return ACE_ERROR("the session's base", -1, nullptr);
  DareEvaluate eval(result.get(), n, fields, logic, base_->get_abstraction() != 0 ? 1 : 0, context,
                    filters, create_strings ? 1 : 0);
  if (eval.init_parallel_parts(base) < 0)
    return ACE_ERROR("eval.init_parallel_parts(base)", -1, nullptr);
  if (eval.do_evaluation(seconds) < 0) return ACE_ERROR("eval.do_evaluation(seconds)", -1, nullptr);
  return result.release();
}

// Brings the fields named by the logic up to date and writes their primary fields to out, in the
// order of the names. Returns their number, 0 for a logic without fields, or a negative value on
// error.
int DastSession::prepare_eval_fields(const DareLogicConfig* logic, DareField** out,
                                     const DareFixedConfig* config, AceReporter* rep) {
  TimerScope scope("PREPARE_SINGLE_FIELDS");
  time_analysis_print(0, kTimeMessage, "Preparing");
  // The test compares addresses. A logic other than the default numbers its nodes itself, so the
  // ids below come from it and not from the field's configuration.
  const bool custom = logic != default_logic();
  const char* names[DareLogicConfig::kMaxNodes] = {};
  const int n = logic->get_logic_fields(names);
  if (n <= 0) return 0;
  for (int k = 0; k < n; ++k) {
    DareSessionField* f = config_.get_session_field(names[k]);
    if (!f) return ACE_ERROR("configuration.get_session_field(name)", -1, -1);
    // Defaults fill in only for fields without a mode; a query that is already set is left as it
    // is.
    if (f->mode == DastOptions::EMPTY) field_sync_defaults(f, config);
    if ((f->run_flags & DareSessionField::kReprocess) && f->is_control_field() &&
        control_query(f, rep) < 0)
      return ACE_ERROR("control_query(field, rep)", -1, -1);
  }
  // A second pass, so that the pending control queries of all named fields have run before the
  // first base field is searched.
  for (int k = 0; k < n; ++k) {
    DareSessionField* f = config_.get_session_field(names[k]);
    if ((f->run_flags & DareSessionField::kReprocess) && !f->is_control_field() &&
        f->process_fixed_query(&context_, &history_, rep) < 0)
      return ACE_ERROR("field->process_fixed_query(context, history, rep)", -1, -1);
    const int id = custom ? logic->get_logic_id(names[k]) : f->fieldConf.logic_id;
    DareField* primary = f->get_dare_field(0);
    if (id >= 0) {
      // Cleaning comes first, so that the id, query and base value set below are what the
      // evaluation finds.
      primary->clean();
      primary->logic_id = id;
      // Free-search fields get no query object here. A field that already holds a graph is given a
      // null query, and only one without a graph has its query built by single_eval.
      if (!(f->run_flags & DareSessionField::kFreeSearch)) {
        if (f->global_graph) {
          if (primary->set_eval_query(nullptr) < 0)
            return ACE_ERROR("primary->set_eval_query(graph's query)", -1, -1);
        } else if (f->query && *f->query && f->mode != DastOptions::NOOP) {
          if (TeraQuery* q = f->single_eval(rep)) {
            (void)primary->set_eval_query(q);  // a query given is always taken
            // single_eval hands over a reference of its own. It is given up here because the field
            // has taken the query by now.
            q->unref();
          }
        }
      }
      f->recalculate_base_val(config->minConf);
    }
    out[k] = primary;
  }
  return n;
}

void DastSession::set_field_weights(const DareFixedConfig* config) {
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    DareSessionField* f = config_.get_session_field(i);
    // A weight from the session's globals wins if one exists for this position and is not
    // negative. With two such weights, the field at index 2 falls back to the configuration, which
    // is asked by name.
    int w = globals_.weights && i < globals_.num_weights ? globals_.weights[i] : -1;
    if (w < 0) w = config->get_field_weight(f->get_name());
    (void)f->get_dare_field(0)->set_weight(w);  // -1 (not listed) keeps the weight
  }
}

int DastSession::field_sync_defaults(DareSessionField* field, const DareFixedConfig* config) {
  const char* text = nullptr;
  DastOptions::Call mode = DastOptions::EMPTY;
  // A field without a configured default is not an error; it simply stays as it is.
  if (config->get_defaults(&text, &mode, field->get_name()) < 0) return 0;
  AceAttach scratch;
  const char* plain = text ? DastCombination::get_def_string(text, &scratch) : nullptr;
  return sync_field(field, plain, mode, false);
}

// Returns the records the evaluation may look at: the context, narrowed by the context field if
// there is one. The list is constructed inside the arena, so the caller must keep the arena alive
// and must not delete the list.
DastInfoList* DastSession::get_preselect(int context_field, AceAttach* arena, int mode,
                                         const char* text, AceReporter* rep) {
  const DastInfoList& current = context_.get_list();
  auto whole_context = [&]() {
    return new (arena->alloc(sizeof(DastInfoList))) DastInfoList(current);
  };
  if (context_field < 0) return whole_context();
  DareSessionField* f = config_.get_session_field(context_field);
  if (!f)
    return ACE_ERROR("configuration.get_session_field(context_field)", context_field, nullptr);
  if (f->mode == DastOptions::EMPTY) {
    AceAttach scratch;
    const char* plain = text ? DastCombination::get_def_string(text, &scratch) : nullptr;
    sync_field(f, plain, mode, false);
  }
  if (f->run_flags & DareSessionField::kReprocess) {
    // prepare_eval_fields tests the same flag, so clearing it here spares the field a second
    // search in the same evaluation.
    f->run_flags &= ~DareSessionField::kReprocess;
    const int rc = f->is_control_field() ? control_query(f, rep)
                                         : f->process_fixed_query(&context_, &history_, rep);
    if (rc < 0) return ACE_ERROR("process the context field's query", rc, nullptr);
  }
  // A context field that matches nothing leaves the whole context: it narrows, never empties.
  const DastInfoList* matched = f->get_unified(nullptr);
  if (!matched || matched->is_unrestricted() || matched->is_empty()) return whole_context();
  // The matched list belongs to the field's graph. The intersection below changes its target, so
  // it works on a copy and the graph's list stays intact.
  auto* out = new (arena->alloc(sizeof(DastInfoList))) DastInfoList(*matched, arena);
  if (!current.is_unrestricted() && out->intersect_with(current, arena) < 0)
    return ACE_ERROR("preselect.intersect_with(context, arena)", -1, nullptr);
  return out;
}

// Bits are session field positions, not logic ids.
GrandMask DastSession::get_filter_fields() const {
  GrandMask mask;
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    const TeraRescale* r = config_.get_session_field(i)->get_dare_field(0)->get_rescale();
    if (r && r->get_type() == TeraRescaleConfig::FILTER) mask.set(i);
  }
  return mask;
}

// Translates a list of names separated by bars into field positions and returns how many were
// found. Without names the configuration's default inputs are used, or none if there is no
// configuration.
int DastSession::get_ff_input_fields(int* out, const char* names, const DareFlexConfig* config,
                                     AceReporter* rep) {
  if (!names || !*names) return config ? config->get_default_inputs(out) : 0;
  int n = 0;
  int taken = 0;
  // For "a|x|b" with x unknown, x is reported, the positions of a and b are written, and the
  // return value is 2. A trailing bar adds an empty last name, which is looked up like the others.
  for (const char* part = names; part && taken < kMaxInputNames; ++taken) {
    const char* bar = std::strchr(part, '|');
    const std::string name = bar ? std::string(part, bar) : std::string(part);
    const int position = config_.get_field_index(name.c_str());
    if (position < 0) {
      out_of(rep)->ev_wprintf(
          "Invalid input field name '%s'! No such field exists in this session.\nIgnore this input "
          "and "
          "continue with the other input fields.",
          name.c_str());
    } else {
      out[n++] = position;
    }
    part = bar ? bar + 1 : nullptr;
  }
  return n;
}
