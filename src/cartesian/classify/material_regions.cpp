// Material regions of the body-fitted hexahedral mesh.
#include "cartesian/classify/material_regions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "cartesian/classify/part_families.h"
#include "cartesian/classify/region_faces.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/geometry/triangle_occupancy.h"
#include "geometry/material_point.h"
#include "geometry/thin_cut.h"
#include "mesh/element_type.h"
#include "mesh/hexa_side_table.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/material_family.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr char created_prefix[] = "CREATED_MATERIAL";

std::vector<element*> hexas_in_order(unstruct_mesh& mesh) {
  std::vector<element*> out;
  out.reserve(static_cast<std::size_t>(mesh.n_elements(HEXA_8)));
  (void)mesh.enumerate_elements(
      HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out);
  return out;
}

// The hexahedra in mesh order with their boxes, computed once for the seeding, the orphan growth,
// the flood and the resolution (each asks for a hexahedron's box several times; none of them
// moves a vertex or deletes a hexahedron). Boxes are found by element number; an element the table
// does not hold (another type, a number shared or out of range) has its box computed.
class hexa_box_table {
 public:
  explicit hexa_box_table(unstruct_mesh& mesh) : hexas_(hexas_in_order(mesh)) {
    boxes_.resize(6 * hexas_.size());
    int highest = -1;
    bool negative = false;
    for (std::size_t i = 0; i < hexas_.size(); ++i) {
      element_bbox(hexas_[i], &boxes_[6 * i], &boxes_[6 * i + 3]);
      highest = std::max(highest, hexas_[i]->number());
      negative = negative || hexas_[i]->number() < 0;
    }
    // Numbers far beyond the count would make the slot array too large: then every box is
    // computed where it is asked for.
    if (negative || static_cast<std::size_t>(highest) > 4 * hexas_.size() + 1024) return;
    slot_.assign(static_cast<std::size_t>(highest) + 1, -1);
    for (std::size_t i = 0; i < hexas_.size(); ++i) {
      int& s = slot_[static_cast<std::size_t>(hexas_[i]->number())];
      if (s < 0) s = static_cast<int>(i);
    }
  }
  const std::vector<element*>& hexas() const { return hexas_; }
  const double* box_at(std::size_t i) const { return &boxes_[6 * i]; }
  void box(const element* e, double lo[3], double hi[3]) const {
    const int n = e->number();
    if (n >= 0 && static_cast<std::size_t>(n) < slot_.size()) {
      const int s = slot_[static_cast<std::size_t>(n)];
      if (s >= 0 && hexas_[static_cast<std::size_t>(s)] == e) {
        const double* b = box_at(static_cast<std::size_t>(s));
        for (int k = 0; k < 3; ++k) lo[k] = b[k], hi[k] = b[3 + k];
        return;
      }
    }
    element_bbox(e, lo, hi);
  }

 private:
  std::vector<element*> hexas_;
  std::vector<double> boxes_;  // lo, hi per hexahedron
  std::vector<int> slot_;      // by element number: index in hexas_, -1 none
};

// The elements on face f of the hexahedron other than itself; *covered when a surface element is
// among them (at most 4 looked at).
int face_others(const element* hexa, int f, element* out[4], int* covered) {
  base_vertex* face[4];
  hexa_face_by_index(hexa, f, face);
  element* on[4];
  const int n = elements_on_face(face, on);
  int k = 0;
  *covered = 0;
  for (int i = 0; i < n; ++i) {
    if (on[i]->topo_dim() == 2) *covered = 1;
    if (on[i] != hexa) out[k++] = on[i];
  }
  return k;
}

bool segment_blocked(const FacetedGeometry& g, const double seg[6], const box_item_list& tris) {
  for (int i = 0; i < tris.size(); ++i)
    if (g.triangle_touches_segment_d(g.tris[static_cast<std::size_t>(tris[i])], seg))
      return true;
  return false;
}

void make_segment(const vec3& a, const vec3& b, double seg[6]) {
  for (int k = 0; k < 3; ++k) {
    seg[k] = a.pt[k];
    seg[3 + k] = b.pt[k];
  }
}

}  // namespace

