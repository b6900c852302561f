#pragma once
// The boundary of the public classes: the kernel's exception types never reach a host. Every
// public call that runs kernel work is a function-try-block whose handler is
//
//   int PellimarX::call(...) try { ... } catch (...) { pl_translate(); }
//
// which throws the exception in flight again as `pellimar::Error` (the standard exceptions pass
// unchanged: a host knows them).

[[noreturn]] void pl_translate();
