// The mesh audit's driver and its validity pass: element records, signed volumes and corner
// tetrahedra, the face table and what closes each face (a second element, a shell, a coupling),
// the coupling records, shells of a volume mesh, node use and the volume per family, then the
// face pyramids of every element. Then the envelope and quality passes when asked.
#include "quality/mesh_audit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "geoprim/orient_predicates.h"
#include "quality/mesh_audit_internal.h"
#include "utils/threads.h"

namespace gridbrick {


namespace audit_detail {

// ---- face table ---------------------------------------------------------------------------------

face_table::face_table(const cell_list& cells, std::size_t expected, int threads) : cells_(cells) {
  std::size_t n = 1024;
  while (n < expected + expected / 3) n <<= 1;
  // A table of a few million cells spans hundreds of megabytes, and the kernel zeroes each fresh
  // page at its first write: the workers fault them in first, so this thread only fills them.
  reserve_on_touched_pages(slots_, n, threads);
  slots_.assign(n, face_slot());
  mask_ = n - 1;
}

long face_table::find(const face_key& k) const {
  const uint64_t h = hash_key(k);
  const uint32_t tag = uint32_t(h >> 32) | 1u;
  for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    const face_slot& s = slots_[i];
    if (s.tag == 0) return -1;
    if (s.tag == tag && key_of(s.first) == k) return long(i);
  }
}

long face_table::add(const face_key& k, uint64_t h, int32_t use, bool* fresh) {
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  const uint32_t tag = uint32_t(h >> 32) | 1u;
  for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    face_slot& s = slots_[i];
    if (s.tag == 0) {
      s.tag = tag;
      s.first = use;
      ++used_;
      *fresh = true;
      return long(i);
    }
    if (s.tag == tag && key_of(s.first) == k) {
      *fresh = false;
      return long(i);
    }
  }
}

void face_table::grow() {
  std::vector<face_slot> old;
  old.swap(slots_);
  slots_.assign(2 * old.size(), face_slot());
  mask_ = slots_.size() - 1;
  for (const face_slot& s : old) {
    if (s.tag == 0) continue;
    const uint64_t h = hash_key(key_of(s.first));
    uint64_t i = h & mask_;
    while (slots_[i].tag != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

// ---- split edges --------------------------------------------------------------------------------

namespace {
uint64_t edge_key(int a, int b) {
  if (a > b) std::swap(a, b);
  return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}
}  // namespace

void edge_split_table::put(int a, int b, int mid) {
  if (slots_.empty() || 4 * (used_ + 1) > 3 * slots_.size()) grow();
  const uint64_t k = edge_key(a, b);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix64(k) & mask;; i = (i + 1) & mask) {
    if (slots_[i].key == k) return;  // the first record of an edge holds
    if (slots_[i].key == ~0ULL) {
      slots_[i] = slot{k, mid};
      ++used_;
      break;
    }
  }
  const std::size_t top = size_t(std::max(a, b)) + 1;
  if (ends_.size() < top) ends_.resize(top, 0);
  ends_[size_t(a)] = ends_[size_t(b)] = 1;
}

int edge_split_table::find(int a, int b) const {
  if (slots_.empty()) return -1;
  const uint64_t k = edge_key(a, b);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix64(k) & mask;; i = (i + 1) & mask) {
    if (slots_[i].key == k) return slots_[i].mid;
    if (slots_[i].key == ~0ULL) return -1;
  }
}

void edge_split_table::grow() {
  std::vector<slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : 2 * old.size(), slot());
  const std::size_t mask = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.key == ~0ULL) continue;
    std::size_t i = mix64(s.key) & mask;
    while (slots_[i].key != ~0ULL) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace audit_detail

double element_volume6(const vec3* p, int kind, bool* corners_positive) {
  const audit_detail::kind_faces& faces = audit_detail::faces_of(kind);
  const int nv = audit_detail::kind_nodes(kind);
  vec3 c;
  for (int i = 0; i < nv; ++i) c += p[i];
  c = c * (1.0 / nv);
  bool ok = true;
  const int (*corners)[4] = nullptr;
  const int n_corners = element_corner_tetrahedra(kind, &corners);
  for (int k = 0; k < n_corners; ++k)
    if (!(orient3d(p[corners[k][0]], p[corners[k][1]], p[corners[k][2]], p[corners[k][3]]) > 0)) ok = false;
  double v6 = 0;
  if (kind == TETRA_4) {
    const vec3 a = p[1] - p[0], b = p[2] - p[0], d = p[3] - p[0];
    v6 = a.cross(b).dot(d);
  } else {
    for (int f = 0; f < faces.n; ++f) {
      const audit_detail::face_shape& s = faces.f[f];
      vec3 m;
      for (int i = 0; i < s.n; ++i) m += p[s.v[i]];
      m = m * (1.0 / s.n);
      for (int i = 0; i < s.n; ++i) {
        const vec3& a = p[s.v[i]];
        const vec3& b = p[s.v[(i + 1) % s.n]];
        v6 += (a - b).cross(m - b).dot(c - b);
      }
    }
  }
  *corners_positive = ok;
  return v6;
}

