// Session templates by name and live sessions by id, with the ring of last use that expiry
// walks from its least recently used end.

#include "kernel/dare/session/dare_session_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// The returned name has to be the integer local that ACE_TRACE declares, hiding the function's own
// name inside the body; the function itself would not convert to int32_t. The function's name, the
// macro's first argument and the returned name must therefore stay the same, as in query_strings.
int32_t print_timedout() {
  ACE_TRACE(print_timedout, "PRINT_TIMEDOUT_SESSIONS");
  return print_timedout;
}

int32_t query_strings() {
  ACE_TRACE(query_strings, "TIME_ANALYSIS_QUERY_STRINGS");
  return query_strings;
}

int64_t wall_clock() {
  // Whole seconds, so ages computed from this clock have no fraction.
  return static_cast<int64_t>(std::time(nullptr));
}

// The match is exact and case-sensitive: "New" is looked up as an ordinary template name.
bool names_default(const std::string& s) {
  return s.empty() || s == "new" || s == "default";
}

}  // namespace

// --- ManagedSession -----------------------------------------------------------------------------

DastSessionManager::ManagedSession::ManagedSession() : prev(this), next(this) {}

// With clone set, the caller keeps s and the entry owns only the copy; without it, the entry takes
// s over and deletes it later. A null s leaves the entry without a session in either case.
DastSessionManager::ManagedSession::ManagedSession(int id_, DastSession* s, bool clone,
                                                   AceReporter* rep)
    : id(id_), prev(this), next(this) {
  if (clone && s)
    session = s->clone(false, rep);
  else
    session.reset(s);
}

DastSessionManager::ManagedSession::~ManagedSession() {
  unlink();
}

// Ends linked to itself, so a second unlink, or one on an entry that was not yet in a ring,
// changes nothing. The destructor and touch both rely on this.
void DastSessionManager::ManagedSession::unlink() {
  prev->next = next;
  next->prev = prev;
  prev = next = this;
}

// Unlinking must come before at->prev is read: if this entry already sits just before at, at->prev
// would be the entry itself and it would end up linked to itself, outside the ring. Example: with
// head, A, B in next order, touching A at the head gives head, B, A, so head.next is the oldest
// and head.prev the newest.
void DastSessionManager::ManagedSession::touch(ManagedSession* at, int64_t now) {
  last_use = now;
  unlink();
  prev = at->prev;
  next = at;
  at->prev->next = this;
  at->prev = this;
}

// --- the manager --------------------------------------------------------------------------------

DastSessionManager::DastSessionManager(int timeout_seconds, AceReporter* rep, Clock clock)
    : timeout_(timeout_seconds), clock_(clock ? std::move(clock) : Clock(wall_clock)) {
  // Set in the body because clock_ is declared last and so initialised last; calling now() from
  // the initialiser list at creation_time_'s turn would use a clock not yet constructed.
  creation_time_ = static_cast<int32_t>(now());
}

DastSessionManager::~DastSessionManager() {
  // Each entry unlinks itself from ring_ as it is deleted, so the ring's head must still exist
  // here.
  sessions_.clear();
  clean_all_templates();
}

unsigned int DastSessionManager::get_num_sessions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return num_sessions_;
}

unsigned int DastSessionManager::get_total_sessions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return total_sessions_;
}

int64_t DastSessionManager::now() const {
  return clock_();
}

