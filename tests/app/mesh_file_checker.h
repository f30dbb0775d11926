// Reads a written domain file back and measures it, for the end-to-end tests of the meshing modes:
// element counts by type, non-positive volume elements, elements of unnamed families, volume faces
// that are neither shared nor covered by a shell nor on a coupling (and couplings of faces whose
// fine faces do not cover their coarse ones), free shell edges, the largest
// distance of a boundary node from the model's triangles, and the total volume. Also the byte
// comparison of two files but for the header's time stamp.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geoprim/coords.h"
#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"

namespace gridbrick::mesh_check {

struct report {
  bool read = false;
  std::string error;
  std::map<int, int> count;  // by element type
  int non_positive = 0;
  std::map<int, int> non_positive_of;  // by element type
  int unnamed_family = 0;
  int open_faces = 0;   // volume faces on one volume element, no shell and no coupling
  int face_couplings = 0;  // couplings of faces (coarse faces against the finer ones on them)
  int bad_couplings = 0;   // of those, fine faces off the coarse faces' plane or of another area
  int free_edges = 0;   // shell edges on one shell
  int crowded_edges = 0;  // shell edges on more than two shells
  double volume = 0;
  double boundary_distance = 0;  // largest, over the nodes of shells, to the model
  std::set<std::string> volume_families;
  std::map<std::string, int> shell_families;  // shells by family name
  std::vector<vec3> nodes;
  [[nodiscard]] int of(int type) const {
    auto it = count.find(type);
    return it == count.end() ? 0 : it->second;
  }
};

namespace detail {

inline double tet6(const vec3& a, const vec3& b, const vec3& c, const vec3& d) { return orient3d(a, b, c, d); }

// Six times the signed volume and whether every corner tetrahedron is positive, for the file's
// corner orders (cyclic quadrilateral faces).
inline double volume6(int type, const vec3* p, bool* positive) {
  double v = 0;
  *positive = true;
  auto corner = [&](const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
    if (!(tet6(a, b, c, d) > 0)) *positive = false;
  };
  switch (type) {
    case TETRA_4:
      v = tet6(p[0], p[1], p[2], p[3]);
      corner(p[0], p[1], p[2], p[3]);
      break;
    case PYRA_5:
      v = tet6(p[0], p[1], p[2], p[4]) + tet6(p[0], p[2], p[3], p[4]);
      for (int i = 0; i < 4; ++i) corner(p[i], p[(i + 1) % 4], p[(i + 3) % 4], p[4]);
      break;
    case PENTA_6: {
      vec3 c;
      for (int i = 0; i < 6; ++i) c += p[i];
      c = c * (1.0 / 6);
      const int f[8][3] = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}};
      for (const auto& t : f) v += tet6(p[t[1]], p[t[0]], p[t[2]], c);
      if (!(v > 0)) *positive = false;
      break;
    }
    case HEXA_8: {
      vec3 c;
      for (int i = 0; i < 8; ++i) c += p[i];
      c = c * 0.125;
      const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
      for (const auto& f : q) {
        vec3 m = (p[f[0]] + p[f[1]] + p[f[2]] + p[f[3]]) * 0.25;
        for (int i = 0; i < 4; ++i) v += tet6(p[f[(i + 1) % 4]], p[f[i]], m, c);
      }
      // The faces above in outward cycles; corner tetrahedra of the bottom and top faces (the bottom
      // cycle 0..3 faces the top).
      const int corners[8][4] = {{0, 1, 3, 4}, {1, 2, 0, 5}, {2, 3, 1, 6}, {3, 0, 2, 7},
                                 {4, 7, 5, 0}, {5, 4, 6, 1}, {6, 5, 7, 2}, {7, 6, 4, 3}};
      for (const auto& k : corners) corner(p[k[0]], p[k[1]], p[k[2]], p[k[3]]);
      break;
    }
    default:
      break;
  }
  return v;
}

