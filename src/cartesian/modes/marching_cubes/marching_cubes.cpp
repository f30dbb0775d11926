// The marching-cubes mode: its entry and dispatch, the classic and tetrahedral extractors.
#include "cartesian/modes/marching_cubes/marching_cubes.h"

#include <string>
#include <vector>

#include "cartesian/classify/part_families.h"
#include "cartesian/fitting/closest_family_search.h"
#include "cartesian/dual/dual_mesh.h"
#include "cartesian/fitting/face_pyramid_repair.h"
#include "cartesian/dual/fold_untangle.h"
#include "cartesian/fitting/output_check.h"
#include "cartesian/convert/volume_elements.h"
#include "cartesian/modes/marching_cubes/body_resolution.h"
#include "cartesian/modes/marching_cubes/mc_tables.h"
#include "cartesian/modes/shrinkwrap/shrinkwrap.h"
#include "cartesian/octree/cell_faces.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"

namespace gridbrick {

const int cube_corner_of[8] = {0, 1, 3, 2, 4, 5, 7, 6};
const int cube_edge_corners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
const int cube_tetrahedra[6][4] = {{0, 5, 1, 6}, {0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}};
const int tetra_edge_corners[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

namespace {

// The volume family of the mode: "ENVELOPE" when none is chosen, made in the mesh's family table
// when missing.
void settle_volume_family(CartMesh& mesh) {
  std::string& name = mesh.resolved.volume_family;
  if (mesh.resolved.volume_family_number >= 0) return;
  if (name.empty()) name = "ENVELOPE";
  int id = mesh.uns_mesh->family_id(name.c_str());
  if (id < 0) {
    id = mesh.uns_mesh->n_families() + 1;
    mesh.uns_mesh->set_family_name(id, name.c_str());
  }
  mesh.resolved.volume_family_number = id;
}

// Whether the tetrahedron's local corners in cube corners have the handedness the table was
// generated for (local corner 0 at the origin, 1, 2, 3 along x, y, z).
bool tetra_is_left_handed(int t) {
  static const int pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  int d[3][3];
  for (int r = 0; r < 3; ++r)
    for (int a = 0; a < 3; ++a) d[r][a] = pos[cube_tetrahedra[t][r + 1]][a] - pos[cube_tetrahedra[t][0]][a];
  const int det = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) - d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                  d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
  return det < 0;
}

void add_triangle(unstruct_mesh& uns, mc_extraction& x, base_vertex* a, base_vertex* b, base_vertex* c) {
  base_vertex* v[3] = {a, b, c};
  (void)create_mesh_element(uns, TRI_3, v, x.family);
}

struct cell_corners {
  uint64_t keys[8];  // by cube corner
  double pos[8][3];
  int inside[8];
};

void read_corners(const CartMesh& mesh, const Hex* hex, const mc_extraction& x, cell_corners& c) {
  uint64_t keys[8];
  double coords[8][3];
  hex->corner_keys(mesh, keys);
  hex->corner_coords(mesh, coords);
  for (int i = 0; i < 8; ++i) {
    const int h = cube_corner_of[i];
    c.keys[i] = keys[h];
    for (int a = 0; a < 3; ++a) c.pos[i][a] = coords[h][a];
    const uint64_t* n = x.counts.find(keys[h]);
    c.inside[i] = n && *n >= 8;
  }
}

}  // namespace

void count_cells_at_nodes(const CartMesh& mesh, grid_key_map& counts) {
  counts.reserve(static_cast<std::size_t>(mesh.n_cells) + static_cast<std::size_t>(mesh.n_cells) / 4 + 64);
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h) continue;
    uint64_t keys[8];
    h->corner_keys(mesh, keys);
    for (uint64_t k : keys) {
      bool inserted = false;
      ++counts.find_or_insert(k, &inserted);
    }
  }
}

