// The flood fill and its material marking: waves threaded through next_tet, interior vertices
// swept whole, conflicts between materials repaired through the leak search.
#include "cutter/flood_fill.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cutter/containment.h"
#include "cutter/cutter_faces.h"
#include "cutter/drawing_table.h"
#include "cutter/edge_table.h"
#include "cutter/leak_search.h"
#include "cutter/tet_arrays.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Longest marker chain that fill_from_tet follows before it reports the chain as circular.
constexpr int max_chain = 100000;

struct tets {
  std::vector<element*> all;
};
void collect(element* e, void* u) { static_cast<tets*>(u)->all.push_back(e); }
std::vector<element*> all_tets(smoother_mesh& mesh) {
  tets t;
  (void)mesh.enumerate_elements(TETRA_4, &collect, &t, 1);
  return t.all;
}

void clear_mark(base_vertex* v, void*) { v->set_mark(0); }

// Id -1 means unmarked, which is what the waves look for. The null marker also cuts the
// tetrahedron out of its marker chain.
void unreach(element* t) { set_tet_material(t, -1, nullptr, 0); }

// A tetrahedron of the same family reached with another winding number: two paths of one material
// met, so the surface leaks somewhere on one of them.
int same_family_conflict(element* nb, element* tet, int dir, int family, int do_repair, smoother_mesh& mesh) {
  cutter_state& st = the_cutter_state();
  // The first conflict is kept until fill_from_tet resets it, so later ones start no further path
  // check. Families 0 and below are not checked for winding.
  if (st.conflict != 0 || family <= 0) return 0;
  if (tet_winding(nb) == normalize_winding(tet_winding(tet) + dir)) return 0;
  // A result of -1 with repair on stops the wave, and fill_from_tet then marks the family again
  // from the start. With repair off, or with -2, the conflict is noted and marking goes on.
  if (check_both_paths(nb, tet, do_repair, mesh)) {
    st.conflict = -1;
    if (do_repair) return -1;
  } else {
    st.conflict = -2;
  }
  return 0;
}

// Gives family to the unmarked tetrahedra around v, without testing faces, and pushes them on
// front. The vertex mark makes a second sweep of v return 0 at once, so marks must be cleared
// before a region is filled again. Returns the number marked, or -1 when a conflict stops the
// wave.
int mark_neighbors_of_node(element* tet, base_vertex* v, int family, int do_repair, smoother_mesh& mesh,
                           element** front) {
  if (v->mark()) return 0;
  v->set_mark(1);
  int marked = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != TETRA_4 || e == tet) continue;
    if (e->id() == -1) {
      // tet becomes the marker of e, the link that the walk to the root and unmark_subtree follow.
      set_tet_material(e, family, tet, 0);
      set_next_tet(e, *front);
      *front = e;
      ++marked;
    } else if (e->id() != family) {
      the_cutter_state().printer("error marking in mark_neighbors_of_node\n");
    } else if (same_family_conflict(e, tet, 0, family, do_repair, mesh) < 0) {
      return -1;
    }
  }
  return marked;
}

// Marks what can be reached from one tetrahedron: first by sweeping its interior vertices, then
// across the faces those sweeps don't cover. With restrict_vertex no vertex is swept.
int mark_from_tet(element* tet, int family, int do_repair, smoother_mesh& mesh, base_vertex* restrict_vertex,
                  element** front) {
  int mask = 0xf;
  int marked = 0;
  if (!restrict_vertex) {
    for (int i = 0; i < 4; ++i) {
      base_vertex* v = tet->vert(i);
      if (v->dim() != 3 || v->ptwin()) continue;
      const int r = mark_neighbors_of_node(tet, v, family, do_repair, mesh, front);
      if (r < 0) return r;
      marked += r;
      // Face i lies opposite vertex i, so the other three faces hold vertex i and the sweep has
      // dealt with their neighbours. From 0xf, sweeping vertex 2 leaves 0x4, just face 2; sweeping
      // another vertex as well leaves 0 and no face to cross.
      mask &= 1 << i;
    }
    if (mask == 0) return marked;
  }
  for (int i = 0; i < 4; ++i) {
    if (!(mask & (1 << i)) || tet_opaque_face(tet, i)) continue;
    if (restrict_vertex && tet->vert(i) == restrict_vertex) continue;
    element* nb[4];
    int dirs[4];
    const int n = tet_face_neighbors(tet, i, 4, nb, nullptr, dirs);
    for (int k = 0; k < n; ++k) {
      element* e = nb[k];
      if (e->id() == -1) {
        set_tet_material(e, family, tet, dirs[k]);
        set_next_tet(e, *front);
        *front = e;
        ++marked;
      } else if (e->id() != family) {
        the_cutter_state().printer("error marking\n");
      } else if (same_family_conflict(e, tet, dirs[k], family, do_repair, mesh) < 0) {
        return -1;
      }
    }
  }
  return marked;
}

