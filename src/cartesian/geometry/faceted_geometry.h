// The faceted geometry: every surface of the model as one flat array of triangles over one array
// of points, with the model box, the triangle boxes, sizes, families and proximity, and the
// geometric queries on the whole model (segment hits, crossing parity, point inside, nearest
// point) that go through the tree of triangle boxes.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/facet_bvh.h"
#include "geoprim/coords.h"

namespace gridbrick {

class FacetedGeometry;
class unstruct_mesh;

// What the faceting and the queries need of the geometry model, the family registry and the
// host. The model's own services are the default; a test may install its own. A null entry
// means the service is not available.
struct facet_model_source {
  using triangle_fn = void (*)(const float a[3], const float b[3], const float c[3], void* context);
  using segment_fn = void (*)(const float a[3], const float b[3], void* context);

  int (*model_exists)() = nullptr;
  // 1 when the current model holds nothing to mesh against (the placeholder a mesh makes).
  int (*model_is_empty)() = nullptr;
  // Reads a geodef file into the current model; 0 on success.
  int (*read_model)(const char* path) = nullptr;
  int (*n_surfaces)() = nullptr;
  // 1 for a triangulated surface, -1 for an empty, deleted or out-of-range slot.
  int (*surface_type)(int surface) = nullptr;
  // The model's own arrays of a triangulated surface (still owned by the model); 1 on success.
  int (*unstruct_surface_arrays)(int surface, int* n_tris, const int** tris, int* n_points,
                                 const float** points) = nullptr;
  // Calls back once per triangle of the surface's triangulation; 0, or non-zero when the surface
  // could not be faceted (after its message).
  int (*traverse_surface_triangles)(int surface, triangle_fn callback, void* context) = nullptr;
  int (*n_curves)() = nullptr;
  void (*traverse_curve_segments)(int curve, segment_fn callback, void* context) = nullptr;
  // Family of a surface (-1 when missing) and its maximum element size.
  int (*surface_family)(int surface) = nullptr;
  float (*surface_max_size)(int surface) = nullptr;
  // Nearest point on the surfaces of the listed families, excluding the listed surfaces; the
  // found surface index is -1 when none remains.
  int (*project_to_families_excl)(int n_families, const int* families, int n_excluded, const int* excluded,
                                  const double point[3], double limit, double out_point[3], double out_normal[3],
                                  int* out_surface) = nullptr;
  // Family registry: number of a name without creating it (-1 when none), table size, and a
  // numeric family parameter.
  int (*family_number)(const char* name) = nullptr;
  int (*family_table_size)() = nullptr;
  // The highest family number in use (numbers need not be dense).
  int (*family_max_number)() = nullptr;
  float (*family_float_param)(int family, const char* name, int* found) = nullptr;
  // Local coordinate systems: index of a name (-1 when none) and the model coordinates of a
  // point given in that system.
  int (*csystem_index)(const char* name) = nullptr;
  void (*transform_from)(int system, const double in[3], double out[3]) = nullptr;
  // The type of a system (0 cartesian, 1 cylindrical, 2 spherical, 3 toroidal) and the
  // coordinates of a model point in it (angles in degrees).
  int (*csystem_type)(int system) = nullptr;
  void (*transform_to)(int system, const double in[3], double out[3]) = nullptr;
  // Boxes of the model's entities for the keypoint splits: a curve's box (1, or 0 when there is
  // no such curve); a surface's box as minimum then maximum (0, or 1 for an empty slot); whether a
  // surface is closed in u and in v.
  int (*curve_bbox)(int curve, float lo[3], float hi[3]) = nullptr;
  int (*surface_bbox)(int surface, float box[6]) = nullptr;
  void (*surface_closed)(int surface, int closed[2]) = nullptr;
  // Interrupt hooks of long loops.
  void (*interrupt_init)() = nullptr;
  int (*interrupt_check)(int done, int total, const char* text) = nullptr;
  void (*interrupt_finish)() = nullptr;
};

// Replaces the model services (null restores the geometry model's own); the pointer is kept.
void set_facet_model_source(const facet_model_source* source);
const facet_model_source& facet_source();
// The services of the geometry model, the family registry and the host.
const facet_model_source& model_services();

// One faceted triangle (72 bytes).
struct FacetTriangle {
  int32_t v[3];
  // Surface index in the model (size_source 1), or family id (size_source 0).
  int32_t owner;
  double bbox_min[3];
  double bbox_max[3];
  // Distance from the centroid to the nearest other surface; FLT_MAX until computed.
  float proximity;
  uint8_t flags;  // bits 0-2: tag; non_finite_bit
  // Set by compute_bbox when a corner has a coordinate that is not finite: the box then does not
  // bound the triangle on that axis.
  static constexpr uint8_t non_finite_bit = 0x80;

