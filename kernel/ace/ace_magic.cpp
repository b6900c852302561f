/*
 * Packs a short text tag into an odd positive integer and unpacks it again. Both directions walk
 * the same fields from the lowest bits up and report refused input only when the tuning value is
 * set.
 */
#include "kernel/ace/ace_magic.h"

#include <cstdio>

#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

// When VERBOSE_ERRORS is set, refused tags and numbers are named on standard output.
int32_t verbose_errors() {
  ACE_TRACE(verbose, "VERBOSE_ERRORS");
  return verbose;
}

constexpr int kMaxTagLength = 5;

}  // namespace

int magic_number(const char* tag) {
  if (!tag) return -1;
  unsigned int number = 1;
  for (int i = 0; i < kMaxTagLength; ++i) {
    unsigned char c = static_cast<unsigned char>(tag[i]);
    if (c == '\0' || c == '.') break;
    // The range spans 64 codes, so each difference fits six bits and five of them leave the sign
    // bit clear.
    if (c < '0' || c > 'o') {
      if (verbose_errors()) AceReporter::use_default()->printf("'%s' is not magic\n", tag);
      return -1;
    }
    // For "AB", 'A' - '0' = 17 shifted by 1 is 34 and 18 shifted by 7 is 2304; with bit 0 the
    // number is 2339.
    number |= static_cast<unsigned int>(c - '0') << (1 + 6 * i);
  }
  return static_cast<int>(number);
}

char* magic_string(int number, char* buffer) {
  if (number < 0 || (number & 1) == 0) {
    if (verbose_errors()) AceReporter::use_default()->printf("%x is not magic\n", number);
    return nullptr;
  }
  unsigned int n = static_cast<unsigned int>(number);
  int length = 0;
  for (int i = 0; i < kMaxTagLength; ++i) {
    unsigned int field = (n >> (1 + 6 * i)) & (i < 4 ? 0x3Fu : 0x7Fu);
    if (field == 0) break;
    buffer[length++] = static_cast<char>('0' + field);
  }
  buffer[length] = '\0';
  return buffer;
}
