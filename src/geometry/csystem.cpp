// Coordinate systems: the slot array of the model, the conversions and the commands.
#include "geometry/csystem.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "utils/command_interp.h"

namespace gridbrick {

// Indexed by csystem::type. The define command compares against the first three only, while
// write_csystem can print all four.
const char* const csystem_type_names[4] = {"cartesian", "cylindrical", "spherical", "toroidal"};

namespace {

constexpr double kPi = 3.141592653589793;

// Releases the record but not its slot: the caller has to overwrite or clear the pointer in the
// array afterwards.
void free_csystem(csystem* c) {
  if (!c) return;
  pj_model_changed();
  proj_free(c->name);
  c->name = nullptr;
  for (auto& a : c->axes) a = vec3();
  c->origin = vec3();
  proj_destroy(c);
}

// Null covers three cases: no model, an index outside the array, and a slot emptied by
// pj_delete_csystem.
csystem* slot(int i) {
  model_entities* e = pj_entities();
  if (!e || i < 0 || i >= static_cast<int>(e->csystems.size())) return nullptr;
  return e->csystems[static_cast<size_t>(i)];
}

// A word of digits, signs, points and exponent letters that converts completely.
bool numeric_word(const char* w, double* out) {
  if (!w || !*w) return false;
  // The set keeps out inf, nan and hexadecimal, which sscanf alone would take. The origin option
  // relies on this test to tell coordinates from the name of a prescribed point.
  for (const char* c = w; *c; ++c)
    if (!std::strchr("0123456789+-.Ee", *c)) return false;
  return std::sscanf(w, "%lf", out) == 1;
}

// A prescribed point's location (dormant ones give the origin), or one word of three numbers.
bool operand(const char* w, vec3* out) {
  int p = pj_pre_point_index(w);
  if (p >= 0) {
    (void)pj_pre_point_location(p, out->pt, 0);
    return true;
  }
  char buf[1000];
  std::snprintf(buf, sizeof buf, "%s", w);
  // Room for four words, though three are wanted, lets an operand with a word too many show up as
  // a count other than 3. The words are split in a copy, so the argument stays as it was.
  char* words[4];
  if (break_line(buf, words, 4) != 3) return false;
  for (int k = 0; k < 3; ++k)
    if (std::sscanf(words[k], "%lf", &out->pt[k]) != 1) return false;
  return true;
}

void usage(const char* cmd, printer_fn printer) {
  printer("Usage: %s [ type type ] [ name name ] [ origin x y z ] ", cmd);
  printer(" [ {x|y|x}axis x y z ] ");
}

bool normalise(vec3* v) {
  double l = v->length();
  // The test is negated so that a NaN length fails along with zero. The command below takes the
  // false result as an axis that was not given.
  if (!(l > DBL_MIN)) {
    *v = vec3();
    return false;
  }
  *v = vec3_div(*v, l);
  return true;
}

}  // namespace

// Emptied slots are stepped over and the first match wins; a null name matches nothing.
int pj_csystem_index(const char* name) {
  model_entities* e = pj_entities();
  if (!name || !e) return -1;
  for (size_t i = 0; i < e->csystems.size(); ++i)
    if (e->csystems[i] && e->csystems[i]->name && std::strcmp(e->csystems[i]->name, name) == 0)
      return static_cast<int>(i);
  return -1;
}

// Counts slots, emptied ones included, so it bounds a loop over indices but is not the number of
// systems.
int pj_n_csystems() {
  model_entities* e = pj_entities();
  return e ? static_cast<int>(e->csystems.size()) : 0;
}

int pj_csystem_type(int i) {
  if (!pj_model_exists()) {
    myprintf("no model defined in pj_csystem_type\n");
    return 0;
  }
  csystem* c = slot(i);
  if (!c) {
    myprintf("coordinate system out of range\n");
    return 0;
  }
  return c->type;
}

const csystem* pj_csystem(int i) { return slot(i); }

// A name already in use replaces that system in its own slot, so its index stays valid; otherwise
// a slot is appended. The axes are stored as given: unit length and right angles are up to the
// caller, and pj_transform_to depends on both.
int pj_new_csystem(const char* name, int type, const vec3 axes[3], const vec3& origin, printer_fn printer) {
  model_entities* e = pj_entities();
  if (!e) {
    printer("no model defined\n");
    return 1;
  }
  int at = pj_csystem_index(name);
  auto* c = proj_make<csystem>();
  c->name = proj_strdup(name ? name : "");
  c->type = type;
  for (int k = 0; k < 3; ++k) c->axes[k] = axes[k];
  c->origin = origin;
  pj_model_changed();
  // The new record is complete before the old one is freed, so name, axes and origin may belong to
  // the very system being replaced.
  if (at >= 0) {
    free_csystem(e->csystems[static_cast<size_t>(at)]);
    e->csystems[static_cast<size_t>(at)] = c;
  } else {
    e->csystems.push_back(c);
  }
  return 0;
}

void pj_delete_csystem(int i) {
  model_entities* e = pj_entities();
  if (!e || i < 0 || i >= static_cast<int>(e->csystems.size())) return;
  free_csystem(e->csystems[static_cast<size_t>(i)]);
  // The slot stays as a null so that the indices of later systems do not shift.
  e->csystems[static_cast<size_t>(i)] = nullptr;
}

void pj_delete_all_csystems() {
  model_entities* e = pj_entities();
  if (!e) return;
  for (csystem* c : e->csystems) free_csystem(c);
  e->csystems.clear();
}

// Goes from local to model coordinates. An index without a system leaves the point unchanged, and
// the coordinates are read before the final write, so out may be the same vector as p.
void pj_transform_from(int i, const vec3& p, vec3* out) {
  *out = p;
  const csystem* c = slot(i);
  if (!c) return;
  double a = p[0], b = p[1], cc = p[2];
  double l[3] = {a, b, cc};
  // Cylindrical input is radius, angle in degrees and height: (2, 90, 5) becomes the local (0, 2,
  // 5). Type codes other than 1 and 2 use the three numbers as they are.
  if (c->type == 1) {
    double t = b * kPi / 180.0;
    l[0] = a * std::cos(t);
    l[1] = a * std::sin(t);
    l[2] = cc;
  } else if (c->type == 2) {
    double az = b * kPi / 180.0, po = cc * kPi / 180.0;
    l[0] = a * std::sin(po) * std::cos(az);
    l[1] = a * std::sin(po) * std::sin(az);
    l[2] = a * std::cos(po);
  }
  *out = c->origin + c->axes[0] * l[0] + c->axes[1] * l[1] + c->axes[2] * l[2];
}

void pj_transform_to(int i, const vec3& p, vec3* out) {
  *out = p;
  const csystem* c = slot(i);
  if (!c) return;
  vec3 d = p - c->origin;
  // Dot products undo the rotation only because the axes are orthonormal. In a cylindrical system
  // the local (0, 2, 5) gives radius 2, angle 90 and height 5; atan2 puts the angle between -180
  // and 180 degrees.
  double l0 = d.dot(c->axes[0]), l1 = d.dot(c->axes[1]), l2 = d.dot(c->axes[2]);
  if (c->type == 1) {
    *out = vec3(std::sqrt(l0 * l0 + l1 * l1), std::atan2(l1, l0) * 180.0 / kPi, l2);
  } else if (c->type == 2) {
    double rxy = std::sqrt(l0 * l0 + l1 * l1);
    *out = vec3(std::sqrt(l0 * l0 + l1 * l1 + l2 * l2), std::atan2(l1, l0) * 180.0 / kPi,
                std::atan2(l2, rxy) * 180.0 / kPi);
  } else {
    *out = vec3(l0, l1, l2);
  }
}

// Works in single precision throughout: origin and axes are narrowed before the arithmetic, so
// results can differ from pj_transform_from in the last digits.
void pj_transform_from_f(int i, const float* p, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = p[k];
  const csystem* c = slot(i);
  if (!c) return;
  float a = p[0], b = p[1], cc = p[2];
  float l[3] = {a, b, cc};
  const float pi = static_cast<float>(kPi);
  if (c->type == 1) {
    float t = b * pi / 180.0f;
    l[0] = a * std::cos(t);
    l[1] = a * std::sin(t);
  } else if (c->type == 2) {
    float az = b * pi / 180.0f, po = cc * pi / 180.0f;
    l[0] = a * std::sin(po) * std::cos(az);
    l[1] = a * std::sin(po) * std::sin(az);
    l[2] = a * std::cos(po);
  }
  for (int k = 0; k < 3; ++k)
    out[k] = static_cast<float>(c->origin[k]) + l[0] * static_cast<float>(c->axes[0][k]) +
             l[1] * static_cast<float>(c->axes[1][k]) + l[2] * static_cast<float>(c->axes[2][k]);
}

void pj_transform_to_f(int i, const float* p, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = p[k];
  const csystem* c = slot(i);
  if (!c) return;
  float d[3], l[3];
  // d takes up the whole point before out receives a result, so p and out may be the same array.
  for (int k = 0; k < 3; ++k) d[k] = p[k] - static_cast<float>(c->origin[k]);
  for (int j = 0; j < 3; ++j)
    l[j] = d[0] * static_cast<float>(c->axes[j][0]) + d[1] * static_cast<float>(c->axes[j][1]) +
           d[2] * static_cast<float>(c->axes[j][2]);
  const float deg = static_cast<float>(180.0 / kPi);
  if (c->type == 1) {
    out[0] = std::sqrt(l[0] * l[0] + l[1] * l[1]);
    out[1] = std::atan2(l[1], l[0]) * deg;
    out[2] = l[2];
  } else if (c->type == 2) {
    float rxy = std::sqrt(l[0] * l[0] + l[1] * l[1]);
    out[0] = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    out[1] = std::atan2(l[1], l[0]) * deg;
    out[2] = std::atan2(l[2], rxy) * deg;
  } else {
    for (int k = 0; k < 3; ++k) out[k] = l[k];
  }
}

void write_csystem(const csystem* c, printer_fn printer) {
  if (!c) return;
  // A type outside the name table is written as cartesian, so the table is never read past its
  // end.
  int t = c->type >= 0 && c->type < 4 ? c->type : 0;
  printer("define_coordinate_system name %s type %s origin %.14g %.14g %.14g ", c->name ? c->name : "",
          csystem_type_names[t], c->origin[0], c->origin[1], c->origin[2]);
  for (int k = 0; k < 3; ++k)
    printer("%caxis %.14g %.14g %.14g ", "xyz"[k], c->axes[k][0], c->axes[k][1], c->axes[k][2]);
  printer("\n");
}

// Collects the options in any order, then completes the axes and hands everything to
// pj_new_csystem. Nothing is stored before that last call, so an error on the way leaves an
// existing system of the same name as it was.
int define_coordinate_system_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("define a coordinate system\n");
    return 1;
  }
  if (argc < 2) {
    usage(argv ? argv[0] : "define_coordinate_system", printer);
    return 1;
  }
  int type = 0;
  const char* name = nullptr;
  vec3 origin, axes[3];
  for (int i = 1; i < argc;) {
    const char* w = argv[i];
    if (std::strcmp(w, "name") == 0 && i + 1 < argc) {
      name = argv[i + 1];
      i += 2;
    } else if (std::strcmp(w, "origin") == 0) {
      double v[3];
      // Three numbers are tried before a point name, so "origin 1 2 3" is never taken as a point
      // called 1.
      if (i + 3 < argc && numeric_word(argv[i + 1], &v[0]) && numeric_word(argv[i + 2], &v[1]) &&
          numeric_word(argv[i + 3], &v[2])) {
        origin = vec3(v[0], v[1], v[2]);
        i += 4;
      } else if (i + 1 < argc && pj_pre_point_index(argv[i + 1]) >= 0) {
        (void)pj_pre_point_location(pj_pre_point_index(argv[i + 1]), origin.pt, 0);
        i += 2;
      } else {
        printer("error scanning origin");
        return 1;
      }
    } else if ((w[0] == 'x' || w[0] == 'y' || w[0] == 'z') && std::strcmp(w + 1, "axis") == 0) {
      int k = w[0] - 'x';
      // A lone minus as the second word after the keyword selects the difference form, an axis
      // running from the second operand to the first. The word -1 is not a lone minus, so "xaxis 0
      // -1 0" is read as three numbers.
      if (i + 3 < argc && std::strcmp(argv[i + 2], "-") == 0) {
        vec3 a, b;
        if (!operand(argv[i + 1], &a) || !operand(argv[i + 3], &b)) {
          printer("error scanning operand\n");
          return 1;
        }
        axes[k] = a - b;
        i += 4;
      } else {
        for (int j = 0; j < 3; ++j)
          if (i + 1 + j >= argc || std::sscanf(argv[i + 1 + j], "%lf", &axes[k].pt[j]) != 1) {
            printer("error scanning axis");
            return 1;
          }
        i += 4;
      }
    } else if (std::strcmp(w, "type") == 0 && i + 1 < argc) {
      int t = -1;
      for (int j = 0; j < 3; ++j)
        if (std::strcmp(argv[i + 1], csystem_type_names[j]) == 0) t = j;
      if (t < 0) {
        printer("illegal cooridnate system type %s", argv[i + 1]);
        return 1;
      }
      type = t;
      i += 2;
    } else {
      usage(argv[0], printer);
      return 1;
    }
  }
  // A system whose origin or axes are not finite maps every point to nonsense.
  for (int v = 0; v < 4; ++v) {
    // Index 0 is the origin and 1 to 3 are the axes. The check has to come before normalise, which
    // would turn a NaN axis into zero and make it look merely unspecified.
    const vec3& q = v == 0 ? origin : axes[v - 1];
    for (int k = 0; k < 3; ++k) {
      if (coordinate_is_finite(q.pt[k])) continue;
      const std::string entity = std::string("coordinate system ") + (name ? name : "");
      const std::string what = std::string(v == 0 ? "origin " : v == 1 ? "xaxis " : v == 2 ? "yaxis " : "zaxis ") + "xyz"[k];
      return refuse_coordinate(printer, entity.c_str(), what.c_str(), q.pt[k], false, command_line_number(input));
    }
  }
  // An axis of no length counts as unspecified. One such axis can be derived from the other two;
  // two cannot.
  bool given[3];
  int missing = 0;
  for (int k = 0; k < 3; ++k) {
    given[k] = normalise(&axes[k]);
    if (!given[k]) ++missing;
  }
  if (missing >= 2) {
    printer("too many axes are unspecified");
    return 1;
  }
  for (int k = 0; k < 3; ++k) {
    if (given[k]) continue;
    // The cyclic order gives a right-handed frame: from x (1,0,0) and y (0,1,0), z becomes x cross
    // y, (0,0,1). Parallel axes have a zero cross product, which normalise rejects.
    axes[k] = axes[(k + 1) % 3].cross(axes[(k + 2) % 3]);
    if (!normalise(&axes[k])) {
      printer("specified axes are parallel");
      return 1;
    }
  }
  // Rebuilds target from the other two axes when ref and other are not perpendicular within 1e-4.
  // With x (1,0,0), y (0.707,0.707,0) and z derived as (0,0,1), y becomes z cross x, (0,1,0).
  auto fix = [&](int ref, int other, int target) {
    if (std::fabs(axes[ref].dot(axes[other])) > 1e-4) {
      axes[target] = axes[(target + 1) % 3].cross(axes[(target + 2) % 3]);
      normalise(&axes[target]);
      if (std::fabs(axes[ref].dot(axes[other])) > 1e-4) printer("axes cannot be made orthogonal");
    }
  };
  // The order sets the priority: x is never a target and keeps its direction, y gives way to x,
  // and z gives way to both. Axes that are already perpendicular pass unchanged, left-handed ones
  // included.
  fix(0, 1, 1);
  fix(0, 2, 2);
  fix(1, 2, 2);
  if (!name) {
    printer("no name given");
    return 1;
  }
  return pj_new_csystem(name, type, axes, origin, printer);
}

int delete_coordinate_system_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("delete a coordinate system");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s name", argc > 0 ? argv[0] : "delete_coordinate_system");
    return 1;
  }
  int i = pj_csystem_index(argv[1]);
  if (i < 0) {
    printer("no such coordinate system %s", argv[1]);
    return 1;
  }
  pj_delete_csystem(i);
  return 0;
}

int list_coordinate_systems_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("list all coordinate systems");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", argc > 0 ? argv[0] : "list_coordinate_systems");
    return 1;
  }
  // The count includes emptied slots, so each one is tested before its name is read.
  for (int i = 0; i < pj_n_csystems(); ++i)
    if (const csystem* c = slot(i)) printer("%s\n", c->name ? c->name : "");
  return 0;
}

int print_coordinate_system_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("print the value of a coordinate system");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s name", argc > 0 ? argv[0] : "print_coordinate_system");
    return 1;
  }
  int i = pj_csystem_index(argv[1]);
  if (i < 0) {
    printer("no such coordinate system %s", argv[1]);
    return 1;
  }
  write_csystem(slot(i), printer);
  return 0;
}

}  // namespace gridbrick
