// The body-fitted mode: the refined octree becomes a hexahedral mesh whose boundary follows the
// geometry. Grids without hanging nodes take the dual mesh with its vertices on the geometry;
// grids with hanging nodes morph the converted staircase onto it.
#include "cartesian/modes/bodyfit/bodyfit.h"

#include <algorithm>
#include <array>
#include <vector>

#include "cartesian/classify/part_families.h"
#include "cartesian/fitting/closest_family_search.h"
#include "cartesian/fitting/collapsed_edges.h"
#include "cartesian/fitting/coupled_unfolding.h"
#include "cartesian/fitting/boundary_faces.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/element_smoothing.h"
#include "cartesian/fitting/hexa_improvement.h"
#include "cartesian/fitting/offset_layer.h"
#include "cartesian/fitting/post_mesh_operations.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/convert/volume_elements.h"
#include "cartesian/modes/bodyfit/cap_corner_cut.h"
#include "cartesian/modes/bodyfit/edge_point_split.h"
#include "cartesian/modes/bodyfit/mesh_closure.h"
#include "cartesian/octree/couplings.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "cartesian/dual/dual_mesh.h"
#include "geometry/model.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// The dual mesh needs every cell node to have its eight cells at one level.
bool takes_dual_road(const mesher_settings& s) { return s.uniform || (s.transition_ratio == 2 && s.conformal); }

// A shell the repair passes add takes the family of the nearest model surface.
int closest_surface_family(void*, element* shell) {
  family_reset_counter counter;
  element_reset_to_closest_family(shell, &counter);
  return shell->id() == 0 ? 1 : 0;
}

constexpr int k_clear_marks = 0;

bool hexa_folded(const element* e) {
  vec3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = e->vert(i)->position();
  return !volume_corners_positive(HEXA_8, c);
}

void mark_vertices_of(const element* e) {
  for (int i = 0; i < e->n_verts(); ++i) e->vert(i)->set_mark(1);
}

// The dual hexahedra of grid nodes with one uncut cell among cut ones have most corners on the
// surface; where it bends across them they stay folded through the repairs, and no move that
// keeps those corners on the geometry unfolds them. Such a hexahedron is deleted (its inner faces
// become shells) and the vertices around it get one staircase smoothing, which pulls the exposed
// ones towards the geometry with their volume neighbours; the shells then go onto it. Returns
// the number deleted; a mesh without folded hexahedra is left as it is.
int mend_folded_hexas(CartMesh& mesh, unstruct_mesh& uns, const repair_settings& repair, facet_point_memo& memo) {
  std::vector<element*> folded;
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) {
    if (hexa_folded(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &folded);
  if (folded.empty()) return 0;
  message_printer()("Num. of folded hexas deleted = %d\n", static_cast<int>(folded.size()));
  std::vector<base_vertex*> around;
  (void)uns.enumerate_elements(0, clear_element_mark, nullptr);
  for (element* e : folded) {
    e->set_mark(1);
    for (int i = 0; i < 8; ++i) around.push_back(e->vert(i));
  }
  repair_pass pass{&uns, 0, nullptr};
  uns.enumerate_elements(HEXA_8, delete_marked_element, &pass, 1);
  uns.enumerate_elements(QUAD_4, mark_standalone_quad, nullptr, 1);
  uns.enumerate_elements(QUAD_4, delete_marked_element, &pass, 1);
  clear_vertex_marks(uns);
  char one = 1;
  uns.enumerate_couplings(coupling_mark_vertices, &one);
  repair_pass cover{&uns, 0, nullptr};
  uns.enumerate_elements(0, cover_hexa_faces, &cover, 1);
  fix_multiple_edges(uns, repair);
  // Only the elements at the deleted hexahedra's corners move.
  clear_vertex_marks(uns);
  for (base_vertex* v : around) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) mark_vertices_of(e);
  }
  const int saved_check = mesh.smoothing.check_hexas;
  mesh.smoothing.check_hexas = 1;
  (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_STAIRCASE, 1, mesh.settings.proj_factor});
  mesh.smoothing.check_hexas = saved_check;
  (void)project_boundary_onto_geometry(mesh, uns, &memo);
  return static_cast<int>(folded.size());
}

