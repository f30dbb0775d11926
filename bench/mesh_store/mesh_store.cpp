// Benchmark of the standard mesh store: an N x N x N block of HEXA_8 with its boundary QUAD_4 is
// built in bulk, connected, enumerated, searched for the faces shared by two hexahedra and
// compacted. Prints the counts, the seconds of each step and the heap bytes per hexahedron
// (vertices, boundary faces and block records included), both as heap bytes handed out (which
// count the untouched alignment slack of huge-page blocks) and as resident bytes.
//
//   bench_mesh_store [N]     (N = 100 by default)
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"

using namespace gridbrick;

namespace {

// Builds a cube of hexahedra and its boundary quadrilaterals in a mesh store, walks it, and tests
// the result against counts known in advance. Vertices are created and placed before the elements
// that connect to them, and the quadrilaterals are numbered after the hexahedra. The face search
// passes one face_count through two nested callbacks: visit_hexa notes the current hexahedron and
// count_shared_face looks at its faces. Memory is sampled before the build, after it and after
// compaction.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// glibc reports blocks it maps separately in hblkhd and not in uordblks, so large allocations are
// counted only by adding both.
std::size_t heap_in_use() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// Resident bytes of the process (0 when /proc is not there).
std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE));
}

// State of the face search: self is the hexahedron being visited, shared the running total over
// all of them.
struct face_count {
  element* self;
  long shared;
};

// Looks up the elements on the face and counts it only from the hexahedron with the lower number.
// A face between hexahedra 4 and 5 is counted while visiting 4 and passed over while visiting 5. A
// boundary face has one hexahedron and a quadrilateral, so it is not counted.
int count_shared_face(base_vertex** face, int n, void* user) {
  auto* c = static_cast<face_count*>(user);
  element* found[3];
  int k = find_incident_elements(n, face, 3, found, nullptr);
  int hexa = 0;
  bool other_higher = false;
  for (int i = 0; i < k; ++i) {
    if (found[i]->type() != HEXA_8) continue;
    ++hexa;
    if (found[i] != c->self && found[i]->number() > c->self->number()) other_higher = true;
  }
  if (hexa == 2 && other_higher) ++c->shared;  // each shared face once
  return 0;
}

void visit_hexa(element* e, void* user) {
  auto* c = static_cast<face_count*>(user);
  // Must be set before the faces are enumerated, since the callback compares its finds with it.
  c->self = e;
  e->enumerate_faces(count_shared_face, c);
}

