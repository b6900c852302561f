// The structure readers of XML, JSON and JSON-lines sources of the module `tie_damo`: rows of
// thin commands (tie_table.h) over kernel/damo, and the two list forms in which a discovered
// structure reaches the script, which are the logic of this file: the XML structure map as one
// flat list (key, then its members joined by blanks), the JSON structure as one
// {depth key value} list per node.

#include <tcl.h>

#include <memory>
#include <string>

#include "interface/pltie/tie_damo.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_json_structure.h"
#include "kernel/damo/damo_xml.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kRequired = TieHandle::kRequired;

Tcl_Obj* text_obj(const char* text) {
  return Tcl_NewStringObj(text ? text : "", -1);
}

// ---- XML

DamoXml* xml(TieCall& c) {
  return c.obj<DamoXml>("obj");
}

// The map in key order, each key followed by its members in order, joined by single blanks.
Tcl_Obj* xml_schema_list(const DamoXmlMap& map) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  map.for_each([list](const char* key, DamoXmlSet* set) {
    Tcl_ListObjAppendElement(nullptr, list, text_obj(key));
    std::string joined;
    bool first = true;
    if (set) {
      set->for_each([&joined, &first](const char* member, int) {
        if (!first) joined += ' ';
        first = false;
        joined += member;
        return 0;
      });
    }
    Tcl_ListObjAppendElement(nullptr, list,
                             Tcl_NewStringObj(joined.data(), static_cast<int>(joined.size())));
    return 0;
  });
  return list;
}

// A namespace list is prefix and URI pairs: the XML input's own refusal of an odd one.
void check_namespaces(int count) {
  if (count % 2 != 0)
    throw AceException("Cannot instantiate XML input reader",
                       "XPath namespace list has %i elements but an even number is required.",
                       count);
}

const TieRow kXmlRows[] = {
    {.name = "DamoXml",
     .args = {tie_help("Constructs a reader that examines the structure of an XML file.\n"
                       "(filename) the file; it is read at each query"),
              tie_string("filename")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(new DamoXml(c.s("filename")));
     },
     .answer_type = tie_type_name<DamoXml*>(),
     .timer = "DamoXml_new"},
    tie_ident_row<DamoXml>("DamoXml::ident"),
    {.name = "~DamoXml",
     .args = {tie_obj<DamoXml>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoXml>("object"));
       delete c.obj<DamoXml>("object");
       return TieReply::none();
     }},
    {.name = "DamoXml::get_namespaces",
     .args = {tie_obj<DamoXml>("obj"),
              tie_help("Returns the namespace declarations of the document's first elements as\n"
                       "prefix and URI pairs (the prefix empty for a default namespace).")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       std::unique_ptr<DynQueue<const char*>> words = xml(c)->get_namespaces();
       Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
       while (words && !words->empty())
         Tcl_ListObjAppendElement(nullptr, list, text_obj(words->fetch()));
       return list;
     }},
    {.name = "DamoXml::get_encoding",
     .args = {tie_obj<DamoXml>("obj"),
              tie_help("Returns the encoding the document declares; empty when it declares "
                       "none.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const char* encoding = xml(c)->get_encoding();
       return encoding ? encoding : "";
     }},
    {.name = "DamoXml::get_schema",
     .args = {tie_obj<DamoXml>("obj"),
              tie_help("Returns the element structure of the document's first elements as a "
                       "flat list:\neach key, then its members joined by blanks.\n"
                       "(namespaces) prefix and URI pairs; elements of these namespaces are "
                       "named prefix:local"),
              tie_tcl("namespaces")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       const char** words = nullptr;
       const int n = list2strings(nullptr, c.tcl("namespaces"), &words, &c.h.pool);
       check_namespaces(n);
       std::unique_ptr<DamoXmlMap> map = xml(c)->get_structure(words, n);
       return map ? xml_schema_list(*map) : Tcl_NewListObj(0, nullptr);
     },
     .check =
         [](TieCall& c) {
           int n = 0;
           Tcl_Obj** items = nullptr;
           if (Tcl_ListObjGetElements(nullptr, c.tcl("namespaces"), &n, &items) != TCL_OK)
             tie_refuse(c, "namespaces", "Not a Tcl list:", "namespaces");
         }},
};

