// Sessions from Python: `DastSession` opens the kernel's interactive search session on a record
// base and answers every command with a status or a new `DastResult`; `DastSessionManager` keeps
// templates by name and live sessions by id; `DastCombination` is the view of a session's
// combination that `create_default_combination` hands out. Every kernel call that takes a
// reporter gets the process-wide default.
//
// What the kernel trusts is checked here first: `search` builds its query of exactly the
// session's field count from `CallMode` members only; the flag lists of `cross_count` hold one
// entry per session field and the strings of an instant diff one per base field; a call mode
// argument lies within the kernel's range; the evaluating commands need a combination. A session
// from `get_session` is a view of the manager's: it answers to a token of its id, which
// `destroy_session` and the manager's end kill, so it never reaches a deleted session. A session
// or result that a command takes over is taken only when the kernel keeps it, and never a
// borrowed one.

#include "interface/plpie/types/pie_session.h"

#include <Python.h>

#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/frame/pie_rows.h"
#include "interface/plpie/types/pie_base.h"
#include "interface/plpie/types/pie_dast.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"

namespace {

// The kernel manager with the liveness of every session it lent to Python: one token per id,
// killed when the session ends (destroyed by id, or with the manager).
struct PieSessionManager : DastSessionManager {
  using DastSessionManager::DastSessionManager;
  // This body runs before the base class destructor, so every lent token is already dead when the
  // kernel manager begins to tear down its sessions. The map holds raw pointers and frees nothing
  // itself, so each reference has to be given up here.
  ~PieSessionManager() {
    for (auto& [id, token] : lent) end_token(token);
  }
  // A copy would hold the same raw token pointers in `lent`, and both managers would then give up
  // the one reference that the map holds.
  PieSessionManager(const PieSessionManager&) = delete;
  PieSessionManager& operator=(const PieSessionManager&) = delete;

  // The flag is written before the unref because the unref may free the token. A view that still
  // holds the token afterwards reads `alive` as false and is refused.
  static void end_token(PieToken* token) {
    token->alive = false;
    pie_token_unref(token);
  }
  // The token of a lent session (made on first loan).
  PieToken* token_of(int id) {
    // Indexing the map inserts a null pointer for a new id, and the reference lets the assignment
    // below land in the map itself. Two loans of session 7 therefore share one token, and a single
    // end kills both views.
    PieToken*& token = lent[id];
    if (!token) token = new PieToken;
    return token;
  }
  // Called once the kernel has destroyed the session. An id that was never lent has no entry and
  // needs nothing. Erasing the entry matters as well: a later loan under the same id then gets a
  // fresh token instead of the dead one.
  void ended(int id) {
    auto it = lent.find(id);
    if (it == lent.end()) return;
    end_token(it->second);
    lent.erase(it);
  }

