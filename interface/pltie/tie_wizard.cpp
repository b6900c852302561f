// The wizard and alias-result commands of the module `tie_base`: the data-profiling wizard that
// a script runs over a separated data file before it configures a base, and the alias result
// that a Tcl alias generator fills. Rows of thin commands (tie_table.h).
//
// A wizard is the script's until `~DastBaseWizard`. It keeps the reporter it was given for its
// life, which may outlast the script's reporter: it reports through a forwarder that passes
// lines on only while the reporter's handle is registered, so that `~AceReporter` first leaves
// the wizard's later lines unsent, never sent to freed memory. An alias result belongs to the
// Tcl script engine, which enters its handle for one generation call: its destructor command
// only forgets the handle.

#include <tcl.h>

#include <cstdint>
#include <memory>

#include "interface/pltie/tie_base.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/build/dast_base_wizard.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;

// ---- help texts

constexpr const char* kDastBaseWizard =
    "Data analysis functions of Base Configuration Wizard.\n(datafile)    Name of data file to "
    "analyze\n(has_header)  Data contains header line\n(is_utf)      Data is utf-8\n(separator)   "
    "Field separator character\n(num_fields)  Number of fields in the data\n(fieldnames)  List of "
    "field names\n(fieldflags)  List of field flags (integer):\n               0x01: construct "
    "frequency list\n               0x02: check field correlations for this field\n(statsfile)   "
    "Name of the statistics file written as analysis output\n(tmpdir)      Temporary directory "
    "(also used to store frequency lists)\n";
constexpr const char* kSetFrequencyStats =
    "Set values of frequency statistics\nrequired for field correlation statistics\n(field)      "
    "Number of field to set values\n(n_records)  Number of records\n(n_empty)    Number of empty "
    "entries in field\n(entropy)    Entropy of field including empty entries";
constexpr const char* kAddAlias =
    "Adds an alias to the result. A maximum of 256 aliases can be added.\n(alias) The generated "
    "alias string\n(penalty) The penalty of the alias";

constexpr int kHasHeader = 1 << 0;
constexpr int kIsUtf = 1 << 1;

// The wizard reads one name and one flag per field and splits at one character: lists shorter
// than the fields, flags that are no integers and an empty separator are refused.
void check_wizard(TieCall& c) {
  const int n = c.i("num_fields");
  if (n < 0) {
    tie_refuse(c, "num_fields", "Negative number of fields:", "num_fields");
    return;
  }
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, c.tcl("fieldnames"), &count, &items) != TCL_OK || count < n) {
    tie_refuse(c, "fieldnames", "Not a list of num_fields names:", "fieldnames");
    return;
  }
  if (Tcl_ListObjGetElements(nullptr, c.tcl("fieldflags"), &count, &items) != TCL_OK || count < n) {
    tie_refuse(c, "fieldflags", "Not a list of num_fields flags:", "fieldflags");
    return;
  }
  for (int i = 0; i < n; ++i) {
    int flag = 0;
    if (tie_get_int(nullptr, items[i], &flag) != TCL_OK) {
      tie_refuse(c, "fieldflags", "Not a list of integers:", "fieldflags");
      return;
    }
  }
  if (!c.s("-separator") || !*c.s("-separator"))
    tie_refuse(c, "-separator", "No separator character in", "-separator");
}

// Passes lines to the script's reporter while its handle lives.
class HandleReporter : public AceReporter {
 public:
  explicit HandleReporter(AceReporter* target) : handle_(tie_handle_of(target)) {
    add_time_stamps = target ? target->add_time_stamps : 0;
  }
  int report_func(const char* text) override {
    AceReporter* to = live();
    return to ? to->report_func(text) : 0;
  }
  int event_func(const char* text, const char* event_code) override {
    AceReporter* to = live();
    return to ? to->event_func(text, event_code) : 0;
  }

 private:
  // Found again by its handle: a reporter deleted since (or another one at its address) is
  // never written to.
  AceReporter* live() const {
    return static_cast<AceReporter*>(tie_lookup(handle_, tie_type_name<AceReporter*>()));
  }
  int64_t handle_;
};

// The forwarder is a base so that it is made before the wizard, which reports at once, and
// goes after it. Every wizard handle is one of these: the destructor command deletes it as such
// (the wizard's own destructor is not virtual).
struct ReporterHolder {
  std::unique_ptr<HandleReporter> reporter;
};
class TieWizard : private ReporterHolder, public DastBaseWizard {
 public:
  TieWizard(std::unique_ptr<HandleReporter> forwarder, const char* data_file, bool has_header,
            bool is_utf, char separator, int num_fields, const char* const* names, const int* flags,
            const char* stats_file, const char* tmp_dir)
      : ReporterHolder{std::move(forwarder)},
        DastBaseWizard(data_file, has_header, is_utf, separator, num_fields, names, flags,
                       stats_file, tmp_dir, reporter.get()) {}
};

