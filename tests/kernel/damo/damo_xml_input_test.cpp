#include "kernel/damo/damo_xml_input.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/internal/damo_xml_errors.h"
#include "testing/damo_reads.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

using damo_reads::message;
using damo_reads::Read;
using damo_reads::read_all;
using damo_reads::Values;
using damo_reads::write_file;

namespace {

using Strings = std::vector<const char*>;

std::unique_ptr<DamoInput> open(const std::string& path, const char* record, const Strings& fields,
                                const Strings& ns = {}) {
  return std::unique_ptr<DamoInput>(DamoXmlInput(path.c_str(), record, fields.data(),
                                                 static_cast<int>(fields.size()), ns.data(),
                                                 static_cast<int>(ns.size()), nullptr));
}

// The exception text of making an input and reading it to the end, or "" when none is thrown.
std::string failure(const std::string& path, const char* record, const Strings& fields,
                    const Strings& ns = {}) {
  try {
    auto in = open(path, record, fields, ns);
    read_all(in.get(), 1 << 20);
  } catch (const AceException& e) {
    return message(e);
  }
  return "";
}

constexpr const char* kList =
    "<?xml version=\"1.0\"?>\n"
    "<list>\n"
    "  <item id=\"i1\"><name>Ann</name><tag>t1</tag><tag>t2</tag></item>\n"
    "  <item id=\"i2\"><name>Bob</name><tag>t3</tag></item>\n"
    "  <item id=\"i3\"><name>Cy</name></item>\n"
    "</list>\n";

}  // namespace

// Three record elements give records 1, 2 and 3, then the end.
TEST(DamoXmlInput, ReadsTheSelectedRecords) {
  TempDir dir;
  std::string path = write_file(dir, "list.xml", kList);
  auto in = open(path, "/list/item", {"name", "@id"});
  EXPECT_STREQ(in->get_source_name(), path.c_str());
  EXPECT_EQ(in->read_header(nullptr), -1);
  EXPECT_EQ(in->get_size(), -1);
  EXPECT_FALSE(in->eof());
  std::vector<Read> want = {{1, 1, {"Ann", "i1"}}, {1, 2, {"Bob", "i2"}}, {1, 3, {"Cy", "i3"}}};
  EXPECT_EQ(read_all(in.get()), want);
  EXPECT_TRUE(in->eof());
  long long nr = 0;
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  EXPECT_EQ(nr, 3);
  try {
    (void)in->partition(0, 2);
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(message(e), "XML sources do not support multiple parts!");
  }
}

// What one field XPath makes of the record element below; "<null>" marks a missing value.
TEST(DamoXmlInput, ValueTexts) {
  TempDir dir;
  std::string path =
      write_file(dir, "one.xml",
                 "<?xml version=\"1.0\"?>\n"
                 "<!DOCTYPE root [<!ENTITY e \"entity text\">]>\n"
                 "<root version=\"7\" xmlns:p=\"urn:p\">\n"
                 " <rec id=\"r1\" note=\"a&#10;b\">\n"
                 "  <name>Ann</name><tag>t1</tag><tag>t2</tag>\n"
                 "  <mixed><b>x</b>after</mixed><lead>first<b>x</b>after</lead>\n"
                 "  <multi>a\nb\tc\r</multi><empty/><cdata><![CDATA[<raw>]]></cdata>\n"
                 "  <!--remark--><?target data?><p:x>in p</p:x><ent>&e;</ent>\n"
                 " </rec>\n"
                 "</root>\n");
  struct Case {
    const char* path;
    const char* value;
  };
  const Case cases[] = {
      {"name", "Ann"},
      {"@id", "r1"},
      {"@note", "a b"},
      {"tag", "t1|t2"},
      {"tag/text()", "t1|t2"},
      {"mixed", ""},
      {"lead", "first"},
      {"multi", "a b c "},
      {"empty", ""},
      {"cdata", "<raw>"},
      {"comment()", "remark"},
      {"processing-instruction()", "data"},
      {"p:x", "in p"},
      {"x", "<null>"},         // x is in a namespace
      {"ent", "entity text"},  // internal entities are replaced
      {"/root/@version", "7"},
      {"..", ""},
      {"", ""},
      {"missing", "<null>"},
      {"count(tag)", "<null>"},  // no node set
  };
  for (const auto& c : cases) {
    auto in = open(path, "/root/rec", {c.path}, {"p", "urn:p"});
    long long nr = 0;
    long long rc = in->read_line(&nr, 0);
    std::string want = c.value;
    EXPECT_EQ(rc, want == "<null>" ? -2 : std::max<long long>(1, want.size())) << c.path;
    EXPECT_EQ(nr, 1) << c.path;
    EXPECT_EQ(damo_reads::values(*in), Values{want}) << c.path;
  }
}

