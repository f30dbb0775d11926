// 4x4 transforms, determinants and the small inversions.
#include "geoprim/mat4.h"

#include <cmath>
#include <cstring>

#include "geoprim/line.h"

namespace gridbrick {

namespace {
inline double& at(mat4 M, int i, int j) { return M[4 * i + j]; }
inline double at(const mat4 M, int i, int j) { return M[4 * i + j]; }
}  // namespace

void mat4_identity(mat4 M) {
  for (int i = 0; i < 16; i++) M[i] = 0.0;
  M[0] = M[5] = M[10] = M[15] = 1.0;
}

void mat4_copy(const mat4 src, mat4 dst) {
  if (src != dst) std::memmove(dst, src, 16 * sizeof(double));
}

void mat4_translation(mat4 M, const vec3& t) { mat4_translation_xyz(M, t.pt[0], t.pt[1], t.pt[2]); }

void mat4_translation_xyz(mat4 M, double x, double y, double z) {
  mat4_identity(M);
  M[12] = x;
  M[13] = y;
  M[14] = z;
}

void mat4_scale(mat4 M, const double s[3]) { mat4_scale_xyz(M, s[0], s[1], s[2]); }

void mat4_scale_xyz(mat4 M, double x, double y, double z) {
  mat4_identity(M);
  M[0] = x;
  M[5] = y;
  M[10] = z;
}

void mat4_from_columns(mat4 M, const vec3& u, const vec3& v, const vec3& w) {
  mat4_identity(M);
  for (int i = 0; i < 3; i++) {
    at(M, i, 0) = u.pt[i];
    at(M, i, 1) = v.pt[i];
    at(M, i, 2) = w.pt[i];
  }
}

// Quarter turns use exact 0 and 1, because cos and sin of the rounded angles leave tiny residues
// in entries that should vanish. The signs follow the column-vector reading: with a = 2 and a
// quarter turn, mat4_transform_points_columns takes (1,0,0) to (0,1,0), whereas
// mat4_transform_point takes it to (0,-1,0).
void mat4_rotation_coord_axis(mat4 M, int a, double angle) {
  double c, s;
  if (almostEqual(angle, 0.0)) {
    c = 1.0;
    s = 0.0;
  } else if (almostEqual(angle, 1.5707963267948966)) {
    c = 0.0;
    s = 1.0;
  } else if (almostEqual(angle, 3.141592653589793)) {
    c = -1.0;
    s = 0.0;
  } else if (almostEqual(angle, 4.71238898038469)) {
    c = 0.0;
    s = -1.0;
  } else {
    c = std::cos(angle);
    s = std::sin(angle);
  }
  mat4_identity(M);
  int d = (a + 1) % 3, e = (a + 2) % 3;
  at(M, d, d) = c;
  at(M, d, e) = -s;
  at(M, e, d) = s;
  at(M, e, e) = c;
}

// Fills the matrix row by row from the unit axis, with the cyclic indices j and k giving the sine
// terms their signs. The sense of rotation is the same as in mat4_rotation_coord_axis.
void mat4_rotation_axis(mat4 M, const vec3& axis, double angle) {
  vec3 a = vec3_unit(axis);
  double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 3; i++) {
    int j = (i + 1) % 3, k = (i + 2) % 3;
    double ai = a.pt[i], aj = a.pt[j], ak = a.pt[k];
    at(M, i, i) = ai * ai + c * (1.0 - ai * ai);
    at(M, i, j) = ai * aj * (1.0 - c) - ak * s;
    at(M, i, k) = ak * ai * (1.0 - c) + aj * s;
    at(M, i, 3) = 0.0;
  }
  M[12] = M[13] = M[14] = 0.0;
  M[15] = 1.0;
}

void mat4_rotation_about_point(mat4 M, const vec3& p, const vec3& axis, double angle) {
  mat4 t0, r, t1;
  mat4_translation(t0, vec3_negate(p));
  mat4_rotation_axis(r, axis, angle);
  mat4_translation(t1, p);
  // With row vectors the left factor acts first: move p to the origin, rotate, then move back. The
  // second product may write over its own operand because mat4_mul builds its result in a local
  // array.
  mat4_mul(t0, r, M);
  mat4_mul(M, t1, M);
}

