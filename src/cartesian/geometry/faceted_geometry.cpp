// Building the faceted geometry from the model's surfaces (corners merged within one surface by
// their exact float bit patterns), the model box, per-triangle values, natural size and the
// family tags.
#include "cartesian/geometry/faceted_geometry.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geoprim/point_ops.h"
#include "cartesian/geometry/predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/staged_domain_file.h"
#include "mesh/unstruct_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/staged_file.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Null stands for the model's own services; facet_source() makes that choice at each call, so
// nothing here needs setting up first.
const facet_model_source* g_source = nullptr;

}  // namespace

// Keeps the pointer, not a copy, so the source must outlive its use here. Passing null goes back
// to model_services().
void set_facet_model_source(const facet_model_source* source) { g_source = source; }

// Single members of the returned source may be null: the callers below test each callback before
// calling it and fall back to a default.
const facet_model_source& facet_source() { return g_source ? *g_source : model_services(); }

// ---------------------------------------------------------------------------------------------
// Triangle records

FacetTriangle FacetedGeometry::new_triangle(int a, int b, int c, int owner) {
  // The box stays at zero until compute_triangle_bboxes runs, and the corner numbers are taken as
  // given, without a range check.
  FacetTriangle t;
  t.v[0] = a;
  t.v[1] = b;
  t.v[2] = c;
  t.owner = owner;
  for (int i = 0; i < 3; ++i) {
    t.bbox_min[i] = 0.0;
    t.bbox_max[i] = 0.0;
  }
  t.proximity = FLT_MAX;
  t.flags = 0;
  return t;
}

// fmin and fmax pass over a NaN when the other operand is a number, so corners at 1, NaN and 3
// give the range 1 to 3. The box alone would hide such a corner, which is why the flag records it.
void FacetTriangle::compute_bbox(const FacetedGeometry& g) {
  const double* p0 = g.points[v[0]].pt;
  const double* p1 = g.points[v[1]].pt;
  const double* p2 = g.points[v[2]].pt;
  bool finite = true;
  for (int i = 0; i < 3; ++i) {
    bbox_min[i] = std::fmin(p0[i], std::fmin(p1[i], p2[i]));
    bbox_max[i] = std::fmax(p0[i], std::fmax(p1[i], p2[i]));
    finite = finite && std::isfinite(p0[i]) && std::isfinite(p1[i]) && std::isfinite(p2[i]);
  }
  // The bit is cleared as well as set, so a triangle whose points were repaired loses the mark on
  // the next call; the other flag bits are kept.
  flags = static_cast<uint8_t>(finite ? flags & ~non_finite_bit : flags | non_finite_bit);
}

// Reads the stored box, so it gives 0 for a triangle whose box has not been computed yet.
double FacetTriangle::bbox_diagonal() const {
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = bbox_max[i] - bbox_min[i];
    d2 += d * d;
  }
  return std::sqrt(d2);
}

// With size_source 0 the owner already is the family number. For other values the owner is looked
// up through the source, and -1 is the answer when the source cannot tell.
int FacetTriangle::family(const FacetedGeometry& g) const {
  if (g.size_source == 0) return owner;
  const facet_model_source& src = facet_source();
  return src.surface_family ? src.surface_family(owner) : -1;
}

// The surface's maximum size counts just for size_source 1 with a source that supplies it;
// otherwise the box diagonal stands in, which needs compute_bbox first.
double FacetTriangle::size(const FacetedGeometry& g) const {
  const facet_model_source& src = facet_source();
  if (g.size_source == 1 && src.surface_max_size) return static_cast<double>(src.surface_max_size(owner));
  return bbox_diagonal();
}

// The cross product is (p0 - p1) x (p2 - p1), which points against the right-hand rule for v[0],
// v[1], v[2]: corners (1,0,0), (0,0,0), (0,1,0) give +z although they run clockwise seen from
// there. plane() and normal_f() inherit this sign. The normaliser's result is dropped, so a
// triangle without area, such as one made from a curve segment, is not reported to the caller.
void FacetTriangle::normal(const FacetedGeometry& g, double n[3]) const {
  const double* p0 = g.points[v[0]].pt;
  const double* p1 = g.points[v[1]].pt;
  const double* p2 = g.points[v[2]].pt;
  const double a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  const double b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  (void)vec3_normalize_flt_tol(c, n);
}

