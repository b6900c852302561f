#include "support/seam/tie_method.h"

#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"
#include "support/tie/tie_types.h"

namespace {

DastBaseMethod* create_tie() {
  return new TieMethod();
}

DimeMethodRegistration tie_registration(TieMethod::kMagic, TieMethod::kName, &create_tie, nullptr,
                                        nullptr, &TieRecallOptions::get_parser);

Tcl_Obj* new_word(const char* text) {
  Tcl_Obj* o = text ? Tcl_NewStringObj(text, -1) : Tcl_NewObj();
  Tcl_IncrRefCount(o);
  return o;
}

Tcl_Obj* handle_word(const void* object) {
  Tcl_Obj* o = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(tie_handle_of(object)));
  Tcl_IncrRefCount(o);
  return o;
}

void drop(Tcl_Obj*& o) {
  if (o) Tcl_DecrRefCount(o);
  o = nullptr;
}

// The map of a new method: no tokens.
const TeraMap& empty_map() {
  static const TeraMap empty;
  return empty;
}

// Enters the map's handle, so a routine can pass it to commands that take a map.
void declare_map(const TeraMap* map) {
  tie_declare_shared(tie_type_name<TeraMap*>(), map);
}

}  // namespace

int TieMethod_init() {
  return 1;
}

// --- recall options ------------------------------------------------------------------------

TieRecallOptions::TieRecallOptions(const TieRecallOptions& other) : names_(other.names_) {}

TieRecallOptions& TieRecallOptions::operator=(const TieRecallOptions& other) {
  if (this != &other) {
    clean();
    names_ = other.names_;
  }
  return *this;
}

TieRecallOptions::~TieRecallOptions() {
  drop_stored();
}

const DimeOptionTable<TieRecallOptions::Names>& TieRecallOptions::option_table() {
  using N = Names;
  // The block's order is cmp, prep, mark, del; the parser's cmp, prep, del, mark.
  static const DimeOptionField rows[] = {
      dime_text<&N::cmp>("cmp", nullptr, "Name of compare routine: proc cmp").at_place(0),
      dime_text<&N::prep>("prep", nullptr, "Name of preparation routine: proc prep").at_place(1),
      dime_text<&N::mark>("mark", nullptr, "Name of marking routine: proc mark").at_place(3),
      dime_text<&N::del>("del", nullptr,
                         "Name of deletion routine, releasing a prepared query: proc del")
          .at_place(2),
  };
  // A cut block throws on to `read`, which reports it for the whole block.
  static const DimeOptionTable<N> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"TMROP\")",
                                        .read_magic_error = "version = file->get_magic(\"TMROP\")",
                                        .cut_block_throws = true};
  return table;
}

AceOptionsParser* TieRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

const char* TieRecallOptions::get_command(const char* name) {
  return dime_given_name(name);
}

int TieRecallOptions::parse(const char* text, AceReporter* rep) {
  if (dime_table_apply(option_table(), get_parser(), &names_, text,
                       rep ? rep : AceReporter::use_default()) < 0)
    return ACE_ERROR("parse(string)", -1, -1);
  return 0;
}

int TieRecallOptions::check_commands() const {
  if (!tcl_interp()) return -1;
  tie_check_method_thread();
  Tcl_Interp* interp = tcl_interp();
  std::string missing;
  for (const char* name : {prep(), cmp(), del(), mark()}) {
    if (!name) continue;
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name, &info)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (!missing.empty()) throw AceException(kUnknown, "%s", missing.c_str());
  return 0;
}

int TieRecallOptions::apply(const char* text, AceReporter* rep) {
  if (parse(text, rep) < 0) return -1;
  (void)check_commands();  // without method interpreter the names are taken unchecked
  return 0;
}

int TieRecallOptions::configure(const TieRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  names_ = other->names_;
  (void)check_commands();  // as in `apply`
  return 0;
}

int TieRecallOptions::save(AceFile* file) const {
  if (dime_table_save(option_table(), names_, file) < 0) return -1;  // after the tag's line
  for (int i = 0; i < stored_count_; ++i)
    if (!stored_[i]) return ACE_ERROR("storedStructs[i] != null", -1, -1);
  file->put_int(stored_count_);
  for (int i = 0; i < stored_count_; ++i) {
    file->put_string(stored_names_[i]);
    if (stored_[i]->save_with_magic(file) < 0)
      return ACE_ERROR("storedStructs[i]->save_with_magic(file)", -1, -1);
  }
  return 0;
}