void mat4_from_quaternion(mat4 M, const vec3& v, double w) {
  // Rounding can push w slightly past 1 in magnitude, where acos returns NaN.
  if (w > 1.0) w = 1.0;
  if (w < -1.0) w = -1.0;
  double theta = 2.0 * std::acos(w);
  double s = std::sin(theta / 2.0);
  // Here w is close to 1 or -1, a turn by nothing or a full circle, and dividing v by s would blow
  // up. Otherwise v / s recovers the axis: w = 0.7071 and v = (0, 0, 0.7071) give a quarter turn
  // about (0, 0, 1).
  if (std::fabs(s) < 1e-10) {
    mat4_identity(M);
    return;
  }
  vec3 axis = vec3_div(v, s);
  if (std::fabs(axis.pt[0]) > 1e-10 || std::fabs(axis.pt[1]) > 1e-10 || std::fabs(axis.pt[2]) > 1e-10)
    mat4_rotation_axis(M, axis, theta);
  else
    mat4_identity(M);
}

void mat4_perspective(mat4 M, double a, double b, double fovy) {
  // The angle fovy is in degrees and its sign is ignored; 60 gives d = tan 30 degrees = 0.577 and
  // the scale 1.732 in x and y.
  double d = std::tan(std::fabs(fovy) / 2.0 * 3.141592653589793 / 180.0);
  mat4_identity(M);
  M[0] = M[5] = 1.0 / d;
  at(M, 2, 2) = -1.0 / (1.0 - 2.0 * a / b);
  at(M, 2, 3) = -1.0;
  at(M, 3, 2) = -2.0 * a / (1.0 - a / b);
  at(M, 3, 3) = 0.0;
}

int mat4_look_at(mat4 M, const vec3& eye, const vec3& target, const vec3& up) {
  vec3 z = vec3_unit(eye - target);
  vec3 x = vec3_unit(z.cross(up));
  vec3 y = vec3_unit(x.cross(z));
  const vec3* rows[3] = {&x, &y, &z};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) at(M, i, j) = rows[i]->pt[j];
    at(M, i, 3) = 0.0;
  }
  M[12] = -eye.pt[0];
  M[13] = -eye.pt[1];
  M[14] = -eye.pt[2];
  M[15] = 1.0;
  return 1;
}

// Mirrors row vectors at the plane a*x + b*y + c*z = d; note that d stands on the right-hand side.
// The normal need not have unit length, since e divides by its square. For (0, 0, 1) and d = 3 the
// z scale is -1 and the z offset 6, so z = 1 goes to 5.
void mat4_reflection(mat4 M, double a, double b, double c, double d) {
  mat4_identity(M);
  double q = a * a + b * b + c * c;
  // A zero normal names no plane; the identity is the only harmless answer.
  if (q == 0.0) return;
  double e = double(float(1.0 / q));
  double n[3] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) at(M, j, i) = (i == j ? 1.0 : 0.0) - 2.0 * e * n[i] * n[j];
    at(M, 3, i) = 2.0 * e * d * n[i];
  }
}

void mat4_mul(const mat4 A, const mat4 B, mat4 T) {
  // The product is collected here before T is written, so T may be A or B.
  double r[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0.0;
      for (int k = 0; k < 4; k++) s += at(A, i, k) * at(B, k, j);
      r[4 * i + j] = s;
    }
  std::memcpy(T, r, sizeof r);
}

void mat4_transpose(const mat4 src, mat4 dst) {
  double r[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) r[4 * j + i] = at(src, i, j);
  std::memcpy(dst, r, sizeof r);
}

int mat4_equal(const mat4 A, const mat4 B, double tol) {
  for (int i = 0; i < 16; i++)
    if (!(std::fabs(B[i] - A[i]) <= tol)) return 0;
  return 1;
}

double mat4_minor2(const mat4 M, int r0, int r1, int c0, int c1) {
  return at(M, r0, c0) * at(M, r1, c1) - at(M, r0, c1) * at(M, r1, c0);
}

double mat4_minor3(const mat4 M, int r0, int r1, int r2, int c0, int c1, int c2) {
  return at(M, r0, c0) * mat4_minor2(M, r1, r2, c1, c2) - at(M, r0, c1) * mat4_minor2(M, r1, r2, c0, c2) +
         at(M, r0, c2) * mat4_minor2(M, r1, r2, c0, c1);
}

double mat4_det3(const mat4 M) { return mat4_minor3(M, 0, 1, 2, 0, 1, 2); }

// Expands along the first row, with alternating signs on the 3x3 minors of the remaining rows.
double mat4_det(const mat4 M) {
  return at(M, 0, 0) * mat4_minor3(M, 1, 2, 3, 1, 2, 3) - at(M, 0, 1) * mat4_minor3(M, 1, 2, 3, 0, 2, 3) +
         at(M, 0, 2) * mat4_minor3(M, 1, 2, 3, 0, 1, 3) - at(M, 0, 3) * mat4_minor3(M, 1, 2, 3, 0, 1, 2);
}

