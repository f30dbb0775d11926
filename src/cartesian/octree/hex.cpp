// Cell records: creation from the mesh's pools, corners and faces in grid coordinates, boxes in
// model coordinates (with the local coordinate system), the sizes the refinement rules compare,
// the split along one axis, the classification by rays and the corner geometry of faces.
#include "cartesian/octree/hex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/geometry/predicates.h"
#include "geoprim/park_miller.h"
#include "mesh/unstruct_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Corners of face 2 * axis + side, in the order the face builders expect.
constexpr int face_corners[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 4, 1, 5}, {2, 6, 3, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};

// With a cylindrical system over the full circle the angle axis is periodic: its end is its start.
inline int periodic_j(const CartMesh& mesh, int j) {
  return (mesh.resolved.csys_mode == 1 && j == mesh.resolved.axis_extent[1]) ? 0 : j;
}

// Local-system point to model coordinates; unchanged without a system.
void local_to_model(int system, const double in[3], double out[3]) {
  const facet_model_source& src = facet_source();
  if (system >= 0 && src.transform_from) {
    src.transform_from(system, in, out);
  } else {
    for (int i = 0; i < 3; ++i) out[i] = in[i];
  }
}

bool local_system_set(const CartMesh& mesh) { return mesh.csys_name != nullptr; }

void add_to_box(double box[6], const double p[3]) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < box[i]) box[i] = p[i];
    if (p[i] > box[3 + i]) box[3 + i] = p[i];
  }
}

}  // namespace

bool cylindrical_grid(const CartMesh& mesh) {
  return mesh.csys_name && (mesh.resolved.csys_mode == 1 || mesh.resolved.csys_mode == 3);
}

bool grid_reaches_axis(const CartMesh& mesh) {
  // The shrink-wrap staircase is a surface of quads only, smoothed off the axis afterwards: its
  // corners there stay apart.
  return cylindrical_grid(mesh) && mesh.resolved.bbox[0][0] == 0.0 && mesh.options.grid.wedges_on_axis;
}

uint64_t grid_node_key(const CartMesh& mesh, const int ijk[3]) {
  if (!mesh.csys_name) return ijk_key(ijk);
  const int p[3] = {ijk[0], ijk[0] == 0 && grid_reaches_axis(mesh) ? 0 : periodic_j(mesh, ijk[1]), ijk[2]};
  return ijk_key(p);
}

void Hex::init(const int ijk_in[3], const int size_in[3]) {
  for (int a = 0; a < 3; ++a) {
    ijk[a] = ijk_in[a];
    size[a] = size_in[a];
  }
  family = hex_no_family;
  bits = 0;
  link = 0;
  triangles = nullptr;
  n_triangles = 0;
  data = nullptr;
}

Hex* new_hex(CartMesh* mesh, const int ijk[3], const int size[3]) {
  Hex* h = new (mesh->hex_pool.allocate()) Hex;
  h->init(ijk, size);
  return h;
}

void free_hex(CartMesh* mesh, Hex* hex) {
  hex->release_triangles(mesh);
  hex->delete_attached_data();
  hex->~Hex();
  mesh->hex_pool.release(hex);
}

HexFace* new_face(CartMesh* mesh, Hex* low, Hex* high) {
  HexFace* f = new (mesh->face_pool.allocate()) HexFace;
  f->adj[0] = low;
  f->adj[1] = high;
  f->flags = 0;
  return f;
}

void Hex::set_triangles(CartMesh* mesh, const int32_t* list, int32_t n) {
  release_triangles(mesh);
  if (n <= 0) return;
  triangles = mesh->triangle_arena.allocate(n);
  for (int32_t i = 0; i < n; ++i) triangles[i] = list[i];
  n_triangles = n;
}

void Hex::release_triangles(CartMesh* mesh) {
  if (triangles && !borrows_triangles()) mesh->triangle_arena.release(triangles, n_triangles);
  triangles = nullptr;
  n_triangles = 0;
  bits = static_cast<uint8_t>(bits & ~borrowed_list_bit);
}

