// The option parser, the usage text and the run from a command line.
#include "app/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/run_mesher.h"
#include "app/singletons.h"
#include "cartesian/cart_mesh.h"
#include "utils/display.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/params.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {

// Turns the words of a command line into run parameters and mesher settings, then runs the mesher.
// parse_command_line walks the words, finds each in the option table and calls its handler, which
// takes its own value words and writes straight into the shared singletons. Once the last word is
// read, settings that depend on each other are adjusted and combinations that cannot make a run
// are refused. A refused command line ends with the usage text. An accepted one goes to
// run_with_current_params, which may free the singletons afterwards, so they must exist before
// parsing starts.
constexpr int max_histogram_ranges = 10000;

// Nothing ties this text to k_options: an option added to the table has to be described here by
// hand.
const char k_usage[] =
    "Usage: gridbrick -geodef|-stl|-uns infile -out outfile -minsize size [options]\n"
    "-tratio 1|2|3 - refinement size ratio\n"
    "-cart cartfile - save pure cartesian mesh file\n"
    "-grid gridfile - intial grid input file\n"
    "-feature_split - split cells at feature keypoints\n"
    "-kpt_tol tol - tolerance for feature keypoints\n"
    "-domain domainfile - read unstruct mesh file\n"
    "-bg_mesh meshfile - background tetra mesh file\n"
    "-start nx ny nz - start grid divisions\n"
    "-aspect_ratio l m n - cell aspect ratio in x, y and z\n"
    "-bbox x0 y0 z0 x1 y1 z1 - mesh region\n"
    "-ref n - max. refinement level\n"
    "-lay n - number of buffer layers\n"
    "-inflate 1|2- create offset layer on selected(1) or all(2) family for wrapfit mesh\n"
    "-infproj - project the offset layer\n"
    "-bodyfit - body fitted cartesian mesh\n"
    "-type 0|1|2|3 - cart mesh type\n"
    "\t\t 0 - only intersected cells for shrinkwrap\n"
    "\t\t 1 - external volume+intersected cells\n"
    "\t\t 2 - internal volume+intersected cells\n"
    "\t\t 3 - default\n"
    "-hexcore - hexa core mesh\n"
    "-uniform - uniform refinement\n"
    "-conformal - resolve hanging nodes\n"
    "-pure_cart - pure cartesian mesh\n"
    "-geowrap - geometry wrap\n"
    "-shrinkwrap - shrinkwrap mesh\n"
    "-fix_multiple - fix multiple edges for shrinkwrap (ON by default)\n"
    "-smooth - smooth unstruct mesh\n"
    "-nsmooth n - number of smoothing iterations\n"
    "-nuntangle n - number of untangle iterations\n"
    "-proj factor - projection factor\n"
    "-tet2hex family - tetra family to fill with hexa core\n"
    "-fill_holes - fill holes\n"
    "-cleanup - free memory at the end of the run\n"
    "-force_load - load the given geodef file pushing the one already loaded\n"
    "\tfor part by part meshing\n"
    "-cart_uns - cartesian mesh from unstruct input\n"
    "-xcut x1 x2... - save x=const cut plane mesh\n"
    "-ycut y1 y2... - save y=const cut plane mesh\n"
    "-zcut z1 z2... - save z=const cut plane mesh\n"
    "-volfrac value - volume fration for material marking pure cartesian mesh\n"
    "-create_faces - create boundary faces\n"
    "-create_edges - create boundary edges\n"
    "-write_vof - write volume fractions\n"
    "-marching_cubes - marching cubes surface mesh\n"
    "-volfam family - volume family name\n"
    "-create_pyramids - create pyramids\n"
    "-split_degen - split degenerate elements\n"
    "-mtype 0|1] - mesh type for surface meshing\n"
    "\t 0 - QUAD DOMINANT\n"
    "\t 1 - ALL TRI\n"
    "\t 2 - ALL QUAD\n"
    "-csys name - coordinate system\n"
    "-blocking - create blocking\n"
    "-graphics - display mode\n"
    "-show_progress - print progress lines\n"
    "-rhisto n - ratio histogram with n ranges\n"
    "-morvik_atr - called from atrium\n"
    "-ncpus [0|1|n] - multi-threaded parallelization\n"
    "\t 0 - max. number of cpus available\n"
    "\t 1 - default, serial mode\n"
    "\t n - use specified number of cpus\n";

