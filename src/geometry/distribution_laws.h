// One-dimensional node distributions over a length: uniform, geometric from either end,
// bi-geometric, two-sided hyperbolic stretching, biexponential, exponential, Poisson and cosine
// laws. Positions come back normalised to [0, 1], strictly increasing, first 0 and last 1.
// Complaints go to standard output.
#pragma once

namespace gridbrick {

// The law numbers of the curve bunching command.
enum distribution_law : int {
  LAW_DEFAULT = 0,
  LAW_UNIFORM = 1,
  LAW_HYPERBOLIC = 2,
  LAW_BIEXPONENTIAL = 3,
  LAW_GEO1 = 4,
  LAW_GEO2 = 5,
  LAW_EXP1 = 6,
  LAW_EXP2 = 7,
  LAW_LINKED = 8,
  LAW_POISSON = 9,
  LAW_CURVATURE = 10,
  LAW_SPLINE = 11,
  LAW_LINEAR = 12,
  LAW_FCOSINUS = 13,
  LAW_HCOSINUS1 = 14,
  LAW_HCOSINUS2 = 15,
  LAW_USERDEFINED = 16,
  LAW_FROM_REFMESH = 17,
  LAW_BIGEOMETRIC2 = 18,
  LAW_FROM_EDGE_PNTS = 19,
  LAW_FROM_ASF_MESH = 20
};

// The node count (n when given) and, with out, the n positions of a distribution over L by law
// with the largest spacing lmax (3.4028234663852886e38 for none), first and last spacings h and
// growth ratios r (both may be changed as the laws say). n 0 with out null asks for a count. err
// becomes 1 on every problem reported.
int compute_bunching_distribution(double L, int law, double lmax, double h[2], double r[2], int n, double* out,
                                  int* err, int verbose);

// The laws; 0 on success unless stated.
int hyperbolic(double L, const double h[2], int n, double* out);
void biexponential(double s1, double s2, const double r[2], int n, double* out, int* status);
int exponential(double s1, int n, double* out);
void poisson(double s1, double s2, int max_iterations, double tolerance, int n, double* out, int* status);
// mode 1 both ends, 0 the start, 2 the end.
int cosine_law(double L, const double h[2], int mode, int n, double* out);
// The first (end 0) or last (end 1) spacing of the cosine law of mode with n nodes over L.
double cosine_end_spacing(int end, double L, int mode, int n);
void bi_geo(double L, const double h[2], const double r[2], int n, double* out, int law);
int count_bi_geo(double L, double h[2], const double r[2], double lmax);
// The root x > 1 of c x^d + b x + a = 0 (2 when there is none below 1e10).
double abxn(double a, double b, double c, int d);
// First spacing and total length of n - 1 geometric intervals of ratio q (ratio 1: equal ones).
double geometric_first_spacing(int n, double S, double q);
double geometric_sum(int n, double s, double q);
// y with sinh(y) / y = B (B > 1), and y with sin(y) / y = B (B < 1).
double solve_sinh_ratio(double B);
double solve_sin_ratio(double B);

}  // namespace gridbrick
