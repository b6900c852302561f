#pragma once
// 128-bit identifiers written as 32 hexadecimal digits ("0f8fad5b-d9cb-469f-a165-70867728950e"),
// and the query that scores stored UUID texts against one of them. Any characters may stand
// between the digits (dashes, a leading brace, blanks), none after the 32nd; upper and lower
// case read alike.

#include <cstdint>

#include "kernel/tera/result/tera_query.h"

class AceAttach;

// Nothing throws but allocation; failures come back by value.
struct Uuid {
  // The element tag of shared arrays of values.
  static constexpr const char* kArrayTag = "ARRUU";

  // The first 16 digits, the first digit in the top four bits; then the last 16.
  uint64_t first = 0;
  uint64_t second = 0;

  // Parses `text`: 0, or -1 for a null or empty text (silently) and for a text of too few or
  // too many digits (the warning "Too short UUID: '%s'" / "Too long UUID: '%s'" on the
  // default reporter, unless `quiet`). The value is undefined after a failure.
  [[nodiscard]] int init(const char* text, bool quiet = false);
  // 8-4-4-4-12 (or the 32 digits alone with `no_sep`), lower or upper case, in `arena`; null
  // for a value whose version digit (the 13th) is 0, which has no display form.
  [[nodiscard]] const char* show(bool capital, bool no_sep, AceAttach* arena) const;
  bool equal(const Uuid& other) const { return first == other.first && second == other.second; }
  bool equal(const Uuid* other) const { return equal(*other); }
  // The text parses (with its warnings) to this value.
  bool equal(const char* text) const;
  // Unsigned order of the first halves, then of the second: 1, -1 or 0.
  int compare(const Uuid& other) const {
    if (first != other.first) return first > other.first ? 1 : -1;
    if (second != other.second) return second > other.second ? 1 : -1;
    return 0;
  }
  bool less(const Uuid& other) const {
    return first != other.first ? first < other.first : second < other.second;
  }

  // The all-zero value, the fill of absent entries.
  static const Uuid& nil();
};
static_assert(sizeof(Uuid) == 16);

// Scores a stored text 255 when it parses to the query's value, else 0.
class UuidQuery : public TeraQuery {
 public:
  explicit UuidQuery(const Uuid& value) : value_(value) {}
  int compare(const char* candidate) const override;
  using TeraQuery::compare;
  const Uuid& value() const { return value_; }

 private:
  Uuid value_;
};
