/*
 * Scans NUL-terminated byte strings to change, measure, copy or split them, mostly in a forward
 * pass without allocation; only strunwrap, strsplitf and strfield produce new text, taken from the
 * caller's arena. Separator tests index a 256-entry map with the byte made unsigned. Escape-aware
 * counting and splitting run on one small state machine, and the strsplit overloads share one
 * loop. Where text shrinks in place, the write pointer stays at or behind the read pointer.
 */
#include "kernel/ace/ace_str.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "kernel/ace/ace_attach.h"

namespace {

// A plain char may be negative; the unsigned value gives the 0 to 255 that the maps and
// std::isspace need.
inline unsigned char byte(char c) {
  return static_cast<unsigned char>(c);
}
inline bool is_sep(const char* map, char c) {
  return map[byte(c)] != 0;
}
inline bool is_space(char c) {
  return std::isspace(byte(c)) != 0;
}

struct SepMaps {
  char line[256];
  char word[256];
};
// Built at compile time: no lock or flag is needed, and the maps are ready before any static
// initialiser that might ask for them.
constexpr SepMaps kSepMaps = [] {
  SepMaps m{};
  m.line[static_cast<unsigned char>('\n')] = m.line[static_cast<unsigned char>('\r')] = 1;
  // The loop stops at the literal's terminator, so the NUL entry stays 0, as the map contract
  // requires.
  const char word[] = " \t,-.;";
  for (const char* p = word; *p; ++p) m.word[static_cast<unsigned char>(*p)] = 1;
  return m;
}();

// Walks an escaped string: `escaped` tells whether the current character is escaped.
struct EscapeScan {
  char escape;
  bool pending = false;  // the previous character was an unescaped escape character
  // True when `c` is escaped; advances the state past `c`.
  bool step(char c) {
    bool escaped = pending;
    // An escaped escape character does not arm the next one, so a character is escaped after an
    // odd run of escapes and not after an even run.
    pending = !escaped && c == escape;
    return escaped;
  }
};

}  // namespace

// The case tables are constexpr, so nothing is left to build and the call may come at any time.
void ace_string_init() {}

char* strtoupper(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(toupper_C(*p));
  return s;
}

char* strtolower(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(tolower_C(*p));
  return s;
}

int strcapital(char* s) {
  bool word_start = true;
  char* p = s;
  for (; *p; ++p) {
    unsigned char c = byte(*p);
    if (word_start) {
      if (std::isspace(c)) continue;
      // A word may begin with a non-letter, which uses up its capital: `3RD floor` becomes `3rd
      // Floor`.
      if (std::islower(c)) *p = static_cast<char>(toupper_C(c));
      word_start = false;
    } else if (std::isspace(c)) {
      word_start = true;
    } else if (std::isupper(c)) {
      *p = static_cast<char>(tolower_C(c));
    }
  }
  return static_cast<int>(p - s);
}

int strcut(char* s, char c) {
  char* p = std::strchr(s, c);
  // For a NUL `c` strchr finds the terminator; that counts as no match.
  if (!p || c == '\0') return 0;
  *p = '\0';
  return 1;
}

int strrev(char* s, char c) {
  // Only the bytes before `c` change places: `abc.d` with '.' becomes `cba.d` and returns 3.
  int n = strnot(s, c);
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    char t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  return n;
}

int strnot(const char* s, char c) {
  const char* p = s;
  while (*p && *p != c) ++p;
  return static_cast<int>(p - s);
}

int strpos(const char* s, char c, int n) {
  for (int i = 0; i < n; ++i) {
    // Testing `c` before the terminator is what lets a NUL `c` be found.
    if (s[i] == c) return i;
    if (s[i] == '\0') return -1;
  }
  return -1;
}

int strcount(const char* s, char c) {
  int count = 0;
  for (; *s; ++s) count += *s == c;
  return count;
}

int strncount(const char* s, char c, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count += s[i] == c;
  return count;
}

int strcount_escaped(const char* s, char c, char escape) {
  EscapeScan scan{escape};
  int count = 0;
  for (; *s; ++s) {
    bool escaped = scan.step(*s);
    if (*s == c && !escaped) ++count;
  }
  return count;
}

int strwidth(const char* s) {
  if (!s) return 0;
  int widest = 0, line = 0;
  for (; *s; ++s) {
    // The maximum is updated while a line grows, so a last line without LF counts too.
    if (*s == '\n') {
      line = 0;
    } else if (++line > widest) {
      widest = line;
    }
  }
  return widest;
}

