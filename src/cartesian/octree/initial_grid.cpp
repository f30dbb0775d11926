// The start grid: box, start divisions, largest level, mesh type and volume family, the start
// cells (regular or between grid-file stations) and their faces; and the choice of the finest
// refinement level from the sizes of the model.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/initial_grid.h"
#include "cartesian/octree/refine.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/cell_memory.h"
#include "cartesian/geometry/density_sizes.h"
#include "cartesian/octree/keypoints.h"
#include "geometry/data_supply.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/surface.h"
#include "utils/material_family.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/params.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// The largest finite float held as a double. A box whose low side starts at this value and whose
// high side starts at its negative is empty, so the first coordinate seen replaces both sides.
constexpr double float_max_d = 3.4028234663852886e38;


// The first letter alone decides, so a longer word such as "idir" also selects axis 0. A null
// word, an empty word or any other first letter gives -1, which the caller reports.
int axis_of_word(const char* w) {
  if (!w) return -1;
  switch (w[0]) {
    case 'i':
      return 0;
    case 'j':
      return 1;
    case 'k':
      return 2;
    default:
      return -1;
  }
}

// Command handler for one direction of a grid file: the arguments give the direction and the
// station count, and the stations follow on the input stream, one per line. It fills the tables
// and the box of the current run, so read_grid_file must have made its mesh current and emptied
// the box first. A negative argc asks for the usage text. It returns 1 after a message on failure.
int define_grid(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc < 0) {
    printer("define grid\n");
    return 1;
  }
  if (argc < 3) {
    printer("Error reading dir\n");
    return 1;
  }
  const int axis = axis_of_word(argv[1]);
  if (axis < 0) {
    printer("Error reading dir\n");
    return 1;
  }
  char* end = nullptr;
  const long n = std::strtol(argv[2], &end, 10);
  // A count with no digits, with trailing characters such as "12x", or with a negative value is
  // refused here, before it can drive the reading loop.
  if (end == argv[2] || *end != '\0' || n < 0 || n > 100000000) {
    printer("Error reading nijk\n");
    return 1;
  }
  // The command procedure has no context argument: the grid file belongs to the current run.
  const char* const grid_path = cart_mesh ? cart_mesh->grid_path : "";
  // The stations become the start divisions, whose corners must fit the grid coordinates.
  if (n > max_start_divisions) {
    printer("Error: %s: direction %c has %ld stations, more than the %d the grid coordinates allow\n", grid_path,
            "ijk"[axis], n, max_start_divisions);
    return 1;
  }
  if (!input || !cart_mesh) {
    printer("error getting line\n");
    return 1;
  }
  cart_tables& t = cart_mesh->tables();
  std::vector<double>& st = t.stations[axis];
  // A repeated command for the same direction replaces its earlier stations instead of adding to
  // them.
  st.clear();
  char* line = nullptr;
  size_t cap = 0;
  // The line buffer goes however the loop is left, a failed allocation of the stations included.
  const std::unique_ptr<char*, void (*)(char**)> line_owner(&line, [](char** p) { std::free(*p); });
  int result = 0;
  for (long i = 0; i < n; ++i) {
    // Lines of any length are read whole, so a long line never spills into the next station.
    if (getline(&line, &cap, input) < 0) {
      printer("error getting line\n");
      result = 1;
      break;
    }
    double v = 0.0;
    if (std::sscanf(line, "%lg", &v) != 1) {
      printer("error getting station\n");
      result = 1;
      break;
    }
    if (!std::isfinite(v)) {
      const int at = command_line_number(input);
      if (at > 0)
        printer("Error: %s: station %ld of direction %c is not a finite number (%g, line %d)\n", grid_path, i + 1,
                "ijk"[axis], v, at);
      else
        printer("Error: %s: station %ld of direction %c is not a finite number (%g)\n", grid_path, i + 1,
                "ijk"[axis], v);
      result = 1;
      break;
    }
    // Stations are kept in file order without sorting; check_stations later refuses a list that
    // does not rise.
    st.push_back(v);
    // The box is only ever widened here, so it has to start inverted, low side above high side,
    // for the first station to set both ends.
    if (v < cart_mesh->resolved.bbox[0][axis]) cart_mesh->resolved.bbox[0][axis] = v;
    if (v > cart_mesh->resolved.bbox[1][axis]) cart_mesh->resolved.bbox[1][axis] = v;
  }
  // The count follows what was stored, also after a failed line, so it agrees with the length of
  // the station list.
  t.nijk[axis] = static_cast<int>(st.size());
  return result;
}

// Accepts the command and ignores its arguments. read_grid_file registers it under two command
// names, so files that contain those lines still run through.
int set_grid_type(int argc, char**, FILE*, printer_fn) { return argc <= 0 ? 1 : 0; }

// Moves the outermost stations and the box outwards by a millionth of the box extent, which leaves
// whatever lay exactly on the old border strictly inside. For a box from 0 to 10 the step is
// 0.00001 on each side. The step is taken before either side moves, so both sides get the same
// one, and stations and box stay in agreement.
void widen_stations(resolved_grid& grid, cart_tables& t) {
  for (int a = 0; a < 3; ++a) {
    std::vector<double>& st = t.stations[a];
    if (st.empty()) continue;
    const double d = 1e-6 * (grid.bbox[1][a] - grid.bbox[0][a]);
    st.front() -= d;
    grid.bbox[0][a] -= d;
    st.back() += d;
    grid.bbox[1][a] += d;
  }
}

// Turns n stations into n + 1 that lie halfway between them, with half an interval added beyond
// each end, so that every former station falls inside a cell of its own. Stations 0, 2, 6 become
// -1, 1, 4, 8. An axis with fewer than two stations has no interval to halve and stays as it is.
void make_center_stations(resolved_grid& grid, cart_tables& t) {
  for (int a = 0; a < 3; ++a) {
    std::vector<double>& s = t.stations[a];
    const std::size_t n = s.size();
    if (n < 2) continue;
    std::vector<double> c;
    c.reserve(n + 1);
    c.push_back(s[0] - (s[1] - s[0]) / 2);
    for (std::size_t j = 0; j + 1 < n; ++j) c.push_back((s[j] + s[j + 1]) / 2);
    c.push_back(s[n - 1] + (s[n - 1] - s[n - 2]) / 2);
    // The original list must be saved before the next line overwrites it.
    t.stations_saved[a] = s;
    s = c;
    t.nijk[a] = static_cast<int>(n + 1);
    grid.bbox[0][a] = s.front();
    grid.bbox[1][a] = s.back();
  }
}

// Cells are counted in int: a start grid of more cells than that cannot be made (and would not fit
// in memory long before).
bool start_cells_too_many(const int divisions[3], const char* what) {
  // Divisions count cell corners, so each axis has one cell fewer: 3 x 3 x 2 divisions make 2 x 2
  // x 1 = 4 cells. The product is formed in long long so that it can exceed int and still be
  // compared.
  long long cells = 1;
  for (int a = 0; a < 3; ++a) cells *= divisions[a] - 1;
  if (cells > INT_MAX) {
    message_printer()("Error: %s: %d x %d x %d start divisions make %lld start cells, more than %d\n", what,
                      divisions[0], divisions[1], divisions[2], cells, INT_MAX);
    return true;
  }
  // The start cells are weighed against memory like every later level.
  char weighed[1100];  // what is a file name of at most 255 characters, or a phrase
  std::snprintf(weighed, sizeof weighed, "%s (%d x %d x %d start cells)", what, divisions[0] - 1,
                divisions[1] - 1, divisions[2] - 1);
  (void)weigh_new_cells(cells, weighed);
  return false;
}

