// The cavfill program: reads the surface file and the parameter file, finds the walls, caps the
// quadrilateral ones, has TetGen fill the cavity and writes the volume file: every surface-file
// node in order, the cap apexes, TetGen's new points, then the PYRA_5 caps and the TETRA_4 of the
// -f family, and a coupling of faces for every wall face the fill meets through finer pieces. The
// volume file appears under its name only when it is complete.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "filler/cavity.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/staged_domain_file.h"
#include "utils/messages.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

long own_peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int write_volume(const cavfill_args& a, const cavity& c, const tetgen_input& in, const tetgen_result& r,
                 const std::vector<int>& tets) {
  int pid = -1;
  for (size_t i = 0; i < c.family_names.size(); ++i)
    if (c.family_names[i] == a.family) pid = static_cast<int>(i);
  if (pid < 0) pid = static_cast<int>(c.family_names.size());
  staged_domain_file out;
  const df_handle h = out.open(a.volume.c_str());
  if (h < 0) {
    message_printer()("cavfill: %s: %s\n", a.volume.c_str(), out.error().c_str());
    return 1;
  }
  bool ok = true;
  std::vector<double> xyz;
  const size_t n_input = in.points.size();
  const size_t total = c.nodes.size() + (r.nodes.size() - n_input);
  constexpr size_t chunk = 8192;
  for (size_t at = 0; at < total && ok; at += chunk) {
    const size_t k = std::min(chunk, total - at);
    xyz.clear();
    for (size_t i = at; i < at + k; ++i) {
      const vec3& p = i < c.nodes.size() ? c.nodes[i] : r.nodes[n_input + (i - c.nodes.size())];
      xyz.insert(xyz.end(), p.pt, p.pt + 3);
    }
    ok = df_write_nodes(h, static_cast<int>(k), xyz.data()) == 0;
  }
  std::vector<int> records;
  if (ok && !c.caps.empty()) {
    for (const cavity_cap& cap : c.caps) records.insert(records.end(), {pid, cap.base[0], cap.base[1], cap.base[2], cap.base[3], cap.apex});
    ok = df_write_element_block(h, static_cast<int>(c.caps.size()), records.data(), PYRA_5) >= 0;
  }
  const size_t n_tets = tets.size() / 4;
  for (size_t at = 0; at < n_tets && ok; at += chunk) {
    const size_t k = std::min(chunk, n_tets - at);
    records.clear();
    for (size_t t = at; t < at + k; ++t) records.insert(records.end(), {pid, tets[4 * t], tets[4 * t + 1], tets[4 * t + 2], tets[4 * t + 3]});
    ok = df_write_element_block(h, static_cast<int>(k), records.data(), TETRA_4) >= 0;
  }
  for (size_t i = 0; i < c.family_names.size() && ok; ++i)
    if (!c.family_names[i].empty()) ok = df_add_family(h, c.family_names[i].c_str(), static_cast<int>(i)) >= 0;
  if (ok && (pid >= static_cast<int>(c.family_names.size()) || c.family_names[static_cast<size_t>(pid)].empty()))
    ok = df_add_family(h, a.family.c_str(), pid) >= 0;
  // A wall face cut at nodes on its edges meets the fill only through its pieces: each such face
  // and its pieces are a coupling of faces (four slots per face, -1 after a triangle's corners).
  std::vector<int> coarse, fine;
  for (size_t k = 0; k < c.split_wall.size() && ok; ++k) {
    const cavity_wall& w = c.walls[static_cast<size_t>(c.split_wall[k])];
    coarse.assign({w.nodes[0], w.nodes[1], w.nodes[2], -1});
    fine.clear();
    for (int t = c.split_first[k]; t < c.split_first[k] + c.split_count[k]; ++t) {
      const int* tri = c.tris.data() + 3 * static_cast<size_t>(t);
      fine.insert(fine.end(), {tri[0], tri[1], tri[2], -1});
    }
    ok = df_add_unstruct_coupling(h, 1, coarse.data(), c.split_count[k], fine.data()) == 0;
  }
  const std::string why = ok ? std::string() : std::string(df_last_error());
  if (out.commit(ok) != 0) {
    message_printer()("cavfill: %s: %s\n", a.volume.c_str(), ok ? out.error().c_str() : why.c_str());
    return 1;
  }
  return 0;
}

