#pragma once
// The matching method "JIE": candidates of a record field are scored by static Java methods of
// the class of the method binding (seam_java_engine.h). It keeps no index; `eval` gives a
// `JieQuery` whose `compare` calls Java with the query and the candidate. The method names are
// the recall options "create", "compare", "display" and "destroy":
//
//   plain mode (no create):
//     static int compare(DastSession.Mode mode, TeraMap map, String query, String cand)
//     static String display(String query, String cand)
//   prepared mode (create resolved):
//     static Object create(DastSession.Mode mode, TeraMap map, String query)
//     static int compare(Object prepared, String cand)
//     static String display(Object prepared, String cand)
//     static void destroy(Object prepared)
//
//   m->configure_recall_options("-compare score");
//   TeraQueryRef q = m->eval(DastOptions::APPROX, "Bob", rep);   // q->compare("Rob") in 0..255
//
// A saved method is "JIEME" with its options "JMROP". Names read from a file name code to run:
// the method makes queries from them only while the process trusts scripts
// (DastAliasGenerator::set_trusted_scripts); otherwise `eval` warns and gives null.
//
// Parallelizable: queries are built and used on any thread; every Java call uses the calling
// thread's own environment (JieEnv). A query that outlives the engine makes no JNI call: its
// destruction drops its references unseen, its use fails with kUnbound.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_map.h"

class AceOptionsParser;
class AceReporter;
struct JieBinding;
template <class Owner>
struct DimeOptionTable;

class JieRecallOptions {
 public:
  static constexpr const char* kMagic = "JMROP";
  static constexpr const char* kUnknown = "The following commands are unknown:";

  // Slots of the four names, in the order they are resolved.
  enum Slot { kCreate, kCompare, kDisplay, kDestroy, kSlots };

  // The four method names, the fields of the options' table: none, or the name as given.
  struct Names {
    std::optional<std::string> create;
    std::optional<std::string> compare;
    std::optional<std::string> display;
    std::optional<std::string> destroy;
    bool operator==(const Names&) const = default;
  };

  JieRecallOptions() = default;
  // Copies take names and identifiers (identifiers belong to the class they were resolved in).
  JieRecallOptions(const JieRecallOptions& other) = default;
  JieRecallOptions& operator=(const JieRecallOptions& other) = default;
  ~JieRecallOptions() = default;

  // The method names, one row each, in the order of the block.
  static const DimeOptionTable<Names>& option_table();
  static AceOptionsParser* get_parser();

  // Takes the four names from `text` and checks them: 0, -1 (names unchanged) for a text the
  // parser refuses. Unknown names throw as `check_commands` does.
  // `binding` is the method binding, `env` the calling thread's environment.
  int apply(const char* text, JNIEnv* env, const JieBinding* binding);
  // The same in the current method binding (the shared option sets of DETECT0..DETECT9).
  int apply(const char* text, AceReporter* rep);
  // Resolves the given names still unresolved in the binding's class; throws AceException
  // kUnknown naming those that stay so. Nothing without environment or class.
  void check_commands(JNIEnv* env, const JieBinding* binding);
  // The same look-ups without throwing: 0, or -1 at the first name that cannot be resolved.
  int prepare_cache(JNIEnv* env, const JieBinding* binding);
  // The names of `other`, identifiers cleared, then `check_commands`.
  void configure(const JieRecallOptions& other, JNIEnv* env, const JieBinding* binding);

  int save(AceFile* file) const;
  // A failed read (bad tag, cut block) gives -1 and leaves the options empty; identifiers stay
  // unresolved.
  int read(AceFile* file);
  void clean();

  // A name as given: null for null, "" and "{}", else the text.
  static const char* get_command(const char* name);

  const Names& names() const { return names_; }
  const char* name(int slot) const {
    const std::optional<std::string>& given = names_.*kSlotNames[slot];
    return given ? given->c_str() : nullptr;
  }
  jmethodID id(int slot) const { return ids_[slot]; }
  // The signature a slot is looked up with, in prepared (create resolved) or plain mode.
  static const char* signature(int slot, bool prepared);

 private:
  static constexpr std::optional<std::string> Names::*kSlotNames[kSlots] = {
      &Names::create, &Names::compare, &Names::display, &Names::destroy};

