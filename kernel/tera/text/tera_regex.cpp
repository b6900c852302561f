/*
 * Compiles an expression with PCRE and runs it under limits on backtracking. `compile` checks the
 * pattern and options, then keeps three things together: the compiled code, the free hook of that
 * moment and the optional study data. `exec` only reads them, building its own parameter block for
 * each call and adding the limits there. The hooks must be in place before the first compile, so
 * they are set both at load time and inside `compile`.
 */
#include "kernel/tera/text/tera_regex.h"

#include <pcre.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_tracer.h"

// The header repeats the numbers so that its users need not include pcre.h; a library with other
// values stops the build here.
static_assert(TeraRegex::kCaseless == PCRE_CASELESS && TeraRegex::kUtf8 == PCRE_UTF8 &&
                  TeraRegex::kNotEmpty == PCRE_NOTEMPTY,
              "option bits are saved with the library's values");
static_assert(TeraRegex::kNoMatch == PCRE_ERROR_NOMATCH &&
                  TeraRegex::kMatchLimit == PCRE_ERROR_MATCHLIMIT &&
                  TeraRegex::kBadUtf8 == PCRE_ERROR_BADUTF8 &&
                  TeraRegex::kBadUtf8Offset == PCRE_ERROR_BADUTF8_OFFSET &&
                  TeraRegex::kRecursionLimit == PCRE_ERROR_RECURSIONLIMIT &&
                  TeraRegex::kStackLimit == PCRE_ERROR_JIT_STACKLIMIT,
              "result codes keep the library's values");

namespace {

void* kernel_malloc(size_t size) {
  // A request for zero bytes becomes one byte, so the allocator is not asked for an empty block.
  return ace_alloc(static_cast<unsigned long>(size ? size : 1));
}
void kernel_free(void* p) {
  if (p) ace_delete(p);
}

// Sets the hooks while the library is loaded, before any expression can be compiled.
const bool hooks_at_load = (TeraRegex::install_hooks(), true);

// Zero and negative settings count as unset: with a fallback of 5000, a value of 0 or -3 gives
// 5000 and a value of 200 gives 200.
int32_t tuned(int32_t value, int32_t fallback) {
  const int32_t v = AceTracer::load(value);
  return v > 0 ? v : fallback;
}

}  // namespace

void TeraRegex::install_hooks() {
  static std::once_flag once;
  // Another file's static initializer may compile an expression before this file's own initializer
  // has run, so both paths come through here and the flag lets one of them act.
  std::call_once(once, [] {
    pcre_malloc = kernel_malloc;
    pcre_free = kernel_free;
    pcre_stack_malloc = kernel_malloc;
    pcre_stack_free = kernel_free;
    // With no callout function PCRE passes over callout points in a pattern.
    pcre_callout = nullptr;
  });
}

int32_t TeraRegex::match_limit() {
  ACE_TRACE(limit, "REGEX_MATCH_LIMIT");
  return tuned(limit, kDefaultMatchLimit);
}

int32_t TeraRegex::recursion_limit() {
  ACE_TRACE(limit, "REGEX_RECURSION_LIMIT");
  return tuned(limit, kDefaultRecursionLimit);
}

TeraRegexLimits TeraRegexLimits::read() {
  // Both members are int32_t, so swapping these two values would still compile; the order must
  // follow the struct.
  return {TeraRegex::match_limit(), TeraRegex::recursion_limit()};
}

int32_t TeraRegex::max_pattern() {
  ACE_TRACE(limit, "REGEX_MAX_PATTERN");
  return tuned(limit, kDefaultMaxPattern);
}

