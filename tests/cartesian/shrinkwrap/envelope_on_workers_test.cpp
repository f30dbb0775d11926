// The envelope's stages on the workers over many chunks: the seed searches pick the first of equal
// quads in list order whichever chunk it lies in, and deleting the quads no seed reached leaves
// every vertex's list, and the pool's reuse order, as deleting them one at a time does.
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cartesian/modes/shrinkwrap/envelope.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {
namespace {

struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using mesh_ptr = std::unique_ptr<std_mesh, mesh_deleter>;

// A sheet of unit quads nx by ny in the plane z = 0, in row order, every vertex shared by the
// quads around it (up to four per list).
struct sheet {
  mesh_ptr mesh{std_mesh_create()};
  std::vector<base_vertex*> vertices;
  std::vector<element*> quads;
  sheet(int nx, int ny) {
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        base_vertex* v = mesh->new_vertex();
        v->set_position(vec3(i, j, 0));
        v->set_dim(2);
        vertices.push_back(v);
      }
    int number = 1;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        base_vertex* v[4] = {vertices[size_t(j * (nx + 1) + i)], vertices[size_t(j * (nx + 1) + i + 1)],
                             vertices[size_t((j + 1) * (nx + 1) + i)], vertices[size_t((j + 1) * (nx + 1) + i + 1)]};
        element* q = mesh->new_element(QUAD_4);
        q->connect(v, number++, 1);
        quads.push_back(q);
      }
  }
};

constexpr int k_nx = 120, k_ny = 100;  // 12,000 quads: three seed chunks and more

TEST(EnvelopeOnWorkers, SeedSearchesPickTheFirstOfEqualQuadsInListOrder) {
  sheet s(k_nx, k_ny);
  ASSERT_GT(int(s.quads.size()), 2 * envelope_seed_chunk);
  // The list runs backwards, so list order is not creation order; the nearest quads to a point
  // on a vertex are its four, and the largest x is a whole column of quads.
  std::vector<element*> list(s.quads.rbegin(), s.quads.rend());
  // The vertex at (60, 50) lies on a chunk border of the backwards list's row order or near it;
  // the four quads around it tie, and the first in list order is the one of the highest row and
  // column.
  const vec3 p(60, 50, 0);
  element* expected_nearest = s.quads[size_t(50 * k_nx + 60)];
  // The outermost column (centres at x = 119.5): the first in the backwards list is the last quad.
  element* expected_outermost = s.quads.back();
  for (int threads : {1, 2, 4, 8}) {
    EXPECT_EQ(nearest_quad(list, p, threads), expected_nearest) << threads;
    EXPECT_EQ(outermost_quad(list, threads), expected_outermost) << threads;
  }
  // A tie split across chunks: the two quads nearest a point between them, one in each of two
  // chunks, the earlier chunk's wins.
  const int a = envelope_seed_chunk - 1, b = envelope_seed_chunk;  // list positions
  vec3 ca, cb;
  quad_centroid(list[size_t(a)], ca);
  quad_centroid(list[size_t(b)], cb);
  std::vector<element*> two_chunks = {list.begin(), list.begin() + 2 * envelope_seed_chunk + 100};
  for (int threads : {1, 4}) EXPECT_EQ(nearest_quad(two_chunks, (ca + cb) * 0.5, threads), list[size_t(a)]) << threads;
  EXPECT_EQ(nearest_quad({}, p, 4), nullptr);
  EXPECT_EQ(outermost_quad({}, 4), nullptr);
}

// Per vertex, its list as (element number, slot) in list order.
std::vector<std::vector<std::pair<int, int>>> lists_of(const sheet& s) {
  std::vector<std::vector<std::pair<int, int>>> out;
  for (base_vertex* v : s.vertices) {
    std::vector<std::pair<int, int>>& l = out.emplace_back();
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) l.push_back({e->number(), i});
  }
  return out;
}

// Deletes the quads of a pattern (rows of holes, every third quad, a whole block) and then makes
// as many quads again: the lists left and the numbers of the pool's records reused.
struct deletion_result {
  std::vector<std::vector<std::pair<int, int>>> lists;
  std::vector<int> reused;  // position in the sheet of each new quad's record
  int remaining = 0;
};
deletion_result delete_pattern(int threads) {
  sheet s(k_nx, k_ny);
  std::vector<element*> doomed;
  for (size_t i = 0; i < s.quads.size(); ++i) {
    const int row = int(i) / k_nx, column = int(i) % k_nx;
    const bool go = i % 3 == 0 || (row >= 40 && row < 60 && column >= 30 && column < 90) || row == k_ny - 1;
    s.quads[i]->set_mark(go ? 0 : 1);
    // In a scrambled order: the result must not depend on it beyond the pool's reuse.
    if (go) doomed.push_back(s.quads[i]);
  }
  for (size_t i = 0; i + 7 < doomed.size(); i += 7) std::swap(doomed[i], doomed[i + 5]);
  delete_mesh_elements(
      *s.mesh, doomed, [](const element* e, void*) { return e->mark() == 0; }, nullptr, threads);
  deletion_result r;
  r.lists = lists_of(s);
  r.remaining = s.mesh->n_elements(QUAD_4);
  std::map<const element*, int> place;
  for (size_t i = 0; i < s.quads.size(); ++i) place[s.quads[i]] = int(i);
  for (size_t i = 0; i < doomed.size(); ++i) {
    const auto it = place.find(s.mesh->new_element(QUAD_4));
    r.reused.push_back(it == place.end() ? -1 : it->second);
  }
  return r;
}

TEST(EnvelopeOnWorkers, DeletingUnreachedQuadsOnTheWorkersLeavesTheListsOfOneAtATime) {
  const deletion_result one = delete_pattern(1);
  // The lists hold only the kept quads, each list in its old order (numbers rise along the
  // sheet's rows, and a list is built newest first).
  long links = 0;
  for (const auto& l : one.lists) {
    links += long(l.size());
    for (size_t k = 1; k < l.size(); ++k) EXPECT_GT(l[k - 1].first, l[k].first);
  }
  EXPECT_EQ(links, 4L * one.remaining);
  EXPECT_GT(one.remaining, 0);
  for (int threads : {2, 4, 8}) {
    const deletion_result many = delete_pattern(threads);
    EXPECT_EQ(many.remaining, one.remaining) << threads;
    EXPECT_EQ(many.lists, one.lists) << threads;
    EXPECT_EQ(many.reused, one.reused) << threads;
  }
}

// The staircase places are kept in one list sorted by vertex on the workers (past 2^15 vertices):
// every vertex finds its own place, moved or not since, and a vertex made later finds none.
TEST(EnvelopeOnWorkers, KeptPlacesAreFoundByVertexAfterASortOnTheWorkers) {
  sheet s(200, 200);
  ASSERT_GT(s.vertices.size(), size_t(1) << 15);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    vertex_positions kept;
    kept.keep_all(*s.mesh, threads);
    for (base_vertex* v : s.vertices) v->set_position(v->position() + vec3(0, 0, 1));
    int wrong = 0;
    for (const base_vertex* v : s.vertices) {
      const vec3* at = kept.find(v);
      wrong += !at || (*at - (v->position() - vec3(0, 0, 1))).length() != 0.0;
    }
    EXPECT_EQ(wrong, 0);
    for (base_vertex* v : s.vertices) v->set_position(v->position() - vec3(0, 0, 1));
    const base_vertex* later = s.mesh->new_vertex();
    EXPECT_EQ(kept.find(later), nullptr);
  }
}

}  // namespace
}  // namespace gridbrick
