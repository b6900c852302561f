/*
 * Samples the start of an XML file through a libxml2 text reader and turns what it meets into sets
 * of names and example values. Each query begins with init(), which drops the previous reader and
 * strings, opens the file again and stands on the first node; the queries that walk on do so
 * through advance() while reader_state is 1. The doc and dtd pointers are borrowed from the
 * reader, so they hold only until the next cleanup().
 */
#include "kernel/damo/damo_xml.h"

#include <libxml/tree.h>
#include <libxml/valid.h>

#include <map>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/internal/damo_xml_errors.h"

namespace {

const char* chars(const xmlChar* s) {
  return reinterpret_cast<const char*>(s);
}

// An element's name, "prefix:local" when its namespace URI has a prefix in `prefixes`.
std::string xml_node_to_string(xmlNodePtr node,
                               const std::map<std::string, std::string>& prefixes) {
  std::string local = node->name ? chars(node->name) : "";
  if (node->ns && node->ns->href) {
    auto it = prefixes.find(chars(node->ns->href));
    if (it != prefixes.end()) return it->second + ":" + local;
  }
  return local;
}

std::string qualified(const xmlChar* prefix, const xmlChar* name) {
  std::string out = prefix ? std::string(chars(prefix)) + ":" : "";
  return out + (name ? chars(name) : "");
}

void add_member(DamoXmlSet* set, const std::string& member) {
  set->insert(member.c_str());
}

// The element names of a content model: along the chain of second operands; a named particle
// ends the chain, a sequence or choice is entered by its first operand, #PCDATA ends it. Only
// the first operands recurse, and libxml2 bounds how deeply models nest.
void dtd_collect_children(xmlElementContentPtr content, DamoXmlSet* set) {
  // For (a, b, c) libxml2 builds a sequence of a and a second sequence of b and c: a and b are
  // added through c1, then c is reached as the last c2 and ends the walk.
  for (xmlElementContentPtr p = content; p && p->type != XML_ELEMENT_CONTENT_PCDATA; p = p->c2) {
    if (p->name) {
      add_member(set, qualified(p->prefix, p->name));
      return;
    }
    dtd_collect_children(p->c1, set);
  }
}

}  // namespace

DamoXmlMap::~DamoXmlMap() {
  remove([](const char*, DamoXmlSet* set) {
    delete set;
    return 0;
  });
}

DamoXmlSet* DamoXml::add_schema_key(DamoXmlMap* map, const char* key) {
  // A reference to the slot inside the tree, so the assignment below stores the new set in the
  // map, which then owns it; a known key keeps its set.
  DamoXmlSet*& set = map->insert(key)->value;
  if (!set) set = new DamoXmlSet;
  return set;
}

struct DamoXml::Reading {
  DamoXmlErrors errors{false};  // outlives the reader, which reports into it
  DamoXmlReader reader;
};

DamoXml::DamoXml(const char* file) : reading(std::make_unique<Reading>()) {
  path = path_arena.attach(file ? file : "");
}

DamoXml::~DamoXml() {
  cleanup();
}

void DamoXml::cleanup() {
  result_arena.release();
  // Freeing the reader can make libxml2 report, so the hooks must stand before reset() and stay
  // until it has returned.
  DamoXmlHooks hooks(&reading->errors);
  reading->reader.reset();
  doc = nullptr;
  dtd = nullptr;
  reader_state = 0;
}

int DamoXml::advance() {
  return reader_state = damo_xml_advance(reading->reader.get(), &reading->errors);
}

xmlDocPtr DamoXml::init() {
  cleanup();
  reading->reader = damo_xml_open_reader(path, &reading->errors);
  if (!reading->reader) {
    reading->errors.clear();  // the refusal says it all
    throw AceException("Unable to instantiate libxml2 reader.");
  }
  reading->errors.rethrow();
  advance();
  xmlNodePtr node = xmlTextReaderCurrentNode(reading->reader.get());
  doc = node ? node->doc : nullptr;
  return doc;
}

const char* DamoXml::get_encoding() {
  init();
  const xmlChar* encoding = xmlTextReaderConstEncoding(reading->reader.get());
  return encoding ? result_arena.attach(chars(encoding)) : nullptr;
}

