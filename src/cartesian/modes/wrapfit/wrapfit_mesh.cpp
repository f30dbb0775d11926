// The body-fitted mesh from pure Cartesian cells: staircase and dual conversions of the uniform
// grid, the parallel minimiser pass, the dual hexahedra with their families, the boundary quads of
// a background-mesh run, and the run of the whole mode.
#include "cartesian/modes/wrapfit/wrapfit_mesh.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "cartesian/background_mesh.h"
#include "cartesian/classify/material_regions.h"
#include "cartesian/classify/part_families.h"
#include "cartesian/classify/region_faces.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/fitting/post_mesh_operations.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/convert/volume_elements.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/modes/bodyfit/mesh_closure.h"
#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/modes/wrapfit/wrapfit.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/grid_key_map.h"
#include "geometry/thin_cut.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/params.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

base_vertex* new_grid_vertex(unstruct_mesh& uns, const double p[3], int dim, int number) {
  base_vertex* v = uns.new_vertex();
  v->set_position(vec3(p[0], p[1], p[2]));
  v->set_dim(dim);
  v->set_number(number);
  v->set_extnum(number);
  v->set_mark(0);
  return v;
}

// Signed volume of a hexahedron in bit-coded corner order, as six tetrahedra about the 0-7 diagonal.
double hexa_points_volume(const vec3 p[8]) {
  static constexpr int tets[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
  double v = 0;
  const vec3 d = p[7] - p[0];
  for (const auto& t : tets) {
    const vec3 a = p[t[0]] - p[0], b = p[t[1]] - p[0];
    v += d[0] * (a[1] * b[2] - a[2] * b[1]) + d[1] * (a[2] * b[0] - a[0] * b[2]) + d[2] * (a[0] * b[1] - a[1] * b[0]);
  }
  return v / 6.0;
}

bool on_grid_boundary(const PureCartGrid& g, const int c[3]) {
  for (int a = 0; a < 3; ++a)
    if (c[a] == 0 || c[a] == g.nijk[a] - 1) return true;
  return false;
}

// The cell's centre in model coordinates: the mean of its corners, then through the -csys system.
void cell_centre(const PureCartGrid& g, const int c[3], double out[3]) {
  double local[3];
  for (int a = 0; a < 3; ++a) local[a] = 0.5 * (g.station_coord(a, c[a]) + g.station_coord(a, c[a] + 1));
  local_point_coords(g.mesh(), local, out);
}

// A grid point in model coordinates (through the -csys system when one is set).
void grid_point_model(const PureCartGrid& g, const int p[3], double out[3]) {
  double local[3];
  g.grid_point_xyz(p, local);
  local_point_coords(g.mesh(), local, out);
}

// The cut cells in cell index order (their family field holds the index until the families are set).
std::vector<Hex*> xcarts_by_index(const PureCartGrid& g) {
  std::vector<Hex*> list = g.xcart_list();
  std::sort(list.begin(), list.end(), [](const Hex* a, const Hex* b) { return a->family < b->family; });
  return list;
}

// The triangle families of a cut cell, each once, appended to fams (at most cap kept).
int add_triangle_families(const FacetedGeometry& geo, const Hex* h, int* fams, int n, int cap) {
  for (int32_t t = 0; t < h->n_triangles; ++t) {
    const int f = geo.tris[h->triangles[t]].family(geo);
    bool seen = false;
    for (int i = 0; i < n && !seen; ++i) seen = fams[i] == f;
    if (seen) continue;
    if (n == cap) return cap + 1;
    fams[n++] = f;
  }
  return n;
}

// True when the cut cells among the eight carry the triangles of exactly two families, and the
// model declares a thin cut between them.
bool is_thin_cut_hexa(const CartMesh& mesh, const PureCartGrid& g, const uint64_t cells[8]) {
  if (pj_n_thin_cuts() == 0) return false;
  int fams[2];
  int n = 0;
  for (int c = 0; c < 8 && n <= 2; ++c) {
    const Hex* h = g.codes[cells[c]] == CART_INTERSECTED ? g.xcart(cells[c]) : nullptr;
    if (h) n = add_triangle_families(mesh.geometry, h, fams, n, 2);
  }
  return n == 2 && pj_is_thin_cut(fams[0], fams[1]);
}

struct minimiser_pass {
  const CartMesh* mesh;
  const dual_edge_table* table;
  Hex* const* xcarts;
  double* out;
  uint8_t* failed;
};

// A minimiser on a side of its cell is one its neighbour across that side can reach as well: a
// sharp edge or a corner of the geometry along a grid line puts the points of the cells around
// the line on one spot, and the dual hexahedron at them has two corners in one place, which no
// untangling separates. The point is kept a twentieth of the cell inside each side.
//
// Near a corner of its cell the point folds the dual hexahedron of that grid node: the point is
// one of its corners, and the three corners beside it lie at about the centres of the cells that
// share a side with this one around the node. Less than half a cell from the node, summed over the
// three axes, the point lies on the node's side of the plane through those three, and that corner
// of the hexahedron is turned in. Only a corner of the model puts a minimiser there (a face or an
// edge leaves it half a cell off in the axes along it), and such a point is held on the corner
// afterwards, so no repair moves it out again: it is moved along the cell's diagonal, away from
// the node, until the sum is that half and the side margin.
void keep_off_cell_sides(const CartMesh& mesh, const Hex* h, double q[3]) {
  constexpr double side_margin = 0.05;
  constexpr double corner_reach = 0.5 + side_margin;
  double box[6];
  h->bbox(mesh, box, 0);
  double size[3], reach = 0;
  for (int a = 0; a < 3; ++a) {
    size[a] = box[3 + a] - box[a];
    const double margin = side_margin * size[a];
    q[a] = std::min(std::max(q[a], box[a] + margin), box[3 + a] - margin);
    if (size[a] > 0) reach += std::min(q[a] - box[a], box[3 + a] - q[a]) / size[a];
  }
  if (reach >= corner_reach) return;
  const double step = (corner_reach - reach) / 3.0;
  for (int a = 0; a < 3; ++a) {
    const bool low_side = q[a] - box[a] <= box[3 + a] - q[a];
    q[a] += (low_side ? step : -step) * size[a];
  }
}

void minimiser_chunk(int first, int end, int, void* user) {
  const minimiser_pass& p = *static_cast<const minimiser_pass*>(user);
  for (int i = first; i < end; ++i) {
    const Hex* h = p.xcarts[i];
    double* out = p.out + 3 * static_cast<std::size_t>(i);
    double start[3];
    h->center(*p.mesh, start);
    const edge_crossing* pts[12];
    const int m = p.mesh->settings.proj_factor > 0 ? hex_edge_xpts(*p.mesh, h, *p.table, pts) : 0;
    p.failed[i] = 0;
    if (m == 0) {
      for (int a = 0; a < 3; ++a) out[a] = start[a];
      continue;
    }
    double q[3];
    if (compute_minQEF(p.mesh->feature_split, pts, m, q, start) != 0) {
      p.failed[i] = 1;
      h->center(*p.mesh, q);
    }
    double clipped[3];
    if (!h->clip_to_box(*p.mesh, q, clipped))
      for (int a = 0; a < 3; ++a) q[a] = clipped[a];
    keep_off_cell_sides(*p.mesh, h, q);
    for (int a = 0; a < 3; ++a) out[a] = q[a];
  }
}

// The minimiser vertices of the cut cells: positions on the workers, then the vertices in cell
// index order on this thread, so that numbering and memory order never follow thread timing.
void find_xcart_minimizers(CartMesh& mesh, PureCartGrid& g, cell_vertex_map& map, const dual_edge_table& table) {
  printer_fn print = message_printer();
  print("Finding quadratic minimizer point for xcarts...\n");
  const std::vector<Hex*> list = xcarts_by_index(g);
  const int n = static_cast<int>(list.size());
  std::vector<double> pos(3 * static_cast<std::size_t>(n));
  std::vector<uint8_t> failed(static_cast<std::size_t>(n));
  const int threads = parallel_enabled() ? std::max(1, mesh.n_threads) : 1;
  xcart_minimizer_positions(mesh, table, list.data(), n, pos.data(), failed.data(), threads);
  const int every = std::max(1, n / 5);
  for (int i = 0; i < n; ++i) {
    Hex* h = list[static_cast<std::size_t>(i)];
    const int idx = static_cast<int>(h->family);
    if (failed[static_cast<std::size_t>(i)]) print("could not compute min QEF for hex: %d\n", idx);
    base_vertex* v = new_grid_vertex(*mesh.uns_mesh, &pos[3 * static_cast<std::size_t>(i)], 2, idx);
    h->link = reinterpret_cast<uintptr_t>(v);
    map.vertices[static_cast<std::size_t>(idx)] = v;
    if ((i + 1) % every == 0) mesh.progress.report(1, "finding quadratic minimizers", 75);
  }
}

void set_xcart_families(PureCartGrid& g) {
  for (Hex* h : g.xcart_list()) {
    const uint64_t idx = static_cast<uint64_t>(h->family);
    int fam = g.material_map[g.codes[idx]];
    if (fam == 0) fam = g.xcart_family(idx);
    h->family = fam;
    g.codes[idx] = CART_INTERSECTED;
  }
}

int create_dual_hexas(const CartMesh& mesh, PureCartGrid& g, cell_vertex_map& map) {
  for (uint64_t idx = 0; idx < g.ncarts; ++idx) {
    if (g.codes[idx] != CART_ORFN) continue;
    for (int n = 0; n < 6; ++n) {
      uint64_t nb;
      if (g.cart_neighbour(idx, n / 2, n % 2, &nb) && g.codes[nb] == CART_INTERSECTED) {
        g.codes[idx] = 4;
        break;
      }
    }
  }
  int made = 0;
  const uint64_t every = std::max<uint64_t>(1, g.ncarts / 5);
  uint64_t idx = 0;
  for (int i = 0; i < g.nijk[0]; ++i)
    for (int j = 0; j < g.nijk[1]; ++j)
      for (int k = 0; k < g.nijk[2]; ++k, ++idx) {
        if (i >= 1 && j >= 1 && k >= 1) made += create_dual_hexa(mesh, g, map, i, j, k);
        if ((idx + 1) % every == 0) mesh.progress.report(1, "creating uns. elements...", 70);
      }
  if (mesh.settings.proj_factor > 0) {
    for (int c = 0; c < map.size(); ++c) {
      const int m = map.values[static_cast<std::size_t>(c)];
      base_vertex* v = map.vertices[static_cast<std::size_t>(c)];
      if (m > 0 && v) v->set_position(v->position() * (1.0 / (m + 1)));
    }
  }
  message_printer()("Num. of dual hexas created = %d\n", made);
  return 0;
}

// Every hexahedron around a surface, curve or point vertex is tagged; the faces of the tagged
// hexahedra that bound the live volume against another family or the outside get a QUAD_4.
void create_boundary_quads(const PureCartGrid& g, unstruct_mesh& uns) {
  std::vector<element*> tagged;
  (void)uns.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        for (int c = 0; c < 8; ++c)
          if (e->vert(c)->dim() < 3) {
            static_cast<std::vector<element*>*>(u)->push_back(e);
            return;
          }
      },
      &tagged);
  for (element* hexa : tagged) {
    for (int f = 0; f < 6; ++f) {
      base_vertex* face[4];
      (void)hexa_face_by_index(hexa, f, face);
      element* on[4];
      const int n = elements_on_face(face, on);
      bool shell = false;
      element* other = nullptr;
      for (int i = 0; i < n; ++i) {
        if (on[i]->topo_dim() == 2) shell = true;
        else if (on[i] != hexa && on[i]->topo_dim() == 3) other = on[i];
      }
      if (shell) continue;
      if (other && other->id() == hexa->id()) continue;
      if (!other && hexa->id() == 0) continue;
      int fam = quad_family(g, face, 4);
      if (fam < 0) fam = hexa->id();
      (void)create_mesh_element(uns, QUAD_4, face, fam);
    }
  }
  set_closest_family(&uns, 0);
  message_printer()("Num. of boundary quads created = %d\n", uns.n_elements(QUAD_4));
}

}  // namespace

