#include "kernel/dime/text/dime_regexp_method.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/text/dime_regexp_query.h"
#include "kernel/tera/text/tera_regex.h"

namespace {

DastBaseMethod* create_regexp() {
  return new DimeRegexpMethod();
}
DastBaseMethod* create_category() {
  return new DimeCategoryMethod();
}

// Both live in this one file: a start-up that links only one of the init functions keeps both.
DimeMethodRegistration regexp_registration(DimeRegexpMethod::kMagic, DimeRegexpMethod::kName,
                                           &create_regexp, nullptr, nullptr,
                                           &DimeRegexpRecallOptions::get_parser);
DimeMethodRegistration category_registration(DimeCategoryMethod::kMagic, DimeCategoryMethod::kName,
                                             &create_category, nullptr, nullptr, nullptr);

// The expressions these methods compile come from the kernel allocator.
const bool hooks = (TeraRegex::install_hooks(), true);

}  // namespace

int DimeRegexpMethod_init() {
  TeraRegex::install_hooks();
  return 1;
}

int DimeCategoryMethod_init() {
  return DimeRegexpMethod_init();
}

// --- REGEXP -------------------------------------------------------------------------------------

int DimeRegexpMethod::configure_build_options(const char*, const TeraMap*) {
  compile_options_ |= TeraRegex::kUtf8;
  return 0;
}

int DimeRegexpMethod::configure_recall_options(const char* options) {
  if (recall_.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

int DimeRegexpMethod::reconfigure(const DastBaseMethod* other) {
  const auto* rmethod = dynamic_cast<const DimeRegexpMethod*>(other);
  if (!rmethod)
    return ACE_ERROR("rmethod = dynamic_cast<const DimeRegexpMethod*> (method)", -1, -1);
  compile_options_ = rmethod->compile_options_;
  reserved_ = rmethod->reserved_;
  recall_ = rmethod->recall_;
  return 0;
}

TeraQueryRef DimeRegexpMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  const int options = compile_options_ | (recall_.ignore_case ? TeraRegex::kCaseless : 0);
  return tera_make_query<RegexpQuery>(call, query, options);
}

int DimeRegexpMethod::save(AceFile* file) const {
  file->put_int(reserved_);
  file->put_int(compile_options_);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

int DimeRegexpMethod::read(AceFile* file) {
  // Back to the state after construction first; the block is taken over only when whole.
  compile_options_ = 0;
  reserved_ = 0;
  recall_ = DimeRegexpRecallOptions();
  int32_t reserved, options;
  DimeRegexpRecallOptions recall;
  try {
    reserved = file->get_int();
    options = file->get_int();
  } catch (const AceException&) {
    return ACE_ERROR("REXM block within the file", -1, -1);
  }
  // Only the bits a configuration can set; others would change how expressions compile.
  if (options & ~(TeraRegex::kCaseless | TeraRegex::kUtf8))
    return ACE_ERROR("REXM compile options within caseless | UTF-8", options, -1);
  if (recall.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  reserved_ = reserved;
  compile_options_ = options;
  recall_ = recall;
  return 0;
}

// --- CATEGORY -----------------------------------------------------------------------------------

TeraQueryRef DimeCategoryMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  if (call == DastOptions::DETECT0)
    return tera_make_query<RegexpQuery>(DastOptions::APPROX, query, TeraRegex::kCaseless);
  if (call == DastOptions::DETECT1)
    return tera_make_query<RegexpQuery>(DastOptions::APPROX, query,
                                        TeraRegex::kCaseless | TeraRegex::kUtf8);
  return tera_make_query<CategoryQuery>(query, call);
}

int DimeCategoryMethod::save(AceFile* file) const {
  file->put_int(reserved_);
  return 0;
}

int DimeCategoryMethod::read(AceFile* file) {
  try {
    reserved_ = file->get_int();
    return 0;
  } catch (const AceException&) {
    reserved_ = 0;
    return ACE_ERROR("CATM block within the file", -1, -1);
  }
}
