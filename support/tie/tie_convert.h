#pragma once
// Conversions between Tcl values and the kernel's plain arrays. Arrays go into the caller's
// arena; element texts point into the Tcl objects and stay valid while those live. All texts
// exchanged with Tcl are UTF-8.
//
// List functions give the element count, or 0 with a null array for a null object, an empty
// list or a value that is not a list. An element that does not convert makes the whole call
// fail with -1 (null array; Tcl's message stays in the interpreter result): no slot is left
// undefined.
//
// Text is split into words by Tcl's list rules only (braces, quotes, backslashes): `[...]` and
// `$name` in data are kept as text, never run. The `_eval` variants evaluate "list <text>" and
// are meant for script text written by the script's author only.

#include <tcl.h>

#include <cstdint>
#include <string>

class AceAttach;

int list2strings(Tcl_Interp* interp, Tcl_Obj* list, const char*** out, AceAttach* arena);
int list2intarray(Tcl_Interp* interp, Tcl_Obj* list, int** out, AceAttach* arena);
int list2doublearray(Tcl_Interp* interp, Tcl_Obj* list, double** out, AceAttach* arena);
// Object handles, each checked against the registry under `type_name`: an element that is not
// a handle of that type fails the call with -1 and a message in the interpreter result.
[[nodiscard]] int list2objarray(Tcl_Interp* interp, Tcl_Obj* list, void*** out, AceAttach* arena,
                                const char* type_name);

// The words of `text` as a new list object; null (with Tcl's message in the result) when the
// text is not a well-formed list.
[[nodiscard]] Tcl_Obj* string2list(Tcl_Interp* interp, const char* text);
// The words of `text` as a null-terminated array in `arena` (elements copied); the count, 0
// with a null array for no word, -1 for a malformed list.
[[nodiscard]] int string2strings(Tcl_Interp* interp, const char* text, const char*** out,
                                 AceAttach* arena);
// As above, but "list <text>" is evaluated in `interp`: substitutions run. Only for script
// text; -1 when the evaluation fails. The elements point into the interpreter result.
[[nodiscard]] Tcl_Obj* string2list_eval(Tcl_Interp* interp, const char* text);
int string2strings_eval(Tcl_Interp* interp, const char* text, const char*** out, AceAttach* arena);

// The object behind a handle registered under `type_name`, or null (with a message in the
// interpreter result) for anything else.
void* tie_get_pointer(Tcl_Interp* interp, Tcl_Obj* obj, const char* type_name);
// The handle word of a registered object (tie_registry.h); 0 for a null or unknown one.
Tcl_Obj* tie_new_handle_obj(const void* object);
// 0 for a null object or a value that is not an integer, else the wide value's bits.
uint64_t tie_get_mask(Tcl_Interp* interp, Tcl_Obj* obj);
Tcl_Obj* tie_new_int_obj(int value);
Tcl_Obj* tie_new_int_obj(long long value);
// A new string object of the whole text; the empty string for null.
Tcl_Obj* tie_new_string(const char* text);
const char* tie_get_string(Tcl_Obj* obj);
const char* tie_get_string_res(Tcl_Interp* interp);
// "utf-8": the encoding of every string of the Tcl face.
const char* tie_get_encoding();

// Tcl 8.6 holds a character past U+FFFF as its UTF-16 surrogate pair, each half in three bytes
// (ED A0..AF xx ED B0..BF xx); the kernel reads the character's own four bytes of UTF-8. The
// text as the kernel reads it: `text` itself when it holds no such pair, else a copy in
// `arena` with each pair joined (a lone half is kept as it is).
const char* tie_kernel_text(const char* text, AceAttach* arena);
// The same as a string of its own, for a text the kernel copies.
std::string tie_kernel_string(const char* text);
