// Loading a description into service, the base registry with its reference counts, the
// instant-update lines and the transfer of instant records between loads.
//
// Codes of `load`, `lock` and `transfer`:
//   -5  template file missing or empty          -20 configuration base not applied
//   -6  late access or external file name bad   -21 template text does not configure
//   -11 no "main_pld" entry                     -22 two templates of one load share a name
//   -12 .. -19 the base loader's codes mapped   -24 a script failed
//   -26 external file not found                 -27 external file not loaded
//   -31 instant update without extension entry  -32 extension not opened
//   -33 transfer failed
// Codes of `diff`: -41 no lines, -42 no recall base, -43 no extension, -44 first record
// rejected, -45 a later record rejected, -46 shared memory short, -47 extension not valid,
// -48 bad block id, -49 wrong number of values.

#include "kernel/dare/data/dare_data_manager.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_managed.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_reporter_collect.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_session_external.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/instant/dast_instant_base.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/text/tera_utf.h"
#include "support/seam/script_engine/script_engine.h"

namespace {

int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return verbose;
}

int32_t query_strings() {
  ACE_TRACE(query_strings, "TIME_ANALYSIS_QUERY_STRINGS");
  return query_strings;
}

std::string joined(const char* dir, const std::string& name) {
  std::string d = dir ? dir : "";
  if (d.empty()) return name;
  if (d.back() != '/') d += '/';
  return d + name;
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without directory and extension, less one leading '.'.
std::string core_name(const std::string& path) {
  std::string name = base_name_of(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  return name;
}

// An extension entry's file name, cut at its last '#', in the run directory.
std::string extension_path(const char* run_dir, const char* entry) {
  std::string name = base_name_of(entry);
  const size_t hash = name.rfind('#');
  if (hash != std::string::npos) name.resize(hash);
  return joined(run_dir, name);
}

// A folder is refused as no file, not read as an empty one.
bool read_whole(const std::string& path, std::string* out) {
  return AceFile::read_whole(path.c_str(), out);
}

// The base loader's code as a load code, with its line.
int loader_code(int rc, int mode, const std::string& path, AceReporter* rep) {
  const char* line = nullptr;
  int code = -1;
  switch (rc) {
    case -5:
      code = -12;
      line = "Cannot load data file %s because of wrong major version\n";
      break;
    case -6:
      code = -13;
      line = "Cannot load data file %s because of wrong minor version\n";
      break;
    case -7:
      code = -14;
      line = "Cannot load data file %s because of binary format mismatch\n";
      break;
    case -1:
      code = -15;
      line = "Can't load data %s file (maybe due to binary incompatibility)\n";
      break;
    case -3:
      code = mode == AceWrap::kMapLock ? -17 : -16;
      line = "Cannot load data file %s due to memory mapping problem\n";
      break;
    case -2:
      code = -18;
      line = "File %s could not be opened.\n";
      break;
    case -8:
      code = -19;
      line = "Cannot load data file %s because of wrong byte order\n";
      break;
    default:
      break;
  }
  if (line) rep->printf(line, path.c_str());
  return code;
}

// The last block id of a base: its extension's journal, else the build's.
long long last_block(DastBase* base) {
  if (!base) return 0;
  long long block = base->get_to_block_id();
  if (base->instant() && base->instant()->base_ext()) {
    const int64_t b = base->instant()->base_ext()->get_block_id(0xFFFFFFFEu);
    if (b != DastInstantBaseExt::kNoBlock && b > block) block = b;
  }
  return block;
}

}  // namespace

// The templates of a load, built aside until every step succeeded.
struct DareDataManager::Staged {
  std::vector<std::pair<std::string, std::unique_ptr<DastSession>>> templates;
};

DareDataManager::DareDataManager(AceReporter* rep) : rep_(AceReporter::of(rep)) {}

void DareDataManager::set_reporter(AceReporter* rep) {
  rep_ = AceReporter::of(rep);
}

DareDataManager::~DareDataManager() {
  if (recall_) recall_->destroy();
  recall_ = nullptr;
  // The references the host's locks still hold go with the manager that took them.
  for (const auto& [path, count] : locks_) {
    DastBase* base = find_base(path);
    for (int i = 0; base && i < count && base->ref_count() > 1; ++i) base->destroy();
  }
  locks_.clear();
  delete_bases();
  if (external_) external_->unref();
}

DastBase* DareDataManager::find_base(const std::string& path) const {
  auto it = bases_.find(path);
  return it == bases_.end() ? nullptr : it->second;
}

int DareDataManager::check_ref_count(std::map<std::string, DastBase*>::iterator it,
                                     bool unreferenced_line) {
  DastBase* base = it->second;
  if (!base) return 0;
  if (base->ref_count() > 1) return 1;
  rep_->printf(unreferenced_line ? "Deleting unreferenced base '%s'\n" : "Deleting base '%s'\n",
               it->first.c_str());
  base->destroy();
  it->second = nullptr;
  return 0;
}

int DareDataManager::delete_unreferenced_bases() {
  for (auto it = bases_.begin(); it != bases_.end(); ++it) check_ref_count(it, true);
  return 0;
}

void DareDataManager::delete_bases() {
  for (auto& [path, base] : bases_) {
    if (!base) continue;
    // Sessions that outlive the manager keep their own references.
    if (base->ref_count() <= 1) rep_->printf("Deleting base '%s'\n", path.c_str());
    base->destroy();
    base = nullptr;
  }
}

int DareDataManager::maintenance() {
  return delete_unreferenced_bases();
}

int DareDataManager::load_plf(DastBase* base, DareLdbFile* ldb, int mode, const char* run_dir) {
  for (const std::string& entry : ldb->get_main_plfs()) {
    const std::string path = joined(run_dir, entry);
    std::vector<std::string> parts;
    std::stringstream in(base_name_of(entry));
    std::string part;
    while (std::getline(in, part, '.')) parts.push_back(part);
    if (parts.size() < 3 || parts.size() > 31) {
      rep_->printf("Could not load field %s due to invalid filename\n", path.c_str());
      return -6;
    }
    const std::string& name = parts[parts.size() - 3];
    const std::string& kind = parts[parts.size() - 2];
    int rc;
    if (kind == "det") {
      ++base_loads_;
      rc = base->load_detector_access(name.c_str(), path.c_str(), mode, rep_);
    } else if (kind == "tera") {
      ++base_loads_;
      rc = base->load_field_access(name.c_str(), path.c_str(), mode, rep_);
    } else {
      rep_->printf("Late-Link file '%s' is not recognized, is neither a detector nor a field.\n",
                   path.c_str());
      continue;
    }
    if (rc < 0) return loader_code(rc, mode, path, rep_);
    rep_->printf("Field %s successfully loaded\n", path.c_str());
  }
  return 0;
}

int DareDataManager::load_base(const std::string& path, int mode, DareLdbFile* ldb,
                               const char* run_dir, bool with_plfs, bool report, DastBase** out) {
  *out = nullptr;
  if (report) rep_->printf("Loading base file %s\n", path.c_str());
  if (DastBase* known = find_base(path)) {
    *out = known;
    if (report) rep_->printf("Base file %s successfully loaded.\n", path.c_str());
    return 0;
  }
  auto* base = new DastBase();
  ++base_loads_;
  const int rc = base->load(path.c_str(), mode, rep_);
  if (rc < 0) {
    base->destroy();
    return loader_code(rc, mode, path, rep_);
  }
  if (with_plfs) {
    const int late = load_plf(base, ldb, mode, run_dir);
    if (late < 0) {
      base->destroy();
      return late;
    }
  }
  bases_[path] = base;
  *out = base;
  if (report) rep_->printf("Base file %s successfully loaded.\n", path.c_str());
  return 0;
}

int DareDataManager::load_instant_extension(DareLdbFile* ldb, const char* run_dir, DastBase* main,
                                            DastBase* incr) {
  if (!ldb->get_main_pls()) return -31;
  rep_->printf("Loading instant extension %s\n", ldb->get_main_pls());
  const std::string main_path = extension_path(run_dir, ldb->get_main_pls());
  if (main->load_instant_extension(main_path.c_str(), false, rep_) < 0) return -32;
  rep_->printf("Instant Update Base Extension '%s#0.pls' successfully loaded\n", main_path.c_str());
  if (incr && ldb->get_insert_pld()) {
    if (!ldb->get_insert_pls()) return -31;
    rep_->printf("Loading instant extension %s\n", ldb->get_insert_pls());
    const std::string incr_path = extension_path(run_dir, ldb->get_insert_pls());
    if (incr->load_instant_extension(incr_path.c_str(), true, rep_) < 0) return -32;
    rep_->printf("Instant Update DelSet Extension '%s#0.pls' successfully loaded\n",
                 incr_path.c_str());
  }
  return 0;
}

int DareDataManager::add_external_files(DareLdbFile* ldb, const char* run_dir) {
  if (!ldb->get_ebd().empty() && !external_) external_ = new DareSessionExternal();
  for (const std::string& entry : ldb->get_ebd()) {
    const std::string path = joined(run_dir, entry);
    if (!std::ifstream(path, std::ios::binary)) {
      rep_->printf("External data file %s not found\n", path.c_str());
      return -26;
    }
    const std::string name = core_name(entry);
    if (name.empty()) {
      rep_->printf("Skipping external base file %s because of invalid filename\n", path.c_str());
      return -6;
    }
    if (external_->add(name.c_str(), path.c_str()) < 0) {
      rep_->printf("Failed to load external data file %s\n", path.c_str());
      return -27;
    }
    rep_->printf("Registered external data file %s\n", path.c_str());
  }
  return 0;
}

void DareDataManager::add_managed_files(DareLdbFile* ldb, const char* run_dir) {
  for (const std::string& entry : ldb->get_managed()) {
    const size_t dot = entry.find('.');
    if (dot == std::string::npos || dot + 1 >= entry.size()) {
      // Without a '.' the entry names no access name: nothing could find the file.
      rep_->ev_wprintf("Managed file '%s' has no access name and is skipped", entry.c_str());
      continue;
    }
    const std::string path = joined(run_dir, entry);
    const std::string access = entry.substr(dot + 1);
    if (ace_add_managed_file(path.c_str(), access.c_str()) < 0) {
      rep_->ev_wprintf("Managed file '%s' could not be registered and is skipped", entry.c_str());
      continue;
    }
    rep_->printf("Managing file '%s' as '%s'\n", path.c_str(), access.c_str());
  }
}

int DareDataManager::load_script(DareLdbFile* ldb, const char* run_dir, ScriptEngine* engine) {
  const auto& scripts = ldb->get_sss();
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string& entry = scripts[i];
    try {
      engine->source(entry.c_str(), run_dir);
    } catch (const AceException& e) {
      AceAttach arena;
      const char* text = e.what(&arena);
      rep_->printf("%s\n", text ? text : "script failed");
      return -24;
    }
    rep_->printf("Script file %s successfully sourced.\n", entry.c_str());
    const size_t dot = entry.rfind('.');
    if (dot != std::string::npos && entry.compare(dot + 1, std::string::npos, "jar") == 0) {
      // A jar file brings the rest of the scripts with it; the entries after it are not
      // sourced, but each is named.
      for (size_t j = i + 1; j < scripts.size(); ++j)
        rep_->ev_wprintf("Script file %s not sourced: it follows the jar file %s",
                         scripts[j].c_str(), entry.c_str());
      break;
    }
  }
  return 0;
}

