/*
 * Provides IPv4 addresses, TCP streams and a listening acceptor over the socket calls. An acceptor
 * waits for a connection and hands its descriptor to a stream, which owns it from then on; a
 * stream can also connect by itself or borrow a descriptor. Reading and accepting wait in slices,
 * so that a stop condition set by another thread is noticed between them. A descriptor below 0
 * marks a closed object, and opening anew closes the old descriptor first.
 */
#include "support/vesk/vesk_inet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_log.h"
#include "support/vesk/vesk_stop_cond.h"

namespace {

// Waits are cut into slices of this length so that a stop condition is seen.
constexpr int kSliceMs = 1000;

VeskLog* log() {
  return VeskLog::instance();
}

const char* error_text(int err, char* buffer, size_t size) {
  return ace_strerror(err, buffer, size);
}

// Small writes go out at once instead of being held back to be joined. The result is ignored, as a
// refusal costs only speed.
void set_no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Limits of 0 stand for waiting without end and get full slices: 300 gives 300, 2500 gives 1000, 0
// gives 1000.
int slice_of(int limit_ms) {
  return limit_ms > 0 ? std::min(limit_ms, kSliceMs) : kSliceMs;
}

// Names under the reserved top-level domain "invalid" never resolve: they are refused here,
// without asking a name server.
bool is_reserved_invalid(const char* host) {
  static constexpr char kInvalid[] = "invalid";
  constexpr size_t n = sizeof kInvalid - 1;
  size_t len = std::strlen(host);
  while (len > 0 && host[len - 1] == '.') --len;  // a fully qualified name ends in '.'
  if (len < n || strncasecmp(host + len - n, kInvalid, n) != 0) return false;
  // The suffix must be a whole label: "db.invalid." and "invalid" match, but "notinvalid" does
  // not, since the letter before the suffix is no dot.
  return len == n || host[len - n - 1] == '.';
}

}  // namespace

int vesk_init_network() {
  return 0;
}
int vesk_close_network() {
  return 0;
}

// Above 0 when a read will not block, which includes a hang-up or socket error that the following
// recv() then reports; 0 when the time ran out; -1 on failure. An interrupting signal also gives
// -1, but without a log line.
int readable_timeout(int64_t fd, int timeout_ms) {
  pollfd entry{static_cast<int>(fd), POLLIN, 0};
  int rc = poll(&entry, 1, timeout_ms);
  if (rc < 0 && errno != EINTR) {
    int err = errno;
    char text[256];
    log()->eprintf("ERROR SELECT READABLE (socket %llu, timeout %d): %s\n",
                   static_cast<unsigned long long>(fd), timeout_ms,
                   error_text(err, text, sizeof text));
  }
  return rc;
}

// ---- VeskInetAddr ----

VeskInetAddr::VeskInetAddr() {
  std::memset(&addr_, 0, sizeof addr_);
}

VeskInetAddr::VeskInetAddr(int port, const char* host) : VeskInetAddr() {
  // Port 0 leaves the address all-zero whatever the host is, and no name is looked up.
  if (port == 0) return;
  // A host without an IPv4 address leaves the address all-zero, as documented.
  if (!host) {
    (void)init(port);
  } else {
    (void)init(port, host);
  }
}

VeskInetAddr::VeskInetAddr(const sockaddr_in& address) : addr_(address) {}

int VeskInetAddr::init(int port) {
  std::memset(&addr_, 0, sizeof addr_);
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(static_cast<uint16_t>(port));
  addr_.sin_addr.s_addr = htonl(INADDR_ANY);
  return 0;
}

int VeskInetAddr::init(int port, const char* host) {
  if (!host || is_reserved_invalid(host)) return -1;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return -1;
  int rc = -1;
  for (addrinfo* at = found; at; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addrlen < sizeof(sockaddr_in)) continue;
    // The member is written only when an address was found, so a failed lookup leaves the earlier
    // address in place. The port is set after the copy, because the lookup was given no service
    // and the copy would overwrite it.
    std::memcpy(&addr_, at->ai_addr, sizeof addr_);
    addr_.sin_port = htons(static_cast<uint16_t>(port));
    rc = 0;
    break;
  }
  freeaddrinfo(found);
  return rc;
}

int VeskInetAddr::get_port_number() const {
  return ntohs(addr_.sin_port);
}