  // Keyed by session id, with entries only for sessions that `get_session` has handed out. Each
  // entry stands for one token reference, which `end_token` gives up exactly once, either in
  // `ended` or in the destructor.
  std::map<int, PieToken*> lent;
};

// An unchecked cast, so the object must be one of this face's own. The callers pass `py_self`, a
// freshly wrapped object, or an argument that the reader has already matched to its type.
PieObject* as_pie(PyObject* object) {
  return reinterpret_cast<PieObject*>(object);
}

AceReporter* rep() {
  return AceReporter::use_default();
}

// The epoch under which `create_default_combination` files the view it returns; it has to be the
// one that `combinations_moved` advances.
constexpr int kCombinations = kPieCombinations;

// Run by `config_session` and `create_default_combination` before their kernel call, so
// combination views from earlier are refused even when that call fails halfway.
void combinations_moved(PyObject* py_session) {
  pie_combinations_moved(py_session);
}

// A call mode argument within the kernel's range (NOOP -1 to FS_COMPLETE 17).
bool good_mode(PieHandle& h, long mode) {
  // The comparison is made on the long, before any caller narrows the mode to int. Mode 18 is
  // refused and -1 passes; where long has 64 bits, 4294967296 is refused too, although a cast to
  // int would have turned it into 0.
  if (mode >= DastOptions::NOOP && mode <= DastOptions::FS_COMPLETE) return true;
  PyErr_Format(PyExc_ValueError, "%s: call mode %ld outside %d..%d", h.name, mode,
               DastOptions::NOOP, DastOptions::FS_COMPLETE);
  return false;
}

// The commands that evaluate or count read the active combination, which a session constructed
// and not yet configured does not have.
bool has_combination(PieHandle& h, const DastSession* s) {
  // A false answer leaves the RuntimeError set, so callers just return nullptr. It belongs before
  // the kernel call and, in `search`, before any of the query is built.
  if (s->get_config().get_active_combination()) return true;
  PyErr_Format(PyExc_RuntimeError,
               "%s: the session has no combination (configure it with config_session or "
               "create_default_combination first)",
               h.name);
  return false;
}

// The object argument last read must be owned: a borrowed one belongs to another owner, who
// would free it a second time once the receiver took it over.
bool owned_arg(PieHandle& h, const char* type_name, const char* arg, int at) {
  // A wrapper that owns its kernel object has a destructor set, and a view has none. The test
  // looks at `last_object`, so no other object argument may be read between the one in question
  // and this call. The position is only for the message and counts from 0: `cache` passes 0,
  // `add_template` passes 1.
  if (as_pie(h.last_object)->destructor) return true;
  PyErr_Format(PyExc_TypeError, "Expected an owned %s for argument '%s' at position %d", type_name,
               arg, at);
  return false;
}

// A list of flags, one per session field (the kernel reads that many).
bool per_field(PieHandle& h, const char* arg, int n, int fields) {
  // `cross_count` copies exactly `fields` entries out of each list, so a shorter list would be
  // read past its end. A longer one is refused as well, since its entries could not be matched to
  // fields.
  if (n == fields) return true;
  PyErr_Format(PyExc_ValueError, "%s: argument '%s' has %d entries for %d session fields", h.name,
               arg, n, fields);
  return false;
}

// `release()` empties the unique_ptr as it hands the pointer to the wrap, so the result is not
// freed a second time when this function returns.
PyObject* hand_out(PieHandle& h, std::unique_ptr<DastResult> result) {
  return h.wrap(result.release());
}

// The strings of one instant-update record: one per field of the session's base.
PyObject* instant_diff(PieHandle& h, DastSession* s, bool snapshotted) {
  // The shared body of both instant-update commands; `snapshotted` only selects which kernel
  // method gets the record. Arguments are read here too, so both commands take the same ones with
  // the same defaults.
  int n = 0;
  const char** strings = h.arg_str_list("field_strs", "field strings for update", &n);
  long block = h.opt_long("block_id", 1, "Block id of the change");
  if (h.done()) return nullptr;
  DastBaseRecall* base = s->get_base();
  // The kernel calls below get the array without its length, so the count has to match exactly.
  // For a base of 5 fields, 4 strings give a ValueError and nothing is applied.
  if (n != base->get_num_fields())
    return PyErr_Format(PyExc_ValueError, "%s: %d strings for %d fields", h.name, n,
                        base->get_num_fields()),
           nullptr;
  // Checked after the count and before the array reaches the kernel, which is given bare string
  // pointers.
  if (!pie_no_none(strings, n, "field_strs")) return nullptr;
  const long long b = static_cast<long long>(block);
  // The session knows its base only by the general recall type, so the two kinds that take instant
  // updates are tried in turn. A base of neither kind falls through to the refusal at the end.
  if (auto* full = dynamic_cast<DastBase*>(base))
    return h.result(snapshotted ? full->apply_instant_diff_snapshotted(strings, b, rep())
                                : full->apply_instant_diff(strings, b, rep()));
  if (auto* multi = dynamic_cast<DastMultiBase*>(base))
    return h.result(snapshotted ? multi->apply_instant_diff_snapshotted(strings, b, rep())
                                : multi->apply_instant_diff(strings, b, rep()));
  return h.refuse(-1, "the session's base takes no instant updates");
}

}  // namespace

// The void pointer goes back to the kernel type first and only then down to the derived one, so
// that the delete runs `~PieSessionManager` and ends the lent tokens. As an explicit
// specialization it must stand before the first use that would instantiate the general template,
// so keep it above the manager's type and delete macros.
template <>
void pie_typed_destructor<DastSessionManager>(void* object) {
  // Every manager of the face is made by its constructor below.
  delete static_cast<PieSessionManager*>(static_cast<DastSessionManager*>(object));
}

// ---- DastCombination: a view without methods (the session's combination)

PIE_TYPE_BODY(DastCombination, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastCombination);

// ---- DastSession: creation and commands, in the order of their table

PIE_TYPE_BODY(DastSession, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DastSession);

PIE_CONSTRUCTOR(DastSession,
                "Create a search session for managing stateful queries across multiple indexed "
                "fields.\nSessions maintain query context, field selections, and history for "
                "interactive search applications.") {
  // This pointer only serves to check the argument. It is read again further down, once the guard
  // is held, and only that second value reaches the kernel.
  DastBase* base =
      h.arg_obj<DastBase>("base", "record base (the session holds its own reference)", false);
  // Kept because the guard and the second read need the Python object, not the kernel pointer.
  PyObject* base_object = h.last_object;
  bool instant = h.opt_bool("instant", false, "enable instant updates");
  if (h.done()) return nullptr;
  h.reads = base_object;  // sessions search side by side; the base's own calls wait for them
  // A build lets the interpreter lock go: the new session reads the base once it is done. Only
  // for a new object, which no other thread can be waiting for while this one holds it; a live
  // one's call took its base first, the lock order every session call keeps.
  std::optional<PieObjectGuard> base_call;
  // A null `object` marks a wrapper that has nothing built yet. When `__init__` is called again on
  // a live session the pointer is set and no guard is taken here. The optional lives until the
  // function returns, so a guard that was taken covers the whole build.
  if (!as_pie(py_self)->object) base_call.emplace(base_object);
  // Read again under the base's guard: while this thread waited for it, another may have
  // deleted the base.
  base = static_cast<DastBase*>(pie_object_of(as_pie(base_object)));
  // Reached when the base was deleted after its argument had been read; without this test the
  // constructor below would be given a null base.
  if (!base) return PyErr_SetString(PyExc_ValueError, "Invalid DastBase object"), nullptr;
  return new DastSession(base, instant);
}

