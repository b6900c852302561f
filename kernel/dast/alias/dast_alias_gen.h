#pragma once
// Alias generators: for one value of a field they produce alternative strings (aliases), each
// with a penalty, so that recall also finds a record through them. A field keeps the stored
// configuration (`AliasGenConfig`); a build turns it into a generator with
// `DastAliasGenerator::factory`, hands every distinct value to it and gathers the aliases of all
// values in one `AliasSet`, which unites equal (alias, penalty) pairs and finally maps them to
// alias numbers with `create_mapping`.
//
//   auto gen = DastAliasGenerator::factory(config, reporter, field_name);
//   gen->activate_cache(cache_dir, field_name, reporter);
//   DastAliasResult result;
//   if (gen->alias_cache_lookup(value, &result) < 0) gen->generate_aliases(value, &result, rep);
//   result.add_original_string(copy); result.add_original_frequency(count);
//   result.add_to_alias_set(&set, &values);
//
// Generators come in two families. Built-in ones (FIRSTNAME, LASTNAME, EMAIL, TELEPHONE,
// STREET) register a maker under their key with `register_native`. Scripted ones come from the
// script engines, which register a prototype with `DastAliasScriptingGenerator::register_factory`;
// the prototypes are asked in descending priority to `make` a generator for a configuration's
// commands. A scripted configuration read from a file names code to run, so it is created only
// while the process trusts scripts (`set_trusted_scripts`, off by default).
//
// Scripted generators may keep their results in an alias cache file "<dir>/<name>.alias.cache":
// text, one line per original string, TAB between fields: the string, then alias and decimal
// penalty for each alias ("Maier\tMeier\t5"); the string alone records that it has no aliases.
// A line with more than 256 aliases, an even number of fields or a penalty that is not a whole
// non-negative 32-bit number ends the reading; the lines before it stay cached, and a warning
// names the line. With the tuning value ALIAS_GEN_WRITE_CACHE new results are appended to the
// file; not behind a malformed line, though, where they would never be read: such a file only
// answers, unless the malformed line is a last line without line end (an append cut short),
// which is then cut off.
//
// A generator, its arena and its cache belong to one thread; other threads use `clone`.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_bulk.h"

class AceFile;
class AceReporter;
class DastStringStorage;

// The stored configuration of a field's generator. Absent strings are std::nullopt and are
// stored as null strings.
// Nothing throws but allocation; failures come back by value.
struct AliasGenConfig {
  std::optional<std::string> configure_cmd;
  std::optional<std::string> generate_cmd;
  std::optional<std::string> name;
  std::optional<std::string> options;
  bool native = true;  // false only for a scripted generator
  // Set by `read`: the configuration came from a file, so a scripted one runs only while the
  // process trusts scripts. Not stored, not compared.
  bool from_file = false;

  // The configuration of a field's type assignment: the options "alias_generator_type"
  // ("native" or "scripting"), "alias_generator_name", "alias_generator_options",
  // "alias_generator_configure_cmd" and "alias_generator_generate_cmd"; null means absent.
  static AliasGenConfig assign(const char* type, const char* name, const char* options,
                               const char* configure_cmd, const char* generate_cmd);

  // An independent copy (with `from_file`).
  std::unique_ptr<AliasGenConfig> copy() const;
  bool is_scripting() const { return !native; }

  // The block inside the field's: the four strings in member order as file strings, then the
  // native flag as one byte.
  [[nodiscard]] int write(AceFile* file) const;
  // Reads that block: 0, or -1 (an error line; the config as after construction) for a short
  // block, a string with a NUL inside or a flag byte other than 0 and 1. Sets `from_file`.
  [[nodiscard]] int read(AceFile* file);

  // The stored members; `from_file` is not compared, so a round trip compares equal.
  bool operator==(const AliasGenConfig& other) const;
};

// One generated alias. Elements of a `DastAliasResult` come from `new`; the strings belong to
// whoever made them (normally the generator's arena).
struct GeneratedAlias {
  const char* alias = nullptr;
  int32_t penalty = 0;
  int32_t alias_number = -1;  // set by `AliasSet::create_mapping`
  int64_t frequency = -1;     // of the original string
  const char* original = nullptr;
  GeneratedAlias* next = nullptr;