const char* name_of(int family) { return family_name(family); }

void clear_list_marks(element* list) {
  for (element* t = list; t; t = get_next_tet(t))
    for (int k = 0; k < 4; ++k) {
      t->vert(k)->set_mark(0);
      if (t->vert(k)->ptwin()) t->vert(k)->ptwin()->set_mark(0);
    }
}

// Collects a list into a vector first: building a new list reuses the same next_tet links.
std::vector<element*> list_items(element* list) {
  std::vector<element*> v;
  for (element* t = list; t; t = get_next_tet(t)) v.push_back(t);
  return v;
}

element* to_list(const std::vector<element*>& v) {
  element* head = nullptr;
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    set_next_tet(*it, head);
    head = *it;
  }
  return head;
}

void run_waves(element* front, int family, int do_repair, smoother_mesh& mesh, int* count) {
  while (front) front = mark_wave(front, count, family, do_repair, mesh, nullptr);
}

}  // namespace

void clear_vertex_marks(smoother_mesh& mesh) { (void)mesh.enumerate_vertices(&clear_mark, nullptr, 1); }

void mark_all(smoother_mesh& mesh, int family) {
  for (element* t : all_tets(mesh)) {
    t->set_id(family);
    set_marker_tet(t, nullptr);
  }
}

element* mark_wave(element* front, int* count, int family, int do_repair, smoother_mesh& mesh,
                   base_vertex* restrict_vertex) {
  element* next_front = nullptr;
  // The front's own links are read before each of its tetrahedra is processed: the newly marked
  // ones are different tetrahedra, so the links of the front stay intact.
  for (element* t = front; t;) {
    element* following = get_next_tet(t);
    const int r = mark_from_tet(t, family, do_repair, mesh, restrict_vertex, &next_front);
    // The rest of the front and the tetrahedra marked so far are dropped from the lists, and the
    // negative value replaces the running count. A caller that starts over has to find them by
    // family.
    if (r < 0) {
      *count = r;
      return nullptr;
    }
    *count += r;
    t = following;
  }
  return next_front;
}

// Works breadth first through a vector that grows while it is read. A child shares a node or its
// twin with its marker, so looking around the four vertices of u finds the tetrahedra marked from
// it.
element* unmark_subtree(element* root, int* n_out) {
  std::vector<element*> list;
  list.push_back(root);
  unreach(root);
  for (std::size_t head = 0; head < list.size(); ++head) {
    element* u = list[head];
    for (int k = 0; k < 4; ++k) {
      base_vertex* nodes[2] = {u->vert(k), u->vert(k)->ptwin()};
      for (base_vertex* v : nodes) {
        if (!v) continue;
        element* e = nullptr;
        for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
          // unreach has cleared the marker of a listed tetrahedron, so it can't match u again
          // through another vertex.
          if (e->type() != TETRA_4 || get_marker_tet(e) != u) continue;
          unreach(e);
          list.push_back(e);
        }
      }
    }
  }
  if (n_out) *n_out = int(list.size());
  return to_list(list);
}