int DastSessionManager::find_template(const std::string& name) const {
  auto it = std::lower_bound(templates_.begin(), templates_.end(), name,
                             [](const Template& t, const std::string& n) { return t.name < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different one:
  // looking for "b" among "a" and "c" stops at "c".
  if (it == templates_.end() || it->name != name) return -1;
  return static_cast<int>(it - templates_.begin());
}

const char* DastSessionManager::get_template_name(int i) const {
  if (i < 0 || i >= get_num_templates()) return nullptr;
  // Points into the stored string, so it must not be kept across a change of the templates.
  return templates_[static_cast<size_t>(i)].name.c_str();
}

DastSession* DastSessionManager::get_template(const char* name) const {
  const int i = name ? find_template(name) : -1;
  return i < 0 ? nullptr : templates_[static_cast<size_t>(i)].session.get();
}

int DastSessionManager::add_template(const char* name, DastSession* session, bool replace) {
  // Ownership is taken before any check, so the early returns delete the session too.
  std::unique_ptr<DastSession> owned(session);
  if (!name || !session) return -1;
  const std::string key = name;
  const int found = find_template(key);
  if (found >= 0) {
    if (!replace) return -1;
    // Deletes the previous session, so pointers from get_template to it end here. The position and
    // the default index stay as they were.
    templates_[static_cast<size_t>(found)].session = std::move(owned);
    return get_num_templates();
  }
  auto it = std::lower_bound(templates_.begin(), templates_.end(), key,
                             [](const Template& t, const std::string& n) { return t.name < n; });
  const int at = static_cast<int>(it - templates_.begin());
  templates_.insert(it, Template{key, std::move(owned)});
  // The default is kept as an index, so an insertion at or before it must shift it. With "b" and
  // "d" and default 1, adding "c" lands at 1 and moves "d" to 2, and the default becomes 2.
  if (default_ < 0)
    default_ = at;
  else if (at <= default_)
    ++default_;
  return get_num_templates();
}

int DastSessionManager::configure_template(DastBaseRecall* base, const char* name, const char* text,
                                           AceReporter* rep, bool replace) {
  if (!text || !*text) throw AceException("No session configuration given");
  auto session = std::make_unique<DastSession>(base, false);
  if (session->config_session(text, rep) < 0) return -1;
  // release hands the session over to add_template, which deletes it if it refuses the name; on
  // the failure return above, the unique_ptr does that.
  return add_template(name, session.release(), replace);
}

std::string DastSessionManager::normalized_name(const char* name) const {
  std::string text = name ? name : "";
  // A name without a dot is returned unchanged, with its case kept and no default put in;
  // create_session resolves "", "new" and "default" itself.
  if (text.find('.') == std::string::npos) return text;
  std::vector<std::string> parts;
  size_t start = 0;
  // Stops after three parts and drops the rest. With default "addr", ".MAIN.X" becomes
  // "addr.main.x", and "a.B.C.D" becomes "a.b.c".
  while (parts.size() < 3) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (names_default(parts[0]) && default_ >= 0)
    parts[0] = templates_[static_cast<size_t>(default_)].name;
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string p = parts[i];
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += "." + p;
  }
  return out;
}

// The caller must hold lock_ and gives up the entry: the map owns it from here, while the ring
// only links to it.
int DastSessionManager::enter(ManagedSession* entry) {
  entry->touch(&ring_, now());
  const int id = entry->id;
  sessions_[id].reset(entry);
  ++num_sessions_;
  return id;
}

int DastSessionManager::create_session(const char* name, bool auto_flag, AceReporter* rep) {
  TimerScope section("CREATE_SESSION");
  const std::string wanted = normalized_name(name);
  // Both refusals are reported to the default reporter; rep is only passed on to the clone.
  AceReporter* out = AceReporter::use_default();
  if (templates_.empty()) {
    out->ev_wprintf("Cannot instantiate session template '%.200s': no sessions configured",
                    wanted.c_str());
    return ace_note_failure(-1,
                            "Cannot instantiate session template '%.200s': no sessions "
                            "configured",
                            wanted.c_str());
  }
  // Templates are searched before lock_ is taken, which relies on them not changing while other
  // threads use the manager.
  const int index = names_default(wanted) ? default_ : find_template(wanted);
  if (index < 0) {
    out->ev_wprintf("Cannot instantiate session template '%.200s': template could not be found",
                    wanted.c_str());
    return ace_note_failure(-2,
                            "Cannot instantiate session template '%.200s': template could "
                            "not be found",
                            wanted.c_str());
  }
  const Template& t = templates_[static_cast<size_t>(index)];
  std::lock_guard<std::mutex> hold(lock_);
  // Counted before cloning, so a failed clone still uses up a number and the next id skips it.
  // With creation time 1000, the first two ids are 1001 and 1002.
  ++total_sessions_;
  const int id = creation_time_ + static_cast<int>(total_sessions_);
  auto entry = std::make_unique<ManagedSession>(id, t.session.get(), true, rep);
  if (!entry->session) return -1;
  // Stores the matched template's name, not the text the caller asked with; the timeout log reads
  // it back.
  entry->session->get_config().set_template_name(t.name.c_str());
  entry->auto_flag = auto_flag;
  return enter(entry.release());
}

int DastSessionManager::create_session(DastBaseRecall* base, AceReporter*) {
  std::lock_guard<std::mutex> hold(lock_);
  ++total_sessions_;
  const int id = creation_time_ + static_cast<int>(total_sessions_);
  // The entry owns the new session directly, without a clone. No template name is set and the auto
  // flag stays false.
  return enter(new ManagedSession(id, new DastSession(base, false), false, nullptr));
}

DastSession* DastSessionManager::get_session(int id, AceReporter*) {
  TimerScope section("GET_SESSION");
  std::lock_guard<std::mutex> hold(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  it->second->touch(&ring_, now());
  // The lock ends with this call, so the pointer is good only until the session is destroyed or
  // expired.
  return it->second->session.get();
}

// Does not touch the entry, so asking for the flag does not postpone expiry.
bool DastSessionManager::get_auto_flag(int id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = sessions_.find(id);
  return it != sessions_.end() && it->second->auto_flag;
}

bool DastSessionManager::set_auto_flag(int id, bool auto_flag) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  it->second->auto_flag = auto_flag;
  return true;
}

int DastSessionManager::destroy_session(int id) {
  std::lock_guard<std::mutex> hold(lock_);
  return erase_session(id);
}

int DastSessionManager::erase_session(int id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return -1;
  // Erasing the map entry deletes the ManagedSession, whose destructor takes it out of the ring,
  // so both structures stay in step.
  sessions_.erase(it);
  --num_sessions_;
  return 0;
}

// Returns a std::string so that the text is copied before the local arena goes away.
std::string DastSessionManager::summary(const DastSession* session) const {
  AceAttach arena;
  const char* text = session ? session->get_config().get_summary(&arena) : nullptr;
  if (!text) return "";
  if (query_strings()) return text;
  const char* hidden = TeraUtf::anonymize(text, &arena);
  return hidden ? hidden : "";
}

int DastSessionManager::destroy_timedout_sessions(int64_t ms) {
  std::lock_guard<std::mutex> hold(lock_);
  if (ms <= 0 || sessions_.empty()) return 0;
  const double limit = static_cast<double>(ms) / 1000.0;
  const bool verbose = print_timedout() != 0;
  AceReporter* out = AceReporter::use_default();
  int destroyed = 0;
  while (ring_.next != &ring_) {
    ManagedSession* oldest = ring_.next;
    const int64_t age = now() - oldest->last_use;
    // The ring is ordered by last use, so the first entry young enough ends the walk. Ages are
    // whole seconds and the comparison is strict: for 30000 ms an age of 30 stays and 31 goes; for
    // 1500 ms, 1 stays and 2 goes.
    if (static_cast<double>(age) <= limit) break;
    if (verbose) {
      DastSession* s = oldest->session.get();
      const char* name = s ? s->get_config().get_template_name() : nullptr;
      const bool history = s && s->get_history().count() > 0;
      // Logged before erasing, since the entry and its session are gone afterwards. The sign
      // compares the age with timeout_, which is independent of the ms limit that decides expiry.
      out->printf("Destroying timed out session\t%d\tname\t%s\tage\t%d\thistory\t%d\t%c\t%s\n",
                  oldest->id, name ? name : "", static_cast<int>(age), history ? 1 : 0,
                  age > timeout_ ? '-' : '+', summary(s).c_str());
    }
    // Calls erase_session because lock_ is already held and std::mutex cannot be locked again by
    // the same thread; the count is read directly below for the same reason. On failure nothing
    // was deleted, so oldest is still readable.
    if (erase_session(oldest->id) < 0) {
      out->printf(
          "Could not destroy session %d. Destroyed %d sessions. Current number of "
          "sessions: %d\n",
          oldest->id, destroyed, static_cast<int>(num_sessions_));
      return -1;
    }
    ++destroyed;
  }
  if (verbose && destroyed > 0)
    out->printf("Destroyed %d sessions. Current number of sessions: %d\n", destroyed,
                static_cast<int>(num_sessions_));
  return 0;
}

int DastSessionManager::report(AceReporter* rep) const {
  AceReporter* out = AceReporter::of(rep);
  std::lock_guard<std::mutex> hold(lock_);
  out->printf_no_time("#SessionManager:\n");
  out->printf_no_time("TIMEOUT\t%d\tseconds\n", timeout_);
  out->printf_no_time("NUM_SESSIONS\t%d\n", static_cast<int>(num_sessions_));
  out->printf_no_time("TOTAL_SESSIONS\t%d\n", static_cast<int>(total_sessions_));
  out->printf_no_time("NUM_TEMPLATES\t%d\n", get_num_templates());
  for (const Template& t : templates_) out->printf_no_time("TEMPLATE\t%s\n", t.name.c_str());
  const int64_t at = now();
  // Walks backwards from the head, newest first, without touching, so a report leaves the order of
  // expiry as it was.
  for (const ManagedSession* e = ring_.prev; e != &ring_; e = e->prev) {
    const int age = static_cast<int>(at - e->last_use);
    const bool history = e->session && e->session->get_history().count() > 0;
    out->printf_no_time("SESSION\t%d\tage\t%d\thistory\t%d\t%c\t%s\n", e->id, age, history ? 1 : 0,
                        age > timeout_ ? '-' : '+', summary(e->session.get()).c_str());
  }
  return 0;
}

int DastSessionManager::clean_all_templates() {
  while (!templates_.empty()) templates_.pop_back();
  // Makes the next template added the default again.
  default_ = -1;
  return 0;
}

void DastSessionManager::set_external_objects(DareSessionExternal* objects) {
  // Reaches the templates only; sessions already live are left alone.
  for (Template& t : templates_) t.session->get_config().set_external_objects(objects);
}

DastBaseRecall* DastSessionManager::get_base_recall(const char* name) const {
  // With a single template the name is not checked, so even a null or unknown one gets its base.
  if (templates_.size() == 1) return templates_[0].session->get_base();
  const int i = name ? find_template(name) : -1;
  return i < 0 ? nullptr : templates_[static_cast<size_t>(i)].session->get_base();
}

DastBase* DastSessionManager::get_base(const char* name) const {
  DastBaseRecall* recall = get_base_recall(name);
  // Tested first so that a combined base yields its main base; a null recall fails both casts and
  // gives null.
  if (auto* multi = dynamic_cast<DastMultiBase*>(recall)) return multi->main_base();
  return dynamic_cast<DastBase*>(recall);
}
