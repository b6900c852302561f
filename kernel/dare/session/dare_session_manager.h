#pragma once
// The session templates of a running service by name and its live sessions by id. A template is
// a configured `DastSession`; a client session is a clone of one. The data manager registers the
// templates of a load; the faces create sessions by template name, fetch them by id for every
// command, destroy them, and have the idle ones expired.
//
//   DastSessionManager manager(30, reporter);
//   manager.configure_template(base, "addr", text, reporter, true);
//   int id = manager.create_session("addr.main", false, reporter);
//   DastSession* s = manager.get_session(id, reporter);   // touched: last use now
//   manager.destroy_timedout_sessions(30000);
//
// Session ids are the manager's creation time (seconds) plus a running count, so they are
// predictable and `get_session` checks no owner: ids must not be handed to untrusted remote
// clients as if they were credentials.
//
// Threads: the live sessions, their ring of last use and the counts are kept under one lock, so
// threads that each use sessions of their own may create, fetch (which touches the ring),
// destroy and expire sessions at the same time. A session itself is used by one thread at a
// time. The templates change only while no other thread uses the manager (a load).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AceReporter;
class DastBase;
class DastBaseRecall;
class DastSession;
class DareSessionExternal;

// Throws AceException: `configure_template`; the rest fails by value.
class DastSessionManager {
 public:
  // Wall-clock seconds; tests give their own.
  using Clock = std::function<int64_t()>;

  // One live session in the ring of last use.
  class ManagedSession {
   public:
    // A sentinel (no session) linked to itself.
    ManagedSession();
    // Holds `session`, or a clone of it when `clone` is set.
    ManagedSession(int id, DastSession* session, bool clone, AceReporter* rep);
    // Unlinks itself and deletes its session.
    ~ManagedSession();
    ManagedSession(const ManagedSession&) = delete;
    ManagedSession& operator=(const ManagedSession&) = delete;

    // Last use `now`, moved in front of `at` (for the ring's head: the most recent end).
    void touch(ManagedSession* at, int64_t now);
    void unlink();

    int id = -1;
    int64_t last_use = 0;
    bool auto_flag = false;
    std::unique_ptr<DastSession> session;
    ManagedSession* prev;
    ManagedSession* next;
  };

  DastSessionManager(int timeout_seconds, AceReporter* rep, Clock clock = nullptr);
  // Deletes the live sessions, then the templates.
  ~DastSessionManager();
  DastSessionManager(const DastSessionManager&) = delete;
  DastSessionManager& operator=(const DastSessionManager&) = delete;

  // Takes `session`. A new name goes to its sorted place; the first template of an empty manager
  // becomes the default. An existing name is replaced only with `replace`, else -1 (and the
  // session given is deleted). The number of templates.
  [[nodiscard]] int add_template(const char* name, DastSession* session, bool replace);
  // A new template over `base` configured from `text`; `add_template`'s result, or -1 for a text
  // that does not configure. Throws AceException "No session configuration given" for an empty
  // text.
  [[nodiscard]] int configure_template(DastBaseRecall* base, const char* name, const char* text,
                                       AceReporter* rep, bool replace);
  // A clone of the named template: "", "new" and "default" name the default template, and in a
  // dotted name ("addr.MAIN.X") an empty, "new" or "default" first part becomes the default's
  // name and the later parts are lower-cased (at most three parts). The id; -1 without any
  // template, -2 for an unknown name.
  [[nodiscard]] int create_session(const char* name, bool auto_flag, AceReporter* rep);
  // A plain session over `base`, entered like any other.
  [[nodiscard]] int create_session(DastBaseRecall* base, AceReporter* rep);
  // Null for an unknown id; a found session is touched.
  [[nodiscard]] DastSession* get_session(int id, AceReporter* rep);
  // The auto flag `create_session` was given; false for an unknown id.
  bool get_auto_flag(int id) const;
  // Replaces it; false for an unknown id.
  bool set_auto_flag(int id, bool auto_flag);
  // 0, -1 for an unknown id.
  [[nodiscard]] int destroy_session(int id);
  // Destroys the sessions idle longer than `ms` milliseconds, least recently used first. 0
  // (nothing done for `ms` <= 0), -1 when a destruction fails.
  [[nodiscard]] int destroy_timedout_sessions(int64_t ms);
  // The state: templates, then the live sessions from the most to the least recently used. 0.
  int report(AceReporter* rep) const;
  // Deletes the templates, the last first; no default afterwards. 0.
  int clean_all_templates();
  void set_external_objects(DareSessionExternal* objects);
  // The named template's base (the only template's whatever the name); null for none.
  [[nodiscard]] DastBaseRecall* get_base_recall(const char* name) const;
  // The same as a built base: a combined view gives its main base.
  DastBase* get_base(const char* name) const;

  int get_num_templates() const { return static_cast<int>(templates_.size()); }
  [[nodiscard]] const char* get_template_name(int i) const;
  DastSession* get_template(const char* name) const;
  // Index of the default template, -1 for none.
  [[nodiscard]] int get_default_template() const { return default_; }
  unsigned int get_num_sessions() const;
  unsigned int get_total_sessions() const;
  int get_timeout() const { return timeout_; }

 private:
  int64_t now() const;
  // The index of `name` in the sorted templates, -1 when absent.
  [[nodiscard]] int find_template(const std::string& name) const;
  // The dotted-name rewriting of `create_session`.
  std::string normalized_name(const char* name) const;
  int enter(ManagedSession* entry);
  // `destroy_session` under the lock the caller holds.
  int erase_session(int id);
  // The template summary for logs: anonymized unless query strings may be logged.
  std::string summary(const DastSession* session) const;

  struct Template {
    std::string name;
    std::unique_ptr<DastSession> session;
  };
  std::vector<Template> templates_;  // sorted by name, byte order
  int timeout_;
  unsigned int num_sessions_ = 0;
  unsigned int total_sessions_ = 0;
  int32_t creation_time_;
  // Guards the ring, the live sessions and the two counts.
  mutable std::mutex lock_;
  ManagedSession ring_;
  std::map<int, std::unique_ptr<ManagedSession>> sessions_;
  int default_ = -1;
  Clock clock_;
};
