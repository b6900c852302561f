#pragma once
// What the built-in alias generators share: their option strings are parsed by a parser each
// configure makes afresh (a parse changes the parser, and generators are configured on any
// thread), and their defaults text is that of a parser made once when the library loads.

#include "kernel/ace/ace_option.h"

class AceReporter;

// Parses `options` (null: none) with `parser`: 0, or -1 after the warning event "Could not
// configure %s alias generator: '%s'" naming `generator`.
int dast_parse_generator_options(AceOptionsParser* parser, const char* options,
                                 AceReporter* reporter, const char* generator);

// The defaults text of a generator class with a static `declare_options(AceOptionsParser*)`;
// kept for the life of the process.
template <class Generator>
const char* dast_generator_defaults() {
  static AceOptionsParser* parser = [] {
    auto* p = new AceOptionsParser;
    Generator::declare_options(p);
    return p;
  }();
  return parser->get_defaults_string();
}
