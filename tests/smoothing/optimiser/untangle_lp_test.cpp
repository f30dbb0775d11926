/*
 * Compares lp_pick_last_constraint with a brute-force reference that chooses which constraint
 * column goes last. The reference walks back from the last column until one passes the degeneracy
 * test, then swaps that column and its right side into last place. Both sides return a
 * pick_result, and the test demands exact equality of the flag, the right sides and the columns,
 * on hand-made, near-singular and random sets.
 */
#include "smoothing/optimiser/untangle_lp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geoprim/park_miller.h"

namespace gridbrick {
namespace {

using column_set = std::vector<std::array<double, 3>>;

double cross_norm(const double a[3], const double b[3]) {
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// Every ordered pair of other constraints asked one at a time: the plain form of the test.
bool degenerate_by_every_ordered_pair(const column_set& c, int l) {
  const int n = int(c.size());
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      // With fewer than three columns no triple of distinct indices exists, so the answer is false
      // and the last column stays where it is.
      if (j == k || j == l || k == l) continue;
      const double* aj = c[j].data();
      const double* ak = c[k].data();
      const double* al = c[l].data();
      // A candidate parallel to another column, or nearly so, is rejected at once, whatever the
      // third column is.
      if (cross_norm(aj, al) < 1e-13 || cross_norm(ak, al) < 1e-13) return true;
      // Two parallel columns make a singular matrix with any third one, so such a pair says
      // nothing about candidate l and is passed over.
      if (cross_norm(aj, ak) > 1e-13) {
        // The three constraints become the matrix columns in the order j, k, l. The loops also
        // visit k, j, l, because the outcome of singular_test may depend on the order.
        const double a[3][3] = {{aj[0], ak[0], al[0]}, {aj[1], ak[1], al[1]}, {aj[2], ak[2], al[2]}};
        int singular = 0;
        (void)singular_test(3, a, &singular);
        if (singular) return true;
      }
    }
  return false;
}

struct pick_result {
  int degenerate = 0;
  column_set columns;
  std::vector<double> rhs;
};

pick_result pick_by_every_ordered_pair(column_set c, std::vector<double> rhs) {
  const int n = int(c.size());
  int l = n - 1;
  // For "a column parallel to the last", index 4 fails against index 3 and index 3 fails against
  // index 4, so the search moves on to index 2. If index 0 fails too, the flag stays set and
  // nothing is swapped.
  bool degenerate = degenerate_by_every_ordered_pair(c, l);
  while (degenerate && l >= 1) degenerate = degenerate_by_every_ordered_pair(c, --l);
  if (!degenerate && l != n - 1) {
    std::swap(rhs[l], rhs[n - 1]);
    std::swap(c[l], c[n - 1]);
  }
  return {degenerate ? 1 : 0, c, rhs};
}

pick_result pick(const column_set& c, const std::vector<double>& rhs) {
  static double columns[optsm_lp_rows][optsm_max_triangles];
  const int n = int(c.size());
  std::vector<double> r = rhs;
  // The routine takes coordinates by row and constraints by column, the transpose of column_set.
  // Rows past the third are cleared because the static array keeps values from earlier calls.
  for (int k = 0; k < optsm_lp_rows; ++k)
    for (int i = 0; i < n; ++i) columns[k][i] = k < 3 ? c[i][k] : 0.0;
  // Neither expected value is -1, so a flag the routine never sets shows up as a mismatch.
  int degenerate = -1;
  (void)lp_pick_last_constraint(3, n, columns, r.data(), &degenerate);
  pick_result out{degenerate, column_set(c.size()), r};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) out.columns[i][k] = columns[k][i];
  return out;
}

struct pick_case {
  std::string name;
  column_set columns;
};

column_set random_columns(int n, int& seed, double scale) {
  park_miller rng(seed);
  column_set c(static_cast<std::size_t>(n));
  for (auto& v : c)
    for (double& x : v) x = scale * (double(rng.next()) / 16383.5 - 1.0);
  seed = rng.state;
  return c;
}

// A near-singular triple: the last column a blend of two others plus eps times a third direction.
column_set near_singular(double eps) {
  return {{1, 0, 0}, {0.3, 1, 0.2}, {0.1, 0.2, 1}, {0.7, 0.6, 0.2 + eps}};
}

TEST(UntangleLp, LastConstraintPickAgreesWithAskingEveryOrderedPair) {
  std::vector<pick_case> cases = {
      {"three, only the swapped order fails the diagonal guard", {{1, 0, 1}, {0, 1, 1}, {1, 1, 0}}},
      {"three, well conditioned", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"a permutation, one order irregular", {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 1}}},
      {"a column parallel to the last", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 4, 6}, {1, 2, 3}}},
      {"two parallel columns, not the last", {{1, 1, 0}, {2, 2, 0}, {0, 0, 1}, {1, 0, 1}}},
      {"two columns only", {{1, 0, 0}, {0, 1, 0}}},
      {"every column in one plane", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, -1, 0}}},
  };
  for (double eps : {1e-12, 3e-14, 1e-14, 5e-15, 1e-16}) cases.push_back({"near singular " + std::to_string(eps), near_singular(eps)});
  int seed = 4711;
  for (int n : {4, 7, 12, 24, 40}) {
    cases.push_back({"random " + std::to_string(n), random_columns(n, seed, 1e-3)});
    column_set twice = random_columns(n, seed, 1.0);
    // For n = 4 this makes columns 0 and 2 equal. The copy is never the last column, so the first
    // candidate meets a parallel pair among the others.
    twice[n / 2] = twice[0];  // a repeated column
    cases.push_back({"random with a repeat " + std::to_string(n), twice});
  }
  for (const pick_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> rhs(c.columns.size());
    // Distinct right sides show which columns moved: with four columns, a swap of index 2 into
    // last place gives 0.5, 1.5, 3.5, 2.5.
    for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = double(i) + 0.5;
    const pick_result want = pick_by_every_ordered_pair(c.columns, rhs);
    const pick_result got = pick(c.columns, rhs);
    EXPECT_EQ(got.degenerate, want.degenerate);
    EXPECT_EQ(got.rhs, want.rhs);
    EXPECT_EQ(got.columns, want.columns);
  }
}

}  // namespace
}  // namespace gridbrick
