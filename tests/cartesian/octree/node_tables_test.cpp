// The flat grid-key tables and the node table of the octree: lookups across growth, node records
// equal to a plain rebuild from the faces, a node table that follows the faces after a split, and
// the edges of the border faces on any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/uns_node_table.h"
#include "cartesian/octree/refine.h"
#include "cartesian/octree/initial_grid.h"
#include "cartesian/octree/hex.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {
namespace {

// Keys as the grid makes them: coordinates that are multiples of large powers of two.
uint64_t sample_key(int n) { return ijk_key3((n % 37) << 12, ((n / 37) % 41) << 9, (n / (37 * 41)) << 15); }

TEST(GridKeyMap, FindsEveryKeyAfterGrowingFromEmpty) {
  grid_key_map map;
  constexpr int n = 20000;
  for (int i = 0; i < n; ++i) {
    bool inserted = false;
    map.find_or_insert(sample_key(i), &inserted) = static_cast<uint64_t>(i) * 3;
    ASSERT_TRUE(inserted);
  }
  EXPECT_EQ(map.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    bool inserted = true;
    EXPECT_EQ(map.find_or_insert(sample_key(i), &inserted), static_cast<uint64_t>(i) * 3);
    EXPECT_FALSE(inserted);
    const uint64_t* v = map.find(sample_key(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, static_cast<uint64_t>(i) * 3);
  }
  EXPECT_EQ(map.find(ijk_key3(1, 2, 3)), nullptr);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(sample_key(5)), nullptr);
}

// A large reserve lays the empty table out on several threads, chunk by chunk: every slot of
// every chunk must be empty, also the last, shorter one, whatever the thread count.
TEST(GridKeyMap, TableLaidOutOnThreadsHoldsOnlyWhatIsInserted) {
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    grid_key_map map;
    map.reserve(200000, threads);  // 2^19 slots: several chunks
    // Fresh storage reads as zeros, and key 0 is the grid origin's: a slot left unfilled shows.
    EXPECT_EQ(map.find(0), nullptr);
    constexpr int n = 60000;
    for (int i = 0; i < n; ++i) {
      bool inserted = false;
      map.find_or_insert(sample_key(i) + 1, &inserted) = static_cast<uint64_t>(i);
      ASSERT_TRUE(inserted) << i;
    }
    EXPECT_EQ(map.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(map.find(0), nullptr);
    for (int i = 0; i < n; i += 5) {
      const uint64_t* v = map.find(sample_key(i) + 1);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, static_cast<uint64_t>(i));
    }
  }
}

// A reset table, on its old storage (the same size) or on fresh storage (another size), holds
// only what is inserted after it, on one thread or several.
TEST(GridKeyMap, ResetTableHoldsOnlyWhatIsInsertedAfterIt) {
  for (const int threads : {1, 3}) {
    for (const std::size_t size : {std::size_t(150000), std::size_t(3000)}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, reset for " + std::to_string(size));
      grid_key_map map;
      map.reserve(150000, threads);
      for (int i = 0; i < 70000; ++i) map.find_or_insert(sample_key(i) + 1, nullptr) = 7;
      map.reset(size, threads);
      EXPECT_EQ(map.size(), 0u);
      for (int i = 0; i < 70000; i += 7) EXPECT_EQ(map.find(sample_key(i) + 1), nullptr) << i;
      for (int i = 0; i < 2000; ++i) {
        bool inserted = false;
        map.find_or_insert(sample_key(i) + 3, &inserted) = static_cast<uint64_t>(i);
        ASSERT_TRUE(inserted) << i;
      }
      EXPECT_EQ(map.size(), 2000u);
      for (int i = 0; i < 2000; ++i) {
        const uint64_t* v = map.find(sample_key(i) + 3);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, static_cast<uint64_t>(i));
      }
      // Emptied in place, the storage kept: nothing is left either.
      map.empty_keeping_storage(threads);
      EXPECT_EQ(map.size(), 0u);
      EXPECT_EQ(map.find(sample_key(5) + 3), nullptr);
    }
  }
}

