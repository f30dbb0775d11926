// Reads a written domain file back and judges it with the mesh audit, for the end-to-end tests
// of the meshing modes: element counts by type, non-positive elements, elements of unnamed
// families, open faces, stale couplings, orphan shells, unused nodes, the shells as an envelope
// (free, crowded and misoriented edges, crossings), the total volume, and the largest distance of
// a boundary node from the model's triangles. Also the triangulated surfaces of a written model
// (a -geowrap output) judged the same way as an envelope, and the byte comparison of two files but
// for the header's time stamp.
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
#include "mesh/element_type.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "models/triangle_domain_file.h"

namespace gridbrick::mesh_check {

struct report {
  bool read = false;
  std::string error;
  std::map<int, int> count;  // by element type
  int non_positive = 0;
  std::map<int, int> non_positive_of;  // by element type
  int unnamed_family = 0;
  int open_faces = 0;   // volume faces on one volume element, no shell, no coupling naming all their nodes
  int face_couplings = 0;  // couplings of faces (coarse faces against the finer ones on them)
  int bad_couplings = 0;   // couplings naming no node or whose fine faces do not cover their coarse ones
  int free_edges = 0;   // shell edges on one shell
  int crowded_edges = 0;  // shell edges on more than two shells
  int misoriented_edges = 0;  // shell edges that both their shells run the same way
  int self_intersections = 0;  // pairs of shells that cross
  double enclosed_volume = 0;  // of the shells, signed: positive when their normals point out
  double volume = 0;
  double boundary_distance = 0;  // largest, over the nodes of shells, to the model
  std::set<std::string> volume_families;
  std::map<std::string, int> shell_families;  // shells by family name
  std::vector<vec3> nodes;
  mesh_audit audit;                   // everything the audit found (envelope checks included)
  std::vector<std::string> failures;  // the audit's failed checks, envelope checks left out
  [[nodiscard]] int of(int type) const {
    auto it = count.find(type);
    return it == count.end() ? 0 : it->second;
  }
};

namespace detail {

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

}  // namespace detail

// The model the boundary distance is measured to: triangles as point triples.
struct model_triangles {
  std::vector<std::array<vec3, 3>> tris;
};

inline report check_file(const std::string& path, const model_triangles* model = nullptr) {
  report r;
  mesh_view view;
  if (mesh_view_from_domain_file(path.c_str(), view, &r.error) != 0) return r;
  audit_options options;
  options.envelope = true;
  r.audit = audit_mesh(view, options);
  const mesh_audit& a = r.audit;
  for (int t = 0; t < N_ELEMENT_TYPES; ++t)
    if (a.by_type[t]) r.count[t] = static_cast<int>(a.by_type[t]);
  for (int t = 0; t < N_ELEMENT_TYPES; ++t)
    if (a.non_positive_by_type[t]) r.non_positive_of[t] = static_cast<int>(a.non_positive_by_type[t]);
  r.non_positive = static_cast<int>(a.non_positive.n);
  r.unnamed_family = static_cast<int>(a.unnamed_family.n);
  // Faces whose nodes a coupling names count as closed here, as this checker always had it;
  // the audit itself calls them open when the coupling does not hold (a.open_on_couplings).
  r.open_faces = static_cast<int>(a.open_faces.n - a.open_on_couplings.n + a.hanging_faces.n);
  r.face_couplings = static_cast<int>(a.n_unstruct_couplings);
  r.bad_couplings = static_cast<int>(a.coupling_nodes.n + a.stale_couplings.n);
  r.free_edges = static_cast<int>(a.free_edges.n);
  r.crowded_edges = static_cast<int>(a.crowded_edges.n);
  r.misoriented_edges = static_cast<int>(a.misoriented_edges.n);
  r.self_intersections = static_cast<int>(a.self_intersections.n);
  r.enclosed_volume = a.enclosed_volume;
  r.volume = a.volume;
  for (const family_volume& f : a.family_volumes)
    if (!f.name.empty()) r.volume_families.insert(f.name);
  std::set<int> shell_nodes;
  for (const mesh_view::section& s : view.sections) {
    if (element_type_dim(s.type) != 2) continue;
    const int k = element_type_nodes(s.type);
    for (long e = 0; e < s.size(); ++e) {
      if (const char* name = view.family(s.family[static_cast<std::size_t>(e)])) ++r.shell_families[name];
      for (int i = 0; i < k; ++i) {
        const int v = s.nodes[static_cast<std::size_t>(e * k + i)];
        if (v >= 0 && v < static_cast<int>(view.nodes.size())) shell_nodes.insert(v);
      }
    }
  }
  r.nodes = std::move(view.nodes);
  for (const std::string& f : audit_failures(a))
    if (f != "free_edges" && f != "crowded_edges" && f != "misoriented_edges" && f != "degenerate_shells" &&
        f != "self_intersections" && f != "inward_envelope")
      r.failures.push_back(f);
  if (model && !model->tris.empty()) {
    for (int v : shell_nodes) {
      double best = 1e300;
      for (const auto& t : model->tris)
        best = std::min(best, detail::point_triangle_distance(r.nodes[static_cast<size_t>(v)], t[0], t[1], t[2]));
      r.boundary_distance = std::max(r.boundary_distance, best);
    }
  }
  r.read = true;
  return r;
}

// The triangulated surfaces of a model file (define_surface ... then unstruct_mesh n_points P
// n_triangles T, P point lines and T triangle lines), points of equal coordinates one node, as a
// domain file of shells at scratch, judged by check_file: an envelope's edges each on two faces,
// no crossings. read is false when the model holds no such surface or a line does not read.
inline report check_model_envelope(const std::string& model, const std::string& scratch) {
  report r;
  std::ifstream in(model);
  std::vector<double> xyz;
  std::vector<int> tri, family;
  std::map<std::array<double, 3>, int> node_of;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string tag, key;
    if (!(w >> tag) || tag != "unstruct_mesh") continue;
    long np = -1, nt = -1;
    while (w >> key) {
      if (key == "n_points") w >> np;
      if (key == "n_triangles") w >> nt;
    }
    std::vector<int> nodes;
    for (long i = 0; i < np; ++i) {
      std::array<double, 3> x;
      if (!(in >> x[0] >> x[1] >> x[2])) {
        r.error = "a point of " + model + " does not read";
        return r;
      }
      const auto [it, fresh] = node_of.emplace(x, static_cast<int>(xyz.size() / 3));
      if (fresh) xyz.insert(xyz.end(), x.begin(), x.end());
      nodes.push_back(it->second);
    }
    for (long t = 0; t < nt; ++t) {
      long a, b, c;
      if (!(in >> a >> b >> c) || a < 0 || b < 0 || c < 0 || a >= np || b >= np || c >= np) {
        r.error = "a triangle of " + model + " does not read";
        return r;
      }
      tri.insert(tri.end(), {nodes[size_t(a)], nodes[size_t(b)], nodes[size_t(c)]});
      family.push_back(1);
    }
  }
  if (family.empty()) {
    r.error = model + " holds no triangulated surface";
    return r;
  }
  if (bench_models::write_triangle_domain_file(scratch.c_str(), xyz, tri, family, {"ENVELOPE"}) != 0) {
    r.error = "cannot write " + scratch;
    return r;
  }
  return check_file(scratch);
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
