// The base runtime in the top module: trace flags, memory checks and the size-class
// allocator, named timers, the process-wide reporter and the time analysis; and
// `PieReporter`, the reporter through which kernel output reaches a Python object.
//
// Reporter threads: `print_msg` is called only on a thread that runs a wrapper (it holds the
// interpreter lock). Lines of other threads (the kernel's workers, while the wrapper waits
// for them holding the lock) are queued, bounded, and delivered in order on the wrapper's
// thread when it reports itself or returns; a worker never waits for the interpreter lock.

#include <Python.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"

namespace {

// Declared ahead because the queue below stores pointers to reporters, for which the incomplete
// type is enough, while the reporter's own methods need the complete queue.
class PieReporter;

// Lines reported off the wrapper thread, oldest first.
struct LineQueue {
  // At the limit the oldest line makes room for the new one: with 4096 lines queued, one more
  // report drops the front line, counts it, and leaves 4096 in the queue.
  static constexpr size_t kMaxLines = 4096;
  struct Line {
    // Not owned. The reporter's destructor takes its lines out of the queue, and flush() looks the
    // pointer up in `live` before using it.
    PieReporter* reporter;
    // A copy, because the line is delivered later on another thread, when the reporting caller's
    // buffer may be gone.
    std::string text;
  };
  // Guards every field below. It is not recursive, so alive(), which locks it too, must not be
  // called while it is held, and no Python call is made under it.
  std::mutex mutex;
  std::deque<Line> lines;
  // Reporters between constructor and destructor. Membership is tested by address alone, so a
  // pointer to a destroyed reporter can be looked up without being read.
  std::set<PieReporter*> live;
  // Lines lost since the last flush, for all reporters together; flush() swaps it back to 0 and
  // announces the number in one line.
  int dropped = 0;
  // Owner of the line dropped last. It alone receives the notice, even when lines of several
  // reporters were lost.
  PieReporter* dropped_of = nullptr;
};

LineQueue& line_queue() {
  static LineQueue* queue = new LineQueue;  // workers may report while the process exits
  return *queue;
}

// Owns one reference to the Python object and one to its `print_msg` for its whole life, so Python
// code may let go of its own. The constructor and destructor also keep the queue's `live` set in
// step, on which every check of a stored reporter pointer rests.
class PieReporter : public AceReporter {
 public:
  // Holds `rep` and takes over the reference to `print_msg`.
  PieReporter(PyObject* rep, PyObject* print_msg, bool time_stamps)
      : rep_(Py_NewRef(rep)), print_msg_(print_msg) {
    add_time_stamps = time_stamps ? 1 : 0;
    LineQueue& q = line_queue();
    std::lock_guard<std::mutex> held(q.mutex);
    q.live.insert(this);
  }

  ~PieReporter() override {
    // Must come before the object goes, or the kernel would go on reporting to a destroyed
    // reporter. When another reporter is the default by now, that choice is left alone.
    if (AceReporter::use_default() == this) {
      AceReporter::clear_default();
      // The default it replaced takes the kernel's lines again (the logger's, unless that
      // went first).
      if (alive(previous_default)) previous_default->set_as_default();
    }
    {
      // Leaving the live set and removing the queued lines happen under one lock. Lines that a
      // running flush() has already taken into its batch are not found here; its own check of each
      // reporter skips them.
      LineQueue& q = line_queue();
      std::lock_guard<std::mutex> held(q.mutex);
      q.live.erase(this);
      std::erase_if(q.lines, [this](const LineQueue::Line& l) { return l.reporter == this; });
      if (q.dropped_of == this) q.dropped_of = nullptr, q.dropped = 0;
    }
    // An object that outlives the interpreter makes no Python call.
    if (Py_IsInitialized()) {
      // Releasing these may run Python code, so a reporter has to be destroyed on a thread that
      // holds the interpreter lock, and with the queue's mutex already released, as it is here.
      Py_XDECREF(print_msg_);
      Py_XDECREF(rep_);
    }
  }

