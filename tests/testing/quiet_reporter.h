#pragma once
// Silences the default reporter for the life of a scope: failing reads write error lines, and a
// fuzzer calls them millions of times.

#include "kernel/ace/ace_reporter.h"

class QuietReporter {
 public:
  QuietReporter() : previous_(AceReporter::use_default()) { AceReporter::null()->set_as_default(); }
  ~QuietReporter() { previous_->set_as_default(); }
  QuietReporter(const QuietReporter&) = delete;
  QuietReporter& operator=(const QuietReporter&) = delete;

 private:
  AceReporter* previous_;
};
