#include "support/vesk/vesk_net_writer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_log.h"
#include "support/vesk/vesk_net_msg.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/process_log.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

struct Record {
  int rc;
  int type;
  std::string body;
};

// A log server on one loopback port. It listens only when told to, and can stop listening
// and listen on the same port again.
class LogServer {
 public:
  LogServer() {
    ReservedPort reserved;  // only to learn a free port
    port_ = reserved.port();
    reserved.release();
    bind_port();
  }
  ~LogServer() { stop_listening(); }
  int port() const { return port_; }
  void listen() { ASSERT_EQ(::listen(fd_, 16), 0); }
  void stop_listening() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void listen_again() {
    bind_port();
    listen();
  }
  // The next connection (the writer retries about once a second).
  std::unique_ptr<VeskStream> accept() {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, 60000) != 1) return nullptr;  // a hang guard
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0) return nullptr;
    auto stream = std::make_unique<VeskStream>();
    stream->incoming_stream(VeskInetAddr(peer), fd, nullptr);
    return stream;
  }
  static Record next(VeskStream* stream) {
    VeskNetMsg msg;
    int rc = msg.marsh_receive(stream, 60000);  // a hang guard
    AceAttach arena;
    return {rc, msg.type, std::string(msg.compact_string(&arena), msg.get_length())};
  }

 private:
  void bind_port() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  }
  int fd_ = -1;
  int port_ = -1;
};

void expect_record(VeskStream* stream, int type, const std::string& body) {
  Record r = LogServer::next(stream);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.type, type) << r.body;
  EXPECT_EQ(r.body, body);
}

class NetWriterTest : public ::testing::Test {
 protected:
  std::string fallback() const { return read_text(dir.file("app.log")); }
  std::unique_ptr<VeskNetWriter> make(int ring) {
    return std::make_unique<VeskNetWriter>("127.0.0.1", server.port(), "app.log",
                                           dir.path().c_str(), ring);
  }
  TempDir dir;
  LogServer server;
};

TEST_F(NetWriterTest, KeepsLinesWhileDownAndReplaysTheRingOnceTheServerListens) {
  auto writer = make(3);
  EXPECT_FALSE(writer->is_connected());
  EXPECT_TRUE(writer->has_thread());
  for (int i = 1; i <= 5; ++i) writer->print(("line " + std::to_string(i) + "\n").c_str());
  EXPECT_EQ(fallback(), "line 1\nline 2\nline 3\nline 4\nline 5\n");
  EXPECT_EQ(writer->ring_lines(), (std::vector<std::string>{"line 3\n", "line 4\n", "line 5\n"}));

  server.listen();
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  expect_record(conn.get(), 1, "1\tapp.log");
  expect_record(conn.get(), 15, "3\tline 3\n");
  expect_record(conn.get(), 15, "3\tline 4\n");
  expect_record(conn.get(), 15, "3\tline 5\n");
  ASSERT_TRUE(eventually([&] { return writer->is_connected(); }));
  EXPECT_TRUE(writer->ring_lines().empty());
  writer->print("line 6\n");
  expect_record(conn.get(), 0, "3\tline 6\n");
  // Connected, the fallback file is closed and gets nothing.
  EXPECT_EQ(fallback(), "line 1\nline 2\nline 3\nline 4\nline 5\n");
  // The watch of a quiet connection ends with the writer (else the reset would not return).
  writer.reset();
}

TEST_F(NetWriterTest, RingOfZeroReplaysNothing) {
  auto writer = make(0);
  writer->print("only in the file\n");
  EXPECT_TRUE(writer->ring_lines().empty());
  server.listen();
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  expect_record(conn.get(), 1, "1\tapp.log");
  ASSERT_TRUE(eventually([&] { return writer->is_connected(); }));
  writer->print("sent\n");
  expect_record(conn.get(), 0, "3\tsent\n");
  EXPECT_EQ(fallback(), "only in the file\n");
}

TEST_F(NetWriterTest, ServerCloseReopensTheFileAndReconnectsAnnouncingAgain) {
  server.listen();
  auto writer = make(4);
  ASSERT_TRUE(writer->is_connected()) << "connected at construction";
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  expect_record(conn.get(), 1, "1\tapp.log");
  writer->print("first\n");
  expect_record(conn.get(), 0, "3\tfirst\n");

  server.stop_listening();
  conn.reset();
  ASSERT_TRUE(eventually([&] { return !writer->is_connected(); }));
  writer->print("while down 1\n");
  writer->print("while down 2\n");
  EXPECT_EQ(fallback(), "while down 1\nwhile down 2\n");

  server.listen_again();
  conn = server.accept();
  ASSERT_TRUE(conn);
  expect_record(conn.get(), 1, "1\tapp.log");
  expect_record(conn.get(), 15, "3\twhile down 1\n");
  expect_record(conn.get(), 15, "3\twhile down 2\n");
  ASSERT_TRUE(eventually([&] { return writer->is_connected(); }));
  writer->print("after\n");
  expect_record(conn.get(), 0, "3\tafter\n");
}

