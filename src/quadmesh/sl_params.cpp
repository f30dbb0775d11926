// Defaults, corrections and user-value mapping of the meshing parameters.
#include "quadmesh/sl_params.h"

#include <cfloat>
#include <cmath>

#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

// Switches and counts are stored as doubles too, so that one member pointer type can reach each
// parameter by number. Designated initializers must follow the order in which the struct declares
// its members. The huge values of max_elements and time_limit amount to no limit.
constexpr SL_params defaults = {
    .angle_weight = 0.5,
    .length_weight = 0.3,
    .rounding_weight = 0.2,
    .balance_weight = 0.01,
    .spacing_law = 4,
    .preferred_size = 0,
    .refinement_factor = 0.2,
    .max_interior_angle = 150,
    .two_interval_count = 2.41,
    .search_method = 0,
    .six_node_placement = 0.3,
    .concave_bonus = 0.5,
    .boundary_weight = 0.01,
    .small_angle_factor = 2,
    .print_level = 0,
    .element_kind = 4,
    .distorting_weight = 9,
    .max_size_factor = 10000,
    .min_size_factor = 0.0001,
    .unused_19 = 0.0005,
    .unused_20 = 0.01,
    .plane_iterations = 15,
    .projection_mode = 1,
    .coarsening_loop_size = 1000,
    .projection_print_level = 0,
    .placement_tolerance = 0.02,
    .placement_passes = 5,
    .geometry_use = 0,
    .max_elements = 2147483647,
    .time_limit = DBL_MAX,
    .write_domain = 1,
    .keep_lines = 0,
    .growth_factor = 1.5,
    .coarsening_turn_angle = 10,
    .smoothing_type = 1,
    .smoothing_convergence = 0.01,
    .smoothing_iterations = 10,
    .digits = 5,
    .merge_nodes = 1.001,
    .quality_form = 5,
    .max_deviation = 0.05,
    .refinement_steps = 0,
    .refinement_type = 0,
    .unread_43 = 1,
    .search_angle_bound = 0,
    .eps_picture = 0,
    .eps_x0 = 100,
    .eps_y0 = 100,
    .eps_x1 = 500,
    .eps_y1 = 500,
    .view_angle_x = 0,
    .view_angle_y = 0,
    .view_angle_z = 0,
    .single_triangles = 0,
    .transition_angle_scale = 0.65,
    .quad_split_angle = 150,
    .write_tessel = 0,
    .offset_layer = 0,
    .offset_factor = 1,
    .general_search_turning = 719,
    .user_values_mode = 0,
    .external_meshing = 0,
    .cone_ax = 0,
    .cone_ay = 0,
    .cone_az = 0,
    .cone_bx = 0,
    .cone_by = 0,
    .cone_bz = 0,
    .six_node_patterns = 1,
    .edge_swap_passes = -20,
    .all_triangles = 0,
    .constant_spacing_tolerance = 0.01,
    .hidden_line_print_level = 0,
    .flattening = 0,
    .interpolation_points = 10,
    .unfinished_keep = 0,
    .transition_ideal_angle = 20,
    .no_projection = 0,
    .initial_entries = 4,
    .emergency_exit = 0,
    .projection_report = 0,
    .single_projection_count = 0,
    .unused_82 = 0.005,
    .structured_min_divisions = 10,
    .structured_max_divisions = 150,
    .structured_side_bars = 0,
    .structured_min_turning = 10,
    .structured_max_turning = 90,
    .run_clock = 0,
    .improve_passes = 3,
    .rotation_degree_sum = 9,
    .rotation_gain = 3,
    .combine_deviation = 2,
    .no_intervals = 0,
    .perforated_search = 9,
    .perforated_length_factor = 3,
    .message_level = 0,
    .use_normal = 0,
    .two_dimensional = 0,
    .cone_radius_a = 0,
    .cone_radius_b = 0,
    .second_angle_bound = 150,
    .point_removal_weight = 4.5,
    .elongation_ratio = 10,
    .elongation_weight = 1.2,
    .elongation_min_intervals = 10,
    .point_patches = 0,
    .plain_inner_limit = 1,
    .plain_node_limit = 3000,
    .large_loop_balance = 0.15,
    .large_loop_nodes = 600,
    .point_length_weight = 0.3,
    .progress_reporting = 1,
    .short_side_weight = 0.05,
    .point_end_size = 0,
    .thin_loop_ratio = 30,
    .thin_loop_divisor = 3,
    .projection_option = 0,
    .max_distorting_lines = 5,
    .cone_peak = 0,
    .search_threads = 1,
    .min_thread_nodes = 50,
};