void count_element(element*, void* user) { ++*static_cast<long*>(user); }

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
  // At N = 400 there are 401^3 = 64,481,201 vertices and 64,960,000 elements, so the numbers still
  // fit in int.
  if (n < 1 || n > 400) {
    std::fprintf(stderr, "usage: %s [N], 1 <= N <= 400\n", argv[0]);
    return 1;
  }
  const long np = n + 1;
  // The number runs fastest along i. For N = 100, (1, 2, 3) gives 1 + 101 * (2 + 101 * 3) = 30806.
  auto vid = [np](long i, long j, long k) { return int(i + np * (j + np * k)); };

  std::size_t heap0 = heap_in_use();
  std::size_t rss0 = resident_bytes();
  auto t0 = std::chrono::steady_clock::now();
  std_mesh* mesh = std_mesh_create();
  mesh->set_initial_vertices(std::size_t(np * np * np));
  for (long k = 0; k < np; ++k)
    for (long j = 0; j < np; ++j)
      for (long i = 0; i < np; ++i) {
        base_vertex* v = mesh->lookup_vertex(vid(i, j, k));
        v->set_internal(vec3(double(i), double(j), double(k)));
        v->set_extnum(v->number() + 1);
      }
  mesh->set_initial_elements(HEXA_8, std::size_t(n * n * n), 1);
  base_vertex* nodes[8];
  int number = 0;
  for (long k = 0; k < n; ++k)
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i) {
        // The bits of c pick the corner: bit 0 steps along i, bit 1 along j, bit 2 along k, so c =
        // 5 is (i + 1, j, k + 1).
        for (int c = 0; c < 8; ++c) nodes[c] = mesh->lookup_vertex(vid(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
        mesh->lookup_element_of_type(HEXA_8, number)->connect(nodes, number, 1);
        ++number;
      }
  // Boundary faces, six sides of n x n quadrilaterals each.
  mesh->set_initial_elements(QUAD_4, std::size_t(6 * n * n), 1);
  int q = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (long b = 0; b < n; ++b)
        for (long a = 0; a < n; ++a) {
          for (int c = 0; c < 4; ++c) {
            long u = a + (c & 1), w = b + ((c >> 1) & 1), s = side ? n : 0;
            long ijk[3];
            ijk[axis] = s;
            // The two in-plane directions follow the axis cyclically: for axis 1, u runs along k
            // and w along i.
            ijk[(axis + 1) % 3] = u;
            ijk[(axis + 2) % 3] = w;
            nodes[c] = mesh->lookup_vertex(vid(ijk[0], ijk[1], ijk[2]));
          }
          // Here number equals n^3, so the quadrilaterals continue the numbering of the hexahedra.
          // The last argument runs from 2 to 7, one value per side, apart from the 1 of the
          // hexahedra.
          mesh->lookup_element_of_type(QUAD_4, q)->connect(nodes, number + q, 2 + axis * 2 + side);
          ++q;
        }
  double t_build = seconds_since(t0);
  std::size_t heap_built = heap_in_use();
  std::size_t rss_built = resident_bytes();

  auto t1 = std::chrono::steady_clock::now();
  long enumerated = 0;
  mesh->enumerate_elements(0, count_element, &enumerated);
  double t_enum = seconds_since(t1);

  auto t2 = std::chrono::steady_clock::now();
  face_count fc{nullptr, 0};
  mesh->enumerate_elements(HEXA_8, visit_hexa, &fc);
  double t_faces = seconds_since(t2);

  auto t3 = std::chrono::steady_clock::now();
  mesh->garbage_collection(1);
  mesh->compact_vertices();
  double t_compact = seconds_since(t3);
  std::size_t heap_compacted = heap_in_use();
  std::size_t rss_compacted = resident_bytes();

  long hexa = mesh->n_elements(HEXA_8);
  // Each axis has n - 1 inner planes of n * n faces: 2,970,000 in all for N = 100, and none for N
  // = 1.
  long expected_shared = 3 * n * n * (n - 1);
  std::printf("N = %ld\n", n);
  std::printf("elements   %ld (HEXA_8 %ld, QUAD_4 %d), enumerated %ld\n", long(mesh->n_elements(0)), hexa,
              mesh->n_elements(QUAD_4), enumerated);
  std::printf("vertices   %d\n", mesh->n_vertices());
  std::printf("shared hexahedron faces %ld (expected %ld)\n", fc.shared, expected_shared);
  std::printf("seconds    build %.3f  enumerate %.3f  face search %.3f  compact %.3f  total %.3f\n", t_build,
              t_enum, t_faces, t_compact, t_build + t_enum + t_faces + t_compact);
  std::printf("object sizes: std_hexa %zu, std_quad %zu, std_vertex %zu bytes\n", sizeof(std_hexa), sizeof(std_quad),
              sizeof(std_vertex));
  std::printf("bytes per hexahedron: built %.1f, after compaction %.1f\n", double(heap_built - heap0) / double(hexa),
              double(heap_compacted - heap0) / double(hexa));
  std::printf("resident bytes per hexahedron: built %.1f, after compaction %.1f\n",
              double(rss_built - rss0) / double(hexa), double(rss_compacted - rss0) / double(hexa));
  std_mesh_delete(mesh);
  // The exit code is 0 only if both counts agree; for N = 100 the enumeration must reach 1,000,000
  // + 60,000.
  return fc.shared == expected_shared && enumerated == hexa + 6 * n * n ? 0 : 1;
}
