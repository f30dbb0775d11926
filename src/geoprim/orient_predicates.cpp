// Orientation predicates: a filtered floating-point evaluation with an exact fallback in
// expansion arithmetic.
//
// An expansion is a sum of doubles, stored smallest magnitude first, whose components do not
// overlap (each is smaller than the lowest set bit of the next), so its sign is the sign of its
// last non-zero component. Sums and products of doubles are made exact by keeping their rounding
// error as a second component (two_sum, two_product); the building blocks below keep that
// property for sums of expansions and products of an expansion by a double.
#include "geoprim/orient_predicates.h"

#include <cmath>

namespace gridbrick {

namespace {

constexpr double kEps = 0x1p-53;  // half an ulp of 1: the relative error of one rounding

// x + y == a + b exactly, x = fl(a + b).
inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  const double bv = a - x;
  const double av = x + bv;
  y = (a - av) + (bv - b);
}

// a == hi + lo with both halves of at most 26 significant bits, so their products are exact.
inline void split(double a, double& hi, double& lo) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

// x + y == a * b exactly, x = fl(a * b).
inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  y = al * bl - (((x - ah * bh) - al * bh) - ah * bl);
}

// h = e + b; zero components are dropped. h has room for elen + 1 components. Returns its length.
int grow_expansion(int elen, const double* e, double b, double* h) {
  double q = b;
  int n = 0;
  for (int i = 0; i < elen; ++i) {
    double sum, err;
    two_sum(q, e[i], sum, err);
    q = sum;
    if (err != 0.0) h[n++] = err;
  }
  if (q != 0.0 || n == 0) h[n++] = q;
  return n;
}

// h = e + f; h has room for elen + flen components and may not alias e or f.
int expansion_sum(int elen, const double* e, int flen, const double* f, double* h) {
  double tmp[2][512];
  const double* cur = e;
  int n = elen;
  int which = 0;
  for (int j = 0; j < flen; ++j) {
    double* out = (j + 1 == flen) ? h : tmp[which];
    n = grow_expansion(n, cur, f[j], out);
    cur = out;
    which ^= 1;
  }
  if (flen == 0)
    for (int i = 0; i < elen; ++i) h[i] = e[i];
  return n;
}

// h = e * b; h has room for 2 * elen components.
int scale_expansion(int elen, const double* e, double b, double* h) {
  if (b == 0.0 || elen == 0) {
    h[0] = 0.0;
    return 1;
  }
  int n = 0;
  double q, err;
  two_product(e[0], b, q, err);
  if (err != 0.0) h[n++] = err;
  for (int i = 1; i < elen; ++i) {
    double p1, p0, sum;
    two_product(e[i], b, p1, p0);
    two_sum(q, p0, sum, err);
    if (err != 0.0) h[n++] = err;
    two_sum(p1, sum, q, err);
    if (err != 0.0) h[n++] = err;
  }
  if (q != 0.0 || n == 0) h[n++] = q;
  return n;
}

// h = e * f; h has room for 2 * elen * flen components.
int expansion_product(int elen, const double* e, int flen, const double* f, double* h) {
  double part[64];
  double acc[2][256];
  int n = 0;
  int which = 0;
  for (int j = 0; j < flen; ++j) {
    const int plen = scale_expansion(elen, e, f[j], part);
    if (j == 0) {
      for (int i = 0; i < plen; ++i) acc[which][i] = part[i];
      n = plen;
      continue;
    }
    n = expansion_sum(n, acc[which], plen, part, acc[which ^ 1]);
    which ^= 1;
  }
  for (int i = 0; i < n; ++i) h[i] = acc[which][i];
  return n;
}

void negate(int n, double* e) {
  for (int i = 0; i < n; ++i) e[i] = -e[i];
}

// An approximation of the expansion's value that never contradicts its sign (the last non-zero
// component decides the sign; summing in order can at worst round towards it).
double estimate(int n, const double* e) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += e[i];
  const double top = e[n - 1];
  if ((top > 0.0 && !(sum > 0.0)) || (top < 0.0 && !(sum < 0.0))) return top;
  return sum;
}

