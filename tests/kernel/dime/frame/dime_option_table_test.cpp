// The tables of the recall options: every declared row has a help text and stands on its
// class's parser in its place, the common limits after the rows; the places a table gives form
// one order; and the defaults declared on the parser are the defaults of the members, so an
// empty option string leaves a default object as it is; every row check refuses on both sides.

#include "kernel/dime/frame/dime_option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/address/dime_postcode_recall_options.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
#include "kernel/dime/address/dime_street_recall_options.h"
#include "kernel/dime/date/dime_date_recall_options.h"
#include "kernel/dime/flags/dime_flags_recall_options.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"
#include "kernel/dime/geo/dime_geo_recall_options.h"
#include "kernel/dime/geo/dime_quadtree_recall_options.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"
#include "kernel/dime/strategy/dime_support_recall_options.h"
#include "kernel/dime/strategy/dime_switch_recall_options.h"
#include "kernel/dime/strategy/dime_vote_recall_options.h"
#include "kernel/dime/text/dime_auto_recall_options.h"
#include "kernel/dime/text/dime_edit_recall_options.h"
#include "kernel/dime/text/dime_number_recall_options.h"
#include "kernel/dime/text/dime_regexp_recall_options.h"
#include "kernel/dime/text/dime_words_recall_options.h"
#include "kernel/dime/typed/dime_color_recall_options.h"
#include "kernel/dime/typed/dime_direct_recall_options.h"
#include "kernel/dime/typed/dime_double_recall_options.h"
#include "kernel/dime/typed/dime_uuid_recall_options.h"
#include "support/seam/tie_method.h"
#ifdef PL_WITH_SEAM_JAVA
#include "support/seam/java_engine/jie_method.h"
#endif
#include "testing/quiet_reporter.h"

namespace {

// The named rows in the order the parser must show them.
template <class T>
std::vector<const DimeOptionField*> shown_rows(const DimeOptionTable<T>& table) {
  std::vector<const DimeOptionField*> rows;
  for (int i = 0; i < table.num_rows; ++i)
    if (table.rows[i].name) rows.push_back(&table.rows[i]);
  const bool placed =
      std::any_of(rows.begin(), rows.end(), [](const DimeOptionField* r) { return r->shown >= 0; });
  if (placed) {
    // All or none: a table that places one row places every row, each at its own place.
    std::vector<int> places;
    for (const DimeOptionField* r : rows) places.push_back(r->shown);
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i], static_cast<int>(i));
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const DimeOptionField* a, const DimeOptionField* b) { return a->shown < b->shown; });
  }
  return rows;
}

template <class T>
void check_help(const char* name) {
  SCOPED_TRACE(name);
  // The table's owner is the class, or for the scripted methods the class's routine names.
  const auto& table = T::option_table();
  EXPECT_STREQ(table.magic, T::kMagic);
  std::vector<std::string> expected_names;
  std::vector<std::string> expected_helps;
  for (const DimeOptionField* row : shown_rows(table)) {
    ASSERT_NE(row->help, nullptr) << row->name;
    EXPECT_GT(std::strlen(row->help), 0u) << row->name;
    expected_names.push_back(row->name);
    expected_helps.push_back(row->help);
  }
  for (int i = 0; i < table.num_rows; ++i) {
    const DimeOptionField& row = table.rows[i];
    // A row without an option is saved, or it would do nothing.
    if (!row.name) EXPECT_TRUE(row.saved);
    // A check is written for one side at least.
    if (row.valid) EXPECT_TRUE(row.parsed_error || row.saved_error) << row.name;
  }
  if (table.primary)
    for (const char* common : {"min_value", "max_dist", "num_cands"}) {
      expected_names.push_back(common);
      expected_helps.push_back("");
    }

  AceOptionsParser* parser = T::get_parser();
  ASSERT_EQ(parser->num_options, static_cast<int>(expected_names.size()));
  AceAttach arena;
  char** lines = nullptr;
  ASSERT_EQ(parser->get_help_strings(&lines, &arena), parser->num_options);
  for (int i = 0; i < parser->num_options; ++i) {
    EXPECT_EQ(parser->options[i]->name, expected_names[i]) << i;
    if (expected_helps[i].empty()) continue;
    EXPECT_STREQ(parser->options[i]->help, expected_helps[i].c_str()) << expected_names[i];
    const std::string line = lines[i];
    ASSERT_GE(line.size(), expected_helps[i].size());
    EXPECT_EQ(line.substr(line.size() - expected_helps[i].size()), expected_helps[i]) << line;
  }
}

// The parser's defaults are the members' defaults.
template <class T, class Apply>
void check_defaults(const char* name, Apply apply) {
  SCOPED_TRACE(name);
  T options;
  ASSERT_EQ(apply(options, ""), 0);
  EXPECT_TRUE(options == T());
}