int DareDataManager::create_session_template(const std::string& name, const std::string& path,
                                             const std::string& text, DastBaseRecall* base,
                                             const DastInfoList* delset, ScriptEngine* engine,
                                             int flag, Staged* staged) {
  auto session = std::make_unique<DastSession>(base, flag != kNoInstant);
  if (session->config_session(text.c_str(), rep_) < 0) {
    rep_->printf("Couldn't create session from %s\n", path.c_str());
    return -21;
  }
  if (external_) session->get_config().set_external_objects(external_);
  if (flag == kInstantRange) {
    // Every record from the first instant id on, also those added later.
    const uint32_t range[2] = {base->get_num_orig_records(), DastInfoIterator::kEnd};
    const DastInfoList added(2, range, true);
    session->set_default_context(&added);
  } else if (delset) {
    AceAttach arena;
    DastInfoList visible(0, nullptr, false);
    if (visible.invert(*delset, base->get_num_records(), &arena) == 0)
      session->set_default_context(&visible);
  }
  if (const char* rules = session->get_config().get_rule_file()) {
    // Without its rules the template still searches, but assess finds nothing: said aloud.
    const char* refusal = nullptr;
    const char* managed = ace_get_template_managed_file(rules, &refusal);
    if (!managed && refusal)
      rep_->ev_wprintf(
          "Rule file '%s' of template '%s' is refused: %s; it assesses without "
          "rules",
          rules, name.c_str(), refusal);
    else if (!managed)
      rep_->ev_wprintf(
          "Rule file '%s' of template '%s' is not a managed file; it assesses "
          "without rules",
          rules, name.c_str());
    else if (session->get_config().load_assess_logic(managed, rep_) < 0)
      rep_->ev_wprintf(
          "Rule file '%s' of template '%s' could not be loaded from %s; it assesses "
          "without rules",
          rules, name.c_str(), managed);
  }
  if (engine) engine->session_init(session.get());
  for (const auto& [known, s] : staged->templates)
    if (known == name) {
      rep_->printf("Error adding session %s from %s\n", name.c_str(), path.c_str());
      return -22;
    }
  staged->templates.emplace_back(name, std::move(session));
  rep_->printf("Session template '%s' from '%s' successfully loaded\n", name.c_str(), path.c_str());
  return 0;
}