namespace {
// Treats p as the row vector (x, y, z, 1), so the translation comes from row 3. The fourth result
// component is neither computed nor divided by, which makes this fit for affine matrices but not
// for projections.
inline void row_transform(const mat4 M, double p[3]) {
  double x = p[0], y = p[1], z = p[2];
  for (int j = 0; j < 3; j++) p[j] = x * at(M, 0, j) + y * at(M, 1, j) + z * at(M, 2, j) + at(M, 3, j);
}
}  // namespace

void mat4_transform_points(const mat4 M, double* pts, int n) {
  for (int i = 0; i < n; i++) {
    double* p = pts + 3 * i;
    row_transform(M, p);
    for (int j = 0; j < 3; j++)
      if (p[j] < -1e20 || p[j] > 1e20) p[j] = 0.0;
  }
}

void mat4_transform_point(const mat4 M, double p[3]) { row_transform(M, p); }

// The transposed convention of mat4_transform_points: p is a column vector and the translation
// sits in column 3. A matrix from mat4_translation, which fills row 3, therefore moves nothing
// here.
void mat4_transform_points_columns(const mat4 M, double* pts, int n) {
  for (int k = 0; k < n; k++) {
    double* p = pts + 3 * k;
    double r[3];
    for (int i = 0; i < 3; i++) r[i] = at(M, i, 3) + (at(M, i, 0) * p[0] + at(M, i, 1) * p[1] + at(M, i, 2) * p[2]);
    p[0] = r[0];
    p[1] = r[1];
    p[2] = r[2];
  }
}

void mat3_transform_points(const mat3 M3, double* pts, int n) {
  for (int k = 0; k < n; k++) {
    double* p = pts + 3 * k;
    double r[3];
    for (int i = 0; i < 3; i++) r[i] = M3[i] * p[0] + M3[3 + i] * p[1] + M3[6 + i] * p[2];
    p[0] = r[0];
    p[1] = r[1];
    p[2] = r[2];
  }
}

void mat4_mul_vec4(const mat4 M, const double v[4], double out[4]) {
  // The temporary lets out be the same array as v, which mat4_unproject relies on.
  double r[4];
  for (int j = 0; j < 4; j++) r[j] = v[0] * at(M, 0, j) + v[1] * at(M, 1, j) + v[2] * at(M, 2, j) + v[3] * at(M, 3, j);
  for (int j = 0; j < 4; j++) out[j] = r[j];
}

void mat4_to_float(const mat4 M, float F[16]) {
  for (int i = 0; i < 16; i++) F[i] = float(M[i]);
}

void mat4_from_float(mat4 M, const float F[16]) {
  for (int i = 0; i < 16; i++) M[i] = double(F[i]);
}

void mat4_print(FILE* file, const mat4 M) {
  for (int i = 0; i < 4; i++) {
    std::fputs("  [ ", file);
    for (int j = 0; j < 4; j++) std::fprintf(file, "%g ", at(M, i, j));
    std::fputs("]\n", file);
  }
}

// Maps the pixel to -1..1 in both directions, flipping y because sy grows downwards, and takes the
// points at depth 0 and 1 back through the inverse. In a 200 by 100 window the pixel (150, 25)
// becomes (0.5, 0.5). The vector dir is the difference of the two points and is not normalised.
void mat4_unproject(const mat4 M, double sx, double sy, double point[3], double* dir, int width, int height) {
  double inv[16];
  mat4_copy(M, inv);
  // The elimination in invert4d accepts the first nonzero entry as pivot, so rounding residue has
  // to be cleared or it could be chosen.
  for (int i = 0; i < 16; i++)
    if (std::fabs(inv[i]) < 1e-10) inv[i] = 0.0;
  (void)invert4d(inv, inv);
  double x = 2.0 * sx / width - 1.0;
  double y = 2.0 * (height - sy) / height - 1.0;
  double r0[4] = {x, y, 0.0, 1.0}, r1[4] = {x, y, 1.0, 1.0};
  mat4_mul_vec4(inv, r0, r0);
  mat4_mul_vec4(inv, r1, r1);
  // The inverse of a projection leaves a fourth component other than 1, so it must be divided out.
  for (int i = 0; i < 3; i++) point[i] = r0[i] / r0[3];
  if (dir)
    for (int i = 0; i < 3; i++) dir[i] = r1[i] / r1[3] - point[i];
}

