#pragma once
// The line files of street parsing (affixes, grammar rules): UTF-8 text, one entry a line,
// empty lines and lines beginning with '#' passed over, a CR before the line end dropped.

#include <string>
#include <vector>

class AceReporter;

// The entries of `path` into `lines` (replaced). -1 (reported on `reporter`) when the file
// cannot be read, a line is longer than `max_line` bytes or is not UTF-8; `lines` then empty.
[[nodiscard]] int street_read_lines(const char* path, int max_line, std::vector<std::string>* lines,
                                    AceReporter* reporter);
// Every character of the `length` bytes is well-formed UTF-8 (no overlong or surrogate form).
bool street_is_utf8(const char* text, size_t length);
