// The short pair maps, and the lookups over every map.

#include "kernel/tera/text/tera_unimap.h"

// The spacing form of combining and modifier characters.
const int32_t tera_combined_to_spaced_map[][2] = {
    {0x007E, 0x02DC}, {0x02C6, 0x005E}, {0x02C9, 0x00AF}, {0x02CA, 0x00B4}, {0x02CB, 0x0060},
    {0x0300, 0x0060}, {0x0301, 0x00B4}, {0x0302, 0x005E}, {0x0304, 0x00AF}, {0x0305, 0x203E},
    {0x0306, 0x02D8}, {0x0307, 0x02D9}, {0x0308, 0x00A8}, {0x030A, 0x02DA}, {0x030B, 0x02DD},
    {0x0327, 0x00B8}, {0x0328, 0x02DB}, {0x0332, 0x005F}, {0x0333, 0x2017}, {0x0344, 0x0385},
    {0x0345, 0x037A}, {0x064B, 0xFE70}, {0x064C, 0xFE72}, {0x064D, 0xFE74}, {0x064E, 0xFE76},
    {0x064F, 0xFE78}, {0x0650, 0xFE7A}, {0x0651, 0xFE7C}, {0x0652, 0xFE7E}, {0x0901, 0xA8F2},
    {0x0C81, 0x0C80},
};

// Word-joining punctuation to the blank.
const int32_t tera_spaces_map[][2] = {
    {'-', ' '}, {'/', ' '}, {'\\', ' '}, {'_', ' '}, {0, 0},
};

// Controls and the wide, narrow and zero-width blanks to the blank. U+3000 has two rows.
const int32_t tera_whitespace_map[][2] = {
    {0x0001, 0x20}, {0x0002, 0x20}, {0x0003, 0x20}, {0x0004, 0x20}, {0x0005, 0x20}, {0x0006, 0x20},
    {0x0007, 0x20}, {0x0008, 0x20}, {0x0009, 0x20}, {0x000A, 0x20}, {0x000B, 0x20}, {0x000C, 0x20},
    {0x000D, 0x20}, {0x000E, 0x20}, {0x000F, 0x20}, {0x0010, 0x20}, {0x0011, 0x20}, {0x0012, 0x20},
    {0x0013, 0x20}, {0x0014, 0x20}, {0x0015, 0x20}, {0x0016, 0x20}, {0x0017, 0x20}, {0x0018, 0x20},
    {0x0019, 0x20}, {0x001A, 0x20}, {0x001B, 0x20}, {0x001C, 0x20}, {0x001D, 0x20}, {0x001E, 0x20},
    {0x001F, 0x20}, {0x00A0, 0x20}, {0x180E, 0x20}, {0x2000, 0x20}, {0x2001, 0x20}, {0x2002, 0x20},
    {0x2003, 0x20}, {0x2004, 0x20}, {0x2005, 0x20}, {0x2006, 0x20}, {0x2007, 0x20}, {0x2008, 0x20},
    {0x2009, 0x20}, {0x200A, 0x20}, {0x200B, 0x20}, {0x2028, 0x20}, {0x2029, 0x20}, {0x202F, 0x20},
    {0x205F, 0x20}, {0x2060, 0x20}, {0x3000, 0x20}, {0x3000, 0x20}, {0xFEFF, 0x20}, {0, 0},
};

// Currency signs to the Latin letter they are read as; sorted by key for the binary search.
const int32_t tera_currency_map[][2] = {
    {0x0024, 'S'}, {0x00A2, 'c'}, {0x00A3, 'L'}, {0x00A4, 'E'}, {0x00A5, 'Y'}, {0x20A0, 'E'},
    {0x20A3, 'F'}, {0x20A7, 'P'}, {0x20AC, 'E'}, {0x20AF, 'D'}, {0x20B0, 'p'}, {0, 0},
};

