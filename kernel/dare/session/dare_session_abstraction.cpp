// Switching the level at which the session shows records. The base's level views fold records
// that share the values of some fields into one; the session then works on the view: its
// context, its fields' base fields and the record lists of its control fields move with it.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Graphs whose candidates are record ids rather than field entries: they must follow the
// records from one level to the other.
bool holds_records(const DareSessionField* f) {
  return f->global_graph && f->is_control_field();
}

}  // namespace

uint64_t DastSession::get_abstraction() const {
  return base_ ? base_->get_abstraction() : 0;
}

int DastSession::set_abstraction(uint64_t mask) {
  TimerScope scope("SET_ABSTRACTION");
  stamp();
  return apply_abstraction(mask);
}

int DastSession::apply_abstraction(uint64_t mask) {
  drop_cached();
  DastBaseRecall* current = base_;
  DastBaseRecall* configured = config_.get_base();
  if (!current || !configured) return 0;
  const uint64_t old = current->get_abstraction();
  if (mask == old && !(mask == 0 && current->get_context_map())) return 0;
  history_.append(DareHistory::Elem::make_abstraction(old, mask));
  const int n = config_.get_num_fields();
  if (current->get_context_map() && old != 0)
    for (int i = 0; i < n; ++i) {
      DareSessionField* f = config_.get_session_field(i);
      if (holds_records(f) && current->unabstract_result(f->global_graph) < 0)
        ACE_ERROR("base.unabstract_result(graph)", -1, 0);
    }
  DastBaseRecall* next = mask != 0 ? configured->make_abstract_copy(mask) : nullptr;
  if (!next) next = configured;
  config_.set_num_records(next->get_num_records());
  if (mask != 0 && next->get_context_map())
    for (int i = 0; i < n; ++i) {
      DareSessionField* f = config_.get_session_field(i);
      if (holds_records(f) && next->abstract_result(f->global_graph) < 0)
        ACE_ERROR("view.abstract_result(graph)", -1, 0);
    }
  if (context_.transform(current->get_context_map(), next->get_context_map()) < 0)
    ACE_ERROR("context.transform(old map, new map)", -1, 0);
  base_ = next;
  for (int i = 0; i < n; ++i) {
    DareSessionField* f = config_.get_session_field(i);
    if (f->is_control_field()) continue;
    for (int j = 0; j < f->get_num_eval_fields(); ++j) {
      DareField* d = f->get_dare_field(j);
      if (d->get_base_field_id() >= 0)
        d->update_base_field(next->get_field(d->get_base_field_id()));
    }
    f->run_flags |= DareSessionField::kRecomputeStatus;
  }
  // Mapping a restricted context down widens it to whole groups; the selections made give the
  // exact records at either level, whichever way the session came.
  bool selecting = false;
  for (int i = 0; i < n; ++i) selecting = selecting || config_.get_session_field(i)->event > 0;
  if (selecting && context_rebuild_forward(nullptr) < 0)
    ACE_ERROR("context_rebuild_forward(null)", -1, 0);
  update_status(-1);
  return 0;
}

int DastSession::set_abstraction(int n, const char* const* names) {
  const uint64_t mask = config_.get_abstraction_pattern(n, names);
  if (mask == 0) {
    if (!config_.get_base())
      return ACE_REFUSE(-1, "The session has no base to show at another level");
    std::string given;
    for (int i = 0; i < n && names; ++i)
      given += std::string(i ? ", " : "") + (names[i] ? names[i] : "");
    return ACE_REFUSE(-1,
                      "No level to show: the fields '%.200s' name no session field whose "
                      "base field folds records (a field of another name, a control field, or "
                      "a base without level views)",
                      given.c_str());
  }
  return set_abstraction(mask);
}

int DastSession::set_abstraction_level(const char* text) {
  std::vector<std::string> parts;
  for (const char* p = text ? text : ""; *p;) {
    const char* amp = std::strchr(p, '&');
    const size_t len = amp ? static_cast<size_t>(amp - p) : std::strlen(p);
    if (len > 0) parts.emplace_back(p, len);
    p += len + (amp ? 1 : 0);
  }
  std::vector<const char*> names;
  for (const std::string& s : parts) names.push_back(s.c_str());
  return set_abstraction(static_cast<int>(names.size()), names.empty() ? nullptr : names.data());
}

int DastSession::clear_abstraction() {
  stamp();
  drop_cached();
  return apply_abstraction(0);
}
