#pragma once
// The error path of the library. A failing call site writes one line naming its source file,
// line, the failing expression and the code on the default reporter, then returns its own
// failure value, so a failure leaves a chain of lines up to the caller that gave up:
//
//   if ((rc = load(path)) < 0) return ace_error(__FILE__, __LINE__, "load(path)", rc, -1);
//
// ACE_ERROR(expr, code, value) writes the same with the call site filled in.
//
// A refusal with a reason a host can show (a count out of range, an unknown name) goes through
// ace_refuse instead: one line with the reason, and the reason kept as the thread's failure.
//
// Each thread keeps its failure: the first reported since it was last cleared (the cause; the
// lines of the callers that give up after it add nothing to it), with the code of that line; a
// reason (ace_refuse, ace_note_failure) replaces an error line kept before it, since a source
// place is for the log and a reason is what a host shows. A
// host clears it before a call and reads it when the call fails, as with errno:
//
//   ace_clear_failure();
//   if (index.load(path) < 0) throw HostError(ace_failure_message());
//
// The faces give a host the reason of a refusal (ace_failure_reason) in their error.

#include <cstddef>

// Writes "file:line: ERROR in text, error code code\n" (directories cut from `file`) and
// returns `value`.
void* ace_error(const char* file, int line, const char* text, int code, void* value);
int ace_error(const char* file, int line, const char* text, int code, int value);
unsigned int ace_error(const char* file, int line, const char* text, int code, unsigned int value);
inline std::nullptr_t ace_error(const char* file, int line, const char* text, int code,
                                std::nullptr_t) {
  ace_error(file, line, text, code, static_cast<void*>(nullptr));
  return nullptr;
}
// The error line alone, for call sites that go on or throw.
int ace_error_msg(const char* file, int line, const char* text, int code);
// Writes "path:line: WARNING in text, error code code\n" as a warning event; returns 0.
int ace_report(const char* file, int line, const char* text, int code);
// Thread-safe description of the system error `errnum` in `buffer`; returns `buffer`.
char* ace_strerror(int errnum, char* buffer, unsigned long size);

// Writes "file:line: ERROR: <reason>\n" (the reason formatted from `format`, cut to
// kFailureMessage - 1 bytes), keeps the reason as the thread's failure with `value` as its code
// when none is pending, and returns `value`.
int ace_refuse(const char* file, int line, int value, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Keeps the reason as the thread's failure as ace_refuse does, without a line: for call sites
// that have said the reason on a reporter of their own. Returns `value`.
int ace_note_failure(int value, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The thread's pending failure: its code (0 when none) and its message ("" when none). A refusal
// keeps its reason, any other error line "file:line: ERROR in text, error code code".
inline constexpr int kFailureMessage = 512;
int ace_failure_code();
const char* ace_failure_message();
// The pending failure's message when a refusal kept it (a reason said for a host: a count out
// of range, a file that cannot be opened), "" when none is pending or an error line kept it
// (a source place, for the log rather than the host).
const char* ace_failure_reason();
// Forgets the thread's failure, so the next one reported is kept.
void ace_clear_failure();
// True for a line that opens with a place in the library's sources ("dare_session.cpp:329: ",
// the form of the error lines above): it is for the log, and a face shows a host none of it.
bool ace_is_source_line(const char* text);

#define ACE_ERROR(text, code, value) ace_error(__FILE__, __LINE__, text, code, value)
#define ACE_REPORT(text, code) ace_report(__FILE__, __LINE__, text, code)
#define ACE_REFUSE(value, ...) ace_refuse(__FILE__, __LINE__, value, __VA_ARGS__)
