// Element quality sweeps over a block of N x N x N perturbed hexahedra held in a std_mesh, the
// same block as six tetrahedra per cube and as 10-node tetrahedra, and over its bottom layer as
// a quadrilateral and a triangulated surface (float points, as the surface smoother holds them). Every sweep gathers the
// coordinates of each element from its vertices, as a caller walking a mesh would. Prints the
// median of three runs in elements per second, a checksum per sweep and the peak resident size.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <vector>

#include "mesh/element.h"
#include "mesh/std_mesh.h"
#include "quality/coords_quality.h"
#include "quality/custom_quality.h"
#include "quality/determinant_checks.h"
#include "quality/determinant_metric.h"
#include "quality/hexa_quality.h"
#include "quality/metric_registry.h"
#include "quality/solid_quality.h"
#include "quality/tet_quality.h"

using namespace gridbrick;

namespace {

// Builds one mesh in which hexahedra and tetrahedra share the same lattice vertices, then times
// quality functions over lists of its elements. build fills the three element lists; each sweep
// walks one of them, and its body fetches the corners through gather in the order and precision
// that the function takes. The surface functions instead read flat float arrays from
// build_surfaces by index. Both kinds of sweep return a result, which report prints.
struct block {
  std_mesh mesh;
  std::vector<element*> hexa, tetra, tetra10;
};

// Deterministic jitter in [-a, a].
double jitter(unsigned i, double a) {
  unsigned x = i * 2654435761u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  // The remainder, 0 to 20000, maps to -1 to 1 in steps of 0.0001 before scaling: 15000 with a =
  // 0.2 gives 0.1. i = 0 stays 0 through the mixing and so gives -a.
  return (double(x % 20001) / 10000.0 - 1.0) * a;
}

base_vertex* add_vertex(std_mesh& m, const vec3& p) {
  base_vertex* v = m.new_vertex();
  v->set_position(p);
  return v;
}

element* add_element(std_mesh& m, int type, base_vertex** nodes) {
  element* e = m.new_element(type);
  e->connect(nodes, e->number(), 0);
  return e;
}

void build(block& b, int n, bool with_tet10) {
  const int s = n + 1;
  std::vector<base_vertex*> v(size_t(s) * s * s);
  for (int k = 0; k < s; ++k)
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) {
        // x runs fastest: with n = 100, point (1, 2, 3) has id (3 * 101 + 2) * 101 + 1 = 30806.
        // index_of below must use the same order, as it looks up v.
        const unsigned id = unsigned((k * s + j) * s + i);
        v[id] = add_vertex(b.mesh, vec3(i + jitter(3 * id, 0.2), j + jitter(3 * id + 1, 0.2), k + jitter(3 * id + 2, 0.2)));
      }
  // Six tetrahedra around the diagonal 0-7 of each cube (tensor corner numbering).
  static const int tets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
  // Mid nodes shared between the tetrahedra of an edge: a flat table on the packed pair of
  // lattice indices.
  std::vector<uint64_t> keys;
  std::vector<base_vertex*> mids;
  uint64_t mask = 0;
  if (with_tet10) {
    // The capacity is the first power of two at or above 16 slots per cube, so that masking with
    // cap - 1 can stand in for a remainder; n = 100 gives 2^24 = 16,777,216.
    size_t cap = 1;
    while (cap < size_t(n) * n * n * 16) cap <<= 1;
    // All ones marks an empty slot. A real key cannot equal it: with n up to 400 a lattice index
    // stays below 401^3 = 64,481,201, far under 2^32 - 1.
    keys.assign(cap, ~uint64_t(0));
    mids.assign(cap, nullptr);
    mask = cap - 1;
  }
  auto index_of = [&](int i, int j, int k) { return uint64_t((k * s + j) * s + i); };
  auto mid = [&](uint64_t ia, uint64_t ic) {
    // The smaller index goes into the upper half, so edges 5-2 and 2-5 give the same key and share
    // one mid node.
    const uint64_t key = ia < ic ? (ia << 32 | ic) : (ic << 32 | ia);
    uint64_t h = (key * 0x9E3779B97F4A7C15ull) >> 20;
    while (true) {
      // Masking inside the loop wraps a probe that runs past the last slot back to 0, and leaves h
      // in range for the store after the loop.
      h &= mask;
      if (keys[h] == key) return mids[h];
      if (keys[h] == ~uint64_t(0)) break;
      ++h;
    }
    // The midpoint comes from the jittered corners, so the edges of the 10-node tetrahedra are
    // straight.
    vec3 pa, pc;
    v[ia]->get_double(pa);
    v[ic]->get_double(pc);
    keys[h] = key;
    return mids[h] = add_vertex(b.mesh, (pa + pc) * 0.5);
  };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        base_vertex* c[8];
        uint64_t ci[8];
        for (int q = 0; q < 8; ++q) {
          // Corner q takes x from bit 0, y from bit 1 and z from bit 2, so corner 6 is (i, j + 1,
          // k + 1).
          ci[q] = index_of(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
          c[q] = v[ci[q]];
        }
        b.hexa.push_back(add_element(b.mesh, HEXA_8, c));
        // The six share one orientation. For 0, 1, 3, 7 the edges from corner 0 are (1, 0, 0), (1,
        // 1, 0) and (1, 1, 1) before jitter, with determinant 1 and so volume 1/6; the other five
        // also give 1. Swapping two corners of a row would invert that tetrahedron.
        for (const auto& t : tets) {
          base_vertex* tv[4] = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
          b.tetra.push_back(add_element(b.mesh, TETRA_4, tv));
          // Skipping here also keeps mid from being called while its table is empty.
          if (!with_tet10) continue;
          // Mid nodes of edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3.
          const uint64_t* x = ci;
          base_vertex* q[10] = {tv[0],
                                tv[1],
                                tv[2],
                                tv[3],
                                mid(x[t[0]], x[t[1]]),
                                mid(x[t[1]], x[t[2]]),
                                mid(x[t[2]], x[t[0]]),
                                mid(x[t[0]], x[t[3]]),
                                mid(x[t[1]], x[t[3]]),
                                mid(x[t[2]], x[t[3]])};
          b.tetra10.push_back(add_element(b.mesh, TETRA_10, q));
        }
      }
}

