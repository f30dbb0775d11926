// Triangulated surfaces: the record, its unstruct_mesh section (reader and writer), building
// surfaces from triangle lists, reading triangles from domain files, duplicate and planarity.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/curve.h"
#include "geometry/data_supply.h"
#include "geometry/domain_file_curves.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/tri_point_index.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

#include "mesh/domain_file.h"
#include "mesh/element_type.h"

namespace gridbrick {

// ---- the record ----------------------------------------------------------------------------

void drop_feature_curve(unstruct_surface* s) {
  // Deleting a null pointer does nothing, and the pointer is cleared afterwards, so this may be
  // called repeatedly or on a surface without a feature curve.
  delete s->feature_curve;
  s->feature_curve = nullptr;
}

// The root node is a member of the record, so its owner is set here before any triangles arrive.
unstruct_surface::unstruct_surface() : surface_record(UNSTRUCT_SURFACE_TYPE) {
  root.owner = this;
  tri_flags &= ~1;
}

// The record owns its arrays. The root is a member, so its two children go through
// delete_sub_surface while its own arrays are released one by one.
unstruct_surface::~unstruct_surface() {
  drop_feature_curve(this);
  unstruct_surface_drop_point_index(this);
  proj_free(pnts);
  pnts = nullptr;
  npnts = 0;
  proj_free(triangle_pids);
  triangle_pids = nullptr;
  proj_free(point_numbers);
  point_numbers = nullptr;
  for (int c = 0; c < 2; ++c) {
    sub_surface* child = root.subsurfs[c];
    // The link is cut before the child is deleted, so the root never points at a freed node.
    root.subsurfs[c] = nullptr;
    if (child) delete_sub_surface(child);
  }
  proj_free(root.tris);
  root.tris = nullptr;
  root.n_triangles = 0;
  proj_free(root.triangle_sizes);
  root.triangle_sizes = nullptr;
  // These two arrays go back through std::free, unlike the proj_free arrays around them; keep each
  // release matched to its allocator.
  std::free(root.items);
  std::free(root.index_array);
  root.items = root.index_array = nullptr;
  planar = -1;
  tri_flags &= ~1;
}

// Frees the nodes below the root but leaves the root's own triangles and box in place. Without a
// built tree it returns at once and the model's surface tree stays valid.
void unstruct_surface_free_trees(unstruct_surface* s) {
  if (!s->tree_built) return;
  s->tree_built = 0;
  for (int c = 0; c < 2; ++c) {
    sub_surface* child = s->root.subsurfs[c];
    s->root.subsurfs[c] = nullptr;
    if (child) delete_sub_surface(child);
  }
  pj_invalidate_surface_tree();
}

// Takes ownership of tris, which must come from proj_malloc. Everything derived from the old
// triangles goes: sizes, pids, point index and tree. A caller with pids must therefore set them
// after this call, and the box is left for the caller to update.
void unstruct_surface_set_triangles(unstruct_surface* s, int n, int* tris) {
  // Passing the array the surface already holds is allowed; it is then kept instead of being freed
  // under the new pointer.
  if (s->root.tris && s->root.tris != tris) proj_free(s->root.tris);
  proj_free(s->root.triangle_sizes);
  s->root.triangle_sizes = nullptr;
  proj_free(s->triangle_pids);
  s->triangle_pids = nullptr;
  s->root.tris = tris;
  s->root.n_triangles = n;
  s->root.owner = s;
  unstruct_surface_drop_point_index(s);
  unstruct_surface_free_trees(s);
}

void unstruct_surface_set_box(unstruct_surface* s, const float* min, const float* max) {
  for (int k = 0; k < 3; ++k) {
    s->root.box_min[k] = min[k];
    s->root.box_max[k] = max[k];
  }
}

// Without points the box stays inverted, with min at FLT_MAX and max at -FLT_MAX. A NaN coordinate
// fails both comparisons and leaves the box unchanged.
static void points_box(int n, const float* p, float* min, float* max) {
  for (int k = 0; k < 3; ++k) {
    min[k] = FLT_MAX;
    max[k] = -FLT_MAX;
  }
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = p[3 * i + k];
      if (v < min[k]) min[k] = v;
      if (v > max[k]) max[k] = v;
    }
}

