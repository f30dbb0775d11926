// The bars a split towards one apex keeps, measured as the solver measures its cells.
#include "cartesian/fitting/apex_split_bars.h"

#include <algorithm>
#include <cstdint>

#include "cartesian/fitting/solver_cell_measures.h"
#include "mesh/element_type.h"
#include "quality/face_geometry.h"

namespace gridbrick {

bool apex_pieces_within_bars(const vec3* corners, const int (*cycles)[4], const int* sizes, int n_cycles,
                             const bool* internal, const int (*pieces)[4], int n_pieces, const vec3& apex,
                             const bool* base_internal) {
  constexpr double k_determinant_bar = 0.001, k_orthogonality_bar = 65.0;
  // The element's own determinant: only the area vectors count.
  solver_cell whole;
  whole.n = std::min(n_cycles, 6);
  const int32_t order[4] = {0, 1, 2, 3};
  for (int c = 0; c < whole.n; ++c) {
    vec3 q[4];
    for (int i = 0; i < sizes[c]; ++i) q[i] = corners[cycles[c][i]];
    face_geometry(q, order, sizes[c], &whole.face_centre[c], &whole.face_area[c]);
  }
  const bool sound_before = solver_cell_determinant(whole, internal) >= k_determinant_bar;
  vec3 centre[12];
  for (int j = 0; j < n_pieces && j < 12; ++j) {
    const int* f = pieces[j];
    const bool tet = f[3] < 0;
    vec3 p[5];
    if (tet) {
      p[0] = corners[f[0]], p[1] = corners[f[2]], p[2] = corners[f[1]], p[3] = apex;
    } else {
      p[0] = corners[f[0]], p[1] = corners[f[3]], p[2] = corners[f[2]], p[3] = corners[f[1]], p[4] = apex;
    }
    solver_cell piece;
    measure_solver_cell(tet ? TETRA_4 : PYRA_5, p, piece);
    centre[j] = piece.centre;
    // Face 0 of either piece is its base; the sides meet other pieces.
    const bool inner[6] = {base_internal[j], true, true, true, true, true};
    if (sound_before && solver_cell_determinant(piece, inner) < k_determinant_bar) return false;
  }
  // The side between two pieces sharing an edge of their bases, one each way round.
  for (int j = 0; j < n_pieces && j < 12; ++j) {
    const int nj = pieces[j][3] < 0 ? 3 : 4;
    for (int i = 0; i < nj; ++i) {
      const int a = pieces[j][i], b = pieces[j][(i + 1) % nj];
      for (int m = j + 1; m < n_pieces && m < 12; ++m) {
        const int nm = pieces[m][3] < 0 ? 3 : 4;
        bool shared = false;
        for (int t = 0; t < nm && !shared; ++t) shared = pieces[m][t] == b && pieces[m][(t + 1) % nm] == a;
        if (!shared) continue;
        const vec3 mid = (corners[a] + corners[b] + apex) * (1.0 / 3);
        vec3 area = (corners[b] - corners[a]).cross(apex - corners[a]) * 0.5;
        if (area.dot(mid - centre[j]) < 0) area = area * -1.0;
        if (face_non_orthogonality(area, centre[j], centre[m]) > k_orthogonality_bar) return false;
      }
    }
  }
  return true;
}

}  // namespace gridbrick
