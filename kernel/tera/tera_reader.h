#pragma once
// The input of index builds: a source of (string, id) lines pulled one at a time. A delivered
// string belongs to the reader and stays valid until its next `get_line`, `rewind` or
// destruction; callers copy what they keep.

#include <cstdint>
#include <utility>

class TeraReader {
 public:
  static constexpr long long kDefaultEstimate = -3000000;

  virtual ~TeraReader() = default;
  // 1 for a line (string, id and where it came from), 0 at the end, negative when this line
  // failed.
  virtual int get_line(const char** string, uint32_t* id, long long* position) = 0;
  // 0 when the next `get_line` starts again at the first line; -1: this reader cannot rewind.
  virtual int rewind() { return -1; }
  // A line count for the progress scale.
  virtual long long get_estimate() { return kDefaultEstimate; }
};

// Walks a reader from its first line.
class TeraReaderStream {
 public:
  explicit TeraReaderStream(TeraReader* reader) : reader_(reader) {}

  // Rewinds and calls fn(string, id) for every line; the sum of the results, -1 when the
  // reader cannot be rewound. Failed lines are passed over.
  template <class F>
  long long for_each(F&& fn) {
    if (reader_->rewind() < 0) return -1;
    long long sum = 0;
    const char* string;
    uint32_t id;
    long long position;
    for (int rc; (rc = reader_->get_line(&string, &id, &position)) != 0;)
      if (rc > 0) sum += std::forward<F>(fn)(string, id);
    return sum;
  }

 private:
  TeraReader* reader_;
};