inline double point_triangle_distance(const vec3& p, const vec3& a, const vec3& b, const vec3& c) {
  // Closest point on the triangle (Ericson's regions).
  const vec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return p.dist(a);
  const vec3 bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return p.dist(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return p.dist(a + ab * (d1 / (d1 - d3)));
  const vec3 cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return p.dist(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return p.dist(a + ac * (d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return p.dist(b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const double denom = 1.0 / (va + vb + vc);
  return p.dist(a + ab * (vb * denom) + ac * (vc * denom));
}

using face_key = std::array<int, 4>;
inline face_key key_of(const int* n, int k) {
  face_key f{n[0], n[1], n[2], k == 4 ? n[3] : -1};
  std::sort(f.begin(), f.begin() + k);
  return f;
}

}  // namespace detail

// The model the boundary distance is measured to: triangles as point triples.
struct model_triangles {
  std::vector<std::array<vec3, 3>> tris;
};

inline report check_file(const std::string& path, const model_triangles* model = nullptr) {
  using namespace detail;
  report r;
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) {
    r.error = df_last_error();
    return r;
  }
  const int n = df_first_element(h);
  std::vector<double> xyz(3 * static_cast<size_t>(std::max(n, 0)));
  if (n > 0 && df_read_nodes(h, 0, n, xyz.data()) != 0) {
    r.error = df_last_error();
    (void)df_close(h);
    return r;
  }
  for (int i = 0; i < n; ++i) r.nodes.emplace_back(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  std::map<face_key, int> volume_faces, shell_faces;
  std::map<std::pair<int, int>, int> shell_edges;
  std::set<int> shell_nodes;
  for (int s = 0; s < df_n_sections(h); ++s) {
    int first = 0, last = -1, type = -1;
    if (df_get_section(h, s, &first, &last, &type) != 0) break;
    const int k = df_sizeof_element(type);
    std::vector<int> rec(static_cast<size_t>(last - first + 1) * static_cast<size_t>(k + 1));
    if (last >= first && df_read_elements(h, first, last - first + 1, rec.data(), 0) != type) {
      r.error = df_last_error();
      (void)df_close(h);
      return r;
    }
    for (int e = 0; e <= last - first; ++e) {
      const int* x = rec.data() + static_cast<size_t>(e) * static_cast<size_t>(k + 1);
      ++r.count[type];
      const char* name = nullptr;
      if (df_family_name(h, x[0], &name) != 0 || !name) ++r.unnamed_family;
      const int* v = x + 1;
      vec3 p[8];
      for (int i = 0; i < k && i < 8; ++i) p[i] = r.nodes[static_cast<size_t>(v[i])];
      if (type == TRI_3 || type == QUAD_4) {
        if (name) ++r.shell_families[name];
        ++shell_faces[key_of(v, k)];
        for (int i = 0; i < k; ++i) {
          const int a = v[i], b = v[(i + 1) % k];
          ++shell_edges[{std::min(a, b), std::max(a, b)}];
          shell_nodes.insert(a);
        }
        continue;
      }
      // Feature points and bars carry no volume.
      if (element_type_dim(type) < 2) continue;
      if (name) r.volume_families.insert(name);
      bool positive = true;
      const double v6 = volume6(type, p, &positive);
      if (!positive || !(v6 > 0)) {
        ++r.non_positive;
        ++r.non_positive_of[type];
      }
      r.volume += v6 / 6.0;
      std::vector<std::vector<int>> faces;
      switch (type) {
        case TETRA_4: faces = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}}; break;
        case PYRA_5: faces = {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}; break;
        case PENTA_6: faces = {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}; break;
        case HEXA_8: faces = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}; break;
        default: break;
      }
      for (const auto& f : faces) {
        int nodes[4];
        for (size_t i = 0; i < f.size(); ++i) nodes[i] = v[f[i]];
        ++volume_faces[key_of(nodes, static_cast<int>(f.size()))];
      }
    }
  }
  // Nodes of hanging-node couplings: a face all of whose nodes are in one coupling is closed by
  // the finer faces on it.
  std::vector<std::set<int>> couplings;
  int n_couplings = 0;
  if (df_n_couplings(h, &n_couplings) == 0) {
    for (int c = 0; c < n_couplings; ++c) {
      int cd[2], fd[2];
      if (df_get_n_couplings(h, c, cd, fd) != 0) break;
      std::vector<int> a(static_cast<size_t>(cd[0] * cd[1])), b(static_cast<size_t>(fd[0] * fd[1]));
      if (df_get_coupling_coarse(h, c, a.data()) != 0 || df_get_coupling_fine(h, c, b.data()) != 0) break;
      std::set<int> all(a.begin(), a.end());
      all.insert(b.begin(), b.end());
      couplings.push_back(all);
    }
  }
  // Couplings of faces: each face they list, coarse or fine, is closed by the other side. The
  // fine faces must cover the coarse ones: same plane, same area.
  std::set<std::array<int, 4>> coupled_faces;
  int n_face_couplings = 0;
  if (df_n_unstruct_couplings(h, &n_face_couplings) == 0) {
    for (int c = 0; c < n_face_couplings; ++c) {
      int n[2] = {0, 0};
      std::vector<int> slots[2];
      bool ok = true;
      for (int side = 0; side < 2 && ok; ++side) {
        ok = df_get_unstruct_coupling_size(h, c, side, &n[side]) == 0 && n[side] > 0;
        if (ok) slots[side].resize(4 * static_cast<size_t>(n[side]));
        ok = ok && df_get_unstruct_coupling(h, c, side, slots[side].data()) == 0;
        for (size_t i = 0; ok && i < slots[side].size(); ++i)
          ok = slots[side][i] < static_cast<int>(r.nodes.size()) && (slots[side][i] >= 0 || (i % 4 == 3 && slots[side][i] == -1));
      }
      ++r.face_couplings;
      if (!ok) {
        ++r.bad_couplings;
        continue;
      }
      double area[2] = {0, 0};
      const int* first = slots[0].data();
      const vec3 a = r.nodes[static_cast<size_t>(first[0])];
      vec3 normal = (r.nodes[static_cast<size_t>(first[1])] - a).cross(r.nodes[static_cast<size_t>(first[2])] - a);
      normal = normal * (1.0 / std::max(normal.length(), 1e-300));
      double off_plane = 0, extent = 0;
      for (int side = 0; side < 2; ++side)
        for (int f = 0; f < n[side]; ++f) {
          const int* v = slots[side].data() + 4 * f;
          const int k = v[3] < 0 ? 3 : 4;
          coupled_faces.insert(key_of(v, k));
          vec3 sum;
          for (int i = 1; i + 1 < k; ++i)
            sum += (r.nodes[static_cast<size_t>(v[i])] - r.nodes[static_cast<size_t>(v[0])])
                       .cross(r.nodes[static_cast<size_t>(v[i + 1])] - r.nodes[static_cast<size_t>(v[0])]);
          area[side] += 0.5 * sum.length();
          for (int i = 0; i < k; ++i) {
            const vec3 d = r.nodes[static_cast<size_t>(v[i])] - a;
            off_plane = std::max(off_plane, std::fabs(d.dot(normal)));
            extent = std::max(extent, d.length());
          }
        }
      if (std::fabs(area[0] - area[1]) > 1e-9 * area[0] || off_plane > 1e-9 * extent) ++r.bad_couplings;
    }
  }
  (void)df_close(h);
  for (const auto& [key, uses] : volume_faces) {
    if (uses >= 2 || shell_faces.count(key) || coupled_faces.count(key)) continue;
    bool coupled = false;
    for (const auto& c : couplings) {
      bool all = true;
      for (int i = 0; i < 4 && all; ++i)
        if (key[static_cast<size_t>(i)] >= 0) all = c.count(key[static_cast<size_t>(i)]) != 0;
      if (all) {
        coupled = true;
        break;
      }
    }
    if (!coupled) ++r.open_faces;
  }
  for (const auto& [edge, uses] : shell_edges) {
    if (uses == 1) ++r.free_edges;
    if (uses > 2) ++r.crowded_edges;
  }
  if (model && !model->tris.empty()) {
    for (int v : shell_nodes) {
      double best = 1e300;
      for (const auto& t : model->tris) best = std::min(best, point_triangle_distance(r.nodes[static_cast<size_t>(v)], t[0], t[1], t[2]));
      r.boundary_distance = std::max(r.boundary_distance, best);
    }
  }
  r.read = true;
  return r;
}

// The file's bytes with the header's time stamp (bytes 4 to 7) blanked.
inline std::string bytes_but_time_stamp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  for (std::size_t i = 4; i < 8 && i < bytes.size(); ++i) bytes[i] = 0;
  return bytes;
}

inline bool same_but_time_stamp(const std::string& a, const std::string& b) {
  const std::string x = bytes_but_time_stamp(a);
  return !x.empty() && x == bytes_but_time_stamp(b);
}

}  // namespace gridbrick::mesh_check
