#pragma once
// Result record of localising a word in a text: where the match starts and ends on both sides,
// its quality and, on request, its edit sequence and the text cut around it. The caller zeroes
// the record before the call; its arena owns every string in it and is released with it.

#include "kernel/ace/ace_attach.h"

struct TeraWordResult {
  AceAttach attach;
  int norm_quality = 0;   // the match normalised to 0..255
  int raw_value = 0;      // matched positions
  int insert_prefix = 0;  // leading word positions left unmatched
  int insert_suffix = 0;  // word position after which the word is left unmatched, -1 for none
  int delete_prefix = 0;  // text position at which the match starts
  int delete_suffix = 0;  // text position at which the match ends (exclusive)
  int reason_flags = 0;   // left as the caller gave it by every localisation of the kernel
  char* edit_seq = nullptr;
  char* input_prefix = nullptr;
  char* input_match = nullptr;
  char* input_suffix = nullptr;
};
