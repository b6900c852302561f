/*
 * Checks two event loops against real loopback sockets: one that takes handlers off its list once
 * they have fired, and one that keeps connections in numbered slots and calls back for each
 * message. In the first half, callbacks append to a shared `Seen`, and a test compares that list
 * with the loop's return value and the handlers left over. In the second half, `Server` gives
 * every accepted connection a slot, and `pump` turns the loop until a condition on the recorded
 * deliveries holds. Slot 0 belongs to the listener, so clients start at 1 and move down when a
 * lower slot goes. Loops and callbacks run on the test's own thread, except where a test starts a
 * second thread and joins it.
 */
#include "support/vesk/vesk_reactor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_net_msg.h"
#include "support/vesk/vesk_stop_cond.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/process_log.h"
#include "testing/succeeded.h"

namespace {

using Clock = std::chrono::steady_clock;
using Event = VeskReactor::Event;

// What the callbacks of one test saw, in order.
struct Seen {
  struct Fired {
    int tag;
    Event event;
  };
  std::vector<Fired> fired;
  // `user` must point to a `std::pair<Seen*, int>`, because the cast is unchecked. The pair is not
  // copied here, so it has to outlive the handler registered with it.
  static void record(void* user, Event event) {
    auto* tagged = static_cast<std::pair<Seen*, int>*>(user);
    tagged->first->fired.push_back({tagged->second, event});
  }
};

// The explicit length copies the whole body even if it holds a zero byte, and the copy is made
// before `arena` is destroyed, so the result does not depend on it.
std::string body_of(VeskNetMsg* msg) {
  AceAttach arena;
  return std::string(msg->compact_string(&arena), msg->get_length());
}

// A failed ASSERT only leaves this helper, not the calling test, which then runs on and usually
// fails later, waiting for the message.
void send_framed(VeskStream* stream, int type, const std::string& text) {
  VeskNetMsg msg;
  msg.type = type;
  msg.insert_tail(text.c_str());
  ASSERT_EQ(msg.marsh_send(stream), 0);
}

// Added as 300, none, 100, 200, none, the handlers must stand as 100, 200, 300, none, none. Those
// without a deadline keep the order they were added in.
TEST(VeskReactor, DeadlinesStandInFrontInAscendingOrder) {
  VeskReactor reactor;
  VeskStream s;
  auto* h300 = reactor.add(nullptr, nullptr, &s, 300, VeskReactor::READ, nullptr);
  auto* none1 = reactor.add(nullptr, nullptr, &s, 0, VeskReactor::READ, nullptr);
  auto* h100 = reactor.add(nullptr, nullptr, &s, 100, VeskReactor::READ, nullptr);
  auto* h200 = reactor.add(nullptr, nullptr, &s, 200, VeskReactor::READ, nullptr);
  auto* none2 = reactor.add(nullptr, nullptr, &s, 0, VeskReactor::PASSIVE, nullptr);
  std::vector<VeskReactor::Handler*> order;
  // Stopping at a null `next` leaves out the last node. Five collected nodes together with a
  // `size()` of 5 mean that the list ends in a node that is not a registered handler.
  for (auto* h = reactor.front(); h && h->next; h = h->next) order.push_back(h);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], h100);
  EXPECT_EQ(order[1], h200);
  EXPECT_EQ(order[2], h300);
  EXPECT_EQ(order[3], none1);
  EXPECT_EQ(order[4], none2);
  EXPECT_EQ(h100->elapsed(), 0);
  EXPECT_EQ(none1->elapsed(), 0);
  EXPECT_EQ(reactor.size(), 5);
  reactor.remove(h200);
  // The second form of `remove` takes the handler's address as an integer.
  reactor.remove(reinterpret_cast<int64_t>(none1));
  EXPECT_EQ(reactor.size(), 3);

  testing::internal::CaptureStdout();
  reactor.print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "print\n0:\t-1\n1:\t-1\n2:\t-1\n");
  EXPECT_EQ(VeskReactor::instance(), VeskReactor::instance());
}

