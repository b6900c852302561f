#include "kernel/damo/internal/damo_json_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/ace/ace_exception.h"

namespace {

std::string text_of(const std::string& json) {
  return damo_json_text(damo_json_parse(json.data(), json.size()));
}

std::string error_of(const std::string& json) {
  try {
    damo_json_parse(json.data(), json.size());
  } catch (const AceException& e) {
    return std::string(e.cond) + ": " + (e.dyn_cond ? e.dyn_cond : "");
  }
  return "";
}

}  // namespace

// One printed form per value: integers as integers, doubles in the shortest text that reads
// back to the same double, objects with sorted keys, no blanks.
TEST(DamoJsonValue, CompactText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"0.1", "0.1"},
      {"1e100", "1e+100"},
      {"1E-7", "1e-07"},
      // Integers beyond 64 bits keep their digits; 2^64 - 1 and -2^63 still fit.
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"[18446744073709551616,-9223372036854775809]",
       "[18446744073709551616,-9223372036854775809]"},
      {"[18446744073709551615,-9223372036854775808]",
       "[18446744073709551615,-9223372036854775808]"},
      {"{\"b\":1.5,\"a\":99999999999999999999}", "{\"a\":99999999999999999999,\"b\":1.5}"},
      {"-0.0", "-0.0"},
      {"3.141592653589793", "3.141592653589793"},
      {" { \"b\" : 1 , \"a\" : [ true , null ] } ", "{\"a\":[true,null],\"b\":1}"},
      {"{\"B\":1,\"a\":2,\"\xc3\xa9\":3,\"_\":4}", "{\"B\":1,\"_\":4,\"a\":2,\"\xc3\xa9\":3}"},
      {"\"tab\\there \\u00e9\"", "\"tab\\there \xc3\xa9\""},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.in), c.out) << c.in;
}

// Every double text printed reads back to the same double.
TEST(DamoJsonValue, DoublesRoundTrip) {
  uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    std::memcpy(&d, &x, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = damo_json_text(DamoJsonValue(d));
    DamoJsonValue back = damo_json_parse(text.data(), text.size());
    ASSERT_TRUE(back.is_number_float()) << text;
    EXPECT_EQ(back.get<double>(), d) << text;
  }
}

// Bad documents are refused with the place of the fault; nothing half-built comes back.
TEST(DamoJsonValue, ParseErrorsNameThePlace) {
  struct Case {
    std::string in;
    const char* part;
  };
  const Case cases[] = {
      {"{\"a\": 1,}", "line 1, column 9"},
      {"[1, 2", "unexpected end of input"},
      {"{\"a\": 1}\n{\"b\": 2}", "line 2, column 1"},
      {"", "unexpected end of input"},
      {"\"\xff\"", "ill-formed UTF-8"},
      {"[1] x", "at byte 4"},
      {"nul", "invalid literal"},
      // A number beyond the doubles is refused like any other fault, not thrown past.
      {"[1e400]", "number overflow"},
  };
  for (const auto& c : cases) {
    std::string e = error_of(c.in);
    EXPECT_EQ(e.rfind("Invalid JSON: ", 0), 0u) << c.in << " -> " << e;
    EXPECT_NE(e.find(c.part), std::string::npos) << c.in << " -> " << e;
  }
}

// Nesting up to the limit is read; one level more is refused without recursing (a document
// of a million open brackets must not take the stack).
TEST(DamoJsonValue, DepthLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  DamoJsonValue ok = [&] {
    std::string t = nested(kDamoJsonMaxDepth, '[', ']');
    return damo_json_parse(t.data(), t.size());
  }();
  EXPECT_TRUE(ok.is_array());
  std::string deep = nested(kDamoJsonMaxDepth + 1, '[', ']');
  EXPECT_NE(error_of(deep).find("nesting deeper than 1024 levels"), std::string::npos);
  std::string objects;
  for (int i = 0; i <= kDamoJsonMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kDamoJsonMaxDepth + 1, '}');
  EXPECT_NE(error_of(objects).find("nesting deeper"), std::string::npos);
  std::string huge(1000000, '[');
  EXPECT_NE(error_of(huge).find("nesting deeper"), std::string::npos);
}

TEST(DamoJsonValue, MissingFileIsNamed) {
  try {
    damo_json_parse_file("/nonexistent/dir/x.json");
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "File not found");
    EXPECT_STREQ(e.dyn_cond, "/nonexistent/dir/x.json");
  }
}
