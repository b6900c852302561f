#pragma once
// The refusal of a piece of outside input (a line of a configuration text) where it was read:
// the reason is said on the reader's reporter and kept as the thread's failure, as a host shows
// it (ace_error.h), with no source place, which says nothing about the input.
//
//   if (id < 0) return ace_refuse_on(rep, -1, "Unknown base field '%s'", name);

class AceReporter;

// Says the reason on `reporter` (the default one for null) as a warning line of its own and
// keeps it as ace_note_failure keeps it. Returns `value`.
int ace_refuse_on(AceReporter* reporter, int value, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
