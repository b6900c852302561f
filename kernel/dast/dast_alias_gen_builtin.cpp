#include "kernel/dast/dast_alias_gen_builtin.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"

int dast_parse_generator_options(AceOptionsParser* parser, const char* options,
                                 AceReporter* reporter, const char* generator) {
  if (parser->parse(options ? options : "", reporter) == 0) return 0;
  (reporter ? reporter : AceReporter::use_default())
      ->ev_wprintf("Could not configure %s alias generator: '%s'\n", generator,
                   options ? options : "");
  return ACE_ERROR("parser->parse(options)", -1, -1);
}
