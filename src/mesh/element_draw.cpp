// Element drawing onto empty graphics primitives; the geometry of the breakdown is kept so that
// a graphics back end can be put behind it.
#include "mesh/element_draw.h"

#include "mesh/element_type.h"

namespace gridbrick {

namespace {

// Breaks an element into line segments and polygons for three empty primitive functions, so what
// remains of a draw is the record kept here: a primitive count, a type and the positions. The draw
// entry points lead to draw_element_dispatch, the double versions after narrowing to float.
// Dispatch resets the count, copies the positions and picks the node tables for the type. The
// record is plain global state describing one draw at a time, so read it before the next draw
// starts.
int g_primitives = 0;
int g_last_type = 0;
// Room for 27 nodes of three floats, the largest element dispatch accepts. A smaller element
// overwrites just the front, so entries past its own nodes still hold an earlier draw.
float g_last_positions[3 * 27];

// The graphics primitives of this program: nothing is drawn.
void prim_begin(int /*polygon*/) { ++g_primitives; }
void prim_vertex(const float* /*p*/) {}
void prim_end() {}

void draw_line(const float* pos, int a, int b) {
  prim_begin(0);
  prim_vertex(pos + 3 * a);
  prim_vertex(pos + 3 * b);
  prim_end();
}

// A polygon of the given nodes; shrunk on its own when asked.
void draw_polygon(const float* pos, const int* idx, int n, int shrink) {
  // The nodes are gathered into a copy so that shrinking moves this polygon alone and leaves pos
  // intact for other faces using the same nodes. The buffer holds nine nodes; the largest polygon
  // passed in is the eight-node ring.
  float local[3 * 9];
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) local[3 * i + c] = pos[3 * idx[i] + c];
  if (shrink) shrink_positions(n, local);
  prim_begin(1);
  for (int i = 0; i < n; ++i) prim_vertex(local + 3 * i);
  prim_end();
}

// Rows have four entries and a triangle pads the last with 0; sizes[f] keeps that padding from
// being drawn as a corner.
void draw_faces(const float* pos, const int (*faces)[4], const int* sizes, int nf, int shrink) {
  for (int f = 0; f < nf; ++f) draw_polygon(pos, faces[f], sizes[f], shrink);
}

}  // namespace

int draw_primitive_count() { return g_primitives; }
int draw_last_type() { return g_last_type; }
const float* draw_last_positions() { return g_last_positions; }