// Stations must rise by at least one grid unit on every axis, or two start cells would have no
// extent; what names the source in the message.
int check_stations(const CartMesh& mesh, const cart_tables& t, const char* what) {
  for (int a = 0; a < 3; ++a) {
    const std::vector<double>& st = t.stations[a];
    if (st.size() < 2) continue;
    // The length of one integer grid step on this axis. It depends on axis_extent, so
    // update_grid_range has to run before this check.
    const double unit = (st.back() - st.front()) / mesh.resolved.axis_extent[a];
    for (std::size_t j = 0; j + 1 < st.size(); ++j) {
      // The negated comparison also refuses a NaN difference. The second test catches stations
      // whose first and last values coincide or are reversed, where the unit is zero or negative
      // and the first test could pass.
      if (!(st[j + 1] - st[j] >= unit) || !(unit > 0.0)) {
        message_printer()("Error: %s: stations of direction %c must increase by at least one grid unit\n", what,
                          "ijk"[a]);
        return 1;
      }
    }
  }
  return 0;
}

// Lowers start to the smallest positive maximum size found on a surface. Without a model, or when
// no surface has a size, start comes back unchanged, so a caller can pass a large value and
// recognise it afterwards.
float smallest_surface_size(float start) {
  float s = start;
  if (!pj_model_exists()) return s;
  const int n = pj_n_surfaces();
  for (int i = 0; i < n; ++i) {
    // A slot a topology build emptied (surfaces merged or split) holds no surface to ask.
    if (!pj_surface(i)) continue;
    const float v = pj_surface_max_size(i);
    // A slot without a size says nothing about the finest cells.
    if (v > 0.0f && v < s) s = v;
  }
  return s;
}

}  // namespace

// The smallest size the model asks for: the model's maximum size or that of any surface.
float default_minsize(CartMesh& mesh) {
  // The result is stored in the resolved grid, so a positive size that is already there wins and
  // later calls return it at once.
  float& size = mesh.resolved.min_size;
  if (size > 0.0f) return size;
  float m = pj_model_exists() ? pj_model_max_size() : 0.0f;
  // With no size anywhere the result is 1e10, which set_max_level normally finds larger than the
  // start cells and answers with level 0.
  if (m <= 0.0f) m = 1e10f;
  m = smallest_surface_size(m);
  size = m;
  return m;
}

// Gives the refinement level at which a start cell of edge d reaches the size the surfaces ask
// for, and writes that size to out_size. Each level divides the edge by the transition ratio, so
// the level is log(d / s) / log(r). When it returns 0 early, out_size keeps the caller's value.
int surface_size_level(CartMesh* mesh, double d, double* out_size) {
  const mesher_settings& settings = mesh->settings;
  const FacetedGeometry& geometry = mesh->geometry;
  const int r = settings.transition_ratio;
  if (geometry.size_source == 1) {
    const double s = smallest_surface_size(1e10f);
    *out_size = s;
    // Adding 0.5 before the cast picks the nearest level: d = 8, s = 1 and ratio 2 give 3. With s
    // still at 1e10 the level comes out negative for ordinary boxes, and set_max_level only takes
    // a level that raises its own.
    return static_cast<int>(std::log(d / s) / std::log(r) + 0.5);
  }
  if (settings.uniform) return 0;
  const double s = !geometry.empty() ? geometry.natural_size() : 0.0;
  if (!(s > 0.0)) return 0;
  *out_size = s;
  const int c = static_cast<int>(std::log(d / s) / std::log(r) + 0.5);
  // The natural size is an upper limit, so a level that was rounded down gains one. With d = 10, s
  // = 1 and ratio 2 the nearest level is 3, whose cells are 1.25 wide, and the result becomes 4.
  return s < d / settings.ratio_pow(c) ? c + 1 : c;
}

// The same nearest-level formula for the smallest positive density polygon size. Without such a
// polygon s stays at 1e10 and the level is negative for ordinary boxes, which leaves the caller's
// level alone.
int density_size_level(const mesher_settings& settings, double d) {
  double s = 1e10;
  const int n = n_density_polys();
  for (int i = 0; i < n; ++i) {
    const double v = density_poly_size(i);
    if (v > 0.0 && v < s) s = v;
  }
  return static_cast<int>(std::log(d / s) / std::log(settings.transition_ratio) + 0.5);
}

// Sets how the grid is mapped: 0 is plain model coordinates, 2 a Cartesian system, 1 a cylindrical
// system that closes to a full circle, 3 a cylindrical system that does not, or whose box is still
// to be found. Mode 1 later makes make_start_faces join the two ends of the angle axis.
void setup_csys_mode(CartMesh& mesh) {
  mesh.resolved.csys_mode = 0;
  if (!mesh.csys_name) return;
  const facet_model_source& src = facet_source();
  const int system = csys_index(mesh);
  const int type = system >= 0 && src.csystem_type ? src.csystem_type(system) : -1;
  if (type == 0) {
    mesh.resolved.csys_mode = 2;
  } else if (type == 1) {
    // Angles are in degrees and 360 is matched with a small tolerance. A fixed box from -180 to
    // 180 sums to 360 and gives mode 1, one from -90 to 90 sums to 180 and gives mode 3.
    const double span = std::fabs(mesh.resolved.bbox[1][1]) + std::fabs(mesh.resolved.bbox[0][1]);
    mesh.resolved.csys_mode = (mesh.box_fixed && span > 359.9999997 && span < 360.0000003) ? 1 : 3;
  } else {
    message_printer()("Only Cartesian and cylinderical csys supported\n");
    // The grid stays Cartesian in model coordinates, so its cells must not be mapped through
    // the system either.
    mesh.csys_name = nullptr;
  }
}

// Lays the box around the geometry, in the coordinates the grid uses. It needs csys_mode already
// set, and may change mode 3 to 1. Empty geometry leaves the box as it was.
void set_box_from_geometry(CartMesh& mesh) {
  if (mesh.geometry.empty()) return;
  const facet_model_source& src = facet_source();
  const int system = mesh.resolved.csys_mode != 0 ? csys_index(mesh) : -1;
  if (system < 0 || !src.transform_to) {
    for (int a = 0; a < 3; ++a) {
      mesh.resolved.bbox[0][a] = mesh.geometry.bbox_min[a];
      mesh.resolved.bbox[1][a] = mesh.geometry.bbox_max[a];
    }
    return;
  }
  for (int a = 0; a < 3; ++a) {
    mesh.resolved.bbox[0][a] = float_max_d;
    mesh.resolved.bbox[1][a] = -float_max_d;
  }
  // In a coordinate system the extremes must be taken over the transformed points themselves;
  // transforming just the corners of the model box would not bound a curved mapping.
  for (const vec3& p : mesh.geometry.points) {
    double q[3];
    src.transform_to(system, p.pt, q);
    for (int a = 0; a < 3; ++a) {
      if (q[a] < mesh.resolved.bbox[0][a]) mesh.resolved.bbox[0][a] = q[a];
      if (q[a] > mesh.resolved.bbox[1][a]) mesh.resolved.bbox[1][a] = q[a];
    }
  }
  // A cylindrical grid without a given box covers the whole circle.
  if (mesh.resolved.csys_mode == 3) {
    mesh.resolved.bbox[0][1] = -180.0;
    mesh.resolved.bbox[1][1] = 180.0;
    mesh.resolved.csys_mode = 1;
  }
}