// The faces of a hexahedron (corners bit-coded).
constexpr int k_hexa_faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};

bool every_corner_negative(const element* e) {
  for (int c = 0; c < 8; ++c) {
    const bool even = ((c & 1) + ((c >> 1) & 1) + ((c >> 2) & 1)) % 2 == 0;
    const vec3 a = e->vert(c)->position();
    const vec3 u = e->vert(even ? c ^ 1 : c ^ 2)->position() - a;
    const vec3 v = e->vert(even ? c ^ 2 : c ^ 1)->position() - a;
    if (!(u.cross(v).dot(e->vert(c ^ 4)->position() - a) < 0.0)) return false;
  }
  return true;
}

// Every volume element sharing a whole face with e lies across that face from e, and there is at
// least one: e fills its own place between them, only its corners run the other way round.
bool sits_between_its_neighbours(element* e) {
  vec3 centre;
  e->centroid(centre);
  int across = 0;
  for (const auto& f : k_hexa_faces) {
    base_vertex* const face[4] = {e->vert(f[0]), e->vert(f[1]), e->vert(f[2]), e->vert(f[3])};
    const vec3 mid = (face[0]->position() + face[1]->position() + face[2]->position() + face[3]->position()) * 0.25;
    const vec3 normal = (face[2]->position() - face[0]->position()).cross(face[3]->position() - face[1]->position());
    element* x;
    for (int i = vertex_incidence_first(face[0], x); x; i = vertex_incidence_next(x, i)) {
      if (x == e || x->topo_dim() != 3) continue;
      int held = 0;
      for (base_vertex* w : face)
        for (int k = 0; k < x->n_verts(); ++k)
          if (x->vert(k) == w) {
            ++held;
            break;
          }
      if (held != 4) continue;
      vec3 other;
      x->centroid(other);
      if (!((centre - mid).dot(normal) * (other - mid).dot(normal) < 0.0)) return false;
      ++across;
    }
  }
  return across > 0;
}

