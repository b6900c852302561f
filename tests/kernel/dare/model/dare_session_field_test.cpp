// Session field configuration: the keywords of a field block over a built base, free-search
// fields, the evaluation-field list and copies.
#include "kernel/dare/model/dare_session_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"
#include "testing/transform_text.h"

namespace {

// Built on first use and shared by the tests of this program. The static lives until exit, so
// fields can point into the base without outliving it.
const built_base::Built& fixture() {
  static const built_base::Built b = dare_field_test::build_fixture();
  return b;
}

// Borrowed pointer; the fixture keeps ownership.
const DastBase* base() {
  return fixture().loaded.get();
}

// Configures `field` from the block text; the result, what the reporters got and the reason the
// thread kept for a host.
struct Configured {
  int rc;
  std::string messages;
  std::string reason;
};

// Takes the text by value because the input is given a mutable pointer to it. The failure reason
// is cleared first so that what is read back comes from this call and not from an earlier row.
// Messages to the passed reporter and to the default one are joined, so callers cannot tell which
// of the two received a text.
Configured configure(DareSessionField* field, std::string text) {
  CaptureDefault def;
  CaptureReporter rep;
  AceInput input(text.data(), 0);
  ace_clear_failure();
  const int rc = field->config_session_field(&input, base(), &rep);
  return {rc, rep.all() + def.all(), ace_failure_reason()};
}

// A refused block keeps its cause as the reason a host shows: the reported text without its
// line end.
void expect_reason(const Configured& got, const char* message) {
  // An expected message may end in a line break, as the 'WEIGHT' row does: the reporter's text has
  // it, the stored reason does not.
  std::string want(message);
  while (!want.empty() && want.back() == '\n') want.pop_back();
  EXPECT_NE(got.reason.find(want), std::string::npos) << got.reason;
}

TEST(DareSessionFieldConfig, FieldBlockKeywords) {
  ASSERT_EQ(fixture().rc, 0);
  using Check = std::function<void(DareSessionField&)>;
  // One row: the block text, the expected result, a piece of the report and an optional look at
  // the field afterwards.
  struct Case {
    const char* block;
    int rc;
    const char* message;  // a part of what is reported; "" for nothing asked
    Check check;
  };
  auto primary = [](DareSessionField& f) { return f.get_dare_field(0); };
  // How a bad value is treated depends on the keyword. An unknown shape or transform refuses the
  // block. DEF_VALUE ignores anything outside 0 to 255, so 256 after 0 leaves 0 and -3 after 255
  // leaves 255. SHOW_ALIAS falls back to 0 for an unknown word, and RESCALE reads "abc" as 0.
  const Case cases[] = {
      {"BUILD_FIELD\t\n", 0, "",
       [](DareSessionField& f) {
         // An empty value means no base field, yet evaluation field 0 still exists, with a null
         // base field.
         EXPECT_EQ(f.fieldConf.baseId, -1);
         EXPECT_EQ(f.get_dare_field(0)->get_base_field(), nullptr);
       }},
      {"BUILD_FIELD\t{}\nSHOW_ALIAS\tBEST\n", 0, "",
       [](DareSessionField& f) {
         // The stored setting and the effective one differ: BEST is kept as 3, but get_display()
         // answers 1 while no base field is set. With CITY below, the same setting gives 3.
         EXPECT_EQ(f.fieldConf.alias_display, 3);
         EXPECT_EQ(f.fieldConf.get_display(), 1);  // a control field shows ALL
       }},
      {"BUILD_FIELD\tCITY\nSHOW_ALIAS\tbest\n", 0, "",
       [](DareSessionField& f) {
         // Base field ids count from 0, and CITY is 1. The lower-case "best" in this row is
         // accepted as well.
         EXPECT_EQ(f.fieldConf.baseId, 1);
         EXPECT_EQ(f.get_dare_field(0)->get_base_field_id(), 1);
         EXPECT_STREQ(f.get_dare_field(0)->get_base_field()->get_name(), "CITY");
         EXPECT_EQ(f.fieldConf.get_display(), 3);
       }},
      {"BUILD_FIELD\tNOPE\n", -1,
       "Cannot set build field 'NOPE' for session field 'S': Build field does not exist in data "
       "base",
       nullptr},
      {"SHAPE\tfilter\nRESCALE\t200\nPENALTY\t7\nKEEP_PERFECT\t1\n", 0, "",
       [primary](DareSessionField& f) {
         const TeraRescaleConfig& c = primary(f)->rescale_config();
         EXPECT_EQ(c.shape, TeraRescaleConfig::FILTER);
         EXPECT_EQ(c.threshold, 200);
         EXPECT_EQ(c.penalty, 7);
         EXPECT_EQ(c.keep_perfect, 1);
         // The keywords fill the configuration; update_rescale() turns it into the table that
         // get_rescale() returns, so it has to run before the type is read.
         ASSERT_EQ(primary(f)->update_rescale(), 0);
         EXPECT_EQ(primary(f)->get_rescale()->get_type(), TeraRescaleConfig::FILTER);
         EXPECT_EQ(f.get_field_rescale(), 200);
       }},
      {"CUSTOM\t0;1\n", -1, "custom shape", nullptr},
      {"SHAPE\tROUND\n", -1, "Unknown shape 'ROUND'", nullptr},
      {"QUERY_NORM\tTRIM_ALL\nSUGG_NORM\tTRIM_LEFT\nQUERY_NORM\tTRIM_RIGHT\n", 0, "",
       [](DareSessionField& f) {
         // The second QUERY_NORM replaces the first: TRIM_ALL would give "a", whereas TRIM_RIGHT
         // keeps the leading blanks. SUGG_NORM ends up in result_transform.
         ASSERT_NE(f.fieldConf.query_transform, nullptr);
         EXPECT_EQ(transform_text(f.fieldConf.query_transform, "  a  "), "  a");
         ASSERT_NE(f.fieldConf.result_transform, nullptr);
         EXPECT_EQ(transform_text(f.fieldConf.result_transform, "  a  "), "a  ");
       }},
      {"QUERY_NORM\tNO_SUCH_TRANSFORM\n", -1, "Unknown transform 'NO_SUCH_TRANSFORM'", nullptr},
      {"REEVAL\tNEVER\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.reeval_mode, 1); }},
      {"REEVAL\tPRIMARY_ONLY\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.reeval_mode, 1); }},
      {"REEVAL\tCACHED\nREEVAL\tnever\nNO_SELECT\t1\n", 0,
       "Cannot set evaluation type 'never' for field 'S': eval type is unknown",
       [](DareSessionField& f) {
         // REEVAL is case-sensitive, unlike SHOW_ALIAS: "never" is reported, but the result stays
         // 0 and the CACHED value 3 is kept.
         EXPECT_EQ(f.fieldConf.reeval_mode, 3);  // unchanged, and the block went on
         EXPECT_EQ(f.fieldConf.flags, DareSessionFieldConfig::NO_SELECT);
       }},
      {"REEVAL\tSECONDARY_ONLY\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.reeval_mode, 2); }},
      {"SHOW_ALIAS\teVeRyThInG\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.alias_display, 5); }},
      {"SHOW_ALIAS\tSOME\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.alias_display, 0); }},
      {"CONTROL_CANDS\tVALUES\n", 0, "",
       [](DareSessionField& f) {
         // The value is case-sensitive too: in the next row a second CONTROL_CANDS with lower-case
         // "values" clears the flag again.
         EXPECT_EQ(f.fieldConf.flags, DareSessionFieldConfig::CONTROL_CANDS);
       }},
      {"CONTROL_CANDS\tVALUES\nCONTROL_CANDS\tvalues\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.flags, 0); }},
      {"DEF_VALUE\t0\nDEF_VALUE\t256\n", 0, "",
       [primary](DareSessionField& f) { EXPECT_EQ(primary(f)->get_empty_quality(), 0); }},
      {"DEF_VALUE\t255\nDEF_VALUE\t-3\n", 0, "",
       [primary](DareSessionField& f) { EXPECT_EQ(primary(f)->get_empty_quality(), 255); }},
      {"NO_SELECT\t1\nUSE_DISPLAY\tx\nFORCE_EXACT\t2\nDETECT_SINGLE\t1\nUSE_DISPLAY\t1\n", 0, "",
       [](DareSessionField& f) {
         // A repeated flag keyword takes its last value, and FORCE_EXACT with 2 counts as on. The
         // row after this one shows that 0 switches a set flag off.
         EXPECT_EQ(f.fieldConf.flags,
                   DareSessionFieldConfig::NO_SELECT | DareSessionFieldConfig::USE_DISPLAY |
                       DareSessionFieldConfig::FORCE_EXACT | DareSessionFieldConfig::DETECT_SINGLE);
       }},
      {"FORCE_EXACT\t1\nFORCE_EXACT\t0\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.fieldConf.flags, 0); }},
      {"FLEX_CONFIG\t{\n\tFF_FIELDS\t{\n\t\tNAME\t{}\n\t\tCITY\t{}\n\t}\n}\nMIN_CONF\t150\n"
       "MAX_DIST\t30\nNUM_CANDS\t99\n",
       0, "",
       [](DareSessionField& f) {
         // MIN_CONF, MAX_DIST and NUM_CANDS stand outside the FLEX_CONFIG block but write into the
         // same flexConfig. Output fields keep the order of FF_FIELDS, so CITY is entry 1.
         const DareFlexConfig& c = f.fieldConf.flexConfig;
         EXPECT_EQ(c.numOutputs, 2);
         EXPECT_EQ(c.outputFields[1].bfid, 1);
         EXPECT_EQ(c.minValue, 150);
         EXPECT_EQ(c.maxDist, 30);
         EXPECT_EQ(c.numCands, 99);
       }},
      {"FLEX_CONFIG\t{\n\tNOT_A_KEY\t1\n}\n", -1, "Invalid keyword 'NOT_A_KEY'", nullptr},
      {"COMMENT\t{ a comment\nover lines }\nRESCALE\t10\n", 0, "",
       [](DareSessionField& f) { EXPECT_EQ(f.get_field_rescale(), 10); }},
      {"RESCALE\tabc\n", 0, "", [](DareSessionField& f) { EXPECT_EQ(f.get_field_rescale(), 0); }},
      {"BOGUS\t1\nRESCALE\t10\n", -1,
       "Illegal keyword 'BOGUS' in session field (S) configuration string",
       [](DareSessionField& f) { EXPECT_EQ(f.get_field_rescale(), 190); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    // A new field for each row, so flags, transforms and thresholds set by one block cannot reach
    // the next.
    DareSessionField field("S", 0, -1, nullptr, -1);
    const Configured got = configure(&field, c.block);
    EXPECT_EQ(got.rc, c.rc) << got.messages;
    // An empty expected message is found in any text, so rows with "" say nothing about what was
    // reported.
    EXPECT_NE(got.messages.find(c.message), std::string::npos) << got.messages;
    if (c.rc < 0) expect_reason(got, c.message);
    // Runs for refused blocks too. After 'BOGUS' the threshold is still the initial 190, which
    // shows that parsing stopped before RESCALE 10.
    if (c.check) c.check(field);
  }
}

TEST(DareSessionFieldConfig, CustomShapeReachesTheTable) {
  // The values alone; the shape is chosen by SHAPE.
  std::string block = "SHAPE\tcustom\nCUSTOM\t";
  // One value for each quality from 0 to 255; the two-value list in the keyword table is refused.
  // Each entry is half its index, so 200 has to map to 100.
  for (int q = 0; q < 256; ++q) block += std::to_string(q / 2) + ";";
  block += "\n";
  DareSessionField field("S", 0, -1, nullptr, -1);
  ASSERT_EQ(configure(&field, block).rc, 0);
  DareField* primary = field.get_dare_field(0);
  EXPECT_EQ(primary->rescale_config().shape, TeraRescaleConfig::CUSTOM);
  ASSERT_EQ(primary->update_rescale(), 0);
  EXPECT_EQ(primary->reshape(200), 100);
}

// 127 is the last id accepted. For 128 the constructor throws, with the fixed text in cond and the
// offending value in dyn_cond.
TEST(DareSessionFieldConfig, ArrayIdsBelow128) {
  EXPECT_NO_THROW(DareSessionFieldConfig("A", 127, -1, -1, 1));
  try {
    DareSessionField field("A", 128, -1, nullptr, -1);
    FAIL() << "no exception";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Field index out of range");
    ASSERT_NE(e.dyn_cond, nullptr);
    EXPECT_STREQ(e.dyn_cond, "Array-ID: 128");
  }
}

// The ids show what remains after a refusal. An FS_FIELDS block is taken whole or not at all: a
// valid CITY before an unknown NOPE is dropped and just the primary field's -1 is left. A second
// FS_FIELDS is refused, but the CITY from the first one stays.
TEST(DareSessionFieldFreeSearch, Blocks) {
  struct Case {
    const char* block;
    int rc;
    const char* message;
    std::vector<int> ids;  // base field ids of the evaluation fields afterwards
  };
  // In the first row the "{}" after WORD does not end its entry: the PENALTY line and closing
  // brace that follow still belong to it. After FS_FIELDS itself, "{}" is an empty list.
  const Case cases[] = {
      {"BUILD_FIELD\tNAME\nFS_FIELDS\t{\n\tCITY\t{\n\t\tPENALTY\t5\n\t\tTHRESHOLD\t150\n\t\tSHAPE\t"
       "filter\n\t}\n\tWORD\t{}\n\t\tPENALTY\t9\n\t}\n}\n",
       0,
       "",
       {0, 1, 3}},
      {"BUILD_FIELD\tNAME\nFS_FIELDS\t{\n}\n", 0, "", {0}},
      {"BUILD_FIELD\tNAME\nFS_FIELDS\t{}\n", 0, "", {0}},
      {"FS_FIELDS\t{\n\tCITY\t{\n\t}\n}\nFS_FIELDS\t{\n\tKEY\t{\n\t}\n}\n",
       -1,
       "has its free search fields already",
       {-1, 1}},
      {"FS_FIELDS\t{\n\tCITY\t{\n\t}\n\tNOPE\t{\n\t}\n}\n",
       -1,
       "Cannot configure free search field: Index Field 'NOPE' not found in the base.",
       {-1}},
      {"FS_FIELDS\t{\n\tCITY\t{\n\t\tSHAPE\tROUND\n\t}\n}\n", -1, "Unknown shape 'ROUND'", {-1}},
      {"FS_FIELDS\t{\n\tCITY\t{\n\t\tWEIGHT\t3\n\t}\n}\n",
       -1,
       "Unknown free search keyword 'WEIGHT' in session template for free search field 'CITY' on "
       "session field S\n",
       {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    DareSessionField field("S", 0, -1, nullptr, -1);
    const Configured got = configure(&field, c.block);
    EXPECT_EQ(got.rc, c.rc) << got.messages;
    EXPECT_NE(got.messages.find(c.message), std::string::npos) << got.messages;
    if (c.rc < 0) expect_reason(got, c.message);
    // Fatal on a mismatch because the loop below uses the expected length to index the field's
    // list.
    ASSERT_EQ(field.get_num_eval_fields(), static_cast<int>(c.ids.size()));
    // num_fields includes the primary field, so it has to equal the list length after a refused
    // block as well.
    EXPECT_EQ(field.fieldConf.num_fields, static_cast<int>(c.ids.size()));
    for (size_t i = 0; i < c.ids.size(); ++i)
      EXPECT_EQ(field.get_dare_field(static_cast<int>(i))->get_base_field_id(), c.ids[i]);
  }
  // The settings of each free-search field.
  DareSessionField field("S", 0, -1, nullptr, -1);
  ASSERT_EQ(configure(&field, cases[0].block).rc, 0);
  const TeraRescaleConfig& city = field.get_dare_field(1)->rescale_config();
  EXPECT_EQ(city.penalty, 5);
  EXPECT_EQ(city.threshold, 150);
  EXPECT_EQ(city.shape, TeraRescaleConfig::FILTER);
  const TeraRescaleConfig& word = field.get_dare_field(2)->rescale_config();
  // Comes from the line after "{}" in the block, which proves that the setting reached WORD.
  EXPECT_EQ(word.penalty, 9);
  // WORD's block has no THRESHOLD, so it keeps the same 190 that an untouched primary field has.
  EXPECT_EQ(word.threshold, 190);
  EXPECT_EQ(field.get_dare_field(2)->get_num_records(), base()->get_num_records());
}

TEST(DareSessionFieldFreeSearch, AtMost64Entries) {
  for (int n : {64, 65}) {
    std::string block = "FS_FIELDS\t{\n";
    // The same base field is named each time, so the limit counts entries and not distinct fields.
    for (int i = 0; i < n; ++i) block += "\tCITY\t{\n\t}\n";
    block += "}\n";
    DareSessionField field("S", 0, -1, nullptr, -1);
    const Configured got = configure(&field, block);
    EXPECT_EQ(got.rc, n <= 64 ? 0 : -1) << n;
    // With 64 entries the primary field makes the list 65 long; with 65 entries none are kept and
    // just the primary remains.
    EXPECT_EQ(field.get_num_eval_fields(), n <= 64 ? n + 1 : 1) << n;
    if (n > 64) EXPECT_NE(got.messages.find("Too many free search fields"), std::string::npos);
  }
}

TEST(DareSessionFieldFreeSearch, InitByNames) {
  CaptureDefault rep;
  const char* names[] = {"CITY", "TAG"};
  DareSessionField field("S", 0, 0, base()->get_field(0), -1);
  // Returns the number of fields added, not the new length, which is 3 with the primary.
  EXPECT_EQ(field.init_free_search_fields(2, names, base()), 2);
  ASSERT_EQ(field.get_num_eval_fields(), 3);
  EXPECT_EQ(field.fieldConf.num_fields, 3);
  EXPECT_EQ(field.get_dare_field(2)->get_base_field_id(), dare_field_test::TAG);
  EXPECT_EQ(field.init_free_search_fields(2, names, base()), -1);  // once only

  const char* bad[] = {"CITY", "NOPE"};
  DareSessionField other("S", 0, 0, base()->get_field(0), -1);
  // CITY is valid and comes first, yet nothing is added: the names are taken together or not at
  // all, as in a block.
  EXPECT_EQ(other.init_free_search_fields(2, bad, base()), -1);
  EXPECT_EQ(other.get_num_eval_fields(), 1);
  EXPECT_EQ(other.fieldConf.num_fields, 1);
  std::vector<const char*> many(65, "CITY");
  // The limit of 64 holds for this entry point too, not just for FS_FIELDS.
  EXPECT_EQ(other.init_free_search_fields(65, many.data(), base()), -1);
  EXPECT_EQ(other.get_num_eval_fields(), 1);
}

// The list is NAME, CITY, TAG with the base ids 0, 1, 4. TAG sits at index 2 but has id 4, which
// tells calls that take a list index from those that take a base id.
TEST(DareSessionFieldList, Operations) {
  DareSessionField field("S", 0, -1, nullptr, -1);
  ASSERT_EQ(configure(&field,
                      "BUILD_FIELD\tNAME\nFS_FIELDS\t{\n\tCITY\t{\n\t\tSHAPE\tFILTER\n\t}\n"
                      "\tTAG\t{\n\t}\n}\n")
                .rc,
            0);
  for (int i = 0; i < field.get_num_eval_fields(); ++i)
    ASSERT_EQ(field.get_dare_field(i)->update_rescale(), 0);
  EXPECT_EQ(field.has_dyn_field(1), 1);
  // Index 2 exists but base id 2 is not in the list, so the answer 0 shows that the argument is a
  // base id. get_num_records() below behaves the same way.
  EXPECT_EQ(field.has_dyn_field(2), 0);
  EXPECT_EQ(field.get_num_records(1), base()->get_num_records());
  EXPECT_EQ(field.get_num_records(2), 0);
  AceAttach arena;
  int* ids = nullptr;
  // Gives base ids in list order with the primary first.
  ASSERT_EQ(field.get_flex_fields(&ids, &arena), 3);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 4);
  // One bit for each base id: 0, 1 and 4 make 0b10011.
  EXPECT_EQ(field.get_flex_fields_mask(), 0b10011u);
  // CITY alone has the FILTER shape. Its list index and base id are both 1, so this check cannot
  // tell which of them numbers the bits.
  EXPECT_EQ(field.get_filter_mask(), 0b10u);
  // The result is the list index, 2, and not TAG's base id 4.
  EXPECT_EQ(field.get_dyn_field_index("TAG", nullptr), 2);
  CaptureReporter rep;
  EXPECT_EQ(field.get_dyn_field_index("WORD", &rep), -1);
  EXPECT_NE(rep.all().find("Index field 'WORD' that is configured as index field or free search "
                           "field on session field 'S' cannot be found"),
            std::string::npos);
  // Takes a list index, unlike has_dyn_field(): entry 2 leads to base field 4.
  EXPECT_EQ(field.get_type(2), base()->get_base_field(4)->get_type());
  // An id outside 0..63 stays out of the masks.
  field.get_dare_field(2)->set_base_field(70, nullptr);
  // TAG's bit 4 is gone and no other appears. A shift that wrapped at 64 would have set bit 6 for
  // id 70.
  EXPECT_EQ(field.get_flex_fields_mask(), 0b11u);

  // Parallel work: a transform that is not parallelizable keeps the field on its thread.
  EXPECT_EQ(field.is_parallelizable(), base()->get_base_field(0)->is_parallelizable() ? 1 : 0);
  // Has no base field, so its transform alone decides the answers below.
  DareSessionField control("C", 1, -1, nullptr, -1);
  EXPECT_EQ(control.is_parallelizable(), 1);
  control.set_query_transform(TeraTransform::factory("TRIM_ALL"));
  EXPECT_EQ(control.is_parallelizable(), 1);
  control.set_query_transform(TeraTransform::factory("SOUNDEX"));
  // Without this check, a factory that returned no SOUNDEX transform would look like a fault in
  // is_parallelizable().
  ASSERT_NE(control.fieldConf.query_transform, nullptr);
  EXPECT_EQ(control.is_parallelizable(), 0);

  // The rescale threshold of the primary field.
  EXPECT_EQ(field.set_field_rescale(170), 0);
  EXPECT_EQ(field.get_field_rescale(), 170);
  EXPECT_EQ(field.get_dare_field(0)->rescale_config().threshold, 170);
}

// Fills the source with settings and with the leftovers of a run, then checks that the copy takes
// the settings, starts without the leftovers and survives the source.
TEST(DareSessionFieldCopies, CopyHasNoRunStateAndOwnsItsParts) {
  // Held by a unique_ptr so that the source can be destroyed halfway through, while the copy is
  // still in use.
  auto owner = std::make_unique<DareSessionField>("S", 3, -1, nullptr, 2);
  DareSessionField& field = *owner;
  ASSERT_EQ(configure(&field,
                      "BUILD_FIELD\tNAME\nSHAPE\tRESCALE\nRESCALE\t100\nQUERY_NORM\tTRIM_ALL\n"
                      "REEVAL\tCACHED\nFS_FIELDS\t{\n\tCITY\t{\n\t\tSHAPE\tFILTER\n\t}\n}\n"
                      "FLEX_CONFIG\t{\n\tFF_FIELDS\t{\n\t\tNAME\t{}\n\t}\n}\n")
                .rc,
            0);
  DareField* primary = field.get_dare_field(0);
  ASSERT_EQ(primary->update_rescale(), 0);
  TeraQueryRef q = base()->get_base_field(0)->eval("anna", DastOptions::APPROX, 0, nullptr);
  // The query has to be in place before reevaluate() runs on it.
  ASSERT_EQ(primary->set_eval_query(q.get()), 0);
  primary->reevaluate(1, 0);
  // Allocated on the heap and handed to the field; the test does not free it.
  field.query = strdup("anna");
  field.mode = DastOptions::APPROX;
  field.run_flags = DareSessionField::kFreeSearch;
  field.context_status = 4;
  field.global_graph = new TeraScanGraph(new TeraResult("q", 128, 10, 255, nullptr), "q", 0);
  primary->set_scan_graph(field.global_graph);
  EXPECT_SETUP(primary->update_string_cache(1, 1));

  auto copy = std::make_unique<DareSessionField>(&field);
  EXPECT_STREQ(copy->get_name(), "S");
  // The text is equal but the pointer differs: sharing the name would leave the copy with a
  // dangling one once the source is gone.
  EXPECT_NE(copy->get_name(), field.get_name());
  EXPECT_EQ(copy->fieldConf.array_id, 3);
  EXPECT_EQ(copy->fieldConf.logic_id, 2);
  EXPECT_EQ(copy->fieldConf.baseId, 0);
  EXPECT_EQ(copy->fieldConf.reeval_mode, 3);
  // The primary field and CITY.
  EXPECT_EQ(copy->fieldConf.num_fields, 2);
  EXPECT_EQ(copy->fieldConf.flexConfig.numOutputs, 1);
  EXPECT_EQ(copy->query, nullptr);
  EXPECT_EQ(copy->mode, 0);
  EXPECT_EQ(copy->global_graph, nullptr);
  EXPECT_EQ(copy->context_status, 0);
  // run_flags is the exception among these members: it is carried over while query, mode, graph
  // and status start empty.
  EXPECT_EQ(copy->run_flags, DareSessionField::kFreeSearch);
  ASSERT_EQ(copy->get_num_eval_fields(), 2);
  for (int i = 0; i < 2; ++i) {
    DareField* c = copy->get_dare_field(i);
    EXPECT_NE(c, field.get_dare_field(i));
    // Each copied field must refer to the copy's own configuration; a pointer to the source's
    // would dangle after owner.reset().
    EXPECT_EQ(c->get_config(), &copy->fieldConf);
    EXPECT_EQ(c->get_scan_graph(), nullptr);
    EXPECT_EQ(c->get_eval_query(), nullptr);
    EXPECT_EQ(c->get_qual_cache(), nullptr);
    EXPECT_EQ(c->get_cached_string(), nullptr);
    // The rescale table does come along, as a separate object for each field. The test calls
    // update_rescale() on the primary alone, yet both copied fields must have a table.
    ASSERT_NE(c->get_rescale(), nullptr);
    EXPECT_NE(c->get_rescale(), field.get_dare_field(i)->get_rescale());
  }
  // A separate table must still give the same result for the same input.
  EXPECT_EQ(copy->get_dare_field(0)->reshape(150), primary->reshape(150));
  EXPECT_EQ(copy->get_filter_mask(), 0b10u);
  // The transforms are the copy's own: deleting the source leaves them working.
  ASSERT_NE(copy->fieldConf.query_transform, nullptr);
  EXPECT_NE(copy->fieldConf.query_transform, field.fieldConf.query_transform);
  // From here on, anything the copy still shared with the source would be read after its release.
  owner.reset();
  EXPECT_EQ(transform_text(copy->fieldConf.query_transform, " a "), "a");
  EXPECT_EQ(copy->get_dare_field(0)->get_reeval_mode(), 3);

  // A copy of a copy, and of a configuration with no evaluation fields counted.
  DareSessionFieldConfig conf("C", 5, -1, -1, 0);
  DareSessionFieldConfig conf_copy(&conf);
  // The count given as the last constructor argument is copied as it stands; 0 is not raised to 1
  // for a primary field.
  EXPECT_EQ(conf_copy.num_fields, 0);
  EXPECT_EQ(conf_copy.array_id, 5);
}

}  // namespace
