// The mesh audit: judges a mesh given as a mesh_view. Validity (non-positive elements by the
// exact corner predicates, faces turned against their element's centre as the solver takes both,
// open and over-shared faces, faces whose two elements lie on one side, boundary faces lying on one
// another (a slit of zero thickness),
// coupling records naming no node, stale couplings, orphan shells, unused nodes, unnamed
// families, per-family volumes); envelopes (edges on exactly two faces, consistent orientation,
// outward normals, no self-intersection); and the quality measures a finite-volume solver's mesh
// check reports, on the polyhedral mesh with the hanging nodes joined, counted against the bars of
// a hex-dominant CFD mesh. Every check counts what fails and keeps the first few numbers.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "mesh/element_facts.h"
#include "quality/mesh_view.h"

namespace gridbrick {

// One check: how many items fail it and the lowest few of their numbers (element positions in
// file order counted from 0 over all sections, node positions, or coupling numbers: the
// structured records first, then the couplings of faces), each number once.
struct audit_count {
  long n = 0;
  std::vector<long> first;
  void add(long item, int keep);
};

// One quality measure: the worst value over the faces or cells it is taken on, how many are past
// the bar and the first few of those (face measures name the element owning the face).
struct quality_measure {
  double worst = 0;
  double bar = 0;
  long n_taken = 0;
  audit_count past;
};

struct family_volume {
  int pid = 0;
  std::string name;  // empty when the view names no such family
  double volume = 0;
  long elements = 0;
};

struct audit_options {
  bool envelope = false;  // judge the shells as a closed envelope
  bool quality = false;   // the solver's quality measures
  bool outward = false;   // a wall shell turned into its one volume element fails the mesh
  int keep = 5;           // numbers kept per check
  // Workers for the per-element measures (volumes, corner signs, face pyramids); the audit reads
  // the same at any count.
  int threads = 1;
};

struct mesh_audit {
  // What the mesh holds.
  long n_nodes = 0;
  long n_elements = 0;
  long by_type[25] = {};
  long n_volume = 0;  // tetrahedra, pyramids, prisms, hexahedra (any order)
  long n_shells = 0;  // triangles and quadrilaterals
  long n_couplings = 0;
  long n_unstruct_couplings = 0;

  // Validity. Open faces that a level step leaves unjoined are counted apart from the rest.
  audit_count bad_element_nodes;  // elements naming a node outside the mesh
  audit_count non_positive;       // non-positive signed volume or a corner tetrahedron not positive
  long non_positive_by_type[25] = {};
  // Of the positive elements, those whose volume is negligible against their size cubed: collapsed
  // onto a face, an edge or a point, though the exact signs say positive.
  audit_count collapsed;
  audit_count open_faces;         // elements with a face on no other element, shell or coupling
  audit_count hanging_faces;      // of such faces, those of a level step left unjoined (no coupling)
  audit_count open_on_couplings;  // of the open faces, those whose nodes one coupling record names
  audit_count overshared_faces;   // elements with a face on three or more volume elements
  audit_count same_side_faces;    // elements sharing a face that both run the same way round
  // Elements with a boundary face (on no second element by its nodes) whose corners lie at the
  // corners of another such face: a slit of zero thickness between two elements, or two in one place.
  audit_count coincident_faces;
  audit_count coupling_nodes;     // couplings naming node -1 or a node outside the mesh
  audit_count stale_couplings;    // couplings whose fine faces do not cover their coarse faces
  audit_count orphan_shells;      // shells of a volume mesh on no volume element and no coupling
  audit_count unused_nodes;       // nodes on no element of the mesh's highest dimension
  audit_count unnamed_family;     // elements whose family has no name
  // Elements with a face whose pyramid to the element's centre is not positive, as the solver
  // takes both (the face split about its centre, the cell the polyhedron with its hanging nodes
  // joined): a face turned against its own cell, though every corner tetrahedron is positive.
  audit_count negative_face_pyramids;
  // Shells on the face of exactly one volume element whose normal points into it (counted always;
  // a failure when the outward option is set).
  audit_count inward_shells;
  bool outward_checked = false;
  double volume = 0;              // of the volume elements
  std::vector<family_volume> family_volumes;  // by family number, volume elements only

