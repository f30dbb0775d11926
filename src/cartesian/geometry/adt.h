// The alternating digital tree of axis-aligned boxes (each with a 64-bit item) and the list its
// queries fill. The faceted geometry holds the tree of its triangle boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace gridbrick {

// A growable list of 64-bit items with an inline buffer of 100 entries, so that the usual small
// query result never touches the heap.
class box_item_list {
 public:
  box_item_list() = default;
  ~box_item_list() {
    if (data_ != inline_) std::free(data_);
  }
  box_item_list(const box_item_list&) = delete;
  box_item_list& operator=(const box_item_list&) = delete;

  void push_back(int64_t value) {
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }
  void clear() { size_ = 0; }
  // Room for n items in all, so that a caller that knows the count grows the list once.
  void reserve(int n) {
    if (n > capacity_) grow_to(n);
  }
  // Lengthens the list by n items left for the caller to write, and answers where they start.
  int64_t* extend(int n) {
    reserve(size_ + n);
    int64_t* at = data_ + size_;
    size_ += n;
    return at;
  }
  [[nodiscard]] int size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  const int64_t* begin() const { return data_; }
  const int64_t* end() const { return data_ + size_; }
  int64_t operator[](int i) const { return data_[i]; }

 private:
  void grow();
  void grow_to(int capacity);

  int64_t inline_[100];
  int64_t* data_ = inline_;
  int size_ = 0;
  int capacity_ = 100;
};

class ADT {
  struct step;

 public:
  static constexpr int max_dim = 3;

  // The walk state of one query (the scaled query box, the region of the node being visited and
  // the pending steps). The tree itself is only read by a query, so threads that query it at
  // once each bring their own scratch; reusing one per thread keeps queries off the heap.
  class query_scratch {
   public:
    query_scratch();
    ~query_scratch();
    query_scratch(const query_scratch&) = delete;
    query_scratch& operator=(const query_scratch&) = delete;

   private:
    friend class ADT;
    double work[2 * max_dim] = {0, 0, 0, 0, 0, 0};
    double low[2 * max_dim] = {0, 0, 0, 0, 0, 0};
    double high[2 * max_dim] = {1, 1, 1, 1, 1, 1};
    std::vector<step> stack;
  };

  ADT() = default;
  ~ADT() = default;
  ADT(const ADT&) = delete;
  ADT& operator=(const ADT&) = delete;

  // Sets the bounds that map onto the unit cube and empties the tree; answers dim.
  int init(int dim, const double* lower, const double* upper);
  // Back to the state of a fresh tree (no bounds, no nodes), freeing the node pool.
  void reset();
  // Room for n nodes, so that a bulk build does not move the pool.
  void reserve(int n) { nodes_.reserve(n > 0 ? static_cast<size_t>(n) : 0); }
  // Stores the box (dim minima, dim maxima) with the item.
  void insert(const double* box_min, const double* box_max, int64_t item);
  // Empties the tree and stores the boxes of items 0 .. n - 1 (item i's minima at
  // box_min + i * stride bytes, its maxima likewise), building exactly the tree that inserting
  // them one by one in item order builds, on up to threads threads.
  void build(int n, const double* box_min, const double* box_max, std::size_t stride, int threads);
  // build without a copy of the boxes: the tree reads them where they are until the next init,
  // build or reset, so they must stay there unchanged until then (a later insert copies them
  // first). For boxes that live in records the caller keeps anyway, such as the triangles'.
  void build_in_place(int n, const double* box_min, const double* box_max, std::size_t stride, int threads);
  // Appends the item of every stored box that overlaps the query box (closed overlap), in tree
  // pre-order; answers the number of nodes visited (0 for an empty tree).
  int query(const double* box_min, const double* box_max, box_item_list& list, query_scratch& scratch) const;
  // query with a scratch of the calling thread.
  int query(const double* box_min, const double* box_max, box_item_list& list) const;
  // query on up to threads workers, for a box that meets much of the tree (a start cell holding
  // the whole model): the top levels are walked here, the subtrees below them on the workers, each
  // into a list of its own, and the lists are joined in tree pre-order, so the items, their order
  // and the answer are query's.
  int query_on_threads(const double* box_min, const double* box_max, box_item_list& list, int threads) const;
  // Walks like query and stops at the first overlapping box for which accept(item, context) is
  // non-zero; answers 1 when there was one.
  int query_any(const double* box_min, const double* box_max, int (*accept)(int64_t item, void* context),
                void* context, query_scratch& scratch) const;
  int query_any(const double* box_min, const double* box_max, int (*accept)(int64_t item, void* context),
                void* context) const;

  // Like query, but appends the indices of the overlapping nodes (not their items).
  int query_nodes(const double* box_min, const double* box_max, box_item_list& nodes) const;
  // True when query would report node for the query box (box_min, box_max): the same scaled
  // comparison, so filtering a larger box's nodes by it gives exactly a smaller box's items, in
  // the same order.
  [[nodiscard]] bool node_overlaps(int64_t node, const double* box_min, const double* box_max) const;
  [[nodiscard]] int64_t node_item(int64_t node) const {
    return items_.empty() ? node : items_[static_cast<std::size_t>(node)];
  }

