#include "support/tie/tie_reporter.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_lock.h"
#include "support/tie/tie_registry.h"

namespace {

struct Message {
  Tcl_Interp* interp;
  Tcl_ThreadId owner;  // the interpreter's thread, the only one that may deliver it
  std::string command;
  std::string text;
  std::string code;
  bool event;
};

struct Queue {
  AceLock lock;
  std::vector<Message> messages;
  std::atomic<int> count{0};
  // The threads that have an event queued to deliver their messages (one each at a time).
  std::vector<Tcl_ThreadId> alerted;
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

// Delivers the messages of the interpreters of the thread it runs on (its event loop).
int deliver_event(Tcl_Event*, int) {
  Queue& q = queue();
  {
    AceLocked held(q.lock);
    std::erase(q.alerted, Tcl_GetCurrentThread());
  }
  try {
    ThreadLogMessageQueue::flush();
  } catch (const AceException&) {
    // A failing handler has nobody to answer to here; the messages after it are dropped.
  }
  return 1;
}

// Under the queue's lock: wakes `owner` to deliver its messages, unless it was woken already.
void alert(Queue& q, Tcl_ThreadId owner) {
  if (std::find(q.alerted.begin(), q.alerted.end(), owner) != q.alerted.end()) return;
  q.alerted.push_back(owner);
  auto* event = static_cast<Tcl_Event*>(static_cast<void*>(Tcl_Alloc(sizeof(Tcl_Event))));
  event->proc = &deliver_event;
  event->nextPtr = nullptr;
  Tcl_ThreadQueueEvent(owner, event, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(owner);
}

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
                                   const char* code, Tcl_ThreadId owner) {
  Queue& q = queue();
  AceLocked held(q.lock);
  q.messages.push_back(Message{interp, owner ? owner : Tcl_GetCurrentThread(),
                               command ? command : "", text ? text : "", code ? code : "",
                               code != nullptr});
  q.count.store(static_cast<int>(q.messages.size()));
}

int ThreadLogMessageQueue::flush() {
  Queue& q = queue();
  if (q.count.load() == 0) return 0;
  std::vector<Message> batch;
  {
    // This thread's messages only: another thread's interpreter runs nothing here.
    AceLocked held(q.lock);
    const Tcl_ThreadId self = Tcl_GetCurrentThread();
    auto mine = std::stable_partition(q.messages.begin(), q.messages.end(),
                                      [self](const Message& m) { return m.owner == self; });
    batch.assign(std::make_move_iterator(q.messages.begin()), std::make_move_iterator(mine));
    q.messages.erase(q.messages.begin(), mine);
    q.count.store(static_cast<int>(q.messages.size()));
  }
  int delivered = 0;
  for (const Message& m : batch) {
    ++delivered;
    if (m.event)
      tcl_log_event(m.interp, m.command.c_str(), m.text.c_str(), m.code.c_str());
    else
      tcl_log(m.interp, m.command.c_str(), m.text.c_str());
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

int ThreadLogMessageQueue::size() {
  return queue().count.load();
}

TieReporter::TieReporter(Tcl_Interp* interp, const char* report_command, const char* event_command,
                         int time_stamps)
    : interp(interp),
      report_command(pool.attach(report_command ? report_command : "puts")),
      event_command(pool.attach(event_command)),
      owner_(Tcl_GetCurrentThread()) {
  add_time_stamps = time_stamps;
  if (interp) Tcl_CallWhenDeleted(interp, &TieReporter::forget_interp, this);
}

TieReporter::TieReporter(Tcl_Interp* interp) : TieReporter(interp, "puts", "puts", 0) {}

TieReporter::~TieReporter() {
  if (interp) Tcl_DontCallWhenDeleted(interp, &TieReporter::forget_interp, this);
}

void TieReporter::forget_interp(ClientData reporter, Tcl_Interp* gone) {
  auto* self = static_cast<TieReporter*>(reporter);
  {
    // Under the queue's lock: a report from another thread then either queued its message
    // (dropped here) and woke this thread while it still runs, or finds no interpreter.
    AceLocked held(queue().lock);
    if (self->interp == gone) self->interp = nullptr;
  }
  ThreadLogMessageQueue::drop(gone);
}

void TieReporter::retire() {
  if (!interp) return;
  Tcl_DontCallWhenDeleted(interp, &TieReporter::forget_interp, this);
  AceLocked held(queue().lock);
  interp = nullptr;
}

bool TieReporter::queue_elsewhere(const char* command, const char* text, const char* code) {
  if (Tcl_GetCurrentThread() == owner_) return false;
  Queue& q = queue();
  AceLocked held(q.lock);
  if (!interp) return true;  // gone meanwhile: nobody to deliver to
  q.messages.push_back(Message{interp, owner_, command ? command : "", text ? text : "",
                               code ? code : "", code != nullptr});
  q.count.store(static_cast<int>(q.messages.size()));
  alert(q, owner_);
  return true;
}

namespace {
// The reporter stays alive while its command runs: a handler that deletes it is refused.
struct HeldWhileRunning {
  explicit HeldWhileRunning(const AceReporter* r) : reporter(r) { tie_hold(r); }
  ~HeldWhileRunning() { tie_unhold(reporter); }
  const AceReporter* reporter;
};
}  // namespace

// Off the interpreter's thread `interp` is read under the queue's lock only (queue_elsewhere);
// on it, only this thread changes it.
int TieReporter::report_func(const char* text) {
  if (queue_elsewhere(report_command, text, nullptr)) return 0;
  if (!interp) return 0;
  ThreadLogMessageQueue::flush();
  HeldWhileRunning held(this);
  return tcl_log(interp, report_command, text);
}

int TieReporter::event_func(const char* text, const char* code) {
  if (!event_command) return report_func(text);
  if (queue_elsewhere(event_command, text, code)) return 0;
  if (!interp) return 0;
  ThreadLogMessageQueue::flush();
  HeldWhileRunning held(this);
  if (!code) return tcl_log(interp, event_command, text);
  return tcl_log_event(interp, event_command, text, code);
}
