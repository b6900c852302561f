// The test extension: a command module whose commands exercise every part of the command
// framework, made alive in tclsh8.6 by `load <library> Tietest`. Built only with the tests.

#include <tcl.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kernel/ace/ace_thread.h"
#include "support/tie/tie_command.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_snapshot.h"

extern TieModule tie_Tie_module;

namespace {

TIE_MODULE(tie_test_module, tie_test);

// Distinct addresses for handles; the objects are never read.
char objects[4096];
int next_object = 0;
int kernel_calls = 0;

void* new_object() {
  return &objects[next_object++ % sizeof objects];
}

int cmd_tie_type(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_type");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static HelpOption help("Gets the type of the given structure.", &command.options);
    h.opt("-help", &help);
    long long val = h.arg("val", TieHandle::kRequired, 0LL);
    if (h.done()) return h.error;
    h.result_check = 0;
    return h.result(tie_type(val));
  });
}
TIE_COMMAND(tie_test_module, "tie_type", cmd_tie_type);

// tie_test_new auto|map|cmap: a new object handle of that type.
int cmd_new(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_new");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    const char* kind = h.arg("kind", TieHandle::kRequired, static_cast<const char*>(nullptr));
    if (h.done()) return h.error;
    if (std::strcmp(kind, "map") == 0) return h.handle_result(static_cast<TeraMap*>(new_object()));
    if (std::strcmp(kind, "cmap") == 0)
      return h.handle_result(static_cast<const TeraMap*>(new_object()));
    return h.handle_result(static_cast<TeraAuto*>(new_object()));
  });
}
TIE_COMMAND(tie_test_module, "tie_test_new", cmd_new);

int cmd_delete(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("~TeraAuto");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    TeraAuto* object = h.handle_arg<TeraAuto>("auto", TieHandle::kRequired);
    if (h.done()) return h.error;
    return h.result(tie_erase(object));
  });
}
TIE_COMMAND(tie_test_module, "~TeraAuto", cmd_delete);

// tie_test_handles auto ?auto2? ?-map m? ?-cmap c?: the handles it accepted.
int cmd_handles(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_handles");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static TeraMap* map = nullptr;
    static TypeOption<TeraMap*> map_opt(nullptr, &map, "-map", &command.options);
    h.opt("-map", &map_opt);
    static const TeraMap* cmap = nullptr;
    static TypeOption<const TeraMap*> cmap_opt(nullptr, &cmap, "-cmap", &command.options);
    h.opt("-cmap", &cmap_opt);
    TeraAuto* first = h.handle_arg<TeraAuto>("auto", TieHandle::kRequired);
    TeraAuto* second = h.handle_arg<TeraAuto>("auto2", TieHandle::kOptional);
    if (h.done()) return h.error;
    Tcl_Obj* items[4] = {
        Tcl_NewWideIntObj(tie_handle_of(first)), Tcl_NewWideIntObj(tie_handle_of(second)),
        Tcl_NewWideIntObj(tie_handle_of(map)), Tcl_NewWideIntObj(tie_handle_of(cmap))};
    return h.result(Tcl_NewListObj(4, items));
  });
}
TIE_COMMAND(tie_test_module, "tie_test_handles", cmd_handles);

// tie_test_code value ?-nocheck?: returns the int, long long or unsigned value as given.
int cmd_code(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_code");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static int nocheck = 0;
    static FlagOption nocheck_opt(0, &nocheck, "-nocheck", &command.options);
    h.opt("-nocheck", &nocheck_opt);
    static const char* as = "int";
    static TypeOption<const char*> as_opt("int", &as, "-as", &command.options);
    h.opt("-as", &as_opt);
    long long value = h.arg("value", TieHandle::kRequired, 0LL);
    if (h.done()) return h.error;
    if (nocheck) h.result_check = 0;
    if (std::strcmp(as, "wide") == 0) return h.result(value);
    if (std::strcmp(as, "unsigned") == 0) return h.result(static_cast<unsigned int>(value));
    if (std::strcmp(as, "double") == 0) return h.result(static_cast<double>(value));
    return h.result(static_cast<int>(value));
  });
}
TIE_COMMAND(tie_test_module, "tie_test_code", cmd_code);

