// Material point containment and the orphan points of outside regions.
#include "cutter/containment.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "cutter/cutter_state.h"
#include "cutter/tet_arrays.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/periodic.h"
#include "geometry/surface.h"
#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_queries.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// True while invalidate_hook is registered, so that it is neither added twice nor removed when
// absent.
bool hook_on = false;

// The table holds plain tetrahedron pointers, so a change reported by the tetrahedron connect hook
// drops the whole table instead of patching it.
void invalidate_hook(element*, int*) { free_containment(); }

mp_containment* table() { return the_cutter_state().containment; }

struct vertex_list {
  std::vector<base_vertex*> v;
};
void collect_vertex(base_vertex* v, void* u) { static_cast<vertex_list*>(u)->v.push_back(v); }
struct tet_list {
  std::vector<element*> t;
};
void collect_tet(element* e, void* u) { static_cast<tet_list*>(u)->t.push_back(e); }

// Computes R * p + t with R stored row by row. The result is built in q first, so out may be the
// same array as p; the callers below depend on that when they move a point in place.
void apply(const float R[9], const float t[3], const float p[3], float out[3]) {
  float q[3];
  for (int r = 0; r < 3; ++r) q[r] = R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2] + t[r];
  out[0] = q[0];
  out[1] = q[1];
  out[2] = q[2];
}

// Length of the cross product of dir and the offset from base. This equals the distance from the
// axis only when dir has unit length.
float axis_distance(const float base[3], const float dir[3], const float p[3]) {
  const float d[3] = {p[0] - base[0], p[1] - base[1], p[2] - base[2]};
  const float c[3] = {dir[1] * d[2] - dir[2] * d[1], dir[2] * d[0] - dir[0] * d[2], dir[0] * d[1] - dir[1] * d[0]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// visited is indexed by element number, so each tetrahedron must have a number below the capacity
// it was sized with.
bool has_unvisited(const base_vertex* v, const std::vector<char>& visited) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
    if (e->type() == TETRA_4 && !visited[std::size_t(e->number())]) return true;
  return false;
}

element* first_tet(const base_vertex* v) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
    if (e->type() == TETRA_4) return e;
  return nullptr;
}

// One node-connected piece of the mesh from a tetrahedron, nodes joined to their twins.
void visit_region(element* start, std::vector<char>& visited, std::vector<element*>& queue) {
  queue.clear();
  visited[std::size_t(start->number())] = 1;
  queue.push_back(start);
  // Breadth-first walk by index, because push_back may move the storage of the queue while it is
  // being read.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    element* t = queue[head];
    for (int k = 0; k < 4; ++k) {
      // Stepping to the twin as well joins pieces that touch only across a periodic boundary, so
      // they get one orphan point together.
      base_vertex* nodes[2] = {t->vert(k), t->vert(k)->ptwin()};
      for (base_vertex* v : nodes) {
        if (!v) continue;
        element* e = nullptr;
        for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
          if (e->type() != TETRA_4 || visited[std::size_t(e->number())]) continue;
          // Marked when queued, not when processed; otherwise a tetrahedron reached through
          // several nodes would be queued several times.
          visited[std::size_t(e->number())] = 1;
          queue.push_back(e);
        }
      }
    }
  }
}

