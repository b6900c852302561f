#pragma once
// The interfaces through which every matching method, strategy and detector plugs into the
// record layer, and the process-wide registries that create them. The record layer never names
// a concrete method: a base field holds a `DastBaseMethod`, a detector a
// `DastDetectorInterface`, both made by name when a user configures a base and by magic when a
// base file is read.
//
//   AceSnapshotInterface
//     DastExtensionInterface     instant-update and snapshot hooks, all doing nothing by default
//       DastDetectorInterface    lookup, build, file blocks
//         DastBaseMethod         what the method of a base field can do
//
// A method registers itself from a static initialiser of its own translation unit:
//
//   MagicConstructor<DastBaseMethod> street_record(
//       [] () -> DastBaseMethod* { return new StreetMethod(); }, magic_number("STRET"), "STREET");
//   MagicConstructor<DastBaseMethod>::create("street");   // a new StreetMethod
//
// What a method hands out is the caller's, through an owner that frees it: queries come in a
// counted `TeraQueryRef`, graphs in a `TeraScanGraphHandle` (the graph's holder count). Code that
// keeps a raw owner takes it over with `release()`; `show`, `get_item` and `get_map` lend.
//
//   TeraScanGraphHandle g = method->lookup("maier", DastOptions::APPROX, rep);   // the caller's
//   TeraQueryRef q = method->eval(DastOptions::APPROX, "maier", rep);           // the caller's
//   result->add_query(std::move(q), 1);                                         // the result's
//   field_graph = g.release();                     // a raw owner takes the hold over
//
// The registries are built on first use (function-local statics), so a registration from any
// translation unit's static initialiser is found whatever the link order. Registration upper-
// cases the name it stores and takes a lock; lookups upper-case a copy of the name they are
// given and take no lock. A record added later stands in front of the earlier ones, so it
// shadows a record with the same name or magic.
//
// Threads. A loaded base field may be used read-only on several threads (dast_field.h), and
// its method carries that promise. After `make` or `read`, while `is_parallelizable()` answers
// nonzero, any number of threads may call at once `lookup`, `eval`, `detect_single`,
// `create_amortized_query`, `create_method_count_worker`, `show`, `get_items`,
// `get_num_items`, `get_item`, `can_sort`, `get_map`, `get_name`, `magic` and
// `is_parallelizable`, and may compare through one query that `eval` gave (the record layer's
// parallel evaluation shares the field's query between its parts). State a method builds on
// first use is built under a lock or published once. A method answering 0 is called from one
// thread at a time (the session layer then keeps its field's work on the calling thread).
// Everything else (configuration, `make`, `read`, `clean`, `reconfigure`, the instant-update
// and snapshot hooks, `add_instant_item`) runs on one thread while no other call runs on the
// object. Each method's header says whether it keeps this promise.

#include <atomic>
#include <cstdint>
#include <string>

#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"

class AceAttach;
class AceFile;
class AceFileMapMem;
class AceOptionsParser;
class AceReporter;
class MethodCountWorker;
class TeraMap;
class TeraReader;
class TeraScanGraph;

// Nothing throws but allocation; failures come back by value.
class DastExtensionInterface : public AceSnapshotInterface {
 public:
  // The snapshot words an object adds (none by default): a composite adds its parts' results.
  uint32_t snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  [[nodiscard]] int activate_snapshot(SnapshotIter*) override { return 0; }
  [[nodiscard]] int release_snapshot() override { return 0; }
  [[nodiscard]] int clean_snapshot(SnapshotIter*) override { return 0; }

  // Creates the instant-update extension; nothing callers use.
  virtual void instant_ext_create() {}
  // Negative on failure.
  [[nodiscard]] virtual int instant_ext_load() { return 0; }
  [[nodiscard]] virtual int set_instant_enabled(bool) { return 0; }
  // The first id of the extension's range.
  [[nodiscard]] virtual int set_from_limit(unsigned int) { return 0; }
  // True when the object keeps an extension of its own.
  virtual bool is_extendable() const { return false; }
  // Two numbers whose meaning caller and implementation share: a base gives its fields the
  // number of built records and 0, its detectors their first instant id and 0; a field gives
  // its method its number of base ids and its type flags.
  [[nodiscard]] virtual int instant_extend(AceFileMapMem*, unsigned int, unsigned int) { return 0; }
};

// Throws: save passes on what writing throws; the rest fails by value.
class DastDetectorInterface : public DastExtensionInterface {
 public:
  // Build flag: keep the strings in the index.
  static constexpr int kKeepStrings = 0x8;