  // Envelope (the shells), when asked.
  bool envelope_checked = false;
  audit_count free_edges;          // shells with an edge on no other shell
  audit_count crowded_edges;       // shells with an edge on three or more shells
  audit_count misoriented_edges;   // shells with an edge that a neighbour runs the same way
  audit_count degenerate_shells;   // zero-area shells (collinear corners)
  audit_count self_intersections;  // pairs of shells that cross (both numbers kept per pair)
  double enclosed_volume = 0;      // signed: positive when the normals point out

  // Quality of the joined polyhedral mesh, when asked.
  bool quality_checked = false;
  long n_cells = 0, n_faces = 0, n_internal_faces = 0;
  quality_measure non_orthogonality;  // degrees, internal faces; worst is the largest
  quality_measure internal_skewness;  // internal faces; largest
  quality_measure boundary_skewness;  // boundary faces; largest
  quality_measure concave_corner;     // degrees a face corner turns against the face; largest
  quality_measure cell_volume;        // smallest
  quality_measure face_pyramids;      // smallest pyramid volume of a face with a cell centre
  quality_measure face_tets;          // smallest tetrahedron (face centre decomposition) volume
  quality_measure face_twist;         // smallest cosine of a face triangle's normal to the face's
  quality_measure cell_determinant;   // smallest; 1 for a hexahedron inside the mesh, 1/8 in a corner
  quality_measure face_weight;        // smallest
  quality_measure volume_ratio;       // smallest
  quality_measure aspect_ratio;       // largest
  quality_measure cell_openness;      // largest of |sum of face areas| over the areas, per cell
  long joined_faces = 0;              // coarse faces replaced by their fine faces
  long split_faces = 0;               // faces given hanging nodes in their edges
};

// Six times the signed volume of a volume element of that kind with corners p in file order (by
// its face-centre and cell-centre tetrahedra), and whether every corner tetrahedron is positive by
// the exact predicate: the audit's test of a non-positive element.
double element_volume6(const vec3* p, int kind, bool* corners_positive);

// The least of a volume element's face pyramids (a third of the face's area vector, from the
// triangles about its centre, dotted with the way from the element's centre to the face's), on its
// own faces with corners p in file order, the centre taken as the solver takes it: not positive
// when a face is turned against the element. The audit's test on an element no coupling joins.
[[nodiscard]] double element_least_face_pyramid(const vec3* p, int kind);
// The least of the tetrahedra each edge of a face makes with the face's centre and that centre
// (the solver's face-centre decomposition of the element), on the same faces.
[[nodiscard]] double element_least_face_tet(const vec3* p, int kind);

// The share of its size cubed (its largest corner-to-corner distance) below which the volume of a
// positive volume element counts as collapsed. Rounding leaves a flattened element
// a positive volume of any tiny size (1e-20 or 1e-28 of its size cubed); a sound element, however
// thin a layer cell, stays many orders of magnitude above the share.
constexpr double k_collapsed_share = 1e-12;
// Whether an element of that kind with corners p (file order) and six times the signed volume v6 is
// collapsed by that measure.
[[nodiscard]] bool element_collapsed(const vec3* p, int kind, double v6);

// Runs the audit; never throws for a bad mesh (that is what it reports), only for lack of memory.
[[nodiscard]] mesh_audit audit_mesh(const mesh_view& view, const audit_options& options);

// The validity checks in the order they are reported: each one's key, its count, what it counts
// (for a message: "3 <what> (<items> 1, 2, 5)") and what the numbers listed are. Hanging faces are
// open faces counted apart too: a message that lists the open faces leaves them out.
struct audit_check {
  const char* name;
  audit_count mesh_audit::*count;
  const char* what;
  const char* items;
  bool within_open_faces = false;
};
[[nodiscard]] std::span<const audit_check> audit_validity_checks();

// The failed validity (and, when checked, envelope) checks by name, empty for a valid mesh.
[[nodiscard]] std::vector<std::string> audit_failures(const mesh_audit& a);
// The quality measures past their bars, by name.
[[nodiscard]] std::vector<std::string> quality_failures(const mesh_audit& a);

// Prints the counts and measures as key=value lines (key.first=a,b,c for the first numbers).
void print_audit(const mesh_audit& a, FILE* out);

}  // namespace gridbrick