int discover_regions(smoother_mesh& mesh, const float box[6], printer_fn printer) {
  cutter_state& st = the_cutter_state();
  // find_containing_tets sets periodic_count before it calls this function. A count of 1 means no
  // periodicity and uses the region box; any other count uses a cylinder about the periodic axis.
  const bool cylinder = st.periodic_count != 1;
  float base[3] = {0, 0, 0}, dir[3] = {0, 0, 1}, angle = 0.0f, radius = 0.0f;
  vertex_list verts;
  (void)mesh.enumerate_vertices(&collect_vertex, &verts, 1);
  if (cylinder) {
    (void)pj_periodic_axis(base, dir, &angle);
    // The cylinder reaches out to the farthest mesh vertex that lies on a triangle; vertices
    // without one do not widen it.
    for (base_vertex* v : verts.v) {
      element* e = nullptr;
      bool on_tri = false;
      for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
        if (e->type() == TRI_3) on_tri = true;
      if (!on_tri) continue;
      float p[3];
      v->get_single(p);
      radius = std::max(radius, axis_distance(base, dir, p));
    }
    // The model may reach farther from the axis than the surface nodes of the mesh, so the larger
    // of the two radii is used.
    radius = std::max(radius, pj_max_distance_from_line_f(base, dir));
  }
  std::vector<char> visited(std::size_t(tet_arrays_capacity()), 0);
  std::vector<element*> queue;
  int r = 0;
  std::size_t scan = 0;
  // Phase 0 looks for volume nodes outside the box or cylinder, phase 1 for nodes with an open
  // link, and phase 2 means that nothing is left.
  int phase = 0;
  for (;;) {
    base_vertex* start = nullptr;
    while (!start && phase < 2) {
      for (; scan < verts.v.size(); ++scan) {
        base_vertex* v = verts.v[scan];
        // Only volume nodes can start a region, and only while a tetrahedron at them is unvisited,
        // which keeps a region from being found twice.
        if (v->dim() != 3 || !has_unvisited(v, visited)) continue;
        float p[3];
        v->get_single(p);
        bool take;
        if (phase == 0) {
          if (cylinder)
            take = axis_distance(base, dir, p) > radius;
          else
            take = p[0] < box[0] || p[1] < box[1] || p[2] < box[2] || p[0] > box[3] || p[1] > box[4] || p[2] > box[5];
        } else {
          take = !vertex_link_closed(v);
        }
        if (take) {
          // scan stays on this vertex. After the region is visited, the next search finds its
          // tetrahedra marked and moves on.
          start = v;
          break;
        }
      }
      if (!start) {
        // Box mode falls back to vertices on the open outer boundary of the mesh.
        if (phase == 0 && !cylinder) {
          // The second phase applies a different test, so it has to begin again at the first
          // vertex.
          phase = 1;
          scan = 0;
        } else {
          phase = 2;
        }
      }
    }
    if (!start) break;
    // Any tetrahedron at the vertex will do: visiting a region takes all tetrahedra at each node
    // it reaches, so those at start are still all unvisited here.
    element* t = first_tet(start);
    if (!t) break;
    visit_region(t, visited, queue);
    float c[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      float p[3];
      t->vert(k)->get_single(p);
      for (int d = 0; d < 3; ++d) c[d] += p[d];
    }
    // The mean of the four corners lies inside the tetrahedron, so the orphan point is placed
    // within its region.
    for (float& x : c) x *= 0.25f;
    ++r;
    char name[64];
    // The number is negated, so the first region is named ORFN/-1 and the second ORFN/-2.
    std::snprintf(name, sizeof name, "ORFN/%d", -r);
    // A point of this name left by an earlier run is deleted first, so the name stays with one
    // point.
    const int old = pj_material_point_index(name);
    if (old >= 0) pj_delete_material_point(old);
    st.printer("Adding new material point %s outside object at (%g %g %g)\n", name, double(c[0]), double(c[1]),
               double(c[2]));
    (void)pj_new_material_point(c, 0, name, -1);
  }
  if (r > 1) {
    st.printer("%d contiguous regions discovered\n", r);
    st.printer("an orphan material has been created for each\n");
  }
  (void)printer;
  return r;
}

bool table_still_valid(int n) {
  mp_containment* c = table();
  // The number of slots must equal the number of material points; adding or deleting a point makes
  // the table stale.
  if (!c || c->n_slots != n) return false;
  // With real periodicity a stored tetrahedron may contain only a moved copy of its point, which
  // the direct test below cannot confirm, so such a table is always rebuilt.
  if (the_cutter_state().periodic_count != 1 && the_cutter_state().periodic_count != 0) return false;
  for (int i = 0; i < n; ++i) {
    element* t = c->tet[std::size_t(i)];
    // One empty slot is enough to call for a rebuild, and this is tested before asking whether the
    // point exists.
    if (!t) return false;
    if (!pj_material_point_exists(i)) continue;
    float q[3], p[4][3], worst = 0.0f;
    pj_material_point_location(i, q);
    for (int k = 0; k < 4; ++k) t->vert(k)->get_single(p[k]);
    // Points can be moved without a change to the mesh, so each existing point is tested against
    // its stored tetrahedron again.
    if (!vec3f_point_in_tetra(p[0], p[1], p[2], p[3], q, &worst, 0.0f)) return false;
  }
  return true;
}