  [[nodiscard]] int tag() const { return flags & 7; }
  void set_tag(int t) { flags = static_cast<uint8_t>((flags & ~7) | (t & 7)); }

  void compute_bbox(const FacetedGeometry& g);
  double bbox_diagonal() const;
  [[nodiscard]] int family(const FacetedGeometry& g) const;
  double size(const FacetedGeometry& g) const;
  // Unit normal (p0 - p1) x (p2 - p1); the zero vector for a degenerate triangle.
  void normal(const FacetedGeometry& g, double n[3]) const;
  void normal_f(const FacetedGeometry& g, float n[3]) const;
  void centroid(const FacetedGeometry& g, double c[3]) const;
  // 1 for a clean crossing of the interior. valid is cleared when the segment touches an edge,
  // a vertex, ends on the triangle or lies in its plane.
  [[nodiscard]] int crosses_segment(const FacetedGeometry& g, const double segment[6], int* valid) const;
  void plane(const FacetedGeometry& g, double n[3], double* d) const;
  // The box with its range on one axis clipped to the triangle's range (widened by 3e-7).
  void clip_box_to_extent(const double box[6], int axis, double out[6]) const;
  // The three corners as floats.
  void corners_f(const FacetedGeometry& g, float t[3][3]) const;
};
static_assert(sizeof(FacetTriangle) == 72, "FacetTriangle keeps its 72-byte layout");

class FacetedGeometry {
 public:
  FacetedGeometry();
  ~FacetedGeometry();
  FacetedGeometry(const FacetedGeometry&) = delete;
  FacetedGeometry& operator=(const FacetedGeometry&) = delete;

  double bbox_min[3] = {0, 0, 0};
  double bbox_max[3] = {0, 0, 0};
  std::vector<FacetTriangle> tris;
  std::vector<vec3> points;
  // -1 before any build, 1 after a build from the model, 0 after a build from a domain file.
  int size_source = -1;
  // The tree of the triangle boxes (item: the triangle index), over the model box; empty until
  // build_tree. It reads the boxes inside tris, so tris keeps its place and its boxes while the
  // tree stands (clear and install drop the tree). Queries use its scratch space, hence mutable.
  mutable ADT tree;

  [[nodiscard]] int n_tris() const { return static_cast<int>(tris.size()); }
  // No points and no triangles: nothing was faceted or installed.
  [[nodiscard]] bool empty() const { return tris.empty() && points.empty(); }
  [[nodiscard]] int n_points() const { return static_cast<int>(points.size()); }

  // Frees both arrays and the tree.
  void clear();
  // Installs arrays built elsewhere (the domain-file builder) with their size source; drops the
  // tree of the old ones.
  void install(std::vector<vec3>&& new_points, std::vector<FacetTriangle>&& new_tris, int source);
  // A triangle record with FLT_MAX proximity and tag 0.
  static FacetTriangle new_triangle(int a, int b, int c, int owner);

  // Facets the listed surfaces (and the curves when curves is set); 0 on success, 1 when
  // interrupted (the previous arrays stay).
  [[nodiscard]] int facet_surfaces(int count, const int* surfaces, int curves);
  // Every surface slot of the model.
  [[nodiscard]] int facet_model();
  // The segments of the listed curves, each as a degenerate triangle.
  [[nodiscard]] int facet_curves(int count, const int* curves);

  // The model box, printed; 1 with a message when there are no triangles to mesh. A hexa-core
  // run makes the box a cube around the model's centre.
  [[nodiscard]] int compute_bbox(int hexcore = 0);
  void compute_triangle_bboxes(int threads = 1);

  // 1.25 x the mean over all triangles of the mean edge length.
  double natural_size() const;
  // Smallest mean edge length of a triangle (FLT_MAX with no triangles).
  double min_mean_edge() const;

