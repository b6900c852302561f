// The module `tie_damo`: the record sources, the extraction with its output fields, and the
// write-file cache, as rows of thin commands (tie_table.h) over kernel/damo, in the module's
// registration order. The logic of its own is the two read checkers, the open and close
// functions and the option handling of one extraction run. The module's other classes have
// files of their own: the difference appliers and the table completer (tie_damo_diff.cpp), the
// ODBC connection, distribution, storage and statistic (tie_damo_tools.cpp), and the structure
// readers (tie_damo_schema.cpp).
//
// Every read decides "no record" by the read's result alone, in the line form as in the
// record form: the kernel's record numbers start at 0 for the line-per-record files, so a
// number test would drop their first line.

#include "interface/pltie/tie_damo.h"

#include <tcl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "interface/pltie/tie_decode.h"
#include "interface/pltie/tie_report.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_json_input.h"
#include "kernel/damo/damo_odbc_input.h"
#include "kernel/damo/damo_statistic.h"
#include "kernel/damo/damo_xml_input.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_MODULE(tie_damo_module, tie_damo);

namespace {

// In the tables below kOptional marks trailing arguments a script may leave out, and kOpt marks
// those given by name with a leading dash, such as -key_file.
constexpr int kRequired = TieHandle::kRequired;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kOpt = TieHandle::kOptionValue;

// The transform a description names (the caller owns it); null for "" or for a description no
// transform takes, which the factory refuses with the names allowed.
TeraTransform* named_transform(const char* description) {
  // Null has two meanings here, so a caller must look at the text as well: the set_transform and
  // set_statistic rows pass null on for "" but answer -1 for a text that gave no transform.
  return TeraTransform::factory(description, nullptr);
}

// Returns the static by reference so that tie_damo_set_java_call can replace the pointer and
// damo_exec_open_close can read it. It is null until a call is installed, and damo_exec_open_close
// tests for that before using it.
TieDamoJavaCall& java_call() {
  static TieDamoJavaCall call = nullptr;
  return call;
}

// Switches the process-wide progress output off for a scope and back to its earlier state
// after it, also when the scope ends by an exception.
class ProgressOff {
 public:
  // The earlier state is read in the initializer, before the body sets 0, so scopes nest. With
  // progress at 1, an outer scope saves 1, an inner one saves 0 and puts back 0, and the outer one
  // puts back 1. Nesting does happen, for instance when an init script run by run_extract calls
  // DamoExtract::exec_func.
  ProgressOff() : was_(AceReporter::is_progress()) { AceReporter::set_progress(0); }
  ~ProgressOff() { AceReporter::set_progress(was_); }
  // A copy would restore the saved state a second time, at a moment when another scope may rely on
  // 0.
  ProgressOff(const ProgressOff&) = delete;
  ProgressOff& operator=(const ProgressOff&) = delete;

 private:
  int was_;
};

// The text of an exception for a failure message.
std::string text_of(const AceException& e) {
  // The arena may hold the message text, so the text is copied into the returned string before the
  // arena ends with this function. A null message becomes "", because a std::string must not be
  // built from null.
  AceAttach arena;
  const char* what = e.what(&arena);
  return what ? what : "";
}

// A stored password is decrypted by its key file alone (there is no built-in key pair): an
// extraction refuses one without it when it is configured, as the input does when it is made.
void check_secure_pass(const char* secure_pass, const char* key_file) {
  // Null and "" both count as not given, for the password and for the key file alike. So a stored
  // password with key file "" throws, while an empty stored password passes whatever the key file
  // is.
  if (secure_pass && *secure_pass && !(key_file && *key_file))
    throw AceException("No key file for stored passwords");
}

// ---- inputs

// The most fields each input can hold. The inputs of field paths keep one slot per path and
// read every expected field through its path, so they are never widened past their paths.
class InputWidths {
 public:
  // Hands its argument back so that the call can stand between an input's factory and
  // InputReporters::keep in one expression. The width entered by the rows below is the number of
  // field paths.
  DamoInput* enter(DamoInput* input, int width) {
    std::lock_guard<std::mutex> guard(lock_);
    widths_[input] = width;
    return input;
  }
  // An input that was not entered gets the general limit kMaxFields. That is the case for the
  // standard, fixed-width, CSV, ODBC and line inputs, whose rows do not call enter.
  int width(const DamoInput* input) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = widths_.find(input);
    return it == widths_.end() ? DamoInput::kMaxFields : it->second;
  }
  // The key is a bare address, so an entry must not outlive its input: a later input at the same
  // address that is not entered itself would inherit the old limit.
  void forget(const DamoInput* input) {
    std::lock_guard<std::mutex> guard(lock_);
    widths_.erase(input);
  }

 private:
  std::mutex lock_;
  std::unordered_map<const DamoInput*, int> widths_;
};

// Allocated once and never freed, so the table has no destructor that could run at process exit
// while an input is still being deleted. The function-local static also makes the first use from
// several threads create one object.
InputWidths& widths() {
  static auto* w = new InputWidths;
  return *w;
}

// An input keeps its reporter for its life, and a script may delete that reporter first: the
// input is given a stand-in that reaches the reporter only while its handle is registered
// (`stand_in` while the input is made, then `keep` with the input), freed after the input.
class InputReporters {
 public:
  AceReporter* stand_in(TieCall& c, TieName arg) {
    AceReporter* r = c.obj<AceReporter>(arg);
    pending_ = r ? std::make_unique<TieWhileRegistered>(r) : nullptr;
    return pending_.get();
  }
  DamoInput* keep(DamoInput* input) {
    std::unique_ptr<AceReporter> made = std::move(pending_);
    if (input && made) {
      std::lock_guard<std::mutex> guard(lock_);
      kept_[input] = std::move(made);
    }
    return input;
  }
  void forget(const DamoInput* input) {
    std::lock_guard<std::mutex> guard(lock_);
    kept_.erase(input);
  }

 private:
  std::mutex lock_;
  std::unordered_map<const DamoInput*, std::unique_ptr<AceReporter>> kept_;
  static thread_local std::unique_ptr<AceReporter> pending_;
};

thread_local std::unique_ptr<AceReporter> InputReporters::pending_;

InputReporters& input_reporters() {
  static auto* r = new InputReporters;
  return *r;
}

// Looks the input up under the argument name "obj", which INPUT_OBJ, line_row and record_row
// declare. The ~DamoInput row names its argument "object" and fetches it itself.
DamoInput* input(TieCall& c) {
  return c.obj<DamoInput>("obj");
}

// Reduces a separator, quote or escape argument to one character: ";," gives ';'. Null and "" both
// give the NUL character, which is what the kernel then receives.
char first_char(const char* text) {
  return text ? text[0] : '\0';
}

