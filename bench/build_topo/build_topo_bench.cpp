// Topology building of a city of boxes: the model is generated, read, and built with the merge
// tolerance 0.001; prints the surfaces, curves and vertices after, the seconds of each phase group
// and in all, and the peak memory. With "orient", the orientation repair of one triangulated
// sphere of about that many triangles (200000) with two bands of rings turned the other way.
//   bench_build_topo [boxes (500)] [trimmed|triangulated]
//   bench_build_topo orient [triangles (200000)]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/build_topo.h"
#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/surface_orientation.h"
#include "models/box_city.h"
#include "models/geodef_writer.h"
#include "models/spheres.h"
#include "utils/family_table.h"

using namespace gridbrick;

namespace {

// Swallows all messages; the variable arguments let it stand in for a printf-like printer in
// read_model and build_topo, so terminal output does not enter the timings.
int quiet(const char*, ...) { return 0; }

// Counts the ids below n for which get returns something other than null, as n may include empty
// slots.
template <class F>
int live(int n, F get) {
  int k = 0;
  for (int i = 0; i < n; ++i) k += get(i) ? 1 : 0;
  return k;
}

// The orientation repair: the sphere is written, read, and its surface repaired once.
int orient(int n_tris) {
  ::bench_models::triangle_soup soup;
  const double centre[3] = {0, 0, 0};
  const int n_lat = ::bench_models::lat_rings_for(n_tris);
  ::bench_models::add_lat_long_sphere(soup, centre, 1.0, n_lat, 0);
  // Triangles of two bands of rings (a fifth and a tenth of the rings) turned.
  const int per_ring = 4 * n_lat, n = soup.n_tris();
  for (int t = 0; t < n; ++t) {
    // Relies on the soup listing its triangles ring by ring. With n_lat = 100, rings 20 to 39 and
    // 60 to 69 are turned; swapping two corners reverses a triangle without moving it.
    const int ring = t / per_ring;
    if ((ring >= n_lat / 5 && ring < 2 * n_lat / 5) || (ring >= 3 * n_lat / 5 && ring < 7 * n_lat / 10))
      std::swap(soup.tri[3 * static_cast<size_t>(t) + 1], soup.tri[3 * static_cast<size_t>(t) + 2]);
  }
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char dir[] = "/tmp/gb_orient_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/sphere.geodef";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return 1;
  // Errors are gathered instead of returning at once, so the file is closed on every path. The
  // result of fclose counts too, since buffered data may fail to reach the disk only then.
  int bad = ::bench_models::write_geodef_header(f, 0.0001);
  bad |= ::bench_models::write_geodef_surface(f, soup, "sphere", "WALL", 0.1);
  bad |= ::bench_models::write_geodef_end(f, 0.1);
  bad |= std::fclose(f) != 0;
  clear_family_table();
  pj_set_current_model(pj_new_model());
  const int read = bad ? 1 : read_model(path.c_str(), 0.0, quiet, 0, 0, 0, nullptr);
  // Done before the result is looked at, so a failed read leaves nothing behind; the file goes
  // first because rmdir removes only an empty directory.
  std::remove(path.c_str());
  (void)rmdir(dir);
  if (read != 0 || !pj_surface(0)) {
    std::fprintf(stderr, "the sphere could not be written or read\n");
    return 1;
  }
  const auto* sphere = static_cast<const unstruct_surface*>(pj_surface(0));
  // The repair changes the corner indices in place, so they are copied first for the comparison. n
  // comes from the soup, so the surface read back must hold the same triangles in the same order.
  const std::vector<int> before(sphere->root.tris, sphere->root.tris + 3 * static_cast<size_t>(n));
  const auto t0 = std::chrono::steady_clock::now();
  const int left = repair_surface_orientation(0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int turned = 0;
  // A triangle counts as turned when any of its three corner positions holds another index than
  // before.
  for (int t = 0; t < n; ++t) turned += std::equal(before.begin() + 3 * t, before.begin() + 3 * t + 3, sphere->root.tris + 3 * t) ? 0 : 1;
  struct rusage ru {};
  // The peak covers the whole process, including generating and reading the sphere. On Linux
  // ru_maxrss is in kilobytes, hence the division by 1024.
  getrusage(RUSAGE_SELF, &ru);
  std::printf("orientation repair of %d triangles: %d turned, %d still opposed, %.3f s, peak memory %ld MB\n", n,
              turned, left, s, ru.ru_maxrss / 1024);
  // The exit status is 0 only if no opposed triangles remain, so a script can use the run as a
  // check.
  return left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "orient") == 0) {
    // Text that is no number becomes 0 and is caught by the range test below.
    const int n = argc > 2 ? std::atoi(argv[2]) : 200000;
    if (n < 100 || n > 20000000) {
      std::fprintf(stderr, "usage: bench_build_topo orient [triangles, 100..20000000]\n");
      return 1;
    }
    return orient(n);
  }
  const int boxes = argc > 1 ? std::atoi(argv[1]) : 500;
  // Any other second word, or none, selects the trimmed model.
  const bool triangulated = argc > 2 && std::strcmp(argv[2], "triangulated") == 0;
  if (boxes < 1 || boxes > 100000) {
    std::fprintf(stderr, "usage: bench_build_topo [boxes, 1..100000] [trimmed|triangulated]\n");
    return 1;
  }
  char dir[] = "/tmp/gb_build_topo_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/city.geodef";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    const std::string text = gridbrick::bench_models::box_city(boxes, triangulated);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  clear_family_table();
  pj_set_current_model(pj_new_model());
  // The reading time runs until after the temporary file and directory are removed, so that small
  // cost is included; generating and writing the city is not.
  const auto t0 = std::chrono::steady_clock::now();
  if (read_model(path.c_str(), 0.0, quiet, 0, 0, 0, nullptr) != 0) {
    std::fprintf(stderr, "the model could not be read\n");
    return 1;
  }
  std::remove(path.c_str());
  (void)rmdir(dir);
  const double read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Marks every surface and curve present before the build; ids may be empty slots, hence the null
  // tests.
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i)) s->topology_mark = 1;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (curve_record* c = pj_curve(i)) c->topology_mark = 1;
  build_topo_options o;
  o.tolerance = 0.001f;
  o.printer = quiet;
  // One slot per phase group, filled through the pointer in the options, so the array must live
  // until build_topo returns. This list and the names below must grow with k_build_topo_groups: a
  // group without a name would be a null string in the print.
  double groups[k_build_topo_groups] = {0, 0, 0, 0, 0, 0};
  o.group_seconds = groups;
  // Counted before the clock starts, since the build may change the number of surfaces; the count
  // after it is taken in the print below.
  const int surfaces_before = live(pj_n_surfaces(), pj_surface);
  const auto t1 = std::chrono::steady_clock::now();
  const int rc = build_topo(o);
  const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%s boxes %d: surfaces %d -> %d, curves %d, vertices %d, result %d\n",
              triangulated ? "triangulated" : "trimmed", boxes, surfaces_before, live(pj_n_surfaces(), pj_surface),
              live(pj_n_curves(), pj_curve), live(pj_n_pre_points(), pj_pre_point), rc);
  static const char* names[k_build_topo_groups] = {"curves prepared", "surface loops",  "ends and vertices",
                                                   "curve merging",   "embedding",      "final surfaces"};
  for (int g = 0; g < k_build_topo_groups; ++g) std::printf("  %-18s %8.3f s\n", names[g], groups[g]);
  std::printf("  read %.3f s, build %.3f s, peak memory %ld MB\n", read_s, all, ru.ru_maxrss / 1024);
  // The build's own result becomes the exit status, after the figures have been printed in either
  // case.
  return rc;
}
