// Natives of com/quorvent/jie/JieTimeAnalysis: switching, reading and emptying the two
// recordings of the time analysis (0 the wall clock, else the processor clock) and messages
// from Java into them.

#include "com_quorvent_jie_JieTimeAnalysis.h"

#include <cstdint>

#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_time_analysis.h"

namespace {

// The recording always keeps a copy of the text: the converted text lives in the call's arena
// and is gone when the native returns. Restricted: dropped while the analysis is restricted.
int record_message(JieHandle& h, jstring text, jint inproc, jint type) {
  const char* label = jie_needed(h, text, "message");
  return time_analysis_message(label, 1, inproc, static_cast<int16_t>(type), 1, 0);
}

int switch_state(jint state, jint inproc) {
  time_analysis_switch(state, static_cast<uint8_t>(inproc));
  return 0;
}

int reset(jint inproc) {
  time_analysis_reset(inproc);
  return 0;
}

}  // namespace

extern "C" int jie_load_JieTimeAnalysis_module() {
  return 0;
}

// clang-format off
#define JIE_TIME_ANALYSIS_ROWS(X)                                                        \
  X(JieTimeAnalysis, switchState, jint, (jint state, jint inproc), jie_checked,          \
    switch_state(state, inproc))                                                         \
  X(JieTimeAnalysis, use, jint, (jint inproc), jie_checked, use_time_analysis(inproc))   \
  X(JieTimeAnalysis, reset, jint, (jint inproc), jie_checked, reset(inproc))             \
  X(JieTimeAnalysis, timeAnalysisNative, jint, (jstring message, jint copy, jint inproc, \
                                               jint type),                               \
    jie_done, (static_cast<void>(copy), record_message(h, message, inproc, type)))
// clang-format on

JIE_TIME_ANALYSIS_ROWS(JIE_STATIC_ROW_NATIVE)
