// The elements on each side of every hexahedron, from the faces of all holders in element order.
//
// Each face a hexahedron side may meet (hexahedron sides, shell quadrilaterals, prism sides,
// pyramid bases) becomes a record of its lowest corner, the other three in order, which of them
// lies across from the lowest (a hexahedron side or a shell matches a side with the same
// diagonals, a prism or a pyramid any face on the same four corners, as the face searches match
// them) and its holder. The records are counted into their lowest corner's bucket and each
// bucket's few records sorted, which brings each face's holders together; the elements are read
// in memory order, not through each vertex's incidence list. Corners are keyed by the vertices'
// numbers when every vertex has its own (in range); otherwise each vertex's incidence walk lists
// the faces whose lowest corner (by address) it is. Either way the hexahedra around a corner of a
// collapsed element (a repeated or missing corner) are left to the walks, and the answers have
// one slot per side, so neither order reaches a caller.
#include "mesh/hexa_side_table.h"

#include <algorithm>
#include <functional>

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

// The holders in mesh order, with the range of their numbers read on the way.
struct holder_list {
  std::vector<element*>& out;
  int highest = -1;
  bool negative = false;
  void collect(unstruct_mesh& mesh, int type) {
    (void)mesh.enumerate_elements(
        type,
        [](element* e, void* u) {
          auto& l = *static_cast<holder_list*>(u);
          l.out.push_back(e);
          l.highest = std::max(l.highest, e->number());
          l.negative = l.negative || e->number() < 0;
        },
        this);
  }
};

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

namespace {

// A face keyed by vertex numbers, in its lowest corner's bucket: the other three corners in order,
// and holder << 5 | side << 2 | cycle (the sorted position, 1..3, of the corner across from the
// lowest).
struct keyed_face {
  std::uint32_t c[3];
  std::uint32_t info;
  bool operator<(const keyed_face& o) const {
    if (c[0] != o.c[0]) return c[0] < o.c[0];
    if (c[1] != o.c[1]) return c[1] < o.c[1];
    return c[2] < o.c[2];
  }
  bool same_corners(const keyed_face& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
  std::uint32_t holder() const { return info >> 5; }
  std::uint32_t side() const { return (info >> 2) & 7u; }
  std::uint32_t cycle() const { return info & 3u; }
};
static_assert(sizeof(keyed_face) == 16);

// Per holder: its own slot by number, distinct corners, and its kind (a hexahedron, a shell, a prism
// or a pyramid) in the bits above.
constexpr std::uint8_t own_slot = 1, distinct_corners = 2;
constexpr int kind_shift = 2;
constexpr int kind_corners[4] = {8, 4, 6, 5};
constexpr int kind_faces[4] = {6, 1, 3, 1};
// Each kind's faces as bit-coded squares (corners 0 and 3 across): a hexahedron's sides, a shell,
// a prism's sides, a pyramid's base (a cycle, listed as the face searches of pyramid bases list it).
constexpr const int (*kind_squares[4])[4] = {side_corners, nullptr, penta_sides, nullptr};
constexpr int shell_square[4] = {0, 1, 2, 3}, pyramid_square[4] = {0, 1, 3, 2};
const int* square(int kind, int face) {
  return kind == 1 ? shell_square : kind == 3 ? pyramid_square : kind_squares[kind][face];
}

}  // namespace

// The faces are bucketed by their lowest corner as references (holder << 3 | face, four bytes
// each); a bucket's records are made from the corner numbers when it is answered.
struct hexa_side_table::keyed_build {
  hexa_side_table& t;
  const std::vector<std::uintptr_t>& collapsed_corners;
  std::vector<std::uint8_t>& flags;  // per holder: own_slot, distinct_corners, kind
  std::size_t first_any;             // the prisms and pyramids, which match on corners alone
  bool keyed = false;                     // every corner has a number of its own, in range
  std::size_t limit = 0;                  // numbers at or beyond it are not keys
  std::vector<const base_vertex*> owner;  // by vertex number
  std::vector<std::uint32_t> ids;         // eight per holder: its corners' numbers
  std::vector<std::uint32_t> start;       // by vertex number: the bucket's first face (its count at first)
  std::vector<keyed_face> bucket;

