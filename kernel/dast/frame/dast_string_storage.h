#pragma once
// The strings of a base field by id: shows a record's value, finds the id of a string and
// compares two values in the field's collation. Three forms:
//
//   kind 1  indexed  a string table (`TeraIndex`), owned
//   kind 2  numeric  one number per id in a packed bit array (`AceBits`), owned, shown as
//                    decimal text
//   kind 3  method   nothing kept here: the field's matching method shows an id (not owned)
//
// Kind 0 is a storage with nothing in it. Saved as the kind, the count and the table's or the
// bit array's block; a method-form storage is read back with the method passed to `read`. A
// failed read leaves the storage as after default construction.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_bits.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_collation.h"

class AceAttach;
class AceFile;
class DastBaseMethod;

// Throws: save passes on what writing throws; the rest fails by value.
class DastStringStorage {
 public:
  enum Kind : int { NONE = 0, INDEXED = 1, NUMERIC = 2, METHOD = 3 };

  DastStringStorage() = default;
  // Takes the table; count = its number of strings. A null table gives kind 0.
  explicit DastStringStorage(std::unique_ptr<TeraIndex> index);
  // Takes the array; count = its length. A null array gives kind 0.
  explicit DastStringStorage(std::unique_ptr<AceBits> numbers);
  // Shows ids through `method`, which must outlive the storage.
  DastStringStorage(DastBaseMethod* method, int count);
  DastStringStorage(const DastStringStorage&) = delete;
  DastStringStorage& operator=(const DastStringStorage&) = delete;
  // Takes the other's contents; the other is left empty.
  DastStringStorage& operator=(DastStringStorage&& other) noexcept;

  // A table of the file's lines sorted under "ascii"; null after an error line.
  [[nodiscard]] static std::unique_ptr<DastStringStorage> create_array_storage(const char* path);
  // n + 1 zero numbers each as wide as `largest` needs.
  [[nodiscard]] static std::unique_ptr<DastStringStorage> create_numeric_storage(uint64_t largest,
                                                                                 int64_t n);

  // The string of `id`: the table's, the number as decimal text (in `arena`) or the method's
  // display string; null for an unknown id and for kind 0.
  [[nodiscard]] const char* get_string(uint32_t id, AceAttach* arena) const;
  // The same, copied into `arena`.
  const char* get_string_copy(uint32_t id, AceAttach* arena) const;
  // `TeraIndex::load_lines` of the table; the other kinds read nothing worth it (0).
  uint32_t load_strings(const uint32_t* ids, int n, int step) const {
    return kind_ == INDEXED && index_ ? index_->load_lines(ids, n, step) : 0;
  }
  // 0 for null and ""; kind 1 the table's search (its interval search with `bound` for a
  // nonzero mode), kind 2 the array's search for the number (-1 for a text that is none);
  // -1 for the other kinds.
  [[nodiscard]] int64_t get_id(const char* text, int mode = 0, int bound = 0) const;
  // Null sorts last (a null a gives 1 against a string, 0 against null). Kind 1 with a
  // collation compares by it, other non-numeric storage by "ascii"; the numeric form by value,
  // texts that are no number first. `limit` as the collations take it. Negative, 0 or positive.
  int compare(const char* a, const char* b, int limit = 0) const;
  TeraCollation* get_collation() const { return index_ ? index_->get_collation() : nullptr; }
  // Kind 2: the number of `id`; -1 otherwise.
  [[nodiscard]] int64_t get_count_weight(uint32_t id) const;
  // Raises the count to `id` when larger, then stores the string (kind 1) or its number
  // (kind 2; a text that is no number stores 0). -1 for the other kinds, for an id outside the
  // bit array and for a number wider than it.
  [[nodiscard]] int add_entry(uint32_t id, const char* text);

  // Kind, count, then the table's or the array's block. 0.
  [[nodiscard]] int save(AceFile* file) const;
  // Kind, count, then the kind's block; kind 3 takes `method`. -1 (reported) for an unknown
  // kind, a count that does not fit the block read and a method form without method.
  [[nodiscard]] int read(AceFile* file, DastBaseMethod* method);

  int kind() const { return kind_; }
  int count() const { return count_; }
  const TeraIndex* index() const { return index_.get(); }
  const AceBits* numbers() const { return numbers_.get(); }
  DastBaseMethod* method() const { return method_; }

 private:
  void reset();

  std::unique_ptr<TeraIndex> index_;
  std::unique_ptr<AceBits> numbers_;
  DastBaseMethod* method_ = nullptr;
  int kind_ = NONE;
  int count_ = 0;
  // Compares when the table has no collation.
  TeraAscii fallback_;
};