  // By alias string (bytes as unsigned), then by penalty.
  static int32_t compare(GeneratedAlias* a, GeneratedAlias* b);
};

class AliasSet;

// The aliases generated for one string, newest first.
class DastAliasResult {
 public:
  DastAliasResult() = default;
  virtual ~DastAliasResult();
  DastAliasResult(const DastAliasResult&) = delete;
  DastAliasResult& operator=(const DastAliasResult&) = delete;

  // Puts (alias, penalty) in front of the list; `alias` is kept as given, not copied. The new
  // count.
  virtual int add_alias(const char* alias, int32_t penalty);

  // Frees the list and sets the count to 0.
  void clean();
  // Frees the list (the count stays).
  void delete_alias_list();
  // Hands the list to the caller (who frees it with `delete` element by element) and empties
  // the result.
  GeneratedAlias* detach_aliases();
  // Appends `other`'s list behind this one; `other` ends empty.
  void merge_results(DastAliasResult* other);
  void add_original_string(const char* original);
  void add_original_frequency(int64_t frequency);
  // Moves every alias into `set` (see `AliasSet::add`); the result is empty afterwards. The
  // number of new nodes.
  int add_to_alias_set(AliasSet* set, StrAvlTree<int64_t>* values);

  GeneratedAlias* aliases = nullptr;
  int32_t count = 0;
};

// Distinct (alias string, penalty) pairs of a field. Each node heads a chain of the aliases with
// that pair, one per original string that produced it. The set owns every alias it holds.
// Nothing throws but allocation; failures come back by value.
class AliasSet {
 public:
  AliasSet() : tree(&GeneratedAlias::compare) {}
  ~AliasSet();
  AliasSet(const AliasSet&) = delete;
  AliasSet& operator=(const AliasSet&) = delete;

  // Takes `alias`: a new node when its pair is new (counted, and its string entered in
  // `values` with count 0 when absent, so that it becomes an entry of the field), else linked
  // into the node's chain right behind the head. 1 for a new node, 0 otherwise.
  [[nodiscard]] int add(GeneratedAlias* alias, StrAvlTree<int64_t>* values);

  // Numbers the nodes in order from `first`, sets the number on every alias of each chain and
  // builds both directions of the mapping: `alias_map` gets, under the storage id of each alias
  // string, the pairs (alias number, penalty); the result holds, per storage id 0..count of
  // `storage`, the alias numbers of that original string (null for none). Lists come from
  // `pool`. Empty (after an error line) when an alias or original string is not in `storage`.
  std::vector<AceBulk::List*> create_mapping(uint32_t first, const DastStringStorage* storage,
                                             AceBulk* pool, AVLMap<AceBulk::List*>* alias_map);

  // f(head) per node in order, the chain hanging from head->next.
  template <class F>
  int for_each_node(F&& f) const {
    return tree.for_each(f);
  }

  int32_t count = 0;
  AVLSet<GeneratedAlias*> tree;  // the cursor is the node found last, tried first
};

// A generator. Virtual operations in slot order after the destructor.
// Nothing throws but allocation; failures come back by value.
class DastAliasGenerator {
 public:
  DastAliasGenerator() = default;
  virtual ~DastAliasGenerator();
  DastAliasGenerator(const DastAliasGenerator&) = delete;
  DastAliasGenerator& operator=(const DastAliasGenerator&) = delete;

  // A new generator with the same configuration, for another thread; null when that fails.
  [[nodiscard]] virtual std::unique_ptr<DastAliasGenerator> clone() const = 0;
  // Adds the aliases of `text` to `result`; the number added, negative on failure.
  [[nodiscard]] virtual int generate_aliases(const char* text, DastAliasResult* result,
                                             AceReporter* reporter) = 0;
  // Opens the alias cache "<dir>/<name>.alias.cache": the number of cached strings, or -1 when
  // the generator keeps no cache (or the name is refused).
  [[nodiscard]] virtual int activate_cache(const char* dir, const char* name,
                                           AceReporter* reporter);
  // 0 when `text` is cached (its aliases are added to `result`), -1 otherwise.
  [[nodiscard]] virtual int alias_cache_lookup(const char* text, DastAliasResult* result);
  // 1 when the result was appended to the cache file; 0 when it was not (no file open for
  // appending, a TAB or line break in a string, a negative penalty, more than 256 aliases:
  // such a line would end every later reading); -1 without a cache.
  [[nodiscard]] virtual int cache(const char* text, DastAliasResult* result);
  // Sets the options: 0, or -1 after the generator's own report.
  [[nodiscard]] virtual int configure(const char* options, AceReporter* reporter) = 0;
  // Whether `generate_aliases` may run on several clones at once.
  virtual bool is_parallelizable() const = 0;