// Works out the start divisions from the box proportions. On entry start_divisions holds the ratio
// wanted on each axis, and on success it holds corner counts instead, so a second call would read
// those counts as ratios.
int apply_aspect_ratio(CartMesh& mesh) {
  resolved_grid& rg = mesh.resolved;
  double dmin = 1e300;
  double ext[3];
  for (int a = 0; a < 3; ++a) {
    ext[a] = rg.bbox[1][a] - rg.bbox[0][a];
    if (ext[a] < dmin) dmin = ext[a];
  }
  // The counts are worked out in double: a thin plate gives an axis ratio far beyond any int,
  // and such a count is refused before it is ever cast.
  const long long m = aspect_ratio_multiple(rg.start_divisions);
  int divisions[3];
  for (int a = 0; a < 3; ++a) {
    double n = dmin > 0.0 ? std::floor(ext[a] / dmin + 0.5) : 1.0;
    if (!(n >= 1.0)) n = 1.0;
    const int given = rg.start_divisions[a] > 0 ? rg.start_divisions[a] : 1;
    // The cell count is m over the axis ratio, times the extent in multiples of the shortest one.
    // For example m = 2, ratios 1 2 1 and extents 4 2 2 give n = 2 1 1 and counts 5 2 3, so the
    // cells measure 1 x 2 x 1.
    const double count = static_cast<double>(m / given) * n + 1.0;
    if (!(count <= max_start_divisions)) {
      message_printer()("Error: the aspect ratios give %.0f start grid divisions in direction %c, more than the %d "
                        "the grid coordinates allow\n",
                        count, "xyz"[a], max_start_divisions);
      return 1;
    }
    divisions[a] = static_cast<int>(count);
  }
  // The ratios are overwritten only after all three axes have passed, so a refusal leaves them
  // intact.
  for (int a = 0; a < 3; ++a) rg.start_divisions[a] = divisions[a];
  // Divisions of 2 x 2 x 2, a single start cell, go unreported.
  if (rg.start_divisions[0] * rg.start_divisions[1] * rg.start_divisions[2] != 8)
    message_printer()("start grid divisions = %d %d %d\n", rg.start_divisions[0], rg.start_divisions[1],
                      rg.start_divisions[2]);
  return 0;
}

// Settles the mesh type and then the volume family. It compares the grid box with the model box,
// so the box must be in place, and set_max_level reads the resulting type, so it has to run
// afterwards.
void resolve_mesh_type(CartMesh& mesh) {
  const grid_options& g = mesh.options.grid;
  if (!g.resolve_mesh_type) return;
  int& mesh_type = mesh.resolved.mesh_type;
  if (g.forced_mesh_type >= 0) {
    mesh_type = g.forced_mesh_type;
  } else if (mesh_type == 3) {
    // Type 3 leaves the choice to this code: 2 when the box fits the model closely, 1 when any
    // axis of the box is more than ten percent longer than the model. For a model 10 long, a box
    // of 10.5 keeps 2 and a box of 12 gives 1.
    mesh_type = 2;
    if (!mesh.geometry.empty()) {
      for (int a = 0; a < 3; ++a) {
        const double grid = mesh.resolved.bbox[1][a] - mesh.resolved.bbox[0][a];
        const double model = mesh.geometry.bbox_max[a] - mesh.geometry.bbox_min[a];
        if (grid > 1.1 * model) mesh_type = 1;
      }
    }
  }
  if (!pj_model_exists()) return;
  const int n_points = pj_n_material_points();
  cart_tables& t = mesh.tables();
  if (!mesh.resolved.volume_family.empty()) {
    mesh.resolved.volume_family_number = family_number(mesh.resolved.volume_family.c_str(), message_printer(), 1);
    // A named family without material points leaves the mode untouched and allocates no seeded
    // flags.
    if (mesh.resolved.volume_family_number < 0 || pj_n_material_points_in_family(mesh.resolved.volume_family_number, 1) == 0) return;
    mesh.resolved.volume_family_mode = 2;
    t.seeded.assign(static_cast<std::size_t>(n_points), 0);
    return;
  }
  // No family was named, so the material points decide. Points that do not exist, have family 0 or
  // have an unnamed family are passed over.
  int count = 0;
  mesh.resolved.volume_family_number = -1;
  for (int i = 0; i < n_points; ++i) {
    if (!pj_material_point_exists(i)) continue;
    const int f = pj_material_point_family(i);
    if (f == 0) continue;
    const char* name = family_name_or_null(f);
    if (!name) continue;
    ++count;
    mesh.resolved.volume_family = name;
    mesh.resolved.volume_family_number = f;
  }
  if (count == 0) {
    // With no usable material point a new family is created to hold the volume, and the mode stays
    // as it was.
    mesh.resolved.volume_family_number = create_material_family();
    const char* name = family_name_or_null(mesh.resolved.volume_family_number);
    mesh.resolved.volume_family = name ? name : "";
    return;
  }
  mesh.resolved.volume_family_mode = 1;
  // The loop has kept the last point's family, which is meaningful only when there was a single
  // point. With several, the name and number are reset so that no one family stands for all.
  if (count > 1) {
    mesh.resolved.volume_family.clear();
    mesh.resolved.volume_family_number = -1;
  }
  // One flag per material point slot, indexed like the points themselves, so slots without a point
  // are included.
  t.seeded.assign(static_cast<std::size_t>(n_points), 0);
}

