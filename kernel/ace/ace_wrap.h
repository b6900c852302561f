#pragma once
// Persisted objects. Every class that is saved to a file derives from AceWrap: the base puts the
// version stamp in front of the class's own `save` output and offers the ways to store an object
// (a file, a caller's buffer, memory from a caller's allocator) and to load it (reading,
// mapping, mapping and locking, mapping and touching every page, or a buffer). An object loaded
// by mapping points into the mapping, so it keeps the file open until it is destroyed.
//
// A class that can be loaded by its tag alone registers a read factory with
// ACE_MAGIC_FACTORY(Class, "TAG") in its own .cpp; `AceWrap::factory` then offers a file to
// every registered class and the one that recognises the tag at the object's start reads it.

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_owned_array.h"

class AceMemPoint;
class AceReporter;

// Throws: save, save_with_magic, dump, size, copy, collect and memory_usage pass on what writing
// throws; load, read_checked, read_with_magic and factory never throw.
class AceWrap {
 public:
  // Load modes.
  static constexpr int kRead = 0;
  static constexpr int kMap = 1;
  static constexpr int kMapLock = 2;
  static constexpr int kMapTouch = 3;

  AceWrap() = default;
  // Releases the kept file (unmapping it) and the kept buffer.
  virtual ~AceWrap();
  AceWrap(const AceWrap&) = delete;
  AceWrap& operator=(const AceWrap&) = delete;

  // Reads the object's blocks from the current position; negative on failure. A class
  // registered with ACE_MAGIC_FACTORY lets no exception out of its `read`; a block that is
  // read inside its owner's file (such as a character map) may throw, and every reading entry
  // below catches that and returns its failure value.
  [[nodiscard]] virtual int read(AceFile* file) = 0;
  // `read`, with an AceException from inside turned into an error line and -1.
  [[nodiscard]] int read_checked(AceFile* file);
  // Writes the object's blocks; negative on failure.
  [[nodiscard]] virtual int save(AceFile* file) const = 0;

  // The version stamp, then `save`; `save`'s result.
  int save_with_magic(AceFile* file) const;
  // Writes the object to `path`; `save`'s result, -1 when the file cannot be created. A failed
  // save (negative result or exception) removes the partial file. With a reporter the object is
  // measured first and its size goes out as the progress scale; the sections' `mem_*` calls then
  // report how far the writing has got.
  [[nodiscard]] int dump(const char* path, AceReporter* reporter) const;
  // Bytes the object takes in a file, stamp included; -1 when `save` fails.
  [[nodiscard]] int64_t size() const;
  // The object's size accounting: the chain of points of its sections, measured as `size` does,
  // from the point `title` (position 0) to the point "END_OF_OBJECT" (the size). The caller owns
  // it (AceMemPoint::remove). Null after an error line for a null title or a failed `save`.
  [[nodiscard]] AceMemPoint* memory_usage(const char* title) const;
  // Writes the object into size + 1 bytes from `allocate`; the size, or -1.
  [[nodiscard]] int64_t copy(void* (*allocate)(int64_t size)) const;
  // Writes the object into the caller's buffer; the bytes written, or -1.
  [[nodiscard]] int64_t collect(void* buffer, int64_t length) const;
  // Loads the object from `path` in `load_mode` (kRead .. kMapTouch): `read`'s result, the
  // opening's code, or -5 to -8 for a wrong stamp, each with a reason kept as the call's
  // failure. Never throws for a bad file: a block that throws gives -1. A file that does not
  // open, bears a wrong stamp, or (for a class registered with ACE_MAGIC_FACTORY) does not read
  // on a fresh object of the class leaves the object as it was; a read that fails part-way on
  // an unregistered class leaves it as after construction. A load the object refuses
  // (`replace_refused`) gives -1 and leaves it as it was.
  [[nodiscard]] int load(const char* path, int load_mode, AceReporter* reporter);
  // Loads the object from a private copy of `buffer` (`length` <= 0: up to its NUL), kept for
  // the object's life. Fails by value as `load` does.
  [[nodiscard]] int read_with_magic(const void* buffer, int64_t length);
  // True when what the object holds may not be replaced now (others point into it), the reason
  // said through ace_refuse; `load` and `read_with_magic` then touch nothing, not even what an
  // earlier load kept.
  [[nodiscard]] virtual bool replace_refused(const char* call) const;

