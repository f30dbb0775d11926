// The elements on each side of every hexahedron from one incidence walk per vertex.
//
// Every side of a hexahedron is held only by elements around each of its corners, so the walk of
// its lowest corner (by address) sees all of them: each vertex's walk lists the faces whose
// lowest corner it is (hexahedron sides, shell quadrilaterals, prism sides, pyramid bases) as
// records of their four corners in address order, which of them lies across from the lowest (a
// hexahedron side or a shell matches a side with the same diagonals, a prism or a pyramid any face
// on the same four corners, as the face searches match them) and their holder; sorting these few
// records brings each face's holders together. The hexahedra around a corner of a collapsed
// element (a repeated or missing corner) are left to the walks. The answers have one slot per
// side, so the order of the vertices never reaches a caller.
#include "mesh/hexa_side_table.h"

#include <algorithm>

#include "mesh/element.h"
#include "mesh/element_type.h"

namespace gridbrick {

namespace {

struct side_record {
  std::uintptr_t c[4];
  const element* holder;
  std::uint8_t cycle;  // 1..3: the sorted position of the corner across from c[0] in the listing
  std::uint8_t side;   // the holder's face: a hexahedron's side, a prism's side, 0 for the others
  bool any;            // a prism side or pyramid base: the corners alone decide what it matches
  bool hexa;
  // Whether the face search of this record's listing counts o's face.
  bool matched_by(const side_record& o) const { return o.any || o.cycle == cycle; }
  bool same_corners(const side_record& o) const {
    return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
  }
  bool operator<(const side_record& o) const {
    for (int k = 0; k < 3; ++k)
      if (c[k] != o.c[k]) return c[k] < o.c[k];
    return c[3] < o.c[3];
  }
};

// A hexahedron's sides as bit-coded squares (corners 0 and 3 across), in hexa_side_elements' order.
constexpr int side_corners[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 4, 1, 5}, {2, 6, 3, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
constexpr int penta_sides[3][4] = {{0, 1, 3, 4}, {1, 2, 4, 5}, {2, 0, 5, 3}};

void collect(unstruct_mesh& mesh, int type, std::vector<element*>& out) {
  (void)mesh.enumerate_elements(
      type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out);
}

}  // namespace

struct hexa_side_table::build {
  hexa_side_table& t;
  std::vector<side_record> records;  // one vertex's faces
  // Every corner of a collapsed holder, in address order: the hexahedra around such a corner are
  // left to the walks, so every other vertex has only elements with distinct corners around it.
  std::vector<std::uintptr_t> collapsed_corners;

  // The face e holds on corners s (a bit-coded square: corners 0 and 3 across) when v is its lowest
  // corner.
  void offer(const base_vertex* v, const element* e, const int s[4], std::uint8_t side, bool any, bool hexa) {
    std::uintptr_t a[4];
    for (int k = 0; k < 4; ++k) a[k] = reinterpret_cast<std::uintptr_t>(e->vert(s[k]));
    const std::uintptr_t low = reinterpret_cast<std::uintptr_t>(v);
    if (a[0] < low || a[1] < low || a[2] < low || a[3] < low) return;
    // v is a corner of every face offered (the callers pick the faces through it) and the lowest:
    // only the other three need sorting. Corner self ^ 3 is across from it in the listing.
    int self = 0;
    while (self < 4 && a[self] != low) ++self;
    if (self == 4) return;
    const std::uintptr_t across = a[self ^ 3], p = a[self ^ 1], q = a[self ^ 2];
    const std::uintptr_t lo = std::min(p, q), hi = std::max(p, q);
    const auto cycle = static_cast<std::uint8_t>(1 + (p < across) + (q < across));
    const std::uintptr_t c1 = std::min(across, lo), c3 = std::max(across, hi);
    const std::uintptr_t c2 = across < lo ? lo : across < hi ? across : hi;
    records.push_back({{low, c1, c2, c3}, e, cycle, side, any, hexa});
  }

