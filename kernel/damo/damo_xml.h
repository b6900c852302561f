#pragma once
// Structure discovery of XML sources: before records and fields of an XML file can be
// extracted, a user needs the paths of its elements. `DamoXml` reads the beginning of a file
// and reports the declared encoding, the namespace declarations, a sample of the element
// structure, and the element structure its internal DTD declares.
//
//   DamoXml xml(path);
//   const char* ns[] = {"p", "urn:parts"};
//   std::unique_ptr<DamoXmlMap> map = xml.get_structure(ns, 2);
//
// The structure map holds, in byte order of keys and members:
//   ":docRoot"                  -> the root element's name
//   element name                -> the names of its child elements met, "@" + its attributes
//   "__content " + element name -> the first non-blank text met directly inside such an element
//   "__content @" + attribute   -> the first value of that attribute met, on any element
// An element name is "prefix:local" when its namespace URI is paired with a prefix in the
// caller's list, else the bare local name; attribute names are never prefixed. The sample
// stops after the 102nd element, so discovery costs the same on files of any size.
//
// Every query reads the file again from its start; strings a query returns as plain pointers
// (the encoding, the namespace list) last until the next query. libxml2's reports throw
// AceException with its message; the file is read without network access and without
// loading external entities.

#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_dyn.h"

// libxml2's document and DTD, opaque to users of this header.
struct _xmlDoc;
struct _xmlDtd;

// A set of strings (the values are unused).
using DamoXmlSet = StrAvlTree<int>;

// Key strings to sets of strings; owns its sets.
class DamoXmlMap : public StrAvlTree<DamoXmlSet*> {
 public:
  DamoXmlMap() = default;
  ~DamoXmlMap();
  DamoXmlMap(const DamoXmlMap&) = delete;
  DamoXmlMap& operator=(const DamoXmlMap&) = delete;
};

class DamoXml {
 public:
  // Elements (structure) and nodes (namespaces) a sample looks at, at most.
  static constexpr int kSampleSize = 102;

  explicit DamoXml(const char* path);
  ~DamoXml();
  DamoXml(const DamoXml&) = delete;
  DamoXml& operator=(const DamoXml&) = delete;

  // Opens the file afresh and stands on its first node; the document being read. Throws
  // AceException "Unable to instantiate libxml2 reader." when libxml2 cannot open it.
  _xmlDoc* init();
  // Drops the reader and the strings of the last query.
  void cleanup();

  // The encoding the document's declaration names; null when it names none.
  [[nodiscard]] const char* get_encoding();
  // Prefix, URI, prefix, URI, ... of the namespace declarations on the elements among the
  // first kSampleSize nodes, in document order; "" for a default namespace.
  std::unique_ptr<DynQueue<const char*>> get_namespaces();
  // The structure map of the first kSampleSize elements; `namespaces` holds `count` strings,
  // prefix, URI, prefix, URI, ...
  std::unique_ptr<DamoXmlMap> get_structure(const char* const* namespaces, int count);
  // The internal DTD as a structure map: each declared element with the element names of its
  // content model and "@" + its declared attributes. Empty without an internal DTD.
  std::unique_ptr<DamoXmlMap> get_dtd();

  // The set under `key`, made empty when missing.
  static DamoXmlSet* add_schema_key(DamoXmlMap* map, const char* key);

 private:
  int advance();

  AceAttach path_arena;
  const char* path = nullptr;
  AceAttach result_arena;
  struct Reading;  // the libxml2 reader and the errors it reports into
  std::unique_ptr<Reading> reading;
  int reader_state = 0;
  _xmlDoc* doc = nullptr;
  _xmlDtd* dtd = nullptr;
};