void xcart_minimizer_positions(const CartMesh& mesh, const dual_edge_table& table, Hex* const* xcarts, int n,
                               double* out, uint8_t* failed, int threads) {
  minimiser_pass pass{&mesh, &table, xcarts, out, failed};
  // Chunks small enough to keep every worker busy where the cut cells hold many crossings.
  enumerate_chunks(n, 64, minimiser_chunk, &pass, threads);
}

int quad_family(const PureCartGrid& g, base_vertex* const* nodes, int n) {
  const FacetedGeometry& geo = g.mesh().geometry;
  // At most four cells of a few families each: a short list of (family, count) pairs.
  int fams[64], counts[64];
  int nf = 0;
  for (int i = 0; i < n; ++i) {
    if (nodes[i]->dim() != 2) continue;
    const int idx = nodes[i]->extnum();
    if (idx < 0 || static_cast<uint64_t>(idx) >= g.ncarts) continue;
    const Hex* h = g.xcart(static_cast<uint64_t>(idx));
    if (!h) continue;
    for (int32_t t = 0; t < h->n_triangles; ++t) {
      const int f = geo.tris[h->triangles[t]].family(geo);
      int at = 0;
      while (at < nf && fams[at] != f) ++at;
      if (at == nf) {
        if (nf == 64) continue;
        fams[nf] = f;
        counts[nf++] = 0;
      }
      ++counts[at];
    }
  }
  int best = -1, best_count = 0;
  for (int i = 0; i < nf; ++i)
    if (counts[i] > best_count || (counts[i] == best_count && fams[i] < best)) {
      best = fams[i];
      best_count = counts[i];
    }
  return best;
}

