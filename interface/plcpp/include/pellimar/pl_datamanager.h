#pragma once
// Brings the data set of a load description into service for a host: loads its bases,
// extensions and scripts and registers its session templates with a `PellimarManager`; applies
// instant-update lines and keeps the bases in memory while they are referenced.
//
//   PellimarDataManager data(&reporter);   // loading reports go to that reporter
//   if (data.load(&ldb, 0, dir, 0, &mgr, nullptr) < 0) ...;
//
// What a description names is trusted operator configuration (see pl_ldb.h). No call locks:
// the host serialises calls on a data manager. `load`, `lock` and `transfer` throw
// pellimar::Error (pl_error.h) when the kernel fails by exception (a session template the
// kernel refuses, a script that fails while sourced); the other calls do not throw it.

#include <pellimar/pl_error.h>
#include <pellimar/pl_export.h>

#include <cstdint>

class AceReporter;
class DareDataManager;
class PellimarContain;
class PellimarLdbFile;
class PellimarManager;
class PellimarReporter;
class PellimarScripting;

class PELLIMAR_API PellimarDataManager {
 public:
  // Loading reports go to the reporter `reporter` holds at the time of each call, also after its
  // `init` replaced it (none: the process default). The holder is borrowed: it outlives the data
  // manager.
  explicit PellimarDataManager(PellimarReporter* reporter);
  // Deletes the bases it holds.
  ~PellimarDataManager();
  PellimarDataManager(const PellimarDataManager&) = delete;
  PellimarDataManager& operator=(const PellimarDataManager&) = delete;
  // The moved-from data manager holds nothing, as a new one.
  PellimarDataManager(PellimarDataManager&& other);
  PellimarDataManager& operator=(PellimarDataManager&& other);

  // Loads what `ldb` names from `dir` and registers its templates with `manager`; scripts run
  // through the engine of `scripting` (may be null). 0 or the loader's negative code: -1
  // without a description or manager, -11 without a main data file.
  int load(PellimarLdbFile* ldb, int mode, const char* dir, int instant, PellimarManager* manager,
           PellimarScripting* scripting);
  // Loads the description's main base if needed and counts one more reference on it. 0; -11
  // without a main data file; the load's code when the base cannot be loaded.
  int lock(PellimarLdbFile* ldb, int mode, const char* dir);
  // Drops one reference that `lock` took; a base without references is deleted. 0; -11 without
  // a main data file; -1 when no `lock` holds the base (refused: nothing changes).
  int unlock(PellimarLdbFile* ldb, const char* dir);
  // Carries the instant-update records of the previous load over to the one `ldb` names.
  int transfer(PellimarLdbFile* ldb, const char* previous, const char* dir,
               const char* previous_dir, int mode);
  // Applies instant-update lines. `memory` receives the extension's memory use; the warning and
  // error texts live in `arena`. 0 or a negative code; -1 without an arena.
  int diff(const char* lines, int* micros, uint64_t* memory, int* applied, int* warnings,
           const char** warning_text, const char** error_text, PellimarContain* arena);
  // Deletes the bases nothing references any more. 0.
  int maintenance();
  // The records of the loaded bases; 0 when nothing is loaded.
  int64_t get_num_records() const;
  int has_instant_loaded() const;
  int check_instant_consistency();
  int has_recall_base() const;
  // Null when no base is loaded.
  const char* get_base_encoding() const;

 private:
  // The kernel's data manager, reporting to the holder's current reporter.
  DareDataManager* kernel() const;

  DareDataManager* data_;
  PellimarReporter* holder_;
};
