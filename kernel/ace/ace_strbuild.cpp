/*
 * Builds new strings by joining, copying, reversing and unescaping, evaluates flag expressions,
 * compares strings up to a few edits and converts numbers to and from text. Most builders work out
 * a length first and take one block from new_text, which uses the caller's arena or, without one,
 * ace_alloc; that choice decides how the result is freed. strset and strunescape decode through
 * strtochar, and the strcmp and strdiff functions share the same edit helpers. The only mutable
 * global state is warn_unknown, which strflags_arr reads and sets.
 */
#include "kernel/ace/ace_strbuild.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"

// While this is 0, strflags_arr reports patterns it cannot resolve; it stores 1 when it finishes,
// so later calls skip them silently.
std::atomic<int> warn_unknown{0};

namespace {

inline size_t len_of(const char* s) {
  return s ? std::strlen(s) : 0;
}

// Where a built text goes: an arena when one is given, else the size-class allocator.
char* new_text(size_t len, AceAttach* arena) {
  // The extra byte is for the terminator, the only byte written here; the caller must fill the
  // other `len`.
  char* text =
      static_cast<char*>(arena ? arena->alloc(static_cast<int64_t>(len + 1)) : ace_alloc(len + 1));
  text[len] = '\0';
  return text;
}

// Joins `n` strings with `sep` (`sep_len` bytes, possibly 0) between neighbours; null
// entries are empty strings.
char* join(int n, const char* const* strings, const char* sep, size_t sep_len, AceAttach* arena) {
  if (n < 0) n = 0;
  size_t total = 0;
  // The block has exactly this size, so the sum must agree with the copying below. For `a`, null
  // and `c` with ',' it is 1 + 1 + 2 = 4, the length of `a,,c`.
  for (int i = 0; i < n; ++i) total += len_of(strings[i]) + (i > 0 ? sep_len : 0);
  char* text = new_text(total, arena);
  char* p = text;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && sep_len) {
      std::memcpy(p, sep, sep_len);
      p += sep_len;
    }
    size_t len = len_of(strings[i]);
    // memcpy must not be given a null pointer even for zero bytes, so null entries are passed
    // over.
    if (len) std::memcpy(p, strings[i], len);
    p += len;
  }
  return text;
}

char* concat(const char* a, const char* sep, size_t sep_len, const char* b, AceAttach* arena) {
  const char* parts[2] = {a, b};
  return join(2, parts, sep, sep_len, arena);
}

char* reversed(const char* s, AceAttach* arena) {
  if (!s) return nullptr;
  size_t len = std::strlen(s);
  char* text = new_text(len, arena);
  for (size_t i = 0; i < len; ++i) text[i] = s[len - 1 - i];
  return text;
}

// The -1 for other characters, NUL included, is what ends the digit loop in strtochar.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

constexpr const char* kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The digits of `magnitude` in `base`, lowest first, into `out`; their count.
int digits_reversed(uint64_t magnitude, int base, char* out) {
  // The loop body runs at least once, so 0 gives the digit `0`. Base 2 can produce 64 digits,
  // which `out` must hold.
  int n = 0;
  do {
    out[n++] = kDigits[magnitude % static_cast<uint64_t>(base)];
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude);
  return n;
}

}  // namespace

char* strjoin(const char* a, const char* b, char sep, AceAttach* arena) {
  return concat(a, &sep, 1, b, arena);
}

char* strjoin_no_sep(const char* a, const char* b, AceAttach* arena) {
  return concat(a, nullptr, 0, b, arena);
}

char* strjoin(int n, const char* const* strings, char sep) {
  return join(n, strings, &sep, 1, nullptr);
}

char* strjoin(int n, const char* const* strings, char sep, AceAttach* arena) {
  return join(n, strings, &sep, 1, arena);
}

char* strjoin_no_sep(int n, const char* const* strings, AceAttach* arena) {
  return join(n, strings, nullptr, 0, arena);
}

char* strjoin(int n, const char* const* strings, const char* sep, AceAttach* arena) {
  // A null `sep` has length 0, so the strings are then joined directly.
  return join(n, strings, sep, len_of(sep), arena);
}

char* strnew(const char* s) {
  if (!s) return nullptr;
  size_t len = std::strlen(s);
  char* text = new_text(len, nullptr);
  std::memcpy(text, s, len);
  return text;
}

char* strnew(const char* a, const char* b, AceAttach* arena) {
  // Only a null `a` makes the result null; a null `b` counts as empty.
  if (!a) return nullptr;
  return concat(a, nullptr, 0, b, arena);
}

