/*
 * Checks the conversions between Tcl values and C++ data: lists to arrays, handles to registered
 * pointers, text to words, and Tcl's text to the kernel's. Arrays are returned through an out
 * pointer with the arena passed along, and the return value is the count. Most failures give -1
 * and a null array, but list2strings answers 0 for a text that is no list. The handle tests rely
 * on a registry shared by the whole process, so it is emptied around each test.
 */
#include "support/tie/tie_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "support/tie/tie_registry.h"
#include "tie_test_interp.h"

namespace {

class TieConvert : public ::testing::Test {
 protected:
  // Emptied on both sides, so that no test sees entries declared by another or leaves its own,
  // which point at local variables.
  void SetUp() override { tie_cleanup(); }
  void TearDown() override { tie_cleanup(); }

  // The reference taken here keeps the object alive through the call under test, even if that call
  // takes and drops one of its own. The destructor gives it back.
  Tcl_Obj* obj(const char* text) {
    Tcl_Obj* o = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(o);
    held.push_back(o);
    return o;
  }
  // A destructor's body runs before the members are destroyed, so the objects are released while
  // the interpreter still exists.
  ~TieConvert() override {
    for (Tcl_Obj* o : held) Tcl_DecrRefCount(o);
  }

  static std::vector<std::string> texts(const char** array, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(array[i]);
    return out;
  }

  TieTestInterp tcl;
  AceAttach arena;
  std::vector<Tcl_Obj*> held;
};

TEST_F(TieConvert, StringsOfLists) {
  const char** out = nullptr;
  ASSERT_EQ(list2strings(tcl.interp, obj("a {b c} d"), &out, &arena), 3);
  EXPECT_EQ(texts(out, 3), (std::vector<std::string>{"a", "b c", "d"}));
  // The array has one entry more than the count, a null that ends it.
  EXPECT_EQ(out[3], nullptr);

  struct Case {
    const char* text;  // null: no object
  };
  for (const Case& c : {Case{nullptr}, Case{""}, Case{"{unclosed"}}) {
    // Any pointer that is not null will do: it proves that the call itself clears the output, and
    // is never read through.
    out = reinterpret_cast<const char**>(&arena);
    EXPECT_EQ(list2strings(tcl.interp, c.text ? obj(c.text) : nullptr, &out, &arena), 0);
    EXPECT_EQ(out, nullptr) << (c.text ? c.text : "null");
  }
}

TEST_F(TieConvert, NumbersOfLists) {
  int* ints = nullptr;
  // Tcl's number forms are accepted, so 0x10 is read as 16.
  ASSERT_EQ(list2intarray(tcl.interp, obj("1 -2 0x10"), &ints, &arena), 3);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], -2);
  EXPECT_EQ(ints[2], 16);
  EXPECT_EQ(list2intarray(tcl.interp, obj(""), &ints, &arena), 0);
  EXPECT_EQ(ints, nullptr);
  // A bad element fails the call instead of leaving its slot undefined.
  EXPECT_EQ(list2intarray(tcl.interp, obj("1 two 3"), &ints, &arena), -1);
  EXPECT_EQ(ints, nullptr);
  // The interpreter's result names the element that could not be read.
  EXPECT_NE(std::string(Tcl_GetStringResult(tcl.interp)).find("two"), std::string::npos);

  double* doubles = nullptr;
  ASSERT_EQ(list2doublearray(tcl.interp, obj("1.5 -2"), &doubles, &arena), 2);
  EXPECT_EQ(doubles[0], 1.5);
  EXPECT_EQ(doubles[1], -2.0);
  EXPECT_EQ(list2doublearray(tcl.interp, obj("1.5 x"), &doubles, &arena), -1);
  EXPECT_EQ(doubles, nullptr);
}