// Refuses value `k` unless it is a Tcl list (of integers with `ints`).
void check_list(TieCall& c, TieName k, const char* name, bool ints = false) {
  // Meant for a row's check entry. The null interpreter keeps Tcl from leaving its own message, so
  // the refusal made here is the one the script sees. The function returns after the first
  // refusal, so one value is not refused twice.
  int n = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(nullptr, c.tcl(k), &n, &elements) != TCL_OK) {
    tie_refuse(c, k, "Not a Tcl list:", name);
    return;
  }
  int* numbers = nullptr;
  // Only a negative count is refused, so an empty list passes. The converted numbers go to the
  // call's pool and are dropped; the row's call function converts the list again for its own use.
  if (ints && list2intarray(nullptr, c.tcl(k), &numbers, &c.h.pool) < 0)
    tie_refuse(c, k, "Not a list of integers:", name);
}

// The element texts of the list in value `k`, in the call's pool; their count.
int strings_of(TieCall& c, TieName k, const char*** out) {
  // The rows that use this have a check_list on the same value, so their call functions use the
  // count without testing it for failure. The array belongs to the pool and is not freed by the
  // caller.
  return list2strings(nullptr, c.tcl(k), out, &c.h.pool);
}

// Selects the kernel read in read_one: kHeader calls read_header, the other two call read_line,
// and kSource differs from kRecord by the flag 1 passed to it.
enum class Read { kRecord, kHeader, kSource };

// Returns the read's result and drops the record number nr. The callers take a result above 0 as a
// record and other results as none, except that the line form singles out -2.
long long read_one(DamoInput* in, Read kind) {
  long long nr = 0;
  if (kind == Read::kHeader) return in->read_header(&nr);
  return in->read_line(&nr, kind == Read::kSource ? 1 : 0);
}

// The current record as a list, one element per expected field, a missing value empty.
Tcl_Obj* record_list(DamoInput* in, AceAttach* pool) {
  // The value pointers come from the pool, while the Tcl strings made from them go into the list.
  // The list starts with a reference count of 0, so it belongs to whoever takes the reply. Values
  // "a", missing and "c" give the three-element list {a {} c}, so positions still match field
  // numbers.
  char** values = nullptr;
  const int n = in->get_fields(&values, pool);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, list, tie_new_string(values[i]));
  return list;
}

// The line form: a record of the wrong width that correction did not repair is an error (it
// is consumed), no record the empty text.
TieReply read_line_checker(TieCall& c, Read kind) {
  DamoInput* in = input(c);
  const long long rc = read_one(in, kind);
  // This test must stand before the next one: -2 is also below 1 and would otherwise be answered
  // with "", which a script takes as nothing read.
  if (rc == -2) throw AceException("No error correction enabled");
  if (rc <= 0) return "";
  // Just the first character of joinchar is used, so "; " joins with ';' and no blank. Values are
  // joined without regard to a separator inside them; the record form keeps such values apart.
  return in->get_string(first_char(c.s("joinchar")), &c.h.pool, -1);
}

// The record form: the same record reads as the empty list, without error.
TieReply read_record_checker(TieCall& c, Read kind) {
  DamoInput* in = input(c);
  // The result -2 also ends up here, so an empty list can mean a record of the wrong width as well
  // as no record. A reading loop that must tell them apart can ask DamoInput::eof.
  if (read_one(in, kind) <= 0) return Tcl_NewListObj(0, nullptr);
  return record_list(in, &c.h.pool);
}

// Builds the rows of read_line, read_header and read_source_line, which differ in name, help and
// Read kind. The call parameter is a plain function pointer, so the lambdas passed to it cannot
// capture anything.
TieRow line_row(const char* name, const char* help, TieReply (*call)(TieCall&)) {
  return {.name = name,
          .args = {tie_obj<DamoInput>("obj"), tie_help(help), tie_flag("-raw", 0),
                   tie_string("joinchar", kOptional, "\t")},
          .answer = TieAnswer::kString,
          .call = call};
}
// The counterpart of line_row for the list form. It has no joinchar, because the values stay
// separate elements.
TieRow record_row(const char* name, const char* help, TieReply (*call)(TieCall&)) {
  return {.name = name,
          .args = {tie_obj<DamoInput>("obj"), tie_help(help), tie_flag("-raw", 0)},
          .answer = TieAnswer::kList,
          .call = call};
}

// The name "obj" in this macro must stay the one that input() looks up.
#define INPUT_OBJ tie_obj<DamoInput>("obj")
// The -raw flag of the read commands: values reach Tcl as the input delivers them either way.
#define RAW_HELP "\n(raw)      String is in source encoding"