int is_created_material(int family) {
  const char* name = family_name_or_null(family);
  return name && std::strncmp(name, created_prefix, sizeof created_prefix - 1) == 0;
}

namespace {

// element_pair_unblocked with a's box already known (a flood asks it for up to six neighbours)
// and b's from the table when there is one; occupancy (may be null) answers the pairs far from
// every triangle without the tree.
// box_b, when given, is b's box (lo then hi).
int pair_unblocked(const element* a, const double lo_a[3], const double hi_a[3], const element* b, int thorough,
                   const hexa_box_table* boxes, const triangle_occupancy* occupancy = nullptr,
                   const double* box_b = nullptr) {
  const FacetedGeometry* g = run_faceted_geometry();
  if (!g) return 1;
  double lo_b[3], hi_b[3], box[6];
  if (box_b)
    for (int k = 0; k < 3; ++k) lo_b[k] = box_b[k], hi_b[k] = box_b[3 + k];
  else if (boxes)
    boxes->box(b, lo_b, hi_b);
  else
    element_bbox(b, lo_b, hi_b);
  for (int k = 0; k < 3; ++k) {
    box[k] = std::min(lo_a[k], lo_b[k]);
    box[3 + k] = std::max(hi_a[k], hi_b[k]);
  }
  if (occupancy && occupancy->clear(box, box + 3)) return 1;
  box_item_list tris;
  (void)g->query_tree(box, tris);
  if (tris.empty()) return 1;
  vec3 ca, cb;
  element_diagonal_center(a, ca);
  element_diagonal_center(b, cb);
  double seg[6];
  make_segment(ca, cb, seg);
  if (segment_blocked(*g, seg, tris)) return 0;
  if (!thorough) return 1;
  for (int i = 0; i < b->n_verts(); ++i) {
    vec3 q, mid;
    b->vert(i)->get_double(q);
    for (int k = 0; k < 3; ++k) mid.pt[k] = (ca.pt[k] + q.pt[k]) / 2;
    make_segment(ca, mid, seg);
    if (segment_blocked(*g, seg, tris)) return 0;
  }
  if (a->type() == HEXA_8) {
    vec3 mids[4];
    element_diagonal_midpoints(a, mids);
    for (const vec3& m : mids) {
      make_segment(m, cb, seg);
      if (segment_blocked(*g, seg, tris)) return 0;
    }
  }
  return 1;
}

}  // namespace

int element_pair_unblocked(const element* a, const element* b, int thorough) {
  double lo_a[3], hi_a[3];
  element_bbox(a, lo_a, hi_a);
  return pair_unblocked(a, lo_a, hi_a, b, thorough, nullptr);
}

namespace {

int pair_unblocked(const hexa_box_table& boxes, const element* a, const element* b, int thorough,
                   const triangle_occupancy* occupancy = nullptr) {
  double lo_a[3], hi_a[3];
  boxes.box(a, lo_a, hi_a);
  return pair_unblocked(a, lo_a, hi_a, b, thorough, &boxes, occupancy);
}

// The occupancy of the run's triangles, or an empty one (which sends every pair to the tree).
triangle_occupancy run_occupancy() {
  const FacetedGeometry* g = run_faceted_geometry();
  return g ? triangle_occupancy(*g) : triangle_occupancy();
}

bool box_holds(const double lo[3], const double hi[3], const float at[3]) {
  for (int k = 0; k < 3; ++k)
    if (at[k] < lo[k] || at[k] > hi[k]) return false;
  return true;
}

void seed_material_points(unstruct_mesh& mesh, const hexa_box_table& boxes) {
  const int n = pj_n_material_points();
  for (int i = 0; i < n; ++i) {
    if (!pj_material_point_exists(i)) continue;
    const int family = pj_material_point_family(i);
    if (family == 0) continue;
    float at[3];
    pj_material_point_location(i, at);
    struct seed_scan {
      const float* at;
      element* found;
    } scan{at, nullptr};
    // Hexahedra first, then the later element types, in the mesh's order.
    const std::vector<element*>& hexas = boxes.hexas();
    for (std::size_t h = 0; h < hexas.size() && !scan.found; ++h)
      if (box_holds(boxes.box_at(h), boxes.box_at(h) + 3, at)) scan.found = hexas[h];
    for (int type = HEXA_8 + 1; type < N_ELEMENT_TYPES && !scan.found; ++type) {
      (void)mesh.enumerate_elements(
          type,
          [](element* e, void* u) {
            seed_scan& s = *static_cast<seed_scan*>(u);
            if (s.found) return;
            double lo[3], hi[3];
            element_bbox(e, lo, hi);
            if (box_holds(lo, hi, s.at)) s.found = e;
          },
          &scan);
    }
    if (!scan.found) {
      const char* name = pj_material_point_name(i);
      message_printer()("Could not find seed element for material: %s\n", name ? name : "");
      continue;
    }
    scan.found->set_mark(2);
    scan.found->set_id(family);
  }
}

// What the flood reads of each holder of the side table, by place, in two bytes: a pass over a
// million hexahedra asks it of up to six neighbours each, and the element records it would read
// lie all over memory. Only the flood changes marks while it runs, and it changes the bytes with
// them; no hexahedron's family turns zero or from zero (only those with another one are pushed,
// and they get a flood family).
class flood_places {
 public:
  static constexpr std::uint8_t hexa_bit = 1, surface_bit = 2, no_family_bit = 4;
  static constexpr std::uint8_t other_mark = 255;  // a mark the flood never asks for by value

