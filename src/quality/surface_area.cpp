// Flattening of line and surface elements, quadratic face areas and the surface area metric.
#include "quality/surface_area.h"

#include <cmath>

#include "geoprim/element_measures.h"
#include "geoprim/point_ops.h"
#include "geoprim/sl_helpers.h"
#include "mesh/element_type.h"
#include "quality/gauss_integration.h"
#include "quality/shape_functions.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Entry i lies just inside the parent position of node i: four corners, four mid-sides, then the
// centre. The order must therefore match the node order, because the tangents found at entry i
// later build the frame for node i.
constexpr double sample_at[9][2] = {{0.99, 0.99}, {-0.99, 0.99}, {-0.99, -0.99}, {0.99, -0.99}, {0, 0.99},
                                    {-0.99, 0},   {0, -0.99},    {0.99, 0},      {0, 0}};
constexpr double bar_sample_at[3] = {-0.99, 0.99, 0.0};

// The count serves both as the number of sample points and as the number of parent nodes. A TRI_3
// thus needs four entries and a TRI_6 eight, with the last corner repeated as in a collapsed
// quadrilateral. A count of 0 marks a type that cannot be flattened.
int sample_count(int type, int& dim) {
  dim = 2;
  switch (type) {
    case BAR_2: dim = 1; return 2;
    case BAR_3: dim = 1; return 3;
    case TRI_3:
    case QUAD_4: return 4;
    case TRI_6:
    case QUAD_8: return 8;
    case QUAD_9: return 9;
    default: return 0;
  }
}

// Faces with eight entries leave the ninth index to be zero-initialised, which is a valid node
// number, so readers must take the count from the face type and not look for an end mark.
struct face_list {
  int type;
  int nodes[9];
};

// Faces in the parent layout of their type: triangles collapsed as 0 1 2 2 m01 m12 2 m20,
// quadrilaterals as corners, side mid-nodes, centre.
constexpr face_list tetra10_faces[] = {{TRI_6, {0, 1, 2, 2, 4, 5, 2, 6}},
                                       {TRI_6, {1, 2, 3, 3, 5, 9, 3, 8}},
                                       {TRI_6, {0, 2, 3, 3, 6, 9, 3, 7}},
                                       {TRI_6, {0, 1, 3, 3, 4, 8, 3, 7}}};
constexpr face_list penta15_faces[] = {{TRI_6, {0, 1, 2, 2, 6, 7, 2, 8}},
                                       {TRI_6, {3, 4, 5, 5, 12, 13, 5, 14}},
                                       {QUAD_8, {0, 2, 5, 3, 8, 11, 14, 9}},
                                       {QUAD_8, {1, 2, 5, 4, 7, 11, 13, 10}},
                                       {QUAD_8, {0, 1, 4, 3, 6, 10, 12, 9}}};
constexpr face_list penta18_faces[] = {{TRI_6, {0, 1, 2, 2, 6, 7, 2, 8}},
                                       {TRI_6, {3, 4, 5, 5, 12, 13, 5, 14}},
                                       {QUAD_9, {0, 2, 5, 3, 8, 11, 14, 9, 17}},
                                       {QUAD_9, {1, 2, 5, 4, 7, 11, 13, 10, 16}},
                                       {QUAD_9, {0, 1, 4, 3, 6, 10, 12, 9, 15}}};
constexpr face_list pyra13_faces[] = {{QUAD_8, {0, 1, 2, 3, 5, 6, 7, 8}},
                                      {TRI_6, {1, 2, 4, 4, 6, 11, 4, 10}},
                                      {TRI_6, {3, 2, 4, 4, 7, 11, 4, 12}},
                                      {TRI_6, {0, 1, 4, 4, 5, 10, 4, 9}},
                                      {TRI_6, {3, 0, 4, 4, 8, 9, 4, 12}}};
constexpr face_list hexa20_faces[] = {{QUAD_8, {0, 1, 2, 3, 8, 9, 10, 11}},     {QUAD_8, {4, 5, 6, 7, 16, 17, 18, 19}},
                                      {QUAD_8, {0, 1, 5, 4, 8, 13, 16, 12}},    {QUAD_8, {3, 2, 6, 7, 10, 14, 18, 15}},
                                      {QUAD_8, {0, 3, 7, 4, 11, 15, 19, 12}},   {QUAD_8, {1, 2, 6, 5, 9, 14, 17, 13}}};
constexpr face_list hexa27_faces[] = {{QUAD_9, {0, 1, 2, 3, 8, 9, 10, 11, 20}},   {QUAD_9, {4, 5, 6, 7, 16, 17, 18, 19, 25}},
                                      {QUAD_9, {0, 1, 5, 4, 8, 13, 16, 12, 21}},  {QUAD_9, {3, 2, 6, 7, 10, 14, 18, 15, 23}},
                                      {QUAD_9, {0, 3, 7, 4, 11, 15, 19, 12, 24}}, {QUAD_9, {1, 2, 6, 5, 9, 14, 17, 13, 22}}};