int DareDataManager::load_session_files(DareLdbFile* ldb, const char* run_dir, DastBase* main,
                                        DastBase* incr, DastBaseRecall* view, bool instant,
                                        ScriptEngine* engine, Staged* staged) {
  // Read once before any template, and shared by all: one that cannot be read would leave its
  // records visible to every template made from this load. A combined view's deletion set is
  // its main base's.
  AceAttach delset_arena;
  const DastInfoList* del = nullptr;
  if (ldb->get_delete_bin()) {
    const std::string delset = joined(run_dir, ldb->get_delete_bin());
    if (!(del = main->load_delset(delset.c_str(), &delset_arena, rep_))) {
      rep_->printf("Deletion set %s could not be loaded, no session created.\n", delset.c_str());
      return -5;
    }
    rep_->printf("Loaded deletion set %s\n", delset.c_str());
  }
  const int view_flag = instant ? kSnapshots : kNoInstant;
  for (const std::string& entry : ldb->get_ses()) {
    const std::string path = joined(run_dir, entry);
    std::string text;
    if (!read_whole(path, &text) || text.empty()) {
      rep_->printf("File %s not found, no session created.\n", path.c_str());
      return -5;
    }
    const std::string n = core_name(entry);
    struct Made {
      std::string name;
      DastBaseRecall* base;
      const DastInfoList* delset;
      int flag;
      bool wanted;
    };
    const Made made[] = {
        {n, view, del, view_flag, true},
        {n + ".main", main, nullptr, kNoInstant, instant || incr},
        {n + ".ext", main, nullptr, kInstantRange, instant},
        {n + ".ins", incr, nullptr, kNoInstant, incr != nullptr},
        {n + ".main.ext", main, nullptr, kSnapshots, instant && incr},
        {n + ".main.ins", view, del, kNoInstant, instant && incr},
    };
    for (const Made& m : made) {
      if (!m.wanted) continue;
      const int rc =
          create_session_template(m.name, path, text, m.base, m.delset, engine, m.flag, staged);
      if (rc < 0) return rc;
    }
  }
  if (staged->templates.empty()) {
    const char* text = main->get_session();
    if (text && *text) {
      const int rc = create_session_template("default", main->get_filename(), text, view, nullptr,
                                             engine, view_flag, staged);
      if (rc < 0) return rc;
    }
  }
  rep_->printf("Created %d session(s)\n", static_cast<int>(staged->templates.size()));
  return 0;
}