bool compact_triangle_lists(CartMesh& mesh) {
  std::size_t live = 0;
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h || !h->triangles) continue;
    if (h->borrows_triangles() || h->n_triangles <= 0) return false;
    live += index_arena::list_entries(h->n_triangles);
  }
  // A fresh arena's last block is partly used too: a small mesh is not moved level after level.
  if (mesh.triangle_arena.block_entries() <= 2 * live + index_arena::entries_per_block) return false;
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  // The new places are taken here in cell order; the copies, most of the time, on the workers.
  index_arena fresh;
  std::vector<int32_t*> moved(static_cast<std::size_t>(mesh.n_cells), nullptr);
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (h && h->triangles) moved[static_cast<std::size_t>(i)] = fresh.allocate(h->n_triangles);
  }
  auto copy = [&mesh, &moved](int first, int end) {
    for (int i = first; i < end; ++i) {
      int32_t* to = moved[static_cast<std::size_t>(i)];
      if (!to) continue;
      Hex* h = mesh.cells[i];
      std::memcpy(to, h->triangles, static_cast<std::size_t>(h->n_triangles) * sizeof(int32_t));
      h->triangles = to;
    }
  };
  enumerate_chunks(mesh.n_cells, 4096, threads, copy);
  mesh.triangle_arena.swap(fresh);
  fresh.release_all(threads);
  return true;
}

void Hex::replace_triangles(CartMesh* mesh, const int32_t* list, int32_t n) {
  release_triangles(mesh);
  if (n <= 0) return;
  int32_t* own = mesh->triangle_arena.allocate(n);
  std::memcpy(own, list, static_cast<std::size_t>(n) * sizeof(int32_t));
  triangles = own;
  n_triangles = n;
}

void Hex::own_triangles(CartMesh* mesh) {
  if (!borrows_triangles()) return;
  const int32_t* shared = triangles;
  const int32_t n = n_triangles;
  triangles = nullptr;
  n_triangles = 0;
  bits = static_cast<uint8_t>(bits & ~borrowed_list_bit);
  set_triangles(mesh, shared, n);
}

void Hex::delete_attached_data() {
  delete data;
  data = nullptr;
}

void Hex::corner_ijk(const CartMesh& mesh, int out[8][3]) const {
  for (int c = 0; c < 8; ++c) {
    for (int a = 0; a < 3; ++a) out[c][a] = ijk[a] + size[a] * ((c >> a) & 1);
    out[c][1] = periodic_j(mesh, out[c][1]);
  }
}

void Hex::corner_keys(const CartMesh& mesh, uint64_t out[8]) const {
  int c3[8][3];
  corner_ijk(mesh, c3);
  for (int c = 0; c < 8; ++c) out[c] = ijk_key(c3[c]);
}

void Hex::face_corner_ijk(const CartMesh& mesh, int axis, int side, int out[4][3]) const {
  int c3[8][3];
  corner_ijk(mesh, c3);
  const int* corners = face_corners[2 * axis + side];
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) out[k][a] = c3[corners[k]][a];
  }
}

void Hex::extent(const CartMesh& mesh, double out[3]) const {
  const resolved_grid& grid = mesh.resolved;
  for (int a = 0; a < 3; ++a) out[a] = size[a] * (grid.bbox[1][a] - grid.bbox[0][a]) / grid.axis_extent[a];
  if (mesh.resolved.csys_mode != 1 && mesh.resolved.csys_mode != 3) return;
  // In a cylindrical system the second axis is an angle in degrees: the cell's length along it is
  // the arc at its outer radius. Taken as a length, the degrees would call every cell too coarse
  // until the angle steps were below the size, and the refinement would not end.
  const double r0 = mesh.grid_to_coord(ijk[0], 0), r1 = mesh.grid_to_coord(ijk[0] + size[0], 0);
  out[1] *= std::max(std::fabs(r0), std::fabs(r1)) * (3.14159265358979323846 / 180.0);
}