// Whole-word number readers: a word reads only when all of it is one finite number.
bool read_int(const char* word, int* out) {
  if (!word || !*word) return false;
  // strtol leaves errno alone on success, so an error left by an earlier call would otherwise
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(word, &end, 10);
  // A word without digits leaves end at its start, so "abc" fails the end test just as "12x" does.
  // The explicit bounds matter where long has 64 bits: 3000000000 sets no errno there but does not
  // fit an int. The lower bound is written as a subtraction because 2147483648 does not fit a
  // 32-bit long.
  if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

bool read_double(const char* word, double* out) {
  if (!word || !*word) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(word, &end);
  // strtod also reads the words "inf" and "nan" without an error; the isfinite test turns them
  // away.
  if (errno == ERANGE || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool read_float(const char* word, float* out) {
  double v = 0;
  // The limit lies just under the largest float, so the cast below stays in range: 1e39 is a good
  // double but is refused here.
  if (!read_double(word, &v) || std::fabs(v) > 3.4e38) return false;
  *out = static_cast<float>(v);
  return true;
}

// The words of the command line and the position of the next one.
struct parser {
  int argc;
  const char* const* argv;
  int i;  // index of the option word being handled
  // Only noted while parsing; the thread count is set after the whole command line has been
  // accepted. 1 is the serial default.
  int requested_threads = 1;
  Params& p;
  mesher_settings& s;
  CartMesh& cm;
  unsigned modes = 0;  // the mode words given (mode_word bits), to refuse combinations no road takes

  // The value word after the option (moving past it), or null when none is left.
  const char* next() { return i + 1 < argc ? argv[++i] : nullptr; }

  // Always answers 1, so a handler can print and refuse in one return statement. The message goes
  // through "%s", so a percent sign in it is printed as it stands.
  int fail(const char* message) {
    if (message) message_printer()("%s", message);
    return 1;
  }

  int path_value(char (&field)[params_path_size]) {
    // Taken before next() moves i, because the messages below name the option and not its value.
    const char* option = argv[i];
    const char* word = next();
    if (!word) {
      message_printer()("Missing file name after %s\n", option);
      return 1;
    }
    if (std::strlen(word) > static_cast<std::size_t>(max_path_length)) {
      message_printer()("File name after %s is longer than %d characters: %s\n", option, max_path_length, word);
      return 1;
    }
    copy_path(field, word);
    return 0;
  }

  int family_value(char (&field)[1024]) {
    const char* option = argv[i];
    const char* word = next();
    if (!word) {
      message_printer()("Missing family name after %s\n", option);
      return 1;
    }
    if (std::strlen(word) > static_cast<std::size_t>(max_family_word_length)) {
      message_printer()("Family name after %s is longer than %d characters\n", option, max_family_word_length);
      return 1;
    }
    // The length was checked above: 1000 characters and the terminator fit the 1024 bytes of the
    // field. Raising max_family_word_length past 1023 would break this copy.
    std::strcpy(field, word);
    return 0;
  }

  int int_value(int* out, const char* message) { return read_int(next(), out) ? 0 : fail(message); }
  // A count or level: a whole number from 0 on.
  int count_value(int* out, const char* message) { return ranged_value(out, 0, 2147483647, message); }
  // A whole number within [low, high]; another value fails with the option's message and the value.
  int ranged_value(int* out, int low, int high, const char* message) {
    const char* option = argv[i];
    const char* word = next();
    int v = 0;
    // A missing word arrives here as null, which read_int refuses, so a missing value and an
    // unreadable one give the same message.
    if (!read_int(word, &v)) return fail(message);
    // The value is tested in a local, so a refused number leaves the setting as it was.
    if (v < low || v > high) {
      message_printer()("%s", message);
      // The largest int as upper bound means no upper limit, so the message leaves it out: -ref -1
      // prints "takes a whole number from 0 on".
      if (high == 2147483647)
        message_printer()("%s takes a whole number from %d on, not %s\n", option, low, word);
      else
        message_printer()("%s takes a whole number from %d to %d, not %s\n", option, low, high, word);
      return 1;
    }
    *out = v;
    return 0;
  }
  int float_value(float* out, const char* message) { return read_float(next(), out) ? 0 : fail(message); }

  // Reads as many numbers as follow the option and stops in front of the first word that is not
  // one. In "-xcut 0.5 1.5 -ref 3" it takes two positions and leaves i on 1.5, so the main loop
  // goes on with -ref. A negative position such as -2 is a number, not an option, and is taken
  // too.
  int cut_values(int axis) {
    // A cut option with no position would save nothing: the user meant to give one.
    double first = 0;
    if (i + 1 >= argc || !read_double(argv[i + 1], &first)) {
      message_printer()("Error in parsing %s positions: a number must follow %s\n", argv[i], argv[i]);
      return 1;
    }
    // An upper bound on the positions: every word left could be a number. In "gridbrick -xcut 0.5
    // 1.5 -ref 3" argc is 6 and i is 1, so 4 places are asked for and 2 are used.
    const int remaining = argc - i - 1;
    p.reset_cuts(axis, remaining);
    double v = 0;
    // The word is looked at before i moves; going through next() would swallow the option that
    // ends the list.
    while (i + 1 < argc && read_double(argv[i + 1], &v)) {
      GB_ASSERT(p.n_cuts[axis] < p.cut_capacity[axis]);
      p.cuts[axis][p.n_cuts[axis]++] = v;
      ++i;
    }
    return 0;
  }
};

// The options that pick a meshing road.
enum mode_word : unsigned {
  // Each value is a separate bit, so that parser::modes can hold any set of them and
  // clashing_modes can test pairs with a mask.
  word_bodyfit = 1,
  word_pure_cart = 2,
  word_geowrap = 4,
  word_shrinkwrap = 8,
  word_marching_cubes = 16,
};

using option_handler = int (*)(parser& x);

// One option word and its handler. The handler is called with x.i on the option word, must leave
// it on the last value word it used, and answers 0 to go on or anything else to refuse the command
// line. Handlers that only set a flag use the comma operator to answer 0 in the same statement.
struct option_entry {
  const char* name;
  option_handler handle;
};

// The options in the order in which they are tested; the first exact match decides.
const option_entry k_options[] = {
    {"-geodef", [](parser& x) {
       if (x.path_value(x.p.geometry_file)) return 1;
       x.p.input_type = input_geodef;
       return 0;
     }},
    {"-stl", [](parser& x) { return x.fail("stl input not supported yet\n"); }},
    {"-uns", [](parser& x) {
       if (x.path_value(x.p.uns_file)) return 1;
       x.p.input_type = input_uns;
       return 0;
     }},
    {"-tratio", [](parser& x) {
       int n = 0;
       // A ratio below 1 cannot refine anything; the grid splits a cell in 2 or 3 per axis, no more.
       if (!read_int(x.next(), &n) || n < 1 || n > 3) return x.fail("Error in parsing transition ratio\n");
       // Ratio 1 is stored as a uniform refinement with ratio 2, so transition_ratio only ever
       // receives 2 or 3 from here.
       if (n == 1) {
         x.s.transition_ratio = 2;
         x.s.uniform = 1;
       } else {
         x.s.transition_ratio = n;
       }
       return 0;
     }},
    // The largest level allowed depends on the final ratio; it is checked after the last word.
    {"-ref", [](parser& x) { return x.count_value(&x.s.max_refinement, "Error in parsing max. ref\n"); }},
    {"-minsize", [](parser& x) {
       float v = 0;
       if (!read_float(x.next(), &v)) return x.fail("Error in parsing min. size\n");
       // A negative or huge size is not refused but stored as 0: both -minsize -1 and -minsize
       // 1e10 give 0.
       x.s.min_size = (v < 0 || v >= 1e10f) ? 0.0f : v;
       return 0;
     }},
    {"-out", [](parser& x) { return x.path_value(x.p.out_file); }},
    {"-grid", [](parser& x) { return x.path_value(x.p.grid_file); }},
    {"-feature_split", [](parser& x) { return x.cm.feature_split = 1, 0; }},
    {"-kpt_tol", [](parser& x) { return x.float_value(&x.cm.keypoint_tol, "Error in parsing keypoint_tol\n"); }},
    {"-cart", [](parser& x) { return x.path_value(x.p.cart_file); }},
    {"-bg_mesh", [](parser& x) { return x.path_value(x.p.bg_mesh_file); }},
    {"-start", [](parser& x) {
       // Collected in a local first, so the settings change only when all three numbers are good.
       int d[3];
       for (int& v : d) {
         // A grid needs at least one start cell per axis, and its corners must fit the grid coordinates.
         if (!read_int(x.next(), &v)) return x.fail("Error in parsing start grid divs\n");
         if (v < 2 || v > max_start_divisions) {
           message_printer()("Error in parsing start grid divs\n");
           message_printer()("start grid divisions must lie between 2 and %d, not %d\n", max_start_divisions, v);
           return 1;
         }
       }
       for (int a = 0; a < 3; ++a) x.s.start_divisions[a] = d[a];
       return 0;
     }},
    {"-aspect_ratio", [](parser& x) {
       x.cm.use_aspect_ratio = 1;
       for (int a = 0; a < 3; ++a) {
         // The ratios go through start_divisions, so -aspect_ratio 1 2 4 leaves 1 2 4 in both
         // arrays and replaces the divisions of an earlier -start.
         if (!read_int(x.next(), &x.s.start_divisions[a])) return x.fail("Error in parsing aspect ratio values\n");
         if (x.s.start_divisions[a] < 1) return x.fail("Error: aspect ratio val must be > 0 and an integer\n");
         x.s.aspect_ratio[a] = x.s.start_divisions[a];
       }
       // Even a cube gets (common multiple / ratio) start cells on an axis: that count must fit.
       const long long most = aspect_ratio_divisions(x.s.aspect_ratio);
       // Small ratios can still need many cells: 7 11 13 have the common multiple 1001, which
       // gives the first axis 1001 / 7 = 143.
       if (most > max_start_divisions) {
         message_printer()("Error in parsing aspect ratio values\n");
         message_printer()("aspect ratios %d %d %d need %lld start grid divisions, more than %d\n", x.s.aspect_ratio[0],
                           x.s.aspect_ratio[1], x.s.aspect_ratio[2], most, max_start_divisions);
         return 1;
       }
       return 0;
     }},
    {"-type", [](parser& x) {
       int t = 0;
       if (!read_int(x.next(), &t) || t < 0 || t > 3) return x.fail("Error in parsing mesh type\n");
       x.s.mesh_type = t;
       return 0;
     }},
    {"-bbox", [](parser& x) {
       double b[6];
       for (double& v : b) {
         if (!read_double(x.next(), &v)) return x.fail("Error in parsing mesh region\n");
       }
       // A region with no volume, or one whose extent overflows, has no cell to give.
       for (int a = 0; a < 3; ++a) {
         const double extent = b[3 + a] - b[a];
         // Two finite corners can still be an infinite distance apart: from -1e308 to 1e308 the
         // subtraction overflows.
         if (!(extent > 0.0) || !std::isfinite(extent)) {
           message_printer()("Error in parsing mesh region\n");
           message_printer()("the maximum corner must lie above the minimum corner on every axis by a finite extent; "
                             "axis %c goes from %g to %g\n",
                             "xyz"[a], b[a], b[3 + a]);
           return 1;
         }
       }
       // The six words are the minimum corner and then the maximum corner: k / 3 picks the corner
       // and k % 3 the axis, so k = 4 (y1) goes to bbox[1][1].
       for (int k = 0; k < 6; ++k) x.s.bbox[k / 3][k % 3] = b[k];
       x.s.bbox_given = 1;
       return 0;
     }},
    {"-bodyfit", [](parser& x) { return x.modes |= word_bodyfit, x.s.bodyfit = 1, 0; }},
    {"-conformal", [](parser& x) { return x.s.conformal = 1, 0; }},
    {"-uniform", [](parser& x) { return x.s.uniform = 1, 0; }},
    {"-hexcore", [](parser& x) { return x.s.hexcore = 1, 0; }},
    {"-morvik_atr", [](parser& x) { return x.s.atr_mode = 1, 0; }},
    {"-use_pm_cavfill", [](parser& x) { return x.s.use_pm_cavfill = 1, 0; }},
    {"-marching_cubes", [](parser& x) { return x.modes |= word_marching_cubes, x.s.marching_cubes = 1, 0; }},
    {"-pure_cart", [](parser& x) { return x.modes |= word_pure_cart, x.s.pure_cart = 1, 0; }},
    {"-symx", [](parser& x) { return x.s.symmetry_flags |= 1, 0; }},
    {"-symy", [](parser& x) { return x.s.symmetry_flags |= 2, 0; }},
    {"-symz", [](parser& x) { return x.s.symmetry_flags |= 4, 0; }},
    {"-volfrac", [](parser& x) {
       float v = 0;
       x.s.volume_fraction_given = 1;
       if (!read_float(x.next(), &v)) return 1;
       x.s.volume_fraction = v;
       if (v < 0.0f || v > 1.0f) return x.fail("Error: volume fraction must be in range [0.0, 1.0]\n");
       return 0;
     }},
    {"-create_faces", [](parser& x) { return x.s.create_faces = 1, 0; }},
    {"-create_edges", [](parser& x) { return x.s.create_edges = 1, 0; }},
    {"-write_vof", [](parser& x) { return x.s.write_vof = 1, 0; }},
    {"-smooth", [](parser& x) { return x.s.smooth_uns_mesh = 1, 0; }},
    {"-nsmooth", [](parser& x) {
       return x.count_value(&x.s.n_smooth, "Error in parsing number of smoothing iterations\n");
     }},
    {"-nuntangle", [](parser& x) {
       return x.count_value(&x.s.n_untangle, "Error in parsing number of untangle iterations\n");
     }},
    {"-proj", [](parser& x) { return x.float_value(&x.s.proj_factor, "Error in parsing projection factor\n"); }},
    {"-lay", [](parser& x) {
       if (x.count_value(&x.s.n_buffer_layers, "Error in parsing num. of boundary layers type\n")) return 1;
       // Too many layers are cut down with a message instead of refused: -lay 9 runs with 6.
       if (x.s.n_buffer_layers > max_buffer_layers) {
         message_printer()("Maximum blayers supported = %d\n", max_buffer_layers);
         x.s.n_buffer_layers = max_buffer_layers;
       }
       return 0;
     }},
    // 1: selected families, 2: all families; 0 leaves the layer off.
    {"-inflate", [](parser& x) { return x.ranged_value(&x.cm.inflate_type, 0, 2, "Error in parsing inflation type\n"); }},
    {"-infproj", [](parser& x) { return x.cm.inflate_project = 1, 0; }},
    {"-tet2hex", [](parser& x) {
       if (x.family_value(x.s.tet2hex_family)) return 1;
       x.s.tet2hex = 1;
       // Filling tetrahedra implies the hexa core, which in turn makes parse_command_line choose
       // the -uns input after the last word.
       x.s.hexcore = 1;
       return 0;
     }},
    {"-volfam", [](parser& x) { return x.family_value(x.s.volume_family); }},
    {"-fill_holes", [](parser& x) { return x.cm.fill_holes = 1, 0; }},
    {"-geowrap", [](parser& x) {
       // Only the geowrap bit is noted, although pure_cart is switched on below. The clash test
       // looks at the words given, not at the settings they imply, so the two can differ.
       x.modes |= word_geowrap;
       x.s.wrap_mode = 1;
       x.s.pure_cart = 1;
       return 0;
     }},
    {"-shrinkwrap", [](parser& x) {
       x.modes |= word_shrinkwrap;
       x.s.wrap_mode = 2;
       // This is only a starting value: a -type that comes later on the command line replaces it.
       x.s.mesh_type = 0;
       return 0;
     }},
    {"-fix_multiple", [](parser& x) { return x.s.fix_multiple = 1, 0; }},
    // 0: quad dominant, 1: all triangles, 2: all quadrilaterals.
    {"-mtype", [](parser& x) { return x.ranged_value(&x.cm.surface_mesh_type, 0, 2, "Error in parsing mesh type\n"); }},
    {"-split_degen", [](parser& x) { return x.cm.split_degen = 1, 0; }},
    {"-create_pyramids", [](parser& x) { return x.cm.bfc_pyramids = 1, 0; }},
    {"-cleanup", [](parser& x) { return x.p.cleanup = 1, 0; }},
    {"-show_progress", [](parser& x) { return x.p.show_progress = 1, 0; }},
    {"-force_load", [](parser& x) { return x.s.force_load = 1, 0; }},
    {"-cart_uns", [](parser& x) { return x.s.cart_uns = 1, 0; }},
    {"-xcut", [](parser& x) { return x.cut_values(0); }},
    {"-ycut", [](parser& x) { return x.cut_values(1); }},
    {"-zcut", [](parser& x) { return x.cut_values(2); }},
    {"-csys", [](parser& x) {
       const char* word = x.next();
       if (!word) return x.fail("Error in parsing csys\n");
       x.cm.csys_name = word;
       return 0;
     }},
    {"-blocking", [](parser& x) { return x.cm.blocking = 1, 0; }},
    {"-graphics", [](parser&) {
       // Acts at once, while parsing, so the window opens even when a later word is refused.
       open_display_window("gridbrick");
       return 0;
     }},
    {"-rhisto", [](parser& x) {
       if (x.int_value(&x.cm.histogram_ranges, "Error in parsing ratio histogram nrange\n")) return 1;
       // A histogram needs at least one range.
       if (x.cm.histogram_ranges < 1) return x.fail("Error: the ratio histogram needs at least 1 range\n");
       // No terminal shows more lines than this; a larger count only exhausts memory.
       if (x.cm.histogram_ranges > max_histogram_ranges) {
         message_printer()("Error in parsing ratio histogram nrange\n");
         message_printer()("the ratio histogram takes at most %d ranges, not %d\n", max_histogram_ranges,
                           x.cm.histogram_ranges);
         return 1;
       }
       return 0;
     }},
    {"-ncpus", [](parser& x) { return x.count_value(&x.requested_threads, "Error in parsing num. cpus\n"); }},
};

// Mode words that no road takes together: the first pair found, or null.
const char* clashing_modes(unsigned given) {
  struct clash {
    unsigned words;
    const char* names;
  };
  // The order matters when several pairs clash, since only the first is reported. With -bodyfit,
  // -geowrap and -shrinkwrap given, the user reads about -geowrap and -shrinkwrap.
  static const clash k_clashes[] = {
      {word_geowrap | word_shrinkwrap, "-geowrap and -shrinkwrap"},
      {word_geowrap | word_bodyfit, "-geowrap and -bodyfit"},
      {word_shrinkwrap | word_bodyfit, "-shrinkwrap and -bodyfit"},
      {word_shrinkwrap | word_pure_cart, "-shrinkwrap and -pure_cart"},
      {word_marching_cubes | word_geowrap, "-marching_cubes and -geowrap"},
      {word_marching_cubes | word_shrinkwrap, "-marching_cubes and -shrinkwrap"},
  };
  // Both bits of a pair must be present: -geowrap alone gives 4, and 4 & 12 is 4, not 12, so the
  // first pair does not match.
  for (const clash& c : k_clashes)
    if ((given & c.words) == c.words) return c.names;
  return nullptr;
}

// Settings that parse one by one but cannot make a run together; 0 when none, else 1 after the
// message.
int refuse_unusable_run(const parser& x) {
  const mesher_settings& s = x.s;
  const Params& p = x.p;
  if (const char* names = clashing_modes(x.modes)) {
    message_printer()("Error: %s cannot be used together; choose one meshing mode\n", names);
    return 1;
  }
  // An output written over an input would destroy it before (or while) it is read.
  struct input {
    const char* option;
    const char* file;
  };
  // A new option that names a file read or written by the run belongs in one of these two lists,
  // or it is left out of the comparison.
  const input inputs[] = {{"-geodef", p.geometry_file}, {"-uns", p.uns_file}, {"-grid", p.grid_file},
                          {"-bg_mesh", p.bg_mesh_file}};
  const struct {
    const char* option;
    const char* file;
  } outputs[] = {{"-out", p.out_file}, {"-cart", p.cart_file}};
  for (const auto& o : outputs) {
    for (const input& in : inputs) {
      if (same_file(o.file, in.file)) {
        message_printer()("Error: %s %s is also the %s input; writing it would destroy the input\n", o.option, o.file,
                          in.option);
        return 1;
      }
    }
  }
  // The plain Cartesian road writes the -cart file, and the domain file only with -cart_uns or
  // cut planes: without either it would run and write nothing.
  const bool cuts = p.n_cuts[0] + p.n_cuts[1] + p.n_cuts[2] > 0;
  // wrap_mode 1 is exempt because -geowrap switches pure_cart on by itself. An empty name means
  // that the option was not given. So "-pure_cart -xcut 0.5 -out a" passes without -cart, while
  // "-pure_cart -out a" is refused.
  if (s.pure_cart && !s.bodyfit && s.wrap_mode != 1 && !p.cart_file[0] &&
      !((s.cart_uns || cuts) && p.out_file[0])) {
    message_printer()("Error: -pure_cart writes its mesh to the -cart file (or, with -cart_uns or a cut option, to "
                      "-out); give -cart\n");
    return 1;
  }
  return 0;
}

// A -uns file that the run drops for the -geodef model given after it is named, never dropped silently.
void say_input_used(const parser& x) {
  const mesher_settings& s = x.s;
  const Params& p = x.p;
  if (!p.geometry_file[0] || !p.uns_file[0]) return;
  // The hexa-core, body-fitted blocking and inflation runs read both.
  if (s.hexcore || s.bodyfit || x.cm.inflate_type != 0) return;
  // With the runs above excluded, input_type still holds what the later of the two options stored.
  // "-uns a -geodef b" prints the note; the reverse order selects the -uns file and prints
  // nothing.
  if (p.input_type == input_geodef) {
    message_printer()("Note: both -geodef and -uns are given: the mesh is made from the model %s; the -uns file %s is "
                      "not read\n",
                      p.geometry_file, p.uns_file);
  }
}

}  // namespace

const char* usage_text() { return k_usage; }

// The text is passed as an argument and not as the format, so it may contain percent signs.
void print_usage() { message_printer()("%s", k_usage); }

int parse_command_line(int argc, const char* const* argv) {
  GB_ASSERT(params != nullptr && cart_mesh != nullptr);
  // A bare program name is refused as well, so starting without options shows the usage text.
  if (argc < 2 || !argv) return 1;
  // The parser holds references to the singletons, not copies: options handled before a refused
  // word have already changed the settings.
  parser x{argc, argv, 0, 1, *params, cart_mesh->settings, *cart_mesh};
  // Handlers move x.i over their value words, so the increment lands on the next option word.
  for (x.i = 1; x.i < argc; ++x.i) {
    const char* word = argv[x.i];
    if (!word) return 1;
    const option_entry* match = nullptr;
    for (const auto& o : k_options) {
      // The whole word must match, so -cart does not catch -cart_uns and options cannot be
      // shortened.
      if (std::strcmp(word, o.name) == 0) {
        match = &o;
        break;
      }
    }
    // Surplus values end here too: in "-ref 3 4" the handler takes 3, and 4 is then looked up as
    // an option.
    if (!match) {
      message_printer()("unknown argument: %s\n", word);
      return 1;
    }
    if (match->handle(x) != 0) return 1;
  }

  mesher_settings& s = cart_mesh->settings;
  // The largest level comes from the final ratio, whatever the order of -tratio and -ref.
  fix_refinement_range(*cart_mesh);
  // Tested whether or not -ref was given, so a default level above the limit is refused as well.
  if (s.max_refinement > cart_mesh->resolved.max_level_allowed) {
    message_printer()("Max ref. allowed = %d\n", cart_mesh->resolved.max_level_allowed);
    return 1;
  }
  // The order of this line and the next decides mixed runs. With -hexcore and -bodyfit the input
  // first becomes input_uns and then goes back to input_geodef; swapped, it would end as
  // input_uns.
  if (s.hexcore || cart_mesh->inflate_type != 0) params->input_type = input_uns;
  if (params->input_type == input_uns && s.bodyfit) params->input_type = input_geodef;
  // -tratio 1 sets uniform too, so together with -bodyfit it has the same effect as -uniform.
  if (s.uniform && s.bodyfit) s.pure_cart = 1;
  if (refuse_unusable_run(x) != 0) return 1;
  say_input_used(x);
  // Only a warning: the run goes on with -conformal and ratio 3.
  if (s.conformal && s.transition_ratio != 2) {
    message_printer()("Warning: Resolve refinement is supported only for 2-to-1 type refinement\n");
  }
  (void)set_thread_count(cart_mesh, x.requested_threads);
  return 0;
}

int run_with_current_params() {
  GB_ASSERT(params != nullptr);
  int rc = run_mesher();
  // A failed run frees the singletons even without -cleanup; a successful one keeps them unless
  // asked, so that a host can go on using them. params is tested again because the assertion above
  // only covers the time before the run.
  if ((params && params->cleanup) || rc != 0) free_singletons();
  return rc;
}

int run_command_line(int argc, const char* const* argv) {
  // The parser prints at most the message of the refused option; the usage text is added here, and
  // the mesher is not started.
  if (parse_command_line(argc, argv) != 0) {
    print_usage();
    return 1;
  }
  return run_with_current_params();
}

}  // namespace gridbrick
