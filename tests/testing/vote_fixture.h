#pragma once
// Pieces the VOTE tests share: scripted sub-methods of every string class, evaluation-only and
// failing ones, a strategy built over scripted sub-methods, and building from word-list lines.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_magic.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/strategy_fixture.h"
#include "testing/temp_dir.h"

namespace vote_test {

using edit_test::Line;
using strategy_test::ScriptedMethod;

// A sub-method that builds no index.
class EvalOnlyMethod : public ScriptedMethod {
 public:
  int make(TeraReader*, int, AceReporter*, const char*) override { return -2; }
};

class FailingMethod : public ScriptedMethod {
 public:
  int make(TeraReader*, int, AceReporter*, const char*) override { return -1; }
};

// Sub-methods by string class: plain (no map), with a map, with bad strings (the AUTO magic,
// no map), with a transform (no map).
enum Kind { kPlain, kMapped, kBad, kTransformed };

class KindMethod : public ScriptedMethod {
 public:
  explicit KindMethod(Kind kind) : kind_(kind) {}
  const TeraMap* get_map() const override {
    return kind_ == kMapped ? ScriptedMethod::get_map() : nullptr;
  }
  uint32_t magic() const override {
    return kind_ == kBad ? static_cast<uint32_t>(magic_number("MAUTO")) : ScriptedMethod::magic();
  }

 private:
  Kind kind_;
};

inline std::unique_ptr<DimeVoteStrategy> of_kinds(const std::vector<int>& kinds) {
  std::vector<DastBaseMethod*> subs;
  std::vector<TeraTransform*> transforms;
  for (int k : kinds) {
    subs.push_back(new KindMethod(static_cast<Kind>(k)));
    transforms.push_back(k == kTransformed ? TeraTransform::factory("USE_PREFIX_3") : nullptr);
  }
  return std::make_unique<DimeVoteStrategy>(static_cast<int>(kinds.size()), subs.data(),
                                            transforms.data());
}

inline ScriptedMethod* scripted_at(const DimeVoteStrategy& v, int i) {
  return dynamic_cast<ScriptedMethod*>(v.sub_method(i));
}

// Writes `lines` as "NAME.tera" in `dir` and builds `v` from it; the build's result.
inline int build(DimeVoteStrategy& v, const TempDir& dir, const std::vector<Line>& lines,
                 AceReporter* rep = nullptr) {
  const std::string list = dir.file("NAME.tera");
  strategy_test::write_word_list(list, lines);
  edit_test::VectorReader reader(lines);
  return v.make(&reader, DastDetectorInterface::kKeepStrings, rep, list.c_str());
}

// n scripted sub-methods, those `eval_only` names building no index and those `transformed`
// names (when given) under USE_PREFIX_3; built, so the skip mask is set.
struct Setup {
  TempDir dir;
  std::unique_ptr<DimeVoteStrategy> vote;
  Setup(int n, const std::function<bool(int)>& eval_only,
        const std::function<bool(int)>& transformed = {}) {
    std::vector<DastBaseMethod*> subs;
    std::vector<TeraTransform*> transforms;
    for (int i = 0; i < n; ++i) {
      subs.push_back(eval_only(i) ? new EvalOnlyMethod() : new ScriptedMethod());
      transforms.push_back(transformed && transformed(i) ? TeraTransform::factory("USE_PREFIX_3")
                                                         : nullptr);
    }
    vote = std::make_unique<DimeVoteStrategy>(n, subs.data(),
                                              transformed ? transforms.data() : nullptr);
    EXPECT_GE(build(*vote, dir, {{"mayer", 1}, {"schmidt", 2}}), 0);
  }
};

inline std::string random_word(std::mt19937& rng) {
  const int len = 2 + static_cast<int>(rng() % 8);
  std::string w;
  for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 6);
  return w;
}

}  // namespace vote_test
