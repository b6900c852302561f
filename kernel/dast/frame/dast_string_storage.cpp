/*
 * Maps ids to texts and back for a base field, with kind_ deciding in nearly every method which of
 * the three forms answers. A storage gets its form from a constructor, from one of the two
 * factories or from read, and from then on only the member that belongs to that kind is set.
 * count_ is kept apart from the length of the table or array: add_entry can raise it, save writes
 * it, and read takes it back only when the block it has just read is long enough.
 */
#include "kernel/dast/frame/dast_string_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/dast/frame/dast_method.h"

namespace {

// A whole decimal number with an optional '-'; false for anything else.
bool parse_number(const char* text, long long* value) {
  if (!text) return false;
  const char* digits = *text == '-' ? text + 1 : text;
  // strtoll would skip leading blanks and accept a '+', so a digit is demanded here first: " 12",
  // "+12", "-" and the empty text all fail, while "-7" passes.
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  // strtoll reports an overflow through errno and does not clear it on success, so an older error
  // would make a good number fail.
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno || *end) return false;
  *value = v;
  return true;
}

}  // namespace

// The kind is chosen by the member index_, not by the parameter, which is null once moved from.
// This relies on index_ being declared before kind_ in the class.
DastStringStorage::DastStringStorage(std::unique_ptr<TeraIndex> index)
    : index_(std::move(index)), kind_(index_ ? INDEXED : NONE) {
  count_ = index_ ? static_cast<int>(index_->numEntry) : 0;
}

DastStringStorage::DastStringStorage(std::unique_ptr<AceBits> numbers)
    : numbers_(std::move(numbers)), kind_(numbers_ ? NUMERIC : NONE) {
  count_ = numbers_ ? static_cast<int>(numbers_->count) : 0;
}

DastStringStorage::DastStringStorage(DastBaseMethod* method, int count)
    : method_(method), kind_(METHOD), count_(count) {}

// The unique_ptrs empty themselves when moved, but method, kind and count are plain values:
// without the reset at the end the other storage would still claim a form whose table is gone.
// That reset is also why assigning a storage to itself must be skipped.
DastStringStorage& DastStringStorage::operator=(DastStringStorage&& other) noexcept {
  if (this != &other) {
    index_ = std::move(other.index_);
    numbers_ = std::move(other.numbers_);
    method_ = other.method_;
    kind_ = other.kind_;
    count_ = other.count_;
    other.reset();
  }
  return *this;
}

void DastStringStorage::reset() {
  index_.reset();
  numbers_.reset();
  method_ = nullptr;
  kind_ = NONE;
  count_ = 0;
}

std::unique_ptr<DastStringStorage> DastStringStorage::create_array_storage(const char* path) {
  auto index = std::make_unique<TeraIndex>();
  if (int rc = index->make(path, 0, nullptr); rc < 0)
    return ACE_ERROR("index->make(path)", rc, nullptr);
  if (index->resort("ascii") < 0) return ACE_ERROR("index->resort(\"ascii\")", -1, nullptr);
  return std::make_unique<DastStringStorage>(std::move(index));
}

std::unique_ptr<DastStringStorage> DastStringStorage::create_numeric_storage(uint64_t largest,
                                                                             int64_t n) {
  // One number more than n is made, so n may be at most INT32_MAX - 1 for the length to fit the
  // int count_.
  if (n < 0 || n >= INT32_MAX) return ACE_ERROR("0 <= n < INT32_MAX", -1, nullptr);
  auto numbers = std::make_unique<AceBits>();
  if (numbers->prepare(AceBits::num_bits(largest), n + 1) < 0)
    return ACE_ERROR("numbers->prepare(num_bits(largest), n + 1)", -1, nullptr);
  return std::make_unique<DastStringStorage>(std::move(numbers));
}

const char* DastStringStorage::get_string(uint32_t id, AceAttach* arena) const {
  switch (kind_) {
    case INDEXED:
      return index_->get_line(id, arena);
    case NUMERIC: {
      if (id >= numbers_->count || !arena) return nullptr;
      // The largest 64-bit number, 18446744073709551615, has 20 digits, so 24 bytes hold it and
      // its terminator. The buffer ends with this block, hence the copy into the arena.
      char text[24];
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(numbers_->get(id)));
      return arena->attach(text);
    }
    case METHOD:
      return method_ ? method_->show(id, arena) : nullptr;
    default:
      // Nothing kept and no method to ask.
      return nullptr;
  }
}

// Only the method's text needs a second step: the number's text was made in the arena by
// get_string already. Without an arena the method's own pointer is returned uncopied.
const char* DastStringStorage::get_string_copy(uint32_t id, AceAttach* arena) const {
  if (kind_ == INDEXED) return index_->get_line_copy(id, arena);
  const char* text = get_string(id, arena);
  if (kind_ == METHOD && text && arena) return arena->attach(text);
  return text;
}

