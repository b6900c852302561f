// The kernel's own answers for the face's tests: one request per line on standard input, a JSON
// object with the case name and its inputs, one JSON answer per line on standard output, from
// the direct kernel call. Linked against the kernel alone. Cases:
//   {"case": "get_flag", "set": [["NAME", level], ...], "name": "NAME"}  -> {"value": level}
//   {"case": "list_elem", "timer": "t", "label": "l", "starts": n, "running": bool}
//                                                                         -> {"line": "..."}

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"

namespace {

nlohmann::json answer(const nlohmann::json& request) {
  const std::string kind = request.value("case", "");
  if (kind == "get_flag") {
    for (const auto& pair : request.value("set", nlohmann::json::array()))
      AceTracer::set(pair[0].get<std::string>().c_str(), pair[1].get<int>());
    return {{"value", AceTracer::get_flag(request.at("name").get<std::string>().c_str())}};
  }
  if (kind == "list_elem") {
    AceTimer* timer = AceTimer::get(request.at("timer").get<std::string>().c_str(), 0);
    if (!timer) return {{"line", nullptr}};
    int starts = request.value("starts", 0);
    for (int i = 0; i < starts; ++i) {
      timer->start();
      if (i + 1 < starts || !request.value("running", false)) timer->stop();
    }
    char line[128];
    timer->list_elem(request.at("label").get<std::string>().c_str(), line, sizeof line);
    return {{"line", line}};
  }
  return {{"error", "unknown case " + kind}};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json reply;
    try {
      reply = answer(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"error", e.what()}};
    }
    std::cout << reply.dump() << std::endl;
  }
  return 0;
}
