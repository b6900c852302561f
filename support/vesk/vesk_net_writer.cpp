#include "support/vesk/vesk_net_writer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_log.h"
#include "support/vesk/vesk_net_msg.h"
#include "support/vesk/vesk_reactor.h"
#include "support/vesk/vesk_thread_pool.h"

namespace {

// How long the reconnect thread watches a quiet connection before it looks at the stop again.
constexpr int kWatchMs = 150;
constexpr int kRetryMs = 1000;
// Slices of a connect attempt, so that a stop ends it.
constexpr int kConnectSliceMs = 100;

std::unique_ptr<VeskStreamWriter> make_net_writer(const char* host, int port, const char* file_name,
                                                  const char* directory, int ring_size) {
  return std::make_unique<VeskNetWriter>(host, port, file_name, directory, ring_size);
}

// The process log makes a network writer through this factory when it is given a host.
const bool registered = [] {
  VeskLog::set_net_writer_factory(make_net_writer);
  return true;
}();

}  // namespace

VeskNetWriter::VeskNetWriter(const char* host, int port, const char* name, const char* directory,
                             int ring_size) {
  if (name && *name) {
    name_ = name;
    if (directory && *directory)
      fallback_ = std::make_unique<VeskFileWriter>((std::string(directory) + "/" + name).c_str());
  }
  if (address_.init(port, host) < 0) return;  // no server: the fallback file only
  resolved_ = true;
  if (ring_size > 0) {
    capacity_ = ring_size;
    for (int i = 0; i < ring_size; ++i) ring_.push_back(std::make_unique<AceString>());
  }
  auto stream = std::make_unique<VeskStream>();
  if (stream->connect(address_, 1000, 0) == 0) {
    {
      VeskLocked held(send_mutex_);
      stream_ = std::move(stream);
    }
    VeskLocked state(state_mutex_);
    ++generation_;
    // A failed send keeps the unsent lines in the ring; the next send finds the connection gone.
    (void)send_start();
    connected_ = 1;
    if (fallback_) fallback_->close();
  }
  VeskThreadPool::globalInstance();
  {
    std::lock_guard<std::mutex> held(thread_mutex_);
    thread_running_ = true;
  }
  if (VeskThreadPool::dispatch(connect_thread, this, 0) == pthread_t{}) {
    std::lock_guard<std::mutex> held(thread_mutex_);
    thread_running_ = false;
  }
}

VeskNetWriter::~VeskNetWriter() {
  stop();
  {
    std::unique_lock<std::mutex> held(thread_mutex_);
    thread_done_.wait(held, [this] { return !thread_running_; });
  }
  close_stream();
  fallback_.reset();
}

void VeskNetWriter::stop() {
  stop_.set();
}

bool VeskNetWriter::stopping() {
  return stop_.get() != 0;
}

bool VeskNetWriter::is_connected() {
  VeskLocked state(state_mutex_);
  return connected_ == 1;
}

bool VeskNetWriter::has_thread() {
  std::lock_guard<std::mutex> held(thread_mutex_);
  return thread_running_;
}

std::vector<std::string> VeskNetWriter::ring_lines() {
  VeskLocked state(state_mutex_);
  std::vector<std::string> lines;
  AceAttach arena;
  for (int k = count_; k > 0; --k) {
    int slot = (next_ - k + capacity_) % capacity_;
    lines.emplace_back(ring_[slot]->string(&arena), ring_[slot]->length);
  }
  return lines;
}

int VeskNetWriter::send_record(int type, int value, const char* text) {
  VeskLocked held(send_mutex_);
  if (!stream_) return -1;
  VeskNetMsg msg;
  msg.type = type;
  msg.body().print("%d\t", value);
  msg.insert_tail(text);
  return msg.marsh_send(stream_.get());
}

void VeskNetWriter::store(const char* line) {
  if (capacity_ == 0) return;
  // A fresh string per line: the old line's memory goes with its slot.
  ring_[next_] = std::make_unique<AceString>();
  ring_[next_]->append(line);
  if (count_ < capacity_) ++count_;
  next_ = (next_ + 1) % capacity_;
}

void VeskNetWriter::save(const char* line) {
  if (fallback_) fallback_->print(line);
  store(line);
}