int64_t DastStringStorage::get_id(const char* text, int mode, int bound) const {
  if (!text || !*text) return 0;
  switch (kind_) {
    case INDEXED:
      return mode ? index_->search_interval(text, mode, bound) : index_->search(text, 0, bound);
    case NUMERIC: {
      long long value = 0;
      // A negative value has to be refused before the cast, which would turn -1 into the largest
      // unsigned number and search for that.
      if (!parse_number(text, &value) || value < 0) return -1;
      return numbers_->search(static_cast<uint64_t>(value), mode);
    }
    default:
      return -1;
  }
}

// In the numeric form "9" comes before "10", since 9 < 10 by value. "abc" against "5" gives -1,
// and two texts that are both no number tie.
int DastStringStorage::compare(const char* a, const char* b, int limit) const {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  if (kind_ == NUMERIC) {
    long long x = 0, y = 0;
    const bool xa = parse_number(a, &x), yb = parse_number(b, &y);
    if (!xa) return yb ? -1 : 0;
    if (!yb) return 1;
    // The sign of the difference: the difference itself may not fit an int.
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (kind_ == INDEXED && index_->get_collation()) return index_->cmp(a, b, limit);
  return fallback_.compare_sort(a, b, limit);
}

// The kind is tested first because numbers_ is null in the other forms.
int64_t DastStringStorage::get_count_weight(uint32_t id) const {
  if (kind_ != NUMERIC || id >= numbers_->count) return -1;
  return static_cast<int64_t>(numbers_->get(id));
}

int DastStringStorage::add_entry(uint32_t id, const char* text) {
  // The range is tested on the unsigned id, so the cast cannot turn a large id negative. The count
  // becomes the id itself, not id + 1: id 5 on a count of 3 gives 5.
  if (id <= INT32_MAX && static_cast<int>(id) > count_) count_ = static_cast<int>(id);
  switch (kind_) {
    case INDEXED:
      return index_->update(id, text ? text : "", 0) < 0 ? ACE_ERROR("index_->update(id)", -1, -1)
                                                         : 0;
    case NUMERIC: {
      if (id >= numbers_->count || numbers_->mapped())
        return ACE_ERROR("id inside a writable number array", static_cast<int>(id), -1);
      const int64_t value = strtonum_v(text ? text : "", nullptr);
      // A value wider than the array would be cut silently.
      if (static_cast<uint64_t>(value) & ~numbers_->mask)
        return ACE_ERROR("number fits the array's width", numbers_->width, -1);
      if (numbers_->set(id, static_cast<uint64_t>(value)) < 0)
        return ACE_ERROR("numbers_->set(id, static_cast<uint64_t>(value))", -1, -1);
      return 0;
    }
    default:
      return -1;
  }
}

// Kind and count go first because read needs them to know which block follows; kinds 0 and 3
// consist of these two numbers alone.
int DastStringStorage::save(AceFile* file) const {
  file->put_int(kind_);
  file->put_int(count_);
  if (kind_ == INDEXED) return index_->save(file) < 0 ? -1 : 0;
  if (kind_ == NUMERIC) return numbers_->save(file) < 0 ? -1 : 0;
  return 0;
}

int DastStringStorage::read(AceFile* file, DastBaseMethod* method) {
  // What is read stays in locals until it has been checked, and kind and count are set last. Each
  // early return therefore leaves the storage as this reset made it.
  reset();
  int kind, count;
  try {
    kind = file->get_int();
    count = file->get_int();
  } catch (const AceException&) {
    return ACE_ERROR("string storage header within the file", -1, -1);
  }
  if (count < 0) return ACE_ERROR("stored count >= 0", count, -1);
  switch (kind) {
    case NONE:
      break;
    case INDEXED: {
      auto index = std::make_unique<TeraIndex>();
      int rc;
      // A thrown AceException and a negative result are brought together here, so the caller sees
      // -1 in both cases.
      try {
        rc = index->read(file);
      } catch (const AceException&) {
        rc = -1;
      }
      if (rc < 0) return ACE_ERROR("index->read(file)", rc, -1);
      // add_entry raises the count to the highest id entered, which the table holds.
      if (static_cast<uint32_t>(count) > index->numEntry)
        return ACE_ERROR("stored count <= strings in the table", count, -1);
      index_ = std::move(index);
      break;
    }
    case NUMERIC: {
      auto numbers = std::make_unique<AceBits>();
      int64_t rc;
      try {
        rc = numbers->read(file);
      } catch (const AceException&) {
        rc = -1;
      }
      if (rc < 0) return ACE_ERROR("numbers->read(file)", static_cast<int>(rc), -1);
      if (count > numbers->count)
        return ACE_ERROR("stored count <= numbers in the array", count, -1);
      numbers_ = std::move(numbers);
      break;
    }
    case METHOD:
      if (!method) return ACE_ERROR("method for a method-form storage", -1, -1);
      method_ = method;
      break;
    default:
      return -1;
  }
  kind_ = kind;
  count_ = count;
  return 0;
}
