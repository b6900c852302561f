#pragma once
// Waiting helpers for tests of blocking code: poll a condition until it holds or a generous
// deadline passes, and tell "still blocked" from "returned".

#include <atomic>
#include <chrono>
#include <thread>

// True as soon as `pred()` holds; false when it still does not after `timeout`, a hang guard
// far above what a loaded two-core machine under the sanitizers needs.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread that runs `body` and raises `done` when it returns. Joined at scope end.
class Background {
 public:
  template <class Body>
  explicit Background(Body body)
      : thread_([this, body] {
          body();
          done_.store(true);
        }) {}
  ~Background() { thread_.join(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool done() const { return done_.load(); }
  // Still running after `ms` milliseconds: the body is blocked.
  bool blocked_for(int ms = 100) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !done();
  }
  bool finishes() const {
    return eventually([this] { return done(); });
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};
