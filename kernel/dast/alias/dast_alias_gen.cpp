/*
 * Creates alias generators from configurations and collects what they generate. Built-in kinds
 * come from a table indexed by key, scripted ones from registered prototypes asked in priority
 * order; one recursive mutex guards both registries. Generated aliases travel as linked lists: a
 * DastAliasResult owns its elements until they are detached, merged or moved into an AliasSet,
 * which keeps equal pairs of alias and penalty together. Once the set is filled, create_mapping
 * numbers the pairs. A scripted generator can also have a text cache on disk, read when it is
 * activated and appended to afterwards.
 */
#include "kernel/dast/alias/dast_alias_gen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/frame/dast_names.h"
#include "kernel/dast/frame/dast_string_storage.h"

// ---------------------------------------------------------------------------------------------
// AliasGenConfig

namespace {

std::optional<std::string> opt(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

const char* c_str(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

bool is_empty(const std::optional<std::string>& text) {
  return !text || text->empty();
}

// One stored string; a string whose bytes hold a NUL before its end is refused, since the copy
// would silently lose the rest.
std::optional<std::string> read_string(AceFile* file, AceAttach* scratch) {
  // Peeked before get_string moves past it. The stored length counts the closing NUL, so "abc"
  // must come with 4.
  unsigned int length = static_cast<unsigned int>(file->preview_int());
  char* text = file->get_string(scratch);
  if (!text) return std::nullopt;
  if (std::strlen(text) + 1 != length)
    throw AceException("strlen(text) + 1 == length", "String with a NUL inside");
  return std::string(text);
}

}  // namespace

AliasGenConfig AliasGenConfig::assign(const char* type, const char* name, const char* options,
                                      const char* configure_cmd, const char* generate_cmd) {
  AliasGenConfig config;
  config.configure_cmd = opt(configure_cmd);
  config.generate_cmd = opt(generate_cmd);
  config.name = opt(name);
  config.options = opt(options);
  // Only the exact type "scripting" selects a script; a null or different type means a built-in
  // generator.
  config.native = !(type && std::strcmp(type, "scripting") == 0);
  return config;
}

std::unique_ptr<AliasGenConfig> AliasGenConfig::copy() const {
  return std::make_unique<AliasGenConfig>(*this);
}

int AliasGenConfig::write(AceFile* file) const {
  // The order of the four strings and the flag byte is the file format, and read takes them in the
  // same order. from_file is not written, because read sets it itself.
  file->put_string(c_str(configure_cmd));
  file->put_string(c_str(generate_cmd));
  file->put_string(c_str(name));
  file->put_string(c_str(options));
  file->put_char(native ? 1 : 0);
  return 0;
}

int AliasGenConfig::read(AceFile* file) {
  // Filled aside and moved over at the end, so a failure leaves an empty configuration, never a
  // half-read one.
  AliasGenConfig fresh;
  try {
    AceAttach scratch;
    fresh.configure_cmd = read_string(file, &scratch);
    fresh.generate_cmd = read_string(file, &scratch);
    fresh.name = read_string(file, &scratch);
    fresh.options = read_string(file, &scratch);
    char flag = file->get_char();
    if (flag != 0 && flag != 1) {
      *this = AliasGenConfig{};
      return ACE_ERROR("flag == 0 || flag == 1", -1, -1);
    }
    fresh.native = flag == 1;
  } catch (const AceException&) {
    *this = AliasGenConfig{};
    return ACE_ERROR("fresh.read(file)", -1, -1);
  }
  // Tells factory that the commands came out of a file; it then creates the script only while
  // trusted_scripts() is on.
  fresh.from_file = true;
  *this = std::move(fresh);
  return 0;
}

bool AliasGenConfig::operator==(const AliasGenConfig& other) const {
  // from_file is left out on purpose of equality: a configuration read from a file equals one
  // assigned with the same values.
  return configure_cmd == other.configure_cmd && generate_cmd == other.generate_cmd &&
         name == other.name && options == other.options && native == other.native;
}

// ---------------------------------------------------------------------------------------------
// Results and the alias set

int32_t GeneratedAlias::compare(GeneratedAlias* a, GeneratedAlias* b) {
  // Alias text first, then penalty: ("bob", 2) goes before ("bob", 5). The penalties are compared,
  // not subtracted, so extreme values cannot overflow.
  int c = std::strcmp(a->alias, b->alias);
  if (c != 0) return c < 0 ? -1 : 1;
  return a->penalty < b->penalty ? -1 : a->penalty > b->penalty ? 1 : 0;
}

DastAliasResult::~DastAliasResult() {
  delete_alias_list();
}

int DastAliasResult::add_alias(const char* alias, int32_t penalty) {
  auto* element = new GeneratedAlias;
  // Only the pointer is kept, so the text must outlive the element. Elements go in at the front:
  // adding A and then B lists B, A.
  element->alias = alias;
  element->penalty = penalty;
  element->next = aliases;
  aliases = element;
  return ++count;
}

void DastAliasResult::clean() {
  delete_alias_list();
  count = 0;
}

void DastAliasResult::delete_alias_list() {
  // Leaves count as it is; clean resets it for a result that is used again.
  while (aliases) {
    GeneratedAlias* next = aliases->next;
    delete aliases;
    aliases = next;
  }
}

GeneratedAlias* DastAliasResult::detach_aliases() {
  // The caller now owns the whole list and has to delete its elements.
  GeneratedAlias* list = aliases;
  aliases = nullptr;
  count = 0;
  return list;
}

void DastAliasResult::merge_results(DastAliasResult* other) {
  // Merging a result into itself would link its last element back to its first and close the list
  // into a ring.
  if (!other || other == this) return;
  // Walks the links and not the elements, so an empty list needs no case of its own: the tail is
  // then `aliases` itself.
  GeneratedAlias** tail = &aliases;
  while (*tail) tail = &(*tail)->next;
  *tail = other->aliases;
  count += other->count;
  other->aliases = nullptr;
  other->count = 0;
}

void DastAliasResult::add_original_string(const char* original) {
  // All elements share the one pointer, so the original text must outlive them. create_mapping
  // looks it up later.
  for (GeneratedAlias* a = aliases; a; a = a->next) a->original = original;
}

void DastAliasResult::add_original_frequency(int64_t frequency) {
  for (GeneratedAlias* a = aliases; a; a = a->next) a->frequency = frequency;
}

int DastAliasResult::add_to_alias_set(AliasSet* set, StrAvlTree<int64_t>* values) {
  int added = 0;
  while (aliases) {
    GeneratedAlias* alias = aliases;
    // Step on before the call, because add overwrites the element's next link.
    aliases = alias->next;
    int rc = set->add(alias, values);
    // After a failure the set has not taken the element, so it is deleted here. An element whose
    // pair was already known adds 0 to the sum but belongs to the set all the same.
    if (rc < 0)
      delete alias;
    else
      added += rc;
  }
  count = 0;
  return added;
}

AliasSet::~AliasSet() {
  // Each tree key is the head of a chain of elements with the same pair, so the whole chain has to
  // be freed with it.
  tree.remove([](GeneratedAlias* head) {
    while (head) {
      GeneratedAlias* next = head->next;
      delete head;
      head = next;
    }
    return 0;
  });
}

int AliasSet::add(GeneratedAlias* alias, StrAvlTree<int64_t>* values) {
  alias->next = nullptr;
  // One descent: the node of the pair, linked now when the pair is new (then it holds `alias`).
  AVLSet<GeneratedAlias*>::Node* node = tree.cursor;
  // When the cursor already stands on an equal pair, the tree is not searched at all.
  if (!node || GeneratedAlias::compare(node->key, alias) != 0) node = tree.insert(alias);
  if (!node) return ACE_ERROR("node = tree.insert(alias)", -1, -1);
  // The pair was there before. The new element goes in right behind the head, because the head is
  // the tree's key and has to stay first: A, B with C added becomes A, C, B. Neither count nor
  // `values` changes, as both follow distinct pairs.
  if (node->key != alias) {
    GeneratedAlias* head = node->key;
    alias->next = head->next;
    head->next = alias;
    return 0;
  }
  ++count;
  if (values) values->insert(alias->alias);  // a new key holds 0; an existing count stays
  return 1;
}

std::vector<AceBulk::List*> AliasSet::create_mapping(uint32_t first,
                                                     const DastStringStorage* storage,
                                                     AceBulk* pool,
                                                     AVLMap<AceBulk::List*>* alias_map) {
  // Numbers the distinct pairs upwards from `first` and records each number under its alias and
  // its originals. With first = 10, the pairs ("bob", 2) and ("bob", 5), both made from "robert",
  // add 10, 2, 11, 5 to the list of "bob" in alias_map, and 10 and 11 to the returned list of
  // "robert". An empty vector means failure; what went into alias_map before the failure stays
  // there.
  if (!storage || !pool || !alias_map) {
    ACE_ERROR("storage && pool && alias_map", -1, -1);
    return {};
  }
  // Added in 64 bits, since a 32-bit sum could wrap and pass: 4294967295 + 1 would become 0.
  if (static_cast<uint64_t>(first) + static_cast<uint64_t>(count) > UINT32_MAX) {
    ACE_ERROR("first + count <= UINT32_MAX", -1, -1);
    return {};
  }
  const int64_t limit = storage->count();
  // Indexed directly by string id, with both 0 and `limit` allowed, hence the extra slot.
  std::vector<AceBulk::List*> lists(static_cast<size_t>(limit) + 1, nullptr);
  uint32_t number = first;
  auto id_of = [&](const char* text) {
    int64_t id = storage->get_id(text);
    // An id beyond the limit becomes -1 like an unknown text, so it can never index past the end
    // of `lists`.
    return id >= 0 && id <= limit ? id : -1;
  };
  int rc = tree.for_each([&](GeneratedAlias* head) {
    int64_t alias_id = id_of(head->alias);
    if (alias_id < 0) return ACE_ERROR("alias_id = storage->get_id(head->alias)", -1, -1);
    AceBulk::List*& pairs = (*alias_map)[alias_id];
    // Number and penalty go in as a pair, so a reader has to take this list two values at a time.
    if (!pool->inc(&pairs, number) || !pool->inc(&pairs, static_cast<uint32_t>(head->penalty)))
      return ACE_ERROR("pool->inc(&pairs, ...)", -1, -1);
    // Elements that share a pair share its number, even when they come from different originals;
    // each original's list receives it.
    for (GeneratedAlias* a = head; a; a = a->next) {
      a->alias_number = static_cast<int32_t>(number);
      int64_t original_id = id_of(a->original);
      if (original_id < 0) return ACE_ERROR("original_id = storage->get_id(a->original)", -1, -1);
      if (!pool->inc(&lists[static_cast<size_t>(original_id)], number))
        return ACE_ERROR("pool->inc(&lists[original_id], number)", -1, -1);
    }
    ++number;
    return 0;
  });
  if (rc < 0) {
    ACE_ERROR("rc = tree.for_each(...)", rc, -1);
    return {};
  }
  return lists;
}

// ---------------------------------------------------------------------------------------------
// Generators: registries and creation

namespace {

// One built-in kind. A null `make` marks a key that has no generator registered.
struct NativeKind {
  DastAliasGenerator::NativeMaker make = nullptr;
  const char* defaults = nullptr;
};

// Recursive: a prototype's `make` may itself look at the registry.
std::recursive_mutex& registry_mutex() {
  // Created on first use, so it is ready even when a static initializer in another source file
  // registers something.
  static std::recursive_mutex mutex;
  return mutex;
}

NativeKind natives[DastAliasGenerator::kNumKeys];
// Highest priority first, linked through the factories' own next fields. The list does not own
// them, so a factory must stay alive until it is unregistered.
DastAliasScriptingGenerator::Factory* factory_head = nullptr;
// Atomic because it is read and set without the registry mutex.
std::atomic<bool> scripts_trusted{false};

NativeKind native_of(int key) {
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  // Returns a copy, so the caller works on it with the lock released. A key out of range, such as
  // the -1 of get_key, gives an empty kind.
  return key >= 0 && key < DastAliasGenerator::kNumKeys ? natives[key] : NativeKind{};
}

// The position is the key. The names must stay upper case, because get_key raises only the
// caller's letters.
const char* const kKeyNames[DastAliasGenerator::kNumKeys] = {"FIRSTNAME", "LASTNAME", "EMAIL",
                                                             "TELEPHONE", "STREET"};

}  // namespace

DastAliasGenerator::~DastAliasGenerator() = default;

int DastAliasGenerator::activate_cache(const char*, const char*, AceReporter*) {
  // A generator without a cache answers -1 to all three cache calls; for a lookup, that is also
  // the answer to a miss in a scripted generator's cache.
  return -1;
}
int DastAliasGenerator::alias_cache_lookup(const char*, DastAliasResult*) {
  return -1;
}
int DastAliasGenerator::cache(const char*, DastAliasResult*) {
  return -1;
}

int DastAliasGenerator::get_key(const char* name) {
  if (!name) return -1;
  for (int key = 0; key < kNumKeys; ++key) {
    const char* k = kKeyNames[key];
    const char* n = name;
    while (*k && *n && std::toupper(static_cast<unsigned char>(*n)) == *k) ++k, ++n;
    // Both texts must end together: "email" gives 2, while "emails" and "ema" match nothing.
    if (!*k && !*n) return key;
  }
  return -1;
}

int DastAliasGenerator::register_native(int key, NativeMaker make, const char* defaults) {
  if (key < 0 || key >= kNumKeys) return ACE_ERROR("key >= 0 && key < kNumKeys", -1, -1);
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  // Registering a key again replaces its kind. `defaults` is kept as a pointer, so the text must
  // stay valid.
  natives[key] = NativeKind{make, defaults};
  return 0;
}

DastAliasGenerator::NativeMaker DastAliasGenerator::get_native(int key) {
  return native_of(key).make;
}

void DastAliasGenerator::set_trusted_scripts(bool on) {
  scripts_trusted.store(on);
}
bool DastAliasGenerator::trusted_scripts() {
  return scripts_trusted.load();
}

const char* DastAliasGenerator::get_defaults(const char* name, AceReporter* reporter) {
  int key = get_key(name);
  if (key < 0) {
    AceReporter::of(reporter ? reporter : AceReporter::use_default())
        ->ev_wprintf("Unrecognized Alias Generator: '%s'\n", name ? name : "(null)");
    return nullptr;
  }
  // A null from here means a known kind without default options, and unlike an unknown name it is
  // not reported.
  return native_of(key).defaults;
}

std::unique_ptr<DastAliasGenerator> DastAliasGenerator::create_generic_generator(
    const char* name, const char* options, AceReporter* reporter) {
  NativeMaker make = native_of(get_key(name)).make;
  if (!make) return nullptr;
  std::unique_ptr<DastAliasGenerator> generator = make();
  // A failing configure is reported by the generator, which is still handed out.
  if (generator) (void)generator->configure(options ? options : "", reporter);
  return generator;
}

std::unique_ptr<DastAliasGenerator> DastAliasGenerator::create_scripting_generator(
    const char* configure_cmd, const char* generate_cmd, const char* options,
    AceReporter* reporter) {
  // Only the generate command is required; the configure command may be null and is passed on to
  // the prototypes as it is.
  if (!generate_cmd || !*generate_cmd) return nullptr;
  std::unique_ptr<DastAliasScriptingGenerator> generator =
      DastAliasScriptingGenerator::factory(configure_cmd, generate_cmd);
  // As for the built-in kinds: reported by the generator, which is still handed out.
  if (generator) (void)generator->configure(options ? options : "", reporter);
  return generator;
}

std::unique_ptr<DastAliasGenerator> DastAliasGenerator::factory(const AliasGenConfig* config,
                                                                AceReporter* reporter,
                                                                const char* field) {
  if (!config) return nullptr;
  if (config->native)
    return create_generic_generator(c_str(config->name), c_str(config->options), reporter);
  // Asked before any prototype is handed the commands, so a script from an untrusted file never
  // reaches one.
  if (config->from_file && !trusted_scripts()) {
    AceReporter::of(reporter ? reporter : AceReporter::use_default())
        ->ev_wprintf(
            "Scripted alias generator of field '%s' comes from a file and scripts are not "
            "trusted: the field gets no alias generator\n",
            field ? field : "(unnamed)");
    return nullptr;
  }
  return create_scripting_generator(c_str(config->configure_cmd), c_str(config->generate_cmd),
                                    c_str(config->options), reporter);
}

bool DastAliasGenerator::is_parallelizable(const AliasGenConfig* config) {
  // No configuration means no generator, and so nothing that would stand in the way of parallel
  // work.
  if (!config || config->native) return true;
  if (is_empty(config->generate_cmd)) return false;
  // Such a configuration yields no generator, and the engines are not even asked.
  if (config->from_file && !trusted_scripts()) return true;
  return DastAliasScriptingGenerator::is_parallelizable_scripting(c_str(config->configure_cmd),
                                                                  c_str(config->generate_cmd));
}

// ---------------------------------------------------------------------------------------------
// Scripted generators: factories and the alias cache

DastAliasScriptingGenerator::DastAliasScriptingGenerator() = default;
DastAliasScriptingGenerator::~DastAliasScriptingGenerator() = default;

int DastAliasScriptingGenerator::register_factory(Factory* factory) {
  if (!factory || !factory->prototype) return ACE_ERROR("factory && factory->prototype", -1, -1);
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  // A factory is its own list node, and linking it twice would damage the list. A repeated
  // registration therefore changes nothing and still succeeds.
  for (Factory* f = factory_head; f; f = f->next)
    if (f == factory) return 0;
  // The >= puts a newcomer behind those of equal priority: with 10 and 5 in the list, another 5
  // goes last, so the earlier registration is asked first.
  Factory** slot = &factory_head;
  while (*slot && (*slot)->priority >= factory->priority) slot = &(*slot)->next;
  factory->next = *slot;
  *slot = factory;
  return 0;
}

int DastAliasScriptingGenerator::unregister_factory(Factory* factory) {
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  for (Factory** slot = &factory_head; *slot; slot = &(*slot)->next) {
    if (*slot == factory) {
      *slot = factory->next;
      factory->next = nullptr;
      return 0;
    }
  }
  return -1;
}

std::unique_ptr<DastAliasScriptingGenerator> DastAliasScriptingGenerator::factory(
    const char* configure_cmd, const char* generate_cmd) {
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  // The first prototype that returns a generator wins; null means that it declines these commands.
  // The lock is held while make runs, which is why the mutex has to be recursive.
  for (Factory* f = factory_head; f; f = f->next) {
    std::unique_ptr<DastAliasScriptingGenerator> made =
        f->prototype->make(configure_cmd, generate_cmd);
    if (made) return made;
  }
  return nullptr;
}

bool DastAliasScriptingGenerator::is_parallelizable_scripting(const char* configure_cmd,
                                                              const char* generate_cmd) {
  // Builds a generator just to ask it and drops it again, so this costs as much as a creation.
  std::unique_ptr<DastAliasScriptingGenerator> made = factory(configure_cmd, generate_cmd);
  return made && made->is_parallelizable();
}

namespace {

// A whole non-negative decimal number that fits 32 bits, or -1.
int32_t parse_penalty(const char* text, size_t length) {
  // Ten digits are enough for INT32_MAX and cannot overflow the 64-bit value: 2147483647 passes,
  // 2147483648 gives -1.
  if (length == 0 || length > 10) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

bool fits_one_field(const char* text) {
  // A tab would split the field and a line break would end the line when the cache file is read
  // back.
  return text && !std::strpbrk(text, "\t\r\n");
}

}  // namespace

DastAliasGenCache::~DastAliasGenCache() {
  // Closing also writes out the lines that are still in the stream's buffer.
  if (out) std::fclose(out);
}

int DastAliasGenCache::add_line(const char* line, int64_t length) {
  // Takes one line without its line end: the original, then alias and penalty by turns, all split
  // by tabs. Returns 1 for a stored line, 0 for an original already known and -1 for a malformed
  // line. A NUL is refused because the texts are used as C strings, which would end there.
  if (length < 0 || std::memchr(line, '\0', static_cast<size_t>(length))) return -1;
  const char* end = line + length;
  // Field boundaries: at most 1 + 2 * kMaxAliases fields.
  const char* starts[1 + 2 * kMaxAliases];
  size_t lengths[1 + 2 * kMaxAliases];
  int fields = 0;
  for (const char* p = line;;) {
    // Checked before the write, so the two arrays cannot be overrun.
    if (fields == 1 + 2 * kMaxAliases) return -1;
    const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
    const char* stop = tab ? tab : end;
    starts[fields] = p;
    lengths[fields++] = static_cast<size_t>(stop - p);
    if (!tab) break;
    p = tab + 1;
  }
  // The total must be odd. "bob", "rob", "1", "bobby", "4" are five fields and give two aliases,
  // with the penalties at 2 and 4. The original alone is valid too and records that the text has
  // no aliases.
  if (fields % 2 == 0) return -1;
  int32_t count = (fields - 1) / 2;
  int32_t penalties[kMaxAliases];
  // All penalties are parsed before anything is taken from the arena, so a refused line leaves
  // nothing behind.
  for (int32_t i = 0; i < count; ++i) {
    penalties[i] = parse_penalty(starts[2 + 2 * i], lengths[2 + 2 * i]);
    if (penalties[i] < 0) return -1;
  }
  std::string original(starts[0], lengths[0]);
  // The first line for an original wins; later ones are skipped without being an error.
  if (entries.get(original.c_str())) return 0;
  auto* entry = static_cast<Entry*>(arena.alloc(sizeof(Entry)));
  entry->count = count;
  // At least one slot, so that an entry without aliases does not ask for an empty array.
  entry->penalties = arena.alloc_array<int32_t>(count > 0 ? count : 1);
  entry->aliases = arena.alloc_array<const char*>(count > 0 ? count : 1);
  for (int32_t i = 0; i < count; ++i) {
    entry->penalties[i] = penalties[i];
    entry->aliases[i] = arena.attach(starts[1 + 2 * i], static_cast<int64_t>(lengths[1 + 2 * i]));
  }
  entries.insert(original.c_str())->value = entry;
  return 1;
}

int DastAliasGenCache::read(FILE* stream) {
  char* line = nullptr;
  size_t capacity = 0;
  int stored = 0;
  good_end = 0;
  bad_line = 0;
  bad_line_torn = false;
  for (int64_t number = 1;; ++number) {
    ssize_t read = getline(&line, &capacity, stream);
    if (read < 0) break;
    ssize_t n = read;
    bool terminated = n > 0 && line[n - 1] == '\n';
    if (terminated) --n;
    // Lines that end in a carriage return and a line feed are accepted as well.
    if (n > 0 && line[n - 1] == '\r') --n;
    int rc = add_line(line, n);
    // Reading stops at the first malformed line. Torn means that it has no line end, which only
    // the last line of a file can lack.
    if (rc < 0) {
      bad_line = number;
      bad_line_torn = !terminated;
      break;
    }
    stored += rc;
    // Counts raw bytes, line end included, so it is the file offset just behind the last good
    // line; activate_cache cuts the file there. After "bob", "rob", "1" with tabs and a line feed
    // it is 10.
    good_end += read;
  }
  std::free(line);
  return stored;
}

const DastAliasGenCache::Entry* DastAliasGenCache::find(const char* text) {
  return text ? entries.get(text) : nullptr;
}

int DastAliasGenCache::append(const char* text, const DastAliasResult* result) {
  // Whatever add_line could not read back in full is left out. All checks come before the first
  // write, so a refused result leaves no partial line.
  if (!out || !fits_one_field(text)) return 0;
  if (result->count > kMaxAliases) return 0;
  for (const GeneratedAlias* a = result->aliases; a; a = a->next)
    if (!fits_one_field(a->alias) || a->penalty < 0) return 0;
  std::fputs(text, out);
  for (const GeneratedAlias* a = result->aliases; a; a = a->next)
    std::fprintf(out, "\t%s\t%d", a->alias, a->penalty);
  std::fputc('\n', out);
  // Only the file gets the line. `entries` is unchanged, so find does not see it until a cache is
  // activated from the file again.
  return 1;
}

int DastAliasScriptingGenerator::activate_cache(const char* dir, const char* name,
                                                AceReporter* reporter) {
  // The name becomes part of the path, so it is checked before the path is built.
  if (dast_check_name(name, -1, "alias cache", reporter) < 0) return -1;
  std::string path = dir && *dir ? std::string(dir) + "/" : std::string();
  path += name;
  path += ".alias.cache";

  auto fresh = std::make_unique<DastAliasGenCache>();
  // A file that cannot be opened just gives an empty cache.
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    fresh->read(in);
    std::fclose(in);
  }
  ACE_TRACE(write_cache, "ALIAS_GEN_WRITE_CACHE");
  const bool writing = AceTracer::load(write_cache) != 0;
  // Lines appended behind a malformed line would never be read again, so such a file only
  // answers. A malformed last line without its line end is an append cut short: it is dropped.
  const bool frozen = fresh->bad_line > 0 && (!fresh->bad_line_torn || !writing);
  if (fresh->bad_line > 0 && frozen) {
    AceReporter::of(reporter)->ev_wprintf(
        "Alias cache file '%s': line %lld is malformed; it and the lines after it are not "
        "used%s\n",
        path.c_str(), static_cast<long long>(fresh->bad_line),
        writing ? " and nothing is appended" : "");
  }
  if (writing && !frozen) {
    // Appends to the file, or creates it; never through a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Cuts the torn line off, so the next append starts on a fresh line.
    if (fd >= 0 && fresh->bad_line > 0 && ftruncate(fd, fresh->good_end) != 0) {
      // close may change errno, and the message below prints the reason of the failed truncation.
      int error = errno;
      ::close(fd);
      fd = -1;
      errno = error;
    }
    // Without a descriptor `out` stays null: append then writes nothing, while lookups go on
    // working.
    if (fd < 0) {
      AceReporter::of(reporter)->ev_wprintf("Cannot open alias cache file '%s' for writing: %s\n",
                                            path.c_str(), std::strerror(errno));
    } else {
      // A last line without its line end must not swallow the first appended one.
      struct stat st {};
      char last = '\n';
      // A complete last line may lack just its line end, which read accepts. The file is open for
      // reading as well because of this one byte; O_APPEND still sends all writes to the end.
      if (fstat(fd, &st) == 0 && st.st_size > 0) {
        if (pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
      }
      // From here the stream owns the descriptor and closes it; only when fdopen fails is it
      // closed by hand.
      fresh->out = fdopen(fd, "ab");
      if (!fresh->out) {
        ::close(fd);
      } else if (last != '\n') {
        std::fputc('\n', fresh->out);
      }
    }
  }
  // Frees an earlier cache and closes its file. Aliases that lookups took from it point into its
  // storage, so results holding them must be finished with by now.
  cache_ = std::move(fresh);
  return cache_->entries.count;
}

int DastAliasScriptingGenerator::alias_cache_lookup(const char* text, DastAliasResult* result) {
  if (!cache_) return -1;
  const DastAliasGenCache::Entry* entry = cache_->find(text);
  // A miss gives -1, just like having no cache. 0 with nothing added is a hit too: the text is
  // known to have no aliases.
  if (!entry) return -1;
  // Backwards, so that the result lists the aliases in the order the line (and thus the
  // generator's result that was cached) has them.
  for (int32_t i = entry->count - 1; i >= 0; --i)
    result->add_alias(entry->aliases[i], entry->penalties[i]);
  return 0;
}

int DastAliasScriptingGenerator::cache(const char* text, DastAliasResult* result) {
  if (!cache_) return -1;
  // Gives 1 when a line was written and 0 when the result was left out or the file is not open for
  // writing.
  return cache_->append(text, result);
}

// ---------------------------------------------------------------------------------------------
// DastWrapAliasGenerator

DastWrapAliasGenerator::DastWrapAliasGenerator(const char* name) : name_(name ? name : "") {}

DastWrapAliasGenerator::~DastWrapAliasGenerator() = default;

std::unique_ptr<DastAliasGenerator> DastWrapAliasGenerator::clone() const {
  auto copy = std::make_unique<DastWrapAliasGenerator>(name_.c_str());
  // Set before init, which reports a failure through it. The copy finds its wrapped generator anew
  // by name, and options given to configure are not carried over.
  copy->reporter = reporter;
  if (copy->init() < 0) return nullptr;
  return copy;
}

int DastWrapAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                             AceReporter* rep) {
  // The constructor only stores the name, so init must have succeeded before this or configure is
  // called.
  if (!wrapped_) return ACE_ERROR("wrapped_", -1, -1);
  return wrapped_->generate_aliases(text, result, rep);
}

int DastWrapAliasGenerator::configure(const char* options, AceReporter* rep) {
  if (!wrapped_) return ACE_ERROR("wrapped_", -1, -1);
  return wrapped_->configure(options, rep);
}

bool DastWrapAliasGenerator::is_parallelizable() const {
  return wrapped_ && wrapped_->is_parallelizable();
}

int DastWrapAliasGenerator::init() {
  // The name takes the place of the generate command, with no configure command, and the
  // prototypes decide whether they know it.
  wrapped_ = DastAliasScriptingGenerator::factory(nullptr, name_.c_str());
  if (wrapped_) return 0;
  AceReporter::of(reporter ? reporter : AceReporter::use_default())
      ->ev_wprintf("Could not initialize alias generator with name '%s': Factory returned null\n",
                   name_.c_str());
  return -1;
}

std::unique_ptr<DastAliasScriptingGenerator> DastWrapAliasGenerator::make(const char*,
                                                                          const char*) {
  // As a prototype this class declines all commands, so the search in factory passes over it and
  // init cannot end up wrapping another wrapper.
  return nullptr;
}
