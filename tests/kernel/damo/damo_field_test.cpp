/*
 * Checks how a DamoField turns a record, an array of C strings, into a list of output values. The
 * run helper pushes one record through transform and copies the result into strings, so the tests
 * compare plain vectors. The fields under test are built from one source index or from nested
 * sub-fields, then given a transform, a control flag, a cache or a separator. Counters passed to
 * the test transforms show how often a function ran, which the values alone can't tell.
 * combine_repeats, which joins several lists line by line, is also called directly.
 */
#include "kernel/damo/damo_field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_test_transforms.h"
#include "testing/succeeded.h"

namespace {

using Values = std::vector<std::string>;

// What the field yields for `record`; "<null>" for a missing value, {"<none>"} for nothing.
Values run(DamoField& field, std::vector<const char*> record) {
  // Lives only for this call, so the values are copied into strings before returning.
  AceAttach arena;
  char** out = nullptr;
  int n = field.transform(const_cast<char* const*>(record.data()), static_cast<int>(record.size()),
                          &out, &arena);
  // out starts as null, so this also checks that an empty result leaves no array behind.
  if (n == 0) {
    EXPECT_EQ(out, nullptr);
    return {"<none>"};
  }
  Values values;
  for (int i = 0; i < n; ++i) values.push_back(out[i] ? out[i] : "<null>");
  return values;
}

// The caller owns the returned field until an add_subfield call succeeds; from then on the parent
// does.
DamoField* source_field(const char* name, int source) {
  auto* f = new DamoField(name);
  f->set_source(source);
  return f;
}

// A field whose values are the '|'-separated parts of source value `source`.
DamoField* split_field(int source) {
  DamoField* f = source_field("split", source);
  f->set_transform(new TestSplit);
  // The control flag lets one input give several values or none, which a split needs.
  f->set_use_control();
  return f;
}

}  // namespace

TEST(DamoField, SourceValues) {
  struct Case {
    int source;
    std::vector<const char*> record;
    Values expected;
  };
  // Source -1 yields one empty string whatever the record holds, even with no values at all. A
  // null source value stays null and is distinct from an empty string.
  const Case cases[] = {
      {-1, {"a", "b"}, {""}},          {-1, {}, {""}},
      {0, {"a", "b"}, {"a"}},          {1, {"a", "b"}, {"b"}},
      {1, {"a", nullptr}, {"<null>"}}, {0, {"", "b"}, {""}},
  };
  for (const auto& c : cases) {
    DamoField field("f");
    field.set_source(c.source);
    EXPECT_EQ(run(field, c.record), c.expected) << c.source;
  }
}

TEST(DamoField, SourceOutOfRange) {
  struct Case {
    int source;
    int count;
    const char* message;
  };
  // Sources count from 0, so with 3 values the first bad index is 3 itself.
  const Case cases[] = {{3, 3, "Count 3, Source 3"}, {5, 0, "Count 0, Source 5"}};
  for (const auto& c : cases) {
    DamoField field("f");
    field.set_source(c.source);
    std::vector<const char*> record(c.count, "v");
    // Caught by hand because both texts of the exception are compared; EXPECT_THROW would check
    // only its type.
    try {
      run(field, record);
      ADD_FAILURE() << "no exception for source " << c.source;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Field source out of range");
      EXPECT_STREQ(e.dyn_cond, c.message);
    }
  }
  // Inside a sub-field too.
  DamoField outer("outer");
  EXPECT_TRUE(succeeded(outer.add_subfield(source_field("in", 4))));
  EXPECT_THROW(run(outer, {"a"}), AceException);
}