bool element_collapsed(const vec3* p, int kind, double v6) {
  const int nv = audit_detail::kind_nodes(kind);
  double size2 = 0;
  for (int i = 0; i < nv; ++i)
    for (int j = i + 1; j < nv; ++j) size2 = std::max(size2, p[i].dist2(p[j]));
  // Six times the volume against six times the share of the size cubed. A corner alone pressed
  // flat (a base corner of a pyramid on the line of its neighbours) is a poor shape, not a
  // collapse: the volume is whole.
  return !(v6 > 6 * k_collapsed_share * size2 * std::sqrt(size2));
}

namespace {

using namespace audit_detail;

constexpr double k_cover_tolerance = 1e-2;  // how far the two sides' area vectors may not cancel

// The edges on one face of a side of a coupling (its border), as sorted pairs.
std::vector<std::pair<int, int>> border_edges(const std::vector<int>& nodes, int from, int to) {
  std::vector<std::pair<int, int>> e;
  for (int f = from; f < to; ++f) {
    const int* v = nodes.data() + 4 * f;
    const int n = v[3] < 0 ? 3 : 4;
    for (int i = 0; i < n; ++i) e.push_back({std::min(v[i], v[(i + 1) % n]), std::max(v[i], v[(i + 1) % n])});
  }
  std::sort(e.begin(), e.end());
  std::vector<std::pair<int, int>> once;
  for (std::size_t i = 0; i < e.size();) {
    std::size_t j = i;
    while (j < e.size() && e[j] == e[i]) ++j;
    if (j - i == 1) once.push_back(e[i]);
    i = j;
  }
  return once;
}

enum : uint8_t { USED_BY_VOLUME = 1, USED_BY_SHELL = 2, USED_BY_OTHER = 4 };

vec3 area_vector(const std::vector<vec3>& p, const int* v, int n) {
  vec3 s;
  for (int i = 1; i + 1 < n; ++i) s += (p[size_t(v[i])] - p[size_t(v[0])]).cross(p[size_t(v[i + 1])] - p[size_t(v[0])]);
  return s * 0.5;
}

// Six times the signed volume of a cell by its face-centre and cell-centre tetrahedra, and whether
// every corner tetrahedron is positive by the exact predicate.
double cell_volume6(const std::vector<vec3>& pts, const int* v, int kind, bool* corners_positive) {
  const int nv = audit_detail::kind_nodes(kind);
  vec3 p[8];
  for (int i = 0; i < nv; ++i) p[i] = pts[size_t(v[i])];
  return element_volume6(p, kind, corners_positive);
}

bool cell_collapsed(const std::vector<vec3>& pts, const int* v, int kind, double v6) {
  const int nv = audit_detail::kind_nodes(kind);
  vec3 p[8];
  for (int i = 0; i < nv; ++i) p[i] = pts[size_t(v[i])];
  return element_collapsed(p, kind, v6);
}

struct element_walk {
  // Per kept element: its position in the view and a pointer to its nodes.
  std::vector<long> shells;
  std::vector<const int*> shell_nodes;
  std::vector<uint8_t> shell_sizes;
};

// One coupling made into faces: the coarse side's and the fine side's node cycles.
struct coupling_faces {
  std::vector<int> nodes;  // four per face, -1 in the fourth of a triangle
  int n_coarse = 0;
  int n_fine = 0;
  int n_of(int f) const { return nodes[size_t(4 * f + 3)] < 0 ? 3 : 4; }
  const int* at(int f) const { return nodes.data() + 4 * f; }
};

// Structured grids of a coupling as faces; hanging nodes of a 2 x 2 coarse side go to the splits.
bool grid_faces(const int* rec, coupling_faces& out, edge_split_table* splits_out,
                std::vector<std::pair<std::pair<int, int>, std::vector<int>>>& chains) {
  const int ci = rec[0], cj = rec[1], fi = rec[2], fj = rec[3];
  const int* coarse = rec + 4;
  const int* fine = coarse + ci * cj;
  out.nodes.clear();
  auto add_grid = [&](const int* g, int ni, int nj) {
    for (int j = 0; j + 1 < nj; ++j)
      for (int i = 0; i + 1 < ni; ++i)
        out.nodes.insert(out.nodes.end(),
                         {g[i + ni * j], g[i + 1 + ni * j], g[i + 1 + ni * (j + 1)], g[i + ni * (j + 1)]});
  };
  add_grid(coarse, ci, cj);
  out.n_coarse = (ci - 1) * (cj - 1);
  add_grid(fine, fi, fj);
  out.n_fine = (fi - 1) * (fj - 1);
  chains.clear();
  if (ci == 2 && cj == 2 && splits_out) {
    // The fine grid's border runs along the coarse face's four edges.
    auto f = [&](int i, int j) { return fine[i + fi * j]; };
    if (f(0, 0) != coarse[0] || f(fi - 1, 0) != coarse[1] || f(0, fj - 1) != coarse[2] ||
        f(fi - 1, fj - 1) != coarse[3])
      return false;
    std::vector<int> chain;
    auto take = [&](int a, int b) {
      if (chain.size() > 2) chains.push_back({{a, b}, chain});
      chain.clear();
    };
    for (int i = 0; i < fi; ++i) chain.push_back(f(i, 0));
    take(coarse[0], coarse[1]);
    for (int i = 0; i < fi; ++i) chain.push_back(f(i, fj - 1));
    take(coarse[2], coarse[3]);
    for (int j = 0; j < fj; ++j) chain.push_back(f(0, j));
    take(coarse[0], coarse[2]);
    for (int j = 0; j < fj; ++j) chain.push_back(f(fi - 1, j));
    take(coarse[1], coarse[3]);
  }
  return true;
}

// Hanging nodes of a coupling of faces: an edge of a side-0 face that no side-1 face has, with a
// side-1 node joined to both of its ends by side-1 edges.
void face_coupling_chains(const coupling_faces& cf, std::vector<std::pair<std::pair<int, int>, std::vector<int>>>& chains) {
  chains.clear();
  std::vector<std::pair<int, int>> fine_edges;
  std::vector<int> fine_nodes;
  for (int f = cf.n_coarse; f < cf.n_coarse + cf.n_fine; ++f) {
    const int n = cf.n_of(f);
    const int* v = cf.at(f);
    for (int i = 0; i < n; ++i) {
      fine_edges.push_back({std::min(v[i], v[(i + 1) % n]), std::max(v[i], v[(i + 1) % n])});
      fine_nodes.push_back(v[i]);
    }
  }
  std::sort(fine_edges.begin(), fine_edges.end());
  std::sort(fine_nodes.begin(), fine_nodes.end());
  fine_nodes.erase(std::unique(fine_nodes.begin(), fine_nodes.end()), fine_nodes.end());
  auto has = [&](int a, int b) {
    return std::binary_search(fine_edges.begin(), fine_edges.end(), std::make_pair(std::min(a, b), std::max(a, b)));
  };
  for (int f = 0; f < cf.n_coarse; ++f) {
    const int n = cf.n_of(f);
    const int* v = cf.at(f);
    for (int i = 0; i < n; ++i) {
      const int a = v[i], b = v[(i + 1) % n];
      if (has(a, b)) continue;
      for (int m : fine_nodes)
        if (m != a && m != b && has(a, m) && has(m, b)) {
          chains.push_back({{a, b}, {a, m, b}});
          break;
        }
    }
  }
}

// Whether the fine side's border is the coarse side's with hanging nodes in its edges: every
// coarse border edge a fine border edge or a chain of them through nodes of no coarse face, and no
// fine border edge left over.
bool boundaries_match(const coupling_faces& cf) {
  const auto coarse = border_edges(cf.nodes, 0, cf.n_coarse);
  const auto fine = border_edges(cf.nodes, cf.n_coarse, cf.n_coarse + cf.n_fine);
  std::vector<int> coarse_nodes(cf.nodes.begin(), cf.nodes.begin() + 4 * cf.n_coarse);
  std::sort(coarse_nodes.begin(), coarse_nodes.end());
  auto is_coarse = [&](int v) { return std::binary_search(coarse_nodes.begin(), coarse_nodes.end(), v); };
  auto neighbours = [&](int v, int* out) {
    int k = 0;
    for (const auto& [a, b] : fine) {
      if (a == v && k < 3) out[k++] = b;
      if (b == v && k < 3) out[k++] = a;
    }
    return k;
  };
  std::size_t used = 0;
  for (const auto& [a, b] : coarse) {
    if (std::binary_search(fine.begin(), fine.end(), std::make_pair(a, b))) {
      ++used;
      continue;
    }
    int first[3];
    const int k = neighbours(a, first);
    bool found = false;
    for (int i = 0; i < k && !found; ++i) {
      int prev = a, at = first[i];
      std::size_t steps = 1;
      while (!is_coarse(at) && steps <= fine.size()) {
        int next[3];
        if (neighbours(at, next) != 2) break;
        const int go = next[0] == prev ? next[1] : next[0];
        prev = at;
        at = go;
        ++steps;
      }
      if (at == b) {
        found = true;
        used += steps;
      }
    }
    if (!found) return false;
  }
  return used == fine.size();
}

class auditor {
 public:
  auditor(const mesh_view& v, const audit_options& o, mesh_audit& r) : view_(v), opt_(o), out_(r) {}
  void run();

