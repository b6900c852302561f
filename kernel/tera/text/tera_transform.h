#pragma once
// String transforms applied before text is mapped to tokens, indexed or compared. Every kind
// registers a prototype; `factory` makes a transform from its name ('A<B' chains: B first,
// then A), and a saved transform is its 32-bit magic followed by its own payload.

#include <memory>
#include <string>

class AceAttach;
class AceFile;

// Throws: `code` of a kind may throw AceException (each kind says which); read, save, make, factory
// and magic_read fail by value.
class TeraTransform {
 public:
  virtual ~TeraTransform() = default;
  // The transformed string in `arena`; null only for a null input, never for a text the kind
  // cannot transform. Kinds with several results may join them with "|" here, so callers take
  // a "|" in a result as part of the text.
  virtual char* code(const char* text, AceAttach* arena) const = 0;
  // Several results: by default an array of the one result; returns the count.
  virtual int code(const char* text, char*** results, AceAttach* arena) const;
  // A number the kind computes for a string; -1 for none.
  virtual int eval(const char* text) const;
  // The payload after the magic; 0 on success, negative on failure.
  [[nodiscard]] virtual int read(AceFile* file);
  [[nodiscard]] virtual int save(AceFile* file) const;
  virtual int magic() const = 0;
  // On a prototype: a new transform of this kind for `name`, or null when the kind does not
  // take the name. A null name gives the default instance that `read` fills.
  [[nodiscard]] virtual TeraTransform* make(const char* name, const char* encoding) = 0;
  // On a prototype: the names `make` takes, ", " between them, or what stands for them ("a Tcl
  // command ..."); empty for a kind that takes none. The factory lists them when it refuses.
  virtual std::string names() const;
  virtual TeraTransform* copy() const = 0;
  // 1 when the output is still text for a character map, 0 when it is final.
  virtual int needs_map() const;
  // 1 when one instance may serve several threads at once.
  virtual int is_parallelizable() const;

  // A new transform for `name` (caller owns it); null when no kind takes it, refused then with
  // the names allowed (ace_error.h, the thread's failure). A null encoding is "utf-8".
  [[nodiscard]] static TeraTransform* factory(const char* name, const char* encoding = "utf-8");
  // The owning form of `factory`.
  [[nodiscard]] static std::unique_ptr<TeraTransform> factory_owned(
      const char* name, const char* encoding = "utf-8") {
    return std::unique_ptr<TeraTransform>(factory(name, encoding));
  }
  // Writes the magic, then the payload; the result of `save`.
  [[nodiscard]] static int magic_save(const TeraTransform* transform, AceFile* file);
  [[nodiscard]] int magic_save(AceFile* file) const { return magic_save(this, file); }
  // Reads a magic and the payload of that kind; null for an unknown magic or a failed read,
  // also for data that ends early (no exception) and for chains nested too deep.
  [[nodiscard]] static TeraTransform* magic_read(AceFile* file);

  // Registration record of a prototype: records stand in descending order of priority, a new
  // one after every record of equal or higher priority. Kept as static objects.
  struct Factory {
    Factory(TeraTransform* prototype, int priority);
    TeraTransform* prototype;
    int priority;
    Factory* next = nullptr;
  };
  // First record of the process-wide list.
  static Factory* factories();

  // The library's resource directory (a private copy of the last value set; null when unset).
  // Safe from any thread: a returned pointer stays valid for the life of the process, also
  // when another thread sets a new directory.
  static const char* resource_path();
  static void set_resource_path(const char* path);
};

// 'A<B': `first` applied to the result of `second`. Owns both.
// Throws what its members' `code` throws; read, save and make fail by value.
class TeraChainTransform : public TeraTransform {
 public:
  TeraChainTransform(TeraTransform* first, TeraTransform* second)
      : first_(first), second_(second) {}
  ~TeraChainTransform() override = default;
  TeraChainTransform(const TeraChainTransform&) = delete;
  TeraChainTransform& operator=(const TeraChainTransform&) = delete;

  char* code(const char* text, AceAttach* arena) const override;
  int eval(const char* text) const override;
  // Both members, each as its magic and payload. A member that cannot be read gives -1, and so
  // does a chain nested more than 256 deep in chains.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "CHNX"
  // Chains are made by the factory only: null for every name; an empty chain for null.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  TeraTransform* copy() const override;
  int needs_map() const override;
  int is_parallelizable() const override;

  const TeraTransform* first() const { return first_.get(); }
  const TeraTransform* second() const { return second_.get(); }

 private:
  std::unique_ptr<TeraTransform> first_;
  std::unique_ptr<TeraTransform> second_;
};
