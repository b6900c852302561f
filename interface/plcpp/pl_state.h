#pragma once
// What the public classes keep behind their one pointer (hidden from hosts).

#include <mutex>
#include <set>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/session/dare_session_manager.h"
#pragma GCC visibility pop

#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"

struct PellimarLdbFile::State {
  DareLdbFile ldb;
  std::string name;  // as given to read_from_file
  bool has_name = false;
  bool listed = false;
  std::vector<const char*> files;  // into the kernel's list, which stays put once built
  std::vector<const char*> dependencies;
};

struct PellimarManager::State {
  explicit State(AceReporter* rep) : sessions(30, rep) {}
  DastSessionManager sessions;
  std::vector<const char*> names;
  // The handles bound to a session of this manager: unbound when the manager goes. Handles on
  // different threads bind and unbind under the lock.
  std::set<PellimarSession*> lent;
  std::mutex lent_lock;
};
