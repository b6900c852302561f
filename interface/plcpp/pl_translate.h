#pragma once
// The boundary of the public classes: the kernel's exception types never reach a host, and each
// call leaves its own failure on the thread. Every public call that runs kernel work is a
// function-try-block whose body opens with a `PlCall` and whose handler is pl_translate:
//
//   int PellimarX::call(...) try { const PlCall scope; ... } catch (...) { pl_translate(); }
//
// pl_translate throws the exception in flight again as `pellimar::Error` carrying the call's
// failure: no other type leaves a public call (std::bad_alloc among them).

#pragma GCC visibility push(default)
#include "kernel/ace/ace_call_scope.h"
#include "kernel/ace/ace_error.h"
#pragma GCC visibility pop

[[noreturn]] void pl_translate();

// The span of one public call (the kernel's, shared with what the kernel runs within it).
using PlCall = AceCallScope;

// A refusal of the public classes' own (an unbound handle, a null argument): `value`, with the
// reason "<call>: <why>" kept as the call's failure.
int pl_refuse(int value, const char* call, const char* why);