// The identity lists let a single face run through the same loop as the faces of a solid. For
// TRI_6 the nodes must already be in the eight-entry collapsed layout, not in the six-node element
// order.
constexpr face_list tri6_self[] = {{TRI_6, {0, 1, 2, 3, 4, 5, 6, 7}}};
constexpr face_list quad8_self[] = {{QUAD_8, {0, 1, 2, 3, 4, 5, 6, 7}}};
constexpr face_list quad9_self[] = {{QUAD_9, {0, 1, 2, 3, 4, 5, 6, 7, 8}}};

// The array length is deduced from the table, so adding or removing a face cannot leave the count
// out of step. The pointer handed out stays valid because the tables have static storage.
template <int N>
int faces_of(const face_list (&list)[N], const face_list*& out) {
  out = list;
  return N;
}

int face_table(int type, const face_list*& out) {
  switch (type) {
    case TETRA_10: return faces_of(tetra10_faces, out);
    case PENTA_15: return faces_of(penta15_faces, out);
    case PENTA_18: return faces_of(penta18_faces, out);
    case PYRA_13:
    case PYRA_14: return faces_of(pyra13_faces, out);
    case HEXA_20: return faces_of(hexa20_faces, out);
    case HEXA_27: return faces_of(hexa27_faces, out);
    case TRI_6: return faces_of(tri6_self, out);
    case QUAD_8: return faces_of(quad8_self, out);
    case QUAD_9: return faces_of(quad9_self, out);
    default: out = nullptr; return 0;
  }
}

vec3 unit(const vec3& v) {
  vec3 out;
  (void)vec3_normalize_flt_tol(v.pt, out.pt);
  return out;
}

}  // namespace

// Works in two passes: first the tangents at all sample points from the untouched nodes, then the
// rewriting of the nodes. Merging the passes would compute later tangents from a mix of original
// and flattened coordinates.
int flatten_element_nodes(vec3* nodes, int type) {
  int dim = 0;
  const int n = sample_count(type, dim);
  if (n == 0) return 0;
  vec3 tr[9], ts[9];
  double d[3][27];
  for (int i = 0; i < n; ++i) {
    const double r = dim == 1 ? bar_sample_at[i] : sample_at[i][0], s = dim == 1 ? 0.0 : sample_at[i][1];
    shape_function_derivatives(d, dim, type, r, s, 0.0);
    vec3 a, b;
    for (int k = 0; k < n; ++k) {
      a += nodes[k] * d[0][k];
      if (dim == 2) b += nodes[k] * d[1][k];
    }
    tr[i] = a;
    ts[i] = b;
  }
  if (type == TRI_3 || type == TRI_6) {
    // Beside the repeated corner the r-tangent nearly vanishes; the two s-tangents there span
    // the plane instead.
    const vec3 s2 = ts[2], s3 = ts[3];
    // The order s3 then s2 keeps the normal on the same side as at the other corners. With corners
    // 0, 1, 2 at (1,0), (0,1), (0,0), s3 points along x and s2 along y, so their cross product is
    // +z, as it is at node 0. Swapped, it would be -z and a flat triangle would count as folded.
    tr[2] = tr[3] = s3;
    ts[2] = ts[3] = s2;
    // Entry 6 is the mid-node of the collapsed side, which is again the repeated corner, so it
    // needs the same replacement tangents.
    if (type == TRI_6) {
      tr[6] = s3;
      ts[6] = s2;
    }
  }
  const vec3 origin = nodes[n - 1];
  for (int k = 0; k < n; ++k) nodes[k] = nodes[k] - origin;
  // One reference direction is shared by the frames of all nodes, so that on a flat face they
  // coincide and the node distances are kept.
  const vec3 u = unit(tr[0]);
  int folded = 0;
  vec3 n0;
  for (int i = 0; i < n; ++i) {
    if (dim == 1) {
      // Each bar node is projected on the tangent at its own sample point, so the sign of the
      // first coordinate tells on which side of the last node it lies.
      const vec3 t = unit(tr[i]);
      nodes[i] = vec3(nodes[i].dot(t), 0.0, 0.0);
      continue;
    }
    // The squared length is 1 for a proper normal and 0 when the tangents are parallel or vanish,
    // which is what the check below catches. The message does not stop the loop.
    const vec3 ni = unit(tr[i].cross(ts[i]));
    if (std::fabs(ni.dot(ni) - 1.0) > 1e-4) myprintf("Illegal normal vector!\n");
    const vec3 e1 = unit(u.cross(ni));
    // With u in the plane, e2 comes out as u itself and e1 as u x n, and e1 x e2 points along n.
    // The frame is thus right-handed about the normal, which gives a flat, regular face a positive
    // Jacobian.
    const vec3 e2 = ni.cross(e1);
    if (std::fabs(e1.dot(e1) - 1.0) > 1e-4 && std::fabs(e2.dot(e2) - 1.0) > 1e-4) myprintf("Illegal r/s plane!\n");
    nodes[i] = vec3(nodes[i].dot(e1), nodes[i].dot(e2), 0.0);
    if (i == 0)
      n0 = ni;
    else if (!folded && SL_vector_angle(ni.pt, n0.pt) > 1.570796327)
      folded = 1;
  }
  return folded;
}