int create_dual_hexa(const CartMesh& mesh, PureCartGrid& g, cell_vertex_map& map, int i, int j, int k) {
  uint64_t cells[8];
  int at[8][3];
  base_vertex* v[8];
  int x = 0, o = 0;
  for (int c = 0; c < 8; ++c) {
    at[c][0] = i - 1 + (c & 1);
    at[c][1] = j - 1 + ((c >> 1) & 1);
    at[c][2] = k - 1 + ((c >> 2) & 1);
    cells[c] = g.index3d(at[c][0], at[c][1], at[c][2]);
    const uint8_t code = g.codes[cells[c]];
    if (code == CART_INTERSECTED) {
      ++x;
      const Hex* h = g.xcart(cells[c]);
      v[c] = h ? reinterpret_cast<base_vertex*>(h->link) : nullptr;
    } else {
      v[c] = map.vertices[cells[c]];
    }
    if (code == CART_ORFN) ++o;
  }
  if (o == 8) return 0;
  const int node[3] = {i, j, k};
  double node_xyz[3];
  grid_point_model(g, node, node_xyz);
  for (int c = 0; c < 8; ++c) {
    if (v[c]) continue;
    double p[3];
    cell_centre(g, at[c], p);
    v[c] = new_grid_vertex(*mesh.uns_mesh, p, 3, static_cast<int>(cells[c]));
    map.vertices[cells[c]] = v[c];
  }
  const float t = mesh.settings.proj_factor;
  // While the pass runs a vertex holds the sum of its blends; its mean is the position the
  // degenerate test must see.
  if (x == 8) {
    vec3 p[8];
    for (int c = 0; c < 8; ++c) {
      const int m = t > 0 ? map.values[cells[c]] : 0;
      p[c] = v[c]->position() * (1.0 / (m + 1));
    }
    if (std::fabs(hexa_points_volume(p)) < 1e-12) return 0;
  }
  if (t > 0) {
    const vec3 nd(node_xyz[0], node_xyz[1], node_xyz[2]);
    for (int c = 0; c < 8; ++c) {
      // A minimiser vertex lies on the geometry: blending it towards the grid nodes would pull
      // the boundary off the surface by up to half a cell, so only the volume vertices move.
      if (v[c]->dim() < 3) continue;
      int& m = map.values[cells[c]];
      const vec3 s = v[c]->position();
      const vec3 b = s * (static_cast<double>(t) / (m + 1)) + nd * (1.0 - static_cast<double>(t));
      v[c]->set_position(s + b);
      ++m;
    }
  }
  const uint64_t q = cells[7];
  int family = -1;
  bool outer = false;
  for (int c = 0; c < 8 && !outer; ++c) {
    const uint8_t code = g.codes[cells[c]];
    outer = (code == CART_ORFN || code == 4) && on_grid_boundary(g, at[c]);
  }
  if (outer || g.codes[q] == 4) {
    family = 0;
  } else if (g.codes[q] == CART_INTERSECTED) {
    // The most frequent family of the cut cells around the node; the first to reach the top
    // count, in cell order, wins.
    int fams[8], counts[8];
    int nf = 0, best = -1, best_count = 0;
    for (int c = 0; c < 8; ++c) {
      if (g.codes[cells[c]] != CART_INTERSECTED) continue;
      const Hex* h = g.xcart(cells[c]);
      GB_ASSERT(h != nullptr && "0");
      const int f = static_cast<int>(h->family);
      int a = 0;
      while (a < nf && fams[a] != f) ++a;
      if (a == nf) {
        fams[nf] = f;
        counts[nf++] = 0;
      }
      if (++counts[a] > best_count) {
        best_count = counts[a];
        best = f;
      }
    }
    GB_ASSERT(best != -1 && "max_xfam != -1");
    family = best;
  } else {
    family = g.material_map[g.codes[q]];
  }
  element* e = create_volume_element(*mesh.uns_mesh, 8, v, family, 0);
  if (!e) return 0;
  if (is_thin_cut_hexa(mesh, g, cells)) e->set_extnum(-1);
  return 1;
}

