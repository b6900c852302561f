#pragma once
// The reporter behind a command's "-report" option that names a Tcl command: every line the
// kernel reports reaches that command as its one argument word (never as script text, so a
// line holding "[...]" runs nothing). Without the option, or with an empty name, the reporter
// sends nothing at all: a warning of the kernel never turns a good command into an error.
//
//   static const char* report = nullptr;     // the option's target
//   TieReportOption reporter(interp, report);
//   index->print(reporter.get());

#include <tcl.h>

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_reporter.h"

// Throws what the Tcl reporter throws: a named command that fails throws AceException.
class TieReportOption {
 public:
  TieReportOption(Tcl_Interp* interp, const char* command);
  ~TieReportOption();
  TieReportOption(const TieReportOption&) = delete;
  TieReportOption& operator=(const TieReportOption&) = delete;

  // Never null.
  AceReporter* get() const { return reporter_.get(); }
  // True when lines reach a Tcl command.
  bool sends() const { return sends_; }

 private:
  std::unique_ptr<AceReporter> reporter_;
  bool sends_;
};

// Lines to a script's reporter while its handle is registered, for a kernel object that keeps
// its reporter: `~AceReporter` erases the handle before it frees the reporter, so the object
// drops its lines instead of writing into freed memory.
class TieWhileRegistered : public AceReporter {
 public:
  explicit TieWhileRegistered(const AceReporter* target);
  int report_func(const char* text) override;
  int event_func(const char* text, const char* code) override;

 private:
  AceReporter* target() const;
  int64_t handle_;
};
