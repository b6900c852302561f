#pragma once
// The log writer that sends every finished log line to a log server as a framed message. While
// the server cannot be reached, lines go to a local fallback file and into a ring of the most
// recent lines; a background thread reconnects about once a second and then announces the
// writer and replays the ring, oldest line first. The process log makes one when it is given a
// host.
//
// Records (types 1, 0 and 15, words 1, 0, 0): the announcement "1\t<name>" after every connect,
// "3\t<line>" for a line written while connected, and "3\t<line>" as type 15 for a replayed
// line. Lines travel in the clear over plain TCP to whatever answers at host:port: point it only
// at a trusted log server, on a trusted network (the feature is used only when a host is given).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/vesk/vesk_inet.h"
#include "support/vesk/vesk_log_writer.h"
#include "support/vesk/vesk_mutex.h"
#include "support/vesk/vesk_stop_cond.h"

class AceString;

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskNetWriter : public VeskStreamWriter {
 public:
  static constexpr int kAnnounce = 1;
  static constexpr int kLine = 0;
  static constexpr int kReplay = 15;

  // Resolves the server and connects once (within 1 s). The fallback file directory/name is
  // made when both are given. Without an IPv4 address for the host every line goes to the
  // fallback file only, and no thread is started. Never fails towards the caller.
  VeskNetWriter(const char* host, int port, const char* name, const char* directory, int ring_size);
  // Stops the reconnect thread and waits until it has left (a connect attempt in progress is
  // waited for), then closes the connection and the fallback file.
  ~VeskNetWriter() override;
  VeskNetWriter(const VeskNetWriter&) = delete;
  VeskNetWriter& operator=(const VeskNetWriter&) = delete;

  // Sends the line, or keeps it in the fallback file and the ring. A nested call from the same
  // thread while a line is being written, and any line after `stop`, is dropped. 0.
  int print(const char* line) override;
  // The fallback file and the ring, without locking and without the network.
  void save(const char* line);
  // Announces the writer and replays the ring on a freshly connected stream. A failed send
  // keeps the unsent lines in the ring, in order. 0, or -1 when a send failed.
  [[nodiscard]] int send_start();
  // The reconnect thread's loop; `connect_thread` is its thread function.
  void connect();
  static int connect_thread(void* writer);
  // The destructor's first step: the thread ends and `print` drops lines from now on.
  void stop();
  bool stopping();

  bool is_connected();
  bool has_thread();
  // Lines held in the ring, oldest first.
  std::vector<std::string> ring_lines();

 protected:
  // Sends one record "<value>\t<text>" on the current connection: 0, or negative when it failed.
  [[nodiscard]] virtual int send_record(int type, int value, const char* text);

 private:
  // Under the state mutex, which is never held across a log or reporter call.
  void store(const char* line);
  // The system error number of a failed reopen, 0 when open (or there is no file); reported
  // by `report_fallback_failure` once the state mutex is released.
  [[nodiscard]] int reopen_fallback();
  void report_fallback_failure(int error);
  // Makes the connection (the stream swapped in under the send mutex): 0 or -1.
  [[nodiscard]] int open_stream();
  void close_stream();

  std::string name_;
  VeskInetAddr address_;
  bool resolved_ = false;
  // Guarded by send_mutex_: the connection and every send on it. A close first shuts the socket
  // down, so a send blocked on a full connection ends and the close does not wait long.
  std::unique_ptr<VeskStream> stream_;
  VeskMutex send_mutex_;
  // Guards connected_, generation_, the fallback file and the ring.
  VeskMutex state_mutex_;
  // Serialises print calls; together with busy_ it drops nested calls of the same thread.
  VeskMutex print_mutex_;
  std::unique_ptr<VeskFileWriter> fallback_;
  int32_t connected_ = 0;
  // Counts connections, so a send prepared on one never goes out on the next. Written under
  // the state mutex, read under the send mutex.
  std::atomic<uint64_t> generation_{0};
  std::vector<std::unique_ptr<AceString>> ring_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t next_ = 0;
  VeskStopCond stop_;
  int32_t busy_ = 0;
  // Whether the reconnect thread may still touch the writer.
  std::mutex thread_mutex_;
  std::condition_variable thread_done_;
  bool thread_running_ = false;
};
