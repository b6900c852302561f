#pragma once
// The undo and redo history of a session. Every change of a session field, the active
// combination, the input focus, the result type or the abstraction is recorded as one typed
// element with its old and new value; every command first stamps the history, so one undo step
// takes back exactly the elements of one command. The session's walk applies the elements back
// (undo: the old values, redo: the new ones); this class only keeps the two lists.
//
// Undo list after two commands, newest first:
//   [changes of command 2] [stamp] [changes of command 1] [stamp]
// `step(kUndo)` moves the changes one by one onto the redo list and ends at the stamp, which it
// deletes. Any recorded change after an undo empties the redo list.
//
// The count is the length of the undo list, stamps included, also after a trim: it decides
// when to trim and whether anything can be undone, so it never runs below the list (a trim
// keeps the 201 newest elements and the older ones up to and including the next stamp).
//
// A history is written by one thread at a time; tasks on other threads record into private
// histories that the calling thread merges.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"

// Nothing throws but allocation; failures come back by value.
class DareHistory {
 public:
  // Element kinds; the values are shared with every recorder.
  enum Kind : int32_t {
    STAMP = 0,        // the boundary of one command
    QUERY = 1,        // query string of a field
    MODE = 2,         // call mode of a field
    FREE_SEARCH = 3,  // free-search switch of a field
    EVENT = 4,        // select event of a field
    RESULT = 5,       // scan graph of a field: old 1 when it had one, new 1
    COMBINATION = 8,  // active combination index
    INPUT_FOCUS = 13,
    RESULT_TYPE = 14,
    ABSTRACTION = 15,  // 64-bit mask of base fields
  };
  // Sides of `stamp` and `step`.
  static constexpr int kRedo = 0;
  static constexpr int kUndo = 1;
  // The last undo-list count kept without trimming, and what a trim keeps unconditionally.
  static constexpr int kTrimAbove = 400;
  static constexpr int kKeepNewest = 201;

  struct Elem {
    // A value by kind: `text` for kind 1 (a copy in the element's arena), `mask` for kind 15,
    // `number` for every other kind.
    union Value {
      int64_t number;
      const char* text;
      uint64_t mask;
    };

    Elem() = default;
    Elem(const Elem&) = delete;
    Elem& operator=(const Elem&) = delete;

    static std::unique_ptr<Elem> make_stamp();
    // Kind 1; both texts are copied (null stays absent).
    [[nodiscard]] static std::unique_ptr<Elem> make_query(int32_t field, const char* old_text,
                                                          const char* new_text);
    // Kinds 2 to 14 (and the unused kinds, which the walk ignores).
    static std::unique_ptr<Elem> make_number(int32_t kind, int32_t field, int64_t old_value,
                                             int64_t new_value);
    // Kind 15.
    static std::unique_ptr<Elem> make_abstraction(uint64_t old_mask, uint64_t new_mask);

    // Whether recording this element would change nothing: kind 1 with both texts absent or
    // equal, kind 15 with equal masks (all 64 bits: fields 32..63 are base fields too), any
    // other kind with equal 32-bit values. Never for a stamp.
    bool no_change() const;
    bool is_stamp() const { return kind == STAMP; }

    Elem* next = nullptr;  // the next older element of its list
    AceAttach arena;       // owns the copied texts
    int32_t field = 0;     // session field position; 0 for the session-wide kinds
    int32_t kind = STAMP;
    Value old_value{0};
    Value new_value{0};
  };

  DareHistory() = default;
  ~DareHistory() { clear(); }
  DareHistory(const DareHistory&) = delete;
  DareHistory& operator=(const DareHistory&) = delete;

  // Takes the element: discarded while replaying or when it changes nothing; otherwise the redo
  // list is deleted, the element pushed on the undo list and the list trimmed when it grew past
  // 400. A stamp offered here is put on the undo side as `stamp` would.
  void append(std::unique_ptr<Elem> elem);
  // Stamps the list that `step(side)` moves onto: side 0 (kRedo) the undo list, side 1
  // (kUndo) the redo list, each only when that list's newest element is a change (never two
  // stamps in a row, never a stamp on an empty list). Only the undo side counts it. A command
  // stamps with side 0.
  void stamp(int side);
  // Side 1 (kUndo) moves the newest undo element to the redo list, side 0 (kRedo) the newest
  // redo element to the undo list; the moved element, which stays owned by the history. A
  // stamp met this way is deleted and null returned; null for an empty list too.
  [[nodiscard]] const Elem* step(int side);
  // Takes over the changes of a private history, deleting it: they are linked at the newest
  // end of the undo list, inside the current command, so one undo takes them back with it;
  // stamps of the private history are dropped for that reason. Nothing but the deletion while
  // replaying or when the other history holds no change.
  void merge(std::unique_ptr<DareHistory> other);
  // Deletes both lists, sets the count to 0 and clears the replaying flag.
  void clear();

  // Deletes a chain of elements from `elem` on, with their arenas.
  static void delete_stack(Elem* elem);

  int count() const { return count_; }
  const Elem* undo_list() const { return undo_; }
  const Elem* redo_list() const { return redo_; }
  bool replaying() const { return replaying_ != 0; }
  // Set while the session applies elements: everything offered to `append` or `merge` is
  // discarded meanwhile. Stamps and steps still work.
  void set_replaying(bool on) { replaying_ = on ? 1 : 0; }

 private:
  void push_undo(Elem* elem);
  void trim();

  int count_ = 0;
  Elem* undo_ = nullptr;
  Elem* redo_ = nullptr;
  int replaying_ = 0;
};