// The source is left with three nulls, so its destructor frees nothing.
TeraRegex::TeraRegex(TeraRegex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      free_(std::exchange(other.free_, nullptr)),
      study_(std::exchange(other.study_, nullptr)) {}

TeraRegex& TeraRegex::operator=(TeraRegex&& other) noexcept {
  // Without this test a self-move would free the expression it is about to take.
  if (this != &other) {
    reset();
    code_ = std::exchange(other.code_, nullptr);
    free_ = std::exchange(other.free_, nullptr);
    study_ = std::exchange(other.study_, nullptr);
  }
  return *this;
}

void TeraRegex::reset() {
  if (study_) pcre_free_study(static_cast<pcre_extra*>(study_));
  // Uses the hook stored beside the code, not the current `pcre_free`. Nulling the fields below
  // makes a second call harmless.
  if (code_ && free_) free_(code_);
  code_ = nullptr;
  free_ = nullptr;
  study_ = nullptr;
}

int TeraRegex::compile(const char* pattern, int options, std::string* error, int* offset) {
  // Comes before the checks, so a refused pattern also drops the previous expression and
  // `compiled()` turns false.
  reset();
  auto fail = [&](const char* why, int at) {
    if (error) *error = why;
    if (offset) *offset = at;
    return -1;
  };
  if (!pattern) return fail("no expression", 0);
  // For example, `kNotEmpty` (0x400) belongs to execution and is refused here.
  if (options & ~kCompileOptions) return fail("unsupported compile options", 0);
  const size_t length = std::strlen(pattern);
  const int32_t longest = max_pattern();
  // The limit itself is allowed: with the default, 4096 bytes pass and 4097 fail with offset 4096.
  if (length > static_cast<size_t>(longest))
    return fail("expression longer than the pattern limit", longest);
  install_hooks();
  const char* message = nullptr;
  int at = 0;
  // Taken before the compile: the hook that allocates this expression must also free it.
  void (*release)(void*) = pcre_free;
  pcre* code = pcre_compile(pattern, options, &message, &at, nullptr);
  if (!code) return fail(message ? message : "unknown error", at);
  code_ = code;
  free_ = release;
  // Studied (and machine-compiled where the library can) once, so that every execution starts
  // fast; an expression the study cannot improve runs as compiled.
  ACE_TRACE(no_jit, "REGEX_NO_JIT");
  const char* study_error = nullptr;
  // Null is a valid outcome here; `exec` then starts from a zeroed block.
  study_ = pcre_study(code, AceTracer::load(no_jit) ? 0 : PCRE_STUDY_JIT_COMPILE, &study_error);
  return 0;
}

int TeraRegex::group_count() const {
  if (!code_) return -1;
  int count = 0;
  if (pcre_fullinfo(static_cast<const pcre*>(code_), nullptr, PCRE_INFO_CAPTURECOUNT, &count) != 0)
    return -1;
  return count;
}

int TeraRegex::exec(const char* subject, int length, int start, int options, int* pairs, int size,
                    const TeraRegexLimits* limits) const {
  if (!code_ || !subject) return PCRE_ERROR_NULL;
  // On the stack, so an execution allocates nothing of its own; the study's data is shared.
  pcre_extra extra;
  if (study_)
    extra = *static_cast<const pcre_extra*>(study_);
  else
    std::memset(&extra, 0, sizeof extra);
  // Or-ed in, because the study has set flags of its own that mark which fields are valid.
  extra.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  const TeraRegexLimits in_force = limits ? *limits : TeraRegexLimits::read();
  extra.match_limit = static_cast<unsigned long>(in_force.match);
  extra.match_limit_recursion = static_cast<unsigned long>(in_force.recursion);
  // Bits other than `kNotEmpty` are dropped silently here, whereas `compile` refuses unknown ones.
  return pcre_exec(static_cast<const pcre*>(code_), &extra, subject, length, start,
                   options & kNotEmpty, pairs, size);
}

const char* TeraRegex::code_text(int code) {
  switch (code) {
    case PCRE_ERROR_NOMATCH:
      return "no match";
    case PCRE_ERROR_MATCHLIMIT:
      return "match limit reached";
    case PCRE_ERROR_RECURSIONLIMIT:
    case PCRE_ERROR_JIT_STACKLIMIT:
      return "recursion limit reached";
    case PCRE_ERROR_BADUTF8:
    case PCRE_ERROR_SHORTUTF8:
      return "text is not valid UTF-8";
    case PCRE_ERROR_BADUTF8_OFFSET:
      return "start inside a UTF-8 character";
    case PCRE_ERROR_NOMEMORY:
      return "out of memory";
    default:
      // Zero also reads as a match: the expression matched but `pairs` was too small for every
      // group.
      return code >= 0 ? "match" : "execution error";
  }
}