TEST_F(NetWriterTest, LinesAfterTheStopAreDropped) {
  auto writer = make(2);
  writer->print("before\n");
  writer->stop();
  writer->print("after\n");
  EXPECT_EQ(fallback(), "before\n");
  EXPECT_EQ(writer->ring_lines(), std::vector<std::string>{"before\n"});
  // A thread waiting between attempts ends with the writer.
  writer.reset();
}

// A host without an IPv4 address, and a name under the reserved domain that never resolves.
TEST(VeskNetWriter, HostWithoutIPv4AddressWritesOnlyTheFallbackFile) {
  for (const char* host : {"::1", "logs.example.invalid", "INVALID."}) {
    SCOPED_TRACE(host);
    TempDir dir;
    VeskNetWriter writer(host, 4000, "app.log", dir.path().c_str(), 3);
    EXPECT_FALSE(writer.has_thread());
    EXPECT_FALSE(writer.is_connected());
    writer.print("local\n");
    EXPECT_EQ(read_text(dir.file("app.log")), "local\n");
    EXPECT_TRUE(writer.ring_lines().empty());
  }

  // A host without an address and no directory: the line goes nowhere, and nothing is kept.
  VeskNetWriter no_file("::1", 4000, "app.log", "", 3);
  no_file.print("nowhere\n");
  EXPECT_TRUE(no_file.ring_lines().empty());
}

// Without a directory there is no fallback file: while the server is down the lines only go to
// the ring, the newest ones kept, and no file appears where a directory would have been.
TEST(VeskNetWriter, WithoutADirectoryLinesOnlyGoToTheRing) {
  ReservedPort nobody;
  TempDir cwd;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  {
    VeskNetWriter writer("127.0.0.1", nobody.port(), "app.log", "", 2);
    EXPECT_FALSE(writer.is_connected());
    for (const char* line : {"one\n", "two\n", "three\n"}) writer.print(line);
    EXPECT_EQ(writer.ring_lines(), (std::vector<std::string>{"two\n", "three\n"}));
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  std::filesystem::current_path(before);
}

// Records "sent" by a writer whose server never listens and whose thread has ended, failing
// at a chosen send.
class ScriptedWriter : public VeskNetWriter {
 public:
  ScriptedWriter(int ring, int fail_at, int port)
      : VeskNetWriter("127.0.0.1", port, "svc", nullptr, ring), fail_at_(fail_at) {
    stop();
    EXPECT_TRUE(eventually([this] { return !has_thread(); }));
  }
  std::vector<std::string> sent;
  int fail_at_;

 protected:
  int send_record(int type, int value, const char* text) override {
    if (static_cast<int>(sent.size()) + 1 == fail_at_) {
      fail_at_ = 0;
      return -1;
    }
    sent.push_back(std::to_string(type) + ":" + std::to_string(value) + "\t" + text);
    return 0;
  }
};

// The ring gives up nothing it could not send, and keeps its order across failures.
TEST(VeskNetWriter, FailedReplayKeepsTheUnsentLinesInOrder) {
  struct Case {
    int ring, lines, fail_at;  // fail_at counts sends from 1 (the announcement)
  };
  const Case cases[] = {{3, 5, 1}, {3, 5, 2}, {3, 5, 3}, {3, 5, 4}, {4, 2, 2},
                        {4, 2, 3}, {5, 4, 3}, {1, 3, 2}, {3, 3, 4}, {3, 5, 0}};
  ReservedPort nobody;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ring << " " << c.lines << " " << c.fail_at);
    ScriptedWriter writer(c.ring, c.fail_at, nobody.port());
    std::vector<std::string> expected;
    for (int i = 1; i <= c.lines; ++i) {
      std::string line = "L" + std::to_string(i);
      writer.save(line.c_str());
      expected.push_back(line);
    }
    if (c.lines > c.ring) expected.erase(expected.begin(), expected.end() - c.ring);
    int rc = writer.send_start();
    EXPECT_EQ(rc, c.fail_at > 0 && c.fail_at <= static_cast<int>(expected.size()) + 1 ? -1 : 0);
    // What was replayed plus what is left is the ring's content, in order.
    std::vector<std::string> replayed;
    for (size_t i = 1; i < writer.sent.size(); ++i) replayed.push_back(writer.sent[i].substr(5));
    std::vector<std::string> all = replayed;
    for (const auto& l : writer.ring_lines()) all.push_back(l);
    EXPECT_EQ(all, expected);
    // A later line goes behind the kept ones, and the next connect sends them all.
    writer.save("late");
    expected.push_back("late");
    if (static_cast<int>(expected.size()) - static_cast<int>(replayed.size()) > c.ring)
      expected.erase(expected.begin() + replayed.size());  // the oldest kept line gave way
    writer.sent.clear();
    EXPECT_EQ(writer.send_start(), 0);
    ASSERT_GE(writer.sent.size(), 1u);
    EXPECT_EQ(writer.sent[0], "1:1\tsvc");
    for (size_t i = 1; i < writer.sent.size(); ++i) replayed.push_back(writer.sent[i].substr(5));
    EXPECT_EQ(replayed, expected);
    EXPECT_TRUE(writer.ring_lines().empty());
  }
}

