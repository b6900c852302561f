#pragma once
// Brings the data set of a load description into service: the main base with its late access
// files, a configuration base, an increment combined with the main base, the instant-update
// extensions, external and managed files, the scripts, and the session templates it hands to a
// session manager. Every base loaded is kept by path, so that a reload finds the bases already
// in memory, and the bases nothing references any more are deleted. New records arrive as
// instant-update lines (`diff`); `transfer` carries the records a previous load gathered over
// into a new one.
//
//   DareDataManager data(reporter);
//   DareLdbFile ldb;
//   ldb.read_from_file("set.ldb", build_dir, run_dir, reporter);
//   data.load(&ldb, AceWrap::kMap, run_dir, true, &sessions, engine);
//   data.diff("7\tanna\tberlin\n", &us, &memory, &applied, &warnings, &wtext, &etext, &arena);
//
// A load builds the new recall base and templates aside and makes them current only when every
// step succeeded: after a failure the previous templates keep serving and `diff` keeps writing
// to the base they search. Writers are serialised by the record layer's writer lock, which the
// base holds around each diff, publication and transfer; the data manager takes no second hold.
// The scripts a description names run with the process's rights: the description and its run
// directory are trusted.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class AceAttach;
class AceReporter;
class DareLdbFile;
struct DastInfoList;
class DareSessionExternal;
class DastBase;
class DastBaseRecall;
class DastSessionManager;
class ScriptEngine;

// Nothing throws but allocation; failures come back by value.
class DareDataManager {
 public:
  // What a template's session does with instant update.
  enum InstantFlag : int {
    kNoInstant = 0,     // nothing
    kSnapshots = 1,     // takes instant-update snapshots
    kInstantRange = 2,  // its default context is the records instant update adds
  };
  // Free shared memory below which `diff` stops.
  static constexpr uint64_t kMinFreeMemory = 32768;

  explicit DareDataManager(AceReporter* rep);
  // Releases the recall base, then every loaded base and the external objects.
  ~DareDataManager();
  DareDataManager(const DareDataManager&) = delete;
  DareDataManager& operator=(const DareDataManager&) = delete;

  // Loads the description in `mode` (AceWrap's load modes) from `run_dir`; with `instant` the
  // extensions are opened. The templates replace those of `manager` on success. 0 or a negative
  // code (see the .cpp's table).
  [[nodiscard]] int load(DareLdbFile* ldb, int mode, const char* run_dir, bool instant,
                         DastSessionManager* manager, ScriptEngine* engine);
  // Keeps the main base in memory (loading it when needed): one more reference. 0 or a code;
  // -11 without a main base entry.
  [[nodiscard]] int lock(DareLdbFile* ldb, int mode, const char* run_dir);
  // Drops one reference that `lock` took. 0; -11 without a main base entry; -1 when the base
  // holds no reference of `lock` (refused: nothing changes).
  [[nodiscard]] int unlock(DareLdbFile* ldb, const char* run_dir);
  // Deletes the bases nothing references. 0.
  int maintenance();
  int delete_unreferenced_bases();
  // Where the reports of the next calls go (null: the default reporter); the caller keeps it
  // alive while it is set.
  void set_reporter(AceReporter* rep);

  // Applies instant-update lines ("block id<TAB>value<TAB>..." per line) to the recall base and
  // publishes one snapshot. 0 or a negative code; the texts are copied into `arena`.
  [[nodiscard]] int diff(const char* lines, int64_t* micros, uint64_t* memory, int* applied,
                         int* warnings, const char** warnings_text, const char** error_text,
                         AceAttach* arena);
  // After a load with instant update: the records the previous description's main base gathered
  // (from the new bases' last block on) go into the new recall base, and with an increment the
  // main base's records go on into it. 0 or a negative code.
  [[nodiscard]] int transfer(DareLdbFile* ldb, const char* previous, const char* run_dir,
                             const char* build_dir, int mode);

  // Sum over the loaded bases of their records minus one; -1 when a base has none.
  [[nodiscard]] int64_t get_num_records() const;
  bool has_recall_base() const { return recall_ != nullptr; }
  bool has_instant_loaded() const { return instant_loaded_; }
  const char* get_base_encoding() const;
  // 1 without recall base or active extension, else whether the extension is valid.
  int check_instant_consistency();
  DastBaseRecall* get_recall_base() const { return recall_; }
  // The base loaded under `path`, null for none.
  [[nodiscard]] DastBase* find_base(const std::string& path) const;
  // Calls of the base loader so far.
  int get_num_base_loads() const { return base_loads_; }

 private:
  struct Staged;
  // The base under `path`, loaded (and entered) when absent; `with_plfs` loads the
  // description's late access files into a new one. 0 or a code.
  int load_base(const std::string& path, int mode, DareLdbFile* ldb, const char* run_dir,
                bool with_plfs, bool report, DastBase** out);
  [[nodiscard]] int load_plf(DastBase* base, DareLdbFile* ldb, int mode, const char* run_dir);
  [[nodiscard]] int load_instant_extension(DareLdbFile* ldb, const char* run_dir, DastBase* main,
                                           DastBase* incr);
  [[nodiscard]] int add_external_files(DareLdbFile* ldb, const char* run_dir);
  void add_managed_files(DareLdbFile* ldb, const char* run_dir);
  [[nodiscard]] int load_script(DareLdbFile* ldb, const char* run_dir, ScriptEngine* engine);
  [[nodiscard]] int load_session_files(DareLdbFile* ldb, const char* run_dir, DastBase* main,
                                       DastBase* incr, DastBaseRecall* view, bool instant,
                                       ScriptEngine* engine, Staged* staged);
  [[nodiscard]] int create_session_template(const std::string& name, const std::string& path,
                                            const std::string& text, DastBaseRecall* base,
                                            const DastInfoList* delset, ScriptEngine* engine,
                                            int flag, Staged* staged);
  // 1 when the base stays, 0 when it was deleted.
  int check_ref_count(std::map<std::string, DastBase*>::iterator it, bool unreferenced_line);
  void delete_bases();
  // The recall base's instant operations, for a base or a combined view.
  DastBase* recall_main() const;

  DastBaseRecall* recall_ = nullptr;        // one reference held
  std::map<std::string, DastBase*> bases_;  // one reference each ("loaded"); null once deleted
  std::map<std::string, int> locks_;        // the references `lock` took, by path
  AceReporter* rep_;
  DareSessionExternal* external_ = nullptr;  // one reference held
  bool instant_loaded_ = false;
  int base_loads_ = 0;
  // The signature of the snapshot this manager's last diff published.
  uint32_t last_sign_ = 0;
  bool signed_ = false;
};