// Missing values meet error correction; whatever it decides, the record is used up, so the
// next read gives the next record.
TEST(DamoXmlInput, MissingValuesMeetErrorCorrection) {
  TempDir dir;
  std::string path = write_file(dir, "list.xml", kList);
  struct Case {
    int mode;
    std::vector<Read> want;
  };
  const Case cases[] = {
      {0, {{1, 1, {"Ann", "t1|t2"}}, {1, 2, {"Bob", "t3"}}, {-2, 3, {}}}},
      {DamoInput::kFillFields,
       {{1, 1, {"Ann", "t1|t2"}}, {1, 2, {"Bob", "t3"}}, {1, 3, {"Cy", "N"}}}},
      {DamoInput::kIgnoreLine, {{1, 1, {"Ann", "t1|t2"}}, {1, 2, {"Bob", "t3"}}}},
  };
  for (const auto& c : cases) {
    auto in = open(path, "/list/item", {"name", "tag"});
    in->set_error_correction(c.mode, "N", nullptr);
    EXPECT_EQ(read_all(in.get()), c.want) << c.mode;
  }
  // The count of values found, and a skipped record still uses its number.
  std::string gaps =
      write_file(dir, "gaps.xml", "<l><i><a>1</a></i><i><b>2</b></i><i><a>3</a><b>4</b></i></l>");
  auto in = open(gaps, "/l/i", {"a", "b", "c"});
  long long nr;
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 1);
  in->set_error_correction(DamoInput::kIgnoreLine, nullptr, nullptr);
  EXPECT_EQ(read_all(in.get()), std::vector<Read>{});
  auto ignoring = open(gaps, "/l/i", {"a", "b"});
  ignoring->set_error_correction(DamoInput::kIgnoreLine, nullptr, nullptr);
  EXPECT_EQ(read_all(ignoring.get()), (std::vector<Read>{{1, 3, {"3", "4"}}}));
}

// Which elements each record path selects in one file, and how.
TEST(DamoXmlInput, RecordPaths) {
  TempDir dir;
  std::string path =
      write_file(dir, "paths.xml",
                 "<list xmlns:q=\"urn:q\">\n"
                 " <item type=\"a\"><name>1</name><item><name>nested</name></item></item>\n"
                 " <other><name>2</name></other>\n"
                 " <q:item type=\"b\"><name>3</name></q:item>\n"
                 " <group><item type=\"a\"><name>4</name></item></group>\n"
                 " <item type=\"b\"><name>5</name></item>\n"
                 "</list>\n");
  struct Case {
    const char* record;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/list/item", {"1", "5"}},
      {"/list/*", {"1", "2", "3", "", "5"}},
      {"/list/p:*", {"3"}},
      {"/list/p:item", {"3"}},
      {"/*/*/item", {"nested", "4"}},  // the nested item is no record's part here
      {"/list", {""}},                 // the list element has no child "name"
      {"//item", {"1", "4", "5"}},
      {"/list/item[@type='b']", {"5"}},
      {"/list/*[@type='a'] | /list/group/item", {"1", "4"}},
      {"/nothing", {}},
  };
  for (const auto& c : cases) {
    auto in = open(path, c.record, {"name"}, {"p", "urn:q"});
    in->set_error_correction(DamoInput::kFillFields, "", nullptr);
    std::vector<std::string> names;
    for (const Read& r : read_all(in.get())) names.push_back(r.fields.empty() ? "?" : r.fields[0]);
    EXPECT_EQ(names, c.names) << c.record;
  }
}

