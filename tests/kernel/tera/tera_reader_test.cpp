/*
 * Drives TeraReaderStream::for_each with a reader that can fail once or refuse to rewind, checking
 * that callback results are summed, that a second walk repeats the first and that a failed rewind
 * yields -1.
 */
#include "kernel/tera/tera_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines "w0".."w<n-1>" with ids 10, 20, ...; line 2 fails once per pass when `flaky`.
class CountingReader : public TeraReader {
 public:
  CountingReader(int n, bool rewindable, bool flaky) : n_(n), rewindable_(rewindable), flaky_(flaky) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= n_) return 0;
    if (flaky_ && next_ == 2 && !failed_) {
      failed_ = true;
      return -1;
    }
    // The text lives in a member, so *s holds only until the next get_line; a callback that keeps
    // it must copy it.
    text_ = "w" + std::to_string(next_);
    *s = text_.c_str();
    *id = static_cast<uint32_t>(10 * (next_ + 1));
    *pos = next_++;
    return 1;
  }
  int rewind() override {
    if (!rewindable_) return TeraReader::rewind();
    next_ = 0;
    failed_ = false;
    return 0;
  }

 private:
  int n_;
  int next_ = 0;
  bool rewindable_, flaky_, failed_ = false;
  std::string text_;
};

}  // namespace

TEST(TeraReaderStream, ForEachRewindsAndSums) {
  CountingReader reader(4, true, true);
  TeraReaderStream stream(&reader);
  std::vector<std::string> seen;
  long long sum = stream.for_each([&](const char* s, uint32_t id) {
    seen.emplace_back(s);
    return static_cast<int>(id);
  });
  EXPECT_EQ(sum, 10 + 20 + 30 + 40);
  EXPECT_EQ(seen, (std::vector<std::string>{"w0", "w1", "w2", "w3"}));
  // A second walk starts again at the first line.
  EXPECT_EQ(stream.for_each([](const char*, uint32_t) { return 1; }), 4);

  CountingReader empty(0, true, false);
  EXPECT_EQ(TeraReaderStream(&empty).for_each([](const char*, uint32_t) { return 1; }), 0);
  CountingReader fixed(3, false, false);
  EXPECT_EQ(TeraReaderStream(&fixed).for_each([](const char*, uint32_t) { return 1; }), -1);
  EXPECT_EQ(fixed.get_estimate(), TeraReader::kDefaultEstimate);
}
