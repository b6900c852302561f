#pragma once
// What the commands of module "tie_vesk" offer beside themselves: the no-restart exit code.
// Their mutexes are "P9VeskMutex" handles (tie_types.h).

#include "support/tie/tie_types.h"

// 112: the exit code by which a process tells the process starter not to start it again.
int get_vesk_no_restart_rc();
