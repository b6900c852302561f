#pragma once
// What the built-in alias generators share: their option strings are parsed by a parser each
// configure makes afresh (a parse changes the parser, and generators are configured on any
// thread), their defaults text is that of a parser made once when the library loads, and their
// alias strings are carved from chunks of the generator's arena.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/alias/dast_alias_gen.h"

class AceReporter;

// Parses `options` (null: none) with `parser`: 0, or -1 after the warning event "Could not
// configure %s alias generator: '%s'" naming `generator`.
[[nodiscard]] int dast_parse_generator_options(AceOptionsParser* parser, const char* options,
                                               AceReporter* reporter, const char* generator);

// The defaults text of a generator class with a static `declare_options(AceOptionsParser*)`;
// kept for the life of the process.
template <class Generator>
const char* dast_generator_defaults() {
  static AceOptionsParser* parser = [] {
    auto* p = new AceOptionsParser;
    Generator::declare_options(p);
    return p;
  }();
  return parser->get_defaults_string();
}

// Alias strings in chunks of an arena: a block per string would cost an allocation per alias,
// and a build generates aliases for millions of values. The strings live as long as the arena.
class DastAliasStrings {
 public:
  static constexpr int64_t kChunk = 16384;

  explicit DastAliasStrings(AceAttach* arena) : arena_(arena) {}
  DastAliasStrings(const DastAliasStrings&) = delete;
  DastAliasStrings& operator=(const DastAliasStrings&) = delete;

  // `n` bytes.
  char* alloc(int64_t n) {
    if (n > left_) {
      // A long string gets a block of its own, so the chunk in use is not given up for it.
      if (n > kChunk / 4) return static_cast<char*>(arena_->alloc(n));
      next_ = static_cast<char*>(arena_->alloc(kChunk));
      left_ = kChunk;
    }
    char* out = next_;
    next_ += n;
    left_ -= n;
    return out;
  }
  // `length` bytes of `text` and a NUL.
  char* copy(const char* text, int64_t length);
  // Up to the NUL.
  char* copy(const char* text);
  // The bytes of the three pieces one after the other, and a NUL.
  char* join(const char* a, int64_t na, const char* b, int64_t nb, const char* c = nullptr,
             int64_t nc = 0);

 private:
  AceAttach* arena_;
  char* next_ = nullptr;
  int64_t left_ = 0;
};

// Base of the built-in generators: their alias strings come from `strings`.
class DastBuiltinAliasGenerator : public DastAliasGenericGenerator {
 public:
  DastAliasStrings strings{&arena};
};