TEST(UnsNodeMap, KeepsTheFirstNumberOfEveryKeyAcrossGrowth) {
  uns_node_map map;
  map.reserve(10);  // far too small: the table grows while it fills
  constexpr int n = 20000;
  int next = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < n; ++i) {
      bool inserted = false;
      const int got = map.find_or_insert(sample_key(i), next, &inserted);
      EXPECT_EQ(inserted, pass == 0);
      EXPECT_EQ(got, i);
      if (inserted) ++next;
    }
  }
  EXPECT_EQ(map.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; i += 7) EXPECT_EQ(map.find(sample_key(i)), i);
  EXPECT_EQ(map.find(ijk_key3(1, 2, 3)), -1);
  map.clear();
  EXPECT_EQ(map.find(sample_key(0)), -1);
  EXPECT_EQ(map.size(), 0u);
}

// The corner numbering on threads: places offered at once by several threads, in any order, must
// leave each key with the first place that offered it; a table reserved too small must say so
// (and stop taking keys) instead of growing under the threads or running full.
TEST(UnsNodeMap, PlacesOfferedOnThreadsKeepTheFirstOfEveryKey) {
  struct row {
    int threads;
    std::size_t reserved;
    bool fits;
  };
  constexpr int keys = 5000, places = 40000;
  const auto key_of = [](int p) { return sample_key((p * 7919) % keys); };
  std::vector<int64_t> first(keys, -1);
  for (int p = 0; p < places; ++p) {
    int64_t& f = first[static_cast<std::size_t>((p * 7919) % keys)];
    if (f < 0) f = p;
  }
  for (const row& c : {row{1, keys, true}, row{3, keys, true}, row{8, keys, true}, row{4, keys / 4, false}}) {
    SCOPED_TRACE(c.threads * 10 + c.fits);
    uns_node_map map;
    map.reserve(c.reserved);
    std::atomic<int> refused{0};
    // Each chunk offers its places from the last to the first, so later places often come first.
    // A chunk keeps its own tally and settles it at its end; the first chunks bring more new keys
    // than a tally holds, so tallies are also settled inside the offers.
    auto offer = [&](int begin, int end) {
      uns_node_map::offer_tally tally;
      for (int p = end - 1; p >= begin; --p)
        if (!map.offer_place(key_of(p), p, tally)) {
          ++refused;
          return;
        }
      if (!map.settle(tally)) ++refused;
    };
    enumerate_chunks(places, 512, c.threads, offer);
    if (!c.fits) {
      EXPECT_GT(refused.load(), 0);
      EXPECT_LE(map.size(), c.reserved * 4);
      continue;
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(map.size(), static_cast<std::size_t>(keys));
    for (int k = 0; k < keys; ++k) EXPECT_EQ(map.first_place(sample_key(k)), first[static_cast<std::size_t>(k)]) << k;
    for (int k = 0; k < keys; k += 3) map.set_number(sample_key(k), k + 1);
    for (int k = 0; k < keys; k += 3) EXPECT_EQ(map.find(sample_key(k)), k + 1);
    EXPECT_EQ(map.first_place(ijk_key3(1, 2, 3)), -1);
  }
}

class NodeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    create_cart_mesh();
    mesh_ = cart_mesh;
  }
  void TearDown() override {
    delete cart_mesh;
    cart_mesh = nullptr;
    set_messages_enabled(1);
  }
  // A block of n x n x n cells of extent s, made in the start grid's order (z fastest).
  void block(int n, int s) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          const int ijk[3] = {i * s, j * s, k * s}, size[3] = {s, s, s};
          mesh_->add_cell(new_hex(mesh_, ijk, size));
        }
    make_start_faces(*mesh_);
  }
  // Enough faces for several chunks of the threaded builds, with hanging faces from splits at the
  // border and holes inside (border faces in the middle of the face arrays).
  void split_block_with_holes() {
    block(18, 8);
    for (int i : {0, 17, 18 * 18 - 1, 5831, 2000}) mesh_->cells[i]->set_mark(1);
    (void)enforce_transition(*mesh_);
    (void)split_marked(*mesh_);
    mesh_->clear_marks();
    for (int i : {1500, 2917, 4100}) mesh_->cells[i]->set_mark(1);
    delete_marked_cells(*mesh_);
    drop_empty_faces(*mesh_);
  }
  CartMesh* mesh_ = nullptr;
};

