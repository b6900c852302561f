/*
 * Walks token strings one position at a time, where a position is a single byte or a whole group
 * from 251 to 252. Most forward walks step over groups through one helper whose null result marks
 * an empty or unterminated group, and each caller turns that into its own failure value or
 * fallback. The backward walk finds groups from their closing byte instead. Nothing is kept
 * between calls: results go into the caller's arrays, into arena memory or back into the string
 * itself. The 32-bit strings at the end are handled value by value, without groups.
 */
#include "kernel/tera/text/tera_token.h"

#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_base.h"

namespace {

using uchar = unsigned char;

// End of the group that opens at `p` (pointer just behind its 252); null when the group is
// empty or the string ends inside it.
const uchar* group_end(const uchar* p) {
  const uchar* q = p + 1;
  // A 252 right behind the 251 means no members. The scan looks only for 252 or the end, so a 251
  // inside a group passes as an ordinary member.
  if (*q == TeraToken::kAltClose) return nullptr;
  while (*q && *q != TeraToken::kAltClose) ++q;
  return *q ? q + 1 : nullptr;
}

}  // namespace

int TeraToken::ndiffer(const uchar* string, const uchar* pattern, int n, bool exact) {
  if (n <= 0) return 0;
  int i = 0;
  if (exact) {
    while (i < n && string[i] && string[i] == pattern[i]) ++i;
    // A shorter pattern needs no test of its own: its 0 can't equal a nonzero string byte, so the
    // loop stops there.
    return i;
  }
  for (; i < n && string[i]; ++i) {
    uchar p = pattern[i];
    // One index serves both strings because each earlier pattern position was a single byte. With
    // pattern A 250 251 B C 252 and string A X B the result is 2, and the group is left to the
    // caller.
    if (p == kAltOpen) return pattern[i + 1] ? i : -1;
    if (p == kAnyOne) continue;
    if (p == 0 || p != string[i]) break;
  }
  return i;
}

int TeraToken::alt_len(const uchar* string) {
  if (!string) return -1;
  int n = 0;
  for (const uchar* p = string; *p; ++n) {
    if (*p == kAltOpen) {
      p = group_end(p);
      if (!p) return -1;
    } else {
      ++p;
    }
  }
  // A 251 B C 252 D gives 3. Outside groups every byte counts as one, 253 and 255 included.
  return n;
}

int TeraToken::positions_beyond_entry_bound(const uchar* string) {
  // A string of no more bytes than the bound has no more positions.
  if (!string ||
      std::strlen(reinterpret_cast<const char*>(string)) <= static_cast<size_t>(kMaxEntryPositions))
    return 0;
  const int positions = alt_len(string);
  // A malformed group makes alt_len return -1, which also ends up as 0 here, so 0 does not prove
  // that the string is well formed.
  return positions > kMaxEntryPositions ? positions : 0;
}

int TeraToken::has_glob(const uchar* string) {
  if (!string) return 0;
  for (const uchar* p = string; *p; ++p)
    if (*p == kAnyOne || *p == kAltOpen || *p == kAnySeq) return 1;
  return 0;
}

uchar* TeraToken::turn(const uchar* string, AceAttach* arena) {
  if (!string) return nullptr;
  size_t len = strlen(reinterpret_cast<const char*>(string));
  uchar* out = static_cast<uchar*>(arena->alloc(static_cast<int64_t>(len) + 1));
  // Filled from the back: `w` starts on the terminator and drops by the size of each piece. The
  // pieces add up to `len`, so `w` ends exactly at `out`.
  uchar* w = out + len;
  *w = 0;
  for (const uchar* p = string; *p;) {
    const uchar* next = *p == kAltOpen ? group_end(p) : p + 1;
    // A malformed group moves as one position up to the end of the string.
    if (!next) next = string + len;
    size_t n = static_cast<size_t>(next - p);
    w -= n;
    memcpy(w, p, n);
    p = next;
  }
  return out;
}

