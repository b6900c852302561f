#include "kernel/damo/damo_json_structure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/internal/damo_json_value.h"
#include "testing/temp_dir.h"

namespace {

// One output line as "depth key=value" ("-" for a missing key or value).
using Lines = std::vector<std::string>;

Lines lines_of(DamoJsonBase* base) {
  JsonOutput* out = nullptr;
  int n = base->get_output(&out);
  Lines lines;
  for (int i = 0; i < n; ++i)
    lines.push_back(std::to_string(out[i].depth) + " " + (out[i].key ? out[i].key : "-") + "=" +
                    (out[i].value ? out[i].value : "-"));
  return lines;
}

std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

Lines discover(const TempDir& dir, const std::string& json) {
  DamoJson d;
  EXPECT_EQ(d.init(write_file(dir, "d.json", json).c_str()), 0) << json;
  EXPECT_EQ(d.get_structure(), 0) << json;
  return lines_of(&d);
}

}  // namespace

// Documents and the lines their structure gives: members in byte order of their (quoted)
// keys, arrays of scalars merged into their key with the first array's texts as the sample,
// arrays of containers as "key[*]", one level absorbed per node.
TEST(DamoJson, DiscoversTheStructure) {
  TempDir dir;
  struct Case {
    const char* json;
    Lines lines;
  };
  const Case cases[] = {
      {"{\"name\": \"Ann\", \"tags\": [\"a\", \"b\"], \"addr\": {\"city\": \"X\"}}",
       {"0 docRoot=-", "1 addr=-", "2 city=X", "1 name=Ann", "1 tags=a|b"}},
      {"{\"people\": [{\"n\": \"p\"}, {\"n\": \"q\", \"m\": 1}]}",
       {"0 docRoot=-", "1 people[*]=-", "2 m=1", "2 n=p"}},
      {"[{\"b\": 1}, {\"a\": 2}]", {"0 docRoot=-", "1 [*]=-", "2 a=2", "2 b=1"}},
      {"[1, 2]", {"0 docRoot=-", "1 [*]=1|2"}},
      {"{\"plain\": 4, \"a1\": 1, \"a b\": 2, \"q\\\"x\\\\\": 3, \"with.dot\": 5}",
       {"0 docRoot=-", "1 \"a b\"=2", "1 \"a1\"=1", "1 \"q\\\"x\\\\\"=3", "1 \"with.dot\"=5",
        "1 plain=4"}},
      {"{\"m\": [[1, 2], [3]]}", {"0 docRoot=-", "1 m[*]=-", "2 [*]=1|2"}},
      {"{\"t\": true, \"f\": false, \"z\": null, \"x\": 1.5, \"e\": 1e100, \"i\": -7}",
       {"0 docRoot=-", "1 e=1e+100", "1 f=false", "1 i=-7", "1 t=true", "1 x=1.5", "1 z=null"}},
      {"{}", {"0 docRoot=-"}},
      {"[]", {"0 docRoot=-"}},
      {"\"\"", {"0 docRoot=-"}},
      {"5", {"0 docRoot=5"}},
      {"null", {"0 docRoot=null"}},
      {"\"text\"", {"0 docRoot=text"}},
      // The first value met stays the sample; later objects add their keys.
      {"{\"r\": [{\"k\": 1}, {\"k\": 2, \"j\": {\"deep\": [true]}}]}",
       {"0 docRoot=-", "1 r[*]=-", "2 j=-", "3 deep=true", "2 k=1"}},
      // Empty strings give no sample; the first non-empty one does.
      {"{\"s\": [\"\", \"a\", \"\", \"b\"], \"v\": \"\"}", {"0 docRoot=-", "1 s=a|b", "1 v=-"}},
      // An empty array leaves a key[*] without sample or children.
      {"{\"e\": []}", {"0 docRoot=-", "1 e[*]=-"}},
      // The sample of an array holder comes from the first array only.
      {"{\"a\": [[\"x\"], [\"y\", \"z\"]], \"b\": [{\"c\": [1]}, {\"c\": [2, 3]}]}",
       {"0 docRoot=-", "1 a[*]=-", "2 [*]=x", "1 b[*]=-", "2 c=1"}},
      // A scalar and an object under one key: both the sample and the children stay.
      {"[{\"k\": 1}, {\"k\": {\"x\": 2}}]", {"0 docRoot=-", "1 [*]=-", "2 k=1", "3 x=2"}},
      // Three levels of arrays: m absorbs the first, the next holder the third.
      {"{\"m\": [[[1]]]}", {"0 docRoot=-", "1 m[*]=-", "2 [*]=1"}},
      {"{\"m\": [[[[1]]]]}", {"0 docRoot=-", "1 m[*]=-", "2 [*][*]=-", "3 [*]=1"}},
      // The empty key has no key of its own.
      {"{\"\": 1, \"a\": 2}", {"0 docRoot=-", "1 -=1", "1 a=2"}},
      // A member named like the root is an ordinary member.
      {"{\"docRoot\": [{\"a\": 1}]}", {"0 docRoot=-", "1 docRoot[*]=-", "2 a=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(discover(dir, c.json), c.lines) << c.json;
}

// A second walk builds the same output anew; a failed init keeps the document it had.
TEST(DamoJson, RepeatedWalksAndFailedInits) {
  TempDir dir;
  DamoJson d;
  EXPECT_EQ(d.init(nullptr), -1);
  EXPECT_EQ(d.init(""), -1);
  EXPECT_EQ(d.init(dir.file("missing.json").c_str()), -1);
  EXPECT_EQ(d.init(dir.path().c_str()), -1);
  ASSERT_EQ(d.init(write_file(dir, "a.json", "{\"b\": {\"c\": [1, 2]}, \"a\": \"x\"}").c_str()), 0);
  EXPECT_EQ(d.init(write_file(dir, "bad.json", "{\"b\": ").c_str()), -1);
  EXPECT_EQ(
      d.init(write_file(dir, "deep.json", std::string(2000, '[') + std::string(2000, ']')).c_str()),
      -1);
  const Lines want = {"0 docRoot=-", "1 a=x", "1 b=-", "2 c=1|2"};
  ASSERT_EQ(d.get_structure(), 0);
  EXPECT_EQ(lines_of(&d), want);
  ASSERT_EQ(d.get_structure(), 0);
  EXPECT_EQ(lines_of(&d), want);
  EXPECT_EQ(lines_of(&d), want);
}

// Without a document the structure is the bare root, and a root sample of one walk (a scalar
// document) is not carried into the walk of the next document.
TEST(DamoJson, BareRootBeforeADocumentAndAfterAScalar) {
  TempDir dir;
  DamoJson d;
  ASSERT_EQ(d.get_structure(), 0);
  EXPECT_EQ(lines_of(&d), Lines{"0 docRoot=-"});
  ASSERT_EQ(d.init(write_file(dir, "s.json", "\"just text\"").c_str()), 0);
  ASSERT_EQ(d.get_structure(), 0);
  EXPECT_EQ(lines_of(&d), Lines{"0 docRoot=just text"});
  ASSERT_EQ(d.init(write_file(dir, "o.json", "{\"a\": 1}").c_str()), 0);
  ASSERT_EQ(d.get_structure(), 0);
  EXPECT_EQ(lines_of(&d), (Lines{"0 docRoot=-", "1 a=1"}));
}

// Nesting up to the parser's limit is walked without trouble.
TEST(DamoJson, DeepestDocument) {
  TempDir dir;
  std::string json;
  for (int i = 0; i < kDamoJsonMaxDepth - 1; ++i) json += "{\"a\":";
  json += "[1]" + std::string(kDamoJsonMaxDepth - 1, '}');
  Lines lines = discover(dir, json);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kDamoJsonMaxDepth));
  EXPECT_EQ(lines.back(), std::to_string(kDamoJsonMaxDepth - 1) + " a=1");
}

// JSON lines: keys of all lines read merged, the first value of a key its sample; at most n
// lines are read, and at least one.
TEST(DamoJsonLines, MergesTheFirstLines) {
  TempDir dir;
  std::string path = write_file(dir, "l.jsonl",
                                "{\"a\": 1, \"k\": \"first\"}\n{\"b\": [2], \"k\": \"second\"}\n\n"
                                "{\"c\": {\"d\": 3}}\n[{\"e\": 4}]\n7\n");
  struct Case {
    int n;
    Lines lines;
  };
  const Case cases[] = {
      {0, {"0 docRoot=-", "1 a=1", "1 k=first"}},
      {1, {"0 docRoot=-", "1 a=1", "1 k=first"}},
      {2, {"0 docRoot=-", "1 a=1", "1 b=2", "1 k=first"}},
      {3, {"0 docRoot=-", "1 a=1", "1 b=2", "1 c=-", "2 d=3", "1 k=first"}},
      {100, {"0 docRoot=7", "1 [*]=-", "2 e=4", "1 a=1", "1 b=2", "1 c=-", "2 d=3", "1 k=first"}},
  };
  for (const auto& c : cases) {
    DamoJsonLines l;
    ASSERT_EQ(l.init(path.c_str(), c.n), 0);
    ASSERT_EQ(l.get_structure(), 0);
    EXPECT_EQ(lines_of(&l), c.lines) << c.n;
  }
}

// A line that is not JSON stops the walk with an error naming the line; no file, no walk.
TEST(DamoJsonLines, BadLinesAndFiles) {
  TempDir dir;
  DamoJsonLines l;
  EXPECT_EQ(l.init(nullptr, 5), -1);
  EXPECT_EQ(l.init("", 5), -1);
  EXPECT_EQ(l.init(dir.file("missing.jsonl").c_str(), 5), -1);
  std::string path = write_file(dir, "bad.jsonl", "{\"a\": 1}\n{\"b\": tru}\n");
  DamoJsonLines bad;
  ASSERT_EQ(bad.init(path.c_str(), 5), 0);
  try {
    (void)bad.get_structure();
    FAIL() << "no exception";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Invalid JSON");
    EXPECT_EQ(
        std::string(e.dyn_cond).rfind("line 2: at byte 9: parse error at line 1, column 10", 0), 0u)
        << e.dyn_cond;
  }
  DamoJsonLines only_first;
  ASSERT_EQ(only_first.init(path.c_str(), 1), 0);
  EXPECT_EQ(only_first.get_structure(), 0);
  EXPECT_EQ(lines_of(&only_first), (Lines{"0 docRoot=-", "1 a=1"}));
}

TEST(DamoJsonBase, ProtectKey) {
  DamoJson d;
  struct Case {
    const char* key;
    const char* out;
  };
  const Case cases[] = {
      {"abc", "abc"},       {"_A_z", "_A_z"},       {"", ""},
      {"a1", "\"a1\""},     {"a b", "\"a b\""},     {"a.b", "\"a.b\""},
      {"q\"", "\"q\\\"\""}, {"b\\s", "\"b\\\\s\""}, {"\xc3\xa9", "\"\xc3\xa9\""},
      {"[*]", "\"[*]\""},
  };
  for (const auto& c : cases) EXPECT_STREQ(d.protect_key(c.key), c.out) << c.key;
}
