#pragma once
// The error path of the library. A failing call site writes one line naming its source file,
// line, the failing expression and the code on the default reporter, then returns its own
// failure value, so a failure leaves a chain of lines up to the caller that gave up:
//
//   if ((rc = load(path)) < 0) return ace_error(__FILE__, __LINE__, "load(path)", rc, 0, -1);
//
// ACE_ERROR(expr, code, value) writes the same with the call site filled in.

#include <cstddef>

// Writes "file:line: ERROR in text, error code code\n" (directories cut from `file`) and
// returns `value`. `reserved` has no effect.
void* ace_error(const char* file, int line, const char* text, int code, int reserved, void* value);
int ace_error(const char* file, int line, const char* text, int code, int reserved, int value);
unsigned int ace_error(const char* file, int line, const char* text, int code, int reserved,
                       unsigned int value);
inline std::nullptr_t ace_error(const char* file, int line, const char* text, int code,
                                int reserved, std::nullptr_t) {
  ace_error(file, line, text, code, reserved, static_cast<void*>(nullptr));
  return nullptr;
}
// The error line alone, for call sites that go on or throw.
int ace_error_msg(const char* file, int line, const char* text, int code);
// Writes "path:line: WARNING in text, error code code\n" as a warning event; returns 0.
int ace_report(const char* file, int line, const char* text, int code);
// Thread-safe description of the system error `errnum` in `buffer`; returns `buffer`.
char* ace_strerror(int errnum, char* buffer, unsigned long size);

#define ACE_ERROR(text, code, value) ace_error(__FILE__, __LINE__, text, code, 0, value)
#define ACE_REPORT(text, code) ace_report(__FILE__, __LINE__, text, code)
