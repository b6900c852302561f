#pragma once
// Stateless helpers of the text model: 256-entry byte tables for single-byte text, splitting of
// texts into parts and sub-phrases, an input filter, random numbers, hexadecimal digits and
// standard base64 (with "=" padding, no line breaks). Results that need memory go into the
// caller's arena.

#include <cstdint>
#include <string>

class AceAttach;

// Byte tables: 256 entries indexed by a character byte; the entry is the character's token,
// 0 for none. Character sets are written as "a-z", "\x41", single characters; a set ends at
// its first byte above 127.

// Expands a set text into `out`; the number of characters, -1 for a range whose end lies
// below its start. A character above 127 ends the set.
[[nodiscard]] int tera_expand_set(const char* set, std::string* out);
// Clears the table and makes every character of `set` its own token; the number of
// characters, -1 for a malformed set (reported) or a character given twice.
[[nodiscard]] int tera_token_map(const char* set, unsigned char* table);
// Every character of `set` takes the entry of `target`'s first character (escapes allowed);
// the number of characters, -1 for an empty target or a malformed set (table unchanged).
// A character that already had an entry is reported as a warning.
[[nodiscard]] int tera_map_set(unsigned char* table, const char* target, const char* set);
// Every byte whose C-library toupper (tolower) differs takes the entry of that form.
int tera_map_upper(unsigned char* table);
int tera_map_lower(unsigned char* table);
// Folds the accented Windows-1252 letters onto their base letters.
int tera_map_iso_accents(unsigned char* table);

// Positions of a byte pattern in which "[...]" counts once. With `offsets`, offsets[i] is the
// byte offset of position i and offsets[count] the total length. -1 for "[]" or an open "[".
[[nodiscard]] int tera_real_len(const char* pattern, int* offsets = nullptr);
// Splits at `sep` into at most n non-empty parts (quoted parts with `quotes`); each part copied
// with `sep` put in front (`lead`) and behind (`trail`). The number of parts.
int tera_decompose(const char* text, char** parts, int n, char sep, bool lead, bool trail,
                   bool quotes, AceAttach* arena);
// Every run of consecutive words of `text` except the whole text, at least `min_len` long
// (bytes, or characters with `count_chars`); `seps` marks separator bytes. Count in `count`.
char** tera_partition(const char* text, int* count, const char* seps, int min_len, bool count_chars,
                      AceAttach* arena);

// Input filter: 0 when flag 1 is set and the text is longer than 32 bytes, or flag 4 is set
// and more than half the bytes repeat the byte before them; else 1.
int tera_accept(const char* text, int flags);
// 32 random bits from three calls of rand (bits 4..14 of each), modulo n when n is not 0.
uint32_t tera_rand(uint32_t n);
// Fisher-Yates shuffle through tera_rand; returns n.
int tera_shuffle(unsigned int* array, int n);

// 0..15 for a hexadecimal digit, else -1.
[[nodiscard]] int num_from_hex(int c);
// The lower-case digit of 0..15.
char hex_from_num(int n);

// Buffer size for the base64 text of n bytes, terminator included.
inline int tera_b64_encode_length(int n) {
  return (n + 2) / 3 * 4 + 1;
}
// The most bytes that n characters decode to (no room for a terminator).
inline int tera_b64_decode_length(int n) {
  return n / 4 * 3;
}
// Writes the text (no terminator); the number of characters, 0 for n <= 0.
int tera_b64_encode(int n, const unsigned char* bytes, char* output);
// Writes the bytes and a 0; the number of bytes. -1 for a group cut short, misplaced "=" or a
// character outside the alphabet. Decoding ends with the first padded group.
[[nodiscard]] int tera_b64_decode(const char* text, unsigned char* output);