char* VeskInetAddr::get_host_ip(AceAttach* arena) const {
  if (!arena) return nullptr;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &addr_.sin_addr, text, sizeof text)) return nullptr;
  return arena->attach(text);
}

// ---- VeskStream ----

VeskStream::VeskStream(VeskStopCond* stop) : stop_(stop) {}

VeskStream::~VeskStream() {
  close();
}

// Takes ownership of the descriptor: virtual_ is 0, so close() really closes it. A stop condition
// the stream already has takes precedence over the one passed in.
void VeskStream::incoming_stream(const VeskInetAddr& peer, int64_t fd, VeskStopCond* stop) {
  close();
  address_ = peer;
  fd_ = fd;
  virtual_ = 0;
  if (!stop_) stop_ = stop;
}

void VeskStream::virtual_stream(int64_t fd) {
  close();
  fd_ = fd;
  virtual_ = 1;
}

int VeskStream::open_socket(int verbose) {
  close();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    int err = errno;
    log()->eprintf("Error in socket connect, socket handle is null\n");
    if (verbose) {
      char text[256];
      log()->eprintf("%s\n", error_text(err, text, sizeof text));
    }
    return -1;
  }
  fd_ = fd;
  virtual_ = 0;
  return 0;
}

// Closes the half-made socket, so after a failed connect the stream is closed and not left in an
// unclear state.
int VeskStream::fail_connect() {
  close();
  return -1;
}

int VeskStream::connect(const VeskInetAddr& address) {
  if (open_socket(0) < 0) return -1;
  address_ = address;
  set_no_delay(static_cast<int>(fd_));
  const sockaddr_in& to = address.sockaddr();
  if (::connect(static_cast<int>(fd_), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
    return 0;
  return fail_connect();
}

int VeskStream::connect(const VeskInetAddr& address, int limit_ms, int verbose) {
  // Without a positive limit the blocking variant is used, and the system decides how long an
  // attempt may take.
  if (limit_ms <= 0) return connect(address);
  if (open_socket(verbose) < 0) return -1;
  address_ = address;
  int fd = static_cast<int>(fd_);
  int flags = fcntl(fd, F_GETFL);
  // A non-blocking connect returns at once with EINPROGRESS, which lets poll() enforce the limit.
  // The old flags are put back on success; on failure the socket is closed, so there is nothing to
  // restore.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const sockaddr_in& to = address.sockaddr();
  char text[256];
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    fcntl(fd, F_SETFL, flags);
    return 0;
  }
  if (errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    int rc = poll(&entry, 1, limit_ms);
    if (rc > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      // Writable means only that the attempt is over, not that it succeeded. SO_ERROR tells the
      // outcome, for example ECONNREFUSED.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      if (err == 0) {
        fcntl(fd, F_SETFL, flags);
        return 0;
      }
      if (verbose) log()->eprintf("%s\n", error_text(err, text, sizeof text));
    } else if (rc == 0) {
      if (verbose) log()->eprintf("Timeout while connect\n");
    } else if (verbose) {
      int err = errno;
      log()->eprintf("Error in select: %s\n", error_text(err, text, sizeof text));
    }
  } else if (verbose) {
    int err = errno;
    log()->eprintf("%s\n", error_text(err, text, sizeof text));
  }
  return fail_connect();
}

int VeskStream::async_connect(const VeskInetAddr& address) {
  if (open_socket(0) < 0) return -1;
  int fd = static_cast<int>(fd_);
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const sockaddr_in& to = address.sockaddr();
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // Kept before fcntl() can overwrite errno; the choice between "under way" and "failed" depends
  // on it.
  int err = errno;
  fcntl(fd, F_SETFL, flags);
  if (rc == 0) return 0;
  // 1 means the attempt goes on in the kernel. The socket is already blocking again, so the caller
  // has to wait for writability before relying on the connection.
  if (err == EINPROGRESS) return 1;
  return fail_connect();
}

// Can be called repeatedly: the descriptor is forgotten on the first call and later ones return 0.
// The destructor relies on this after an explicit close.
int VeskStream::close() {
  if (fd_ < 0) return 0;
  // A borrowed descriptor belongs to someone else: only forget it.
  int rc = virtual_ ? 0 : ::close(static_cast<int>(fd_));
  fd_ = -1;
  virtual_ = 0;
  return rc;
}

