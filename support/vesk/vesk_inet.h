#pragma once
// Blocking IPv4 TCP connections of the OS layer: `VeskInetAddr` resolves a host and port,
// `VeskStream` connects, waits for input and moves text messages or exact byte counts, and
// `VeskAcceptor` listens and accepts connections into streams. Every wait is cut into slices of
// at most one second, so a `VeskStopCond` attached to a stream or acceptor ends it.
//
// Single-descriptor waits use poll(), so descriptors of any number can be waited on.
//
// A listening socket accepts any peer that reaches it: who may talk to a server is the host's
// concern. Bind to the loopback address (`VeskAcceptor::init` with an address) when only local
// peers should reach it.

#include <netinet/in.h>

#include <cstdint>
#include <optional>

class AceAttach;
class AceString;
class VeskStopCond;

// Both return 0 and do nothing on this platform.
int vesk_init_network();
int vesk_close_network();

// One wait of up to `timeout_ms` for input (or end of stream, or an error condition) on `fd`:
// positive when readable, 0 on time-out, -1 on a wait error (written to the log unless the wait
// was interrupted).
[[nodiscard]] int readable_timeout(int64_t fd, int timeout_ms);

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskInetAddr {
 public:
  // All-zero: no family.
  VeskInetAddr();
  // All-zero for port 0; the any-address for a null host; otherwise the first IPv4 address of
  // the resolved host (all-zero when it has none).
  VeskInetAddr(int port, const char* host);
  explicit VeskInetAddr(const sockaddr_in& address);
  VeskInetAddr(const VeskInetAddr& other) = default;
  VeskInetAddr& operator=(const VeskInetAddr& other) = default;
  ~VeskInetAddr() = default;

  // The any-address with `port`; 0.
  int init(int port);
  // The first IPv4 address of `host` with `port`: 0; -1 for a null host or a host without an
  // IPv4 address (the address is then unchanged). Names under the reserved domain "invalid"
  // are refused without a lookup.
  [[nodiscard]] int init(int port, const char* host);

  // In host byte order.
  [[nodiscard]] int get_port_number() const;
  // Dotted decimal, in `arena`.
  [[nodiscard]] char* get_host_ip(AceAttach* arena) const;

  const sockaddr_in& sockaddr() const { return addr_; }
  bool has_family() const { return addr_.sin_family == AF_INET; }

 private:
  sockaddr_in addr_;
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskStream {
 public:
  // Largest byte count of one `read_n`, `write` or `write_n`.
  static constexpr int kSizeLimit = 0x7FFFFF;
  // `read` gives up on a message that has grown past this many bytes without its empty line.
  static constexpr int kReadCap = 1 << 20;
  // Result codes besides 0 and -1.
  static constexpr int kTimeout = -2;
  static constexpr int kStopped = -3;
  static constexpr int kTooLong = -4;
  static constexpr int kPeerClosed = -6;

  // Closed; `stop` (not owned) may be null.
  explicit VeskStream(VeskStopCond* stop = nullptr);
  // Closes the descriptor unless the stream only borrows it.
  ~VeskStream();
  VeskStream(const VeskStream&) = delete;
  VeskStream& operator=(const VeskStream&) = delete;

  // Adopts an accepted connection: the peer's address, the descriptor, and `stop` when the
  // stream has no stop condition yet.
  void incoming_stream(const VeskInetAddr& peer, int64_t fd, VeskStopCond* stop);
  // Uses `fd` without owning it.
  void virtual_stream(int64_t fd);
  void set_print_info(int flag) { print_info_ = flag; }

  // Connects to `address` at once (send delay off): 0 or -1 (the stream is then closed).
  [[nodiscard]] int connect(const VeskInetAddr& address);
  // Connects within `limit_ms` milliseconds (a limit of 0 or less: the plain connect); with
  // `verbose` the reason of a failure is written too. 0 or -1 (the stream is then closed).
  [[nodiscard]] int connect(const VeskInetAddr& address, int limit_ms, int verbose);
  // Starts a connect: 0 when connected at once, 1 while in progress, -1 on failure.
  [[nodiscard]] int async_connect(const VeskInetAddr& address);
  // The close call's result, 0 when already closed.
  int close();
  // Sets (nonzero) or clears non-blocking mode, keeping the other status flags; 0.
  int no_blocking(int flag);

  // Waits up to `limit_ms` (0: no limit) for input, in slices of at most one second: positive
  // when readable, -2 time limit (or a negative limit), -3 stopped, -1 wait error.
  [[nodiscard]] int wait_read(int limit_ms);
  // Appends one text message ending in an empty line to `text`. CR, LF and CR LF each become
  // one LF, zero bytes are dropped, and bytes behind the empty line in the same block are
  // discarded. 0; -1 no descriptor, peer closed or receive error; -4 when more than kReadCap
  // bytes arrived without the empty line; or a negative `wait_read` result.
  [[nodiscard]] int read(AceString* text, int limit_ms);
  // Reads exactly `size` bytes: the count; 0 for size 0; -4 for a size outside 0..kSizeLimit;
  // -1 no descriptor or receive error; -6 peer closed; or a negative `wait_read` result. With
  // `received`, the bytes that had arrived when it returned (all of them on success).
  [[nodiscard]] int read_n(void* buffer, int size, int limit_ms, int* received = nullptr);
  // Sends every byte: the byte count of the last send call; 0 for nothing to send; -4 beyond
  // kSizeLimit (nothing sent); -1 no descriptor or a failed send.
  [[nodiscard]] int write(AceString* text);
  [[nodiscard]] int write_n(const void* data, int length);

  // The peer's port, -1 without an address.
  [[nodiscard]] int get_port_number() const;
  // The peer's dotted address in `arena`, null without an address.
  [[nodiscard]] char* get_host_ip(AceAttach* arena) const;

  int64_t descriptor() const { return fd_; }
  VeskStopCond* stop_cond() const { return stop_; }

 private:
  // A new IPv4 stream socket in fd_, the error line written on failure: 0 or -1.
  [[nodiscard]] int open_socket(int verbose);
  int fail_connect();
  // `read_n`, counting the arrived bytes in `total` as they come.
  [[nodiscard]] int read_exactly(void* buffer, int size, int limit_ms, int* total);

  int64_t fd_ = -1;
  VeskStopCond* stop_ = nullptr;
  int32_t print_info_ = 1;
  uint8_t virtual_ = 0;
  // The peer of the last connect or accept. Kept as a copy: the caller's address may go first.
  std::optional<VeskInetAddr> address_;
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskAcceptor {
 public:
  static constexpr int kBacklog = 128;

  VeskAcceptor() = default;
  ~VeskAcceptor();
  VeskAcceptor(const VeskAcceptor&) = delete;
  VeskAcceptor& operator=(const VeskAcceptor&) = delete;

  // Listens on `address` (close-on-exec, address reuse, backlog 128); `stop` is stored even
  // when null. 0; -1 when the socket cannot be made, bound or set listening (no descriptor).
  [[nodiscard]] int init(const VeskInetAddr& address, VeskStopCond* stop);
  // Listens on every interface at `port` (port 0: any free port); `stop` is stored only when
  // not null.
  [[nodiscard]] int init(int port, VeskStopCond* stop);
  // Waits up to `limit_ms` (0: no limit) for a connection, in slices of at most one second, and
  // accepts it into `stream` (send delay off, blocking): 0; -1 negative limit, time limit, wait
  // or accept error; -2 stopped (checked after every slice, so also with a connection waiting).
  [[nodiscard]] int accept(VeskStream* stream, int limit_ms);
  // Closes the listening socket; the close call's result, 0 when none.
  int close();

  // The port actually listened on (useful after port 0); -1 without a socket.
  [[nodiscard]] int get_port_number() const;
  int64_t descriptor() const { return fd_; }

 private:
  int64_t fd_ = -1;
  VeskInetAddr address_;
  VeskStopCond* stop_ = nullptr;
};
