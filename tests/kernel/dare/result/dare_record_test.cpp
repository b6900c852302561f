// Records of session results: the constructors, deep copies, the copying string setter and the
// size of the joined record under every edit.
#include "kernel/dare/result/dare_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "testing/succeeded.h"

namespace {

// The returned string is built before the arena is destroyed, so the joined text may live in the
// arena.
std::string joined(const DastRecord& r, char sep = '|') {
  AceAttach arena;
  return r.get_full_string(sep, &arena);
}

}  // namespace

TEST(DastRecord, LineConstructor) {
  struct Case {
    const char* line;
    int max;
    std::vector<std::string> fields;
  };
  // Fields past max are dropped, a trailing separator makes an empty field, and an empty line is
  // one empty field unless max is 0.
  const Case cases[] = {{"main|12|berlin", 3, {"main", "12", "berlin"}},
                        {"main|12|berlin", 2, {"main", "12"}},
                        {"main||", 5, {"main", "", ""}},
                        {"", 3, {""}},
                        {"a|b", 0, {}}};
  for (const Case& c : cases) {
    DastRecord r(c.line, '|', c.max);
    ASSERT_EQ(r.get_num_fields(), static_cast<int>(c.fields.size())) << c.line;
    for (int i = 0; i < r.get_num_fields(); ++i) EXPECT_EQ(r[i], c.fields[i]) << c.line;
    // The total length counts the separators and the terminating zero: "main|12" has 7 characters
    // and gives 8.
    EXPECT_EQ(r.get_total_len(), joined(r).size() + 1) << c.line;
  }
  // 256 and 300 fields are more than a record takes, and a constructor has no return code to
  // refuse them with.
  EXPECT_THROW(DastRecord("a", '|', 256), AceException);
  EXPECT_THROW(DastRecord(300), AceException);
}

TEST(DastRecord, ValueConstructorsBorrowOrCopy) {
  std::string a = "alpha", c = "gamma";
  const char* values[] = {a.c_str(), nullptr, c.c_str()};
  DastRecord copied(values, 3, false);
  DastRecord borrowed(values, 3, true);
  // Both sides are plain char pointers, so this compares addresses; the text is compared with
  // EXPECT_STREQ.
  EXPECT_EQ(borrowed[0], a.c_str());  // used in place
  EXPECT_NE(copied[0], a.c_str());
  EXPECT_STREQ(copied[1], "");
  EXPECT_EQ(copied.get_total_len(), std::string("alpha||gamma").size() + 1);
  // A setter on the borrowed record leaves the caller's array alone.
  EXPECT_SETUP(borrowed.set_string(0, "beta"));
  // The borrowed record replaced the pointer in its own list, not in the array it was given.
  EXPECT_EQ(values[0], a.c_str());
  a.assign("ALPHA");
  EXPECT_STREQ(copied[0], "alpha");
  // A borrowed string that grows after it was stored is joined as it is now.
  char grows[32] = "ab";
  const char* mine[] = {grows, "z"};
  DastRecord lent(mine, 2, true);
  // The new text has 18 characters and fits the 32 bytes. A length remembered from "ab" would cut
  // the joined record short.
  std::strcpy(grows, "a much longer text");
  EXPECT_EQ(joined(lent), "a much longer text|z");
  DastRecord empty(3);
  EXPECT_EQ(empty[0], nullptr);  // no strings at all
  EXPECT_EQ(empty[3], nullptr);
  // Null fields join as empty ones: two separators, and with the terminator a length of 3.
  EXPECT_EQ(joined(empty), "||");
  EXPECT_EQ(empty.get_total_len(), 3u);
}

TEST(DastRecord, DeepCopyIsIndependent) {
  auto original = std::make_unique<DastRecord>("x|y|z", '|', 3);
  EXPECT_SETUP(original->set_quality(220));
  EXPECT_SETUP(original->set_quality(1, 99));
  EXPECT_SETUP(original->set_field_info(2, "info"));
  original->set_record_info("rec");
  DastRecord copy(*original);
  // The original goes first, so a string or info the copy still shared with it would dangle in the
  // checks below.
  original.reset();
  EXPECT_EQ(joined(copy), "x|y|z");
  EXPECT_EQ(copy.get_quality(), 220);
  EXPECT_EQ(copy.get_field_quality(1), 99);
  EXPECT_EQ(copy.get_field_quality(0), 0);
  EXPECT_STREQ(copy.get_field_info(2), "info");
  EXPECT_STREQ(copy.get_record_info(), "rec");
  EXPECT_EQ(copy.get_total_len(), 6u);
}