int VeskStream::no_blocking(int flag) {
  int fd = static_cast<int>(fd_);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  fcntl(fd, F_SETFL, flag ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
  return 0;
}

// A limit of 0 waits until data, an error or a stop. A limit of 2500 is waited as 1000, 1000 and
// 500.
int VeskStream::wait_read(int limit_ms) {
  if (limit_ms < 0) return kTimeout;
  // poll() ignores a negative descriptor, so a closed stream would wait forever.
  if (fd_ < 0) return -1;
  int left = limit_ms;
  for (;;) {
    int rc = readable_timeout(fd_, slice_of(left));
    if (rc > 0) return rc;
    if (rc < 0) return -1;
    // Asked before the limit is checked, so a stop during the last slice is reported as kStopped
    // and not as a timeout.
    if (stop_ && stop_->get()) return kStopped;
    if (left > 0) {
      // Returning at exactly one slice keeps the remainder from ever reaching 0 by subtraction,
      // which would mean waiting without end.
      if (left <= kSliceMs) return kTimeout;
      left -= kSliceMs;
    }
  }
}

// Reads a text message up to and including its first empty line, turning CR LF and single CR into
// LF. "A: 1\r\n\r\n" is stored as "A: 1\n\n" and gives 0. The limit applies to each wait, not to
// the whole message, and blocks received before a failure stay in the text.
int VeskStream::read(AceString* text, int limit_ms) {
  if (fd_ < 0) {
    log()->eprintf("Socket handle invalid!\n");
    return -1;
  }
  if (!text) return -1;
  int capacity = 1024;
  if (!text->reserve(capacity)) return ACE_ERROR("text->reserve(capacity)", -1, -1);
  int stored = 0;  // bytes this call appended
  // The compaction state runs across blocks: an empty line or a CR LF may be split.
  bool line_start = true;
  bool after_cr = false;
  for (;;) {
    int room = 0;
    char* buffer = text->get_buffer(&room);
    if (!buffer || room <= 0) {
      // No room left: the reserve is doubled, from 1024 to 2048 and on. The buffer is asked for
      // again, because growing may move it.
      capacity *= 2;
      if (!text->reserve(capacity)) return ACE_ERROR("text->reserve(capacity)", -1, -1);
      buffer = text->get_buffer(&room);
    }
    int rc = wait_read(limit_ms);
    if (rc < 0) return rc;
    ssize_t got = recv(static_cast<int>(fd_), buffer, room, 0);
    if (got == 0) {
      if (print_info_ == 1) {
        log()->iprintf("Peer disconnected in read after %d bytes\n", text->length);
        AceAttach arena;
        log()->dprintf("Read: '%s'\n", text->string(&arena));
      }
      return -1;
    }
    if (got < 0) {
      int err = errno;
      char etext[256];
      log()->eprintf("Error in socket read: %s\n", error_text(err, etext, sizeof etext));
      return -1;
    }
    // Compacted in place: the write position never passes the read position.
    int out = 0;
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[i];
      // Dropped before the CR state is touched, so CR, NUL, LF still counts as one line end.
      if (c == '\0') continue;
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (after_cr) c = '\n';
      buffer[out++] = c;
      if (c != '\n') {
        line_start = false;
      } else if (line_start) {
        // The rest of the block lies behind the message.
        if (text->claim(out) < 0) return ACE_ERROR("text->claim(out)", -1, -1);
        return 0;
      } else {
        line_start = true;
      }
    }
    // Only the compacted bytes are claimed; what lies behind them in the buffer is overwritten by
    // the next block.
    if (text->claim(out) < 0) return ACE_ERROR("text->claim(out)", -1, -1);
    stored += out;
    // Counts what this call stored after compaction, not text that was there before. The check
    // follows the claim, so the text keeps the block that went over the cap.
    if (stored > kReadCap) {
      log()->eprintf("Error in socket read, message too long: %d > %d \n", stored, kReadCap);
      return kTooLong;
    }
  }
}

int VeskStream::read_n(void* buffer, int size, int limit_ms, int* received) {
  int total = 0;
  int rc = read_exactly(buffer, size, limit_ms, &total);
  // Set on failure as well: if 10 bytes are wanted and the peer closes after 4, the result is
  // kPeerClosed and received is 4.
  if (received) *received = total;
  return rc;
}

