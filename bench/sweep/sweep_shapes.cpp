// Writes the sweep's shapes into a folder: per shape NAME.geodef (every family a triangulated
// surface, the internal walls defined, the material points), NAME.uns (the same triangles as a
// domain file, for -uns) with NAME.points.geodef (the families and material points to give beside
// it with -geodef), and one line per shape in shapes.tsv: name, description, the volume each
// material must get (MATERIAL=V;...), triangle count, area of the bodies (all but FARFIELD).
//
//   bench_sweep_shapes OUTDIR [NAME ...]    (the named shapes only, when any is given)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "models/sweep_shapes.h"
#include "models/triangle_domain_file.h"

namespace {

using bench_models::sweep_shape;

bool write_points(FILE* f, const sweep_shape& s) {
  for (const std::string& w : s.internal_walls) std::fprintf(f, "define_family %s internal_wall 1\n", w.c_str());
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    const auto& p = s.points[i];
    std::fprintf(f, "material_point %.9g %.9g %.9g name %s family %s\n", p.x, p.y, p.z, p.family.c_str(),
                 p.family.c_str());
  }
  return !std::ferror(f);
}

// Each family's triangles as one surface of its own points; coordinates with nine significant
// digits, which float (as the model keeps them) reads back exactly.
bool write_geodef(const std::string& path, const sweep_shape& s) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "// geodef file version 1.1\n// %s\nset_triangulation_tolerance 0.001\n", s.what.c_str());
  for (const std::string& w : s.internal_walls) std::fprintf(f, "define_family %s internal_wall 1\n", w.c_str());
  const auto& soup = s.soup;
  for (std::size_t fam = 1; fam <= s.family_names.size(); ++fam) {
    std::vector<int> local(std::size_t(soup.n_points()), -1), points, tris;
    for (int t = 0; t < soup.n_tris(); ++t) {
      if (soup.family[std::size_t(t)] != int(fam)) continue;
      for (int k = 0; k < 3; ++k) {
        const int p = soup.tri[3 * std::size_t(t) + std::size_t(k)];
        if (local[std::size_t(p)] < 0) {
          local[std::size_t(p)] = int(points.size());
          points.push_back(p);
        }
        tris.push_back(local[std::size_t(p)]);
      }
    }
    if (tris.empty()) continue;
    const char* name = s.family_names[fam - 1].c_str();
    std::fprintf(f, "define_surface name %s family %s tetra_size 0.5\nunstruct_mesh n_points %zu n_triangles %zu\n",
                 name, name, points.size(), tris.size() / 3);
    for (int p : points)
      std::fprintf(f, "%.9g %.9g %.9g\n", soup.xyz[3 * std::size_t(p)], soup.xyz[3 * std::size_t(p) + 1],
                   soup.xyz[3 * std::size_t(p) + 2]);
    for (std::size_t t = 0; t < tris.size(); t += 3) std::fprintf(f, "%d %d %d\n", tris[t], tris[t + 1], tris[t + 2]);
  }
  bool ok = write_points(f, s);
  std::fprintf(f, "define_model 0.5\nreturn\n");
  ok = ok && !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sweep_shapes OUTDIR [NAME ...]\n");
    return 1;
  }
  const std::string dir = argv[1];
  std::vector<std::string> only(argv + 2, argv + argc);
  const std::string table = dir + "/shapes.tsv";
  FILE* tsv = std::fopen(table.c_str(), "w");
  if (!tsv) {
    std::fprintf(stderr, "cannot write %s\n", table.c_str());
    return 1;
  }
  int failed = 0;
  for (const sweep_shape& s : bench_models::sweep_shapes()) {
    if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end()) continue;
    const std::string base = dir + "/" + s.name;
    if (!write_geodef(base + ".geodef", s)) {
      std::fprintf(stderr, "cannot write %s.geodef\n", base.c_str());
      ++failed;
      continue;
    }
    if (bench_models::write_triangle_domain_file((base + ".uns").c_str(), s.soup.xyz, s.soup.tri, s.soup.family,
                                                 s.family_names) != 0) {
      ++failed;
      continue;
    }
    FILE* f = std::fopen((base + ".points.geodef").c_str(), "w");
    const bool ok = f && write_points(f, s) && std::fprintf(f, "return\n") > 0;
    if (!f || std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "cannot write %s.points.geodef\n", base.c_str());
      ++failed;
      continue;
    }
    std::fprintf(tsv, "%s\t%s\t", s.name.c_str(), s.what.c_str());
    for (std::size_t i = 0; i < s.volumes.size(); ++i)
      std::fprintf(tsv, "%s%s=%.17g", i ? ";" : "", s.volumes[i].first.c_str(), s.volumes[i].second);
    std::fprintf(tsv, "\t%d\t%.9g\n", s.soup.n_tris(), s.body_area());
  }
  if (std::fclose(tsv) != 0) ++failed;
  return failed ? 1 : 0;
}