void Hex::corner_coords(const CartMesh& mesh, double out[8][3]) const {
  const int system = local_system_set(mesh) ? csys_index(mesh) : -1;
  for (int c = 0; c < 8; ++c) {
    double local[3];
    for (int a = 0; a < 3; ++a) local[a] = mesh.grid_to_coord(ijk[a] + size[a] * ((c >> a) & 1), a);
    if (local_system_set(mesh)) {
      local_to_model(system, local, out[c]);
    } else {
      for (int a = 0; a < 3; ++a) out[c][a] = local[a];
    }
  }
}

void Hex::center(const CartMesh& mesh, double out[3]) const {
  double local[3] = {0.0, 0.0, 0.0};
  for (int c = 0; c < 8; ++c) {
    for (int a = 0; a < 3; ++a) local[a] += mesh.grid_to_coord(ijk[a] + size[a] * ((c >> a) & 1), a);
  }
  for (int a = 0; a < 3; ++a) local[a] /= 8.0;
  if (local_system_set(mesh)) {
    local_to_model(csys_index(mesh), local, out);
  } else {
    for (int a = 0; a < 3; ++a) out[a] = local[a];
  }
}

void Hex::bbox(const CartMesh& mesh, double out[6], int plain) const {
  double local[6];
  for (int a = 0; a < 3; ++a) {
    local[a] = mesh.grid_to_coord(ijk[a], a);
    local[3 + a] = mesh.grid_to_coord(ijk[a] + size[a], a);
  }
  if (plain || !local_system_set(mesh)) {
    for (int i = 0; i < 6; ++i) out[i] = local[i];
    return;
  }
  const int system = csys_index(mesh);
  double corners[8][3];
  corner_coords(mesh, corners);
  for (int i = 0; i < 3; ++i) {
    out[i] = corners[0][i];
    out[3 + i] = corners[0][i];
  }
  for (int c = 1; c < 8; ++c) add_to_box(out, corners[c]);
  if (mesh.resolved.csys_mode != 1 && mesh.resolved.csys_mode != 3) return;
  // A cylindrical cell bulges between its corners: sample every face on a 4 x 4 lattice.
  for (int k = 0; k < 3; ++k) {
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    const double du = (local[3 + u] - local[u]) / 4.0;
    const double dv = (local[3 + v] - local[v]) / 4.0;
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          double p[3], q[3];
          p[k] = local[3 * side + k];
          p[u] = local[u] + i * du;
          p[v] = local[v] + j * dv;
          local_to_model(system, p, q);
          add_to_box(out, q);
        }
      }
    }
  }
}

void Hex::bbox_f(const CartMesh& mesh, float out[6]) const {
  double b[6];
  bbox(mesh, b, 0);
  for (int i = 0; i < 6; ++i) out[i] = static_cast<float>(b[i]);
}

namespace {

// The smallest box diagonal of the listed triangles, at most 1e10. The square root rounds
// correctly and so keeps the order of its arguments: the root of the smallest square is the
// smallest of the roots, taken once per cell instead of once per triangle (and once per new
// smallest square when the scan may stop at the first root under stop_below).
double smallest_bbox_diagonal(const FacetedGeometry& g, const int32_t* list, int32_t n, double stop_below = 0.0) {
  double best2 = DBL_MAX;
  const FacetTriangle* tris = g.tris.data();
  for (int32_t i = 0; i < n; ++i) {
    const FacetTriangle& t = tris[list[i]];
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double d = t.bbox_max[a] - t.bbox_min[a];
      d2 += d * d;
    }
    if (d2 < best2) {
      best2 = d2;
      if (stop_below > 0.0 && std::sqrt(best2) < stop_below) break;
    }
  }
  const double best = std::sqrt(best2);
  return best < 1e10 ? best : 1e10;
}

}  // namespace

double Hex::surface_size(const FacetedGeometry& g, double stop_below) const {
  if (status() != INTERSECTED) return 1e10;
  if (g.size_source != 1 || !facet_source().surface_max_size)
    return smallest_bbox_diagonal(g, triangles, n_triangles, stop_below);
  double best = 1e10;
  for (int32_t i = 0; i < n_triangles; ++i) {
    const double s = g.tris[triangles[i]].size(g);
    if (s < best) {
      best = s;
      if (best < stop_below) break;
    }
  }
  return best;
}