int carts_to_uns(unstruct_mesh& uns, const PureCartGrid& g) {
  grid_key_map points;
  points.reserve(static_cast<std::size_t>(g.ncarts) + 64);
  const uint64_t nj1 = static_cast<uint64_t>(g.nijk[1]) + 1, nk1 = static_cast<uint64_t>(g.nijk[2]) + 1;
  int next = 0;
  uint64_t idx = 0;
  for (int i = 0; i < g.nijk[0]; ++i)
    for (int j = 0; j < g.nijk[1]; ++j)
      for (int k = 0; k < g.nijk[2]; ++k, ++idx) {
        const uint8_t code = g.codes[idx];
        if (code == CART_ORFN) continue;
        base_vertex* v[8];
        for (int c = 0; c < 8; ++c) {
          const int p[3] = {i + (c >> 2), j + ((c >> 1) & 1), k + (c & 1)};
          const uint64_t key = static_cast<uint64_t>(p[0]) * nj1 * nk1 + static_cast<uint64_t>(p[1]) * nk1 +
                               static_cast<uint64_t>(p[2]);
          bool inserted = false;
          uint64_t& slot = points.find_or_insert(key, &inserted);
          if (inserted) {
            double xyz[3];
            grid_point_model(g, p, xyz);
            slot = reinterpret_cast<uint64_t>(new_grid_vertex(uns, xyz, 3, next++));
          }
          v[c] = reinterpret_cast<base_vertex*>(slot);
        }
        const int family = static_cast<std::size_t>(code) < g.material_map.size() ? g.material_map[code] : -1;
        if (!create_volume_element(uns, 8, v, family, 1)) {
          message_printer()("internal error in creating uns. element\n");
          return 1;
        }
      }
  return 0;
}

