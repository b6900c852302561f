#pragma once
// Reference-counted scorer that a result carries. The count holds the references beyond the
// first: 0 is freed by the first `unref`, -1 marks a static query that is never freed. The count
// is atomic because parallel evaluation parts may share one query.

#include <atomic>

class TeraQuery {
 public:
  TeraQuery() = default;
  TeraQuery(const TeraQuery&) = delete;
  TeraQuery& operator=(const TeraQuery&) = delete;

  // Adds a reference; nothing for a static query. Returns this.
  TeraQuery* ref();
  // Drops a reference and frees the query on the last one; returns 1 when it was freed.
  int unref();
  void make_static() { count.store(-1, std::memory_order_relaxed); }

  std::atomic<int> count{0};

 protected:
  virtual ~TeraQuery() = default;
};
