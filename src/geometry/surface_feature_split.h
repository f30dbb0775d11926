// Cutting a triangulated surface into pieces along its feature edges (the edges where its
// triangles meet at an angle sharper than the feature angle).
#pragma once

namespace gridbrick {

struct edge_key;
class edge_table;

// The crossing rule of the cut: 1 when the two triangles at the edge stay in one piece (they meet
// at no feature angle); data is the angle test of the surface.
[[nodiscard]] int feature_edge_test(const edge_key& e, void* data, const edge_table& table);

// Replaces the triangulated surface by its pieces between feature edges of the angle (radians);
// with keep the surface stays beside them; a negative family means the surface's. The number of
// pieces added (0: the surface is one piece, or not triangulated).
int split_surface_at_features(int surface_id, int family, int keep, float angle, float tol);

}  // namespace gridbrick