  int report_func(const char* text) override {
    // Queued lines go first to keep the order: if workers queued "a" and "b" and the wrapper
    // thread now reports "c", Python sees a, b, c.
    if (PieCallScope::on_wrapper_thread()) {
      flush();
      deliver(text);
      return 0;
    }
    LineQueue& q = line_queue();
    std::lock_guard<std::mutex> held(q.mutex);
    if (q.lines.size() >= LineQueue::kMaxLines) {
      ++q.dropped;
      // Read before pop_front(), which destroys the line that names the reporter.
      q.dropped_of = q.lines.front().reporter;
      q.lines.pop_front();
    }
    // Null text is queued as an empty line, since a std::string cannot be built from a null
    // pointer.
    q.lines.push_back({this, text ? text : ""});
    return 0;
  }

  // Events reach Python as plain text.
  int event_func(const char* text, const char*) override { return report_func(text); }

  // One call of `print_msg`; a raised error stays pending for the wrapper, and while it is
  // pending no further call is made.
  void deliver(const char* text) {
    // Noted before the check for a pending error, so a line that Python never receives is noted as
    // well.
    PieCallScope::note_reported(text);
    // Python code must not be called with an exception set: the call could replace or hide the
    // error that the wrapper has to raise.
    if (PyErr_Occurred() || !print_msg_) return;
    // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising: "a", 0xFF,
    // "b" arrives as three characters with the replacement in the middle.
    PyObject* line =
        PyUnicode_DecodeUTF8(text ? text : "", text ? std::strlen(text) : 0, "replace");
    if (!line) return;
    PyObject* r = PyObject_CallFunctionObjArgs(print_msg_, line, nullptr);
    Py_DECREF(line);
    // Null when `print_msg` raised. The error is left set, so if the third of ten lines raises,
    // the remaining seven are not handed to Python.
    Py_XDECREF(r);
  }

  // Makes this reporter the default, remembering a live Python reporter it replaces.
  int become_default() {
    // The cast gives null when there is no default or it is not a Python reporter; nothing is
    // remembered then, and destroying this one just clears the default.
    auto* before = dynamic_cast<PieReporter*>(AceReporter::use_default());
    // A repeated call keeps what the first one stored. If B replaces A and is set as default
    // again, B still remembers A; remembering itself would lose A.
    if (before != this) previous_default = alive(before) ? before : nullptr;
    return set_as_default();
  }

  // Delivers the queued lines of every reporter in order, on the wrapper thread.
  static void flush() {
    LineQueue& q = line_queue();
    std::deque<LineQueue::Line> batch;
    int dropped = 0;
    PieReporter* dropped_of = nullptr;
    {
      std::lock_guard<std::mutex> held(q.mutex);
      // Both are tested because the queue can be empty with a count left: destroying one reporter
      // removes its lines, while the drop notice may belong to another.
      if (q.lines.empty() && !q.dropped) return;
      if (PyErr_Occurred()) return;  // kept for a later wrapper
      // The lines are taken out so that the mutex is free during the Python calls. A `print_msg`
      // may destroy a reporter or cause new reports, and both lock this mutex; holding it here
      // would deadlock. Lines queued meanwhile wait for the next flush.
      batch.swap(q.lines);
      std::swap(dropped, q.dropped);
      std::swap(dropped_of, q.dropped_of);
    }
    // The notice precedes the batch because the dropped lines were older than those still queued.
    if (dropped && alive(dropped_of)) {
      char line[128];
      std::snprintf(line, sizeof line, "PieReporter: %d lines of worker threads dropped\n",
                    dropped);
      dropped_of->deliver(line);
    }
    // A `print_msg` may destroy a reporter: each line checks that its own still lives.
    for (const LineQueue::Line& l : batch)
      if (alive(l.reporter)) l.reporter->deliver(l.text.c_str());
  }

 private:
  // Not owned and possibly outlived by this reporter, so it is used only after alive() confirms
  // it. Null when the replaced default was not a live Python reporter.
  PieReporter* previous_default = nullptr;