// The node records as a plain scan of the faces gives them: nodes in order of first sight, each
// with the set of cells on the faces that have it as a corner.
struct plain_node {
  uint64_t key;
  std::set<const Hex*> cells;
};

std::vector<plain_node> plain_node_records(const CartMesh* m) {
  std::vector<plain_node> out;
  std::map<uint64_t, std::size_t> index;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m->n_faces[d]; ++i) {
      const HexFace* f = m->faces[d][i];
      if (!f) continue;
      int c[4][3];
      m->face_corner_ijk(f, d, c);
      for (const auto& p : c) {
        const uint64_t key = ijk_key(p);
        auto it = index.find(key);
        if (it == index.end()) {
          it = index.emplace(key, out.size()).first;
          out.push_back({key, {}});
        }
        for (const Hex* h : f->adj)
          if (h) out[it->second].cells.insert(h);
      }
    }
  return out;
}

void expect_records_match_faces(CartMesh* m) {
  const std::vector<plain_node> expected = plain_node_records(m);
  std::vector<HexNode> got;
  for (HexNode& node : m->tables().nodes) got.push_back(node);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(ijk_key(got[i].ijk), expected[i].key) << "record " << i;
    const int n = got[i].n_cells();
    const std::set<const Hex*> cells(got[i].cells, got[i].cells + n);
    EXPECT_EQ(static_cast<std::size_t>(n), cells.size()) << "a cell twice at record " << i;
    EXPECT_TRUE(cells == expected[i].cells) << "record " << i;
  }
}

TEST_F(NodeTable, RecordsEqualAPlainScanOfTheFacesBeforeAndAfterASplit) {
  block(3, 8);
  mesh_->build_node_table();
  expect_records_match_faces(mesh_);
  EXPECT_EQ(mesh_->tables().nodes.size(), 64u);
  // Split the middle cell and one corner cell: hanging nodes appear on their neighbours' sides.
  for (int i : {0, 13}) mesh_->cells[i]->set_mark(1);
  (void)enforce_transition(*mesh_);
  (void)split_marked(*mesh_);
  ASSERT_EQ(mesh_->n_cells, 27 + 2 * 7);
  mesh_->build_node_table();
  expect_records_match_faces(mesh_);
  EXPECT_GT(mesh_->tables().nodes.size(), 64u);
}

TEST_F(NodeTable, CellsAroundAHangingNodeComeInOctantOrder) {
  block(2, 8);
  mesh_->cells[0]->set_mark(1);
  (void)enforce_transition(*mesh_);
  (void)split_marked(*mesh_);
  mesh_->build_node_table();
  // The centre of the split cell's high x side: four fine cells below it in x, the coarse x
  // neighbour above.
  Hex* around[8];
  const int n = mesh_->node_hexes(mesh_->cells[0], ijk_key3(8, 4, 4), around);
  ASSERT_EQ(n, 5);
  struct expect {
    int i, j, k, size;
  };
  const expect want[5] = {{4, 0, 0, 4}, {8, 0, 0, 8}, {4, 4, 0, 4}, {4, 0, 4, 4}, {4, 4, 4, 4}};
  for (int o = 0; o < n; ++o) {
    SCOPED_TRACE(o);
    EXPECT_EQ(around[o]->ijk[0], want[o].i);
    EXPECT_EQ(around[o]->ijk[1], want[o].j);
    EXPECT_EQ(around[o]->ijk[2], want[o].k);
    EXPECT_EQ(around[o]->size[0], want[o].size);
  }
}