void tet_points(const element* t, float p[4][3]) {
  for (int k = 0; k < 4; ++k) t->vert(k)->get_single(p[k]);
}

}  // namespace

element* containment_tet(int i) {
  mp_containment* c = table();
  // A missing table and an index out of range both give null, so callers can ask without checking
  // first.
  if (!c || i < 0 || i >= c->n_slots) return nullptr;
  return c->tet[std::size_t(i)];
}

int containment_winding(int i) {
  mp_containment* c = table();
  if (!c || i < 0 || i >= c->n_slots) return 0;
  return c->winding[std::size_t(i)];
}

void containment_set(int i, element* tet, int winding) {
  mp_containment* c = table();
  if (!c || i < 0) return;
  // Grows up to slot i: with 3 slots and i = 5 there are 6 afterwards, and slots 3 and 4 have no
  // tetrahedron and the winding of 0.
  if (i >= c->n_slots) {
    c->n_slots = i + 1;
    c->tet.resize(std::size_t(i + 1), nullptr);
    c->winding.resize(std::size_t(i + 1), normalize_winding(0));
  }
  c->tet[std::size_t(i)] = tet;
  c->winding[std::size_t(i)] = int16_t(normalize_winding(winding));
}

void free_containment() {
  cutter_state& st = the_cutter_state();
  delete st.containment;
  st.containment = nullptr;
  // The hook lives exactly as long as the table. find_containing_tets registers it again with the
  // next one.
  if (hook_on) {
    remove_connect_hook(TETRA_4, &invalidate_hook);
    hook_on = false;
  }
}