  bool collapsed(const base_vertex* v) const {
    return std::binary_search(collapsed_corners.begin(), collapsed_corners.end(), reinterpret_cast<std::uintptr_t>(v));
  }

  // The vertices' numbers key the corners when no two corners share one and none is negative or
  // far beyond the count: owner, by number, holds the first vertex met with it.
  void prepare(unstruct_mesh& mesh) {
    const auto n = static_cast<std::size_t>(std::max(mesh.n_vertices(), 0));
    limit = 4 * n + 1024;
    keyed = limit < (std::size_t(1) << 31) && t.holders_.size() < (std::size_t(1) << 27);
    if (!keyed) return;
    owner.assign(n + 1, nullptr);
    start.assign(n + 1, 0);
    ids.resize(8 * t.holders_.size());
  }

  // Whether face f of holder i is recorded: the hexahedra around a collapsed element's corner go to
  // the walks, and a face whose lowest corner by address is such a corner is left to them too.
  bool recorded(std::size_t i, int kind, int f) const {
    if (collapsed_corners.empty()) return true;
    const element* e = t.holders_[i];
    const int* s = square(kind, f);
    const base_vertex* low =
        std::min({e->vert(s[0]), e->vert(s[1]), e->vert(s[2]), e->vert(s[3])}, std::less<const base_vertex*>());
    return !collapsed(low);
  }

  // Reads the corner numbers of holder i (with distinct corners) once, so that the passes over the
  // faces read this array, not the elements and vertices, and counts its faces into their
  // buckets; keyed turns false for a corner without a number of its own.
  void gather(std::size_t i, const element* e, int kind) {
    if (!keyed) return;
    std::uint32_t* out = &ids[8 * i];
    for (int a = 0; a < kind_corners[kind]; ++a) {
      const base_vertex* v = e->vert(a);
      const int number = v->number();
      const auto k = static_cast<std::size_t>(number);
      if (number < 0 || k >= limit) {
        keyed = false;
        return;
      }
      if (k >= owner.size()) {
        owner.resize(std::min(limit, std::max(k + 1, 2 * owner.size())), nullptr);
        start.resize(owner.size(), 0);
      }
      if (!owner[k]) owner[k] = v;
      if (owner[k] != v) {
        keyed = false;
        return;
      }
      out[a] = static_cast<std::uint32_t>(number);
    }
    for (int f = 0; f < kind_faces[kind]; ++f)
      if (recorded(i, kind, f)) ++start[lowest(out, square(kind, f))];
  }

  static std::uint32_t lowest(const std::uint32_t* id, const int s[4]) {
    return std::min(std::min(id[s[0]], id[s[1]]), std::min(id[s[2]], id[s[3]]));
  }

  keyed_face record(std::uint32_t ref) const {
    const std::uint32_t i = ref >> 3, f = ref & 7u;
    const int* s = square(flags[i] >> kind_shift, static_cast<int>(f));
    const std::uint32_t* id = &ids[8 * std::size_t(i)];
    const std::uint32_t a[4] = {id[s[0]], id[s[1]], id[s[2]], id[s[3]]};
    int self = 0;
    for (int k = 1; k < 4; ++k)
      if (a[k] < a[self]) self = k;
    const std::uint32_t across = a[self ^ 3], p = a[self ^ 1], q = a[self ^ 2];
    const std::uint32_t lo = std::min(p, q), hi = std::max(p, q);
    const std::uint32_t cycle = 1u + (p < across) + (q < across);
    const std::uint32_t c1 = std::min(across, lo), c3 = std::max(across, hi);
    const std::uint32_t c2 = across < lo ? lo : across < hi ? across : hi;
    return keyed_face{{c1, c2, c3}, i << 5 | f << 2 | cycle};
  }

