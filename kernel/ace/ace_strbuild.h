#pragma once
// Building new strings (joins, copies, extensions), C escapes and character sets such as
// "a-z0-9_", the flags-expression evaluator, comparisons that allow one or two edits, and
// conversion between integers and text. The result kinds (arena text, allocator block freed
// with ace_delete, caller buffer) follow ace_str.h; only the forms said to return an
// allocator block do so.

#include <atomic>
#include <cstdint>

#include "kernel/ace/ace_str.h"

class AceAttach;

// Joining and building. Null strings count as empty unless a row says otherwise.

// a, sep, b.
char* strjoin(const char* a, const char* b, char sep, AceAttach* arena);
// a followed by b.
char* strjoin_no_sep(const char* a, const char* b, AceAttach* arena);
// The `n` strings with `sep` between neighbours, as an allocator block; a null entry is an
// empty string whose separators are still written ("a,,c").
[[nodiscard]] char* strjoin(int n, const char* const* strings, char sep);
char* strjoin(int n, const char* const* strings, char sep, AceAttach* arena);
// The `n` strings one after another (null entries skipped); empty for n <= 0.
[[nodiscard]] char* strjoin_no_sep(int n, const char* const* strings, AceAttach* arena);
// With a separator string between neighbours; a null separator joins without one.
[[nodiscard]] char* strjoin(int n, const char* const* strings, const char* sep, AceAttach* arena);
// Allocator copy of `s`; null for null.
[[nodiscard]] char* strnew(const char* s);
// Arena text a followed by b (b may be null); null when a is null.
[[nodiscard]] char* strnew(const char* a, const char* b, AceAttach* arena);
// The `n` bytes, with `c` before them when `before` is set and after them when `after` is.
char* strembed(const char* bytes, int64_t n, char c, int before, int after, AceAttach* arena);
// Reversed copy, as an allocator block.
char* strturn(const char* s);
char* strturn(const char* s, AceAttach* arena);
// `path` with its last suffix (from the last '.' of the file name) replaced by "." `ext`
// when that suffix is at most 5 characters long, dot included; else with "." `ext` added.
// Null when the suffix, dot included, equals `ext`.
[[nodiscard]] char* strext(const char* path, const char* ext, AceAttach* arena);

// Escapes and character sets.

// Reads one character at `*cursor`, decoding "\xHH..." (any number of hex digits), "\ooo..."
// (any number of octal digits; low 8 bits kept), "\a\b\f\n\r\t\v" and "\c" for any other c,
// and moves the cursor behind it. A '\' at the end gives NUL and stays on the terminator.
char strtochar(const char** cursor);
// Expands a set description ("a-z0-9_", escapes as strtochar) into `buffer` of `size` bytes,
// always terminated; the number of characters. A '-' after a range, first or last is
// literal. -1, with an empty buffer, for a descending range ("z-a") or an expansion that
// does not fit.
[[nodiscard]] int strset(const char* set, char* buffer, int size);
// The same into a buffer of 256 bytes.
[[nodiscard]] int strset(const char* set, char* buffer);
// Arena copy with every escape sequence replaced by its character.
[[nodiscard]] char* strunescape(const char* s, AceAttach* arena);

// Flags expressions: tokens cut at `seps` name flags; a token equal to names[i] sets bit i,
// else its leading number n in 1..31 sets bit n - 1. Unknown tokens are warned about during
// the first evaluation of the process only. 0 for a null expression.
uint32_t strflags_arr(const char* expr, const char* seps, const char* const* names);
// The names as arguments ended by a null; only the first 32 are used.
uint32_t strflags(const char* expr, const char* seps, ...);
// Set once the first flags evaluation has ended.
extern std::atomic<int> warn_unknown;

// Comparisons with few errors, tried greedily at the first differences: deletion, insertion,
// substitution (a transposition is two edits).

// 0 when equal or one edit apart, else the byte comparison after a substitution.
int strcmp1(const char* a, const char* b);
// The same with up to two edits.
int strcmp2(const char* a, const char* b);
// 0 equal, 1 one edit, 2 more.
int strdiff1(const char* a, const char* b);
// 0 equal, 1 one edit, 2 two edits, 3 more.
int strdiff2(const char* a, const char* b);

// Numbers. Bases run from 2 to 36; other bases give null (arena forms) or -1.

// Digits from "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", '-' for a negative value.
[[nodiscard]] char* strfrom(int64_t value, int base, AceAttach* arena);
// The same into `buffer` (66 bytes hold any value); the length written.
[[nodiscard]] int strfrom(char* buffer, int64_t value, int base);
// Unsigned, in upper or lower case, padded with '0' to min(width, 6) digits; "0" for zero.
[[nodiscard]] char* strfrom(uint64_t value, int base, int upper, int width, AceAttach* arena);
// Leading decimal number (white space and sign allowed), or `fallback` when there is none.
int strtonum(const char* s, int fallback);
uint32_t strtolarge(const char* s, uint32_t fallback);
// Leading decimal number, negative values giving 0; `*none` (when given) is 1, and the
// result 0, when there is no digit.
[[nodiscard]] int64_t strtonum_v(const char* s, int* none);
// Roman numeral of 1..21; "ERROR" for any other number.
const char* itor(int n);
// Inverse of itor: 1..21 for "I".."XXI", -1 for anything else.
[[nodiscard]] int rtoi(const char* s);