  void vertex(const base_vertex* v) {
    records.clear();
    element* e;
    if (!collapsed_corners.empty() &&
        std::binary_search(collapsed_corners.begin(), collapsed_corners.end(), reinterpret_cast<std::uintptr_t>(v))) {
      for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
        const std::ptrdiff_t h = t.index_of(e);
        if (h >= 0) std::fill_n(&t.across_[6 * static_cast<std::size_t>(h)], 6, walked_side);
      }
      return;
    }
    for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
      const int type = e->type();
      switch (type) {
        case HEXA_8:
          for (int ax = 0; ax < 3; ++ax) {
            const int f = 2 * ax + ((a >> ax) & 1);
            offer(v, e, side_corners[f], static_cast<std::uint8_t>(f), false, true);
          }
          break;
        case QUAD_4: {
          static const int q[4] = {0, 1, 2, 3};
          offer(v, e, q, 0, false, false);
          break;
        }
        case PENTA_6:
          for (int f = 0; f < 3; ++f) {
            const int* s = penta_sides[f];
            if (s[0] == a || s[1] == a || s[2] == a || s[3] == a) offer(v, e, s, static_cast<std::uint8_t>(f), true, false);
          }
          break;
        case PYRA_5: {
          // The base is a cycle: listed bit-coded, as the face searches of pyramid bases list it.
          static const int q[4] = {0, 1, 3, 2};
          if (a < 4) offer(v, e, q, 0, true, false);
          break;
        }
        default:
          break;
      }
    }
    std::sort(records.begin(), records.end());
    const std::size_t n = records.size();
    for (std::size_t g = 0; g < n;) {
      std::size_t end = g + 1;
      while (end < n && records[end].same_corners(records[g])) ++end;
      for (std::size_t k = g; k < end; ++k) {
        const side_record& r = records[k];
        const std::ptrdiff_t h = t.holder_index(r.holder);
        if (h < 0) continue;
        int matches = 0;
        const element* other = nullptr;
        for (std::size_t j = g; j < end; ++j) {
          if (!r.matched_by(records[j])) continue;
          ++matches;
          if (j != k) other = records[j].holder;
        }
        if (!r.hexa) {
          if (static_cast<std::size_t>(h) >= t.n_hexas_)
            t.faces_[3 * (static_cast<std::size_t>(h) - t.n_hexas_) + r.side] = matches == 1 ? alone_face : held_face;
          continue;
        }
        if (static_cast<std::size_t>(h) >= t.n_hexas_) continue;
        std::uint32_t& answer = t.across_[6 * static_cast<std::size_t>(h) + r.side];
        const std::ptrdiff_t o = other ? t.holder_index(other) : -1;
        if (matches > 2 || (other && o < 0))
          answer = walked_side;
        else
          answer = other ? static_cast<std::uint32_t>(o) : alone_side;
      }
      g = end;
    }
  }
};

hexa_side_table::hexa_side_table(unstruct_mesh& mesh) {
  holders_.reserve(static_cast<std::size_t>(mesh.n_elements(HEXA_8)));
  collect(mesh, HEXA_8, holders_);
  n_hexas_ = holders_.size();
  across_.assign(6 * n_hexas_, walked_side);
  if (n_hexas_ == 0) return;
  for (const int type : {QUAD_4, PENTA_6, PYRA_5}) collect(mesh, type, holders_);
  faces_.assign(3 * (holders_.size() - n_hexas_), walked_face);
  int highest = -1;
  bool negative = false;
  for (const element* h : holders_) {
    highest = std::max(highest, h->number());
    negative = negative || h->number() < 0;
  }
  // Numbers far beyond the count would make the slot array too large: then the walks answer.
  if (negative || static_cast<std::size_t>(highest) > 4 * holders_.size() + 1024) return;
  if (holders_.size() >= walked_side) return;
  slot_.assign(static_cast<std::size_t>(highest) + 1, -1);
  for (std::size_t i = 0; i < holders_.size(); ++i) {
    std::int32_t& s = slot_[static_cast<std::size_t>(holders_[i]->number())];
    if (s < 0) s = static_cast<std::int32_t>(i);
  }
  // Kinds whose extra nodes the face searches also walk: left to the walks altogether.
  static const int walked_kinds[] = {HEXA_20, HEXA_27, QUAD_8, QUAD_9, PENTA_15, PENTA_18, PYRA_13, PYRA_14};
  for (const int type : walked_kinds)
    if (mesh.n_elements(type) != 0) return;
  build b{*this, {}, {}};
  b.records.reserve(64);
  for (const element* e : holders_) {
    if (element_has_distinct_corners(e, e->n_verts())) continue;
    for (int a = 0; a < e->n_verts(); ++a)
      if (e->vert(a)) b.collapsed_corners.push_back(reinterpret_cast<std::uintptr_t>(e->vert(a)));
  }
  std::sort(b.collapsed_corners.begin(), b.collapsed_corners.end());
  (void)mesh.enumerate_vertices([](base_vertex* v, void* u) { static_cast<build*>(u)->vertex(v); }, &b);
}

void hexa_side_table::walk_sides(const element* hexa, element* out[6][4], int counts[6]) {
  (void)hexa_side_elements(hexa, out, counts);
}

void hexa_side_table::forget(const element* e) {
  const std::ptrdiff_t i = index_of(e);
  if (i >= 0) std::fill_n(&across_[6 * static_cast<std::size_t>(i)], 6, walked_side);
}

}  // namespace gridbrick