namespace {

// The flatness answers are kept per angle limit in one word: the coarse answer in the units
// (0 unknown, 1 not flat, 2 flat), the fine one in the threes; -1 knows neither.
int planar_answer(int word, int coarse) {
  // Word 5 is 2 + 3 * 1: the coarse answer is 5 % 3 = 2, flat, and the fine one is 5 / 3 = 1, not
  // flat.
  const int w = word < 0 ? 0 : word;
  return coarse ? w % 3 : (w / 3) % 3;
}
// Replaces one answer and carries the other over. From -1, storing a coarse "flat" gives 2;
// storing a fine "not flat" next gives 2 + 3 * 1 = 5.
int planar_store(int word, int coarse, int flat) {
  const int w = word < 0 ? 0 : word;
  const int c = coarse ? (flat ? 2 : 1) : w % 3, f = coarse ? (w / 3) % 3 : (flat ? 2 : 1);
  return c + 3 * f;
}

// Compares each triangle's unit normal with that of the first usable triangle, within 3 degrees
// for coarse and 0.1 for fine. Only directions count: parallel triangles at different heights
// pass, while one wound the opposite way has a dot product near -1 and fails. Two triangles may
// differ from each other by more than the limit if both are within it of the first.
int measure_planar(unstruct_surface* s, int coarse) {
  if (s->npnts == 0 || s->root.n_triangles == 0) return 0;
  double tol = (coarse ? 3.0 : 0.1) * 3.14159265358979323846 / 180.0;
  float cos_tol = static_cast<float>(std::cos(tol));
  float ref[3] = {0, 0, 0};
  bool have_ref = false;
  for (int i = 0; i < s->root.n_triangles; ++i) {
    const int* t = s->root.tris + 3 * i;
    // A negative first index marks an entry that is passed over, which also keeps it from being
    // used as an offset into pnts.
    if (t[0] < 0) continue;
    const float* p0 = s->pnts + 3 * t[0];
    const float* p1 = s->pnts + 3 * t[1];
    const float* p2 = s->pnts + 3 * t[2];
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      // The differences are taken in double, so that small triangles far from the origin lose less
      // precision in the cross product.
      a[k] = double(p1[k]) - p0[k];
      b[k] = double(p2[k]) - p0[k];
    }
    float n[3] = {static_cast<float>(a[1] * b[2] - a[2] * b[1]), static_cast<float>(a[2] * b[0] - a[0] * b[2]),
                  static_cast<float>(a[0] * b[1] - a[1] * b[0])};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as a negated comparison so that a NaN length is skipped too, along with zero-area
    // triangles whose normal could not be normalized.
    if (!(len >= FLT_MIN)) continue;
    for (float& v : n) v /= len;
    if (!have_ref) {
      for (int k = 0; k < 3; ++k) ref[k] = n[k];
      have_ref = true;
      continue;
    }
    if (n[0] * ref[0] + n[1] * ref[1] + n[2] * ref[2] < cos_tol) return 0;
  }
  return 1;
}

}  // namespace

int unstruct_surface_is_planar(unstruct_surface* s, int coarse) {
  // Stored answers are 1 and 2 and the result is 0 or 1, hence the subtraction; 0 means unknown
  // and falls through to measuring.
  if (const int known = planar_answer(s->planar, coarse)) return known - 1;
  const int flat = measure_planar(s, coarse);
  // An empty surface is not flat, and may get triangles later: that answer is not kept.
  if (s->npnts > 0 && s->root.n_triangles > 0) s->planar = planar_store(s->planar, coarse, flat);
  return flat;
}

