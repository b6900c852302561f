#pragma once
// Plain functions on NUL-terminated byte strings (one byte is one character): ASCII case
// conversion, searching and counting, copying and trimming, separator maps and tokens, and
// splitting in place. Joining, escapes, sets and number conversion are in ace_strbuild.h.
//
// Results come in three kinds, part of each function's contract: text in an arena the caller
// passes (freed with the arena), an allocator block (freed with ace_delete; only named forms
// in ace_strbuild.h), or work in place / in a caller buffer with no allocation at all.
//
// A separator map is a table of 256 chars in which a non-zero entry marks a separator; the
// entry of NUL is always 0, so NUL ends a string and never separates.

#include <cstdint>

class AceAttach;

// Case conversion. The tables change only 'A'..'Z' and 'a'..'z', whatever the locale.

// Builds the case tables; runs at load and may be called again (later calls do nothing).
void ace_string_init();

namespace ace_case_detail {
struct Tables {
  unsigned char upper[256];
  unsigned char lower[256];
};
inline constexpr Tables kTables = [] {
  Tables t{};
  for (int c = 'a'; c <= 'z'; ++c) t.upper[c] = static_cast<unsigned char>(c - 'a' + 'A');
  for (int c = 'A'; c <= 'Z'; ++c) t.lower[c] = static_cast<unsigned char>(c - 'A' + 'a');
  return t;
}();
}  // namespace ace_case_detail

// The upper-case letter for 'a'..'z', else `c` itself.
inline int toupper_C(int c) {
  unsigned char u = ace_case_detail::kTables.upper[c & 0xFF];
  return u ? u : c;
}
// The lower-case letter for 'A'..'Z', else `c` itself.
inline int tolower_C(int c) {
  unsigned char l = ace_case_detail::kTables.lower[c & 0xFF];
  return l ? l : c;
}
// The upper-case letter for 'a'..'z', 0 for every other character.
inline int to_upper_char(int c) {
  return ace_case_detail::kTables.upper[c & 0xFF];
}

char* strtoupper(char* s);
char* strtolower(char* s);
// First letter of every word up, the rest of the word down; white space and letters are
// classified by the current locale, changed only through the case tables. The length.
int strcapital(char* s);

// Searching, counting and measuring.

// Writes NUL over the first `c`: 1, or 0 when there is none.
int strcut(char* s, char c);
// Reverses the part before the first `c` (all of `s` without one); that part's length.
int strrev(char* s, char c);
// Index of the first `c`, or the length of `s`.
int strnot(const char* s, char c);
// Index of the first `c` among the first `n` characters (stops at the terminator, which a
// NUL `c` finds); -1 when absent or n < 1.
[[nodiscard]] int strpos(const char* s, char c, int n);
int strcount(const char* s, char c);
// Bytes equal to `c` among the first `n` (NUL bytes included); 0 for n < 1.
int strncount(const char* s, char c, int n);
// Occurrences of `c` that are not escaped by `escape` (see strsplit_escaped).
int strcount_escaped(const char* s, char c, char escape);
// Length of the longest LF-separated line; 0 for null.
int strwidth(const char* s);
// Length of the longest common prefix.
int strcommon(const char* a, const char* b);
// Length of the longest common suffix.
int strcommonrev(const char* a, const char* b);
// 1 when `word` is one of the blank-separated words of `s` (only the first 1024 count).
int strlocate(const char* s, const char* word);
// Index of the first string of the null-terminated list equal to `s`, or -1.
[[nodiscard]] int strenum(const char* s, ...);
// 1 for a non-null, non-empty string.
inline int hasstr(const char* s) {
  return s && *s ? 1 : 0;
}

// Copying, stripping and trimming; `dst` may be `src` where the result is never longer.

