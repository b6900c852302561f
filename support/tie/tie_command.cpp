#include "support/tie/tie_command.h"

std::string tie_timer_name(const char* command_name) {
  std::string out;
  const char* p = command_name;
  bool destructor = *p == '~';
  if (destructor) ++p;
  for (; *p; ++p) {
    if (p[0] == ':' && p[1] == ':') {
      out += '_';
      ++p;
    } else {
      out += *p;
    }
  }
  if (destructor) out += "_del";
  return out;
}

TieCommand::TieCommand(const char* name, const char* timer_name)
    : name(name), timer_name(timer_name ? timer_name : tie_timer_name(name)) {}

void tie_detail::start_timer(TieCommand& command) {
  if (!command.timer_fetched) {
    command.timer = AceTimer::get(command.timer_name.c_str(), 0);
    command.timer_fetched = true;
  }
  if (command.timer && command.timer->enabled) command.timer->start();
}

void tie_detail::stop_timer(TieCommand& command) {
  if (command.timer && command.timer->enabled) command.timer->stop();
}