int dual_carts_to_uns(CartMesh& mesh, PureCartGrid& g) {
  dual_edge_table table;
  cell_vertex_map map;
  map.alloc(static_cast<int>(g.ncarts));
  printer_fn print = message_printer();
  print("Finding edge intersections for xcarts...\n");
  const std::vector<Hex*> list = xcarts_by_index(g);
  const int threads = parallel_enabled() ? std::max(1, mesh.n_threads) : 1;
  cells_find_edge_intersections(
      mesh, list.data(), static_cast<int>(list.size()), table, threads,
      [](int done, int n, void* run) {
        if (done % std::max(1, n / 10) == 0)
          static_cast<const run_progress*>(run)->report(1, "finding edge intersections", 60);
      },
      &mesh.progress);
  find_xcart_minimizers(mesh, g, map, table);
  table.clear();
  set_xcart_families(g);
  if (const int rc = create_dual_hexas(mesh, g, map)) return rc;
  map.clear();
  if (mesh.bg_mesh) {
    (void)mesh.uns_mesh->enumerate_elements(0, set_family_from_bg_mesh, mesh.bg_mesh.get());
    create_boundary_quads(g, *mesh.uns_mesh);
  }
  return 0;
}

int wrapfit_mesh(CartMesh& mesh) {
  mesher_settings& s = mesh.settings;
  auto grid = std::make_unique<PureCartGrid>(mesh);
  if (const int rc = grid->build()) return rc;
  mesh.progress.report(25, "cartesian grid done", 50);
  if (!mesh.uns_mesh) mesh.uns_mesh = std_mesh_create();
  const bool staircase = s.proj_factor <= 0;
  if (staircase) {
    if (const int rc = carts_to_uns(*mesh.uns_mesh, *grid)) return rc;
    mesh.progress.report(20, "cart to uns. mesh done", 70);
  } else {
    if (const int rc = dual_carts_to_uns(mesh, *grid)) return rc;
    mesh.progress.report(20, "cart mesh dual done", 70);
  }
  grid.reset();
  unstruct_mesh& uns = *mesh.uns_mesh;
  material_region_settings regions;
  regions.background_mesh = mesh.bg_mesh ? 1 : 0;
  regions.surface_projection_factor = s.proj_factor;
  regions.smooth_thin_cut_region = smooth_thin_cut_region;
  regions.smooth_thin_cut_context = &mesh;
  if (mesh.resolved.volume_family_mode == 0) {
    regions.live_material_name = family_name_or_null(mesh.resolved.volume_family_number);
    regions.live_material_family = mesh.resolved.volume_family_number;
  }
  int rc = 0;
  if (staircase) {
    finish_material_regions(uns, regions);
  } else {
    (void)untangle_by_optimisation(uns, 3, s.n_untangle);
    mesh.progress.report(5, "mesh untangling done", 75);
    (void)cut_material_regions(uns, regions);
  }
  mesh.progress.report(5, "resolved material regions", 80);
  if (!staircase) {
    rc = post_mesh_operations(mesh);
    mesh.progress.report(15, "uns. mesh editing done", 95);
    // A mesh whose post operations failed is not the mesh asked for: no file.
    if (rc) return rc;
  }
  // A mesh without volume elements (nothing of the model in the box, or every cell ORFN) is no
  // mesh to hand on.
  int volume_elements = 0;
  for (int type : {TETRA_4, PYRA_5, PENTA_6, HEXA_8}) volume_elements += uns.n_elements(type);
  if (volume_elements == 0) {
    message_printer()("Error: no volume element is left in the wrapfit mesh; no file is written\n");
    return 1;
  }
  // What the untangling and the post operations left folded or open is mended where it can be;
  // a mesh still invalid is not written.
  if (const int bad = close_bodyfit_mesh(mesh, uns)) return bad;
  const char* out = params ? params->out_file : "";
  if (out && out[0]) {
    rc = write_uns_domain_file(mesh.uns_mesh, out);
    mesh.progress.report(2, "unstruct mesh written", 95);
  }
  return rc;
}

}  // namespace gridbrick
