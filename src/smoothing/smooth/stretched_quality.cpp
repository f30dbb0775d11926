// Tetrahedron callbacks for models with stretched densities.
#include "smoothing/smooth/stretched_quality.h"

#include "geometry/density_poly.h"
#include "mesh/element.h"
#include "quality/tet_quality.h"

namespace gridbrick {

namespace {

// Rates tetrahedra in a stretched space by multiplying their points with a 3 by 3 row-major matrix
// and passing the result to the ordinary shape rating. Whole tetrahedra use the matrix at their
// centre. Prepared faces use the one at their reference point and keep it in the record, so setup
// must come before rating a point.
vec3 map_point(const double M[9], const vec3& p) {
  return vec3(M[0] * p.pt[0] + M[1] * p.pt[1] + M[2] * p.pt[2], M[3] * p.pt[0] + M[4] * p.pt[1] + M[5] * p.pt[2],
              M[6] * p.pt[0] + M[7] * p.pt[1] + M[8] * p.pt[2]);
}

}  // namespace

double stretched_tet_quality(const vec3* const p[4]) {
  const vec3 centre = (*p[0] + *p[1] + *p[2] + *p[3]) * 0.25;
  double M[9];
  pj_density_metric(centre.pt, M);
  const vec3 q[4] = {map_point(M, *p[0]), map_point(M, *p[1]), map_point(M, *p[2]), map_point(M, *p[3])};
  const vec3* qp[4] = {&q[0], &q[1], &q[2], &q[3]};
  return tet_shape_quality(qp);
}

double stretched_vertex_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  const vec3 p[4] = {a->position(), b->position(), c->position(), d->position()};
  const vec3* pp[4] = {&p[0], &p[1], &p[2], &p[3]};
  return stretched_tet_quality(pp);
}

int stretched_setup_tet_face(const vec3* const p[4], prepared_face* face) {
  double M[9];
  pj_density_metric(p[3]->pt, M);
  const vec3 q[4] = {map_point(M, *p[0]), map_point(M, *p[1]), map_point(M, *p[2]), map_point(M, *p[3])};
  const vec3* qp[4] = {&q[0], &q[1], &q[2], &q[3]};
  // Must run before the loop below, which then replaces the corner copies with the matrix rows.
  const int r = setup_tet_face(qp, face);
  for (int k = 0; k < 3; ++k) {
    face->p0[k] = M[k];
    face->p1[k] = M[3 + k];
    face->p2[k] = M[6 + k];
  }
  return r;
}

double stretched_face_point_tet_quality(const vec3& p, const prepared_face* face) {
  const double M[9] = {face->p0[0], face->p0[1], face->p0[2], face->p1[0], face->p1[1],
                       face->p1[2], face->p2[0], face->p2[1], face->p2[2]};
  // The face was prepared in mapped space, so the point needs the same matrix, rebuilt here from
  // the record; an unmapped point would mix two spaces.
  return face_point_tet_quality(map_point(M, p), face);
}

tet_quality_ops stretched_tet_quality_ops() {
  tet_quality_ops ops;
  ops.tet_quality = &stretched_vertex_tet_quality;
  ops.points_quality = &stretched_tet_quality;
  ops.face_setup = &stretched_setup_tet_face;
  ops.face_point_quality = &stretched_face_point_tet_quality;
  return ops;
}

}  // namespace gridbrick
