// The element across each face of many tetrahedra from one sorted table of face keys.
//
// Each triangle face of the mesh's tetrahedra, shells, prisms and pyramids becomes a record (its
// three corners in address order, and the element holding it); sorting brings the
// records of one face together, so the neighbours of all tetrahedra come from a sequential pass
// in place of two incidence walks per tetrahedron. A collapsed element (a repeated or missing
// corner) enters every three of its corners as a mark, and a tetrahedron with such a face is
// searched the walking way, so the answer is the walks' answer for every mesh. The records' order
// never reaches the output: each answer has its own slot.
#include "cartesian/convert/tetra_face_neighbours.h"

#include <algorithm>
#include <cstdint>

#include "mesh/element.h"
#include "mesh/element_type.h"

namespace gridbrick {

namespace {

// The three corners in address order: the face exactly, whatever its listing.
struct face_record {
  std::uintptr_t c[3];
  // 4 * tetrahedron index + face; other_bit + index of another kind's element; collapsed_mark.
  std::uint32_t slot;
  bool same_face(const face_record& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
  bool operator<(const face_record& o) const {
    if (c[0] != o.c[0]) return c[0] < o.c[0];
    if (c[1] != o.c[1]) return c[1] < o.c[1];
    return c[2] < o.c[2];
  }
};
constexpr std::uint32_t other_bit = 0x80000000u;
constexpr std::uint32_t collapsed_mark = 0xffffffffu;

constexpr int tetra_faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};

std::uint64_t share(std::uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  return x;
}

struct table_build {
  std::vector<element*> tetras;  // every TETRA_4 of the mesh, in mesh order
  std::vector<element*> others;  // triangles, prisms, pyramids and hexahedra that may hold a triangle face
  bool regular = true;  // false: a tetrahedron with a missing or repeated corner
  // The faces are taken in passes, each keeping the faces whose lowest corner falls in its share,
  // so the table at the run's peak of memory stays small.
  std::uint64_t passes = 1, pass = 0;
  std::vector<face_record> records;

  void add(const base_vertex* a, const base_vertex* b, const base_vertex* c, std::uint32_t slot) {
    std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b),
                   z = reinterpret_cast<std::uintptr_t>(c);
    if (x > y) std::swap(x, y);
    if (y > z) std::swap(y, z);
    if (x > y) std::swap(x, y);
    if (passes > 1 && share(x) % passes != pass) return;
    records.push_back({{x, y, z}, slot});
  }
};

void add_tetra(element* e, void* user) {
  auto* t = static_cast<table_build*>(user);
  if (!element_has_distinct_corners(e, 4)) t->regular = false;
  t->tetras.push_back(e);
}

void add_other(element* e, void* user) {
  auto* t = static_cast<table_build*>(user);
  const bool whole_hexa = e->type() == HEXA_8 && element_has_distinct_corners(e, 8);
  if (whole_hexa) return;  // a hexahedron with eight corners has no triangle face
  t->others.push_back(e);
}

// The triangle faces of another kind of element: a shell triangle, a prism's two ends, a pyramid's
// four sides; every three distinct corners of a collapsed one, as a mark (the face searches match
// a collapsed element's triangles in ways not worth repeating here).
void add_other_faces(table_build& t, std::uint32_t index) {
  const element* e = t.others[index];
  const std::uint32_t slot = other_bit | index;
  const int n = e->n_verts();
  auto v = [e](int i) { return e->vert(i); };
  if (element_has_distinct_corners(e, n)) {
    switch (e->type()) {
      case TRI_3:
        t.add(v(0), v(1), v(2), slot);
        return;
      case PENTA_6:
        t.add(v(0), v(1), v(2), slot);
        t.add(v(3), v(4), v(5), slot);
        return;
      case PYRA_5:
        for (int j = 0; j < 4; ++j) t.add(v(j), v((j + 1) & 3), v(4), slot);
        return;
      default:
        return;
    }
  }
  const base_vertex* d[8];
  int k = 0;
  for (int a = 0; a < n && k < 8; ++a) {
    const base_vertex* w = v(a);
    if (!w) continue;
    bool seen = false;
    for (int j = 0; j < k; ++j) seen = seen || d[j] == w;
    if (!seen) d[k++] = w;
  }
  for (int a = 0; a < k; ++a)
    for (int b = a + 1; b < k; ++b)
      for (int c = b + 1; c < k; ++c) t.add(d[a], d[b], d[c], collapsed_mark);
}

// The walking search, for the tetrahedra the table cannot answer.
void walk_face_neighbours(const element* tetra, element** out) {
  element* sides[4][4];
  int counts[4];
  (void)tetra_side_elements(tetra, sides, counts);
  for (int f = 0; f < 4; ++f) {
    out[f] = nullptr;
    for (int i = 0; i < counts[f] && counts[f] <= 2 && !out[f]; ++i)
      if (sides[f][i] != tetra && sides[f][i]->topo_dim() == 3) out[f] = sides[f][i];
  }
}

void walk_all(const std::vector<element*>& tetras, std::vector<element*>& across) {
  for (std::size_t i = 0; i < tetras.size(); ++i) walk_face_neighbours(tetras[i], &across[4 * i]);
}

// The answers of one pass's sorted records: a face held by two gives each asked tetrahedron on
// it the other element when that is a volume element; a face a collapsed element may hold sends
// its tetrahedra to the walks.
void answer_faces(const table_build& t, const std::vector<std::int32_t>& asked, std::vector<element*>& across,
                  std::vector<unsigned char>& walk) {
  auto holder = [&t](std::uint32_t slot) { return slot & other_bit ? t.others[slot & ~other_bit] : t.tetras[slot >> 2]; };
  const std::size_t n = t.records.size();
  for (std::size_t g = 0; g < n;) {
    std::size_t end = g + 1;
    bool collapsed = t.records[g].slot == collapsed_mark;
    while (end < n && t.records[end].same_face(t.records[g])) {
      collapsed = collapsed || t.records[end].slot == collapsed_mark;
      ++end;
    }
    for (std::size_t r = g; r < end; ++r) {
      const std::uint32_t slot = t.records[r].slot;
      if (slot & other_bit) continue;
      const std::int32_t i = asked[slot >> 2];
      if (i < 0) continue;
      if (collapsed) {
        walk[std::size_t(i)] = 1;
        continue;
      }
      if (end - g != 2) continue;
      element* o = holder(t.records[r == g ? g + 1 : g].slot);
      if (o->topo_dim() == 3) across[4 * std::size_t(i) + (slot & 3)] = o;
    }
    g = end;
  }
}

}  // namespace