// The parameters in number order: the -p switch, the -d listing and the fixed values name them so.
constexpr double SL_params::*numbered[SL_NPARAMS] = {
    &SL_params::angle_weight,
    &SL_params::length_weight,
    &SL_params::rounding_weight,
    &SL_params::balance_weight,
    &SL_params::spacing_law,
    &SL_params::preferred_size,
    &SL_params::refinement_factor,
    &SL_params::max_interior_angle,
    &SL_params::two_interval_count,
    &SL_params::search_method,
    &SL_params::six_node_placement,
    &SL_params::concave_bonus,
    &SL_params::boundary_weight,
    &SL_params::small_angle_factor,
    &SL_params::print_level,
    &SL_params::element_kind,
    &SL_params::distorting_weight,
    &SL_params::max_size_factor,
    &SL_params::min_size_factor,
    &SL_params::unused_19,
    &SL_params::unused_20,
    &SL_params::plane_iterations,
    &SL_params::projection_mode,
    &SL_params::coarsening_loop_size,
    &SL_params::projection_print_level,
    &SL_params::placement_tolerance,
    &SL_params::placement_passes,
    &SL_params::geometry_use,
    &SL_params::max_elements,
    &SL_params::time_limit,
    &SL_params::write_domain,
    &SL_params::keep_lines,
    &SL_params::growth_factor,
    &SL_params::coarsening_turn_angle,
    &SL_params::smoothing_type,
    &SL_params::smoothing_convergence,
    &SL_params::smoothing_iterations,
    &SL_params::digits,
    &SL_params::merge_nodes,
    &SL_params::quality_form,
    &SL_params::max_deviation,
    &SL_params::refinement_steps,
    &SL_params::refinement_type,
    &SL_params::unread_43,
    &SL_params::search_angle_bound,
    &SL_params::eps_picture,
    &SL_params::eps_x0,
    &SL_params::eps_y0,
    &SL_params::eps_x1,
    &SL_params::eps_y1,
    &SL_params::view_angle_x,
    &SL_params::view_angle_y,
    &SL_params::view_angle_z,
    &SL_params::single_triangles,
    &SL_params::transition_angle_scale,
    &SL_params::quad_split_angle,
    &SL_params::write_tessel,
    &SL_params::offset_layer,
    &SL_params::offset_factor,
    &SL_params::general_search_turning,
    &SL_params::user_values_mode,
    &SL_params::external_meshing,
    &SL_params::cone_ax,
    &SL_params::cone_ay,
    &SL_params::cone_az,
    &SL_params::cone_bx,
    &SL_params::cone_by,
    &SL_params::cone_bz,
    &SL_params::six_node_patterns,
    &SL_params::edge_swap_passes,
    &SL_params::all_triangles,
    &SL_params::constant_spacing_tolerance,
    &SL_params::hidden_line_print_level,
    &SL_params::flattening,
    &SL_params::interpolation_points,
    &SL_params::unfinished_keep,
    &SL_params::transition_ideal_angle,
    &SL_params::no_projection,
    &SL_params::initial_entries,
    &SL_params::emergency_exit,
    &SL_params::projection_report,
    &SL_params::single_projection_count,
    &SL_params::unused_82,
    &SL_params::structured_min_divisions,
    &SL_params::structured_max_divisions,
    &SL_params::structured_side_bars,
    &SL_params::structured_min_turning,
    &SL_params::structured_max_turning,
    &SL_params::run_clock,
    &SL_params::improve_passes,
    &SL_params::rotation_degree_sum,
    &SL_params::rotation_gain,
    &SL_params::combine_deviation,
    &SL_params::no_intervals,
    &SL_params::perforated_search,
    &SL_params::perforated_length_factor,
    &SL_params::message_level,
    &SL_params::use_normal,
    &SL_params::two_dimensional,
    &SL_params::cone_radius_a,
    &SL_params::cone_radius_b,
    &SL_params::second_angle_bound,
    &SL_params::point_removal_weight,
    &SL_params::elongation_ratio,
    &SL_params::elongation_weight,
    &SL_params::elongation_min_intervals,
    &SL_params::point_patches,
    &SL_params::plain_inner_limit,
    &SL_params::plain_node_limit,
    &SL_params::large_loop_balance,
    &SL_params::large_loop_nodes,
    &SL_params::point_length_weight,
    &SL_params::progress_reporting,
    &SL_params::short_side_weight,
    &SL_params::point_end_size,
    &SL_params::thin_loop_ratio,
    &SL_params::thin_loop_divisor,
    &SL_params::projection_option,
    &SL_params::max_distorting_lines,
    &SL_params::cone_peak,
    &SL_params::search_threads,
    &SL_params::min_thread_nodes,
};

