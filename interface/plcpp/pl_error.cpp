#include <exception>
#include <new>
#include <string>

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

Error::Error(const std::string& condition, const std::string& detail)
    : std::runtime_error(joined(condition, detail)), condition_(condition), detail_(detail) {}

Error::~Error() = default;

}  // namespace pellimar

void pl_translate() {
  try {
    throw;
  } catch (const pellimar::Error&) {
    throw;
  } catch (const AceException& e) {
    throw pellimar::Error(e.cond ? trimmed(e.cond) : "No Condition", trimmed(e.dyn_cond));
  } catch (const AceNullpointerException& e) {
    throw pellimar::Error("Null pointer", trimmed(e.name));
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    // Whatever else a script engine or a callback let through.
    throw pellimar::Error("No Condition", "");
  }
}
