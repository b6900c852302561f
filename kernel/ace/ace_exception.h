#pragma once
// What the kernel throws when a failure cannot be returned: I/O failures, malformed
// configuration or data. Thrown and caught by value; the language faces catch it at their
// boundary and translate it, using `what` for the text.

#include <cstdarg>

class AceAttach;
class AceReporter;
class AceString;

class AceException {
 public:
  static constexpr int kMessageBuffer = 10000;

  // `cond` is kept by pointer and must outlive the exception (a string literal as a rule).
  explicit AceException(const char* cond);
  // With a non-null `format` the message is formatted (cut to 9,998 characters); a null
  // format gives no message.
  AceException(const char* cond, const char* format, ...) __attribute__((format(printf, 3, 4)));
  AceException(const AceException& other);
  AceException& operator=(const AceException& other);
  virtual ~AceException();

  // Replaces the message by a copy of `text` (none for null); returns the new message.
  const char* set_dyn_cond(const char* text);

  // Appends "cond: message\n" (or "cond\n" without a message) with leading and trailing CR
  // and LF stripped from both texts; a null condition prints as "No Condition".
  void print(AceString* out) const;
  // The same text through `reporter`, or on standard output for a null reporter.
  void print(AceReporter* reporter) const;
  // "cond: message", "cond", "message" or null, unstripped, as a new text in `arena`.
  [[nodiscard]] char* what(AceAttach* arena) const;

  const char* cond = nullptr;
  char* dyn_cond = nullptr;
};

// Thrown for a null object argument handed in by a language face; keeps a copy of the
// argument's name.
class AceNullpointerException {
 public:
  explicit AceNullpointerException(const char* name);
  AceNullpointerException(const AceNullpointerException& other);
  AceNullpointerException& operator=(const AceNullpointerException& other);
  ~AceNullpointerException();

  char* name = nullptr;
};