// Faults of the setup, of the file and of the paths, each with its text.
TEST(DamoXmlInput, RefusesWhatItCannotRead) {
  TempDir dir;
  std::string good = write_file(dir, "good.xml", kList);
  std::string bad_start = write_file(dir, "bad_start.xml", "<list><item></list>");
  // The fault lies beyond what the reader reads ahead at the start.
  std::string records;
  for (int i = 0; i < 2000; ++i) records += "<item><name>" + std::to_string(i) + "</name></item>\n";
  std::string bad_later =
      write_file(dir, "bad_later.xml", "<list>" + records + "<item></lst></list>");
  std::string fifo = dir.file("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string version =
      write_file(dir, "version.xml", "<?xml version=\"1.1\"?><list><item/></list>");
  const std::string init = "Cannot instantiate XML input reader|";
  struct Case {
    std::string path;
    const char* record;
    Strings fields;
    Strings ns;
    std::string text;  // the start of the exception text
  };
  const Case cases[] = {
      {good, "", {"name"}, {}, init + "Record XPath must not be empty."},
      {good, nullptr, {"name"}, {}, init + "Record XPath must not be empty."},
      {good,
       "/list/item",
       {"name"},
       {"p", "urn:p", "q"},
       init + "XPath namespace list has 3 elements but an even number is required."},
      {dir.file("none.xml"),
       "/list/item",
       {"name"},
       {},
       init + "XML input file '" + dir.file("none.xml") + "' does not exist"},
      {dir.path().string(),
       "/list/item",
       {"name"},
       {},
       init + "XML input file '" + dir.path().string() + "' is a directory, not a regular file"},
      {"/dev/zero",
       "/list/item",
       {"name"},
       {},
       init + "XML input file '/dev/zero' is a character device, not a regular file"},
      {fifo,
       "/list/item",
       {"name"},
       {},
       init + "XML input file '" + fifo + "' is a FIFO, not a regular file"},
      {good,
       "/list/item[name]",
       {"name"},
       {},
       init + "Record XPath '/list/item[name]' cannot be matched while the file is read: a "
              "predicate other than a position or an attribute test at offset 11"},
      {bad_start,
       "/list/item",
       {"name"},
       {},
       "Opening and ending tag mismatch: item line 1 and list "},
      {bad_later,
       "/list/item",
       {"name"},
       {},
       "Opening and ending tag mismatch: item line 2001 and lst "},
      {version, "/list/item", {"name"}, {}, "Unsupported version '1.1' "},  // a warning
      {good, "/list/item[", {"name"}, {}, "Invalid expression /list/item["},
      {good, "/list/item", {"name", "tag["}, {}, "Invalid expression tag["},
      {good, "/list/item", {"u:name"}, {}, "Undefined namespace prefix"},
  };
  for (const auto& c : cases) {
    std::string text = failure(c.path, c.record, c.fields, c.ns);
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << "got: " << text << "\nwanted: " << c.text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  // The records before a fault are delivered, then the fault is thrown.
  auto in = open(bad_later, "/list/item", {"name"});
  long long nr = 0;
  try {
    while (in->read_line(&nr, 0) > 0) {
    }
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_GT(nr, 1000);
    EXPECT_EQ(message(e).rfind("Opening and ending tag mismatch", 0), 0u) << message(e);
  }
}

// External entities are never loaded and nothing is fetched from the network: the secret
// file's text never reaches a value.
TEST(DamoXmlInput, LoadsNoExternalResources) {
  TempDir dir;
  std::string secret = write_file(dir, "secret.txt", "TOPSECRET");
  std::string path =
      write_file(dir, "xxe.xml",
                 "<?xml version=\"1.0\"?>\n"
                 "<!DOCTYPE list SYSTEM \"http://127.0.0.1:9/list.dtd\" [\n"
                 "  <!ENTITY ext SYSTEM \"file://" +
                     secret +
                     "\">\n"
                     "  <!ENTITY % remote SYSTEM \"http://127.0.0.1:9/remote.ent\">\n"
                     "]>\n"
                     "<list><item><name>&ext;</name><n>x</n></item></list>\n");
  auto in = open(path, "/list/item", {"name", "n", "."});
  // The external entity is never read, so its value is missing, not empty.
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{-2, 1, {}}}));
  EXPECT_EQ(in->get_error_num_fields(), 2);
}

namespace {

int sentinel_calls = 0;
void sentinel_generic(void*, const char*, ...) {
  ++sentinel_calls;
}
void sentinel_structured(void*, xmlErrorPtr) {
  ++sentinel_calls;
}
int sentinel_context = 0;

void expect_sentinels(const char* where) {
  EXPECT_EQ(xmlGenericError, &sentinel_generic) << where;
  EXPECT_EQ(xmlGenericErrorContext, &sentinel_context) << where;
  EXPECT_EQ(xmlStructuredError, &sentinel_structured) << where;
  EXPECT_EQ(xmlStructuredErrorContext, &sentinel_context) << where;
}

}  // namespace