int TeraToken::sort_alt(uchar* string) {
  if (!string) return -1;
  int n = 0;
  for (uchar* p = string; *p; ++n) {
    if (*p != kAltOpen) {
      ++p;
      continue;
    }
    uchar* end = const_cast<uchar*>(group_end(p));
    // Groups before the malformed one have already been sorted in place when -1 is returned.
    if (!end) return -1;
    uchar* first = p + 1;
    uchar* last = end - 1;  // the 252
    // Insertion sort between the 251 and the 252. Stopping at `first` keeps the 251 in front, so
    // the group's bounds stay valid.
    for (uchar* a = first + 1; a < last; ++a) {
      uchar v = *a;
      uchar* b = a;
      for (; b > first && b[-1] > v; --b) *b = b[-1];
      *b = v;
    }
    p = end;
  }
  return n;
}

int TeraToken::token_pos(const uchar* string, const uchar** positions) {
  if (!string || !positions) return -1;
  int n = 0;
  for (const uchar* p = string; *p;) {
    const uchar* next = *p == kAltOpen ? group_end(p) : p + 1;
    if (!next) return -1;
    positions[n++] = p;
    p = next;
  }
  return n;
}

const uchar* TeraToken::next_pos(const uchar* p) {
  if (!p) return nullptr;
  if (*p != kAltOpen) return p + 1;
  // Unlike group_end this accepts an empty group: for 251 252 it returns the byte behind the 252.
  const uchar* q = p + 1;
  while (*q && *q != kAltClose) ++q;
  return *q ? q + 1 : nullptr;
}

int TeraToken::token_pos_reverse(const uchar* string, const uchar** positions) {
  if (!string || !positions) return -1;
  const uchar* p = string + strlen(reinterpret_cast<const char*>(string));
  int n = 0;
  while (p > string) {
    const uchar* last = --p;
    if (*last == kAltClose) {
      // Moves back to the first member, stopping at either bracket, so a second 252 met before a
      // 251 is reported as malformed.
      const uchar* q = last;
      while (q > string && q[-1] != kAltOpen && q[-1] != kAltClose) --q;
      if (q == string || q[-1] != kAltOpen) return -1;  // 252 without its 251
      if (q == last) return -1;                         // empty group
      // Leaves `p` on the 251, so the next round starts with the byte before the group. A 251 B C
      // 252 D yields pointers to D, the 252 and A.
      p = q - 1;
    } else if (*last == kAltOpen) {
      return -1;  // 251 without its 252
    }
    positions[n++] = last;
  }
  return n;
}

char* TeraToken::print(const uchar* string, AceAttach* arena) {
  if (!string) return nullptr;
  int len = static_cast<int>(strlen(reinterpret_cast<const char*>(string)));
  char* out = static_cast<char*>(arena->alloc(tera_b64_encode_length(len)));
  int n = tera_b64_encode(len, string, out);
  out[n] = 0;
  return out;
}

uchar* TeraToken::read(const char* text, AceAttach* arena) {
  if (!text) return nullptr;
  int len = static_cast<int>(strlen(text));
  uchar* out = static_cast<uchar*>(arena->alloc(tera_b64_decode_length(len) + 1));
  if (tera_b64_decode(text, out) < 0) return nullptr;
  return out;
}

int TeraWideToken::length(const uint32_t* string) {
  if (!string) return 0;
  int n = 0;
  while (string[n]) ++n;
  return n;
}

uint32_t* TeraWideToken::attach(const uint32_t* string, int n) {
  if (!string) return nullptr;
  int len = length(string);
  // Clamping to the real length keeps the copy from reading past the source's terminator.
  if (n < 0 || n > len) n = len;
  uint32_t* out = static_cast<uint32_t*>(ace_alloc((static_cast<unsigned long>(n) + 1) * 4));
  memcpy(out, string, static_cast<size_t>(n) * 4);
  out[n] = 0;
  return out;
}

int TeraWideToken::copy(uint32_t* destination, const uint32_t* source) {
  if (!source) {
    destination[0] = 0;
    return 0;
  }
  int n = length(source);
  // The extra value is the terminator, so the destination needs room for the length plus one, and
  // for one value even when the source is null.
  memcpy(destination, source, (static_cast<size_t>(n) + 1) * 4);
  return n;
}

int TeraWideToken::has_alternatives(const uint32_t* string) {
  if (!string) return 0;
  for (; *string; ++string)
    if (*string >= 4 && *string <= 6) return 1;
  return 0;
}

int TeraWideToken::has_ocr_classes(const uint32_t* string) {
  if (!string) return 0;
  for (; *string; ++string)
    if (*string == 7) return 1;
  return 0;
}