// Runs the grid file as a command script and turns its stations into the start grid. The steps
// depend on each other: the stations are checked before they are widened, and widened and centred
// before cells are made from them. With create_cells zero the box and divisions are still set.
int read_grid_file(CartMesh& mesh, const char* path, int create_cells) {
  scoped_file f(path, "r");
  if (!f) {
    message_printer()("Error opening initial gridfile: %s\n", path);
    return 1;
  }
  // define_grid only widens the box, so it starts inverted here and the box from the settings is
  // dropped.
  for (int a = 0; a < 3; ++a) {
    mesh.resolved.bbox[0][a] = float_max_d;
    mesh.resolved.bbox[1][a] = -float_max_d;
  }
  cart_tables& t = mesh.tables();
  for (int a = 0; a < 3; ++a) {
    t.nijk[a] = 0;
    t.stations[a].clear();
  }
  int result = 1;
  {
    // define_grid fills the tables of the current run. The frame, the stream and the current run
    // are given back however the commands end, a throw from one of them included.
    current_run_scope run(&mesh);
    mesh.grid_path = path;
    command_frame_guard frame("cartesian%% ");
    register_command("define_grid", define_grid, 1);
    register_command("set_grid_type", set_grid_type, 1);
    register_command("define_coordinate_system", set_grid_type, 1);
    result = run_commands(f.get(), message_printer(), 0, 0);
  }
  (void)f.close();
  // Each axis needs two stations to have a cell. This also catches a direction the file never
  // defined, whose count is still the 0 set above.
  for (int a = 0; a < 3 && result == 0; ++a) {
    if (t.nijk[a] < 2) {
      message_printer()("initial grid not valid\n");
      result = 1;
    }
  }
  if (result == 0) result = check_stations(mesh, t, path);
  if (result) return 1;
  if (create_cells && start_cells_too_many(t.nijk, path)) return 1;
  widen_stations(mesh.resolved, t);
  if (mesh.feature_split) make_center_stations(mesh.resolved, t);
  if (create_cells) make_cells_from_stations(mesh);
  mesh.box_fixed = 1;
  // From here on the station counts replace the divisions from the settings, for the level choice
  // and everything after it.
  for (int a = 0; a < 3; ++a) {
    mesh.resolved.start_divisions[a] = t.nijk[a];
    t.nijk_saved[a] = t.nijk[a];
  }
  return 0;
}

// Creates one cell for each combination of neighbouring stations, in integer grid coordinates.
void make_cells_from_stations(CartMesh& mesh) {
  cart_tables& t = mesh.tables();
  std::vector<int> g[3];
  for (int a = 0; a < 3; ++a) {
    const std::vector<double>& st = t.stations[a];
    const int n = static_cast<int>(st.size());
    g[a].resize(static_cast<std::size_t>(n));
    // The first and last stations are pinned to 0 and the full axis extent instead of being
    // converted, so rounding cannot leave a gap at the border of the box.
    for (int j = 0; j < n; ++j) {
      g[a][static_cast<std::size_t>(j)] =
          j == 0 ? 0 : (j == n - 1 ? mesh.resolved.axis_extent[a] : mesh.coord_to_grid(st[static_cast<std::size_t>(j)], a));
    }
  }
  for (std::size_t i = 0; i + 1 < g[0].size(); ++i) {
    for (std::size_t j = 0; j + 1 < g[1].size(); ++j) {
      // The z index runs fastest. make_start_faces finds neighbours from this creation order, so
      // the nesting of the loops must not change.
      for (std::size_t k = 0; k + 1 < g[2].size(); ++k) {
        const int ijk[3] = {g[0][i], g[1][j], g[2][k]};
        // Sizes are differences of shared corners, so neighbours meet exactly: corners 0, 300,
        // 1000 give sizes 300 and 700.
        const int size[3] = {g[0][i + 1] - g[0][i], g[1][j + 1] - g[1][j], g[2][k + 1] - g[2][k]};
        mesh.add_cell(new_hex(&mesh, ijk, size));
      }
    }
  }
}

void make_start_faces(CartMesh& mesh) {
  // The start cells form a box of nx x ny x nz cells in creation order, z fastest, whatever
  // their extents.
  int n[3] = {0, 0, 0};
  // The axis counts are recovered from the cells themselves by counting those that share the first
  // cell's x, and its x and y. For 2 x 3 x 4 cells the counts are 12 and 4, which give 24 / 12 =
  // 2, 12 / 4 = 3 and 4. An empty mesh keeps zeros and makes no faces.
  if (mesh.n_cells > 0) {
    int same_x = 0, same_xy = 0;
    for (int i = 0; i < mesh.n_cells; ++i) {
      if (mesh.cells[i]->ijk[0] != mesh.cells[0]->ijk[0]) continue;
      ++same_x;
      if (mesh.cells[i]->ijk[1] == mesh.cells[0]->ijk[1]) ++same_xy;
    }
    n[2] = same_xy;
    n[1] = same_x / same_xy;
    n[0] = mesh.n_cells / same_x;
  }
  GB_ASSERT(n[0] * n[1] * n[2] == mesh.n_cells);
  const int stride[3] = {n[1] * n[2], n[2], 1};
  const int idx_count = mesh.n_cells;
  for (int c = 0; c < idx_count; ++c) {
    // Splits the running number into its three indices. With 2 x 3 x 4 cells the strides are 12, 4
    // and 1, so cell 17 has index 1, 1, 1.
    const int index[3] = {c / stride[0], (c / stride[1]) % n[1], c % n[2]};
    for (int a = 0; a < 3; ++a) {
      // Each cell makes the face on its low side, which is also the high face of its neighbour
      // there; at the border the low neighbour is null. Every inner face is thus made once.
      Hex* low = index[a] > 0 ? mesh.cells[c - stride[a]] : nullptr;
      mesh.add_face(new_face(&mesh, low, mesh.cells[c]), a);
      // The last cell on an axis has no follower to make its high face, so it makes that one
      // itself, with null on the high side.
      if (index[a] == n[a] - 1) mesh.add_face(new_face(&mesh, mesh.cells[c], nullptr), a);
    }
  }
  // The ends of a full circle are joined before the hanging flags are worked out, so the flags see
  // the final neighbours.
  if (mesh.resolved.csys_mode == 1) join_periodic_faces(mesh);
  update_hanging_flags(mesh);
}

// Closes the angle axis of a full circle: each face that is open at the low end takes over the
// cell behind the matching face at the high end, and that second face is dropped.
void join_periodic_faces(CartMesh& mesh) {
  std::vector<int> no_low, no_high;
  for (int i = 0; i < mesh.n_faces[1]; ++i) {
    HexFace* f = mesh.faces[1][i];
    if (!f) continue;
    if (!f->adj[0]) no_low.push_back(i);
    if (!f->adj[1]) no_high.push_back(i);
    // Creation order brings the open faces layer by layer in x, first those at the low end and
    // then those at the high end, both in z order. When the counts match, a layer is complete and
    // the k-th low face belongs to the k-th high face. With 4 cells in z and more than one in
    // angle, 4 pairs are joined at a time.
    if (!no_low.empty() && no_low.size() == no_high.size()) {
      for (std::size_t k = 0; k < no_low.size(); ++k) {
        HexFace* a = mesh.faces[1][no_low[k]];
        HexFace* b = mesh.faces[1][no_high[k]];
        if (!a || !b || a == b) continue;
        a->adj[0] = b->adj[0];
        mesh.face_pool.release(b);
        // Emptied slots stay in the list during the loop, so the collected indices remain valid;
        // compact_faces closes the gaps at the end.
        mesh.faces[1][no_high[k]] = nullptr;
      }
      no_low.clear();
      no_high.clear();
    }
  }
  compact_faces(mesh, 1);
}