base_vertex* mc_edge_vertex(CartMesh& mesh, mc_extraction& x, uint64_t key_a, uint64_t key_b, const double pa[3],
                            const double pb[3], int a_inside) {
  bool inserted = false;
  int32_t& slot = x.edge_vertices.find_or_insert(key_a, key_b, &inserted);
  if (!inserted) return x.vertices[static_cast<std::size_t>(slot - 1)];
  float seg[6], p[3];
  for (int a = 0; a < 3; ++a) {
    seg[a] = static_cast<float>(pa[a]);
    seg[3 + a] = static_cast<float>(pb[a]);
  }
  if (!mesh.geometry.first_segment_hit(seg, p)) {
    message_printer()("invalid edge intersection in marching cubes\n");
    for (int a = 0; a < 3; ++a) p[a] = a_inside ? seg[a] : seg[3 + a];
  }
  base_vertex* v = mesh.uns_mesh->new_vertex();
  v->set_position_single(p);
  v->set_dim(2);
  x.vertices.push_back(v);
  slot = static_cast<int32_t>(x.vertices.size());
  return v;
}

void marching_cubes_cell(CartMesh& mesh, const Hex* hex, mc_extraction& x) {
  cell_corners c;
  read_corners(mesh, hex, x, c);
  unsigned index = 0;
  for (int i = 0; i < 8; ++i)
    if (c.inside[i]) index |= 1u << i;
  if (mc_edge_table[index] == 0) return;
  base_vertex* on_edge[12] = {};
  for (int e = 0; e < 12; ++e) {
    if (!(mc_edge_table[index] & (1u << e))) continue;
    const int a = cube_edge_corners[e][0], b = cube_edge_corners[e][1];
    on_edge[e] = mc_edge_vertex(mesh, x, c.keys[a], c.keys[b], c.pos[a], c.pos[b], c.inside[a]);
  }
  const int8_t* row = mc_tri_table[index];
  for (int t = 0; t < 15 && row[t] >= 0; t += 3) add_triangle(*mesh.uns_mesh, x, on_edge[row[t]], on_edge[row[t + 1]], on_edge[row[t + 2]]);
}

void marching_tetrahedra_cell(CartMesh& mesh, const Hex* hex, mc_extraction& x) {
  cell_corners c;
  read_corners(mesh, hex, x, c);
  for (int t = 0; t < 6; ++t) {
    const int* q = cube_tetrahedra[t];
    unsigned index = 0;
    for (int j = 0; j < 4; ++j)
      if (c.inside[q[j]]) index |= 1u << j;
    if (mt_edge_table[index] == 0) continue;
    base_vertex* on_edge[6] = {};
    for (int e = 0; e < 6; ++e) {
      if (!(mt_edge_table[index] & (1u << e))) continue;
      const int a = q[tetra_edge_corners[e][0]], b = q[tetra_edge_corners[e][1]];
      on_edge[e] = mc_edge_vertex(mesh, x, c.keys[a], c.keys[b], c.pos[a], c.pos[b], c.inside[a]);
    }
    const bool flip = tetra_is_left_handed(t);
    const int8_t* row = mt_tri_table[index];
    for (int k = 0; k < 6 && row[k] >= 0; k += 3) {
      base_vertex* v0 = on_edge[row[k]];
      base_vertex* v1 = on_edge[row[k + 1]];
      base_vertex* v2 = on_edge[row[k + 2]];
      if (flip) std::swap(v1, v2);
      add_triangle(*mesh.uns_mesh, x, v0, v1, v2);
    }
  }
}

void marching_cubes_cells(CartMesh& mesh, int tetrahedra) {
  mc_extraction x;
  x.family = mesh.resolved.volume_family_number;
  count_cells_at_nodes(mesh, x.counts);
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h || h->status() != INTERSECTED) continue;
    if (tetrahedra)
      marching_tetrahedra_cell(mesh, h, x);
    else
      marching_cubes_cell(mesh, h, x);
  }
}

void collect_corner_positions(const CartMesh& mesh, grid_key_map& table, std::vector<double>& positions) {
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h) continue;
    uint64_t keys[8];
    double coords[8][3];
    h->corner_keys(mesh, keys);
    h->corner_coords(mesh, coords);
    for (int c = 0; c < 8; ++c) {
      bool inserted = false;
      uint64_t& slot = table.find_or_insert(keys[c], &inserted);
      if (!inserted) continue;
      slot = positions.size() / 3;
      positions.insert(positions.end(), coords[c], coords[c] + 3);
    }
  }
}

