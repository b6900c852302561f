#pragma once
// Token strings: NUL-terminated byte strings of token codes made by a character map. Codes 1 to
// 249 are ordinary tokens; 250 to 255 are reserved for wildcards, alternatives and separators.
// A position is one code, or a group 251 m1 m2 ... 252 of alternatives that fills one position.

#include <cstdint>

class AceAttach;

// Nothing throws but allocation; malformed token strings come back as -1 or null.
class TeraToken {
 public:
  // Reserved codes.
  static constexpr unsigned char kAnyOne = 250;      // "?": any one token at this position
  static constexpr unsigned char kAltOpen = 251;     // "[": opens a group of alternatives
  static constexpr unsigned char kAltClose = 252;    // "]": closes the group
  static constexpr unsigned char kWordSep = 253;     // word separator, takes no position
  static constexpr unsigned char kSegmentSep = 254;  // character segmentation separator
  static constexpr unsigned char kAnySeq = 255;      // "*": any sequence, takes no position
  // A map hands out at most this many codes, code 0 included.
  static constexpr int kMaxTokens = 250;
  // The longest entry, in positions, a word index takes (the edit index and the automaton
  // alike): tables per length and walks are sized by it, so a longer one is refused when read.
  static constexpr int kMaxEntryPositions = 1 << 16;

  static bool is_special(unsigned char code) { return code >= kAnyOne; }

  // Leading positions (at most n) in which `string` agrees with `pattern`. Exact: plain bytes.
  // Otherwise 250 in the pattern agrees with anything and a 251 in the pattern ends the count
  // (-1 when nothing follows that 251).
  [[nodiscard]] static int ndiffer(const unsigned char* string, const unsigned char* pattern, int n,
                                   bool exact);
  // Number of positions (a group counts once); -1 for an empty or unterminated group.
  [[nodiscard]] static int alt_len(const unsigned char* string);
  // The positions of `string` when they pass kMaxEntryPositions, else 0 (also for null).
  [[nodiscard]] static int positions_beyond_entry_bound(const unsigned char* string);
  // 1 when the string holds 250, 251 or 255, else 0.
  static int has_glob(const unsigned char* string);
  // The positions in reverse order, groups kept whole (A[BC]D gives D[BC]A).
  static unsigned char* turn(const unsigned char* string, AceAttach* arena);
  // Sorts the members of every group ascending, in place; number of positions, or -1 for a
  // null string or an empty or unterminated group.
  [[nodiscard]] static int sort_alt(unsigned char* string);
  // Pointer to the first byte of every position; their number, -1 for a null array or a
  // malformed group. `positions` needs room for alt_len entries.
  [[nodiscard]] static int token_pos(const unsigned char* string, const unsigned char** positions);
  // Just behind the position at `p` (behind the 252 of a group; one past a terminator);
  // null for an unterminated group.
  [[nodiscard]] static const unsigned char* next_pos(const unsigned char* p);
  [[nodiscard]] static unsigned char* next_pos(unsigned char* p) {
    return const_cast<unsigned char*>(next_pos(static_cast<const unsigned char*>(p)));
  }
  // From the last position to the first, a pointer to the last byte of every position; their
  // number, -1 for a null array, a 252 without its 251, a 251 without its 252 or an empty group.
  [[nodiscard]] static int token_pos_reverse(const unsigned char* string,
                                             const unsigned char** positions);
  // Readable form: base64 of the string's bytes, NUL-terminated, in the arena.
  static char* print(const unsigned char* string, AceAttach* arena);
  // Inverse of `print`; null for text that is no valid base64.
  [[nodiscard]] static unsigned char* read(const char* text, AceAttach* arena);
};

// Token strings of 32-bit values ended by 0, for tokens that do not fit a byte. The values
// 4, 5 and 6 mark alternatives, 7 an OCR class of look-alike characters.
// Nothing throws but allocation.
class TeraWideToken {
 public:
  static int length(const uint32_t* string);
  // The first n values (all for a negative or too large n) and a 0, from ace_alloc; null for
  // null. Freed with ace_delete.
  static uint32_t* attach(const uint32_t* string, int n);
  // Copies the values and the 0; the length.
  static int copy(uint32_t* destination, const uint32_t* source);
  static int has_alternatives(const uint32_t* string);
  static int has_ocr_classes(const uint32_t* string);
};