// Where a graded surface meets the body's edges, the layer's twisted hexahedra can come out of
// the smoothing whole and in place but with their corners the other way round (every corner
// tetrahedron negative, every face neighbour across its face): their corners are put back in
// order. A hexahedron folded into a neighbour is left alone. Returns the number turned.
int turn_reversed_hexas(unstruct_mesh& uns) {
  std::vector<element*> reversed;
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) {
    if (every_corner_negative(e) && sits_between_its_neighbours(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &reversed);
  for (element* e : reversed) (void)e->fix_orientation(1);
  return static_cast<int>(reversed.size());
}

// The shell vertices the projection left off the geometry are held there by thin caps: a change
// of topology (the caps split, their neighbours cut to match) lets them go, and the projection
// then moves the vertices next to them.
void place_held_shell_vertices(CartMesh& mesh, unstruct_mesh& uns, facet_point_memo& memo) {
  for (int round = 0; round < 2; ++round) {
    if (split_caps_holding_vertices(mesh, uns, &memo) == 0) break;
    (void)project_boundary_onto_geometry(mesh, uns, &memo);
  }
}

int dual_road(CartMesh& mesh, facet_point_memo& memo) {
  mesh.build_node_table();
  if (const int rc = create_dual_mesh(mesh, dual_bodyfit)) return rc;
  // The steps after the elements decide the result: a failure there is the run's failure.
  if (const int rc = post_mesh_operations(mesh)) return rc;
  repair_settings repair;
  repair.bodyfit = 1;
  repair.fix_multiple = mesh.settings.fix_multiple;
  repair.split_degen = mesh.split_degen;
  repair.surface_mesh_type = mesh.surface_mesh_type;
  fix_multiple_edges(*mesh.uns_mesh, repair);
  (void)mend_folded_hexas(mesh, *mesh.uns_mesh, repair, memo);
  place_held_shell_vertices(mesh, *mesh.uns_mesh, memo);
  const family_surface_search search = local_family_search(mesh);
  set_closest_family(mesh.uns_mesh, 1, &search);
  // Vertices of two cells that the fitting left on one point (of a sharp edge, of an internal
  // wall) are joined once the fitting's passes are done: the elements beside them met across a
  // slit.
  if (const int joined = join_coincident_wall_nodes(*mesh.uns_mesh); joined > 0)
    message_printer()("Num. of wall nodes on one point joined = %d\n", joined);
  // Where a sharp edge or corner of the geometry is thinner than a cell, the dual vertices of cut
  // cells beside one another land on one point of it, and the element edge between them is gone
  // but for the float rounding of the geometry's points: those elements are made again as what
  // they are with the edge merged.
  if (const collapsed_edge_counts c = merge_collapsed_edges(*mesh.uns_mesh, geometry_rounding(*mesh.uns_mesh));
      c.joined > 0)
    message_printer()("Num. of element edges pressed to a point merged = %d (elements made again with fewer corners = %d, "
                      "flattened away = %d)\n",
                      c.joined, c.remade, c.dropped);
  if (const int split = split_edges_at_flat_element_corners(*mesh.uns_mesh); split > 0)
    message_printer()("Num. of flat elements on a wall edge mended by splitting the edge = %d\n", split);
  mesh.progress.report(20, "cart->uns dual done", 80);
  return 0;
}

void set_volume_element_family(element* e, void* family) {
  if (e->topo_dim() == 3) e->set_id(*static_cast<const int*>(family));
}

// The faces on one volume element alone, all of whose nodes no coupling names, become shells of
// the closest surface's family. The dropping of one-sided couplings leaves such faces where a
// coupling's nodes were still coupled when the elements went and the coupling went after.
// Answers the number covered.
int cover_faces_left_open(unstruct_mesh& uns) {
  struct pass {
    unstruct_mesh* uns;
    std::vector<std::array<base_vertex*, 4>> open;
  } p{&uns, {}};
  clear_vertex_marks(uns);
  char one = 1;
  uns.enumerate_couplings(coupling_mark_vertices, &one);
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() != 3) return;
    (void)e->enumerate_faces([](base_vertex** face, int n, void* w) {
      bool coupled = true;
      for (int i = 0; i < n; ++i) coupled = coupled && face[i]->mark() == 1;
      element* found[2];
      if (coupled || (n != 3 && n != 4) || find_incident_elements(n, face, 2, found, nullptr) != 1) return 0;
      std::array<base_vertex*, 4> f{face[0], face[1], face[2], n == 4 ? face[3] : nullptr};
      static_cast<pass*>(w)->open.push_back(f);
      return 0;
    }, u);
  }, &p);
  // Covered after the walk: a shell made during it would be handed to the walk.
  for (const std::array<base_vertex*, 4>& f : p.open) {
    const int n = f[3] ? 4 : 3;
    element* shell = create_shell_element(uns, n == 4 ? QUAD_4 : TRI_3, f.data(), 0);
    (void)closest_surface_family(nullptr, shell);
    for (int i = 0; i < n; ++i)
      if (f[static_cast<std::size_t>(i)]->dim() == 3) f[static_cast<std::size_t>(i)]->set_dim(2);
  }
  (void)uns.enumerate_vertices(clear_vertex_mark, nullptr);
  return static_cast<int>(p.open.size());
}

// A vertex's position and mark, for a pass tried again from where it began.
struct vertex_state {
  base_vertex* v;
  vec3 p;
  int mark;
};

std::vector<vertex_state> vertex_states(unstruct_mesh& uns) {
  std::vector<base_vertex*> all;
  (void)uns.enumerate_vertices(append_vertex, &all);
  std::vector<vertex_state> out;
  out.reserve(all.size());
  for (base_vertex* v : all) out.push_back({v, v->position(), v->mark()});
  return out;
}

void restore_vertex_states(const std::vector<vertex_state>& states) {
  for (const vertex_state& x : states) {
    x.v->set_position(x.p);
    x.v->set_mark(x.mark);
  }
}