// The input is measured by `n` alone, so NUL bytes are copied like others. `before` and `after`
// are switches: any non-zero value adds a single `c` on that side.
char* strembed(const char* bytes, int64_t n, char c, int before, int after, AceAttach* arena) {
  if (n < 0) n = 0;
  size_t len = static_cast<size_t>(n) + (before ? 1 : 0) + (after ? 1 : 0);
  char* text = new_text(len, arena);
  char* p = text;
  if (before) *p++ = c;
  if (n) std::memcpy(p, bytes, static_cast<size_t>(n));
  p += n;
  if (after) *p = c;
  return text;
}

char* strturn(const char* s) {
  return reversed(s, nullptr);
}
char* strturn(const char* s, AceAttach* arena) {
  return reversed(s, arena);
}

char* strext(const char* path, const char* ext, AceAttach* arena) {
  if (!path) return nullptr;
  // The dot is looked for only behind the last slash, so one in a directory name is not taken for
  // an extension.
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  if (dot && std::strcmp(dot, ext) == 0) return nullptr;
  // A suffix is replaced only when at most four characters follow its dot: with `txt`, `a.data`
  // becomes `a.txt`, but `a.backup` becomes `a.backup.txt`.
  size_t keep = dot && std::strlen(dot) <= 5 ? static_cast<size_t>(dot - path) : std::strlen(path);
  size_t ext_len = std::strlen(ext);
  char* text = new_text(keep + 1 + ext_len, arena);
  std::memcpy(text, path, keep);
  text[keep] = '.';
  std::memcpy(text + keep + 1, ext, ext_len);
  return text;
}

// Returns one decoded character and moves the cursor behind it. At the terminator the cursor
// stays, so further calls keep returning NUL; an escape such as `\0` returns NUL too, but with the
// cursor moved on.
char strtochar(const char** cursor) {
  const char* p = *cursor;
  if (*p != '\\') {
    if (*p) *cursor = p + 1;
    return *p;
  }
  char next = p[1];
  // After a lone backslash at the end the cursor stops on the terminator; p + 2 would lie beyond
  // it.
  if (next == '\0') {
    *cursor = p + 1;
    return '\0';
  }
  // When no hex digit follows, `\x` goes on to the switch and yields a plain `x`.
  if (next == 'x' && hex_value(p[2]) >= 0) {
    unsigned value = 0;
    p += 2;
    // Every following hex digit is consumed and the low eight bits are kept: `\x141` goes through
    // 0x01 and 0x14 to 0x41.
    for (int d; (d = hex_value(*p)) >= 0; ++p)
      value = (value << 4 | static_cast<unsigned>(d)) & 0xFF;
    *cursor = p;
    return static_cast<char>(value);
  }
  if (is_octal(next)) {
    unsigned value = 0;
    // `\101` goes through 1 and 8 to 65, the letter A; the run of digits is not limited to three.
    for (++p; is_octal(*p); ++p) value = (value << 3 | static_cast<unsigned>(*p - '0')) & 0xFF;
    *cursor = p;
    return static_cast<char>(value);
  }
  *cursor = p + 2;
  switch (next) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return next;
  }
}

int strset(const char* set, char* buffer, int size) {
  if (!buffer || size < 1) return -1;
  buffer[0] = '\0';
  if (!set) return 0;
  int n = 0;
  auto put = [&](unsigned char c) {
    // The last byte of the buffer is held back for the terminator.
    if (n >= size - 1) return false;
    buffer[n++] = static_cast<char>(c);
    return true;
  };
  // A full buffer or a descending range leaves an empty string, not a partial set.
  auto fail = [&] {
    buffer[0] = '\0';
    return -1;
  };
  const char* p = set;
  bool have_start = false;
  unsigned char start = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(strtochar(&p));
    if (c == 0) break;
    // Looking ahead on a copy leaves `p` in place when the '-' turns out to be an ordinary
    // character.
    const char* peek = p;
    // A '-' forms a range only between two characters. At the start, at the end or right after a
    // range it stands for itself, so `a-c-e` gives `abc-e`.
    if (c == '-' && have_start && strtochar(&peek) != '\0') {
      unsigned char end = static_cast<unsigned char>(strtochar(&p));
      if (end < start) return fail();
      // `start` is already stored, so counting begins one above it. `code` is wider than a byte
      // because an unsigned char could never pass an `end` of 255.
      for (unsigned code = start + 1u; code <= end; ++code)
        if (!put(static_cast<unsigned char>(code))) return fail();
      have_start = false;
      continue;
    }
    if (!put(c)) return fail();
    have_start = true;
    start = c;
  }
  buffer[n] = '\0';
  return n;
}

int strset(const char* set, char* buffer) {
  // The caller's buffer must hold 256 bytes, enough for 255 characters and the terminator.
  return strset(set, buffer, 256);
}

