// Undo and redo of whole commands. The history keeps one command's changes between stamps; the
// walk moves them to the other list one by one, sets each field or session value back (or
// forward), and only then brings the fields, the context and the statuses up to date, so the
// work of a command is done once however many changes it made.
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"

namespace {

bool is_dirty(const DareSessionField* f) {
  return (f->run_flags & DareSessionField::kReprocess) != 0;
}

// Clears the replaying flag however the walk ends.
class Replaying {
 public:
  explicit Replaying(DareHistory* h) : h_(h) { h_->set_replaying(true); }
  ~Replaying() { h_->set_replaying(false); }
  Replaying(const Replaying&) = delete;
  Replaying& operator=(const Replaying&) = delete;

 private:
  DareHistory* h_;
};

}  // namespace

std::unique_ptr<DastResult> DastSession::undo(bool with_suggestions, AceReporter* rep) {
  drop_cached();
  return history_walk(DareHistory::kUndo, with_suggestions, rep);
}

std::unique_ptr<DastResult> DastSession::redo(bool with_suggestions, AceReporter* rep) {
  drop_cached();
  return history_walk(DareHistory::kRedo, with_suggestions, rep);
}

bool DastSession::history_action(const DareHistory::Elem& elem, int side) {
  const DareHistory::Elem::Value& v = side == DareHistory::kUndo ? elem.old_value : elem.new_value;
  DareSessionField* f = nullptr;
  if (elem.kind >= DareHistory::QUERY && elem.kind <= DareHistory::RESULT) {
    f = config_.get_session_field(elem.field);
    if (!f) return false;
  }
  // The replaying flag keeps every setter below from recording.
  switch (elem.kind) {
    case DareHistory::QUERY:
      f->set_query(v.text, &history_);
      break;
    case DareHistory::MODE:
      f->set_mode(static_cast<int>(v.number), &history_);
      break;
    case DareHistory::FREE_SEARCH:
      f->set_free_search(v.number != 0, &history_);
      break;
    case DareHistory::EVENT:
      f->set_event(static_cast<int>(v.number), &history_);
      return true;
    case DareHistory::RESULT:
      // The graph is not kept in the history: a field that had one computes it again.
      f->clear_result(&history_);
      if (v.number != 0) {
        f->run_flags |= DareSessionField::kReprocess;
      } else {
        f->run_flags &= ~DareSessionField::kReprocess;
      }
      break;
    case DareHistory::COMBINATION:
      switch_combination(static_cast<int>(v.number));
      break;
    case DareHistory::INPUT_FOCUS:
      set_input_focus(static_cast<int>(v.number));
      break;
    case DareHistory::RESULT_TYPE:
      set_result_type(static_cast<int>(v.number));
      break;
    case DareHistory::ABSTRACTION:
      apply_abstraction(v.mask);
      break;
    default:
      break;
  }
  return false;
}

std::unique_ptr<DastResult> DastSession::history_walk(int side, bool with_suggestions,
                                                      AceReporter* rep) {
  // Replaying until the result is built: the evaluation's own graph changes are no command.
  Replaying replaying(&history_);
  bool rebuild = false;
  {
    history_.stamp(side);
    // A command that changed nothing left its stamp on top: the step is the command before.
    const DareHistory::Elem* top =
        side == DareHistory::kUndo ? history_.undo_list() : history_.redo_list();
    if (top && top->is_stamp()) (void)history_.step(side);  // moves the empty command's stamp
    while (const DareHistory::Elem* e = history_.step(side))
      if (history_action(*e, side)) rebuild = true;
    if (rebuild && context_rebuild_forward(rep) < 0)
      ACE_ERROR("context_rebuild_forward(rep)", -1, 0);
    const int n = config_.get_num_fields();
    for (int i = 0; i < n; ++i) {
      DareSessionField* f = config_.get_session_field(i);
      const bool free_search = (f->run_flags & DareSessionField::kFreeSearch) != 0;
      f->get_dare_field(0)->excluded = f->mode <= 0 || f->mode > 15 || free_search ? 1 : 0;
      if (is_dirty(f) && !f->is_control_field() && process_query(f, rep) < 0)
        ACE_ERROR("process_query(field, rep)", -1, 0);
    }
    for (int i = 0; i < n; ++i) {
      DareSessionField* f = config_.get_session_field(i);
      if (!f->is_control_field() || !is_dirty(f)) continue;
      time_analysis_print(0, kTimeMessage, "%s", f->get_name());
      if (control_query(f, rep) < 0) ACE_ERROR("control_query(field, rep)", -1, 0);
    }
    update_status(3);
  }
  std::unique_ptr<DastResult> result;
  if (with_suggestions) result = suggest(0, nullptr, 0, -1, rep);
  if (!result) result = config_.create_empty_result();
  if (!result) return ACE_ERROR("configuration.create_empty_result()", -1, nullptr);
  if (DareSessionField* focus =
          input_focus_ >= 0 ? config_.get_session_field(input_focus_) : nullptr) {
    const int listed = focus->query && *focus->query ? result_build_alts(result.get(), focus, 0)
                                                     : generate_sample(result.get(), focus);
    if (listed < 0) return ACE_ERROR("the alternatives of the focus field", -1, nullptr);
  }
  if (result_build_status(result.get()) < 0)
    return ACE_ERROR("result_build_status(result)", -1, nullptr);
  return result;
}
