// Fixtures of the cutter tests: a box of n^3 cubes split into six positive tetrahedra each (the
// split around the main diagonal, conforming across cubes), built straight into a smoother mesh,
// and the writers of the nested-cube models (geodef text and domain file through the project's
// writers) that the end-to-end tests cut.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick::test {

// The six tetrahedra of the cube with corner bits (x 1, y 2, z 4): the paths from corner 0 to 7
// along the axes in each order.
inline void kuhn_tets(const int corner[8], int out[6][4]) {
  static const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int t = 0; t < 6; ++t) {
    int bits = 0;
    out[t][0] = corner[0];
    for (int s = 0; s < 3; ++s) {
      bits |= 1 << order[t][s];
      out[t][s + 1] = corner[bits];
    }
  }
}

// Points and tetrahedra of a grid of cells cubes per side over [lo, hi]^3.
struct grid_tets {
  int n;
  double lo, hi;
  std::vector<vec3> pts;
  std::vector<int> tets;
  grid_tets(int cells, double low, double high) : n(cells), lo(low), hi(high) {
    const double h = (hi - lo) / n;
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pts.push_back(vec3(lo + i * h, lo + j * h, lo + k * h));
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          int c[8], t6[6][4];
          for (int b = 0; b < 8; ++b) c[b] = index(i + (b & 1), j + (b >> 1 & 1), k + (b >> 2 & 1));
          kuhn_tets(c, t6);
          for (auto& t : t6) {
            if (orient3d(pts[std::size_t(t[0])], pts[std::size_t(t[1])], pts[std::size_t(t[2])],
                         pts[std::size_t(t[3])]) < 0)
              std::swap(t[2], t[3]);
            tets.insert(tets.end(), t, t + 4);
          }
        }
  }
  int index(int i, int j, int k) const { return (k * (n + 1) + j) * (n + 1) + i; }
};

// The grid built into a smoother mesh (vertex numbers = point indices).
struct cutter_box {
  std::unique_ptr<smoother_mesh> mesh;
  grid_tets grid;
  std::vector<base_vertex*> verts;
  explicit cutter_box(int cells, double lo = 0.0, double hi = 1.0) : mesh(new smoother_mesh), grid(cells, lo, hi) {
    for (const vec3& p : grid.pts) {
      base_vertex* v = mesh->new_vertex();
      v->set_internal(p);
      verts.push_back(v);
    }
    for (std::size_t t = 0; t < grid.tets.size() / 4; ++t) {
      base_vertex* n[4];
      for (int k = 0; k < 4; ++k) n[k] = verts[std::size_t(grid.tets[4 * t + std::size_t(k)])];
      element* e = mesh->new_element(TETRA_4);
      e->connect(n, int(t), 0);
    }
  }
  ~cutter_box() {
    for (int type : {TRI_3, BAR_2, TETRA_4, NODE}) {
      std::vector<element*> all = elements(type);
      for (element* e : all) {
        e->disconnect(0);
        mesh->free_element(e);
      }
    }
  }
  cutter_box(const cutter_box&) = delete;
  cutter_box& operator=(const cutter_box&) = delete;
  base_vertex* at(int i, int j, int k) const { return verts[std::size_t(grid.index(i, j, k))]; }
  std::vector<element*> elements(int type) const {
    std::vector<element*> out;
    (void)mesh->enumerate_elements(
        type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out, 1);
    std::sort(out.begin(), out.end(), [](element* a, element* b) { return a->number() < b->number(); });
    return out;
  }
  std::vector<element*> tets() const { return elements(TETRA_4); }
};

// Keeps what a printer was given (tests read the cutter's messages from it).
inline std::string& captured() {
  static std::string text;
  return text;
}
inline int capture_printer(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  captured() += buf;
  return n;
}

}  // namespace gridbrick::test

