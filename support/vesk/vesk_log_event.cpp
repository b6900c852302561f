/*
 * Finds the text for an event code by a linear search of the host table set through init. The
 * static defaults need no table, and the lookup does not fall back to them: a caller that gets
 * null has to ask for one itself.
 */
#include "support/vesk/vesk_log_event.h"

#include <cstring>

VeskLogEventHandler* VeskLogEventHandler::instance() {
  static VeskLogEventHandler global_le_handler;
  return &global_le_handler;
}

void VeskLogEventHandler::init(const VeskLogEvent* table, int count) {
  table_ = table;
  count_ = table ? count : 0;
}

const char* VeskLogEventHandler::get_event_description(const char* code) const {
  if (!code || !*code || !table_) return nullptr;
  for (int i = 0; i < count_; ++i) {
    if (table_[i].code && std::strcmp(table_[i].code, code) == 0) return table_[i].description;
  }
  return nullptr;
}

const char* VeskLogEventHandler::get_default_code(int level) {
  if (level == 4) return get_default_info_code();
  if (level == 2) return get_default_warning_code();
  return get_default_error_code();
}

const char* VeskLogEventHandler::get_default_code_str(const char* level) {
  // The whole text must match, trailing blank included: "INFO" without it gets the error code.
  if (level && std::strcmp(level, "INFO ") == 0) return get_default_info_code();
  if (level && std::strcmp(level, "WARNG") == 0) return get_default_warning_code();
  return get_default_error_code();
}

const char* VeskLogEventHandler::get_default_description(const char* code) {
  // Null yields the 5001 text, while an empty code falls through to the last line and yields 5000.
  if (!code) return "eMISC_5001::Unknown event or missing code";
  if (code[0] == 'i') return "iMISC_5000::Unknown info code";
  if (code[0] == 'w') return "wMISC_5000::Unknown warning code";
  return "eMISC_5000::Unknown error code";
}