// a - b as an expansion of one or two components.
int difference(double a, double b, double* h) {
  double x, y;
  two_diff(a, b, x, y);
  if (y == 0.0) {
    h[0] = x;
    return 1;
  }
  h[0] = y;
  h[1] = x;
  return 2;
}

// p * q - r * s of expansions of at most two components: at most 16 components.
int cross_term(int plen, const double* p, int qlen, const double* q, int rlen, const double* r, int slen,
               const double* s, double* h) {
  double ps[8], rs[8];
  const int n1 = expansion_product(plen, p, qlen, q, ps);
  const int n2 = expansion_product(rlen, r, slen, s, rs);
  negate(n2, rs);
  return expansion_sum(n1, ps, n2, rs, h);
}

double orient2d_exact(const double a[2], const double b[2], const double c[2]) {
  double ux[2], uy[2], vx[2], vy[2];
  const int nux = difference(b[0], a[0], ux), nuy = difference(b[1], a[1], uy);
  const int nvx = difference(c[0], a[0], vx), nvy = difference(c[1], a[1], vy);
  double det[16];
  const int n = cross_term(nux, ux, nvy, vy, nuy, uy, nvx, vx, det);
  return estimate(n, det);
}

double orient3d_exact(const double a[3], const double b[3], const double c[3], const double d[3]) {
  double u[3][2], v[3][2], w[3][2];
  int nu[3], nv[3], nw[3];
  for (int i = 0; i < 3; ++i) {
    nu[i] = difference(b[i], a[i], u[i]);
    nv[i] = difference(c[i], a[i], v[i]);
    nw[i] = difference(d[i], a[i], w[i]);
  }
  // (u x v) . w, one component of the cross product at a time.
  double sum[2][200];
  int n = 0;
  int which = 0;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    double cr[16], term[64];
    const int ncr = cross_term(nu[j], u[j], nv[k], v[k], nu[k], u[k], nv[j], v[j], cr);
    const int nterm = expansion_product(ncr, cr, nw[i], w[i], term);
    if (i == 0) {
      for (int t = 0; t < nterm; ++t) sum[which][t] = term[t];
      n = nterm;
      continue;
    }
    n = expansion_sum(n, sum[which], nterm, term, sum[which ^ 1]);
    which ^= 1;
  }
  return estimate(n, sum[which]);
}

}  // namespace

double orient2d(const double a[2], const double b[2], const double c[2]) {
  const double left = (b[0] - a[0]) * (c[1] - a[1]);
  const double right = (b[1] - a[1]) * (c[0] - a[0]);
  const double det = left - right;
  // Each product carries three roundings (two differences, the product), the difference one
  // more; the bound is taken with room to spare over those leading terms.
  const double bound = (4.0 + 32.0 * kEps) * kEps * (std::fabs(left) + std::fabs(right));
  if (det > bound || -det > bound) return det;
  return orient2d_exact(a, b, c);
}

double orient3d(const double a[3], const double b[3], const double c[3], const double d[3]) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double wx = d[0] - a[0], wy = d[1] - a[1], wz = d[2] - a[2];
  const double uyvz = uy * vz, uzvy = uz * vy;
  const double uzvx = uz * vx, uxvz = ux * vz;
  const double uxvy = ux * vy, uyvx = uy * vx;
  const double det = (uyvz - uzvy) * wx + (uzvx - uxvz) * wy + (uxvy - uyvx) * wz;
  // The permanent (every product by its absolute value) bounds the rounding error: three
  // differences, two products, one subtraction, one product and two additions per term; the
  // bound leaves room over those leading eight roundings.
  const double permanent = (std::fabs(uyvz) + std::fabs(uzvy)) * std::fabs(wx) +
                           (std::fabs(uzvx) + std::fabs(uxvz)) * std::fabs(wy) +
                           (std::fabs(uxvy) + std::fabs(uyvx)) * std::fabs(wz);
  const double bound = (10.0 + 128.0 * kEps) * kEps * permanent;
  if (det > bound || -det > bound) return det;
  return orient3d_exact(a, b, c, d);
}

}  // namespace gridbrick