// The caller must pass a total of 0, as it is both the write offset and the loop's counter. The
// limit starts anew with each wait, so a slow but steady peer can take longer than it overall.
int VeskStream::read_exactly(void* buffer, int size, int limit_ms, int* total) {
  if (size < 0 || size > kSizeLimit) return kTooLong;
  if (fd_ < 0) return -1;
  if (size == 0) return 0;
  char* at = static_cast<char*>(buffer);
  while (*total < size) {
    int rc = wait_read(limit_ms);
    if (rc < 0) return rc;
    ssize_t got = recv(static_cast<int>(fd_), at + *total, size - *total, 0);
    if (got == 0) return kPeerClosed;
    if (got < 0) return -1;
    *total += static_cast<int>(got);
  }
  return *total;
}

int VeskStream::write(AceString* text) {
  if (!text) return -1;
  if (text->length > kSizeLimit) return kTooLong;
  if (fd_ < 0) return -1;
  if (text->length == 0) return 0;
  // Read before clean() is called. Inside one call the order of the arguments is not fixed, so a
  // length changed by clean() could otherwise be passed on.
  int length = text->length;
  return write_n(text->clean(), length);
}

int VeskStream::write_n(const void* data, int length) {
  if (length < 0 || length > kSizeLimit) return kTooLong;
  if (fd_ < 0) return -1;
  const char* at = static_cast<const char*>(data);
  int sent = 0;
  int last = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error result; without it SIGPIPE
    // would end the process by default.
    ssize_t n = send(static_cast<int>(fd_), at + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    sent += static_cast<int>(n);
    last = static_cast<int>(n);
  }
  // The size of the last send, not the total: 5000 bytes sent as 3000 and 2000 return 2000.
  // Success is therefore any result that is not negative.
  return last;
}

int VeskStream::get_port_number() const {
  return address_ ? address_->get_port_number() : -1;
}

char* VeskStream::get_host_ip(AceAttach* arena) const {
  return address_ ? address_->get_host_ip(arena) : nullptr;
}

// ---- VeskAcceptor ----

VeskAcceptor::~VeskAcceptor() {
  close();
}

int VeskAcceptor::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(static_cast<int>(fd_));
  fd_ = -1;
  return rc;
}

int VeskAcceptor::init(const VeskInetAddr& address, VeskStopCond* stop) {
  close();
  address_ = address;
  stop_ = stop;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Has to precede bind(): it allows the port to be taken again while connections of an earlier
  // listener are still winding down.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in& at = address_.sockaddr();
  // The descriptor is still local here, so it must be closed on failure; fd_ is set only once the
  // socket listens.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) < 0 || listen(fd, kBacklog) < 0) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  return 0;
}

int VeskAcceptor::init(int port, VeskStopCond* stop) {
  VeskInetAddr any;
  // With port 0 the address stays all-zero and the system chooses a free port, which
  // get_port_number() then reports.
  if (port != 0) any.init(port);
  // A null stop condition keeps the one from an earlier init, whereas the variant taking an
  // address replaces it even by null.
  return init(any, stop ? stop : stop_);
}

int VeskAcceptor::accept(VeskStream* stream, int limit_ms) {
  if (limit_ms < 0 || !stream || fd_ < 0) return -1;
  int left = limit_ms;
  for (;;) {
    int rc = readable_timeout(fd_, slice_of(left));
    // Tested before the poll result, so once stopped no waiting connection is accepted. The caller
    // can tell a stop (-2) from a timeout or an error (both -1).
    if (stop_ && stop_->get()) return -2;
    if (rc > 0) break;
    if (rc < 0) return -1;
    if (left > 0) {
      if (left <= kSliceMs) return -1;
      left -= kSliceMs;
    }
  }
  sockaddr_in peer;
  socklen_t len = sizeof peer;
  std::memset(&peer, 0, sizeof peer);
  int fd = ::accept(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&peer), &len);
  if (fd < 0) {
    int err = errno;
    char text[256];
    log()->eprintf("VeskAcceptor::accept: system error: '%s'\n",
                   error_text(err, text, sizeof text));
    return -1;
  }
  set_no_delay(fd);
  int flags = fcntl(fd, F_GETFL);
  // Streams expect a blocking socket: write_n() would take a full send buffer on a non-blocking
  // one for a failure.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  stream->incoming_stream(VeskInetAddr(peer), fd, stop_);
  return 0;
}

int VeskAcceptor::get_port_number() const {
  if (fd_ < 0) return -1;
  sockaddr_in at;
  socklen_t len = sizeof at;
  // The system is asked rather than the stored address, which still holds 0 when the port was left
  // to the system.
  if (getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&at), &len) < 0) return -1;
  return ntohs(at.sin_port);
}
