/*
 * Checks how a TieHandle reads the words of a command and reports errors through a live
 * interpreter. The fixture splits a string into words with Tcl and builds a handle over them; the
 * tests then look at the handle's fields and at the result, errorInfo and errorCode it leaves
 * behind. One handle exists at a time, so building a new one ends the life of the one before. The
 * word lists stay until the test ends.
 */
#include "support/tie/tie_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tie/tie_option.h"
#include "tie_test_interp.h"

namespace {

// A handle over the words of `script`'s list, as a command called with them would see.
class TieHandleTest : public ::testing::Test {
 protected:
  TieHandle& handle(const char* words, ClientData client_data = nullptr,
                    TieOptionTable* options = nullptr) {
    Tcl_Obj* list = Tcl_NewStringObj(words, -1);
    // The element array belongs to the list, so this reference keeps objv valid for as long as a
    // handle may use it.
    Tcl_IncrRefCount(list);
    held.push_back(list);
    int n = 0;
    Tcl_Obj** objv = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &n, &objv);
    Tcl_ResetResult(tcl.interp);
    // The assignment destroys the former handle, so a reference from an earlier call must not be
    // used afterwards.
    current = std::make_unique<TieHandle>(tcl.interp, n, objv, "cmd", options, client_data);
    return *current;
  }
  std::string result() { return Tcl_GetStringResult(tcl.interp); }
  std::string error_info() {
    return Tcl_GetVar2(tcl.interp, "::errorInfo", nullptr, TCL_GLOBAL_ONLY);
  }
  std::string error_code() {
    return Tcl_GetVar2(tcl.interp, "::errorCode", nullptr, TCL_GLOBAL_ONLY);
  }
  ~TieHandleTest() override {
    // The handle goes before the lists whose words it was given. The interpreter is still alive
    // here, because members are destroyed after this body.
    current.reset();
    for (Tcl_Obj* o : held) Tcl_DecrRefCount(o);
  }

  TieTestInterp tcl;
  std::unique_ptr<TieHandle> current;
  std::vector<Tcl_Obj*> held;
};

TEST_F(TieHandleTest, ModeFromClientDataAndWords) {
  struct Case {
    const char* words;
    ClientData client_data;
    int mode;
  };
  const Case cases[] = {
      {"cmd", nullptr, TieHandle::kNormal},      {"cmd ??", nullptr, TieHandle::kNormal},
      {"cmd", TIE_TWIN, TieHandle::kSignature},  {"cmd ??", TIE_TWIN, TieHandle::kUsage},
      {"cmd ?? x", TIE_TWIN, TieHandle::kUsage}, {"cmd ???", TIE_TWIN, TieHandle::kSignature}};
  for (const auto& c : cases) EXPECT_EQ(handle(c.words, c.client_data).mode, c.mode) << c.words;
}

TEST_F(TieHandleTest, StandardExceptionsWithoutText) {
  TieHandle& h = handle("cmd");
  h.std_exception(nullptr);
  EXPECT_EQ(result(), "Standard Exception in tied function 'cmd', System error\n");
  EXPECT_EQ(error_code(), "TIE cmd {System error}");
  EXPECT_NE(error_info().find("\"cmd\"\n    (TIE_FRAME C++Function)"), std::string::npos);

  handle("cmd").ba_exception(nullptr);
  EXPECT_EQ(result(), "Bad Alloc Exception in tied function 'cmd', System error\n");
}

TEST_F(TieHandleTest, ExceptionTextIsCut) {
  std::string long_text(5000, 'e');
  handle("cmd").exception(AceException("Cond", "%s", long_text.c_str()));
  // The limit covers the prefix as well as the text.
  EXPECT_EQ(result().size(), 2047u);
  EXPECT_EQ(result().rfind("Internal Exception in tied function 'cmd', Cond: eee", 0), 0u);
}

TEST_F(TieHandleTest, StringsFromList) {
  TieHandle& h = handle("cmd");
  const char** out = nullptr;
  Tcl_Obj* list = Tcl_NewStringObj("a {b c}", -1);
  Tcl_IncrRefCount(list);
  ASSERT_EQ(h.strings_from_list(list, &out), 2);
  EXPECT_STREQ(out[0], "a");
  EXPECT_STREQ(out[1], "b c");
  // Two elements, so index 2 holds the closing null pointer.
  EXPECT_EQ(out[2], nullptr);
  Tcl_Obj* bad = Tcl_NewStringObj("{a", -1);
  Tcl_IncrRefCount(bad);
  EXPECT_EQ(h.strings_from_list(bad, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(result(), "");  // Tcl's list message does not stay behind

  // After an error, or outside normal mode, the array is left alone.
  const char* marker[] = {"kept", nullptr};
  out = marker;
  h.error_cond("x", "Bad x");
  EXPECT_EQ(h.strings_from_list(list, &out), 0);
  EXPECT_EQ(out, marker);
  TieHandle& twin = handle("cmd", TIE_TWIN);
  EXPECT_EQ(twin.strings_from_list(list, &out), 0);
  EXPECT_EQ(out, marker);
  Tcl_DecrRefCount(list);
  Tcl_DecrRefCount(bad);
}

TEST_F(TieHandleTest, ErrorCondIsReportedByCheck) {
  TieHandle& h = handle("cmd 1");
  EXPECT_EQ(h.arg("n", TieHandle::kRequired, 0), 1);
  h.error_cond("n", "Value out of range");
  EXPECT_EQ(h.check(), -1);
  // Every word was read: the error is the argument's, not a missing word.
  EXPECT_EQ(result(), "Error in 2. Argument of cmd\nValue out of range n\nUsage:\n");
  EXPECT_EQ(h.mode, TieHandle::kUsage);
  // After the report, position stands at the first word behind the command name.
  EXPECT_EQ(h.position, 1);
}

TEST_F(TieHandleTest, OverlongSugarFailsInEveryMode) {
  // One character over the longest keyword accepted; the 100 characters below still match.
  std::string keyword(101, 'k');
  for (ClientData cd : {static_cast<ClientData>(nullptr), TIE_TWIN}) {
    TieHandle& h = handle("cmd", cd);
    EXPECT_EQ(h.sugar(keyword.c_str()), -1);
    EXPECT_EQ(h.error, 1);
    EXPECT_STREQ(h.message, "unreasonable long sugar string");
  }
  std::string fits(100, 'k');
  std::string words = "cmd " + fits;
  TieHandle& h = handle(words.c_str());
  EXPECT_EQ(h.sugar(fits.c_str()), 0);
  EXPECT_EQ(h.position, 2);
}

TEST_F(TieHandleTest, OptionsResetOnEveryHandle) {
  TieOptionTable options;
  int count = 15;
  TypeOption<int> count_opt(15, &count, "-count", &options);
  int flag = 0;
  FlagOption flag_opt(33, &flag, "-flag", &options);
  TieHandle& h = handle("cmd -count 4 -flag", nullptr, &options);
  h.eval();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(flag, 2);  // bit 33 is bit 1
  EXPECT_EQ(h.position, 4);
  // No eval() here: building the handle is enough to bring back the defaults 15 and 0.
  handle("cmd", nullptr, &options);
  EXPECT_EQ(count, 15);
  EXPECT_EQ(flag, 0);
}

}  // namespace