// Normalised a second time in float, because rounding the three components separately can move the
// length away from one.
void FacetTriangle::normal_f(const FacetedGeometry& g, float n[3]) const {
  double d[3];
  normal(g, d);
  const float f[3] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  (void)vec3f_normalize(f, n);
}

void FacetTriangle::centroid(const FacetedGeometry& g, double c[3]) const {
  for (int i = 0; i < 3; ++i) c[i] = (g.points[v[0]].pt[i] + g.points[v[1]].pt[i] + g.points[v[2]].pt[i]) / 3.0;
}

void FacetTriangle::corners_f(const FacetedGeometry& g, float t[3][3]) const {
  for (int k = 0; k < 3; ++k) g.points[v[k]].to_float(t[k]);
}

// The test runs on corners and segment ends rounded to float. Code '0' is a sure miss and 'f' a
// sure crossing; any other code sets valid to 0 and also returns 0, so a caller must read valid
// before taking 0 for a miss.
int FacetTriangle::crosses_segment(const FacetedGeometry& g, const double segment[6], int* valid) const {
  float t[3][3];
  corners_f(g, t);
  const float q[3] = {static_cast<float>(segment[0]), static_cast<float>(segment[1]), static_cast<float>(segment[2])};
  const float r[3] = {static_cast<float>(segment[3]), static_cast<float>(segment[4]), static_cast<float>(segment[5])};
  const int code = segment_triangle_code(t, q, r);
  if (code == '0') {
    *valid = 1;
    return 0;
  }
  if (code == 'f') {
    *valid = 1;
    return 1;
  }
  *valid = 0;
  return 0;
}

// The plane is the set of x with n . x = d, with d taken from corner v[0].
void FacetTriangle::plane(const FacetedGeometry& g, double n[3], double* d) const {
  normal(g, n);
  const double* p0 = g.points[v[0]].pt;
  *d = n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2];
}

// Narrows the box along one axis to the triangle's extent, padded by an absolute 3e-7; the other
// two axes are copied. With 0 to 10 on the axis, a triangle from 2 to 3 leaves 1.9999997 to
// 3.0000003. A triangle wholly beyond the box gives a low end above the high end, so callers must
// expect an empty range. The triangle's box must have been computed.
void FacetTriangle::clip_box_to_extent(const double box[6], int axis, double out[6]) const {
  for (int i = 0; i < 6; ++i) out[i] = box[i];
  const double lo = bbox_min[axis] - 3e-7;
  const double hi = bbox_max[axis] + 3e-7;
  if (lo > out[axis]) out[axis] = lo;
  if (hi < out[3 + axis]) out[3 + axis] = hi;
}

// ---------------------------------------------------------------------------------------------
// The instance

FacetedGeometry::FacetedGeometry() = default;

FacetedGeometry::~FacetedGeometry() { clear(); }

// Goes further than clear(), which leaves the model box and size_source alone. The value -1 is
// neither of the two that family() and size() single out.
void FacetedGeometry::reset() {
  clear();
  for (int i = 0; i < 3; ++i) bbox_min[i] = bbox_max[i] = 0.0;
  size_source = -1;
}

void FacetedGeometry::clear() {
  // The tree reads the boxes inside tris: it goes with them.
  tree.reset();
  // Whatever was derived from the triangles is invalidated together with them: the flag about
  // their boxes and the nearest-point index would otherwise describe triangles that are gone.
  boxes_hold_triangles_ = false;
  drop_nearest_index();
  std::vector<FacetTriangle>().swap(tris);
  std::vector<vec3>().swap(points);
}

// Takes over both arrays by move after dropping what was derived from the old ones. The corner
// numbers in new_tris must refer to new_points. The model box and the triangles' own boxes are not
// computed here.
void FacetedGeometry::install(std::vector<vec3>&& new_points, std::vector<FacetTriangle>&& new_tris, int source) {
  tree.reset();
  boxes_hold_triangles_ = false;
  drop_nearest_index();
  points = std::move(new_points);
  tris = std::move(new_tris);
  size_source = source;
}