  flood_places() = default;
  explicit flood_places(const hexa_side_table& t) : at_(holder_count(t)) {
    for (std::size_t i = 0; i < at_.size(); ++i) {
      const element* e = t.hexa(i);
      place& p = at_[i];
      if (e->type() == HEXA_8) p.kind |= hexa_bit;
      if (e->topo_dim() == 2) p.kind |= surface_bit;
      if (e->id() == 0) p.kind |= no_family_bit;
      p.mark = e->mark() >= 0 && e->mark() < other_mark ? static_cast<std::uint8_t>(e->mark()) : other_mark;
    }
  }
  bool is(std::size_t i, std::uint8_t bit) const { return (at_[i].kind & bit) != 0; }
  std::uint8_t mark(std::size_t i) const { return at_[i].mark; }
  void set_mark(std::size_t i, std::uint8_t m) { at_[i].mark = m; }

 private:
  struct place {
    std::uint8_t kind = 0;
    std::uint8_t mark = 0;
  };
  // Every place the side table's answers name: the hexahedra, then the other holders up to the
  // highest place any answered side names.
  static std::size_t holder_count(const hexa_side_table& t) {
    std::size_t n = t.n_hexas();
    for (std::size_t i = 0; i < t.n_hexas(); ++i) {
      if (!t.answered(i)) continue;
      for (int f = 0; f < 6; ++f) {
        const std::ptrdiff_t o = t.across_index(i, f);
        if (o >= 0) n = std::max(n, static_cast<std::size_t>(o) + 1);
      }
    }
    return n;
  }
  std::vector<place> at_;
};

void flood_mark_materials(const hexa_box_table& boxes, const hexa_side_table& side_table) {
  const std::vector<element*>& hexas = boxes.hexas();
  const triangle_occupancy occupancy = run_occupancy();
  // Both tables list the hexahedra in mesh order, so a hexahedron's place in one is its place in
  // the other: the flood carries places and reads a neighbour's box by the side table's answer,
  // without looking either up by element number.
  bool same_order = side_table.n_hexas() == hexas.size();
  for (std::size_t i = 0; i < hexas.size() && same_order; ++i) same_order = side_table.hexa(i) == hexas[i];
  auto place_of = [&](const element* e) { return same_order ? side_table.index_of(e) : std::ptrdiff_t(-1); };
  // On the sides the side table answers, the type, family and mark of the other holder come from
  // the compact array; elsewhere the elements are read. Every mark the flood sets on an element
  // with a place is set at its place too (a hexahedron without one never appears in an answer).
  flood_places places = same_order ? flood_places(side_table) : flood_places();
  auto set_mark_1 = [&](element* e, std::ptrdiff_t at) {
    e->set_mark(1);
    if (at >= 0) places.set_mark(static_cast<std::size_t>(at), 1);
  };
  std::vector<std::pair<element*, std::ptrdiff_t>> stack;
  stack.reserve(hexas.size());
  for (std::size_t start_at = 0; start_at < hexas.size(); ++start_at) {
    element* start = hexas[start_at];
    GB_ASSERT(start->type() == HEXA_8);
    const std::ptrdiff_t start_place = same_order ? static_cast<std::ptrdiff_t>(start_at) : -1;
    const int m = start->mark();
    if (m == 1 || m == 5 || m == 6 || start->id() == 0) continue;
    const int family = m == 2 ? start->id() : create_material_family();
    int changed = 0;
    set_mark_1(start, start_place);
    stack.emplace_back(start, start_place);
    while (!stack.empty()) {
      const auto [h, at] = stack.back();
      stack.pop_back();
      if (h->id() != family) {
        h->set_id(family);
        ++changed;
      }
      set_mark_1(h, at);
      double lo[3], hi[3];
      bool boxed = false;
      // The places of the other holders, when the side table answers h.
      const bool by_table = at >= 0 && side_table.answered(static_cast<std::size_t>(at));
      element* sides[6][4];
      int counts[6];
      if (by_table) {
        // The neighbours' boxes lie all over the table: their misses overlap while the sides are
        // looked at one by one.
        for (int f = 0; f < 6; ++f) {
          const std::ptrdiff_t o = side_table.across_index(static_cast<std::size_t>(at), f);
          if (o >= 0 && static_cast<std::size_t>(o) < hexas.size()) __builtin_prefetch(boxes.box_at(static_cast<std::size_t>(o)));
        }
      } else {
        if (at >= 0)
          side_table.side_elements_at(static_cast<std::size_t>(at), sides, counts);
        else
          side_table.side_elements(h, sides, counts);
      }
      for (int f = 0; f < 6; ++f) {
        element* nb = nullptr;
        std::ptrdiff_t nb_at = -1;
        if (by_table) {
          // On a side the table answers, the hexahedron comes first and the other holder second.
          nb_at = side_table.across_index(static_cast<std::size_t>(at), f);
          if (nb_at < 0 || nb_at == at) continue;
          const std::size_t o = static_cast<std::size_t>(nb_at);
          if (places.is(o, flood_places::surface_bit) || !places.is(o, flood_places::hexa_bit) || places.mark(o) == 1)
            continue;
          if (places.is(o, flood_places::no_family_bit) && places.mark(o) != 6) continue;
          nb = side_table.hexa(o);
        } else {
          bool covered = false;
          for (int i = 0; i < counts[f]; ++i) covered = covered || sides[f][i]->topo_dim() == 2;
          if (covered) continue;
        }
        for (int i = 0; by_table ? i < 1 : i < counts[f]; ++i) {
          if (!by_table) {
            nb = sides[f][i];
            if (nb == h || nb->type() != HEXA_8) continue;
            if (nb->mark() == 1) continue;
            if (nb->id() == 0 && nb->mark() != 6) continue;
            nb_at = place_of(nb);
          }
          if (!boxed) {
            if (at >= 0) {
              const double* b = boxes.box_at(static_cast<std::size_t>(at));
              for (int k = 0; k < 3; ++k) lo[k] = b[k], hi[k] = b[3 + k];
            } else {
              boxes.box(h, lo, hi);
            }
            boxed = true;
          }
          const double* nb_box =
              nb_at >= 0 && static_cast<std::size_t>(nb_at) < hexas.size() ? boxes.box_at(static_cast<std::size_t>(nb_at)) : nullptr;
          if (!pair_unblocked(h, lo, hi, nb, 0, &boxes, &occupancy, nb_box)) continue;
          const bool has_family =
              by_table ? !places.is(static_cast<std::size_t>(nb_at), flood_places::no_family_bit) : nb->id() != 0;
          set_mark_1(nb, nb_at);
          if (has_family) stack.emplace_back(nb, nb_box ? nb_at : -1);
        }
      }
    }
    const char* name = family_name_or_null(family);
    myprintf("Number of hexas flood marked in material family: %s = %d\n", name ? name : "", changed);
    std::fflush(stdout);
  }
}

int material_point_in_box(const double lo[3], const double hi[3]) {
  const int n = pj_n_material_points();
  for (int i = 0; i < n; ++i) {
    if (!pj_material_point_exists(i)) continue;
    float at[3];
    pj_material_point_location(i, at);
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && at[k] >= lo[k] && at[k] <= hi[k];
    if (inside) return pj_material_point_family(i);
  }
  return -1;
}

}  // namespace

