#pragma once
// The matching method "TIE": candidates of a record field are scored by Tcl procedures of the
// method interpreter (tie_context.h). It keeps no index; `eval` gives a `TieQuery` that calls
//
//   cmp  mode map query candidate   -> quality (an integer, limited to 0..255; 0 for no integer)
//   prep mode map query             -> the prepared value that cmp and mark get as query
//   mark mode map query candidate   -> the text a candidate is shown as
//   del  query                      -> releases a prepared value when the query goes
//
// `mode` is the call's one-character form (DastOptions::modeCode, a blank for none), `map` the
// handle ("P7TeraMap") of the method's character map. The routine names are the recall options:
//
//   proc cmp {mode map query cand} { expr {$query eq $cand ? 255 : 0} }
//   m->configure_recall_options("-cmp cmp");
//   TeraQueryRef q = m->eval(DastOptions::APPROX, "Bob", rep);
//
// A saved method ("TIEM0", its options "TMROP") may hold persisted objects that `init_vars`
// publishes as global Tcl variables. Routine names read from a file name code to run: the method
// makes queries from them only while the process trusts scripts
// (DastAliasGenerator::set_trusted_scripts); otherwise `eval` warns and gives null.
//
// Not parallelisable: queries are made, evaluated and destroyed on the method interpreter's
// thread (AceException kTieWrongThread elsewhere), every evaluation under `tie_lock`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_map.h"

class AceWrap;
class AceReporter;
template <class Owner>
struct DimeOptionTable;
struct Tcl_Interp;
struct Tcl_Obj;

// Throws: `check_commands` (and so `apply` and `configure`) for unknown routines, kTieWrongThread
// off the interpreter's thread; parsing and files fail by value.
class TieRecallOptions {
 public:
  static constexpr const char* kMagic = "TMROP";
  static constexpr int kMaxStored = 16;
  static constexpr const char* kUnknown = "The following commands are unknown:";

  // The four routine names, the fields of the options' table: none, or the name as given.
  struct Names {
    std::optional<std::string> cmp;
    std::optional<std::string> prep;
    std::optional<std::string> del;
    std::optional<std::string> mark;
    bool operator==(const Names&) const = default;
  };

  TieRecallOptions() = default;
  // Copies take the routine names only: stored objects belong to the set read from a file.
  TieRecallOptions(const TieRecallOptions& other);
  TieRecallOptions& operator=(const TieRecallOptions& other);
  ~TieRecallOptions();

  // The routine names, one row each, in the order of the block (the stored objects follow).
  static const DimeOptionTable<Names>& option_table();
  // The parser of the four routine names, filled once.
  static AceOptionsParser* get_parser();

  // Takes the four names from `text`: 0, or -1 (names unchanged) for a text the parser refuses.
  [[nodiscard]] int parse(const char* text, AceReporter* rep = nullptr);
  // Looks the given routines up in the method interpreter; throws AceException kUnknown naming
  // the missing ones. 0, or -1 without method interpreter (nothing looked up).
  [[nodiscard]] int check_commands() const;
  // `parse`, then `check_commands`; 0 or -1 (a parse failure). Without method interpreter the
  // names are taken unchecked.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // The names of `other` (not its stored objects), checked; 0, -1 for null.
  [[nodiscard]] int configure(const TieRecallOptions* other);

  // Rows "TMROP" .. stored objects; -1 when a stored object is missing or fails to save.
  [[nodiscard]] int save(AceFile* file) const;
  // A failed read (bad tag, more than kMaxStored objects, an object no factory rebuilds, a cut
  // block) gives -1 and leaves the options empty.
  [[nodiscard]] int read(AceFile* file);
  // Publishes the stored objects as global variables of their names with their handles entered
  // in the registry, stopping at the first already registered. 0, or -1 without method
  // interpreter or when a variable cannot be set.
  [[nodiscard]] int init_vars() const;
  // Releases the names and deletes the stored objects.
  void clean();

  // A name as given: null for none, "" and "{}", else the text.
  static const char* get_command(const char* name);

  const Names& names() const { return names_; }
  const char* prep() const { return name(names_.prep); }
  const char* cmp() const { return name(names_.cmp); }
  const char* del() const { return name(names_.del); }
  const char* mark() const { return name(names_.mark); }
  int32_t stored_count() const { return stored_count_; }
  const char* stored_name(int i) const { return stored_names_[i]; }
  const char* stored_type(int i) const { return stored_types_[i]; }
  const AceWrap* stored(int i) const { return stored_[i]; }