// Constructor rows pass the result of a DamoInput* factory through keep and convert it to void*
// from that base type. All of them declare the handle as DamoInput*, so one set of DamoInput::
// commands serves every kind of source and gets back the address that was stored.
// DamoInput::get_error_num_fields sets error_switch to false; its -1 is an ordinary answer there,
// meaning that the record had the expected width.
const TieRow kInputRows[] = {
    {.name = "DamoStandardInput",
     .args = {tie_help("Construct input object for files with separated fields.\n"
                       "(dataSource) file to read\n"
                       "(field_sep)  field separator (first character)\n"
                       "(rep)        reporter for error-correction notes and warnings\n"
                       "(num_fields) number of fields, 0: from the first line"),
              tie_string("dataSource"), tie_string("field_sep"),
              tie_obj<AceReporter>("rep", kOptional), tie_int("num_fields", kOptional, 0)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(input_reporters().keep(
           DamoStandardInput(c.s("dataSource"), first_char(c.s("field_sep")),
                             input_reporters().stand_in(c, "rep"), c.i("num_fields"))));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoStandardInput"},
    {.name = "DamoFixedInput",
     .args = {tie_help("Construct input object for files with fixed-width fields.\n"
                       "(dataSource) file to read\n"
                       "(tab_stops)  end position of each field, strictly increasing\n"
                       "(rep)        reporter for error-correction notes and warnings"),
              tie_string("dataSource"), tie_tcl("tab_stops"),
              tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       int* stops = nullptr;
       // The check entry has already refused anything but a list of integers. The stops are end
       // positions, not widths: the list {5 12 20} gives n = 3 and describes fields 5, 7 and 8
       // wide.
       const int n = list2intarray(nullptr, c.tcl("tab_stops"), &stops, &c.h.pool);
       return static_cast<const void*>(input_reporters().keep(
           DamoFixedInput(c.s("dataSource"), n, stops, input_reporters().stand_in(c, "rep"))));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoFixedInput",
     .check = [](TieCall& c) { check_list(c, "tab_stops", "tab_stops", true); }},
    {.name = "DamoCsvInput",
     .args = {tie_help("Construct input object for CSV files.\n"
                       "(file)        file to read\n"
                       "(field_sep)   field separator (first character)\n"
                       "(text_quote)  quote character (first character)\n"
                       "(escape_char) escape character (first character)\n"
                       "(rep)         reporter for error-correction notes and warnings\n"
                       "The allowed maximum field size is 1000000 characters."),
              tie_string("file"), tie_string("field_sep"), tie_string("text_quote"),
              tie_string("escape_char"), tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // An empty field_sep, text_quote or escape_char reaches the input as the NUL character; the
       // row does not put a default in its place.
       return static_cast<const void*>(input_reporters().keep(
           DamoCsvInput(c.s("file"), first_char(c.s("field_sep")), first_char(c.s("text_quote")),
                        first_char(c.s("escape_char")), input_reporters().stand_in(c, "rep"))));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoCsvInput"},
    // Passwords are named, never shown: a stored password needs the key file that decrypts it.
    {.name = "DamoOdbcInput",
     .args = {tie_help("Construct input object for the rows of SQL statements over an ODBC "
                       "data source.\n"
                       "(dataSource)   ODBC data source name\n"
                       "(user)         user name\n"
                       "(pass)         password (not used with -secure_pass)\n"
                       "(sql)          SQL statements, separated by ';'\n"
                       "(rep)          reporter for error-correction notes and warnings\n"
                       "(-secure_pass) stored (encrypted) password\n"
                       "(-key_file)    key file that decrypts the stored password"),
              tie_string("dataSource"), tie_string("user"), tie_string("pass"), tie_string("sql"),
              tie_obj<AceReporter>("rep", kOptional), tie_string("-secure_pass", kOpt, nullptr),
              tie_string("-key_file", kOpt, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // -secure_pass and -key_file are null when not given. This row does not call
       // check_secure_pass, as the odbc_conn row does, because the input makes that test itself
       // when it is constructed.
       return static_cast<const void*>(input_reporters().keep(
           DamoOdbcInput(c.s("dataSource"), c.s("user"), c.s("pass"), c.s("-secure_pass"),
                         c.s("-key_file"), c.s("sql"), input_reporters().stand_in(c, "rep"))));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoOdbcInput"},
    {.name = "DamoXmlInput",
     .args = {tie_help("Construct input object for the record elements of an XML file.\n"
                       "(file)             file to read\n"
                       "(xpath_record)     XPath of the record elements\n"
                       "(xpath_fields)     one XPath per field, relative to the record\n"
                       "(xpath_namespaces) flat list of prefix and namespace URI pairs\n"
                       "(rep)              reporter for error-correction notes and warnings"),
              tie_string("file"), tie_string("xpath_record"), tie_tcl("xpath_fields"),
              tie_tcl("xpath_namespaces"), tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const char** paths = nullptr;
       const char** ns = nullptr;
       const int n = strings_of(c, "xpath_fields", &paths);
       // The count m is of list elements, not of pairs: two prefixes with their URIs give m = 4.
       const int m = strings_of(c, "xpath_namespaces", &ns);
       // The number of paths n is passed twice, to the factory and to enter. The second makes
       // set_num_fields refuse a width for which the input has no path.
       return static_cast<const void*>(input_reporters().keep(
           widths().enter(DamoXmlInput(c.s("file"), c.s("xpath_record"), paths, n, ns, m,
                                       input_reporters().stand_in(c, "rep")),
                          n)));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoXmlInput",
     .check =
         [](TieCall& c) {
           // Both lists are examined, so that strings_of can convert them in the call function
           // without a failure test.
           check_list(c, "xpath_fields", "xpath_fields");
           check_list(c, "xpath_namespaces", "xpath_namespaces");
         }},
    {.name = "DamoLineInput",
     .args = {tie_help("Construct line input object for instant update\n"
                       "(field_sep)  field separator (first character)\n"
                       "(num_fields) number of fields, 0: from the first line\n"
                       "(rep)        reporter for error-correction notes and warnings"),
              tie_string("field_sep"), tie_int("num_fields"),
              tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // This input is given no file: its record comes from DamoInput::put_line. The number of
       // fields is therefore a required argument here, though 0 still leaves it to the first line.
       return static_cast<const void*>(input_reporters().keep(DamoLineInput(
           first_char(c.s("field_sep")), c.i("num_fields"), input_reporters().stand_in(c, "rep"))));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoLineInput"},
    {.name = "DamoJsonInput",
     .args = {tie_help("Construct input object for the records of a JSON file.\n"
                       "(file)            file to read\n"
                       "(jmespath_record) JMESPath expression selecting the records\n"
                       "(jmespath_fields) one JMESPath expression per field\n"
                       "(rep)             reporter for error-correction notes and warnings"),
              tie_string("file"), tie_string("jmespath_record"), tie_tcl("jmespath_fields"),
              tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const char** paths = nullptr;
       // n is the number of field expressions and becomes the input's width limit, as for the XML
       // input. The record expression is not counted.
       const int n = strings_of(c, "jmespath_fields", &paths);
       return static_cast<const void*>(input_reporters().keep(
           widths().enter(DamoJsonInput(c.s("file"), c.s("jmespath_record"), paths, n,
                                        input_reporters().stand_in(c, "rep")),
                          n)));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoJsonInput",
     .check = [](TieCall& c) { check_list(c, "jmespath_fields", "jmespath_fields"); }},
    {.name = "DamoJsonLinesInput",
     .args = {tie_help("Construct input object for a JSON Lines file, one record per line.\n"
                       "(file)            file to read\n"
                       "(jmespath_fields) one JMESPath expression per field\n"
                       "(rep)             reporter for error-correction notes and warnings"),
              tie_string("file"), tie_tcl("jmespath_fields"),
              tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const char** paths = nullptr;
       const int n = strings_of(c, "jmespath_fields", &paths);
       // There is no record expression here, since each line is a record of its own. The nesting
       // is the same as above: stand_in inside the factory, then enter, then keep.
       return static_cast<const void*>(input_reporters().keep(widths().enter(
           DamoJsonLinesInput(c.s("file"), paths, n, input_reporters().stand_in(c, "rep")), n)));
     },
     .answer_type = tie_type_name<DamoInput*>(),
     .timer = "DamoJsonLinesInput",
     .check = [](TieCall& c) { check_list(c, "jmespath_fields", "jmespath_fields"); }},
    {.name = "~DamoInput",
     .args = {tie_obj<DamoInput>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       DamoInput* in = c.obj<DamoInput>("object");
       tie_erase(in);
       widths().forget(in);
       delete in;
       input_reporters().forget(in);
       return TieReply::none();
     },
     .check =
         [](TieCall& c) {
           // A distribution that reads an input registers itself through tie_damo_hold. Until it
           // calls tie_damo_release, deleting the input would leave it with a dangling pointer, so
           // the command is refused and the handle stays usable.
           if (tie_damo_held(c.obj<DamoInput>("object")))
             tie_refuse(c, "object", "Input still read by a distribution:", "object");
         }},
    line_row("DamoInput::read_line",
             "Reads the next record and returns its values joined by joinchar (TAB by "
             "default);\nempty when nothing was read." RAW_HELP,
             [](TieCall& c) { return read_line_checker(c, Read::kRecord); }),
    line_row("DamoInput::read_header", "Does the same as read_line." RAW_HELP,
             [](TieCall& c) { return read_line_checker(c, Read::kHeader); }),
    line_row("DamoInput::read_source_line",
             "Reads the next record as read_line does, its values as in the source (as "
             "original)." RAW_HELP,
             [](TieCall& c) { return read_line_checker(c, Read::kSource); }),
    record_row("DamoInput::read_record",
               "Reads the next record and returns its values as a list;\nempty when nothing "
               "was read." RAW_HELP,
               [](TieCall& c) { return read_record_checker(c, Read::kRecord); }),
    record_row("DamoInput::read_source_record",
               "Reads the next record as read_record does, its values as in the source (as "
               "original)." RAW_HELP,
               [](TieCall& c) { return read_record_checker(c, Read::kSource); }),
    record_row("DamoInput::read_header_list", "Reads the header and returns it as a list." RAW_HELP,
               [](TieCall& c) { return read_record_checker(c, Read::kHeader); }),
    {.name = "DamoInput::set_error_correction",
     .args = {INPUT_OBJ,
              tie_help("Sets the correction of records with a wrong number of fields;\n"
                       "no flag switches correction off.\n"
                       "(-ignore_line)   drop the record\n"
                       "(-ignore_fields) drop superfluous fields\n"
                       "(-fill_fields)   fill missing fields with the fill string\n"
                       "(-fill_string)   the fill string"),
              tie_flag("-ignore_line", 0), tie_flag("-ignore_fields", 1),
              tie_flag("-fill_fields", 2), tie_string("-fill_string", kOpt, "")},
     .call = [](TieCall& c) -> TieReply {
       // The number given to tie_flag is a bit position, so the three flags are worth 1, 2 and 4.
       // For example, -ignore_fields with -fill_fields gives 2 + 4 = 6, and no flag gives 0, which
       // switches correction off. The mask 7 keeps just these three bits.
       return input(c)->set_error_correction(c.flags & 7, c.s("-fill_string"), nullptr);
     }},
    {.name = "DamoInput::eof",
     .args = {INPUT_OBJ, tie_help("Returns 1 once a read has met the end of the source, else 0.")},
     .call = [](TieCall& c) -> TieReply { return input(c)->eof(); }},
    {.name = "DamoInput::get_num_fields",
     .args = {INPUT_OBJ, tie_help("Returns the expected number of fields.")},
     .call = [](TieCall& c) -> TieReply { return input(c)->get_num_fields(); }},
    // An input is never widened past the slots it holds.
    {.name = "DamoInput::set_num_fields",
     .args = {INPUT_OBJ,
              tie_help("Sets the expected number of fields; meant for use before the first "
                       "read."),
              tie_int("num_fields")},
     .call = [](TieCall& c) -> TieReply {
       // The kernel call's own result is not used; the reply is the number that was set.
       input(c)->set_num_fields(c.i("num_fields"));
       return c.i("num_fields");
     },
     .check =
         [](TieCall& c) {
           // Zero and the limit itself are both accepted. An XML input with 3 field paths takes 0
           // to 3 and refuses 4, since a fourth field would have no slot; a CSV input takes values
           // up to DamoInput::kMaxFields.
           if (c.i("num_fields") < 0 || c.i("num_fields") > widths().width(input(c)))
             tie_refuse(c, "num_fields",
                        "Number of fields out of range for this input:", "num_fields");
         }},
    {.name = "DamoInput::get_error_num_fields",
     .args = {INPUT_OBJ,
              tie_help("Returns -1 when the last record read had the expected number of "
                       "fields.\nElse is returns the number of fields that were read and "
                       "corrected.")},
     .call = [](TieCall& c) -> TieReply { return input(c)->get_error_num_fields(); },
     .error_switch = false},
    {.name = "DamoInput::put_line",
     .args = {INPUT_OBJ,
              tie_help("Splits line into the current record and returns its number of fields "
                       "(only implemented in DamoLineInput)"),
              tie_string("line")},
     .call = [](TieCall& c) -> TieReply { return input(c)->put_line(c.s("line")); }},
    {.name = "DamoInput::is_delete",
     .args = {INPUT_OBJ, tie_help("Returns 1 when the current record is a deletion, else 0.")},
     .call = [](TieCall& c) -> TieReply { return input(c)->is_delete() ? 1 : 0; }},
    {.name = "DamoInput::get_field_list",
     .args = {INPUT_OBJ, tie_help("Returns the values of the current record as a list.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return record_list(input(c), &c.h.pool); }},
};

// ---- fields

DamoField* field(TieCall& c) {
  // Serves the rows that declare FIELD_OBJ; the ident and ~DamoField rows use other argument names
  // and fetch the field themselves.
  return c.obj<DamoField>("obj");
}

#define FIELD_OBJ tie_obj<DamoField>("obj")

// A field made here belongs to the script until DamoField::add_subfield or DamoExtract::add_field
// takes it. The destructor row and both taking rows ask for kOwnedOnly, so that a field has one
// owner at a time.
const TieRow kFieldRows[] = {
    {.name = "DamoField",
     .args = {tie_help("Constructs an output field of an extraction.\n"
                       "(name) the field's name, its column in the header line"),
              tie_string("name")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(new DamoField(c.s("name")));
     },
     .answer_type = tie_type_name<DamoField*>(),
     .timer = "DamoField_new"},
    {.name = "DamoField::ident",
     .args = {tie_obj<DamoField>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // Makes nothing new: the pointer behind the handle is returned as it is, typed as
       // DamoField*.
       return static_cast<const void*>(c.obj<DamoField>("ident"));
     },
     .answer_type = tie_type_name<DamoField*>()},
    {.name = "~DamoField",
     .args = {tie_obj<DamoField>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // Unregistering comes before the delete, because the registry knows objects by address and
       // the allocator may hand a freed address out again. The extraction and cache destructor
       // rows keep the same order.
       tie_erase(c.obj<DamoField>("object"));
       delete c.obj<DamoField>("object");
       return TieReply::none();
     }},
    // The sub-field's handle goes only when the field took it: a full field leaves it the
    // script's.
    {.name = "DamoField::add_subfield",
     .args = {FIELD_OBJ,
              tie_help("Adds source as the next sub-field; the field then belongs to obj.\n"
                       "At most 256 sub-fields."),
              tie_obj<DamoField>("source", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       // The pointer is kept in a local because it is needed after the kernel call, to drop the
       // handle. A result other than 0 means the field was not taken and goes back to the script
       // as the reply.
       DamoField* sub = c.obj<DamoField>("source");
       const int rc = field(c)->add_subfield(sub);
       // Without this the script could still delete a field that its parent now owns, and it would
       // be freed twice.
       if (rc == 0) tie_erase(sub);
       return rc;
     },
     .check =
         [](TieCall& c) {
           // Compares the two pointers, so the case is caught even if the script holds the same
           // field under two variables. Otherwise the field would become its own owner.
           if (c.obj<DamoField>("source") == field(c))
             tie_refuse(c, "source", "A field cannot be a sub-field of itself:", "source");
         }},
    {.name = "DamoField::set_source",
     .args = {FIELD_OBJ, tie_help("Sets the index of the source field read (from 0)."),
              tie_int("source")},
     .call = [](TieCall& c) -> TieReply { return field(c)->set_source(c.i("source")); }},
    {.name = "DamoField::set_use_cache",
     .args = {FIELD_OBJ,
              tie_help("Computes the transform once per distinct value and takes it from a "
                       "cache.")},
     .call = [](TieCall& c) -> TieReply { return field(c)->set_use_cache(); }},
    {.name = "DamoField::set_concat",
     .args = {FIELD_OBJ, tie_help("Sets the separator between the sub-fields' values."),
              tie_string("sep")},
     .call = [](TieCall& c) -> TieReply { return field(c)->set_concat(c.s("sep")); }},
    {.name = "DamoField::set_transform",
     .args = {FIELD_OBJ,
              tie_help("Sets the transform of the field's value from its description;\n"
                       "a description no transform accepts is refused, the field as it was."),
              tie_string("norm_str")},
     .call = [](TieCall& c) -> TieReply {
       TeraTransform* t = named_transform(c.s("norm_str"));
       // The condition reads as (t or empty text). With "" the factory gives null and
       // set_transform(nullptr) is called; with an unknown description t is null too, but the text
       // is not empty, so -1 is returned and the field is not touched.
       return t || !*c.s("norm_str") ? field(c)->set_transform(t) : -1;
     }},
    {.name = "DamoField::set_statistic",
     .args = {FIELD_OBJ,
              tie_help("Sets the statistic transform, applied to every value for its side "
                       "effects only."),
              tie_string("norm_str")},
     .call = [](TieCall& c) -> TieReply {
       TeraTransform* t = named_transform(c.s("norm_str"));
       // Same rule as for set_transform: null is passed on for "" alone, and a description that
       // gave no transform answers -1.
       return t || !*c.s("norm_str") ? field(c)->set_statistic(t) : -1;
     }},
    {.name = "DamoField::set_use_control",
     .args = {FIELD_OBJ,
              tie_help("Uses the transform's control function: one value may become several "
                       "or none.")},
     .call = [](TieCall& c) -> TieReply { return field(c)->set_use_control(); }},
};

// ---- extraction

DamoExtract* extraction(TieCall& c) {
  return c.obj<DamoExtract>("obj");
}

#define EXTRACT_OBJ tie_obj<DamoExtract>("obj")

// The value of flag bit 3, which the extract row gives to -no_output. It lies outside the mask 7
// of the correction flags: -fill_fields with -no_output is 4 + 8 = 12, of which 12 & 7 = 4 goes to
// the correction and 12 & 8 switches the output off.
constexpr int kNoOutput = 8;

// One run: the init script, the decoder, the open function, the extraction, the close function.
TieReply run_extract(TieCall& c) {
  DamoExtract* ex = extraction(c);
  Tcl_Interp* interp = c.h.interp;
  const char* init = c.s("init");
  // An init of null or "" means there is none. The script runs before everything else, so the open
  // function and the decoder's encoding can depend on what it defines.
  if (init && *init) {
    // Ends with this block, so progress is silenced while the init file is sourced but not during
    // the extraction itself.
    ProgressOff off;
    // An empty directory is none: the init file is taken as given.
    const char* dir = c.s("dir");
    (void)TieInterp::source(interp, init, dir && *dir ? dir : nullptr);
  }
  const char* encoding = c.s("-source_encoding");
  // The comparison is exact. No option or "utf-8" sets no decoder; another spelling, such as
  // "UTF-8", goes through TclDecode like other encoding names.
  if (encoding && std::strcmp(encoding, "utf-8") != 0) {
    // Held by a unique_ptr so that the throw for an unknown encoding frees it.
    auto decoder = std::make_unique<TclDecode>(interp, encoding);
    // Decoding from some other encoding than the one named would change the data unseen.
    if (!decoder->known()) throw AceException("Unknown source encoding", "'%s'", encoding);
    // Ownership leaves this function here, after the name has been accepted, so nothing that fails
    // later in the run may delete the decoder again.
    ex->set_encoding(decoder.release());
  }
  // Fetched as void* because it is just passed through to the Java call. Without -jie_engine it is
  // null, and the open and close functions are then run as Tcl only.
  void* engine = c.obj<void>("-jie_engine");
  const char* open = c.s("open");
  // A failing open function throws, so the source is then not read and the close function does not
  // run either.
  if (open && *open) damo_exec_open_close(interp, open, engine);
  // Without options this extracts the whole source, as part 0 of 1. Reporter and statistics are
  // null when not given, and so is the fill string, whereas DamoInput::set_error_correction
  // defaults it to "".
  const int rc =
      ex->extract(c.flags & 7, c.s("-fill_string"), (c.flags & kNoOutput) ? 1 : 0,
                  c.obj<AceReporter>("rep"), c.obj<DamoStatistic>("-statistic"),
                  c.obj<DamoStatistic>("-out_statistic"), c.i("-part_index"), c.i("-num_parts"));
  const char* close = c.s("close");
  // Runs whatever value rc has, but not when extract throws. If the close function itself throws,
  // the script gets that error instead of rc.
  if (close && *close) damo_exec_open_close(interp, close, engine);
  return rc;
}

// A script constructs the extraction, names its source with one of the source commands
// (simple_file to json_lines), hands over its fields with add_field in output order, and then
// calls extract. extract_line serves a single record passed in as a list.
const TieRow kExtractRows[] = {
    {.name = "DamoExtract",
     .args = {tie_help("Constructs an extraction into a build data file.\n"
                       "(num_pldata_fields) number of output fields\n"
                       "(pldata_file)       the build data file\n"
                       "(num_source_fields) number of fields of every source record (0: as read)\n"
                       "(timing)            time every field and report at the end of a run\n"
                       "(-write_header)     write a header line of the field names"),
              tie_flag("-write_header", 0), tie_int_in("num_pldata_fields", 0, 4096),
              tie_string("pldata_file"), tie_int_in("num_source_fields", 0, DamoInput::kMaxFields),
              tie_int("timing", kOptional, 0)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // c.flags & 1 is bit 0, the -write_header flag. The two field counts are declared with
       // tie_int_in and their ranges, unlike the plain integer timing.
       return static_cast<const void*>(new DamoExtract(c.i("num_pldata_fields"), c.flags & 1,
                                                       c.s("pldata_file"), c.i("num_source_fields"),
                                                       c.i("timing")));
     },
     .answer_type = tie_type_name<DamoExtract*>(),
     .timer = "DamoExtract_new"},
    {.name = "DamoExtract::ident",
     .args = {tie_obj<DamoExtract>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(c.obj<DamoExtract>("ident"));
     },
     .answer_type = tie_type_name<DamoExtract*>()},
    {.name = "~DamoExtract",
     .args = {tie_obj<DamoExtract>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoExtract>("object"));
       // Fields passed to add_field belong to the extraction by now, so the script has no handles
       // of its own to delete for them.
       delete c.obj<DamoExtract>("object");
       return TieReply::none();
     }},
    {.name = "DamoExtract::simple_file",
     .args = {EXTRACT_OBJ,
              tie_help("The source is a text file with separated fields.\n"
                       "(source_sep)    field separator (first character)\n"
                       "(source_header) non-zero: the first line is a header and skipped\n"
                       "(source_file)   the file"),
              tie_string("source_sep"), tie_int("source_header"), tie_string("source_file")},
     .call = [](TieCall& c) -> TieReply {
       // The kernel's source methods differ in where the file name stands: last here and in
       // xml_file, first in fixed_width, csv_file, json_file and json_lines. Several parameters
       // share a type, so a swap can go unnoticed by the compiler.
       return extraction(c)->simple_file(first_char(c.s("source_sep")), c.i("source_header"),
                                         c.s("source_file"));
     }},
    {.name = "DamoExtract::fixed_width",
     .args = {EXTRACT_OBJ,
              tie_help("The source is a text file with fixed-width fields.\n"
                       "(tab_stops) end position of each field, strictly increasing\n"
                       "(sheader)   non-zero: the first line is a header and skipped\n"
                       "(sfile)     the file"),
              tie_tcl("tab_stops"), tie_int("sheader"), tie_string("sfile")},
     .call = [](TieCall& c) -> TieReply {
       int* stops = nullptr;
       const int n = list2intarray(nullptr, c.tcl("tab_stops"), &stops, &c.h.pool);
       // This row has no check entry, so the one test covers both a text that is not a list of
       // integers (negative count) and an empty list (0). It throws before the extraction is
       // changed.
       if (n <= 0) throw AceException("Empty tab stops array received in config_fixed_width");
       return extraction(c)->fixed_width(c.s("sfile"), c.i("sheader"), stops, n);
     }},
    {.name = "DamoExtract::csv_file",
     .args = {EXTRACT_OBJ,
              tie_help("The source is a CSV file.\n"
                       "(source_file)   the file\n"
                       "(source_sep)    field separator (first character)\n"
                       "(source_header) non-zero: the first record is a header and skipped\n"
                       "(sfields_num)   not used\n"
                       "(text_quote)    quote character (first character)\n"
                       "(escape_char)   escape character (first character)"),
              tie_string("source_file"), tie_string("source_sep"), tie_int("source_header"),
              tie_int("sfields_num"), tie_string("text_quote"), tie_string("escape_char")},
     .call = [](TieCall& c) -> TieReply {
       // sfields_num is handed on although the help calls it unused; it keeps its place in the
       // argument list, so scripts must still pass it.
       return extraction(c)->csv_file(
           c.s("source_file"), first_char(c.s("source_sep")), c.i("source_header"),
           c.i("sfields_num"), first_char(c.s("text_quote")), first_char(c.s("escape_char")));
     }},
    {.name = "DamoExtract::odbc_conn",
     .args = {EXTRACT_OBJ,
              tie_help("The source is the rows of SQL statements over an ODBC data source;\n"
                       "the column names are its header.\n"
                       "(dataSource)   ODBC data source name\n"
                       "(user)         user name\n"
                       "(pass)         password (not used with -secure_pass)\n"
                       "(sql)          SQL statements, separated by ';'\n"
                       "(-secure_pass) stored (encrypted) password\n"
                       "(-key_file)    key file that decrypts the stored password"),
              tie_string("dataSource"), tie_string("user"), tie_string("pass"), tie_string("sql"),
              tie_string("-secure_pass", kOpt, nullptr), tie_string("-key_file", kOpt, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       // Stands before the kernel call, so a stored password without its key file leaves the
       // extraction as configured before. A plain password passes, as -secure_pass is then null.
       check_secure_pass(c.s("-secure_pass"), c.s("-key_file"));
       return extraction(c)->odbc_conn(c.s("dataSource"), c.s("user"), c.s("pass"),
                                       c.s("-secure_pass"), c.s("-key_file"), c.s("sql"));
     }},
    {.name = "DamoExtract::xml_file",
     .args = {EXTRACT_OBJ,
              tie_help("The source is the record elements of an XML file.\n"
                       "(source_file)      the file\n"
                       "(xpath_record)     XPath of the record elements\n"
                       "(xpath_fields)     one XPath per source field, relative to the record\n"
                       "(xpath_namespaces) flat list of prefix and namespace URI pairs"),
              tie_string("source_file"), tie_string("xpath_record"), tie_tcl("xpath_fields"),
              tie_tcl("xpath_namespaces")},
     .call = [](TieCall& c) -> TieReply {
       const char** paths = nullptr;
       const char** ns = nullptr;
       const int n = strings_of(c, "xpath_fields", &paths);
       const int m = strings_of(c, "xpath_namespaces", &ns);
       // n counts the field paths and m the elements of the namespace list, two for each prefix.
       // Both arrays live in the pool of this call.
       return extraction(c)->xml_file(c.s("xpath_record"), paths, n, ns, m, c.s("source_file"));
     },
     .check =
         [](TieCall& c) {
           check_list(c, "xpath_fields", "xpath_fields");
           check_list(c, "xpath_namespaces", "xpath_namespaces");
         }},
    {.name = "DamoExtract::json_file",
     .args = {EXTRACT_OBJ,
              tie_help("The source is the records of a JSON file.\n"
                       "(source_file)     the file\n"
                       "(jmespath_record) JMESPath expression selecting the records\n"
                       "(jmespath_fields) one JMESPath expression per source field"),
              tie_string("source_file"), tie_string("jmespath_record"), tie_tcl("jmespath_fields")},
     .call = [](TieCall& c) -> TieReply {
       const char** paths = nullptr;
       const int n = strings_of(c, "jmespath_fields", &paths);
       // The paths are converted for this call; n is the number of source fields they describe.
       return extraction(c)->json_file(c.s("source_file"), c.s("jmespath_record"), paths, n);
     },
     .check = [](TieCall& c) { check_list(c, "jmespath_fields", "jmespath_fields"); }},
    {.name = "DamoExtract::json_lines",
     .args = {EXTRACT_OBJ,
              tie_help("The source is a JSON Lines file, one record per line.\n"
                       "(source_file)     the file\n"
                       "(source_header)   non-zero: the first line is a header and skipped\n"
                       "(jmespath_fields) one JMESPath expression per source field"),
              tie_string("source_file"), tie_int("source_header"), tie_tcl("jmespath_fields")},
     .call = [](TieCall& c) -> TieReply {
       const char** paths = nullptr;
       const int n = strings_of(c, "jmespath_fields", &paths);
       // Takes source_header, which json_file does not have, because here the source is read by
       // lines and the first one may be a header.
       return extraction(c)->json_lines(c.s("source_file"), c.i("source_header"), paths, n);
     },
     .check = [](TieCall& c) { check_list(c, "jmespath_fields", "jmespath_fields"); }},
    // The kernel refuses a field past the last place; the field then stays the script's.
    {.name = "DamoExtract::add_field",
     .args = {EXTRACT_OBJ,
              tie_help("Adds field as the next output field; it then belongs to the "
                       "extraction."),
              tie_obj<DamoField>("field", kRequired,
                                 TieHandle::kOwnedOnly | TieHandle::kTakenOver)},
     .call = [](TieCall& c) -> TieReply {
       // Here the argument is declared with kTakenOver, and the row does not erase the handle
       // itself as add_subfield does.
       return extraction(c)->add_field(c.obj<DamoField>("field"));
     }},
    {.name = "DamoExtract::exec_func",
     .args = {tie_help("Runs func as an extraction's open or close function: with -jie_engine\n"
                       "first as a Java method call, then as a Tcl script."),
              tie_string("func"), tie_obj<JieEngine>("-jie_engine", kOpt)},
     .call = [](TieCall& c) -> TieReply {
       // A failure reaches the script as the exception thrown by this call, so the reply after it
       // is a plain 0.
       damo_exec_open_close(c.h.interp, c.s("func"), c.obj<void>("-jie_engine"));
       return 0;
     }},
    {.name = "DamoExtract::extract_line",
     .args = {EXTRACT_OBJ,
              tie_help("Returns the output of the fields for one source record given as the "
                       "list of its values:\nTAB-separated, one line per value of a control "
                       "function."),
              tie_tcl("fields")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const char** values = nullptr;
       const int n = strings_of(c, "fields", &values);
       // extract_line takes char* values, while the list's texts are const and belong to Tcl
       // objects, so it is given copies in the pool. The returned text comes from the same pool,
       // so it needs no freeing here.
       char** copies = c.h.pool.attach_arr(values, n);
       // Declared before the kernel call and destroyed after it, so a single-line extraction shows
       // no progress output even if it throws.
       ProgressOff off;
       return extraction(c)->extract_line(copies, n, &c.h.pool);
     },
     .check = [](TieCall& c) { check_list(c, "fields", "fields"); }},
    {.name = "DamoExtract::extract",
     .args = {EXTRACT_OBJ,
              tie_help("Runs the extraction: sources init from dir, runs the open function,\n"
                       "extracts the source into the build data file, runs the close "
                       "function.\n"
                       "(-ignore_line)     drop a record with a wrong number of fields\n"
                       "(-ignore_fields)   drop superfluous fields\n"
                       "(-fill_fields)     fill missing fields with -fill_string\n"
                       "(-no_output)       write no build data file\n"
                       "(-source_encoding) Tcl encoding of the source text\n"
                       "(-index_encoding)  accepted, not used\n"
                       "(-statistic)       receives every source record\n"
                       "(-out_statistic)   receives every output line\n"
                       "(-jie_engine)      Java engine of the open and close functions\n"
                       "(-part_index)      the part of the source to extract\n"
                       "(-num_parts)       the number of parts of the source"),
              tie_string("init"), tie_string("dir"), tie_string("open"), tie_string("close"),
              tie_obj<AceReporter>("rep", kOptional), tie_flag("-ignore_line", 0),
              tie_flag("-ignore_fields", 1), tie_flag("-fill_fields", 2),
              tie_string("-fill_string", kOpt, nullptr),
              tie_string("-source_encoding", kOpt, nullptr),
              tie_string("-index_encoding", kOpt, nullptr),
              tie_obj<DamoStatistic>("-statistic", kOpt),
              tie_obj<DamoStatistic>("-out_statistic", kOpt),
              tie_obj<JieEngine>("-jie_engine", kOpt), tie_int("-part_index", kOpt, 0),
              tie_int("-num_parts", kOpt, 1), tie_flag("-no_output", 3)},
     .call = run_extract},
};

// ---- write-file cache

WriteFileCache* cache(TieCall& c) {
  // Used by the put_string and close rows; the others fetch their cache by its own argument name.
  return c.obj<WriteFileCache>("obj");
}

const TieRow kCacheRows[] = {
    {.name = "WriteFileCache",
     .args = {tie_help("Constructs a cache of output files for full-text texts;\n"
                       "with filename that file is current."),
              tie_string("filename", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       auto made = std::make_unique<WriteFileCache>();
       // A null filename means that none was given, and the cache starts without a current file.
       // If open throws, the unique_ptr frees the cache; release comes after it, so the script
       // never gets a handle to a half-made object.
       if (c.s("filename")) made->open(c.s("filename"));
       return static_cast<const void*>(made.release());
     },
     .answer_type = tie_type_name<WriteFileCache*>(),
     .timer = "WriteFileCache_new"},
    {.name = "WriteFileCache::ident",
     .args = {tie_obj<WriteFileCache>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(c.obj<WriteFileCache>("ident"));
     },
     .answer_type = tie_type_name<WriteFileCache*>()},
    {.name = "~WriteFileCache",
     .args = {tie_obj<WriteFileCache>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<WriteFileCache>("object"));
       delete c.obj<WriteFileCache>("object");
       return TieReply::none();
     }},
    {.name = "WriteFileCache::put_string",
     .args = {tie_obj<WriteFileCache>("obj"),
              tie_help("Appends string and a NUL byte to the current file (filename, when "
                       "given,\nbecomes current) and returns its offset as 13 digits."),
              tie_string("string"), tie_string("filename", kOptional, nullptr)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // Without a filename null is passed and the current file stays current. The offsets count
       // the NUL bytes too: in an empty file, putting "abc" and then "de" gives 0 and 4, each
       // written as 13 digits.
       return cache(c)->put_string(c.s("filename"), c.s("string"), 0);
     }},
    {.name = "WriteFileCache::close",
     .args = {tie_obj<WriteFileCache>("obj"),
              tie_help("Closes every file of the cache; the number of files closed.")},
     .call = [](TieCall& c) -> TieReply { return cache(c)->close(); }},
};

// The tables are registered in this order, fields before inputs, which is not the order in which
// they are defined above.
TIE_ROWS(tie_damo_module, kFieldRows);
TIE_ROWS(tie_damo_module, kInputRows);
TIE_ROWS(tie_damo_module, kExtractRows);
TIE_ROWS(tie_damo_module, kCacheRows);

}  // namespace

namespace {

// Records who is using which object, by address and without dereferencing it. by_holder_ lists the
// holds to undo for a holder, and count_ answers held() with one lookup. The rule between them is
// that count_[object] equals the number of pairs with that object, and that an object at 0 has no
// entry. Both maps are changed under one lock.
class Holds {
 public:
  void hold(const void* holder, const void* object) {
    std::lock_guard<std::mutex> guard(lock_);
    // A multimap, so one holder may hold several objects. Holding the same object twice enters two
    // pairs and counts 2.
    by_holder_.emplace(holder, object);
    ++count_[object];
  }
  void release(const void* holder) {
    std::lock_guard<std::mutex> guard(lock_);
    // Drops all holds of one holder at once. If two holders hold the same input, its count is 2;
    // releasing the first leaves 1 and the input is still held, and releasing the second brings it
    // to 0 and removes the entry. A holder without holds gives an empty range and nothing changes.
    auto [from, to] = by_holder_.equal_range(holder);
    for (auto it = from; it != to; ++it)
      if (--count_[it->second] == 0) count_.erase(it->second);
    // Must follow the loop, which still reads the objects out of these pairs.
    by_holder_.erase(from, to);
  }
  bool held(const void* object) {
    std::lock_guard<std::mutex> guard(lock_);
    // Asks for presence alone, which suffices because release removes an object whose count
    // reaches 0.
    return count_.count(object) > 0;
  }

 private:
  std::mutex lock_;
  std::unordered_multimap<const void*, const void*> by_holder_;
  std::unordered_map<const void*, int> count_;
};

// Never freed, for the same reason as widths(): a holder released during process exit still finds
// the object alive.
Holds& holds() {
  static auto* h = new Holds;
  return *h;
}

}  // namespace

// Both arguments are plain addresses, and calling this does not keep the object alive by itself.
// The protection comes from the ~DamoInput row, which asks tie_damo_held before deleting.
void tie_damo_hold(const void* holder, const void* object) {
  holds().hold(holder, object);
}
// To be called once the holder has stopped using its objects and before its address can be reused;
// otherwise its inputs stay undeletable.
void tie_damo_release(const void* holder) {
  holds().release(holder);
}
bool tie_damo_held(const void* object) {
  return holds().held(object);
}

TieDamoJavaCall tie_damo_set_java_call(TieDamoJavaCall call) {
  // The earlier pointer is returned so that a caller can put it back later. Passing null
  // uninstalls the call, after which an engine given to damo_exec_open_close leads to the "No Java
  // engine call" message and the Tcl attempt.
  TieDamoJavaCall previous = java_call();
  java_call() = call;
  return previous;
}

// Tries the text as a Java method call when there is an engine, then as a Tcl script, and returns
// on the first success. It throws when neither worked, with both messages if Java was tried. A
// script name that exists in both worlds therefore runs once, in Java.
void damo_exec_open_close(Tcl_Interp* interp, const char* text, void* engine) {
  ProgressOff off;
  // A null text is treated as "", so it can be split, evaluated and printed below. An empty text
  // has no words, skips the Java attempt and is simply evaluated as an empty script.
  const char* function = text ? text : "";
  std::string java_message;
  bool java_failed = false;
  if (engine) {
    // Tcl's list rules only: the words are data, so nothing in them runs here.
    AceAttach arena;
    const char** words = nullptr;
    const int n = string2strings(interp, function, &words, &arena);
    // Text that is not a proper Tcl list cannot be a Java call but is still given to the
    // interpreter below. The message is copied first and the result then reset, so that the Tcl
    // attempt does not start with this error in the interpreter.
    if (n < 0) {
      java_failed = true;
      java_message = Tcl_GetStringResult(interp);
      Tcl_ResetResult(interp);
    } else if (n > 0) {
      // Set before the attempt: success leaves the function at once, so getting past this block
      // with words present always means that Java failed.
      java_failed = true;
      if (!java_call()) {
        java_message = "No Java engine call in this process";
      } else {
        try {
          // The first word is the method and the rest are its arguments. The text "open a {b c}"
          // splits into n = 3 words, so the call gets "open" and 2 arguments, "a" and "b c".
          java_call()(engine, words[0], n - 1, words + 1);
          return;
        } catch (const AceException& e) {
          // Only kept for the final message, since the Tcl attempt may still succeed and the Java
          // failure is then not reported. Exceptions of other types are not caught and leave the
          // function.
          java_message = text_of(e);
        }
      }
    }
  }
  std::string tcl_message;
  // Evaluates the whole text, not the split words, so substitutions and several commands work here
  // as in an ordinary script.
  try {
    (void)TieInterp::eval(interp, function);
    return;
  } catch (const AceException& e) {
    tcl_message = text_of(e);
  }
  // Without an engine, or with an empty text, java_failed is still false and the Tcl message
  // stands alone. The string is a named local, so the c_str() pointer below stays valid while the
  // exception is built.
  const std::string failure =
      java_failed ? "Java VM message:\n" + java_message + "TCL Interp. message:\n" + tcl_message
                  : tcl_message;
  // The function text and the messages are passed as arguments of the format and not as part of
  // it, so a percent sign in a script is printed as it stands.
  throw AceException("Couldn't execute extract open/close function",
                     "Function: '%s' Internal Error: %s", function, failure.c_str());
}