// tie_test_missing obj|string|bytes|handle ?-nocheck?: a missing result of that kind.
int cmd_missing(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_missing");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static int nocheck = 0;
    static FlagOption nocheck_opt(0, &nocheck, "-nocheck", &command.options);
    h.opt("-nocheck", &nocheck_opt);
    const char* kind = h.arg("kind", TieHandle::kRequired, static_cast<const char*>(nullptr));
    if (h.done()) return h.error;
    if (nocheck) h.result_check = 0;
    if (std::strcmp(kind, "obj") == 0) return h.result(static_cast<Tcl_Obj*>(nullptr));
    if (std::strcmp(kind, "bytes") == 0)
      return h.result(static_cast<const unsigned char*>(nullptr));
    if (std::strcmp(kind, "handle") == 0) return h.handle_result(static_cast<TeraAuto*>(nullptr));
    return h.result(static_cast<const char*>(nullptr));
  });
}
TIE_COMMAND(tie_test_module, "tie_test_missing", cmd_missing);

// tie_test_throw ace|nocond|std|alloc|other: the body throws.
int cmd_throw(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_throw");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) -> int {
    const char* kind = h.arg("kind", TieHandle::kRequired, static_cast<const char*>(nullptr));
    if (h.done()) return h.error;
    std::string k = kind;
    if (k == "ace") throw AceException("TestCond", "it broke %d", 7);
    if (k == "nocond") throw AceException(nullptr, "without condition");
    if (k == "std") throw std::runtime_error("standard trouble");
    if (k == "alloc") throw std::bad_alloc();
    throw 42;
  });
}
TIE_COMMAND(tie_test_module, "tie_test_throw", cmd_throw);

// tie_test_opts ?options? a ?b? ?c?: {count name flag other a b c}; counts kernel calls.
int cmd_opts(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_opts");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static HelpOption help("Options test.\n", &command.options);
    h.opt("-help", &help);
    static int count = 15;
    static TypeOption<int> count_opt(15, &count, "-count", &command.options);
    h.opt("-count", &count_opt);
    static char* name = const_cast<char*>("dflt");
    static TypeOption<char*> name_opt(const_cast<char*>("dflt"), &name, "-name", &command.options);
    h.opt("-name", &name_opt);
    static int flag = 0;
    static FlagOption flag_opt(1, &flag, "-flag", &command.options);
    h.opt("-flag", &flag_opt);
    static int other = 0;
    static FlagOption other_opt(0, &other, "-other", &command.options);
    h.opt("-other", &other_opt);
    h.eval();
    int a = h.arg("a", TieHandle::kRequired, 0);
    int b = h.arg("b", TieHandle::kOptional, 7);
    const char* c = h.arg("c", TieHandle::kOptional, "cc");
    if (h.done()) return h.error;
    ++kernel_calls;
    Tcl_Obj* items[7] = {Tcl_NewIntObj(count),   Tcl_NewStringObj(name, -1), Tcl_NewIntObj(flag),
                         Tcl_NewIntObj(other),   Tcl_NewIntObj(a),           Tcl_NewIntObj(b),
                         Tcl_NewStringObj(c, -1)};
    return h.result(Tcl_NewListObj(7, items));
  });
}
TIE_COMMAND(tie_test_module, "tie_test_opts", cmd_opts);

int cmd_calls(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_calls");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    if (h.done()) return h.error;
    return h.result(kernel_calls);
  });
}
TIE_COMMAND(tie_test_module, "tie_test_calls", cmd_calls);

// Every declared kind once, for the usage and signature texts.
int cmd_kinds(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_kinds");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static int width = 3;
    static TypeOption<int> width_opt(3, &width, "-width", &command.options);
    h.opt("-width", &width_opt);
    static Tcl_Obj* extra = nullptr;
    static TypeOption<Tcl_Obj*> extra_opt(nullptr, &extra, "-extra", &command.options);
    h.opt("-extra", &extra_opt);
    double d = h.arg("d", TieHandle::kRequired, 0.0);
    double e = h.arg("e", TieHandle::kOptional, 1.5);
    h.sugar("to");
    const char* s = h.arg("s", TieHandle::kRequired, static_cast<const char*>(nullptr));
    const char* t = h.arg("t", TieHandle::kOptional, static_cast<const char*>(nullptr));
    unsigned char* bytes = h.arg("bytes", TieHandle::kOptional,
                                 reinterpret_cast<unsigned char*>(const_cast<char*>("xy")));
    Tcl_Obj* o = h.arg("o", TieHandle::kOptional, static_cast<Tcl_Obj*>(nullptr));
    const char** words = h.arg("words", TieHandle::kOptional, static_cast<const char**>(nullptr));
    h.stop();
    long long big = h.arg("big", TieHandle::kOptional, 5LL);
    TeraMap* map = h.handle_arg<TeraMap>("map", TieHandle::kOptional);
    if (h.done()) return h.error;
    int n = 0;
    while (words && words[n]) ++n;
    h.print("%g %g %s %s %s %s %d %lld %d %d", d, e, s, t ? t : "NULL",
            reinterpret_cast<const char*>(bytes), o ? Tcl_GetString(o) : "NULL", n, big,
            map != nullptr, width);
    return TCL_OK;
  });
}
TIE_COMMAND(tie_test_module, "tie_test_kinds", cmd_kinds);