// This delete is listed as a row of `kCommandRows`, as are the hand-written commands that follow.
// A new `PIE_TABLE_METHOD` for the session needs its own `PIE_HAND_ROW` there, at the place where
// it should appear.
PIE_TABLE_DELETE(DastSession)

PIE_TABLE_METHOD(DastSession, deselect,
                 "Deselect multiple fields at once, removing them from the context.") {
  int n = 0;
  const char** fields = h.arg_str_list("fields", "session field names", &n);
  // The calls above read the arguments, and `done()` closes the reading. When it answers true the
  // command must not run, so no argument is used and no kernel call is made before this point. The
  // other methods keep the same order.
  if (h.done()) return nullptr;
  if (!pie_no_none(fields, n, "fields")) return nullptr;
  return h.result(self->deselect(n, fields));
}

PIE_TABLE_METHOD(
    DastSession, cross_count,
    "Perform cross-field counting (faceted search) across multiple fields.\nReturns counts "
    "of combinations for multi-dimensional analysis.") {
  h.answers(pie_object<DastResult>());
  const DareMultiQuery* query =
      h.arg_obj<DareMultiQuery>("mquery", "multi-field query (modes select the fields)", false);
  int nf = 0, nr = 0;
  const int* freq_sort = h.arg_int_list("freq_sort", "frequency sort flags per field", &nf);
  const int* reverse = h.arg_int_list("reverse", "reverse sort flags per field", &nr);
  int max_alt = h.opt_int("max_alt", -1, "values per field (-1: the kernel's limit)");
  int no_blank = h.opt_int("no_blank", 0, "exclude blank values");
  if (h.done()) return nullptr;
  // The count comes from the session's configuration and not from the query, since the flag lists
  // are matched to session fields.
  const int fields = self->get_config().get_num_fields();
  // The checks run from left to right and stop at the first failure. Each one sets its own
  // exception, so exactly one error is reported.
  if (!per_field(h, "freq_sort", nf, fields) || !per_field(h, "reverse", nr, fields) ||
      !has_combination(h, self))
    return nullptr;
  // The kernel takes bool arrays while the reader yields ints, so the flags are converted: a
  // `freq_sort` of [0, 2, 1] becomes false, true, true. The extra slot keeps the arrays non-empty
  // for a session without fields; the loop leaves it unset.
  std::unique_ptr<bool[]> sorts(new bool[fields + 1]), reversed(new bool[fields + 1]);
  for (int i = 0; i < fields; ++i) {
    sorts[i] = freq_sort[i] != 0;
    reversed[i] = reverse[i] != 0;
  }
  return hand_out(
      h, self->cross_count(query, sorts.get(), reversed.get(), max_alt, no_blank != 0, rep()));
}

PIE_TABLE_METHOD(DastSession, apply_instant_diff,
                 "Apply instant update differential to the session (developer/test use only).") {
  return instant_diff(h, self, false);
}

PIE_TABLE_METHOD(
    DastSession, apply_instant_diff_snapshotted,
    "Apply instant update differential using snapshotted data (developer/test use only).") {
  return instant_diff(h, self, true);
}

PIE_TABLE_METHOD(DastSession, update,
                 "Update the query and mode for this field and execute all related operations.\nIf "
                 "mode is EMPTY, this behaves like clear(field).") {
  const char* field = h.arg_str("field", "session field name");
  const char* query = h.arg_str("query", "query string");
  long mode = h.arg_enum(&CallMode_enum, "mode", "call mode");
  int force = h.flag("force", 0, "process the field at once");
  if (h.done()) return nullptr;
  // Must come before the cast in the next call, which would cut an oversized mode down to some
  // other number.
  if (!good_mode(h, mode)) return nullptr;
  return h.result(self->update(field, query, static_cast<int>(mode), force != 0, rep()));
}

PIE_TABLE_METHOD(DastSession, clear,
                 "Clear a field's value and optionally re-evaluate dependent fields.") {
  const char* field = h.arg_str("field", "session field name");
  int reeval = h.flag("reeval_volatile", 0, "reselect the fields that depend on it");
  if (h.done()) return nullptr;
  return h.result(self->clear(field, reeval != 0, rep()));
}

PIE_TABLE_METHOD(DastSession, limit_time,
                 "Limit the usable time to a given percentage of the absolute remaining time.") {
  double percent = h.arg_double("percent", "percentage of the remaining time");
  if (h.done()) return nullptr;
  return h.result(self->limit_time(percent));
}

PIE_TABLE_METHOD(DastSession, suggest,
                 "Generate suggestions based on current context across all fields.\nReturns ranked "
                 "record suggestions that match the current selection.") {
  h.answers(pie_object<DastResult>());
  int delayed = h.flag("delay_transform", 0, "leave the result transformations for transform_res");
  const char* logic = h.kw_str("logic", nullptr, "optional logic override");
  if (h.done()) return nullptr;
  if (!has_combination(h, self)) return nullptr;
  // Any non-zero flag is reduced to 1 here. A missing `logic` stays a null pointer.
  return hand_out(h, self->suggest(delayed ? 1 : 0, logic, 0, -1, rep()));
}