  // Reads the stamp and offers the file to every registered class; the object of the first one
  // that recognises it (its registered name through `name`), or null, also for a file that a
  // reader finds cut or corrupt (no exception).
  [[nodiscard]] static AceWrap* factory(AceFile* file, const char** name);
  // Reads `path` as a stream; the object only when its class is registered under `name` (any
  // class for a null name). The file is closed before returning.
  [[nodiscard]] static AceWrap* factory(const char* path, const char* name);
  // The owning forms of the two above.
  [[nodiscard]] static std::unique_ptr<AceWrap> factory_owned(AceFile* file, const char** name) {
    return std::unique_ptr<AceWrap>(factory(file, name));
  }
  [[nodiscard]] static std::unique_ptr<AceWrap> factory_owned(const char* path, const char* name) {
    return std::unique_ptr<AceWrap>(factory(path, name));
  }

  // Opens `path` on `file` in `load_mode` (kRead .. kMapTouch); the opening's code (reported),
  // -1 for another mode. Shared with loaders of blocks that are not AceWrap objects.
  [[nodiscard]] static int open_for_load(AceFile* file, const char* path, int load_mode,
                                         AceReporter* reporter);
  // Reads the version stamp: 0, -5 for fewer than 4 bytes, else `stamp_result`.
  [[nodiscard]] static int read_version_stamp(AceFile* file);
  // -4 - reason for a value read where the stamp belongs: -5 no persisted file, -6 second byte,
  // -7 format version, -8 fourth byte or byte order; -1 for the stamp itself.
  [[nodiscard]] static int stamp_result(unsigned int value);

  // The mapped file an object loaded by mapping keeps; null otherwise.
  [[nodiscard]] const AceFile* kept_file() const { return kept_file_.get(); }

 private:
  // A fresh object of this object's registered class; null when none is registered.
  [[nodiscard]] std::unique_ptr<AceWrap> fresh_of_class() const;
  // Reads `file` (past its stamp) on a fresh object of the class, then rewinds it to the same
  // place: 0, or the trial's failure with a reason for `path`. 0 at once for an unregistered
  // class.
  [[nodiscard]] int read_trial(AceFile* file, const char* path);
  // Empties the object after a failed load (by offering it bytes that are no block) and
  // releases what it kept of an earlier load; `rc`.
  [[nodiscard]] int fail_load(int rc);

  std::unique_ptr<AceFile> kept_file_;
  AceOwnedArray<char> kept_buffer_;
};

// The registration record of one persisted class. Records are static objects; each links
// itself in front of `factoryList` during static initialisation, so the list runs from the last
// registered class to the first and is only read afterwards.
template <class T>
struct MagicFactory {
  using ReadFunction = T* (*)(AceFile*);
  using CreateFunction = T* (*)();

  MagicFactory(ReadFunction read, CreateFunction create, const char* class_name)
      : next(factoryList), read_function(read), create_function(create), name(class_name) {
    factoryList = this;
  }

  // The same as AceWrap::factory(file, name).
  static T* produce(AceFile* file, const char** name);

  MagicFactory* next;
  ReadFunction read_function;
  CreateFunction create_function;
  const char* name;

  // Constant-initialised, so records in any translation unit may link in at any point of the
  // static initialisation.
  static MagicFactory* factoryList;
};

template <>
MagicFactory<AceWrap>* MagicFactory<AceWrap>::factoryList;

template <>
inline AceWrap* MagicFactory<AceWrap>::produce(AceFile* file, const char** name) {
  return AceWrap::factory(file, name);
}

// The read function of a class with tag `tag`: null, and the file untouched, unless the next
// 32-bit value is the tag's number; then a new object that has read itself. An object whose
// `read` fails (or throws) is deleted and null returned.
template <class Class>
[[nodiscard]] AceWrap* ace_magic_read(AceFile* file, const char* tag) {
  int next;
  try {
    next = file->preview_int();
  } catch (const AceException&) {
    return nullptr;  // fewer than 4 bytes left: not this class
  }
  if (next != magic_number(tag)) return nullptr;
  std::unique_ptr<Class> object(new Class());
  if (object->read_checked(file) < 0) return nullptr;
  return object.release();
}

// Registers `Class` (default-constructible, derived from AceWrap) under its run-time type name
// of a pointer ("P8TeraEdit" for TeraEdit), recognised by `tag`. Defines Classfactory_instance,
// Classfactory and ClassfactoryCreate.
#define ACE_MAGIC_FACTORY(Class, tag)                                                   \
  AceWrap* Class##factory(AceFile* file) {                                              \
    return ace_magic_read<Class>(file, tag);                                            \
  }                                                                                     \
  AceWrap* Class##factoryCreate() {                                                     \
    return new Class();                                                                 \
  }                                                                                     \
  MagicFactory<AceWrap> Class##factory_instance(&Class##factory, &Class##factoryCreate, \
                                                typeid(Class*).name())