int DareDataManager::load(DareLdbFile* ldb, int mode, const char* run_dir, bool instant,
                          DastSessionManager* manager, ScriptEngine* engine) {
  if (!ldb) return ACE_ERROR("ldb", -1, -1);
  rep_->printf("Loading ldb file %s\n", ldb->get_path() ? ldb->get_path() : "");
  if (!ldb->get_main_pld()) return -11;
  delete_unreferenced_bases();
  DastBase* main = nullptr;
  int rc = load_base(joined(run_dir, ldb->get_main_pld()), mode, ldb, run_dir, true, true, &main);
  if (rc < 0) return rc;
  if (ldb->get_main_cfg()) {
    DastBase* cfg = nullptr;
    rc = load_base(joined(run_dir, ldb->get_main_cfg()), mode, ldb, run_dir, false, false, &cfg);
    if (rc < 0) return rc;
    if (main->reconfigure(cfg) < 0) return -20;
    rep_->printf("Main base successfully reconfigured\n");
  }
  DastBase* incr = nullptr;
  if (ldb->get_insert_pld()) {
    rc = load_base(joined(run_dir, ldb->get_insert_pld()), mode, ldb, run_dir, false, false, &incr);
    if (rc < 0) return rc;
  }
  // The new recall base stays aside until the templates are made.
  bool extension = false;
  if (instant) {
    rc = load_instant_extension(ldb, run_dir, main, incr);
    if (rc < 0) return rc;
    extension = true;
  }
  DastBaseRecall* view;
  if (incr) {
    view = new DastMultiBase(main, incr);
  } else {
    main->retain();
    view = main;
  }
  struct Release {
    DastBaseRecall* base;
    ~Release() {
      if (base) base->destroy();
    }
  } pending{view};
  if ((rc = add_external_files(ldb, run_dir)) < 0) return rc;
  add_managed_files(ldb, run_dir);
  if (engine && (rc = load_script(ldb, run_dir, engine)) < 0) return rc;
  Staged staged;
  if ((rc = load_session_files(ldb, run_dir, main, incr, view, extension, engine, &staged)) < 0)
    return rc;

  // Every step succeeded: the new set becomes current.
  if (recall_) recall_->destroy();
  recall_ = view;
  pending.base = nullptr;
  instant_loaded_ = extension;
  signed_ = false;
  if (extension) {
    // The state this load attached to: the validity check of `diff` compares against it until
    // another process publishes.
    if (Snapshot* current = main->get_instant_snapshot()) {
      last_sign_ = current->sign;
      signed_ = true;
      main->decr_instant_snapshot_ref_count(current);
    }
  }
  if (manager) {
    manager->clean_all_templates();
    for (auto& [name, session] : staged.templates)
      (void)manager->add_template(name.c_str(), session.release(), true);  // replaced: taken
  }
  staged.templates.clear();
  delete_unreferenced_bases();
  rep_->printf("Successfully loaded %s\n", ldb->get_path() ? ldb->get_path() : "");
  return 0;
}