element* collect_border_tets(element* list, int family) {
  const std::vector<element*> items = list_items(list);
  for (element* t : items)
    for (int k = 0; k < 4; ++k) t->vert(k)->set_mark(0);
  std::vector<element*> border;
  for (element* t : items)
    for (int k = 0; k < 4; ++k) {
      base_vertex* nodes[2] = {t->vert(k), t->vert(k)->ptwin()};
      for (base_vertex* v : nodes) {
        if (!v || v->mark()) continue;
        v->set_mark(1);
        element* e = nullptr;
        for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
          // The listed flag keeps a tetrahedron that touches several nodes from entering twice.
          if (e->type() != TETRA_4 || e->id() != family || tet_listed(e)) continue;
          set_tet_listed(e, 1);
          border.push_back(e);
        }
      }
    }
  for (element* e : border) set_tet_listed(e, 0);
  // The border tetrahedra carry a family and the listed ones none: their links never collide.
  return to_list(border);
}

int create_material_point(const float location[3], printer_fn printer, int* index_out, inside_test_fn inside_test) {
  int flag = 0;
  char name[1000];
  if (inside_test && !inside_test(location, printer, &flag)) {
    printer("location %f %f %f is outside the model!\n", double(location[0]), double(location[1]),
            double(location[2]));
    pj_unique_material_point_name(family_name(0), name);
    const int idx = pj_new_material_point(location, 0, name, -1);
    if (index_out) *index_out = idx;
    return 0;
  }
  // Starts one above the highest number and steps on while the name is taken: with 7 as the
  // highest and CREATED_MATERIAL_8 in use, the point gets family 9.
  int f = family_max_number() + 1;
  char fam[64];
  for (;; ++f) {
    std::snprintf(fam, sizeof fam, "CREATED_MATERIAL_%d", f);
    if (family_number(fam, nullptr, 0) < 0) break;
  }
  (void)add_family(f, fam, printer);
  pj_unique_material_point_name(fam, name);
  const int idx = pj_new_material_point(location, f, name, -1);
  if (index_out) *index_out = idx;
  printer("Adding new material point %s inside object (%g %g %g)\n", name, double(location[0]),
          double(location[1]), double(location[2]));
  return f;
}

int fill_from_material_point(smoother_mesh& mesh, int index, const drawing_table* drawing, int do_repair,
                             printer_fn printer) {
  cutter_state& st = the_cutter_state();
  mp_containment* c = st.containment;
  // The containment table may be absent or too short for the point: index 3 needs at least 4
  // slots. It is rebuilt once, and st.containment is read again because the search may replace it.
  if (!c || c->n_slots < index + 1) {
    float box[6];
    region_box_of(mesh, box);
    int regions = 0;
    if (find_containing_tets(mesh, box, st.auto_volume, printer, &regions) != 0 || !st.containment ||
        st.containment->n_slots < index + 1) {
      printer("find_containing_tets failed\n");
      return 0;
    }
  }
  element* t = containment_tet(index);
  if (!t) return 0;
  return fill_from_tet(mesh, t, pj_material_point_family(index), index, drawing, do_repair, printer);
}