PIE_TABLE_METHOD(DastSession, cache,
                 "Caches a result replacing a potential older cached result.\nThe result is then "
                 "managed and should not be deleted by the user.") {
  // Cleared first, so that the object examined below can only have come from this argument.
  h.last_object = nullptr;
  DastResult* result = h.opt_obj<DastResult>("result", "result to cache, taken over (None: drop)");
  if (h.done()) return nullptr;
  if (result) {
    // A result that is only a view, such as the one an owner lends, is refused with a TypeError
    // before anything changes hands.
    if (!owned_arg(h, "DastResult", "result", 0)) return nullptr;
    // Ownership leaves the Python object before the kernel call; otherwise both the object and the
    // session would free the result. The raw `result` pointer was read earlier and remains usable
    // for that call.
    pie_give_away(as_pie(h.last_object));  // its views die with its token
  }
  // Passing None or leaving the argument out takes the second branch and drops the cached result,
  // so one command serves both to fill and to empty the cache.
  return h.result(result ? self->cache(result) : self->clear_cached_result());
}

PIE_TABLE_METHOD(DastSession, count,
                 "Count entries in context on a field.\nSupports relation (SUM/MIN/MAX/DEDUP), "
                 "grouping, and optional limits.") {
  h.answers(pie_object<DastResult>());
  // The request is filled straight from the arguments, in the order in which Python passes them.
  // Reordering these lines changes the signature of the command, because the readers take
  // positional arguments one after another.
  DastSession::CountRequest r;
  const char* field = h.arg_str("field", "session field name");
  r.query = h.arg_str("query", "query (empty: the whole context)");
  // Held as a long outside the request until `good_mode` has passed it; only then is it narrowed
  // into `r.mode`.
  long mode = h.arg_enum(&CallMode_enum, "mode", "call mode");
  r.freq_sort = h.flag("freq_sort", 0, "sort by frequency") != 0;
  r.reverse = h.flag("reverse", 0, "reverse the order") != 0;
  r.group = h.flag("group", 0, "group the values") != 0;
  r.disable_blank = h.flag("disable_blank", 0, "leave blank values out") != 0;
  r.collapse = h.flag("collapse", 0, "collapse numeric values") != 0;
  r.relation = h.kw_str("relation", "SUM", "SUM | MIN | MAX | DEDUP");
  r.rel_field = h.kw_str("rel_field", nullptr, "related field name");
  r.dedup_aliases = h.kw_int("dedup_aliases", 0, "count record once across local aliases") != 0;
  r.group_equidistant = h.kw_int("group_equidistant", 0, "enable equidistant grouping") != 0;
  // The three overrides and `enforce_groups` default to -1, whereas `remove_empty` is on unless
  // the caller passes 0.
  r.min_value = h.kw_int("min_value", -1, "override minimum quality");
  r.max_alt = h.kw_int("max_alt", -1, "override max alternatives");
  r.max_dist = h.kw_int("max_dist", -1, "override max quality spread");
  r.enforce_groups = h.kw_int("enforce_groups", -1, "try to enforce number of groups");
  r.remove_empty = h.kw_int("remove_empty", 1, "remove empty groups") != 0;
  if (h.done()) return nullptr;
  if (!good_mode(h, mode) || !has_combination(h, self)) return nullptr;
  r.mode = static_cast<int>(mode);
  return hand_out(h, self->count(field, r, rep()));
}

PIE_TABLE_METHOD(
    DastSession, dedup_context,
    "Deduplicate context by field value: keep first record per field entry.\nOptionally "
    "store result in a control field.") {
  const char* field = h.arg_str("field", "field name to deduplicate on");
  int global = h.flag("global", 0, "keep the result global");
  const char* save_field = h.kw_str("save_field", nullptr, "optional control field name");
  if (h.done()) return nullptr;
  return h.result(self->dedup_context(field, global != 0, save_field));
}

PIE_TABLE_METHOD(DastSession, widen_context,
                 "Widen context by releasing a field and rebuilding a widened result.\nOptionally "
                 "store result in a control field.") {
  const char* field = h.arg_str("field", "field name to release");
  const char* save_field = h.kw_str("save_field", nullptr, "optional control field name");
  if (h.done()) return nullptr;
  return h.result(self->widen_context(field, save_field, rep()));
}

PIE_TABLE_METHOD(DastSession, multi_select,
                 "Select a record via multi-field input (effectively multiple context_set "
                 "operations).") {
  const DareMultiQuery* query =
      h.arg_obj<DareMultiQuery>("mquery", "multi-field record data", false);
  if (h.done()) return nullptr;
  return h.result(self->multi_select(query, rep()));
}

PIE_TABLE_METHOD(DastSession, synchronize_fields,
                 "Synchronize all session fields with the given multi-query.") {
  const DareMultiQuery* query = h.arg_obj<DareMultiQuery>("query", "multi-field query", false);
  if (h.done()) return nullptr;
  return h.result(self->synchronize_fields(query));
}

