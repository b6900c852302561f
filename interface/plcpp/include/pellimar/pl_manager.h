#pragma once
// The sessions of a host: templates registered by `PellimarDataManager::load`, live sessions
// created from them by name and lent to `PellimarSession` handles by id.
//
//   PellimarManager mgr;
//   ... PellimarDataManager(&rep).load(&ldb, 0, dir, 0, &mgr, nullptr);
//   int id = mgr.create_session("default", 0);
//   PellimarSession s;
//   mgr.get_session(id, &s);     // s borrows the manager's session
//   ...
//   mgr.destroy_session(id);     // s is unbound from now on
//
// Session ids are predictable (creation time and a count) and checked against no owner: they
// are not secrets and must not reach untrusted clients as if they were capabilities.
//
// Threads: `create_session`, `get_session`, `destroy_session`, `destroy_timedout_sessions` and
// `get_num_sessions` lock the manager, so that each thread may create and use sessions of its
// own through its own handles at the same time. A session is used by one thread at a time, and
// destroying it (or letting it expire) while another thread runs a command on it is the host's
// fault. Templates change (`PellimarDataManager::load`, `clean_all_templates`), and
// `get_template_names` fills its array, only while no other thread uses the manager. A manager
// moves: its handles follow it, and the moved-from manager is empty.
//
// `create_session` throws pellimar::Error (pl_error.h) when the kernel fails by exception while
// copying the template; the other calls do not throw it.

#include <pellimar/pl_error.h>
#include <pellimar/pl_export.h>

class DastSessionManager;
class PellimarSession;

class PELLIMAR_API PellimarManager {
 public:
  PellimarManager();
  // Deletes the sessions and templates; handles bound to them become unbound.
  ~PellimarManager();
  PellimarManager(const PellimarManager&) = delete;
  PellimarManager& operator=(const PellimarManager&) = delete;
  PellimarManager(PellimarManager&& other);
  PellimarManager& operator=(PellimarManager&& other);

  // A new session, a clone of the named template ("default" or "" for the default one). Its id;
  // -1 for a null name or when no templates are registered, -2 for an unknown template.
  int create_session(const char* name, int auto_flag);
  // Binds `handle` to the session `id` (borrowed: the manager keeps it). 0; -1 for an unknown
  // id (the handle is left unbound) and for a null handle. A copy the handle owned is deleted.
  int get_session(int id, PellimarSession* handle);
  // 0. Handles bound to the session become unbound.
  int destroy_session(int id);
  // Destroys the sessions idle longer than `ms` milliseconds, least recently used first;
  // nothing for 0 or less. 0.
  int destroy_timedout_sessions(int ms);
  int clean_all_templates();
  int get_num_sessions() const;
  // The template names in sorted order (the manager's array). Their number.
  int get_template_names(const char*** names);

  struct State;
  // For the public classes that work with the manager.
  State* get_state() const { return state_; }

 private:
  void unbind_all();
  // Points the handles of the sessions this manager lent at it.
  void rebind();

  State* state_;
};