bool one_of(double v, double a, double b) { return v == a || v == b; }

}  // namespace

// Turns a parameter number into a member pointer, valid from 0 to SL_NPARAMS - 1. Both forms of
// number() go through this range check. Number 22, for example, leads to projection_mode, which is
// why its correction message speaks of p[22].
SL_param SL_numbered_param(int i) {
  if (i < 0 || i >= SL_NPARAMS) SL_prnt(-4, "somewhat mysterious\n");
  return numbered[i];
}

// Hands out a reference into this object, so a caller can assign through it. The value itself is
// not checked here; SL_check_params does that once the assignments are finished.
double& SL_params::number(int i) { return this->*SL_numbered_param(i); }

double SL_params::number(int i) const { return this->*SL_numbered_param(i); }

// All callers share this one constant set; a run that changes parameters has to work on its own
// copy.
const SL_params& SL_default_params() { return defaults; }

double SL_default(int i) { return defaults.number(i); }

void SL_print_defaults() {
  SL_prnt(0, "Defaults:\n");
  // Numbers below 10 get a leading zero, so parameter 4 is listed as [04] 4.
  for (int i = 0; i < SL_NPARAMS; i++) SL_prnt(0, "[%s%d] %g\n", i < 10 ? "0" : "", i, defaults.number(i));
  SL_prnt(0, "\n");
}