// TetGen runs at most this many times more on walls cut at the points it split them at.
constexpr int k_wall_split_rounds = 3;

int fill(const cavfill_args& a) {
  cavity c;
  if (read_cavity_params(a.params.c_str(), c.families) != 0) return 1;
  if (read_cavity_surface(a.surface.c_str(), c) != 0) return 1;
  if (find_cavity_walls(c) != 0) return 1;
  if (build_caps_and_triangles(c) != 0) return 1;
  if (check_cavity_walls(c) != 0) return 1;
  tetgen_input in;
  tetgen_result r;
  std::vector<int> tets;
  // A surface whose elements close on themselves leaves nothing to fill (a second pass after a
  // complete fill): the volume file then holds the surface nodes alone.
  if (c.tris.empty()) {
    message_printer()("cavfill: the surface file leaves no cavity to fill\n");
  } else {
    // Where TetGen can recover a wall edge only by splitting it (a long edge of an internal wall
    // among the core's nodes, which it may not keep unsplit as it keeps the outer walls), the
    // points it put there become wall points: the walls on that edge are cut at them (their
    // element faces then meet the fill through the pieces, a coupling of faces) and TetGen runs
    // again on walls it need not split.
    for (int round = 0;; ++round) {
      if (run_tetgen(c, in, r, round) != 0) return 1;
      std::vector<int> unmatched;
      const int rc = keep_cavity_regions(c, in, r, tets, round < k_wall_split_rounds ? &unmatched : nullptr);
      if (rc == 0) break;
      if (rc != 2) return 1;
      std::vector<vec3> points;
      int inside = 0;
      if (find_wall_split_points(c, in, r, unmatched, points, inside) == 0 || inside > 0) {
        if (inside > 0)
          message_printer()("cavfill: tetgen put %d points inside wall triangles it could not recover whole\n", inside);
        if (keep_cavity_regions(c, in, r, tets) != 0) return 1;
        break;
      }
      message_printer()("cavfill: tetgen split %d wall triangles at %d points on their edges; the walls are cut there "
                        "and filled again\n",
                        static_cast<int>(unmatched.size()), static_cast<int>(points.size()));
      for (const vec3& p : points) {
        c.wall_points.push_back(static_cast<int>(c.nodes.size()));
        c.nodes.push_back(p);
      }
      if (build_wall_triangles(c) != 0 || check_cavity_walls(c) != 0) return 1;
    }
    int flat = 0;
    const int left = open_flat_tetrahedra(c, in, r, tets, k_flat_tet_share, &flat);
    if (flat > 0)
      message_printer()("cavfill: %d flat tetrahedra in the fill, %d opened by edge removal\n", flat, flat - left);
  }
  if (write_volume(a, c, in, r, tets) != 0) return 1;
  const int new_nodes = static_cast<int>(c.nodes.size() - static_cast<size_t>(c.surface_nodes) + r.nodes.size() - in.points.size());
  message_printer()("cavfill: %d pyramids, %d tetrahedra, %d new nodes\n", static_cast<int>(c.caps.size()),
                    static_cast<int>(tets.size() / 4), new_nodes);
  message_printer()("cavfill: peak memory %ld kB, tetgen %ld kB\n", own_peak_kb(), r.peak_kb);
  return 0;
}

}  // namespace

int run_cavfill(int argc, const char* const* argv) {
  cavfill_args a;
  if (parse_cavfill_args(argc, argv, a) != 0) return 2;
  const int rc = fill(a);
  // TetGen's files go with the private directory, whatever the outcome.
  remove_private_temp_directory();
  return rc;
}

}  // namespace gridbrick
