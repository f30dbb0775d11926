// The measures a finite-volume solver's mesh check takes of one volume element and its faces, on
// the live mesh: face centres and area vectors from the triangles about a face's middle, the cell
// centre and volume from the faces' pyramids, the non-orthogonality of a face between two cell
// centres, the cell determinant, and the face-centre tetrahedra and twist. For moves that must not
// spoil what the check reports; the audit of a written mesh is the quality module's.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class element;

// The faces of a volume element type as cycles of its corners whose normal points out of an
// element with positive corners.
struct element_face_cycles {
  int n = 0;
  int size[6] = {};
  int v[6][4] = {};
};
// For TETRA_4, PYRA_5, PENTA_6 and HEXA_8; no faces for any other type.
[[nodiscard]] const element_face_cycles& element_faces(int type);

// One element as the solver sees it.
struct solver_cell {
  int n = 0;  // faces
  vec3 face_centre[6], face_area[6];  // the area vectors point out of the cell
  vec3 centre;
  double volume = 0.0;
};
// With corners p in the element's order.
void measure_solver_cell(int type, const vec3* p, solver_cell& out);
void measure_solver_cell(const element* e, solver_cell& out);
// The same in two steps, for a cell only some of whose faces change: face k's centre and area
// into out, then the centre and volume of out from its n faces.
void measure_solver_face(int type, const vec3* p, int k, solver_cell& out);
void finish_solver_cell(solver_cell& out);

// The volume element other than e with every corner of e's face k, or null (a boundary face, or
// one a coupling joins to finer faces).
[[nodiscard]] element* element_across_face(const element* e, int k);

// Degrees between a face's area vector (out of the cell with centre `own`) and the way from `own`
// to the centre across it; 180 when either has no length.
[[nodiscard]] double face_non_orthogonality(const vec3& area, const vec3& own, const vec3& across);
// Its cosine, without the arc cosine (-1 when either has no length): for tests against a bar.
[[nodiscard]] double face_orthogonality_cosine(const vec3& area, const vec3& own, const vec3& across);

// The skewness of face k of a cell with corners p: how far the face's centre lies from where the
// line between the cell's centre and the centre across meets the face, over the larger of a fifth
// of that line's length and the face's reach that way from its centre.
// With off, also the way from where the line meets the face to the face's centre.
[[nodiscard]] double face_skewness(int type, const vec3* p, const solver_cell& c, int k, const vec3& across,
                                   vec3* off = nullptr);
// The same of a face on the boundary, with nothing across: against the line from the cell's
// centre along the face's normal, over the larger of 0.4 of its length and the face's reach.
[[nodiscard]] double boundary_face_skewness(int type, const vec3* p, const solver_cell& c, int k,
                                            vec3* off = nullptr);

// The determinant of the sum of S S^T over the faces marked internal (S over their mean length),
// an eighth of it: 1 for a hexahedron inside the mesh, 0 for a cell whose internal faces lie in
// one plane's normals.
[[nodiscard]] double solver_cell_determinant(const solver_cell& c, const bool* internal);

// The least tetrahedron (six times its volume) each face edge makes with the face's centre and the
// cell's, the least cosine between a four-sided face's normal and its triangles' about its centre
// (1 when the element has none), and the sine of the largest angle a face corner turns against
// the face's normal (0 when none does, or by less than 10 degrees).
struct face_decomposition {
  double least_tet = 0.0;
  double least_twist = 1.0;
  double most_concave_sine = 0.0;
};
[[nodiscard]] face_decomposition decompose_faces(int type, const vec3* p, const solver_cell& c);

}  // namespace gridbrick
