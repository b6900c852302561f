#include "interface/plpie/plpie.h"

#include "interface/plpie/frame/pie_handle.h"
#include "interface/plpie/frame/pie_init.h"
#include "interface/plpie/frame/pie_transform.h"
#include "interface/plpie/types/pie_base.h"
#include "interface/plpie/types/pie_dast.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_alloc_classes.h"

// Constant-initialised, so the type files' registrations at load find them ready.
constinit PieModule plpie_component = {.def = {PyModuleDef_HEAD_INIT, "plpie",
                                               "Global plpie bindings", -1, nullptr, nullptr,
                                               nullptr, nullptr, nullptr}};
constinit PieModule tera_component = {.def = {PyModuleDef_HEAD_INIT, "plpie.tera",
                                              "Word lists, maps, word indexes and their results",
                                              -1, nullptr, nullptr, nullptr, nullptr, nullptr}};
constinit PieModule dast_component = {.def = {PyModuleDef_HEAD_INIT, "plpie.dast",
                                              "Record bases, search sessions and their results", -1,
                                              nullptr, nullptr, nullptr, nullptr, nullptr}};

namespace {

// A submodule "plpie.<name>": its (so far empty) method table, then its types, record classes
// and enumerations in their fixed order as they are built, then the attribute of `parent`. The
// package's entry enters it into the interpreter's table of modules (`import plpie.tera`).
PyObject* init_submodule(PieModule* component, PyObject* parent, const char* name) {
  component->def.m_methods = component->alive();
  PyObject* module = PyModule_Create2(&component->def, 3);
  if (!module) return nullptr;
  // The parent holds the submodule; the description only points to it. A reference of our
  // own would outlive an embedding host's Py_FinalizeEx and leak the module's dictionary.
  int rc = PyModule_AddObjectRef(parent, name, module);
  Py_DECREF(module);
  if (rc < 0) return nullptr;
  component->object = module;
  return module;
}

}  // namespace

PyObject* pie_init_tera(PyObject* parent) {
  PyObject* module = init_submodule(&tera_component, parent, "tera");
  if (!module || !pie_fill_tera(module)) return nullptr;
  return module;
}

PyObject* pie_init_dast(PyObject* parent) {
  PyObject* module = init_submodule(&dast_component, parent, "dast");
  if (!module || !pie_fill_dast(module) || !pie_fill_base(module) || !pie_fill_session(module))
    return nullptr;
  return module;
}

// The base runtime's types: views of process-wide kernel services, made by their class methods.
constexpr std::initializer_list<PieTypeRow> kBaseTypes = {
    {pie_init_AceTimer,
     "The kernel's named timers, one registry per process. AceTimer.get(name) gives the timer of\n"
     "that name (made at its first use); start() and stop() around a piece of work add its time\n"
     "and count a call, get_sec() and report() read them. AceTimer.time(name), clear() and\n"
     "calibrate() act on the registry. Not made directly: the registry owns every timer."},
    {pie_init_AceReporter,
     "Where the kernel's messages go. The package sets a reporter that hands each line to the\n"
     "logger \"plpie\"; AceReporter.factory(obj) makes one that hands each line to\n"
     "obj.print_msg(text), set_as_default() makes it the kernel's, clear_default() goes back to\n"
     "standard error, use_default() gives the default in force. Lines written on threads without\n"
     "the interpreter are queued and delivered in order at its next call through the reporter."},
    {pie_init_TimeAnalysis,
     "The kernel's time analysis: a nested account of the time its calls spend, switched on and\n"
     "off with switch_analysis(state), reset() to start afresh, message(text) to add a line of\n"
     "the program's at the current level. Static methods only; inproc=True takes the process's\n"
     "CPU clock instead of the wall clock."},
};

PyObject* plpie_init() {
  PieCallScope scope;
  // The kernel's block allocator with its size classes, as the C++ classes' pl_init sets it up:
  // without them every small block of a call is a malloc of its own.
  ace_alloc_init(kAceHostAllocClasses);
  Py_XDECREF(pie_answer_table);
  pie_answer_table = PyDict_New();
  if (!pie_answer_table) return nullptr;
  plpie_component.def.m_methods = plpie_component.alive();
  PyObject* module = PyModule_Create2(&plpie_component.def, 3);
  if (!module) return nullptr;
  plpie_component.object = module;  // the caller's reference; the import keeps the module
  if (PyModule_AddStringConstant(module, "__version__", PLPIE_VERSION) < 0 ||
      !pie_init_errors(module) || !pie_init_tera(module) || !pie_init_dast(module) ||
      !pie_add_types(module, kBaseTypes)) {
    Py_DECREF(module);
    return nullptr;
  }
  // After the static entries of the built-in and Java kinds: Python callables are offered a
  // name after them and before the Tcl kind.
  pie_transform_alive();
  // Every method's docstring (and with it its declared answer) is made by now.
  if (PyModule_AddObjectRef(module, "_answers", pie_answer_table) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  Py_CLEAR(pie_answer_table);
  // The statistics go to the logger "plpie" at debug level: an import prints nothing.
  using namespace PieArgCount;
  PyObject* logging = PyImport_ImportModule("logging");
  PyObject* logger = logging ? PyObject_CallMethod(logging, "getLogger", "s", "plpie") : nullptr;
  PyObject* done = logger
                       ? PyObject_CallMethod(
                             logger, "debug", "(sIIIIIIIIIIIII)",
                             "plpie: %u modules, %u methods, %u classes, %u enums\n"
                             "  args: %u required, %u optional, %u keywords, %u flags, %u arrays\n"
                             "  types: %u int, %u str, %u double, %u object",
                             pie_num_modules, pie_num_methods, pie_num_classes, pie_num_enums,
                             num_args, num_opt_args, num_options, num_flags, num_arrays, num_int,
                             num_str, num_double, num_object)
                       : nullptr;
  Py_XDECREF(logging);
  Py_XDECREF(logger);
  if (!done) {
    Py_DECREF(module);
    return nullptr;
  }
  Py_DECREF(done);
  return module;
}

PyObject* pie_pell_init() {
  return link_plpie_init();
}

PyObject* link_plpie_init() {
  if (!pie_load_symbols()) return nullptr;
  return plpie_init();
}

PyMODINIT_FUNC PyInit__plpie() {
  if (!pie_load_symbols()) return nullptr;
  return plpie_init();
}