// The input's handlers are there only while its own libxml2 calls run: the caller's handlers
// are back after each call, also after a fault, and still work once the input is gone.
TEST(DamoXmlInput, RestoresTheCallersErrorHandlers) {
  TempDir dir;
  std::string good = write_file(dir, "good.xml", kList);
  std::string bad = write_file(dir, "bad.xml", "<list><item><name>a</name></item><item></list>");
  xmlGenericErrorFunc old_generic = xmlGenericError;
  void* old_generic_context = xmlGenericErrorContext;
  xmlStructuredErrorFunc old_structured = xmlStructuredError;
  void* old_structured_context = xmlStructuredErrorContext;
  xmlSetGenericErrorFunc(&sentinel_context, &sentinel_generic);
  xmlSetStructuredErrorFunc(&sentinel_context, &sentinel_structured);
  {
    auto in = open(good, "//item", {"name"});
    expect_sentinels("after construction");
    long long nr;
    EXPECT_TRUE(succeeded(in->read_line(&nr, 0)));
    expect_sentinels("after a record");
    EXPECT_FALSE(failure(bad, "/list/item", {"name"}).empty());
    expect_sentinels("after a fault in the file");
    EXPECT_FALSE(failure(good, "/list/item", {"name["}).empty());
    expect_sentinels("after a fault in a path");
  }
  EXPECT_EQ(sentinel_calls, 0);
  // An XPath fault of the caller's own reaches the caller's handler.
  xmlDocPtr doc = xmlReadMemory("<a/>", 4, "a.xml", nullptr, 0);
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("a["), context);
  EXPECT_EQ(result, nullptr);
  EXPECT_GT(sentinel_calls, 0);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  xmlSetGenericErrorFunc(old_generic_context, old_generic);
  xmlSetStructuredErrorFunc(old_structured_context, old_structured);
}

namespace {

// A random document: elements named a, b or c, some in the namespace urn:n, with attributes
// k and text, up to depth 5.
void random_element(std::mt19937& rng, int depth, std::string* out) {
  static const char* const kNames[] = {"a", "b", "c", "n:b"};
  const char* name = depth == 0 ? "r" : kNames[rng() % 4];
  *out += std::string("<") + name;
  if (rng() % 2) *out += " k=\"" + std::to_string(rng() % 3) + "\"";
  *out += ">";
  int children = depth >= 4 ? 0 : static_cast<int>(rng() % 4);
  for (int i = 0; i < children; ++i) {
    if (rng() % 3 == 0) *out += "t" + std::to_string(rng() % 10);
    random_element(rng, depth + 1, out);
  }
  if (rng() % 2) *out += "x" + std::to_string(rng() % 10);
  *out += std::string("</") + name + ">";
}

std::string reference_text(xmlNodePtr node) {
  if (node->type == XML_TEXT_NODE) return reinterpret_cast<const char*>(node->content);
  xmlNodePtr child = node->children;
  if (child && child->type == XML_TEXT_NODE) return reinterpret_cast<const char*>(child->content);
  return "";
}

// The same selection on the whole parsed document: the selected elements in document order
// without those inside another selected one, each with its fields' texts joined by '|'.
std::vector<Values> reference_records(const std::string& text, const char* record,
                                      const Strings& fields) {
  std::vector<Values> out;
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "r.xml", nullptr, 0);
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("p"),
                     reinterpret_cast<const xmlChar*>("urn:n"));
  xmlXPathObjectPtr records =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(record), context);
  std::vector<xmlNodePtr> taken;
  for (int i = 0; records->nodesetval && i < records->nodesetval->nodeNr; ++i) {
    xmlNodePtr node = records->nodesetval->nodeTab[i];
    bool inside = false;
    for (xmlNodePtr up = node->parent; up && !inside; up = up->parent)
      for (xmlNodePtr t : taken) inside |= t == up;
    if (inside) continue;
    taken.push_back(node);
    Values values;
    for (const char* field : fields) {
      context->node = node;
      xmlXPathObjectPtr r =
          xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(field), context);
      std::string value;
      if (!r->nodesetval || r->nodesetval->nodeNr == 0) value = "<null>";
      for (int k = 0; r->nodesetval && k < r->nodesetval->nodeNr; ++k)
        value += (k ? "|" : "") + reference_text(r->nodesetval->nodeTab[k]);
      xmlXPathFreeObject(r);
      values.push_back(value);
    }
    out.push_back(values);
  }
  xmlXPathFreeObject(records);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return out;
}

}  // namespace

