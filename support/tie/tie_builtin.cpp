// The framework's own command module "Tie": trace switches, named timers and time analysis,
// reporters, the size-class allocator, the handle registry's contents and fixed answers about
// the build. Every command is entered with its "Tie::" twin.

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "support/tie/tie_command.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_define.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_snapshot.h"

// Exposes tracing, timing, reporting and allocator services to Tcl scripts. A command body, or the
// helper it forwards to, first declares its options and arguments on `h`, then asks `h.done()` and
// leaves with `h.error` when that is true; declared values are used only after this point. The
// work is then passed to the kernel call and its answer goes back through `h.result`, or
// `h.handle_result` for objects. Option values sit in function statics, timers and trace flags are
// reached by name, and reporters made here are tracked in one locked record that the create,
// set-default and delete commands share.
TIE_MODULE(tie_Tie_module, Tie);

namespace {

// One command of the module "Tie".
#define TIE_FN(fn, cmd_name, ...) \
  TIE_DEFINE(tie_Tie_module, fn, cmd_name __VA_OPT__(, ) __VA_ARGS__)

// Expects `command` and `h` in scope, so it works only inside a command body or a helper with
// parameters of those names. The variable and its option object are static: the option is
// constructed once, on the first call, and keeps a pointer to the variable, which therefore has to
// outlive the call.
#define TIE_FLAG(var, name)                                        \
  static int var = 0;                                              \
  static FlagOption var##_option(0, &var, name, &command.options); \
  h.opt(name, &var##_option)

// As TIE_FLAG, but for an option with a text value. The variable is null as long as the option has
// not been given, and the users below pass that null on as "no handler".
#define TIE_STRING_OPTION(var, name)                                                  \
  static const char* var = nullptr;                                                   \
  static TypeOption<const char*> var##_option(nullptr, &var, name, &command.options); \
  h.opt(name, &var##_option)

constexpr const char* kNoString = nullptr;

// ---- module, type and trace commands

TIE_FN(cmd_tie_type, "tie_type") {
  TIE_HELP("Gets the type of the given structure.");
  long long val = h.arg("val", TieHandle::kRequired, 0LL);
  if (h.done()) return h.error;
  return h.result(tie_type(val));
}

TIE_FN(cmd_ace_trace, "ace_trace") {
  const char* trace = h.arg("trace", TieHandle::kRequired, kNoString);
  // The level defaults to 1, so `ace_trace NAME` switches a flag on and `ace_trace NAME 0` sets it
  // back to zero.
  int value = h.arg("value", TieHandle::kOptional, 1);
  if (h.done()) return h.error;
  AceTracer::set(trace, value);
  return h.result(0);
}

TIE_FN(cmd_make_trace_threadsafe, "make_trace_threadsafe") {
  if (h.done()) return h.error;
  return h.result(AceTracer::make_trace_threadsafe());
}

TIE_FN(cmd_get_trace_flag, "get_trace_flag") {
  TIE_HELP("Gets trace flag.");
  const char* name = h.arg("name", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  return h.result(AceTracer::get_flag(name));
}

TIE_FN(cmd_ace_traces, "ace_traces") {
  if (h.done()) return h.error;
  AppendArg out(interp);
  AceTracer::for_all_flags([&](const char* name, int32_t level) {
    // One row per flag, a list of its name and its current level, so a script can read the result
    // with `foreach`.
    Tcl_Obj* pair[2] = {Tcl_NewStringObj(name, -1), Tcl_NewIntObj(level)};
    Tcl_ListObjAppendElement(interp, out.list, Tcl_NewListObj(2, pair));
    return 0;
  });
  return h.result(out.list);
}

// ---- timers

AceTimer* named_timer(const char* name) {
  // Turns the null that `AceTimer::get` gives for a name it refuses into an exception, so that the
  // callers can use the pointer unchecked. The command "AceTimer::get" does not come through here
  // and hands the null on as its handle result.
  AceTimer* timer = AceTimer::get(name, 0);
  if (!timer)
    throw AceException("Timer name too long", "no timer for a name of %zu characters",
                       std::strlen(name));
  return timer;
}

// Sets a trace flag only; no AceTimer is looked up, started or stopped here. `ace_timer load` sets
// the flag TIMER_load to 1, `ace_timer -off load` sets it to 0.
TIE_FN(cmd_ace_timer, "ace_timer") {
  TIE_FLAG(off, "-off");
  const char* timer = h.arg("timer", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  // The flag name is "TIMER_" and the timer name in 256 bytes.
  static constexpr size_t kFlagBuffer = 256;
  static constexpr const char* kPrefix = "TIMER_";
  // The comparison is >= because the terminating zero needs a byte as well. With the 6 characters
  // of the prefix, a name of 249 gives 255 and passes, while 250 gives 256 and is refused; the
  // message computes the same limit, 256 - 1 - 6 = 249.
  if (std::strlen(kPrefix) + std::strlen(timer) >= kFlagBuffer)
    throw AceException("Timer name too long", "at most %zu characters, not %zu",
                       kFlagBuffer - 1 - std::strlen(kPrefix), std::strlen(timer));
  std::string flag = std::string(kPrefix) + timer;
  AceTracer::set(flag.c_str(), off ? 0 : 1);
  return h.result(0);
}

TIE_FN(cmd_ace_timers, "ace_timers") {
  if (h.done()) return h.error;
  ACE_TRACE(all_timers, "ALL_TIMERS");
  int all = AceTracer::load(all_timers);
  AppendArg out(interp);
  AceTimer::for_all_timers([&](const char* name, AceTimer* t) {
    // Timers that were never started are left out unless the trace flag ALL_TIMERS is non-zero.
    // Returning 0 here skips just this timer, the same value as after a listed one.
    if (t->starts == 0 && !all) return 0;
    // Scripts pick these fields by position, so the order is part of the command's interface:
    // state mark, starts, seconds, sequence, depth, name. The mark is "+" for state 2 and "-" for
    // any other state.
    Tcl_Obj* items[6] = {Tcl_NewStringObj(t->state == 2 ? "+" : "-", -1),
                         Tcl_NewIntObj(t->starts),
                         Tcl_NewDoubleObj(t->get_sec()),
                         Tcl_NewIntObj(t->sequence),
                         Tcl_NewIntObj(t->depth),
                         Tcl_NewStringObj(name, -1)};
    Tcl_ListObjAppendElement(interp, out.list, Tcl_NewListObj(6, items));
    return 0;
  });
  return h.result(out.list);
}

TIE_FN(cmd_ace_time, "ace_time") {
  TIE_HELP("Times evaluation of a script using ace timers");
  TIE_FLAG(reset_flag, "-reset");
  const char* name = h.arg("name", TieHandle::kRequired, kNoString);
  Tcl_Obj* script = h.arg("script", TieHandle::kRequired, static_cast<Tcl_Obj*>(nullptr));
  if (h.done()) return h.error;
  // The script may call this command again, which resets the option.
  const int reset = reset_flag;
  AceTimer* timer = named_timer(name);
  // A Tcl error in the script comes back as a return code in `rc`, so `stop` is still reached and
  // the start stays paired.
  timer->start();
  int rc = Tcl_EvalObjEx(interp, script, 0);
  timer->stop();
  // The option decides what the caller gets: without -reset the script's own result, with it the
  // timer's time.
  if (!reset) return h.result(Tcl_GetObjResult(interp));
  // Read before `reset`, which would otherwise clear the value to be returned. It is the timer's
  // own reading, and the timer is shared by all users of that name.
  double seconds = timer->get_sec();
  timer->reset();
  if (rc == TCL_ERROR) return h.result(static_cast<Tcl_Obj*>(nullptr));
  // Whole microseconds, with the fraction cut off: 0.25 seconds gives 250000.
  return h.result(static_cast<long long>(seconds * 1000000.0));
}

TIE_FN(cmd_timer_clear, "AceTimer::clear") {
  if (h.done()) return h.error;
  return h.result(AceTimer::clear());
}

TIE_FN(cmd_timer_get, "AceTimer::get") {
  const char* name = h.arg("name", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  // A null from `get` is not turned into an exception here, unlike in `named_timer`.
  return h.handle_result(AceTimer::get(name, 0));
}

TIE_FN(cmd_timer_calibrate, "AceTimer::calibrate") {
  // A bounded run: about a second at the most.
  const int iterations =
      static_cast<int>(h.ranged("iterations", TieHandle::kRequired, 0, 0, 10'000'000));
  if (h.done()) return h.error;
  return h.result(AceTimer::calibrate(iterations));
}

TIE_FN(cmd_timer_time, "AceTimer::time") {
  const char* name = h.arg("name", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  return h.result(named_timer(name)->get_sec());
}

// start (0), stop (1), reset (2) and get_sec (3) of a timer handle.
int timer_operation(TieHandle& h, int which) {
  AceTimer* timer = h.handle_arg<AceTimer>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  // `which` comes from the four commands below and never from a script, so the default branch
  // stands for 3, get_sec. A further operation needs its own case before it.
  switch (which) {
    case 0:
      return h.result(timer->start());
    case 1:
      return h.result(timer->stop());
    case 2:
      return h.result(timer->reset());
    default:
      return h.result(timer->get_sec());
  }
}

TIE_FN(cmd_timer_start, "AceTimer::start") {
  return timer_operation(h, 0);
}
TIE_FN(cmd_timer_stop, "AceTimer::stop") {
  return timer_operation(h, 1);
}
TIE_FN(cmd_timer_reset, "AceTimer::reset") {
  return timer_operation(h, 2);
}
TIE_FN(cmd_timer_get_sec, "AceTimer::get_sec") {
  return timer_operation(h, 3);
}

TIE_FN(cmd_timer_report, "AceTimer::report") {
  AceTimer* timer = h.handle_arg<AceTimer>("obj", TieHandle::kRequired);
  const char* name = h.arg("name", TieHandle::kOptional, "timer");
  if (h.done()) return h.error;
  char line[128];
  // Makes the result an empty string should `list_elem` write nothing into the buffer.
  line[0] = '\0';
  timer->list_elem(name, line, sizeof line);
  return h.result(line);
}

TIE_FN(cmd_timer_measure_speed, "AceTimer::measure_speed") {
  if (h.done()) return h.error;
  return h.result(AceTimer::measure_speed());
}

// ---- time analysis

TIE_FN(cmd_ta_restricted, "time_analysis_set_restricted") {
  TIE_HELP("Switches time analysis restrictions on/off. (0 off, 1 on)");
  int restricted = h.arg("restricted", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  return h.result(time_analysis_set_restricted(restricted));
}

TIE_FN(cmd_ta_switch, "time_analysis_switch") {
  TIE_HELP("Switches the time analysis on/off. (0 off, 1 on)");
  TIE_FLAG(inproc, "-inproc");
  int state = h.arg("state", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  return h.result(time_analysis_switch(state, inproc));
}

TIE_FN(cmd_ta_use, "use_time_analysis") {
  TIE_HELP("Use time analysis.");
  TIE_FLAG(inproc, "-inproc");
  if (h.done()) return h.error;
  return h.result(use_time_analysis(inproc));
}

TIE_FN(cmd_ta_reset, "time_analysis_reset") {
  TIE_HELP("Resets the time analysis.");
  TIE_FLAG(inproc, "-inproc");
  if (h.done()) return h.error;
  return h.result(time_analysis_reset(inproc));
}

TIE_FN(cmd_ta_message, "time_analysis_message") {
  TIE_HELP("Creates a simple message on the current level of time analysis");
  TIE_FLAG(inproc, "-inproc");
  const char* message = h.arg("message", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  return h.result(time_analysis_message(message, 1, inproc, kTimeMessage, 0, 0));
}

TIE_FN(cmd_ta_open, "time_analysis_open") {
  TIE_HELP("Opens a new deeper level of time analysis\nHas to be closed by time_analysis_close.");
  TIE_FLAG(inproc, "-inproc");
  const char* message = h.arg("message", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  return h.result(time_analysis_open(message, 1, inproc, 0));
}

TIE_FN(cmd_ta_close, "time_analysis_close") {
  TIE_HELP("Closes the current level of analysis returning to the level above");
  TIE_FLAG(inproc, "-inproc");
  if (h.done()) return h.error;
  return h.result(time_analysis_close(inproc, 1));
}

TIE_FN(cmd_ta_get, "get_time_analysis") {
  TIE_HELP("fetches the complete time analysis as a tcl list and resets it");
  // Written out by hand because the two macros cover only flags and texts. It follows the same
  // pattern: a static value, a static option pointing to it, and 0 when the option is not given.
  static int offset = 0;
  static TypeOption<int> offset_option(0, &offset, "-offset", &command.options);
  h.opt("-offset", &offset_option);
  TIE_FLAG(inproc, "-inproc");
  TIE_FLAG(detail, "-with_auxilary");
  if (h.done()) return h.error;
  return h.result(mem_point_to_list(interp, time_analysis_fetch(inproc), offset, detail));
}

// ---- reporters

// The reporters these commands made: only they are deleted by ~AceReporter, never the null
// reporter or one a host owns. Interpreters of several threads make, set and delete them, so
// every use holds `lock`.
//
// A reporter that was ever the process default is never freed: another thread may have taken
// it as the default a moment before it changed and still be reporting through it. Deleted, it
// is retired instead (it delivers nothing more) and kept for the life of the process.
struct OwnReporters {
  std::mutex lock;
  // Reporters created by the commands below and not yet deleted. Only TieReporter objects are
  // entered, which is what permits the downcast on deletion.
  std::set<AceReporter*> live;
  // A subset of `live`: a reporter is entered only while it is live, and deletion removes it from
  // both sets.
  std::set<const AceReporter*> were_default;
  std::vector<TieReporter*> retired;
};
OwnReporters& own_reporters() {
  // Allocated once and never destroyed, so threads still running while the process exits do not
  // meet a destroyed mutex or set.
  static auto* reporters = new OwnReporters;
  return *reporters;
}

// One instance per command: the option objects are statics entered in that command's table.
template <int kCommand>
int make_reporter(TieCommand& command, Tcl_Interp* interp, TieHandle& h) {
  TIE_HELP("Creates new AceReporter structure.");
  TIE_FLAG(stamps, "-add_time_stamps");
  TIE_STRING_OPTION(handler, "-handler");
  TIE_STRING_OPTION(event_handler, "-event_handler");
  if (h.done()) return h.error;
  // The options are read from their statics right after `done()` and handed to the constructor, so
  // two reporters can be made with different handlers by successive calls.
  auto* reporter = new TieReporter(interp, handler, event_handler, stamps);
  {
    OwnReporters& own = own_reporters();
    std::lock_guard<std::mutex> held(own.lock);
    own.live.insert(reporter);
  }
  // The cast to the base class gives the handle the type AceReporter, which is the type the other
  // reporter commands ask for in `handle_arg`.
  return h.handle_result(static_cast<AceReporter*>(reporter));
}

TIE_FN(cmd_reporter_new, "AceReporter", "AceReporter_new") {
  return make_reporter<0>(command, interp, h);
}
TIE_FN(cmd_reporter_factory, "AceReporter::factory") {
  return make_reporter<1>(command, interp, h);
}

TIE_FN(cmd_reporter_ident, "AceReporter::ident") {
  AceReporter* reporter = h.handle_arg<AceReporter>("ident", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.handle_result(reporter);
}

TIE_FN(cmd_reporter_delete, "~AceReporter") {
  AceReporter* reporter =
      h.handle_arg<AceReporter>("object", TieHandle::kRequired, nullptr, TieHandle::kOwnedOnly);
  if (h.done()) return h.error;
  // The handle leaves the registry before the object goes, so a later command cannot look up a
  // handle to a freed reporter.
  tie_erase(reporter);
  OwnReporters& own = own_reporters();
  std::unique_lock<std::mutex> held(own.lock);
  // For a reporter that was not made here only the handle is dropped and the object itself is left
  // alone. Erasing under the lock also means that just one caller gets to dispose of a given
  // reporter.
  if (own.live.erase(reporter)) {
    auto* tie_reporter = static_cast<TieReporter*>(reporter);
    if (own.were_default.erase(reporter)) {
      // The default never points at a freed reporter; set only under the lock, so no other
      // interpreter's default is cleared here.
      if (AceReporter::use_default() == reporter) AceReporter::clear_default();
      tie_reporter->retire();
      own.retired.push_back(tie_reporter);
    } else {
      // The reporter is already out of `live`, so the lock is no longer needed, and the destructor
      // runs without blocking other threads' reporter commands.
      held.unlock();
      delete tie_reporter;
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

TIE_FN(cmd_reporter_set_default, "AceReporter::set_as_default") {
  AceReporter* reporter = h.handle_arg<AceReporter>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  OwnReporters& own = own_reporters();
  std::lock_guard<std::mutex> held(own.lock);
  // Recorded under the same lock that covers `set_as_default`, so a deletion in another thread
  // cannot find a reporter that is the default but not marked as such. Reporters outside `live`
  // need no mark, since they are never freed here.
  if (own.live.count(reporter)) own.were_default.insert(reporter);
  return h.result(reporter->set_as_default());
}

TIE_FN(cmd_reporter_use_default, "AceReporter::use_default") {
  if (h.done()) return h.error;
  // The process's default reporter: known to every interpreter unless one made it.
  tie_declare_shared(tie_type_name<AceReporter*>(), AceReporter::use_default());
  return h.handle_result(AceReporter::use_default());
}

TIE_FN(cmd_reporter_is_progress, "AceReporter::is_progress") {
  if (h.done()) return h.error;
  return h.result(AceReporter::is_progress());
}

TIE_FN(cmd_reporter_set_progress, "AceReporter::set_progress") {
  int enable = h.arg("enable", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  AceReporter::set_progress(enable);
  // Gives back the value just set, not the previous one.
  return h.result(enable);
}

// ---- allocator

TIE_FN(cmd_alloc_warning, "ace_alloc_warning") {
  TIE_HELP("Set the limit for allocation warning. Call with zero to disable.");
  // A call without argument is no query: it sets the limit to 2048.
  int limit = h.arg("limit", TieHandle::kOptional, 2048);
  if (h.done()) return h.error;
  return h.result(static_cast<long long>(ace_alloc_warning(limit)));
}

TIE_FN(cmd_alloc_init, "ace_alloc_init") {
  TIE_HELP("Call with zero to disable.");
  int max_size = h.arg("max_size", TieHandle::kOptional, 2048);
  if (h.done()) return h.error;
  return h.result(ace_alloc_init(max_size));
}

TIE_FN(cmd_alloc_debug, "ace_alloc_debug") {
  TIE_HELP("Add special alloc buckets for debug structures.");
  int max_debug = h.arg("max_debug", TieHandle::kOptional, 256);
  if (h.done()) return h.error;
  return h.result(ace_alloc_debug(max_debug));
}

TIE_FN(cmd_alloc_clean, "ace_alloc_clean") {
  TIE_HELP("Throw away unused chunks.");
  if (h.done()) return h.error;
  return h.result(ace_alloc_clean());
}

TIE_FN(cmd_alloc_show, "ace_alloc_show") {
  TIE_HELP("Show some stats of internal memory management.");
  TIE_STRING_OPTION(report, "-report");
  if (h.done()) return h.error;
  // Lives only for this command. The same -report command serves as handler and as event handler;
  // both are null when the option is missing.
  TieReporter reporter(interp, report, report, 0);
  ace_alloc_show(&reporter);
  return h.result(0);
}

// ---- structures, memory checks, encoding, debug

TIE_FN(cmd_structures_show, "tie_structures_show") {
  TIE_HELP("Show the instances of tie structures currently known to tie");
  TIE_STRING_OPTION(report, "-report");
  if (h.done()) return h.error;
  // Copied first: a report command may create or delete handles.
  std::vector<std::pair<int64_t, const char*>> entries;
  tie_registry_walk([&](int64_t handle, const char* type_name) {
    entries.emplace_back(handle, type_name);
    return 0;
  });
  TieReporter reporter(interp, report, report, 0);
  // Reports from the copy, so a handle may have gone by the time its line is printed. That does no
  // harm because the handle is printed as a number and never followed.
  for (const auto& [handle, type_name] : entries)
    reporter.printf("%lld->%s", static_cast<long long>(handle), type_name ? type_name : "");
  // The number of entries copied at the start, whatever the report command has created or deleted
  // since.
  return h.result(static_cast<int>(entries.size()));
}

TIE_FN(cmd_structures_count, "tie_structures_count") {
  TIE_HELP("Counts instances of active tie structures by type.");
  if (h.done()) return h.error;
  TypeCount counts = tie_count_types();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& [name, count] : counts) {
    // One row per type, its name and then the number of its instances.
    Tcl_Obj* pair[2] = {Tcl_NewStringObj(name, -1), Tcl_NewIntObj(static_cast<int>(count))};
    Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(2, pair));
  }
  return h.result(list);
}

TIE_FN(cmd_set_array_mem_check, "set_array_mem_check") {
  TIE_HELP("Set/unset array memory check");
  int value = h.arg("value", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  ace_set_array_mem_check(value);
  return h.result(0);
}

TIE_FN(cmd_get_array_mem_check, "get_array_mem_check") {
  TIE_HELP("Gets array memory check flag");
  if (h.done()) return h.error;
  return h.result(ace_is_array_mem_check());
}

TIE_FN(cmd_set_type_mem_check, "set_type_mem_check") {
  TIE_HELP("Set/unset type memory check");
  int value = h.arg("value", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  ace_set_type_mem_check(value);
  return h.result(0);
}

TIE_FN(cmd_get_type_mem_check, "get_type_mem_check") {
  TIE_HELP("Gets type memory check flag");
  if (h.done()) return h.error;
  return h.result(ace_is_type_mem_check());
}

TIE_FN(cmd_tie_encoding, "tie_encoding") {
  TIE_HELP("Obsolete function: encoding is always utf-8");
  TIE_FLAG(final_flag, "-final");
  // Declares one optional word and drops its value; like -final it has no influence on the result,
  // which is 0.
  h.arg("dummy", TieHandle::kOptional, "");
  if (h.done()) return h.error;
  return h.result(0);
}

TIE_FN(cmd_tie_get_encoding, "tie_get_encoding") {
  TIE_HELP("Obsolete function: encoding is always utf-8");
  if (h.done()) return h.error;
  return h.result(tie_get_encoding());
}

TIE_FN(cmd_pl_is_debug, "pl_is_debug") {
  TIE_HELP("Returns true (1) if Pellimar is compiled in debug mode");
  if (h.done()) return h.error;
#ifdef NDEBUG
  // NDEBUG is tested when this source file is compiled, so the answer is fixed in the binary and
  // describes the build of this module.
  return h.result(0);
#else
  return h.result(1);
#endif
}

}  // namespace