// Corrects the parameters in place and reports what it changed, while some doubtful but usable
// values just draw a warning. Order matters: later tests read values that earlier ones have
// settled, such as element_kind before the triangle and pattern tests.
void SL_check_params(SL_params* p, int prod) {
  if (p->angle_weight < 0) {
    p->angle_weight = 0;
    SL_prnt(3, "angles error = %g\n", p->angle_weight);
  }
  if (!(p->spacing_law == 0 || p->spacing_law == 1 || p->spacing_law == 2 || p->spacing_law == 3 ||
        p->spacing_law == 4)) {
    p->spacing_law = 4;
    SL_prnt(3, "use geometrical spacing\n");
  }
  // Law 3 needs a positive size. As the default size is 0, choosing law 3 alone ends in linear
  // spacing, law 1.
  if (p->preferred_size <= 0 && p->spacing_law == 3) {
    SL_prnt(3, "can't use preferred element size\n");
    p->spacing_law = 1;
    SL_prnt(3, "use linear spacing\n");
  }
  // Values outside 0 to 1 are replaced, while values above 0.5 are kept with a warning. The higher
  // limit is tested first, or 0.9 would get the milder message meant for 0.6.
  if (p->refinement_factor < 0 || p->refinement_factor > 1) {
    p->refinement_factor = 0.2;
    SL_prnt(3, "use %g as refinement factor\n", p->refinement_factor);
  } else if (p->refinement_factor > 0.8) {
    SL_prnt(3, "refinement factor > 0.8 makes no sense!\n");
  } else if (p->refinement_factor > 0.5) {
    SL_prnt(3, "refinement factor > 0.5 is very careless!\n");
  }
  // The accepted range excludes both ends, so 90 and 180 switch the limit off as well. DBL_MAX
  // does this without a separate flag, because no angle can exceed it.
  if (p->max_interior_angle <= 90 || p->max_interior_angle >= 180) {
    SL_prnt(3, "creation of large interior angles not suppressed\n");
    p->max_interior_angle = DBL_MAX;
  }
  // Methods 0 to 5 are accepted and anything else becomes 4. Method 1 is kept, with a notice.
  if (!(p->search_method == 0 || p->search_method == 1 || p->search_method == 2 || p->search_method == 3 ||
        p->search_method == 4 || p->search_method == 5)) {
    p->search_method = 4;
    SL_prnt(3, "use general method searching for splitting lines\n");
  } else if (p->search_method == 1) {
    SL_prnt(2, "use hidden-line algorithm at your own risk\n");
  }
  if (p->six_node_placement < 0 || p->six_node_placement > 0.9) {
    p->six_node_placement = 0.3;
    SL_prnt(3, "use %g as node placement factor for six-node loops\n", p->six_node_placement);
  }
  if (p->concave_bonus < 0) {
    p->concave_bonus = 0;
    SL_prnt(3, "don't force splitting of concave edges\n");
  }
  if (p->boundary_weight < 0) {
    p->boundary_weight = 0;
    SL_prnt(3, "boundary error = %g\n", p->boundary_weight);
  }
  if (p->small_angle_factor < 0) {
    p->small_angle_factor = 0;
    SL_prnt(3, "don't suppress creation of small interior angles\n");
  }
  // This must be settled before the tests of single_triangles, six_node_patterns, all_triangles
  // and no_intervals further down. A kind of 5 becomes 4 here, and those tests then judge it as a
  // four-node mesh.
  if (!(p->element_kind == 3 || p->element_kind == 4 || p->element_kind == 6 || p->element_kind == 8)) {
    p->element_kind = 4;
    SL_prnt(3, "create 4-node elements\n");
  }
  if (p->distorting_weight < 0) {
    p->distorting_weight = 0;
    SL_prnt(3, "weighting value of splitting line not checked\n");
  }
  if (p->max_size_factor < 0) {
    p->max_size_factor = 0;
    SL_prnt(3, "maximum element size not checked\n");
  }
  if (p->min_size_factor < 0) {
    p->min_size_factor = 0;
    SL_prnt(3, "minimum element size not checked\n");
  }
  if (p->plane_iterations < 0) {
    p->plane_iterations = 0;
    SL_prnt(3, "no iterations to splitting plane\n");
  }
  // Modes 0 and 2 survive just for product 4 with geometry in use; in any other case the mode
  // falls back to 1.
  if (p->projection_mode != 1 && !(one_of(p->projection_mode, 0, 2) && p->geometry_use != 0 && prod == 4)) {
    p->projection_mode = 1;
    SL_prnt(3, "error: reset p[22] = %g\n", p->projection_mode);
  }
  if (p->placement_passes < 0) {
    p->placement_passes = 0;
    SL_prnt(3, "no iterations for node placement\n");
  }
  // The sign carries a meaning of its own, so just the size is tested: -3 and 3 are equally valid.
  // Products other than 2 and 4 accept no size but 3, so a value of 1 becomes -3 there.
  double g = std::fabs(p->geometry_use);
  if (p->geometry_use != 0 && !(g == 1 || g == 2 || g == 3)) {
    p->geometry_use = 0;
    SL_prnt(3, "don't use geometry\n");
  } else if (p->geometry_use != 0 && prod != 2 && prod != 4 && g != 3) {
    p->geometry_use = -3;
    SL_prnt(3, "error: reset p[27] = %g\n", p->geometry_use);
  }
  if (p->keep_lines != 0 && p->print_level != 0) SL_prnt(3, "latest possible sls are saved\n");
  if (p->growth_factor <= 1) {
    p->growth_factor = 1.5;
    SL_prnt(3, "use %g as growth factor for preferred spacing\n", p->growth_factor);
  }
  // An illegal type turns smoothing off, and the next two tests then leave convergence and
  // iterations alone. Swapping the order would report corrections to values that are no longer
  // used.
  if (p->smoothing_type != 0 && (p->smoothing_type < 1 || p->smoothing_type > 2)) {
    p->smoothing_type = 0;
    SL_prnt(3, "no smoothing\n");
  }
  if (p->smoothing_convergence <= 0 && p->smoothing_type != 0) {
    p->smoothing_convergence = 0.01;
    SL_prnt(3, "use %g as convergence value for smoothing\n", p->smoothing_convergence);
  }
  if (p->smoothing_iterations < 1 && p->smoothing_type != 0) {
    p->smoothing_iterations = 10;
    SL_prnt(3, "use %g as maximum iterations for smoothing\n", p->smoothing_iterations);
  }
  if (p->digits < 1) {
    p->digits = 5;
    SL_prnt(3, "print %g significant digits\n", p->digits);
  }
  // Of the negative values just -1 is accepted; the others, and values above 2, turn merging off.
  if ((p->merge_nodes < 0 && p->merge_nodes != -1) || p->merge_nodes > 2) {
    p->merge_nodes = 0;
    SL_prnt(3, "don't merge nodes having identical coordinates\n");
  }
  // A negative count becomes 2, not the default of 0, so it switches refinement on. Counts above 3
  // are kept with a warning, and the higher limit comes first to give 5 the stronger one.
  if (p->refinement_steps < 0) {
    p->refinement_steps = 2;
    SL_prnt(3, "use %g as maximum number of refinement steps\n", p->refinement_steps);
  } else if (p->refinement_steps > 4) {
    SL_prnt(3, "refinement level %g is very careless!\n", p->refinement_steps);
  } else if (p->refinement_steps > 3) {
    SL_prnt(2, "refinement level %g is careless!\n", p->refinement_steps);
  }
  // The type is corrected in any case, but the message appears just when refinement steps are
  // requested.
  if (!one_of(p->refinement_type, 0, 1)) {
    p->refinement_type = 0;
    if (p->refinement_steps != 0) SL_prnt(3, "use refinement type = %g\n", p->refinement_type);
  }
  if (p->search_angle_bound < 0) {
    p->search_angle_bound = 0;
    SL_prnt(3, "angles error not checked during search for splitting lines\n");
  }
  // Rounds outwards as SL_write_eps does, so both agree on what is legal: 100.2 to 100.8 becomes
  // 100 to 101 and passes, while 100 to 100 fails. Clearing eps_picture here keeps the writer from
  // being called for each loop.
  if (p->eps_picture != 0 &&
      (std::floor(p->eps_x0) >= std::ceil(p->eps_x1) || std::floor(p->eps_y0) >= std::ceil(p->eps_y1))) {
    SL_prnt(3, "can't write PostScript-file (illegal bounding box)\n");
    p->eps_picture = 0;
  }
  if (!(p->single_triangles == 0 || p->single_triangles == 1 || p->single_triangles == 2)) {
    p->single_triangles = 0;
    SL_prnt(3, "no single triangles allowed\n");
  } else if (p->single_triangles != 2 && !one_of(p->element_kind, 4, 8)) {
    SL_prnt(3, "you should allow transition triangles\n");
  }
  // Zero means no splitting, and it lies outside the range itself, so a value already set to 0
  // passes through here again. Product 1 gets no message, since its user values may ask for this.
  if (p->quad_split_angle < 90 || p->quad_split_angle > 360) {
    p->quad_split_angle = 0;
    if (prod != 1) SL_prnt(3, "don't split quadrangles\n");
  }
  if (!one_of(p->offset_layer, 0, 1)) {
    p->offset_layer = 0;
    SL_prnt(3, "don't create layers of offset elements\n");
  }
  // The two tests from here on give advice and change nothing: kinds 4 and 8 go with the six-node
  // patterns, kinds 3 and 6 with all-triangular meshing.
  if (p->six_node_patterns == 0 && one_of(p->element_kind, 4, 8)) {
    SL_prnt(3, "you should resolve six-node loops by special patterns\n");
  } else if (p->six_node_patterns != 0 && !one_of(p->element_kind, 4, 8)) {
    SL_prnt(3, "you should not resolve six-node loops by special patterns\n");
  }
  if (p->all_triangles == 0 && !one_of(p->element_kind, 4, 8)) {
    SL_prnt(3, "you should set all-triangular meshing\n");
  } else if (p->all_triangles != 0 && !one_of(p->element_kind, 3, 6)) {
    SL_prnt(3, "you should not set all-triangular meshing\n");
  }
  // The tolerance is reported as a range of quotients around 1: 0.01 gives about 0.990099 to 1.01.
  if (p->constant_spacing_tolerance < 1e-8 || p->constant_spacing_tolerance > 0.99999999) {
    p->constant_spacing_tolerance = 0.01;
    SL_prnt(3, "constant spacing if quotient = %g ... %g\n", 1 / (1 + p->constant_spacing_tolerance),
            1 + p->constant_spacing_tolerance);
  }
  // Flattening and projection onto the geometry exclude each other, and flattening wins. The test
  // has to follow the correction of geometry_use, which may have turned the geometry off.
  if (p->flattening != 0 && p->no_projection == 0 && p->geometry_use != 0) {
    p->no_projection = 1;
    SL_prnt(3, "error: reset p[77] = %g\n", p->no_projection);
  }
  if (p->interpolation_points < 0) {
    p->interpolation_points = 10;
    SL_prnt(3, "error: reset p[74] = %g\n", p->interpolation_points);
  }
  if (p->initial_entries < 0) {
    p->initial_entries = 0;
    SL_prnt(3, "error: reset p[78] = %g\n", p->initial_entries);
  }
  // Just kind 3 may work without intervals; kind 6 loses the setting although it is triangular
  // too.
  if (p->no_intervals != 0 && p->element_kind != 3) {
    p->no_intervals = 0;
    SL_prnt(3, "error: reset p[93] = %g\n", p->no_intervals);
  }
}