double Hex::own_triangle_size(const FacetedGeometry& g) const {
  if (status() != INTERSECTED) return 1e10;
  return smallest_bbox_diagonal(g, triangles, n_triangles);
}

double Hex::max_normal_angle(const FacetedGeometry& g) const {
  if (n_triangles < 2) return -static_cast<double>(FLT_MAX);
  // Quadratic in the count: crowded cells are left to the size rules.
  if (n_triangles > 50) return 0.0;
  double normals[50][3];
  for (int32_t i = 0; i < n_triangles; ++i) g.tris[triangles[i]].normal(g, normals[i]);
  double best = 0.0;
  for (int32_t i = 0; i < n_triangles; ++i) {
    for (int32_t j = i + 1; j < n_triangles; ++j) {
      const double d = std::fabs(normals[i][0] * normals[j][0] + normals[i][1] * normals[j][1] +
                                 normals[i][2] * normals[j][2]);
      const double angle = std::acos(d < 1.0 ? d : 1.0);
      if (angle > best) best = angle;
    }
  }
  return best;
}

int Hex::mark_by_normal_spread(const FacetedGeometry& g) {
  if (status() != INTERSECTED) return 0;
  if (max_normal_angle(g) > 0.3490658503988659) {
    set_mark(1);
    return 1;
  }
  return 0;
}

Hex* Hex::split(CartMesh* mesh, int axis, int step) {
  split_records r{mesh->hex_pool.allocate(), mesh->face_pool.allocate(), nullptr};
  if (split_piece_needs_list()) r.list = mesh->triangle_arena.allocate(n_triangles);
  HexFace* face = nullptr;
  Hex* piece = split_into(*mesh, axis, step, r, &face);
  mesh->add_cell(piece);
  mesh->add_face(face, axis);
  return piece;
}

Hex* Hex::split_into(const CartMesh& mesh, int axis, int step, const split_records& r, HexFace** face) {
  const int ratio = mesh.settings.transition_ratio;
  GB_ASSERT(axis >= 0 && axis < 3 && step >= 1 && step < ratio);
  GB_ASSERT((r.list != nullptr) == split_piece_needs_list());
  set_mark(1);
  const int old_extent = size[axis];
  const int kept = old_extent / (ratio - step + 1);
  int piece_ijk[3] = {ijk[0], ijk[1], ijk[2]};
  int piece_size[3] = {size[0], size[1], size[2]};
  piece_ijk[axis] += kept;
  piece_size[axis] = old_extent - kept;
  size[axis] = kept;
  Hex* piece = new (r.piece) Hex;
  piece->init(piece_ijk, piece_size);
  piece->set_mark(step + 1 == ratio ? 1 : step + 1);
  set_link_hex(piece);
  HexFace* f = new (r.face) HexFace;
  f->adj[0] = this;
  f->adj[1] = piece;
  f->flags = 0;
  *face = f;
  if (status() == INTERSECTED) set_status(UNSET);
  if (status() == UNSET && n_triangles > 0) {
    // The level's filter, which follows every split of unset cells, gives the piece its own list.
    piece->triangles = triangles;
    piece->n_triangles = n_triangles;
    piece->bits = static_cast<uint8_t>(piece->bits | borrowed_list_bit);
  } else if (r.list) {
    for (int32_t i = 0; i < n_triangles; ++i) r.list[i] = triangles[i];
    piece->triangles = r.list;
    piece->n_triangles = n_triangles;
  }
  piece->set_status(status());
  piece->family = family;
  return piece;
}

