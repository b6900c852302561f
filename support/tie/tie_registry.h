#pragma once
// The handle registry: kernel objects reach Tcl scripts as handles, wide integers this registry
// gives out, and its map from handle to object and type name (tie_types.h) is what lets a
// command refuse a handle of the wrong kind. A command returning an object enters it (and hands
// the script its handle), a command taking one checks the registered name against the one it
// expects, and a delete command erases it. No word coming from a script becomes a pointer
// without that check.
//
// Handles come from a counter of the process and are never given twice: an object has one
// handle while it is entered, and a name erased stays unknown for good, even when a new object
// later lands at the same address (it gets a new handle).
//
// Every entry also knows who owns its object. An owned entry is the script's: its destructor
// command frees it. A borrowed entry is a part lent by another registered object, its parent:
// it lives as long as the parent's entry, erasing the parent erases it (and its own borrowed
// parts), and destructor commands refuse it (tie_handle.h, `kOwnedOnly`).
//
//   tie_declare("P10TeraResult", result);                     // owned by the script
//   tie_declare_borrowed("P9TeraQuery", query, result);       // lent by the result
//   tie_erase(result);                                        // both handles are gone
//
// A command may accept a handle of a derived class where it expects the base class; the pair is
// entered once with `tie_declare_base` (only for classes whose base sits at the object's own
// address, so that the handle needs no adjustment).
//
// One registry serves every interpreter of the process, on whatever thread: each call holds its
// lock (a walk holds it throughout; its callback may call the registry again). Functions taking
// an `int64_t` take a handle; those taking a pointer find the object's entry by its address.

#include <cstdint>
#include <vector>

// Enters `object` under `type_name` (a static text, kept by pointer) as owned by the script: 0
// for a new object (a new handle), 1 when it was already entered under an equal name, -1 when
// under another name, which the new one replaces (but a name entered as derived from the new
// one stays, 1). An entry that exists keeps its handle and its owner (re-typing a borrowed part
// with an ident command does not hand it to the script). A null object is not entered (0).
// `handle`, when given, receives the object's handle (0 for none).
int tie_declare(const char* type_name, const void* object, int64_t* handle = nullptr);
// The same with no owner, whatever command runs: an object the kernel lends to the scripts of
// any interpreter (a session a hook reads, a map a scripted method scores with).
int tie_declare_shared(const char* type_name, const void* object, int64_t* handle = nullptr);
// Enters `object` as a part borrowed from the registered `parent` (results as `tie_declare`).
// An entry that exists keeps its owner too: an object the script owns already (a reference it
// holds) stays the script's. -1 and nothing entered for a parent that is not registered or is
// `object` itself.
int tie_declare_borrowed(const char* type_name, const void* object, const void* parent,
                         int64_t* handle = nullptr);
// Removes the entry of `object` and, depth first, every entry borrowed from it; null or unknown
// objects change nothing. Always 0.
int tie_erase(const void* object);
// Hands the registered `object` to the registered `parent` as a part borrowed from it (an
// object the script gave to another one that keeps it), keeping its handle: the script's word
// names it still. The parts it lent go, as at its erasure. 0, or -1 for an unknown object or
// parent, or a parent that is the object or one of its parts.
int tie_lend(const void* object, const void* parent);
// The handle of a registered object, 0 for a null or unknown one.
[[nodiscard]] int64_t tie_handle_of(const void* object);
// The object behind `handle`, whatever its type, or null.
[[nodiscard]] const void* tie_object(int64_t handle);
// The registered type name of `handle` (of `object`), or null; the registry is not changed.
[[nodiscard]] const char* tie_type(int64_t handle);
[[nodiscard]] const char* tie_type(const void* object);
// The object behind `handle` when it is registered under exactly `type_name`, else null.
void* tie_lookup(int64_t handle, const char* type_name);
// The same when it is registered under `type_name` or under a class entered as derived from it
// (`tie_declare_base`, any depth).
void* tie_lookup_derived(int64_t handle, const char* type_name);
// 1 for a borrowed entry, 0 for an owned one, -1 for an unknown handle (object).
int tie_borrowed(int64_t handle);
int tie_borrowed(const void* object);
// The parent of a borrowed entry; null for an owned or unknown handle (object).
[[nodiscard]] const void* tie_parent(int64_t handle);
[[nodiscard]] const void* tie_parent(const void* object);
// Number of entries borrowed directly from `handle`.
int tie_borrowed_count(int64_t handle);
// Enters `derived` (a type name) as a class derived from `base`: 0, or -1 for null names or a
// pair that would make a cycle. Entering a pair again changes nothing.
int tie_declare_base(const char* derived, const char* base);
// A running command holds every object it was handed for its duration, so that a script it
// runs (a report callback, a handler) cannot free one under it: `tie_in_use` is true while the
// entry of `handle` or one borrowed from it, at any depth, is held, and destructors refuse it
// then. Holds of an unknown object change nothing.
void tie_hold(const void* object);
void tie_unhold(const void* object);
[[nodiscard]] bool tie_in_use(int64_t handle);
// Every entry belongs to the interpreter whose command entered it (its owner; a borrowed part
// to its parent's): a handle is known in that interpreter only, and the interpreter's deletion
// frees what it owns (tie_module.cpp). An entry made outside any command has no owner and is
// known everywhere. The running command sets the owner for the call (TieHandle); the previous
// one is handed back, for the command's end.
const void* tie_swap_current_owner(const void* owner);
[[nodiscard]] const void* tie_current_owner();
// The owner of `handle`'s entry; null for none or an unknown handle.
[[nodiscard]] const void* tie_owner(int64_t handle);
// The handles of the entries `owner` owns that are no borrowed parts, newest first.
std::vector<int64_t> tie_owned_by(const void* owner);
// The distinct owners of the entries.
std::vector<const void*> tie_owners();
// Erases every entry of `owner` (with its borrowed parts). 0.
int tie_erase_owner(const void* owner);
// Empties the registry (the class pairs stay).
void tie_cleanup();
// Number of entries.
uint64_t tie_registry_size();

// Walks the entries in ascending handle order (the order of entering) calling
// f(handle, type_name): a
// result of 1 erases the entry after the walk, 0 keeps it, a negative result stops the walk
// and is returned (entries already marked are still erased, with their borrowed parts).
// Otherwise the number erased by marks.
template <class F>
int tie_registry_walk(F&& f);

namespace tie_detail {
int registry_walk(int (*f)(int64_t, const char*, void*), void* context);
}

template <class F>
int tie_registry_walk(F&& f) {
  return tie_detail::registry_walk(
      +[](int64_t handle, const char* type_name, void* context) {
        return static_cast<int>((*static_cast<F*>(context))(handle, type_name));
      },
      &f);
}