int VeskNetWriter::send_start() {
  if (send_record(kAnnounce, 1, name_.c_str()) < 0) return -1;
  while (count_ > 0) {
    int oldest = (next_ - count_ + capacity_) % capacity_;
    AceAttach arena;
    // On failure the unsent lines stay where they are, oldest first, for the next connect.
    if (send_record(kReplay, 3, ring_[oldest]->string(&arena)) < 0) return -1;
    ring_[oldest] = std::make_unique<AceString>();
    --count_;
  }
  next_ = 0;
  return 0;
}

int VeskNetWriter::print(const char* line) {
  if (!line) return 0;
  VeskLocked serial(print_mutex_);
  if (busy_ || stop_.get()) return 0;
  busy_ = 1;
  state_mutex_.lock();
  if (connected_) {
    uint64_t generation = generation_;
    state_mutex_.unlock();
    int rc = -1;
    {
      VeskLocked held(send_mutex_);
      if (generation == generation_) rc = send_record(kLine, 3, line);
    }
    if (rc < 0) {
      VeskLocked state(state_mutex_);
      save(line);  // the fallback file is closed while connected: the ring keeps the line
    }
  } else {
    save(line);
    state_mutex_.unlock();
  }
  busy_ = 0;
  return 0;
}

int VeskNetWriter::reopen_fallback() {
  int error = 0;
  if (fallback_ && !fallback_->is_opened()) (void)fallback_->open_silently(&error);  // in `error`
  return error;
}

void VeskNetWriter::report_fallback_failure(int error) {
  // Never under the state mutex: a host may route the reporter into the process log, whose
  // lines come back to `print`, which takes that mutex on another thread.
  if (error != 0) fallback_->report_open_failure(error);
}

int VeskNetWriter::open_stream() {
  auto stream = std::make_unique<VeskStream>();
  int rc = stream->async_connect(address_);
  if (rc < 0) return -1;
  int fd = static_cast<int>(stream->descriptor());
  if (rc == 1) {
    // No time limit of its own, but a stop ends the attempt.
    for (;;) {
      pollfd entry{fd, POLLOUT, 0};
      int ready = ::poll(&entry, 1, kConnectSliceMs);
      if (ready > 0) break;
      if ((ready < 0 && errno != EINTR) || stop_.get()) return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  VeskLocked held(send_mutex_);
  stream_ = std::move(stream);
  return 0;
}

void VeskNetWriter::close_stream() {
  // Only this writer's own thread (or its destructor) replaces the stream, so it may look at it
  // unlocked: shutting the socket down ends a send that blocks while holding the send mutex.
  if (stream_ && stream_->descriptor() >= 0)
    shutdown(static_cast<int>(stream_->descriptor()), SHUT_RDWR);
  VeskLocked held(send_mutex_);
  stream_.reset();
}

void VeskNetWriter::connect() {
  VeskReactor reactor;
  while (!stop_.get()) {
    if (!is_connected()) {
      int failure = 0;
      {
        VeskLocked state(state_mutex_);
        failure = reopen_fallback();
      }
      report_fallback_failure(failure);
      bool up = false;
      while (!stop_.get()) {
        if (open_stream() == 0) {
          up = true;
          break;
        }
        if (stop_.wait_for(kRetryMs)) break;
      }
      if (!up) break;
      VeskLocked state(state_mutex_);
      if (fallback_) fallback_->close();
      ++generation_;
      (void)send_start();  // as above: unsent lines stay in the ring
      connected_ = 1;
    }
    while (is_connected() && !stop_.get()) {
      // Nothing is ever read: any readiness, data or end of stream, means the server went away.
      reactor.add(nullptr, nullptr, stream_.get(), 0, VeskReactor::READ, nullptr);
      if (reactor.sync(kWatchMs) != 0) continue;
      int failure = 0;
      {
        VeskLocked state(state_mutex_);
        failure = reopen_fallback();
        connected_ = 0;
        ++generation_;
      }
      report_fallback_failure(failure);
      close_stream();
    }
    VeskLocked state(state_mutex_);
    connected_ = 0;
  }
}

int VeskNetWriter::connect_thread(void* writer) {
  auto* self = static_cast<VeskNetWriter*>(writer);
  self->connect();
  // The last touch of the writer: the destructor may free it as soon as this lock is released.
  std::lock_guard<std::mutex> held(self->thread_mutex_);
  self->thread_running_ = false;
  self->thread_done_.notify_all();
  return 0;
}