// A template command: one function serving several commands with a bound function.
using Binary = int (*)(int, int);
int add(int a, int b) {
  return a + b;
}
int mul(int a, int b) {
  return a * b;
}

int cmd_binary(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_binary");
  return tie_run(
      command, cd, interp, objc, objv,
      [&](TieHandle& h) {
        int a = h.arg("a", TieHandle::kRequired, 0);
        int b = h.arg("b", TieHandle::kRequired, 0);
        if (h.done()) return h.error;
        return h.result(reinterpret_cast<Binary>(cd)(a, b));
      },
      /*template_command=*/true);
}
TIE_COMMAND(tie_test_module, "tie_test_binary", cmd_binary);
TIE_INSTANCE(tie_test_module, "tie_test_add", cmd_binary, &add);
TIE_INSTANCE(tie_test_module, "tie_test_mul", cmd_binary, &mul);

// tie_test_nest ?-count n? script: {count before, count after} around the script.
int cmd_nest(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_nest");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static int count = 15;
    static TypeOption<int> count_opt(15, &count, "-count", &command.options);
    h.opt("-count", &count_opt);
    Tcl_Obj* script = h.arg("script", TieHandle::kRequired, static_cast<Tcl_Obj*>(nullptr));
    if (h.done()) return h.error;
    int before = count;
    if (Tcl_EvalObjEx(interp, script, 0) != TCL_OK) return TCL_ERROR;
    Tcl_Obj* items[2] = {Tcl_NewIntObj(before), Tcl_NewIntObj(count)};
    return h.result(Tcl_NewListObj(2, items));
  });
}
TIE_COMMAND(tie_test_module, "tie_test_nest", cmd_nest);

// tie_test_print n: appends n characters through TieHandle::print; sets ::tie_test_printed.
int cmd_print(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_test_print");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    int n = h.arg("n", TieHandle::kRequired, 0);
    if (h.done()) return h.error;
    std::string text(static_cast<size_t>(n > 0 ? n : 0), 'x');
    int printed = h.print("%s", text.c_str());
    Tcl_SetVar2Ex(interp, "tie_test_printed", nullptr, Tcl_NewIntObj(printed), TCL_GLOBAL_ONLY);
    return TCL_OK;
  });
}
TIE_COMMAND(tie_test_module, "tie_test_print", cmd_print);

int cmd_alive(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_Interp* target =
      objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "null") == 0 ? nullptr : interp;
  Tcl_SetObjResult(interp, Tcl_NewIntObj(tie_test_module.alive(target)));
  return TCL_OK;
}

// Probes of the reporter and the leak check, loaded with the framework's own module "Tie".
TIE_MODULE(tie_probe_module, tie_probe);

// tie_probe_report reporter text ?code?: one report (or event) from the main thread.
int cmd_probe_report(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_probe_report");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    AceReporter* reporter = h.handle_arg<AceReporter>("reporter", TieHandle::kRequired);
    const char* text = h.arg("text", TieHandle::kRequired, static_cast<const char*>(nullptr));
    const char* code = h.arg("code", TieHandle::kOptional, static_cast<const char*>(nullptr));
    if (h.done()) return h.error;
    if (code)
      reporter->event_func(text, code);
    else
      reporter->printf("%s", text);
    return h.result(ThreadLogMessageQueue::size());
  });
}
TIE_COMMAND(tie_probe_module, "tie_probe_report", cmd_probe_report);