int Hex::classify_by_ray(const CartMesh& mesh) const {
  const FacetedGeometry* g = &mesh.geometry;
  double box[6];
  bbox(mesh, box, 0);
  double centre[3], ext[3];
  for (int a = 0; a < 3; ++a) {
    centre[a] = (box[a] + box[3 + a]) / 2.0;
    ext[a] = box[3 + a] - box[a];
  }
  // The jittered starts come from a generator of our own, seeded the same way every time, so a
  // cell gets the same answer on every run and the starts stay inside the cell.
  int state = 4;
  for (int t = 1; t <= 100; ++t) {
    const int a = (t - 1) % 3;
    double start[3] = {centre[0], centre[1], centre[2]};
    if (t >= 4) {
      for (int i = 0; i < 3; ++i) start[i] = centre[i] + (park_miller_next(state) / 32767.0 - 0.5) / 1.05 * ext[i];
    }
    double end[3] = {start[0], start[1], start[2]};
    const double far = g->bbox_max[a];
    end[a] = far * (far < 0.0 ? 0.95 : 1.05) + 3e-7;
    const double segment[6] = {start[0], start[1], start[2], end[0], end[1], end[2]};
    const int r = g->crossing_parity(segment, 0);
    if (r != 0) return r;
  }
  return 0;
}

int Hex::corner_inside(const CartMesh& mesh, int c) const {
  double p[3];
  for (int a = 0; a < 3; ++a) p[a] = mesh.grid_to_coord(ijk[a] + size[a] * ((c >> a) & 1), a);
  return mesh.geometry.point_inside(p);
}

namespace {

// Start and extent of piece `index` when an extent is cut into `ratio` pieces as a split does.
void split_piece(int extent, int ratio, int index, int* start, int* length) {
  int offset = 0, remaining = extent;
  for (int l = 1; l <= index; ++l) {
    const int piece = remaining / (ratio + 1 - l);
    offset += piece;
    remaining -= piece;
  }
  *start = offset;
  *length = index == ratio - 1 ? remaining : remaining / (ratio - index);
}

// Corners of a sub-face of a hanging face; even_pieces cuts the coarse face into equal parts.
void hanging_face_corners(const CartMesh& mesh, const HexFace* face, int axis, bool even_pieces, bool periodic,
                          int out[4][3]) {
  const int ratio = mesh.settings.transition_ratio;
  const int side = face->coarse_side();
  const Hex* coarse = face->adj[side];
  GB_ASSERT(coarse != nullptr && "ihex");
  const int plane = side == 0 ? coarse->ijk[axis] + coarse->size[axis] : coarse->ijk[axis];
  const int u1 = (axis + 1) % 3, u2 = (axis + 2) % 3;
  const int pos = face->position();
  const int index[2] = {pos % ratio, pos / ratio};
  const int axes[2] = {u1, u2};
  int lo[2], hi[2];
  for (int k = 0; k < 2; ++k) {
    const int u = axes[k];
    int start, length;
    if (even_pieces) {
      length = coarse->size[u] / ratio;
      start = index[k] * length;
    } else {
      split_piece(coarse->size[u], ratio, index[k], &start, &length);
    }
    lo[k] = coarse->ijk[u] + start;
    hi[k] = lo[k] + length;
  }
  int ivert = 0;
  for (int a1 = 0; a1 < 2; ++a1) {
    for (int a2 = 0; a2 < 2; ++a2) {
      out[ivert][axis] = plane;
      out[ivert][u1] = a1 ? hi[0] : lo[0];
      out[ivert][u2] = a2 ? hi[1] : lo[1];
      if (periodic) out[ivert][1] = periodic_j(mesh, out[ivert][1]);
      ++ivert;
    }
  }
  GB_ASSERT(ivert == 4);
}

void plain_face_corners(const CartMesh& mesh, const HexFace* face, int axis, int out[4][3]) {
  const Hex* h = face->adj[1] ? face->adj[1] : face->adj[0];
  GB_ASSERT(h != nullptr && "ihex");
  const int bit = face->adj[1] ? 0 : 1;
  int c3[8][3];
  h->corner_ijk(mesh, c3);
  int ivert = 0;
  for (int c = 0; c < 8; ++c) {
    if (((c >> axis) & 1) != bit) continue;
    for (int a = 0; a < 3; ++a) out[ivert][a] = c3[c][a];
    ++ivert;
  }
  GB_ASSERT(ivert == 4);
}

}  // namespace