  void clear_tags();
  void tag_boundary_family();
  [[nodiscard]] int tag_prism_families();
  // The points as nodes and the triangles as TRI_3 elements of a domain file, with the family
  // names of the mesh when one is given.
  [[nodiscard]] int write_domain_file(const char* path, unstruct_mesh* names = nullptr) const;

  // Fills the tree with the box of every triangle over the model box (on up to threads threads;
  // the tree is the same for every count).
  void build_tree(int threads = 1);
  // 1 once build_tree ran (also for a model of no triangles).
  [[nodiscard]] bool has_tree() const { return tree.dim() != 0; }
  // Query of the tree with a box of six doubles (minimum, then maximum corner).
  int query_tree(const double box[6], box_item_list& list) const;
  int query_tree(const double box[6], box_item_list& list, ADT::query_scratch& scratch) const;
  // The same query on up to threads workers (ADT::query_on_threads), for a box over much of the model.
  int query_tree_on_threads(const double box[6], box_item_list& list, int threads) const;
  // 1 when some triangle both overlaps the box in the tree and passes the exact triangle/box test.
  [[nodiscard]] int tree_box_touches(const double box[6]) const;
  // Frees the arrays and the tree: the state of a fresh instance.
  void reset();

  // Queries on the whole model.
  [[nodiscard]] int compute_proximity();
  [[nodiscard]] int triangle_touches_segment(const int v[3], const float segment[6]) const;
  [[nodiscard]] int triangle_touches_segment_d(const FacetTriangle& tri, const double segment[6]) const;
  [[nodiscard]] int any_triangle_touches_segment(const int* list, int count, const float segment[6]) const;
  [[nodiscard]] int triangle_segment_hit(const int v[3], const float segment[6], float hit[3]) const;
  [[nodiscard]] int segment_intersections(const float segment[6], float points_out[2][3], float normals_out[2][3],
                            float tolerance, int all_hits) const;
  // segment_intersections with the tree walk done beforehand: nodes are the tree nodes a query of a
  // box holding the segment's box found (ADT::query_nodes), so several segments of one cell share
  // one walk. Gives exactly what segment_intersections gives.
  [[nodiscard]] int segment_intersections_among(const box_item_list& nodes, const float segment[6],
                                                float points_out[2][3], float normals_out[2][3], float tolerance,
                                                int all_hits) const;
  // Appends to nodes the tree nodes whose boxes meet the box of the points (n of them, xyz each).
  void tree_nodes_around(const float* points, int n, box_item_list& nodes) const;
  [[nodiscard]] int first_segment_hit(const float segment[6], float point[3]) const;
  // 2 outside, 3 inside, 0 when every try was unusable.
  [[nodiscard]] int point_inside(const double p[3]) const;
  // 2 for an even number of clean crossings, 3 for an odd one, 0 when the segment is unusable;
  // 2 when no triangle is near.
  [[nodiscard]] int crossing_parity(const double segment[6], int box_flag) const;
  [[nodiscard]] int nearest_triangle_point(int count, const int* list, const double p[3], double bound2, double out_point[3],
                             double out_normal[3], int* out_index) const;
  // The nearest point of the geometry to p closer than r (1), its unit normal and its triangle:
  // what nearest_triangle_point gives on the tree's list for the box of half-side r. Boxes doubling
  // from r / 256 are asked first, and the first answer nearer than its box's half-side is kept
  // (any nearer or equally near triangle is then in the small list, in the same tree order).
  // found and list are the caller's scratch.
  [[nodiscard]] int nearest_point_within(const double p[3], double r, box_item_list& found, std::vector<int>& list,
                                         double out_point[3], double out_normal[3], int* out_index) const;
  // Makes the hierarchy the nearest-point searches walk, as their first search would; safe while
  // other threads search (they wait for it), not while the tree is being built.
  void prepare_nearest_searches() const { (void)nearest_index(); }
  // The answer nearest_point_within's search of one box gives (nearest_triangle_point on the
  // tree's list for the box of that half-side about p), found through the hierarchy of triangle
  // boxes, nearer subtrees first and those farther than the best so far skipped, instead of
  // listing the box: 1 with the answer written, 0 when
  // none is within bound2 (outputs untouched). seed2: the measured distance of a triangle known
  // to be in the box (from a smaller box about p), or bound2.
  [[nodiscard]] int nearest_in_box(const double p[3], double half, double bound2, double seed2, double* out_d2,
                                   double out_point[3], double out_normal[3], int* out_index, box_item_list& found,
                                   std::vector<int>& list) const;
  // The same search over boxes made once (candidate_boxes) for several points: the nearest point
  // of the listed triangles to p within bound2 (squared), its unit normal and the triangle.
  struct candidate_box_list {
    static constexpr int capacity = 64;
    int count = 0;
    // Each triangle's box widened far beyond the rounding of its closest point and rounded to
    // float: the float distance of p to it never exceeds the float distance the search measures
    // to a point of the triangle, so it bounds that distance from below. By axis.
    float flo[3][capacity];
    float fhi[3][capacity];
  };
  // The closest point q of the triangle to p, the triangle's (not unit) normal n, and the float
  // distance the searches compare.
  [[nodiscard]] float measure_triangle(int triangle, const double p[3], double q[3], double n[3]) const;
  // The squared distance of p to the box of the triangle's corners.
  [[nodiscard]] double triangle_box_dist2(int triangle, const double p[3]) const;
  // The boxes of the first capacity triangles of the list (culling only).
  void candidate_boxes(int count, const int* list, candidate_box_list* boxes) const;
  [[nodiscard]] int nearest_triangle_point(const candidate_box_list& boxes, const int* list, const double p[3],
                                           double bound2, double out_point[3], double out_normal[3],
                                           int* out_index) const;

