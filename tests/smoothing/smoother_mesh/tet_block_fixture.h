// Test fixtures of the loader and the mesh check: a block of hexahedra split into positive
// tetrahedra (optionally jittered with a fixed seed), a writer of small domain files, and a
// printer that keeps what it was given.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element_split.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick::test {

// n^3 unit hexahedra split into tetrahedra; orientation decided on the unjittered grid so that a
// small jitter keeps every tetrahedron positive.
struct tet_block {
  int n;
  std::vector<vec3> pts;
  std::vector<int> tets;  // four point indices per tetrahedron
  explicit tet_block(int cells, double jitter = 0.0, unsigned seed = 7) : n(cells) {
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pts.push_back(vec3(i, j, k));
    static constexpr int cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          int ids[8], out[4 * 12];
          for (int c = 0; c < 8; ++c) ids[c] = index(i + (cyclic[c] & 1), j + (cyclic[c] >> 1 & 1), k + (cyclic[c] >> 2 & 1));
          const int nt = split_hexa(ids, nullptr, out);
          for (int t = 0; t < nt; ++t) {
            int* q = out + 4 * t;
            if (orient3d(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]) < 0) std::swap(q[2], q[3]);
            tets.insert(tets.end(), q, q + 4);
          }
        }
    if (jitter > 0) {
      std::mt19937 rng(seed);
      std::uniform_real_distribution<double> u(-jitter, jitter);
      for (int k = 1; k < n; ++k)
        for (int j = 1; j < n; ++j)
          for (int i = 1; i < n; ++i)
            for (double& c : pts[std::size_t(index(i, j, k))].pt) c += u(rng);
    }
  }
  int index(int i, int j, int k) const { return (k * (n + 1) + j) * (n + 1) + i; }
  int n_tets() const { return int(tets.size() / 4); }
};

// A domain file written section by section.
struct domain_writer {
  std::vector<double> xyz;
  struct section {
    int type;
    std::vector<int> records;  // number, family id, nodes per element
  };
  std::vector<section> sections;
  std::vector<std::pair<std::string, int>> families;
  std::vector<int> periodic0, periodic1;
  bool has_periodic0 = false, has_periodic1 = false;
  std::vector<int16_t> dims;  // empty: no dimension domains

  void nodes(const std::vector<vec3>& pts) {
    for (const vec3& p : pts) xyz.insert(xyz.end(), p.pt, p.pt + 3);
  }
  int n_nodes() const { return int(xyz.size() / 3); }
  // Element numbers follow the file's numbering (the first element is numbered n).
  void elements(int type, int id, const std::vector<int>& nodes) {
    const int h = df_sizeof_element(type);
    section s{type, {}};
    int number = n_nodes();
    for (const section& o : sections) number += int(o.records.size()) / (df_sizeof_element(o.type) + 2);
    for (std::size_t at = 0; at < nodes.size(); at += std::size_t(h)) {
      s.records.push_back(number++);
      s.records.push_back(id);
      s.records.insert(s.records.end(), nodes.begin() + long(at), nodes.begin() + long(at) + h);
    }
    sections.push_back(std::move(s));
  }
  bool write(const std::string& path) const {
    const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    if (h < 0) return false;
    bool ok = df_write_nodes(h, n_nodes(), xyz.data()) == 0;
    for (const section& s : sections) {
      const int count = int(s.records.size()) / (df_sizeof_element(s.type) + 2);
      ok = ok && df_write_elements(h, count, s.records.data(), 1, s.type) >= 0;
    }
    for (const auto& f : families) ok = ok && df_add_family(h, f.first.c_str(), f.second) >= 0;
    if (!dims.empty()) ok = ok && df_write_node_dimensions(h, dims.data()) == 0;
    auto list = [&](const char* name, const std::vector<int>& m) {
      const int d = df_add_domain(h, name, 0, 0, -2);
      ok = ok && d >= 0 && (m.empty() || df_add_domain_members(h, d, int(m.size()), m.data()) == 0);
    };
    if (has_periodic0) list("periodic_nodes_0", periodic0);
    if (has_periodic1) list("periodic_nodes_1", periodic1);
    return df_close(h) == 0 && ok;
  }
};

// A private directory of files that goes away with the fixture.
struct temp_dir {
  std::string dir;
  std::vector<std::string> made;
  temp_dir() {
    char tmpl[] = "/tmp/gb_smoother_load_XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
  }
  ~temp_dir() {
    for (const std::string& p : made) std::remove(p.c_str());
    rmdir(dir.c_str());
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path(const std::string& name) {
    made.push_back(dir + "/" + name);
    return made.back();
  }
};

// A printer that appends to one string.
inline std::string& printed() {
  static std::string s;
  return s;
}
inline int keep_printer(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  printed() += buf;
  return n;
}
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace gridbrick::test