namespace {

// Merges the corners of one surface by their exact float bit patterns (so 0.0 and -0.0 stay
// apart) in an open-addressing table over the point array.
class corner_collector {
 public:
  std::vector<float> points;  // 3 per point
  // The numbers are local to the surface being collected; facet_surfaces shifts them when it joins
  // the surfaces.
  std::vector<int> tris;      // 3 per triangle

  // Empties the collector for the next surface in time proportional to the last one, so that
  // many small surfaces after a large one stay cheap.
  void clear() {
    points.clear();
    tris.clear();
    // Resets just the slots that were filled and keeps the table's size: after a surface that grew
    // it to a million slots, one with 10 points costs 10 resets.
    for (size_t at : occupied_) slots_[at] = -1;
    occupied_.clear();
    used_ = 0;
  }

  // Returns the number of the point with the same bits, or appends the corner and returns its new
  // number. Numbers follow the order of first appearance.
  int point_index(const float c[3]) {
    // Growing before the insertion keeps the table at most half full, so the probe below is sure
    // to reach an empty slot. With 1024 slots, the call that finds 512 points stored doubles it to
    // 2048.
    if (slots_.empty() || 2 * (used_ + 1) > slots_.size()) rehash(slots_.empty() ? 1024 : 2 * slots_.size());
    uint32_t key[3];
    std::memcpy(key, c, sizeof key);
    // Works as a remainder because the capacity is a power of two: 1024, then doublings.
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash(key) & mask;; at = (at + 1) & mask) {
      const int idx = slots_[at];
      if (idx < 0) {
        GB_ASSERT(points.size() / 3 < static_cast<size_t>(INT_MAX));
        const int fresh = static_cast<int>(points.size() / 3);
        points.insert(points.end(), c, c + 3);
        slots_[at] = fresh;
        occupied_.push_back(at);
        ++used_;
        return fresh;
      }
      // Compares bytes rather than floats, in step with the hash: a NaN matches an identical NaN,
      // which == would refuse and store anew each time.
      if (std::memcmp(&points[3 * static_cast<size_t>(idx)], c, sizeof key) == 0) return idx;
    }
  }

 private:
  // The final shift folds high bits into the low ones, since the mask keeps just the low bits.
  static size_t hash(const uint32_t k[3]) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 3; ++i) h = (h ^ k[i]) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  // The stored points are known to differ, so they are placed without comparing. Slot positions
  // depend on the capacity, hence occupied_ is rebuilt too; used_ stays right because no point is
  // added. The capacity must be a power of two larger than the number of points.
  void rehash(size_t capacity) {
    slots_.assign(capacity, -1);
    occupied_.clear();
    const size_t mask = capacity - 1;
    const size_t n = points.size() / 3;
    for (size_t p = 0; p < n; ++p) {
      uint32_t key[3];
      std::memcpy(key, &points[3 * p], sizeof key);
      size_t at = hash(key) & mask;
      while (slots_[at] >= 0) at = (at + 1) & mask;
      slots_[at] = static_cast<int>(p);
      occupied_.push_back(at);
    }
  }

  std::vector<int> slots_;
  std::vector<size_t> occupied_;
  size_t used_ = 0;
};

// A triangle whose corners merge into the same point is kept, with a repeated corner number.
void collect_triangle(const float a[3], const float b[3], const float c[3], void* context) {
  auto* col = static_cast<corner_collector*>(context);
  const int ia = col->point_index(a);
  const int ib = col->point_index(b);
  const int ic = col->point_index(c);
  col->tris.push_back(ia);
  col->tris.push_back(ib);
  col->tris.push_back(ic);
}

// One surface's contribution: either the model's own arrays or a range of the collected ones.
struct surface_piece {
  int surface;
  int n_tris;
  int n_points;
  const int* tris;       // model-owned, or null when collected
  const float* points;   // model-owned, or null when collected
  // Counted in ints and floats, not in triangles and points. Offsets are used because the
  // collected arrays can move as later surfaces are appended, which would leave pointers dangling.
  size_t collected_tris; // offsets into the builder's collected arrays
  size_t collected_points;
};