// Sub-field lists combine line by line, shorter lists repeating their last value.
TEST(DamoField, SubfieldsCombine) {
  struct Case {
    const char* concat;
    std::vector<const char*> record;
    Values expected;
  };
  // In the first case the third line has "c" on the left but nothing new on the right, so "y" is
  // used again and gives "c-y". An empty source value still counts as one value, hence "a-" and
  // not an empty result.
  const Case cases[] = {
      {"-", {"a|b|c", "x|y"}, {"a-x", "b-y", "c-y"}},
      {"", {"a|b", "x"}, {"ax", "bx"}},
      {" and ", {"a", "x|y"}, {"a and x", "a and y"}},
      {"-", {"a", ""}, {"a-"}},
      // A sub-field that yields nothing empties the whole field.
      {"-", {"a|b", "!"}, {"<none>"}},
      {"-", {"!", "x"}, {"<none>"}},
      {"-", {"-", "x"}, {"<none>"}},
  };
  for (const auto& c : cases) {
    DamoField field("f");
    EXPECT_TRUE(succeeded(field.add_subfield(split_field(0))));
    EXPECT_TRUE(succeeded(field.add_subfield(split_field(1))));
    field.set_concat(c.concat);
    EXPECT_EQ(run(field, c.record), c.expected) << c.record[0] << " / " << c.record[1];
  }
}

TEST(DamoField, NestedSubfieldsAndTransformAfterCombining) {
  // upper(first + " " + (middle + "." + last))
  DamoField field("name");
  // Passed to field below, which then owns it together with its two sub-fields.
  auto* rest = new DamoField("rest");
  EXPECT_TRUE(succeeded(rest->add_subfield(source_field("middle", 1))));
  EXPECT_TRUE(succeeded(rest->add_subfield(source_field("last", 2))));
  rest->set_concat(".");
  EXPECT_TRUE(succeeded(field.add_subfield(source_field("first", 0))));
  EXPECT_TRUE(succeeded(field.add_subfield(rest)));
  field.set_concat(" ");
  int calls = 0;
  // The inner join gives "b.lee" and the outer one "ann b.lee"; only that finished text reaches
  // the transform. The counter of 1 proves it isn't run once per sub-field.
  field.set_transform(new TestUpper(&calls));
  EXPECT_EQ(run(field, {"ann", "b", "lee"}), Values{"ANN B.LEE"});
  EXPECT_EQ(calls, 1);
}

// Every value leaves the field without CR, LF, TAB or the field's own separator; the source
// values themselves stay untouched.
TEST(DamoField, ValuesAreCleaned) {
  enum Path { kPlain, kTransform, kCached, kControl };
  struct Case {
    Path path;
    int field_sep;  // 0: default
    const char* value;
    const char* expected;
  };
  // Each unwanted character becomes one space, so the length is kept: CR LF turns into two spaces.
  // A semicolon is replaced only when it is the field's separator.
  const Case cases[] = {
      {kPlain, 0, "a\tb", "a b"},
      {kPlain, 0, "a\r\nb\n", "a  b "},
      {kPlain, 0, "a;b", "a;b"},
      {kPlain, ';', "a;b", "a b"},
      // A TAB would shift the fields of the build data file whatever the separator.
      {kPlain, ';', "a\tb", "a b"},
      {kTransform, 0, "x\ty", "x y"},
      {kTransform, ';', "x;y\tz", "x y z"},
      {kCached, 0, "p\nq", "p q"},
      {kControl, 0, "u\tv", "u v"},
  };
  for (const auto& c : cases) {
    DamoField field("f");
    field.set_source(0);
    if (c.field_sep) field.set_field_sep(c.field_sep);
    // The cached and control paths need a transform as well. TestSame leaves the text as it is, so
    // a difference in the result comes from the field's cleaning.
    if (c.path != kPlain) field.set_transform(new TestSame);
    if (c.path == kCached) field.set_use_cache();
    if (c.path == kControl) field.set_use_control();
    std::string source = c.value;
    // A writable copy, so that cleaning in place would show up as a changed source value in the
    // last check.
    std::vector<char> buffer(source.begin(), source.end());
    buffer.push_back('\0');
    EXPECT_EQ(run(field, {buffer.data()}), Values{c.expected}) << c.path << " " << c.value;
    EXPECT_EQ(std::string(buffer.data()), source) << "source value changed";
  }
}

