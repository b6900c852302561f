#include "interface/pltie/tie_report.h"

#include "support/tie/tie_reporter.h"

TieReportOption::TieReportOption(Tcl_Interp* interp, const char* command)
    : sends_(interp && command && *command) {
  if (sends_)
    reporter_ = std::make_unique<TieReporter>(interp, command, nullptr, 0);
  else
    reporter_ = std::make_unique<NullReporter>();
}

TieReportOption::~TieReportOption() = default;