// The callback is not told which curve it serves, so whoever runs the traversal appends the owners
// afterwards, one for each six floats added to ends.
struct curve_segments {
  std::vector<float> ends;  // 6 per segment
  std::vector<int> owners;
};

void collect_segment(const float a[3], const float b[3], void* context) {
  auto* segs = static_cast<curve_segments*>(context);
  segs->ends.insert(segs->ends.end(), a, a + 3);
  segs->ends.insert(segs->ends.end(), b, b + 3);
}

}  // namespace

// Works in two stages: the surfaces and curves are first gathered as pieces and counted, then
// copied into arrays reserved at their final size. The points and triangles of the instance are
// replaced at the very end, so a return of 1 (interrupted, bad data, too many triangles) leaves
// the old ones in place. Surfaces that keep their own arrays are not copied while gathering, so
// those arrays must stay valid until the second stage.
int FacetedGeometry::facet_surfaces(int count, const int* surfaces, int curves) {
  const facet_model_source& src = facet_source();
  const char* message = "Making faceted geometry...";
  message_printer()("%s\n", message);
  if (src.interrupt_init) src.interrupt_init();
  size_source = 1;

  std::vector<surface_piece> pieces;
  pieces.reserve(count > 0 ? count : 0);
  std::vector<float> collected_points;
  std::vector<int> collected_tris;
  corner_collector collector;
  // Summed in 64 bits, so that a total beyond int is caught below instead of wrapping.
  long long total_points = 0, total_tris = 0;
  int polls = 0;

  for (int i = 0; i < count; ++i) {
    // Spreads the interrupt checks over the list: with 90 surfaces they come at 0, 10, 20 and so
    // on to 80. The product is formed in 64 bits because count times polls could exceed int.
    if (i == static_cast<int>(static_cast<long long>(count) * polls / 9)) {
      const int stop = src.interrupt_check ? src.interrupt_check(polls, 10, message) : 0;
      ++polls;
      if (stop) {
        message_printer()("Making faceted geometry interrupted\n");
        // Each way out of this function after the start of the interrupt handling has to end it,
        // the error returns included.
        if (src.interrupt_finish) src.interrupt_finish();
        return 1;
      }
    }
    const int s = surfaces[i];
    // A surface that neither branch below can serve keeps its zero counts and adds nothing to the
    // result.
    surface_piece piece{s, 0, 0, nullptr, nullptr, collected_tris.size(), collected_points.size()};
    if (src.surface_type && src.surface_type(s) == 1 && src.unstruct_surface_arrays) {
      int nt = 0, np = 0;
      const int* t = nullptr;
      const float* p = nullptr;
      if (src.unstruct_surface_arrays(s, &nt, &t, &np, &p) == 1 && nt > 0 && np > 0 && t && p) {
        // A bad number must be caught here: once shifted by the points of earlier surfaces it
        // could name a valid point of another surface. The 64-bit counter holds 3 * nt even where
        // int would overflow.
        for (long long k = 0; k < 3LL * nt; ++k) {
          if (t[k] < 0 || t[k] >= np) {
            message_printer()("Error: triangle %lld of surface %d names point %d of %d\n", k / 3, s, t[k], np);
            if (src.interrupt_finish) src.interrupt_finish();
            return 1;
          }
        }
        piece.n_tris = nt;
        piece.n_points = np;
        piece.tris = t;
        piece.points = p;
      }
    } else if (src.traverse_surface_triangles) {
      // Starting empty for each surface keeps merging within it: a corner shared by two surfaces
      // becomes two points.
      collector.clear();
      if (src.traverse_surface_triangles(s, collect_triangle, &collector) != 0) {
        message_printer()("Error: surface %d could not be faceted\n", s);
        if (src.interrupt_finish) src.interrupt_finish();
        return 1;
      }
      piece.n_tris = static_cast<int>(collector.tris.size() / 3);
      piece.n_points = static_cast<int>(collector.points.size() / 3);
      collected_tris.insert(collected_tris.end(), collector.tris.begin(), collector.tris.end());
      collected_points.insert(collected_points.end(), collector.points.begin(), collector.points.end());
    }
    total_points += piece.n_points;
    total_tris += piece.n_tris;
    pieces.push_back(piece);
  }

  curve_segments segs;
  if (curves && src.n_curves && src.traverse_curve_segments) {
    const int nc = src.n_curves();
    for (int c = 0; c < nc; ++c) {
      // The growth of ends over this one traversal is the number of segments to credit to curve c,
      // which may be zero.
      const size_t before = segs.ends.size() / 6;
      src.traverse_curve_segments(c, collect_segment, &segs);
      segs.owners.insert(segs.owners.end(), segs.ends.size() / 6 - before, c);
    }
    total_points += 3LL * static_cast<long long>(segs.owners.size());
    total_tris += static_cast<long long>(segs.owners.size());
  }
  // Must come before the casts and corner numbers below, which are int.
  if (total_points > INT_MAX || total_tris > INT_MAX) {
    message_printer()("Error: the model has too many triangles to facet (%lld)\n", total_tris);
    if (src.interrupt_finish) src.interrupt_finish();
    return 1;
  }

  std::vector<vec3> new_points;
  std::vector<FacetTriangle> new_tris;
  new_points.reserve(static_cast<size_t>(total_points));
  new_tris.reserve(static_cast<size_t>(total_tris));
  for (const surface_piece& piece : pieces) {
    const float* p = piece.points ? piece.points : collected_points.data() + piece.collected_points;
    for (int k = 0; k < piece.n_points; ++k) new_points.emplace_back(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
  }
  // The points went in piece by piece, and this loop follows the same order, so base is the number
  // of points before the current piece. If the first surface has 5 points, local corner 2 of the
  // second becomes 7.
  int base = 0;
  for (const surface_piece& piece : pieces) {
    const int* t = piece.tris ? piece.tris : collected_tris.data() + piece.collected_tris;
    for (int k = 0; k < piece.n_tris; ++k)
      new_tris.push_back(new_triangle(t[3 * k] + base, t[3 * k + 1] + base, t[3 * k + 2] + base, piece.surface));
    base += piece.n_points;
  }
  // A segment becomes a triangle without area whose second end is stored twice, as two points.
  // These follow the surfaces' points, so base above is not disturbed.
  for (size_t k = 0; k < segs.owners.size(); ++k) {
    const float* e = &segs.ends[6 * k];
    const int first = static_cast<int>(new_points.size());
    new_points.emplace_back(e[0], e[1], e[2]);
    new_points.emplace_back(e[3], e[4], e[5]);
    new_points.emplace_back(e[3], e[4], e[5]);
    new_tris.push_back(new_triangle(first, first + 1, first + 2, segs.owners[k]));
  }
  points = std::move(new_points);
  tris = std::move(new_tris);

  if (src.interrupt_finish) src.interrupt_finish();
  message_printer()("\nTotal Num. tris = %d\n", n_tris());
  return 0;
}

// The list holds surface numbers, not positions, so the owners stay right when there are gaps. A
// model without surfaces still returns 0 with no triangles; compute_bbox is where that is
// reported.
int FacetedGeometry::facet_model() {
  const facet_model_source& src = facet_source();
  const int n = src.n_surfaces ? src.n_surfaces() : 0;
  std::vector<int> list;
  list.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  // A slot emptied by a deletion (a topology build merges and removes surfaces) holds nothing
  // to facet.
  for (int i = 0; i < n; ++i)
    if (!src.surface_type || src.surface_type(i) >= 0) list.push_back(i);
  return facet_surfaces(static_cast<int>(list.size()), list.data(), 0);
}

// Replaces the whole geometry through install, so the tree and the other derived data go as well.
// With no curve traversal in the source the result is an empty geometry, still with return 0.
int FacetedGeometry::facet_curves(int count, const int* curves) {
  const facet_model_source& src = facet_source();
  curve_segments segs;
  if (src.traverse_curve_segments) {
    for (int i = 0; i < count; ++i) {
      const size_t before = segs.ends.size() / 6;
      src.traverse_curve_segments(curves[i], collect_segment, &segs);
      segs.owners.insert(segs.owners.end(), segs.ends.size() / 6 - before, curves[i]);
    }
  }
  std::vector<vec3> new_points;
  std::vector<FacetTriangle> new_tris;
  new_points.reserve(3 * segs.owners.size());
  new_tris.reserve(segs.owners.size());
  for (size_t k = 0; k < segs.owners.size(); ++k) {
    const float* e = &segs.ends[6 * k];
    const int first = static_cast<int>(new_points.size());
    new_points.emplace_back(e[0], e[1], e[2]);
    new_points.emplace_back(e[3], e[4], e[5]);
    new_points.emplace_back(e[3], e[4], e[5]);
    new_tris.push_back(new_triangle(first, first + 1, first + 2, segs.owners[k]));
  }
  install(std::move(new_points), std::move(new_tris), 1);
  return 0;
}

// Runs over the points, so one that no triangle uses still widens the box. A NaN coordinate fails
// both comparisons and is passed over. On an empty geometry the old box is left as it was.
int FacetedGeometry::compute_bbox(int hexcore) {
  if (tris.empty() || points.empty()) {
    // An empty box would be inverted (+FLT_MAX .. -FLT_MAX) and every grid built on it wrong.
    message_printer()("Error: the faceted geometry has no triangles; there is nothing to mesh\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    bbox_min[i] = static_cast<double>(FLT_MAX);
    bbox_max[i] = -static_cast<double>(FLT_MAX);
  }
  for (const vec3& p : points) {
    for (int i = 0; i < 3; ++i) {
      if (p.pt[i] < bbox_min[i]) bbox_min[i] = p.pt[i];
      if (p.pt[i] > bbox_max[i]) bbox_max[i] = p.pt[i];
    }
  }
  // Moves each shorter side 70% of the way towards the longest, about its own centre: sides 10, 4
  // and 1 become 10, 8.2 and 7.3. No side shrinks, so the points stay covered apart from rounding.
  if (hexcore) {
    double side[3], smax = 0.0;
    for (int i = 0; i < 3; ++i) {
      side[i] = bbox_max[i] - bbox_min[i];
      if (side[i] > smax) smax = side[i];
    }
    for (int i = 0; i < 3; ++i) {
      const double centre = (bbox_min[i] + bbox_max[i]) / 2.0;
      const double s = side[i] + 0.7 * (smax - side[i]);
      bbox_min[i] = centre - s / 2.0;
      bbox_max[i] = centre + s / 2.0;
    }
  }
  message_printer()("Model bounding box: \n");
  message_printer()("\tMin: %lg %lg %lg\n", bbox_min[0], bbox_min[1], bbox_min[2]);
  message_printer()("\tMax: %lg %lg %lg\n", bbox_max[0], bbox_max[1], bbox_max[2]);
  return 0;
}

namespace {

// Each step writes to its own triangle and just reads the shared points, so chunks can run side by
// side as long as nobody changes the points meanwhile.
void triangle_bboxes_chunk(int first, int end, int, void* user) {
  auto* g = static_cast<FacetedGeometry*>(user);
  for (int i = first; i < end; ++i) g->tris[static_cast<std::size_t>(i)].compute_bbox(*g);
}

}  // namespace

// Has to follow any change of points or triangles: bbox_diagonal, clip_box_to_extent and the build
// of facet_bvh read the stored boxes.
void FacetedGeometry::compute_triangle_bboxes(int threads) {
  enumerate_chunks(n_tris(), 8192, &triangle_bboxes_chunk, this, threads);
}

namespace {

// For a curve segment of length L, stored as a triangle with a doubled end, this gives 2L/3.
double mean_edge(const FacetedGeometry& g, const FacetTriangle& t) {
  const vec3& a = g.points[t.v[0]];
  const vec3& b = g.points[t.v[1]];
  const vec3& c = g.points[t.v[2]];
  return (a.dist(b) + b.dist(c) + c.dist(a)) / 3.0;
}

}  // namespace

// 1.25 times the average over triangles of their mean edge: mean edges 1 and 3 give 2.5. Each
// triangle weighs the same whatever its area. There must be at least one triangle, as the sum is
// divided by their number.
double FacetedGeometry::natural_size() const {
  double sum = 0.0;
  for (const FacetTriangle& t : tris) sum += mean_edge(*this, t);
  return 1.25 * (sum / static_cast<double>(tris.size()));
}

// Returns FLT_MAX when there are no triangles.
double FacetedGeometry::min_mean_edge() const {
  double best = FLT_MAX;
  for (const FacetTriangle& t : tris) {
    const double m = mean_edge(*this, t);
    if (m < best) best = m;
  }
  return best;
}

void FacetedGeometry::clear_tags() {
  for (FacetTriangle& t : tris) t.set_tag(0);
}

// Sets the tag of each triangle to 1 or 0, so no clear_tags is needed before it.
// tag_prism_families writes the same tag, so the later of the two calls wins.
void FacetedGeometry::tag_boundary_family() {
  const facet_model_source& src = facet_source();
  const int boundary = src.family_number ? src.family_number("BOUNDARY") : -1;
  for (FacetTriangle& t : tris) t.set_tag(t.family(*this) == boundary ? 1 : 0);
}

// Returns the number of triangles looked at, not the number tagged.
int FacetedGeometry::tag_prism_families() {
  const facet_model_source& src = facet_source();
  for (FacetTriangle& t : tris) {
    int found = 0;
    const float prism = src.family_float_param ? src.family_float_param(t.family(*this), "prism", &found) : 0.0f;
    // A family counts when the parameter was found and is positive; a "prism" value of 0 leaves
    // the tag at 0.
    t.set_tag(found && prism > 0.0f ? 1 : 0);
  }
  return n_tris();
}

// The writes themselves are not checked one by one; success is judged by the commit at the end.
int write_family_file(const char* path) {
  staged_file out;
  FILE* f = out.open(path);
  if (!f) {
    message_printer()("%s: %s\n", path, out.error().c_str());
    return 1;
  }
  const int n = family_table_size_fwd();
  for (int slot = 0; slot < n; ++slot) write_family_definition(f, slot);
  std::fputs("return\n", f);
  if (out.commit() != 0) {
    message_printer()("%s: %s\n", path, out.error().c_str());
    return 1;
  }
  return 0;
}

int FacetedGeometry::write_domain_file(const char* path, unstruct_mesh* names) const {
  message_printer()("Writing uns domain file: %s...\n", path);
  staged_domain_file out;
  const df_handle h = out.open(path, UNSTRUCTURED_FILE);
  if (h < 0) {
    message_printer()("Error: %s: %s\n", path, out.error().c_str());
    return 1;
  }
  // The first failed write names the reason; the file is then dropped, never reported written.
  std::string failure;
  // Later writes still run after a failure, but their errors do not replace the first reason.
  auto check = [&](int rc) {
    if (rc < 0 && failure.empty()) failure = df_last_error();
  };
  std::vector<double> xyz(3 * points.size());
  for (size_t i = 0; i < points.size(); ++i) points[i].get(&xyz[3 * i]);
  check(df_write_nodes(h, n_points(), xyz.data()));
  std::vector<int> records;
  records.reserve(4 * tris.size());
  // Each record is four ints, the family and then the three corner numbers, counted from 0 in the
  // order of the nodes written above.
  for (const FacetTriangle& t : tris) {
    records.push_back(t.family(*this));
    records.insert(records.end(), t.v, t.v + 3);
  }
  check(df_write_element_block(h, n_tris(), records.data(), TRI_3));
  if (names) {
    const int n = names->n_families();
    // Runs up to and including n, so family numbers 0 to n are tried; those without a name are
    // skipped.
    for (int id = 0; id <= n; ++id) {
      const char* name = names->family_name(id);
      if (name) check(df_add_family(h, name, id));
    }
  }
  if (out.commit(failure.empty()) != 0) {
    message_printer()("Error: %s: %s\n", path, failure.empty() ? out.error().c_str() : failure.c_str());
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Loading

int load_geometry_model(FacetedGeometry*, const char* file_name) {
  const facet_model_source& src = facet_source();
  // Reading a domain file makes an empty model for its families; a model file given beside it
  // is still read, so its material points and family settings are not lost.
  if (src.model_exists && src.model_exists() && !(src.model_is_empty && src.model_is_empty())) return 0;
  // This name means the model is not to be read from a file, so it succeeds even when the model is
  // still empty.
  if (file_name && std::strcmp(file_name, "in_memory") == 0) return 0;
  if (!file_name || !*file_name) {
    message_printer()("No geometry file specified\n");
    return 1;
  }
  if (!src.read_model) {
    message_printer()("Error: %s: reading geometry models is not available\n", file_name);
    return 1;
  }
  return src.read_model(file_name);
}

// A failed load returns its own code and leaves the faceted geometry untouched.
int load_and_facet_model(FacetedGeometry* faceted, const char* file_name) {
  const int result = load_geometry_model(faceted, file_name);
  if (result != 0) return result;
  return faceted->facet_model();
}

int facet_model(FacetedGeometry* faceted) { return faceted->facet_model(); }

// A nonzero flag adds the model's curves to the listed surfaces.
int build_faceted_geometry(FacetedGeometry* faceted, int count, const int* surface_ids, int flag) {
  return faceted->facet_surfaces(count, surface_ids, flag);
}

// ---------------------------------------------------------------------------------------------
// Box helpers

void grow_box(double box[6]) {
  for (int i = 0; i < 3; ++i) {
    // Taken from the side before either end moves, so both ends shift equally: 0 to 10 becomes
    // -0.01 to 10.01. A side of zero length stays flat.
    const double d = 0.001 * (box[3 + i] - box[i]);
    box[i] -= d;
    box[3 + i] += d;
  }
}

void float_points_bbox(const float pts[8][3], float box[6]) {
  for (int i = 0; i < 3; ++i) {
    box[i] = pts[0][i];
    box[3 + i] = pts[0][i];
  }
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 3; ++i) {
      if (pts[k][i] < box[i]) box[i] = pts[k][i];
      if (pts[k][i] > box[3 + i]) box[3 + i] = pts[k][i];
    }
  }
}

// The ends of a cube edge differ in one bit of their corner numbers. The starts 0, 3, 5 and 6 have
// an even number of set bits and flipping one makes it odd, so no edge appears twice and 4 starts
// times 3 bits give all 12. Corner 3, for example, gives 3-2, 3-1 and 3-7.
void cube_edge_table(int edges[12][2]) {
  static const int starts[4] = {0, 3, 5, 6};
  int e = 0;
  for (int c : starts) {
    for (int k = 0; k < 3; ++k) {
      edges[e][0] = c;
      edges[e][1] = c ^ (1 << k);
      ++e;
    }
  }
}

// Boxes that merely touch count as overlapping, since the comparisons are strict.
int float_boxes_overlap(const float a[6], const float b[6]) {
  for (int i = 0; i < 3; ++i) {
    if (a[i] > b[3 + i] || b[i] > a[3 + i]) return 0;
  }
  return 1;
}

// Points on the faces count as inside. The float bounds are widened to double for the comparison,
// so the point itself is not rounded.
int point_inside_float_box(const double p[3], const float box[6]) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < box[i] || p[i] > box[3 + i]) return 0;
  }
  return 1;
}

int float_point_inside_box(const float p[3], const double box[6]) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < box[i] || p[i] > box[3 + i]) return 0;
  }
  return 1;
}

// Testing the corners is enough because a box is convex. A 0 means that some corner lies outside;
// the triangle may still cross the box.
int triangle_inside_float_box(const FacetedGeometry& g, const FacetTriangle& tri, const float box[6]) {
  for (int k = 0; k < 3; ++k) {
    if (!point_inside_float_box(g.points[tri.v[k]].pt, box)) return 0;
  }
  return 1;
}

}  // namespace gridbrick
