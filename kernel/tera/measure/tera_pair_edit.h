#pragma once
// Alignment of two plain strings, character by character: a match value, where in the second
// string the alignment starts and ends, and an edit string with one symbol per step. Works on
// bytes, not map tokens. "?" on either side matches anything; "[...]" is one position whose
// members are alternatives (two groups match when a member of one equals a member of the
// other). A class table (256 entries by byte) replaces plain equality: two bytes are equal
// when their classes are equal and not 0.
//
// Edit symbols, in reading order: "=" equal positions, "o" a substitution, "+" a position of
// the first string without partner, "x" one of the second string without partner, "><" two
// swapped neighbours (with kPairEditTranspose). Every step but "=" costs 1.

// Option bits.
enum PairEditOption {
  kPairEditLeft = 0x1,       // the second string's beginning is free
  kPairEditRight = 0x2,      // the second string's end is free: end at the best column
  kPairEditTranspose = 0x4,  // two matching neighbours in swapped order cost 1
  kPairEditLiteral = 0x8,    // every byte is one position: "?" and "[" are plain bytes
};

// The match value: (q with a free side or when e < q, else e) minus the cost, q and e the
// positions of the two strings; never below 0. -1 when a string is null or malformed (an empty
// or open group; no output written) or when no path can be traced (start and end written).
// `edit` receives a zero-terminated string from ace_alloc, freed by the caller with
// ace_delete; `start` and `end` are the second string's positions where the alignment begins
// and ends. Each out pointer may be null.
int tera_edit(const char* first, const char* second, const unsigned char* classes, int options,
              char** edit, int* start, int* end);