// On seeded random documents, the streaming input selects and reads what the same paths
// select on the whole document, for paths matched directly and for paths evaluated as XPath.
TEST(DamoXmlInput, MatchesTheWholeDocumentOnRandomFiles) {
  TempDir dir;
  std::mt19937 rng(11);
  const char* const kRecords[] = {"/r/a", "/r/a/b", "/r/*/b",       "/r/p:b", "/r/a/p:*",
                                  "//b",  "//p:b",  "/r/*[@k='1']", "/r",     "/r/c/c/a"};
  const Strings fields = {"@k", "b", "text()", "*/@k", "p:b"};
  for (int round = 0; round < 60; ++round) {
    std::string text = "<?xml version=\"1.0\"?>\n";
    std::string body;
    random_element(rng, 0, &body);
    // The namespace is declared on the root.
    text += body.insert(2, " xmlns:n=\"urn:n\"");
    std::string path = write_file(dir, "random.xml", text);
    for (const char* record : kRecords) {
      auto in = open(path, record, fields, {"p", "urn:n"});
      in->set_error_correction(DamoInput::kFillFields, "<null>", nullptr);
      std::vector<Values> got;
      for (const Read& r : read_all(in.get(), 100000)) got.push_back(r.fields);
      ASSERT_EQ(got, reference_records(text, record, fields)) << record << " in " << text;
    }
  }
}

namespace {

// A record path of element steps with predicates, from the root or anywhere, sometimes a
// union of two.
std::string random_record_path(std::mt19937& rng) {
  static const char* const kTests[] = {"a", "b", "c", "*", "p:b", "p:*"};
  static const char* const kPredicates[] = {"[1]",      "[2]",        "[3]",   "[@k]",
                                            "[@k='1']", "[@k=\"2\"]", "[ 2 ]", "[0]"};
  std::string path;
  int alternatives = rng() % 4 == 0 ? 2 : 1;
  for (int a = 0; a < alternatives; ++a) {
    if (a) path += " | ";
    path += rng() % 3 == 0 ? "//" : rng() % 4 == 0 ? "/r[1]/" : "/r/";
    int steps = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < steps; ++s) {
      if (s) path += rng() % 3 == 0 ? "//" : "/";
      path += kTests[rng() % std::size(kTests)];
      int predicates = static_cast<int>(rng() % 3);
      for (int k = 0; k < predicates; ++k) path += kPredicates[rng() % std::size(kPredicates)];
    }
  }
  return path;
}

}  // namespace

// Record paths with positions and attribute tests select, while the file streams, exactly
// the elements XPath selects on the whole document.
TEST(DamoXmlInput, PredicatesMatchTheWholeDocument) {
  TempDir dir;
  std::mt19937 rng(23);
  const Strings fields = {"@k", "text()", "*/@k"};
  int selected = 0;
  for (int round = 0; round < 80; ++round) {
    std::string body;
    random_element(rng, 0, &body);
    std::string text = "<?xml version=\"1.0\"?>\n" + body.insert(2, " xmlns:n=\"urn:n\"");
    std::string path = write_file(dir, "random.xml", text);
    for (int p = 0; p < 25; ++p) {
      std::string record = random_record_path(rng);
      auto in = open(path, record.c_str(), fields, {"p", "urn:n"});
      in->set_error_correction(DamoInput::kFillFields, "<null>", nullptr);
      std::vector<Values> got;
      for (const Read& r : read_all(in.get(), 100000)) got.push_back(r.fields);
      ASSERT_EQ(got, reference_records(text, record.c_str(), fields)) << record << " in " << text;
      selected += static_cast<int>(got.size());
    }
  }
  // The paths select something often enough to mean something.
  EXPECT_GT(selected, 300);
}