void seed_material_points(unstruct_mesh& mesh) { seed_material_points(mesh, hexa_box_table(mesh)); }

void flood_mark_materials(unstruct_mesh& mesh) { flood_mark_materials(hexa_box_table(mesh), hexa_side_table(mesh)); }

int material_point_in_hexa(const element* hexa) {
  double lo[3], hi[3];
  element_bbox(hexa, lo, hi);
  return material_point_in_box(lo, hi);
}

int majority_neighbor_material(const element* hexa, material_probe& probe) {
  probe.probed = const_cast<element*>(hexa);
  for (int& s : probe.slots) s = -1;
  for (int f = 0; f < 6; ++f) {
    element* others[4];
    int covered = 0;
    const int k = face_others(hexa, f, others, &covered);
    for (int i = 0; i < k; ++i) {
      const int fam = others[i]->id();
      if (fam == 0) continue;
      if (is_created_material(fam)) break;
      probe.slots[f] = fam;
      break;
    }
  }
  int positive = 0;
  for (int s : probe.slots) positive += s > 0;
  if (positive <= 4) return -1;
  for (int a = 0; a < 6; ++a) {
    if (probe.slots[a] <= 0) continue;
    int same = 0;
    for (int b = 0; b < 6; ++b) same += probe.slots[b] == probe.slots[a];
    if (same > 2) return probe.slots[a];
  }
  return -1;
}

