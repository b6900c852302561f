#pragma once
// Reporter over a host's callbacks, internal to the public classes (hidden from hosts).

// The kernel's headers keep default visibility even in these hidden-by-default sources, so the
// library has one copy of each of their inline functions and type data.
#pragma GCC visibility push(default)
#include "kernel/ace/ace_reporter.h"
#pragma GCC visibility pop

#include "pellimar/pl_ace.h"

class GenReporter : public AceReporter {
 public:
  // `report` must not be null; `event` may be.
  GenReporter(PellimarReportFunc report, PellimarEventFunc event)
      : report_(report), event_(event) {}

  int report_func(const char* text) override { return report_(text); }
  // Without an event callback the text goes to the report callback and the code is dropped.
  int event_func(const char* text, const char* event_code) override {
    return event_ ? event_(text, event_code) : report_(text);
  }

 private:
  PellimarReportFunc report_;
  PellimarEventFunc event_;
};