TEST_F(NodeTable, GapCornerRuleMarksTheSevenCellsAroundAMissingOctant) {
  struct row {
    int kept_cells;  // cells of the kept status among the seven
    int split;       // 1: one of the seven is split, so its pieces are not the largest
    int marked;
  };
  for (const row& c : {row{7, 0, 7}, row{1, 0, 7}, row{0, 0, 0}, row{7, 1, 6}}) {
    SCOPED_TRACE(c.kept_cells * 10 + c.split);
    create_cart_mesh();
    mesh_ = cart_mesh;
    block(2, 8);
    if (c.split) {
      mesh_->cells[6]->set_mark(1);
      (void)enforce_transition(*mesh_);
      (void)split_marked(*mesh_);
    }
    // Without the last start cell the block's centre has seven cells around it.
    mesh_->clear_marks();
    mesh_->cells[7]->set_mark(1);
    delete_marked_cells(*mesh_);
    drop_empty_faces(*mesh_);
    for (int i = 0; i < mesh_->n_cells; ++i) mesh_->cells[i]->set_status(i < c.kept_cells ? mesh_->kept_status() : UNSET);
    mesh_->build_node_table();
    mesh_->clear_marks();
    EXPECT_EQ(mesh_->cells[0]->mark_gap_corners(mesh_), c.marked);
    int marked = 0;
    for (int i = 0; i < mesh_->n_cells; ++i) marked += mesh_->cells[i]->mark() != 0;
    EXPECT_EQ(marked, c.marked);
  }
}

// Over a block of several runs of the search, holes left by single cells give nodes of seven
// cells in every run; the marks made with the searches on the workers are the marks of the walk
// that marks cell by cell, at any thread count, and so is the count.
TEST_F(NodeTable, GapCornerMarksOnWorkersAreThoseOfTheCellWalk) {
  block(18, 8);
  mesh_->clear_marks();
  for (int i : {7 * 18 * 18 + 7 * 18 + 7, 2 * 18 * 18 + 5 * 18 + 9, 10 * 18 * 18 + 3 * 18 + 3, 16 * 18 * 18 + 16 * 18 + 1})
    mesh_->cells[i]->set_mark(1);
  delete_marked_cells(*mesh_);
  drop_empty_faces(*mesh_);
  // Every third cell of the kept status: some nodes have a kept cell among their seven, some not.
  for (int i = 0; i < mesh_->n_cells; ++i) mesh_->cells[i]->set_status(i % 3 == 0 ? mesh_->kept_status() : UNSET);
  mesh_->build_node_table();
  mesh_->clear_marks();
  int walked = 0;
  for (int i = 0; i < mesh_->n_cells; ++i) walked += mesh_->cells[i]->mark_gap_corners(mesh_);
  std::vector<int> expected;
  for (int i = 0; i < mesh_->n_cells; ++i)
    if (mesh_->cells[i]->mark()) expected.push_back(i);
  ASSERT_GT(expected.size(), 20u);
  ASSERT_GT(expected.back(), 2 * 2048);
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    mesh_->n_threads = threads;
    EXPECT_EQ(mark_gap_corner_cells(*mesh_), walked);
    std::vector<int> marked;
    for (int i = 0; i < mesh_->n_cells; ++i)
      if (mesh_->cells[i]->mark()) marked.push_back(i);
    EXPECT_EQ(marked, expected);
  }
}

// The largest ratio of cell extents among the cells round any one node.
int worst_node_size_ratio(CartMesh* m) {
  int worst = 1;
  for (const HexNode& node : m->tables().nodes) {
    int lo = 1 << 30, hi = 0;
    for (int i = 0; i < node.n_cells(); ++i) {
      lo = std::min(lo, node.cells[i]->size[0]);
      hi = std::max(hi, node.cells[i]->size[0]);
    }
    if (hi > 0) worst = std::max(worst, hi / lo);
  }
  return worst;
}

