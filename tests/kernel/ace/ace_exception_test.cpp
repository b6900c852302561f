/*
 * Checks how an exception type joins a fixed condition with an optional formatted message, and who
 * owns each of the two strings. Two helpers turn an exception into a std::string, one through a
 * capturing reporter and one through an arena, so that a single table can compare both renderings.
 * The later tests cover the length limit, the output targets, and the copying, assigning,
 * replacing and throwing of messages. Several compare pointers as well as text, because equal text
 * alone would not show whether a buffer is shared.
 */
#include "kernel/ace/ace_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_string.h"
#include "testing/capture_reporter.h"

namespace {

std::string printed(const AceException& e) {
  CaptureReporter capture;
  e.print(&capture);
  return capture.all();
}

// The text is copied into the result while the arena is still alive. A null return is mapped to a
// marker, since a std::string must not be built from a null pointer.
std::string what(const AceException& e) {
  AceAttach arena;
  const char* text = e.what(&arena);
  return text ? text : "<null>";
}

const char* const kNoFormat = nullptr;

}  // namespace

TEST(AceException, PrintAndWhatOfConditionAndMessage) {
  struct Case {
    const char* cond;
    const char* message;  // null: built without a format
    const char* printed;
    const char* what;
  };
  // A null message drops the ": " separator, while an empty one keeps it. The same holds after
  // trimming: "\r\n" shrinks to nothing in print, yet "Bad: " remains. A null condition gets a
  // placeholder in print but is left out of what(), which returns null when both parts are
  // missing.
  const Case cases[] = {
      {"Bad file", "line %d", "Bad file: line 7\n", "Bad file: line 7"},
      {"Bad file", nullptr, "Bad file\n", "Bad file"},
      {nullptr, "x", "No Condition: x\n", "x"},
      {nullptr, nullptr, "No Condition\n", "<null>"},
      // CR and LF go at both ends in print only; inner line breaks stay.
      {"Bad", "\r\nfirst\nsecond\n", "Bad: first\nsecond\n", "Bad: \r\nfirst\nsecond\n"},
      {"\nBad\r\n", "\r\n", "Bad: \n", "\nBad\r\n: \r\n"},
      {"Bad", "", "Bad: \n", "Bad: "},
  };
  for (const auto& c : cases) {
    // The message goes through the format so that "%d" in a case is expanded.
    AceException e =
        c.message ? AceException(c.cond, c.message, 7) : AceException(c.cond, kNoFormat);
    EXPECT_EQ(printed(e), c.printed) << (c.message ? c.message : "(none)");
    EXPECT_EQ(what(e), c.what) << (c.message ? c.message : "(none)");
  }
}

TEST(AceException, ConditionOnlyConstructorHasNoMessage) {
  AceException e("Could not get Java class ID!");
  EXPECT_EQ(e.dyn_cond, nullptr);
  EXPECT_EQ(what(e), "Could not get Java class ID!");
}

TEST(AceException, LongMessageIsCutTo9998Characters) {
  std::string long_text(20000, 'x');
  AceException e("C", "%s", long_text.c_str());
  ASSERT_NE(e.dyn_cond, nullptr);
  EXPECT_EQ(std::strlen(e.dyn_cond), 9998u);
}

TEST(AceException, PrintAppendsToAStringBuilder) {
  AceString out;
  out.append("before ");
  // The longest message that is kept whole; with "Cond: " and the line end, print appends 10005
  // characters.
  std::string long_text(9998, 'y');
  AceException("Cond", "%s", long_text.c_str()).print(&out);
  std::string text = out.clean();
  EXPECT_EQ(text, "before Cond: " + long_text + "\n");  // nothing cut
}

TEST(AceException, PrintWithoutReporterGoesToStandardOutput) {
  AceException e("Cond", "msg");
  testing::internal::CaptureStderr();
  e.print(static_cast<AceReporter*>(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cond: msg\n");
}

TEST(AceException, CopiesOwnTheirMessage) {
  auto* original = new AceException("Cond", "first");
  AceException copy(*original);
  EXPECT_NE(copy.dyn_cond, original->dyn_cond);
  EXPECT_EQ(copy.cond, original->cond);  // the condition is shared by pointer
  // Were the message shared, the next check would read freed memory.
  delete original;
  EXPECT_STREQ(copy.dyn_cond, "first");

  AceException assigned("Other");
  assigned = copy;
  copy.set_dyn_cond("changed");
  EXPECT_STREQ(assigned.dyn_cond, "first");
  EXPECT_STREQ(assigned.cond, "Cond");

  AceException empty("Empty");
  assigned = empty;  // a message-less source leaves no message behind
  EXPECT_EQ(assigned.dyn_cond, nullptr);
  EXPECT_STREQ(assigned.cond, "Empty");
}

TEST(AceException, SelfAssignmentChangesNothing) {
  AceException e("Cond", "msg");
  const char* message = e.dyn_cond;
  AceException& alias = e;
  e = alias;
  // The same pointer, not just equal text: self-assignment must neither free nor reallocate the
  // message.
  EXPECT_EQ(e.dyn_cond, message);
  EXPECT_STREQ(e.dyn_cond, "msg");
}

TEST(AceException, SetDynCondReplacesTheMessage) {
  AceException e("Cond");
  EXPECT_STREQ(e.set_dyn_cond("one"), "one");
  // Setting its own message again must not read freed memory.
  EXPECT_STREQ(e.set_dyn_cond(e.dyn_cond), "one");
  EXPECT_EQ(e.set_dyn_cond(nullptr), nullptr);
  EXPECT_EQ(printed(e), "Cond\n");
}

TEST(AceException, ThrownAndCaughtByValue) {
  try {
    throw AceException("Cannot read", "%s:%d", "file.bin", 12);
  } catch (const AceException& e) {
    EXPECT_EQ(what(e), "Cannot read: file.bin:12");
  }
}

TEST(AceNullpointerException, KeepsACopyOfTheName) {
  char name[] = "reporter";
  AceNullpointerException e(name);
  name[0] = 'X';
  EXPECT_STREQ(e.name, "reporter");
  EXPECT_EQ(AceNullpointerException(nullptr).name, nullptr);
  try {
    // Throwing copies e into the exception object, and the handler binds to that copy. As e
    // outlives the try block, the two name pointers can be compared.
    throw e;
  } catch (const AceNullpointerException& caught) {
    EXPECT_STREQ(caught.name, "reporter");
    EXPECT_NE(caught.name, e.name);
  }
}