std::unique_ptr<DynQueue<const char*>> DamoXml::get_namespaces() {
  init();
  auto list = std::make_unique<DynQueue<const char*>>();
  // Nodes of every kind count, text and comments too, so far fewer elements may be looked at.
  for (int nodes = 0; reader_state == 1 && nodes < kSampleSize; ++nodes) {
    if (xmlTextReaderNodeType(reading->reader.get()) == XML_READER_TYPE_ELEMENT) {
      for (xmlNsPtr ns = xmlTextReaderCurrentNode(reading->reader.get())->nsDef; ns;
           ns = ns->next) {
        list->append(result_arena.attach(ns->prefix ? chars(ns->prefix) : ""));
        list->append(result_arena.attach(ns->href ? chars(ns->href) : ""));
      }
    }
    advance();
  }
  return list;
}

std::unique_ptr<DamoXmlMap> DamoXml::get_structure(const char* const* namespaces, int count) {
  init();
  std::map<std::string, std::string> prefixes;  // URI -> prefix
  // A last string without a partner is ignored, and when a URI comes twice the later prefix wins.
  for (int i = 0; namespaces && i + 1 < count; i += 2)
    if (namespaces[i + 1]) prefixes[namespaces[i + 1]] = namespaces[i] ? namespaces[i] : "";
  auto map = std::make_unique<DamoXmlMap>();
  int elements = 0;
  while (reader_state == 1) {
    int type = xmlTextReaderNodeType(reading->reader.get());
    xmlNodePtr node = xmlTextReaderCurrentNode(reading->reader.get());
    // The reader gives whitespace-only text another node type, so indentation does not use up the
    // one sample kept per element.
    if (type == XML_READER_TYPE_TEXT && node->content && *node->content && node->parent) {
      std::string key = "__content " + xml_node_to_string(node->parent, prefixes);
      DamoXmlSet* sample = add_schema_key(map.get(), key.c_str());
      if (sample->count == 0) add_member(sample, chars(node->content));
    } else if (type == XML_READER_TYPE_ELEMENT) {
      xmlNodePtr parent = node->parent;
      std::string parent_key = !parent || parent->type != XML_ELEMENT_NODE
                                   ? ":docRoot"
                                   : xml_node_to_string(parent, prefixes);
      std::string name = xml_node_to_string(node, prefixes);
      add_member(add_schema_key(map.get(), parent_key.c_str()), name);
      // Made even when nothing will go into it. A root a with x="1" and an empty child b gives
      // :docRoot {a}, a {@x, b}, b {} and "__content @x" {1}.
      DamoXmlSet* own = add_schema_key(map.get(), name.c_str());
      for (xmlAttrPtr a = node->properties; a; a = a->next) {
        std::string attribute = std::string("@") + chars(a->name);
        add_member(own, attribute);
        DamoXmlSet* sample = add_schema_key(map.get(), ("__content " + attribute).c_str());
        if (sample->count == 0) {
          // Joins the attribute's text and entity references into one string that must be freed
          // here. Null stands for an empty value, stored as "" so that no later value replaces it.
          xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
          add_member(sample, value ? chars(value) : "");
          xmlFree(value);
        }
      }
      // Leaves once this element's name and attributes are stored; its own text and children are
      // not sampled.
      if (++elements >= kSampleSize) break;
    }
    advance();
  }
  return map;
}

std::unique_ptr<DamoXmlMap> DamoXml::get_dtd() {
  init();
  auto map = std::make_unique<DamoXmlMap>();
  dtd = doc ? doc->intSubset : nullptr;
  if (!dtd) return map;
  // Element and attribute declarations are siblings in this list and may come in either order:
  // whichever is first makes the element's set, the other adds to it.
  for (xmlNodePtr decl = dtd->children; decl; decl = decl->next) {
    if (decl->type == XML_ATTRIBUTE_DECL) {
      auto* a = reinterpret_cast<xmlAttributePtr>(decl);
      std::string key = "@";
      key += qualified(a->prefix, a->name);
      add_member(add_schema_key(map.get(), a->elem ? chars(a->elem) : ""), key);
    } else if (decl->type == XML_ELEMENT_DECL) {
      auto* e = reinterpret_cast<xmlElementPtr>(decl);
      DamoXmlSet* set = add_schema_key(map.get(), qualified(e->prefix, e->name).c_str());
      dtd_collect_children(e->content, set);
    }
  }
  return map;
}