  // n bytes in the generator's arena.
  char* malloc_string(int64_t n) { return static_cast<char*>(arena.alloc(n)); }
  // A copy of `text` in the arena.
  char* copy_string(const char* text) { return arena.attach(text); }

  // Keys of the built-in generators.
  enum Key : int { FIRSTNAME = 0, LASTNAME = 1, EMAIL = 2, TELEPHONE = 3, STREET = 4 };
  static constexpr int kNumKeys = 5;
  // The key of a built-in generator's name (compared upper-cased), -1 for any other.
  [[nodiscard]] static int get_key(const char* name);

  // A configured generator for `config`, or null: no configuration, an unknown built-in name, a
  // scripted configuration without generate command or that no factory takes, or a scripted
  // configuration read from a file while scripts are not trusted (then the warning event names
  // `field`). A failing `configure` is reported by the generator and the generator returned.
  [[nodiscard]] static std::unique_ptr<DastAliasGenerator> factory(const AliasGenConfig* config,
                                                                   AceReporter* reporter,
                                                                   const char* field = nullptr);
  [[nodiscard]] static std::unique_ptr<DastAliasGenerator> create_generic_generator(
      const char* name, const char* options, AceReporter* reporter);
  [[nodiscard]] static std::unique_ptr<DastAliasGenerator> create_scripting_generator(
      const char* configure_cmd, const char* generate_cmd, const char* options,
      AceReporter* reporter);
  // No configuration, a built-in one and a scripted one that will not be created (untrusted)
  // are; a scripted one without generate command is not; otherwise the answer of the generator
  // the first factory makes, false when none does.
  static bool is_parallelizable(const AliasGenConfig* config);
  // The default options of a built-in generator; null for one not registered, and for an
  // unknown name after the warning event "Unrecognized Alias Generator: '%s'".
  [[nodiscard]] static const char* get_defaults(const char* name, AceReporter* reporter = nullptr);

  // Built-in generators register here when the library loads: a maker of an unconfigured
  // generator and its defaults text (kept by pointer). 0, or -1 for a key out of range.
  using NativeMaker = std::unique_ptr<DastAliasGenerator> (*)();
  [[nodiscard]] static int register_native(int key, NativeMaker make, const char* defaults);
  // The maker registered under `key`, null for none.
  static NativeMaker get_native(int key);

  // Whether scripted configurations read from files may run. Off until the host turns it on.
  static void set_trusted_scripts(bool on);
  static bool trusted_scripts();

  AceAttach arena;
};

// Base of the built-in generators: parallelizable, no cache.
class DastAliasGenericGenerator : public DastAliasGenerator {
 public:
  bool is_parallelizable() const override { return true; }
};

// The alias cache of a scripted generator: the cached results by original string and the file
// that new results are appended to (null unless writing is on). Strings live in `arena`.
// Nothing throws but allocation; failures come back by value.
class DastAliasGenCache {
 public:
  struct Entry {
    int32_t count;
    int32_t* penalties;
    const char** aliases;
  };
  static constexpr int kMaxAliases = 256;

  DastAliasGenCache() = default;
  // Flushes and closes the file.
  ~DastAliasGenCache();
  DastAliasGenCache(const DastAliasGenCache&) = delete;
  DastAliasGenCache& operator=(const DastAliasGenCache&) = delete;

  // Reads the lines of `stream` until the end or the first malformed line; the number of lines
  // stored. A string already cached keeps its first line.
  int read(FILE* stream);
  // Parses one line (without its line end) into the cache: 1 stored, 0 already cached, -1
  // malformed (nothing stored).
  [[nodiscard]] int add_line(const char* line, int64_t length);
  const Entry* find(const char* text);
  // Appends the line of `text` and `result` to the file: 1, or 0 when it would not read back
  // (a TAB or line break in a string, a negative penalty, more than kMaxAliases aliases) or
  // there is no file.
  [[nodiscard]] int append(const char* text, const DastAliasResult* result);

