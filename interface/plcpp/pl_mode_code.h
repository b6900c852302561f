#pragma once
// The one-character form of a call mode, as the public classes give it (hidden).

#pragma GCC visibility push(default)
#include "kernel/dast/frame/dast_options.h"
#pragma GCC visibility pop

// ' ' for -1 (no mode), the mode's character for 0..17; -1 below -1 and above 17.
inline int pl_mode_code(int mode) {
  if (mode == -1) return ' ';
  if (mode < -1 || mode >= DastOptions::kNumCalls) return -1;
  return DastOptions::modeCode[mode];
}