int strcommon(const char* a, const char* b) {
  // Testing a[n] alone is enough: if it is non-zero and equal to b[n], neither string has ended.
  int n = 0;
  while (a[n] && a[n] == b[n]) ++n;
  return n;
}

int strcommonrev(const char* a, const char* b) {
  int la = static_cast<int>(std::strlen(a)), lb = static_cast<int>(std::strlen(b));
  // Both bounds are needed because one string may be a whole suffix of the other: `unit` and
  // `subunit` give 4.
  int n = 0;
  while (n < la && n < lb && a[la - 1 - n] == b[lb - 1 - n]) ++n;
  return n;
}

int strlocate(const char* s, const char* word) {
  // The words are compared in place; only the first 1024 take part.
  size_t wlen = std::strlen(word);
  const char* p = s;
  for (int words = 0; words < 1024; ++words) {
    const char* end = std::strchr(p, ' ');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // Equal lengths are required, so `ab` is not found in `abc d`. Two blanks in a row enclose an
    // empty word, which only an empty `word` matches.
    if (len == wlen && std::memcmp(p, word, len) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

int strenum(const char* s, ...) {
  va_list args;
  va_start(args, s);
  int index = -1;
  for (int i = 0;; ++i) {
    // The list must end with a null pointer; without one va_arg would read beyond the arguments
    // passed.
    const char* item = va_arg(args, const char*);
    if (!item) break;
    if (std::strcmp(item, s) == 0) {
      index = i;
      break;
    }
  }
  va_end(args);
  return index;
}

int strcopy(char* dst, const char* src) {
  if (!src) return 0;
  size_t len = std::strlen(src);
  // memmove allows the two areas to overlap, and len + 1 takes the terminator along.
  std::memmove(dst, src, len + 1);
  return static_cast<int>(len);
}

int strncopy(char* dst, const char* src, int n) {
  if (!src) return 0;
  int len = 0;
  while (len < n && src[len]) ++len;
  std::memmove(dst, src, static_cast<size_t>(len));
  dst[len] = '\0';
  return len;
}

int strmapcopy(char* dst, const char* src, const char* map) {
  if (!src || !map) return 0;
  int i = 0;
  // A map entry of 0 puts a NUL inside the result, while the returned length still counts the
  // whole source.
  for (; src[i]; ++i) dst[i] = map[byte(src[i])];
  dst[i] = '\0';
  return i;
}

int strstrip(char* dst, const char* src, char c) {
  if (!dst || !src) return 0;
  char* d = dst;
  for (; *src; ++src)
    if (*src != c) *d++ = *src;
  *d = '\0';
  return static_cast<int>(d - dst);
}

int strtrim(char* dst, const char* src, int lead, int squeeze, int trail, int white, char c) {
  if (!dst || !src) return 0;
  auto trimmable = [&](char x) { return white ? is_space(x) : x == c; };
  auto squeezable = [&](char x) { return x == c || (white && is_space(x)); };
  char* d = dst;
  // Nothing changes before the trailing trim in this case, so one block move replaces the loop.
  if (!lead && !squeeze) {
    if (dst != src) std::memmove(dst, src, std::strlen(src) + 1);
    d = dst + std::strlen(dst);
  } else {
    if (lead) {
      while (*src && trimmable(*src)) ++src;
      if (!*src) {
        *dst = '\0';
        return 0;
      }
    }
    // Writing never overtakes reading, so dst may be src.
    while (*src) {
      // A run at the end also becomes one `c`, so the trailing trim has to come last: `  a   b `
      // in the common call is first `a b ` and then `a b`, length 3.
      if (squeeze && squeezable(*src)) {
        while (*src && squeezable(*src)) ++src;
        *d++ = c;
      } else {
        *d++ = *src++;
      }
    }
  }
  if (trail)
    while (d > dst && trimmable(d[-1])) --d;
  *d = '\0';
  return static_cast<int>(d - dst);
}

int strreplace(char* s, char from, char to) {
  if (!s) return -1;
  for (; *s; ++s)
    if (*s == from) *s = to;
  return 0;
}

int strrmsep(char* s, const char* map) {
  if (!s) return 0;
  char* d = s;
  for (const char* p = s; *p; ++p)
    if (!is_sep(map, *p)) *d++ = *p;
  *d = '\0';
  return static_cast<int>(d - s);
}

char* strclean(char* s) {
  if (!s) return nullptr;
  for (char* p = s; *p; ++p)
    if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
  return s;
}

char* strunwrap(const char* s, AceAttach* arena, int join) {
  if (!s) return nullptr;
  const char* line = ace_linesepmap();
  while (*s && is_sep(line, *s)) ++s;
  int64_t len = static_cast<int64_t>(std::strlen(s));
  while (len > 0 && is_sep(line, s[len - 1])) --len;
  // Both ends are cut before the copy is made, so `join` meets only inner line breaks; a CR LF
  // pair becomes two blanks.
  char* copy = arena->attach(s, len);
  if (join)
    for (char* p = copy; *p; ++p)
      if (is_sep(line, *p)) *p = ' ';
  return copy;
}

const char* ace_linesepmap() {
  return kSepMaps.line;
}
const char* ace_wordsepmap() {
  return kSepMaps.word;
}

char* strgenmap(const char* chars, char* map, int) {
  // Entries are only added, so several calls can build up one map.
  for (; *chars; ++chars) map[byte(*chars)] = 1;
  return map;
}

// Passing `next` back in as `s` walks the tokens until 0 comes back, which a null `s` gives too.
// With a comma map, `,a,,b` yields `a`, then `b`, then 0.
int strsep(const char* s, const char* map, const char** start, const char** next) {
  while (s && *s && is_sep(map, *s)) ++s;
  if (!s || !*s) {
    *start = *next = nullptr;
    return 0;
  }
  *start = s;
  const char* p = s;
  while (*p && !is_sep(map, *p)) ++p;
  *next = *p ? p + 1 : nullptr;
  return static_cast<int>(p - s);
}

int strnsep(const char* s, int n, const char* map, const char** next) {
  for (int i = 0; i < n; ++i) {
    // A separator in the last byte still sets `next`, to s + n, so a null `next` is the sign that
    // none was found.
    if (is_sep(map, s[i])) {
      *next = s + i + 1;
      return i;
    }
  }
  *next = nullptr;
  return n > 0 ? n : 0;
}

namespace {

// The common loop of the plain splits: `ends(p)` tells whether *p ends a field (never true
// at the terminator).
template <class EndsField>
int split(char* s, char** fields, int max, int* offsets, EndsField ends) {
  // With no room at all, not even fields[0] may be written.
  if (max < 1) return 0;
  int count = 0;
  char* p = s;
  for (;;) {
    fields[count] = p;
    if (offsets) offsets[count] = static_cast<int>(p - s);
    ++count;
    while (*p && !ends(p)) ++p;
    if (!*p) {
      // `count` may already equal `max` here, hence the extra entry in `offsets`. `a,b` split at
      // ',' gives offsets 0, 2 and 3.
      if (offsets) offsets[count] = static_cast<int>(p - s);
      return count;
    }
    *p++ = '\0';
    // Checked only after the NUL is written, so that the max-th field is terminated as well.
    if (count == max) return count;
  }
}

}  // namespace

int strsplit(char* s, char sep, char** fields, int max) {
  return split(s, fields, max, nullptr, [sep](const char* p) { return *p == sep; });
}

int strsplit(char* s, char sep, char** fields, int max, int* offsets) {
  return split(s, fields, max, offsets, [sep](const char* p) { return *p == sep; });
}

int strsplit(char* s, const char* map, char** fields, int max) {
  return split(s, fields, max, nullptr, [map](const char* p) { return is_sep(map, *p); });
}

int strnsplit(char* s, char sep, char** fields, int max, int n) {
  if (max < 1) return 0;
  // Only `end` stops the scan. A separator in the last of the `n` bytes leaves one more, empty
  // field at `end` if `max` allows it.
  char* end = s + (n > 0 ? n : 0);
  int count = 0;
  char* p = s;
  for (;;) {
    fields[count++] = p;
    while (p < end && *p != sep) ++p;
    if (p == end) return count;
    *p++ = '\0';
    if (count == max) return count;
  }
}

int strsplit_noempty(char* s, const char* map, char** fields, int max) {
  if (max < 1) return 0;
  int count = 0;
  char* p = s;
  for (;;) {
    while (*p && is_sep(map, *p)) ++p;
    // Separators were skipped just before, so ` a  b ` with a blank as separator gives `a`, `b`
    // and an empty third field.
    fields[count++] = p;
    while (*p && !is_sep(map, *p)) ++p;
    if (!*p) return count;
    *p++ = '\0';
    if (count == max) return count;
  }
}

int strsplit_escaped(char* s, char sep, char** fields, int max, int* offsets, char escape) {
  if (!s || max < 1) return 0;
  EscapeScan scan{escape};
  int count = 0;
  char* p = s;
  for (;;) {
    fields[count] = p;
    // Unlike strsplit, this stores the field starts only and no entry for the terminator.
    if (offsets) offsets[count] = static_cast<int>(p - s);
    ++count;
    for (; *p; ++p) {
      bool escaped = scan.step(*p);
      if (*p == sep && !escaped) break;
    }
    if (!*p) return count;
    *p++ = '\0';
    if (count == max) return count;
  }
}

namespace {

// `Field` is char* or const char*, so one body serves both public overloads.
template <class Field>
int split_protected(char* s, char sep, Field* fields, int max, char open, char close) {
  if (max < 1) return 0;
  int count = 0;
  char* p = s;
  for (;;) {
    fields[count++] = p;
    // A field that starts with the separator is empty; otherwise each character first moves
    // the region state, then the next character ends the field when it is an outside
    // separator.
    if (*p != sep) {
      bool inside = false;
      while (*p) {
        // `open` is tested only outside and `close` only inside, which lets one character play
        // both parts. With parentheses, `f(a,b),c` splits into `f(a,b)` and `c`; a region left
        // open runs to the end of the string.
        if (!inside) {
          if (*p == open) inside = true;
        } else if (*p == close) {
          inside = false;
        }
        ++p;
        if (*p == sep && !inside) break;
      }
    }
    if (!*p) return count;
    *p++ = '\0';
    if (count == max) return count;
  }
}

}  // namespace

int strsplit_protected(char* s, char sep, char** fields, int max, char open, char close) {
  return split_protected(s, sep, fields, max, open, close);
}

int strsplit_protected(char* s, char sep, const char** fields, int max, char open, char close) {
  return split_protected(s, sep, fields, max, open, close);
}

void remove_escape_char(char* s, char escape) {
  EscapeScan scan{escape};
  char* d = s;
  for (const char* p = s; *p; ++p) {
    bool escaped = scan.step(*p);
    // Of two escapes in a row the second is kept; a lone one at the end of the string disappears.
    if (*p == escape && !escaped) continue;
    *d++ = *p;
  }
  *d = '\0';
}

void remove_escaping(char* s, char escape, char c) {
  char* d = s;
  const char* p = s;
  while (*p) {
    // Taking the pair as a whole keeps its second character from being read as an escape. With a
    // backslash and ',' the text `a\,b\n` becomes `a,b\n`; an escape at the very end has no
    // partner and is copied.
    if (*p == escape && p[1]) {
      // The escape goes only before `c`; the character after it is escaped either way.
      if (p[1] != c) *d++ = *p;
      *d++ = p[1];
      p += 2;
    } else {
      *d++ = *p++;
    }
  }
  *d = '\0';
}

int strsplitf(const char* s, const int* ends, char** fields, int count, AceAttach* arena,
              int64_t length) {
  if (!s) return 0;
  if (length == 0) length = static_cast<int64_t>(std::strlen(s));
  int made = 0;
  int64_t from = 0;
  for (; made < count; ++made) {
    int64_t to = ends[made];
    // An end equal to the previous one is allowed: `abcdef` with ends 2, 2, 5 gives `ab`, an empty
    // text and `cde`.
    if (to < 0 || to > length || to < from) break;
    fields[made] = arena->attach(s + from, to - from);
    from = to;
  }
  return made;
}

char* strfield(const char* s, char sep, int k, AceAttach* arena) {
  if (!s || k < 0) return nullptr;
  const char* p = s;
  for (int i = 0; i < k; ++i) {
    p = std::strchr(p, sep);
    // A search for NUL would succeed at the terminator and step past it, so a NUL `sep` leaves
    // only field 0, the whole string.
    if (!p || sep == '\0') return nullptr;
    ++p;
  }
  const char* end = std::strchr(p, sep);
  int64_t len = end && sep ? end - p : static_cast<int64_t>(std::strlen(p));
  return arena->attach(p, len);
}

int str_head(const char* s, char* buffer, int n) {
  int written = 0;
  bool word_start = true;
  for (; *s && written < n; ++s) {
    // Only a blank starts a new word, and repeated blanks add nothing: `unit test  set` gives
    // `uts` when `n` is at least 3.
    if (*s == ' ') {
      word_start = true;
    } else if (word_start) {
      buffer[written++] = *s;
      word_start = false;
    }
  }
  buffer[written] = '\0';
  return written;
}
