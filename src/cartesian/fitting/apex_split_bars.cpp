// The bars a local edit of a valid element keeps, measured as the solver measures its cells.
#include "cartesian/fitting/apex_split_bars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cartesian/fitting/solver_cell_measures.h"
#include "mesh/element_type.h"

namespace gridbrick {

// Tests whether cutting an element into pieces towards one apex leaves acceptable cells, and
// measures single cells so that a face can be judged against the centre across it. The split test
// builds a piece by walking its outward face cycle backwards, so the base winds towards an apex
// inside the element, and compares neighbouring pieces only once their centres and volumes are
// known. measure_cell has to fill a measured_cell before the per-face functions are called, since
// they work from its stored corners, centres and areas.
int apex_piece_corners(const vec3* corners, const int* f, const vec3& apex, vec3* p) {
  if (f[3] < 0) {
    p[0] = corners[f[0]], p[1] = corners[f[2]], p[2] = corners[f[1]], p[3] = apex;
    return TETRA_4;
  }
  p[0] = corners[f[0]], p[1] = corners[f[3]], p[2] = corners[f[2]], p[3] = corners[f[1]], p[4] = apex;
  return PYRA_5;
}

bool apex_pieces_within_bars(const vec3* corners, const int (*pieces)[4], int n_pieces, const vec3& apex,
                             const bool* base_internal) {
  constexpr double k_determinant_bar = 0.001, k_orthogonality_bar = 65.0, k_weight_bar = 0.05, k_ratio_bar = 0.01;
  vec3 centre[12];
  double volume[12] = {};
  for (int j = 0; j < n_pieces && j < 12; ++j) {
    vec3 p[5];
    const int kind = apex_piece_corners(corners, pieces[j], apex, p);
    solver_cell piece;
    measure_solver_cell(kind, p, piece);
    centre[j] = piece.centre;
    // Face 0 of either piece is its base; the sides meet other pieces.
    const bool inner[6] = {base_internal[j], true, true, true, true, true};
    volume[j] = piece.volume;
    if (solver_cell_determinant(piece, inner) < k_determinant_bar) return false;
  }
  // The side between two pieces sharing an edge of their bases, one each way round.
  for (int j = 0; j < n_pieces && j < 12; ++j) {
    const int nj = pieces[j][3] < 0 ? 3 : 4;
    for (int i = 0; i < nj; ++i) {
      const int a = pieces[j][i], b = pieces[j][(i + 1) % nj];
      for (int m = j + 1; m < n_pieces && m < 12; ++m) {
        const int nm = pieces[m][3] < 0 ? 3 : 4;
        bool shared = false;
        // Outward cycles run a common edge in opposite directions: base (0, 1, 2) has 0 to 1, its
        // neighbour (1, 0, 3) has 1 to 0. With m starting past j, a pair is met once per common
        // edge.
        for (int t = 0; t < nm && !shared; ++t) shared = pieces[m][t] == b && pieces[m][(t + 1) % nm] == a;
        if (!shared) continue;
        const vec3 mid = (corners[a] + corners[b] + apex) * (1.0 / 3);
        vec3 area = (corners[b] - corners[a]).cross(apex - corners[a]) * 0.5;
        // The winding of a, b, apex does not settle the sign, so the area is turned to point out
        // of piece j, towards m.
        if (area.dot(mid - centre[j]) < 0) area = area * -1.0;
        if (face_non_orthogonality(area, centre[j], centre[m]) > k_orthogonality_bar) return false;
        const double own = std::fabs(area.dot(mid - centre[j])), other = std::fabs(area.dot(centre[m] - mid));
        // Written as a negated >= so that a NaN fails too. Distances 1 and 30 give 1 against 0.05
        // * 31 = 1.55 and are refused.
        if (!(std::min(own, other) >= k_weight_bar * (own + other))) return false;
        // A negative volume on either side fails here as well; volumes 1 and 150 fail, as 1 is
        // below 1.5.
        if (!(std::min(volume[j], volume[m]) >= k_ratio_bar * std::max(volume[j], volume[m]))) return false;
      }
    }
  }
  return true;
}

face_nodes_key face_key_of(const int* nodes, int n) {
  // Only the first m entries are filled and sorted, so a triangle's -1 stays last: nodes 7, 2, 5
  // give {2, 5, 7, -1}.
  face_nodes_key key{-1, -1, -1, -1};
  const int m = std::min(n, 4);
  for (int i = 0; i < m; ++i) key[size_t(i)] = nodes[i];
  // Sorted by hand: four numbers at most.
  for (int i = 1; i < m; ++i)
    for (int j = i; j > 0 && key[size_t(j - 1)] > key[size_t(j)]; --j) std::swap(key[size_t(j - 1)], key[size_t(j)]);
  return key;
}

namespace {

solver_cell as_solver_cell(const measured_cell& c) {
  solver_cell s;
  s.n = c.n;
  for (int k = 0; k < c.n; ++k) s.face_centre[k] = c.face_centre[k], s.face_area[k] = c.face_area[k];
  s.centre = c.centre;
  s.volume = c.volume;
  return s;
}

}  // namespace

void measure_cell(int type, const vec3* p, const int* nodes, measured_cell& out) {
  const element_face_cycles& f = element_faces(type);
  out.type = type;
  out.n = f.n;
  // The measures read a hexahedron's corners bit-coded; the file has them face by face.
  const int n = type == HEXA_8 ? 8 : type == PENTA_6 ? 6 : type == PYRA_5 ? 5 : 4;
  int at[8];
  for (int i = 0; i < n; ++i) at[i] = i;
  // From here at[] leads from a corner in the measures' order to its place in the file: corner 2
  // is file corner 3. Positions and node numbers must both go through it, or keys and geometry
  // would describe different faces.
  if (type == HEXA_8) std::swap(at[2], at[3]), std::swap(at[6], at[7]);
  for (int i = 0; i < n; ++i) out.corner[i] = p[at[i]];
  solver_cell s;
  measure_solver_cell(type, out.corner, s);
  out.centre = s.centre;
  out.volume = s.volume;
  for (int k = 0; k < f.n; ++k) {
    int face[4];
    for (int i = 0; i < f.size[k]; ++i) face[i] = nodes[at[f.v[k][i]]];
    out.key[k] = face_key_of(face, f.size[k]);
    // Relies on measure_solver_cell numbering its faces as element_faces does; key, centre and
    // area of face k belong together.
    out.face_centre[k] = s.face_centre[k];
    out.face_area[k] = s.face_area[k];
  }
}

double face_angle_to(const measured_cell& c, int k, const vec3& across) {
  return face_non_orthogonality(c.face_area[k], c.centre, across);
}

double face_skewness_to(const measured_cell& c, int k, const vec3& across) {
  return face_skewness(c.type, c.corner, as_solver_cell(c), k, across);
}

double face_weight_to(const measured_cell& c, int k, const vec3& across) {
  const vec3& s = c.face_area[k];
  // Both distances carry the area's length as a factor, which cancels in the ratio: area 2 with
  // distances 1 and 3 gives 2 / (2 + 6) = 0.25. A zero sum answers 0, the worst weight.
  const double own = std::fabs(s.dot(c.face_centre[k] - c.centre)), other = std::fabs(s.dot(across - c.face_centre[k]));
  return own + other > 0 ? std::min(own, other) / (own + other) : 0.0;
}

double cell_determinant_of(const measured_cell& c, const bool* internal) {
  return solver_cell_determinant(as_solver_cell(c), internal);
}

double wall_face_skewness(const measured_cell& c, int k) {
  return boundary_face_skewness(c.type, c.corner, as_solver_cell(c), k);
}

}  // namespace gridbrick
