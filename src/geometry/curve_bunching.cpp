// Curve bunchings: the command, the record's reading, computing and writing, and the curve's list.
#include "geometry/curve_bunching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/distribution_laws.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"

namespace gridbrick {

// Turns a define_curve_bunching command into node positions along a curve and writes the
// parameters back in the same form. The command creates the object, reads the words into it and
// attaches it; attaching computes the positions through create and gives ownership to the curve,
// as its single bunching or, when split curves are named, as an entry of its list. Later updates
// run create again with a new node count. Positions are not written, since attaching recomputes
// them.
const char* const bunching_law_names[21] = {
    "default", "uniform",   "hyperbolic", "biexponential", "geo1",     "geo2",        "exp1",
    "exp2",    "linked",    "poisson",    "curvature",     "spline",   "linear",      "fcosinus",
    "hcosinus1", "hcosinus2", "userdefined", "from_refmesh", "bigeometric2", "from_edge_pnts", "from_asf_mesh"};

namespace {

constexpr double k_none = 3.4028234663852886e38;

// Failures of computing a bunching go to the error stream, as the geometry writers' do.
void geometry_error(const char* format, const char* arg) {
  std::fprintf(stderr, format, arg);
  std::fflush(stderr);
}

void usage(const char* cmd, printer_fn printer) {
  printer("Usage: %s curve_name", cmd);
  printer("[n n] [h1 h1] [r1 r1] [h2 h2] [r2 r2]");
  printer("[h1rel h1rel] [h2rel h2rel] [nlay1 nlay1] [nlay2 nlay2]");
  printer(" [ ");
  for (int i = 0; i < 21; ++i) printer(i < 20 ? "%s | " : "%s", bunching_law_names[i]);
  printer(" ] ");
}

// Relies on split_count matching the names allocated, so it must run before the count changes, and
// the caller resets the count afterwards.
void free_split(curve_bunching* b) {
  if (b->split_names) {
    for (int i = 0; i < b->split_count; ++i) std::free(b->split_names[i]);
    std::free(b->split_names);
  }
  std::free(b->split_ids);
  b->split_names = nullptr;
  b->split_ids = nullptr;
}

const char* curve_name_of(int id) {
  const curve_record* c = pj_curve(id);
  return c && c->name ? c->name : "";
}

}  // namespace

int round_half_up(double x) { return static_cast<int>(std::floor(x + 0.5)); }

curve_bunching::~curve_bunching() {
  std::free(positions);
  positions = nullptr;
  free_split(this);
  split_count = 0;
}

// Reserves the uniform end layers, asks the law for fractions of the length left between them,
// then rescales these to the whole curve. An m other than -1 replaces n for good.
int curve_bunching::create(double L, int m, int verbose) {
  if (m != -1) n = m;
  if (n <= 0) return -1;
  std::free(positions);
  positions = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
  if (!positions) return -1;
  const int N = n;
  int M = N;
  double Lm = L;
  bool layers = false;
  // An end counts as layered from two layers up, and each layer takes one node and one spacing
  // from the middle. With L = 10, n = 11, nlay1 = 3, nlay2 = 1 and h1 = 0.5, the middle keeps M =
  // 8 nodes over Lm = 8.5.
  for (int e = 0; e < 2; ++e)
    if (nlay[e] > 1) {
      M -= nlay[e];
      Lm -= nlay[e] * h[e];
      layers = true;
    }
  if (M <= 1) {
    geometry_error(layers ? "Error: Num. of layers > Num. of nodes\n%s" : "Error: Num. of nodes not valid\n%s", "");
    return -1;
  }
  double* middle = positions + (nlay[0] > 1 ? nlay[0] : 0);
  const double lm = lmax > 0 ? lmax : k_none;
  // Working copies: the defaults, caps and swaps below must not reach h and r, which are written
  // out and used again by the next create.
  double s[2] = {h[0], h[1]}, q[2] = {r[0], r[1]};
  for (int e = 0; e < 2; ++e) {
    if (s[e] > 1e10 || s[e] < 0) {
      myprintf("bad params in create curve bunching\n");
      s[e] = 0.0;
    }
    // A zero spacing means unset. The hyperbolic law gets the uniform spacing, for example 10 /
    // (11 - 1) = 1; geo1 derives its start and geo2 its end from the ratio; a law without a rule
    // here gets the whole length.
    if (s[e] == 0.0) {
      if (law == LAW_HYPERBOLIC && M > 1) s[e] = Lm / (M - 1);
      else if (((law == LAW_GEO1 && e == 0) || (law == LAW_GEO2 && e == 1)) && M > 0 && q[e] > 0)
        s[e] = geometric_first_spacing(M, Lm, q[e]);
      else if (M < 2) s[e] = Lm;
      else if (law == LAW_FCOSINUS) s[e] = cosine_end_spacing(e, Lm, 1, M);
      else if (law == LAW_HCOSINUS1) s[e] = cosine_end_spacing(e, Lm, 0, M);
      else if (law == LAW_HCOSINUS2) s[e] = cosine_end_spacing(e, Lm, 2, M);
      else s[e] = Lm;
    }
    s[e] = std::min(s[e], lm);
    if (law != LAW_BIEXPONENTIAL && law != LAW_BIGEOMETRIC2 && q[e] <= 1.0) q[e] = 2.0;
  }
  if (law != LAW_HYPERBOLIC && law != LAW_BIEXPONENTIAL && law != LAW_FCOSINUS && law != LAW_HCOSINUS1 &&
      law != LAW_HCOSINUS2) {
    // Spacings growing by ratio q from s over a length Lm end at (q - 1) * Lm + s, so the other
    // end cannot ask for more. With q = 1.2, Lm = 10 and s = 0.1 the limit is 2.1, and a spacing
    // of 3 becomes 0.99 * 2.1 = 2.079.
    if (q[0] > 1 && s[1] >= (q[0] - 1) * Lm + s[0]) s[1] = 0.99 * ((q[0] - 1) * Lm + s[0]);
    if (q[1] > 1 && s[0] >= (q[1] - 1) * Lm + s[1]) s[0] = 0.99 * ((q[1] - 1) * Lm + s[1]);
  }
  int use_law = law;
  bool mirrored = false;
  const bool keeps_ends = law == LAW_GEO1 || law == LAW_EXP1 || law == LAW_SPLINE || law == LAW_LINEAR ||
                          law == LAW_FCOSINUS || law == LAW_HCOSINUS1 || law == LAW_HCOSINUS2 ||
                          law == LAW_BIGEOMETRIC2;
  // geo2 and exp2 are computed as geo1 and exp1 seen from the other end. Laws outside keeps_ends
  // are also turned round when needed, so that they start from the smaller spacing.
  if (law == LAW_GEO2 || law == LAW_EXP2 || (!keeps_ends && s[1] < s[0])) {
    std::swap(s[0], s[1]);
    std::swap(q[0], q[1]);
    mirrored = true;
    if (law == LAW_GEO2) use_law = LAW_GEO1;
    else if (law == LAW_EXP2) use_law = LAW_EXP1;
  }
  int err = 0;
  const int count = compute_bunching_distribution(Lm, use_law, lm, s, q, M, middle, &err, verbose);
  if (mirrored) {
    // Undoes the swap: reversing keeps the order ascending once each value is taken from 1.
    // Fractions 0, 0.1, 0.3, 1 become 0, 0.7, 0.9, 1.
    std::reverse(middle, middle + M);
    for (int i = 0; i < M; ++i) middle[i] = 1.0 - middle[i];
  }
  // Whole positions as fractions of L, the end layers uniform at their spacings.
  const int a = nlay[0] > 1 ? nlay[0] : 0, b = nlay[1] > 1 ? nlay[1] : 0;
  // Shifts the middle past the start layers. With L = 10, three layers of 0.5 and Lm = 8.5,
  // fraction 0 lands at 1.5 / 10 = 0.15, one spacing after the last layer node at 0.1.
  for (int i = 0; i < M; ++i) middle[i] = (Lm * middle[i] + a * h[0]) / L;
  if (a > 0)
    for (int i = 0; i < a; ++i) positions[i] = i * h[0] / L;
  if (b > 0)
    for (int i = N - b; i < N; ++i) positions[i] = (L - (N - i - 1) * h[1]) / L;
  return count;
}

// Fills whichever list is missing from the other; when both exist, neither is refreshed. An empty
// name gives the id -1.
void curve_bunching::sync_split_curves() {
  if (split_count <= 0) {
    free_split(this);
    split_count = 0;
    return;
  }
  if (!split_ids && !split_names) {
    split_count = 0;
    return;
  }
  if (split_ids && !split_names) {
    split_names = static_cast<char**>(std::calloc(static_cast<size_t>(split_count), sizeof(char*)));
    for (int i = 0; i < split_count && split_names; ++i) split_names[i] = strdup(curve_name_of(split_ids[i]));
  } else if (split_names && !split_ids) {
    split_ids = static_cast<int*>(std::calloc(static_cast<size_t>(split_count), sizeof(int)));
    for (int i = 0; i < split_count && split_ids; ++i)
      split_ids[i] = split_names[i] && *split_names[i] ? pj_curve_index(split_names[i]) : -1;
  }
}

void curve_bunching::write(FILE* f, int version) {
  // Must come first: the split_curve words below need names, and a bunching may hold only ids.
  sync_split_curves();
  const char* name = curve_name_of(curve);
  const char* law_name = law >= 0 && law <= 20 ? bunching_law_names[law] : "default";
  if (source_sf[0] && version > 180) std::fprintf(f, "define_curve_bunching %s source_sf %s %s", name, source_sf, law_name);
  else std::fprintf(f, "define_curve_bunching %s %s", name, law_name);
  // Values that must read back as they were: every digit a double holds.
  std::fprintf(f, " n %d h1 %.14g h2 %.14g r1 %.14g r2 %.14g nlay1 %d nlay2 %d lmax %.14g", n, h[0], h[1], r[0], r[1],
               nlay[0], nlay[1], lmax);
  if (split_count > 0 && split_names) {
    std::fprintf(f, " split_curve %d", split_count);
    for (int i = 0; i < split_count; ++i) std::fprintf(f, " %s", split_names[i] ? split_names[i] : "");
  }
  std::fputc('\n', f);
}

// Expects the curve name, an optional source_sf pair, the law, then keys in any order. Values go
// straight into b, so after a failure it may be partly filled. A known key that ends the line
// without a value is dropped and the read still succeeds.
int curve_bunching_read(curve_bunching* b, int argc, char** argv, printer_fn printer) {
  if (!printer) printer = myprintf;
  const char* cmd = argc > 0 && argv[0] ? argv[0] : "define_curve_bunching";
  const int id = argc > 1 ? pj_curve_index(argv[1]) : -1;
  if (id < 0) {
    printer("Error in set bunching; Curve %s does not exist\n", argc > 1 ? argv[1] : "");
    usage(cmd, printer);
    return 1;
  }
  double length = 0.0;
  (void)pj_get_curve_length(id, &length);
  int at = 2;
  if (argc > 2 && std::strcmp(argv[2], "source_sf") == 0) {
    if (argc <= 3) {
      printer("error reading source surface name\n");
      return 1;
    }
    if (std::strlen(argv[3]) < 1000) {
      // The name of a surface: held to the model's name rules.
      char valid[1000];
      if (normalise_surface_name(argv[3], valid)) std::snprintf(b->source_sf, sizeof b->source_sf, "%s", valid);
      else std::snprintf(b->source_sf, sizeof b->source_sf, "%s", argv[3]);
    }
    at = 4;
  }
  if (at >= argc) {
    printer("error reading curve bunching parameters\n");
    return 1;
  }
  int law = -1;
  for (int i = 0; i < 21 && law < 0; ++i)
    if (std::strcmp(argv[at], bunching_law_names[i]) == 0) law = i;
  if (law < 0) {
    printer("Could not find bunching law\n");
    usage(cmd, printer);
    return 1;
  }
  if (law == LAW_LINKED || law == LAW_SPLINE || law == LAW_LINEAR || law == LAW_USERDEFINED) {
    printer("bunching::law_names[i] not supported\n");
    return 1;
  }
  b->law = law;
  ++at;
  while (at < argc) {
    const char* key = argv[at];
    const bool last = at + 1 >= argc;
    const char* value = last ? nullptr : argv[at + 1];
    auto scan_double = [&](double* out) { return value && std::sscanf(value, "%lf", out) == 1; };
    if (std::strcmp(key, "lmax") == 0) {
      if (last) return 0;
      if (!scan_double(&b->lmax)) {
        printer("error scanning lmax");
        return 1;
      }
      at += 2;
    } else if (std::strcmp(key, "split_curve") == 0) {
      if (last) return 0;
      int k = 0;
      // After the key and the count, argc - at - 2 words remain: with argc = 10 and the key at 6,
      // at most two names can follow.
      if (std::sscanf(value, "%d", &k) != 1 || k < 0 || k > argc - at - 2) {
        // A count beyond the words that follow is no list to read.
        usage(cmd, printer);
        return 1;
      }
      free_split(b);
      b->split_count = 0;
      if (k > 0) {
        b->split_names = static_cast<char**>(std::calloc(static_cast<size_t>(k), sizeof(char*)));
        if (!b->split_names) return 1;
      }
      for (int i = 0; i < k; ++i) {
        const char* w = argv[at + 2 + i];
        if (!w || !*w) {
          printer("error scanning name_crv_split");
          return 1;
        }
        b->split_names[i] = strdup(w);
        // The count grows with each stored name, so leaving early on a bad word still lets the
        // destructor free exactly what was copied.
        b->split_count = i + 1;
      }
      if (b->split_count == 0) free_split(b);
      at += 2 + k;
    } else if (!std::strcmp(key, "h1") || !std::strcmp(key, "h2") || !std::strcmp(key, "r1") ||
               !std::strcmp(key, "r2") || !std::strcmp(key, "h1rel") || !std::strcmp(key, "h2rel") ||
               !std::strcmp(key, "r1rel") || !std::strcmp(key, "r2rel")) {
      if (last) return 0;
      double v = 0.0;
      if (!scan_double(&v)) {
        usage(cmd, printer);
        return 1;
      }
      // The digit in the key picks the end. The rel forms of h are fractions of the curve length,
      // so h1rel 0.01 on a length of 50 stores 0.5; r1rel is read like r1.
      const int e = key[1] == '1' ? 0 : 1;
      if (key[0] == 'h') b->h[e] = std::strstr(key, "rel") ? v * length : v;
      else b->r[e] = v;
      at += 2;
    } else if (!std::strcmp(key, "nlay1") || !std::strcmp(key, "nlay2")) {
      if (last) return 0;
      if (std::sscanf(value, "%d", &b->nlay[key[4] == '1' ? 0 : 1]) != 1) {
        printer("error reading nlayers \n");
        return 1;
      }
      at += 2;
    } else if (std::strcmp(key, "n") == 0) {
      if (last) return 0;
      float v = 0.0f;
      if (std::sscanf(value, "%f", &v) != 1 || !std::isfinite(v) || std::fabs(v) > 1e9f) {
        usage(cmd, printer);
        return 1;
      }
      b->n = static_cast<int>(v);
      if (b->n < 2) {
        printer("Error: number of nodes not valid for curve: %s, reset to 2.\n", argv[1]);
        b->n = 2;
      }
      at += 2;
    } else {
      printer("error reading curve bunching paramters: unknown argument: %s\n", key);
      return 1;
    }
  }
  return 0;
}

// Takes over b in every case: it goes to the curve, or is deleted when the curve does not exist or
// the list cannot grow.
int curve_bunching_attach(int curve_id, curve_bunching* b) {
  curve_record* c = pj_curve(curve_id);
  if (!c) {
    delete b;
    return 0;
  }
  double length = 0.0;
  (void)pj_get_curve_length(curve_id, &length);
  // A failed computation is only reported. The bunching is still stored, so its parameters are
  // kept and a later update with a valid count can compute it.
  if (b->create(length, -1, 0) < 0) geometry_error("Could not set node bunching for curve %s\n", curve_name_of(curve_id));
  if (b->split_count <= 0) {
    delete c->bunching;
    c->bunching = b;
  } else {
    auto** grown = static_cast<curve_bunching**>(
        std::realloc(c->bunching_list, sizeof(curve_bunching*) * static_cast<size_t>(c->n_bunchings + 1)));
    if (!grown) {
      delete b;
      return 0;
    }
    c->bunching_list = grown;
    c->bunching_list[c->n_bunchings++] = b;
  }
  return 0;
}

int define_curve_bunching_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("set the mesh parameters on a curve");
    return 1;
  }
  const char* cmd = argc > 0 && argv[0] ? argv[0] : "define_curve_bunching";
  if (argc <= 2) {
    usage(cmd, printer);
    return 1;
  }
  const int id = pj_curve_index(argv[1]);
  if (id < 0) {
    printer("Error in set bunching; Curve %s does not exist\n", argv[1]);
    return 1;
  }
  auto* b = new curve_bunching;
  // write finds the curve's name through this id, and the reader does not set it.
  b->curve = id;
  if (curve_bunching_read(b, argc, argv, printer) != 0) {
    delete b;
    return 1;
  }
  return curve_bunching_attach(id, b);
}

