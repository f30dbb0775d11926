// The element drawer: breaks an element into lines and polygons for the graphics primitives,
// which are empty in this program, so drawing has no visible effect. Positions come in node
// order except that quadrilaterals and hexahedra take their corners cyclically.
#pragma once

namespace gridbrick {

void draw_element(int type, const float* positions, int filled);
void draw_element_shrink(int type, const float* positions, int filled, int shrink);
void draw_element_double(int type, const double* positions, int filled);
void draw_element_nodes(int type, const double* const* positions, int filled);
void draw_element_dispatch(int type, const float* positions, int filled, int style, int shrink);

// Moves each of the n positions toward their centroid: p' = 0.9 p + 0.1 c.
void shrink_positions(int n, float* positions);
void shrink_positions_double(int n, double* positions);

// Number of primitives (lines and polygons) the last dispatch handed to the graphics layer, and
// the type and positions it was given (what a graphics back end would have drawn).
[[nodiscard]] int draw_primitive_count();
[[nodiscard]] int draw_last_type();
const float* draw_last_positions();

}  // namespace gridbrick