// Makes a deep copy: points, triangles and pids get their own storage, so either surface can be
// freed first. The copy is not entered in the model here; the caller receives it as a bare record.
unstruct_surface* unstruct_surface_duplicate(const unstruct_surface* s, const char* new_name) {
  unstruct_surface* d = proj_make<unstruct_surface>();
  d->family = s->family;
  // Only the lowest flag bit is taken from the source; the other bits keep the values the new
  // record was made with.
  d->flags = (d->flags & ~1u) | (s->flags & 1u);
  d->set_max_size(s->tetra_size);
  d->min = s->min;
  d->dev = s->dev;
  d->width = s->width;
  d->size_ratio = s->size_ratio;
  d->height_ratio = s->height_ratio;
  d->height_ratio1 = s->height_ratio1;
  d->height_ratio2 = s->height_ratio2;
  d->height = s->height;
  d->height1 = s->height1;
  d->height2 = s->height2;
  d->nlayers = s->nlayers;
  d->nlayers1 = s->nlayers1;
  d->nlayers2 = s->nlayers2;
  d->level = s->level;
  d->number = s->number;
  d->dscell_id = s->dscell_id;
  if (new_name) {
    char valid[1000];
    // Starts empty so that the given name is used as it stands when pj_valid_name leaves no
    // replacement here.
    valid[0] = 0;
    (void)pj_valid_name(2, new_name, valid);
    d->name = proj_strdup(valid[0] ? valid : new_name);
  }
  d->npnts = s->npnts;
  d->pnts = static_cast<float*>(proj_malloc(sizeof(float) * 3 * static_cast<uint64_t>(s->npnts)));
  if (s->npnts) std::memcpy(d->pnts, s->pnts, sizeof(float) * 3 * static_cast<size_t>(s->npnts));
  int n = s->root.n_triangles;
  int* tris = static_cast<int*>(proj_malloc(sizeof(int) * 3 * static_cast<uint64_t>(n)));
  if (n) std::memcpy(tris, s->root.tris, sizeof(int) * 3 * static_cast<size_t>(n));
  unstruct_surface_set_triangles(d, n, tris);
  // Copied only after unstruct_surface_set_triangles, which frees and clears triangle_pids.
  if (s->triangle_pids) {
    d->triangle_pids = static_cast<int*>(proj_malloc(sizeof(int) * static_cast<uint64_t>(n)));
    if (n) std::memcpy(d->triangle_pids, s->triangle_pids, sizeof(int) * static_cast<size_t>(n));
  }
  float mn[3], mx[3];
  points_box(d->npnts, d->pnts, mn, mx);
  unstruct_surface_set_box(d, mn, mx);
  d->tri_flags = (d->tri_flags & ~1) | (s->tri_flags & 1);
  d->is_copy = 1;
  return d;
}

int unstruct_surface_write(const unstruct_surface* s, FILE* f, int version) {
  // Both counts precede the data because the reader needs them to know where the points end and
  // the triangles begin. Triangle indices are written zero-based, as they are held.
  std::fprintf(f, "unstruct_mesh n_points %d n_triangles %d", s->npnts, s->root.n_triangles);
  if (version > 100 && version < 120) {
    // Old versions carried the mesh type and method on this line; the tables have no names yet.
    if (s->mesh_type != -1) std::fprintf(f, " mesh_type %d", s->mesh_type);
    if (s->mesh_method != -1) std::fprintf(f, " mesh_method %d", s->mesh_method);
  }
  std::fputc('\n', f);
  for (int i = 0; i < s->npnts; ++i)
    std::fprintf(f, "%.8g %.8g %.8g\n", double(s->pnts[3 * i]), double(s->pnts[3 * i + 1]),
                 double(s->pnts[3 * i + 2]));
  for (int i = 0; i < s->root.n_triangles; ++i)
    std::fprintf(f, "%d %d %d\n", s->root.tris[3 * i], s->root.tris[3 * i + 1], s->root.tris[3 * i + 2]);
  return 0;
}

// ---- building surfaces from triangle lists -------------------------------------------------

