#include "kernel/dime/text/dime_regexp_query.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"

std::string RegexpQuery::anchor(DastOptions::Call call, const char* pattern) {
  std::string core = pattern ? pattern : "";
  if (!core.empty() && core.front() == '^') core.erase(0, 1);
  if (!core.empty() && core.back() == '$') core.pop_back();
  switch (call) {
    case DastOptions::EXACT:
      return "^" + core + "$";
    case DastOptions::COMPLETE:
      return "^" + core;
    case DastOptions::DETECT:
      return core + "$";
    default:
      return core;
  }
}

RegexpQuery::RegexpQuery(DastOptions::Call call, const char* pattern, int compile_options)
    : anchored_(anchor(call, pattern)), options_(compile_options) {
  // No query asks for nothing: without an expression the query matches nothing. A failed
  // compile is no error either; it leaves nothing compiled, which matches nothing.
  if (pattern)
    (void)regex_.compile(anchored_.c_str(),
                         compile_options & (TeraRegex::kCaseless | TeraRegex::kUtf8));
}

void RegexpQuery::report_limit(int code, const char* candidate) const {
  if (limit_reported_.exchange(true, std::memory_order_relaxed)) return;
  AceReporter::use_default()->ev_wprintf(
      "Regular expression '%s' stopped on '%s': %s; its candidates score 0\n", anchored_.c_str(),
      candidate, TeraRegex::code_text(code));
}

int RegexpQuery::compare(const char* candidate) const {
  if (!regex_.compiled() || !candidate) return 0;
  int pairs[kPairs];
  const int rc = regex_.exec(candidate, static_cast<int>(std::strlen(candidate)), 0, 0, pairs,
                             kPairs, &limits_);
  if (TeraRegex::is_limit(rc)) report_limit(rc, candidate);
  return rc >= 0 ? 255 : 0;
}

const char* RegexpQuery::display(const char* candidate, AceAttach* arena) const {
  if (!regex_.compiled() || !candidate) return candidate;
  int pairs[kPairs];
  const int rc = regex_.exec(candidate, static_cast<int>(std::strlen(candidate)), 0, 0, pairs,
                             kPairs, &limits_);
  if (rc == TeraRegex::kNoMatch) return nullptr;
  if (rc < 0)
    throw AceException(kExecutionError, "Code %d in '%s' when comparing to %s\n", rc,
                       anchored_.c_str(), candidate);
  if (rc == 0) return arena->attach("", 0);
  std::string joined;
  for (int i = 0; i < rc; ++i) {
    if (i) joined += '&';
    // A group that took no part in the match shows as nothing.
    if (pairs[2 * i] >= 0) joined.append(candidate + pairs[2 * i], pairs[2 * i + 1] - pairs[2 * i]);
  }
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

CategoryQuery::CategoryQuery(const char* query, DastOptions::Call call)
    : trie_(query), call_(call) {}

int CategoryQuery::test(const char* candidate) const {
  switch (call_) {
    case DastOptions::EXACT:
      return trie_.is_exact(candidate);
    case DastOptions::COMPLETE:
      return trie_.is_extension(candidate);
    case DastOptions::APPROX:
      return trie_.is_part(candidate);
    case DastOptions::DETECT:
      return trie_.is_prefix(candidate);
    default:
      return -1;
  }
}

int CategoryQuery::compare(const char* candidate) const {
  return test(candidate) > 0 ? 255 : 0;
}

const char* CategoryQuery::display(const char* candidate, AceAttach* arena) const {
  const int n = test(candidate);
  if (n < 0 || !candidate) return candidate;
  return arena->attach(candidate, n);
}
