#include "support/tie/tie_convert.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_registry.h"

namespace {

// The elements of `list`; false (count 0) for null, empty or malformed lists.
bool elements_of(Tcl_Interp* interp, Tcl_Obj* list, int* n, Tcl_Obj*** elements) {
  *n = 0;
  if (!list) return false;
  if (Tcl_ListObjGetElements(interp, list, n, elements) != TCL_OK) {
    *n = 0;
    return false;
  }
  return *n > 0;
}

template <class T, class Convert>
int convert_list(Tcl_Interp* interp, Tcl_Obj* list, T** out, AceAttach* arena, Convert convert) {
  *out = nullptr;
  int n;
  Tcl_Obj** elements;
  if (!elements_of(interp, list, &n, &elements)) return 0;
  T* values = arena->alloc_array<T>(n);
  for (int i = 0; i < n; ++i)
    if (!convert(elements[i], &values[i])) return -1;
  *out = values;
  return n;
}

int words_to_array(Tcl_Obj* words, const char*** out, AceAttach* arena, bool copy) {
  int n = 0;
  Tcl_Obj** elements;
  if (Tcl_ListObjGetElements(nullptr, words, &n, &elements) != TCL_OK || n == 0) return 0;
  auto** texts = arena->alloc_array<const char*>(n + 1);
  for (int i = 0; i < n; ++i) {
    int length;
    const char* text = Tcl_GetStringFromObj(elements[i], &length);
    texts[i] = copy ? arena->attach(text, length) : text;
  }
  texts[n] = nullptr;
  *out = texts;
  return n;
}

}  // namespace

int list2strings(Tcl_Interp* interp, Tcl_Obj* list, const char*** out, AceAttach* arena) {
  *out = nullptr;
  int n;
  Tcl_Obj** elements;
  if (!elements_of(interp, list, &n, &elements)) return 0;
  auto** texts = arena->alloc_array<const char*>(n + 1);
  for (int i = 0; i < n; ++i) texts[i] = Tcl_GetStringFromObj(elements[i], nullptr);
  texts[n] = nullptr;
  *out = texts;
  return n;
}

int list2intarray(Tcl_Interp* interp, Tcl_Obj* list, int** out, AceAttach* arena) {
  return convert_list(interp, list, out, arena,
                      [interp](Tcl_Obj* o, int* v) { return tie_get_int(interp, o, v) == TCL_OK; });
}

int list2doublearray(Tcl_Interp* interp, Tcl_Obj* list, double** out, AceAttach* arena) {
  return convert_list(interp, list, out, arena, [interp](Tcl_Obj* o, double* v) {
    return Tcl_GetDoubleFromObj(interp, o, v) == TCL_OK;
  });
}

int list2objarray(Tcl_Interp* interp, Tcl_Obj* list, void*** out, AceAttach* arena,
                  const char* type_name) {
  return convert_list(interp, list, out, arena, [interp, type_name](Tcl_Obj* o, void** v) {
    *v = tie_get_pointer(interp, o, type_name);
    return *v != nullptr;
  });
}

Tcl_Obj* string2list(Tcl_Interp* interp, const char* text) {
  int n = 0;
  const char** words = nullptr;
  if (Tcl_SplitList(interp, text ? text : "", &n, &words) != TCL_OK) return nullptr;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(words[i], -1));
  Tcl_Free(reinterpret_cast<char*>(words));
  return list;
}

int string2strings(Tcl_Interp* interp, const char* text, const char*** out, AceAttach* arena) {
  *out = nullptr;
  Tcl_Obj* list = string2list(interp, text);
  if (!list) return -1;
  Tcl_IncrRefCount(list);
  int n = words_to_array(list, out, arena, true);
  Tcl_DecrRefCount(list);
  return n;
}

Tcl_Obj* string2list_eval(Tcl_Interp* interp, const char* text) {
  Tcl_Obj* script = Tcl_NewStringObj("list ", -1);
  Tcl_AppendToObj(script, text ? text : "", -1);
  Tcl_IncrRefCount(script);
  int rc = Tcl_EvalObjEx(interp, script, TCL_EVAL_DIRECT);
  Tcl_DecrRefCount(script);
  return rc == TCL_OK ? Tcl_GetObjResult(interp) : nullptr;
}

