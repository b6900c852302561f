#include "support/vesk/vesk_inet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_stop_cond.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/process_log.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string text_of(AceString& s) {
  AceAttach arena;
  return std::string(s.string(&arena), s.length);
}

std::vector<char> pattern(int n, int seed) {
  std::vector<char> bytes(n);
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// Nothing arrives on `stream` within a short look.
bool silent(const VeskStream& stream) {
  return readable_timeout(stream.descriptor(), 50) == 0;
}

TEST(VeskInetAddr, BuildsAndResolves) {
  AceAttach arena;
  VeskInetAddr none(0, "127.0.0.1");
  EXPECT_FALSE(none.has_family());
  EXPECT_EQ(none.get_port_number(), 0);

  VeskInetAddr any(4711, nullptr);
  EXPECT_TRUE(any.has_family());
  EXPECT_EQ(any.get_port_number(), 4711);
  EXPECT_STREQ(any.get_host_ip(&arena), "0.0.0.0");

  VeskInetAddr local(80, "localhost");
  EXPECT_TRUE(local.has_family());
  EXPECT_STREQ(local.get_host_ip(&arena), "127.0.0.1");
  EXPECT_EQ(local.get_port_number(), 80);

  // A host without an IPv4 address, and a null host, leave the address as it was.
  VeskInetAddr kept = local;
  EXPECT_EQ(kept.init(81, "::1"), -1);
  EXPECT_EQ(kept.init(81, nullptr), -1);
  EXPECT_EQ(kept.get_port_number(), 80);
  EXPECT_STREQ(kept.get_host_ip(&arena), "127.0.0.1");

  // The reserved domain never resolves, and no name server is asked.
  for (const char* reserved : {"log.invalid", "INVALID", "a.b.Invalid."}) {
    EXPECT_EQ(kept.init(82, reserved), -1) << reserved;
    EXPECT_FALSE(VeskInetAddr(82, reserved).has_family()) << reserved;
  }
  EXPECT_EQ(kept.get_port_number(), 80);

  VeskInetAddr no_ipv4(80, "::1");
  EXPECT_FALSE(no_ipv4.has_family());
  EXPECT_EQ(vesk_init_network(), 0);
  EXPECT_EQ(vesk_close_network(), 0);
}

TEST(VeskStream, ConnectsAcceptsAndKnowsItsPeer) {
  StreamPair pair;
  ASSERT_GE(pair.client.descriptor(), 0);
  ASSERT_GE(pair.peer.descriptor(), 0);
  AceAttach arena;
  EXPECT_EQ(pair.client.get_port_number(), pair.server.port);
  EXPECT_STREQ(pair.client.get_host_ip(&arena), "127.0.0.1");
  EXPECT_STREQ(pair.peer.get_host_ip(&arena), "127.0.0.1");
  EXPECT_GT(pair.peer.get_port_number(), 0);

  VeskStream closed;
  EXPECT_EQ(closed.get_port_number(), -1);
  EXPECT_EQ(closed.get_host_ip(&arena), nullptr);
  EXPECT_EQ(closed.close(), 0);
  EXPECT_EQ(pair.client.close(), 0);
  EXPECT_EQ(pair.client.descriptor(), -1);
}

TEST(VeskStream, AcceptorOnAnyAddressAndPortZeroServesLoopback) {
  VeskAcceptor acceptor;
  ASSERT_EQ(acceptor.init(0, nullptr), 0);
  int port = acceptor.get_port_number();
  ASSERT_GT(port, 0);
  VeskStream client, peer;
  ASSERT_EQ(client.connect(loopback_addr(port)), 0);
  ASSERT_EQ(acceptor.accept(&peer, 5000), 0);
  EXPECT_EQ(acceptor.close(), 0);
  EXPECT_EQ(acceptor.get_port_number(), -1);
}

TEST(VeskStream, ExactCountsRoundTripLargeAndEmpty) {
  StreamPair pair;
  for (int size : {0, 1, 4096, 1 << 20, VeskStream::kSizeLimit}) {
    std::vector<char> sent = pattern(size, size);
    int wrote = 0;
    std::thread writer([&] { wrote = pair.client.write_n(sent.data(), size); });
    std::vector<char> got(size + 1, 'z');
    EXPECT_EQ(pair.peer.read_n(got.data(), size, 5000), size) << size;
    writer.join();
    EXPECT_GT(wrote, size > 0 ? 0 : -1) << size;
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin())) << size;
    EXPECT_EQ(got[size], 'z') << "read past the count";
  }
  AceString text;
  EXPECT_EQ(pair.client.write(&text), 0);
  text.append("hello");
  EXPECT_EQ(pair.client.write(&text), 5);
  char five[5];
  EXPECT_EQ(pair.peer.read_n(five, 5, 1000), 5);
  EXPECT_EQ(std::string(five, 5), "hello");
}

