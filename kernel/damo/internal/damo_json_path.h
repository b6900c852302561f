#pragma once
// JMESPath expressions over JSON values, compiled once and evaluated many times. The whole
// grammar is understood: identifiers (plain and quoted, with JSON escapes), sub-expressions,
// index and slice (negative steps included), list projections `[*]`, object projections `.*`,
// flatten `[]`, filters `[?...]`, pipes (which end a projection), multi-select lists and hashes,
// JSON literals in backquotes, raw strings in single quotes, `@`, comparisons, `&&`, `||`, `!`,
// expression references `&` and the standard functions (abs ... values).
//
//   DamoJsonPath path("people[?age > `30`].name");
//   DamoJsonScratch scratch;
//   const DamoJsonValue* names = path.search(document, &scratch);  // valid until scratch.clear()
//
// Errors are AceExceptions whose condition names the kind: `kSyntaxError`,
// `kUnknownFunction` and `kInvalidArity` when compiling, `kInvalidType` and `kInvalidValue` when
// evaluating. A value missing from the document is not an error: it evaluates to null.

#include <deque>
#include <memory>

#include "kernel/damo/internal/damo_json_value.h"

// Results made while evaluating (the result itself may point into the searched document or
// into here). Reused across searches; cleared by the caller when the results are done with.
class DamoJsonScratch {
 public:
  const DamoJsonValue* keep(DamoJsonValue&& value) {
    values_.push_back(std::move(value));
    return &values_.back();
  }
  void clear() { values_.clear(); }

 private:
  std::deque<DamoJsonValue> values_;
};

class DamoJsonPath {
 public:
  static constexpr const char* kSyntaxError = "JMESPath syntax error";
  static constexpr const char* kUnknownFunction = "JMESPath unknown function";
  static constexpr const char* kInvalidArity = "JMESPath invalid arity";
  static constexpr const char* kInvalidType = "JMESPath invalid type";
  static constexpr const char* kInvalidValue = "JMESPath invalid value";
  // Expressions nested deeper than this are refused when compiling.
  static constexpr int kMaxNesting = 256;

  // Compiles `expression`; throws as described above (a null expression is a syntax error).
  explicit DamoJsonPath(const char* expression);
  ~DamoJsonPath();
  DamoJsonPath(const DamoJsonPath&) = delete;
  DamoJsonPath& operator=(const DamoJsonPath&) = delete;

  // The result on `document`; it points into `document` or `scratch`. Throws kInvalidType or
  // kInvalidValue.
  const DamoJsonValue* search(const DamoJsonValue& document, DamoJsonScratch* scratch) const;
  // The result as a value of its own.
  DamoJsonValue search(const DamoJsonValue& document) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

// JMESPath truth: false, null, "", [] and {} are false, everything else (0 included) true.
bool damo_json_truthy(const DamoJsonValue& value);