  // Locks the queue's mutex, so the caller must not hold it. Null gives false, and the pointer is
  // compared but never followed.
  static bool alive(PieReporter* reporter) {
    LineQueue& q = line_queue();
    std::lock_guard<std::mutex> held(q.mutex);
    return reporter && q.live.count(reporter);
  }

  PyObject* rep_;
  // The only one of the two that is called; the destructor releases both.
  PyObject* print_msg_;
};

// The variable exists for its initialiser: at load the comma expression installs flush() as the
// hook for a wrapper's return, then yields true. Without it, worker lines would wait until a
// reporter next speaks on a wrapper thread.
[[maybe_unused]] const bool flush_on_return = (PieCallScope::on_return = &PieReporter::flush, true);

// The process-wide default reporter, looked up on each use of a view of it.
void* current_default() {
  // The pointer becomes void* as an AceReporter*, so whoever turns it back must cast to that same
  // type and not to a derived one.
  return AceReporter::use_default();
}

}  // namespace

// ---- module functions

PIE_FUNCTION(plpie_component, "plpie", ace_trace, "Sets a trace flag to the given value.") {
  const char* trace = h.arg_str("trace", "Name of the trace flag");
  int value = h.opt_int("value", 1, "Value to set (default 1)");
  // Arguments are declared first and used only after this check; a true answer leaves before the
  // kernel is called. The functions below keep the same order.
  if (h.done()) return nullptr;
  return h.result(AceTracer::set(trace, value));
}

PIE_FUNCTION(plpie_component, "plpie", make_trace_threadsafe,
             "Makes the trace system thread-safe.") {
  if (h.done()) return nullptr;
  return h.result(AceTracer::make_trace_threadsafe());
}

PIE_FUNCTION(plpie_component, "plpie", get_trace_flag, "Gets the value of a trace flag.") {
  const char* name = h.arg_str("name", "Name of the trace flag");
  if (h.done()) return nullptr;
  return h.result(static_cast<int>(AceTracer::get_flag(name)));
}

PIE_FUNCTION(plpie_component, "plpie", ace_set_array_mem_check, "Set/unset array memory check.") {
  int value = h.arg_int("value", "1 to enable, 0 to disable");
  if (h.done()) return nullptr;
  return h.result(ace_set_array_mem_check(value));
}

PIE_FUNCTION(plpie_component, "plpie", ace_is_array_mem_check,
             "Gets the array memory check flag.") {
  if (h.done()) return nullptr;
  return h.result(ace_is_array_mem_check());
}

PIE_FUNCTION(plpie_component, "plpie", ace_set_type_mem_check, "Set/unset type memory check.") {
  int value = h.arg_int("value", "1 to enable, 0 to disable");
  if (h.done()) return nullptr;
  return h.result(ace_set_type_mem_check(value));
}

PIE_FUNCTION(plpie_component, "plpie", ace_is_type_mem_check, "Gets the type memory check flag.") {
  if (h.done()) return nullptr;
  return h.result(ace_is_type_mem_check());
}

PIE_FUNCTION(plpie_component, "plpie", ace_alloc_warning,
             "Set the limit for allocation warning. Call with zero to disable.") {
  long limit = h.opt_long("limit", 2048, "Allocation warning limit");
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(ace_alloc_warning(limit)));
}

PIE_FUNCTION(plpie_component, "plpie", ace_alloc_init,
             "Initialize allocation buckets. Call with zero to disable.") {
  int max_size = h.opt_int("max_size", 2048, "Maximum bucket size");
  if (h.done()) return nullptr;
  return h.result(ace_alloc_init(max_size));
}

PIE_FUNCTION(plpie_component, "plpie", ace_alloc_debug,
             "Add special alloc buckets for debug structures.") {
  int max_debug = h.opt_int("max_debug", 256, "Maximum debug bucket size");
  if (h.done()) return nullptr;
  return h.result(ace_alloc_debug(max_debug));
}

