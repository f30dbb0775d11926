// Command-line switches of the surface mesher and the meaning of its result codes.
#include "quadmesh/sl_switches.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

// Reads the leading switches of the command line into parameter settings and puts result codes
// into words. SL_take_switches looks each word up in k_switches, reads as many numbers as its row
// asks for and passes them to apply(), which fixes the parameters in the context. Scanning ends at
// the first word that is not a switch, and its index is handed back for the caller to go on from.
// The usage text is printed from the same table.
bool number(const char* s, double* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  // The whole word must be a finite number: trailing characters, nan, inf and values too large for
  // a double are refused.
  if (!end || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A row's position is its identity: apply() and the check for -p use the row number, so rows
// cannot be reordered or inserted without changing both. A values entry of -1 marks a switch that
// is followed by a file name.
struct switch_row {
  const char* word;
  int values;  // numbers that follow the switch
  const char* help;
};

// One row per switch; the parameters each one fixes are set in apply() below.
constexpr switch_row k_switches[] = {
    {"-geodef", -1, "-geodef model      the model whose surfaces -project uses"},
    {"-project", 0, "-project           project the loop and the new nodes onto the model's surfaces (p27 = 3)"},
    {"-offset", 1, "-offset f          one layer of offset elements at f edge lengths (p57 = 1, p58 = f)"},
    {"-interpolation", 1, "-interpolation n   mesh in the plane of an interpolation surface, n grid points (p73 = 1, p74 = n)"},
    {"-cone", 8, "-cone ax ay az bx by bz ra rb   unroll a cone or cylinder on axis A-B, radii ra and rb (p73 = -1)"},
    {"-structured", 0, "-structured        structured meshing of the loop (p61 = 3)"},
    {"-triangulator", 0, "-triangulator      hand the loop to the external 2-D triangulator (p61 = 2)"},
    {"-quality", 1, "-quality m         quality report in form m: 1 to 3 figures, 4 identification, 5 compared with slid (p39 = m, p96 = 1)"},
    {"-print", 1, "-print n           print level n (p14 = n)"},
    {"-p", 2, "-p i v             parameter i (0 to 121) set to v"},
};

// Row 0 has no case because SL_take_switches stores the model name itself. The values have been
// checked before this is called, which lets -p convert its number to int without loss.
void apply(int row, const double* v, SL_context* c) {
  switch (row) {
    case 1: SL_fix_param(c, &SL_params::geometry_use, 3); break;
    case 2:
      SL_fix_param(c, &SL_params::offset_layer, 1);
      SL_fix_param(c, &SL_params::offset_factor, v[0]);
      break;
    case 3:
      SL_fix_param(c, &SL_params::flattening, 1);
      SL_fix_param(c, &SL_params::interpolation_points, v[0]);
      break;
    case 4: {
      SL_fix_param(c, &SL_params::flattening, -1);
      constexpr SL_param axis[6] = {&SL_params::cone_ax, &SL_params::cone_ay, &SL_params::cone_az,
                                    &SL_params::cone_bx, &SL_params::cone_by, &SL_params::cone_bz};
      // The first six values are the two axis points, A then B, in the order of the table above;
      // the radii follow at 6 and 7.
      for (int k = 0; k < 6; k++) SL_fix_param(c, axis[k], v[k]);
      SL_fix_param(c, &SL_params::cone_radius_a, v[6]);
      SL_fix_param(c, &SL_params::cone_radius_b, v[7]);
      break;
    }
    case 5: SL_fix_param(c, &SL_params::external_meshing, 3); break;
    case 6: SL_fix_param(c, &SL_params::external_meshing, 2); break;
    case 7:
      SL_fix_param(c, &SL_params::quality_form, v[0]);
      SL_fix_param(c, &SL_params::message_level, 1);
      break;
    case 8: SL_fix_param(c, &SL_params::print_level, v[0]); break;
    // The one switch that names a parameter by its outside number.
    case 9: SL_fix_param(c, SL_numbered_param(int(v[0])), v[1]); break;
    default: break;
  }
}

int find_switch(const char* word) {
  for (int r = 0; r < int(std::size(k_switches)); r++)
    if (!std::strcmp(word, k_switches[r].word)) return r;
  return -1;
}

}  // namespace

int SL_take_switches(int argc, char** argv, SL_context* context, SL_switches* out) {
  int i = 1;
  while (i < argc) {
    int row = find_switch(argv[i]);
    // An unknown word starting with a dash ends the scan too and is left to the caller, without an
    // error.
    if (row < 0) break;
    const switch_row& s = k_switches[row];
    if (s.values < 0) {
      if (i + 1 >= argc) {
        SL_prnt(3, "%s needs a file name\n", s.word);
        return SL_ERR_USAGE;
      }
      out->geodef = argv[i + 1];
      i += 2;
      continue;
    }
    // Eight is the largest count in the table (-cone); a switch with more numbers needs a longer
    // array.
    double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < s.values; k++) {
      // Values are taken by position and not looked up as switches, so a negative number is
      // accepted as a value.
      if (i + 1 + k >= argc || !number(argv[i + 1 + k], &v[k])) {
        SL_prnt(3, "%s needs %d number%s\n", s.word, s.values, s.values == 1 ? "" : "s");
        return SL_ERR_USAGE;
      }
    }
    // The parameter number must be whole and within range before it is used: 36 passes, 36.5 and
    // -1 are usage errors.
    if (row == 9 && (v[0] != std::floor(v[0]) || v[0] < 0 || v[0] >= SL_NPARAMS)) {
      SL_prnt(3, "-p: no parameter %g (0 to %d)\n", v[0], SL_NPARAMS - 1);
      return SL_ERR_USAGE;
    }
    apply(row, v, context);
    i += 1 + s.values;
  }
  out->first = i;
  // Checked only after the scan, so -geodef may stand before or after -project. The test looks at
  // the fixed parameters and not at the switch words, so a projection asked for through -p needs a
  // model as well.
  bool projects = false;
  for (int k = 0; k < context->n_fixed; k++)
    if (context->fixed_param[k] == &SL_params::geometry_use && context->fixed_value[k] != 0) projects = true;
  if (projects && !out->geodef) {
    SL_prnt(3, "projection needs a model (-geodef)\n");
    return SL_ERR_USAGE;
  }
  return 0;
}

void SL_switch_usage(const char* name) {
  SL_prnt(0, "Switches (before \"input\" or -t):\n");
  for (const switch_row& s : k_switches) SL_prnt(0, "  %s\n", s.help);
  SL_prnt(0, "(%s -d lists the parameters p0 to p121)\n\n", name);
}

// The answers are string literals, so the caller must not free them; a code without a case still
// gets a text.
const char* SL_result_meaning(int code) {
  switch (code) {
    case SL_OK: return "okay";
    case SL_ERR_IO: return "illegal input or output";
    case SL_ERR_USAGE: return "illegal usage";
    case SL_ERR_MEMORY: return "out of memory";
    case SL_ERR_OTHER: return "an error stopped the run";
    case SL_NOT_COMPLETED: return "meshing not completed";
    case SL_NOT_SMOOTHED:
      return "smoothing not completed: the elements were written, but the last of the p36 smoothing steps still "
             "moved a node by more than p35 of its neighbourhood (more steps: -p 36 n)";
    case SL_BAD_MESH: return "bad mesh: the mesh's identification differs from the slid reference file";
    case SL_INTERRUPTED: return "the run was interrupted";
    case SL_FATAL: return "a fatal error stopped the run";
    default: return "unknown result";
  }
}

}  // namespace gridbrick
