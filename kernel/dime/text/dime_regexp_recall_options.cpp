#include "kernel/dime/text/dime_regexp_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeRegexpRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("ignore_case", "Ignore character case when matching");
    return made;
  }();
  return parser.get();
}

int DimeRegexpRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(string, rep)",
                            [this](AceOptionsParser* p) {
                              ignore_case = p->get_bool_value("ignore_case") != 0;
                              return 0;
                            });
}

int DimeRegexpRecallOptions::configure(const DimeRegexpRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeRegexpRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"RXROP\")", -1, -1);
  file->put_bool(ignore_case);
  return 0;
}

int DimeRegexpRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0) return ACE_ERROR("file->get_magic(\"RXROP\")", -1, -1);
    const char flag = file->get_char();
    if (flag != 0 && flag != 1) return ACE_ERROR("RXROP flag is 0 or 1", flag, -1);
    ignore_case = flag == 1;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("RXROP block within the file", -1, -1);
  }
}