// Gaussian elimination on src extended by the identity. Returns -1 for a singular matrix with dst
// untouched, 1 when the inverse has orthonormal rows, and 0 when it is valid but not orthonormal:
// a uniform scale by 2 inverts to rows of squared length 0.25 and gives 0. As dst is written only
// at the end, it may be src.
int invert3d_checked(mat3 dst, const mat3 src) {
  double rows[3][6];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      rows[i][j] = src[3 * i + j];
      rows[i][3 + j] = i == j ? 1.0 : 0.0;
    }
  }
  double* r[3] = {rows[0], rows[1], rows[2]};
  int piv = -1;
  for (int i = 0; i < 3; i++)
    if (r[i][0] != 0.0) {
      piv = i;
      break;
    }
  if (piv < 0) return -1;
  if (piv != 0) std::swap(r[0], r[piv]);
  // Column 0 below the pivot is not cleared, because nothing reads it again.
  for (int k = 1; k < 3; k++) {
    double f = r[k][0] / r[0][0];
    r[k][1] -= f * r[0][1];
    r[k][2] -= f * r[0][2];
    for (int c = 3; c < 6; c++)
      if (r[0][c] != 0.0) r[k][c] -= f * r[0][c];
  }
  if (r[1][1] == 0.0) {
    if (r[2][1] != 0.0)
      std::swap(r[1], r[2]);
    else
      return -1;
  }
  double f = r[2][1] / r[1][1];
  for (int c = 2; c < 6; c++) r[2][c] -= f * r[1][c];
  if (r[2][2] == 0.0) return -1;
  double inv2 = 1.0 / r[2][2];
  for (int c = 3; c < 6; c++) r[2][c] *= inv2;
  // Back substitution runs upwards: row 1 needs the finished row 2, and row 0 needs both.
  for (int c = 3; c < 6; c++) r[1][c] = (r[1][c] - r[2][c] * r[1][2]) / r[1][1];
  for (int c = 3; c < 6; c++) r[0][c] = (r[0][c] - r[2][c] * r[0][2] - r[1][c] * r[0][1]) / r[0][0];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) dst[3 * i + j] = r[i][3 + j];
  for (int i = 0; i < 3; i++) {
    const double* a = dst + 3 * i;
    double l2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    if (l2 < 0.9999 || l2 > 1.0001) return 0;
    for (int k = i + 1; k < 3; k++) {
      const double* b = dst + 3 * k;
      double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      if (d < -1e-5 || d > 1e-5) return 0;
    }
  }
  return 1;
}

// Here 0 covers both a singular matrix and a valid inverse that is not orthonormal; only the first
// prints a line. Callers that must tell them apart use invert3d_checked.
int invert3d(mat3 dst, const mat3 src) {
  int r = invert3d_checked(dst, src);
  if (r < 0) {
    std::fputs("invert3d(): SINGULAR!\n", stderr);
    return 0;
  }
  return r;
}

// Unlike invert3d, returns 1 for every matrix it inverts, orthonormal or not. On 0 dst is
// unchanged, and since src is copied first, both may be the same array.
int invert4d(mat4 dst, const mat4 src) {
  double rows[4][8];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      rows[i][j] = at(src, i, j);
      rows[i][4 + j] = i == j ? 1.0 : 0.0;
    }
  double* r[4] = {rows[0], rows[1], rows[2], rows[3]};
  for (int c = 0; c < 3; c++) {
    int piv = -1;
    // Only an exact zero is rejected as a pivot, and rows are exchanged through their pointers
    // without moving data.
    for (int i = c; i < 4; i++)
      if (r[i][c] != 0.0) {
        piv = i;
        break;
      }
    if (piv < 0) {
      std::fputs("invert4d(): SINGULAR!\n", stderr);
      return 0;
    }
    if (piv != c) std::swap(r[c], r[piv]);
    for (int k = c + 1; k < 4; k++) {
      double f = r[k][c] / r[c][c];
      for (int j = c + 1; j < 4; j++) r[k][j] -= f * r[c][j];
      for (int j = 4; j < 8; j++)
        if (r[c][j] != 0.0) r[k][j] -= f * r[c][j];
      r[k][c] = 0.0;
    }
  }
  if (r[3][3] == 0.0) {
    std::fputs("invert4d(): SINGULAR!\n", stderr);
    return 0;
  }
  // Solves from the last row upwards, so that the rows k > i used here already hold final values
  // of the inverse.
  for (int i = 3; i >= 0; i--) {
    for (int j = 4; j < 8; j++) {
      double v = r[i][j];
      for (int k = i + 1; k < 4; k++) v -= r[k][j] * r[i][k];
      r[i][j] = v / r[i][i];
    }
  }
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) dst[4 * i + j] = r[i][4 + j];
  return 1;
}

