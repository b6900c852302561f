/*
 * Holds a condition by pointer and a message as an owned copy, and joins the two for printing or
 * for a caller's arena. Copies of an exception each own their message, so a thrown object can be
 * copied and destroyed independently. Both print forms build the same line, the reporter form by
 * way of the string form.
 */
#include "kernel/ace/ace_exception.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_string.h"

AceException::AceException(const char* cond) : cond(cond) {}

AceException::AceException(const char* cond, const char* format, ...) : cond(cond) {
  if (!format) return;
  char buffer[kMessageBuffer];
  va_list args;
  va_start(args, format);
  // One byte short of the buffer: at most 9,998 characters and the terminator.
  int len = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  // A formatting error leaves the buffer contents unspecified, so it is emptied before it is
  // copied.
  if (len < 0) buffer[0] = '\0';
  dyn_cond = strnew(buffer);
}

AceException::AceException(const AceException& other)
    : cond(other.cond), dyn_cond(strnew(other.dyn_cond)) {}

AceException& AceException::operator=(const AceException& other) {
  if (this == &other) return *this;
  // The copy is made before the old message is released, so an exception from the allocation
  // leaves this object as it was.
  char* copy = strnew(other.dyn_cond);
  ace_delete(dyn_cond);
  dyn_cond = copy;
  cond = other.cond;
  return *this;
}

AceException::~AceException() {
  ace_delete(dyn_cond);
}

// The returned pointer belongs to the exception and ends with the next replacement, assignment or
// destruction.
const char* AceException::set_dyn_cond(const char* text) {
  // Copy first: `text` may be the current message itself.
  char* copy = strnew(text);
  ace_delete(dyn_cond);
  dyn_cond = copy;
  return dyn_cond;
}

void AceException::print(AceString* out) const {
  // Owns whatever the stripping allocates, until both texts have been appended.
  AceAttach scratch;
  // Appended piece by piece: a long message is not cut as one formatted line would be.
  out->append(strunwrap(cond ? cond : "No Condition", &scratch, 0));
  if (dyn_cond) {
    out->append(": ");
    out->append(strunwrap(dyn_cond, &scratch, 0));
  }
  out->append('\n');
}

void AceException::print(AceReporter* reporter) const {
  AceString text;
  print(&text);
  if (reporter)
    reporter->print(text.clean());
  else
    AceReporter::print_static(text.clean());
}

char* AceException::what(AceAttach* arena) const {
  if (cond && dyn_cond) {
    size_t lc = std::strlen(cond), lm = std::strlen(dyn_cond);
    // Room for both texts, the two-byte separator and the NUL: "Open" and "no file" need 4 + 2 + 7
    // + 1 = 14 bytes.
    char* text = static_cast<char*>(arena->alloc(static_cast<int64_t>(lc + 2 + lm + 1)));
    std::memcpy(text, cond, lc);
    std::memcpy(text + lc, ": ", 2);
    // The extra byte copied is the message's own NUL, which ends the joined text.
    std::memcpy(text + lc + 2, dyn_cond, lm + 1);
    return text;
  }
  if (cond) return arena->attach(cond);
  if (dyn_cond) return arena->attach(dyn_cond);
  return nullptr;
}

AceNullpointerException::AceNullpointerException(const char* name) : name(strnew(name)) {}

AceNullpointerException::AceNullpointerException(const AceNullpointerException& other)
    : name(strnew(other.name)) {}

AceNullpointerException& AceNullpointerException::operator=(const AceNullpointerException& other) {
  if (this == &other) return *this;
  char* copy = strnew(other.name);
  ace_delete(name);
  name = copy;
  return *this;
}

AceNullpointerException::~AceNullpointerException() {
  ace_delete(name);
}
