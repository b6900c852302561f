#include "interface/pltie/tie_report.h"

#include "support/tie/tie_registry.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_types.h"

TieReportOption::TieReportOption(Tcl_Interp* interp, const char* command)
    : sends_(interp && command && *command) {
  if (sends_)
    reporter_ = std::make_unique<TieReporter>(interp, command, nullptr, 0);
  else
    reporter_ = std::make_unique<NullReporter>();
}

TieReportOption::~TieReportOption() = default;

TieWhileRegistered::TieWhileRegistered(const AceReporter* target)
    : handle_(tie_handle_of(target)) {}

int TieWhileRegistered::report_func(const char* text) {
  AceReporter* r = target();
  return r ? r->report_func(text) : 0;
}

int TieWhileRegistered::event_func(const char* text, const char* code) {
  AceReporter* r = target();
  return r ? r->event_func(text, code) : 0;
}

AceReporter* TieWhileRegistered::target() const {
  return static_cast<AceReporter*>(tie_lookup(handle_, tie_type_name<AceReporter*>()));
}