int marching_cubes_mesh(CartMesh& mesh, int method) {
  if (!mesh.uns_mesh) mesh.uns_mesh = std_mesh_create();
  settle_volume_family(mesh);
  int rc = 0;
  switch (method) {
    case mc_classic:
      marching_cubes_cells(mesh, 0);
      break;
    case mc_33:
      marching_cubes33(mesh);
      break;
    case mc_tetrahedra:
      marching_cubes_cells(mesh, 1);
      break;
    case mc_dual:
      // The refinement leaves its node table current; a grid made otherwise gets one here.
      if (!mesh.tables().node_table_built) mesh.build_node_table();
      rc = create_dual_mesh(mesh, dual_plain);
      break;
    default:
      message_printer()("Invalid Marching cubes type\n");
      break;
  }
  if (method != mc_dual) {
    const family_surface_search search = local_family_search(mesh);
    set_closest_family(mesh.uns_mesh, 1, &search);
  }
  return rc;
}

namespace {

// 0 when every volume element of the mesh is positive (signed volume and corner
// tetrahedra, as the written file will hold them) and the rest of the audit finds it valid;
// else the elements are named and 1. One audit serves both verdicts.
int refuse_invalid_elements(unstruct_mesh& uns, int threads) {
  mesh_view view;
  std::string error;
  if (mesh_view_from_mesh(uns, view, &error, threads) != 0) {
    message_printer()("Error: the marching-cubes mesh cannot be checked: %s\n", error.c_str());
    return 1;
  }
  audit_options options;
  options.keep = 20;
  options.threads = threads;
  mesh_audit a = audit_mesh(view, options);
  mend_face_pyramids_and_audit_again(uns, view, a, options);
  if (a.n_volume == 0) {
    message_printer()("Error: the marching-cubes mode made no volume element; no mesh is written\n");
    return 1;
  }
  if (a.non_positive.n == 0) return report_invalid_audit(a, "the marching-cubes mode");
  std::string by_type, first;
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) {
    if (!a.non_positive_by_type[t]) continue;
    if (!by_type.empty()) by_type += ", ";
    by_type += std::to_string(a.non_positive_by_type[t]) + " " + element_type_name(t);
  }
  for (long e : a.non_positive.first) {
    if (!first.empty()) first += ' ';
    first += std::to_string(e + 1);
  }
  message_printer()("Error: the marching-cubes mesh has %ld non-positive elements (%s), elements %s%s in file order; "
                    "no mesh is written\n",
                    a.non_positive.n, by_type.c_str(), first.c_str(), a.non_positive.n > long(a.non_positive.first.size()) ? " ..." : "");
  return 1;
}

