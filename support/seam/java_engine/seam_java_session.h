#pragma once
// How the Java engine wraps the sessions it hands Java code: never owned, so the wrapper
// never deletes one (the session layer keeps its sessions).

#include "support/jie/jie_wrap.h"

class DastSession;

template <>
struct JieClass<DastSession> {
  static constexpr const char* name = "DastSession";
  static constexpr const char* path = "com/quorvent/jie/DastSession";
  static void remove(DastSession*) {}
};