namespace {

// The body-fitted mode without projection: the finest level and the start divisions per axis
// that bring the finest cells closest to minsize (stretched by the aspect ratios).
void fit_start_divisions(CartMesh* mesh, double* minsize) {
  const mesher_settings& s = mesh->settings;
  resolved_grid& rg = mesh->resolved;
  double d = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double e = (rg.bbox[1][a] - rg.bbox[0][a]) / (rg.start_divisions[a] - 1);
    if (e > d) d = e;
  }
  double size = 1e10;
  // Called for the size alone; the level it returns is not used here.
  surface_size_level(mesh, d, &size);
  // 1e10 is exact in float as well as in double, so this comparison recognises both an untouched
  // value and a surface search that found no size.
  if (size != 1e10) {
    *minsize = size;
    mesh->resolved.min_size = static_cast<float>(size);
  }
  // The axis with the smallest ratio gets minsize itself and the others a multiple of it: minsize
  // 1 with ratios 1 2 4 aims at cells of 1, 2 and 4.
  int k = 0;
  for (int a = 1; a < 3; ++a)
    if (s.aspect_ratio[a] < s.aspect_ratio[k]) k = a;
  const float amin = static_cast<float>(s.aspect_ratio[k] > 0 ? s.aspect_ratio[k] : 1);
  const int before[3] = {rg.start_divisions[0], rg.start_divisions[1], rg.start_divisions[2]};
  const long long grid_limit = 1LL << cart_axis_bits;
  // The z axis goes first because it alone also chooses the level, from 0 to 10. The other two
  // then keep that level and fit only their divisions, so the order of this loop matters.
  for (int a = 2; a >= 0; --a) {
    const float target_f = a == k ? static_cast<float>(*minsize)
                                  : static_cast<float>(*minsize) * static_cast<float>(s.aspect_ratio[a]) / amin;
    const double target = target_f;
    const double E = rg.bbox[1][a] - rg.bbox[0][a];
    const double current = E / ((rg.start_divisions[a] - 1) * static_cast<double>(s.ratio_pow(rg.max_refinement)));
    // The search starts from the distance of the present divisions, so they change only for a
    // strictly better fit, and among equal candidates the first one found stays.
    double best = std::fabs(current - target);
    int best_level = -1, best_j = -1;
    const int first_level = a == 2 ? 0 : rg.max_refinement;
    const int last_level = a == 2 ? 10 : rg.max_refinement;
    const double jmax = std::floor(E / target + 1.0) - 1.0;
    for (int L = first_level; L <= last_level; ++L) {
      const long long cells = s.ratio_pow(L);
      // Grids whose finest cells the integer coordinates cannot hold are no candidates.
      for (long long j = 1; j <= jmax && j * cells < grid_limit; ++j) {
        // The finest cell edge for j start cells refined L times. With extent 10, target 3 and
        // ratio 2, j runs to 3, and three start cells at level 0 give 3.33, closer than the 2.5 of
        // two cells at level 1, so the axis gets 4 divisions.
        const double cand = E / (static_cast<double>(cells) * static_cast<double>(j));
        const double dist = std::fabs(cand - target);
        if (dist < best) {
          best = dist;
          best_level = L;
          best_j = static_cast<int>(j);
        }
      }
    }
    if (best_j < 0) continue;
    if (a == 2) rg.max_refinement = best_level;
    rg.start_divisions[a] = best_j + 1;
  }
  if (rg.start_divisions[0] != before[0] || rg.start_divisions[1] != before[1] || rg.start_divisions[2] != before[2]) {
    message_printer()("reset start grid divisions = %d %d %d\n", rg.start_divisions[0], rg.start_divisions[1],
                      rg.start_divisions[2]);
    // The integer range follows the new divisions, so the start cells still span it.
    int level = 1 << 30;
    for (int a = 0; a < 3; ++a) {
      const int c = s.level_for_range(static_cast<double>((1 << cart_axis_bits) - 1) / (rg.start_divisions[a] - 1));
      if (c < level) level = c;
    }
    rg.max_level_allowed = level;
    update_grid_range(*mesh);
  }
}

}  // namespace

