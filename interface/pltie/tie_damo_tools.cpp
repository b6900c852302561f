// The ODBC connection, the distribution, the variable storage and the statistic of the module
// `tie_damo`: rows of thin commands (tie_table.h) over kernel/damo, and the distribution's
// constructor, which reads its repeated input handles by hand.
//
// Stored passwords: a plain password is an argument word only; it reaches no usage line (names
// and defaults only), no error text and no report.

#include <tcl.h>

#include <memory>
#include <vector>

#include "interface/pltie/tie_damo.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_distribute.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_odbc.h"
#include "kernel/damo/damo_statistic.h"
#include "kernel/damo/damo_storage.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_define.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kRequired = TieHandle::kRequired;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kOpt = TieHandle::kOptionValue;

// ---- ODBC

Tcl_Obj* pair_of(const char* a, const char* b) {
  Tcl_Obj* pair[2] = {Tcl_NewStringObj(a, -1), Tcl_NewStringObj(b, -1)};
  return Tcl_NewListObj(2, pair);
}

const TieRow kOdbcRows[] = {
    {.name = "DamoODBCConnection",
     .args = {tie_help("Constructs a connection object of the ODBC driver manager.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply {
       return static_cast<const void*>(new DamoODBCConnection(nullptr));
     },
     .answer_type = tie_type_name<DamoODBCConnection*>(),
     .timer = "DamoODBCConnection_new"},
    tie_ident_row<DamoODBCConnection>("DamoODBCConnection::ident"),
    {.name = "~DamoODBCConnection",
     .args = {tie_obj<DamoODBCConnection>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       auto* conn = c.obj<DamoODBCConnection>("object");
       tie_erase(conn);
       delete conn;
       return TieReply::none();
     }},
    // The list links every source in front of the one reported before it: walked from its
    // head, the last source reported comes first.
    {.name = "DamoODBCConnection::listDataSources",
     .args = {tie_obj<DamoODBCConnection>("obj"),
              tie_help("Returns the ODBC data sources as a list of {name description} pairs.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       std::unique_ptr<DamoOdbcSourceList> sources =
           c.obj<DamoODBCConnection>("obj")->listDataSources();
       Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
       if (!sources || sources->count == 0) return list;
       for (const DamoOdbcSource* s = sources->head; s; s = s->next)
         Tcl_ListObjAppendElement(nullptr, list, pair_of(s->name, s->description));
       return list;
     }},
    {.name = "DamoODBCConnection::encrypt_odbc_password",
     .args = {tie_help("Encrypts a database password for a stored connection (-secure_pass).\n"
                       "(plain_pw)  the password\n"
                       "(-key_file) public key file of the installation's key pair, made with\n"
                       "            AceCrypto::generate_keys; required: there is no built-in "
                       "pair"),
              tie_string("plain_pw"), tie_string("-key_file", kOpt, nullptr)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const char* key_file = c.s("-key_file");
       if (!key_file || !*key_file) throw AceException("No key file for stored passwords");
       return DamoODBCConnection::encrypt_password(c.s("plain_pw"), key_file, &c.h.pool);
     }},
};

// ---- distribution

DamoDistribute* distribution(TieCall& c) {
  return c.obj<DamoDistribute>("obj");
}

const char kDistributeHelp[] =
    "Constructs a distribution of several inputs into one TAB-separated data file.\n"
    "(num_sources)     number of inputs, one handle each\n"
    "(output_filename) the data file\n"
    "(num_fields)      number of fields every input must have\n"
    "(first_source)    the first input; the others follow it";

// The input handles after the first, up to the first word that is none.
std::vector<DamoInput*> read_inputs(TieHandle& h, DamoInput* first) {
  std::vector<DamoInput*> inputs = {first};
  if (h.mode != TieHandle::kNormal) {
    h.handle_arg<DamoInput>("add_source", kOptional);
    return inputs;
  }
  while (!h.error) {
    h.eval();
    const int at = h.position;
    if (at >= h.objc) break;
    DamoInput* in = h.handle_arg<DamoInput>("add_source", kOptional);
    if (!in || h.position == at) break;
    inputs.push_back(in);
  }
  return inputs;
}

// The object reads its inputs by reference: one per slot, each held while it lives.
TIE_DEFINE(tie_damo_module, cmd_DamoDistribute, "DamoDistribute", "DamoDistribute_new") {
  TIE_HELP(kDistributeHelp);
  const int n = h.arg("num_sources", kRequired, 0);
  const char* output = h.arg("output_filename", kRequired, static_cast<const char*>(nullptr));
  const int num_fields = h.arg("num_fields", kRequired, 0);
  DamoInput* first = h.handle_arg<DamoInput>("first_source", kRequired);
  const std::vector<DamoInput*> inputs = read_inputs(h, first);
  if (h.mode == TieHandle::kNormal && !h.error) {
    // Named at num_sources, the first word.
    if (n < 1) {
      h.position = 1;
      h.error_cond("num_sources", "Number of sources below 1 in");
    } else if (static_cast<int>(inputs.size()) != n) {
      h.position = 1;
      h.error_cond("num_sources", "Number of input handles differs from");
    }
  }
  if (h.done()) return h.error;
  auto* made = new DamoDistribute(inputs.data(), n, output, num_fields);
  for (DamoInput* in : inputs) tie_damo_hold(made, in);
  return h.handle_result(made);
}

const TieRow kDistributeRows[] = {
    tie_ident_row<DamoDistribute>("DamoDistribute::ident"),
    {.name = "~DamoDistribute",
     .args = {tie_obj<DamoDistribute>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoDistribute>("object"));
       tie_damo_release(c.obj<DamoDistribute>("object"));
       delete c.obj<DamoDistribute>("object");
       return TieReply::none();
     }},
    {.name = "DamoDistribute::process",
     .args = {tie_obj<DamoDistribute>("obj"),
              tie_help("Writes every line of every input, in input order, to the data file\n"
                       "(created anew); the number of inputs processed."),
              tie_obj<AceReporter>("reporter")},
     .call = [](TieCall& c) -> TieReply {
       return distribution(c)->process(c.obj<AceReporter>("reporter"));
     }},
    {.name = "DamoDistribute::set_statistic",
     .args = {tie_obj<DamoDistribute>("obj"),
              tie_help("Every line written from now on is added to statistic too."),
              tie_obj<DamoStatistic>("statistic")},
     .call = [](TieCall& c) -> TieReply {
       tie_damo_hold(distribution(c), c.obj<DamoStatistic>("statistic"));
       return distribution(c)->set_statistic(c.obj<DamoStatistic>("statistic"));
     }},
};

// ---- storage

DamoStorage* storage(TieCall& c) {
  return c.obj<DamoStorage>("obj");
}

#define STORAGE_OBJ tie_obj<DamoStorage>("obj")

const TieRow kStorageRows[] = {
    {.name = "DamoStorage",
     .args = {tie_help("Private constructor for DamoStorage cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<DamoStorage*>(),
     .timer = "DamoStorage_priv"},
    {.name = "DamoStorage::get_instance",
     .args = {tie_help("Returns the registry of storages of this process.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply {
       return static_cast<const void*>(DamoStorage::get_instance());
     },
     .answer_type = tie_type_name<DamoStorage*>()},
    tie_ident_row<DamoStorage>("DamoStorage::ident"),
    // The registry is the process's: only the handle goes.
    {.name = "~DamoStorage",
     .args = {tie_obj<DamoStorage>("object")},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoStorage>("object"));
       return TieReply::none();
     }},
    {.name = "DamoStorage::create_storage",
     .args = {STORAGE_OBJ, tie_help("Creates the empty storage name."), tie_string("name")},
     .call = [](TieCall& c) -> TieReply { return storage(c)->create_storage(c.s("name")); }},
    {.name = "DamoStorage::declare_variable",
     .args = {STORAGE_OBJ, tie_help("Declares the variable name, without content, in storage."),
              tie_string("storage"), tie_string("name")},
     .call = [](TieCall& c) -> TieReply {
       return storage(c)->declare_variable(c.s("storage"), c.s("name"));
     }},
    {.name = "DamoStorage::read_variable",
     .args = {STORAGE_OBJ,
              tie_help("Returns the content of variable name in storage; empty without one."),
              tie_string("storage"), tie_string("name")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return storage(c)->read_variable(c.s("storage"), c.s("name"));
     }},
    {.name = "DamoStorage::write_variable",
     .args = {STORAGE_OBJ, tie_help("Stores a copy of content in variable name of storage."),
              tie_string("storage"), tie_string("name"), tie_string("content")},
     .call = [](TieCall& c) -> TieReply {
       return storage(c)->write_variable(c.s("storage"), c.s("name"), c.s("content"));
     }},
};

// ---- statistic

DamoStatistic* statistic(TieCall& c) {
  return c.obj<DamoStatistic>("obj");
}

// Declaration indexes of the constructor: help, -is_utf, -sep, num_fields, fieldnames.

const TieRow kStatisticRows[] = {
    {.name = "DamoStatistic",
     .args = {tie_help("Constructs a statistic over data lines.\n"
                       "(num_fields) number of fields of a line\n"
                       "(fieldnames) one name per field\n"
                       "(-is_utf)    count UTF-8 characters instead of bytes\n"
                       "(-sep)       field separator (first character; TAB by default)"),
              tie_flag("-is_utf", 0), tie_string("-sep", kOpt, nullptr), tie_int("num_fields"),
              tie_tcl("fieldnames")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const char** names = nullptr;
       list2strings(nullptr, c.tcl("fieldnames"), &names, &c.h.pool);
       const char* sep = c.s("-sep");
       return static_cast<const void*>(
           new DamoStatistic(c.i("num_fields"), c.flags & 1, sep && *sep ? sep[0] : '\t', names));
     },
     .answer_type = tie_type_name<DamoStatistic*>(),
     .timer = "DamoStatistic_new",
     .check =
         [](TieCall& c) {
           int n = 0;
           Tcl_Obj** items = nullptr;
           if (Tcl_ListObjGetElements(nullptr, c.tcl("fieldnames"), &n, &items) != TCL_OK) {
             tie_refuse(c, "fieldnames", "Not a Tcl list:", "fieldnames");
           } else if (c.i("num_fields") < 0) {
             tie_refuse(c, "num_fields", "Negative number of fields:", "num_fields");
           } else if (n < c.i("num_fields")) {
             tie_refuse(c, "fieldnames", "Fewer names than num_fields in", "fieldnames");
           }
         }},
    tie_ident_row<DamoStatistic>("DamoStatistic::ident"),
    {.name = "~DamoStatistic",
     .args = {tie_obj<DamoStatistic>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoStatistic>("object"));
       delete c.obj<DamoStatistic>("object");
       return TieReply::none();
     },
     .check =
         [](TieCall& c) {
           if (tie_damo_held(c.obj<DamoStatistic>("object")))
             tie_refuse(c, "object", "Statistic still fed by a distribution:", "object");
         }},
    {.name = "DamoStatistic::add_line",
     .args = {tie_obj<DamoStatistic>("obj"),
              tie_help("Adds one line, or several lines separated by LF."), tie_string("line")},
     .call = [](TieCall& c) -> TieReply { return statistic(c)->add_line(c.s("line")); }},
    {.name = "DamoStatistic::write_file",
     .args = {tie_obj<DamoStatistic>("obj"), tie_help("Writes the statistics file."),
              tie_string("filename")},
     .call = [](TieCall& c) -> TieReply { return statistic(c)->write_file(c.s("filename")); }},
};

TIE_ROWS(tie_damo_module, kOdbcRows);
TIE_ROWS(tie_damo_module, kDistributeRows);
TIE_ROWS(tie_damo_module, kStorageRows);
TIE_ROWS(tie_damo_module, kStatisticRows);

}  // namespace
