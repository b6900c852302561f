/*
 * Converts text between UTF-8, single code points and UTF-16, and counts, reverses, compares and
 * masks UTF-8 text by whole characters. Strings end at a zero byte or unit, and new ones are
 * allocated in the caller's arena. Decoding through `to_uni` throws on a malformed sequence, while
 * the walks built on `safe_size` check no continuation bytes and accept a cut-off last character.
 * Sizes on the UTF-16 side are in bytes, so callers halve them to step through units.
 */
#include "kernel/tera/text/tera_utf.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"

namespace {

using uchar = unsigned char;

// The largest value four bytes can carry: 3 bits in the lead and 6 in each of three continuation
// bytes, 21 in total. This is above Unicode's 0x10FFFF, which `utf16_from_uni` checks for itself.
constexpr uint32_t kMaxCode = 0x1FFFFF;
constexpr uint16_t kReplacement = 0xFFFD;

[[noreturn]] void throw_malformed(const char* text) {
  uchar first = static_cast<uchar>(*text);
  if (strlen(text) > 32)
    throw AceException(TeraUtf::kNonUtf8, "first byte = %X  stream ='%.32s...'\n", first, text);
  throw AceException(TeraUtf::kNonUtf8, "first byte = %X  stream ='%s'\n", first, text);
}

[[noreturn]] void throw_too_wide(uint32_t code) {
  // The value is reported here because the exception's message does not carry it.
  AceReporter::use_default()->printf(
      "Cannot handle more than 4 byte of UTF-8 values: unicode = 0x%x\n", code);
  throw AceException("Cannot handle more than 4 byte of UTF-8 values");
}

// Length of the character at `p`, cut short at a terminator inside it.
int safe_size(const char* p) {
  int n = TeraUtf::char_size(static_cast<uchar>(*p));
  // Without this test a character cut off at the end of the text would carry the walk past the
  // terminator.
  for (int k = 1; k < n; ++k)
    if (!p[k]) return k;
  return n;
}

}  // namespace

// Counts the continuation bytes at `p`, which is the distance to the next character start; 0 when
// `p` is already on one.
int TeraUtf::in_utf(const char* p) {
  int n = 0;
  while (is_continue(static_cast<uchar>(p[n]))) ++n;
  return n;
}

int TeraUtf::to_uni(uint32_t* code, const char* text) {
  const uchar* p = reinterpret_cast<const uchar*>(text);
  uchar lead = p[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  int n;
  uint32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    cp = lead & 0x07;
  } else {
    throw_malformed(text);
  }
  // Each step appends six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. Bytes are tested in
  // order, so reading stops at the first that does not continue the character.
  for (int k = 1; k < n; ++k) {
    if (!is_continue(p[k])) throw_malformed(text);
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  *code = cp;
  return n;
}

int TeraUtf::get_first(uint32_t code) {
  if (code < 0x80) return static_cast<int>(code);
  if (code < 0x800) return 0xC0 | static_cast<int>(code >> 6);
  if (code < 0x10000) return 0xE0 | static_cast<int>(code >> 12);
  if (code <= kMaxCode) return 0xF0 | static_cast<int>(code >> 18);
  throw_too_wide(code);
}

int TeraUtf::uni_size(uint32_t code) {
  if (code < 0x80) return 1;
  if (code < 0x800) return 2;
  if (code < 0x10000) return 3;
  if (code <= kMaxCode) return 4;
  throw_too_wide(code);
}

// Writes no terminator and returns the bytes written, so `out` needs room for four.
int TeraUtf::from_uni(uint32_t code, char* out) {
  uchar* w = reinterpret_cast<uchar*>(out);
  if (code < 0x80) {
    w[0] = static_cast<uchar>(code);
    return 1;
  }
  if (code < 0x800) {
    w[0] = static_cast<uchar>(0xC0 | (code >> 6));
    w[1] = static_cast<uchar>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    w[0] = static_cast<uchar>(0xE0 | (code >> 12));
    w[1] = static_cast<uchar>(0x80 | ((code >> 6) & 0x3F));
    w[2] = static_cast<uchar>(0x80 | (code & 0x3F));
    return 3;
  }
  if (code <= kMaxCode) {
    w[0] = static_cast<uchar>(0xF0 | (code >> 18));
    w[1] = static_cast<uchar>(0x80 | ((code >> 12) & 0x3F));
    w[2] = static_cast<uchar>(0x80 | ((code >> 6) & 0x3F));
    w[3] = static_cast<uchar>(0x80 | (code & 0x3F));
    return 4;
  }
  throw AceException("unicode is too large: ", "%d", static_cast<int>(code));
}

int TeraUtf::length(const char* text) {
  if (!text) return 0;
  int n = 0;
  for (const char* p = text; *p; p += safe_size(p)) ++n;
  return n;
}

char* TeraUtf::turn(const char* text, AceAttach* arena) {
  if (!text) return nullptr;
  size_t len = strlen(text);
  char* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(len) + 1));
  char* w = out + len;
  *w = 0;
  for (const char* p = text; *p;) {
    int n = safe_size(p);
    // Filling backwards puts the characters in reverse order but keeps the bytes inside each one
    // in order: 61 C3 A9 becomes C3 A9 61.
    w -= n;
    memcpy(w, p, static_cast<size_t>(n));
    p += n;
  }
  return out;
}

