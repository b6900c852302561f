#pragma once
// Magic tags: short names of up to five characters that mark the blocks of persisted objects
// and the items of shared memory, packed into one odd 32-bit number and stored as such.
//
// Bit 0 is always 1; bits 1-6, 7-12, 13-18 and 19-24 hold the first four characters minus '0',
// bits 25-31 the fifth. A tag ends after five characters, at a NUL or at a '.'. A missing
// character and the character '0' both contribute 0, so "A" and "A0" share a number.

// The number of `tag`; -1 when a character before the end lies outside '0' to 'o' (or the tag
// is null).
[[nodiscard]] int magic_number(const char* tag);

// Writes the tag of `number` into `buffer` (at least 6 bytes) and returns it; null for an even
// or negative number.
[[nodiscard]] char* magic_string(int number, char* buffer);
