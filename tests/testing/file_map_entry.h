#pragma once
// A 16-byte element of the shared-array tests, checked whole: a torn copy shows as fields that
// disagree.

#include <cstdint>

struct FileMapTestEntry {
  static constexpr const char* kArrayTag = "ARRAJ";
  uint64_t index;
  uint32_t inverse;
  uint32_t hash;
  bool operator==(const FileMapTestEntry&) const = default;
};

inline FileMapTestEntry file_map_entry_of(uint64_t i) {
  return {i, static_cast<uint32_t>(~i), static_cast<uint32_t>(i * 2654435761u)};
}