// The jittered lattice points of layer k = 0 as N x N quadrilaterals (corners cyclic) and the
// same split into 2 N x N triangles.
void build_surfaces(int n, std::vector<float>& quads, std::vector<float>& tris) {
  const int s = n + 1;
  auto at = [&](int i, int j, float* out) {
    // The same id as in build with k = 0, so these points match the block's bottom vertices up to
    // rounding to float.
    const unsigned id = unsigned(j * s + i);
    out[0] = float(i + jitter(3 * id, 0.2));
    out[1] = float(j + jitter(3 * id + 1, 0.2));
    out[2] = float(jitter(3 * id + 2, 0.2));
  };
  quads.resize(size_t(n) * n * 12);
  tris.resize(size_t(n) * n * 18);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      float* q = &quads[(size_t(j) * n + i) * 12];
      at(i, j, q);
      at(i + 1, j, q + 3);
      at(i + 1, j + 1, q + 6);
      at(i, j + 1, q + 9);
      // Both triangles keep the winding of the quadrilateral and share its diagonal 0-2. With n =
      // 100, cell i = 2, j = 1 starts at float 102 * 18 = 1836.
      float* t = &tris[(size_t(j) * n + i) * 18];
      const int split[6] = {0, 1, 2, 0, 2, 3};
      for (int c = 0; c < 6; ++c) std::memcpy(t + 3 * c, q + 3 * split[c], 3 * sizeof(float));
    }
}

// Passes the first n vertices of e to the callable with their position in the element's own order;
// the callable picks the precision and the target slot. The element must have at least n vertices.
template <class Gather>
inline void gather(const element* e, int n, Gather&& out) {
  base_vertex* const* vs = e->verts();
  for (int k = 0; k < n; ++k) out(k, vs[k]);
}

struct result {
  double per_second;
  double checksum;
};