void tetra_face_neighbours(unstruct_mesh& m, const std::vector<element*>& tetras, std::vector<element*>& across,
                           std::size_t records_a_pass) {
  across.assign(4 * tetras.size(), nullptr);
  if (tetras.empty()) return;
  table_build t;
  (void)m.enumerate_elements(TETRA_4, add_tetra, &t);
  for (const int type : {TRI_3, PENTA_6, PYRA_5, HEXA_8}) (void)m.enumerate_elements(type, add_other, &t);
  // Kinds whose extra nodes the face searches would also walk: left to the walks altogether, as
  // are meshes too large for the slots.
  static const int walked_kinds[] = {TETRA_10, TRI_6, PENTA_15, PENTA_18, PYRA_13, PYRA_14};
  bool usable = t.regular && t.tetras.size() < (std::size_t(1) << 29) && t.others.size() < other_bit;
  for (const int type : walked_kinds) usable = usable && m.n_elements(type) == 0;
  // Where each asked tetrahedron sits in the table (the asked list is a subsequence in mesh order).
  std::vector<std::int32_t> asked(t.tetras.size(), -1);
  for (std::size_t i = 0, j = 0; usable && i < tetras.size(); ++i) {
    while (j < t.tetras.size() && t.tetras[j] != tetras[i]) ++j;
    if (j == t.tetras.size()) usable = false;
    else asked[j++] = static_cast<std::int32_t>(i);
  }
  if (!usable) {
    walk_all(tetras, across);
    return;
  }
  if (records_a_pass == 0) records_a_pass = 1;
  const std::size_t estimate = 4 * t.tetras.size() + 4 * t.others.size();
  t.passes = (estimate + records_a_pass - 1) / records_a_pass;
  if (t.passes == 0) t.passes = 1;
  t.records.reserve(estimate / t.passes + estimate / (4 * t.passes) + 64);
  std::vector<unsigned char> walk(tetras.size(), 0);
  for (t.pass = 0; t.pass < t.passes; ++t.pass) {
    t.records.clear();
    for (std::size_t i = 0; i < t.tetras.size(); ++i) {
      const element* e = t.tetras[i];
      for (int f = 0; f < 4; ++f) {
        const int* c = tetra_faces[f];
        t.add(e->vert(c[0]), e->vert(c[1]), e->vert(c[2]), static_cast<std::uint32_t>(4 * i + f));
      }
    }
    for (std::size_t i = 0; i < t.others.size(); ++i) add_other_faces(t, static_cast<std::uint32_t>(i));
    std::sort(t.records.begin(), t.records.end());
    answer_faces(t, asked, across, walk);
  }
  for (std::size_t i = 0; i < tetras.size(); ++i)
    if (walk[i]) walk_face_neighbours(tetras[i], &across[4 * i]);
}

}  // namespace gridbrick
