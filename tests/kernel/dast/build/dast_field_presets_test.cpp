/*
 * Checks the option texts that each preset produces and what happens when a preset is applied to a
 * field of a base. A preset carries a method name with its build and recall options, and
 * dast_configure_preset either gives the field that method or updates the one it has. Problems are
 * recorded in the preset itself, in refused and failed, so the tests read it again after the call.
 */
#include "kernel/dast/build/dast_field_presets.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/base_fixture.h"
#include "testing/quiet_reporter.h"

namespace {

// Braces keep a value whole inside the option text: a single space becomes "{ }", a file name with
// a blank stays one value, and a null alias file becomes "{}".
TEST(DastFieldPresets, OptionTexts) {
  struct Case {
    DastFieldPreset preset;
    const char* method;
    const char* build;
    const char* recall;
  };
  TeraMap map;
  const Case cases[] = {
      {dast_ident_preset(&map, 2), "AUTO", "", "-min_value 171 -max_edit 2"},
      {dast_ident_preset(&map, 7), "AUTO", "", "-min_value 171 -max_edit 7"},
      {dast_term_preset(&map), "EDIT", "", "-min_value 171"},
      {dast_phrase_preset(&map, ",;", nullptr), "WORDS",
       "-skip 100 -add {,;} -single_alias_file {}", "-min_value 171"},
      {dast_phrase_preset(&map, " ", "a b.txt"), "WORDS",
       "-skip 100 -add { } -single_alias_file {a b.txt}", "-min_value 171"},
      {dast_integer_preset(), "DIRECT", "", "-min_value 171"},
      {dast_double_preset(), "DOUBLE", "-smallest -1.797693e+308", "-min_value 171"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.preset.method, c.method);
    EXPECT_EQ(c.preset.build, c.build) << c.method;
    EXPECT_EQ(c.preset.recall, c.recall) << c.method;
    EXPECT_EQ(c.preset.failed, nullptr) << c.method;
  }
  EXPECT_FALSE(dast_ident_preset(&map, 2).test_build);
}

// Braces inside a value must be balanced and never close before they open. Counting them is not
// enough: "}, -skip 0 {" has one of each, yet its first brace would end the -add value and turn
// the rest into a further option. "{,}" nests properly and is passed on as "{{,}}".
TEST(DastFieldPresets, TextsThatWouldEndTheirValueAreRefused) {
  struct Case {
    const char* separators;
    const char* alias_file;
    const char* refused;
  };
  const Case cases[] = {{"}, -skip 0 {", nullptr, "separators"},
                        {"}", nullptr, "separators"},
                        {"{", nullptr, "separators"},
                        {",", "x} -skip {0", "alias_file"},
                        {"{,}", "{a}", nullptr}};
  for (const Case& c : cases) {
    DastFieldPreset p = dast_phrase_preset(nullptr, c.separators, c.alias_file);
    if (c.refused) {
      EXPECT_STREQ(p.refused, c.refused) << c.separators;
      EXPECT_NE(p.failed, nullptr);
    } else {
      EXPECT_EQ(p.refused, nullptr) << c.separators;
      EXPECT_EQ(p.build, "-skip 100 -add {{,}} -single_alias_file {{a}}");
    }
  }
}

TEST(DastFieldPresets, FieldTakesTheMethodOnceAndCopiesSettingsAfter) {
  QuietReporter quiet;
  TeraMap map;
  const char* names[] = {"name", "city"};
  base_test::BasePtr base(
      new DastBase(2, names, nullptr, nullptr, nullptr, "utf-8", 0, 0, nullptr, 0, 0));
  DastFieldPreset ident = dast_ident_preset(&map, 2);
  // On success the result is the index of the field, so 0 for "name" here and 1 for "city" at the
  // end; a refusal gives -1.
  ASSERT_EQ(dast_configure_preset(base.get(), "name", &ident), 0);
  const DastBaseMethod* first = base->get_method(0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->get_name(), "AUTO");
  // The same kind again: the field keeps its method and takes the settings (the new one goes).
  DastFieldPreset again = dast_ident_preset(&map, 1);
  EXPECT_EQ(dast_configure_preset(base.get(), "name", &again), 0);
  // The unchanged pointer shows that the method was kept and not replaced by an equal one, so
  // pointers to it obtained earlier still hold.
  EXPECT_EQ(base->get_method(0), first);
  // Another kind, an unknown field, a dropped method: refused, nothing changed.
  DastFieldPreset term = dast_term_preset(&map);
  EXPECT_EQ(dast_configure_preset(base.get(), "name", &term), -1);
  EXPECT_EQ(base->get_method(0), first);
  DastFieldPreset unknown = dast_term_preset(&map);
  EXPECT_EQ(dast_configure_preset(base.get(), "nosuch", &unknown), -1);
  DastFieldPreset dropped = dast_term_preset(&map);
  dropped.drop = true;
  EXPECT_EQ(dast_configure_preset(base.get(), "city", &dropped), -1);
  EXPECT_EQ(base->get_method(1), nullptr);
  // A dropped preset is turned down without naming a failed step, unlike the bad recall text
  // below.
  EXPECT_EQ(dropped.failed, nullptr);
  // A recall text the method refuses: the step is named and the field gets none.
  DastFieldPreset bad = dast_term_preset(&map);
  bad.recall = "-no_such_option 1";
  EXPECT_EQ(dast_configure_preset(base.get(), "city", &bad), -1);
  EXPECT_STREQ(bad.failed, "method->configure_recall_options(recall)");
  EXPECT_EQ(base->get_method(1), nullptr);
  // The refusals above leave "city" without a method, so a good preset can still be applied to it.
  DastFieldPreset term_city = dast_term_preset(&map);
  EXPECT_EQ(dast_configure_preset(base.get(), "city", &term_city), 1);
  EXPECT_STREQ(base->get_method(1)->get_name(), "EDIT");
}

}  // namespace
