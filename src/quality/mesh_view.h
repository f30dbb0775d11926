// mesh_view: a mesh as plain arrays, the way an unstructured domain file holds it (nodes, runs of
// elements of one type with their families, family names, hanging-node coupling records), so one
// audit judges a file read back and the mesher's mesh in memory alike. Builders from a domain
// file and from an unstruct_mesh.
#pragma once

#include <string>
#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

class unstruct_mesh;

struct mesh_view {
  // One run of elements of one type, in file order; `nodes` holds element_type_nodes(type) node
  // positions per element in the file's corner order (cyclic quadrilateral faces).
  struct section {
    int type = 0;
    std::vector<int> nodes;
    std::vector<int> family;  // one family number (pid) per element
    [[nodiscard]] long size() const { return static_cast<long>(family.size()); }
  };
  struct family_name {
    int pid = 0;
    std::string name;
  };

  std::vector<vec3> nodes;
  std::vector<section> sections;
  std::vector<family_name> families;
  // Structured couplings, one record after the other: ci cj fi fj, then the ci x cj coarse and the
  // fi x fj fine node positions, grid node (i, j) at i + n_i * j.
  std::vector<int> couplings;
  // Couplings of faces, one record after the other: n0 n1, then n0 faces of side 0 and n1 faces
  // of side 1, four node slots each (-1 in the fourth slot of a triangle).
  std::vector<int> unstruct_couplings;

  [[nodiscard]] long n_elements() const;
  // The name of a family number, null when the view names none.
  const char* family(int pid) const;
};

// Reads an unstructured domain file into the view: 0, or 1 with the reason in *error.
[[nodiscard]] int mesh_view_from_domain_file(const char* path, mesh_view& out, std::string* error);

// The mesh as the domain-file writer would write it (the same node and element order, corner
// order, families and coupling records). Numbers the mesh's vertices as the writer does (their
// number field is left set to their position). 0, or 1 with the reason in *error. The elements'
// node lists are filled on up to threads workers (the same view at any count).
[[nodiscard]] int mesh_view_from_mesh(unstruct_mesh& mesh, mesh_view& out, std::string* error, int threads = 1);

}  // namespace gridbrick