 private:
  // Set by build_tree when every triangle's box holds its corners (none has a corner that is no
  // finite number): the hierarchy's boxes then hold the triangles below them, which the
  // searches that skip subtrees by distance rely on.
  bool boxes_hold_triangles_ = false;
  // The hierarchy the nearest-point searches walk, made by the first search that needs it (the
  // other roads never pay for it); a search on any thread waits for it once.
  mutable facet_bvh nearest_index_;
  mutable std::atomic<bool> nearest_index_ready_{false};
  mutable std::mutex nearest_index_lock_;
  // The hierarchy, or null when the searches go by the tree's lists (boxes that do not hold
  // their triangles, or a tree whose node numbers are not its triangles').
  [[nodiscard]] const facet_bvh* nearest_index() const;
  void drop_nearest_index();
  // nearest_in_box's search by the listed box (the plain road).
  [[nodiscard]] int nearest_in_box_list(const double box[6], const double p[3], double bound2, double out_point[3],
                                        double out_normal[3], int* out_index, box_item_list& found,
                                        std::vector<int>& list) const;
  // One search step over boxes made for list: best is the running bound. The triangles are taken
  // in list order, each one whose box is nearer than the best so far measured, and the nearest
  // measured one kept.
  void nearest_in_boxes(const candidate_box_list& boxes, const int* list, const double p[3], double* best,
                        double out_point[3], double out_normal[3], int* out_index) const;
  // The same answer measuring only the triangles that can still win: the nearest lower bound first,
  // then those whose bounds do not exceed the best; the plain walk when the answer's own box would
  // not have let the walk in order reach it.
  void nearest_in_boxes_culled(const candidate_box_list& boxes, const int* list, const double p[3], double* best,
                               double out_point[3], double out_normal[3], int* out_index) const;
};

[[nodiscard]] int load_geometry_model(FacetedGeometry* faceted, const char* file_name);
[[nodiscard]] int load_and_facet_model(FacetedGeometry* faceted, const char* file_name);
[[nodiscard]] int facet_model(FacetedGeometry* faceted);
[[nodiscard]] int build_faceted_geometry(FacetedGeometry* faceted, int count, const int* surface_ids, int flag);
// Every family definition of the registry followed by "return" (the filler's parameter file).
[[nodiscard]] int write_family_file(const char* path);

// Small box helpers of the cell tests (closed bounds).
void grow_box(double box[6]);
void float_points_bbox(const float points[8][3], float box[6]);
void cube_edge_table(int edges[12][2]);
[[nodiscard]] int float_boxes_overlap(const float a[6], const float b[6]);
[[nodiscard]] int point_inside_float_box(const double p[3], const float box[6]);
[[nodiscard]] int float_point_inside_box(const float p[3], const double box[6]);
[[nodiscard]] int triangle_inside_float_box(const FacetedGeometry& g, const FacetTriangle& tri, const float box[6]);

}  // namespace gridbrick