namespace {

// Way 2: the one real material the region touches across open, unblocked faces.
int single_neighbor_material(const hexa_box_table& boxes, const std::vector<element*>& region, int region_family) {
  material_probe probe;
  for (element* h : region) {
    probe.probed = h;
    for (int f = 0; f < 6 && !probe.found_conflict; ++f) {
      element* others[4];
      int covered = 0;
      const int k = face_others(h, f, others, &covered);
      if (covered) continue;
      for (int i = 0; i < k; ++i) {
        const int fam = others[i]->id();
        if (fam == 0 || fam == region_family) continue;
        if (probe.family < 0) {
          if (is_created_material(fam)) break;
          if (pair_unblocked(boxes, h, others[i], 0)) probe.family = fam;
        } else if (fam != probe.family && pair_unblocked(boxes, h, others[i], 0)) {
          probe.found_conflict = 1;
        }
      }
    }
    if (probe.found_conflict) break;
  }
  return probe.found_conflict ? -1 : probe.family;
}

void resolve_created_materials(const hexa_box_table& boxes) {
  const int n_points = pj_n_material_points();
  bool any_point = false;
  for (int i = 0; i < n_points && !any_point; ++i)
    any_point = pj_material_point_exists(i) && pj_material_point_family(i) != 0;
  if (!any_point) return;
  // Hexahedra bucketed by family once, in mesh order.
  const int highest = family_max_number();
  std::vector<std::vector<element*>> by_family(static_cast<std::size_t>(highest > 0 ? highest + 1 : 1));
  for (element* h : boxes.hexas()) {
    const int f = h->id();
    if (f >= 0 && f <= highest) by_family[static_cast<std::size_t>(f)].push_back(h);
  }
  printer_fn print = message_printer();
  for (int created = 1; created <= highest; ++created) {
    if (!is_created_material(created)) continue;
    std::vector<element*>& region = by_family[static_cast<std::size_t>(created)];
    if (region.empty()) continue;
    int answer = -1;
    bool pocket = false;
    const char* how = " ";
    for (element* h : region) {
      double lo[3], hi[3];
      boxes.box(h, lo, hi);
      const int fam = material_point_in_box(lo, hi);
      if (fam == 0) pocket = true;
      if (fam > 0) {
        answer = fam;
        break;
      }
    }
    if (answer <= 0) answer = single_neighbor_material(boxes, region, created);
    if (answer <= 0 && !pocket) {
      for (element* h : region) {
        material_probe probe;
        answer = majority_neighbor_material(h, probe);
        if (answer != -1) break;
      }
      how = " pocket";
    }
    if (answer > 0) {
      const char* from = family_name_or_null(created);
      const char* to = family_name_or_null(answer);
      print("Changing%s material %s to %s\n", how, from ? from : "", to ? to : "");
      for (element* h : region) h->set_id(answer);
      if (answer <= highest) {
        std::vector<element*>& into = by_family[static_cast<std::size_t>(answer)];
        into.insert(into.end(), region.begin(), region.end());
      }
      region.clear();
      continue;
    }
    if (pocket) {
      const char* from = family_name_or_null(created);
      print("Changing pocket material %s to ORFN\n", from ? from : "");
    }
    for (element* h : region) h->set_mark(0);
  }
}

}  // namespace