Hex* cell_at(CartMesh* m, int i, int j, int k, int size) {
  for (int c = 0; c < m->n_cells; ++c) {
    Hex* h = m->cells[c];
    if (h && h->ijk[0] == i && h->ijk[1] == j && h->ijk[2] == k && h->size[0] == size) return h;
  }
  return nullptr;
}

TEST_F(NodeTable, NodeBalanceSplitsCellsFourTimesAsLargeAsACornerNeighbour) {
  // Eight cells of 16, the first split, and its piece at the block's centre split again: the face
  // rule splits the face neighbours of that piece, but the cells that meet it across an edge or
  // only at the centre stay four times as large.
  block(2, 16);
  for (int i = 0; i < mesh_->n_cells; ++i) mesh_->cells[i]->set_status(mesh_->kept_status());
  mesh_->cells[0]->set_mark(1);
  (void)enforce_transition(*mesh_);
  (void)split_marked(*mesh_);
  mesh_->clear_marks();
  Hex* centre_piece = cell_at(mesh_, 8, 8, 8, 8);
  ASSERT_NE(centre_piece, nullptr);
  centre_piece->set_mark(1);
  (void)enforce_transition(*mesh_);
  (void)split_marked(*mesh_);
  mesh_->build_edges();
  mesh_->build_node_table();
  ASSERT_EQ(worst_node_size_ratio(mesh_), 4);
  // The first round marks just the four cells of 16 left round the centre.
  mesh_->clear_marks();
  ASSERT_EQ(mark_unbalanced_nodes(*mesh_), 4);
  for (const auto& c : {std::array{16, 16, 16}, std::array{16, 16, 0}, std::array{16, 0, 16}, std::array{0, 16, 16}}) {
    const Hex* h = cell_at(mesh_, c[0], c[1], c[2], 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->mark(), 1) << c[0] << " " << c[1] << " " << c[2];
  }
  // Splitting them (and what the face rule then asks) leaves none: the rounds settle.
  int left = 1;
  for (int round = 0; round < 8 && left > 0; ++round) {
    (void)enforce_transition(*mesh_);
    (void)split_marked(*mesh_);
    mesh_->build_edges();
    mesh_->build_node_table();
    mesh_->clear_marks();
    left = mark_unbalanced_nodes(*mesh_);
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(worst_node_size_ratio(mesh_), 2);
  expect_records_match_faces(mesh_);
}

// The cells around every node as the table's lookup finds them (the way the rules read them)
// against a plain scan of the faces, as sets; a record the table keeps for a node no face has any
// more must hold no cell.
void expect_node_sets_match_faces(CartMesh* m) {
  std::map<uint64_t, std::set<const Hex*>> want;
  for (plain_node& node : plain_node_records(m)) want[node.key] = std::move(node.cells);
  cart_tables& t = m->tables();
  t.nodes.refresh();
  for (const auto& [key, cells] : want) {
    const uint64_t* slot = t.node_cells.find(key);
    ASSERT_NE(slot, nullptr) << "node " << key;
    const HexNode& node = t.nodes[*slot];
    const int n = node.n_cells();
    const std::set<const Hex*> got(node.cells, node.cells + n);
    EXPECT_EQ(static_cast<std::size_t>(n), got.size()) << "a cell twice at node " << key;
    EXPECT_TRUE(got == cells) << "node " << key;
  }
  for (const HexNode& node : t.nodes) {
    if (!want.count(ijk_key(node.ijk))) {
      EXPECT_EQ(node.n_cells(), 0) << "node no face has any more";
    }
  }
}

void mark_cells_at(CartMesh* m, const std::vector<std::array<int, 4>>& where) {
  m->clear_marks();
  for (const auto& c : where) {
    Hex* h = cell_at(m, c[0], c[1], c[2], c[3]);
    ASSERT_NE(h, nullptr) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    h->set_mark(1);
  }
}

// Rounds of splits (each with the face rule's own) and then deletions, on a block of 4 x 4 x 4
// cells of 8, the table updated in place after every split and every deletion: the cells round
// every node stay those a rebuild from the faces gives, through new hanging nodes, pieces split
// again, cells at the border and holes.
TEST_F(NodeTable, TableUpdatedInPlaceAfterSplitsAndDeletionsHoldsTheCellsOfTheFaces) {
  using cells_at = std::vector<std::array<int, 4>>;
  struct row {
    const char* name;
    std::vector<cells_at> splits;  // one list per round, by position and extent
    cells_at deleted;
  };
  const std::vector<row> rows = {
      {"one inner cell", {{{8, 8, 8, 8}}}, {}},
      {"a corner cell and a border cell", {{{0, 0, 0, 8}, {24, 8, 0, 8}}}, {}},
      {"a piece split again", {{{8, 8, 8, 8}}, {{12, 12, 12, 4}}}, {}},
      {"two pieces of neighbours split again", {{{8, 8, 8, 8}, {16, 8, 8, 8}}, {{12, 8, 8, 4}, {16, 12, 12, 4}}}, {}},
      {"a split beside a hole", {{{8, 8, 8, 8}}}, {{16, 8, 8, 8}, {0, 0, 0, 8}}},
      {"pieces deleted after two rounds", {{{8, 8, 8, 8}}, {{12, 12, 12, 4}}}, {{8, 8, 8, 4}, {14, 14, 14, 2}}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    create_cart_mesh();
    mesh_ = cart_mesh;
    block(4, 8);
    mesh_->build_node_table();
    mesh_->tables().nodes.refresh();
    for (const cells_at& round : c.splits) {
      mark_cells_at(mesh_, round);
      (void)enforce_transition(*mesh_);
      (void)split_marked(*mesh_);
      ASSERT_TRUE(update_node_table_at_pieces(*mesh_));
      EXPECT_TRUE(node_table_updated_in_place(*mesh_));
      expect_node_sets_match_faces(mesh_);
    }
    if (!c.deleted.empty()) {
      mark_cells_at(mesh_, c.deleted);
      std::vector<Hex*> removed;
      for (int i = 0; i < mesh_->n_cells; ++i)
        if (mesh_->cells[i]->mark() != 0) removed.push_back(mesh_->cells[i]);
      std::sort(removed.begin(), removed.end());
      delete_marked_cells(*mesh_);
      drop_empty_faces(*mesh_);
      drop_cells_from_node_table(*mesh_, removed);
      expect_node_sets_match_faces(mesh_);
    }
    // Marked stale, the table is rebuilt in the rebuild's own order.
    mesh_->build_node_table(true);
    EXPECT_FALSE(node_table_updated_in_place(*mesh_));
    expect_records_match_faces(mesh_);
  }
}

// A stale table is left alone: the caller rebuilds it.
TEST_F(NodeTable, StaleTableIsNotUpdatedInPlace) {
  block(2, 8);
  mesh_->build_node_table();
  mesh_->cells[0]->set_mark(1);
  (void)split_marked(*mesh_);
  EXPECT_FALSE(update_node_table_at_pieces(*mesh_));
  EXPECT_FALSE(node_table_updated_in_place(*mesh_));
  expect_records_match_faces(mesh_);
}

// The edges of the border faces as a plain scan gives them: each key pair in order of first sight,
// with the faces that have it in the order they come, each face once.
struct plain_edge {
  uint64_t nodes[2];
  std::vector<const HexFace*> faces;
};

std::vector<plain_edge> plain_edge_records(const CartMesh* m) {
  std::vector<plain_edge> out;
  std::map<std::pair<uint64_t, uint64_t>, std::size_t> index;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m->n_faces[d]; ++i) {
      const HexFace* f = m->faces[d][i];
      if (!f || (f->adj[0] == nullptr) == (f->adj[1] == nullptr)) continue;
      if (m->resolved.mesh_type == 1 && face_on_box_boundary(*m, f, d)) continue;
      int c[4][3];
      m->face_corner_ijk(f, d, c);
      for (const auto& pr : {std::pair{0, 1}, std::pair{0, 2}, std::pair{3, 2}, std::pair{3, 1}}) {
        const uint64_t a = ijk_key(c[pr.first]), b = ijk_key(c[pr.second]);
        const auto key = std::minmax(a, b);
        auto it = index.find(key);
        if (it == index.end()) {
          it = index.emplace(key, out.size()).first;
          out.push_back({{key.first, key.second}, {}});
        }
        std::vector<const HexFace*>& faces = out[it->second].faces;
        if (std::find(faces.begin(), faces.end(), f) == faces.end()) faces.push_back(f);
      }
    }
  return out;
}

// The edges of the border faces, for the fill mode also without the faces on the box.
TEST_F(NodeTable, EdgesOfTheBorderFacesComeInFirstSightOrderOnAnyThreadCount) {
  for (int mesh_type : {0, 1}) {
    SCOPED_TRACE(mesh_type);
    create_cart_mesh();
    mesh_ = cart_mesh;
    mesh_->resolved.mesh_type = mesh_type;
    split_block_with_holes();
    ASSERT_GT(mesh_->n_faces[0] + mesh_->n_faces[1] + mesh_->n_faces[2], 4 * 4096);
    const std::vector<plain_edge> expected = plain_edge_records(mesh_);
    ASSERT_GT(expected.size(), 1000u);
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      mesh_->n_threads = threads;
      mesh_->build_edges();
      ASSERT_EQ(static_cast<std::size_t>(mesh_->n_edges), expected.size());
      for (std::size_t e = 0; e < expected.size(); ++e) {
        const HexEdge& got = *mesh_->edges[e];
        ASSERT_EQ(got.nodes[0], expected[e].nodes[0]) << "edge " << e;
        ASSERT_EQ(got.nodes[1], expected[e].nodes[1]) << "edge " << e;
        const std::vector<const HexFace*> faces(got.faces, got.faces + got.n_faces());
        ASSERT_TRUE(faces == expected[e].faces) << "edge " << e;
      }
    }
  }
}