namespace {

// Maps the user values of products 1 and 5 by fixed position. It reads up to u[29], so the caller
// has to make sure of the length first. The remaining positions in use are read by SL_user_params
// itself.
void map_library_values(const double* u, SL_params* p) {
  // A negative u[2] together with kind 3 selects a short set of fixed settings, and the early
  // return leaves the other values unread here. With -1 the intervals are dropped too; with -2
  // they stay as they were.
  if (u[0] == 3 && u[2] < 0) {
    // Triangles without smoothing.
    p->element_kind = 3;
    p->distorting_weight = 0;
    p->smoothing_type = 0;
    p->merge_nodes = 0;
    p->unfinished_keep = 1;
    if (u[2] == -1) p->no_intervals = 1;
    return;
  }
  // A positive size brings its own law and growth factor. With u[10] at 0 or below, the spacing
  // parameters keep what they had, and u[22] is not used.
  if (u[10] > 0) {
    p->spacing_law = 3;
    p->preferred_size = u[10];
    p->refinement_factor = 0;
    p->growth_factor = u[22];
  }
  p->second_angle_bound = u[21];
  p->element_kind = u[0];
  // Any nonzero value becomes -3, because SL_check_params accepts no other size of geometry_use
  // for these products.
  p->geometry_use = u[1] != 0 ? -3 : 0;
  p->projection_option = u[26];
  // This value scales the weight already present instead of replacing it: 0.3 with u[27] = 2 gives
  // 0.6. A second call on the same parameters would scale it again.
  p->length_weight = p->length_weight * u[27];
  p->cone_peak = u[28];
  p->max_deviation = u[5];
  p->merge_nodes = u[8];
  p->refinement_steps = 3;
  p->refinement_type = 0;
  // The sign of the deviation chooses the refinement type: -0.05 gives a deviation of 0.05 with
  // type 1. The reset to type 0 has to stand before this test.
  if (p->max_deviation < 0) {
    p->max_deviation = std::fabs(p->max_deviation);
    p->refinement_type = 1;
  }
  p->unfinished_keep = 3;
  p->single_triangles = u[2];
  p->smoothing_iterations = u[3];
  p->smoothing_convergence = u[4];
  // Smoothing must be switched off here, or SL_check_params would raise the 0 iterations back to
  // 10. Splitting of quadrangles goes with it.
  if (p->smoothing_iterations == 0) {
    p->smoothing_type = 0;
    p->quad_split_angle = 0;
  }
  p->use_normal = u[20];
  p->point_patches = u[23];
  p->point_length_weight = u[24];
  p->point_end_size = u[25];
  p->perforated_length_factor = u[29];
}

// Maps the first 15 user values of products 2 and 4 by position; the caller has checked that there
// are at least that many.
void map_grid_values(int nup, const double* u, SL_params* p, int prod) {
  p->spacing_law = u[0];
  p->preferred_size = u[1];
  p->refinement_factor = u[2];
  // u[3] switches the geometry on and u[4] sets the sign: 0 gives -1 and 1 gives 1.
  p->geometry_use = u[3] != 0 ? 2 * u[4] - 1 : 0;
  // A search method chosen beforehand is replaced by 3 or 4. Method 0 stays, and u[5] then just
  // lowers the turning limit of the general search to 0.
  if (p->search_method != 0) {
    p->search_method = u[5] != 0 ? 3 : 4;
  } else if (u[5] != 0) {
    p->general_search_turning = 0;
  }
  p->coarsening_loop_size = u[6];
  p->element_kind = u[7];
  p->smoothing_type = u[8];
  p->refinement_steps = u[9];
  p->max_deviation = u[10];
  if (prod == 2) p->refinement_type = 0;
  p->single_triangles = u[11];
  // If the geometry was off, this request turns it on with mode 2; if it was on already, the mode
  // becomes 0. SL_check_params later lets either mode stand for product 4 alone.
  if (u[12] != 0) {
    if (p->geometry_use == 0) {
      p->geometry_use = 2 * u[4] - 1;
      p->projection_mode = 2;
    } else {
      p->projection_mode = 0;
    }
  }
  p->time_limit = u[13];
  if (u[14] != 0) p->external_meshing = 3;
  if (prod == 4) {
    p->unread_43 = -1;
    p->unfinished_keep = 1;
  }
  // Product 2 uses sizes of 2, so -1 becomes -2 and 1 becomes 2, while 0 stays off. This has to
  // follow the block for u[12], which may still set geometry_use.
  if (prod == 2) p->geometry_use *= 2;
  if (nup > 15) SL_prnt(2, "can't use all user defined grid parameters\n");
}

}  // namespace