namespace {

// Open-addressing table of triangle indices keyed by the sorted point triple.
class triangle_set {
 public:
  // The capacity is a power of two, so the mask can replace a modulo, and at least twice n, so the
  // table is at most half full. For n = 100 it doubles from 16 to 256.
  explicit triangle_set(int n) {
    size_t cap = 16;
    while (cap < static_cast<size_t>(n) * 2) cap <<= 1;
    slots_.assign(cap, -1);
    mask_ = cap - 1;
  }
  // Index of an earlier triangle with the same point set, or -1 after entering i.
  int find_or_insert(const int* tris, int i) {
    int a[3];
    sorted(tris + 3 * i, a);
    // The hash uses the sorted triple, so (5, 2, 9) and (9, 5, 2) start at the same slot whatever
    // their winding.
    uint32_t h = static_cast<uint32_t>(a[0] + a[1] + a[2]) * 0x9e3779b7u;
    h ^= static_cast<uint32_t>(a[0]) * 0x85ebca6bu ^ static_cast<uint32_t>(a[2]) * 0xc2b2ae35u;
    size_t pos = h & mask_;
    // Linear probing ends because there is always a free slot.
    for (;;) {
      int j = slots_[pos];
      if (j < 0) {
        slots_[pos] = i;
        return -1;
      }
      int b[3];
      // Slots hold only indices, so the points are read from tris again. A triangle that has been
      // entered must not move or change while the table is in use.
      sorted(tris + 3 * j, b);
      if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) return j;
      pos = (pos + 1) & mask_;
    }
  }

 private:
  static void sorted(const int* t, int* o) {
    o[0] = t[0];
    o[1] = t[1];
    o[2] = t[2];
    if (o[0] > o[1]) std::swap(o[0], o[1]);
    if (o[1] > o[2]) std::swap(o[1], o[2]);
    if (o[0] > o[1]) std::swap(o[0], o[1]);
  }
  std::vector<int> slots_;
  size_t mask_;
};

// Builds a surface holding only the points its triangles use, numbered by first use. Members (7,
// 3, 9) and (3, 9, 12) become (0, 1, 2) and (1, 2, 3), with point_numbers 7, 3, 9, 12 leading back
// to the input. The input arrays are only read, so several groups can be cut from them.
unstruct_surface* surface_from_group(const int* tris, const std::vector<int>& members, int npnts, const float* pnts) {
  std::vector<int> map(static_cast<size_t>(npnts), -1);
  std::vector<int> used;
  for (int t : members)
    for (int k = 0; k < 3; ++k) {
      int v = tris[3 * t + k];
      if (map[v] < 0) {
        map[v] = static_cast<int>(used.size());
        used.push_back(v);
      }
    }
  unstruct_surface* s = proj_make<unstruct_surface>();
  s->npnts = static_cast<int>(used.size());
  s->pnts = static_cast<float*>(proj_malloc(sizeof(float) * 3 * used.size()));
  s->point_numbers = static_cast<int*>(proj_malloc(sizeof(int) * used.size()));
  for (size_t i = 0; i < used.size(); ++i) {
    std::memcpy(s->pnts + 3 * i, pnts + 3 * static_cast<size_t>(used[i]), 3 * sizeof(float));
    s->point_numbers[i] = used[i];
  }
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * 3 * members.size()));
  for (size_t i = 0; i < members.size(); ++i)
    for (int k = 0; k < 3; ++k) t[3 * i + k] = map[tris[3 * static_cast<size_t>(members[i]) + k]];
  unstruct_surface_set_triangles(s, static_cast<int>(members.size()), t);
  float mn[3], mx[3];
  points_box(s->npnts, s->pnts, mn, mx);
  unstruct_surface_set_box(s, mn, mx);
  return s;
}

}  // namespace

