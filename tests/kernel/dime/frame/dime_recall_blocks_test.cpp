// The saved recall-options block of every matching method, byte for byte: each class set from an
// option string, saved, compared with the bytes of the pinned format, read back into a fresh
// object and saved again. The bytes were taken once from the classes as written before their
// tables; a change to a table's order, kinds or encodings shows here. The Java-scripted method's
// options are here when the Java engine is built.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/dime/address/dime_postcode_recall_options.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
#include "kernel/dime/address/dime_street_recall_options.h"
#include "kernel/dime/date/dime_date_recall_options.h"
#include "kernel/dime/flags/dime_flags_recall_options.h"
#include "kernel/dime/frame/dime_recall_options.h"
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
#include "kernel/dime/typed/dime_uuid_method.h"
#include "support/seam/tie_method.h"
#ifdef PL_WITH_SEAM_JAVA
#include "support/seam/java_engine/jie_method.h"
#endif
#include "testing/quiet_reporter.h"

namespace {

// Two lowercase digits for each byte, high half first, in the order the bytes lie in the block:
// 0xa9 gives "a9", and an int 190 saved least byte first reads be000000. Zero bytes are written
// out as well, so a block's hex is twice as long as the block.
std::string hex(const unsigned char* data, int64_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int64_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Only the bytes up to the file position become text, so the zeroed tail of the buffer never
// reaches a comparison. The save is checked with EXPECT because gtest's ASSERT macros return
// without a value and cannot stand in a function that returns a string; after a failed save the
// caller still gets the hex of what was written.
template <class T>
std::string saved_hex(const T& options) {
  std::vector<unsigned char> buffer(4096, 0);
  AceFile file;
  file.init_write(buffer.data(), static_cast<int64_t>(buffer.size()));
  EXPECT_EQ(options.save(&file), 0);
  return hex(buffer.data(), file.get_position());
}

// The inverse of hex: two digits make one byte. The bound i + 1 < size() keeps an empty text from
// wrapping below zero and drops a single digit left at the end. std::stoi throws when a pair does
// not begin with a hex digit, so a mistyped constant ends the test instead of turning into a zero
// byte.
std::vector<unsigned char> bytes_of(const std::string& text) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Options compare by value; the scripted methods' options by their routine names (their
// stored objects and resolved identifiers are not options).
template <class T>
bool same_options(const T& a, const T& b) {
  // For classes with an operator==. The overloads below are not templates and win for their own
  // types; they have to stand above block_check, whose body finds by ordinary lookup only what is
  // declared before it.
  return a == b;
}
// Null means no name and equals only null: two nulls match, while null against "" does not. The
// pointers themselves are compared only when at least one is null, which also keeps std::string
// from being built from a null pointer.
bool same_name(const char* a, const char* b) {
  return a && b ? std::string(a) == b : a == b;
}
// The stored objects are compared by their number only. A routine name added to this class needs a
// term here, or a round trip that loses it is noticed only by the comparison of the bytes.
bool same_options(const TieRecallOptions& a, const TieRecallOptions& b) {
  return same_name(a.cmp(), b.cmp()) && same_name(a.prep(), b.prep()) &&
         same_name(a.del(), b.del()) && same_name(a.mark(), b.mark()) &&
         a.stored_count() == b.stored_count();
}
#ifdef PL_WITH_SEAM_JAVA
// The loop runs over kSlots, so a slot added to the class is compared here without a change.
bool same_options(const JieRecallOptions& a, const JieRecallOptions& b) {
  for (int slot = 0; slot < JieRecallOptions::kSlots; ++slot)
    if (!same_name(a.name(slot), b.name(slot))) return false;
  return true;
}
#endif

// One class's check: options from `text`, then the pinned bytes and a round trip.
struct BlockCase {
  // A label for the failure trace; nothing is looked up by it, and several rows share one.
  const char* name;
  // The option string as a user would give it. An empty one leaves the object as constructed, so
  // such a row pins the defaults.
  const char* text;
  // The function hides the options class, which lets rows for unrelated classes stand in one array
  // and be run by one loop.
  std::function<void(const char* text, const char* expected)> check;
  // The whole block in the notation of hex, tag included. After the tag, 88130000 is 0x1388, the
  // 5000 of "-log_max 5000".
  const char* expected;
};

// Makes the check for class T. `apply` turns the option string into settings and returns 0 on
// success; it is a parameter because the classes name and declare that step differently. The
// lambda holds a copy of it, since the check runs long after this call has returned.
template <class T, class Apply>
std::function<void(const char*, const char*)> block_check(Apply apply) {
  return [apply](const char* text, const char* expected) {
    T options;
    // Inside the lambda a failed ASSERT leaves only this one check, so the remaining rows still
    // run. It is fatal here because a half-applied object would only produce misleading byte
    // differences.
    ASSERT_EQ(apply(options, text), 0) << text;
    const std::string saved = saved_hex(options);
    // With PL_PRINT_RECALL_BLOCKS set in the environment, the block is printed before it is
    // compared, so the actual bytes of a failing row can be read from the output too.
    if (std::getenv("PL_PRINT_RECALL_BLOCKS")) std::printf("BLOCK %s\n", saved.c_str());
    // Not fatal, and the round trip below starts from `saved` rather than `expected`: when the
    // format has moved, the run still tells whether the class can read its own output.
    EXPECT_EQ(saved, expected) << text;
    // Kept in a named vector because init_read is given only a pointer and a length; the bytes
    // must stay in place while `file` reads.
    std::vector<unsigned char> bytes = bytes_of(saved);
    AceFile file;
    ASSERT_EQ(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
    T back;
    ASSERT_EQ(back.read(&file), 0) << text;
    // A read that returns 0 but stops before the end has left a saved field out, which the
    // position shows even when that field holds its default.
    EXPECT_EQ(file.get_position(), static_cast<int64_t>(bytes.size())) << text;
    EXPECT_TRUE(same_options(back, options)) << text;
    // Saving the object that was read back also covers what same_options does not look at, as long
    // as it is part of the block.
    EXPECT_EQ(saved_hex(back), saved) << text;
  };
}

// For the classes whose apply takes the text and one further argument, null here. QUADTREE uses
// parse_options and JIE takes three arguments, so those rows go through block_check with a lambda
// of their own.
template <class T>
std::function<void(const char*, const char*)> applied() {
  return block_check<T>([](T& o, const char* text) { return o.apply(text, nullptr); });
}

#ifdef PL_WITH_SEAM_JAVA
// Without environment the method names are taken unresolved.
std::function<void(const char*, const char*)> jie_applied() {
  return block_check<JieRecallOptions>(
      [](JieRecallOptions& o, const char* text) { return o.apply(text, nullptr, nullptr); });
}
#endif

// Each class has a row with an empty text and at least one that changes settings. In most blocks
// the tag is followed by min_value, max_dist and num_cands: be000000 ff000000 c4090000 is 190,
// 255, 2500, and "-num_cands 7" turns the third into 07000000. Expanded values are pinned as well:
// "-weight_str 9-8-7" is saved as 9, 8, 7 and then 7 for every later place. Name strings carry
// their length with the terminator, so "c" is 02000000 6300, and a missing name is a zero length.
const BlockCase kCases[] = {
    {"DIRECT", "", applied<DimeDirectRecallOptions>(),
     "a94cfc40be000000ff000000c40900000000000064000000"},
    {"DIRECT", "-log_max 5000 -factor 50 -num_cands 7", applied<DimeDirectRecallOptions>(),
     "a94cfc40be000000ff000000070000008813000032000000"},
    {"COLOR", "", applied<DimeColorRecallOptions>(),
     "a74ffc40be00000041000000fa0000003c000000200000000a000000240000000c0000003000000010000000"},
    {"COLOR", "-lum_weight 100 -half_detect 3 -hitcircle_approx 2 -min_value 100",
     applied<DimeColorRecallOptions>(),
     "a74ffc406400000041000000fa000000640000002000000002000000240000000c0000000300000010000000"},
    {"DOUBLE", "", applied<DimeDoubleRecallOptions>(),
     "a94ffc40be000000ff000000c4090000000000000100000004000000000000000000000000005940"},
    {"DOUBLE", "-function SQRT_OF_DIFF -factor 250 -min_int_place 3 -num_dec_place 2",
     applied<DimeDoubleRecallOptions>(),
     "a94ffc40be000000ff000000c4090000020000000300000002000000000000000000000000000440"},
    {"DATE", "", applied<DimeDateRecallOptions>(),
     "a948fc40be000000ff000000c4090000000000001400000000000000000000000000803f03000000"},
    {"DATE",
     "-switched -switch_penalty 7 -edit_distance 2 -scale_factor 2.5 -dist LOG -smth STRING",
     applied<DimeDateRecallOptions>(),
     "a948fc40be000000ff000000c4090000010000000700000001000000010000000000204002000000"},
    {"GEO", "", applied<DimeGeoRecallOptions>(),
     "af4ffc4064000000640000006400000000000000f401000000000000e8030000000000000000000000000000"
     "00000000"},
    {"GEO",
     "-xunit 7 -yunit 9 -half_approx 11 -hitcircle_complete 3 -half_detect 40 -latitude 12.5",
     applied<DimeGeoRecallOptions>(),
     "af4ffc4007000000090000000b00000000000000f40100000300000028000000000000000000000000000000"
     "00000000"},
    {"QUADTREE", "",
     block_check<DimeQuadTreeRecallOptions>(
         [](DimeQuadTreeRecallOptions& o, const char* t) { return o.parse_options(t, nullptr); }),
     "4352fc40be000000ff000000c40900006400000000000000f401000000000000e803000000000000"},
    {"QUADTREE", "-half_approx 50 -hitcircle_detect 2 -half_complete 70 -max_dist 20",
     block_check<DimeQuadTreeRecallOptions>(
         [](DimeQuadTreeRecallOptions& o, const char* t) { return o.parse_options(t, nullptr); }),
     "4352fc40be00000014000000c409000032000000000000004600000000000000e803000002000000"},
    {"AUTO", "", applied<DimeAutoRecallOptions>(),
     "a352fc40be000000ff000000c409000000000000010000000000000001000000000000003200000002000000"
     "1000000001000000"},
    {"AUTO",
     "-no_transpose -split_unmapped -orig_weight 30 -max_edit 3 -complete_markers *! -add_seps - "
     "-eval_type PREFIX -eval_model SHORT",
     applied<DimeAutoRecallOptions>(),
     "a352fc40be000000ff000000c409000000010100030000002a210000020000002d0000001e00000003000000"
     "0200000002000000"},
    {"EDIT", "", applied<DimeEditRecallOptions>(),
     "2b4afc40be000000ff000000c409000000000000320000000100000010000000"},
    {"EDIT",
     "-no_glob -subset_cont -allow_wildcards -orig_weight 70 -eval_type PREFIX -eval_model LONG",
     applied<DimeEditRecallOptions>(),
     "2b4afc40be000000ff000000c409000001000101460000000200000006000000"},
    {"NUMBER", "", applied<DimeNumberRecallOptions>(),
     "bd52fc40be000000ff000000c4090000000000000a0000000a000000"},
    {"NUMBER", "-do_transpose -allow_wildcards -eval_type LEVENSHTEIN -eval_model SHORT",
     applied<DimeNumberRecallOptions>(),
     "bd52fc40be000000ff000000c4090000010001000100000002000000"},
    {"REGEXP", "", applied<DimeRegexpRecallOptions>(), "4554fc4000"},
    {"REGEXP", "-ignore_case", applied<DimeRegexpRecallOptions>(), "4554fc4001"},
    {"WORDS", "", applied<DimeWordsRecallOptions>(),
     "cf4ffc40be000000ff000000c40900000000000000000000a500000003000000320000000200000002000000"
     "0100000000"},
    {"WORDS",
     "-reeval -decompose -no_transpose -single_minqual 150 -single_maxedit 2 -orig_weight 40 "
     "-complete_markers * -model LONG -det_model ENTRY -eval_mode PREFIX",
     applied<DimeWordsRecallOptions>(),
     "cf4ffc40be000000ff000000c409000001000001020000002a00000096000000020000002800000006000000"
     "070000000200000001"},
    {"POSTCODE", "", applied<DimePostCodeRecallOptions>(),
     "c149fc40be000000ff000000c409000000000000030000000200000014000000000000000100000005000000"
     "0500000004000000030000000200000001000000010000000100000001000000010000000100000001000000"
     "0100000001000000010000000100000001000000010000000100000001000000010000000100000001000000"
     "01000000010000000100000001000000010000000100000001000000010000000100000001000000"},
    {"POSTCODE",
     "-no_glob -leven_comp -restricted_length 4 -auto_max_edit 2 -lead_zero_pen 10 -length_pen 3 "
     "-eval_mode PREFIX -weight_str 9-8-7",
     applied<DimePostCodeRecallOptions>(),
     "c149fc40be000000ff000000c40900000100010002000000040000000a000000030000000200000003000000"
     "0900000008000000070000000700000007000000070000000700000007000000070000000700000007000000"
     "0700000007000000070000000700000007000000070000000700000007000000070000000700000007000000"
     "07000000070000000700000007000000070000000700000007000000070000000700000007000000"},
    {"PREMISE", "", applied<DimePremiseRecallOptions>(),
     "41b1fa4014000000320000003c0000001e000000000000000000"},
    {"PREMISE", "-use_lcs -missing_extension 10 -parity_fault 5 -display_minqual 200",
     applied<DimePremiseRecallOptions>(), "41b1fa400a000000320000003c00000005000000c80000000001"},
    {"STREET", "", applied<DimeStreetRecallOptions>(),
     "4752fc40be000000ff000000c40900001400000003000000"},
    {"STREET", "-affix_weight 30 -max_edits 1 -min_value 120", applied<DimeStreetRecallOptions>(),
     "4752fc4078000000ff000000c40900001e00000001000000"},
    {"PRUNE", "", applied<DimePruneRecallOptions>(),
     "c151fc40be000000ff000000c40900006400000004000000"},
    {"PRUNE", "-weight 60 -sub_mode EXACT -num_cands 9", applied<DimePruneRecallOptions>(),
     "c151fc40be000000ff000000090000003c00000002000000"},
    {"SUPPORT", "", applied<DimeSupportRecallOptions>(),
     "c752fc40be000000ff000000c40900003200000004000000000000000100000010000000"},
    {"SUPPORT",
     "-orig_weight 60 -combination mean -trans_mode PREFIX -trans_model LONG -sub_mode COMPLETE",
     applied<DimeSupportRecallOptions>(),
     "c752fc40be000000ff000000c40900003c00000003000000010000000200000006000000"},
    {"SWITCH", "", applied<DimeSwitchRecallOptions>(),
     "c753fc4000000000040000000100000010000000be000000ff000000c4090000"},
    {"SWITCH",
     "-best_pattern_only -pattern_mode PREFIX -pattern_model LONG -sub_mode EXACT "
     "-pattern_min_value 100 -pattern_num_cands 12",
     applied<DimeSwitchRecallOptions>(),
     "c753fc400100000002000000020000000600000064000000ff0000000c000000"},
    {"VOTE", "", applied<DimeVoteRecallOptions>(),
     "cd51fc4000000000000000000000000000000000000000000000000000000000"},
    {"VOTE",
     "-stop_threshold 200 -combination MEAN -submode_list {exact approx} -weight_list {2 1} "
     "-bias_list 5 -penalty_list {1 2 3}",
     applied<DimeVoteRecallOptions>(),
     "cd51fc4001000000c80000000200000002000000010000000300000000000000020000000400000002000000"
     "010000000500000000000000010000000200000003000000"},
    {"FULLTEXT", "", applied<DimeFulltextRecallOptions>(),
     "2d52fc40be000000ff000000c409000000000000050000001000000005000000050000000080000032000000"
     "040000003c623e00050000003c2f623e000000000100000010000000"},
    {"FULLTEXT",
     "-norm_tf -no_transpose -sequence_bonus 8 -max_prox 4 -teaser_length 100 -prefix [ "
     "-postfix ] -eval_model LONG -eval_mode PREFIX",
     applied<DimeFulltextRecallOptions>(),
     "2d52fc40be000000ff000000c409000001000001080000000400000005000000050000006400000032000000"
     "020000005b000000020000005d0000000200000006000000"},
    {"FLAGS", "", applied<DimeFlagsRecallOptions>(),
     "2d4efc40be000000ff000000c409000009000000010000000000"},
    {"FLAGS", "-no_transpose -full_cands -eval_type PREFIX -approx_model MAXIMUM -max_dist 40",
     applied<DimeFlagsRecallOptions>(), "2d4efc40be00000028000000c40900000a000000020000000101"},
    {"UUID", "", applied<DimeUuidRecallOptions>(), "cb52fc400000"},
    {"UUID", "-no_sep", applied<DimeUuidRecallOptions>(), "cb52fc400001"},
    {"UUID", "-capital -no_sep", applied<DimeUuidRecallOptions>(), "cb52fc400101"},
    // Without method interpreter the routine names are taken unchecked.
    {"TIE", "", applied<TieRecallOptions>(), "c94efc400000000000000000000000000000000000000000"},
    {"TIE", "-cmp c -prep pp -del ddd -mark mmmm", applied<TieRecallOptions>(),
     "c94efc4002000000630000000300000070700000050000006d6d6d6d000000000400000000000000646464"
     "0000000000"},
    {"TIE", "-cmp {} -mark shown", applied<TieRecallOptions>(),
     "c94efc4000000000000000000600000073686f776e0000000000000000000000"},
#ifdef PL_WITH_SEAM_JAVA
    {"JIE", "", jie_applied(), "b54efc4000000000000000000000000000000000"},
    {"JIE", "-create mk -compare cmp -display shown -destroy gone", jie_applied(),
     "b54efc40030000006d6b000004000000636d70000600000073686f776e0000000500000000000000676f6e"
     "6500"},
    {"JIE", "-compare {} -destroy gone", jie_applied(),
     "b54efc400000000000000000000000000500000000000000676f6e6500"},
#endif
};

TEST(DimeRecallBlocks, SavedBytesAreThePinnedFormatAndReadBack) {
  // One test walks the whole table, so a change to a shared encoding shows up as failures in many
  // rows of a single run.
  for (const BlockCase& c : kCases) {
    // Adds class and option string to each failure of this row. The expectations sit in a shared
    // lambda, and their own line numbers would not tell the rows apart.
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    c.check(c.text, c.expected);
  }
}

// A block written by other means: every name as given ("" and "{}" name none), read back as a
// name given in an option string is.
template <class T>
void read_names(const char* const (&names)[4], T* options, int32_t stored = -1) {
  // Writes tag, four names and, when `stored` is not negative, a closing int. The default of -1 is
  // for a class whose block ends with the names. `names` is a reference to an array of exactly
  // four, so a shorter list does not compile.
  std::vector<unsigned char> buffer(4096, 0);
  AceFile out;
  out.init_write(buffer.data(), static_cast<int64_t>(buffer.size()));
  // The tag comes from T, so one helper serves both scripted classes. A failed ASSERT leaves only
  // read_names; the calling test goes on to its own expectations with the options unread.
  ASSERT_EQ(out.put_magic(T::kMagic), 0);
  // Names are written just as passed, null included. This bypasses the option parser, which would
  // already have turned "{}" into no name, and so puts the burden on read.
  for (const char* name : names) out.put_string(name);
  if (stored >= 0) out.put_int(stored);
  AceFile in;
  // The reader is given the written length, not the 4096 bytes of the buffer; otherwise a read
  // running past the block would find zeros and pass.
  ASSERT_EQ(in.init_read(buffer.data(), out.get_position()), 0);
  ASSERT_EQ(options->read(&in), 0);
  // Whatever becomes of the names, read must consume all of them: one turned into none must not
  // shift those after it.
  EXPECT_EQ(in.get_position(), out.get_position());
}

TEST(DimeRecallBlocks, ASavedEmptyNameIsNone) {
  // Three spellings of no name and one real name. The real one stands third, so a reader that
  // loses its place after an empty entry does not find "given" in the slot where it is expected.
  const char* const names[4] = {"", "{}", "given", nullptr};
  TieRecallOptions tie;
  // The 0 is the count of stored objects that ends this block; the pinned TIE rows end with the
  // same int.
  read_names(names, &tie, 0);
  // The file's order: cmp, prep, mark, del.
  EXPECT_EQ(tie.cmp(), nullptr);
  EXPECT_EQ(tie.prep(), nullptr);
  EXPECT_STREQ(tie.mark(), "given");
  EXPECT_EQ(tie.del(), nullptr);
#ifdef PL_WITH_SEAM_JAVA
  JieRecallOptions jie;
  // No closing int here: the block ends after the fourth name.
  read_names(names, &jie);
  EXPECT_EQ(jie.name(JieRecallOptions::kCreate), nullptr);
  EXPECT_EQ(jie.name(JieRecallOptions::kCompare), nullptr);
  EXPECT_STREQ(jie.name(JieRecallOptions::kDisplay), "given");
  EXPECT_EQ(jie.name(JieRecallOptions::kDestroy), nullptr);
#endif
}

// A UUID flag byte is 0 or 1: another refuses the block, the options as they were.
TEST(DimeRecallBlocks, AUuidFlagByteIsZeroOrOne) {
  // After the tag come two bytes, capital and then no_sep. The cases put the bad value in the
  // first byte, in the second after a valid 0, and in the first before a valid 1.
  for (const char* bytes : {"cb52fc400200", "cb52fc400002", "cb52fc40ff01"}) {
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> block = bytes_of(bytes);
    AceFile in;
    ASSERT_EQ(in.init_read(block.data(), static_cast<int64_t>(block.size())), 0);
    DimeUuidRecallOptions options;
    // Set to the opposite of what "cb52fc400002" holds in its valid first byte. A reader that
    // stored that byte before looking at the second would leave capital false and fail below.
    options.capital = true;
    QuietReporter quiet;
    EXPECT_EQ(options.read(&in), -1);
    EXPECT_TRUE(options.capital);
    // For "cb52fc40ff01" this shows that the valid 1 in the second byte is not taken over either
    // once the first was refused.
    EXPECT_FALSE(options.no_sep);
  }
}

// The common limits have no tag: the three ints of the owner's block.
TEST(DimeRecallBlocks, CommonLimitsAreThreeInts) {
  // Three different values, so two swapped fields would change the bytes. -2 saves as feffffff in
  // two's complement, which pins a negative limit passing through unchanged.
  DimeRecallOptions limits;
  limits.min_value = 1;
  limits.max_dist = -2;
  // Four different bytes make the byte order visible: least byte first gives 04030201.
  limits.num_cands = 0x01020304;
  EXPECT_EQ(saved_hex(limits), "01000000feffffff04030201");
}

}  // namespace