void resolve_created_materials(unstruct_mesh& mesh) { resolve_created_materials(hexa_box_table(mesh)); }

int count_created_materials_in_use(unstruct_mesh& mesh) {
  const int highest = family_max_number();
  std::vector<unsigned char> used(static_cast<std::size_t>(highest > 0 ? highest + 1 : 1), 0);
  for (element* h : hexas_in_order(mesh)) {
    const int f = h->id();
    if (f >= 0 && f <= highest) used[static_cast<std::size_t>(f)] = 1;
  }
  int n = 0;
  for (int f = 0; f <= highest; ++f) n += used[static_cast<std::size_t>(f)] && is_created_material(f);
  return n;
}

void mark_family0_live(element* e, void*) {
  if (e->id() == 0) e->set_mark(1);
}

namespace {

void grow_orphans(const hexa_box_table& boxes) {
  const std::vector<element*>& hexas = boxes.hexas();
  const triangle_occupancy occupancy = run_occupancy();
  // Nothing moves here and families only turn to 0: once an orphan has been looked at, each of
  // its neighbours is an orphan too or blocked from it for good, so later rounds pass it by
  // instead of asking the tree again.
  std::vector<char> looked_at(hexas.size(), 0);
  for (int round = 0; round < 3; ++round) {
    for (element* h : hexas)
      if (h->id() == 0) h->set_mark(4);
    for (std::size_t j = 0; j < hexas.size(); ++j) {
      element* h = hexas[j];
      if (h->mark() != 4 || looked_at[j]) continue;
      looked_at[j] = 1;
      for (int f = 0; f < 6; ++f) {
        element* others[4];
        int covered = 0;
        const int k = face_others(h, f, others, &covered);
        for (int i = 0; i < k; ++i) {
          element* nb = others[i];
          if (nb->id() != 0 && nb->topo_dim() == 3 && pair_unblocked(boxes, h, nb, 1, &occupancy)) nb->set_id(0);
        }
      }
    }
  }
}

void final_live_marks(unstruct_mesh& mesh) {
  (void)mesh.enumerate_elements(
      HEXA_8, [](element* e, void*) { e->set_mark(e->mark() == 1 ? 1 : 0); }, nullptr);
  (void)mesh.enumerate_elements(
      QUAD_4,
      [](element* q, void*) {
        int live = family_internal_wall(q->id());
        element* on[4];
        const int n = elements_on_face(q->verts(), on);
        for (int i = 0; i < n && !live; ++i) live = on[i]->type() == HEXA_8 && on[i]->mark() != 0;
        q->set_mark(live ? 1 : 0);
      },
      nullptr);
}

// finish_material_regions with the side table the flood used, when there is one (null: the face
// repair builds its own).
void finish_regions(unstruct_mesh& mesh, const material_region_settings& settings, hexa_side_table* sides) {
  fix_faces(mesh, sides);
  if (pj_n_thin_cuts() > 0) (void)treat_thin_cuts(mesh, settings.smooth_thin_cut_region, settings.smooth_thin_cut_context);
  (void)reset_interface_families(&mesh, 0);
}

}  // namespace