// Takes over tris, pnts and pids, which must come from proj_malloc; on return each is freed or
// belongs to a surface, so the caller must not touch them again. A pid of -1 gives one surface of
// everything, a pid of 0 or more selects that pid alone, and a lower value gives one surface per
// pid. pids may be null.
int make_unstruct_surfaces(int ntri, int* tris, int npnts, float* pnts, int* pids, int pid,
                           unstruct_surface** out, int max_out) {
  // Drop degenerate triangles, keeping the order of the others with their pids.
  int n = 0;
  for (int i = 0; i < ntri; ++i) {
    const int* t = tris + 3 * i;
    for (int k = 0; k < 3; ++k) GB_ASSERT(t[k] >= 0 && t[k] < npnts);
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    // Compacts in place: n never runs ahead of i, so no unread triangle is overwritten. If
    // triangle 1 of three is degenerate, triangle 2 moves to place 1.
    if (n != i) {
      std::memcpy(tris + 3 * n, t, 3 * sizeof(int));
      if (pids) pids[n] = pids[i];
    }
    ++n;
  }
  // Duplicates: the last triangle moves into the place of a removed one and is examined next.
  {
    triangle_set seen(n);
    int i = 0;
    while (i < n) {
      if (seen.find_or_insert(tris, i) >= 0) {
        // With four triangles where 1 repeats 0, triangle 3 moves to place 1, n becomes 3 and i
        // stays 1. The overwritten triangle was never entered in the table, so no slot refers to
        // it.
        --n;
        if (i != n) {
          std::memcpy(tris + 3 * i, tris + 3 * n, 3 * sizeof(int));
          if (pids) pids[i] = pids[n];
        }
        continue;
      }
      ++i;
    }
  }
  // The arrays are handed over whole here: all points stay, even unused ones, and keep their
  // numbers.
  if (pid == -1) {
    if (max_out < 1) {
      proj_free(tris);
      proj_free(pnts);
      proj_free(pids);
      return 0;
    }
    unstruct_surface* s = proj_make<unstruct_surface>();
    float mn[3], mx[3];
    points_box(npnts, pnts, mn, mx);
    s->npnts = npnts;
    s->pnts = pnts;
    unstruct_surface_set_triangles(s, n, tris);
    // Set after the triangles, since unstruct_surface_set_triangles would free it. After removals
    // the array may be longer than n; only the first n entries belong to triangles.
    s->triangle_pids = pids;
    unstruct_surface_set_box(s, mn, mx);
    out[0] = s;
    return 1;
  }
  // Group by pid in the order of first appearance.
  std::vector<int> group_pids;
  std::vector<std::vector<int>> groups;
  for (int i = 0; i < n; ++i) {
    // Without pids all triangles fall into group 0.
    int p = pids ? pids[i] : 0;
    if (pid >= 0 && p != pid) continue;
    size_t g = 0;
    while (g < group_pids.size() && group_pids[g] != p) ++g;
    if (g == group_pids.size()) {
      group_pids.push_back(p);
      groups.emplace_back();
    }
    groups[g].push_back(i);
  }
  int made = 0;
  // Groups beyond max_out get no surface, so a caller wanting all of them must provide room for
  // one per distinct pid.
  for (size_t g = 0; g < groups.size() && made < max_out; ++g) {
    unstruct_surface* s = surface_from_group(tris, groups[g], npnts, pnts);
    GB_ASSERT(s->npnts || s->n_tris() == 0);
    // A negative pid is stored as family 0.
    s->set_family(group_pids[g] > 0 ? group_pids[g] : 0);
    out[made++] = s;
  }
  // Each surface made above copied what it needed, so the inputs can go.
  proj_free(tris);
  proj_free(pnts);
  proj_free(pids);
  return made;
}

// ---- the unstruct_mesh section ---------------------------------------------------------------

