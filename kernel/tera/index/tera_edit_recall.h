#pragma once
// The lookups of `TeraEdit` (declared with the class in tera_edit.h) live in
// tera_edit_recall.cpp: recall through the edit kernels, exact and pattern lookups, segment
// recall, phonetic mixing, aliases and resolution. This header adds the plain pattern match
// those lookups fall back on where the bit matrix cannot answer.

// 1 when the token string `entry` matches `pattern` position by position: 250 stands for any
// one position, 255 for any run of positions, a set of alternatives (251 ... 252) on either
// side matches when the two share a token. 0 otherwise, also for a null string or a malformed
// set. One pass over the entry (`TeraTokenGlob`); a caller matching many entries against one
// pattern compiles it once.
int edit_token_glob(const unsigned char* entry, const unsigned char* pattern);