// Chooses max_refinement so that the finest cells come close to min_size, then raises it where
// surface, natural or density sizes ask for finer cells, and finally caps it at what the integer
// coordinates allow. It may also enlarge a box that is not fixed and change the divisions, so it
// must run before any start cell is made. It needs a positive min_size, because it takes the
// logarithm of d / minsize.
void set_max_level(CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  resolved_grid& rg = mesh.resolved;
  const double r = s.transition_ratio;
  const bool grid_file = params && params->grid_file[0] != '\0';
  const grid_options& g = mesh.options.grid;
  // The stations already describe the finest cells, so nothing is left to refine.
  if (g.stations_are_finest && (mesh.feature_split || grid_file)) {
    rg.max_refinement = 0;
    return;
  }
  if (!(s.proj_factor <= 0.0f) && !mesh.box_fixed) {
    const bool cylindrical = mesh.resolved.csys_mode == 1 || mesh.resolved.csys_mode == 3;
    for (int a = 0; a < 3; ++a) {
      // A cylindrical grid's radius starts at the axis at the least (a negative radius turns its
      // cells inside out across it), and a full circle of angles stays one: its ends are joined.
      if (cylindrical && a == 1 && mesh.resolved.csys_mode == 1) continue;
      rg.bbox[0][a] -= 1e-6;
      if (cylindrical && a == 0 && rg.bbox[0][a] < 0.0) rg.bbox[0][a] = 0.0;
      rg.bbox[1][a] += 1e-6;
    }
  }
  if (g.uniform_box_margin && s.uniform && !mesh.box_fixed && s.proj_factor > 0.0f) {
    for (int a = 0; a < 3; ++a) {
      // The half width grows by 15 percent about a fixed centre: a box from 0 to 10 becomes -0.75
      // to 10.75.
      const double c = (rg.bbox[0][a] + rg.bbox[1][a]) / 2, h = 1.15 * (rg.bbox[1][a] - rg.bbox[0][a]) / 2;
      rg.bbox[0][a] = c - h;
      rg.bbox[1][a] = c + h;
    }
  }
  double d = 0.0;
  // d becomes the longest edge of a start cell, the length every level below is measured from. For
  // a full circle with 2 divisions and outer radius 2 the angle edge counts as 360 * 2 * pi / 180,
  // about 12.57.
  for (int a = 0; a < 3; ++a) {
    double e = (rg.bbox[1][a] - rg.bbox[0][a]) / (rg.start_divisions[a] - 1);
    // A cylindrical grid's angle axis is in degrees: as a length it is the arc at the outer
    // radius (read as a length, 360 degrees asked for levels that -uniform then fills to the
    // last cell).
    if (a == 1 && (mesh.resolved.csys_mode == 1 || mesh.resolved.csys_mode == 3))
      e *= std::max(std::fabs(rg.bbox[0][0]), std::fabs(rg.bbox[1][0])) * (3.14159265358979323846 / 180.0);
    if (e > d) d = e;
  }
  double minsize = mesh.resolved.min_size;
  if (1.1 * minsize > d) {
    rg.max_refinement = 0;
  } else {
    // A huge box over a tiny size gives a level far past the range (even an infinite one); the
    // level is capped before the cast, and the range check at the end brings it back.
    const double level = std::log(d / minsize) / std::log(r);
    rg.max_refinement = level < rg.max_level_allowed + 1 ? static_cast<int>(level) : rg.max_level_allowed + 1;
  }
  double h = d / mesh.ratio_pow(rg.max_refinement);
  // The cast above rounds the level down, and this factor says how much too coarse the finest
  // cells may remain. With d = 10, minsize 1 and ratio 2 the level is 3 and the cells are 1.25
  // wide: the factor 1.25 accepts that, while 1.01 adds a fourth level.
  const double e = (g.tight_level_tolerance || mesh.resolved.mesh_type == 0) ? 1.01 : 1.25;
  const bool fit_per_axis = g.fit_axes_without_projection && s.proj_factor <= 0.0f;
  if (fit_per_axis) {
    fit_start_divisions(&mesh, &minsize);
  } else if (h > e * minsize) {
    rg.max_refinement += 1;
  }
  h = d / mesh.ratio_pow(rg.max_refinement);
  // Finest cells smaller than asked for can be brought back to size by a larger box. In the
  // per-axis variant cells of at least 0.7 of minsize are left as they are.
  const bool grow = h < minsize && !(g.grow_box_per_axis && h >= 0.7 * minsize) && !fit_per_axis;
  if (grow && !mesh.box_fixed && rg.max_refinement != 0 && !mesh.csys_name) {
    // Scaling d by minsize / h brings the finest cell to minsize. With d = 10, level 4 and ratio
    // 2, h is 0.625, so f is 1.6, d becomes 16 and 16 / 16 is 1. At level 1 the factor stays 1.
    const double f = rg.max_refinement > 1 ? minsize / h : 1.0;
    d *= f;
    int amax = 1;
    for (int a = 0; a < 3; ++a)
      if (s.aspect_ratio[a] > amax) amax = s.aspect_ratio[a];
    for (int a = 0; a < 3; ++a) {
      const double E = rg.bbox[1][a] - rg.bbox[0][a];
      double E2;
      if (g.grow_box_per_axis) {
        const double ha = E / ((rg.start_divisions[a] - 1) * static_cast<double>(s.ratio_pow(rg.max_refinement)));
        double g = rg.max_refinement > 1 ? minsize * s.aspect_ratio[a] / (amax * ha) : 1.0;
        // The factor never falls below 1, so an axis may grow but not shrink. The local g hides
        // the grid options for the rest of this block.
        if (g < 1.0) g = 1.0;
        E2 = E * g;
        if (E2 / (rg.start_divisions[a] - 1) > d) d = E2 / (rg.start_divisions[a] - 1);
      } else {
        // All start cells become cubes of edge d. Since d is at least the longest edge, no axis
        // shrinks.
        E2 = d * (rg.start_divisions[a] - 1);
      }
      const double c = (rg.bbox[0][a] + rg.bbox[1][a]) / 2;
      rg.bbox[0][a] = c - E2 / 2;
      rg.bbox[1][a] = c + E2 / 2;
    }
  }
  float natural = 0.0f, refinement = 0.0f, gap = 0.0f;
  int ignore = 0;
  if (pj_model_exists()) pj_natural_size_params(&natural, &refinement, &gap, &ignore);
  // Natural-size levels, when switched on, take the place of the surface sizes. Both can only
  // raise the level found so far.
  if (natural > 0.0f && mesh.options.refine.natural_size_levels) {
    if (!mesh.geometry.empty()) (void)mesh.geometry.compute_proximity();
    const int L = static_cast<int>(std::log(d / natural) / std::log(r) + 0.5);
    if (L > rg.max_refinement) {
      rg.max_refinement = L;
      message_printer()("max. Ref. set by natural size\n");
    }
  } else if (!fit_per_axis) {
    double size = 1e10;
    const int L = surface_size_level(&mesh, d, &size);
    if (L > rg.max_refinement) {
      rg.max_refinement = L;
      message_printer()("max. Ref. overriden by surface sizes\n");
    }
  }
  // A uniform mesh has no locally finer regions, so the density polygons do not influence its
  // level.
  if (!s.uniform) {
    const int L = density_size_level(mesh.settings, d);
    if (L > rg.max_refinement) {
      rg.max_refinement = L;
      message_printer()("max. Ref. overriden by density poly sizes\n");
    }
  }
  // Every source above may ask for more levels than the integer range can hold, so the cap has to
  // come last.
  if (rg.max_refinement > rg.max_level_allowed) {
    message_printer()("Warning: global maxRef reset to %d\n", rg.max_level_allowed);
    rg.max_refinement = rg.max_level_allowed;
  } else {
    message_printer()("Note: global maxRef. set to %d\n", rg.max_refinement);
  }
}

// Order for qsort, built from two comparisons because a difference cast to int would turn values
// less than 1 apart into equals.
int compare_doubles(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return (x > y) - (x < y);
}

// Collects the coordinates where curves and closed surfaces begin and end on one axis. Items no
// longer than tol on that axis give nothing. The list is unsorted and may hold duplicates, which
// reduce_keypoints removes. Model functions that are not provided count as no curves or no
// surfaces.
std::vector<double> keypoint_candidates(int axis, double tol) {
  const facet_model_source& src = facet_source();
  std::vector<double> out;
  const int n_curves = src.n_curves && src.curve_bbox ? src.n_curves() : 0;
  const int n_surfaces = src.n_surfaces && src.surface_bbox && src.surface_closed ? src.n_surfaces() : 0;
  out.reserve(2 * static_cast<std::size_t>(n_curves > 0 ? n_curves : 0) +
              2 * static_cast<std::size_t>(n_surfaces > 0 ? n_surfaces : 0));
  for (int c = 0; c < n_curves; ++c) {
    float lo[3], hi[3];
    // The two box queries report success in opposite ways: curve_bbox returns nonzero,
    // surface_bbox returns 0.
    if (!src.curve_bbox(c, lo, hi)) continue;
    if (static_cast<double>(hi[axis]) - lo[axis] > tol) {
      out.push_back(lo[axis]);
      out.push_back(hi[axis]);
    }
  }
  for (int f = 0; f < n_surfaces; ++f) {
    int closed[2] = {0, 0};
    src.surface_closed(f, closed);
    // Only surfaces closed in at least one direction add their own box; for the others the curves
    // alone supply the candidates.
    if (!closed[0] && !closed[1]) continue;
    float box[6];
    if (src.surface_bbox(f, box) != 0) continue;
    if (static_cast<double>(box[3 + axis]) - box[axis] > tol) {
      out.push_back(box[axis]);
      out.push_back(box[3 + axis]);
    }
  }
  return out;
}

// Sorts the candidates, drops those closer than tol to the last one kept, and fills the gaps that
// are wide enough for minsize. With tol 1 the values 0, 0.5, 1.2, 3 become 0, 1.2, 3. Without a
// positive minsize the kept values are returned unfilled.
std::vector<double> reduce_keypoints(std::vector<double> c, double tol, double minsize) {
  std::vector<double> kept;
  if (c.empty()) return kept;
  std::qsort(c.data(), c.size(), sizeof(double), compare_doubles);
  kept.push_back(c.front());
  for (std::size_t i = 1; i + 1 < c.size(); ++i)
    if (c[i] >= kept.back() + tol) kept.push_back(c[i]);
  if (c.size() > 1 && c.back() >= kept.back() + tol) kept.push_back(c.back());
  if (!(minsize > 0.0) || kept.size() < 2) return kept;
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    out.push_back(kept[i]);
    const double d = kept[i + 1] - kept[i];
    const double n = std::floor(d / minsize);
    // More inner stations than grid units could never become distinct cells; the station check
    // refuses such a grid, so stop filling once the axis could not hold them.
    const int inner = n < (1 << cart_axis_bits) ? static_cast<int>(n) : (1 << cart_axis_bits);
    // The inner stations divide the gap into inner + 1 equal parts, which come out shorter than
    // minsize unless inner was capped. A gap of 3 with minsize 1 gets 3 stations, 0.75 apart.
    for (int k = 1; k <= inner; ++k) out.push_back(kept[i] + k * (d / (inner + 1)));
    if (out.size() > (std::size_t{1} << cart_axis_bits)) break;
  }
  out.push_back(kept.back());
  return out;
}