int read_unstruct_mesh(DataSupply* supply, int n, int m, const char* name, int define, int* error, int id,
                       printer_fn printer) {
  if (!printer) printer = myprintf;
  *error = 0;
  // Keeps 3 * i + k within int for every point and triangle: the largest count allowed, 715827882,
  // gives 2147483646 values.
  if (n < 0 || m < 0 || n > INT_MAX / 3 || m > INT_MAX / 3) {
    printer("point or triangle count out of range in surface %s\n", name ? name : "");
    *error = 1;
    return -1;
  }
  // Storage grows with what the file really holds, so a huge count in a short file costs nothing.
  std::vector<float> pts;
  if (define) pts.reserve(static_cast<size_t>(n < (1 << 20) ? n : (1 << 20)) * 3);
  for (int i = 0; i < n; ++i) {
    float xyz[3];
    // The values are read even with define off, so that the supply ends up behind the section.
    if (supply->read_float(&xyz[0]) || supply->read_float(&xyz[1]) || supply->read_float(&xyz[2])) {
      printer("error scanning point coordinates of surface %s\n", name ? name : "");
      *error = 1;
      return -1;
    }
    if (define) pts.insert(pts.end(), xyz, xyz + 3);
  }
  std::vector<int> tris;
  if (define) tris.reserve(static_cast<size_t>(m < (1 << 20) ? m : (1 << 20)) * 3);
  int range_errors = 0;
  for (int i = 0; i < m; ++i) {
    int v[3];
    if (supply->read_int(&v[0]) || supply->read_int(&v[1]) || supply->read_int(&v[2])) {
      printer("error scanning triangle indices\n");
      *error = 1;
      return -1;
    }
    if (!define) continue;
    bool bad = false;
    for (int k = 0; k < 3; ++k) {
      // 64 bits let the most negative int be negated without overflow.
      int64_t x = v[k];
      if (x < 0) x = -x - 2;  // -2 is point 0, -3 point 1; -1 stays out of range
      if (x < 0 || x >= n) {
        // Counts bad indices, not triangles: three are reported in full, the fourth prints the
        // dots and later ones are silent.
        if (range_errors < 3)
          printer("point number %d is out of range 0 to %d\n", v[k], n - 1);
        else if (range_errors == 3)
          printer("...\n");
        ++range_errors;
        bad = true;
      }
      v[k] = static_cast<int>(x);
    }
    if (bad) {
      // A dropped triangle is counted but does not set *error; the surface is made from the rest.
      ++geodef_read_drops().triangles_dropped;
      continue;
    }
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
      printer("degenerate triangle in definition of surface %s\n", name ? name : "");
      ++geodef_read_drops().triangles_dropped;
      continue;
    }
    tris.insert(tris.end(), v, v + 3);
  }
  // Also -1, but with *error still 0, which tells a skipped definition from a failed read.
  if (!define) return -1;
  // Copied out of the vectors because the surface releases its arrays with proj_free.
  float* p = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
  if (!pts.empty()) std::memcpy(p, pts.data(), sizeof(float) * pts.size());
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
  if (!tris.empty()) std::memcpy(t, tris.data(), sizeof(int) * tris.size());
  unstruct_surface* made[1] = {nullptr};
  int count = make_unstruct_surfaces(static_cast<int>(tris.size() / 3), t, n, p, nullptr, -1, made, 1);
  if (count == 0) {
    printer("no surface defined\n");
    *error = 1;
    return -1;
  }
  int slot = pj_add_surface(made[0], name ? name : "surface", id, 0);
  // A surface the model did not accept still belongs to this function and is deleted here.
  if (slot < 0) delete_surface_record(made[0]);
  return slot;
}