TEST(VeskReactor, SyncTimesOutOnASilentPeerAndFiresOnAClose) {
  Seen seen;
  std::pair<Seen*, int> tag{&seen, 1};
  {
    StreamPair pair;
    VeskReactor reactor;
    reactor.add(&tag, Seen::record, &pair.peer, 0, VeskReactor::READ, nullptr);
    auto start = Clock::now();
    // `sync` returns how many handlers were still waiting when the time ran out: 1 here, 2 in the
    // test with several clients, and 0 when all of them fired or none were there.
    EXPECT_EQ(reactor.sync(150), 1);
    EXPECT_GE(elapsed_ms(start), 140);
    ASSERT_EQ(seen.fired.size(), 1u);
    EXPECT_EQ(seen.fired[0].event, VeskReactor::TIMEOUT);
    // A handler leaves the list when it times out too, so nothing has to be removed by hand.
    EXPECT_EQ(reactor.size(), 0);
  }
  seen.fired.clear();
  {
    StreamPair pair;
    VeskReactor reactor;
    reactor.add(&tag, Seen::record, &pair.peer, 0, VeskReactor::READ, nullptr);
    pair.client.close();
    EXPECT_EQ(reactor.sync(5000), 0);
    ASSERT_EQ(seen.fired.size(), 1u);
    // With no message to fill, the end of the stream counts as plain readiness. A handler that has
    // a message gets CLOSED instead, as the `sync2` test for whole messages shows.
    EXPECT_EQ(seen.fired[0].event, VeskReactor::READY);
  }
  VeskReactor empty;
  EXPECT_EQ(empty.sync(10), 0);
}

TEST(VeskReactor, SyncServesSeveralClients) {
  StreamPair a, b, c;
  Seen seen;
  std::pair<Seen*, int> ta{&seen, 0}, tb{&seen, 1}, tc{&seen, 2}, tp{&seen, 3};
  VeskReactor reactor;
  reactor.add(&ta, Seen::record, &a.peer, 0, VeskReactor::READ, nullptr);
  reactor.add(&tb, Seen::record, &b.peer, 0, VeskReactor::READ, nullptr);
  reactor.add(&tc, Seen::record, &c.peer, 0, VeskReactor::READ, nullptr);
  // The same stream is registered twice. The byte sent by `c` may fire only the READ handler; the
  // passive one sees nothing but the timeout.
  reactor.add(&tp, Seen::record, &c.peer, 0, VeskReactor::PASSIVE, nullptr);
  ASSERT_GT(a.client.write_n("x", 1), 0);
  ASSERT_GT(c.client.write_n("y", 1), 0);
  EXPECT_EQ(reactor.sync(200), 2);  // b and the passive handler are left when the time is up
  std::vector<std::pair<int, Event>> got;
  for (auto& f : seen.fired) got.push_back({f.tag, f.event});
  // Ready handlers come first, in the order they were added, and the timeouts follow in list
  // order, hence tags 0, 2, 1, 3.
  std::vector<std::pair<int, Event>> want = {{0, VeskReactor::READY},
                                             {2, VeskReactor::READY},
                                             {1, VeskReactor::TIMEOUT},
                                             {3, VeskReactor::TIMEOUT}};
  EXPECT_EQ(got, want);
}

