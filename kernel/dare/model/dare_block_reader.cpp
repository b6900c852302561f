/*
 * Turns the lines of a tab-separated block text into keyword and value pairs, cutting up each line
 * in place instead of copying it. next() does the reading and leaves comments to skip_comment();
 * once either runs out of lines, at_end_ makes later calls return 0 at once. The static helpers
 * interpret names and values and touch no reader state.
 */
#include "kernel/dare/model/dare_block_reader.h"

#include <cctype>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/frame/dast_options.h"

namespace {

bool ends_with_brace(const char* text) {
  size_t n = std::strlen(text);
  return n > 0 && text[n - 1] == '}';
}

}  // namespace

bool DareBlockReader::is_empty_block(const char* value) {
  return value && std::strcmp(value, "{}") == 0;
}

bool DareBlockReader::skip_comment(const char* first_value) {
  // A comment such as "{note}" closes on its own line, so no further line may be read for it.
  if (ends_with_brace(first_value)) return true;
  char* line = nullptr;
  while (input_->read_line(&line, nullptr) >= 0) {
    if (line && ends_with_brace(line)) return true;
  }
  at_end_ = true;
  return false;
}

int DareBlockReader::next(Entry* entry) {
  if (at_end_ || !input_) return 0;
  char* line = nullptr;
  while (input_->read_line(&line, nullptr) >= 0) {
    if (!line) continue;
    while (*line == '\t') ++line;
    if (*line == '\0') continue;
    // at_end_ stays false here, so a caller that has just finished a nested block goes on with its
    // own block at the following line.
    if (*line == '}') return 0;
    char* value = std::strchr(line, '\t');
    if (value) {
      *value++ = '\0';
    } else {
      value = line + std::strlen(line);
    }
    // Only the keyword changes case, because the TAB behind it has already become a terminator;
    // the value stays as written.
    for (char* p = line; *p; ++p)
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (std::strcmp(line, "COMMENT") == 0) {
      if (value[0] == '{' && !skip_comment(value)) return 0;
      continue;
    }
    entry->keyword = line;
    entry->value = value;
    return 1;
  }
  at_end_ = true;
  return 0;
}

int DareBlockReader::session_field_index(const char* name, const char* const* names) {
  if (!name || !names) return -1;
  for (int i = 0; i < 128 && names[i]; ++i)
    if (std::strcmp(names[i], name) == 0) return i;
  return -1;
}

int DareBlockReader::mode_of_value(const char* value) {
  char token = value[0] == '{' ? value[1] : value[0];
  return DastOptions::get_call_from_token(token);
}

char* DareBlockReader::def_string(const char* value, AceAttach* arena) {
  if (!value) return nullptr;
  if (value[0] != '{') return arena->attach(value);
  int64_t n = static_cast<int64_t>(std::strlen(value));
  // For "{ABC}" n is 5, so the 3 characters from "A" on are taken; a lone "{" gives length 0.
  return arena->attach(value + 1, n >= 2 ? n - 2 : 0);
}

int DareBlockReader::check_weight(int weight, const char* field, AceReporter* rep) {
  if (weight >= 0 && weight <= 255) return 0;
  AceReporter* out = rep ? rep : AceReporter::use_default();
  out->ev_wprintf("Cannot apply weight %i for field %s. Weight is %s", weight, field ? field : "",
                  weight < 0 ? "negative" : "too large");
  return -1;
}