  StrAvlTree<Entry*> entries;
  AceAttach arena;
  FILE* out = nullptr;
  // Where the last `read` stopped: the bytes of the lines before the malformed one, that
  // line's number (0: none) and whether it lacked its line end (a write cut short).
  int64_t good_end = 0;
  int64_t bad_line = 0;
  bool bad_line_torn = false;
};

// Base of the generators of the script engines, with their alias cache and registration.
// Nothing throws but allocation; failures come back by value.
class DastAliasScriptingGenerator : public DastAliasGenerator {
 public:
  DastAliasScriptingGenerator();
  ~DastAliasScriptingGenerator() override;

  [[nodiscard]] int activate_cache(const char* dir, const char* name,
                                   AceReporter* reporter) override;
  [[nodiscard]] int alias_cache_lookup(const char* text, DastAliasResult* result) override;
  [[nodiscard]] int cache(const char* text, DastAliasResult* result) override;

  // Prepares the generator: 0 or -1.
  [[nodiscard]] virtual int init() = 0;
  // A new unconfigured generator of this kind for the commands, or null when this kind does not
  // handle them.
  [[nodiscard]] virtual std::unique_ptr<DastAliasScriptingGenerator> make(
      const char* configure_cmd, const char* generate_cmd) = 0;

  // A registration: the prototype is asked to `make` generators. The record and the prototype
  // belong to the engine and must live as long as they are registered.
  struct Factory {
    Factory* next = nullptr;
    DastAliasScriptingGenerator* prototype = nullptr;
    int priority = 0;
  };
  // Links `factory` behind every registered factory of equal or higher priority; a factory
  // already registered stays where it is. 0, or -1 for null or a factory without prototype.
  [[nodiscard]] static int register_factory(Factory* factory);
  // Unlinks `factory` (an engine being unloaded): 0, or -1 when it is not registered.
  [[nodiscard]] static int unregister_factory(Factory* factory);
  // The first generator a factory makes for the commands, unconfigured; null when none does.
  [[nodiscard]] static std::unique_ptr<DastAliasScriptingGenerator> factory(
      const char* configure_cmd, const char* generate_cmd);
  static bool is_parallelizable_scripting(const char* configure_cmd, const char* generate_cmd);

  DastAliasGenCache* get_cache() const { return cache_.get(); }

 private:
  std::unique_ptr<DastAliasGenCache> cache_;
};

// A scripted generator that stands for the one the factories make for a name (asked with no
// configure command and the name as generate command). Owns what it wraps.
// Nothing throws but allocation; failures come back by value.
class DastWrapAliasGenerator : public DastAliasScriptingGenerator {
 public:
  explicit DastWrapAliasGenerator(const char* name = nullptr);
  ~DastWrapAliasGenerator() override;

  // A new wrapper of the same name, initialised; null when `init` fails.
  [[nodiscard]] std::unique_ptr<DastAliasGenerator> clone() const override;
  [[nodiscard]] int generate_aliases(const char* text, DastAliasResult* result,
                                     AceReporter* reporter) override;
  [[nodiscard]] int configure(const char* options, AceReporter* reporter) override;
  // False without a wrapped generator.
  bool is_parallelizable() const override;
  // Keeps the first generator a factory makes for the name: 0; otherwise the warning event
  // "Could not initialize alias generator with name '%s': Factory returned null" and -1.
  [[nodiscard]] int init() override;
  // Always null: a wrapper is made by name, not by the factories.
  [[nodiscard]] std::unique_ptr<DastAliasScriptingGenerator> make(
      const char* configure_cmd, const char* generate_cmd) override;

  const std::string& name() const { return name_; }
  DastAliasScriptingGenerator* wrapped() const { return wrapped_.get(); }
  // Where `init` reports; null: the default reporter.
  AceReporter* reporter = nullptr;

 private:
  std::string name_;
  std::unique_ptr<DastAliasScriptingGenerator> wrapped_;
};