// The positions of the siblings a step passes, as XPath counts them.
TEST(DamoXmlInput, PositionsAmongSiblings) {
  TempDir dir;
  std::string path = write_file(
      dir, "pos.xml",
      "<r><i k=\"a\">1</i><i>2</i><j k=\"a\">j</j><i k=\"a\">3</i><g><i>4</i><i>5</i></g></r>");
  struct Case {
    const char* record;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"/r/i[1]", {"1"}},
      {"/r/i[2]", {"2"}},
      {"/r/*[2]", {"2"}},
      {"/r/*[3]", {"j"}},
      {"/r/i[4]", {}},
      {"/r/i[@k][2]", {"3"}},
      {"/r/i[2][@k]", {}},
      {"/r/*[@k='a'][2]", {"j"}},
      {"//i[2]", {"2", "5"}},
      {"/r//i[1]", {"1", "4"}},
      {"/r/g/i[2] | /r/i[3]", {"3", "5"}},
      {"/r[1]/i[3]", {"3"}},
      {"/r[2]/i", {}},
  };
  for (const auto& c : cases) {
    auto in = open(path, c.record, {"."});
    std::vector<std::string> texts;
    for (const Read& r : read_all(in.get())) texts.push_back(r.fields.empty() ? "?" : r.fields[0]);
    EXPECT_EQ(texts, c.texts) << c.record;
  }
}

// A record path the streaming match cannot judge at an element's start is refused when the
// input is made, never answered with a wrong record set.
TEST(DamoXmlInput, RecordPathsItCannotMatchAreRefused) {
  TempDir dir;
  std::string path = write_file(dir, "l.xml", "<r><a k=\"1\"><b>x</b></a><a/></r>");
  const char* const kPaths[] = {"/r/a[b]",     "/r/a[b='x']", "/r/a[last()]", "/r/a[position()=1]",
                                "/r/child::a", "/r/a/..",     "(//a)[1]",     "/r/a[1.5]",
                                "/r/u:a",      "//a/@k",      "/r/a/text()",  "/r/a[@k and @j]",
                                "/",           "count(//a)"};
  for (const char* record : kPaths) {
    std::string text = failure(path, record, {"."});
    EXPECT_EQ(text.rfind("Cannot instantiate XML input reader|Record XPath '" +
                             std::string(record) + "' cannot be matched while the file is read: ",
                         0),
              0u)
        << text;
  }
}

// Line ends inside CDATA sections, comments and processing instructions read as XML reads
// them elsewhere: CR LF and a lone CR are one line end, which becomes one blank.
TEST(DamoXmlInput, LineEndsInCData) {
  TempDir dir;
  std::string path = write_file(dir, "cr.xml",
                                "<r><i><v><![CDATA[a\r\nb\rc\nd]]></v><t>a\r\nb\rc</t>"
                                "<!--x\r\ny--></i></r>");
  auto in = open(path, "/r/i", {"v", "t", "comment()"});
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{1, 1, {"a b c d", "a b c", "x y"}}}));
  // Long sections: the reader takes the file in chunks, and a CR LF may fall on a border.
  std::string lines, read;
  for (int i = 0; i < 5000; ++i) {
    lines += "ab" + std::string(i % 7, 'c') + "\r\n";
    read += "ab" + std::string(i % 7, 'c') + " ";
  }
  std::string longer = write_file(
      dir, "long.xml", "<r><i><v><![CDATA[" + lines + "]]></v><t>" + lines + "</t></i></r>");
  auto all = open(longer, "/r/i", {"v", "t"});
  EXPECT_EQ(read_all(all.get()), (std::vector<Read>{{1, 1, {read, read}}}));
}

// Internal entities are read as their replacement text, in elements and attributes, nested
// ones too; a file whose entities expand beyond libxml2's limits is refused.
TEST(DamoXmlInput, InternalEntities) {
  TempDir dir;
  std::string path = write_file(dir, "ent.xml",
                                "<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE r [<!ENTITY co \"ACME\"><!ENTITY nest \"x&co;y\">"
                                "<!ENTITY mixed \"a<b>x</b>z\">]>\n"
                                "<r><i a=\"&co;!\"><name>&co; Ltd</name><n>&nest;&amp;</n>"
                                "<m>&mixed;q</m></i></r>\n");
  auto in = open(path, "/r/i", {"name", "n", "m", "@a"});
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{1, 1, {"ACME Ltd", "xACMEy&", "a", "ACME!"}}}));
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n <!ENTITY l0 \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    laughs += " <!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<r><i><name>&l9;</name></i></r>\n";
  std::string bomb = write_file(dir, "bomb.xml", laughs);
  std::string text = failure(bomb, "/r/i", {"name"});
  EXPECT_NE(text.find("entity"), std::string::npos) << text;
}

