// Face traversal: corner records per vertex, a stable bottom-up merge sort, groups of equal
// neighbour pairs.
#include "smoothing/smoother_mesh/face_traversal.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_local_records = 1000;
constexpr int k_max_volume = 4;

struct face_corner {
  base_vertex* vts[2];
  base_vertex* third;
  element* owner;
};

// The records of one vertex: a local buffer, doubled on the heap once full.
class corner_buffer {
 public:
  corner_buffer() : data_(local_), cap_(k_local_records) {}
  ~corner_buffer() {
    if (data_ != local_) std::free(data_);
  }
  corner_buffer(const corner_buffer&) = delete;
  corner_buffer& operator=(const corner_buffer&) = delete;
  void add(base_vertex* a, base_vertex* b, base_vertex* third, element* owner) {
    if (n_ == cap_) grow();
    data_[n_++] = face_corner{{a, b}, third, owner};
  }
  int size() const { return n_; }
  face_corner* data() { return data_; }
  void set_size(int n) { n_ = n; }

 private:
  void grow() {
    int cap = 2 * cap_;
    auto* d = static_cast<face_corner*>(checked_malloc("traverse_faces", sizeof(face_corner) * std::size_t(cap)));
    std::memcpy(d, data_, sizeof(face_corner) * std::size_t(n_));
    if (data_ != local_) std::free(data_);
    data_ = d;
    cap_ = cap;
  }
  face_corner local_[k_local_records];
  face_corner* data_;
  int cap_;
  int n_ = 0;
};

struct traversal {
  face_visit_fn cb;
  void* user;
  int quads;
};

// The collapsed-corner rule of hexahedron and quadrilateral faces; false for a degenerate face.
bool uncollapse(const element* e, base_vertex* p, base_vertex*& A, base_vertex*& B, int diagonal) {
  if (A == p && B != p)
    A = e->vert(diagonal);
  else if (B == p && A != p)
    B = e->vert(diagonal);
  return A != p && B != p;
}

void add_records(corner_buffer& buf, element* e, int a, base_vertex* p, int quads) {
  switch (e->type()) {
    case TETRA_4: {
      base_vertex* r[3] = {e->vert((a + 1) % 4), e->vert((a + 2) % 4), e->vert((a + 3) % 4)};
      for (int j = 0; j < 3; ++j) buf.add(r[j], r[(j + 1) % 3], r[(j + 2) % 3], e);
      break;
    }
    case PYRA_5:
      if (a == 4) {
        for (int j = 0; j < 4; ++j) buf.add(e->vert(j), e->vert((j + 1) % 4), e->vert((j + 2) % 4), e);
      } else {
        base_vertex* apex = e->vert(4);
        buf.add(apex, e->vert((a + 1) % 4), e->vert((a + 3) % 4), e);
        buf.add(apex, e->vert((a + 3) % 4), e->vert((a + 1) % 4), e);
        if (quads) buf.add(e->vert((a + 1) % 4), e->vert((a + 3) % 4), apex, e);
      }
      break;
    case PENTA_6: {
      int base = a < 3 ? 0 : 3;
      base_vertex* c = e->vert(base + (a + 1) % 3);
      base_vertex* d = e->vert(base + (a + 2) % 3);
      base_vertex* h = e->vert(a < 3 ? a + 3 : a - 3);
      buf.add(c, d, h, e);
      if (quads) {
        buf.add(c, h, d, e);
        buf.add(d, h, c, e);
      }
      break;
    }
    case HEXA_8: {
      if (!quads) break;
      static const int axes[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
      for (const auto& ax : axes) {
        int be = 1 << ax[0], bf = 1 << ax[1], bg = 1 << ax[2];
        base_vertex* A = e->vert(a ^ be);
        base_vertex* B = e->vert(a ^ bf);
        if (!uncollapse(e, p, A, B, a ^ be ^ bf)) {
          myprintf("degenerate hex encountered\n");
          continue;
        }
        buf.add(A, B, e->vert(a ^ bg), e);
      }
      break;
    }
    case QUAD_4: {
      if (!quads) break;
      base_vertex* A = e->vert(a ^ 1);
      base_vertex* B = e->vert(a ^ 2);
      if (!uncollapse(e, p, A, B, a ^ 3)) {
        myprintf("degenerate quad encountered\n");
        break;
      }
      buf.add(A, B, nullptr, e);
      break;
    }
    case TRI_3:
      buf.add(e->vert((a + 1) % 3), e->vert((a + 2) % 3), nullptr, e);
      break;
    default:
      break;
  }
}

// a before b in the sort (a's pair is greater than b's: false).
bool not_after(const face_corner* a, const face_corner* b) {
  int a0 = a->vts[0]->number(), b0 = b->vts[0]->number();
  if (a0 != b0) return a0 < b0;
  GB_ASSERT(a->vts[0] == b->vts[0]);
  int a1 = a->vts[1]->number(), b1 = b->vts[1]->number();
  if (a1 != b1) return a1 < b1;
  GB_ASSERT(a->vts[1] == b->vts[1]);
  return true;
}

// Stable bottom-up merge sort of n record pointers; answers the array holding the result.
face_corner** sort_records(face_corner** x, face_corner** y, int n) {
  for (int width = 1; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      int mid = lo + width < n ? lo + width : n;
      int hi = lo + 2 * width < n ? lo + 2 * width : n;
      int i = lo, j = mid, k = lo;
      while (i < mid && j < hi) y[k++] = not_after(x[i], x[j]) ? x[i++] : x[j++];
      while (i < mid) y[k++] = x[i++];
      while (j < hi) y[k++] = x[j++];
    }
    std::swap(x, y);
  }
  return x;
}