// A prism or pyramid of the dual whose corners repeat a vertex (the cells of a six- or five-cell
// node sharing their point) has no volume as what it was made: it is made again as the element it
// is, a prism whose one side edge is a point as the pyramid on its other side quad, a pyramid with
// two neighbouring base corners on one point as the tetrahedron on the rest. Its faces keep their
// vertex sets, so the neighbours still meet them. Answers how many were made again.
int remake_collapsed_elements(unstruct_mesh& uns) {
  std::vector<element*> found;
  uns.enumerate_elements_mask(
      (1u << PENTA_6) | (1u << PYRA_5),
      [](element* e, void* u) {
        const int n = e->n_verts();
        for (int i = 1; i < n; ++i)
          for (int j = 0; j < i; ++j)
            if (e->vert(i) == e->vert(j)) {
              static_cast<std::vector<element*>*>(u)->push_back(e);
              return;
            }
      },
      &found, 0, 0);
  int remade = 0;
  for (element* e : found) {
    base_vertex* c[6];
    const int n = e->n_verts();
    for (int i = 0; i < n; ++i) c[i] = e->vert(i);
    base_vertex* v[5];
    int m = 0;
    if (n == 6) {
      // Side edges (i, i + 3); exactly one of them a point, the triangles whole.
      int point = -1, points = 0;
      for (int i = 0; i < 3; ++i)
        if (c[i] == c[i + 3]) {
          point = i;
          ++points;
        }
      if (points != 1 || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
      const int j = (point + 1) % 3, k = (point + 2) % 3;
      v[0] = c[j];
      v[1] = c[k];
      v[2] = c[k + 3];
      v[3] = c[j + 3];
      v[4] = c[point];
      m = 5;
      bool distinct = true;
      for (int a = 1; a < 5; ++a)
        for (int b = 0; b < a; ++b) distinct = distinct && v[a] != v[b];
      if (!distinct) continue;
    } else {
      // Base corners 0..3 in their cycle, apex 4; one pair of neighbouring corners a point.
      int pair = -1, pairs = 0;
      for (int i = 0; i < 4; ++i)
        if (c[i] == c[(i + 1) % 4]) {
          pair = i;
          ++pairs;
        }
      if (pairs != 1 || c[0] == c[2] || c[1] == c[3]) continue;
      for (int i = 0; i < 4; ++i)
        if (i != pair) v[m++] = c[i];
      v[m++] = c[4];
      bool distinct = true;
      for (int a = 1; a < 4; ++a)
        for (int b = 0; b < a; ++b) distinct = distinct && v[a] != v[b];
      if (!distinct) continue;
    }
    const int family = e->id(), mark = e->mark();
    (void)delete_mesh_element(uns, e, nullptr);
    // Turned by its points: the faces it shares are the old element's, whatever the turn.
    if (element* made = create_volume_element(uns, m, v, family, 1)) {
      made->set_mark(mark);
      ++remade;
    }
  }
  return remade;
}

// The walls of the dual mesh: every face on one volume element gets a shell, of the family of
// the surface nearest to it, so that the file says where each boundary lies.
void add_wall_shells(unstruct_mesh& uns, int threads) {
  const unsigned volume_types = (1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6) | (1u << HEXA_8);
  (void)cover_uncovered_faces(uns, volume_types, nullptr, threads);
  // The new shells carry mark 1, which the family reset passes over.
  uns.enumerate_elements_mask((1u << TRI_3) | (1u << QUAD_4), [](element* e, void*) { e->set_mark(0); }, nullptr, 0, 0);
  set_closest_family(&uns, 1);
}

}  // namespace

int run_marching_cubes(CartMesh& mesh) {
  // The dual mesh is built in a mesh of its own: a -uns surface read into the current mesh would
  // be written out with it, its triangles on no element.
  const family_names names = drop_input_mesh(mesh.uns_mesh);
  // A refinement that failed (a material leak above all) leaves a grid that must not be meshed.
  int rc = mesh.refine();
  if (rc) return rc;
  // A body narrower than two of its cells would come out as a blob or not at all, with no sign
  // of it in the mesh.
  if (refuse_unresolved_bodies(mesh)) return 1;
  if (!names.empty()) {
    mesh.uns_mesh = std_mesh_create();
    restore_family_names(*mesh.uns_mesh, names);
  }
  // The dual mesh answers 1 when it was interrupted: the run must not report that as a mesh.
  rc = marching_cubes_mesh(mesh, mc_dual);
  if (rc) return rc;
  const int remade = remake_collapsed_elements(*mesh.uns_mesh);
  if (remade) message_printer()("Num. of collapsed prisms and pyramids made again = %d\n", remade);
  // Dual vertices of cut cells on both sides of a thin part or a crease fold their elements:
  // they are moved into the region where every element around them is positive.
  (void)untangle_folded_elements(*mesh.uns_mesh, mesh.n_threads);
  (void)mend_folded_pairs(*mesh.uns_mesh, mesh.n_threads);
  (void)remove_loose_folded_elements(*mesh.uns_mesh, mesh.n_threads);
  (void)cut_out_folded_at_walls(*mesh.uns_mesh, mesh.n_threads);
  add_wall_shells(*mesh.uns_mesh, mesh.n_threads);
  // The dual's repairs leave folded elements where the geometry is finer than the cells; such a
  // mesh is refused rather than written.
  return refuse_invalid_elements(*mesh.uns_mesh, mesh.n_threads);
}

}  // namespace gridbrick