TEST(VeskNetWriter, ProcessLogSendsItsLinesToTheServer) {
  TempDir dir;
  LogServer server;
  server.listen();
  VeskLog log;
  ASSERT_EQ(log.init("127.0.0.1", server.port(), "svc.log", dir.path().c_str(), 3, 0), 0);
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  expect_record(conn.get(), 1, "1\tsvc.log");
  log.iprintf("hello %d\n", 42);
  Record r = LogServer::next(conn.get());
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.body.substr(0, 8), "3\tINFO [") << r.body;
  EXPECT_EQ(r.body.substr(r.body.size() - 9), "hello 42\n") << r.body;
  EXPECT_EQ(log.destroy(), 0);
}

std::atomic<VeskNetWriter*> last_made{nullptr};

// The process log's network writer factory, keeping the writer it made in view.
std::unique_ptr<VeskStreamWriter> watched_writer(const char* host, int port, const char* name,
                                                 const char* directory, int ring_size) {
  auto writer = std::make_unique<VeskNetWriter>(host, port, name, directory, ring_size);
  last_made = writer.get();
  return writer;
}

// A host that routes the default reporter into the process log through a logging thread of its
// own, and waits for each forwarded line. The wait is bounded (a deadlock then fails the test
// instead of hanging it), and its caller is held until the forward is done, as a real deadlock
// would hold it. With `after_stop` a line is forwarded only once the writer has begun to close,
// so the forward meets `VeskLog::destroy` in progress.
class RoutingHost : public AceReporter {
 public:
  explicit RoutingHost(bool after_stop) : after_stop_(after_stop), previous_(use_default()) {
    set_as_default();
  }
  ~RoutingHost() override {
    previous_->set_as_default();
    for (auto& done : pending_) done.wait();
  }
  int report_func(const char* text) override { return forward(text); }
  int event_func(const char* text, const char*) override { return forward(text); }

  std::atomic<int> reached{0};
  std::atomic<int> forwarded{0};
  std::atomic<int> stuck{0};

 private:
  int forward(const char* text) {
    ++reached;
    if (after_stop_) {
      // The writer cannot be gone: its destructor waits for the thread that is in here.
      EXPECT_TRUE(
          eventually([] { return last_made.load()->stopping(); }, std::chrono::seconds(60)));
    }
    std::string line = text;
    auto done = std::async(std::launch::async,
                           [line] { VeskLog::instance()->wprintf("host: %s", line.c_str()); });
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
      ++forwarded;
    } else {
      ++stuck;
    }
    std::lock_guard<std::mutex> held(pending_mutex_);
    pending_.push_back(std::move(done));
    return 0;
  }
  bool after_stop_;
  AceReporter* previous_;
  std::mutex pending_mutex_;
  std::vector<std::future<void>> pending_;
};

// The fallback file cannot be reopened after the server went away, and the warning about it
// travels through the host back into the process log: while other lines are written, and while
// the log closes the writer.
TEST(VeskNetWriter, WarningsRoutedIntoTheProcessLogNeverDeadlock) {
  VeskLog::set_net_writer_factory(watched_writer);
  for (bool during_destroy : {false, true}) {
    SCOPED_TRACE(during_destroy ? "during destroy" : "while writing");
    TempDir dir;
    LogServer server;
    server.listen();
    RoutingHost host(during_destroy);
    VeskLog* log = VeskLog::instance();
    ASSERT_EQ(log->init("127.0.0.1", server.port(), "app.log", dir.path().c_str(), 4, 0), 0);
    auto conn = server.accept();
    ASSERT_TRUE(conn);
    expect_record(conn.get(), 1, "1\tapp.log");
    ASSERT_TRUE(last_made.load()->is_connected());
    // Connected, the fallback file is closed; a directory in its place makes the reopen fail.
    std::filesystem::remove(dir.file("app.log"));
    std::filesystem::create_directory(dir.file("app.log"));
    server.stop_listening();
    conn.reset();

    ASSERT_TRUE(eventually([&] { return host.reached > 0; }, std::chrono::seconds(60)));
    if (!during_destroy) {
      ASSERT_TRUE(
          eventually([&] { return host.forwarded + host.stuck > 0; }, std::chrono::seconds(60)));
      log->iprintf("a line of the host's own\n");
    }
    EXPECT_EQ(log->destroy(), 0);
    EXPECT_EQ(host.stuck, 0) << "a forwarded line waited for a lock the writer held";
    EXPECT_GE(host.forwarded, 1);
  }
  reset_process_log();
}

}  // namespace