int TieRecallOptions::read(AceFile* file) {
  clean();
  try {
    Names names;
    if (dime_table_read(option_table(), &names, file) < 0) return -1;  // after the tag's line
    const int32_t count = file->get_int();
    // The slots are fixed: a larger count would write past them.
    if (count < 0 || count > kMaxStored)
      return ACE_ERROR("stored structure count within 0..16", count, -1);
    // A name read is taken as a given one: "" and "{}" name none.
    for (std::optional<std::string>* name : {&names.cmp, &names.prep, &names.del, &names.mark})
      if (*name && !get_command((*name)->c_str())) name->reset();
    names_ = std::move(names);
    for (int i = 0; i < count; ++i) {
      stored_names_[i] = file->get_string(&arena_);
      const char* type = nullptr;
      stored_[i] = AceWrap::factory(file, &type);
      if (!stored_[i]) {
        clean();
        return ACE_ERROR("storedStructs[i] = AceWrap::factory(file, &storedTypes[i])", -1, -1);
      }
      stored_types_[i] = type ? arena_.attach(type) : nullptr;
      stored_count_ = i + 1;
    }
  } catch (const AceException&) {
    clean();
    return ACE_ERROR("TMROP block within the file", -1, -1);
  }
  return 0;
}

int TieRecallOptions::init_vars() const {
  if (!tcl_interp()) return -1;
  tie_check_method_thread();
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  Tcl_Interp* interp = tcl_interp();
  for (int i = 0; i < stored_count_; ++i) {
    if (tie_type(static_cast<const void*>(stored_[i]))) break;
    tie_declare_shared(stored_types_[i], stored_[i]);
    Tcl_Obj* handle = handle_word(stored_[i]);
    Tcl_Obj* set =
        Tcl_ObjSetVar2(interp, Tcl_NewStringObj(stored_names_[i] ? stored_names_[i] : "", -1),
                       nullptr, handle, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(handle);
    if (!set) {
      tie_erase(stored_[i]);
      return ACE_ERROR("Tcl_ObjSetVar2(stored name)", -1, -1);
    }
  }
  return 0;
}

void TieRecallOptions::drop_stored() {
  for (int i = 0; i < kMaxStored; ++i) {
    if (stored_[i]) {
      tie_erase(stored_[i]);
      delete stored_[i];
    }
    stored_[i] = nullptr;
    stored_names_[i] = nullptr;
    stored_types_[i] = nullptr;
  }
  stored_count_ = 0;
}

void TieRecallOptions::clean() {
  drop_stored();
  names_ = Names();
  arena_.release();
}

// --- query ---------------------------------------------------------------------------------

TieQuery::TieQuery(const TieRecallOptions& options, const TeraMap* map, const char* query,
                   int call) {
  interp_ = ready();
  if (options.cmp()) cmp_ = options.cmp();
  if (options.mark()) mark_ = options.mark();
  if (options.del()) del_ = options.del();
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  const char mode[2] = {
      call >= 0 && call < DastOptions::kNumCalls ? DastOptions::modeCode[call] : ' ', 0};
  words_[kMode] = new_word(mode);
  words_[kMap] = handle_word(map);
  words_[kQuery] = new_word(query ? query : "");
  if (const char* prep = options.prep()) {
    words_[kRoutine] = new_word(prep);
    if (Tcl_EvalObjv(interp_, 4, words_, TCL_EVAL_GLOBAL) != TCL_OK) {
      const std::string error = Tcl_GetStringResult(interp_);
      for (Tcl_Obj*& o : words_) drop(o);
      throw AceException(kPrepError, "Error String: '%s'", error.c_str());
    }
    drop(words_[kQuery]);
    words_[kQuery] = Tcl_GetObjResult(interp_);
    Tcl_IncrRefCount(words_[kQuery]);
    drop(words_[kRoutine]);
  }
  // Without cmp the routine word is empty: evaluating it fails as an unknown command would.
  words_[kRoutine] = new_word(cmp_.empty() ? nullptr : cmp_.c_str());
}

TieQuery::~TieQuery() {
  // The words belong to the interpreter's thread; off it they are left rather than freed there.
  if (tcl_interp() != interp_ || !interp_) return;
  try {
    tie_check_method_thread();
  } catch (const AceException&) {
    return;
  }
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  drop(words_[kRoutine]);
  drop(words_[kMode]);
  drop(words_[kMap]);
  if (!del_.empty()) {
    Tcl_Obj* objv[2] = {new_word(del_.c_str()), words_[kQuery]};
    // A failing release is not reported: nothing could act on it here.
    Tcl_EvalObjv(interp_, 2, objv, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp_);
    drop(objv[0]);
  }
  drop(words_[kQuery]);
}

Tcl_Interp* TieQuery::ready() const {
  tie_check_method_thread();
  Tcl_Interp* interp = interp_ ? interp_ : tcl_interp();
  if (!interp) throw AceException(kNoInterp);
  // The interpreter the query was made in is gone: its words are too.
  if (interp_ && interp != tcl_interp()) throw AceException(kNoInterp);
  return interp;
}

int TieQuery::compare(const char* candidate) const {
  Tcl_Interp* interp = ready();
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  words_[kCandidate] = new_word(candidate ? candidate : "");
  const int rc = Tcl_EvalObjv(interp, kWords, words_, TCL_EVAL_GLOBAL);
  drop(words_[kCandidate]);
  if (rc != TCL_OK)
    throw AceException(kCompareError, "Error String from proc %s: '%s'", cmp_.c_str(),
                       Tcl_GetStringResult(interp));
  int value = 0;
  if (tie_get_int(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
  TieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return std::clamp(value, 0, 255);
}

const char* TieQuery::display(const char* candidate, AceAttach* arena) const {
  if (mark_.empty()) return candidate;
  Tcl_Interp* interp = ready();
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  // The routine word is cmp's again afterwards, whatever happens.
  Tcl_Obj* routine = words_[kRoutine];
  words_[kRoutine] = new_word(mark_.c_str());
  words_[kCandidate] = new_word(candidate ? candidate : "");
  const int rc = Tcl_EvalObjv(interp, kWords, words_, TCL_EVAL_GLOBAL);
  drop(words_[kCandidate]);
  drop(words_[kRoutine]);
  words_[kRoutine] = routine;
  if (rc != TCL_OK)
    throw AceException(kMarkError, "Error String from %s: '%s'", mark_.c_str(),
                       Tcl_GetStringResult(interp));
  TieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return arena->attach(Tcl_GetStringResult(interp));
}

std::string TieQuery::query_word() const {
  return words_[kQuery] ? Tcl_GetString(words_[kQuery]) : "";
}

std::string TieQuery::mode_word() const {
  return words_[kMode] ? Tcl_GetString(words_[kMode]) : "";
}

// --- method --------------------------------------------------------------------------------

TieMethod::TieMethod() = default;

TieMethod::~TieMethod() {
  tie_erase(&map_);
}

uint32_t TieMethod::magic() const {
  return static_cast<uint32_t>(magic_number(kMagic));
}

int TieMethod::init(const TeraMap* map) {
  map_.copy(map);
  return 0;
}

int TieMethod::clean() {
  recall_.clean();
  mapped_ = false;
  from_file_ = false;
  return 0;
}

int TieMethod::configure_build_options(const char* options, const TeraMap* map) {
  map_.copy(map);
  return options && !*options ? 0 : -1;
}

int TieMethod::configure_recall_options(const char* options) {
  if (recall_.parse(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("parser->parse(config_string, rep)", -1, -1);
  from_file_ = false;
  (void)recall_.check_commands();  // as in `apply`
  return 0;
}

int TieMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const TieMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const TieMethod*> (method)", -1, -1);
  if (config_method == this) return 0;
  flags_ = config_method->flags_;
  (void)recall_.configure(&config_method->recall_);  // refuses only a missing source
  from_file_ = config_method->from_file_;
  map_.copy(&config_method->map_);
  return 0;
}

TieRecallOptions TieMethod::get_recall_options(int call) const {
  const int level = DetectModeResource<TieRecallOptions>::level_of(call);
  if (level >= 0) return DetectModeResource<TieRecallOptions>::get_detect_opts(level);
  return recall_;
}

TeraQueryRef TieMethod::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  const int level = DetectModeResource<TieRecallOptions>::level_of(call);
  if (level < 0 && from_file_ && !DastAliasGenerator::trusted_scripts()) {
    if (!warned_.exchange(true))
      AceReporter::of(rep)->ev_wprintf(
          "TIE method routine '%s' read from a file is not run: scripts are not trusted\n",
          recall_.cmp() ? recall_.cmp() : "");
    return nullptr;
  }
  declare_map(&map_);
  if (level >= 0) {
    const TieRecallOptions shared = DetectModeResource<TieRecallOptions>::get_detect_opts(level);
    return tera_make_query<TieQuery>(shared, &map_, query, call);
  }
  return tera_make_query<TieQuery>(recall_, &map_, query, call);
}

int TieMethod::init_vars() const {
  if (tcl_interp() && recall_.init_vars() < 0) return ACE_ERROR("recall_.init_vars()", -1, -1);
  declare_map(&map_);
  return 0;
}

int TieMethod::save(AceFile* file) const {
  file->put_int(flags_);
  if (map_.save(file) < 0) return ACE_ERROR("map_.save(file)", -1, -1);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

int TieMethod::read(AceFile* file) {
  // Back to the state after construction first; the block is taken over only when whole.
  clean();
  flags_ = 0;
  map_.copy(&empty_map());
  try {
    const int32_t flags = file->get_int();
    if (map_.read(file) < 0) {
      map_.copy(&empty_map());
      return ACE_ERROR("map_.read(file)", -1, -1);
    }
    if (recall_.read(file) < 0) {
      map_.copy(&empty_map());
      return ACE_ERROR("recallOpts.read(file)", -1, -1);
    }
    flags_ = flags;
  } catch (const AceException&) {
    clean();
    map_.copy(&empty_map());
    return ACE_ERROR("TIEM0 block within the file", -1, -1);
  }
  mapped_ = file->is_mapped() != 0;
  from_file_ = true;
  warned_ = false;
  return 0;
}
