// Test helpers of the tetrahedral edits: a validity check of a store (incidences both ways,
// positive tetrahedra, no doubled tetrahedron), a snapshot that tells whether an edit left the
// mesh exactly as it was, and a comparison of two meshes edited alike.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick::test {

struct element_record {
  int type, number, id, extnum;
  std::vector<base_vertex*> nodes;  // as stored
  bool operator<(const element_record& o) const {
    return std::tie(type, nodes, number, id, extnum) < std::tie(o.type, o.nodes, o.number, o.id, o.extnum);
  }
  bool operator==(const element_record& o) const {
    return std::tie(type, nodes, number, id, extnum) == std::tie(o.type, o.nodes, o.number, o.id, o.extnum);
  }
};

inline std::vector<element*> elements_of(unstruct_mesh& m, int type) {
  std::vector<element*> out;
  (void)m.enumerate_elements(type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &out);
  return out;
}

inline std::vector<element_record> snapshot(unstruct_mesh& m) {
  std::vector<element_record> out;
  for (int type : {BAR_2, TETRA_4, TRI_3, QUAD_4, PENTA_6, PYRA_5, HEXA_8})
    for (element* e : elements_of(m, type)) {
      element_record r{type, e->number(), e->id(), e->extnum(), {}};
      for (int i = 0; i < e->n_verts(); ++i) r.nodes.push_back(e->vert(i));
      out.push_back(r);
    }
  std::sort(out.begin(), out.end());
  return out;
}

inline double signed_volume6(base_vertex* const* n) {
  vec3 p[4];
  for (int i = 0; i < 4; ++i) n[i]->get_double(p[i]);
  return orient3d(p[0], p[1], p[2], p[3]);
}
inline double signed_volume6(const element* t) {
  base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
  return signed_volume6(n);
}

// Empty when valid, else what is wrong.
inline std::string validity(unstruct_mesh& m, const std::vector<base_vertex*>& verts) {
  std::size_t slots = 0;
  for (int type : {BAR_2, TETRA_4, TRI_3, QUAD_4, PENTA_6, PYRA_5, HEXA_8})
    for (element* e : elements_of(m, type)) {
      slots += std::size_t(e->n_verts());
      for (int i = 0; i < e->n_verts(); ++i) {
        bool found = false;
        element* f;
        for (int j = vertex_incidence_first(e->vert(i), f); f; j = vertex_incidence_next(f, j))
          found |= f == e && j == i;
        if (!found) return "element missing from a node's incidence list";
      }
      if (type == TETRA_4) {
        if (signed_volume6(e) <= 0) return "tetrahedron not positive";
        if (find_duplicate_tetra(e->vert(0), e->vert(1), e->vert(2), e->vert(3), e)) return "doubled tetrahedron";
      }
    }
  std::size_t listed = 0;
  for (base_vertex* v : verts) {
    element* f;
    for (int j = vertex_incidence_first(v, f); f; j = vertex_incidence_next(f, j)) {
      if (f->vert(j) != v) return "incidence entry names another node";
      ++listed;
    }
  }
  if (listed != slots) return "incidence lists hold elements that are not in the mesh";
  return "";
}

inline double tetra_volume(unstruct_mesh& m) {
  double v = 0;
  for (element* e : elements_of(m, TETRA_4)) v += signed_volume6(e) / 6;
  return v;
}

// Each tetrahedron and triangle as its type and its nodes' positions in order, sorted: two meshes
// built alike and edited alike give the same list, whatever their addresses.
inline std::vector<std::pair<int, std::vector<std::array<double, 3>>>> element_positions(unstruct_mesh& m) {
  std::vector<std::pair<int, std::vector<std::array<double, 3>>>> out;
  for (int type : {TETRA_4, TRI_3})
    for (element* e : elements_of(m, type)) {
      std::vector<std::array<double, 3>> nodes;
      for (int i = 0; i < e->n_verts(); ++i) {
        vec3 p;
        e->vert(i)->get_double(p);
        nodes.push_back({p[0], p[1], p[2]});
      }
      out.emplace_back(type, nodes);
    }
  std::sort(out.begin(), out.end());
  return out;
}

// The default tetrahedron rating behind a pointer of another value: an edit given it rates every
// tetrahedron through the ops, never taking a shape it computed itself for the rating.
inline double rating_by_call(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  return vertex_tet_quality(a, b, c, d);
}

}  // namespace gridbrick::test
