#pragma once
// Event codes of the process log. A code is a text whose first letter gives its level ("i"
// information, "w" warning, "e" error), for example "iMISC_5000". The host hands the handler a
// table that describes its codes; unknown codes get a default description.

struct VeskLogEvent {
  const char* code;
  const char* name;  // short name for the host's own use; the log does not read it
  const char* description;
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskLogEventHandler {
 public:
  VeskLogEventHandler() = default;
  VeskLogEventHandler(const VeskLogEvent* table, int count) { init(table, count); }
  // The process's handler.
  static VeskLogEventHandler* instance();

  // Keeps the table (not copied; it must outlive the handler's use).
  void init(const VeskLogEvent* table, int count);
  // Description of the first record with exactly this code; null for a null or empty code or no
  // match.
  [[nodiscard]] const char* get_event_description(const char* code) const;

  // 4 gives the information code, 2 the warning code, anything else the error code.
  static const char* get_default_code(int level);
  static const char* get_default_info_code() { return "iMISC_5000"; }
  static const char* get_default_warning_code() { return "wMISC_5000"; }
  static const char* get_default_error_code() { return "eMISC_5000"; }
  // "INFO " gives the information code, "WARNG" the warning code, anything else the error code.
  static const char* get_default_code_str(const char* level);
  // "<default code>::Unknown ... code" by the code's first letter.
  static const char* get_default_description(const char* code);

 private:
  const VeskLogEvent* table_ = nullptr;
  int count_ = 0;
};