  // The answers of one bucket's sorted records.
  void answer(const keyed_face* r, std::size_t n) {
    for (std::size_t g = 0; g < n;) {
      std::size_t end = g + 1;
      while (end < n && r[end].same_corners(r[g])) ++end;
      for (std::size_t k = g; k < end; ++k) {
        const std::uint32_t h = r[k].holder();
        if (!(flags[h] & own_slot)) continue;
        int matches = 0;
        std::uint32_t other = alone_side;
        for (std::size_t j = g; j < end; ++j) {
          if (r[j].holder() < first_any && r[j].cycle() != r[k].cycle()) continue;
          ++matches;
          if (j != k) other = r[j].holder();
        }
        if (h >= t.n_hexas_) {
          t.faces_[3 * (h - t.n_hexas_) + r[k].side()] = matches == 1 ? alone_face : held_face;
          continue;
        }
        std::uint32_t& a = t.across_[6 * std::size_t(h) + r[k].side()];
        a = matches > 2 || (other != alone_side && !(flags[other] & own_slot)) ? walked_side : other;
      }
      g = end;
    }
  }

  // After gather: places the faces' references in their buckets, then answers the buckets, in
  // runs of buckets of about faces_a_pass faces (so that the references stay few at the run's
  // peak of memory).
  void run(std::size_t faces_a_pass) {
    std::vector<const base_vertex*>().swap(owner);
    start.push_back(0);
    std::uint32_t total = 0;
    for (std::uint32_t& s : start) {
      const std::uint32_t c = s;
      s = total;
      total += c;
    }
    const std::size_t n_numbers = start.size() - 1;
    faces_a_pass = std::max<std::size_t>(faces_a_pass, 1);
    std::vector<std::uint32_t> refs, fill;
    for (std::size_t lo = 0; lo < n_numbers;) {
      std::size_t hi = lo + 1;
      while (hi < n_numbers && start[hi + 1] - start[lo] <= faces_a_pass) ++hi;
      const std::uint32_t base = start[lo];
      refs.resize(start[hi] - base);
      fill.assign(start.begin() + static_cast<std::ptrdiff_t>(lo), start.begin() + static_cast<std::ptrdiff_t>(hi));
      for (std::size_t i = 0; i < t.holders_.size(); ++i) {
        const std::uint8_t fl = flags[i];
        if (!(fl & distinct_corners)) continue;
        const int kind = fl >> kind_shift;
        for (int f = 0; f < kind_faces[kind]; ++f) {
          const std::uint32_t low = lowest(&ids[8 * i], square(kind, f));
          if (low >= lo && low < hi && recorded(i, kind, f))
            refs[fill[low - lo]++ - base] = static_cast<std::uint32_t>(i << 3 | std::size_t(f));
        }
      }
      for (std::size_t v = lo; v < hi; ++v) {
        const std::uint32_t b = start[v] - base, n = start[v + 1] - start[v];
        if (n == 0) continue;
        bucket.resize(n);
        for (std::uint32_t j = 0; j < n; ++j) {  // insertion sort: a bucket holds a few faces
          const keyed_face x = record(refs[b + j]);
          std::uint32_t m = j;
          for (; m > 0 && x < bucket[m - 1]; --m) bucket[m] = bucket[m - 1];
          bucket[m] = x;
        }
        answer(bucket.data(), n);
      }
      lo = hi;
    }
  }
};

hexa_side_table::hexa_side_table(unstruct_mesh& mesh, std::size_t faces_a_pass) {
  holder_list list{holders_};
  holders_.reserve(static_cast<std::size_t>(mesh.n_elements(HEXA_8)));
  list.collect(mesh, HEXA_8);
  n_hexas_ = holders_.size();
  across_.assign(6 * n_hexas_, walked_side);
  if (n_hexas_ == 0) return;
  for (const int type : {QUAD_4, PENTA_6, PYRA_5}) list.collect(mesh, type);
  faces_.assign(3 * (holders_.size() - n_hexas_), walked_face);
  // Numbers far beyond the count would make the slot array too large: then the walks answer.
  if (list.negative || static_cast<std::size_t>(list.highest) > 4 * holders_.size() + 1024) return;
  if (holders_.size() >= walked_side) return;
  slot_.assign(static_cast<std::size_t>(list.highest) + 1, -1);
  auto take_slot = [this](std::size_t i) {
    std::int32_t& s = slot_[static_cast<std::size_t>(holders_[i]->number())];
    if (s >= 0) return false;
    s = static_cast<std::int32_t>(i);
    return true;
  };
  // Kinds whose extra nodes the face searches also walk: left to the walks altogether.
  static const int walked_kinds[] = {HEXA_20, HEXA_27, QUAD_8, QUAD_9, PENTA_15, PENTA_18, PYRA_13, PYRA_14};
  for (const int type : walked_kinds)
    if (mesh.n_elements(type) != 0) {
      for (std::size_t i = 0; i < holders_.size(); ++i) (void)take_slot(i);
      return;
    }
  build b{*this, {}, {}};
  std::vector<std::uint8_t> flags(holders_.size(), 0);
  keyed_build k{*this, b.collapsed_corners, flags, holders_.size(), false, 0, {}, {}, {}, {}};
  k.prepare(mesh);
  for (std::size_t i = 0; i < holders_.size(); ++i) {
    const element* e = holders_[i];
    const int type = e->type();
    const int kind = type == HEXA_8 ? 0 : type == QUAD_4 ? 1 : type == PENTA_6 ? 2 : 3;
    flags[i] = static_cast<std::uint8_t>(kind << kind_shift);
    if (take_slot(i)) flags[i] |= own_slot;
    if (k.first_any == holders_.size() && kind >= 2) k.first_any = i;
    if (element_has_distinct_corners(e, kind_corners[kind])) {
      flags[i] |= distinct_corners;
      k.gather(i, e, kind);
      continue;
    }
    for (int a = 0; a < e->n_verts(); ++a)
      if (e->vert(a)) b.collapsed_corners.push_back(reinterpret_cast<std::uintptr_t>(e->vert(a)));
  }
  std::sort(b.collapsed_corners.begin(), b.collapsed_corners.end());
  if (k.keyed) {
    k.run(faces_a_pass);
  } else {
    b.records.reserve(64);
    (void)mesh.enumerate_vertices([](base_vertex* v, void* u) { static_cast<build*>(u)->vertex(v); }, &b);
  }
  // Every hexahedron on a corner of a collapsed element goes to the walks, whichever build ran.
  if (b.collapsed_corners.empty()) return;
  for (std::size_t i = 0; i < n_hexas_; ++i)
    for (int a = 0; a < 8; ++a)
      if (std::binary_search(b.collapsed_corners.begin(), b.collapsed_corners.end(),
                             reinterpret_cast<std::uintptr_t>(holders_[i]->vert(a)))) {
        std::fill_n(&across_[6 * i], 6, walked_side);
        break;
      }
}

void hexa_side_table::walk_sides(const element* hexa, element* out[6][4], int counts[6]) {
  (void)hexa_side_elements(hexa, out, counts);
}

void hexa_side_table::forget(const element* e) {
  const std::ptrdiff_t i = index_of(e);
  if (i >= 0) std::fill_n(&across_[6 * static_cast<std::size_t>(i)], 6, walked_side);
}

void hexa_side_table::forget_deleted() {
  std::vector<std::uint8_t> gone(holders_.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < holders_.size(); ++i) {
    const element* e = holders_[i];
    gone[i] = e->n_verts() == 0 || e->vert(0) == nullptr;
    any = any || gone[i];
  }
  if (!any) return;
  for (std::size_t i = 0; i < n_hexas_; ++i) {
    bool walk = gone[i] != 0;
    for (int f = 0; f < 6 && !walk; ++f) {
      const std::uint32_t a = across_[6 * i + static_cast<std::size_t>(f)];
      walk = a != alone_side && a != walked_side && gone[a];
    }
    if (walk) std::fill_n(&across_[6 * i], 6, walked_side);
  }
  // A face's answer says whether others hold it; which of those are gone the table does not keep.
  std::fill(faces_.begin(), faces_.end(), walked_face);
}

}  // namespace gridbrick
