// A host that embeds the interpreter and builds the module itself: it opens the extension,
// calls link_plpie_init (which fills the interpreter symbols first) and checks the module's
// attributes, runs the paths of the edit index and its results (candidates the kernel keeps and
// those it refuses and frees, views that outlive their result) and the joins of session results;
// then finalises the interpreter, so LeakSanitizer sees what the face leaves.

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
  // Calls made through the interface, not compiled code: what the interpreter itself keeps
  // after compiling is no concern of this check.
  PyObject* tera = PyObject_GetAttrString(module, "tera");
  PyObject* edit_type = tera ? PyObject_GetAttrString(tera, "TeraEdit") : nullptr;
  PyObject* result_type = tera ? PyObject_GetAttrString(tera, "TeraResult") : nullptr;
  PyObject* words = Py_BuildValue("[sss]", "alpha", "beta", "alpha");
  PyObject* edit =
      edit_type && words ? PyObject_CallMethod(edit_type, "from_list", "O", words) : nullptr;
  PyObject* recalled = edit ? PyObject_CallMethod(edit, "recall", "s", "alpah") : nullptr;
  if (!recalled) return PyErr_Print(), 1;
  for (int value : {200, 10}) {  // one candidate kept, one refused and freed by the kernel
    PyObject* added = PyObject_CallMethod(recalled, "add", "iis", value, 3, "extra");
    if (!added) return PyErr_Print(), 1;
    Py_DECREF(added);
  }
  PyObject* group = PyObject_CallMethod(recalled, "get_first_group", nullptr);
  PyObject* cand = group ? PyObject_CallMethod(group, "get_first_cand", nullptr) : nullptr;
  Py_CLEAR(recalled);  // the views keep the result, the result its index
  Py_CLEAR(edit);
  PyObject* best = cand ? PyObject_CallMethod(cand, "represent", nullptr) : nullptr;
  PyObject* one =
      result_type ? PyObject_CallFunction(result_type, "Oiii", Py_None, 50, 1, 255) : nullptr;
  PyObject* kept = one ? PyObject_CallMethod(one, "add", "iis", 200, 1, "a") : nullptr;
  PyObject* dropped = kept ? PyObject_CallMethod(one, "add", "iis", 100, 2, "b") : nullptr;
  if (!best || !dropped) return PyErr_Print(), 1;
  std::printf("host walk: %s\n", PyUnicode_AsUTF8AndSize(best, nullptr));
  for (PyObject* o : {best, kept, dropped, one, cand, group, words, result_type, edit_type, tera})
    Py_DECREF(o);
  // Session results: a join refused for another field count leaves the other result owned by
  // its object, a join that runs consumes it, and a view outlives its result's last name.
  PyObject* dast = PyObject_GetAttrString(module, "dast");
  PyObject* type = dast ? PyObject_GetAttrString(dast, "DastResult") : nullptr;
  PyObject* mine = type ? PyObject_CallFunction(type, "i", 2) : nullptr;
  PyObject* other = type ? PyObject_CallFunction(type, "i", 3) : nullptr;
  PyObject* same = type ? PyObject_CallFunction(type, "i", 2) : nullptr;
  if (!mine || !other || !same) return PyErr_Print(), 1;
  for (PyObject* r : {mine, other, same}) {
    PyObject* added = PyObject_CallMethod(r, "add_suggs", "i", 2);
    if (!added) return PyErr_Print(), 1;
    Py_DECREF(added);
  }
  PyObject* refused = PyObject_CallMethod(mine, "concat", "O", other);
  if (refused || !PyErr_ExceptionMatches(PyExc_RuntimeError)) return 1;
  PyErr_Clear();
  PyObject* joined = PyObject_CallMethod(mine, "merge", "O", same);
  PyObject* sugg = joined ? PyObject_CallMethod(mine, "get_sugg", "i", 3) : nullptr;
  if (!sugg) return PyErr_Print(), 1;
  for (PyObject* o : {joined, mine, other, same, type, dast}) Py_DECREF(o);
  PyObject* quality = PyObject_CallMethod(sugg, "get_quality", nullptr);
  if (!quality) return PyErr_Print(), 1;
  std::printf("host results: %ld\n", PyLong_AsLong(quality));
  Py_DECREF(quality);
  Py_DECREF(sugg);
  Py_DECREF(module);
  std::fflush(stdout);
  return Py_FinalizeEx() < 0 ? 1 : 0;
}