int DareDataManager::lock(DareLdbFile* ldb, int mode, const char* run_dir) {
  if (!ldb || !ldb->get_main_pld()) return -11;
  const std::string path = joined(run_dir, ldb->get_main_pld());
  DastBase* base = nullptr;
  const int rc = load_base(path, mode, ldb, run_dir, true, false, &base);
  if (rc < 0) {
    rep_->printf("File %s could not be locked. Couldn't load files\n", path.c_str());
    return rc;
  }
  base->retain();
  ++locks_[path];
  rep_->printf("Successfully locked file %s, reference count: %d\n", path.c_str(),
               base->ref_count());
  return 0;
}

int DareDataManager::unlock(DareLdbFile* ldb, const char* run_dir) {
  if (!ldb || !ldb->get_main_pld())
    return ace_note_failure(-11, "Nothing to unlock: the load description names no base file");
  const std::string path = joined(run_dir, ldb->get_main_pld());
  auto it = bases_.find(path);
  auto held = locks_.find(path);
  if (it == bases_.end() || !it->second || held == locks_.end()) {
    // Dropping a reference that no lock took would free a base that the recall base or a
    // session still uses.
    rep_->ev_wprintf("File '%s' cannot be unlocked: no lock holds it", path.c_str());
    return ace_note_failure(-1, "File '%.300s' cannot be unlocked: no lock holds it", path.c_str());
  }
  if (--held->second == 0) locks_.erase(held);
  // The lock's reference; the entry's own stays until nothing else holds the base.
  if (it->second->ref_count() > 1) it->second->destroy();
  rep_->printf("Successfully unlocked file '%s', reference count: %d\n", path.c_str(),
               it->second->ref_count());
  check_ref_count(it, false);
  delete_unreferenced_bases();
  return 0;
}

