/*
 * Checks that GeoNormalize strips a plus sign from coordinate pairs, that its saved form is a bare
 * tag from which TeraTransform rebuilds a working object, and that its separator table is shared
 * between threads. Results of code are placed in an AceAttach arena, which therefore has to
 * outlive the comparisons.
 */
#include "kernel/tera/text/tera_geo_normalize.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "testing/succeeded.h"

namespace {

TEST(GeoNormalize, DropsLeadingPlusSigns) {
  struct Case {
    const char* text;
    const char* normal;
  };
  // One plus goes from the start of each of the first two fields, so "++1,+" becomes "+1,". A plus
  // after a minus stays, and a third field is dropped: "+1,2,3" gives "1,2".
  const Case cases[] = {
      {"+12,+34", "12,34"}, {"-5,+7", "-5,7"},     {"12,-4", "12,-4"}, {"+1,2,3", "1,2"},
      {"++1,+", "+1,"},     {",+3", ",3"},         {"+7", "7"},        {"", ""},
      {"48,11", "48,11"},   {"+-2,-+3", "-2,-+3"},
  };
  GeoNormalize norm;
  AceAttach arena;
  for (const Case& c : cases) EXPECT_STREQ(norm.code(c.text, &arena), c.normal) << c.text;
  EXPECT_EQ(norm.code(nullptr, &arena), nullptr);
}

TEST(GeoNormalize, RecreatedOnlyFromItsSavedBlock) {
  EXPECT_EQ(GeoNormalize().magic(), magic_number("GDNRM"));
  // No chain or name reaches it.
  for (const char* name : {"GDNRM", "geonormalize", "GeoNormalize", "geo"})
    EXPECT_EQ(std::unique_ptr<TeraTransform>(TeraTransform::factory(name)), nullptr) << name;
  std::vector<uint8_t> bytes(64);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  GeoNormalize norm;
  ASSERT_EQ(TeraTransform::magic_save(&norm, &out), 0);
  EXPECT_EQ(out.get_position(), 4);  // the tag and nothing else
  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), out.get_position()));
  // The tag alone selects the class here, which is the only route to it, as the names above yield
  // null.
  std::unique_ptr<TeraTransform> back(TeraTransform::magic_read(&in));
  ASSERT_NE(back, nullptr);
  AceAttach arena;
  EXPECT_STREQ(back->code("+3,+4", &arena), "3,4");
  std::unique_ptr<TeraTransform> copy(back->copy());
  EXPECT_STREQ(copy->code("+3,+4", &arena), "3,4");
}

TEST(GeoNormalize, SeparatorTableIsBuiltOnceForAllThreads) {
  std::vector<std::thread> threads;
  std::vector<const unsigned char*> seen(4);
  // Each thread writes its own slot of a vector sized beforehand, so the writes need no lock.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&seen, t] { seen[static_cast<size_t>(t)] = GeoNormalize::separators(); });
  for (auto& th : threads) th.join();
  for (const unsigned char* s : seen) {
    EXPECT_EQ(s, seen[0]);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(s[c], c == ',' ? 1 : 0);
  }
}

}  // namespace