// Copies and terminates; the length. A null source returns 0 and writes nothing.
int strcopy(char* dst, const char* src);
// At most `n` characters and the terminator (`dst` holds n + 1 bytes).
int strncopy(char* dst, const char* src, int n);
// dst[i] = map[src[i]], terminated; 0 and nothing written for a null source or map.
int strmapcopy(char* dst, const char* src, const char* map);
// `src` without any `c`; the new length.
int strstrip(char* dst, const char* src, char c);
// Trims leading and trailing runs and squeezes inner runs of `c` (and of white space when
// `white` is set) into one `c`; the new length. The common call, blanks at both ends and
// inner runs of blanks: strtrim(d, s, 1, 1, 1, 0, ' ').
int strtrim(char* dst, const char* src, int lead, int squeeze, int trail, int white, char c);
// Every `from` becomes `to`; -1 for null.
[[nodiscard]] int strreplace(char* s, char from, char to);
// Removes every separator of `map`; the new length.
int strrmsep(char* s, const char* map);
// TAB, LF and CR become blanks.
[[nodiscard]] char* strclean(char* s);
// Arena copy without leading and trailing CR and LF; with `join` inner CR and LF become
// blanks. Null for null.
[[nodiscard]] char* strunwrap(const char* s, AceAttach* arena, int join);

// Separator maps and tokens.

// LF and CR.
const char* ace_linesepmap();
// Blank, TAB, ',', '-', '.' and ';'.
const char* ace_wordsepmap();
// Marks every character of `chars` in `map` (which the caller cleared); `unused` is ignored.
char* strgenmap(const char* chars, char* map, int unused = 1);
// Skips separators, then sets `start` to the token and `next` behind the separator that
// ends it (null at the terminator); the token's length. Both null and 0 at the end.
int strsep(const char* s, const char* map, const char** start, const char** next);
// Index of the first separator among the first `n` bytes (NUL ordinary), `next` behind it;
// `n` and a null `next` when there is none.
int strnsep(const char* s, int n, const char* map, const char** next);

// Splitting in place: NUL is written over the separators used, fields[i] points at field i,
// at most `max` fields; the number of fields (0 for max < 1). The max-th field ends at the
// next separator, and the rest is not looked at. An empty string is one empty field.

int strsplit(char* s, char sep, char** fields, int max);
// Also offsets[i] = index of field i; when the string ends within `max` fields,
// offsets[count] = index of its terminator (`offsets` holds max + 1 entries).
int strsplit(char* s, char sep, char** fields, int max, int* offsets);
int strsplit(char* s, const char* map, char** fields, int max);
// Over the first `n` bytes only (NUL is an ordinary byte); the last field ends at `n`, where
// nothing is written (the buffer carries its own terminator there).
int strnsplit(char* s, char sep, char** fields, int max, int n);
// Runs of separators and leading separators make no fields; the text after the last
// separator is a field even when empty.
int strsplit_noempty(char* s, const char* map, char** fields, int max);
// An escaped separator does not split; it stays in the field with its escape character.
// A character is escaped when the one before is `escape` and not itself escaped: the comma
// of `a\,b` is escaped, the one of `a\\,b` is not. 0 for null.
int strsplit_escaped(char* s, char sep, char** fields, int max, int* offsets, char escape);
// Separators inside a region from `open` to the next `close` do not split (no nesting; open
// and close may be the same character); the region's characters stay in the field.
int strsplit_protected(char* s, char sep, char** fields, int max, char open, char close);
int strsplit_protected(char* s, char sep, const char** fields, int max, char open, char close);

// Removes every escape character that is not itself escaped.
void remove_escape_char(char* s, char escape);
// Removes an unescaped `escape` only where `c` follows it; elsewhere the escape and the
// character after it stay (a doubled escape stays doubled).
void remove_escaping(char* s, char escape, char c);

// Fixed-width split: field i is an arena copy from ends[i - 1] (0 for the first) to ends[i].
// `length` 0 means strlen. Stops at the first end that is negative, beyond the length, or
// before the previous end; the number of fields made.
int strsplitf(const char* s, const int* ends, char** fields, int count, AceAttach* arena,
              int64_t length);
// Arena copy of field `k` (from 0) of `s`; null when there are fewer than k + 1 fields.
[[nodiscard]] char* strfield(const char* s, char sep, int k, AceAttach* arena);
// The first character of every blank-separated word, at most `n` of them, into `buffer`,
// which holds n + 1 bytes and is always terminated; the count written.
int str_head(const char* s, char* buffer, int n);