void visit_vertex(base_vertex* p, void* user) {
  const auto& t = *static_cast<const traversal*>(user);
  corner_buffer buf;
  element* e;
  for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i)) add_records(buf, e, i, p, t.quads);
  // Normalise, keep the faces this vertex reports.
  face_corner* rec = buf.data();
  const int pn = p->number();
  int n = 0;
  for (int i = 0; i < buf.size(); ++i) {
    face_corner c = rec[i];
    order_by_number(c.vts[0], c.vts[1]);
    if (c.vts[0]->number() < pn) continue;
    rec[n++] = c;
  }
  buf.set_size(n);
  if (n == 0) return;
  face_corner* local_x[k_local_records];
  face_corner* local_y[k_local_records];
  std::unique_ptr<face_corner*[]> heap;
  face_corner** x = local_x;
  face_corner** y = local_y;
  if (n > k_local_records) {
    heap.reset(new face_corner*[2 * std::size_t(n)]);
    x = heap.get();
    y = heap.get() + n;
  }
  for (int i = 0; i < n; ++i) x[i] = &rec[i];
  face_corner** s = sort_records(x, y, n);
  for (int g = 0; g < n;) {
    int h = g + 1;
    while (h < n && s[h]->vts[0] == s[g]->vts[0] && s[h]->vts[1] == s[g]->vts[1]) ++h;
    element* surface = nullptr;
    base_vertex* thirds[k_max_volume];
    element* owners[k_max_volume];
    int count = 0;
    for (int k = g; k < h; ++k) {
      if (!s[k]->third) {
        surface = s[k]->owner;
      } else if (count < k_max_volume) {
        thirds[count] = s[k]->third;
        owners[count++] = s[k]->owner;
      } else {
        float f[3];
        p->get_single(f);
        myprintf("more than %d elements at face near %f %f %f\n", k_max_volume, double(f[0]), double(f[1]),
                 double(f[2]));
      }
    }
    if (count == 0)
      t.cb(surface->vert(0), surface->vert(1), surface->vert(2), 0, nullptr, nullptr, surface, t.user);
    else
      t.cb(p, s[g]->vts[0], s[g]->vts[1], count, thirds, owners, surface, t.user);
    g = h;
  }
}

}  // namespace

void traverse_mesh_faces(unstruct_mesh& mesh, face_visit_fn cb, int threads, void* user, int include_quad_faces) {
  traversal t{cb, user, include_quad_faces};
  (void)mesh.enumerate_vertices(&visit_vertex, &t, threads);
}

void smoother_mesh::traverse_faces(face_visit_fn cb, int threads, void* user, int include_quad_faces) {
  traverse_mesh_faces(*this, cb, threads, user, include_quad_faces);
}

}  // namespace gridbrick
