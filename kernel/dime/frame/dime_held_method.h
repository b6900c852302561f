#pragma once
// How a strategy keeps the methods it holds in its own block: a held method is its 32-bit
// magic directly followed by the method's own blocks (no length word), and is read back by
// creating an empty method of that magic through the method registry and calling its `read`
// on the same file. A strategy reaches its held methods only through the method interface.
//
//   if (dime_save_held(file, filter.get(), "filterMethod->save(file)") < 0) return -1;
//   std::unique_ptr<DastBaseMethod> m = dime_read_held(file,
//       "filterMethod = MagicConstructor<DastBaseMethod>::produce(filter_magic)",
//       "filterMethod->read(file)");
//
// Reading is outside input: an unregistered magic, a method whose `read` fails or throws, and
// a block cut short all give null after an error line, and nothing is kept.
//
// `DimeHeldMethods` owns the methods a strategy holds (with the transforms their texts go
// through) and makes the calls every strategy passes on to them on each in order. It reads as
// the list it holds (`held[i]`, range-for, `size()`) and, for a strategy over one lead method,
// as a pointer to that method (`if (held)`, `held->eval(...)`, `held.get()`). A forwarded call
// reports nothing: it gives -1 at the first method that fails and asks no later one, and the
// strategy writes its own error line as it always did:
//
//   if (subMethods.release_snapshot() < 0)
//     return ACE_ERROR("subMethods[i]->release_snapshot()", -1, -1);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_snapshot.h"

class AceAttach;
class AceFile;
class AceFileMapMem;
class DastBaseMethod;
class TeraMap;
class TeraTransform;

// Nothing throws but allocation; failures come back by value.
class DimeHeldMethods {
 public:
  using Method = std::unique_ptr<DastBaseMethod>;
  using Transform = std::unique_ptr<TeraTransform>;

  DimeHeldMethods();
  // Holds `method` alone (none for null).
  explicit DimeHeldMethods(DastBaseMethod* method);
  ~DimeHeldMethods();
  DimeHeldMethods(DimeHeldMethods&&) noexcept;
  DimeHeldMethods& operator=(DimeHeldMethods&&) noexcept;
  // Holds `method` alone (none for null); what was held before is deleted.
  DimeHeldMethods& operator=(Method method);

  // --- Ownership ---------------------------------------------------------------------------
  // Takes over the methods and their transforms (none, or one a method; null entries allowed).
  void assign(std::vector<Method> methods, std::vector<Transform> transforms = {});
  // Deletes every method and transform; `reset` is the same for a one-method strategy.
  void clear();
  void reset() { clear(); }
  // Forgets them without deleting them (their other owner keeps them).
  void release();

  // --- The list ----------------------------------------------------------------------------
  size_t size() const { return methods_.size(); }
  bool empty() const { return methods_.empty(); }
  const Method& operator[](size_t i) const { return methods_[i]; }
  std::vector<Method>::const_iterator begin() const { return methods_.begin(); }
  std::vector<Method>::const_iterator end() const { return methods_.end(); }
  // The transform of method i, or null (none held, or out of range).
  const TeraTransform* transform(int i) const;
  int num_transforms() const { return static_cast<int>(transforms_.size()); }
  // One entry a method when transforms are held, else none.
  std::vector<const TeraTransform*> transform_list() const;

  // --- The lead method (the first) ---------------------------------------------------------
  explicit operator bool() const { return !methods_.empty(); }
  DastBaseMethod* get() const { return methods_.empty() ? nullptr : methods_.front().get(); }
  DastBaseMethod* operator->() const { return get(); }

  // --- Answers over every method -------------------------------------------------------------
  // The first map a method gives, in order; null when none gives one.
  const TeraMap* first_map() const;
  // The first text a method shows for `id`; null when none shows one.
  const char* first_shown(uint32_t id, AceAttach* arena) const;
  // True when every transform and every method is parallelizable (and for none).
  bool is_parallelizable() const;
  // True when every transform is parallelizable and every method makes on any thread.
  bool makes_on_any_thread() const;
  // True when every method is extendable (and for none).
  bool is_extendable() const;

  // --- Forwarded calls: -1 at the first method that fails -----------------------------------
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type);
  // Every method's; the call gives nothing back.
  void instant_ext_create();
  [[nodiscard]] int instant_ext_load();
  [[nodiscard]] int set_instant_enabled(bool on);
  [[nodiscard]] int set_from_limit(unsigned int first);
  // The sum of the methods' words.
  uint32_t snapshot_len() const;
  [[nodiscard]] int create_snapshot(SnapshotIter* iter) const;
  [[nodiscard]] int activate_snapshot(SnapshotIter* iter);
  [[nodiscard]] int release_snapshot();
  [[nodiscard]] int clean_snapshot(SnapshotIter* iter);

 private:
  std::vector<Method> methods_;
  std::vector<Transform> transforms_;
};

// Writes the magic of `method`, then its blocks. 0, or -1 after an error line naming
// `expression` (a null method or a failing `save`).
[[nodiscard]] int dime_save_held(AceFile* file, const DastBaseMethod* method,
                                 const char* expression);

// The method of the next magic, read; null after an error line naming `produce_expression`
// (no registration has the magic, the file ends) or `read_expression` (its `read` failed).
[[nodiscard]] std::unique_ptr<DastBaseMethod> dime_read_held(AceFile* file,
                                                             const char* produce_expression,
                                                             const char* read_expression);

// A transform by name for a strategy's constructor: the new transform; throws AceException
// with "Empty transform given!" for a null or empty name and "Invalid transform '%s' given!"
// for a name no transform takes.
[[nodiscard]] std::unique_ptr<TeraTransform> dime_named_transform(const char* name);

// The text a strategy hands its held methods for `text` under `transform`: its first
// '|'-separated alternative, in `arena`; the text itself without a transform.
const char* dime_transformed(const TeraTransform* transform, const char* text,
                             class AceAttach* arena);

// `path` with its suffix replaced by `ext` (`strext`), in `arena`, kept in the directory of
// `path`: null when the file name part of `path` is empty, "." or "..", or when the result
// would leave that directory. Files a build writes beside a field's word list are named so.
[[nodiscard]] const char* dime_sibling_path(const char* path, const char* ext, AceAttach* arena);