TEST_F(TieConvert, HandlesAreCheckedAgainstTheRegistry) {
  int a = 0, b = 0, m = 0;
  tie_declare("P8TeraAuto", &a);
  tie_declare("P8TeraAuto", &b);
  tie_declare("P7TeraMap", &m);
  // Handles travel through Tcl as decimal text, so the lists below are built from their numbers.
  auto text = [](const void* p) { return std::to_string(tie_handle_of(p)); };

  void** out = nullptr;
  std::string good = text(&a) + " " + text(&b);
  ASSERT_EQ(list2objarray(tcl.interp, obj(good.c_str()), &out, &arena, "P8TeraAuto"), 2);
  EXPECT_EQ(out[0], &a);
  EXPECT_EQ(out[1], &b);

  // Each list starts with a good handle, so the failure comes at the second element: a handle of
  // another type, a number not registered, a word, and zero. The whole call must fail, with no
  // half-filled array.
  const std::string bad[] = {text(&a) + " " + text(&m), text(&a) + " 12345", text(&a) + " x",
                             text(&a) + " 0"};
  for (const auto& list : bad) {
    EXPECT_EQ(list2objarray(tcl.interp, obj(list.c_str()), &out, &arena, "P8TeraAuto"), -1) << list;
    EXPECT_EQ(out, nullptr) << list;
  }

  EXPECT_EQ(tie_get_pointer(tcl.interp, obj(text(&m).c_str()), "P7TeraMap"), &m);
  EXPECT_EQ(tie_get_pointer(tcl.interp, obj(text(&m).c_str()), "P8TeraAuto"), nullptr);
  // The message shows the type names without the leading P and length: "P7TeraMap" appears as
  // TeraMap.
  EXPECT_STREQ(Tcl_GetStringResult(tcl.interp),
               ("Invalid type: 'TeraMap' instead of 'TeraAuto' for handle " + text(&m)).c_str());
  EXPECT_EQ(tie_get_pointer(tcl.interp, obj("nonsense"), "P7TeraMap"), nullptr);
  EXPECT_EQ(tie_get_pointer(tcl.interp, nullptr, "P7TeraMap"), nullptr);
}

