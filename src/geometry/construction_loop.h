// Trim loops measured in the parameter plane of a surface that may be closed in u or v or have
// poles: the signed area with the pieces of pcurves between seam jumps, the net winding round a
// seam, inside tests and crossings; and the construction loop, a chain of coedges that
// regularisation grows, joins and closes into loops.
#pragma once

#include <vector>

#include "geometry/trim_loop.h"

namespace gridbrick {

struct surface_record;
struct pre_point;

// The parameter frame of a surface, read on every call: its range, closed directions, shift flags
// and poles (the stored parameter box of a trimmed surface for the pole tests of the joints).
struct trim_frame {
  surface_record* surface = nullptr;
  bool parametric = false;
  double start[2] = {0, 0}, end[2] = {1, 1}, L[2] = {1, 1};
  double box_start[2] = {0, 0}, box_end[2] = {1, 1};
  int closed[2] = {0, 0};
  int shift[2] = {0, 0};
  int degenerate[2][2] = {{0, 0}, {0, 0}};  // [direction][0 start / 1 end side]
  bool seam_active = false;
  double T[2] = {0.5, 0.5};  // the change across a seam that counts as a jump

  explicit trim_frame(surface_record* s);
  // The surface point at (u,v); false when it cannot be evaluated there.
  bool eval(const double uv[2], double xyz[3]) const;
  // Whether the step a -> b in direction d runs along a pole (band: the distance from the side).
  bool pole_step(const double* a, const double* b, int d, const double* lo, const double* hi, double band) const;
};

// A stretch of a coedge's pcurve between seam jumps: points first .. last of coedge index `coedge`.
struct coedge_piece {
  int coedge;
  int first;
  int last;
};
// The pieces of the coedges: on a seam-active surface each pcurve cut at its inner steps that jump
// across a closed direction of dirs (bit 0 u, bit 1 v); otherwise each coedge whole. With only >= 0
// only that coedge is cut. A coedge without pcurve gives no piece.
std::vector<coedge_piece> coedge_pieces(const trim_frame& f, int n, coedge* const* coedges, int dirs, int only);

// -1 negative, 1 positive (also for a zero sum), 0 undecided (a loop winding round a seam, two
// coedges on one curve, a gap above a quarter of the loop's length); -1 on a surface that is not
// parametric. area gets the signed area, 0 when undecided.
[[nodiscard]] int loop_area(surface_record* s, int n, coedge* const* coedges, double* area);
// The diagonal of the curve's box; without a curve the length of the pcurve on the surface (or 0).
float coedge_length(const coedge* c, surface_record* s);
// 1 when loop b lies inside loop a (sharing a curve, they are one boundary: 0).
[[nodiscard]] int trim_loop_inside(surface_record* a_surface, surface_record* b_surface, int na, coedge* const* a,
                                   int nb, coedge* const* b);
// 1 when the pcurves cross (steps spanning the box start-end are left out when both are given).
[[nodiscard]] int pcurves_cross(const pcurve& p, const pcurve& q, const double* start, const double* end);
// {umin, vmin, umax, vmax} of the coedges' pcurve points (all 0 without any).
void pcurve_list_box(int n, coedge* const* coedges, double box[4]);
// The meeting point of the last segment a0-a1 of one pcurve and the first segment b0-b1 of the
// next (scale: the box extents, or null); false when they have none.
[[nodiscard]] bool pcurve_joint(const double* a0, const double* a1, const double* b0, const double* b1,
                                const double* scale, double out[2]);
// Consecutive pcurves of the coedges (cyclically) made to meet where their end segments join,
// except across seams, poles and wide gaps.
void snap_loop_joints(surface_record* s, int n, coedge* const* coedges);

// The coedges of a loop as a plain list.
std::vector<coedge*> loop_coedge_list(const loop& lp);

// A chain of coedges. It never owns the coedges: destroying it frees only its list.
class ConstructionLoop {
 public:
  // live (or null) counts the chains in existence: both constructors add one, the destructor
  // takes one away.
  explicit ConstructionLoop(int* live = nullptr);
  explicit ConstructionLoop(const loop& lp, int* live = nullptr);
  ~ConstructionLoop();
  ConstructionLoop(const ConstructionLoop&) = delete;
  ConstructionLoop& operator=(const ConstructionLoop&) = delete;

  int ncoedges() const { return static_cast<int>(coedges.size()); }
  const double* start_point() const;
  const double* end_point() const;
  const pre_point* start_vertex() const;
  const pre_point* end_vertex() const;
  float length() const;
  void bounding_box(double box[4]) const;
  void resize(int n);

  // 0 open, 1 closed, 2 closed with its ends together in (u,v) too.
  int is_closed(const trim_frame& f) const;
  bool is_open(const trim_frame& f) const { return is_closed(f) == 0; }
  int area_sign(const trim_frame& f) const;
  // The net winding round the seam of direction dir (-1, 0, 1) and the travel-weighted mean of the
  // other coordinate; with only >= 0 that coedge alone.
  int seam_crossings(const trim_frame& f, int dir, double* mean, int only) const;
  // The counter-clockwise angle from the way next leaves to the way back along this chain.
  double turn_angle(const ConstructionLoop& next) const;
  double end_gap(const ConstructionLoop& next) const;
  // Whether q fits before this chain (negative) or after it (positive); 2 in size when the ends
  // meet in (u,v) too. code gets the answer of the before test.
  int connection(const ConstructionLoop* q, int* code, const trim_frame& f, int allow_same_curve, double* gap) const;
  bool better_connection(const ConstructionLoop* b, const ConstructionLoop* c, const ConstructionLoop* d,
                         const trim_frame& f) const;
  // The best candidates before and after this chain; 1 when one closes it.
  int find_neighbours(int n, ConstructionLoop* const* candidates, ConstructionLoop** before, ConstructionLoop** after,
                      const trim_frame& f) const;
  // Puts q's coedges before or after this chain's as they connect and empties q; 0 when q is null
  // or empty.
  int join(ConstructionLoop* q, const trim_frame& f, int allow_same_curve);
  int overlaps(const ConstructionLoop* q) const;
  int is_seam_coedge() const;
  int is_slit_pair() const;

  std::vector<coedge*> coedges;
  int outer = 0;

 private:
  int* live_ = nullptr;
};

// Closes a chain whose ends lie within 1/100 of its longest coedge with a curve-less coedge of
// two points (the caller owns it from then on: it is appended to the chain and to made). 0 when
// closed or nothing to do; 1 when it cannot be closed.
int close_construction_loop(ConstructionLoop* c, const trim_frame& f, std::vector<std::unique_ptr<coedge>>* made);
// 1 when two pcurves of the chain cross.
[[nodiscard]] int loop_pcurves_cross(const trim_frame& f, const ConstructionLoop& c);

}  // namespace gridbrick