TEST(VeskStream, RefusesCountsBeyondTheLimitWithoutSending) {
  StreamPair pair;
  std::vector<char> big(VeskStream::kSizeLimit + 1);
  EXPECT_EQ(pair.client.write_n(big.data(), VeskStream::kSizeLimit + 1), -4);
  EXPECT_EQ(pair.client.write_n(big.data(), -1), -4);
  AceString text;
  text.append(big.data(), VeskStream::kSizeLimit + 1);
  EXPECT_EQ(pair.client.write(&text), -4);
  EXPECT_TRUE(silent(pair.peer));
  EXPECT_EQ(pair.peer.read_n(big.data(), VeskStream::kSizeLimit + 1, 10), -4);
  EXPECT_EQ(pair.peer.read_n(big.data(), -5, 10), -4);

  VeskStream closed;
  char c = 0;
  EXPECT_EQ(closed.write_n(&c, 1), -1);
  EXPECT_EQ(closed.read_n(&c, 1, 10), -1);
  EXPECT_EQ(pair.peer.read_n(&c, 0, 10), 0);
}

TEST(VeskStream, ReadNReportsAClosedPeer) {
  StreamPair pair;
  ASSERT_GT(pair.client.write_n("abcd", 4), 0);
  pair.client.close();
  char got[10];
  EXPECT_EQ(pair.peer.read_n(got, 10, 2000), -6);
}

// Text messages end with an empty line; CR, LF and CR LF are one line end each.
TEST(VeskStream, ReadCompactsLineEndsAndStopsAtTheEmptyLine) {
  struct Case {
    std::vector<std::string> blocks;  // one receive call each
    std::string expected;
  };
  const Case cases[] = {
      {{"a\r\n\r\n"}, "a\n\n"},
      {{"a\nb\n\n"}, "a\nb\n\n"},
      {{"\r\n"}, "\n"},
      {{"a\n\nbehind"}, "a\n\n"},
      {{"a\r", "\n\r", "\n"}, "a\n\n"},  // CR LF split between blocks
      {{"a\n", "\n"}, "a\n\n"},
      {{"a", std::string("\0b\0\n", 4), "\r"}, "ab\n\n"},
      {{"x\r\ry"}, "x\n\n"},
  };
  for (const auto& c : cases) {
    RecordPair records;
    VeskStream stream;
    stream.virtual_stream(records.fd[0]);
    for (const auto& block : c.blocks) records.send(block);
    AceString text;
    text.append("kept|");
    EXPECT_EQ(stream.read(&text, 2000), 0) << c.expected;
    EXPECT_EQ(text_of(text), "kept|" + c.expected);
  }
}

TEST(VeskStream, ReadDropsTheRestOfTheBlockButNotTheNextBlock) {
  RecordPair records;
  VeskStream stream;
  stream.virtual_stream(records.fd[0]);
  records.send("one\n\nlost");
  records.send("two\n\n");
  AceString first, second;
  EXPECT_EQ(stream.read(&first, 2000), 0);
  EXPECT_EQ(stream.read(&second, 2000), 0);
  EXPECT_EQ(text_of(first), "one\n\n");
  EXPECT_EQ(text_of(second), "two\n\n");
}

