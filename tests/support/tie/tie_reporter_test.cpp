#include "support/tie/tie_reporter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_thread.h"
#include "tie_test_interp.h"

namespace {

class TieReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcl.eval("set got {}; proc collect {args} { lappend ::got $args }");
    tcl.eval("proc fail {args} { error \"refused $args\" }");
  }
  void TearDown() override { ThreadLogMessageQueue::drop(tcl.interp); }
  std::string got() { return tcl.eval("set got"); }
  TieTestInterp tcl;
};

TEST_F(TieReporterTest, MainThreadDeliversAtOnceAndEventsFollowTheirCommand) {
  TieReporter plain(tcl.interp, "collect", nullptr, 0);
  TieReporter both(tcl.interp, "collect", "collect", 0);
  plain.printf("r%d", 1);
  plain.ev_iprintf("e%d", 2);
  both.ev_wprintf("e%d", 3);
  both.event_func("e4", nullptr);
  EXPECT_EQ(got(), "r1 e2 {e3 wPELL_0000} e4");
  EXPECT_EQ(ThreadLogMessageQueue::size(), 0);
}

TEST_F(TieReporterTest, FailingCommandThrowsWithTheTclMessage) {
  TieReporter reporter(tcl.interp, "fail", nullptr, 0);
  try {
    reporter.print("x y");
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "refused {x y}");
  }
}

TEST_F(TieReporterTest, FlushDeliversInOrderOnceAndDropsAfterAFailure) {
  ThreadLogMessageQueue::append(tcl.interp, "collect", "a", nullptr);
  ThreadLogMessageQueue::append(tcl.interp, "collect", "b", "CODE");
  ThreadLogMessageQueue::append(tcl.interp, "fail", "c", nullptr);
  ThreadLogMessageQueue::append(tcl.interp, "collect", "d", nullptr);
  EXPECT_EQ(ThreadLogMessageQueue::size(), 4);
  try {
    ThreadLogMessageQueue::flush();
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "refused c");
  }
  EXPECT_EQ(got(), "a {b CODE}");
  EXPECT_EQ(ThreadLogMessageQueue::size(), 0);
  // The lock was released: the queue takes and delivers again.
  ThreadLogMessageQueue::append(tcl.interp, "collect", "e", nullptr);
  EXPECT_EQ(ThreadLogMessageQueue::flush(), 1);
  EXPECT_EQ(got(), "a {b CODE} e");
}

TEST_F(TieReporterTest, DeletedInterpreterTakesItsQueuedMessages) {
  TieTestInterp other;
  other.eval("proc collect {args} {}");
  TieReporter reporter(other.interp, "collect", nullptr, 0);
  ThreadLogMessageQueue::append(other.interp, "collect", "gone", nullptr);
  ThreadLogMessageQueue::append(tcl.interp, "collect", "kept", nullptr);
  other.remove();
  EXPECT_EQ(reporter.interp, nullptr);
  EXPECT_EQ(ThreadLogMessageQueue::size(), 1);
  // Nothing reaches the freed interpreter.
  EXPECT_EQ(reporter.print("late"), 0);
  EXPECT_EQ(ThreadLogMessageQueue::flush(), 1);
  EXPECT_EQ(got(), "kept");
}

TEST_F(TieReporterTest, ConcurrentWorkersAreQueuedAndDeliveredByTheMainThread) {
  TieReporter reporter(tcl.interp, "collect", nullptr, 0);
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  AceAttach arena;
  pthread_t threads[kThreads];
  for (int t = 0; t < kThreads; ++t)
    ASSERT_EQ(ace_create_thread(
                  &threads[t],
                  [&reporter, t] {
                    for (int i = 0; i < kLines; ++i) reporter.printf("%d.%d", t, i);
                  },
                  0, &arena),
              0);
  ace_join_threads(kThreads, threads);
  EXPECT_EQ(ThreadLogMessageQueue::size(), kThreads * kLines);
  EXPECT_EQ(got(), "");
  reporter.print("main");
  // Every line once, the main line last, each thread's lines in their own order.
  Tcl_Obj* list = Tcl_GetVar2Ex(tcl.interp, "got", nullptr, TCL_GLOBAL_ONLY);
  int n = 0;
  Tcl_Obj** items = nullptr;
  ASSERT_EQ(Tcl_ListObjGetElements(tcl.interp, list, &n, &items), TCL_OK);
  ASSERT_EQ(n, kThreads * kLines + 1);
  EXPECT_STREQ(Tcl_GetString(items[n - 1]), "main");
  std::vector<int> next(kThreads, 0);
  for (int k = 0; k < n - 1; ++k) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(Tcl_GetString(items[k]), "%d.%d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);
  }
}

// Another interpreter's thread (a Tcl thread the kernel never registered) reporting through
// this interpreter's reporter, as through a process default: the handler never runs there; the
// line waits for this thread, which its event loop delivers, and one of an interpreter deleted
// meanwhile is dropped.
TEST_F(TieReporterTest, OtherThreadsQueueForTheInterpretersOwnThread) {
  TieReporter reporter(tcl.interp, "collect", nullptr, 0);
  auto report_from_another_thread = [](TieReporter& to, const char* text) {
    std::thread other([&to, text] {
      {
        TieTestInterp own;
        to.print(text);
      }
      Tcl_FinalizeThread();
    });
    other.join();
  };
  report_from_another_thread(reporter, "from there");
  EXPECT_EQ(got(), "");
  EXPECT_EQ(ThreadLogMessageQueue::size(), 1);
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
  EXPECT_EQ(got(), "{{from there}}");
  EXPECT_EQ(ThreadLogMessageQueue::size(), 0);
  // Delivered in order before a line of the interpreter's own thread, without the event loop.
  report_from_another_thread(reporter, "first");
  reporter.print("second");
  EXPECT_EQ(got(), "{{from there}} first second");

  TieTestInterp gone;
  gone.eval("proc collect {args} {}");
  TieReporter orphan(gone.interp, "collect", nullptr, 0);
  gone.remove();
  report_from_another_thread(orphan, "nobody");
  EXPECT_EQ(ThreadLogMessageQueue::size(), 0);
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

}  // namespace