int fill_from_tet(smoother_mesh& mesh, element* tet, int family, int index, const drawing_table* drawing,
                  int do_repair, printer_fn printer) {
  cutter_state& st = the_cutter_state();
  (void)drawing;
  // Another family holds the tetrahedron. A pass unmarks the part reached through a leak and
  // remarks it from its border; the test then runs again because a second leak may let the same
  // family back in.
  while (tet->id() != -1 && tet->id() != family) {
    if (index == -1) return 0;
    element* root = tet;
    int steps = 0;
    while (get_marker_tet(root) && steps < max_chain) {
      root = get_marker_tet(root);
      ++steps;
    }
    if (steps >= max_chain) {
      printer("internal error: marker list circular\n");
      return 0;
    }
    int other = index;
    for (int j = 0; j < index; ++j)
      if (containment_tet(j) == root) {
        other = j;
        break;
      }
    printer("material point %s can reach material point %s\n", pj_material_point_name(index),
            pj_material_point_name(other));
    const int d = tet->id();
    element* start = nullptr;
    int remark = d;
    element* repaired = do_repair ? check_path_to_root(tet, mesh) : nullptr;
    if (!repaired) {
      printer("check display\n");
      st.keep_all_faces = 1;
      // With no repair a family other than 0 stays: the break leaves tet marked, and the test
      // after the loop returns 0. An orphan region gives way instead: it is unmarked from its
      // root, and its border passes on the new family.
      if (d != 0) break;
      start = root;
      remark = family;
    } else {
      start = repaired;
    }
    int n_unmarked = 0;
    element* unmarked = unmark_subtree(start, &n_unmarked);
    printer("%d elements unmarked\n", n_unmarked);
    element* border = collect_border_tets(unmarked, d);
    // Marks and conflict must be reset before the waves: a vertex still marked would be skipped by
    // the sweeps, and a stale conflict would hide a new one.
    clear_list_marks(unmarked);
    clear_list_marks(border);
    st.conflict = 0;
    int count = 0;
    // Repair is off for these waves, so no conflict can stop them halfway.
    run_waves(border, remark, 0, mesh, &count);
    printer("%d elements remarked in part %s\n", count, name_of(remark));
  }
  // The family already holds the tetrahedron: for a material point the result is 1 when it asks
  // for another winding and 0 when it agrees. Nothing is marked in either case.
  if (family > 0 && tet->id() == family && index != -1 && tet_winding(tet) != containment_winding(index)) return 1;
  if (tet->id() != -1) return 0;
  const int winding = index >= 0 ? containment_winding(index) : 0;
  // Each restart follows a repaired leak, which adds a face; the bound only guards against a
  // repair that keeps finding the same leak.
  for (int restarts = 0; restarts < 100000; ++restarts) {
    // The null marker makes tet the root of the chain. The point's winding is used just while copy
    // surfaces exist and the winding is unresolved; otherwise the fill starts at 0.
    set_tet_material(tet, family, nullptr, st.has_copy_surfaces && !st.winding_resolved ? winding : 0);
    st.diagnostic_handle = 0;
    int count = 1;
    set_next_tet(tet, nullptr);
    st.conflict = 0;
    element* front = tet;
    while (front) front = mark_wave(front, &count, family, do_repair, mesh, nullptr);
    // A conflict of -1 with repair on is the one case that restarts. Other conflicts leave the
    // family as marked and are recorded in winding_conflict.
    if (st.conflict == 0 || st.conflict == -2 || !do_repair) {
      if (st.conflict != 0) st.winding_conflict = 1;
      printer("%d elements marked in %s\n", count, name_of(family));
      return 1;
    }
    // The stopped wave has lost its lists, so the family is unmarked by id. The vertex marks go
    // too, or the swept vertices would be skipped in the next attempt.
    for (element* t : all_tets(mesh))
      if (t->id() == family) unreach(t);
    clear_vertex_marks(mesh);
  }
  return 1;
}

void region_box_of(smoother_mesh& mesh, float box[6]) {
  pj_loaded_set_bbox(0, box, box + 3);
  if (box[0] <= box[3] && box[1] <= box[4] && box[2] <= box[5]) return;
  // No geometry set was read: the mesh's own extent stands in, never an inverted box.
  for (int d = 0; d < 3; ++d) {
    box[d] = FLT_MAX;
    box[d + 3] = -FLT_MAX;
  }
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        if (!v->first()) return;
        float* b = static_cast<float*>(u);
        float p[3];
        v->get_single(p);
        for (int d = 0; d < 3; ++d) {
          b[d] = std::min(b[d], p[d]);
          b[d + 3] = std::max(b[d + 3], p[d]);
        }
      },
      box, 1);
  // Still inverted means that no vertex was counted, and the box becomes a point at the origin.
  if (box[0] > box[3])
    for (int d = 0; d < 6; ++d) box[d] = 0.0f;
}

}  // namespace gridbrick
