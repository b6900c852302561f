#pragma once
// Reporter that keeps every line it is given, with the event code of event lines. Set as the
// default for the life of a scope with `CaptureDefault`.

#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"

class CaptureReporter : public AceReporter {
 public:
  struct Line {
    std::string text;
    std::string event;  // empty for report_func lines
  };
  int report_func(const char* text) override {
    lines.push_back({text, ""});
    return 0;
  }
  int event_func(const char* text, const char* code) override {
    lines.push_back({text, code ? code : ""});
    return 0;
  }
  // Every line joined, in order.
  std::string all() const {
    std::string out;
    for (const auto& l : lines) out += l.text;
    return out;
  }
  void clear() { lines.clear(); }
  std::vector<Line> lines;
};

// Makes a capture reporter the default and restores the previous default at scope end.
class CaptureDefault : public CaptureReporter {
 public:
  CaptureDefault() : previous_(AceReporter::use_default()) { set_as_default(); }
  ~CaptureDefault() override { previous_->set_as_default(); }

 private:
  AceReporter* previous_;
};