// References to one flat entity pass libxml2's checks however many there are: what they expand
// to is bounded here, per value as a CSV value and per document by its size. 40 records with a
// 50 KB entity each are read; 400 and 4,000 are refused with the file named, without expanding
// the rest; 40 references in one value make its record malformed.
TEST(DamoXmlInput, RepeatedEntityReferencesAreBounded) {
  TempDir dir;
  const std::string entity(50000, 'x');
  auto document = [&](int records, int per_value) {
    std::string d = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"" + entity + "\">]>\n<r>";
    for (int k = 0; k < records; ++k) {
      d += "<i><name>";
      for (int m = 0; m < per_value; ++m) d += "&e;";
      d += "</name></i>\n";
    }
    return d + "</r>\n";
  };
  {
    auto in = open(write_file(dir, "40.xml", document(40, 1)), "/r/i", {"name"});
    const std::vector<Read> got = read_all(in.get());
    ASSERT_EQ(got.size(), 40u);
    for (const Read& r : got) EXPECT_EQ(r.fields, Values{entity});
  }
  for (int records : {400, 4000}) {
    const std::string path =
        write_file(dir, std::to_string(records) + ".xml", document(records, 1));
    const std::string text = failure(path, "/r/i", {"name"});
    const std::string refused = "XML input file '" + path + "': internal entities expand to more";
    EXPECT_EQ(text.rfind(refused, 0), 0u) << text;
  }
  auto in = open(write_file(dir, "long.xml", document(2, 40)), "/r/i", {"name"});
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{-2, 1, {}}, {-2, 2, {}}}));
}

// An element with more attributes than the bound is refused before libxml2 reads it; the
// bound is a setting.
TEST(DamoXmlInput, AttributesPerElementAreBounded) {
  TempDir dir;
  auto element = [](int attributes) {
    std::string e = "<r><i";
    for (int k = 0; k < attributes; ++k) e += " a" + std::to_string(k) + "=\"v\"";
    return e + ">x</i></r>";
  };
  std::string wide = write_file(dir, "wide.xml", element(10001));
  EXPECT_EQ(failure(wide, "/r/i", {"."}).rfind("An element holds more than 10000 attributes", 0),
            0u);
  AceTracer::set("DAMO_XML_MAX_ATTRIBUTES", 50);
  std::string fits = write_file(dir, "fits.xml", element(50));
  auto in = open(fits, "/r/i", {"@a49"});
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{1, 1, {"v"}}}));
  std::string over = write_file(dir, "over.xml", element(51));
  EXPECT_EQ(failure(over, "/r/i", {"."}).rfind("An element holds more than 50 attributes", 0), 0u);
  AceTracer::set("DAMO_XML_MAX_ATTRIBUTES", 0);
}

// The attribute count tells markup from text, comments, CDATA, processing instructions,
// declarations and quoted values, also when the bytes come one at a time.
TEST(DamoXmlAttributeCount, CountsOnlyAttributesOfStartTags) {
  struct Case {
    const char* text;
    bool accepted;  // at a bound of 2
  };
  const Case cases[] = {
      {"<a x='1' y=\"2\">t=u=v</a>", true},
      {"<a x='1' y='2' z='3'/>", false},
      {"<a x='=' y=\"==\"/>", true},
      {"<!-- <a x='1' y='2' z='3'> --><b/>", true},
      {"<![CDATA[<a x='1' y='2' z='3'>]]><b/>", true},
      {"<?pi <a x='1' y='2' z='3'> ?><b/>", true},
      {"<!DOCTYPE r [<!ENTITY e \"<a x='1' y='2' z='3'>\"><!-- ' --><!ATTLIST r a CDATA '='>]>"
       "<r/>",
       true},
      {"<!DOCTYPE r [<!-- ] -->]><r a='1' b='2' c='3'/>", false},
      {"</a x='1' y='2' z='3'><b/>", true},
      {"<!-- x --><a x='1' y='2' z='3'/>", false},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    DamoXmlAttributeCount whole(2);
    EXPECT_EQ(whole.feed(t.data(), t.size()), c.accepted) << t;
    DamoXmlAttributeCount bytes(2);
    bool ok = true;
    for (char ch : t) ok = ok && bytes.feed(&ch, 1);
    EXPECT_EQ(ok, c.accepted) << t << " byte by byte";
  }
}
