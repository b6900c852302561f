/*
 * Both public functions put a name through the same ordered tests in `name_fault`, so the yes/no
 * answer and the reported refusal cannot disagree.
 */
#include "kernel/dast/frame/dast_names.h"

#include <cstring>

#include "kernel/ace/ace_reporter.h"

namespace {

// The reason a name is refused, or null for a safe one.
const char* name_fault(const char* name, int64_t length) {
  if (!name) return "no name";
  size_t n = length < 0 ? std::strlen(name) : static_cast<size_t>(length);
  if (n == 0) return "empty";
  // Matters only for an explicit length: "ab\0c" with length 4 is refused, since a C string would
  // end at "ab".
  if (std::memchr(name, '\0', n)) return "holds a NUL byte";
  // `i + 1 < n` keeps the pair inside the name.
  for (size_t i = 0; i + 1 < n; ++i)
    if (name[i] == '.' && name[i + 1] == '.') return "holds \"..\"";
  if (std::memchr(name, '/', n)) return "holds '/'";
  return nullptr;
}

}  // namespace

bool dast_is_safe_name(const char* name, int64_t length) {
  return name_fault(name, length) == nullptr;
}

int dast_check_name(const char* name, int64_t length, const char* what, AceReporter* reporter) {
  const char* fault = name_fault(name, length);
  if (!fault) return 0;
  AceReporter::of(reporter)->ev_wprintf("Refusing %s name '%s': %s\n", what ? what : "a",
                                        name ? name : "(null)", fault);
  return -1;
}
