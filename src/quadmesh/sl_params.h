// The 122 meshing parameters of the surface mesher, each by its name: their defaults, the
// corrections applied before a run and the mapping of a caller's user-defined values into them.
// The numbers 0 .. 121 stay the parameters' outside names: the -p switch, the -d listing and a
// context's fixed values give them, and number() reaches a parameter through them.
#pragma once

namespace gridbrick {

constexpr int SL_NPARAMS = 122;

// Flags and counts are doubles too, compared with exact values (0, 1, 2 ...).
struct SL_params {
  double angle_weight;            // 0: weight of the angle term of a splitting line's weight
  double length_weight;           // 1: weight of the length term for ordinary line ends
  double rounding_weight;         // 2: weight of the rounding term
  double balance_weight;          // 3: weight of the balance term
  double spacing_law;             // 4: 0 equal, 1 linear, 2 bilinear, 3 preferred, 4 geometric spacing of line nodes
  double preferred_size;          // 5: preferred element size
  double refinement_factor;       // 6: refinement factor of the spacing laws
  double max_interior_angle;      // 7: largest interior angle (degrees) whose creation is suppressed
  double two_interval_count;      // 8: interval count from which a six-node line gets two intervals
  double search_method;           // 9: 0 smart, 1 hidden-line, 2 fast, 3 fast+general, 4 general, 5 convex+fast+general
  double six_node_placement;      // 10: node placement factor of six-node loops
  double concave_bonus;           // 11: bonus factor of lines from a concave corner (0 off)
  double boundary_weight;         // 12: weight of the boundary term (0 off)
  double small_angle_factor;      // 13: factor of the small-angle penalty (0 off)
  double print_level;             // 14: print level of the run (0 quiet)
  double element_kind;            // 15: 3, 6: linear, quadratic triangles; 4, 8: linear, quadratic quadrilaterals
  double distorting_weight;       // 16: weight above which a chosen line counts as distorting (0 not checked)
  double max_size_factor;         // 17: largest element size over the mean edge or interval length (0 not checked)
  double min_size_factor;         // 18: smallest element size over the mean edge or interval length (0 not checked)
  double unused_19;               // 19: no effect on the meshing
  double unused_20;               // 20: no effect on the meshing
  double plane_iterations;        // 21: iterations towards the splitting plane (no effect on the meshing)
  double projection_mode;         // 22: 1 plain; 0 and 2 select the structured path
  double coarsening_loop_size;    // 23: smallest loop size of the coarsening
  double projection_print_level;  // 24: print level of the projection
  double placement_tolerance;     // 25: length tolerance of the node placement iteration
  double placement_passes;        // 26: largest number of node placement passes
  double geometry_use;            // 27: 0 none; else projects: |1| in the plane through the line, |2| across it
  double max_elements;            // 28: largest number of elements of a run, and of nodes of a line
  double time_limit;              // 29: time limit of a run in seconds
  double write_domain;            // 30: write a domain file after a trigrid run
  double keep_lines;              // 31: keep the splitting lines as 2-node elements
  double growth_factor;           // 32: growth factor of preferred spacing
  double coarsening_turn_angle;   // 33: turning angle (degrees) after which the coarsening keeps a node
  double smoothing_type;          // 34: 0 none, 1 to 2
  double smoothing_convergence;   // 35: convergence value of smoothing
  double smoothing_iterations;    // 36: largest number of smoothing iterations
  double digits;                  // 37: significant digits of the coordinates in the tessel file
  double merge_nodes;             // 38: merging of nodes at one place (0 off, -1 by index only)
  double quality_form;            // 39: form of the quality report
  double max_deviation;           // 40: largest surface deviation of a line segment (0 no refinement)
  double refinement_steps;        // 41: largest number of refinement steps
  double refinement_type;         // 42: 1: the deviation is relative to the segment length
  double unread_43;               // 43: set by products 1 and 4 and by trigrid runs; not read
  double search_angle_bound;      // 44: angle-weight bound of the general search (0 off)
  double eps_picture;             // 45: EPS picture: 0 no, 1 yes, 2 one bounding box for the run's pictures
  double eps_x0;                  // 46: bounding box of the EPS picture in points
  double eps_y0;                  // 47
  double eps_x1;                  // 48
  double eps_y1;                  // 49
  double view_angle_x;            // 50: view angles (degrees) of the EPS picture
  double view_angle_y;            // 51
  double view_angle_z;            // 52
  double single_triangles;        // 53: 0 not allowed, 1 allowed, 2 transition triangles
  double transition_angle_scale;  // 54: scale of the ideal angle inside a transition triangle (0 off)
  double quad_split_angle;        // 55: angle (degrees) above which quadrangles are split (0 off)
  double write_tessel;            // 56: write the tessel file also for products other than 0 and 2
  double offset_layer;            // 57: create a layer of offset elements
  double offset_factor;           // 58: offset distance factor
  double general_search_turning;  // 59: loop turning (degrees) above which the general search is used at once
  double user_values_mode;        // 60: 1: ignore user-defined parameters; 2: print the version lines
  double external_meshing;        // 61: 0 none, 2 the external triangulator, 3 structured
  double cone_ax;                 // 62: axis points A and B of the cone unrolling
  double cone_ay;                 // 63
  double cone_az;                 // 64
  double cone_bx;                 // 65
  double cone_by;                 // 66
  double cone_bz;                 // 67
  double six_node_patterns;       // 68: resolve six-node loops by special patterns
  double edge_swap_passes;        // 69: edge swapping passes of triangle meshes (above 0: again after smoothing)
  double all_triangles;           // 70: all-triangular meshing
  double constant_spacing_tolerance;  // 71: tolerance of constant spacing of the geometrical law
  double hidden_line_print_level;     // 72: print level of the hidden-line search
  double flattening;                  // 73: interpolation surface (above 0) or cone unrolling (below 0)
  double interpolation_points;        // 74: grid points per direction of the interpolation surface
  double unfinished_keep;             // 75: what an unfinished run keeps of its elements (0 all)
  double transition_ideal_angle;      // 76: angle (degrees) from which a transition triangle's angle counts as ideal
  double no_projection;               // 77: do not project the boundary loop and the new line nodes onto the geometry
  double initial_entries;             // 78: first size of the element list (twice that in product 5)
  double emergency_exit;              // 79: not 0: the run stops
  double projection_report;           // 80: print the projection counts
  double single_projection_count;     // 81: projections are counted once instead of twice
  double unused_82;                   // 82: no effect on the meshing
  double structured_min_divisions;    // 83: smallest and largest number of structured divisions
  double structured_max_divisions;    // 84
  double structured_side_bars;        // 85: add the re-sampled sides as 2-node elements
  double structured_min_turning;      // 86: range of side turning (degrees) mapped onto the divisions
  double structured_max_turning;      // 87
  double run_clock;                   // 88: run clock on: the time limit is tested
  double improve_passes;              // 89: passes of the quadrilateral improvement
  double rotation_degree_sum;         // 90: node-degree sum from which an edge rotation is scored
  double rotation_gain;               // 91: smallest gain of an edge rotation
  double combine_deviation;           // 92: largest deviation of two triangles combined into a quadrilateral
  double no_intervals;                // 93: every line counts as needing no interval
  double perforated_search;           // 94: perforated-loop search of the general method
  double perforated_length_factor;    // 95: length factor of the perforated-loop search
  double message_level;               // 96: message level of the loop meshing and the splitting-line search
  double use_normal;                  // 97: use the given normal vector in the general search
  double two_dimensional;             // 98: x and y only in the general search
  double cone_radius_a;               // 99: radii of the cone at A and at B
  double cone_radius_b;               // 100
  double second_angle_bound;          // 101: second angle bound (degrees) of the six-node cases (0: max_interior_angle)
  double point_removal_weight;        // 102: weight above which a line to a prescribed point removes the point (0 off)
  double elongation_ratio;            // 103: elongation penalty: loop-ratio threshold, weight, smallest interval count
  double elongation_weight;           // 104
  double elongation_min_intervals;    // 105
  double point_patches;               // 106: square patches around prescribed points; loops meshed one at a time
  double plain_inner_limit;           // 107: limits of the plain settings: inner parts, nodes
  double plain_node_limit;            // 108
  double large_loop_balance;          // 109: balance weight for loops of more than large_loop_nodes nodes
  double large_loop_nodes;            // 110
  double point_length_weight;         // 111: weight of the length term for a line ending at a prescribed point
  double progress_reporting;          // 112: progress reporting of the loop search
  double short_side_weight;           // 113: weight of the short-side term (0 off)
  double point_end_size;              // 114: element size at a prescribed-point end of a long line (0 off)
  double thin_loop_ratio;             // 115: loop-ratio threshold and divisor for coarsening long thin loops
  double thin_loop_divisor;           // 116
  double projection_option;           // 117: handed to the geometry projection
  double max_distorting_lines;        // 118: number of distorting lines after which a further one is refused
  double cone_peak;                   // 119: peak handling of the cone unrolling
  double search_threads;              // 120: number of search threads (0 or less: all processors)
  double min_thread_nodes;            // 121: smallest number of loop nodes per search thread

  // The parameter of number i (0 .. 121); a number outside that range stops the run.
  [[nodiscard]] double& number(int i);
  [[nodiscard]] double number(int i) const;
};
static_assert(sizeof(SL_params) == SL_NPARAMS * sizeof(double), "every parameter is one named double");

// A parameter by its name, &SL_params::geometry_use: how the code names one it keeps or hands on.
using SL_param = double SL_params::*;
// The parameter of outside number i (0 .. 121); a number outside that range stops the run.
[[nodiscard]] SL_param SL_numbered_param(int i);

// The defaults of every parameter.
[[nodiscard]] const SL_params& SL_default_params();
// Default of parameter number i; a number outside 0..121 stops the run.
double SL_default(int i);
// Replaces unusable values (with a message each), in number order.
void SL_check_params(SL_params* p, int prod);
// Copies nup user values up into p by product, then SL_check_params.
void SL_user_params(int nup, const double* up, SL_params* p, int prod);
// "Defaults:" and one line per parameter.
void SL_print_defaults();

}  // namespace gridbrick
