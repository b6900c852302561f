#pragma once
// Word lists: the text form from which word indexes are built and in which the record layer
// writes its access files. One entry per line, "%08x\t%s\n": the id as 8 lower-case hex
// digits, a TAB, the string (never holding LF), LF. An entry with an empty string is not
// written. Around the format: extraction of the words of a text, and three generators of
// test lists (random strings over a character set, random pairs from two files, random
// strings following a template's statistics), whose lines carry the ids 0, 1, 2, ...

#include <cstdint>
#include <cstdio>

class AceReporter;

// The line without its LF into `buffer` of `size` bytes (cut, always terminated); what
// snprintf returns, the length of the whole line. 0 and nothing written for a null or empty
// string.
int tera_entry_print(char* buffer, int size, uint32_t id, const char* string);
// The whole line to `stream`; its length (string length + 10), 0 and nothing written for a
// null or empty string. Throws AceException "Error writing into .tera file!" on a short write.
int tera_simple_print(FILE* stream, uint32_t id, const char* string);

// Writes the words of the lines of `text` to `word_list` under the number of their line
// (from 1; lines starting with "#", and without a non-empty `lead` those not starting with
// it, are not taken). Words are the blank-separated parts after the lead; those of one
// character or listed in the file `skip_path` (one word a line, "#" lines and empty lines
// ignored) are dropped. A word longer than 3 characters is an entry; a word starting with a
// nonzero number followed by a word of at most 3 characters gives the pair "w n" instead of
// the bi-word pair, which `bi_word` asks for every two neighbours. With `echo`, " \n" and then
// every taken line after the lead, a leading "#" written as "*". The number of taken lines
// plus one.
int tera_extract_words(FILE* text, FILE* word_list, FILE* echo, const char* skip_path, bool bi_word,
                       const char* lead, AceReporter* reporter);

// `count` random strings over the characters of `charset` (a set text, "a-z" ranges and
// escapes), the k-th character drawn with weight 1000 / (k + 2), lengths from `min_len` up to
// but not including `max_len` (just `min_len` when `max_len` is not above it; at most 255).
// Seeds the C generator with `seed`. The sum of the lengths, -1 when the output cannot be
// written or the set gives no character, or (before the file is opened) for a count beyond
// kMaxRandomLines.
inline constexpr int kMaxRandomLines = 1 << 24;
[[nodiscard]] long long tera_random_file(const char* path, int count, unsigned int seed,
                                         int min_len, int max_len, const char* charset);
// `count` lines "a b" of a random string a of `first` and b of `second`, early lines of each
// file weighing more (1000000 / (k + 11) for line k from 0; repeats add up, empty lines weigh
// nothing). A nonzero `seed` seeds the C generator. 0, or -1 when a file cannot be read or
// has no non-empty line or the output cannot be written, or for a count beyond kMaxRandomLines.
[[nodiscard]] int tera_mix_files(const char* first, const char* second, const char* path, int count,
                                 unsigned int seed);
// `count` random strings following the statistics of the TAB-separated fields of the lines
// of `template_path`. The sum of their lengths, -1 when a file cannot be opened or the
// template holds no field.
[[nodiscard]] long long tera_template_file(const char* template_path, const char* path, int count,
                                           unsigned int seed);