int find_containing_tets(smoother_mesh& mesh, const float region_box[6], int auto_volume, printer_fn printer,
                         int* n_regions) {
  cutter_state& st = the_cutter_state();
  if (n_regions) *n_regions = 0;
  int n = pj_n_material_points();
  // Nothing is recomputed while every stored tetrahedron still holds its point; n_regions is 0 in
  // that case.
  if (table_still_valid(n)) return 0;
  free_containment();
  float R[9], t[3];
  const int kind = pj_periodic_transform(R, t, 0);
  std::copy(R, R + 9, st.periodic_rotation);
  std::copy(t, t + 3, st.periodic_translation);
  int existing = 0;
  for (int i = 0; i < n; ++i)
    if (pj_material_point_exists(i)) ++existing;
  // Without a point or automatic volumes no fill can start. All faces are kept and 1 is returned
  // before any table is made.
  if (existing == 0 && !auto_volume) {
    st.printer("There is no material point defined in the CAD model.\n");
    st.printer("With auto_volume off no tetrahedron can get a material: nothing is filled or written.\n");
    st.printer("Consider turning on auto_volume.\n");
    if (kind != 0) {
      st.printer("this is really going to mess things up\n");
      st.printer("because of the periodicity\n");
    }
    st.keep_all_faces = 1;
    return 1;
  }
  // A kind of 0 is stored as 1, one copy and no movement. Negative kinds are stored as they are
  // and lead to the search in both directions further down.
  st.periodic_count = kind == 0 ? 1 : kind;
  if (st.periodic_count == 1) {
    std::fill(st.inverse_rotation, st.inverse_rotation + 9, 0.0f);
    std::fill(st.inverse_translation, st.inverse_translation + 3, 0.0f);
  } else {
    (void)mat3f_invert(st.periodic_rotation, st.inverse_rotation);
    float it[3];
    apply(st.inverse_rotation, st.inverse_translation, st.periodic_translation, it);
    for (int d = 0; d < 3; ++d) st.inverse_translation[d] = -it[d];
  }
  // Done once per state: the orphan points stay in the model, and a later rebuild treats them like
  // other points.
  if (!st.regions_discovered) {
    st.regions_discovered = 1;
    const int r = discover_regions(mesh, region_box, printer);
    if (n_regions) *n_regions = r;
    // Discovery adds points and may delete old ones, so the count is read again before the table
    // is sized.
    n = pj_n_material_points();
  }
  if (n <= 0) return 0;
  auto* c = new mp_containment;
  c->n_slots = n;
  c->tet.assign(std::size_t(n), nullptr);
  c->winding.assign(std::size_t(n), normalize_winding(0));
  st.containment = c;
  if (!hook_on) {
    add_connect_hook(TETRA_4, &invalidate_hook);
    hook_on = true;
  }
  printer("determining material point containment\n");
  // Smallest value returned by the point test so far for each point. A tetrahedron replaces the
  // stored one only if its value is strictly smaller, so the first one wins a tie.
  std::vector<float> best(std::size_t(n), FLT_MAX);
  std::vector<int> exists(static_cast<std::size_t>(n), 0);
  std::vector<float> loc(std::size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    // Indices may have gaps. The slot of a point that does not exist keeps its place but is
    // skipped in the search.
    exists[std::size_t(i)] = pj_material_point_exists(i);
    if (exists[std::size_t(i)]) pj_material_point_location(i, &loc[std::size_t(i) * 3]);
  }
  tet_list tets;
  (void)mesh.enumerate_elements(TETRA_4, &collect_tet, &tets, 1);
  const int count = st.periodic_count;
  float base[3] = {0, 0, 0}, dir[3] = {0, 0, 1}, angle = 0.0f;
  if (count >= 2) (void)pj_periodic_axis(base, dir, &angle);
  if (count >= 1) {
    for (element* tet : tets.t) {
      float p[4][3];
      tet_points(tet, p);
      float mn[3], mx[3];
      for (int d = 0; d < 3; ++d) {
        mn[d] = std::min({p[0][d], p[1][d], p[2][d], p[3][d]});
        mx[d] = std::max({p[0][d], p[1][d], p[2][d], p[3][d]});
      }
      float lo = 0.0f, hi = 0.0f;
      // Turning about the axis keeps the coordinate along it, so one range along the axis serves
      // for all copies of the point, where a box would fit only the unmoved one.
      if (count >= 2) {
        lo = FLT_MAX;
        hi = -FLT_MAX;
        for (auto& q : p) {
          const float s = dir[0] * q[0] + dir[1] * q[1] + dir[2] * q[2];
          lo = std::min(lo, s);
          hi = std::max(hi, s);
        }
        // Widens the range by a tenth of its length at each end: 0 to 10 becomes -1 to 11.
        const float w = 0.1f * (hi - lo);
        lo -= w;
        hi += w;
      }
      for (int i = 0; i < n; ++i) {
        if (!exists[std::size_t(i)]) continue;
        float q[3] = {loc[std::size_t(i) * 3], loc[std::size_t(i) * 3 + 1], loc[std::size_t(i) * 3 + 2]};
        if (count >= 2) {
          const float s = dir[0] * q[0] + dir[1] * q[1] + dir[2] * q[2];
          if (s < lo || s > hi) continue;
        } else {
          // A cheap box test first: the point test is exact about the faces, the box only skips.
          const float slack = 0.02f * std::max({mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]});
          // For extents of 1, 2 and 5 the slack is 0.1 in every direction, so points just outside
          // the box still get the full test.
          if (q[0] < mn[0] - slack || q[1] < mn[1] - slack || q[2] < mn[2] - slack || q[0] > mx[0] + slack ||
              q[1] > mx[1] + slack || q[2] > mx[2] + slack)
            continue;
        }
        float angle_sum = 0.0f;
        // Tests the point itself first and then its copies, each made from the one before by one
        // more periodic step in q.
        for (int j = 0; j < count; ++j) {
          float worst = 0.0f;
          if (vec3f_point_in_tetra(p[0], p[1], p[2], p[3], q, &worst, 0.0f)) {
            if (worst < best[std::size_t(i)]) {
              best[std::size_t(i)] = worst;
              c->tet[std::size_t(i)] = tet;
              // The copy moved j steps forward gets winding -j, so a hit on the third copy, j = 2,
              // stores -2. Without copy surfaces the winding is always 0.
              c->winding[std::size_t(i)] = normalize_winding(st.has_copy_surfaces ? -j : 0);
            }
            break;
          }
          if (j < count - 1) {
            apply(st.periodic_rotation, st.periodic_translation, q, q);
            angle_sum += angle;
            // Stops before the copies pass a full turn: at 90 degrees the sums 90, 180 and 270 are
            // allowed, and 360 would be the starting position again.
            if (angle_sum > 360.0f - angle + 1e-5f) break;
          }
        }
      }
    }
  } else {
    // Reached only for a negative kind, which gives no number of copies. Each point is therefore
    // moved up to 9 steps either way until some tetrahedron contains it.
    for (int i = 0; i < n; ++i) {
      if (!exists[std::size_t(i)]) continue;
      const int fam = pj_material_point_family(i);
      bool hit = false;
      for (int k = 0; k <= 9 && !hit; ++k) {
        // Step 0 has no direction and is tried once; each later step is tried forward and then
        // backward.
        for (int way = 0; way < (k == 0 ? 1 : 2) && !hit; ++way) {
          // Without copy surfaces only points of family 0 may be moved; the others are tested just
          // where they are.
          if (!(st.has_copy_surfaces || k == 0 || fam == 0)) continue;
          float q[3] = {loc[std::size_t(i) * 3], loc[std::size_t(i) * 3 + 1], loc[std::size_t(i) * 3 + 2]};
          for (int s = 0; s < k; ++s)
            apply(way ? st.inverse_rotation : st.periodic_rotation,
                  way ? st.inverse_translation : st.periodic_translation, q, q);
          // All tetrahedra are scanned even after a hit, so the best one for this position is
          // kept; hit only stops further moves.
          for (element* tet : tets.t) {
            float p[4][3], worst = 0.0f;
            tet_points(tet, p);
            if (vec3f_point_in_tetra(p[0], p[1], p[2], p[3], q, &worst, 0.0f) && worst < best[std::size_t(i)]) {
              best[std::size_t(i)] = worst;
              c->tet[std::size_t(i)] = tet;
              // Backward moves count positive and forward moves negative: two steps backward store
              // 2, two forward -2.
              c->winding[std::size_t(i)] = normalize_winding(st.has_copy_surfaces ? (way ? k : -k) : 0);
              hit = true;
            }
          }
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    // Orphan points, of family 0, may stay without a tetrahedron; only points of other families
    // get the substitute below.
    if (!exists[std::size_t(i)] || c->tet[std::size_t(i)] || pj_material_point_family(i) == 0) continue;
    printer("no element(s) contain material point %s\n", pj_material_point_name(i));
    vertex_list verts;
    (void)mesh.enumerate_vertices(&collect_vertex, &verts, 1);
    float bestd = FLT_MAX;
    base_vertex* near = nullptr;
    for (base_vertex* v : verts.v) {
      // A vertex that belongs to no tetrahedron cannot supply one, however near it is.
      if (!first_tet(v)) continue;
      float p[3];
      v->get_single(p);
      // The squared distance is enough to find the nearest vertex and saves the square root.
      const float d = (p[0] - loc[std::size_t(i) * 3]) * (p[0] - loc[std::size_t(i) * 3]) +
                      (p[1] - loc[std::size_t(i) * 3 + 1]) * (p[1] - loc[std::size_t(i) * 3 + 1]) +
                      (p[2] - loc[std::size_t(i) * 3 + 2]) * (p[2] - loc[std::size_t(i) * 3 + 2]);
      if (d < bestd) {
        bestd = d;
        near = v;
      }
    }
    // The substitute need not contain the point; it only touches the nearest vertex. With no such
    // vertex the slot stays null.
    if (near) c->tet[std::size_t(i)] = first_tet(near);
  }
  return 0;
}

}  // namespace gridbrick
