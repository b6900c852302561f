#pragma once
// One mark in a record of nested, labelled sections: sections open (kind 1), points (0) and
// notes (2) follow, sections close (-1). The persisted-object file records byte positions with
// them, the time analysis clock ticks and memory figures. Producers build chains newest first
// through link 0; a join point links the chains of several threads. Every point counts the
// links that lead to it, so a graph of shared chains is freed exactly once.

#include <cstdint>

class AceMemPoint {
 public:
  static constexpr int kMaxLinks = 2048;

  // Link 0 := `previous` (when given); the label is copied when `copy` is set.
  AceMemPoint(int64_t value, int64_t value2, int64_t value3, const char* label, int16_t kind,
              int copy, AceMemPoint* previous);
  // Links the points of `points` in order, at most min(count, 2048), up to the first null.
  AceMemPoint(int64_t value, int64_t value2, int64_t value3, const char* label, int16_t kind,
              int copy, AceMemPoint** points, int count);
  ~AceMemPoint();
  AceMemPoint(const AceMemPoint&) = delete;
  AceMemPoint& operator=(const AceMemPoint&) = delete;

  // Releases one reference; frees the point and, in turn, what only it led to.
  static void remove(AceMemPoint* point);
  static void reset_marker(AceMemPoint* point, int32_t marker);
  // Reverses the chain through link 0; the new first point.
  static AceMemPoint* turn(AceMemPoint* point);
  // A reversed copy of one path: at each point the link `index` when it has one, else link 0.
  static AceMemPoint* turn_path(AceMemPoint* point, int index);
  // value *= factor at every reachable point whose marker is `marker` (marker becomes m + 1).
  static void scale(AceMemPoint* point, double factor, int32_t marker);

  // The links, used from index 0 up to the first null; sized to what the point was made with.
  [[nodiscard]] AceMemPoint* link(int i) const { return i < capacity ? links[i] : nullptr; }
  int32_t num_links() const { return link_count; }

  int32_t references = 0;
  int32_t link_count = 0;
  int32_t marker = 0;
  int64_t value;
  int64_t value2;
  int64_t value3;
  const char* label;
  int16_t kind;
  bool label_owned = false;

 private:
  void add_link(AceMemPoint* target);

  AceMemPoint** links;
  int32_t capacity;
  AceMemPoint* inline_link = nullptr;  // storage for a point with at most one link
};