// Unlike other enumeration arguments, `modes` takes CallMode members only.
PIE_TABLE_METHOD(
    DastSession, search,
    "Update all fields from a multi-query and build combined result suggestions.\nmodes "
    "holds CallMode members only (a plain int is refused).") {
  h.answers(pie_object<DastResult>());
  int count = 0;
  const char** strings = h.arg_str_list("strings", "query strings", &count);
  // Taken as a raw object because the loop below must see whether each item is a CallMode member,
  // which a list already converted to ints could no longer show.
  PyObject* modes = h.arg_pyobj("modes", "query modes: a list of CallMode members");
  int delayed = h.flag("delay_transform", 0, "leave the result transformations for transform_res");
  if (h.done()) return nullptr;
  if (!has_combination(h, self)) return nullptr;
  const int n = self->get_config().get_num_fields();
  // Only a real list passes; a tuple of valid members is refused, and the message names the type
  // that was given.
  if (!PyList_Check(modes)) {
    char given[256];
    pie_type_name(modes, given, sizeof given);
    PyErr_Format(PyExc_TypeError, "Expected list of CallMode for argument 'modes', got %s", given);
    return nullptr;
  }
  DareMultiQuery query(n);  // this call's only
  const Py_ssize_t num_modes = PyList_Size(modes);
  // Both lists are indexed up to n in the loop, so both must have exactly n entries. A session of
  // 3 fields given 3 queries and 2 modes is refused before any field is set.
  if (count != n || num_modes != n) {
    PyErr_Format(PyExc_ValueError,
                 "%s(): one query and one mode per session field: the session has %d fields, "
                 "%d queries and %zd modes were given",
                 h.name, n, count, num_modes);
    return nullptr;
  }
  PyObject* call_mode = CallMode_enum.cls;
  // Each pass moves one mode and one string into the query. For EMPTY the string is replaced by
  // null, so whatever text was given beside that mode is dropped.
  for (int i = 0; i < n; ++i) {
    // This returns a new reference, so each path below has to drop it exactly once: the refusal
    // does so after the type name has been read, the normal path after the number has been taken.
    PyObject* item = PySequence_GetItem(modes, i);
    if (!item) return nullptr;
    // The test answers 1 for a member, 0 for anything else and -1 on an error. Comparing with 1
    // refuses the last two alike, so a plain int 3 fails even if a member has that value.
    if (call_mode && PyObject_IsInstance(item, call_mode) != 1) {
      char given[256];
      pie_type_name(item, given, sizeof given);
      Py_DECREF(item);
      PyErr_Format(PyExc_TypeError, "Expected CallMode for argument 'modes' at position %d, got %s",
                   i, given);
      return nullptr;
    }
    const long mode = PyLong_AsLong(item);
    Py_DECREF(item);
    // A return of -1 is ambiguous, as it is both the value of NOOP and the error mark of
    // `PyLong_AsLong`. Only a pending exception makes it a failure.
    if (mode == -1 && PyErr_Occurred()) return nullptr;
    // A negative answer from `set_mode` means the mode was refused. NOOP is let through
    // regardless, so a caller can mark a field as taking no part.
    if (query.set_mode(i, static_cast<int>(mode)) < 0 && mode != DastOptions::NOOP) {
      PyErr_Format(PyExc_ValueError, "call mode %ld at position %d is no call mode", mode, i);
      return nullptr;
    }
    (void)query.set_query(i, mode == DastOptions::EMPTY ? nullptr : strings[i]);
  }
  // The reporter is fetched before the interpreter lock is let go, so the block below contains
  // nothing but the kernel search.
  AceReporter* reporter = rep();
  // Declared outside the block because the result has to outlive it: wrapping it makes a Python
  // object, which needs the interpreter lock again.
  decltype(self->search(&query, 0, reporter)) found{};
  {
    // No Python call may be made while this object lives. The search can run without the lock
    // because the modes and strings have already been moved into `query`, which belongs to this
    // call alone.
    PieUnlocked unlocked;  // other threads search (their own sessions) meanwhile
    found = self->search(&query, delayed ? 1 : 0, reporter);
  }
  // The closing brace above has ended the unlocked stretch, so the wrap runs with the lock held.
  // The move is needed because `hand_out` takes the pointer by value.
  return hand_out(h, std::move(found));
}

PIE_TABLE_METHOD(
    DastSession, assess,
    "Run rule-engine assessment on the multi-field query and return assessed records.") {
  h.answers(pie_object<DastResult>());
  const DareMultiQuery* query = h.arg_obj<DareMultiQuery>("mquery", "multi-field query", false);
  if (h.done()) return nullptr;
  if (!has_combination(h, self)) return nullptr;
  return hand_out(h, self->assess(query, rep()));
}

PIE_TABLE_METHOD(DastSession, transform_res,
                 "Apply result transformations and display functions to the result\nif not done "
                 "already.") {
  DastResult* result = h.arg_obj<DastResult>("result", "result built with delay_transform", false);
  if (h.done()) return nullptr;
  // The result is changed in place and stays with its Python object. There is no ownership test or
  // give-away as in `cache`, so a borrowed result is accepted too.
  return h.result(self->transform_res(result));
}

PIE_TABLE_METHOD(DastSession, add_context_sort_key, "Add a context sorting key.") {
  const char* field = h.arg_str("sort_field", "field to sort by");
  const char* abstr = h.kw_str("sort_abstr", "MIN", "abstraction sort mode: MIN, MAX, FIRST");
  if (h.done()) return nullptr;
  // The text is turned into the kernel's sort mode here, with MIN used when the keyword is left
  // out.
  return h.result(self->add_context_sort_key(field, get_sort_mode(abstr)));
}