 private:
  static const char* name(const std::optional<std::string>& given) {
    return given ? given->c_str() : nullptr;
  }
  void drop_stored();

  Names names_;
  AceAttach arena_;  // the stored objects' names and types
  int32_t stored_count_ = 0;
  const char* stored_names_[kMaxStored] = {};
  AceWrap* stored_[kMaxStored] = {};
  const char* stored_types_[kMaxStored] = {};
};

// A query of a TIE method. It keeps its own copy of the routine names, so it stays valid when
// its method is reconfigured or destroyed first.
// Throws kNoInterp without method interpreter, kTieWrongThread off its thread (see the
// constructor).
class TieQuery : public TeraQuery {
 public:
  static constexpr const char* kPrepError = "Error running tie method preparation. ";
  static constexpr const char* kCompareError = "Error running tie compare method. ";
  static constexpr const char* kMarkError = "Error running tie marking method. ";
  static constexpr const char* kNoInterp = "Tcl interpreter not initialized.";

  // Runs the preparation when the options name one (AceException kPrepError when it fails).
  // Throws kNoInterp without method interpreter, kTieWrongThread off its thread.
  TieQuery(const TieRecallOptions& options, const TeraMap* map, const char* query, int call);
  ~TieQuery() override;

  int compare(const char* candidate) const override;
  // The candidate itself without mark routine, else the mark routine's text in `arena`.
  const char* display(const char* candidate, AceAttach* arena) const override;

  // The word the query gives cmp for the query text (the prepared value after a preparation).
  std::string query_word() const;
  std::string mode_word() const;

 private:
  enum { kRoutine, kMode, kMap, kQuery, kCandidate, kWords };
  // The interpreter to evaluate in, after the thread check.
  Tcl_Interp* ready() const;

  Tcl_Interp* interp_ = nullptr;
  std::string cmp_, mark_, del_;
  mutable Tcl_Obj* words_[kWords] = {};
};

// Throws what TieRecallOptions throws; `read`, `save` and the configuration calls otherwise fail by
// value.
class TieMethod : public DastBaseMethod {
 public:
  static constexpr const char* kName = "TIE";
  static constexpr const char* kMagic = "TIEM0";

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;

  TieMethod();
  ~TieMethod() override;

  // Copies `map` into the method; 0.
  int init(const TeraMap* map);

  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  int make(TeraReader*, int, AceReporter*, const char*) override { return kCannotKeepStrings; }
  int clean() override;
  uint32_t magic() const override;
  const char* get_name() const override { return kName; }
  const TeraMap* get_map() const override { return &map_; }
  // A failed read leaves the method as after construction.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override { return 0; }
  // Flags and routine names of another TIE method (checked), and its map; -1 for null or
  // another kind.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  // 0, or -1 for a text the parser refuses; unknown routines throw.
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Copies the map: 0 for "", -1 for null or any other text (there are no build options).
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  // A new `TieQuery` on the options of the call (DETECT0..DETECT9: the shared sets); null after
  // a warning for routines read from a file while scripts are not trusted.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t, AceAttach*) const override { return nullptr; }
  int get_items(uint32_t, uint32_t**, AceAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  const char* get_item(uint32_t, AceAttach*) override { return nullptr; }

  // The stored objects as Tcl variables and the map's handle registered; 0.
  [[nodiscard]] int init_vars() const;
  // The option set a call uses (a copy of a shared one for DETECT0..DETECT9).
  TieRecallOptions get_recall_options(int call) const;

  int32_t flags() const { return flags_; }
  void set_flags(int32_t flags) { flags_ = flags; }
  bool mapped() const { return mapped_; }
  const TieRecallOptions& recall_options() const { return recall_; }

 private:
  int32_t flags_ = 0;
  TeraMap map_;
  TieRecallOptions recall_;
  bool mapped_ = false;
  // Routine names came from a file, not from a configuration.
  bool from_file_ = false;
  mutable std::atomic<bool> warned_{false};
};

// Keeps the registration in programs that link the library statically; 1.
int TieMethod_init();
