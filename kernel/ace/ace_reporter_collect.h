#pragma once
// A reporter between a writer and the reporter it would use: every line goes on to the wrapped
// reporter, and the warning events (codes beginning with 'w') are also counted and collected as
// "warning\t<text>\n" lines, so the caller can hand them back with its answer.

#include <string>

#include "kernel/ace/ace_reporter.h"

class AceReporterCollectWarnings : public AceReporter {
 public:
  // `wrapped` may be null (the lines then go nowhere but the collection).
  explicit AceReporterCollectWarnings(AceReporter* wrapped) : wrapped_(AceReporter::of(wrapped)) {}

  int report_func(const char* text) override;
  int event_func(const char* text, const char* event_code) override;

  const std::string& collected() const { return collected_; }
  int num_warnings() const { return num_warnings_; }

 private:
  std::string collected_;
  int num_warnings_ = 0;
  AceReporter* wrapped_;
};
