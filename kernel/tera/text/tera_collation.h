#pragma once
// String collations by name: byte order ("ascii"), numbers with thousands and decimal
// separators, prices behind a key, dates in a format, and Unicode collation tables loaded from
// a file. One process-wide registry hands out one reference-counted instance per name; string
// tables and record fields keep the name in their files and get the instance back through
// `factory`.
//
//   TeraCollation* c = TeraCollation::factory("numeric_de.x");
//   c->compare_sort("1.000,5", "1000,5", 0);  // 0 tie broken by bytes
//   c->destroy();
//
// The limit flag of the comparisons makes `a` the upper end of a prefix range for "ascii" and
// Unicode tables: a string that begins with `a` compares below it, so under the flag they never
// return 0. A price with an empty number after the key uses it the same way; numbers and dates
// ignore it.
//
// Collation files are named by the part before the last "." with ".txt" appended and are
// looked up inside the resource directory (the working directory when none is set). Names come
// from option strings and from saved files, so a stem that is absolute, climbs with "..", holds
// a backslash or is longer than 89 bytes gives no collation.

#include <atomic>
#include <cstdint>

#include "kernel/ace/ace_attach.h"

// Nothing throws but allocation and the UTF-8 decoding of the Unicode tables (malformed text throws
// AceException); `factory` and `load` fail by value.
class TeraCollation {
 public:
  static constexpr int kMaxStem = 89;

  virtual ~TeraCollation() = default;
  TeraCollation(const TeraCollation&) = delete;
  TeraCollation& operator=(const TeraCollation&) = delete;

  // a is the text searched for, b the stored string; negative, 0 or positive.
  virtual int compare_sort(const char* a, const char* b, int limit) const = 0;
  virtual int compare_limit(const char* a, const char* b, int limit) const = 0;

  // The registered collation of `name` with one more reference, or a new one registered with
  // count 1; null (after an error line for a file that does not load) when no kind takes it.
  // Null and "" mean "ascii".
  [[nodiscard]] static TeraCollation* factory(const char* name);
  // Releases one reference; the last one unregisters and deletes the collation.
  void destroy();

  const char* get_name() const { return name; }
  int get_count() const { return count.load(); }

  const char* name = nullptr;  // the registry's copy of the key
  std::atomic<int> count{0};

 protected:
  TeraCollation() = default;
};

// Byte order; under the limit flag a string that begins with `a` sorts below it.
class TeraAscii : public TeraCollation {
 public:
  int compare_sort(const char* a, const char* b, int limit) const override;
  int compare_limit(const char* a, const char* b, int limit) const override;
  static int compare(const char* a, const char* b, int limit);
};

// Numbers as written: leading blanks, zeros and thousands separators do not count, a longer
// integer part is greater, a decimal part of zeros equals none. Signs are plain characters.
class TeraNumeric : public TeraCollation {
 public:
  TeraNumeric(int decimal, int thousands) : decimal(decimal), thousands(thousands) {}
  int compare_sort(const char* a, const char* b, int limit) const override;
  int compare_limit(const char* a, const char* b, int limit) const override;
  // Characters before the decimal separator (or the end), thousands separators not counted.
  int count_digits(const char* text) const;

  int decimal;
  int thousands;
};

// "key=number": keys by bytes, then the numbers as `TeraNumeric` compares them.
class TeraMultiPrice : public TeraCollation {
 public:
  TeraMultiPrice(int decimal, int thousands) : numeric(decimal, thousands) {}
  int compare_sort(const char* a, const char* b, int limit) const override;
  int compare_limit(const char* a, const char* b, int limit) const override;

  int separator = '=';
  TeraNumeric numeric;
};

// Dates in one of seven formats (0 "yyyy-mm-dd" .. 6 "month ddst yyyy"), compared by year,
// month and day.
class TeraDate : public TeraCollation {
 public:
  explicit TeraDate(int format) : format(format) {}
  int compare_sort(const char* a, const char* b, int limit) const override;
  int compare_limit(const char* a, const char* b, int limit) const override;
  // 1 to 12 for an English or German month name or abbreviation with an upper-case first
  // letter, else 0.
  static int get_month(const char* word);
  // The date of `text` under the format; missing parts are 0. Always 0.
  int parse_date(const char* text, int* year, int* month, int* day) const;
  // The format of a format text; 0 for an unknown one.
  static int format_of(const char* text);

  int format;
};

// A Unicode collation table: three weights per element, expansions (several elements for one
// character) and contractions (one element for several characters). 8-bit mode reads bytes of
// a single-byte character set; UTF-8 mode reads code points below U+10000.
class TeraUnicode : public TeraCollation {
 public:
  struct CollElem {
    CollElem* next = nullptr;         // next element of an expansion
    CollElem* contraction = nullptr;  // the character's contractions, longest first
    int length = 0;                   // bytes of `text`
    char* text = nullptr;             // a contraction's text; null for a character
    int weight[3] = {0, 0, 0};        // primary, secondary, tertiary
    int code = -1;                    // the code point; -1 for a contraction
  };

  TeraUnicode() = default;
  ~TeraUnicode() override = default;

  int compare_sort(const char* a, const char* b, int limit) const override;
  int compare_limit(const char* a, const char* b, int limit) const override;

  // Reads a collation file; "utf-8" or a single-byte character set. 0, or -1 after an error
  // line.
  [[nodiscard]] int load(const char* file, const char* encoding);
  // One line of a collation file; `codepage` is the byte table in 8-bit mode, else null.
  int readline(const char* line, const int32_t* codepage);
  // The element of the first character of `text` (its contractions hang on it) and the
  // character's bytes through `length`; null for an empty text or a character without one.
  const CollElem* get_ce_list(const char* text, int* length) const;
  // The next element whose weight at `level` is not 0 (the longest matching contraction
  // taken); advances `*cursor`. Null at the end of the text.
  const CollElem* get_coll_elem(const char** cursor, int level) const;

  bool utf8 = true;

 private:
  struct Walk;
  // The element at `*cursor`, contractions matched; advances the cursor. Null for a character
  // without an element.
  const CollElem* element_at(const char** cursor) const;
  CollElem*& slot(int code);

  CollElem* bytes_[256] = {};
  CollElem** pages_[256] = {};  // pages of 256 code points, allocated on first use
  AceAttach arena_;
};
