/*
 * Formats error lines and reasons, and keeps one failure per thread in a thread-local record that
 * the query functions read back. Error lines and refusals meet in `keep_failure`, which alone
 * decides whether a new text displaces the kept one. AceCallScope counts its nesting in the same
 * record, so entering the outermost scope starts with no failure while inner scopes leave it
 * alone. Printing is separate from keeping: `ace_note_failure` keeps without a line, and
 * `ace_report` prints without keeping.
 */
#include "kernel/ace/ace_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kernel/ace/ace_call_scope.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_refuse_on.h"
#include "kernel/ace/ace_reporter.h"

namespace {

struct Failure {
  int depth = 0;  // AceCallScope spans open
  int code = 0;
  bool pending = false;
  bool reason = false;  // kept by a refusal (ace_refuse, ace_note_failure)
  char message[kFailureMessage] = "";
};

Failure& thread_failure() {
  thread_local Failure failure;
  return failure;
}

// If an error line with code 5 is kept and a refusal with value -2 follows, code and message
// become the refusal's. A further refusal with -3, or another error line, is then dropped and -2
// stays.
void keep_failure(int code, const char* message, bool reason) {
  Failure& f = thread_failure();
  // A reason outranks a source place kept before it: a caller that knows what its input was
  // says more to a host than the line deep inside that gave up first.
  if (f.pending && (f.reason || !reason)) return;
  f.pending = true;
  f.reason = reason;
  f.code = code;
  // The text goes through "%s" because it is already formatted: a percent sign from a path or name
  // must not be read as a conversion.
  std::snprintf(f.message, sizeof f.message, "%s", message);
}

// Formats the reason into `reason` (kFailureMessage bytes) and keeps it.
__attribute__((format(printf, 3, 0))) void keep_reason(int value, char* reason, const char* format,
                                                       va_list args) {
  // With a null format the caller's empty text is kept, so a failure can be pending with an empty
  // message.
  if (format) std::vsnprintf(reason, kFailureMessage, format, args);
  keep_failure(value, reason, true);
}

}  // namespace

int ace_error_msg(const char* file, int line, const char* text, int code) {
  char message[kFailureMessage];
  std::snprintf(message, sizeof message, "%s:%d: ERROR in %s, error code %d",
                AceFile::get_filename(file ? file : ""), line, text ? text : "", code);
  keep_failure(code, message, false);
  AceReporter::use_default()->printf("%s\n", message);
  return 0;
}

int ace_refuse(const char* file, int line, int value, const char* format, ...) {
  char reason[kFailureMessage] = "";
  va_list args;
  va_start(args, format);
  keep_reason(value, reason, format, args);
  va_end(args);
  AceReporter::use_default()->printf("%s:%d: ERROR: %s\n", AceFile::get_filename(file ? file : ""),
                                     line, reason);
  return value;
}

int ace_note_failure(int value, const char* format, ...) {
  char reason[kFailureMessage] = "";
  va_list args;
  va_start(args, format);
  keep_reason(value, reason, format, args);
  va_end(args);
  return value;
}

int ace_refuse_on(AceReporter* reporter, int value, const char* format, ...) {
  char text[kFailureMessage] = "";
  va_list args;
  va_start(args, format);
  if (format) std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  (reporter ? reporter : AceReporter::use_default())->ev_wprintf("%s", text);
  // The line end is the reporter's; the reason a host shows has none.
  std::string_view reason(text);
  while (!reason.empty() && reason.back() == '\n') reason.remove_suffix(1);
  // The trimmed view may end before the NUL of `text`, so the precision bounds the copy: "bad
  // count\n" is kept as its first 9 characters.
  return ace_note_failure(value, "%.*s", static_cast<int>(reason.size()), reason.data());
}

bool ace_is_source_line(const char* text) {
  if (!text) return false;
  // <name>.<cpp|cc|h|hpp>:<digits>:
  const char* colon = std::strchr(text, ':');
  if (!colon || colon == text) return false;
  const char* dot = nullptr;
  for (const char* p = text; p < colon; ++p) {
    if (*p == ' ') return false;
    // The last dot before the colon wins, so "a.b.cpp:12:" has the extension "cpp".
    if (*p == '.') dot = p;
  }
  if (!dot) return false;
  const std::string_view ext(dot + 1, static_cast<size_t>(colon - dot - 1));
  if (ext != "cpp" && ext != "cc" && ext != "h" && ext != "hpp") return false;
  const char* digits = colon + 1;
  const char* p = digits;
  while (*p >= '0' && *p <= '9') ++p;
  // At least one digit is required: "a.cpp::" fails here, while "a.cpp:7:" passes.
  return p > digits && *p == ':';
}

int ace_failure_code() {
  const Failure& f = thread_failure();
  return f.pending ? f.code : 0;
}

// The pointer leads into the thread's own record, so its text changes when a failure is next kept
// or cleared on this thread; a caller that needs it longer copies it.
const char* ace_failure_message() {
  const Failure& f = thread_failure();
  return f.pending ? f.message : "";
}

const char* ace_failure_reason() {
  const Failure& f = thread_failure();
  return f.pending && f.reason ? f.message : "";
}

// `depth` is left alone, because scopes may be open while a caller clears.
void ace_clear_failure() {
  Failure& f = thread_failure();
  f.pending = false;
  f.reason = false;
  f.code = 0;
  f.message[0] = '\0';
}

AceCallScope::AceCallScope() noexcept {
  if (thread_failure().depth++ == 0) ace_clear_failure();
}

// The failure survives the scope, so it can still be read after the call has returned.
AceCallScope::~AceCallScope() {
  --thread_failure().depth;
}

void* ace_error(const char* file, int line, const char* text, int code, void* value) {
  ace_error_msg(file, line, text, code);
  return value;
}

int ace_error(const char* file, int line, const char* text, int code, int value) {
  ace_error_msg(file, line, text, code);
  return value;
}

unsigned int ace_error(const char* file, int line, const char* text, int code, unsigned int value) {
  ace_error_msg(file, line, text, code);
  return value;
}

int ace_report(const char* file, int line, const char* text, int code) {
  AceReporter::use_default()->ev_wprintf("%s:%d: WARNING in %s, error code %d\n", file ? file : "",
                                         line, text ? text : "", code);
  return 0;
}

char* ace_strerror(int errnum, char* buffer, unsigned long size) {
  if (!buffer || size == 0) return buffer;
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, size);
  if (!text || !*text) {
    std::snprintf(buffer, size, "Error retrieving description for error %d", errnum);
  } else if (text != buffer) {
    std::snprintf(buffer, size, "%s", text);
  }
  return buffer;
}
