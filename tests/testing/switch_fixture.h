#pragma once
// Pieces the SWITCH tests share: a classification function (the text's length, or a category
// named by its first digit), sub-method arrays, and building a strategy from word-list lines.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_magic.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/strategy_fixture.h"
#include "testing/temp_dir.h"

namespace switch_test {

using edit_test::Line;

// "SWLEN": `eval` gives the text's length in bytes; "SWDIG": 100 times the place of a leading
// lower-case letter in the alphabet ('a' 0, 'b' 100, 'c' 200: categories for the thresholds
// 0, 100, 200), -5 for any other start. `code` keeps the text.
class CategoryTransform : public TeraTransform {
 public:
  explicit CategoryTransform(int kind) : kind_(kind) {}
  char* code(const char* text, AceAttach* arena) const override {
    return text ? arena->attach(text) : nullptr;
  }
  int eval(const char* text) const override {
    if (!text) return 0;
    if (kind_ == 0) return static_cast<int>(std::strlen(text));
    return text[0] >= 'a' && text[0] <= 'z' ? (text[0] - 'a') * 100 : -5;
  }
  int magic() const override { return magic_number(kNames[kind_]); }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  TeraTransform* make(const char* name, const char*) override {
    if (!name) return new CategoryTransform(kind_);
    return std::strcmp(name, kNames[kind_]) == 0 ? new CategoryTransform(kind_) : nullptr;
  }
  TeraTransform* copy() const override { return new CategoryTransform(kind_); }
  int needs_map() const override { return 0; }
  int is_parallelizable() const override { return 1; }

 private:
  static constexpr const char* kNames[] = {"SWLEN", "SWDIG"};
  int kind_;
};
inline TeraTransform::Factory swlen_record(new CategoryTransform(0), 0);
inline TeraTransform::Factory swdig_record(new CategoryTransform(1), 0);

// n scripted sub-methods, owned by the caller until a strategy takes them.
inline std::vector<DastBaseMethod*> scripted(int n) {
  std::vector<DastBaseMethod*> out;
  for (int i = 0; i < n; ++i) out.push_back(new strategy_test::ScriptedMethod());
  return out;
}

inline strategy_test::ScriptedMethod* scripted_at(const DimeSwitchStrategy& s, int i) {
  return dynamic_cast<strategy_test::ScriptedMethod*>(s.sub_method(i));
}

// Writes `lines` as "NAME.tera" in `dir` and builds `s` from it; the build's result.
inline int build(DimeSwitchStrategy& s, const TempDir& dir, const std::vector<Line>& lines,
                 AceReporter* rep = nullptr) {
  const std::string list = dir.file("NAME.tera");
  strategy_test::write_word_list(list, lines);
  edit_test::VectorReader reader(lines);
  return s.make(&reader, DastDetectorInterface::kKeepStrings, rep, list.c_str());
}

}  // namespace switch_test