// tie_probe_workers reporter texts ?codes?: one registered worker thread per text, run one
// after the other, each reporting its text (as an event where a code is given). Nothing is
// delivered yet; the number queued.
int cmd_probe_workers(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_probe_workers");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    AceReporter* reporter = h.handle_arg<AceReporter>("reporter", TieHandle::kRequired);
    const char** texts = h.arg("texts", TieHandle::kRequired, static_cast<const char**>(nullptr));
    const char** codes = h.arg("codes", TieHandle::kOptional, static_cast<const char**>(nullptr));
    if (h.done()) return h.error;
    for (int i = 0; texts && texts[i]; ++i) {
      const char* text = texts[i];
      // With codes every message is an event; an empty code is a null one.
      const bool event = codes != nullptr;
      const char* code = event && codes[i] && *codes[i] ? codes[i] : nullptr;
      AceAttach arena;
      pthread_t thread;
      // A thread that cannot start leaves its message missing, which the test sees.
      if (ace_create_thread(
              &thread,
              [=] {
                if (event)
                  reporter->event_func(text, code);
                else
                  reporter->print(text);
              },
              0, &arena) < 0)
        continue;
      ace_join_threads(1, &thread);
    }
    return h.result(ThreadLogMessageQueue::size());
  });
}
TIE_COMMAND(tie_probe_module, "tie_probe_workers", cmd_probe_workers);

// tie_probe_leaks reporter: one leak check of the process-wide snapshot; {warned checks}.
int cmd_probe_leaks(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_probe_leaks");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    AceReporter* reporter = h.handle_arg<AceReporter>("reporter", TieHandle::kRequired);
    if (h.done()) return h.error;
    int warned = TieSnapShot::singletonObj.check_leaks(reporter);
    Tcl_Obj* items[2] = {Tcl_NewIntObj(warned), Tcl_NewIntObj(TieSnapShot::singletonObj.checks)};
    return h.result(Tcl_NewListObj(2, items));
  });
}
TIE_COMMAND(tie_probe_module, "tie_probe_leaks", cmd_probe_leaks);

// tie_probe_handles n: n new handles of type P7TeraMap.
int cmd_probe_handles(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("tie_probe_handles");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    int n = h.arg("n", TieHandle::kRequired, 0);
    if (h.done()) return h.error;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; ++i) {
      void* object = new_object();
      tie_declare(tie_type_name<TeraMap*>(), object);
      Tcl_ListObjAppendElement(interp, list, Tcl_NewWideIntObj(tie_handle_of(object)));
    }
    return h.result(list);
  });
}
TIE_COMMAND(tie_probe_module, "tie_probe_handles", cmd_probe_handles);

}  // namespace

// The framework's module "Tie" with the probes, in an interpreter of its own.
extern "C" int Tietie_Init(Tcl_Interp* interp) {
  if (!Tcl_InitStubs(interp, "8.6", 0) || !tie_init_stubs(interp)) return TCL_ERROR;
  tie_Tie_module.alive(interp);
  tie_probe_module.alive(interp);
  // Outside both modules: survives the cancel of "Tie".
  Tcl_CreateObjCommand(
      interp, "tie_Tie_module_cancel_again",
      [](ClientData, Tcl_Interp* in, int, Tcl_Obj* const*) {
        Tcl_SetObjResult(in, Tcl_NewIntObj(tie_Tie_module.cancel()));
        return TCL_OK;
      },
      nullptr, nullptr);
  // 1 when this library was built without NDEBUG: the build that pl_is_debug must report.
  Tcl_CreateObjCommand(
      interp, "tie_test_debug_build",
      [](ClientData, Tcl_Interp* in, int, Tcl_Obj* const*) {
#ifdef NDEBUG
        Tcl_SetObjResult(in, Tcl_NewIntObj(0));
#else
        Tcl_SetObjResult(in, Tcl_NewIntObj(1));
#endif
        return TCL_OK;
      },
      nullptr, nullptr);
  return Tcl_PkgProvide(interp, "Tietie", "1.0");
}

extern "C" int Tietest_Init(Tcl_Interp* interp) {
  if (!Tcl_InitStubs(interp, "8.6", 0) || !tie_init_stubs(interp)) return TCL_ERROR;
  // Outside the module, so that it survives the module's cancel.
  Tcl_CreateObjCommand(interp, "tie_test_alive", cmd_alive, nullptr, nullptr);
  tie_test_module.alive(interp);
  return Tcl_PkgProvide(interp, "Tietest", "1.0");
}
