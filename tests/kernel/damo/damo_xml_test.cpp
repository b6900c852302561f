#include "kernel/damo/damo_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "testing/damo_reads.h"
#include "testing/temp_dir.h"

using damo_reads::message;
using damo_reads::write_file;

namespace {

using Structure = std::map<std::string, std::set<std::string>>;

Structure plain(const DamoXmlMap& map) {
  Structure out;
  map.for_each([&out](const char* key, DamoXmlSet* set) {
    auto& members = out[key];
    set->for_each([&members](const char* member, int) {
      members.insert(member);
      return 0;
    });
    return 0;
  });
  return out;
}

Structure structure(DamoXml* xml, const std::vector<const char*>& ns = {}) {
  return plain(*xml->get_structure(ns.data(), static_cast<int>(ns.size())));
}

std::vector<std::string> namespaces(DamoXml* xml) {
  std::unique_ptr<DynQueue<const char*>> list = xml->get_namespaces();
  std::vector<std::string> out;
  while (!list->empty()) out.push_back(list->fetch());
  return out;
}

}  // namespace

// The worked example: a list of items, each with an attribute id and a child name.
TEST(DamoXml, SamplesTheElementStructure) {
  TempDir dir;
  std::string path = write_file(dir, "list.xml",
                                "<?xml version=\"1.0\"?>\n<list>\n"
                                "  <item id=\"7\"><name>Ann</name></item>\n"
                                "  <item id=\"8\"><name>Bob</name></item>\n"
                                "</list>\n");
  DamoXml xml(path.c_str());
  Structure want = {{":docRoot", {"list"}}, {"list", {"item"}},          {"item", {"@id", "name"}},
                    {"name", {}},           {"__content name", {"Ann"}}, {"__content @id", {"7"}}};
  EXPECT_EQ(structure(&xml), want);
  // Every query reads the file again: the same answer twice.
  EXPECT_EQ(structure(&xml), want);
}

// Names in a namespace take the caller's prefix for its URI, else their local name; attributes
// of the same name on different elements share one sample, the first met.
TEST(DamoXml, NamesElementsByTheCallersPrefixes) {
  TempDir dir;
  std::string path = write_file(dir, "ns.xml",
                                "<r xmlns=\"urn:d\" xmlns:x=\"urn:x\">"
                                "<x:a code=\"1\">t</x:a><b code=\"2\" x:flag=\"y\"/></r>");
  DamoXml xml(path.c_str());
  Structure bare = {{":docRoot", {"r"}},       {"r", {"a", "b"}},      {"a", {"@code"}},
                    {"b", {"@code", "@flag"}}, {"__content a", {"t"}}, {"__content @code", {"1"}},
                    {"__content @flag", {"y"}}};
  EXPECT_EQ(structure(&xml), bare);
  Structure mapped = {{":docRoot", {"d:r"}},     {"d:r", {"p:a", "d:b"}},
                      {"p:a", {"@code"}},        {"d:b", {"@code", "@flag"}},
                      {"__content p:a", {"t"}},  {"__content @code", {"1"}},
                      {"__content @flag", {"y"}}};
  EXPECT_EQ(structure(&xml, {"p", "urn:x", "d", "urn:d", "q", "urn:unused"}), mapped);

  EXPECT_EQ(namespaces(&xml), (std::vector<std::string>{"", "urn:d", "x", "urn:x"}));
}

