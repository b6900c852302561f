#pragma once
// The address checker's poisoning calls, or nothing where the build has no address checker.
// Under the checker its interface header is required: quietly compiling the calls away would
// build a kernel whose freed payloads the checker no longer sees.

#if defined(__SANITIZE_ADDRESS__)
#define ACE_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ACE_ADDRESS_CHECKER 1
#endif
#endif

#ifdef ACE_ADDRESS_CHECKER
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