char* strunescape(const char* s, AceAttach* arena) {
  if (!s) return nullptr;
  // Decoding never lengthens the text.
  char* text = new_text(std::strlen(s), arena);
  char* d = text;
  for (const char* p = s; *p;) {
    char c = strtochar(&p);
    // An escape that decodes to NUL also ends the result, and the rest of the source is dropped.
    if (c == '\0') break;
    *d++ = c;
  }
  *d = '\0';
  return text;
}

uint32_t strflags_arr(const char* expr, const char* seps, const char* const* names) {
  uint32_t mask = 0;
  if (expr) {
    // The mask has 32 bits, so at most 32 names take part, name i standing for bit i.
    int num_names = 0;
    while (names && num_names < 32 && names[num_names]) ++num_names;
    char map[256] = {};
    if (seps) strgenmap(seps, map, 1);
    map[0] = 0;
    const char* start;
    const char* next = expr;
    std::string token;
    // Tokens are never empty, so a length of 0 means the end. With the names A, B and C, `A|C`
    // split at '|' sets bits 0 and 2, which makes 5.
    for (int len; (len = strsep(next, map, &start, &next)) > 0;) {
      token.assign(start, static_cast<size_t>(len));
      int bit = -1;
      for (int i = 0; i < num_names && bit < 0; ++i)
        if (token == names[i]) bit = i;
      if (bit < 0) {
        // Names are tried first; failing that, a number from 1 to 31 picks the bit by position, so
        // `3` sets bit 2.
        long n = std::strtol(token.c_str(), nullptr, 10);
        if (n >= 1 && n <= 31) bit = static_cast<int>(n - 1);
      }
      if (bit >= 0) {
        mask |= 1u << bit;
      } else if (!warn_unknown.load(std::memory_order_relaxed)) {
        AceReporter::use_default()->ev_wprintf("Unknown pattern [%s] in flags evaluation\n",
                                               token.c_str());
      }
      if (!next) break;
    }
  }
  // Relaxed order is enough because the flag guards no other data; threads that overlap in their
  // first calls may each report.
  warn_unknown.store(1, std::memory_order_relaxed);
  return mask;
}

uint32_t strflags(const char* expr, const char* seps, ...) {
  // Room for 32 names and the null at which strflags_arr stops counting. A shorter argument list
  // must end with a null pointer.
  const char* names[33];
  int n = 0;
  va_list args;
  va_start(args, seps);
  while (n < 32) {
    const char* name = va_arg(args, const char*);
    if (!name) break;
    names[n++] = name;
  }
  va_end(args);
  names[n] = nullptr;
  return strflags_arr(expr, seps, names);
}

namespace {

// Moves both cursors past their common prefix; true when the strings are equal.
inline bool walk(const char*& a, const char*& b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at a difference or an end, so equal characters here can only be two
  // terminators.
  return *a == *b;
}

// The remainders after one edit at a first difference, in the order deletion, insertion,
// substitution; an edit that would skip past a terminator is left out.
int single_edits(const char* a, const char* b, const char* (*out)[2]) {
  // For `r` against `ur` the rows are empty and `ur`, `r` and `r`, empty and `r`; the equal second
  // row shows that one insertion is enough.
  int n = 0;
  if (*a) out[n][0] = a + 1, out[n++][1] = b;
  if (*b) out[n][0] = a, out[n++][1] = b + 1;
  if (*a && *b) out[n][0] = a + 1, out[n++][1] = b + 1;
  return n;
}

// True when some single edit at the first difference of a and b (already walked) makes the
// remainders equal.
bool one_edit_equal(const char* a, const char* b) {
  const char* rem[3][2];
  int n = single_edits(a, b, rem);
  for (int i = 0; i < n; ++i)
    if (std::strcmp(rem[i][0], rem[i][1]) == 0) return true;
  return false;
}

// True when a and b are equal or one greedy edit apart.
bool within_one(const char* a, const char* b) {
  return walk(a, b) || one_edit_equal(a, b);
}

int byte_compare(const char* a, const char* b) {
  return std::strcmp(a, b);  // compares as unsigned bytes
}

}  // namespace

// Being one edit apart counts as equal, which is not transitive: `a` matches `ab` and `ab` matches
// `abc`, but `a` against `abc` is negative. The result therefore cannot serve as a sort order.
int strcmp1(const char* a, const char* b) {
  if (walk(a, b) || one_edit_equal(a, b)) return 0;
  // The differing pair is passed over as a substitution and the text behind it decides the sign;
  // when one string has ended there is no pair to pass over.
  return *a && *b ? byte_compare(a + 1, b + 1) : byte_compare(a, b);
}