// Works on parameters that already hold their starting values: first the user values of the
// product are mapped, then the settings implied by triangular kinds are forced, and last
// SL_check_params corrects the result. Products 0 and 3 take no user values.
void SL_user_params(int nup, const double* up, SL_params* p, int prod) {
  bool all32 = false;
  if (prod == 0 || prod == 3) {
    p->smoothing_convergence = 0.02;
    if (nup != 0) SL_prnt(3, "can't select user defined meshing parameters\n");
  } else if (prod == 1 || prod == 2 || prod == 4 || prod == 5) {
    int need = (prod == 1 || prod == 5) ? 32 : 15;
    if (nup < 1 || !up) {
      // An array that is missing or too short is left out as a whole, so no mapping reads past its
      // end.
      if (prod != 1) SL_prnt(2, "can't find user defined meshing parameters\n");
    } else if (nup < need) {
      SL_prnt(2, "can't find all %d user defined meshing parameters\n", need);
    } else {
      // Records the length alone, before user_values_mode is looked at. The blocks further down
      // that depend on it therefore read the array in mode 1 as well.
      all32 = need == 32;
      if (p->user_values_mode == 1) {
        SL_prnt(2, "ignore user defined meshing parameters\n");
      } else if (need == 32) {
        map_library_values(up, p);
      } else {
        map_grid_values(nup, up, p, prod);
      }
    }
    // Product 1 takes these positions in addition to the mapping it shares with product 5.
    if (prod == 1 && all32) {
      const double* u = up;
      p->coarsening_loop_size = 36;
      p->quality_form = 4;
      p->unread_43 = -1;
      p->time_limit = u[6];
      p->max_elements = u[7];
      p->message_level = u[9];
      p->flattening = u[11];
      // Set at once, so that the matching test in SL_check_params finds nothing to correct and
      // prints no message.
      if (p->flattening != 0) p->no_projection = 1;
      p->cone_ax = u[12];
      p->cone_ay = u[13];
      p->cone_az = u[14];
      p->cone_bx = u[15];
      p->cone_by = u[16];
      p->cone_bz = u[17];
      p->cone_radius_a = u[18];
      p->cone_radius_b = u[19];
    }
  } else {
    SL_prnt(-4, "unknown product (prod = %d)\n", prod);
  }
  // Has to follow the mapping, which may change element_kind and single_triangles, and precede the
  // check, which would otherwise warn about the combination. A user value for single_triangles is
  // overridden for these kinds.
  if (p->element_kind == 3 || p->element_kind == 6) {
    p->single_triangles = 2;
    p->six_node_patterns = 0;
    p->all_triangles = 1;
  }
  // The last two of the 32 values apply to products 1 and 5 alike, even when map_library_values
  // returned early.
  if (all32) {
    p->search_threads = up[30];
    p->min_thread_nodes = up[31];
  }
  SL_check_params(p, prod);
  if (p->user_values_mode == 2) SL_version(nullptr);
  if (p->emergency_exit != 0) SL_prnt(-4, "emergency exit\n");
}

}  // namespace gridbrick