TEST(VeskReactor, Sync2ReportsFinishedAndRefusedConnects) {
  LoopbackServer server;
  ReservedPort refused;
  VeskStream good, bad;
  int rc = good.async_connect(server.address);
  // A connect on loopback may finish at once or still be under way, so both results are accepted.
  // The CONNECT handler reports the outcome in either case.
  ASSERT_TRUE(rc == 0 || rc == 1) << rc;
  // Even a refused connect gives 1 here. The failure must surface later, as FAILED from the loop.
  ASSERT_EQ(bad.async_connect(refused.address()), 1) << "refused at once";
  Seen seen;
  std::pair<Seen*, int> tg{&seen, 0}, tb{&seen, 1};
  VeskReactor reactor;
  reactor.add(&tg, Seen::record, &good, 0, VeskReactor::CONNECT, nullptr);
  reactor.add(&tb, Seen::record, &bad, 0, VeskReactor::CONNECT, nullptr);
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  EXPECT_EQ(reactor.sync2(5000), 0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(seen.fired.size(), 2u);
  // The two connects may finish in either order, so the expected event is chosen by tag and not by
  // position.
  for (auto& f : seen.fired)
    EXPECT_EQ(f.event, f.tag == 0 ? VeskReactor::CONNECTED : VeskReactor::FAILED);
  EXPECT_NE(out.find("OPT: Connection refused\n"), std::string::npos) << out;
}

// A handler's own deadline and the limit of the loop are separate: the first fires TIMEOUT and
// removes the handler, the second only ends the loop.
TEST(VeskReactor, Sync2DeadlinesAgainstTheLoopLimit) {
  StreamPair a, b;
  Seen seen;
  std::pair<Seen*, int> ta{&seen, 0}, tb{&seen, 1};
  {
    VeskReactor reactor;
    reactor.add(&ta, Seen::record, &a.peer, 100, VeskReactor::READ, nullptr);
    reactor.add(&tb, Seen::record, &b.peer, 0, VeskReactor::READ, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(reactor.sync2(500), 1);
    long long ms = elapsed_ms(start);
    // The handler on `a` is gone after about 100 ms, but `b` has no deadline and keeps the loop
    // running up to its limit of 500 ms.
    EXPECT_GE(ms, 490);
    ASSERT_EQ(seen.fired.size(), 1u);
    EXPECT_EQ(seen.fired[0].tag, 0);
    EXPECT_EQ(seen.fired[0].event, VeskReactor::TIMEOUT);
    // `b` is still registered and was never called. This differs from `sync`, which fires TIMEOUT
    // on whatever is left when its time is up.
    EXPECT_EQ(reactor.size(), 1);
  }
  seen.fired.clear();
  {
    // Alone, the limited handler fires and the empty list ends the loop (0; the loop's own
    // limit would give 1).
    VeskReactor reactor;
    reactor.add(&ta, Seen::record, &a.peer, 100, VeskReactor::READ, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(reactor.sync2(500), 0);
    EXPECT_GE(elapsed_ms(start), 95);
    ASSERT_EQ(seen.fired.size(), 1u);
    EXPECT_EQ(seen.fired[0].event, VeskReactor::TIMEOUT);
  }
}

// The message arrives one byte at a time, so the loop wakes up with partial data and must keep it
// between wakeups, firing READY once, when the body is complete.
TEST(VeskReactor, Sync2WaitsForWholeMessages) {
  StreamPair pair;
  VeskNetMsg msg;
  Seen seen;
  std::pair<Seen*, int> tag{&seen, 0};
  VeskReactor reactor;
  reactor.add(&tag, Seen::record, &pair.peer, 0, VeskReactor::READ, &msg);
  std::thread writer([&] {
    // The header takes 38 characters and the body follows without a separator. `0A` is the type in
    // hexadecimal, read back below as 10, and `00000005` matches the five characters of `hello`.
    std::string wire = "0A 00000005 00000001 00000000 00000000hello";
    for (char c : wire) {
      if (pair.client.write_n(&c, 1) < 0) return;
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(reactor.sync2(5000), 0);
  // The thread uses `pair.client`, so it must have ended before the client is closed below.
  // Destroying a thread that is still joinable would also terminate the program.
  writer.join();
  ASSERT_EQ(seen.fired.size(), 1u);
  EXPECT_EQ(seen.fired[0].event, VeskReactor::READY);
  EXPECT_EQ(body_of(&msg), "hello");
  EXPECT_EQ(msg.type, 10);

  // A closed peer ends a message as CLOSED.
  VeskNetMsg other;
  reactor.add(&tag, Seen::record, &pair.peer, 0, VeskReactor::READ, &other);
  pair.client.close();
  EXPECT_EQ(reactor.sync2(5000), 0);
  ASSERT_EQ(seen.fired.size(), 2u);
  EXPECT_EQ(seen.fired[1].event, VeskReactor::CLOSED);
}

// A callback that removes another ready handler, and one that adds a handler.
TEST(VeskReactor, CallbacksRemoveAndAddHandlersDuringDispatch) {
  StreamPair a, b, c;
  struct Ctx {
    VeskReactor reactor;
    VeskReactor::Handler* victim = nullptr;
    VeskStream* extra = nullptr;
    std::vector<std::string> log;
  } ctx;
  struct Tagged {
    Ctx* ctx;
    const char* name;
  };
  auto cb = [](void* user, Event event) {
    auto* t = static_cast<Tagged*>(user);
    t->ctx->log.push_back(std::string(t->name) +
                          (event == VeskReactor::READY ? ":ready" : ":other"));
    // Clearing `victim` makes this a one-time step: the callback of `a` removes `b` and adds the
    // passive handler, and the callback of `c` then finds null and only logs.
    if (t->ctx->victim) {
      t->ctx->reactor.remove(t->ctx->victim);
      t->ctx->victim = nullptr;
      t->ctx->reactor.add(user, nullptr, t->ctx->extra, 50, VeskReactor::PASSIVE, nullptr);
    }
  };
  Tagged ta{&ctx, "a"}, tb{&ctx, "b"}, tc{&ctx, "c"};
  ctx.extra = &c.peer;
  ctx.reactor.add(&ta, cb, &a.peer, 0, VeskReactor::READ, nullptr);
  ctx.victim = ctx.reactor.add(&tb, cb, &b.peer, 0, VeskReactor::READ, nullptr);
  ctx.reactor.add(&tc, cb, &c.peer, 0, VeskReactor::READ, nullptr);
  ASSERT_GT(a.client.write_n("1", 1), 0);
  ASSERT_GT(b.client.write_n("2", 1), 0);
  ASSERT_GT(c.client.write_n("3", 1), 0);
  // All three bytes must have arrived before the loop starts. Then `b` is ready in the same pass
  // in which `a` removes it, and its absence from the log shows that the removal took effect
  // during dispatch.
  ASSERT_GT(a.peer.wait_read(2000) + b.peer.wait_read(2000) + c.peer.wait_read(2000), 2);
  // The result is 0 although a handler remains: a passive handler alone does not keep `sync2`
  // running.
  EXPECT_EQ(ctx.reactor.sync2(2000), 0);
  std::vector<std::string> want = {"a:ready", "c:ready"};
  EXPECT_EQ(ctx.log, want);
  EXPECT_EQ(ctx.reactor.size(), 1);  // the passive handler added by the callback
}

// ---- poll reactor ----

struct Delivery {
  int slot;
  Event event;
  std::string body;
};

// A server on loopback whose accept callback watches every new slot.
struct Server {
  // Port 0 lets the system choose a free port, so `address` can be filled in only after
  // `add_accept` has succeeded. The reactor is given `this` as user data, so the object must stay
  // where it is.
  explicit Server(VeskStopCond* stop = nullptr) {
    EXPECT_EQ(reactor.add_accept(this, on_accept, loopback_addr(0), stop), 0);
    address = loopback_addr(reactor.get_port_number());
  }
  // Registers the new slot for reading at once. `accepted` keeps the number given at accept time,
  // which goes stale when a lower slot is removed.
  static void on_accept(void* user, int slot) {
    auto* s = static_cast<Server*>(user);
    s->accepted.push_back(slot);
    EXPECT_SETUP(s->reactor.add_fd_by_id(slot, s, on_event, s->timer_ms, VeskReactor::READ));
  }
  static void on_event(void* user, VeskPollReactorBase::ReactorMsg msg, Event event, int slot) {
    auto* s = static_cast<Server*>(user);
    s->got.push_back({slot, event, msg ? body_of(static_cast<VeskNetMsg*>(msg)) : "<none>"});
    if (s->hook) s->hook(slot, event);
  }
  // Turns the loop until `done` holds (or a generous deadline passes).
  bool pump(const std::function<bool()>& done) {
    auto start = Clock::now();
    // The condition is tested only between polls, so a pass that has begun is completed and may
    // deliver more than the condition asked for. If it already holds, no poll is made.
    while (!done()) {
      if (elapsed_ms(start) > 10000) return false;
      EXPECT_SETUP(reactor.poll(20));
    }
    return true;
  }
  VeskPollReactor reactor;
  VeskInetAddr address;
  int timer_ms = 0;
  std::vector<int> accepted;
  std::vector<Delivery> got;
  std::function<void(int, Event)> hook;
};

// Clients connected to the server and accepted, in slot order.
std::vector<std::unique_ptr<VeskStream>> connect_clients(Server& server, int n) {
  std::vector<std::unique_ptr<VeskStream>> clients;
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<VeskStream>());
    EXPECT_EQ(clients.back()->connect(server.address), 0);
    // Each client is accepted before the next one connects. On a fresh server this puts
    // `clients[i]` at slot `i + 1`, which the tests rely on.
    size_t want = server.accepted.size() + 1;
    EXPECT_TRUE(server.pump([&] { return server.accepted.size() >= want; }));
  }
  return clients;
}

TEST(VeskPollReactor, AcceptsReadsAndTimesOutForSeveralClients) {
  Server server;
  auto clients = connect_clients(server, 3);
  EXPECT_EQ(server.accepted, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(server.reactor.size(), 4);
  send_framed(clients[2].get(), 1, "from three");
  send_framed(clients[0].get(), 1, "from one");
  ASSERT_TRUE(server.pump([&] { return server.got.size() >= 2; }));
  // Two messages that are ready together may be delivered in either order, so they are sorted by
  // slot before the comparison.
  std::sort(server.got.begin(), server.got.end(),
            [](const Delivery& x, const Delivery& y) { return x.slot < y.slot; });
  EXPECT_EQ(server.got[0].slot, 1);
  EXPECT_EQ(server.got[0].body, "from one");
  EXPECT_EQ(server.got[1].slot, 3);
  EXPECT_EQ(server.got[1].body, "from three");
  EXPECT_EQ(server.got[0].event, VeskReactor::READY);

  // A slot's timer fires TIMEOUT with no message.
  server.got.clear();
  ASSERT_EQ(server.reactor.set_timeout(2, 30), 0);
  ASSERT_TRUE(server.pump([&] { return !server.got.empty(); }));
  EXPECT_EQ(server.got[0].slot, 2);
  EXPECT_EQ(server.got[0].event, VeskReactor::TIMEOUT);
  EXPECT_EQ(server.got[0].body, "<none>");

  // The server answers through its slot.
  VeskNetMsg answer;
  answer.type = 9;
  answer.insert_tail("answer");
  EXPECT_EQ(server.reactor.send(3, &answer), 0);
  VeskNetMsg received;
  EXPECT_EQ(received.marsh_receive(clients[2].get(), 2000), 0);
  EXPECT_EQ(body_of(&received), "answer");
  // Only slots 0 to 3 exist, so sending to slot 7 is refused with -1.
  EXPECT_EQ(server.reactor.send(7, &answer), -1);
}

// Deadlines of 3000, 1000 and 2000 ms on slots 1, 2 and 3 must be listed as 2, 3, 1. They are long
// enough not to expire while the test looks.
TEST(VeskPollReactor, TimersStandInDeadlineOrder) {
  Server server;
  auto clients = connect_clients(server, 3);
  EXPECT_SETUP(server.reactor.set_timeout(1, 3000));
  EXPECT_SETUP(server.reactor.set_timeout(2, 1000));
  EXPECT_SETUP(server.reactor.set_timeout(3, 2000));
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  server.reactor.print_list();
  std::string out = testing::internal::GetCapturedStdout();
  size_t p2 = out.find("list (2)"), p3 = out.find("list (3)"), p1 = out.find("list (1)");
  // Checking `p1` alone is enough: `npos` is the largest value, so `p2 < p3 < p1` cannot hold
  // unless the other two were found as well.
  ASSERT_NE(p1, std::string::npos) << out;
  EXPECT_LT(p2, p3);
  EXPECT_LT(p3, p1);
  // Clearing a timer takes it out of the list.
  EXPECT_SETUP(server.reactor.set_timeout(3, 0));
  testing::internal::CaptureStdout();
  server.reactor.print_list();
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("list (3)"), std::string::npos);
}

TEST(VeskPollReactor, RemovalRenumbersTheLaterSlots) {
  Server server;
  auto clients = connect_clients(server, 4);
  // `delete_fd` acts at once: old slots 3 and 4 become 2 and 3, leaving the listener and three
  // clients. Slot 4 therefore no longer exists for the second call.
  EXPECT_EQ(server.reactor.delete_fd(2), 0);
  EXPECT_EQ(server.reactor.size(), 4);
  EXPECT_EQ(server.reactor.delete_fd(4), -1);
  // The connection at slot 2 is gone: its client sees the end of the stream.
  char c;
  EXPECT_EQ(clients[1]->read_n(&c, 1, 2000), -6);
  send_framed(clients[3].get(), 1, "formerly four");
  ASSERT_TRUE(server.pump([&] { return !server.got.empty(); }));
  EXPECT_EQ(server.got[0].slot, 3);
  EXPECT_EQ(server.got[0].body, "formerly four");

  // Marked slots leave at the end of the pass, whatever order they were marked in.
  server.got.clear();
  // `remove_fd` only marks. Slots 1 and 3 are meant as numbered during this pass; if slot 1 left
  // immediately, the client at 3 would move to 2 and the second call would miss it.
  server.hook = [&](int slot, Event) {
    EXPECT_SETUP(server.reactor.remove_fd(1));
    EXPECT_SETUP(server.reactor.remove_fd(3));
  };
  send_framed(clients[2].get(), 1, "mark");
  ASSERT_TRUE(server.pump([&] { return !server.got.empty(); }));
  server.hook = nullptr;
  // The listener and `clients[2]` remain, and that client has moved from slot 2 to slot 1.
  EXPECT_EQ(server.reactor.size(), 2);
  EXPECT_EQ(clients[0]->read_n(&c, 1, 2000), -6);
  EXPECT_EQ(clients[3]->read_n(&c, 1, 2000), -6);
  send_framed(clients[2].get(), 1, "still here");
  ASSERT_TRUE(server.pump([&] { return server.got.size() >= 2; }));
  EXPECT_EQ(server.got[1].slot, 1);
  EXPECT_EQ(server.got[1].body, "still here");
}

// Callbacks that delete slots at once, their own and others, while the pass goes on.
TEST(VeskPollReactor, ImmediateRemovalDuringDispatch) {
  Server server;
  auto clients = connect_clients(server, 5);
  std::vector<std::string> bodies;
  // The message to drop arrives at slot 3. Deleting 3 moves the fourth and fifth clients to 3 and
  // 4, and deleting 1 then moves the second, fourth and fifth to 1, 2 and 3. The pass must still
  // deliver every waiting message exactly once.
  server.hook = [&](int slot, Event event) {
    bodies.push_back(server.got.back().body);
    if (server.got.back().body == "drop me and one") {
      (void)server.reactor.delete_fd(slot);
      (void)server.reactor.delete_fd(1);
    }
  };
  // Everything is sent before the loop turns, so one pass sees all of it ready.
  send_framed(clients[0].get(), 1, "c1");
  send_framed(clients[2].get(), 1, "drop me and one");
  send_framed(clients[3].get(), 1, "c4");
  send_framed(clients[4].get(), 1, "c5");
  for (int i : {0, 2, 3, 4}) ASSERT_GT(server.reactor.stream(i + 1)->wait_read(2000), 0);
  ASSERT_TRUE(server.pump([&] { return server.got.size() >= 4; }));
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"c1", "c4", "c5", "drop me and one"}));
  EXPECT_EQ(server.reactor.size(), 4);
  // The remaining slots are clients 2, 4 and 5 at 1, 2 and 3.
  server.got.clear();
  server.hook = nullptr;
  send_framed(clients[4].get(), 1, "five");
  send_framed(clients[1].get(), 1, "two");
  ASSERT_TRUE(server.pump([&] { return server.got.size() >= 2; }));
  for (auto& d : server.got) EXPECT_EQ(d.slot, d.body == "two" ? 1 : 3) << d.body;
}

TEST(VeskPollReactor, ClosedPeersLeaveAndRefusedHeadersFailOnce) {
  Server server;
  auto clients = connect_clients(server, 2);
  clients[0]->close();
  ASSERT_TRUE(server.pump([&] { return !server.got.empty(); }));
  EXPECT_EQ(server.got[0].event, VeskReactor::CLOSED);
  // Once the closed client has left, `clients[1]` moves from slot 2 to slot 1, which is why the
  // failure below is expected at slot 1.
  ASSERT_TRUE(server.pump([&] { return server.reactor.size() == 2; }));

  // An oversize header fails the slot once; its connection is closed and not polled again.
  server.got.clear();
  std::string bad = "01 FFFFFFFF 00000001 00000000 00000000";
  testing::internal::CaptureStdout();
  ASSERT_GT(clients[1]->write_n(bad.data(), 38), 0);
  ASSERT_TRUE(server.pump([&] { return !server.got.empty(); }));
  // These extra passes would add deliveries to `got` if the failed slot were still being polled.
  for (int i = 0; i < 5; ++i) EXPECT_SETUP(server.reactor.poll(10));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(server.got.size(), 1u);
  EXPECT_EQ(server.got[0].event, VeskReactor::FAILED);
  EXPECT_EQ(server.got[0].slot, 1);
  char c;
  EXPECT_EQ(clients[1]->read_n(&c, 1, 2000), -6);
  // A send on the failed slot marks it for removal.
  VeskNetMsg msg;
  msg.type = 1;
  // -2 tells a slot whose connection has failed from a slot that does not exist, which gives -1.
  // The slot itself goes only in the next `poll`, leaving just the listener.
  EXPECT_EQ(server.reactor.send(1, &msg), -2);
  EXPECT_SETUP(server.reactor.poll(10));
  EXPECT_EQ(server.reactor.size(), 1);
}

TEST(VeskPollReactor, StopEndsAnIdleLoopWithoutSpinning) {
  VeskStopCond stop;
  Server server(&stop);
  int rc = -9;
  rusage usage{};
  std::thread loop([&] {
    // A limit of 0 means none, so only the stop condition ends this call, and it does so with 0.
    rc = server.reactor.poll(0);
    // `RUSAGE_THREAD` counts the calling thread only, so it has to be read here, inside the loop's
    // thread.
    getrusage(RUSAGE_THREAD, &usage);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.set();
  loop.join();
  EXPECT_EQ(rc, 0);
  long long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  // A loop that spun for the 300 ms of sleep would use close to 300 ms of processor time, while a
  // blocked one uses almost none.
  EXPECT_LT(cpu_ms, 150) << "the idle loop must block, not spin";

  // A limit ends the loop with 1.
  VeskStopCond other;
  Server limited(&other);
  auto start = Clock::now();
  EXPECT_EQ(limited.reactor.poll(120), 1);
  EXPECT_GE(elapsed_ms(start), 115);
}

TEST(VeskPollReactor, RefusesTheConnectionBeyondTheTable) {
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Both ends of each connection live in this process, so a full table needs two descriptors per
  // slot, plus room for everything else that is open.
  const rlim_t need = 2 * VeskPollReactorBase::kSlots + 200;
  if (lim.rlim_cur < need) {
    if (lim.rlim_max < need) GTEST_SKIP() << "descriptor limit too low";
    lim.rlim_cur = need;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  Server server;
  std::vector<std::unique_ptr<VeskStream>> clients;
  // In batches below the listen backlog, so no connect waits for a retry.
  while (clients.size() < VeskPollReactorBase::kSlots - 1) {
    size_t batch = std::min<size_t>(100, VeskPollReactorBase::kSlots - 1 - clients.size());
    for (size_t i = 0; i < batch; ++i) {
      clients.push_back(std::make_unique<VeskStream>());
      ASSERT_EQ(clients.back()->connect(server.address), 0);
    }
    size_t want = clients.size();
    ASSERT_TRUE(server.pump([&] { return server.accepted.size() >= want; }));
  }
  EXPECT_EQ(server.reactor.size(), VeskPollReactorBase::kSlots);
  VeskStream last;
  // The connect succeeds even though the table is full, because the system completes it from the
  // listen backlog before the reactor accepts. The client notices the refusal only when its
  // connection is closed.
  ASSERT_EQ(last.connect(server.address), 0);
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  char c;
  // Polls for at most 50 rounds of 10 ms and stops as soon as the client has something to read,
  // which here is the end of the stream.
  for (int i = 0; i < 50 && readable_timeout(last.descriptor(), 0) == 0; ++i)
    EXPECT_SETUP(server.reactor.poll(10));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(last.read_n(&c, 1, 2000), -6) << "the extra connection is closed";
  EXPECT_NE(out.find("Couldn't accept incoming connection\n"), std::string::npos);
  EXPECT_EQ(server.reactor.size(), VeskPollReactorBase::kSlots);
  // The last slot still works.
  send_framed(clients.back().get(), 1, "last");
  ASSERT_TRUE(server.pump([&] { return !server.got.empty(); }));
  EXPECT_EQ(server.got[0].slot, VeskPollReactorBase::kSlots - 1);
}

// A failed `add_accept` returns -1 and leaves no slot behind: adding to slot 1 and removing slot 0
// are refused as well.
TEST(VeskPollReactor, AcceptOnAPortInUseFails) {
  LoopbackServer taken;
  VeskPollReactor reactor;
  EchoedProcessLog echo;  // the lines read back are the log's echo
  testing::internal::CaptureStdout();
  EXPECT_EQ(reactor.add_accept(nullptr, nullptr, taken.address, nullptr), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      out.find("Can't open client listen acceptor port (" + std::to_string(taken.port) + ")\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(reactor.add_fd_by_id(1, nullptr, nullptr, 0, VeskReactor::READ), -1);
  EXPECT_EQ(reactor.remove_fd(0), -1);
}

}  // namespace