// Runs body over the whole list three times and takes the middle time. The sum starts again in
// each run, so the checksum is that of one pass, and printing it keeps the compiler from dropping
// the calls as unused.
template <class Body>
result sweep(const std::vector<element*>& list, Body&& body) {
  double times[3], sum = 0;
  for (double& t : times) {
    sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const element* e : list) sum += body(e);
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::sort(times, times + 3);
  return {double(list.size()) / times[1], sum};
}

// The same timing for plain arrays: body gets an index and finds its own coordinates.
template <class Body>
result sweep_count(size_t count, Body&& body) {
  double times[3], sum = 0;
  for (double& t : times) {
    sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) sum += body(i);
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::sort(times, times + 3);
  return {double(count) / times[1], sum};
}

// Swaps 2 with 3 and 6 with 7, which turns bit-ordered corners into a walk around each face. It is
// its own inverse, so it serves in either direction.
constexpr int tensor_to_cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};

void report(const char* name, const result& r) {
  std::printf("%-40s %10.3f M/s  checksum %.10g\n", name, r.per_second / 1e6, r.checksum);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 100;
  bool tet10 = true;
  for (int i = 1; i < argc; ++i) {
    // An -n without a value is ignored and leaves 100; text that is not a number becomes 0 and is
    // refused by the range check below.
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) n = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "-no_tet10") == 0) tet10 = false;
  }
  if (n < 1 || n > 400) {
    std::fprintf(stderr, "quality_sweep: -n must be 1 to 400\n");
    return 1;
  }
  block b;
  build(b, n, tet10);
  std::printf("N = %d: %zu hexahedra, %zu tetrahedra, %zu 10-node tetrahedra\n", n, b.hexa.size(), b.tetra.size(),
              b.tetra10.size());

  report("hexa_jacobian_ratio", sweep(b.hexa, [](const element* e) {
           vec3 p[8];
           gather(e, 8, [&](int k, const base_vertex* v) { v->get_double(p[k]); });
           return hexa_jacobian_ratio(p);
         }));
  report("hexa_jacobian_ratio_f", sweep(b.hexa, [](const element* e) {
           vec3f p[8];
           // The vertices are read as doubles and then converted, so the rate includes that
           // conversion.
           gather(e, 8, [&](int k, const base_vertex* v) {
             vec3 q;
             v->get_double(q);
             q.to_float(p[k]);
           });
           return double(hexa_jacobian_ratio_f(p));
         }));
  for (int points : {2, 4}) {
    char name[64];
    std::snprintf(name, sizeof name, "gauss_point_det_ratio (%d points)", points);
    report(name, sweep(b.hexa, [points](const element* e) {
             vec3 p[8];
             gather(e, 8, [&](int k, const base_vertex* v) { v->get_double(p[tensor_to_cyclic[k]]); });
             double r = 0;
             (void)gauss_point_det_ratio(p, HEXA_8, points, r);
             return r;
           }));
  }
  report("solid_quality (hexahedra)", sweep(b.hexa, [](const element* e) {
           vec3 p[8];
           gather(e, 8, [&](int k, const base_vertex* v) { v->get_double(p[tensor_to_cyclic[k]]); });
           double r = 0;
           (void)solid_quality(p, HEXA_8, &r);
           return r;
         }));
  report("tet_shape_quality", sweep(b.tetra, [](const element* e) {
           vec3 p[4];
           gather(e, 4, [&](int k, const base_vertex* v) { v->get_double(p[k]); });
           const vec3* q[4] = {&p[0], &p[1], &p[2], &p[3]};
           return tet_shape_quality(q);
         }));
  report("tet_shape_quality_f", sweep(b.tetra, [](const element* e) {
           vec3f p[4];
           gather(e, 4, [&](int k, const base_vertex* v) {
             vec3 q;
             v->get_double(q);
             q.to_float(p[k]);
           });
           const float* q[4] = {p[0], p[1], p[2], p[3]};
           return double(tet_shape_quality_f(q));
         }));
  report("tetra_det_quality", sweep(b.tetra, [](const element* e) {
           vec3 p[4];
           gather(e, 4, [&](int k, const base_vertex* v) { v->get_double(p[k]); });
           return tetra_det_quality(TETRA_4, p);
         }));
  // With -no_tet10 the list is empty, so the row is left out.
  if (tet10)
    report("tet10_quality", sweep(b.tetra10, [](const element* e) {
             vec3 p[10];
             gather(e, 10, [&](int k, const base_vertex* v) { v->get_double(p[k]); });
             return tet10_quality(p);
           }));
  // The coordinate qualities and the registry's per-type quality, corners in metric (cyclic) order.
  auto hexa_corners = [](const element* e, vec3* p) {
    gather(e, 8, [&](int k, const base_vertex* v) { v->get_double(p[tensor_to_cyclic[k]]); });
  };
  auto tet_corners = [](const element* e, vec3* p) {
    gather(e, 4, [&](int k, const base_vertex* v) { v->get_double(p[k]); });
  };
  const struct {
    const char* name;
    coords_quality_fn fn;
  } coords[] = {{"coords_det_aspect_quality", coords_det_aspect_quality}, {"coords_skew_quality", coords_skew_quality}};
  for (const auto& c : coords) {
    char name[64];
    std::snprintf(name, sizeof name, "%s (tetrahedra)", c.name);
    report(name, sweep(b.tetra, [&](const element* e) {
             vec3 p[4];
             tet_corners(e, p);
             double r = 0;
             (void)c.fn(p, TETRA_4, &r);
             return r;
           }));
    std::snprintf(name, sizeof name, "%s (hexahedra)", c.name);
    report(name, sweep(b.hexa, [&](const element* e) {
             vec3 p[8];
             hexa_corners(e, p);
             double r = 0;
             (void)c.fn(p, HEXA_8, &r);
             return r;
           }));
  }
  // Looked up once by name, outside the timed loop, so the rate does not include the lookup.
  const metric_fn quality = diag_metric_function("Quality");
  report("\"Quality\" (tetrahedra)", sweep(b.tetra, [&](const element* e) {
           vec3 p[4];
           tet_corners(e, p);
           double r = 0;
           (void)quality(p, TETRA_4, &r, nullptr);
           return r;
         }));
  report("\"Quality\" (hexahedra)", sweep(b.hexa, [&](const element* e) {
           vec3 p[8];
           hexa_corners(e, p);
           double r = 0;
           (void)quality(p, HEXA_8, &r, nullptr);
           return r;
         }));
  // Two terms per surface type, as a smoothing run with a custom diagnostic sets them.
  std::vector<float> quads, tris;
  build_surfaces(n, quads, tris);
  // The terms are not tied to an object passed to the sweeps, so they must be in place before the
  // two custom sweeps and reset only after them. The first refusal ends the chain and the program.
  if (custom_quality_add_term("Aspect ratio", TRI_3, 0.5, 1, 1, 0.2, 1, 0) != 0 ||
      custom_quality_add_term("Min angle", TRI_3, 30, 60, 90, 10, 120, 0) != 0 ||
      custom_quality_add_term("Determinant", QUAD_4, 0.5, 1, 1, 0.2, 1, 0) != 0 ||
      custom_quality_add_term("Max warp", QUAD_4, 0, 0, 10, 0, 30, 0) != 0) {
    std::fprintf(stderr, "quality_sweep: the custom terms were refused\n");
    return 1;
  }
  // Nine floats per triangle here and twelve per quadrilateral below: n = 100 gives 20,000
  // triangles and 10,000 quadrilaterals.
  report("custom_triangle_quality (2 terms)", sweep_count(tris.size() / 9, [&](size_t i) {
           const float* t = &tris[9 * i];
           return double(custom_triangle_quality(t, t + 3, t + 6));
         }));
  report("custom_quad_quality (2 terms)", sweep_count(quads.size() / 12, [&](size_t i) {
           return double(custom_quad_quality(&quads[12 * i], -1));
         }));
  custom_quality_reset();
  rusage ru{};
  // The peak covers the whole process, including the edge table that build has already released:
  // for 10-node tetrahedra at n = 100 its keys and pointers take 2^24 * 16 bytes, or 256 MB, on a
  // 64-bit system.
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
  return 0;
}
