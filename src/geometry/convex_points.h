// Separation and distance of two small convex point sets (cell corners against triangle corners,
// curve pieces, density polyhedra): the width of the widest separating slab by an incremental
// solver over support points, and the distance of the convex hulls by Gilbert's iteration on the
// difference set with Johnson's closest-point step.
#pragma once

namespace gridbrick {

// A point of one of the two sets: cls 1 for the first set, 0 for the second.
struct classified_point {
  const float* p = nullptr;
  int cls = 0;
};

// n . p + d is the signed value of a point.
struct separating_plane {
  float n[3] = {0, 0, 0};
  float d = 0;
};

// Width of the widest slab separating the first-class from the second-class points (both mixed in
// one array, in the order the caller wants them tried: a random order keeps the solver fast). 0 or
// less when the sets cannot be separated; 2e10 when one class is absent. The array is reordered.
[[nodiscard]] float point_sets_separation(int n, classified_point* points);
// The incremental solver: the first `support` points are the current support set; returns the
// margin of the best plane found (support points are moved to the front).
float separating_plane_solve(int support, int n, classified_point* points, separating_plane* plane);
// The plane of 1 to 4 support points and its margin.
float separating_plane_1(int count, const classified_point* points, separating_plane* plane, int cls);
float separating_plane_2(const classified_point* points, separating_plane* plane);
float separating_plane_3(const classified_point* points, separating_plane* plane);
float separating_plane_4(const classified_point* points, separating_plane* plane);

// Distance between the convex hulls of two float point sets (3 floats a point): 0 when they touch
// or overlap or when a set is empty; -1 when the closest-point step fails (never read as touching).
[[nodiscard]] double convex_hull_distance(int na, const float* a, int nb, const float* b);
// The point of the set with the largest dot product with the direction (the first such), and that
// product.
double support_point(const float* points, int n, const double direction[3], double out[3]);
// Support point of a in the direction minus support point of b against it; the sum of the two
// support values.
double minkowski_support(const float* a, int na, const float* b, int nb, const double direction[3], double out[3]);
// Closest point to the origin of the simplex (2 to 4 points, 3 doubles each): the size of the
// subset that holds it, its member indices and weights; -1 on failure.
int johnson_closest(const double* simplex, int size, double out[3], int* members, double* weights);

}  // namespace gridbrick