int64_t DareDataManager::get_num_records() const {
  int64_t total = 0;
  for (const auto& [path, base] : bases_) {
    if (!base) continue;
    const unsigned int n = base->get_num_records();
    if (n == 0) return -1;
    total += static_cast<int64_t>(n) - 1;
  }
  return total;
}

const char* DareDataManager::get_base_encoding() const {
  return recall_ ? recall_->get_encoding() : nullptr;
}

DastBase* DareDataManager::recall_main() const {
  if (auto* multi = dynamic_cast<DastMultiBase*>(recall_)) return multi->main_base();
  return dynamic_cast<DastBase*>(recall_);
}

int DareDataManager::check_instant_consistency() {
  DastBase* main = recall_main();
  if (!main || !main->is_instant_active()) return 1;
  if (auto* multi = dynamic_cast<DastMultiBase*>(recall_)) return multi->is_instant_valid();
  return main->is_instant_valid() ? 1 : 0;
}

// --- instant-update lines -----------------------------------------------------------------------

namespace {

// The block id of a line: decimal digits only, read as 1 .. 2^63 - 1, the range the journal
// keeps; 0 for anything else. strtoull alone would take "-3" as a huge id and saturate a long
// one, and the journal would refuse either as an internal error.
long long block_id_of(const std::string& text) {
  if (text.empty()) return 0;
  int64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (id > (INT64_MAX - digit) / 10) return 0;
    id = id * 10 + digit;
  }
  return id;
}

// Starts this view from what other processes published. The words of a snapshot are those
// of the process that made it: the check compares like with like only while the last
// publication is this manager's own (`sign` when `signed_in`), or the one its load attached
// to. 0; -47 when the check fails; -1 when the published pair cannot be activated.
int start_from_published(DastBase* main, DastMultiBase* multi, bool signed_in, uint32_t sign,
                         bool trace, AceReporter* rep) {
  bool own = true;
  if (multi) {
    DastMultiSnapshot* published = multi->get_instant_snapshot();
    if (published && published->main) own = signed_in && published->main->sign == sign;
    const int activated = multi->activate_instant_snapshot(true, published, 0);
    multi->decr_instant_snapshot_ref_count(published);
    if (activated < 0) return ACE_ERROR("multi->activate_instant_snapshot", activated, -1);
  } else if (Snapshot* published = main->get_instant_snapshot()) {
    own = signed_in && published->sign == sign;
    main->activate_instant_snapshot(true, published, 0);
    main->decr_instant_snapshot_ref_count(published);
  }
  const int opened =
      multi ? multi->set_open_snapshot_environment() : main->set_open_snapshot_environment();
  if (opened < 0 && trace) rep->printf("[IU_VERBOSE] Not able to open snapshot!\n");
  if (own && !(multi ? multi->is_instant_valid() : main->is_instant_valid())) return -47;
  return 0;
}

// Publishes what was applied; the sign of the publication, when there is one, in *sign.
void publish_applied(DastBase* main, DastMultiBase* multi, uint32_t* sign, bool* signed_in) {
  if (multi)
    multi->create_and_publish_snapshot();
  else
    main->create_and_publish_snapshot();
  DastMultiSnapshot* pair = multi ? multi->get_instant_snapshot() : nullptr;
  Snapshot* mine = multi ? (pair ? pair->main : nullptr) : main->get_instant_snapshot();
  if (mine) {
    *sign = mine->sign;
    *signed_in = true;
  }
  if (multi)
    multi->decr_instant_snapshot_ref_count(pair);
  else if (mine)
    main->decr_instant_snapshot_ref_count(mine);
}