  // Forgets the identifiers: the names changed.
  void unresolve();
  // Look-ups of the unresolved names (identifiers of an earlier binding forgotten first); the
  // missing names joined by ", " into `missing` (stopping at the first when `first_only`).
  int resolve(JNIEnv* env, const JieBinding* binding, bool first_only, std::string* missing);

  Names names_;
  jmethodID ids_[kSlots] = {};
  // The binding record the identifiers were resolved in (records live as long as the
  // process, so a new binding is always a new record).
  const JieBinding* resolved_in_ = nullptr;
};

class JieQuery : public TeraQuery {
 public:
  static constexpr const char* kCreateError =
      "Java exception occurred while executing Jie method 'create'";
  static constexpr const char* kCompareError =
      "Java exception occurred while executing Jie method 'compare'";
  static constexpr const char* kDisplayError =
      "Java exception occurred while executing Jie method 'display'";
  static constexpr const char* kUnbound = "The Java engine of this JIE query is gone";

  // Calls create when `options` resolved one (AceException kCreateError when Java throws).
  // `cls` is the bound class, `vm` its VM; `mode_name` the call mode's name.
  JieQuery(JavaVM* vm, JNIEnv* env, jclass cls, const JieRecallOptions& options, const TeraMap* map,
           const char* query, const char* mode_name);

  int compare(const char* candidate) const override;
  const char* display(const char* candidate, AceAttach* arena) const override;

  bool prepared_mode() const { return prepared_mode_; }

 protected:
  // Queries go by their reference count (TeraQueryHandle).
  ~JieQuery() override;

 private:
  // The calling thread's environment; throws kUnbound once the VM is gone.
  JNIEnv* attach() const;
  // A local Java map object for the query's map, or null without one.
  jobject java_map(JNIEnv* env) const;

  JavaVM* vm_ = nullptr;
  const TeraMap* map_ = nullptr;
  jclass cls_ = nullptr;
  jmethodID create_ = nullptr, compare_ = nullptr, display_ = nullptr, destroy_ = nullptr;
  jobject prepared_ = nullptr;
  jobject mode_ = nullptr;
  bool prepared_mode_ = false;
};

class JieMethod : public DastBaseMethod {
 public:
  static constexpr const char* kName = "JIE";
  static constexpr const char* kMagic = "JIEME";

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;

  JieMethod();
  ~JieMethod() override;

  // Copies a non-null `map` (flag bit 0 set); 0.
  int init(const TeraMap* map);

  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  int make(TeraReader*, int, AceReporter*, const char*) override { return kCannotKeepStrings; }
  int clean() override;
  uint32_t magic() const override;
  const char* get_name() const override { return kName; }
  // The character map; an empty one when the method holds none.
  const TeraMap* get_map() const override;
  // A failed read leaves the method as after construction.
  int read(AceFile* file) override;
  int save(AceFile* file) const override;
  int is_parallelizable() const override { return 1; }
  // Flags and names of another JIE method (checked when a class is bound); the map stays, and
  // flag bit 0 follows it. 0 for a method of another kind (nothing changes), -1 for null.
  int reconfigure(const DastBaseMethod* other) override;
  // 0, or -1 for a text the parser refuses; unknown names throw.
  int configure_recall_options(const char* options) override;
  // 0 for "" (the map taken), -1 for any other text: there are no build options.
  int configure_build_options(const char* options, const TeraMap* map) override;
  // A new `JieQuery`, or null without bound class (or, for names read from a file, while
  // scripts are not trusted: after a warning).
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t, AceAttach*) const override { return nullptr; }
  int get_items(uint32_t, uint32_t**, AceAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  const char* get_item(uint32_t, AceAttach*) override { return nullptr; }

  // The option set a call uses (a copy of a shared one for DETECT0..DETECT9).
  JieRecallOptions get_recall_options(int call) const;

  int32_t flags() const { return flags_; }
  bool has_map() const { return map_ != nullptr; }
  const JieRecallOptions& recall_options() const { return recall_; }

 private:
  int32_t flags_ = 0;
  std::unique_ptr<TeraMap> map_;
  JieRecallOptions recall_;
  // Guards the identifier cache of `recall_` against concurrent evals.
  mutable std::mutex cache_lock_;
  bool from_file_ = false;
  mutable std::atomic<bool> warned_{false};
};

// Keeps the registration in programs that link the library statically; 1.
int JieMethod_init();