TEST(DamoField, ControlTransform) {
  struct Case {
    std::vector<const char*> values;  // one source value per sub-field
    Values expected;
  };
  // An empty string splits into one empty value, whereas "!" and "-" give no values.
  const Case cases[] = {
      {{"a|b|c|d|e|f|g|h|i|j|k"}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
      {{"a|b"}, {"a", "b"}},
      {{"!"}, {"<none>"}},
      {{"-"}, {"<none>"}},
      {{""}, {""}},
  };
  for (const auto& c : cases) {
    DamoField field("f");
    field.set_source(0);
    field.set_transform(new TestSplit);
    field.set_use_control();
    EXPECT_EQ(run(field, c.values), c.expected) << c.values[0];
  }
}

// With sub-fields giving several values, the control function sees each of them in turn.
TEST(DamoField, ControlOverSeveralValues) {
  struct Case {
    const char* first;
    Values expected;
  };
  const Case cases[] = {
      {"a|b", {"a=x", "b=x"}},
      // 0 results for one of two values: the field yields nothing for the record.
      {"a|!", {"<none>"}},
      // A negative count adds nothing; the other value stays.
      {"-|a", {"a=x"}},
      {"-|-", {"<none>"}},
  };
  for (const auto& c : cases) {
    // inner: the parts of source 0, each handed to the control function again.
    auto* inner = new DamoField("inner");
    // This sub-field does the first split, so the control function of inner is called with several
    // values. For "-|a" it gets "-", which adds nothing, then "a", which outer joins to "a=x".
    EXPECT_TRUE(succeeded(inner->add_subfield(split_field(0))));
    inner->set_transform(new TestSplit);
    inner->set_use_control();
    DamoField outer("outer");
    EXPECT_TRUE(succeeded(outer.add_subfield(inner)));
    EXPECT_TRUE(succeeded(outer.add_subfield(source_field("x", 1))));
    outer.set_concat("=");
    EXPECT_EQ(run(outer, {c.first, "x"}), c.expected) << c.first;
  }
}

TEST(DamoField, CacheComputesOncePerDistinctValue) {
  int cached_calls = 0;
  int plain_calls = 0;
  DamoField cached("cached");
  cached.set_source(0);
  // The second argument names the input for which the transform gives no result.
  cached.set_transform(new TestUpper(&cached_calls, "none"));
  cached.set_use_cache();
  DamoField plain("plain");
  plain.set_source(0);
  plain.set_transform(new TestUpper(&plain_calls, "none"));
  const char* records[] = {"ann", "bob", "ann", "", "ann", "bob", "", "none", "none"};
  // The same two fields serve all records, but run makes a new arena each time. A cached result
  // must therefore outlive the arena of the call that computed it.
  for (const char* r : records) {
    Values expected = {std::string(r) == "none" ? "<null>" : std::string(r)};
    for (auto& ch : expected[0])
      if (expected[0] != "<null>") ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(run(cached, {r}), expected) << r;
    EXPECT_EQ(run(plain, {r}), expected) << r;
  }
  // ann, bob, "" once each; "none" has no result and is computed again each time.
  EXPECT_EQ(cached_calls, 5);
  EXPECT_EQ(plain_calls, 9);
  // Missing values never reach the transform.
  run(cached, {nullptr});
  EXPECT_EQ(cached_calls, 5);
}

TEST(DamoField, StatisticSeesEveryValueAndChangesNothing) {
  int seen = 0;
  DamoField field("f");
  EXPECT_TRUE(succeeded(field.add_subfield(split_field(0))));
  // TestUpper would return capitals, so the lower-case values below show that the statistic's
  // result is dropped.
  field.set_statistic(new TestUpper(&seen));
  EXPECT_EQ(run(field, {"a|b|c"}), (Values{"a", "b", "c"}));
  EXPECT_EQ(seen, 3);
  DamoField missing("m");
  missing.set_source(0);
  missing.set_statistic(new TestUpper(&seen));
  // A missing value comes out as null and isn't passed to the statistic, so the counter stays at
  // 3.
  EXPECT_EQ(run(missing, {nullptr}), Values{"<null>"});
  EXPECT_EQ(seen, 3);
}

TEST(DamoField, AtMost256Subfields) {
  DamoField field("f");
  for (int i = 0; i < DamoField::kMaxSubfields; ++i)
    ASSERT_EQ(field.add_subfield(source_field("s", i % 2)), 0) << i;
  // A refused sub-field isn't taken over, so the unique_ptr must still delete it.
  auto extra = std::make_unique<DamoField>("extra");
  EXPECT_EQ(field.add_subfield(extra.get()), -1);  // still ours
  field.set_concat(",");
  Values got = run(field, {"a", "b"});
  ASSERT_EQ(got.size(), 1u);
  // 256 one-letter values with 255 commas between them make 511 characters.
  EXPECT_EQ(got[0].size(), 256u * 2 - 1);
  EXPECT_EQ(got[0].substr(0, 8), "a,b,a,b,");
}

TEST(DamoField, CombineRepeats) {
  AceAttach arena;
  const char* a[] = {"a", "b", "c"};
  const char* x[] = {"x", nullptr};
  // The third list may be null because its count is 0 in the case that uses it.
  char** lists[] = {const_cast<char**>(a), const_cast<char**>(x), nullptr};
  struct Case {
    std::vector<int> counts;
    Values expected;
  };
  // The longest list sets the number of lines. With counts 3 and 2, line two meets the null entry
  // and line three repeats it, so both end after the tab. Unlike an empty sub-field, an empty list
  // only leaves its column blank: counts 0 and 2 give "\tx" and "\t".
  const Case cases[] = {
      {{3, 2}, {"a\tx", "b\t", "c\t"}},  {{1, 1}, {"a\tx"}}, {{0, 2}, {"\tx", "\t"}},
      {{2, 1, 0}, {"a\tx\t", "b\tx\t"}}, {{0, 0}, {}},       {{}, {}},
  };
  for (const auto& c : cases) {
    char** out = nullptr;
    int m = DamoField::combine_repeats(static_cast<int>(c.counts.size()), c.counts.data(), lists,
                                       '\t', &out, &arena);
    Values got;
    for (int k = 0; k < m; ++k) got.push_back(out[k]);
    EXPECT_EQ(got, c.expected);
    if (m == 0) {
      EXPECT_EQ(out, nullptr);
    }
  }
  char** out = nullptr;
  int counts[] = {2, 1};
  // The separator can also be a string of several characters.
  ASSERT_EQ(DamoField::combine_repeats(2, counts, lists, " :: ", &out, &arena), 2);
  EXPECT_STREQ(out[0], "a :: x");
  EXPECT_STREQ(out[1], "b :: x");
}

TEST(DamoField, SettersReplaceAndReport) {
  DamoField field("NAME");
  EXPECT_STREQ(field.get_name(), "NAME");
  EXPECT_EQ(field.set_use_cache(), 1);
  EXPECT_EQ(field.set_use_control(), 1);
  field.set_source(0);
  // Control without a transform copies the values.
  EXPECT_EQ(run(field, {"a|b"}), Values{"a|b"});
  field.set_transform(new TestSplit);
  field.set_transform(new TestUpper);  // the first one is deleted (leak check)
  // The control flag is still set, so a single result also passes through that path; TestUpper
  // doesn't split at the bar.
  EXPECT_EQ(run(field, {"a|b"}), Values{"A|B"});
  // Null removes the transform, and the field goes back to copying its source value.
  field.set_transform(nullptr);
  EXPECT_EQ(run(field, {"a|b"}), Values{"a|b"});
}