// The lines of a diff batch, each without its line end.
std::vector<std::string> diff_lines(const char* lines) {
  std::vector<std::string> text;
  std::stringstream in(lines);
  std::string line;
  while (std::getline(in, line)) text.push_back(line);
  return text;
}

// A diff line's tab-separated parts: the block id, then the values; the 65th part keeps the
// rest of the line.
std::vector<std::string> diff_parts(const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (parts.size() < 65) {
    const size_t tab = line.find('\t', from);
    if (tab == std::string::npos || parts.size() == 64) {
      parts.push_back(line.substr(from));
      break;
    }
    parts.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  return parts;
}

// Applies the values of `parts` (those after the block id) to the record of `block`: 0; or,
// after saying why on `collect` or in `errors`, the code that ends the batch (-44 while
// nothing was applied, else -45).
int apply_diff_line(DastBase* main, DastMultiBase* multi, const std::vector<std::string>& parts,
                    long long block, int done, AceReporterCollectWarnings* collect,
                    std::string* errors) {
  std::vector<const char*> strings;
  for (size_t k = 1; k < parts.size(); ++k) strings.push_back(parts[k].c_str());
  int rc;
  try {
    rc = multi ? multi->apply_instant_diff(strings.data(), block, collect)
               : main->apply_instant_diff(strings.data(), block, collect);
  } catch (const AceException& e) {
    AceAttach scratch;
    const char* what = e.what(&scratch);
    *errors += what ? what : "exception";
    *errors += "\n";
    return -45;
  }
  if (rc < 0) {
    collect->ev_wprintf("Couldn't insert record to shared memory: internal error code %d", rc);
    return done == 0 ? -44 : -45;
  }
  return 0;
}

}  // namespace

int DareDataManager::diff(const char* lines, int64_t* micros, uint64_t* memory, int* applied,
                          int* warnings, const char** warnings_text, const char** error_text,
                          AceAttach* arena) {
  if (!recall_) return -42;
  DastBase* main = recall_main();
  auto* multi = dynamic_cast<DastMultiBase*>(recall_);
  if (!instant_loaded_ || !main || !main->is_instant_active()) return -43;
  if (!lines || !*lines) return -41;

  AceReporterCollectWarnings collect(rep_);
  std::string errors;
  const auto start = std::chrono::steady_clock::now();
  const bool trace = verbose() != 0;
  // The base's writer lock for the whole batch: other processes' batches wait, so a batch is
  // published whole and the shared state never runs ahead of the published snapshot while this
  // one checks it. The base's own holds around each record and the publication see the lock
  // held by this process's map and take no second one.
  AceFileMapWriterLock lock(main->instant()->map());
  if (lock.status() < 0) return ACE_ERROR("lock_writer()", -1, -45);
  // What other processes published first, so that this view starts from it.
  if (const int rc = start_from_published(main, multi, signed_, last_sign_, trace, rep_); rc < 0)
    return rc;
  const std::vector<std::string> text = diff_lines(lines);
  if (trace)
    rep_->printf("[IU_VERBOSE] Received %d line(s) to apply\n", static_cast<int>(text.size()));
  const int num_fields = recall_->get_num_fields();
  int done = 0;
  int ending = 0;
  int remembered = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& line = text[i];
    if (trace) {
      AceAttach scratch;
      const char* shown =
          query_strings() ? line.c_str() : TeraUtf::anonymize(line.c_str(), &scratch);
      rep_->printf("[IU_VERBOSE] Line %d: %s\n", static_cast<int>(i), shown ? shown : "");
    }
    if (line.empty()) continue;
    const std::vector<std::string> parts = diff_parts(line);
    const int values = static_cast<int>(parts.size()) - 1;
    if (values != num_fields) {
      collect.ev_wprintf(
          "Couldn't insert record to shared memory: number of fields (%d) "
          "differs to base (%d)",
          values, num_fields);
      remembered = -49;
      continue;
    }
    if (recall_->get_instant_free_memory() < kMinFreeMemory) {
      ending = -46;
      break;
    }
    const long long block = block_id_of(parts[0]);
    if (block <= 0) {
      collect.ev_wprintf("Couldn't insert record to shared memory: invalid block id '%s'",
                         parts[0].c_str());
      remembered = -48;
      continue;
    }
    if (trace)
      rep_->printf("[IU_VERBOSE] Line %d: Block id %u\n", static_cast<int>(i),
                   static_cast<unsigned>(block));
    ending = apply_diff_line(main, multi, parts, block, done, &collect, &errors);
    if (ending) break;
    ++done;
  }
  // Whatever ended the loop, what was applied is published.
  publish_applied(main, multi, &last_sign_, &signed_);
  if (trace)
    rep_->printf("[IU_VERBOSE] Applied %d of %d instant updates\n", done,
                 static_cast<int>(text.size()));
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  if (micros) *micros = elapsed < 0 ? 0 : elapsed;
  if (memory) *memory = recall_->get_instant_memory_usage();
  if (applied) *applied = done;
  if (warnings) *warnings = collect.num_warnings();
  if (arena) {
    if (warnings_text) *warnings_text = arena->attach(collect.collected().c_str());
    if (error_text) *error_text = arena->attach(errors.c_str());
  }
  if (ending) return ending;
  return remembered;
}

