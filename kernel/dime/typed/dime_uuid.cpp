/*
 * Turns UUID text into two 64-bit halves and back, and scores stored texts against a value.
 * Parsing fills the first half, then the second; comparison with a text goes through the same
 * parser, so letter case and separators do not affect equality.
 */
#include "kernel/dime/typed/dime_uuid.h"

#include <cstdio>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Set while the library loads, so every user sees it parsed.
const Uuid kNil = [] {
  Uuid u;
  (void)u.init("00000000-0000-0000-0000-000000000000", true);  // a well-formed literal
  return u;
}();

}  // namespace

const Uuid& Uuid::nil() {
  return kNil;
}

int Uuid::init(const char* text, bool quiet) {
  first = 0;
  second = 0;
  if (!text || !*text) return -1;
  uint64_t* h = &first;
  int c = 0;
  for (const char* at = text; *at; ++at) {
    // The move to the second half waits for another character, so a text ending on its 32nd digit
    // leaves `c` at 16, which the final test needs.
    if (c >= 16) {
      if (h == &second) {
        if (!quiet) AceReporter::use_default()->ev_wprintf("Too long UUID: '%s'", text);
        return -1;
      }
      h = &second;
      c = 0;
    }
    const int d = hex_value(*at);
    if (d < 0) continue;
    *h |= static_cast<uint64_t>(d);
    // Fifteen shifts of 4 bits lift a half's first digit to bits 60..63; one more would push it
    // out.
    if (c < 15) {
      *h <<= 4;
      ++c;
    } else {
      c = 16;
    }
  }
  if (h == &second && c == 16) return 0;
  if (!quiet) AceReporter::use_default()->ev_wprintf("Too short UUID: '%s'", text);
  return -1;
}

const char* Uuid::show(bool capital, bool no_sep, AceAttach* arena) const {
  // For a first half of 0f8fad5bd9cb469f this picks 4.
  if (((first >> 12) & 0xF) == 0) return nullptr;
  char digits[33];
  std::snprintf(digits, sizeof digits, capital ? "%016llX%016llX" : "%016llx%016llx",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(second));
  if (no_sep) return arena->attach(digits, 32);
  // 32 digits and 4 dashes fill it exactly, without a terminator, so `attach` gets the length.
  char dashed[36];
  int n = 0;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) dashed[n++] = '-';
    dashed[n++] = digits[i];
  }
  return arena->attach(dashed, 36);
}

bool Uuid::equal(const char* text) const {
  Uuid other;
  return other.init(text) == 0 && equal(other);
}

int UuidQuery::compare(const char* candidate) const {
  return value_.equal(candidate) ? 255 : 0;
}
