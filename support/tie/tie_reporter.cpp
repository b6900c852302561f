#include "support/tie/tie_reporter.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_thread.h"
#include "support/tie/tie_registry.h"

namespace {

struct Message {
  Tcl_Interp* interp;
  std::string command;
  std::string text;
  std::string code;
  bool event;
};

struct Queue {
  AceLock lock;
  std::vector<Message> messages;
  std::atomic<int> count{0};
};

Queue& queue() {
  // Never destroyed: worker threads may still report while the process exits.
  static Queue* q = new Queue;
  return *q;
}

int evaluate(Tcl_Interp* interp, int n, Tcl_Obj** words) {
  for (int i = 0; i < n; ++i) Tcl_IncrRefCount(words[i]);
  int rc = Tcl_EvalObjv(interp, n, words, TCL_EVAL_GLOBAL);
  for (int i = 0; i < n; ++i) Tcl_DecrRefCount(words[i]);
  if (rc != TCL_OK) throw AceException(tie_intern(Tcl_GetStringResult(interp)));
  return 0;
}

bool direct() { return ace_num_threads() <= 0 || ace_is_main_thread(); }

}  // namespace

const char* tie_intern(const char* text) {
  static std::mutex mutex;
  static auto* texts = new std::set<std::string>;
  std::lock_guard<std::mutex> held(mutex);
  return texts->insert(text ? text : "").first->c_str();
}

int tcl_log(Tcl_Interp* interp, const char* command, const char* text) {
  Tcl_Obj* words[2] = {Tcl_NewStringObj(command ? command : "", -1),
                       Tcl_NewStringObj(text ? text : "", -1)};
  return evaluate(interp, 2, words);
}

int tcl_log_event(Tcl_Interp* interp, const char* command, const char* text, const char* code) {
  Tcl_Obj* words[3] = {Tcl_NewStringObj(command ? command : "", -1),
                       Tcl_NewStringObj(text ? text : "", -1),
                       Tcl_NewStringObj(code ? code : "", -1)};
  return evaluate(interp, 3, words);
}

void ThreadLogMessageQueue::append(Tcl_Interp* interp, const char* command, const char* text,
                                   const char* code) {
  Queue& q = queue();
  AceLocked held(q.lock);
  q.messages.push_back(Message{interp, command ? command : "", text ? text : "",
                               code ? code : "", code != nullptr});
  q.count.store(static_cast<int>(q.messages.size()));
}

int ThreadLogMessageQueue::flush() {
  Queue& q = queue();
  if (q.count.load() == 0) return 0;
  std::vector<Message> batch;
  {
    AceLocked held(q.lock);
    batch.swap(q.messages);
    q.count.store(0);
  }
  int delivered = 0;
  for (const Message& m : batch) {
    ++delivered;
    if (m.event) tcl_log_event(m.interp, m.command.c_str(), m.text.c_str(), m.code.c_str());
    else tcl_log(m.interp, m.command.c_str(), m.text.c_str());
  }
  return delivered;
}

int ThreadLogMessageQueue::drop(Tcl_Interp* interp) {
  Queue& q = queue();
  AceLocked held(q.lock);
  size_t before = q.messages.size();
  std::erase_if(q.messages, [interp](const Message& m) { return m.interp == interp; });
  q.count.store(static_cast<int>(q.messages.size()));
  return static_cast<int>(before - q.messages.size());
}

int ThreadLogMessageQueue::size() { return queue().count.load(); }

TieReporter::TieReporter(Tcl_Interp* interp, const char* report_command,
                         const char* event_command, int time_stamps)
    : interp(interp),
      report_command(pool.attach(report_command ? report_command : "puts")),
      event_command(pool.attach(event_command)) {
  add_time_stamps = time_stamps;
  if (interp) Tcl_CallWhenDeleted(interp, &TieReporter::forget_interp, this);
}

TieReporter::TieReporter(Tcl_Interp* interp) : TieReporter(interp, "puts", "puts", 0) {}

TieReporter::~TieReporter() {
  if (interp) Tcl_DontCallWhenDeleted(interp, &TieReporter::forget_interp, this);
}

void TieReporter::forget_interp(ClientData reporter, Tcl_Interp* gone) {
  auto* self = static_cast<TieReporter*>(reporter);
  ThreadLogMessageQueue::drop(gone);
  if (self->interp == gone) self->interp = nullptr;
}

namespace {
// The reporter stays alive while its command runs: a handler that deletes it is refused.
struct HeldWhileRunning {
  explicit HeldWhileRunning(const AceReporter* r) : reporter(r) { tie_hold(r); }
  ~HeldWhileRunning() { tie_unhold(reporter); }
  const AceReporter* reporter;
};
}  // namespace

int TieReporter::report_func(const char* text) {
  if (!interp) return 0;
  if (direct()) {
    ThreadLogMessageQueue::flush();
    HeldWhileRunning held(this);
    return tcl_log(interp, report_command, text);
  }
  ThreadLogMessageQueue::append(interp, report_command, text, nullptr);
  return 0;
}

int TieReporter::event_func(const char* text, const char* code) {
  if (!event_command) return report_func(text);
  if (!interp) return 0;
  if (direct()) {
    ThreadLogMessageQueue::flush();
    HeldWhileRunning held(this);
    if (!code) return tcl_log(interp, event_command, text);
    return tcl_log_event(interp, event_command, text, code);
  }
  ThreadLogMessageQueue::append(interp, event_command, text, code);
  return 0;
}
