#include "kernel/damo/internal/damo_json_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "testing/fixture_dir.h"

namespace {

// The error kinds of the case table, by the condition of the exception.
const std::map<std::string, std::string> kKinds = {
    {DamoJsonPath::kSyntaxError, "syntax"},
    {DamoJsonPath::kUnknownFunction, "unknown-function"},
    {DamoJsonPath::kInvalidArity, "invalid-arity"},
    {DamoJsonPath::kInvalidType, "invalid-type"},
    {DamoJsonPath::kInvalidValue, "invalid-value"},
};

struct Outcome {
  DamoJsonValue result;
  std::string error;  // a kind of kKinds, or empty
};

Outcome run(const std::string& expression, const DamoJsonValue& document) {
  try {
    DamoJsonPath path(expression.c_str());
    return {path.search(document), ""};
  } catch (const AceException& e) {
    auto it = kKinds.find(e.cond ? e.cond : "");
    return {nullptr,
            it == kKinds.end() ? std::string("other: ") + (e.cond ? e.cond : "") : it->second};
  }
}

}  // namespace

// The expression table (tests/kernel/damo/data/jmespath_cases.json, written by the script
// beside it): every case gives its result, or fails with its error kind. Numbers compare by
// value (2 equals 2.0), so a separate test pins the printed forms.
TEST(DamoJsonPath, CaseTable) {
  std::ifstream in(fixture_dir(__FILE__) / "jmespath_cases.json");
  ASSERT_TRUE(in) << "missing case table";
  std::stringstream text;
  text << in.rdbuf();
  std::string json = text.str();
  DamoJsonValue groups = damo_json_parse(json.data(), json.size());
  int cases = 0;
  for (const DamoJsonValue& group : groups) {
    for (const DamoJsonValue& c : group["cases"]) {
      std::string expression = c["expression"].get<std::string>();
      Outcome got = run(expression, group["given"]);
      ++cases;
      if (c.contains("error")) {
        EXPECT_EQ(got.error, c["error"].get<std::string>()) << expression;
      } else {
        EXPECT_EQ(got.error, "") << expression;
        EXPECT_EQ(got.result, c["result"]) << expression << " gave " << damo_json_text(got.result);
      }
    }
  }
  EXPECT_GT(cases, 0);
}

// Results that compare equal as numbers but must keep their kind: integers stay integers.
TEST(DamoJsonPath, NumberKindsOfResults) {
  DamoJsonValue doc = {{"f", 2.5}, {"i", std::vector<int>{1, 2, 3}}};
  struct Case {
    const char* expression;
    const char* text;
  };
  const Case cases[] = {
      {"sum(i)", "6"},
      {"avg(i)", "2.0"},
      {"ceil(f)", "3"},
      {"floor(f)", "2"},
      {"abs(`-4`)", "4"},
      {"length(i)", "3"},
      {"sum(`[0.5, 1]`)", "1.5"},
      {"to_number('7')", "7"},
      {"to_number('7.0')", "7.0"},
      {"max(`[1, 2.5]`)", "2.5"},
      {"`1e300`", "1e+300"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(damo_json_text(DamoJsonPath(c.expression).search(doc)), c.text) << c.expression;
}

// Messages name the position of a syntax error and the function of a type error.
TEST(DamoJsonPath, ErrorsSayWhereAndWhat) {
  struct Case {
    const char* expression;
    const char* cond;
    const char* text;
  };
  const Case cases[] = {
      {"foo..bar", DamoJsonPath::kSyntaxError, "position 4"},
      {"a[?b", DamoJsonPath::kSyntaxError, "position 4"},
      {"nope(@)", DamoJsonPath::kUnknownFunction, "nope()"},
      {"length(@, @)", DamoJsonPath::kInvalidArity, "length()"},
      {"abs('x')", DamoJsonPath::kInvalidType, "abs() expects argument 1 to be number, got string"},
  };
  DamoJsonValue doc = DamoJsonValue::object();
  for (const auto& c : cases) {
    try {
      DamoJsonPath(c.expression).search(doc);
      ADD_FAILURE() << c.expression << " did not fail";
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, c.cond) << c.expression;
      EXPECT_NE(std::strstr(e.dyn_cond ? e.dyn_cond : "", c.text), nullptr)
          << c.expression << ": " << (e.dyn_cond ? e.dyn_cond : "");
    }
  }
}

// A compiled expression is evaluated many times; results of earlier searches must not leak
// into later ones, and a scratch reused after clear() gives the same answers.
TEST(DamoJsonPath, CompiledOnceSearchedMany) {
  DamoJsonPath path("items[?v > `1`].n | join(',', @)");
  DamoJsonScratch scratch;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 20; ++n) {
      DamoJsonValue doc = {{"items", DamoJsonValue::array()}};
      std::string want;
      for (int i = 0; i < n; ++i) {
        doc["items"].push_back({{"n", std::to_string(i)}, {"v", i % 3}});
        if (i % 3 > 1) want += (want.empty() ? "" : ",") + std::to_string(i);
      }
      scratch.clear();
      EXPECT_EQ(*path.search(doc, &scratch), DamoJsonValue(want)) << n;
    }
  }
}

// Expressions built to nest without end are refused, not recursed into.
TEST(DamoJsonPath, DeepExpressionsAreRefused) {
  std::string deep(100000, '(');
  deep += "a";
  deep += std::string(100000, ')');
  EXPECT_THROW(DamoJsonPath(deep.c_str()), AceException);
  std::string nots(100000, '!');
  nots += "a";
  EXPECT_THROW(DamoJsonPath(nots.c_str()), AceException);
  // Long chains build deep trees without nesting in the text.
  auto repeat = [](const std::string& part, int n) {
    std::string out = "a";
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  for (const char* part : {".a", "[0]", " || a", " | a", "[*].a", "[]"}) {
    EXPECT_THROW(DamoJsonPath(repeat(part, 100000).c_str()), AceException) << part;
    EXPECT_NO_THROW(DamoJsonPath(repeat(part, 100).c_str())) << part;
  }
  std::string ok = std::string(50, '(') + "a" + std::string(50, ')');
  EXPECT_EQ(DamoJsonPath(ok.c_str()).search(DamoJsonValue{{"a", 1}}), DamoJsonValue(1));
  EXPECT_THROW(DamoJsonPath(nullptr), AceException);
}
