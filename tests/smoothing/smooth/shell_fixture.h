// Small shell meshes for the surface smoother's tests: vertices, triangles, quads (given in cyclic
// order), bars, a printer that collects the output, models written to a private directory, and
// the quality measures the tests compare.
#pragma once

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "geometry/model.h"
#include "geometry/read_model.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "quality/prism_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/smooth/shell_nodes.h"

namespace gridbrick {
namespace {

[[maybe_unused]] std::string& shell_log() {
  static std::string log;
  return log;
}

[[maybe_unused]] int shell_capture(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  shell_log() += buf;
  return n;
}

[[maybe_unused]] int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

[[maybe_unused]] base_vertex* add_vertex(std_mesh& m, double x, double y, double z, int dim) {
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(x, y, z));
  v->set_dim(dim);
  return v;
}

[[maybe_unused]] element* add_tri(std_mesh& m, base_vertex* a, base_vertex* b, base_vertex* c, int family = 1) {
  element* e = m.new_element(TRI_3);
  base_vertex* n[3] = {a, b, c};
  e->connect(n, e->number(), family);
  return e;
}

// Corners in cyclic order; the mesh keeps them in tensor order.
[[maybe_unused]] element* add_quad(std_mesh& m, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int family = 1) {
  element* e = m.new_element(QUAD_4);
  base_vertex* n[4] = {a, b, d, c};
  e->connect(n, e->number(), family);
  return e;
}

[[maybe_unused]] element* add_bar(std_mesh& m, base_vertex* a, base_vertex* b, int family = 1) {
  element* e = m.new_element(BAR_2);
  base_vertex* n[2] = {a, b};
  e->connect(n, e->number(), family);
  return e;
}

[[maybe_unused]] element* add_node(std_mesh& m, base_vertex* a, int family = 1) {
  element* e = m.new_element(NODE);
  base_vertex* n[1] = {a};
  e->connect(n, e->number(), family);
  return e;
}

[[maybe_unused]] float tri_quality_of(const element* e) {
  float p[3][3];
  for (int k = 0; k < 3; ++k) e->vert(k)->get_single(p[k]);
  return triangle_quality(p[0], p[1], p[2]);
}

[[maybe_unused]] float quad_quality_of(const element* e) {
  vec3f p[4];
  const int cyc[4] = {0, 1, 3, 2};
  for (int k = 0; k < 4; ++k) e->vert(cyc[k])->get_single(p[k]);
  return combined_element_quality(p, -1);
}

// The z component of a shell element's normal (corners in the mesh's order).
[[maybe_unused]] double normal_z(const element* e) {
  double n[3];
  surface_element_normal(e, n);
  return n[2];
}

struct shell_stats {
  float worst_tri = FLT_MAX;
  float worst_quad = FLT_MAX;
  int flipped = 0;
  int tris = 0, quads = 0;
};

[[maybe_unused]] shell_stats stats_of(std_mesh& m) {
  shell_stats s;
  (void)m.enumerate_elements(
      TRI_3,
      [](element* e, void* u) {
        auto* s = static_cast<shell_stats*>(u);
        s->worst_tri = std::min(s->worst_tri, tri_quality_of(e));
        s->flipped += normal_z(e) <= 0.0;
        ++s->tris;
      },
      &s);
  (void)m.enumerate_elements(
      QUAD_4,
      [](element* e, void* u) {
        auto* s = static_cast<shell_stats*>(u);
        s->worst_quad = std::min(s->worst_quad, quad_quality_of(e));
        s->flipped += normal_z(e) <= 0.0;
        ++s->quads;
      },
      &s);
  return s;
}

[[maybe_unused]] std::vector<base_vertex*> all_vertices(std_mesh& m) {
  std::vector<base_vertex*> out;
  (void)m.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); },
                             &out);
  return out;
}

// An n x n grid over the unit square at z = 0: quads where i < n / 2, the other cells split into two
// triangles; boundary bars, corner NODE elements. Interior nodes are moved in their plane by up
// to `shake` cells (seeded).
struct flat_shell {
  std_mesh mesh;
  int n;
  std::vector<base_vertex*> node;  // (i, j) at i + j (n + 1)
  flat_shell(int cells, double shake, unsigned seed) : n(cells) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-shake, shake);
    const double h = 1.0 / n;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const bool corner = (i == 0 || i == n) && (j == 0 || j == n);
        const bool edge = i == 0 || i == n || j == 0 || j == n;
        double x = i * h, y = j * h;
        if (!edge) {
          x += d(gen) * h;
          y += d(gen) * h;
        }
        node.push_back(add_vertex(mesh, x, y, 0.0, corner ? 0 : edge ? 1 : 2));
      }
    auto at = [&](int i, int j) { return node[std::size_t(i + j * (n + 1))]; };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        base_vertex* a = at(i, j);
        base_vertex* b = at(i + 1, j);
        base_vertex* c = at(i + 1, j + 1);
        base_vertex* e = at(i, j + 1);
        if (i < n / 2) {
          add_quad(mesh, a, b, c, e);
        } else if ((i + j) % 2) {
          add_tri(mesh, a, b, c);
          add_tri(mesh, a, c, e);
        } else {
          add_tri(mesh, a, b, e);
          add_tri(mesh, b, c, e);
        }
      }
    for (int k = 0; k < n; ++k) {
      add_bar(mesh, at(k, 0), at(k + 1, 0));
      add_bar(mesh, at(k, n), at(k + 1, n));
      add_bar(mesh, at(0, k), at(0, k + 1));
      add_bar(mesh, at(n, k), at(n, k + 1));
    }
    for (base_vertex* v : {at(0, 0), at(n, 0), at(0, n), at(n, n)}) add_node(mesh, v);
  }
};

// A private directory for model files, removed with the object.
struct model_dir {
  std::string path;
  std::vector<std::string> files;
  model_dir() {
    char tmpl[] = "/tmp/shell_model_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~model_dir() {
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(path.c_str());
  }
  model_dir(const model_dir&) = delete;
  model_dir& operator=(const model_dir&) = delete;
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = path + "/" + name;
    std::ofstream(p) << text;
    files.push_back(p);
    return p;
  }
};

// Reads a model as the current one (0 on success); the previous one is deleted first.
[[maybe_unused]] int load_model(const std::string& path) {
  pj_delete_model(0);
  return read_model(path.c_str(), 0.0, shell_capture, 0, 0, 0, nullptr);
}

[[maybe_unused]] std::string square_wall_path() { return std::string(GB_TEST_DATA_DIR) + "/geodef/square_wall.geodef"; }

// The quality hooks of a run, for tests that call node-level operations directly.
[[maybe_unused]] void set_shell_hooks() {
  tri_aspect_func = &shell_triangle_quality;
  quad_aspect_func = &combined_element_quality;
  shell_printer = &shell_capture;
}

// Gives a vertex its record with the given bits and triangle count.
[[maybe_unused]] shell_node_data* give_record(base_vertex* v, uint32_t bits, int triangles) {
  shell_node_data* d = shell_node(v);
  if (!d) {
    d = new shell_node_data();
    v->add_app_data(d);
  }
  d->flags = bits;
  d->set_triangles(triangles);
  return d;
}

[[maybe_unused]] void drop_records(std_mesh& m) { (void)m.enumerate_vertices(&remove_shell_node_data, nullptr); }

}  // namespace
}  // namespace gridbrick