// Sums weight times Jacobian over 16 points on each face. The weights add up to 2 per direction,
// so a flat unit square, whose Jacobian is 0.25 throughout, gives 4 * 0.25 = 1.
int quadratic_surface_area(const vec3* nodes, int type, double& area) {
  area = 0.0;
  double g[6], w[6];
  (void)gauss_legendre_points(g, w, 4);
  const face_list* faces = nullptr;
  const int nf = face_table(type, faces);
  if (nf == 0) return 1;
  double d[3][27], jac[3][3];
  for (int f = 0; f < nf; ++f) {
    const int ft = faces[f].type;
    const int count = ft == QUAD_9 ? 9 : 8;
    vec3 local[9];
    // The face nodes are copied because flattening rewrites them in place, and neighbouring faces
    // of a solid share nodes that must keep their original positions.
    for (int k = 0; k < count; ++k) local[k] = nodes[faces[f].nodes[k]];
    (void)flatten_element_nodes(local, ft);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        shape_function_derivatives(d, 2, ft, g[i], g[j], 0.0);
        // The absolute value is taken at each point and not on the sum, so a locally reversed
        // patch adds to the area instead of cancelling other parts.
        area += w[i] * w[j] * std::fabs(assemble_jacobian(d, 2, ft, local, 0, jac));
      }
  }
  return 0;
}

// Linear elements are summed directly from triangle and quadrilateral areas, while quadratic ones
// go through the Gauss integration. Shared faces are not recognised: the result is the full skin
// of this one element.
int surface_area_metric(const vec3* P, int type, double* value, diag_context*) {
  *value = 0.0;
  // Sized for HEXA_27, the largest node count copied here.
  vec3 local[27];
  double a = 0.0;
  switch (type) {
    case TETRA_4:
      *value = triangle_area(P[0], P[1], P[2]) + triangle_area(P[0], P[1], P[3]) + triangle_area(P[0], P[2], P[3]) +
               triangle_area(P[1], P[2], P[3]);
      return 0;
    // The four corners of a face are passed in order round its edge, for example 0 1 5 4 for a
    // side; a crossed order would not describe the face.
    case HEXA_8:
      *value = quad_area(P[0], P[1], P[2], P[3]) + quad_area(P[4], P[5], P[6], P[7]) +
               quad_area(P[0], P[1], P[5], P[4]) + quad_area(P[1], P[2], P[6], P[5]) +
               quad_area(P[2], P[3], P[7], P[6]) + quad_area(P[0], P[3], P[7], P[4]);
      return 0;
    case TRI_3:
      *value = triangle_area(P[0], P[1], P[2]);
      return 0;
    case QUAD_4:
      *value = quad_area(P[0], P[1], P[2], P[3]);
      return 0;
    case PENTA_6:
      *value = triangle_area(P[0], P[1], P[2]) + triangle_area(P[3], P[4], P[5]) + quad_area(P[1], P[2], P[5], P[4]) +
               quad_area(P[2], P[0], P[3], P[5]) + quad_area(P[0], P[1], P[4], P[3]);
      return 0;
    case PYRA_5:
      *value = quad_area(P[0], P[1], P[2], P[3]) + triangle_area(P[0], P[1], P[4]) + triangle_area(P[1], P[2], P[4]) +
               triangle_area(P[2], P[3], P[4]) + triangle_area(P[3], P[0], P[4]);
      return 0;
    case TRI_6: {
      // Spreads the six element nodes over the eight-entry collapsed layout: corner 2 fills
      // entries 2, 3 and 6, and the mid-nodes 3, 4, 5 go to entries 4, 5 and 7.
      constexpr int layout[8] = {0, 1, 2, 2, 3, 4, 2, 5};
      for (int k = 0; k < 8; ++k) local[k] = P[layout[k]];
      (void)quadratic_surface_area(local, TRI_6, a);
      *value = a;
      return 0;
    }
    case QUAD_8:
    case QUAD_9:
    case TETRA_10:
    case HEXA_20:
    case PENTA_15:
    case HEXA_27:
    case PENTA_18:
    case PYRA_14:
    case PYRA_13: {
      // The base centre of PYRA_14 (node 13) is not on a face list.
      const int count = type == PYRA_14 ? 13 : element_type_nodes(type);
      for (int k = 0; k < count; ++k) local[k] = P[k];
      (void)quadratic_surface_area(local, type, a);
      *value = a;
      return 0;
    }
    // The integration is not tried for a type without a case here; the return code 1 goes with the
    // undefined value.
    default:
      *value = undefined_quality;
      return 1;
  }
}

}  // namespace gridbrick
