#pragma once
// UTF-8 and UTF-16 helpers of the text model. Decoding accepts every 2-, 3- and 4-byte form
// whose continuation bytes are 10xxxxxx (code points up to 0x1FFFFF, overlong forms let
// through) and throws AceException "ERROR: non UTF-8 char in stream" on anything else; encoding
// writes the shortest form of every code point up to 0x1FFFFF.

#include <cstdint>

class AceAttach;

// Throws AceException where each call says (malformed UTF-8, code points above 0x1FFFFF);
// `get_tokenset` fails by value.
class TeraUtf {
 public:
  static constexpr const char* kNonUtf8 = "ERROR: non UTF-8 char in stream";

  // Byte length 1..4 of the character that `lead` starts (1 for a byte that starts none).
  static int char_size(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
  }
  static bool is_continue(unsigned char c) { return (c & 0xC0) == 0x80; }
  // Continuation bytes that follow one another from `p` on.
  static int in_utf(const char* p);
  // Decodes the character at `text` into `code`; its byte length (1 and code 0 at the
  // terminator). Throws on a malformed character.
  static int to_uni(uint32_t* code, const char* text);
  // Lead byte of the code point's encoding; throws above 0x1FFFFF.
  static int get_first(uint32_t code);
  // Encoded length 1..4; throws above 0x1FFFFF.
  static int uni_size(uint32_t code);
  // Writes the encoding (no terminator); its length. Throws above 0x1FFFFF.
  static int from_uni(uint32_t code, char* out);
  // Characters, stepping by char_size (never past the terminator).
  static int length(const char* text);
  // The characters in reverse order, each character's bytes kept in order.
  static char* turn(const char* text, AceAttach* arena);
  // Byte length of the longest common prefix of whole characters of `a`. Throws on malformed a.
  static int common(const char* a, const char* b);
  // Copy for logs: the first character, blanks and the terminator kept, every other character
  // one "*". Null for null.
  static char* anonymize(const char* text, AceAttach* arena);

  // Byte length of a UTF-16 text without its terminating 0 unit.
  static int utf16_len(const uint16_t* text);
  // Decodes one character; the bytes consumed (2, or 4 for a pair). A unit 0xD800..0xDFFF
  // takes the next unit as its second half, unless that is the terminator.
  static int utf16_to_uni(uint32_t* code, const uint16_t* text);
  // Writes one unit (2) or a surrogate pair (4). Code points that UTF-16 cannot carry
  // (0xD800..0xDFFF, above 0x10FFFF) are written as U+FFFD.
  static int utf16_from_uni(uint32_t code, uint16_t* out);
  // UTF-16 text in the arena, 0-terminated; its byte length in `bytes` (may be null). Throws
  // on malformed UTF-8.
  static uint16_t* utf8_to_utf16(const char* text, AceAttach* arena, int* bytes);
  static char* utf16_to_utf8(const uint16_t* text, AceAttach* arena);

  // Token-set text of the single-byte set `charset` (tera_charset.h): its letters, numbers
  // and symbols from byte `first` on, in UTF-8, runs of three or more consecutive code points
  // of one type written "first-last" (every one written with `no_range`); with `no_identity`
  // only those whose code point differs from the byte. "" for a first of 256 or more; null
  // (reported) for an unknown set. Lives in the arena.
  [[nodiscard]] static char* get_tokenset(const char* charset, AceAttach* arena, int first,
                                          bool no_identity, bool no_range);
};