// The volume elements folded once the hanging nodes are back on their coarse edges and faces (as
// the closing puts them: the repairs move coupled vertices alone); the positions are kept.
std::vector<element*> folded_with_hanging_nodes_placed(CartMesh& mesh) {
  const std::vector<vertex_state> now = vertex_states(*mesh.uns_mesh);
  interpolate_hanging_nodes(mesh);
  std::vector<element*> folded;
  (void)mesh.uns_mesh->enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() != 3) return;
    vec3 c[8];
    const int n = std::min(e->n_verts(), 8);
    for (int k = 0; k < n; ++k) c[k] = e->vert(k)->position();
    if (!volume_corners_positive(e->type(), c)) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &folded);
  restore_vertex_states(now);
  return folded;
}

// The coarse corners of every coupling with a vertex on one of the elements, added to `held`
// (sorted, each once). Returns whether any was new.
bool hold_coarse_corners_at(unstruct_mesh& uns, const std::vector<element*>& elements, std::vector<base_vertex*>& held) {
  struct pass {
    std::vector<const base_vertex*> on;
    std::vector<base_vertex*> corners;
  } p;
  for (const element* e : elements)
    for (int k = 0; k < e->n_verts(); ++k) p.on.push_back(e->vert(k));
  std::sort(p.on.begin(), p.on.end());
  uns.enumerate_couplings([](coupling_info* ci, void* u) {
    auto& q = *static_cast<pass*>(u);
    const auto on = [&q](const base_vertex* v) { return v && std::binary_search(q.on.begin(), q.on.end(), v); };
    bool touched = false;
    for (int i = 0, n = ci->n_coarse_entries(); i < n && !touched; ++i) touched = on(ci->coarse[i]);
    for (int i = 0, n = ci->n_fine_entries(); i < n && !touched; ++i) touched = on(ci->fine[i]);
    if (!touched) return;
    for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
      if (ci->coarse[i]) q.corners.push_back(ci->coarse[i]);
  }, &p);
  const std::size_t before = held.size();
  held.insert(held.end(), p.corners.begin(), p.corners.end());
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  return held.size() > before;
}

// The buffer-layered staircase onto the geometry: two staircase smoothings growing to the user's
// -proj, the coarse corners of 2-to-1 couplings free in them when asked (their hanging nodes
// following) but for those in `kept`, then the diagonal repair of the hexahedra they inverted, with
// every vertex's mark as in `marks` again (the repair puts no hanging node back). Moves vertices
// only; returns the projection factor it ended with.
float smooth_staircase_mesh(CartMesh& mesh, float user_proj, const std::vector<vertex_state>& marks, bool free_corners,
                            const std::vector<base_vertex*>& kept) {
  unstruct_mesh& uns = *mesh.uns_mesh;
  if (free_corners) {
    (void)free_two_to_one_coarse_corners(uns, mesh.settings.transition_ratio);
    for (base_vertex* v : kept) v->set_mark(0);
  }
  mesh.smoothing.check_hexas = 0;
  message_printer()("\nsmoothing BFC mesh...\n");
  float proj = user_proj;
  for (int j = 0; j < 2; ++j) {
    if (j == 1) mesh.smoothing.check_hexas = 1;
    // The octree's vertices are not numbered by pure Cartesian cells: no grid to relax towards.
    (void)relax_inverted_hexa_nodes(uns, 1, nullptr);
    (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_STAIRCASE, 1, proj});
    if (j == 0) proj = std::min(user_proj, 1.2f * proj);
  }
  mesh.progress.report(1, "smoothing staircase mesh", 0);
  for (const vertex_state& x : marks) x.v->set_mark(x.mark);
  fix_inverted_hexas(uns);
  return proj;
}