// Lays the start grid through the keypoints of the model, the counterpart of read_grid_file
// without a file. It leaves the same results behind: stations, box, divisions, a fixed box and, on
// request, the cells.
int init_keypoint_splits(CartMesh& mesh, int create_cells) {
  double tol = mesh.keypoint_tol;
  if (!(tol > 0.0)) {
    const facet_model_source& src = facet_source();
    const int n = src.n_surfaces && src.surface_bbox ? src.n_surfaces() : 0;
    double smallest = 1e300;
    for (int f = 0; f < n; ++f) {
      float box[6];
      if (src.surface_bbox(f, box) != 0) continue;
      for (int a = 0; a < 3; ++a) {
        const double e = static_cast<double>(box[3 + a]) - box[a];
        // Flat directions of a surface box, up to 1e-6, are left out, or a planar surface would
        // pull the tolerance down to zero.
        if (e > 1e-6 && e < smallest) smallest = e;
      }
    }
    // Staying 5 percent below the smallest extent lets that feature itself pass the
    // greater-than-tol test: a smallest extent of 2 gives a tolerance of 1.9.
    tol = smallest < 1e300 ? 0.95 * smallest : 0.0;
    if (!(tol > 0.0)) {
      message_printer()("could not default tolerace for keypoint split\n");
      return 1;
    }
    message_printer()("default tolerance for keypoints split = %lg\n", tol);
  }
  cart_tables& t = mesh.tables();
  for (int a = 0; a < 3; ++a) {
    // The box is rebuilt from the stations; an axis without any keeps its inverted box and is
    // refused by the count check below.
    mesh.resolved.bbox[0][a] = float_max_d;
    mesh.resolved.bbox[1][a] = -float_max_d;
    t.stations[a] = reduce_keypoints(keypoint_candidates(a, tol), tol, mesh.resolved.min_size);
    for (double v : t.stations[a]) {
      if (v < mesh.resolved.bbox[0][a]) mesh.resolved.bbox[0][a] = v;
      if (v > mesh.resolved.bbox[1][a]) mesh.resolved.bbox[1][a] = v;
    }
    t.nijk[a] = static_cast<int>(t.stations[a].size());
  }
  // A start grid needs two stations on every axis.
  for (int a = 0; a < 3; ++a) {
    if (t.nijk[a] < 2) {
      message_printer()("Error: keypoint splits give %d station(s) in direction %c; at least 2 are needed\n",
                        t.nijk[a], "ijk"[a]);
      return 1;
    }
  }
  if (check_stations(mesh, t, "keypoint splits")) return 1;
  widen_stations(mesh.resolved, t);
  if (mesh.settings.proj_factor > 0.0f) make_center_stations(mesh.resolved, t);
  if (create_cells) make_cells_from_stations(mesh);
  mesh.box_fixed = 1;
  for (int a = 0; a < 3; ++a) {
    mesh.resolved.start_divisions[a] = t.nijk[a];
    t.nijk_saved[a] = t.nijk[a];
  }
  return 0;
}

