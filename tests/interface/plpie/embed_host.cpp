// A host that embeds the interpreter and builds the module itself: it opens the extension,
// calls link_plpie_init (which fills the interpreter symbols first) and checks the module's
// attributes; then finalises the interpreter, so LeakSanitizer sees what the face leaves.

#include <Python.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main() {
  const char* path = std::getenv("PLPIE_MODULE");
  if (!path) return std::fprintf(stderr, "PLPIE_MODULE not set\n"), 2;
  Py_InitializeEx(0);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::fprintf(stderr, "%s\n", dlerror()), 1;
  auto init = reinterpret_cast<PyObject* (*)()>(dlsym(library, "link_plpie_init"));
  if (!init) return std::fprintf(stderr, "no link_plpie_init\n"), 1;
  PyObject* module = init();
  if (!module) {
    PyErr_Print();
    return 1;
  }
  std::printf("host:");
  for (const char* name : {"tera", "dast", "AceTimer", "AceReporter", "TimeAnalysis"}) {
    PyObject* attribute = PyObject_GetAttrString(module, name);
    if (!attribute) return PyErr_Print(), 1;
    std::printf(" %s", name);
    Py_DECREF(attribute);
  }
  std::printf("\n");
  PyObject* flag = PyObject_CallMethod(module, "ace_trace", "s", "HOST_FLAG");
  if (!flag) return PyErr_Print(), 1;
  Py_DECREF(flag);
  Py_DECREF(module);
  std::fflush(stdout);
  return Py_FinalizeEx() < 0 ? 1 : 0;
}