  // The candidates of `query` in a new scan graph, held by the caller's handle (empty on
  // failure): `TeraScanGraphHandle g = method->lookup("maier", DastOptions::APPROX, rep);`.
  [[nodiscard]] virtual TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                                   AceReporter* rep) = 0;
  // Indexes the reader's entries; `name` names their source. Negative on failure.
  [[nodiscard]] virtual int make(TeraReader* reader, int flags, AceReporter* rep,
                                 const char* name) = 0;
  // Frees everything built or read.
  virtual int clean() = 0;
  // The number of the class's magic tag.
  virtual uint32_t magic() const = 0;
  // The upper-case registered name.
  virtual const char* get_name() const = 0;
  // Takes the settings of another object of the same kind; negative when it does not fit.
  [[nodiscard]] virtual int reconfigure(const DastDetectorInterface* other) = 0;
  // The map of the object's strings to tokens, or null; borrowed (the object keeps it).
  [[nodiscard]] virtual const TeraMap* get_map() const = 0;
  [[nodiscard]] virtual int read(AceFile* file) = 0;
  [[nodiscard]] virtual int save(AceFile* file) const = 0;
  // Nonzero when lookups may run on several threads at once.
  virtual int is_parallelizable() const = 0;
  // Enters a new entry; the id, or negative. By default nothing is stored and the id given back.
  [[nodiscard]] virtual int add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
    return static_cast<int>(id);
  }
};

// Nothing throws but allocation; failures come back by value.
class DastBaseMethod : public DastDetectorInterface {
 public:
  // The text `detect_single` warns with.
  static constexpr const char* kNoSingleDetection =
      "Warning! Related build field does not support detection of single words";
  // The word-list reader of the default `make(path)`: buffer size and number base.
  static constexpr int kWordListBuffer = 100000;
  static constexpr int kWordListBase = 16;
  // `make(path)`: the method cannot keep the field's strings in its index.
  static constexpr int kCannotKeepStrings = -2;

  using DastDetectorInterface::make;
  using DastDetectorInterface::reconfigure;

  // A method passes on to the typed `reconfigure`; null and other kinds give -1.
  [[nodiscard]] int reconfigure(const DastDetectorInterface* other) override;
  // New recall settings from a method of the same class: 0, or -1 after an error line.
  [[nodiscard]] virtual int reconfigure(const DastBaseMethod* other) = 0;
  // Negative on a bad option.
  [[nodiscard]] virtual int configure_recall_options(const char* options) = 0;
  [[nodiscard]] virtual int configure_build_options(const char* options, const TeraMap* map) = 0;
  // Builds from a word-list file ("%08x\t%s" lines) through `make(reader, …)`; the reader and
  // the input are released on every path. -1 when the file cannot be read.
  [[nodiscard]] virtual int make(const char* path, int flags, AceReporter* rep);
  // Nonzero when `make` may run on a thread other than the configuring one: nothing it calls
  // belongs to a script interpreter's thread. By default when lookups may run on several
  // threads; a method whose build reaches a transform its lookups do not says so itself.
  virtual int makes_on_any_thread() const { return is_parallelizable(); }
  // A new query that scores strings or entries against `query`, held by the caller's handle
  // (empty on failure): `TeraQueryRef q = method->eval(call, "maier", rep);`.
  [[nodiscard]] virtual TeraQueryRef eval(DastOptions::Call call, const char* query,
                                          AceReporter* rep) = 0;
  // The best quality an entry can have that `lookup(query, call)` leaves out, its result's
  // lowest quality being `kept`: found by a recall of the same query reaching down to
  // `floor`, so that an evaluation may count a record without hit at it. -1 when the method
  // cannot tell (the default).
  [[nodiscard]] virtual int unhit_quality(const char* query, DastOptions::Call call, int kept,
                                          int floor, AceReporter* rep) {
    (void)query, (void)call, (void)kept, (void)floor, (void)rep;
    return -1;
  }
  // What `unhit_quality` costs: the number of distinct values its wider recall passes (0: no
  // more than the lookup's own walk), weighed against the records the bound can spare.
  virtual int64_t unhit_cost() const { return 0; }
  // Display string of a base id (in `arena`), or null.
  [[nodiscard]] virtual const char* show(uint32_t id, AceAttach* arena) const = 0;
  // The item ids of a base id into `arena`; their number, 0 when none.
  [[nodiscard]] virtual int get_items(uint32_t id, uint32_t** items, AceAttach* arena) = 0;
  [[nodiscard]] virtual int get_num_items() = 0;
  // Nonzero when item ids can serve as sort keys.
  virtual int can_sort() const = 0;
  [[nodiscard]] virtual const char* get_item(uint32_t item, AceAttach* arena) = 0;
  // A query that reuses the graph, or null (the default).
  [[nodiscard]] virtual TeraQuery* create_amortized_query(DastOptions::Call call,
                                                          const TeraScanGraph* graph) const {
    return nullptr;
  }
  // The default warns with kNoSingleDetection and gives null.
  [[nodiscard]] virtual TeraScanGraph* detect_single(const char* word, DastOptions::Call call,
                                                     AceReporter* rep);
  // A worker counting for the method; `dedup`: the count is a DEDUP relation. Null by default.
  [[nodiscard]] virtual MethodCountWorker* create_method_count_worker(const char* query,
                                                                      DastOptions::Call call,
                                                                      bool dedup) {
    return nullptr;
  }
};

