#pragma once
// The XML record source. The file is streamed with libxml2's text reader; an element is a
// record when the record XPath selects it, and each value of a record is what one field XPath
// selects relative to that element:
//
//   const char* fields[] = {"@id", "name", "p:tag"};
//   const char* ns[] = {"p", "urn:tags"};
//   std::unique_ptr<DamoInput> in(DamoXmlInput(path, "/list/item", fields, 3, ns, 2, reporter));
//
// The record XPath is matched while the file streams, at each element's start, exactly as
// XPath would select on the whole document: unions ('|') of paths of element steps joined by
// '/' or '//', node tests NAME, PREFIX:NAME, '*', PREFIX:*, and predicates [N] (position among
// the siblings that pass the step) and [@NAME], [@NAME='text']. A record path beyond that
// (other axes, functions, predicates on children or text) cannot be judged at an element's
// start and is refused when the input is made. A record element's subtree is read whole
// before its fields are evaluated, and the input moves past it afterwards, so record
// elements inside a record are not records of their own.
//
// A value is the text of the selected node: its own content for text, CDATA, comment and
// processing-instruction nodes (line ends read as XML reads them, CR LF and CR as LF), the
// leading text of an element or attribute (a CDATA first child, or the text children before
// the first other child, internal entities replaced; a text holding an external entity is not
// read, so its value is missing); several nodes give their texts joined with '|'; TAB, LF and
// CR become blanks. A field that selects no node is missing and goes to error correction; an
// empty field XPath gives "". Every libxml2 error or warning, in the file or in a path, throws
// AceException with libxml2's message (line feeds as blanks); so does an element with more
// attributes than `damo_xml_max_attributes` allows (10,000 unless the setting
// "DAMO_XML_MAX_ATTRIBUTES" says otherwise).

class AceReporter;
class DamoInput;

// `xpath_namespaces` holds `ns_length` strings: prefix, URI, prefix, URI, ... Throws
// AceException "Cannot instantiate XML input reader" for an empty record XPath, an odd
// namespace list, a record path it cannot match while streaming, a missing path, one that is
// no regular file (named as what it is) or one libxml2 cannot open; libxml2's message for a
// file or path it refuses.
[[nodiscard]] DamoInput* DamoXmlInput(const char* file, const char* xpath_record,
                                      const char* const* xpath_fields, int num_fields,
                                      const char* const* xpath_namespaces, int ns_length,
                                      AceReporter* reporter);
