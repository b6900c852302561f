#pragma once
// Marks what the library exports to host programs. The library's own sources of the public
// classes are compiled with hidden visibility, so only what carries this mark is seen by a host.

#define PELLIMAR_API __attribute__((visibility("default")))