int TeraUtf::common(const char* a, const char* b) {
  if (!a || !b) return 0;
  int i = 0;
  while (a[i]) {
    uint32_t code;
    int n = to_uni(&code, a + i);
    int k = 0;
    while (k < n && a[i + k] == b[i + k]) ++k;
    // Only whole characters count: C3 A9 and C3 A8 share a byte but give 0. A shorter `b` also
    // stops here, at its terminator.
    if (k < n) break;
    i += n;
  }
  return i;
}

char* TeraUtf::anonymize(const char* text, AceAttach* arena) {
  if (!text) return nullptr;
  char* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(strlen(text)) + 1));
  char* w = out;
  const char* p = text;
  if (*p) {
    int n = safe_size(p);
    memcpy(w, p, static_cast<size_t>(n));
    w += n;
    p += n;
  }
  // The first character stays, later ones become one star each and blanks are kept: "Anna Lee"
  // gives "A*** ***". No character grows, so the input's length is room enough.
  while (*p) {
    *w++ = *p == ' ' ? ' ' : '*';
    p += *p == ' ' ? 1 : safe_size(p);
  }
  *w = 0;
  return out;
}

int TeraUtf::utf16_len(const uint16_t* text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return 2 * n;
}

int TeraUtf::utf16_to_uni(uint32_t* code, const uint16_t* text) {
  uint16_t u = text[0];
  // A lone half at the end stands for itself: the terminator is not a second half.
  if (u >= 0xD800 && u <= 0xDFFF && text[1]) {
    *code = 0x10000 + ((static_cast<uint32_t>(u & 0x3FF) << 10) | (text[1] & 0x3FF));
    return 4;
  }
  *code = u;
  return 2;
}

int TeraUtf::utf16_from_uni(uint32_t code, uint16_t* out) {
  if (code <= 0xFFFF) {
    out[0] = code >= 0xD800 && code <= 0xDFFF ? kReplacement : static_cast<uint16_t>(code);
    return 2;
  }
  if (code > 0x10FFFF) {
    out[0] = kReplacement;
    return 2;
  }
  // For 0x1F600, v is 0xF600, giving the halves 0xD83D and 0xDE00.
  uint32_t v = code - 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (v >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
  return 4;
}

uint16_t* TeraUtf::utf8_to_utf16(const char* text, AceAttach* arena, int* bytes) {
  if (bytes) *bytes = 0;
  if (!text) return nullptr;
  size_t len = strlen(text);
  // One unit per input byte suffices: sequences of up to three bytes give one unit, and four bytes
  // give at most two.
  uint16_t* out = arena->alloc_array<uint16_t>(static_cast<int64_t>(len) + 1);
  uint16_t* w = out;
  for (const char* p = text; *p;) {
    uint32_t code;
    p += to_uni(&code, p);
    w += utf16_from_uni(code, w) / 2;
  }
  *w = 0;
  if (bytes) *bytes = static_cast<int>(2 * (w - out));
  return out;
}

char* TeraUtf::utf16_to_utf8(const uint16_t* text, AceAttach* arena) {
  if (!text) return nullptr;
  int units = utf16_len(text) / 2;
  // A single unit needs at most three bytes, and a pair takes four of the six reserved for it.
  char* out = static_cast<char*>(arena->alloc(3 * static_cast<int64_t>(units) + 1));
  char* w = out;
  for (const uint16_t* p = text; *p;) {
    uint32_t code;
    p += utf16_to_uni(&code, p) / 2;
    w += from_uni(code, w);
  }
  *w = 0;
  return out;
}
