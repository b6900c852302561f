/*
 * Constant tables that pair the option bits, and the named combinations of the four free-end bits,
 * with a name and a help text.
 */
#include "kernel/tera/measure/tera_word_option.h"

// A new option needs its entry at its place by value and a higher kNumOptions: surplus entries do
// not compile, and missing ones leave null names at the end. The values jump from 0x2 to 0x20, so
// an index here is not a bit number.
const TeraWordOption::Entry TeraWordOption::kTable[kNumOptions] = {
    {"NO_GLOB", NO_GLOB, "don't consider local alternatives and question marks"},
    {"TRANSPOSE", TRANSPOSE, "allow transposition for cost 1"},
    {"MATCH_LAST", MATCH_LAST, "take the last possible best match for localization"},
    {"LONGEST", LONGEST, "show longest path instead of shortest in localize()"},
    {"SHORTTAB", SHORTTAB, "display a longer match string in sequence()"},
    {"TABLEAU", TABLEAU, "display an even longer match string in sequence()"},
    {"INCL_UNMAP", INCL_UNMAP,
     "unmapped characters go into match, else they go to prefix and suffix"},
    {"EDIT_SEQ", EDIT_SEQ, "control the return of localize to create the edit sequence"},
    {"DECOMPOSE", DECOMPOSE, "control the return of decomposition parts, pre-, in-, suffix"},
    {"INSERT_PREFIX", INSERT_PREFIX, "allow prefixes in TeraWord (leven)"},
    {"INSERT_SUFFIX", INSERT_SUFFIX, "allow suffixes in TeraWord (leven)"},
    {"DELETE_PREFIX", DELETE_PREFIX, "allow prefixes in input string (localize, factor)"},
    {"DELETE_SUFFIX", DELETE_SUFFIX, "allow suffixes in input string (localize, factor)"},
    {"APPEND_MATCH", APPEND_MATCH,
     "marking functions for subword and subset add matched positions"},
};

// Modes add no bits of their own: COVER is 0x1000 | 0x2000 = 0x3000, and CLOSE equals
// INSERT_PREFIX, so one value can have a name in both tables.
const TeraWordOption::Entry TeraWordOption::kModes[kNumModes] = {
    {"CLOSE", CLOSE, "the text ends the word: the word's prefix is free (leven, sequence)"},
    {"EXTEND", EXTEND, "the text starts the word: the word's suffix is free (leven, sequence)"},
    {"COVER", COVER, "the text is a factor of the word: both ends of the word are free"},
    {"SUFFIX", SUFFIX, "the word ends the text: the text's prefix is free (leven, localize)"},
    {"PREFIX", PREFIX, "the word starts the text: the text's suffix is free (factor, localize)"},
    {"FACTOR", FACTOR, "the word is a factor of the text: both ends of the text are free"},
};
