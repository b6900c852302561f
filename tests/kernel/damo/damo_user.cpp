// A program that uses the data preparation tools and nothing else. It is built with the
// repository root as its one include directory and linked against the kernel alone: every
// public header of kernel/damo (damo_headers.h, generated, includes them all) must do without
// libxml2 and nlohmann-json, which stay inside the kernel.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "damo_headers.h"

#if defined(NLOHMANN_JSON_VERSION_MAJOR) || defined(LIBXML_VERSION)
#error "a public data preparation header pulls in a third-party header"
#endif

int main() {
  std::string base = "/tmp/damo_user_" + std::to_string(getpid());
  std::string csv = base + ".csv";
  std::string xml = base + ".xml";
  std::ofstream(csv) << "a,\"b,c\"\n";
  std::ofstream(xml) << "<l><i n=\"1\"/><i n=\"2\"/></l>";
  int faults = 0;
  {
    std::unique_ptr<DamoInput> in(DamoCsvInput(csv.c_str(), ',', '"', 0, nullptr));
    long long nr;
    faults += in->read_line(&nr, 0) <= 0 || std::string(in->fields_of_record()[1]) != "b,c";
  }
  {
    const char* fields[] = {"@n"};
    std::unique_ptr<DamoInput> in(
        DamoXmlInput(xml.c_str(), "/l/i[2]", fields, 1, nullptr, 0, nullptr));
    long long nr;
    faults += in->read_line(&nr, 0) <= 0 || std::string(in->fields_of_record()[0]) != "2";
  }
  {
    DamoXml discovery(xml.c_str());
    faults += discovery.get_structure(nullptr, 0) == nullptr;
  }
  std::remove(csv.c_str());
  std::remove(xml.c_str());
  if (faults) std::fprintf(stderr, "%d fault(s)\n", faults);
  return faults ? 1 : 0;
}