// Reads a plain number file: three cell counts, the box as its minimum and maximum corners, then
// one origin and extent per cell. The counts matter only through their product, the number of
// cells to read. The box is stored before the cells because their positions are converted to grid
// coordinates relative to it.
int read_plain_grid_file(CartMesh& mesh, const char* path) {
  scoped_file file(path, "r");
  FILE* const f = file.get();
  if (!f) {
    message_printer()("Error opening initial gridfile: %s\n", path);
    return 1;
  }
  int n[3] = {0, 0, 0};
  double box[6];
  int result = 0;
  if (std::fscanf(f, "%d %d %d", &n[0], &n[1], &n[2]) != 3) {
    message_printer()("Error reading nx ny nz from initial grid file.\n");
    result = 1;
  } else if (n[0] < 1 || n[1] < 1 || n[2] < 1 ||
             static_cast<long long>(n[0]) * n[1] * n[2] > static_cast<long long>(INT_MAX)) {
    message_printer()("Error: %s: cell counts %d %d %d must be positive and their product an int\n", path, n[0], n[1],
                      n[2]);
    result = 1;
  } else if (std::fscanf(f, "%lg %lg %lg %lg %lg %lg", &box[0], &box[1], &box[2], &box[3], &box[4], &box[5]) != 6) {
    message_printer()("Error reading bbox from initial grid file.\n");
    result = 1;
  } else {
    for (int a = 0; a < 3 && result == 0; ++a) {
      if (!std::isfinite(box[a]) || !std::isfinite(box[3 + a]) || !(box[a] < box[3 + a])) {
        message_printer()("Error: %s: the box must be finite with its minimum below its maximum\n", path);
        result = 1;
      }
    }
  }
  if (result) return 1;
  for (int a = 0; a < 3; ++a) {
    mesh.resolved.bbox[0][a] = box[a];
    mesh.resolved.bbox[1][a] = box[3 + a];
  }
  // Cells join the mesh as they are read, so memory follows the data; a bad line takes back
  // the cells of this file.
  const int first = mesh.n_cells;
  const long long count = static_cast<long long>(n[0]) * n[1] * n[2];
  for (long long c = 0; c < count && result == 0; ++c) {
    double v[6];
    if (std::fscanf(f, "%lg %lg %lg %lg %lg %lg", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
      message_printer()("Error reading x y z dx dy dz from initial grid file.\n");
      result = 1;
      break;
    }
    int ijk[3], size[3];
    bool fits = true;
    for (int a = 0; a < 3; ++a) fits = fits && std::isfinite(v[a]) && std::isfinite(v[3 + a]);
    if (fits) {
      // Positions are bounded before the integer conversion.
      for (int a = 0; a < 3; ++a) {
        // Position and extent as fractions of the box, with 1e-9 of slack for rounding in the
        // file. In a box from 0 to 10 a cell at 5 with extent 5 has lo 0.5 and ext 0.5, and ends
        // exactly at 1.
        const double lo = (v[a] - box[a]) / (box[3 + a] - box[a]), ext = v[3 + a] / (box[3 + a] - box[a]);
        fits = fits && lo >= -1e-9 && ext > 0.0 && lo + ext <= 1.0 + 1e-9;
      }
    }
    if (fits) {
      mesh.point_to_grid_trunc(v, ijk);
      mesh.length_to_grid(v + 3, size);
      // Checked again after the conversion, since a cell thinner than one grid unit can become
      // size 0 and rounding can push an end past the range.
      for (int a = 0; a < 3; ++a)
        fits = fits && ijk[a] >= 0 && size[a] >= 1 && ijk[a] + size[a] <= mesh.resolved.axis_extent[a];
    }
    if (!fits) {
      message_printer()("Error: %s: cell %lld does not lie in the grid box with a positive extent\n", path, c + 1);
      result = 1;
      break;
    }
    mesh.add_cell(new_hex(&mesh, ijk, size));
  }
  (void)file.close();
  if (result) {
    // Only cells from index first onwards came from this file; those that were in the mesh before
    // stay.
    for (int i = first; i < mesh.n_cells; ++i) {
      free_hex(&mesh, mesh.cells[i]);
      mesh.cells[i] = nullptr;
    }
    mesh.n_cells = first;
  }
  return result;
}

int CartMesh::initial_grid(int from_model) { return make_initial_grid(*this, from_model); }

// Builds the start grid from the settings: coordinate system, box, divisions, integer range,
// finest level, then cells, faces, edges and nodes. Each step reads what the earlier ones left in
// mesh.resolved, so their order matters. With create_cells zero it stops once the sizes are
// settled. It returns nonzero on failure.
int make_initial_grid(CartMesh& mesh, int create_cells) {
  const mesher_settings& s = mesh.settings;
  resolved_grid& rg = mesh.resolved;
  message_printer()("sizeof(Hex) = %d bytes\n", static_cast<int>(sizeof(Hex)));
  if (!mesh.options.grid.make_start_cells) create_cells = 0;
  // The box the user gave is fixed; so is one that a grid file or the keypoint stations lay.
  if (s.bbox_given) mesh.box_fixed = 1;
  // The run's grid starts from what the user gave; the settings keep it as given.
  rg.min_size = s.min_size;
  rg.volume_family = s.volume_family;
  rg.mesh_type = s.mesh_type;
  rg.max_refinement = s.max_refinement;
  for (int a = 0; a < 3; ++a) {
    rg.start_divisions[a] = s.start_divisions[a];
    rg.bbox[0][a] = s.bbox[0][a];
    rg.bbox[1][a] = s.bbox[1][a];
  }
  // Tested before setup_csys_mode, which clears the name of an unsupported system and would
  // otherwise let an undefined one continue as a plain Cartesian grid.
  if (mesh.csys_name && csys_index(mesh) < 0) {
    message_printer()("Error: the coordinate system %s is not defined in the model\n", mesh.csys_name);
    return 1;
  }
  setup_csys_mode(mesh);
  if (mesh.box_fixed && (mesh.resolved.csys_mode == 1 || mesh.resolved.csys_mode == 3) && rg.bbox[0][0] < 0.0) {
    message_printer()("Error: the box of a cylindrical system starts at radius %g; a radius is never negative\n",
                      rg.bbox[0][0]);
    return 1;
  }
  // Comes after setup_csys_mode because the box is measured in the grid's own coordinates, and
  // before the aspect ratios, which need the extents.
  if (!mesh.box_fixed) set_box_from_geometry(mesh);
  if (mesh.use_aspect_ratio && apply_aspect_ratio(mesh) != 0) return 1;
  for (int a = 0; a < 3; ++a) {
    if (rg.start_divisions[a] < 2 || rg.start_divisions[a] > max_start_divisions) {
      message_printer()("Error: the start grid has %d divisions in direction %c; it needs 2 to %d\n",
                        rg.start_divisions[a], "xyz"[a], max_start_divisions);
      return 1;
    }
  }
  int max_level = 1 << 30;
  for (int a = 0; a < 3; ++a) {
    // Each start cell gets an equal share of the integer range, so more divisions leave room for
    // fewer levels. The tightest axis sets max_level_allowed.
    const int c = mesh.level_for_range(static_cast<double>((1 << cart_axis_bits) - 1) / (rg.start_divisions[a] - 1));
    if (c < rg.max_refinement) {
      message_printer()("Max. Num. of refinements in direction %d reset to %d\n", a, c);
      rg.max_refinement = c;
    }
    if (c < max_level) max_level = c;
  }
  rg.max_level_allowed = max_level;
  update_grid_range(mesh);
  const bool grid_file = params && params->grid_file[0] != '\0';
  // A max_refinement of -1 means the level is still to be chosen. If no size was given either, one
  // is taken from the geometry or the model. A grid file run gets no such default.
  if (rg.max_refinement == -1 && mesh.resolved.min_size == 0.0f && !grid_file)
    mesh.resolved.min_size = mesh.options.grid.min_size_from_natural_size && !mesh.geometry.empty() ? static_cast<float>(mesh.geometry.natural_size()) : default_minsize(mesh);
  if (grid_file || mesh.feature_split) {
    if (grid_file) {
      if (read_grid_file(mesh, params->grid_file, create_cells)) {
        message_printer()("Error in setting initial grid\n");
        return 1;
      }
    } else if (init_keypoint_splits(mesh, create_cells)) {
      message_printer()("Error initializing keypoint splits\n");
      return 1;
    }
    mesh.box_fixed = 1;
    resolve_mesh_type(mesh);
    if (rg.max_refinement == -1 && mesh.resolved.min_size > 0.0f) set_max_level(mesh);
    if (!create_cells) return 0;
  } else {
    resolve_mesh_type(mesh);
    // The level is settled before the cells are made, since this call may enlarge the box and
    // change the divisions and the integer range.
    if (rg.max_refinement == -1 && mesh.resolved.min_size > 0.0f) set_max_level(mesh);
    if (!create_cells) return 0;
    if (start_cells_too_many(rg.start_divisions, "the start grid")) return 1;
    int step[3];
    // The integer width of a start cell, for example 1024 / (5 - 1) = 256. The axis extent has to
    // be a multiple of the cell count, or the remainder would leave the last cell short of the
    // box.
    for (int a = 0; a < 3; ++a) step[a] = rg.axis_extent[a] / (rg.start_divisions[a] - 1);
    // The same order as in make_cells_from_stations, z fastest, which make_start_faces depends on.
    for (int j = 0; j < rg.start_divisions[0] - 1; ++j) {
      for (int k = 0; k < rg.start_divisions[1] - 1; ++k) {
        for (int l = 0; l < rg.start_divisions[2] - 1; ++l) {
          const int ijk[3] = {step[0] * j, step[1] * k, step[2] * l};
          mesh.add_cell(new_hex(&mesh, ijk, step));
        }
      }
    }
  }
  mesh.progress.report(1, "Finished setting up sizes");
  make_start_faces(mesh);
  if (!mesh.geometry.empty() && mesh.geometry.has_tree()) mesh.intersect_initial_cells();
  // Cells are classified after the intersection with the geometry, and a nonzero result ends the
  // run before edges and nodes are built.
  const int result = mesh.classify_cells();
  if (result) return result;
  mesh.build_edges();
  mesh.build_node_table();
  message_printer()("\n********** Ref. level = %d *************\n", mesh.level);
  message_printer()("Num. cells = %d\n", mesh.n_cells);
  message_printer()("Num. faces = %d\n", mesh.total_faces());
  message_printer()("Num. edges = %d\n", mesh.n_edges);
  // Set after the report above, which still prints the level of the start grid.
  mesh.level = 1;
  return 0;
}

}  // namespace gridbrick
