#pragma once
// Transforms for the extraction tests. `TestUpper` upper-cases and counts its calls in a
// counter the test keeps (the field owns the transform). `TestSplit` is a control transform:
// its list form splits a value at '|', gives 0 results for "!" and -1 for "-".
// `TestThrow` throws on the value "boom".

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/text/tera_transform.h"

class TestTransform : public TeraTransform {
 public:
  int magic() const override { return 0x54455354; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
};

class TestUpper : public TestTransform {
 public:
  explicit TestUpper(int* calls = nullptr, const char* missing_for = nullptr)
      : calls_(calls), missing_for_(missing_for) {}
  char* code(const char* text, AceAttach* arena) const override {
    if (calls_) ++*calls_;
    if (!text || (missing_for_ && std::strcmp(text, missing_for_) == 0)) return nullptr;
    char* out = arena->attach(text);
    for (char* p = out; *p; ++p)
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return out;
  }
  TeraTransform* copy() const override { return new TestUpper(calls_, missing_for_); }

 private:
  int* calls_;
  const char* missing_for_;  // a value the transform gives no result for
};

class TestSplit : public TestTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override { return arena->attach(text); }
  int code(const char* text, char*** results, AceAttach* arena) const override {
    if (std::strcmp(text, "!") == 0) return 0;
    if (std::strcmp(text, "-") == 0) return -1;
    int n = 1;
    for (const char* p = text; *p; ++p) n += *p == '|';
    char** list = arena->alloc_array<char*>(n);
    const char* start = text;
    for (int i = 0; i < n; ++i) {
      const char* end = std::strchr(start, '|');
      if (!end) end = start + std::strlen(start);
      list[i] = arena->attach(start, end - start);
      start = end + 1;
    }
    *results = list;
    return n;
  }
  TeraTransform* copy() const override { return new TestSplit; }
};

// Returns the very text it is given: a result that must not be cleaned in place.
class TestSame : public TestTransform {
 public:
  char* code(const char* text, AceAttach*) const override { return const_cast<char*>(text); }
  TeraTransform* copy() const override { return new TestSame; }
};

class TestThrow : public TestTransform {
 public:
  enum Kind { kAce, kKilled, kOther };
  explicit TestThrow(Kind kind) : kind_(kind) {}
  char* code(const char* text, AceAttach* arena) const override {
    if (text && std::strcmp(text, "boom") == 0) {
      if (kind_ == kAce) throw AceException("Transform failed", "value %s", text);
      if (kind_ == kKilled) throw AceException("killed");
      throw std::runtime_error("not a kernel exception");
    }
    return arena->attach(text);
  }
  TeraTransform* copy() const override { return new TestThrow(kind_); }

 private:
  Kind kind_;
};