// A method that files the aliases of added records otherwise than their own strings. The record
// layer hands each alias it generates for an added record's new string to `add_instant_alias`
// of a method that implements this, and to `add_instant_item` of any other method.
class DastInstantAliasTarget {
 public:
  virtual ~DastInstantAliasTarget() = default;
  // Enters alias `text` under `id`, the base id its entries are linked to; id or negative.
  [[nodiscard]] virtual int add_instant_alias(unsigned int id, const char* text,
                                              AceReporter* rep) = 0;
};

// Forwards the snapshot and instant-update hooks to an extension object the method owns.
template <class Extension>
class DastExtensionForwarder {
 public:
  Extension* extension = nullptr;
};

template <class Extension>
// Nothing throws but allocation; failures come back by value.
class DastExtensionForwardMethod : public DastBaseMethod,
                                   protected DastExtensionForwarder<Extension> {
 public:
  using DastExtensionForwarder<Extension>::extension;

  uint32_t snapshot_len() const override { return extension ? extension->snapshot_len() : 0; }
  int create_snapshot(SnapshotIter* iter) const override {
    return extension ? extension->create_snapshot(iter) : 0;
  }
  [[nodiscard]] int activate_snapshot(SnapshotIter* iter) override {
    return extension ? extension->activate_snapshot(iter) : 0;
  }
  [[nodiscard]] int release_snapshot() override {
    return extension ? extension->release_snapshot() : 0;
  }
  [[nodiscard]] int clean_snapshot(SnapshotIter* iter) override {
    return extension ? extension->clean_snapshot(iter) : 0;
  }
  void instant_ext_create() override {
    if (extension) (void)extension->create();  // the call gives nothing back; the part reports
  }
  [[nodiscard]] int instant_ext_load() override { return extension ? extension->load() : 0; }
  [[nodiscard]] int set_from_limit(unsigned int first) override {
    return extension ? extension->set_from_limit(first) : 0;
  }
  bool is_extendable() const override { return true; }
};

// One registration record of a method or detector class. Records are static objects that live
// as long as the process; the constructor registers the record.
template <class T>
// Nothing throws but allocation; failures come back by value.
struct MagicConstructor {
  using Factory = T* (*)();

  // A record not yet registered.
  MagicConstructor() = default;
  // Fills the record and registers it.
  MagicConstructor(Factory factory, uint32_t magic, const char* name);
  MagicConstructor(const MagicConstructor&) = delete;
  MagicConstructor& operator=(const MagicConstructor&) = delete;

  // Puts `record` at the head of its list (its name stored upper-cased) and returns the head;
  // with null only the head. A record is registered once; a second call leaves it.
  [[nodiscard]] static MagicConstructor* get_constructors(MagicConstructor* record);
  // A new object of the class registered under `name`, any case; null for none.
  [[nodiscard]] static T* create(const char* name);
  // A new object of the first class registered with `magic`; null for none.
  [[nodiscard]] static T* produce(uint32_t magic);

  MagicConstructor* next = nullptr;
  uint32_t magic = 0;
  const char* name = nullptr;  // upper case once registered
  Factory factory = nullptr;

 private:
  std::string stored_name_;
  bool registered_ = false;
};

extern template struct MagicConstructor<DastBaseMethod>;
extern template struct MagicConstructor<DastDetectorInterface>;

// Option-parser registries, one for the recall options and one for the build options of every
// method. With a parser not yet registered: it is registered under `name` upper-cased and
// returned. With one already registered: null, nothing changed. With a null parser: the parser
// registered under `name` (any case), or null.
[[nodiscard]] AceOptionsParser* dast_recall_options_parser(const char* name,
                                                           AceOptionsParser* parser);
AceOptionsParser* dast_build_options_parser(const char* name, AceOptionsParser* parser);
// The defaults string of the parser registered under a method name; "" when there is none.
const char* get_recall_options_defaults(const char* name);
const char* get_build_options_defaults(const char* name);