void face_corner_ijk(const CartMesh& mesh, const HexFace* face, int axis, int out[4][3]) {
  if (face->hanging()) {
    hanging_face_corners(mesh, face, axis, false, false, out);
  } else {
    plain_face_corners(mesh, face, axis, out);
  }
}

void CartMesh::face_corner_ijk(const HexFace* face, int axis, int out[4][3]) const {
  if (face->hanging()) {
    hanging_face_corners(*this, face, axis, true, true, out);
  } else {
    plain_face_corners(*this, face, axis, out);
  }
}

int face_on_box_boundary(const CartMesh& mesh, const HexFace* face, int axis) {
  int c[4][3];
  mesh.face_corner_ijk(face, axis, c);
  bool at_min = true, at_max = true;
  for (const auto& p : c) {
    at_min = at_min && p[axis] == 0;
    at_max = at_max && p[axis] == mesh.resolved.axis_extent[axis];
  }
  return (at_min || at_max) ? 1 : 0;
}

int Hex::clip_to_box(const CartMesh& mesh, const double point[3], double out[3]) const {
  double box[6];
  bbox(mesh, box, 0);
  bool inside = true;
  for (int a = 0; a < 3 && inside; ++a) inside = point[a] >= box[a] && point[a] <= box[3 + a];
  if (inside) return 1;
  double m[3];
  center(mesh, m);
  const float q[3] = {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])};
  const float r[3] = {static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2])};
  // The segment from the centre leaves the box where it first crosses a side plane: of the planes
  // it crosses, the one nearest the centre (a later plane's crossing lies outside the box).
  bool found = false;
  double nearest = 0.0;
  for (int a = 0; a < 3; ++a) {
    for (int side = 0; side < 2; ++side) {
      float n[3] = {0.0f, 0.0f, 0.0f};
      n[a] = 1.0f;
      float hit[3];
      if (segment_plane_code(n, static_cast<float>(box[3 * side + a]), q, r, hit, 1e-6f) != '1') continue;
      double d = 0.0;
      for (int k = 0; k < 3; ++k) d += (hit[k] - m[k]) * (hit[k] - m[k]);
      if (found && d >= nearest) continue;
      found = true;
      nearest = d;
      for (int k = 0; k < 3; ++k) out[k] = hit[k];
    }
  }
  if (!found)
    for (int k = 0; k < 3; ++k) out[k] = point[k];
  return 0;
}

int face_set_subface_position(const CartMesh& mesh, HexFace* face, int axis) {
  Hex* low = face->adj[0];
  Hex* high = face->adj[1];
  if (!low || !high) return 1;
  const int ratio = mesh.settings.transition_ratio;
  const int t = axis == 0 ? 1 : 0;
  const bool coarse_high = high->size[t] >= low->size[t];
  const Hex* coarse = coarse_high ? high : low;
  const Hex* fine = coarse_high ? low : high;
  // The fine face starts where its cell starts on the two axes along it. Its corners would not
  // say so on a periodic angle axis, where the corner at the end of the circle reads as 0.
  const int* m = fine->ijk;
  int p[3] = {0, 0, 0};
  for (int u : {(axis + 1) % 3, (axis + 2) % 3}) {
    // A fine face that does not start inside the coarse face is no piece of it (truncation
    // toward zero alone would fold a small negative offset onto piece 0).
    if (m[u] < coarse->ijk[u] || m[u] >= coarse->ijk[u] + coarse->size[u]) return 1;
    p[u] = static_cast<int>(static_cast<double>(m[u] - coarse->ijk[u]) / fine->size[u] + 0.1);
    if (p[u] >= ratio) return 1;
  }
  const int pos = p[(axis + 2) % 3] * ratio + p[(axis + 1) % 3];
  if (pos < 0 || pos > ratio * ratio - 1) return 1;
  face->flags = static_cast<uint8_t>((face->flags & ~(HexFace::coarse_high_bit | HexFace::position_mask)) |
                                     (coarse_high ? 1 : 0) | (pos << 1));
  return 0;
}

}  // namespace gridbrick
