#pragma once
// Event loops over `VeskStream` connections, run on the caller's thread.
//
// `VeskReactor` keeps a list of one-shot handlers: each watches one stream for input or for a
// finished connect, optionally with a time limit of its own, and fires once with an event (a
// handler with a message fires when the message is whole). Handlers with a deadline stand at
// the front in ascending deadline order; the others follow in the order they were added.
//
// `VeskPollReactorBase` is a server loop: a listening acceptor (entry 0) and a fixed table of up
// to 1024 entries, each an accepted connection with the message being received on it, a
// callback and an optional timer. Removing a slot moves every later slot down by one, so slot
// numbers are valid until the end of the current pass. `VeskPollReactor` is its form for
// framed messages.
//
// Both wait with poll(), so descriptors of any number can be watched. Callbacks may add and
// remove handlers or slots of the same reactor.

#include <poll.h>

#include <cstdint>
#include <vector>

#include "support/vesk/vesk_inet.h"

class VeskNetMsg;
class VeskStopCond;

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskReactor {
 public:
  enum Event { READY = 0, CONNECTED = 1, TIMEOUT = 2, FAILED = 3, CLOSED = 4 };
  enum Type { READ = 0, CONNECT = 1, PASSIVE = 2 };
  using Callback = void (*)(void* user, Event event);

  struct Handler {
    void* user = nullptr;
    Callback callback = nullptr;
    VeskStream* stream = nullptr;
    VeskNetMsg* msg = nullptr;
    // Deadline on the monotonic clock; both 0 for none.
    int64_t deadline_sec = 0;
    int64_t deadline_usec = 0;
    int limit_ms = 0;
    Type type = READ;
    Handler* next = nullptr;
    Handler* prev = nullptr;
    bool removed = false;  // unlinked during a dispatch; freed when the dispatch ends

    bool has_deadline() const { return deadline_sec != 0 || deadline_usec != 0; }
    // 1 when the handler has a deadline and it has come.
    int elapsed() const;
  };

  VeskReactor();
  // Frees every handler.
  ~VeskReactor();
  VeskReactor(const VeskReactor&) = delete;
  VeskReactor& operator=(const VeskReactor&) = delete;

  // A handler for `stream` (streams and messages stay the caller's). With a time limit the
  // handler stands before every handler with a later or the same deadline.
  Handler* add(void* user, Callback callback, VeskStream* stream, int limit_ms, Type type,
               VeskNetMsg* msg);
  void remove(Handler* handler);
  void remove(int64_t handler);

  // Waits up to `limit_ms` (negative: no limit) for input on the READ handlers; every readable
  // one fires READY and leaves. When the time is up, or no READ handler is left to wait for,
  // every remaining handler fires TIMEOUT and leaves. Their number.
  int sync(int limit_ms);
  // The full loop: input, finished connects, messages and deadlines, until nothing is watched
  // (0), the rest of `limit_ms` (0: no limit) ran out (1), or a wait error (0).
  int sync2(int limit_ms);

  // "print" and then "<position>:\t<descriptor>\n" per handler, to standard output.
  void print() const;
  // The poll table of the watched handlers: READ for input, CONNECT for writability (with
  // `with_errors`, CONNECT entries also ask for priority data; errors are always reported).
  // The number of entries; `owners` gets the handler of each entry.
  int fill_set(std::vector<pollfd>* table, std::vector<Handler*>* owners, bool with_errors) const;
  // The wait of `sync2` in milliseconds (-1: no limit) for the rest of `limit_ms` since `start_us`
  // and the first handler's deadline; `by_limit` tells whether the rest of the limit decided it.
  int get_timeout(int limit_ms, int64_t start_us, bool* by_limit) const;
  // The rest of `limit_ms` since `start_us` in microseconds, floored at 0.
  static int64_t calculate_timeout(int limit_ms, int64_t start_us);

  // The process's reactor, made on first use.
  static VeskReactor* instance();

  int size() const { return count_; }
  Handler* front() const { return head_.next != &tail_ ? head_.next : nullptr; }

 private:
  void unlink(Handler* handler);
  // Unlinks and frees, or only unlinks while a dispatch is running.
  void drop(Handler* handler);
  void fire(Handler* handler, Event event);
  void end_dispatch();

  Handler head_;
  Handler tail_;
  int count_ = 0;
  int dispatching_ = 0;
  std::vector<Handler*> graveyard_;
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskPollReactorBase {
 public:
  static constexpr int kSlots = 1024;
  using ReactorMsg = void*;
  using Callback = void (*)(void* user, ReactorMsg msg, VeskReactor::Event event, int slot);
  using AcceptCallback = void (*)(void* user, int slot);

  struct event {
    ReactorMsg msg = nullptr;
    VeskStream* stream = nullptr;  // owned
    void* user = nullptr;
    Callback callback = nullptr;
    int32_t remove = 0;     // 1 once marked for removal in this pass
    int64_t deadline = 0;   // milliseconds on the monotonic clock, while in the timer list
    event* next = nullptr;  // timer list
    event* prev = nullptr;
  };

  VeskPollReactorBase();
  // Frees the remaining slots' streams; the concrete reactor deletes their messages first.
  virtual ~VeskPollReactorBase();
  VeskPollReactorBase(const VeskPollReactorBase&) = delete;
  VeskPollReactorBase& operator=(const VeskPollReactorBase&) = delete;

  virtual void delete_message(ReactorMsg msg) = 0;
  virtual ReactorMsg create_new_message() = 0;
  // Advances the slot's message: nonzero when `event` is to be delivered.
  virtual int receive(ReactorMsg msg, VeskStream* stream, VeskReactor::Event* event) = 0;
  // 0 on success.
  [[nodiscard]] virtual int send_message(ReactorMsg msg, VeskStream* stream) = 0;

  // Listens on every interface at `port` and sets entry 0: 0; -1 (with an error line) when the
  // port cannot be opened.
  [[nodiscard]] int add_accept(void* user, AcceptCallback callback, int port, VeskStopCond* stop);
  // The same on `address` (for instance loopback only).
  [[nodiscard]] int add_accept(void* user, AcceptCallback callback, const VeskInetAddr& address,
                               VeskStopCond* stop);
  // Sets a slot's callback and user data; READ makes its entry watch for input; a nonzero time
  // limit (re)arms its timer, 0 removes it. 0; -1 for a slot not in use.
  [[nodiscard]] int add_fd_by_id(int slot, void* user, Callback callback, int limit_ms,
                                 VeskReactor::Type type);
  // Re-arms (nonzero) or removes (0) the slot's timer. 0; -1 for a slot not in use.
  [[nodiscard]] int set_timeout(int slot, int limit_ms);
  // Marks the slot for removal at the end of the current pass (once). 0; -1 not in use.
  [[nodiscard]] int remove_fd(int slot);
  // Removes the slot at once; later slots move down by one. 0; -1 not in use.
  [[nodiscard]] int delete_fd(int slot);
  // -1 when the slot has no stream; -2 when sending fails (the slot is then marked for
  // removal); 0.
  [[nodiscard]] int send_reactor_msg(int slot, ReactorMsg msg);
  // Accepts one waiting connection into the next slot.
  int connect();
  // Serves until the stop condition is set (0), `limit_ms` (0: no limit) has passed (1), or a
  // poll error (-1). Every wait is bounded, so the stop condition is seen within kStopCheckMs.
  [[nodiscard]] int poll(int limit_ms);
  // The wait in milliseconds until the earlier of `end_ms` (0: none) and the first timer,
  // bounded by kStopCheckMs: -1 when the end time decided it, 1 when a timer did, 0 when the
  // bound did.
  int get_timeout(int* wait_ms, int64_t end_ms) const;
  // 1 when the record's deadline has come.
  static int elapsed(const event* record);
  // "list (<slot>)\n" at level ERROR for every slot in the timer list, in order.
  void print_list() const;

  // Entries in use, entry 0 included.
  int size() const { return count_; }
  int get_port_number() const { return acceptor_.get_port_number(); }
  VeskStream* stream(int slot) const { return in_use(slot) ? slots_[slot].stream : nullptr; }

  // The longest single wait of the loop.
  static constexpr int kStopCheckMs = 100;

 protected:
  // Deletes every slot's message (for the concrete reactor's destructor).
  void delete_messages();
  void close_acceptor() { acceptor_.close(); }

 private:
  bool in_use(int slot) const { return slot >= 1 && slot < count_; }
  void timer_unlink(event* record);
  void timer_insert(event* record, int64_t deadline);
  // Frees the slot's stream and message and moves the later slots down.
  void erase(int slot);
  int accept_one();
  void fire_timers();
  // Removes the slots marked for removal.
  void remove_marked();

  event timer_head_;
  event timer_tail_;
  VeskAcceptor acceptor_;
  pollfd table_[kSlots];
  event slots_[kSlots];
  int32_t removals_[kSlots];
  int32_t count_ = 1;
  int32_t removal_count_ = 0;
  void* accept_user_ = nullptr;
  AcceptCallback accept_callback_ = nullptr;
  VeskStopCond* stop_ = nullptr;
  // The slot the dispatch is at (-1 outside): an immediate removal moves it with the slots.
  int current_ = -1;
  bool current_gone_ = false;
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskPollReactor : public VeskPollReactorBase {
 public:
  VeskPollReactor() = default;
  // Deletes the slots' messages and closes the acceptor.
  ~VeskPollReactor() override;

  void delete_message(ReactorMsg msg) override;
  ReactorMsg create_new_message() override;
  int receive(ReactorMsg msg, VeskStream* stream, VeskReactor::Event* event) override;
  [[nodiscard]] int send_message(ReactorMsg msg, VeskStream* stream) override;
  // `send_reactor_msg` for a framed message.
  [[nodiscard]] int send(int slot, VeskNetMsg* msg);
};
