#pragma once
// A host's handle on one search session. Bound by `PellimarManager::get_session` (the manager
// keeps the session; the handle borrows it) or by copying another handle (the handle owns the
// copy). A borrowed session destroyed by its manager, explicitly or by expiry, leaves the handle
// unbound: every call then answers as on an unbound handle.
//
//   PellimarSession s;
//   mgr.get_session(id, &s);
//   PellimarSession mine(&s);    // an independent copy, deleted with `mine`
//
// A handle and its session are used by one thread at a time.

#include <pellimar/pl_export.h>

class DastSession;
class PellimarManager;

class PELLIMAR_API PellimarSession {
 public:
  PellimarSession();
  // A copy of `source`'s session, owned by this handle; unbound when `source` is null or
  // unbound.
  explicit PellimarSession(const PellimarSession* source);
  PellimarSession(const PellimarSession& source) : PellimarSession(&source) {}
  PellimarSession& operator=(const PellimarSession&) = delete;
  // As `clean`.
  ~PellimarSession();

  // Deletes the session when the handle owns it; the handle is unbound afterwards. 0.
  int clean();
  // 1 when the handle reaches a live session.
  int is_bound() const;
  // The bound session (borrowed), null when unbound: the way in for the public classes.
  DastSession* get_session() const;

 private:
  friend class PellimarManager;
  void unbind_from_manager();

  DastSession* owned_ = nullptr;        // the copy this handle owns
  PellimarManager* manager_ = nullptr;  // the lender of a borrowed session
  int id_ = -1;                         // its id there
};
