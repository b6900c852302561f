#include "support/tie/tie_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tie/tie_test_interp.h"

namespace {

// Objects the test holds one reference on; the tree's references come on top.
struct Held {
  explicit Held(const char* text) : obj(Tcl_NewStringObj(text, -1)) { Tcl_IncrRefCount(obj); }
  ~Held() { Tcl_DecrRefCount(obj); }
  int extra() const { return obj->refCount - 1; }
  Tcl_Obj* obj;
};

TEST(BigTree, HoldsOneReferencePerStoredValueAndReleasesItOnEveryExit) {
  TieTestInterp tcl;
  Held a("a"), b("b"), c("c");
  {
    BigTree tree;
    EXPECT_EQ(tree.enter("k1", a.obj), 2);
    EXPECT_EQ(tree.enter("k1", b.obj), 2);
    EXPECT_EQ(a.extra(), 0);
    // Storing the stored object again must not free it on the way.
    EXPECT_EQ(tree.enter("k1", b.obj), 2);
    Tcl_Obj* lone = Tcl_NewStringObj("only the tree holds it", -1);
    EXPECT_EQ(tree.enter("lone", lone), 1);
    EXPECT_EQ(tree.enter("lone", lone), 1);
    EXPECT_STREQ(Tcl_GetString(tree.find("lone")), "only the tree holds it");
    tree.enter("k2", c.obj);
    tree.enter("", a.obj);
    EXPECT_EQ(tree.find(""), a.obj);
    EXPECT_EQ(tree.size(), 4);
    EXPECT_EQ(tree.remove(), 4);
    EXPECT_EQ(a.extra() + b.extra() + c.extra(), 0);
    EXPECT_EQ(tree.size(), 1);
    EXPECT_EQ(tree.find(""), nullptr);
    tree.enter("again", a.obj);
    tree.enter("more", b.obj);
    EXPECT_EQ(tree.enter("none", nullptr), 0);
    EXPECT_EQ(tree.find("none"), nullptr);
  }
  // The destructor released what remove did not see.
  EXPECT_EQ(a.extra() + b.extra(), 0);
}

TEST(BigTree, ManyNodesReleaseEveryValueOnRemoveAndOnDestruction) {
  TieTestInterp tcl;
  std::vector<std::unique_ptr<Held>> values;
  for (int i = 0; i < 20000; ++i) values.push_back(std::make_unique<Held>("v"));
  for (bool by_remove : {true, false}) {
    auto tree = std::make_unique<BigTree>();
    for (int i = 0; i < 20000; ++i)
      tree->enter(("key" + std::to_string(i * 7919 % 20000)).c_str(), values[i]->obj);
    EXPECT_EQ(tree->size(), 20001);
    if (by_remove) {
      EXPECT_EQ(tree->remove(), 20001);
    }
    tree.reset();
    int extra = 0;
    for (const auto& v : values) extra += v->extra();
    EXPECT_EQ(extra, 0) << (by_remove ? "remove" : "destruction");
  }
}

}  // namespace