void curve_bunching_update(int curve_id, int entry, int elements) {
  curve_record* c = pj_curve(curve_id);
  if (!c) return;
  curve_bunching* b = nullptr;
  if (entry >= 0 && entry < c->n_bunchings) b = c->bunching_list[entry];
  else if (c->bunching) b = c->bunching;
  else if (c->n_bunchings > 0) b = c->bunching_list[0];
  if (!b) return;
  double length = 0.0;
  (void)pj_get_curve_length(curve_id, &length);
  // Without a count the largest size sets it: length 10 and size 3 give 3 elements, hence 4 nodes
  // once create is passed one more.
  if (elements <= 0) elements = c->max_size > 0 ? round_half_up(length / c->max_size) : 0;
  if (b->create(length, elements + 1, 1) < 0) geometry_error("Could not set node bunching for curve %s\n", curve_name_of(curve_id));
}

void curve_free_bunchings(curve_record* c) {
  delete c->bunching;
  c->bunching = nullptr;
  for (int i = 0; i < c->n_bunchings; ++i) delete c->bunching_list[i];
  std::free(c->bunching_list);
  c->bunching_list = nullptr;
  c->n_bunchings = 0;
}

void curve_write_bunchings(const curve_record* c, FILE* f, int version) {
  if (version < 100) return;
  // The list takes precedence: the single bunching is written only while the list is empty.
  if (c->n_bunchings == 0) {
    if (c->bunching) c->bunching->write(f, version);
    return;
  }
  for (int i = 0; i < c->n_bunchings; ++i) c->bunching_list[i]->write(f, version);
}

}  // namespace gridbrick