int string2strings_eval(Tcl_Interp* interp, const char* text, const char*** out, AceAttach* arena) {
  *out = nullptr;
  Tcl_Obj* list = string2list_eval(interp, text);
  if (!list) return -1;
  return words_to_array(list, out, arena, false);
}

void* tie_get_pointer(Tcl_Interp* interp, Tcl_Obj* obj, const char* type_name) {
  if (!obj) return nullptr;
  Tcl_WideInt value;
  if (Tcl_GetWideIntFromObj(interp, obj, &value) != TCL_OK) return nullptr;
  void* object = tie_lookup(static_cast<int64_t>(value), type_name);
  if (!object && interp) {
    const char* registered = tie_type(static_cast<int64_t>(value));
    char given[TieHandle::kLineBuffer];
    char wanted[TieHandle::kLineBuffer];
    const char* expected = tie_shown_type(type_name, wanted, sizeof wanted);
    if (registered)
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("Invalid type: '%s' instead of '%s' for handle %s",
                                             tie_shown_type(registered, given, sizeof given),
                                             expected, Tcl_GetString(obj)));
    else
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("No object behind the handle (deleted or never made): "
                                             "expected '%s' for handle %s",
                                             expected, Tcl_GetString(obj)));
  }
  return object;
}

Tcl_Obj* tie_new_handle_obj(const void* object) {
  return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(tie_handle_of(object)));
}

uint64_t tie_get_mask(Tcl_Interp* interp, Tcl_Obj* obj) {
  if (!obj) return 0;
  Tcl_WideInt value;
  if (Tcl_GetWideIntFromObj(interp, obj, &value) != TCL_OK) return 0;
  return static_cast<uint64_t>(value);
}

Tcl_Obj* tie_new_int_obj(int value) {
  return Tcl_NewIntObj(value);
}
Tcl_Obj* tie_new_int_obj(long long value) {
  return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
}
Tcl_Obj* tie_new_string(const char* text) {
  return Tcl_NewStringObj(text ? text : "", -1);
}
const char* tie_get_string(Tcl_Obj* obj) {
  return obj ? Tcl_GetString(obj) : nullptr;
}
const char* tie_get_string_res(Tcl_Interp* interp) {
  return Tcl_GetStringResult(interp);
}
const char* tie_get_encoding() {
  return "utf-8";
}

namespace {

// The length of the surrogate pair at `p` in Tcl's form (six bytes), 0 for none.
int pair_at(const unsigned char* p) {
  return p[0] == 0xED && (p[1] & 0xF0) == 0xA0 && p[2] && p[3] == 0xED && (p[4] & 0xF0) == 0xB0 &&
                 p[5]
             ? 6
             : 0;
}

bool has_pair(const char* text) {
  for (const char* p = std::strchr(text, '\xED'); p; p = std::strchr(p + 1, '\xED'))
    if (pair_at(reinterpret_cast<const unsigned char*>(p))) return true;
  return false;
}

// Joins the pairs of `text` into `out` (room for strlen(text) + 1: a pair of six bytes becomes
// four); the bytes written, without the NUL.
size_t join_pairs(const char* text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  while (*p) {
    if (!pair_at(p)) {
      out[n++] = static_cast<char>(*p++);
      continue;
    }
    const unsigned high = ((p[1] & 0x0Fu) << 6) | (p[2] & 0x3Fu);  // the unit less 0xD800
    const unsigned low = ((p[4] & 0x0Fu) << 6) | (p[5] & 0x3Fu);   // the unit less 0xDC00
    const unsigned value = 0x10000 + (high << 10) + low;
    out[n++] = static_cast<char>(0xF0 | (value >> 18));
    out[n++] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (value & 0x3F));
    p += 6;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

const char* tie_kernel_text(const char* text, AceAttach* arena) {
  if (!text || !has_pair(text)) return text;
  char* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(std::strlen(text)) + 1));
  join_pairs(text, out);
  return out;
}

std::string tie_kernel_string(const char* text) {
  if (!text) return {};
  std::string out(std::strlen(text), '\0');
  if (!has_pair(text)) return out.assign(text);
  out.resize(join_pairs(text, out.data()));
  return out;
}