PIE_FUNCTION(plpie_component, "plpie", ace_alloc_clean, "Throw away unused memory chunks.") {
  if (h.done()) return nullptr;
  return h.result(ace_alloc_clean());
}

// Settled when this source is compiled: 0 if NDEBUG was defined for it, otherwise 1. Nothing is
// asked of the kernel at run time.
PIE_FUNCTION(plpie_component, "plpie", pl_is_debug,
             "Returns 1 if Pellimar is compiled in debug mode, 0 otherwise.") {
  if (h.done()) return nullptr;
#ifdef NDEBUG
  return h.result(0);
#else
  return h.result(1);
#endif
}

PIE_FUNCTION(plpie_component, "plpie", ace_traces,
             "Returns a list of (name, value) tuples for all trace flags.") {
  // The function returns a bare PyObject*, which says nothing about the elements, so the answer's
  // type is declared by hand and has to match the tuples built below.
  h.answers(pie_python("list[tuple[str, int]]"));
  if (h.done()) return nullptr;
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  int rc = AceTracer::for_all_flags([list](const char* name, int32_t level) {
    PyObject* item = Py_BuildValue("(si)", name, static_cast<int>(level));
    // PyList_Append takes a reference of its own, so the tuple's first one is released in either
    // case. A tuple that could not be built counts as a failed append, -1.
    int appended = item ? PyList_Append(list, item) : -1;
    Py_XDECREF(item);
    return appended;
  });
  // A pending error counts even if the walk's return code is not negative: returning a list with
  // an exception set would make the interpreter raise SystemError. The partly filled list is
  // released.
  if (rc < 0 || PyErr_Occurred()) return Py_DECREF(list), nullptr;
  return list;
}

PIE_FUNCTION(plpie_component, "plpie", ace_timers,
             "Returns a list of (running, iterations, order, seconds, level, name) tuples\n"
             "for all active timers.") {
  h.answers(pie_python("list[tuple[str, int, int, float, int, str]]"));
  if (h.done()) return nullptr;
  ACE_TRACE(all_timers, "ALL_TIMERS");
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  int rc = AceTimer::for_all_timers([list](const char* name, AceTimer* t) {
    // A timer in state 0 is listed only while the ALL_TIMERS flag is on; returning 0 is the same
    // answer as a successful append. State 2 shows as "+", any other listed state as "-".
    if (t->state == 0 && !AceTracer::load(all_timers)) return 0;
    // The format letters must match the argument types one by one (text, int, int, double, int,
    // text), since variadic arguments are not converted to fit; a changed field type needs a
    // changed letter.
    PyObject* item = Py_BuildValue("(siidis)", t->state == 2 ? "+" : "-", t->starts, t->sequence,
                                   t->get_sec(), t->depth, name);
    int appended = item ? PyList_Append(list, item) : -1;
    Py_XDECREF(item);
    return appended;
  });
  if (rc < 0 || PyErr_Occurred()) return Py_DECREF(list), nullptr;
  return list;
}

// ---- AceTimer: views of the kernel's timer registry, which owns its timers