TEST_F(TieConvert, TextIsSplitWithoutRunningIt) {
  tcl.eval("set ::ran 0; set ::y value");
  const char** out = nullptr;
  int n = string2strings(tcl.interp, "a {b c} [set ::ran 1] $::y \\x41", &out, &arena);
  // Brackets do not group, so "[set ::ran 1]" falls into three words, and $::y stays as written.
  // Braces and backslashes do count: {b c} is one word and \x41 becomes A. That makes seven.
  ASSERT_EQ(n, 7);
  EXPECT_EQ(texts(out, n),
            (std::vector<std::string>{"a", "b c", "[set", "::ran", "1]", "$::y", "A"}));
  EXPECT_EQ(out[n], nullptr);
  EXPECT_STREQ(tcl.eval("set ::ran"), "0");

  // The words are copies: they outlive the interpreter result.
  tcl.eval("set other result");
  EXPECT_STREQ(out[1], "b c");

  // Blank text is a valid list of no words, hence 0 and not -1.
  EXPECT_EQ(string2strings(tcl.interp, "   ", &out, &arena), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(string2strings(tcl.interp, "a {b", &out, &arena), -1);
  EXPECT_EQ(out, nullptr);

  // If this were evaluated, exit would end the test program. Split as text it gives four elements:
  // x, [exit, 3] and "y z".
  Tcl_Obj* list = string2list(tcl.interp, "x [exit 3] {y z}");
  ASSERT_NE(list, nullptr);
  Tcl_IncrRefCount(list);
  int count = 0;
  Tcl_ListObjLength(nullptr, list, &count);
  EXPECT_EQ(count, 4);
  Tcl_DecrRefCount(list);
  EXPECT_EQ(string2list(tcl.interp, "\"open"), nullptr);
}

TEST_F(TieConvert, EvaluatingVariantsSubstitute) {
  tcl.eval("set ::ran 0; set ::y value");
  const char** out = nullptr;
  int n = string2strings_eval(tcl.interp, "a [set ::ran 1] $::y", &out, &arena);
  // The same kind of text now gives three words, since the bracketed command is replaced by its
  // result.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(texts(out, n), (std::vector<std::string>{"a", "1", "value"}));
  EXPECT_STREQ(tcl.eval("set ::ran"), "1");
  EXPECT_EQ(string2strings_eval(tcl.interp, "[error boom]", &out, &arena), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(string2list_eval(tcl.interp, "$::undefined_variable"), nullptr);
}

TEST_F(TieConvert, SingleValues) {
  EXPECT_EQ(tie_get_mask(tcl.interp, nullptr), 0u);
  EXPECT_EQ(tie_get_mask(tcl.interp, obj("5")), 5u);
  // -1 sets all 64 bits of the mask.
  EXPECT_EQ(tie_get_mask(tcl.interp, obj("-1")), ~0ull);
  // Unreadable text gives 0, just as a null object does, so a caller cannot tell the two from a
  // real zero.
  EXPECT_EQ(tie_get_mask(tcl.interp, obj("x")), 0u);

  struct Case {
    Tcl_Obj* value;
    const char* text;
  };
  const Case cases[] = {{tie_new_int_obj(-7), "-7"},
                        {tie_new_int_obj(1LL << 40), "1099511627776"},
                        {tie_new_string(nullptr), ""},
                        {tie_new_string("grüß"), "grüß"}};
  for (const auto& c : cases) {
    // A new Tcl object starts with no reference; taking one and dropping it below is what frees
    // it.
    Tcl_IncrRefCount(c.value);
    EXPECT_STREQ(tie_get_string(c.value), c.text);
    Tcl_DecrRefCount(c.value);
  }
  EXPECT_STREQ(tie_get_encoding(), "utf-8");
  tcl.eval("set x abc");
  EXPECT_STREQ(tie_get_string_res(tcl.interp), "abc");
}

// Tcl holds a character past U+FFFF as a surrogate pair of three bytes a half: the kernel gets
// the character's four bytes; other text, a lone half among it, goes as it is.
TEST_F(TieConvert, SurrogatePairsReachTheKernelAsFourBytes) {
  struct Case {
    const char* tcl;
    const char* kernel;
  };
  // In the first pair, ED A0 B5 is D835 and ED B4 B7 is DD37, which join to U+1D537, F0 9D 94 B7.
  // In the row with two high halves, the first stays as it is and the second pairs with the low
  // half into U+10000.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"m\xC3\xBC\xE5\xB1\xB1", "m\xC3\xBC\xE5\xB1\xB1"},    // two and three bytes
      {"\xED\xA0\xB5\xED\xB4\xB7", "\xF0\x9D\x94\xB7"},      // U+1D537
      {"a\xED\xA0\x80\xED\xBC\xB0z", "a\xF0\x90\x8C\xB0z"},  // U+10330 between letters
      {"\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF, the last
      {"\xED\xA0\x80x", "\xED\xA0\x80x"},                    // a lone high half
      {"\xED\xB0\x80", "\xED\xB0\x80"},                      // a lone low half
      {"\xED\xA0\x80\xED\xA0\x80\xED\xB0\x80", "\xED\xA0\x80\xF0\x90\x80\x80"},
      {"\xED\xA0", "\xED\xA0"},  // cut short by the end
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(tie_kernel_text(c.tcl, &arena), c.kernel) << c.tcl;
    EXPECT_EQ(tie_kernel_string(c.tcl), c.kernel) << c.tcl;
  }
  // U+D7FF begins with the byte ED as the halves do, but its second byte, 9F, lies below their A0,
  // so testing the first byte alone would not be enough.
  const char* untouched = "no pair \xED\x9F\xBF here";  // U+D7FF is no half
  // This compares pointers and not text: with nothing to change, the input itself comes back and
  // no copy is made.
  EXPECT_EQ(tie_kernel_text(untouched, &arena), untouched);
  EXPECT_EQ(tie_kernel_text(nullptr, &arena), nullptr);
  // As Tcl decodes it from a file or channel: the text a script read reaches the kernel whole.
  tcl.eval("encoding convertfrom utf-8 \"x\\xF0\\x9F\\x98\\x80y\"");
  EXPECT_STREQ(tie_kernel_text(tie_get_string_res(tcl.interp), &arena), "x\xF0\x9F\x98\x80y");
}

}  // namespace