template <class T>
void check_class(const char* name) {
  auto apply = [](T& o, const char* text) { return o.apply(text, nullptr); };
  check_help<T>(name);
  check_defaults<T>(name, apply);
  check_refusals<T>(name, apply);
}

// A value the row's check refuses, or false when none of the probes is one.
bool refused_value(const DimeOptionField& row, int32_t* value) {
  for (int32_t v : {-1, INT32_MIN, 101, 1000, 1000000, INT32_MAX}) {
    if (!row.valid(v)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Every row check is wired to both sides: a block holding a refused value does not load, and an
// option string giving one (for integer options) is refused; the options stay as they were.
template <class T, class Apply>
void check_refusals(const char* name, Apply apply) {
  SCOPED_TRACE(name);
  QuietReporter quiet;
  const DimeOptionTable<T>& table = T::option_table();
  for (int i = 0; i < table.num_rows; ++i) {
    const DimeOptionField& row = table.rows[i];
    int32_t bad = 0;
    if (!row.valid || !refused_value(row, &bad)) continue;
    SCOPED_TRACE(row.name);
    if (row.saved_error) {
      T damaged;
      *static_cast<int32_t*>(row.at(&damaged)) = bad;
      std::vector<unsigned char> buffer(4096, 0);
      AceFile out;
      out.init_write(buffer.data(), static_cast<int64_t>(buffer.size()));
      ASSERT_EQ(damaged.save(&out), 0);
      AceFile in;
      ASSERT_EQ(in.init_read(buffer.data(), out.get_position()), 0);
      T loaded;
      EXPECT_EQ(loaded.read(&in), -1);
      EXPECT_TRUE(loaded == T());
    }
    if (row.parsed_error && row.kind == DimeOptionKind::kInt) {
      T parsed;
      const std::string text = std::string("-") + row.name + " " + std::to_string(bad);
      EXPECT_EQ(apply(parsed, text.c_str()), -1) << text;
      EXPECT_TRUE(parsed == T()) << text;
    }
  }
}

TEST(DimeOptionTable, EveryRowIsShownWithItsHelpInItsPlace) {
  check_class<DimeDirectRecallOptions>("DIRECT");
  check_class<DimeColorRecallOptions>("COLOR");
  check_class<DimeDoubleRecallOptions>("DOUBLE");
  check_class<DimeDateRecallOptions>("DATE");
  check_class<DimeGeoRecallOptions>("GEO");
  check_help<DimeQuadTreeRecallOptions>("QUADTREE");
  check_defaults<DimeQuadTreeRecallOptions>(
      "QUADTREE", [](DimeQuadTreeRecallOptions& o, const char* t) { return o.parse_options(t); });
  check_class<DimeAutoRecallOptions>("AUTO");
  check_class<DimeEditRecallOptions>("EDIT");
  check_class<DimeNumberRecallOptions>("NUMBER");
  check_class<DimeRegexpRecallOptions>("REGEXP");
  check_class<DimeWordsRecallOptions>("WORDS");
  check_class<DimePostCodeRecallOptions>("POSTCODE");
  check_class<DimePremiseRecallOptions>("PREMISE");
  check_class<DimeStreetRecallOptions>("STREET");
  check_class<DimePruneRecallOptions>("PRUNE");
  check_class<DimeSupportRecallOptions>("SUPPORT");
  check_class<DimeSwitchRecallOptions>("SWITCH");
  check_class<DimeVoteRecallOptions>("VOTE");
  check_class<DimeFulltextRecallOptions>("FULLTEXT");
  check_class<DimeFlagsRecallOptions>("FLAGS");
  check_class<DimeUuidRecallOptions>("UUID");
}

// The scripted methods' tables hold their routine names: an empty option string names none.
template <class T, class Apply>
void check_names(const char* name, Apply apply) {
  check_help<T>(name);
  SCOPED_TRACE(name);
  T options;
  ASSERT_EQ(apply(options, "-" + std::string(T::option_table().rows[0].name) + " given"), 0);
  EXPECT_FALSE(options.names() == typename T::Names());
  ASSERT_EQ(apply(options, ""), 0);
  EXPECT_TRUE(options.names() == typename T::Names());
}

TEST(DimeOptionTable, TheScriptedMethodsTablesHoldTheirRoutineNames) {
  // Without method interpreter the names are taken unchecked.
  check_names<TieRecallOptions>(
      "TIE", [](TieRecallOptions& o, const std::string& t) { return o.apply(t.c_str(), nullptr); });
#ifdef PL_WITH_SEAM_JAVA
  // Without environment the names are taken unresolved.
  check_names<JieRecallOptions>("JIE", [](JieRecallOptions& o, const std::string& t) {
    return o.apply(t.c_str(), nullptr, nullptr);
  });
#endif
}

}  // namespace
