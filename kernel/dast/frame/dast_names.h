#pragma once
// Names that become parts of file paths: field, detector and base names are joined with a
// directory ("<dir>/<name>.alias.cache", "<dir>/<name>.tera"), and a name read from a base file
// is outside input. One check for all of them, so that no name reaches outside its directory.
//
//   if (dast_check_name(name, -1, "field", reporter) < 0) return -1;

#include <cstdint>

class AceReporter;

// True when `name` may be used as one component of a path: not null, not empty, no '/', no
// NUL within `length` bytes (a negative length: up to the first NUL) and no "..".
bool dast_is_safe_name(const char* name, int64_t length = -1);

// 0 for a safe name; otherwise the warning event "Refusing %s name '%s': %s" (`what`, the
// name, the reason) on `reporter` and -1.
[[nodiscard]] int dast_check_name(const char* name, int64_t length, const char* what,
                                  AceReporter* reporter);