TEST(DastRecord, SettersCheckTheirArguments) {
  DastRecord r(2);
  struct Case {
    const char* what;
    int got;
    int expected;
  };
  // The calls run from top to bottom on the one record while the table is built, and the results
  // are compared afterwards. set_quality answers with the stored value, so 255 is a success and
  // 256 is refused.
  const Case cases[] = {
      {"set_string(-1)", r.set_string(-1, "a"), -1},
      {"set_string(2)", r.set_string(2, "a"), -1},
      {"set_string_ref(2)", r.set_string_ref(2, "a"), -1},
      {"set_quality(256)", r.set_quality(256), -1},
      {"set_quality(-1)", r.set_quality(-1), -1},
      {"set_quality(255)", r.set_quality(255), 255},
      {"set_quality(1, 256)", r.set_quality(1, 256), -1},
      {"set_quality(2, 1)", r.set_quality(2, 1), -1},
      {"set_field_info(2)", r.set_field_info(2, "i"), -1},
      {"get_field_quality(2)", r.get_field_quality(2), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(r.get_field_info(-1), nullptr);
  EXPECT_STREQ(r.get_field_info(0), "");
  r.append_record_info("a");
  r.append_record_info("b");
  // The separating space comes just between two texts; the first append to an empty info adds
  // none.
  EXPECT_STREQ(r.get_record_info(), "a b");
  DastRecord none(0);
  // With no field to drop the record refuses, and its joined form is the empty string with a
  // length of 1 for the terminator.
  EXPECT_EQ(none.drop_head(), -1);
  EXPECT_EQ(none.drop_tail(), -1);
  EXPECT_EQ(joined(none), "");
  EXPECT_EQ(none.get_total_len(), 1u);
}

// A face hands over a text that it frees right after the call.
TEST(DastRecord, SetStringKeepsItsOwnCopy) {
  DastRecord r(2);
  {
    auto temp = std::make_unique<std::string>("temporary value, long enough for the heap");
    ASSERT_EQ(r.set_string(1, temp->c_str()), 0);
  }
  EXPECT_STREQ(r[1], "temporary value, long enough for the heap");
  EXPECT_EQ(joined(r), "|temporary value, long enough for the heap");
}

// The joined record's size follows every edit.
TEST(DastRecord, TotalLengthFollowsEveryEdit) {
  std::mt19937 rng(11);
  const char* texts[] = {nullptr, "", "a", "bc", "long field value", "x|y"};
  for (int round = 0; round < 300; ++round) {
    int n = static_cast<int>(rng() % 6);
    std::unique_ptr<DastRecord> r;
    // The plain model of the record: nullopt stands for a null string, which joins like an empty
    // one.
    std::vector<std::optional<std::string>> model;
    switch (rng() % 3) {
      case 0:
        r = std::make_unique<DastRecord>(n);
        model.assign(n, std::nullopt);
        break;
      case 1: {
        std::vector<const char*> values(n);
        for (auto& v : values) v = texts[rng() % 6];
        // The pointer array dies at the end of this case while the record lives on, so borrowing
        // may cover the strings but not the array. The strings are literals and outlast both.
        r = std::make_unique<DastRecord>(values.data(), n, rng() % 2);
        for (const char* v : values)
          model.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        break;
      }
      default: {
        std::string line;
        // Index 0 is left out because a std::string cannot be made from a null pointer. The text
        // "x|y" stays one field here, as the line is split at commas.
        for (int i = 0; i < n; ++i) line += (i ? "," : "") + std::string(texts[1 + rng() % 5]);
        int max = static_cast<int>(rng() % 7);
        r = std::make_unique<DastRecord>(line.c_str(), ',', max);
        for (int i = 0; i < r->get_num_fields(); ++i) model.push_back(std::string((*r)[i]));
      }
    }
    for (int step = 0; step < 12; ++step) {
      // Runs from -1 to 5, so some edits miss the record. The model changes just when the call
      // reports 0, which also keeps it from being indexed out of range.
      int i = static_cast<int>(rng() % 7) - 1;
      switch (rng() % 5) {
        case 0:
        case 1: {
          const char* t = texts[rng() % 6];
          if (r->set_string(i, t) == 0) model[i] = t ? std::optional<std::string>(t) : std::nullopt;
          break;
        }
        case 2:
          if (r->set_string_ref(i, "ref") == 0) model[i] = "ref";
          break;
        case 3:
          // An empty record refuses the drop, so erase is not reached on an empty model.
          if (r->drop_head() == 0) model.erase(model.begin());
          break;
        default:
          if (r->drop_tail() == 0) model.pop_back();
      }
      std::string expected;
      for (size_t k = 0; k < model.size(); ++k) expected += (k ? "|" : "") + model[k].value_or("");
      ASSERT_EQ(r->get_num_fields(), static_cast<int>(model.size()));
      ASSERT_EQ(joined(*r), expected) << "round " << round;
      ASSERT_EQ(r->get_total_len(), expected.size() + 1) << "round " << round << " " << expected;
      // A copy made after each edit must carry the current size and not the one from construction.
      DastRecord copy(*r);
      ASSERT_EQ(copy.get_total_len(), r->get_total_len());
    }
  }
}
