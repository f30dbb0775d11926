// Cuts of triangulated surfaces along mesh curves.
#include "geometry/unstruct_split.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/bodies.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/edge_table.h"
#include "geometry/embed.h"
#include "geometry/surface.h"
#include "geometry/surface_orientation.h"
#include "geometry/tri_tree.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

// Points by exact float position.
struct point_key {
  // The raw bits of the three floats. Equality has no tolerance: a coordinate that differs in its
  // last bit makes another key.
  uint32_t x, y, z;
  bool operator==(const point_key& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct point_key_hash {
  size_t operator()(const point_key& k) const {
    uint64_t h = k.x * 0x9e3779b97f4a7c15ull;
    h ^= (h >> 29) ^ (static_cast<uint64_t>(k.y) * 0xbf58476d1ce4e5b9ull);
    h ^= (h >> 31) ^ (static_cast<uint64_t>(k.z) * 0x94d049bb133111ebull);
    return static_cast<size_t>(h ^ (h >> 32));
  }
};
point_key key_of(const float* p) {
  point_key k;
  std::memcpy(&k.x, p, 4);
  std::memcpy(&k.y, p + 1, 4);
  std::memcpy(&k.z, p + 2, 4);
  return k;
}

struct cut_edges {
  edge_table table;
};

// Edge test for segment_surface: 0 for an edge on one of the cutting curves, 1 for any other. The
// data pointer must be the cut_edges filled by split_into_pieces.
int edge_not_in_table(const edge_key& e, void* data, const edge_table&) {
  return static_cast<cut_edges*>(data)->table.find(e.lo, e.hi) ? 0 : 1;
}

// Translates the curves' edges into pairs of surface vertices and lets segment_surface separate
// the triangles along them. The new surfaces in pieces belong to the caller and are not yet
// registered; add_pieces does that.
int split_into_pieces(int surface_id, int crossing, int n_curves, const int* curve_ids,
                      std::vector<unstruct_surface*>* pieces) {
  (void)crossing;
  unstruct_surface* s = pj_unstruct_surface(surface_id, 0);
  if (!s || n_curves <= 0 || !curve_ids) return 0;
  std::unordered_map<point_key, int, point_key_hash> points;
  points.reserve(static_cast<size_t>(s->npnts));
  // emplace keeps the first entry for a key, so where several vertices share a position the lowest
  // index stands for all of them.
  for (int i = 0; i < s->npnts; ++i) points.emplace(key_of(s->pnts + 3 * static_cast<int64_t>(i)), i);
  cut_edges cut;
  for (int k = 0; k < n_curves; ++k) {
    curve_record* c = pj_curve(curve_ids[k]);
    if (!c || c->curve_type != MESH_CURVE) continue;
    auto* m = static_cast<mesh_curve*>(c);
    for (int e = 0; e < m->n_edges(); ++e) {
      const int a = m->edges()[2 * e], b = m->edges()[2 * e + 1];
      if (a < 0 || b < 0 || a >= m->n_pnts || b >= m->n_pnts) continue;
      auto ia = points.find(key_of(m->pnts + 3 * static_cast<int64_t>(a)));
      auto ib = points.find(key_of(m->pnts + 3 * static_cast<int64_t>(b)));
      // An edge counts only if both its ends are surface vertices. If its ends sit at vertices 12
      // and 7, that pair enters the table, whatever the curve's own numbering.
      if (ia == points.end() || ib == points.end()) {
        myprintf("vertiex doesn't lie on surface\n");
        continue;
      }
      cut.table.add(ia->second, ib->second, -1);
    }
  }
  int count = 0;
  unstruct_surface** made = nullptr;
  segment_surface(s, &edge_not_in_table, &cut, 0, 0.0f, 0, &count, &made);
  for (int i = 0; i < count; ++i) pieces->push_back(made[i]);
  // Only the array of pointers is freed; the surfaces live on in pieces.
  delete[] made;
  return count;
}

// Registers the pieces and returns how many were accepted. Names follow the position in the list,
// so with first = 3 the second piece gets the number 4 even if the first was refused.
int add_pieces(int surface_id, const std::vector<unstruct_surface*>& pieces, const char* prefix, int first, int* out_id) {
  surface_record* s = pj_surface(surface_id);
  int n = 0;
  for (size_t j = 0; j < pieces.size(); ++j) {
    const std::string name = std::string(prefix) + std::to_string(first + static_cast<int>(j));
    unstruct_surface* p = pieces[j];
    copy_surface_parameters(s, p);
    p->dscell_id = s->dscell_id;
    const int id = pj_add_surface(p, name.c_str(), -1, 0);
    // A refused piece is still owned here and must be deleted, or it would leak.
    if (id < 0) {
      delete_surface_record(p);
      continue;
    }
    // Reports the first piece accepted, which need not be the first in the list; if none is,
    // *out_id keeps its old value.
    if (n == 0 && out_id) *out_id = id;
    ++n;
  }
  return n;
}

}  // namespace

int split_surface_by_curves(int surface_id, int crossing, const char* prefix, int first, int n_curves,
                            const int* curve_ids, int* out_id) {
  std::vector<unstruct_surface*> pieces;
  if (split_into_pieces(surface_id, crossing, n_curves, curve_ids, &pieces) == 0) return 0;
  return add_pieces(surface_id, pieces, prefix ? prefix : "", first, out_id);
}

int unstruct_surface_split_by_curves(int surface_id, int crossing, const char* prefix, int n_curves,
                                     const int* curve_ids, int* out_id) {
  std::vector<unstruct_surface*> pieces;
  if (split_into_pieces(surface_id, crossing, n_curves, curve_ids, &pieces) == 0) return 0;
  const std::string base = prefix ? prefix : "";
  int first = 0;
  // Moves first up by one until the whole run of names is unused. With two pieces and only number
  // 1 taken, 0 fails because of 1, 1 fails itself, and 2 is chosen for the names 2 and 3.
  for (bool free = false; !free; first += free ? 0 : 1) {
    free = true;
    for (size_t j = 0; j < pieces.size() && free; ++j)
      free = pj_surface_index((base + std::to_string(first + static_cast<int>(j))).c_str()) < 0;
  }
  return add_pieces(surface_id, pieces, base.c_str(), first, out_id);
}

void split_surface_along_curves(surface_record* s, printer_fn printer, int prepare_only) {
  if (!s || s->type != UNSTRUCT_SURFACE_TYPE) return;
  // The loops agree with the facing of the triangles before the cut (on segmented surfaces, or
  // when only that is asked).
  orient_mesh_face_loops(static_cast<unstruct_surface*>(s), prepare_only);
  if (prepare_only) return;
  // Collects ids rather than pointers, as the list is used again after the surface has been
  // deleted. A curve used by several coedges appears several times.
  std::vector<int> curves;
  for (int i = 0; i < s->n_loops; ++i)
    if (s->loops[i])
      for (const auto& c : s->loops[i]->coedges)
        if (c && c->curve) curves.push_back(c->curve->id);
  if (curves.empty()) return;
  const std::string prefix = std::string(s->name ? s->name : "surface") + ".cut.";
  int first = -1;
  const int id = s->id;
  const int n = unstruct_surface_split_by_curves(id, 1, prefix.c_str(), static_cast<int>(curves.size()), curves.data(),
                                                 &first);
  // A single piece means there is nothing to replace: the piece just added is deleted again and
  // the surface stays as it was.
  if (n == 1) {
    pj_delete_surface(first, 0, 0);
    return;
  }
  if (n < 2) return;
  std::vector<int> pieces;
  for (int k = 0; k < n; ++k) pieces.push_back(first + k);
  (void)pj_replace_surface_in_shells(id, n, pieces.data(), nullptr);
  if (printer) {
    printer("spliting %s into", s->name);
    for (int k = 0; k < n; ++k)
      printer(k + 1 < n ? " %s" : " and %s\n", pj_surface_name(pieces[static_cast<size_t>(k)]));
  }
  // The surface goes only after the shells refer to the pieces and the message has used its name.
  pj_delete_surface(id, 0, 0);
  // unique removes only neighbouring duplicates, so the ids are sorted first; each curve is then
  // offered once to each piece.
  std::sort(curves.begin(), curves.end());
  curves.erase(std::unique(curves.begin(), curves.end()), curves.end());
  // Each curve goes back into the pieces that hold all its points as vertices.
  for (int piece : pieces)
    for (int c : curves) (void)embed_curve_in_surface(c, piece, 0.0f, printer);
}

}  // namespace gridbrick