TEST(VeskStream, ReadReportsAClosedPeerAndAnInvalidHandle) {
  RecordPair records;
  VeskStream stream;
  stream.virtual_stream(records.fd[0]);
  records.send("partial\n");
  records.close_writer();
  AceString text;
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  EXPECT_EQ(stream.read(&text, 2000), -1);
  VeskStream closed;
  EXPECT_EQ(closed.read(&text, 10), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Peer disconnected in read after 8 bytes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Socket handle invalid!\n"), std::string::npos) << out;

  // Without print_info the closed peer is not reported.
  RecordPair quiet;
  VeskStream stream2;
  stream2.virtual_stream(quiet.fd[0]);
  stream2.set_print_info(0);
  quiet.close_writer();
  testing::internal::CaptureStdout();
  EXPECT_EQ(stream2.read(&text, 2000), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Peer disconnected"), std::string::npos);
}

// A message that never ends is refused as too long, not handed back as if whole.
TEST(VeskStream, ReadRefusesAMessageBeyondTheCap) {
  StreamPair pair;
  std::thread writer([&] {
    std::vector<char> line(64 * 1024, 'x');
    for (int i = 0; i < 40; ++i)
      if (pair.client.write_n(line.data(), static_cast<int>(line.size())) < 0) break;
  });
  AceString text;
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  EXPECT_EQ(pair.peer.read(&text, 5000), -4);
  std::string out = testing::internal::GetCapturedStdout();
  pair.peer.close();
  writer.join();
  EXPECT_GT(text.length, VeskStream::kReadCap);
  EXPECT_NE(out.find("Error in socket read, message too long: "), std::string::npos) << out;
}

TEST(VeskStream, WaitReadTimesOutInSlices) {
  StreamPair pair;
  EXPECT_EQ(pair.peer.wait_read(-1), -2);
  auto start = Clock::now();
  EXPECT_EQ(pair.peer.wait_read(1200), -2);
  EXPECT_GE(elapsed_ms(start), 1150);

  ASSERT_GT(pair.client.write_n("x", 1), 0);
  EXPECT_GT(pair.peer.wait_read(0), 0);
  VeskStream closed;
  EXPECT_EQ(closed.wait_read(10), -1);
}

// A limited wait on a silent socket is cut into slices of at most a second (2500 ms: 1000,
// 1000, 500); the stop condition is looked at once after each empty slice.
TEST(VeskStream, WaitReadLooksAtTheStopOnceAfterEverySlice) {
  struct Case {
    int limit_ms;
    long slices;
  };
  const Case cases[] = {{2500, 3}, {1000, 1}, {1001, 2}};
  VeskStopCond stop;
  StreamPair pair;
  VeskStream stream(&stop);
  stream.virtual_stream(pair.peer.descriptor());
  for (const auto& c : cases) {
    long before = stop.checks();
    auto start = Clock::now();
    EXPECT_EQ(stream.wait_read(c.limit_ms), -2) << c.limit_ms;
    EXPECT_EQ(stop.checks() - before, c.slices) << c.limit_ms;
    // A silent socket never ends a slice early, so the whole limit has passed.
    EXPECT_GE(elapsed_ms(start), c.limit_ms - 5) << c.limit_ms;
  }
}

TEST(VeskStream, StopConditionEndsAWaitAfterTheCurrentSlice) {
  VeskStopCond stop;
  StreamPair pair;
  VeskStream stream(&stop);
  stream.virtual_stream(pair.peer.descriptor());
  int rc = 0;
  Background waiting([&] { rc = stream.wait_read(0); });
  EXPECT_TRUE(waiting.blocked_for(100));
  stop.set();
  ASSERT_TRUE(waiting.finishes());
  EXPECT_EQ(rc, -3);
  // A read passes the stop on (after one more slice).
  AceString text;
  EXPECT_EQ(stream.read(&text, 0), -3);
}

TEST(VeskAcceptor, LimitsAndStopCondition) {
  VeskStopCond stop;
  LoopbackServer server(&stop);
  VeskStream stream;
  EXPECT_EQ(server.acceptor.accept(&stream, -1), -1);
  auto start = Clock::now();
  EXPECT_EQ(server.acceptor.accept(&stream, 300), -1);
  EXPECT_GE(elapsed_ms(start), 250);

  // With the stop condition set the accept gives up even though a connection is waiting.
  VeskStream client;
  ASSERT_EQ(client.connect(server.address), 0);
  stop.set();
  EXPECT_EQ(server.acceptor.accept(&stream, 0), -2);
  EXPECT_EQ(stream.descriptor(), -1);

  VeskAcceptor none;
  EXPECT_EQ(none.accept(&stream, 10), -1);
}

TEST(VeskAcceptor, AcceptedStreamTakesTheAcceptorsStopCondition) {
  VeskStopCond stop;
  LoopbackServer server(&stop);
  VeskStream client;
  ASSERT_EQ(client.connect(server.address), 0);
  VeskStream own_stop_less;
  ASSERT_EQ(server.acceptor.accept(&own_stop_less, 5000), 0);
  EXPECT_EQ(own_stop_less.stop_cond(), &stop);

  VeskStopCond mine;
  VeskStream client2, with_own(&mine);
  ASSERT_EQ(client2.connect(server.address), 0);
  ASSERT_EQ(server.acceptor.accept(&with_own, 5000), 0);
  EXPECT_EQ(with_own.stop_cond(), &mine);
}

TEST(VeskAcceptor, FailedBindLeavesNoDescriptor) {
  LoopbackServer first;
  VeskAcceptor second;
  // The address is in use by a listening socket: SO_REUSEADDR does not allow a second listener.
  EXPECT_EQ(second.init(first.address, nullptr), -1);
  EXPECT_EQ(second.descriptor(), -1);
}

TEST(VeskStream, ConnectToAPortWithoutListenerFails) {
  ReservedPort port;
  VeskStream stream;
  EXPECT_EQ(stream.connect(port.address()), -1);
  EXPECT_EQ(stream.descriptor(), -1);
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  EXPECT_EQ(stream.connect(port.address(), 1000, 1), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stream.descriptor(), -1);
  EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  EXPECT_EQ(stream.connect(port.address(), 1000, 0), -1);
  EXPECT_EQ(stream.descriptor(), -1);
}

TEST(VeskStream, TimedAndAsyncConnectReachAListener) {
  LoopbackServer server;
  VeskStream timed, async;
  EXPECT_EQ(timed.connect(server.address, 1000, 1), 0);
  int rc = async.async_connect(server.address);
  EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  pollfd entry{static_cast<int>(async.descriptor()), POLLOUT, 0};
  EXPECT_EQ(poll(&entry, 1, 5000), 1);
  VeskStream a, b;
  ASSERT_EQ(server.acceptor.accept(&a, 5000), 0);
  ASSERT_EQ(server.acceptor.accept(&b, 5000), 0);
  // Both leave the socket blocking, as it was.
  EXPECT_EQ(fcntl(static_cast<int>(timed.descriptor()), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(static_cast<int>(async.descriptor()), F_GETFL) & O_NONBLOCK, 0);
}

TEST(VeskStream, NoBlockingTogglesTheMode) {
  StreamPair pair;
  EXPECT_EQ(pair.peer.no_blocking(1), 0);
  char c;
  EXPECT_EQ(recv(static_cast<int>(pair.peer.descriptor()), &c, 1, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(pair.peer.no_blocking(0), 0);
  ASSERT_GT(pair.client.write_n("k", 1), 0);
  EXPECT_EQ(pair.peer.read_n(&c, 1, 1000), 1);
}

}  // namespace
