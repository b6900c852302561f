#pragma once
// Where the parts of a joined master/relation/slave record sit in a base built from the three
// tables. The master's fields come first with its id last; the relation's first field (the
// master id) shares that base field and its last field (the slave id) shares the slave's first:
//
//   master  m0 .. m(M-1)
//   relation          r0 .. r(R-1)            relation field r is base field M + r - 1
//   slave                      s0 .. s(S-1)   slave field s is base field M + R - 2 + s

#include <cstdint>

struct DamoJoinLayout {
  int32_t num_master = 0;    // fields of a master record
  int32_t num_relation = 0;  // fields of a relation record

  // The base field of relation field `r`.
  int32_t relation_field(int32_t r) const { return num_master + r - 1; }
  // The first base field of the relation part.
  int32_t relation_start() const { return num_master - 1; }
  // The first base field of the slave part.
  int32_t slave_start() const { return num_master + num_relation - 2; }
  // The base field of slave field `s`.
  int32_t slave_field(int32_t s) const { return slave_start() + s; }
};
