#include "kernel/ace/ace_exception.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// Allocator copy of `text`, freed with ace_delete; null for null.
char* copy_text(const char* text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  char* copy = static_cast<char*>(ace_alloc(len + 1));
  std::memcpy(copy, text, len + 1);
  return copy;
}

// `text` without its leading and trailing CR and LF characters.
std::string_view unwrapped(const char* text) {
  std::string_view view(text);
  size_t begin = view.find_first_not_of("\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = view.find_last_not_of("\r\n");
  return view.substr(begin, end - begin + 1);
}

// The printed form: "cond: message\n" or "cond\n", both parts unwrapped.
std::string printed(const char* cond, const char* message) {
  std::string text(unwrapped(cond ? cond : "No Condition"));
  if (message) {
    text += ": ";
    text += unwrapped(message);
  }
  text += '\n';
  return text;
}

}  // namespace

AceException::AceException(const char* cond) : cond(cond) {}

AceException::AceException(const char* cond, const char* format, ...) : cond(cond) {
  if (!format) return;
  char buffer[kMessageBuffer];
  va_list args;
  va_start(args, format);
  // One byte short of the buffer: at most 9,998 characters and the terminator.
  int len = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  if (len < 0) buffer[0] = '\0';
  dyn_cond = copy_text(buffer);
}

AceException::AceException(const AceException& other)
    : cond(other.cond), dyn_cond(copy_text(other.dyn_cond)) {}

AceException& AceException::operator=(const AceException& other) {
  if (this == &other) return *this;
  char* copy = copy_text(other.dyn_cond);
  ace_delete(dyn_cond);
  dyn_cond = copy;
  cond = other.cond;
  return *this;
}

AceException::~AceException() {
  ace_delete(dyn_cond);
}

const char* AceException::set_dyn_cond(const char* text) {
  // Copy first: `text` may be the current message itself.
  char* copy = copy_text(text);
  ace_delete(dyn_cond);
  dyn_cond = copy;
  return dyn_cond;
}

void AceException::print(AceReporter* reporter) const {
  std::string text = printed(cond, dyn_cond);
  if (reporter)
    reporter->print(text.c_str());
  else
    AceReporter::print_static(text.c_str());
}

char* AceException::what(AceAttach* arena) const {
  if (cond && dyn_cond) {
    size_t lc = std::strlen(cond), lm = std::strlen(dyn_cond);
    char* text = static_cast<char*>(arena->alloc(static_cast<int64_t>(lc + 2 + lm + 1)));
    std::memcpy(text, cond, lc);
    std::memcpy(text + lc, ": ", 2);
    std::memcpy(text + lc + 2, dyn_cond, lm + 1);
    return text;
  }
  if (cond) return arena->attach(cond);
  if (dyn_cond) return arena->attach(dyn_cond);
  return nullptr;
}

AceNullpointerException::AceNullpointerException(const char* name) : name(copy_text(name)) {}

AceNullpointerException::AceNullpointerException(const AceNullpointerException& other)
    : name(copy_text(other.name)) {}

AceNullpointerException& AceNullpointerException::operator=(const AceNullpointerException& other) {
  if (this == &other) return *this;
  char* copy = copy_text(other.name);
  ace_delete(name);
  name = copy;
  return *this;
}

AceNullpointerException::~AceNullpointerException() {
  ace_delete(name);
}
