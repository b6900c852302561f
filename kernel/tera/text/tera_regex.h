#pragma once
// One compiled Perl-compatible regular expression: compile, execute, count its capturing
// groups. The only place that knows the expression library, so another backend can replace
// it; the option bits and result codes below keep the values callers have saved.
//
//   TeraRegex re;
//   std::string why;
//   if (re.compile("(\\d+)-x", TeraRegex::kCaseless, &why) < 0) ...
//   int pairs[6];
//   int rc = re.exec(text, len, 0, TeraRegex::kNotEmpty, pairs, 6);  // > 0: matched
//
// Every execution runs under a match limit and a recursion limit (tuning values
// "REGEX_MATCH_LIMIT" and "REGEX_RECURSION_LIMIT"; defaults below), so an expression taken
// from a query cannot spend unbounded time or stack on backtracking; an expression longer than
// "REGEX_MAX_PATTERN" bytes is refused at compile time. Expressions are machine-compiled where
// the library can (not while "REGEX_NO_JIT" is set at compile time); that form runs on a
// bounded stack of its own instead of the recursion limit and reports kStackLimit when it is
// used up. A compiled expression is read-only and may be executed on several threads at once.
//
// The library's allocation hooks are process-wide: `install_hooks` points them at the kernel
// allocator once (also done at load time), and each expression is freed through the free
// hook that was current when it was compiled, so allocation and release always pair even
// when a host program changes the hooks later. (The study data of an expression, which makes
// its executions start fast, is released by the library itself, through the hook of that
// moment; nothing here changes the hooks after load.)

#include <cstdint>
#include <string>

struct TeraRegexLimits;

// Nothing throws; failures come back by value.
class TeraRegex {
 public:
  // Compile options.
  static constexpr int kCaseless = 0x1;
  static constexpr int kUtf8 = 0x800;
  // With kUtf8: \w, \d, \s and the POSIX classes by Unicode properties (letters beyond ASCII
  // are word characters).
  static constexpr int kUcp = 0x20000000;
  static constexpr int kCompileOptions = kCaseless | kUtf8 | kUcp;
  // Execution options.
  static constexpr int kNotEmpty = 0x400;
  // Execution results below 0.
  static constexpr int kNoMatch = -1;
  static constexpr int kMatchLimit = -8;
  static constexpr int kBadUtf8 = -10;
  static constexpr int kBadUtf8Offset = -11;
  static constexpr int kRecursionLimit = -21;
  // The machine-compiled form ran out of its stack: the recursion limit of that form.
  static constexpr int kStackLimit = -27;
  // Defaults of the tuning values.
  static constexpr int32_t kDefaultMatchLimit = 1000000;
  static constexpr int32_t kDefaultRecursionLimit = 5000;
  static constexpr int32_t kDefaultMaxPattern = 4096;

  TeraRegex() = default;
  ~TeraRegex() { reset(); }
  TeraRegex(TeraRegex&& other) noexcept;
  TeraRegex& operator=(TeraRegex&& other) noexcept;
  TeraRegex(const TeraRegex&) = delete;
  TeraRegex& operator=(const TeraRegex&) = delete;

  // Compiles `pattern` with kCompileOptions bits of `options` (other bits are refused);
  // replaces what was compiled before. 0, or -1 with nothing compiled, the library's message
  // in `*error` and the byte offset of the fault in `*offset` (both optional).
  [[nodiscard]] int compile(const char* pattern, int options, std::string* error = nullptr,
                            int* offset = nullptr);
  bool compiled() const { return code_ != nullptr; }
  // Frees the compiled expression.
  void reset();

  // Number of capturing groups; -1 without a compiled expression or when the library fails.
  [[nodiscard]] int group_count() const;

  // Matches against `subject` (`length` bytes) from byte `start` with kNotEmpty or 0 in
  // `options`. `pairs` receives start and end of the match and of each group (unset groups -1),
  // `size` ints, a multiple of 3 (the library uses the last third as scratch). The number of
  // pairs set; 0 when `pairs` was too small for every group; kNoMatch; kMatchLimit or
  // kRecursionLimit when a limit stopped it; another negative library code. Under `limits`,
  // or the limits in force now when null.
  [[nodiscard]] int exec(const char* subject, int length, int start, int options, int* pairs,
                         int size, const TeraRegexLimits* limits = nullptr) const;

  // True for the codes of a stopped execution.
  static bool is_limit(int code) {
    return code == kMatchLimit || code == kRecursionLimit || code == kStackLimit;
  }
  // A short text for an execution result code.
  static const char* code_text(int code);

  // The limits in force (the tuning values, or their defaults when unset or not positive).
  static int32_t match_limit();
  static int32_t recursion_limit();
  static int32_t max_pattern();

  // Points the library's allocation hooks at the kernel allocator and clears its callout; only
  // the first call acts. Called at load time and before every compile.
  static void install_hooks();

 private:
  void* code_ = nullptr;
  void (*free_)(void*) = nullptr;  // the free hook current at compile time
  void* study_ = nullptr;          // the study's data, or null; released by the library
};

// The execution limits of one search or one query's scoring, read once where it starts, so
// that a tuning value set while it runs cannot stop half its executions under another limit.
struct TeraRegexLimits {
  int32_t match = TeraRegex::kDefaultMatchLimit;          // REGEX_MATCH_LIMIT
  int32_t recursion = TeraRegex::kDefaultRecursionLimit;  // REGEX_RECURSION_LIMIT
  // The limits in force now (`TeraRegex::match_limit`, `recursion_limit`).
  static TeraRegexLimits read();
};