void read_unstruct_domain_file(const char* path, int pid, const char* family_name_arg, int* out_id, int* out_count,
                               const char* surface_name, int define, printer_fn printer) {
  if (!printer) printer = myprintf;
  *out_id = -1;
  *out_count = 0;
  if (!define) return;
  if (!path) path = "";
  df_handle h = open_model_domain_file(path);
  // The library's text names the file in most cases; the path is added where it does not.
  auto report = [&](const char* text) {
    printer("domain error: %s\n", text);
    if (!std::strstr(text, path)) printer("while reading the surface %s from %s\n", surface_name ? surface_name : "", path);
  };
  auto fail = [&]() {
    // The error text is fetched before the handle is closed, so that it is the one of the call
    // that failed.
    report(df_last_error());
    if (h >= 0) (void)df_close(h);
    *out_id = -1;
    *out_count = 0;
  };
  if (h < 0) return fail();
  int nnodes = df_first_element(h);
  if (nnodes < 0) return fail();
  if (family_name_arg) {
    int fp = df_family_pid(h, family_name_arg);
    // The outputs still hold -1 and 0 here, so only the handle needs closing.
    if (fp < 0) {
      printer("cannot find family %s in domain file %s\n", family_name_arg, path);
      (void)df_close(h);
      return;
    }
    // A family name takes precedence over the pid argument.
    pid = fp;
  }
  std::vector<double> xyz(3 * static_cast<size_t>(nnodes));
  if (nnodes > 0 && df_read_nodes(h, 0, nnodes, xyz.data()) != 0) return fail();
  int nsec = df_n_sections(h);
  if (nsec < 0) return fail();
  std::vector<int> tris, pids;
  // The first pass only counts, in 64 bits, so that the limit is checked before storage is
  // reserved. A QUAD_4 section from 10 to 14 has 5 elements and adds 10.
  int64_t ntri = 0;
  for (int s = 0; s < nsec; ++s) {
    int first = 0, last = 0, type = 0;
    if (df_get_section(h, s, &first, &last, &type) != 0) return fail();
    if (last < first) continue;
    int64_t count = int64_t(last) - first + 1;
    if (type == TRI_3) ntri += count;
    if (type == QUAD_4) ntri += 2 * count;
  }
  char text[600];
  if (ntri == 0) {
    printer("no triangles found\n");
    std::snprintf(text, sizeof text, "%.500s holds no TRI_3 or QUAD_4 elements", path);
    report(text);
    (void)df_close(h);
    return;
  }
  if (ntri > INT_MAX / 3) {
    std::snprintf(text, sizeof text, "%.500s: %lld triangles are too many for one surface", path,
                  static_cast<long long>(ntri));
    report(text);
    (void)df_close(h);
    return;
  }
  tris.reserve(static_cast<size_t>(3 * ntri));
  pids.reserve(static_cast<size_t>(ntri));
  // Room for the largest element record, so that a wrongly typed element cannot overrun it.
  int el[64];
  for (int s = 0; s < nsec; ++s) {
    int first = 0, last = 0, type = 0;
    if (df_get_section(h, s, &first, &last, &type) != 0) return fail();
    if (type != TRI_3 && type != QUAD_4) continue;
    for (int e = first; e <= last; ++e) {
      int got = df_read_element_block(h, e, 1, el);
      if (got < 0) return fail();
      if (got != type) {
        std::snprintf(text, sizeof text, "%.500s: element %d is of type %d, not that of its section (%d)", path, e,
                      got, type);
        report(text);
        (void)df_close(h);
        return;
      }
      for (int k = 1; k <= (type == TRI_3 ? 3 : 4); ++k) {
        // Checked before the nodes are stored, because make_unstruct_surfaces asserts the range
        // instead of reporting it.
        if (el[k] < 0 || el[k] >= nnodes) {
          std::snprintf(text, sizeof text, "%.500s: element %d names node %d outside 0 to %d", path, e, el[k],
                        nnodes - 1);
          report(text);
          (void)df_close(h);
          return;
        }
      }
      // Both halves of a quadrilateral wind the same way: (a, b, c) and (a, c, d).
      tris.insert(tris.end(), {el[1], el[2], el[3]});
      pids.push_back(el[0]);
      if (type == QUAD_4) {
        tris.insert(tris.end(), {el[1], el[3], el[4]});
        // The second half repeats the pid, keeping one pid per triangle.
        pids.push_back(el[0]);
      }
    }
  }
  int closed = df_close(h);
  // Marks the handle as closed, so that fail() does not close it a second time.
  h = -1;
  if (closed != 0) return fail();
  float* p = static_cast<float*>(proj_malloc(sizeof(float) * xyz.size()));
  for (size_t i = 0; i < xyz.size(); ++i) p[i] = static_cast<float>(xyz[i]);
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
  std::memcpy(t, tris.data(), sizeof(int) * tris.size());
  int* pp = static_cast<int*>(proj_malloc(sizeof(int) * pids.size()));
  std::memcpy(pp, pids.data(), sizeof(int) * pids.size());
  // There can be no more groups than triangles, so this leaves room for a surface per pid.
  int maxs = static_cast<int>(pids.size()) + 1;
  std::vector<unstruct_surface*> made(static_cast<size_t>(maxs), nullptr);
  int count = make_unstruct_surfaces(static_cast<int>(pids.size()), t, nnodes, p, pp, pid, made.data(), maxs);
  for (int i = 0; i < count; ++i) {
    GB_ASSERT(made[i]->n_tris() == 0 || made[i]->npnts);
    char nm[1000];
    // The cut at 980 characters leaves room for the dot, the number and the terminator, so the
    // suffixes that tell the surfaces apart survive a long name.
    std::snprintf(nm, sizeof nm, "%.*s.%d", 980, surface_name ? surface_name : "", i);
    int slot = pj_add_surface(made[i], nm, -1, 0);
    // Only the first surface's slot is returned; the count tells how many were made, and is 0 with
    // the id at -1 when no triangle has the wanted pid.
    if (i == 0) *out_id = slot;
  }
  *out_count = count;
}

}  // namespace gridbrick