  // The size the roundings of the scaling on an axis are relative to (the tree's offset and span
  // there); infinite when the scaling does not keep order.
  [[nodiscard]] double scale_magnitude(int axis) const;

  [[nodiscard]] int dim() const { return dim_; }
  [[nodiscard]] int n_nodes() const { return static_cast<int>(nodes_.size()); }
  [[nodiscard]] bool empty() const { return nodes_.empty(); }

 private:
  // A node holds no box: the boxes stay in one place (the caller's array after build_in_place,
  // boxes_ otherwise) and are scaled when read, by the same operations as at insertion, so every
  // comparison sees the same numbers a stored scaled copy would hold. Nor does it hold its item:
  // a built tree's node i holds item i, and only inserted items are listed (items_).
  struct node {
    int32_t left;
    int32_t right;
  };
  // The scaled extent of every box in a node's subtree, its own included, in floats rounded
  // outwards (a bound that is no number widens to infinity): a subtree whose extent misses the
  // query holds no box the query reports, so the walk skips it without reading those boxes.
  // The region the tree's halvings give a node is far wider near the leaves, where most of a
  // small query's visits go.
  struct extent {
    float low[max_dim];
    float high[max_dim];
  };
  // One pending step of the iterative walk: visit a node after narrowing the region on one
  // coordinate, or put that coordinate's bound back once the subtree is done.
  struct step {
    enum kind_t : int32_t { visit_root, visit_low_half, visit_high_half, restore_high, restore_low };
    int32_t node;
    int32_t depth;
    int32_t coord;
    kind_t kind;
    double value;
  };

  void scale_box(const double* box_min, const double* box_max, double out[2 * max_dim]) const;
  // The build over the boxes the box source points at.
  void build_nodes(int n, int threads);
  [[nodiscard]] const double* raw_min(std::size_t at) const {
    return reinterpret_cast<const double*>(min_base_ + at * stride_);
  }
  [[nodiscard]] const double* raw_max(std::size_t at) const {
    return reinterpret_cast<const double*>(max_base_ + at * stride_);
  }
  void scaled_node_box(std::size_t at, double out[2 * max_dim]) const { scale_box(raw_min(at), raw_max(at), out); }
  // Whether node at's box meets the scaled query box q (closed overlap; a NaN bound overlaps).
  [[nodiscard]] bool node_meets(std::size_t at, const double* q) const;
  // Whether the extent of node at's subtree may meet the scaled query box q (false proves that
  // no box below it does).
  [[nodiscard]] bool extent_meets(int32_t at, const double* q) const;
  // Node at's own box as an extent, and the extent of every node from its children up.
  [[nodiscard]] extent own_extent(std::size_t at) const;
  // Node at's own extent widened by its children's (which must be made already).
  [[nodiscard]] extent combined_extent(std::size_t at) const;
  void build_extents();
  // Points the box source at boxes_ (after it grew, or to take over a build's borrowed boxes).
  void use_own_boxes();
  // Attaches node index below node at (of the given depth, whose region is low/high) where
  // insertion puts it.
  // With widen, every node on the way down takes the new box into its extent (an insertion; a
  // bulk build makes the extents afterwards).
  void attach(int32_t index, int32_t at, int depth, double low[2 * max_dim], double high[2 * max_dim],
              bool widen = false);
  // Builds below root (of the given depth, whose region is low/high) the subtree that attaching
  // items[0 .. m) one by one in that order (rising item numbers) builds, by splitting the items
  // level by level in place of walking down for each.
  // scratch is the work lists (a placement_scratch of adt.cpp), kept by the caller across the
  // subtrees one thread builds.
  void place_below(int32_t root, int depth, const double* low, const double* high, const int32_t* items, int32_t m,
                   void* scratch);
  template <class Report>
  int walk(query_scratch& scratch, Report&& report) const;
  // The walk of the subtree at start (of that depth), whose region the scratch's low/high hold.
  template <class Report>
  int walk_below(query_scratch& scratch, int32_t start, int32_t depth, Report&& report) const;
  struct subtree_walk;
  struct top_piece;
  // query_on_threads' walk of the top levels: the items met there and the subtrees left for the
  // workers, in pre-order.
  void split_top(int32_t at, int32_t depth, int32_t split_depth, double* low, double* high, const double* q,
                 std::vector<top_piece>& pieces, std::vector<subtree_walk>& below, int& visited) const;

  int dim_ = 0;
  int ndim2_ = 0;
  double offset_[max_dim] = {0, 0, 0};
  double scale_[max_dim] = {1, 1, 1};
  std::vector<node> nodes_;  // nodes_[0] is the root
  std::vector<extent> extents_;  // one per node
  // Node i's unscaled minima at min_base_ + i * stride_ bytes, its maxima likewise.
  const char* min_base_ = nullptr;
  const char* max_base_ = nullptr;
  std::size_t stride_ = 0;
  bool borrowed_ = false;      // the boxes are the last build's, in the caller's array
  std::vector<double> boxes_;  // inserted boxes: 2 * max_dim per node, minima first
  std::vector<int64_t> items_;  // the item of every node once one was inserted; empty: node i holds i
};

}  // namespace gridbrick