int cut_material_regions(unstruct_mesh& mesh, const material_region_settings& settings) {
  printer_fn print = message_printer();
  clear_element_marks(mesh, 0);
  const int boundary_mark = 3;
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* value) { mark_elements_at_boundary_vertex(v, static_cast<const int*>(value)); },
      const_cast<int*>(&boundary_mark));
  const hexa_box_table boxes(mesh);
  seed_material_points(mesh, boxes);
  if (!settings.background_mesh) grow_orphans(boxes);
  std::optional<hexa_side_table> sides;

  region_faces_pass orphans{&mesh};
  (void)mesh.enumerate_elements(QUAD_4, delete_orphan_face, &orphans);
  if (orphans.count) print("Num.of orfn faces deleted = %d\n", orphans.count);

  region_faces_pass internal{&mesh};
  internal.mode = 1;
  (void)mesh.enumerate_elements(QUAD_4, delete_internal_face, &internal);
  internal.mode = 2;
  (void)mesh.enumerate_elements(QUAD_4, delete_internal_face, &internal);
  if (internal.count) print("Num. of internal faces deleted = %d\n", internal.count);

  if (settings.background_mesh) {
    region_faces_pass opaque{&mesh};
    (void)mesh.enumerate_elements(HEXA_8, add_opaque_faces, &opaque);
    if (opaque.count) print("Num.of opaque faces added = %d\n", opaque.count);
    region_faces_pass again{&mesh};
    (void)mesh.enumerate_elements(QUAD_4, delete_orphan_face, &again);
    if (again.count) print("Num.of orfn faces deleted = %d\n", again.count);
    (void)mesh.enumerate_elements(
        HEXA_8, [](element* e, void*) { e->set_mark(e->id() > 0 ? 1 : 4); }, nullptr);
  } else {
    // Kept for the face repair at the end: nothing in between makes an element, it only
    // deletes some, which the table is told of there.
    sides.emplace(mesh);
    flood_mark_materials(boxes, *sides);
  }
  resolve_created_materials(boxes);
  (void)fix_nonmanifold_vertices(mesh);
  final_live_marks(mesh);
  repair_pass unmarked{&mesh, 0, nullptr};
  (void)mesh.enumerate_elements(0, delete_unmarked_element, &unmarked);

  // The live marking left every surviving face at mark 1: clear them, or every face would count
  // as one to delete.
  clear_element_marks(mesh, QUAD_4);
  region_faces_pass multiple{&mesh};
  (void)mesh.enumerate_elements(QUAD_4, mark_multiple_edge_face, &multiple);
  repair_pass marked{&mesh, 0, nullptr};
  (void)mesh.enumerate_elements(QUAD_4, delete_marked_element, &marked);
  if (multiple.count) print("Num.of multiple edge internal faces deleted = %d\n", multiple.count);

  if (settings.surface_projection_factor > 0) {
    region_faces_pass hanging{&mesh};
    hanging.factor = settings.surface_projection_factor;
    (void)mesh.enumerate_vertices(move_hanging_node, &hanging);
    if (hanging.count) print("Num.of hanging nodes moved = %d\n", hanging.count);
  }

  clear_element_marks(mesh, QUAD_4);
  (void)mesh.enumerate_elements(QUAD_4, mark_standalone_quad, nullptr);
  repair_pass standalone{&mesh, 0, nullptr};
  (void)mesh.enumerate_elements(QUAD_4, delete_marked_element, &standalone);
  if (standalone.count) print("Num.of stand-alone faces deleted = %d\n", standalone.count);

  if (settings.live_material_name && settings.live_material_name[0] && count_created_materials_in_use(mesh) == 1) {
    const int live = settings.live_material_family;
    for (element* h : hexas_in_order(mesh)) h->set_id(live);
  }
  finish_regions(mesh, settings, sides ? &*sides : nullptr);
  return 0;
}

void finish_material_regions(unstruct_mesh& mesh, const material_region_settings& settings) {
  finish_regions(mesh, settings, nullptr);
}

}  // namespace gridbrick
