#pragma once
// Pieces the token word tests share: token text as the bytes the measures take, a scoring
// function that records its arguments, and a word built from readable text. The measures are
// written once for two mask widths; typed tests run on both forms (WordForms): the short form
// TeraTokenWord and the long form TeraQuadWord, whose random words are 64 positions longer.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "kernel/tera/measure/tera_quad_word.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "testing/edit_reference.h"

using uchar = unsigned char;

inline const uchar* u(const std::string& s) {
  return reinterpret_cast<const uchar*>(s.c_str());
}

// Records the arguments of the last scoring call.
struct ModelCall {
  int q = -1, k = -1, e = -1;
};
inline ModelCall g_call;
inline int record(int q, int k, int e) {
  g_call = {q, k, e};
  return 1000 + k;
}

template <class W>
struct WordOf {
  W w;
  std::string tokens;
  explicit WordOf(const std::string& readable) : tokens(edit_tokens(readable)) {
    w.build(u(tokens));
  }
};
using Word = WordOf<TeraTokenWord>;

// What differs between the forms for the tests: the text positions that count, count_mark and
// app_count read, the positions random words gain in the long form, and the start and end
// wordMatch leaves untouched (the long form writes 0 to both first).
template <class W>
struct FormTraits {
  static constexpr bool kLong = std::is_same_v<W, TeraQuadWord>;
  static constexpr int kWindow = kLong ? 128 : 64;
  static constexpr int kExtra = kLong ? 64 : 0;
  static int unset(int given) { return kLong ? 0 : given; }
};

inline bool in_long_form(const TeraTokenWord& w) {
  return w.quad != nullptr;
}
inline bool in_long_form(const TeraQuadWord&) {
  return true;
}

using WordForms = ::testing::Types<TeraTokenWord, TeraQuadWord>;
struct WordFormNames {
  template <class W>
  static std::string GetName(int) {
    return FormTraits<W>::kLong ? "Long" : "Short";
  }
};
