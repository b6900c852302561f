/*
 * Turns option text into parser state, reporting a failed parse as a warning event and an error
 * line, and builds the generators' NUL-terminated strings, every copy passing through `join`.
 */
#include "kernel/dast/alias/dast_alias_gen_builtin.h"

#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"

int dast_parse_generator_options(AceOptionsParser* parser, const char* options,
                                 AceReporter* reporter, const char* generator) {
  if (parser->parse(options ? options : "", reporter) == 0) return 0;
  (reporter ? reporter : AceReporter::use_default())
      ->ev_wprintf("Could not configure %s alias generator: '%s'\n", generator,
                   options ? options : "");
  return ACE_ERROR("parser->parse(options)", -1, -1);
}

char* DastAliasStrings::copy(const char* text, int64_t length) {
  return join(text, length, nullptr, 0);
}

char* DastAliasStrings::copy(const char* text) {
  return copy(text, static_cast<int64_t>(std::strlen(text)));
}

char* DastAliasStrings::join(const char* a, int64_t na, const char* b, int64_t nb, const char* c,
                             int64_t nc) {
  // One byte more for the NUL: pieces of 3, 2 and 0 bytes take 6, with the NUL at out[5].
  char* out = alloc(na + nb + nc + 1);
  // An absent piece is null with length 0, and memcpy must not get a null pointer even for zero
  // bytes.
  if (na) std::memcpy(out, a, na);
  if (nb) std::memcpy(out + na, b, nb);
  if (nc) std::memcpy(out + na + nb, c, nc);
  out[na + nb + nc] = 0;
  return out;
}