int32_t tera_uni_map_search(int32_t code, const int32_t (*map)[2], int rows) {
  if (!map || rows <= 0) return 0;
  int low = 0, high = rows;
  while (low != high) {
    int mid = (low + high) / 2;
    if (map[mid][0] < code) {
      low = mid + 1;
    } else if (map[mid][0] > code) {
      high = mid;
    } else {
      return map[mid][1];
    }
  }
  if (low > 0 && map[low - 1][0] == code) return map[low - 1][1];
  return 0;
}

namespace {

int32_t lookup_or_self(int32_t code, const int32_t (*map)[2], int rows) {
  int32_t v = tera_uni_map_search(code, map, rows);
  return v ? v : code;
}

int count_rows(const int32_t (*map)[3], int from) {
  int n = from < 0 ? 0 : from;
  while (map[n][0] != 0) n++;
  return n;
}

int linear_find(const int32_t (*map)[3], int32_t code) {
  for (int i = 0; map[i][0] != 0; i++)
    if (map[i][0] == code) return i;
  return -1;
}

// Binary search over rows [low, high); a negative code met on the way makes the ascending
// order unreliable, so the search then scans the table from its start.
int range_find(const int32_t (*map)[3], int low, int high, int32_t code) {
  while (low < high) {
    int mid = (low + high) / 2;
    int32_t key = map[mid][0];
    if (key < 0) return linear_find(map, code);
    if (key < code) {
      low = mid + 1;
    } else if (key > code) {
      high = mid;
    } else {
      return mid;
    }
  }
  return -1;
}

// Expansion of row `row`; `depth` bounds the chain of rows (a malformed table whose rows
// refer to one another in a circle cannot recurse without end).
int expand(const int32_t (*map)[3], int row, int32_t* out, int rows, int depth) {
  const int32_t code = map[row][0], first = map[row][1], second = map[row][2];
  if (code == 0) return 0;
  if (first == 0) {
    out[0] = code;
    return 1;
  }
  if (first == code) return -1;
  int sub = -1;
  if (first < 0) {
    sub = linear_find(map, first);
  } else if (first >= 128) {
    if (first < code) {
      sub = range_find(map, 0, row, first);
    } else {
      if (rows < 0) rows = count_rows(map, row);
      sub = range_find(map, row + 1, rows, first);
    }
  }
  if (sub < 0) {
    out[0] = first;
    if (!second) return 1;
    out[1] = second;
    return 2;
  }
  if (depth >= 2 * kTeraMaxExpansion) return -1;
  int32_t part[kTeraMaxExpansion];
  int k = expand(map, sub, part, rows, depth + 1);
  if (k < 0) return -1;
  if (k == 0) {
    out[0] = first;
    if (!second) return 1;
    out[1] = second;
    return 2;
  }
  int total = k + (second ? 1 : 0);
  if (total > kTeraMaxExpansion) return -1;
  for (int i = 0; i < k; i++) out[i] = part[i];
  if (second) out[k] = second;
  return total;
}

}  // namespace

int32_t tera_uni_to_upper(int32_t code) {
  return lookup_or_self(code, tera_lower_to_upper_map, kTeraLowerToUpperRows);
}

int32_t tera_uni_to_lower(int32_t code) {
  return lookup_or_self(code, tera_upper_to_lower_map, kTeraUpperToLowerRows);
}

int32_t tera_uni_deaccentuate(int32_t code) {
  return lookup_or_self(code, tera_deaccentuate_map, kTeraDeaccentuateRows);
}

int tera_expand_search(const int32_t (*map)[3], int32_t code) {
  if (!map || code == 0) return -1;
  return linear_find(map, code);
}

int tera_expand_map(const int32_t (*map)[3], int row, int32_t* out, int rows) {
  if (row < 0) {
    if (out) out[0] = 0;
    return 0;
  }
  if (!map || !out) return -1;
  if (rows >= 0 && row > rows) return -1;
  return expand(map, row, out, rows, 0);
}