// The staircase of the converted cells is pulled onto the geometry, layered, smoothed and
// repaired; the smoothing calls run whatever the user asked for -nsmooth, one or two iterations
// each, and their results do not stop the road.
int morphing_road(CartMesh& mesh, float user_proj, facet_point_memo& memo) {
  mesher_settings& s = mesh.settings;
  mesh.create_couplings();
  mesh.progress.report(5, "create couplings done", 70);
  if (const int rc = mesh.convert_to_uns(nullptr, 0)) return rc;
  unstruct_mesh& uns = *mesh.uns_mesh;
  set_vertex_dims_by_elements(uns);
  int reset = 0;
  (void)uns.enumerate_elements(QUAD_4, [](element* q, void* c) { reset_shell_family_by_neighbours(q, *static_cast<int*>(c)); },
                               &reset);
  if (reset > 0) message_printer()("Num. of shell families reset by unique neighbors = %d\n", reset);
  repair_settings repair;
  repair.bodyfit = 1;
  repair.fix_multiple = s.fix_multiple;
  repair.split_degen = mesh.split_degen;
  repair.surface_mesh_type = mesh.surface_mesh_type;
  fix_multiple_edges(uns, repair);
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  char unmark = 0;
  uns.enumerate_couplings(coupling_mark_vertices, &unmark);
  uns.enumerate_couplings([](coupling_info* ci, void* m) { place_coupled_nodes(*static_cast<CartMesh*>(m), ci, &k_clear_marks); },
                          &mesh);

  mesh.smoothing.check_hexas = 0;
  message_printer()("\nsmoothing cartesian mesh...\n");
  mesh.surface_mesh_type = 2;
  // The staircase comes onto the geometry gently first; the later passes grow to the user's -proj.
  (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_ENVELOPE, 1, 0.2f});
  mesh.smoothing.check_hexas = 1;
  (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_ENVELOPE, 1, 0.2f});
  mesh.progress.report(5, "bodyfitted mesh morphing done", 80);

  struct orphan_pass {
    unstruct_mesh* mesh;
    int family;
  } orphans{&uns, 0};
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    auto* p = static_cast<orphan_pass*>(u);
    (void)delete_mesh_element(*p->mesh, e, &p->family);
  }, &orphans);
  mesh.progress.report(5, "mesh untangling done", 82);
  mesh.progress.report(5, "creating buffer layer...", 85);
  std::vector<base_vertex*> partners;
  (void)create_buffer_layer(mesh, &partners);
  (void)uns.enumerate_elements(HEXA_8, fix_element_orientation, nullptr);
  // The conversion leaves couplings whose finer side is partly solid: the wall passes through the
  // fine cells across a coarse face (a buffer layer closes them itself). The closure gives up the
  // cells of such a side, after the fitting: their faces are left as walls where nothing moves
  // them onto the geometry, a cell or two off it. Given up here, those walls are fitted with the
  // rest. The multiple edges the cells given up can leave are repaired, which opens further
  // couplings: rounds again while a round leaves a different number of them (along a row of fine
  // cells each round moves the step one cell on; the closure settles what is left). So too with
  // -create_pyramids, whose walls round the holes of its bad hexahedra are then fitted as well.
  if (partners.empty()) {
    bool settled = false;
    int dropped = 0;
    for (int round = 0, open = count_partly_open_couplings(uns); round < 4 && open > 0; ++round) {
      settled = true;
      dropped += drop_one_sided_couplings(uns);
      fix_multiple_edges(uns, repair);
      const int now = count_partly_open_couplings(uns);
      if (now == open) break;
      open = now;
    }
    if (dropped > 0) message_printer()("Num. of couplings with one side left dropped = %d\n", dropped);
    if (settled) {
      (void)cover_faces_left_open(uns);
      // The wall shells of the cells given up stay on the staircase, on no volume element: they
      // bound nothing, and the hole fill of -create_pyramids would take them for the walls of a
      // cavity that leaks out round them.
      (void)delete_loose_lower_elements(uns);
      set_vertex_dims_by_elements(uns);
      (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
      uns.enumerate_couplings(coupling_mark_vertices, &unmark);
    }
  }

  // The staircase smoothing moves the coarse corners of the wall's level changes too, their
  // hanging nodes following: held, they pin the wall between them on the staircase. Where that
  // folds elements (their hanging nodes put back), the smoothing runs again from the same
  // positions with the corners of those elements' couplings held, and at last with every coupled
  // vertex held; the first result with the fewest folds is kept.
  const std::vector<vertex_state> start = vertex_states(uns);
  std::vector<base_vertex*> kept;
  // So too under a buffer layer, whose side couplings (a coarse side against a side split along
  // one axis) free their corners with the rest, their middle nodes put back on the coarse edges
  // after each iteration: held, they pinned the wall between them on the staircase. With
  // -create_pyramids all are held: freed, the corners brought onto a body's edges leave the holes
  // of the bad hexahedra there walls that cross or meet where the filler's caps cannot part them.
  const bool held = mesh.bfc_pyramids;
  const float proj = smooth_staircase_mesh(mesh, user_proj, start, !held, kept);
  std::vector<element*> folded = folded_with_hanging_nodes_placed(mesh);
  std::size_t fewest = held ? 0 : folded.size();
  std::vector<vertex_state> best;
  for (int round = 0; round < 3 && fewest > 0; ++round) {
    const bool all_held = round == 2 || !hold_coarse_corners_at(uns, folded, kept);
    if (best.empty()) best = vertex_states(uns);
    restore_vertex_states(start);
    (void)smooth_staircase_mesh(mesh, user_proj, start, !all_held, kept);
    folded = folded_with_hanging_nodes_placed(mesh);
    if (folded.size() < fewest) {
      fewest = folded.size();
      best = vertex_states(uns);
    }
    if (all_held) break;
  }
  if (!best.empty()) restore_vertex_states(best);
  // The diagonal repair counts these among the hexahedra it could not fix.
  if (const int turned = turn_reversed_hexas(uns); turned > 0)
    message_printer()("Num. of inverted hexas turned the right way round = %d\n", turned);
  // The folds left sit at hanging nodes, whose coarse nodes the smoothing never moves for them.
  if (const int unfolded = unfold_at_couplings(uns).unfolded; unfolded > 0)
    message_printer()("Num. of folded elements unfolded at hanging nodes = %d\n", unfolded);
  mesh.progress.report(5, "All smoothing done", 90);
  (void)set_boundary_faces(mesh, -1, &partners);

  (void)uns.enumerate_elements(0, clear_element_mark, nullptr);
  int shell_filter = 0;
  (void)uns.enumerate_elements(0, [](element* e, void* f) { (void)set_closest_family_cb(e, static_cast<const int*>(f)); },
                               &shell_filter);
  (void)reset_interface_families(mesh.uns_mesh, 0);
  mesh.progress.report(5, "set face families done", 92);

  if (mesh.split_degen) {
    mesh.surface_mesh_type = 2;
    (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_SURFACE, 1, proj});
    for (int k = 0; k < 2; ++k) {
      (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_ENVELOPE, 1, proj});
      (void)ysplit_hexas(uns);
      (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_STAIRCASE, 1, proj});
    }
    (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_SURFACE, 1, proj});
  }
  if (mesh.bfc_pyramids) {
    mesh.surface_mesh_type = 0;
    (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_SURFACE, 1, proj});
    (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_ENVELOPE, 2, proj});
    // The filler cannot wall a coarse face part of whose finer side is gone (handed the coupling,
    // it closes the whole face; left without it, for finer nodes on no element, the coarse face
    // and the finer ones beside the gap cross): what the give-up before the fitting and the passes
    // since left partly open is settled first, as the closure would settle it.
    if (count_partly_open_couplings(uns) > 0) {
      if (const int dropped = drop_one_sided_couplings(uns); dropped > 0)
        message_printer()("Num. of couplings with one side left dropped = %d\n", dropped);
      (void)delete_loose_lower_elements(uns);
    }
    (void)delete_bad_hexas(uns);
    // A failed fill leaves holes where the bad hexahedra were: no mesh worth writing.
    if (fill_bad_hexa_holes(mesh) != 0) {
      message_printer()("Suggestion: check surface mesh for any penetrating/overlapping elements\n");
      return 1;
    }
    (void)smooth_tetra_elements(mesh);
  }
  if (mesh.resolved.volume_family_mode == 0) {
    int family = mesh.resolved.volume_family_number;
    (void)uns.enumerate_elements(0, set_volume_element_family, &family);
  }
  (void)project_boundary_onto_geometry(mesh, uns, &memo);
  // An inflated layer under the shell is kept of whole hexahedra and prisms.
  if (!mesh.inflate_type) {
    if (const int cut = cut_cap_corners(uns); cut > 0) {
      message_printer()("Num. of thin caps cut at their bend = %d\n", cut);
      (void)project_boundary_onto_geometry(mesh, uns, &memo);
    }
    place_held_shell_vertices(mesh, uns, memo);
  }
  set_closest_family(mesh.uns_mesh, 0);
  mesh.progress.report(5, "Post mesh operations done", 95);
  return 0;
}

}  // namespace