int strcmp2(const char* a, const char* b) {
  if (walk(a, b)) return 0;
  const char* rem[3][2];
  // Each possible first edit leaves a pair of remainders, and within_one then looks for the second
  // edit in each pair.
  int n = single_edits(a, b, rem);
  for (int i = 0; i < n; ++i)
    if (within_one(rem[i][0], rem[i][1])) return 0;
  if (!*a || !*b) return byte_compare(a, b);
  // Two edits were not enough, so two differences are passed over as substitutions before the rest
  // is compared.
  const char* x = a + 1;
  const char* y = b + 1;
  walk(x, y);
  return *x && *y ? byte_compare(x + 1, y + 1) : byte_compare(x, y);
}

int strdiff1(const char* a, const char* b) {
  if (walk(a, b)) return 0;
  // 2 stands for two or more edits; `color` against `colour` gives 1.
  return one_edit_equal(a, b) ? 1 : 2;
}

int strdiff2(const char* a, const char* b) {
  if (walk(a, b)) return 0;
  if (one_edit_equal(a, b)) return 1;
  const char* rem[3][2];
  int n = single_edits(a, b, rem);
  for (int i = 0; i < n; ++i)
    if (within_one(rem[i][0], rem[i][1])) return 2;
  // 3 stands for three or more edits, as for `kitten` and `sitting`.
  return 3;
}

int strfrom(char* buffer, int64_t value, int base) {
  if (base < 2 || base > 36) {
    buffer[0] = '\0';
    return -1;
  }
  // The magnitude is taken unsigned, so the smallest value converts too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Base 2 needs up to 64 digits; with the sign and the terminator the caller's buffer may need 66
  // bytes.
  char digits[64];
  int n = digits_reversed(magnitude, base, digits);
  int len = 0;
  if (value < 0) buffer[len++] = '-';
  while (n > 0) buffer[len++] = digits[--n];
  buffer[len] = '\0';
  return len;
}

char* strfrom(int64_t value, int base, AceAttach* arena) {
  char buffer[72];
  int len = strfrom(buffer, value, base);
  return len < 0 ? nullptr : arena->attach(buffer, len);
}

char* strfrom(uint64_t value, int base, int upper, int width, AceAttach* arena) {
  if (base < 2 || base > 36) return nullptr;
  char digits[64];
  int n = 0;
  do {
    int d = static_cast<int>(value % static_cast<uint64_t>(base));
    digits[n++] = static_cast<char>(d <= 9 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    value /= static_cast<uint64_t>(base);
  } while (value);
  // A lone zero is never padded.
  int pad = n == 1 && digits[0] == '0' ? 0 : (width > 6 ? 6 : width) - n;
  // A number longer than the width is not cut. 255 in base 16 with width 4 is padded by 4 - 2 = 2
  // to `00ff`, or `00FF` with `upper`; widths above 6 count as 6.
  if (pad < 0) pad = 0;
  char* text = new_text(static_cast<size_t>(pad + n), arena);
  int len = 0;
  while (pad-- > 0) text[len++] = '0';
  while (n > 0) text[len++] = digits[--n];
  return text;
}

int strtonum(const char* s, int fallback) {
  if (!s) return fallback;
  char* end;
  long value = std::strtol(s, &end, 10);
  // The fallback is used only when no number could be read; text behind the digits is ignored, so
  // `12ab` gives 12.
  return end == s ? fallback : static_cast<int>(value);
}

uint32_t strtolarge(const char* s, uint32_t fallback) {
  if (!s) return fallback;
  char* end;
  unsigned long value = std::strtoul(s, &end, 10);
  return end == s ? fallback : static_cast<uint32_t>(value);
}

int64_t strtonum_v(const char* s, int* none) {
  char* end = nullptr;
  long long value = s ? std::strtoll(s, &end, 10) : 0;
  // `none` tells a missing number from a real 0. A negative number also returns 0, but leaves
  // `none` at 0.
  bool no_digit = !s || end == s;
  if (none) *none = no_digit ? 1 : 0;
  if (no_digit || value < 0) return 0;
  return value;
}

namespace {
// Entry i must hold the numeral for i + 1, since itor and rtoi both convert by position.
constexpr const char* kRoman[] = {"I",    "II",  "III",  "IV",    "V",   "VI",   "VII",
                                  "VIII", "IX",  "X",    "XI",    "XII", "XIII", "XIV",
                                  "XV",   "XVI", "XVII", "XVIII", "XIX", "XX",   "XXI"};
constexpr int kNumRoman = sizeof kRoman / sizeof kRoman[0];
}  // namespace

const char* itor(int n) {
  // Both outcomes are constant strings, which the caller must neither change nor free.
  return n >= 1 && n <= kNumRoman ? kRoman[n - 1] : "ERROR";
}

int rtoi(const char* s) {
  if (!s) return -1;
  // Whole upper-case numerals are compared: `XIV` is found at index 13 and gives 14, while `xiv`
  // and `IIII` give -1.
  for (int i = 0; i < kNumRoman; ++i)
    if (std::strcmp(s, kRoman[i]) == 0) return i + 1;
  return -1;
}