// The sample ends with the 102nd element, whatever follows.
TEST(DamoXml, LooksAtTheFirstElementsOnly) {
  TempDir dir;
  // Elements in order: list (1), then item and c<i> for i = 1..500 (2i and 2i + 1): the 102nd
  // element is the 51st item.
  std::string text = "<list>";
  for (int i = 1; i <= 500; ++i)
    text += "<item xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"><c" +
            std::to_string(i) + ">v" + std::to_string(i) + "</c" + std::to_string(i) + "></item>";
  text += "</list>";
  std::string path = write_file(dir, "long.xml", text);
  DamoXml xml(path.c_str());
  Structure got = structure(&xml);
  EXPECT_EQ(got["item"].size(), 50u);
  EXPECT_TRUE(got["item"].count("c50"));
  EXPECT_FALSE(got["item"].count("c51"));
  EXPECT_TRUE(got.count("__content c50"));
  EXPECT_FALSE(got.count("c51"));
  // Namespaces: 102 nodes are list, then item, c<i>, text, end of c<i>, end of item per record.
  std::vector<std::string> ns = namespaces(&xml);
  ASSERT_EQ(ns.size(), 2u * 21);
  EXPECT_EQ(ns.front(), "n1");
  EXPECT_EQ(ns.back(), "urn:21");
}

// The internal DTD: each declared element with the names of its content model and "@" with
// its declared attributes.
TEST(DamoXml, ReadsTheInternalDtd) {
  TempDir dir;
  std::string path = write_file(dir, "dtd.xml",
                                "<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE list [\n"
                                "  <!ELEMENT list (item+)>\n"
                                "  <!ELEMENT item (a, b, c)>\n"
                                "  <!ELEMENT a (#PCDATA | em | p:strong)*>\n"
                                "  <!ELEMENT b ((x | y), (z, w)?)>\n"
                                "  <!ELEMENT c EMPTY>\n"
                                "  <!ELEMENT any ANY>\n"
                                "  <!ATTLIST item id ID #REQUIRED kind CDATA \"k\">\n"
                                "  <!ATTLIST c xml:lang CDATA #IMPLIED>\n"
                                "  <!ENTITY e \"text\">\n"
                                "]>\n"
                                "<list><item id=\"i\"><a/><b><x/></b><c/></item></list>\n");
  DamoXml xml(path.c_str());
  Structure want = {{"list", {"item"}},        {"item", {"a", "b", "c", "@id", "@kind"}},
                    {"a", {"em", "p:strong"}}, {"b", {"x", "y", "z", "w"}},
                    {"c", {"@xml:lang"}},      {"any", {}}};
  EXPECT_EQ(plain(*xml.get_dtd()), want);

  std::string none = write_file(dir, "none.xml", "<list/>");
  DamoXml plain_xml(none.c_str());
  EXPECT_EQ(plain_xml.get_dtd()->count, 0);
}

TEST(DamoXml, GivesTheDeclaredEncoding) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* encoding;  // null for none
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "ISO-8859-1"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", "utf-8"},
      {"<?xml version=\"1.0\"?><a/>", nullptr},
      {"<a/>", nullptr},
  };
  for (const auto& c : cases) {
    std::string path = write_file(dir, "e.xml", c.text);
    DamoXml xml(path.c_str());
    const char* got = xml.get_encoding();
    if (c.encoding)
      EXPECT_STREQ(got, c.encoding) << c.text;
    else
      EXPECT_EQ(got, nullptr) << c.text;
  }
}

// A file libxml2 cannot open, and one it cannot parse, each with its text; an external entity
// is never loaded into a sample.
TEST(DamoXml, RefusesWhatItCannotRead) {
  TempDir dir;
  DamoXml missing(dir.file("none.xml").c_str());
  try {
    missing.get_structure(nullptr, 0);
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(message(e), "Unable to instantiate libxml2 reader.");
  }
  std::string bad = write_file(dir, "bad.xml", "<list><item></list>");
  DamoXml broken(bad.c_str());
  try {
    broken.get_structure(nullptr, 0);
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(message(e), "Opening and ending tag mismatch: item line 1 and list\n");
  }

  std::string secret = write_file(dir, "secret.txt", "TOPSECRET");
  std::string xxe = write_file(dir, "xxe.xml",
                               "<!DOCTYPE list [<!ENTITY ext SYSTEM \"file://" + secret +
                                   "\">]><list><item>&ext;</item><item>t</item></list>");
  DamoXml guarded(xxe.c_str());
  Structure got = structure(&guarded);
  EXPECT_EQ(got["__content item"], std::set<std::string>{"t"});
}