void reset_shell_family_by_neighbours(element* quad, int& counter) {
  // The sides in the bit-coded corner order of the quadrilateral.
  static constexpr int k_sides[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  constexpr int k_max = 50;
  int unique[4];
  for (int s = 0; s < 4; ++s) {
    element* around[k_max];
    const int n = std::min(find_edge_elements(quad->vert(k_sides[s][0]), quad->vert(k_sides[s][1]), around, k_max), k_max);
    int family = -1;
    bool mixed = false;
    for (int i = 0; i < n; ++i) {
      if (around[i] == quad || around[i]->topo_dim() != 2) continue;
      if (family < 0) family = around[i]->id();
      else if (around[i]->id() != family) mixed = true;
    }
    unique[s] = mixed ? -1 : family;
  }
  int f = -1;
  if (unique[0] >= 0 && unique[0] == unique[1]) f = unique[0];
  else if (unique[1] >= 0 && unique[1] == unique[3]) f = unique[1];
  if (f < 0 || f == quad->id()) return;
  quad->set_id(f);
  ++counter;
}

namespace {

// The hierarchy of facet boxes the projections' nearest-point searches walk, made on a thread of
// its own while the grid is refined and converted (a search that comes first waits for it): the
// hierarchy is the same whoever makes it. Joined when the run's body-fitting is over.
class nearest_index_ahead {
 public:
  explicit nearest_index_ahead(const CartMesh& mesh) {
    if (mesh.n_threads > 1 && mesh.geometry.has_tree())
      started_ = thread_create(&thread_, nullptr, make, const_cast<FacetedGeometry*>(&mesh.geometry)) == 0;
  }
  ~nearest_index_ahead() {
    if (started_) (void)thread_join(thread_, nullptr);
  }
  nearest_index_ahead(const nearest_index_ahead&) = delete;
  nearest_index_ahead& operator=(const nearest_index_ahead&) = delete;

 private:
  static void* make(void* geometry) {
    static_cast<const FacetedGeometry*>(geometry)->prepare_nearest_searches();
    return nullptr;
  }
  thread_handle thread_{};
  bool started_ = false;
};

}  // namespace

int run_bodyfit(CartMesh& mesh) {
  const float saved_proj = mesh.settings.proj_factor;
  const nearest_index_ahead nearest_index(mesh);
  // A failed refinement (a leak between materials) leaves no mesh worth writing.
  if (const int rc = mesh.refine()) return rc;
  mesh.free_edges();
  // Both roads' projections ask for the model's surface trees first from inside an enumeration,
  // where the build would get no workers and the others would wait on it: built here, on all of
  // them (the trees are the same at any count).
  (void)pj_model_surface_tree(0);
  if (!mesh.uns_mesh) mesh.uns_mesh = std_mesh_create();
  hexa_repair_hooks hooks = repair_hooks();
  hooks.closest_surface_family = closest_surface_family;
  set_hexa_repair_hooks(hooks);
  // The nearest facet points every projection of the run asks for, kept for the next ones.
  facet_point_memo memo;
  int rc = takes_dual_road(mesh.settings) ? dual_road(mesh, memo) : morphing_road(mesh, saved_proj, memo);
  // What the passes left broken is mended where it can be; a mesh still invalid is not written.
  if (rc == 0) rc = close_bodyfit_mesh(mesh, *mesh.uns_mesh);
  return rc;
}

}  // namespace gridbrick