void shrink_positions(int n, float* p) {
  if (n <= 0) return;
  float c[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += p[3 * i + k];
  for (int k = 0; k < 3; ++k) c[k] /= float(n);
  // The centroid is finished before the first point moves, so all points shrink toward the same
  // centre. Points at 0 and 10 on an axis have centroid 5 and move to 0.5 and 9.5.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) p[3 * i + k] = 0.9f * p[3 * i + k] + 0.1f * c[k];
}

// Repeats shrink_positions in double, so a change to the weights belongs in both. They must add up
// to 1 for the centroid to stay where it is.
void shrink_positions_double(int n, double* p) {
  if (n <= 0) return;
  double c[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += p[3 * i + k];
  for (int k = 0; k < 3; ++k) c[k] /= double(n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) p[3 * i + k] = 0.9 * p[3 * i + k] + 0.1 * c[k];
}

void draw_element_dispatch(int type, const float* positions, int filled, int /*style*/, int shrink) {
  g_primitives = 0;
  // Recorded before the check below, so a rejected type or a NODE leaves a count of 0 and its own
  // type beside the positions of an earlier draw.
  g_last_type = type;
  int n = element_type_nodes(type);
  if (n <= 0 || n > 27 || type == NODE) return;
  float pos[3 * 27];
  for (int i = 0; i < 3 * n; ++i) pos[i] = g_last_positions[i] = positions[i];
  // An outline shrinks as a whole, so its lines still meet at their shared nodes. Filled elements
  // skip this because draw_polygon shrinks each face about its own centre, and doing both would
  // shrink them twice.
  if (shrink && !filled) shrink_positions(n, pos);
  switch (type) {
    case BAR_2:
      draw_line(pos, 0, 1);
      break;
    case BAR_3:
      draw_line(pos, 0, 2);
      draw_line(pos, 2, 1);
      break;
    case TRI_3: {
      static const int f[1][4] = {{0, 1, 2, 0}};
      static const int s[1] = {3};
      if (filled) draw_faces(pos, f, s, 1, shrink);
      else for (int i = 0; i < 3; ++i) draw_line(pos, i, (i + 1) % 3);
      break;
    }
    case TRI_6: {
      // Nodes 3, 4 and 5 sit on sides 0-1, 1-2 and 2-0, giving three corner triangles and a middle
      // one: 4 primitives filled, 6 as an outline.
      static const int f[4][4] = {{0, 3, 5, 0}, {3, 1, 4, 0}, {5, 4, 2, 0}, {3, 4, 5, 0}};
      static const int s[4] = {3, 3, 3, 3};
      static const int ring[6] = {0, 3, 1, 4, 2, 5};
      if (filled) draw_faces(pos, f, s, 4, shrink);
      else for (int i = 0; i < 6; ++i) draw_line(pos, ring[i], ring[(i + 1) % 6]);
      break;
    }
    case QUAD_4: {
      static const int f[1][4] = {{0, 1, 2, 3}};
      static const int s[1] = {4};
      if (filled) draw_faces(pos, f, s, 1, shrink);
      else for (int i = 0; i < 4; ++i) draw_line(pos, i, (i + 1) % 4);
      break;
    }
    case QUAD_8:
    case QUAD_9: {
      // Corners around, then the mid-nodes of the four sides in turn.
      static const int ring[8] = {0, 4, 1, 5, 2, 6, 3, 7};
      if (filled) {
        // The whole ring is one polygon, so a filled element counts 1 and an outline 8. The ninth
        // node of a QUAD_9 is recorded but not drawn.
        draw_polygon(pos, ring, 8, shrink);
      } else {
        for (int i = 0; i < 8; ++i) draw_line(pos, ring[i], ring[(i + 1) % 8]);
      }
      break;
    }
    case TETRA_4:
    case TETRA_10: {
      static const int f[4][4] = {{0, 1, 2, 0}, {0, 1, 3, 0}, {1, 2, 3, 0}, {0, 2, 3, 0}};
      static const int s[4] = {3, 3, 3, 3};
      static const int e[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
      if (filled) {
        if (type == TETRA_4) draw_faces(pos, f, s, 4, shrink);
      } else {
        for (const auto& x : e) draw_line(pos, x[0], x[1]);
      }
      break;
    }
    case PYRA_5:
    case PYRA_13:
    case PYRA_14: {
      static const int f[5][4] = {{0, 1, 2, 3}, {0, 1, 4, 0}, {1, 2, 4, 0}, {2, 3, 4, 0}, {3, 0, 4, 0}};
      static const int s[5] = {4, 3, 3, 3, 3};
      static const int e[8][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};
      if (filled) draw_faces(pos, f, s, 5, shrink);
      else for (const auto& x : e) draw_line(pos, x[0], x[1]);
      break;
    }
    case PENTA_6:
    case PENTA_15:
    case PENTA_18: {
      static const int f[5][4] = {{0, 1, 2, 0}, {3, 4, 5, 0}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
      static const int s[5] = {3, 3, 4, 4, 4};
      static const int e[9][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}};
      if (filled) draw_faces(pos, f, s, 5, shrink);
      else for (const auto& x : e) draw_line(pos, x[0], x[1]);
      break;
    }
    case HEXA_8:
    case HEXA_20:
    case HEXA_27: {
      static const int f[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                  {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
      static const int s[6] = {4, 4, 4, 4, 4, 4};
      if (filled) {
        draw_faces(pos, f, s, 6, shrink);
      } else {
        // Each pass draws one bottom edge, one top edge and one upright, 12 lines in all; i = 3
        // closes both rings with 3-0 and 7-4 and adds 3-7.
        for (int i = 0; i < 4; ++i) {
          draw_line(pos, i, (i + 1) % 4);
          draw_line(pos, 4 + i, 4 + (i + 1) % 4);
          draw_line(pos, i, i + 4);
        }
      }
      break;
    }
    default:
      break;
  }
}

void draw_element_shrink(int type, const float* positions, int filled, int shrink) {
  draw_element_dispatch(type, positions, filled, 0, shrink);
}

void draw_element(int type, const float* positions, int filled) { draw_element_shrink(type, positions, filled, 1); }

void draw_element_double(int type, const double* positions, int filled) {
  int n = element_type_nodes(type);
  // Returns before dispatch, so a rejected type leaves the whole record of the previous draw
  // untouched, its type included.
  if (n <= 0 || n > 27) return;
  float pos[3 * 27];
  for (int i = 0; i < 3 * n; ++i) pos[i] = float(positions[i]);
  draw_element(type, pos, filled);
}

void draw_element_nodes(int type, const double* const* positions, int filled) {
  int n = element_type_nodes(type);
  if (n <= 0 || n > 27) return;
  float pos[3 * 27];
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) pos[3 * i + k] = float(positions[i][k]);
  draw_element(type, pos, filled);
}

}  // namespace gridbrick
