#pragma once
// A line reader that hands out coded parts of another reader's lines, so an index build can
// index what a transform (a phonetic code, say) makes of each line.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_transform.h"

// Feeds an index build the coded lines of a line reader: each line is coded by the transform
// and handed out part by part, the parts being what the transform joined with "|". A part
// carries its line's id and, as its position, a counter running over all parts handed out.
// Throws what the transform's `code` throws; a line without code fails by value.
class PhoneReader : public TeraReader {
 public:
  // The transform stays the caller's and must outlive the reader.
  PhoneReader(std::unique_ptr<TeraReader> lines, const TeraTransform* transform)
      : lines_(std::move(lines)), transform_(transform) {}

  // 1 with the next part, 0 at the end of the input, -1 for a line the transform gives null
  // for (and the line reader's own negative result for a line it failed on).
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;

 private:
  std::unique_ptr<TeraReader> lines_;
  const TeraTransform* transform_;
  AceAttach arena_;
  char* rest_ = nullptr;  // the current line's parts not yet handed out; null: none left
  uint32_t id_ = 0;
  long long parts_ = 0;
};