 private:
  void walk_elements();
  void measure_cells(const std::vector<uint8_t>& cell_type, const std::vector<int>& cell_pid);
  void build_faces();
  void check_couplings();
  bool check_one_coupling(const coupling_faces& cf, long number);
  void check_shells();
  void finish_faces_and_nodes();

  const mesh_view& view_;
  const audit_options& opt_;
  mesh_audit& out_;
  audit_context ctx_;
  element_walk walk_;
  std::vector<uint8_t> node_use_;
  std::unique_ptr<face_table> faces_;
  std::vector<std::pair<int, int>> coupling_of_node_;  // (node, coupling) of every record, sorted
};

void auditor::walk_elements() {
  const long n_nodes = long(view_.nodes.size());
  out_.n_nodes = n_nodes;
  node_use_.assign(size_t(n_nodes), 0);
  // Per volume cell, for the measures taken after the walk: its type and family.
  std::vector<uint8_t> cell_type;
  std::vector<int> cell_pid;
  long position = 0;
  for (const mesh_view::section& s : view_.sections) {
    const int k = element_type_nodes(s.type);
    const int kind = element_corner_kind(s.type);
    const bool named_types = s.type >= 0 && s.type < N_ELEMENT_TYPES;
    for (long e = 0; e < s.size(); ++e, ++position) {
      if (named_types) ++out_.by_type[s.type];
      ++out_.n_elements;
      const int* v = s.nodes.data() + e * k;
      const int pid = s.family[size_t(e)];
      if (!view_.family(pid)) out_.unnamed_family.add(position, opt_.keep);
      bool in_range = k > 0;
      for (int i = 0; i < k && in_range; ++i) in_range = v[i] >= 0 && v[i] < n_nodes;
      if (!in_range) {
        out_.bad_element_nodes.add(position, opt_.keep);
        continue;
      }
      const int dim = element_type_dim(s.type);
      const uint8_t use = kind >= 0 && dim == 3 ? USED_BY_VOLUME : kind >= 0 && dim == 2 ? USED_BY_SHELL : USED_BY_OTHER;
      for (int i = 0; i < k; ++i) node_use_[size_t(v[i])] |= use;
      if (use == USED_BY_SHELL) {
        walk_.shells.push_back(position);
        walk_.shell_nodes.push_back(v);
        walk_.shell_sizes.push_back(uint8_t(kind == TRI_3 ? 3 : 4));
        ++out_.n_shells;
        continue;
      }
      if (use != USED_BY_VOLUME) continue;
      ++out_.n_volume;
      ctx_.cells.element.push_back(position);
      ctx_.cells.nodes.push_back(v);
      ctx_.cells.kind.push_back(uint8_t(kind));
      cell_type.push_back(uint8_t(named_types ? s.type : 0));
      cell_pid.push_back(pid);
    }
  }
  measure_cells(cell_type, cell_pid);
}

void auditor::measure_cells(const std::vector<uint8_t>& cell_type, const std::vector<int>& cell_pid) {
  // The exact corner tests and the volumes are the cost of the walk and depend on the cell alone:
  // they are taken on the workers into per-cell slots. The lists, the sums and the families'
  // order then follow the cells in order, so the audit reads the same at any thread count.
  enum : uint8_t { NON_POSITIVE = 1, COLLAPSED = 2 };
  const cell_list& cells = ctx_.cells;
  const long n = cells.size();
  std::vector<double> v6(static_cast<std::size_t>(n));
  std::vector<uint8_t> verdict(static_cast<std::size_t>(n));
  auto measure = [&](int first, int end) {
    for (int c = first; c < end; ++c) {
      const int* v = cells.nodes[size_t(c)];
      const int kind = cells.kind[size_t(c)];
      bool corners = true;
      const double six = cell_volume6(view_.nodes, v, kind, &corners);
      v6[size_t(c)] = six;
      verdict[size_t(c)] = !corners || !(six > 0) ? NON_POSITIVE : cell_collapsed(view_.nodes, v, kind, six) ? COLLAPSED : 0;
    }
  };
  enumerate_chunks(int(n), k_measure_chunk, std::max(1, opt_.threads), measure);
  std::unordered_map<int, size_t> family_at;
  int last_pid = 0;
  size_t last_at = size_t(-1);
  for (long c = 0; c < n; ++c) {
    const long position = cells.element[size_t(c)];
    if (verdict[size_t(c)] == NON_POSITIVE) {
      out_.non_positive.add(position, opt_.keep);
      ++out_.non_positive_by_type[cell_type[size_t(c)]];
    } else if (verdict[size_t(c)] == COLLAPSED) {
      out_.collapsed.add(position, opt_.keep);
    }
    const double volume = v6[size_t(c)] / 6;
    out_.volume += volume;
    const int pid = cell_pid[size_t(c)];
    if (last_at == size_t(-1) || pid != last_pid) {
      auto it = family_at.find(pid);
      if (it == family_at.end()) {
        it = family_at.emplace(pid, out_.family_volumes.size()).first;
        const char* name = view_.family(pid);
        out_.family_volumes.push_back({pid, name ? name : "", 0.0, 0});
      }
      last_pid = pid;
      last_at = it->second;
    }
    out_.family_volumes[last_at].volume += volume;
    ++out_.family_volumes[last_at].elements;
  }
  std::sort(out_.family_volumes.begin(), out_.family_volumes.end(),
            [](const family_volume& a, const family_volume& b) { return a.pid < b.pid; });
}

void auditor::build_faces() {
  const cell_list& cells = ctx_.cells;
  const long n_cells = cells.size();
  std::size_t uses = 0;
  for (long c = 0; c < n_cells; ++c) uses += size_t(faces_of(cells.kind[size_t(c)]).n);
  faces_ = std::make_unique<face_table>(cells, uses / 2 + 16, std::max(1, opt_.threads));
  ctx_.faces = faces_.get();
  // The faces of a block of cells are keyed and hashed on the workers, each cell's in its own
  // places; this thread then adds them in cell order as one at a time, so the table comes out the
  // same at any thread count. The table is far larger than the caches and every face's slot is a
  // miss: the slots of the faces a few cells ahead are asked for first, so the misses overlap.
  struct pending {
    face_key key;
    uint64_t hash;
    int sense;
  };
  constexpr int k_cell_faces = 6;
  constexpr long k_ahead = 8;
  std::vector<pending> block(size_t(k_face_block_cells) * k_cell_faces);
  const int threads = std::max(1, opt_.threads);
  int v[4] = {-1, -1, -1, -1};
  for (long c0 = 0; c0 < n_cells; c0 += k_face_block_cells) {
    const long c1 = std::min(n_cells, c0 + k_face_block_cells);
    auto make = [&](int first, int end) {
      int w[4] = {-1, -1, -1, -1};
      for (long c = c0 + first; c < c0 + end; ++c) {
        const int n_faces = faces_of(cells.kind[size_t(c)]).n;
        for (int f = 0; f < n_faces; ++f) {
          const int n = cells.face_nodes(c, f, w);
          const face_key key = make_key(w, n);
          block[size_t(c - c0) * k_cell_faces + size_t(f)] = {key, hash_key(key), cycle_sense(w, n)};
        }
      }
    };
    enumerate_chunks(int(c1 - c0), k_measure_chunk, threads, make);
    auto ask = [&](long c) {
      const int n_faces = faces_of(cells.kind[size_t(c)]).n;
      for (int f = 0; f < n_faces; ++f) faces_->prefetch(block[size_t(c - c0) * k_cell_faces + size_t(f)].hash);
    };
    for (long c = c0; c < std::min(c1, c0 + k_ahead); ++c) ask(c);
    for (long c = c0; c < c1; ++c) {
      if (c + k_ahead < c1) ask(c + k_ahead);
      const int n_faces = faces_of(cells.kind[size_t(c)]).n;
      for (int f = 0; f < n_faces; ++f) {
        const pending& p = block[size_t(c - c0) * k_cell_faces + size_t(f)];
        const int32_t use = int32_t(c * 8 + f);
        bool fresh = false;
        face_slot& s = faces_->at(faces_->add(p.key, p.hash, use, &fresh));
        if (fresh) continue;
        if (s.second < 0) {
          s.second = use;
          const int m = cells.face_nodes(use_cell(s.first), use_face(s.first), v);
          if (p.sense == cycle_sense(v, m)) out_.same_side_faces.add(cells.element[size_t(c)], opt_.keep);
        } else {
          if ((s.flags & FACE_EXTRA_MASK) == 0) out_.overshared_faces.add(cells.element[size_t(c)], opt_.keep);
          if ((s.flags & FACE_EXTRA_MASK) < FACE_EXTRA_MASK) ++s.flags;
        }
      }
    }
  }
}

// Checks one coupling's faces: each a face of exactly one volume element, the fine side facing the
// coarse one (outward areas cancelling), the fine side's border the coarse side's with hanging
// nodes, and no cell on both sides. Marks the faces' roles when it holds.
bool auditor::check_one_coupling(const coupling_faces& cf, long number) {
  const cell_list& cells = ctx_.cells;
  const std::vector<vec3>& p = view_.nodes;
  const int total = cf.n_coarse + cf.n_fine;
  if (cf.n_coarse <= 0 || cf.n_fine <= 0) return false;
  std::vector<long> slots(static_cast<std::size_t>(total));
  vec3 sum[2];
  double magnitude[2] = {0, 0};
  for (int f = 0; f < total; ++f) {
    const int n = cf.n_of(f);
    const long s = faces_->find(make_key(cf.at(f), n));
    if (s < 0) return false;
    const face_slot& slot = faces_->at(s);
    if (slot.second >= 0 || (slot.flags & (FACE_COARSE | FACE_FINE))) return false;
    slots[size_t(f)] = s;
    int w[4] = {-1, -1, -1, -1};
    const int m = cells.face_nodes(use_cell(slot.first), use_face(slot.first), w);
    const vec3 a = area_vector(p, w, m);
    const int side = f < cf.n_coarse ? 0 : 1;
    sum[side] += a;
    magnitude[side] += a.length();
  }
  // The fine side faces the coarse one (smoothing may warp both, so only roughly cancelling).
  const double area = magnitude[0];
  if (!(area > 0) || !(sum[0].dot(sum[1]) < 0)) return false;
  if ((sum[0] + sum[1]).length() > k_cover_tolerance * area) return false;
  if (!boundaries_match(cf)) return false;
  // The coarse side's cells are not among the fine side's.
  for (int f = 0; f < cf.n_coarse; ++f)
    for (int g = cf.n_coarse; g < total; ++g)
      if (use_cell(faces_->at(slots[size_t(f)]).first) == use_cell(faces_->at(slots[size_t(g)]).first)) return false;
  for (int f = 0; f < total; ++f) faces_->at(slots[size_t(f)]).flags |= f < cf.n_coarse ? FACE_COARSE : FACE_FINE;
  if (ctx_.coupled_node.empty()) ctx_.coupled_node.assign(view_.nodes.size(), 0);
  for (int f = 0; f < total; ++f)
    for (int i = 0; i < cf.n_of(f); ++i) ctx_.coupled_node[size_t(cf.at(f)[i])] = 1;
  // Each fine face's coarse cell: the coarse face whose box holds it (one coarse face: that one).
  for (int g = cf.n_coarse; g < total; ++g) {
    int best = 0;
    if (cf.n_coarse > 1) {
      vec3 c;
      for (int i = 0; i < cf.n_of(g); ++i) c += p[size_t(cf.at(g)[i])];
      c = c * (1.0 / cf.n_of(g));
      double best_d = 1e300;
      for (int f = 0; f < cf.n_coarse; ++f) {
        vec3 m;
        for (int i = 0; i < cf.n_of(f); ++i) m += p[size_t(cf.at(f)[i])];
        m = m * (1.0 / cf.n_of(f));
        if (c.dist2(m) < best_d) {
          best_d = c.dist2(m);
          best = f;
        }
      }
    }
    ctx_.fine_faces.push_back({slots[size_t(g)], use_cell(faces_->at(slots[size_t(best)]).first)});
  }
  (void)number;
  return true;
}

void auditor::check_couplings() {
  const long n_nodes = long(view_.nodes.size());
  auto in_range = [&](const int* v, std::size_t n, bool allow_triangles) {
    for (std::size_t i = 0; i < n; ++i) {
      if (v[i] >= 0 && v[i] < n_nodes) continue;
      if (allow_triangles && v[i] == -1 && i % 4 == 3) continue;
      return false;
    }
    return true;
  };
  coupling_faces cf;
  std::vector<std::pair<std::pair<int, int>, std::vector<int>>> chains;
  auto add_chains = [&]() {
    for (const auto& [edge, chain] : chains)
      for (std::size_t i = 1; i + 1 < chain.size(); ++i) ctx_.splits.put(chain[i - 1], edge.second, chain[i]);
  };
  long number = 0;
  const std::vector<int>& sc = view_.couplings;
  for (std::size_t at = 0; at + 4 <= sc.size(); ++number) {
    const int* rec = sc.data() + at;
    const long nc = long(rec[0]) * rec[1], nf = long(rec[2]) * rec[3];
    ++out_.n_couplings;
    if (rec[0] < 0 || rec[1] < 0 || rec[2] < 0 || rec[3] < 0 || at + 4 + size_t(nc + nf) > sc.size()) {
      out_.coupling_nodes.add(number, opt_.keep);
      break;
    }
    at += 4 + size_t(nc + nf);
    if (!in_range(rec + 4, size_t(nc + nf), false)) {
      out_.coupling_nodes.add(number, opt_.keep);
      continue;
    }
    for (long i = 0; i < nc + nf; ++i) coupling_of_node_.push_back({rec[4 + i], int(number)});
    if (rec[0] < 2 || rec[1] < 2 || rec[2] < 2 || rec[3] < 2 || !grid_faces(rec, cf, &ctx_.splits, chains) ||
        !check_one_coupling(cf, number)) {
      out_.stale_couplings.add(number, opt_.keep);
      continue;
    }
    add_chains();
  }
  const std::vector<int>& uc = view_.unstruct_couplings;
  for (std::size_t at = 0; at + 2 <= uc.size(); ++number) {
    const int n0 = uc[at], n1 = uc[at + 1];
    ++out_.n_unstruct_couplings;
    if (n0 < 0 || n1 < 0 || at + 2 + 4 * size_t(n0 + n1) > uc.size()) {
      out_.coupling_nodes.add(number, opt_.keep);
      break;
    }
    const int* slots = uc.data() + at + 2;
    at += 2 + 4 * size_t(n0 + n1);
    if (!in_range(slots, 4 * size_t(n0 + n1), true)) {
      out_.coupling_nodes.add(number, opt_.keep);
      continue;
    }
    for (int i = 0; i < 4 * (n0 + n1); ++i)
      if (slots[i] >= 0) coupling_of_node_.push_back({slots[i], int(number)});
    cf.nodes.assign(slots, slots + 4 * (n0 + n1));
    cf.n_coarse = n0;
    cf.n_fine = n1;
    if (!check_one_coupling(cf, number)) {
      out_.stale_couplings.add(number, opt_.keep);
      continue;
    }
    face_coupling_chains(cf, chains);
    add_chains();
  }
  std::sort(ctx_.fine_faces.begin(), ctx_.fine_faces.end(),
            [](const fine_face& a, const fine_face& b) { return a.slot < b.slot; });
  std::sort(coupling_of_node_.begin(), coupling_of_node_.end());
  coupling_of_node_.erase(std::unique(coupling_of_node_.begin(), coupling_of_node_.end()), coupling_of_node_.end());
}

void auditor::check_shells() {
  const bool volume_mesh = ctx_.cells.size() > 0;
  for (std::size_t i = 0; i < walk_.shells.size(); ++i) {
    if (!volume_mesh) break;
    const long s = faces_->find(make_key(walk_.shell_nodes[i], walk_.shell_sizes[i]));
    if (s < 0) {
      out_.orphan_shells.add(walk_.shells[i], opt_.keep);
      continue;
    }
    face_slot& slot = faces_->at(s);
    slot.flags |= FACE_SHELL;
    // A wall's normal is read as the boundary's outward side: it leaves the one element it closes.
    if (slot.second < 0) {
      int w[4] = {-1, -1, -1, -1};
      const int m = ctx_.cells.face_nodes(use_cell(slot.first), use_face(slot.first), w);
      if (cycle_sense(walk_.shell_nodes[i], walk_.shell_sizes[i]) != cycle_sense(w, m))
        out_.inward_shells.add(walk_.shells[i], opt_.keep);
    }
  }
  out_.outward_checked = opt_.outward;
}

void auditor::finish_faces_and_nodes() {
  // The faces on one element, in table order: each chunk of slots gathers its own on the workers,
  // the chunks then joined in order.
  constexpr int k_slot_chunk = 1 << 14;
  const int n_slots = int(faces_->capacity());
  const int n_chunks = chunk_count(n_slots, k_slot_chunk);
  std::vector<std::vector<int32_t>> boundary_in(static_cast<std::size_t>(n_chunks));
  std::vector<std::vector<int32_t>> open_in(static_cast<std::size_t>(n_chunks));
  auto gather = [&](int first, int end) {
    std::vector<int32_t>& boundary = boundary_in[size_t(first / k_slot_chunk)];
    std::vector<int32_t>& unclosed = open_in[size_t(first / k_slot_chunk)];
    for (int i = first; i < end; ++i) {
      const face_slot& s = faces_->at(long(i));
      if (s.tag == 0 || s.second >= 0) continue;
      boundary.push_back(s.first);
      if (s.flags & (FACE_SHELL | FACE_COARSE | FACE_FINE)) continue;
      unclosed.push_back(s.first);
    }
  };
  enumerate_chunks(n_slots, k_slot_chunk, std::max(1, opt_.threads), gather);
  std::vector<int32_t> open;
  std::size_t n_boundary = 0, n_open = 0;
  for (int k = 0; k < n_chunks; ++k) {
    n_boundary += boundary_in[size_t(k)].size();
    n_open += open_in[size_t(k)].size();
  }
  ctx_.boundary_uses.reserve(n_boundary);
  open.reserve(n_open);
  for (int k = 0; k < n_chunks; ++k) {
    ctx_.boundary_uses.insert(ctx_.boundary_uses.end(), boundary_in[size_t(k)].begin(), boundary_in[size_t(k)].end());
    open.insert(open.end(), open_in[size_t(k)].begin(), open_in[size_t(k)].end());
  }
  std::vector<std::vector<int32_t>>().swap(boundary_in);
  std::vector<std::vector<int32_t>>().swap(open_in);
  const std::vector<bool> hanging = hanging_faces(view_.nodes, ctx_.cells, open);
  auto named = [&](int node, int coupling) {
    return std::binary_search(coupling_of_node_.begin(), coupling_of_node_.end(), std::make_pair(node, coupling));
  };
  for (std::size_t i = 0; i < open.size(); ++i) {
    const long element = ctx_.cells.element[size_t(use_cell(open[i]))];
    (hanging[i] ? out_.hanging_faces : out_.open_faces).add(element, opt_.keep);
    if (hanging[i] || coupling_of_node_.empty()) continue;
    // Open although one coupling record names all its nodes: that coupling is stale or left out.
    int v[4] = {-1, -1, -1, -1};
    const int n = ctx_.cells.face_nodes(use_cell(open[i]), use_face(open[i]), v);
    auto it = std::lower_bound(coupling_of_node_.begin(), coupling_of_node_.end(), std::make_pair(v[0], -1));
    for (; it != coupling_of_node_.end() && it->first == v[0]; ++it) {
      bool all = true;
      for (int k = 1; k < n && all; ++k) all = named(v[k], it->second);
      if (all) {
        out_.open_on_couplings.add(element, opt_.keep);
        break;
      }
    }
  }
  const uint8_t top = ctx_.cells.size() > 0 ? USED_BY_VOLUME : out_.n_shells > 0 ? USED_BY_SHELL : USED_BY_OTHER;
  for (std::size_t i = 0; i < node_use_.size(); ++i)
    if (!(node_use_[i] & top)) out_.unused_nodes.add(long(i), opt_.keep);
}

void auditor::run() {
  walk_elements();
  build_faces();
  check_couplings();
  check_shells();
  finish_faces_and_nodes();
  find_coincident_faces(view_, ctx_, opt_, out_);
  check_face_pyramids(view_, ctx_, opt_, out_);
  if (opt_.envelope) audit_envelope(view_, walk_.shells, walk_.shell_nodes, walk_.shell_sizes, opt_, out_);
  if (opt_.quality && ctx_.cells.size() > 0) measure_quality(view_, ctx_, opt_, out_);
}

}  // namespace

mesh_audit audit_mesh(const mesh_view& view, const audit_options& options) {
  mesh_audit out;
  auditor a(view, options, out);
  a.run();
  return out;
}

}  // namespace gridbrick