// ---- JSON

// The readers whose `init` succeeded: the line reader has a file only then.
TieDamoMarks& opened() {
  static auto* o = new TieDamoMarks;
  return *o;
}

// The structure of `reader` as one {depth key value} list per node, in the kernel's pre-order;
// null (the missing-object error) when the walk fails.
Tcl_Obj* json_schema_list(DamoJsonBase* reader) {
  if (reader->get_structure() < 0) {
    AceReporter::of(nullptr)->ev_wprintf("Cannot examine the JSON structure\n");
    return nullptr;
  }
  JsonOutput* lines = nullptr;
  const int n = reader->get_output(&lines);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i) {
    Tcl_Obj* line[3] = {Tcl_NewIntObj(lines[i].depth), text_obj(lines[i].key),
                        text_obj(lines[i].value)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, line));
  }
  return list;
}

#define JSON_HELP "Construct reader object to examine JSON files"

const TieRow kJsonRows[] = {
    {.name = "DamoJson",
     .args = {tie_help(JSON_HELP)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(new DamoJson); },
     .answer_type = tie_type_name<DamoJson*>(),
     .timer = "DamoJson_new"},
    tie_ident_row<DamoJson>("DamoJson::ident"),
    {.name = "~DamoJson",
     .args = {tie_obj<DamoJson>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       DamoJsonBase* reader = c.obj<DamoJson>("object");
       tie_erase(reader);
       delete reader;
       return TieReply::none();
     }},
    {.name = "DamoJson::init",
     .args = {tie_obj<DamoJson>("obj"),
              tie_help("Parses the JSON file filename into the reader; a later init replaces "
                       "it."),
              tie_string("filename")},
     .call = [](TieCall& c) -> TieReply { return c.obj<DamoJson>("obj")->init(c.s("filename")); }},
    {.name = "DamoJson::get_schema",
     .args = {tie_obj<DamoJson>("obj"),
              tie_help("Returns the key structure of the document: one {depth key value} list "
                       "per node,\nthe root docRoot first.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return json_schema_list(c.obj<DamoJson>("obj")); }},
    {.name = "DamoJsonLines",
     .args = {tie_help(JSON_HELP)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(new DamoJsonLines); },
     .answer_type = tie_type_name<DamoJsonLines*>(),
     .timer = "DamoJsonLines_new"},
    tie_ident_row<DamoJsonLines>("DamoJsonLines::ident"),
    {.name = "~DamoJsonLines",
     .args = {tie_obj<DamoJsonLines>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       DamoJsonBase* reader = c.obj<DamoJsonLines>("object");
       tie_erase(reader);
       opened().forget(reader);
       delete reader;
       return TieReply::none();
     }},
    {.name = "DamoJsonLines::init",
     .args = {tie_obj<DamoJsonLines>("obj"),
              tie_help("Opens the JSON-lines file filename to read at most max_lines lines "
                       "(at least one)."),
              tie_string("filename"), tie_int("max_lines")},
     .call = [](TieCall& c) -> TieReply {
       auto* reader = c.obj<DamoJsonLines>("obj");
       const int rc = reader->init(c.s("filename"), c.i("max_lines"));
       if (rc == 0) opened().add(reader);
       return rc;
     }},
    // Before an init there is no file to read: no structure, not an empty one.
    {.name = "DamoJsonLines::get_schema",
     .args = {tie_obj<DamoJsonLines>("obj"),
              tie_help("Returns the key structure of the lines read: one {depth key value} list "
                       "per node,\nthe root docRoot first.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       auto* reader = c.obj<DamoJsonLines>("obj");
       if (!opened().has(reader)) return static_cast<Tcl_Obj*>(nullptr);
       return json_schema_list(reader);
     }},
};

TIE_ROWS(tie_damo_module, kXmlRows);
TIE_ROWS(tie_damo_module, kJsonRows);

}  // namespace