// Gram-Schmidt on the columns of the upper left 3x3 block; row 3 and column 3 stay as they are.
// The first column keeps its direction and the others give way: (2,0,0), (1,1,0), (0,0,3) become
// the three unit axes. Each column is stored once finished, so a failure leaves the earlier ones
// already changed.
int mat4_orthonormalize(mat4 M) {
  double c[3][3];
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) c[j][i] = at(M, i, j);
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto store = [&](int j) {
    for (int i = 0; i < 3; i++) at(M, i, j) = c[j][i];
  };
  auto fail = [] {
    std::fputs("can't orthonormalize singular matrix\n", stderr);
    return 0;
  };
  double l = std::sqrt(dot(c[0], c[0]));
  if (l < 1e-20) return fail();
  for (int i = 0; i < 3; i++) c[0][i] /= l;
  store(0);
  double d01 = dot(c[0], c[1]);
  for (int i = 0; i < 3; i++) c[1][i] -= d01 * c[0][i];
  l = std::sqrt(dot(c[1], c[1]));
  if (l < 1e-20) return fail();
  for (int i = 0; i < 3; i++) c[1][i] /= l;
  store(1);
  // Both projections use columns already scaled to unit length, so no division by their squared
  // lengths is needed.
  double d02 = dot(c[0], c[2]), d12 = dot(c[1], c[2]);
  for (int i = 0; i < 3; i++) c[2][i] = c[2][i] - d02 * c[0][i] - d12 * c[1][i];
  l = std::sqrt(dot(c[2], c[2]));
  if (l < 1e-20) return fail();
  for (int i = 0; i < 3; i++) c[2][i] /= l;
  store(2);
  return 1;
}

int mat3_inverse_transform_point(const mat3 M3, const double src[3], double dst[3]) {
  double inv[9];
  // Only a singular matrix has no inverse to apply; a non-orthonormal inverse is still exact.
  if (invert3d_checked(inv, M3) < 0) {
    std::fputs("invert3d(): SINGULAR!\n", stderr);
    return 0;
  }
  double p[3] = {src[0], src[1], src[2]};
  mat3_transform_points(inv, p, 1);
  dst[0] = p[0];
  dst[1] = p[1];
  dst[2] = p[2];
  return 1;
}

// Result 0 means that M is singular and p is unchanged.
int mat4_inverse_transform_point(const mat4 M, double p[3]) {
  double inv[16];
  if (!invert4d(inv, M)) return 0;
  mat4_transform_point(inv, p);
  return 1;
}

// Projects q on p0-p1 first and turns to another edge only when the foot lies beyond an end: p0-p2
// past p0, p1-p2 past p1. The outputs satisfy out = (1-s-t)*p0 + s*p1 + t*p2. For (0,0,0),
// (1,0,0), (2,2,0) and q = (2,1,0), u = 2 leads to p1-p2 with v = 3/5, so out = (1.6, 1.2, 0), s =
// 0.4 and t = 0.6.
void closest_point_on_triangle_edges(const double p0[3], const double p1[3], const double p2[3], const double q[3],
                                     double out[3], double* s, double* t) {
  auto param = [q](const double* a, const double* b) {
    double n = 0.0, d = 0.0;
    for (int i = 0; i < 3; i++) {
      double e = b[i] - a[i];
      n += (q[i] - a[i]) * e;
      d += e * e;
    }
    // The two points must differ, since d is the squared length of the edge.
    return n / d;
  };
  auto set = [out](const double* a, double wa, const double* b, double wb) {
    for (int i = 0; i < 3; i++) out[i] = wa * a[i] + wb * b[i];
  };
  double ss, tt;
  double u = param(p0, p1);
  if (u < 0) {
    double v = param(p0, p2);
    if (v < 0) {
      set(p0, 1.0, p0, 0.0);
      ss = 0.0, tt = 0.0;
    } else if (v > 1) {
      set(p2, 1.0, p2, 0.0);
      ss = 0.0, tt = 1.0;
    } else {
      set(p0, 1.0 - v, p2, v);
      ss = 0.0, tt = v;
    }
  } else if (u > 1) {
    double v = param(p1, p2);
    if (v < 0) {
      set(p1, 1.0, p1, 0.0);
      ss = 1.0, tt = 0.0;
    } else if (v > 1) {
      set(p2, 1.0, p2, 0.0);
      ss = 0.0, tt = 1.0;
    } else {
      set(p1, 1.0 - v, p2, v);
      ss = 1.0 - v, tt = v;
    }
  } else {
    set(p0, 1.0 - u, p1, u);
    ss = u, tt = 0.0;
  }
  if (s) *s = ss;
  if (t) *t = tt;
}

}  // namespace gridbrick