PIE_TYPE(AceTimer, AceTimer, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(AceTimer);

PIE_CLASS_METHOD(AceTimer, clear, "Resets all timer call counts to zero.") {
  if (h.done()) return nullptr;
  return h.result(AceTimer::clear());
}

PIE_CLASS_METHOD(AceTimer, calibrate, "Calibrates the timer resolution.") {
  int iterations = h.arg_int("iterations", "Number of calibration iterations");
  if (h.done()) return nullptr;
  return h.result(AceTimer::calibrate(iterations));
}

PIE_CLASS_METHOD(AceTimer, measure_speed, "Measures the speed of the timer subsystem.") {
  if (h.done()) return nullptr;
  return h.result(AceTimer::measure_speed());
}

PIE_CLASS_METHOD(AceTimer, time, "Returns the accumulated time for a named timer.") {
  h.answers(kPieReal);
  const char* name = h.arg_str("name", "Name of the timer");
  if (h.done()) return nullptr;
  return h.result(AceTimer::time(name));
}

PIE_CLASS_METHOD(AceTimer, get, "Gets or creates a managed timer by name.") {
  h.answers(pie_object<AceTimer>());
  // The registry owns the timer, so the Python object must only borrow it and never free it.
  h.result_borrowed = true;
  const char* name = h.arg_str("name", "Name of the timer");
  if (h.done()) return nullptr;
  return h.wrap(AceTimer::get(name, 0));
}

PIE_METHOD(AceTimer, start, "Starts the timer.") {
  if (h.done()) return nullptr;
  return h.result(self->start());
}

PIE_METHOD(AceTimer, stop, "Stops the timer.") {
  if (h.done()) return nullptr;
  return h.result(self->stop());
}

PIE_METHOD(AceTimer, get_sec, "Returns the accumulated time in seconds.") {
  h.answers(kPieReal);
  if (h.done()) return nullptr;
  return h.result(self->get_sec());
}

PIE_METHOD(AceTimer, reset, "Resets the timer to zero.") {
  if (h.done()) return nullptr;
  return h.result(self->reset());
}

PIE_METHOD(AceTimer, report, "Returns a string with a formatted timer report.") {
  h.answers(kPieText);
  const char* label = h.opt_str("name", "timer", "Label for the report");
  if (h.done()) return nullptr;
  // The buffer ends with this call, so the Python string has to be made from it before the return.
  // Its size goes along with it to bound the report.
  char line[128];
  self->list_elem(label, line, sizeof line);
  return h.result(line);
}

// ---- AceReporter

PIE_TYPE(AceReporter, AceReporter, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(AceReporter);

PIE_METHOD(AceReporter, print, "Print a message.") {
  const char* msg = h.arg_str("msg", "The message");
  if (h.done()) return nullptr;
  return h.result(self->print(msg));
}

PIE_METHOD(AceReporter, set_as_default,
           "Set this reporter as default. When a Python reporter that is the default goes, the\n"
           "default it replaced takes over again.") {
  if (h.done()) return nullptr;
  // Reporters made by factory() take this path so that the default they replace is remembered;
  // calling set_as_default() directly on one would leave its destructor nothing to restore.
  if (auto* python = dynamic_cast<PieReporter*>(self)) return h.result(python->become_default());
  return h.result(self->set_as_default());
}

PIE_CLASS_METHOD(AceReporter, clear_default, "Disable the default reporter.") {
  if (h.done()) return nullptr;
  return h.result(AceReporter::clear_default());
}

PIE_CLASS_METHOD(AceReporter, use_default, "Returns the default reporter.") {
  h.answers(pie_object<AceReporter>());
  if (h.done()) return nullptr;
  // Resolved on every use: a reporter set as default may be destroyed after the view was made.
  return h.wrap_resolved<AceReporter>(&current_default);
}

PIE_CLASS_METHOD(AceReporter, is_progress, "Returns whether progress reporting is enabled.") {
  if (h.done()) return nullptr;
  return h.result(AceReporter::is_progress());
}

PIE_CLASS_METHOD(AceReporter, set_progress, "Enables or disables progress reporting.") {
  int enable = h.arg_int("enable", "1 to enable, 0 to disable");
  if (h.done()) return nullptr;
  AceReporter::set_progress(enable);
  return h.result(0);
}

PIE_STATIC_METHOD(AceReporter, factory,
                  "A reporter that hands each kernel line to rep.print_msg(text); make it the\n"
                  "default with set_as_default() to take the kernel's lines instead of the\n"
                  "logger \"plpie\".") {
  h.answers(pie_object<AceReporter>());
  PyObject* rep = h.arg_pyobj("rep", "Any object with a method print_msg(text: str)");
  bool time_stamps = h.opt_bool("add_time_stamps", false, "If set, add time stamps to messages");
  if (h.done()) return nullptr;
  // Without `print_msg` no reporter is made: the AttributeError is the call's answer.
  PyObject* print_msg = PyObject_GetAttrString(rep, "print_msg");
  // `rep` is not yet held by anything here, and a failed lookup returned no reference, so there is
  // nothing to release.
  if (!print_msg) return nullptr;
  // The new reporter takes over the reference to `print_msg` and adds its own to `rep`, so neither
  // is released here, even on the failure path below.
  auto* reporter = new PieReporter(rep, print_msg, time_stamps);
  // A trial call that goes straight to Python, past the queue, so an unsuitable `print_msg` shows
  // up now and not at the first kernel line.
  reporter->deliver("PieReporter successfully initialized");
  // If `print_msg` accepts no argument, for example, its TypeError is pending here. Deleting the
  // reporter releases both references and takes it out of the live set, and the error becomes the
  // call's answer.
  if (PyErr_Occurred()) {
    delete reporter;
    return nullptr;
  }
  // Wrapped as the base type that Python knows; set_as_default finds the derived class again with
  // its dynamic_cast.
  return h.wrap<AceReporter>(reporter);
}

// ---- TimeAnalysis: static methods only; `inproc` selects the process CPU clock

PIE_TYPE(TimeAnalysis, PieNoKernel, PieFlags::kNoInstances, PieTypeNoInit)

PIE_STATIC_METHOD(TimeAnalysis, set_restricted, "Switches time analysis restrictions on/off.") {
  int restricted = h.arg_int("restricted", "0 off, 1 on");
  if (h.done()) return nullptr;
  return h.result(time_analysis_set_restricted(restricted));
}

PIE_STATIC_METHOD(TimeAnalysis, switch_analysis, "Switches the time analysis on/off.") {
  int inproc = h.flag("inproc", 0, "Use the process CPU clock");
  int state = h.arg_int("state", "0 off, 1 on");
  if (h.done()) return nullptr;
  // The kernel takes the state first, although `inproc` is declared first above. Both are ints, so
  // the compiler would not notice a swap.
  return h.result(time_analysis_switch(state, inproc));
}

PIE_STATIC_METHOD(TimeAnalysis, use, "Returns whether time analysis is active.") {
  int inproc = h.flag("inproc", 0, "Use the process CPU clock");
  if (h.done()) return nullptr;
  return h.result(use_time_analysis(inproc));
}

PIE_STATIC_METHOD(TimeAnalysis, reset, "Resets the time analysis.") {
  int inproc = h.flag("inproc", 0, "Use the process CPU clock");
  if (h.done()) return nullptr;
  return h.result(time_analysis_reset(inproc));
}

PIE_STATIC_METHOD(TimeAnalysis, message,
                  "Creates a simple message on the current level of time analysis.") {
  int inproc = h.flag("inproc", 0, "Use the process CPU clock");
  const char* message = h.arg_str("message", "Message text");
  if (h.done()) return nullptr;
  return h.result(time_analysis_message(message, 1, inproc, kTimeMessage, 0, 0));
}

PIE_STATIC_METHOD(TimeAnalysis, open,
                  "Opens a new deeper level of time analysis.\n"
                  "Has to be closed by TimeAnalysis.close().") {
  int inproc = h.flag("inproc", 0, "Use the process CPU clock");
  const char* message = h.arg_str("message", "Message text");
  if (h.done()) return nullptr;
  // Nothing here closes the level again. Python code that may raise in between should call close()
  // in a `finally` block, with the same `inproc`.
  return h.result(time_analysis_open(message, 1, inproc, 0));
}

PIE_STATIC_METHOD(TimeAnalysis, close,
                  "Closes the current level of analysis returning to the level above.") {
  int inproc = h.flag("inproc", 0, "Use the process CPU clock");
  if (h.done()) return nullptr;
  // Here `inproc` comes first, unlike in the calls for message and open, where it is the third
  // argument.
  return h.result(time_analysis_close(inproc, 1));
}