// The node records of a table rebuilt on the workers are those of the single face scan: numbered
// in first-sight order, each cell list in the order the faces bring the cells, and the table
// answering each key with its record.
TEST_F(NodeTable, RecordsAndTheirCellOrderAreThoseOfTheSingleScanOnAnyThreadCount) {
  split_block_with_holes();
  ASSERT_GT(mesh_->n_faces[0] + mesh_->n_faces[1] + mesh_->n_faces[2], 4 * 4096);
  struct scanned {
    uint64_t key;
    std::vector<const Hex*> cells;
  };
  std::vector<scanned> expected;
  std::map<uint64_t, std::size_t> index;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < mesh_->n_faces[d]; ++i) {
      const HexFace* f = mesh_->faces[d][i];
      if (!f) continue;
      int c[4][3];
      mesh_->face_corner_ijk(f, d, c);
      for (const auto& p : c) {
        auto it = index.emplace(ijk_key(p), expected.size()).first;
        if (it->second == expected.size()) expected.push_back({ijk_key(p), {}});
        std::vector<const Hex*>& cells = expected[it->second].cells;
        for (const Hex* h : f->adj)
          if (h && std::find(cells.begin(), cells.end(), h) == cells.end()) cells.push_back(h);
      }
    }
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    mesh_->n_threads = threads;
    mesh_->build_node_table();
    cart_tables& t = mesh_->tables();
    ASSERT_EQ(t.nodes.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
      const HexNode& got = t.nodes[r];
      ASSERT_EQ(ijk_key(got.ijk), expected[r].key) << "record " << r;
      const std::vector<const Hex*> cells(got.cells, got.cells + got.n_cells());
      ASSERT_TRUE(cells == expected[r].cells) << "record " << r;
      const uint64_t* at = t.node_cells.find(expected[r].key);
      ASSERT_NE(at, nullptr) << "record " << r;
      ASSERT_EQ(*at, r);
    }
  }
}

}  // namespace
}  // namespace gridbrick
