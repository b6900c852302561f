#pragma once
// What the commands of module "tie_vesk" offer beside themselves: the handle type of their
// mutexes and the no-restart exit code.

#include "support/tie/tie_types.h"

TIE_TYPE_NAME(VeskMutex, 9);

// 112: the exit code by which a process tells the process starter not to start it again.
int get_vesk_no_restart_rc();