namespace gridbrick::test {

// The nested-cube models: outer box [0,4]^3 (family OUTER), inner box [1,3]^3 (INNER), material
// point FLUID between them; the mesh is a grid of 4k cells per side with its TRI_3 faces on both
// boxes and node dimensions (surface nodes 2).
struct nested_options {
  int k = 2;
  bool faces = true;           // TRI_3 elements in the mesh
  bool drop_inner_face = false;  // one inner triangle left out of the mesh
  bool drop_vertex_star = false; // every inner triangle at one node of the inner box's side x = 1
                                 // left out, and that node a volume node
  bool solid_inside = false;   // a SOLID material point inside the inner box
  bool inner_only = false;     // the model has the inner box only
  bool fluid_point = true;
  float fluid_at[3] = {0.5f, 0.5f, 0.5f};
  bool pyramid = false;        // a PYRA_5 element in the mesh
  bool plane = false;          // the model is the plane z = 2 only, with points A below and B above
  bool two_cubes = false;      // the mesh is two separate cubes [0,1]^3 and [3,4]^3; the model a box between
};

inline bool on_box(const vec3& p, double lo, double hi) {
  const double e = 1e-9;
  bool inside = true;
  for (double c : p.pt) inside = inside && c >= lo - e && c <= hi + e;
  if (!inside) return false;
  for (double c : p.pt)
    if (std::fabs(c - lo) < e || std::fabs(c - hi) < e) return true;
  return false;
}

inline void write_box_surface(FILE* f, const char* name, const char* family, double lo, double hi) {
  std::fprintf(f, "define_surface name %s family %s tetra_size 1\n", name, family);
  std::fprintf(f, "unstruct_mesh n_points 8 n_triangles 12\n");
  for (int i = 0; i < 8; ++i)
    std::fprintf(f, "%g %g %g\n", (i & 1) ? hi : lo, (i & 2) ? hi : lo, (i & 4) ? hi : lo);
  static const int tris[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                  {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (const auto& t : tris) std::fprintf(f, "%d %d %d\n", t[0], t[1], t[2]);
}

// The triangles of the grid's tetrahedra that lie in the plane x[axis] = value, each once, as
// family-1 face records (family, three nodes).
inline std::vector<int> faces_on_plane(const grid_tets& grid, int axis, double value) {
  std::vector<int> faces;
  std::set<std::array<int, 3>> seen;
  for (std::size_t t = 0; t < grid.tets.size(); t += 4)
    for (int skip = 0; skip < 4; ++skip) {
      std::array<int, 3> n{};
      int m = 0;
      for (int k = 0; k < 4; ++k)
        if (k != skip) n[std::size_t(m++)] = grid.tets[t + std::size_t(k)];
      std::sort(n.begin(), n.end());
      bool on = true;
      for (int v : n) on = on && std::fabs(grid.pts[std::size_t(v)].pt[axis] - value) < 1e-9;
      if (on && seen.insert(n).second) faces.insert(faces.end(), {1, n[0], n[1], n[2]});
    }
  return faces;
}

// The box mesh for the plane model: surface nodes on the box and on z = 2, faces on z = 2.
inline bool write_plane_mesh(const std::string& dir, const nested_options& o) {
  grid_tets grid(4 * o.k, 0.0, 4.0);
  std::vector<int16_t> dims(grid.pts.size(), 3);
  for (std::size_t i = 0; i < grid.pts.size(); ++i)
    if (on_box(grid.pts[i], 0.0, 4.0) || std::fabs(grid.pts[i].pt[2] - 2.0) < 1e-9) dims[i] = 2;
  std::vector<int> faces = faces_on_plane(grid, 2, 2.0);
  const std::string uns = dir + "/nested.uns";
  const df_handle h = df_open(uns.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  std::vector<double> xyz;
  for (const vec3& p : grid.pts) xyz.insert(xyz.end(), p.pt, p.pt + 3);
  bool ok = df_write_nodes(h, int(grid.pts.size()), xyz.data()) == 0;
  std::vector<int> rec;
  for (std::size_t t = 0; t < grid.tets.size(); t += 4) {
    rec.push_back(0);
    rec.insert(rec.end(), grid.tets.begin() + long(t), grid.tets.begin() + long(t) + 4);
  }
  ok = ok && df_write_element_block(h, int(grid.tets.size() / 4), rec.data(), TETRA_4) >= 0;
  if (o.faces) ok = ok && df_write_element_block(h, int(faces.size() / 4), faces.data(), TRI_3) >= 0;
  ok = ok && df_write_node_dimensions(h, dims.data()) == 0 && df_add_family(h, "CUT", 1) >= 0;
  return df_close(h) == 0 && ok;
}

// Two grids of k cells per side over [0,1]^3 and [3,4]^3 in one mesh, without faces.
inline bool write_two_cubes(const std::string& dir, const nested_options& o) {
  std::vector<double> xyz;
  std::vector<int> rec;
  int base = 0;
  for (double lo : {0.0, 3.0}) {
    grid_tets grid(o.k, lo, lo + 1.0);
    for (const vec3& p : grid.pts) xyz.insert(xyz.end(), p.pt, p.pt + 3);
    for (std::size_t t = 0; t < grid.tets.size(); t += 4) {
      rec.push_back(0);
      for (int k = 0; k < 4; ++k) rec.push_back(base + grid.tets[t + std::size_t(k)]);
    }
    base += int(grid.pts.size());
  }
  const std::string uns = dir + "/nested.uns";
  const df_handle h = df_open(uns.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  bool ok = df_write_nodes(h, int(xyz.size() / 3), xyz.data()) == 0;
  ok = ok && df_write_element_block(h, int(rec.size() / 5), rec.data(), TETRA_4) >= 0;
  return df_close(h) == 0 && ok;
}

// Writes dir/nested.geodef and dir/nested.uns; false when a write failed.
inline bool write_nested(const std::string& dir, const nested_options& o) {
  FILE* g = std::fopen((dir + "/nested.geodef").c_str(), "w");
  if (!g) return false;
  std::fprintf(g, "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n");
  if (o.plane) {
    std::fprintf(g, "define_surface name cut family CUT tetra_size 1\n");
    std::fprintf(g, "unstruct_mesh n_points 4 n_triangles 2\n0 0 2\n4 0 2\n4 4 2\n0 4 2\n0 1 2\n0 2 3\n");
    std::fprintf(g, "material_point 2.1 2.2 1 name A family A\nmaterial_point 2.1 2.2 3 name B family B\n");
    std::fprintf(g, "define_model 1\nreturn\n");
    return std::fclose(g) == 0 && write_plane_mesh(dir, o);
  }
  if (o.two_cubes) {
    write_box_surface(g, "middle", "INNER", 1.5, 2.5);
    std::fprintf(g, "define_model 1\nreturn\n");
    return std::fclose(g) == 0 && write_two_cubes(dir, o);
  }
  if (!o.inner_only) write_box_surface(g, "outer", "OUTER", 0.0, 4.0);
  write_box_surface(g, "inner", "INNER", 1.0, 3.0);
  if (o.fluid_point)
    std::fprintf(g, "material_point %g %g %g name FLUID family FLUID\n", double(o.fluid_at[0]), double(o.fluid_at[1]),
                 double(o.fluid_at[2]));
  if (o.solid_inside) std::fprintf(g, "material_point 2 2 2.1 name SOLID family SOLID\n");
  std::fprintf(g, "define_model 1\nreturn\n");
  if (std::fclose(g) != 0) return false;

  grid_tets grid(4 * o.k, 0.0, 4.0);
  std::vector<int16_t> dims(grid.pts.size(), 3);
  for (std::size_t i = 0; i < grid.pts.size(); ++i)
    if (on_box(grid.pts[i], 0.0, 4.0) || on_box(grid.pts[i], 1.0, 3.0)) dims[i] = 2;
  // Faces: tetrahedron faces whose three nodes lie on one side of a box.
  std::vector<std::array<int, 4>> faces;  // sorted nodes + family
  std::set<std::array<int, 3>> seen;
  for (std::size_t t = 0; t < grid.tets.size(); t += 4)
    for (int skip = 0; skip < 4; ++skip) {
      std::array<int, 3> n{};
      int m = 0;
      for (int k = 0; k < 4; ++k)
        if (k != skip) n[std::size_t(m++)] = grid.tets[t + std::size_t(k)];
      std::sort(n.begin(), n.end());
      for (int box = 0; box < 2; ++box) {
        if (box == 0 && o.inner_only) continue;
        const double lo = box == 0 ? 0.0 : 1.0, hi = box == 0 ? 4.0 : 3.0;
        bool same_plane = false;
        for (int d = 0; d < 3 && !same_plane; ++d)
          for (double c : {lo, hi}) {
            bool all = true;
            for (int v : n) {
              const vec3& p = grid.pts[std::size_t(v)];
              all = all && std::fabs(p.pt[d] - c) < 1e-9 && on_box(p, lo, hi);
            }
            if (all) same_plane = true;
          }
        if (same_plane && seen.insert(n).second) faces.push_back({n[0], n[1], n[2], box == 0 ? 1 : 2});
      }
    }
  if (o.drop_vertex_star) {
    const int v = grid.index(o.k, 2 * o.k, 2 * o.k);  // (1, 2, 2): inside the side x = 1
    dims[std::size_t(v)] = 3;
    std::vector<std::array<int, 4>> kept;
    for (const auto& f : faces)
      if (!(f[3] == 2 && (f[0] == v || f[1] == v || f[2] == v))) kept.push_back(f);
    faces.swap(kept);
  }
  if (o.drop_inner_face)
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (faces[i][3] == 2) {
        faces.erase(faces.begin() + long(i));
        break;
      }
  const std::string uns = dir + "/nested.uns";
  const df_handle h = df_open(uns.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  std::vector<double> xyz;
  for (const vec3& p : grid.pts) xyz.insert(xyz.end(), p.pt, p.pt + 3);
  bool ok = df_write_nodes(h, int(grid.pts.size()), xyz.data()) == 0;
  std::vector<int> rec;
  for (std::size_t t = 0; t < grid.tets.size(); t += 4) {
    rec.push_back(3);
    rec.insert(rec.end(), grid.tets.begin() + long(t), grid.tets.begin() + long(t) + 4);
  }
  ok = ok && df_write_element_block(h, int(grid.tets.size() / 4), rec.data(), TETRA_4) >= 0;
  if (o.faces && !faces.empty()) {
    rec.clear();
    for (const auto& f : faces) {
      rec.push_back(f[3]);
      rec.insert(rec.end(), f.begin(), f.begin() + 3);
    }
    ok = ok && df_write_element_block(h, int(faces.size()), rec.data(), TRI_3) >= 0;
  }
  if (o.pyramid) {
    const int p[6] = {3, 0, 1, grid.index(1, 1, 0), grid.index(0, 1, 0), grid.index(0, 0, 1)};
    ok = ok && df_write_element_block(h, 1, p, PYRA_5) >= 0;
  }
  ok = ok && df_write_node_dimensions(h, dims.data()) == 0;
  ok = ok && df_add_family(h, "OUTER", 1) >= 0 && df_add_family(h, "INNER", 2) >= 0 && df_add_family(h, "VOL", 3) >= 0;
  return df_close(h) == 0 && ok;
}

}  // namespace gridbrick::test
