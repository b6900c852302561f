#include "support/tie/tie_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tie/tie_types.h"

namespace {

// Addresses that are never dereferenced.
const void* at(intptr_t address) { return reinterpret_cast<const void*>(address); }

class TieRegistry : public ::testing::Test {
 protected:
  void SetUp() override { tie_cleanup(); }
  void TearDown() override { tie_cleanup(); }
};

TEST_F(TieRegistry, DeclareReportsNewSameAndRetyped) {
  EXPECT_EQ(tie_declare("P8TeraAuto", at(0x1000)), 0);
  EXPECT_EQ(tie_declare("P8TeraAuto", at(0x1000)), 1);
  // An equal text at another address still counts as the same type.
  std::string copy = "P8TeraAuto";
  EXPECT_EQ(tie_declare(copy.c_str(), at(0x1000)), 1);
  EXPECT_EQ(tie_declare("P7TeraMap", at(0x1000)), -1);
  EXPECT_STREQ(tie_type(0x1000), "P7TeraMap");
  EXPECT_EQ(tie_registry_size(), 1u);
  EXPECT_EQ(tie_declare("P7TeraMap", nullptr), 0);
  EXPECT_EQ(tie_registry_size(), 1u);
}

TEST_F(TieRegistry, LookupNeedsTheExactTypeName) {
  tie_declare(TieTypeName<const TeraMap*>::value, at(0x2000));
  tie_declare(TieTypeName<TeraMap*>::value, at(0x3000));
  EXPECT_EQ(tie_lookup(0x2000, "PK7TeraMap"), at(0x2000));
  EXPECT_EQ(tie_lookup(0x2000, "P7TeraMap"), nullptr);
  EXPECT_EQ(tie_lookup(0x3000, "PK7TeraMap"), nullptr);
  EXPECT_EQ(tie_lookup(0x4000, "P7TeraMap"), nullptr);
  EXPECT_EQ(tie_lookup(0, "P7TeraMap"), nullptr);
}

TEST_F(TieRegistry, TypeAndEraseOfUnknownAddressesChangeNothing) {
  tie_declare("P8TeraAuto", at(0x1000));
  EXPECT_EQ(tie_type(0x5000), nullptr);
  EXPECT_EQ(tie_erase(nullptr), 0);
  EXPECT_EQ(tie_erase(at(0x5000)), 0);
  EXPECT_EQ(tie_registry_size(), 1u);
  EXPECT_EQ(tie_erase(at(0x1000)), 0);
  EXPECT_EQ(tie_type(0x1000), nullptr);
  EXPECT_EQ(tie_registry_size(), 0u);
}

TEST_F(TieRegistry, WalkIsInSignedOrderAndErasesMarkedEntries) {
  tie_declare("P8TeraAuto", at(0x30));
  tie_declare("P7TeraMap", at(-0x40));
  tie_declare("P8TeraAuto", at(0x10));
  tie_declare("P7TeraMap", at(0x20));
  std::vector<int64_t> seen;
  int erased = tie_registry_walk([&](int64_t address, const char* type_name) {
    seen.push_back(address);
    return std::string(type_name) == "P8TeraAuto" ? 1 : 0;
  });
  EXPECT_EQ(erased, 2);
  EXPECT_EQ(seen, (std::vector<int64_t>{-0x40, 0x10, 0x20, 0x30}));
  EXPECT_EQ(tie_registry_size(), 2u);
  EXPECT_EQ(tie_type(0x10), nullptr);
  EXPECT_STREQ(tie_type(0x20), "P7TeraMap");

  // A stop ends the walk; what was marked before it is still erased.
  int rc = tie_registry_walk([](int64_t address, const char*) { return address < 0 ? 1 : -5; });
  EXPECT_EQ(rc, -5);
  EXPECT_EQ(tie_registry_size(), 1u);
}

TEST(TieTypes, NamesFollowTheMangledForm) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {tie_type_name<TeraAuto*>(), "P8TeraAuto"},
      {tie_type_name<const TeraMap*>(), "PK7TeraMap"},
      {tie_type_name<TeraMap*>(), "P7TeraMap"},
      {tie_type_name<AceReporter*>(), "P11AceReporter"},
      {tie_type_name<TeraResult*>(), "P10TeraResult"},
      {tie_type_name<DamoStatistic*>(), "P13DamoStatistic"},
      {tie_type_name<DastAliasGenResult*>(), "P18DastAliasGenResult"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name, c.expected);
}

}  // namespace
