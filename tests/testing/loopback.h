#pragma once
// Loopback endpoints for tests of the network classes: a listening acceptor on 127.0.0.1 at a
// free port, a connected stream pair, a reserved port where nothing listens yet, and a
// record-preserving socket pair for exact control over what one receive call returns.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/vesk/vesk_inet.h"

inline VeskInetAddr loopback_addr(int port) {
  VeskInetAddr address;
  EXPECT_EQ(address.init(port, "127.0.0.1"), 0);
  return address;
}

// Listens on 127.0.0.1 at a port the system picks.
struct LoopbackServer {
  explicit LoopbackServer(VeskStopCond* stop = nullptr) {
    EXPECT_EQ(acceptor.init(loopback_addr(0), stop), 0);
    port = acceptor.get_port_number();
    address = loopback_addr(port);
  }
  VeskAcceptor acceptor;
  int port = -1;
  VeskInetAddr address;
};

// A client stream connected to a server stream over loopback.
struct StreamPair {
  StreamPair() {
    EXPECT_EQ(client.connect(server.address), 0);
    EXPECT_EQ(server.acceptor.accept(&peer, 5000), 0);
  }
  LoopbackServer server;
  VeskStream client;
  VeskStream peer;
};

// A loopback port bound without listening: connects to it are refused until `listen`.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
  }
  ~ReservedPort() { release(); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return port_; }
  VeskInetAddr address() const { return loopback_addr(port_); }
  // Starts listening; the descriptor then serves as an acceptor's.
  void listen() { EXPECT_EQ(::listen(fd_, 16), 0); }
  int fd() const { return fd_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Two connected sockets that keep message boundaries: every receive call returns exactly one
// of the other side's sends.
struct RecordPair {
  RecordPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd), 0); }
  ~RecordPair() {
    close_writer();
    if (fd[0] >= 0) ::close(fd[0]);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};  // fd[0] is read through a borrowed stream, fd[1] written by the test
};

inline long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}