DastBaseWizard* new_wizard(TieCall& c) {
  const int n = c.i("num_fields");
  int count = 0;
  Tcl_Obj** items = nullptr;
  auto** names = c.h.pool.alloc_array<const char*>(n > 0 ? n : 1);
  auto* flags = c.h.pool.alloc_array<int>(n > 0 ? n : 1);
  Tcl_ListObjGetElements(nullptr, c.tcl("fieldnames"), &count, &items);
  for (int i = 0; i < n; ++i) names[i] = Tcl_GetString(items[i]);
  Tcl_ListObjGetElements(nullptr, c.tcl("fieldflags"), &count, &items);
  for (int i = 0; i < n; ++i) tie_get_int(nullptr, items[i], &flags[i]);
  AceReporter* target = c.obj<AceReporter>("-reporter");
  auto forwarder = target ? std::make_unique<HandleReporter>(target) : nullptr;
  return new TieWizard(std::move(forwarder), c.s("datafile"), (c.flags & kHasHeader) != 0,
                       (c.flags & kIsUtf) != 0, c.s("-separator")[0], n, names, flags,
                       c.s("statsfile"), c.s("tmpdir"));
}

DastBaseWizard* wizard(TieCall& c) {
  return c.obj<DastBaseWizard>("obj");
}

#define WIZARD_OBJ tie_obj<DastBaseWizard>("obj")

const TieRow kWizardRows[] = {
    // ---- the wizard
    {.name = "DastBaseWizard",
     .args = {tie_help(kDastBaseWizard), tie_string("datafile"), tie_flag("-has_header", 0),
              tie_flag("-is_utf", 1), tie_string("-separator", kOpt, "\t"),
              tie_obj<AceReporter>("-reporter", kOpt), tie_int("num_fields"), tie_tcl("fieldnames"),
              tie_tcl("fieldflags"), tie_string("statsfile"), tie_string("tmpdir")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return new_wizard(c); },
     .answer_type = tie_type_name<DastBaseWizard*>(),
     .timer = "DastBaseWizard_new",
     .check = check_wizard},
    {.name = "~DastBaseWizard",
     .args = {tie_obj<DastBaseWizard>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastBaseWizard>("object"));
       delete static_cast<TieWizard*>(c.obj<DastBaseWizard>("object"));
       return TieReply::none();
     }},
    {.name = "DastBaseWizard::ident",
     .args = {tie_obj<DastBaseWizard>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastBaseWizard>("ident"); },
     .answer_type = tie_type_name<DastBaseWizard*>()},
    {.name = "DastBaseWizard::collect_frequency_stats",
     .args = {WIZARD_OBJ, tie_help("Collect frequency statistics")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply { return wizard(c)->collect_frequency_stats(); }},
    {.name = "DastBaseWizard::dump_frequency_stats",
     .args = {WIZARD_OBJ, tie_help("Dump frequency statistics")},
     .call = [](TieCall& c) -> TieReply { return wizard(c)->dump_frequency_stats(); }},
    // The counts are widened after sign extension, as the kernel's unsigned figures are.
    {.name = "DastBaseWizard::set_frequency_stats",
     .args = {WIZARD_OBJ, tie_help(kSetFrequencyStats), tie_int("field"), tie_int("n_records"),
              tie_int("num_empty"), TieArg{TieArgKind::kDouble, "entropy"}},
     .call = [](TieCall& c) -> TieReply {
       return wizard(c)->set_frequency_stats(
           c.i("field"), static_cast<unsigned long long>(static_cast<long long>(c.i("n_records"))),
           static_cast<unsigned long long>(static_cast<long long>(c.i("num_empty"))),
           c.d("entropy"));
     },
     .check =
         [](TieCall& c) {
           if (c.i("field") < 0 || c.i("field") >= wizard(c)->num_fields())
             tie_refuse(c, "field", "Field index outside the wizard's fields:", "field");
         }},
    {.name = "DastBaseWizard::collect_correlation_stats",
     .args = {WIZARD_OBJ, tie_help("Collect field correlation statistics")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply { return wizard(c)->collect_correlation_stats(); }},
    {.name = "DastBaseWizard::dump_correlation_stats",
     .args = {WIZARD_OBJ, tie_help("Dump field correlation statistics")},
     .call = [](TieCall& c) -> TieReply { return wizard(c)->dump_correlation_stats(); }},

    // ---- alias results, lent by the Tcl script engine
    {.name = "DastAliasGenResult",
     .args = {tie_help("Private constructor for DastAliasGenResult cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<DastAliasGenResult*>(),
     .timer = "DastAliasGenResult_new"},
    {.name = "~DastAliasGenResult",
     .args = {tie_obj<DastAliasGenResult>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastAliasGenResult>("object"));
       return TieReply::none();
     }},
    tie_ident_row<DastAliasGenResult>("DastAliasGenResult::ident"),
    {.name = "DastAliasGenResult::add_alias",
     .args = {tie_obj<DastAliasGenResult>("obj"), tie_help(kAddAlias), tie_string("alias"),
              tie_int("penalty")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<DastAliasGenResult>("obj")->add_alias(c.s("alias"), c.i("penalty"));
     }},
};
TIE_ROWS(tie_base_module, kWizardRows);

}  // namespace
