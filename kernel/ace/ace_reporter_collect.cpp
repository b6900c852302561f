/*
 * Strips trailing line breaks from a warning's text before collecting it, while the wrapped
 * reporter receives the original text and supplies the return value.
 */
#include "kernel/ace/ace_reporter_collect.h"

int AceReporterCollectWarnings::report_func(const char* text) {
  return wrapped_->report_func(text);
}

int AceReporterCollectWarnings::event_func(const char* text, const char* event_code) {
  if (event_code && event_code[0] == 'w') {
    ++num_warnings_;
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    collected_ += "warning\t" + line + "\n";
  }
  return wrapped_->event_func(text, event_code);
}