PIE_TABLE_METHOD(DastSession, reshape_quality,
                 "Rescale a given quality on a given field, identified by field name") {
  const char* field = h.arg_str("field", "Name of the session field to rescale the quality for");
  int qual = h.arg_int("qual", "Quality value to rescale");
  int empty = h.flag("empty", 0, "Indicates whether the field was empty/undefined for this entry");
  if (h.done()) return nullptr;
  return h.result(self->reshape_quality(field, qual, empty != 0));
}

// ---- DastSession: the table of creation and commands, in their order (the thin ones as
// rows of argument kinds, the kernel call and its answer)

using SessionCall = PieRowCall<DastSession>;

// In a row's call, `c.i`, `c.s` and `c.l` take the position within `.args`, counted across all
// kinds: `update_result` reads its strings at 0 and 1 and its mode at 2. Changing the order of
// `.args` therefore means changing these numbers as well. Rows built with `pie_member` name the
// kernel method directly and have no body of their own.
constexpr PieRow<DastSession> kCommandRows[] = {
    PIE_HAND_ROW(DastSession, delete),
    PIE_HAND_ROW(DastSession, deselect),
    PIE_HAND_ROW(DastSession, cross_count),
    PIE_HAND_ROW(DastSession, apply_instant_diff),
    PIE_HAND_ROW(DastSession, apply_instant_diff_snapshotted),
    {.name = "undo",
     .doc = "Undoes the last operation and returns a result.",
     .args = {pie_int("suggest", "Flag to indicate whether to add suggestions")},
     .call = [](SessionCall& c) -> PieReply {
       // The null reply goes with the exception that `has_combination` has set; the history is
       // left untouched.
       if (!has_combination(c.h, c.self)) return nullptr;
       return hand_out(c.h, c.self->undo(c.i(0) != 0, rep()));
     },
     .answer = pie_object<DastResult>()},
    {.name = "redo",
     .doc = "Redoes the last undone operation and returns a result.",
     .args = {pie_int("suggest", "Flag to indicate whether to add suggestions")},
     .call = [](SessionCall& c) -> PieReply {
       if (!has_combination(c.h, c.self)) return nullptr;
       return hand_out(c.h, c.self->redo(c.i(0) != 0, rep()));
     },
     .answer = pie_object<DastResult>()},
    {.name = "activate_instant_snapshot",
     .doc = "Activate instant update snapshot.",
     .call = pie_member<&DastSession::activate_instant_snapshot>},
    {.name = "clone",
     .doc = "Creates a new DastSession object which is a exact clone of the calling session.",
     .call = [](SessionCall& c) -> PieReply {
       // Wrapped without `result_borrowed`, unlike the view from `get_session`, so the clone
       // belongs to its Python object and not to the session it was made from.
       return c.h.wrap(c.self->clone(true, rep()).release());
     },
     .answer = pie_object<DastSession>()},
    {.name = "clear_abstraction",
     .doc = "Clear the abstraction configuration.",
     .call = pie_member<&DastSession::clear_abstraction>},
    {.name = "config_session",
     .doc = "Configure the session from a configuration string.",
     .args = {pie_str("config_string", "session template text")},
     .call = [](SessionCall& c) -> PieReply {
       // Done before the configuring call, since that call may replace combinations that Python
       // still holds views of.
       combinations_moved(c.py_self);
       return c.self->config_session(c.s(0), rep());
     }},
    {.name = "add_session_field",
     .doc = "Add a session field",
     .args = {pie_str("field_name", "session field name"),
              pie_str("index_field", "index field name")},
     .call = pie_member<&DastSession::add_session_field>},
    {.name = "load_assess_logic",
     .doc = "Load assessment/scoring rules from a file.",
     .args = {pie_str("rule_file", "path to rules file")},
     .call = [](SessionCall& c) -> PieReply {
       // The rules are loaded into the session's configuration object, not through a method of the
       // session itself.
       return c.self->get_config().load_assess_logic(c.s(0), rep());
     }},
    {.name = "load_delset",
     .doc = "Load a deletion set (records to exclude from results).",
     .args = {pie_str("filename", "path to deletion set file")},
     .call = pie_member<&DastSession::load_delset>},
    {.name = "create_default_combination",
     .doc = "Create a combination comprising all configured session fields.",
     .call = [](SessionCall& c) -> PieReply {
       // The order matters: the epoch moves first, then the new view is filed under it. Moving it
       // after the wrap would make the view just created stale at once.
       combinations_moved(c.py_self);
       return c.h.wrap_view(c.self->create_default_combination(rep()), c.py_self, kCombinations);
     },
     .answer = pie_object<DastCombination>()},
    PIE_HAND_ROW(DastSession, update),
    {.name = "update_result",
     .doc = "Update a field and return alternatives/status for that field.\nIf mode is EMPTY, "
            "returns a sample for the field.",
     .args = {pie_str("field", "session field name"), pie_str("query", "query string"),
              pie_enum(&CallMode_enum, "mode", "call mode")},
     .call = [](SessionCall& c) -> PieReply {
       // The mode is checked while it is still a long, and the session is asked for its
       // combination only when the mode is good.
       if (!good_mode(c.h, c.l(2)) || !has_combination(c.h, c.self)) return nullptr;
       return hand_out(c.h, c.self->update_result(c.s(0), c.s(1), static_cast<int>(c.l(2)), rep()));
     },
     .answer = pie_object<DastResult>()},
    {.name = "select",
     .doc = "Narrow context by selecting this field.",
     .args = {pie_str("field", "session field name")},
     .call = pie_member<&DastSession::select>},
    PIE_HAND_ROW(DastSession, clear),
    {.name = "clear_all",
     .doc = "Clear all field values and reset the session context.",
     .call = pie_member<&DastSession::clear_all>},
    {.name = "clear_context",
     .doc = "Clear the entire context (all active field values).",
     .call = pie_member<&DastSession::clear_context>},
    {.name = "reset_timer",
     .doc = "Reset the timer with a specific precision level (0-9).",
     .args = {pie_int("precision_level", "precision level (0-9)")},
     .call = pie_member<&DastSession::reset_timer>},
    PIE_HAND_ROW(DastSession, limit_time),
    {.name = "copy_result",
     .doc = "Copies the result from one field to another.",
     .args = {pie_str("field_from", "(field_from) Source field for the query and mode"),
              pie_str("field_to", "Target field which should be set")},
     .call = pie_member<&DastSession::copy_result>},
    {.name = "persist_result",
     .doc = "Persist a volatile local result on this field as global result.",
     .args = {pie_str("field", "session field name")},
     .call = pie_member<&DastSession::persist_result>},
    {.name = "generate_sample",
     .doc = "Generate a representative sample of values for a field.",
     .args = {pie_str("field", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       if (!has_combination(c.h, c.self)) return nullptr;
       return hand_out(c.h, c.self->generate_sample(c.s(0)));
     },
     .answer = pie_object<DastResult>()},
    PIE_HAND_ROW(DastSession, suggest),
    PIE_HAND_ROW(DastSession, cache),
    {.name = "view",
     .doc = "Gets a view on the currently cached result.\nif both from and to are -1, returns the "
            "full result,\nwhich is then not cached any more.\nThe returned result must be "
            "deleted by the user.",
     .args = {pie_opt_int("fromval", -1, "Index of the first included suggestion"),
              pie_opt_int("toval", -1, "Index of the first not included suggestion")},
     .call = [](SessionCall& c) -> PieReply { return hand_out(c.h, c.self->view(c.i(0), c.i(1))); },
     .answer = pie_object<DastResult>()},
    PIE_HAND_ROW(DastSession, count),
    PIE_HAND_ROW(DastSession, dedup_context),
    PIE_HAND_ROW(DastSession, widen_context),
    PIE_HAND_ROW(DastSession, multi_select),
    PIE_HAND_ROW(DastSession, synchronize_fields),
    PIE_HAND_ROW(DastSession, search),
    PIE_HAND_ROW(DastSession, assess),
    PIE_HAND_ROW(DastSession, transform_res),
    PIE_HAND_ROW(DastSession, add_context_sort_key),
    {.name = "clear_context_sort_key",
     .doc = "Clear all context sorting keys.",
     .call = pie_member<&DastSession::clear_context_sort_key>},
    PIE_HAND_ROW(DastSession, reshape_quality),
};
PIE_ROWS(DastSession, kCommandRows);

// ---- DastSessionManager

PIE_TYPE(DastSessionManager, DastSessionManager, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DastSessionManager);

PIE_CONSTRUCTOR(DastSessionManager,
                "Create a session manager for managing session templates and live sessions.") {
  int timeout = h.opt_int("timeout", 0, "session timeout in seconds (0 = no timeout)");
  if (h.done()) return nullptr;
  // It has to be the derived type, although the kernel type is what Python sees: the destructor
  // above, `destroy_session` and `get_session` all cast down to it without a check.
  return new PieSessionManager(timeout, rep());
}

PIE_DELETE(DastSessionManager)

PIE_METHOD(DastSessionManager, clean_all_templates, "Remove all registered session templates.") {
  if (h.done()) return nullptr;
  return h.result(self->clean_all_templates());
}

PIE_METHOD(DastSessionManager, configure_template,
           "Create or update a template from a base and optional config string.") {
  DastBase* base =
      h.arg_obj<DastBase>("base", "record base (the template holds a reference)", false);
  // Must be taken right here, because reading the optional reporter below is another object
  // argument and may replace `last_object`.
  PyObject* base_object = h.last_object;
  const char* name = h.arg_str("name", "template name");
  const char* config = h.opt_str("config", nullptr, "optional session config string");
  // Stays null when not given and is passed on like that; the default reporter does not stand in
  // for it here.
  AceReporter* report = h.opt_obj<AceReporter>("rep", "optional reporter");
  int force = h.flag("force", 0, "replace a template of that name");
  if (h.done()) return nullptr;
  PieObjectGuard base_call(base_object);  // as a session's constructor does
  // Waiting for the guard may have given another thread time to delete the base, so the pointer
  // read with the arguments is not used any more.
  base = static_cast<DastBase*>(pie_object_of(as_pie(base_object)));
  if (!base) return PyErr_SetString(PyExc_ValueError, "Invalid DastBase object"), nullptr;
  return h.result(self->configure_template(base, name, config, report, force != 0));
}

PIE_METHOD(DastSessionManager, add_template, "Register an existing session as template.") {
  const char* name = h.arg_str("name", "template name");
  DastSession* session =
      h.arg_obj<DastSession>("session", "session object to store as template", false);
  int force = h.flag("force", 0, "replace a template of that name");
  if (h.done()) return nullptr;
  // A session from `get_session` is a view and fails this test, so a live session of a manager
  // cannot become a template as well. A clone of it can, since the clone is owned.
  if (!owned_arg(h, "DastSession", "session", 1)) return nullptr;
  PyObject* given = h.last_object;
  // The kernel deletes a session it refuses: a name taken without force is refused here, so the
  // session stays with its Python object.
  if (self->get_template(name) && !force)
    return h.refuse(-1, "a template named '%s' is there already (force=True replaces it)", name);
  // From here on the Python object no longer owns the session, which is why the name test and the
  // ownership test have to come first. `session` still holds the kernel pointer for the call
  // below.
  pie_give_away(as_pie(given));
  return h.result(self->add_template(name, session, force != 0));
}

PIE_METHOD(DastSessionManager, get_base, "Get base object of a template.") {
  h.answers(pie_object<DastBase>());
  const char* name = h.arg_str("type_name", "template name");
  if (h.done()) return nullptr;
  // The object holds a reference of its own: it outlives the template.
  DastBase* base = self->get_base(name);
  // The template keeps its own reference, and the wrapper needs a second one to give up at its
  // end. Without this, deleting the Python object would use up the template's reference.
  if (base) base->retain();
  return h.wrap(base);
}

PIE_METHOD(DastSessionManager, create_session,
           "Create a managed session from template. Returns session id\nor a negative number in "
           "case of an error.") {
  // Marks the number as a plain value, so a negative one reaches the caller as a return value and
  // not as an exception. Callers must test the id before using it.
  h.answers(kPieValue);
  const char* name = h.arg_str("type_name", "template name");
  int mark_auto = h.arg_int("mark_auto", "whether to mark session as auto");
  if (h.done()) return nullptr;
  return h.result(self->create_session(name, mark_auto != 0, rep()));
}

PIE_METHOD(DastSessionManager, destroy_session, "Destroy managed session by id.") {
  h.answers(kPieValue);
  int id = h.arg_int("session_id", "session id");
  if (h.done()) return nullptr;
  // The code is kept because it decides about the token: only a 0 ends it. After a failed call the
  // views already lent for this id stay usable.
  const int rc = self->destroy_session(id);
  if (rc == 0) static_cast<PieSessionManager*>(self)->ended(id);
  return h.result(rc);
}

PIE_METHOD(DastSessionManager, get_session, "Get managed session by id.") {
  h.answers(pie_object<DastSession>());
  int id = h.arg_int("session_id", "session id");
  if (h.done()) return nullptr;
  DastSession* session = self->get_session(id, rep());
  // An unknown id returns before `token_of` is reached, so no entry is left in the map for a
  // session that does not exist.
  if (!session) return h.result(static_cast<PyObject*>(nullptr));
  // Set before the wrap so that the new object does not take ownership; the manager goes on owning
  // the session and frees it.
  h.result_borrowed = true;
  PyObject* view = h.wrap(session);
  // The view is tied to the manager and to the token of its id. When the wrap fails, no token is
  // made and the null goes back with its exception.
  if (view)
    pie_set_owner_token(as_pie(view), py_self, static_cast<PieSessionManager*>(self)->token_of(id));
  return view;
}

PIE_METHOD(DastSessionManager, get_template_names, "Get list of all template names.") {
  h.answers(kPieStrList);
  if (h.done()) return nullptr;
  const int n = self->get_num_templates();
  // Only the array of pointers belongs to this function; the names stay with the manager. The
  // extra slot keeps the array non-empty when there are no templates.
  std::unique_ptr<const char*[]> names(new const char*[n + 1]);
  for (int i = 0; i < n; ++i) names[i] = self->get_template_name(i);
  return h.result_list(n, names.get());
}

// ---- the submodule

bool pie_fill_session(PyObject* dast) {
  // Each row pairs a type's init function with its documentation text. A further type of this
  // submodule needs a row here to be added to the module.
  const std::initializer_list<PieTypeRow> types = {
      {&pie_init_DastCombination,
       "A view of one combination of a session (made by get_active_combination, get_combination "
       "and create_default_combination); it owns nothing and has no methods."},
      {&pie_init_DastSession,
       "An interactive search session over a record base: fields filled one by one or all at "
       "once, every command answered by a status or a new DastResult."},
      {&pie_init_DastSessionManager,
       "Session templates by name and live sessions by id; sessions it lends are refused once "
       "they are destroyed."},
  };
  // The session settings are filled in only after these types were added, and a failure here ends
  // the setup with false.
  if (!pie_add_types(dast, types)) return false;
  return pie_fill_session_settings(dast);
}
