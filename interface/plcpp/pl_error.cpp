#include <exception>
#include <new>
#include <string>
#include <utility>

#pragma GCC visibility push(default)
#include "kernel/ace/ace_exception.h"
#pragma GCC visibility pop

#include "interface/plcpp/pl_translate.h"
#include "pellimar/pl_error.h"

namespace {

// The kernel's texts carry line ends at either side; a host's message has none.
std::string trimmed(const char* text) {
  if (!text) return "";
  std::string s = text;
  const size_t start = s.find_first_not_of("\r\n");
  if (start == std::string::npos) return "";
  return s.substr(start, s.find_last_not_of("\r\n") - start + 1);
}

std::string joined(const std::string& condition, const std::string& detail) {
  if (condition.empty()) return detail;
  if (detail.empty()) return condition;
  return condition + ": " + detail;
}

}  // namespace

namespace pellimar {

Error::Error(const std::string& condition, const std::string& detail, Failure failure)
    : std::runtime_error(joined(condition, detail)),
      condition_(condition),
      detail_(detail),
      failure_(std::move(failure)) {}

Error::~Error() = default;

Failure last_failure() {
  Failure f;
  f.message = ace_failure_message();
  if (f.message.empty()) return f;
  f.code = ace_failure_code();
  f.reason = *ace_failure_reason() != '\0';
  return f;
}

}  // namespace pellimar

namespace {

// The exception `condition: detail` as the call's failure, unless the kernel kept its cause;
// thrown as the public type carrying it.
[[noreturn]] void throw_public(const std::string& condition, const std::string& detail) {
  const std::string text = joined(condition, detail);
  (void)ace_note_failure(-1, "%s", text.c_str());
  throw pellimar::Error(condition, detail, pellimar::last_failure());
}

}  // namespace

void pl_translate() {
  try {
    throw;
  } catch (const pellimar::Error&) {
    throw;
  } catch (const AceException& e) {
    throw_public(e.cond ? trimmed(e.cond) : "No Condition", trimmed(e.dyn_cond));
  } catch (const AceNullpointerException& e) {
    throw_public("Null pointer", trimmed(e.name));
  } catch (const std::bad_alloc&) {
    // A count too large for memory is the caller's input: said as such, in the public type.
    throw_public("Out of memory", "the call asked for more memory than the process can have");
  } catch (const std::exception& e) {
    // The public type alone leaves a call; it is a std::runtime_error, so a host's handler of
    // the standard types still catches it.
    throw_public(trimmed(e.what()), "");
  } catch (...) {
    // Whatever else a script engine or a callback let through.
    throw_public("No Condition", "");
  }
}

int pl_refuse(int value, const char* call, const char* why) {
  return ace_note_failure(value, "%s: %s", call, why);
}
