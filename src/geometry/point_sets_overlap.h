// Whether the convex hulls of two small point sets meet: the geometry model's convex-set test,
// used for point-in-element questions (a point against the nodes of a volume element) and for
// overlaps of small polyhedra.
#pragma once

namespace gridbrick {

// 1 when the convex hulls of a (na points) and b (nb points, 3 doubles a point) meet, else 0;
// 0 when a set is empty. The smaller set goes first. With a tolerance of exactly 0 and a single
// point against at most 8 points the answer is exact (robust orientation tests: a point on the
// hull's boundary is inside); otherwise the widest separating slab is found by the incremental
// solver over the points in an order drawn from seed, and the hulls meet when it is no wider than
// the tolerance.
[[nodiscard]] int point_sets_overlap(int na, const double* a, int nb, const double* b, double tolerance, int seed);

}  // namespace gridbrick
