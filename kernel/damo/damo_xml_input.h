#pragma once
// The XML record source. The file is streamed with libxml2's text reader; an element is a
// record when the record XPath selects it, and each value of a record is what one field XPath
// selects relative to that element:
//
//   const char* fields[] = {"@id", "name", "p:tag"};
//   const char* ns[] = {"p", "urn:tags"};
//   std::unique_ptr<DamoInput> in(DamoXmlInput(path, "/list/item", fields, 3, ns, 2, reporter));
//
// Only what is read so far can select an element, because the record XPath is judged when the
// reader stands on the element's start: a path of the record elements from the root selects
// them, a predicate on an element's own attributes works, one on its children sees only what
// the parser happens to have read ahead, so it cannot be relied on. A
// record element's subtree is read whole before its fields are evaluated, and the input moves
// past it afterwards, so record elements inside a record are not records of their own.
// Record paths made only of child steps from the root ("/a/p:b/*") are matched directly on
// the element's ancestors; other paths are evaluated as XPath.
//
// A value is the text of the selected node: its own content for text, CDATA, comment and
// processing-instruction nodes, the leading text (first child) of an element or attribute;
// several nodes give their texts joined with '|'; TAB, LF and CR become blanks. A field that
// selects no node is missing and goes to error correction; an empty field XPath gives "".
// Every libxml2 error or warning, in the file or in a path, throws AceException with
// libxml2's message (line feeds as blanks).

class AceReporter;
class DamoInput;

// `xpath_namespaces` holds `ns_length` strings: prefix, URI, prefix, URI, ... Throws
// AceException "Cannot instantiate XML input reader" for an empty record XPath, an odd
// namespace list, a missing file or one libxml2 cannot open; libxml2's message for a file or
// path it refuses.
DamoInput* DamoXmlInput(const char* file, const char* xpath_record, const char* const* xpath_fields,
                        int num_fields, const char* const* xpath_namespaces, int ns_length,
                        AceReporter* reporter);
