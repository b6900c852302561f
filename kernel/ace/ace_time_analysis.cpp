// Interim time analysis: the interface only; nothing is recorded yet.
#include "kernel/ace/ace_time_analysis.h"

int time_analysis_message(const char*, int, int, int16_t, int, int) { return 0; }
int time_analysis_open(const char* label, int copy, int clock, int restricted) {
  return time_analysis_message(label, copy, clock, kTimeOpen, restricted, 0);
}
int time_analysis_close(int clock, int restricted) {
  return time_analysis_message("---END---", 0, clock, kTimeClose, restricted, 0);
}
int build_analysis_message(const char* label, int copy, int clock, int16_t kind) {
  return time_analysis_message(label, copy, clock, kind, 0, 0);
}
int time_analysis_print(int, int16_t, const char*, ...) { return 0; }
int build_analysis_print(int, int16_t, const char*, ...) { return 0; }
int time_analysis_switch(int, int) { return 0; }
int use_time_analysis(int) { return 0; }
int time_analysis_set_restricted(int flag) { return flag; }
int time_analysis_thread_mode(int) { return 0; }
AceMemPoint* time_analysis_fetch(int) { return nullptr; }
int time_analysis_reset(int) { return 0; }