// --- transfer -----------------------------------------------------------------------------------

int DareDataManager::transfer(DareLdbFile* ldb, const char* previous, const char* run_dir,
                              const char* build_dir, int mode) {
  if (!previous || !*previous || !instant_loaded_ || !ldb || !ldb->get_main_pld()) return 0;
  DastBase* main = find_base(joined(run_dir, ldb->get_main_pld()));
  if (!main) return -11;
  DastBase* incr =
      ldb->get_insert_pld() ? find_base(joined(run_dir, ldb->get_insert_pld())) : nullptr;
  const long long b = last_block(main);
  const long long d = incr ? last_block(incr) : 0;
  const long long m = b > d ? b : d;
  if ((main->is_instant_new() && !incr) || (b < d && m > 0)) {
    DareLdbFile old;
    const int read = old.read_from_file(previous, build_dir, run_dir, rep_);
    if (read < 0 || !old.get_main_pld()) {
      rep_->printf("Could not read previous ldb file '%s': %d\n", previous, read);
      return -11;
    }
    DastBase* before = nullptr;
    const int rc =
        load_base(joined(run_dir, old.get_main_pld()), mode, &old, run_dir, true, true, &before);
    if (rc < 0) return rc;
    if (!old.get_main_pls()) return -32;
    const std::string ext = extension_path(run_dir, old.get_main_pls());
    if (before->load_instant_extension(ext.c_str(), false, rep_) < 0) {
      rep_->printf("Unable to load previous Instant Update Base Extension '%s#0.pls'\n",
                   ext.c_str());
      return -32;
    }
    rep_->printf("Instant Update Base Extension '%s#0.pls' successfully loaded\n", ext.c_str());
    const long long moved = before->transfer_instant_records(main, m, rep_);
    if (moved < 0) {
      rep_->printf(
          "Error while transferring Instant Update records from previous main base: "
          "%lld\n",
          moved);
      return -33;
    }
    rep_->printf(
        "Total number of Instant Update records transferred from previous main base: "
        "%lld\n",
        moved);
    if (!incr) return 0;
  }
  if (!incr) return 0;
  if (incr->is_instant_new()) {
    const long long moved = main->transfer_instant_records(incr, m, rep_);
    if (moved < 0) {
      rep_->printf(
          "Error while transferring Instant Update records from main to incremental "
          "base: %lld\n",
          moved);
      return -33;
    }
    rep_->printf(
        "Total number of Instant Update records transferred from main to incremental "
        "base: %lld\n",
        moved);
  }
  return 0;
}
