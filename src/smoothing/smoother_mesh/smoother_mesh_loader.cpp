// Loading an unstructured domain file into a smoother mesh.
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "quality/hexa_axis_volume.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Builds a smoother_mesh from a domain file, or returns null with the file closed and the partial
// mesh released. The order of the steps matters: vertices come first, because elements connect to
// them and hexahedra are turned by their coordinates; then the sections are counted to size one
// block per type; then the element records fill those blocks. A load object carries the handle,
// mesh and blocks between the steps, and its fail() undoes them. Once the blocks are installed the
// store owns them, and families are matched by name to the program's table before the optional
// dimension and orientation passes.
constexpr int k_node_chunk = 1000;
// Buffer size in ints, which read_sections turns into whole records: one with 4 nodes takes 6
// ints, so 1666 of them fit.
constexpr int k_element_chunk_ints = 10000;

struct accepted_type {
  int type;
  const char* word;
};
// The types a file may hold, with the words used for them in messages. make_block and free_block
// have a case for each, so a new entry needs one in both. HEXA_20, PENTA_15, QUAD_8 and PYRA_13
// have a class in the store but are refused here.
constexpr accepted_type k_accepted[] = {
    {NODE, "node elements"}, {BAR_2, "bars"},   {BAR_3, "bar3's"}, {TETRA_4, "tets"},  {TETRA_10, "tet-10's"},
    {HEXA_8, "hexas"},       {TRI_3, "tris"},   {TRI_6, "tri-6's"}, {PENTA_6, "prisms"}, {QUAD_4, "quads"},
    {PYRA_5, "pyramids"}};

// Null means the type is not accepted, which is the test count_sections makes.
const char* accepted_word(int type) {
  for (const accepted_type& a : k_accepted)
    if (a.type == type) return a.word;
  return nullptr;
}

// A block of n elements of the type's class (new[], what the store frees), or null when the
// memory cannot be had.
template <class C>
element* make_block_of(int n) {
  // The nothrow form lets make_blocks report the size and fail the load; an exception would bypass
  // load::fail.
  return new (std::nothrow) C[static_cast<std::size_t>(n)];
}
element* make_block(int type, int n) {
  switch (type) {
    case NODE: return make_block_of<smoother_element<base_node>>(n);
    case BAR_2: return make_block_of<smoother_element<base_bar>>(n);
    case BAR_3: return make_block_of<smoother_element<base_bar3>>(n);
    case TETRA_4: return make_block_of<smoother_element<base_tetra>>(n);
    case TETRA_10: return make_block_of<smoother_element<base_tetra10>>(n);
    case HEXA_8: return make_block_of<smoother_element<base_hexa>>(n);
    case TRI_3: return make_block_of<smoother_element<base_triangle>>(n);
    case TRI_6: return make_block_of<smoother_element<base_triangle6>>(n);
    case PENTA_6: return make_block_of<smoother_element<base_prism>>(n);
    case QUAD_4: return make_block_of<smoother_element<base_quad>>(n);
    case PYRA_5: return make_block_of<smoother_element<base_pyramid>>(n);
    default: return nullptr;
  }
}
template <class C>
void free_block_of(element* b) {
  // The cast restores the class the block was made with, because delete[] on an array of a derived
  // class through element* is undefined.
  delete[] static_cast<C*>(b);
}
void free_block(int type, element* b) {
  if (!b) return;
  switch (type) {
    case NODE: free_block_of<smoother_element<base_node>>(b); break;
    case BAR_2: free_block_of<smoother_element<base_bar>>(b); break;
    case BAR_3: free_block_of<smoother_element<base_bar3>>(b); break;
    case TETRA_4: free_block_of<smoother_element<base_tetra>>(b); break;
    case TETRA_10: free_block_of<smoother_element<base_tetra10>>(b); break;
    case HEXA_8: free_block_of<smoother_element<base_hexa>>(b); break;
    case TRI_3: free_block_of<smoother_element<base_triangle>>(b); break;
    case TRI_6: free_block_of<smoother_element<base_triangle6>>(b); break;
    case PENTA_6: free_block_of<smoother_element<base_prism>>(b); break;
    case QUAD_4: free_block_of<smoother_element<base_quad>>(b); break;
    case PYRA_5: free_block_of<smoother_element<base_pyramid>>(b); break;
    default: break;
  }
}

// The state of one load. Until the blocks are installed the loader owns them; a failure
// disconnects what was connected, frees the blocks and destroys the mesh with its vertices.
struct load {
  const char* path;
  // -1 while no file is open; fail() closes only handles from 0 up.
  df_handle h = -1;
  smoother_mesh* mesh = nullptr;
  element* blocks[N_ELEMENT_TYPES] = {};
  // Elements the sections announce per type, which is also the length of the block.
  int counts[N_ELEMENT_TYPES] = {};
  // Elements connected so far per type. They fill the front of the block without gaps, so indices
  // 0 to taken-1 are exactly the connected ones.
  int taken[N_ELEMENT_TYPES] = {};
  bool installed = false;

  // The objects in a block are larger than element, so plain arithmetic on element* would land
  // inside one of them; the class size gives the true step.
  element* block_element(int type, int i) const {
    return reinterpret_cast<element*>(reinterpret_cast<char*>(blocks[type]) +
                                      smoother_element_size(type) * static_cast<std::size_t>(i));
  }

  // Elements are disconnected while their vertices still exist, that is before the mesh is
  // deleted. Those past taken never got nodes and need no disconnect. After installation the
  // blocks are left to the store's destructor.
  void fail() {
    if (!installed) {
      for (int t = 0; t < N_ELEMENT_TYPES; ++t) {
        for (int i = 0; i < taken[t]; ++i) block_element(t, i)->disconnect(0);
        free_block(t, blocks[t]);
        blocks[t] = nullptr;
      }
    }
    delete mesh;
    mesh = nullptr;
    if (h >= 0) (void)df_close(h);
    h = -1;
  }
};

// Makes the nodes at equal positions of the two lists each other's twin: {3, 7} and {12, 15} pair
// 3 with 12 and 7 with 15. A file without periodic_nodes_0 passes as not periodic. Pairs with an
// index out of range are skipped without a message.
bool read_periodic_pairs(load& L, int n) {
  const int i0 = df_find_domain(L.h, "periodic_nodes_0");
  if (i0 < 0) return true;
  const int i1 = df_find_domain(L.h, "periodic_nodes_1");
  if (i1 < 0) {
    myprintf("%s: periodic_nodes_0 without periodic_nodes_1\n", L.path);
    return false;
  }
  const int k0 = df_domain_n_members(L.h, i0);
  const int k1 = df_domain_n_members(L.h, i1);
  if (k0 < 0 || k1 < 0) {
    print_domain_error();
    return false;
  }
  // Pairs are taken position by position: lists of different lengths cannot be paired.
  if (k0 != k1) {
    myprintf("%s: periodic_nodes_0 has %d members but periodic_nodes_1 has %d\n", L.path, k0, k1);
    return false;
  }
  std::vector<int> a(static_cast<std::size_t>(k0)), b(static_cast<std::size_t>(k0));
  if (k0 > 0 && (df_read_domain_members(L.h, i0, 0, k0, a.data()) < 0 ||
                 df_read_domain_members(L.h, i1, 0, k0, b.data()) < 0)) {
    print_domain_error();
    return false;
  }
  smooth_vertex* verts = L.mesh->vertex_array();
  for (int j = 0; j < k0; ++j) {
    const int p = a[static_cast<std::size_t>(j)], q = b[static_cast<std::size_t>(j)];
    // Only the n loaded nodes may be twins: the spare slots are not vertices yet.
    if (p < 0 || p >= n || q < 0 || q >= n) continue;
    verts[p].set_ptwin(&verts[q]);
    verts[q].set_ptwin(&verts[p]);
  }
  return true;
}

// Adds up the sections per type, since several sections of one type share one block. Both ends are
// inclusive: first 100 and last 149 make 50 elements.
bool count_sections(load& L) {
  const int ns = df_n_sections(L.h);
  if (ns < 0) {
    print_domain_error();
    return false;
  }
  // The sums are 64 bits wide, so a total beyond int is noticed and refused instead of wrapping.
  long long total[N_ELEMENT_TYPES] = {};
  for (int s = 0; s < ns; ++s) {
    int first = 0, last = 0, type = 0;
    if (df_get_section(L.h, s, &first, &last, &type) != 0) {
      myprintf("error reading section info:\n%s\n", df_last_error());
      return false;
    }
    if (type < 0 || type >= N_ELEMENT_TYPES || !accepted_word(type)) {
      myprintf("unexpected element type\n");
      return false;
    }
    total[type] += static_cast<long long>(last) - first + 1;
    if (total[type] < 0 || total[type] > 0x7fffffff) {
      myprintf("error reading section info:\n%s: section %d has a bad element count\n", L.path, s);
      return false;
    }
  }
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) L.counts[t] = static_cast<int>(total[t]);
  return true;
}

// On failure the blocks made so far stay in L, where fail() finds and frees them.
bool make_blocks(load& L) {
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) {
    if (L.counts[t] == 0) continue;
    L.blocks[t] = make_block(t, L.counts[t]);
    if (!L.blocks[t]) {
      print_block_alloc_failure(static_cast<long long>(smoother_element_size(t)) * L.counts[t], L.counts[t],
                                accepted_word(t));
      return false;
    }
  }
  return true;
}

// File hexahedra list each face ring in cyclic order; the store numbers corners so that corner
// i's edge neighbours are i^1, i^2, i^4. A mirrored hexahedron is turned by exchanging 1 and 2,
// 5 and 6.
void hexa_store_order(base_vertex** v) {
  // A ring a b c d becomes a b d c: corner 0 then has its ring neighbours b and d at 1 and 2, and
  // the opposite c at 3. The second ring gets the same swap, so corner i still faces its partner
  // at i^4.
  std::swap(v[2], v[3]);
  std::swap(v[6], v[7]);
  float c[8][3];
  // The test reads coordinates, so the nodes must have been loaded already. A volume of exactly
  // zero leaves the order alone.
  for (int i = 0; i < 8; ++i) v[i]->get_single(c[i]);
  if (hexa_axis_volume_f(c) < 0) {
    // This exchanges two of the three axes, which flips the sign of the volume and keeps the
    // neighbour rule intact.
    std::swap(v[1], v[2]);
    std::swap(v[5], v[6]);
  }
}

// INT_MAX / 2 is 1073741823, or 2^30 - 1. The bit test in match_families relies on no larger
// number getting through.
constexpr int k_largest_family_number = INT_MAX / 2;

// Reads each section in chunks, checks every record and connects the good ones to the next unused
// element of the type's block. A record is two ints, the second being the family number, followed
// by the node indices. Bad nodes cost only that element, whereas a read error, an unexpected type
// or an oversized family number fails the load.
bool read_sections(load& L, int n, int* largest_id) {
  if (df_n_elements(L.h) < 0) {
    print_domain_error();
    return false;
  }
  smooth_vertex* verts = L.mesh->vertex_array();
  const int ns = df_n_sections(L.h);
  std::vector<int> buf;
  // Records counts the good and the dropped ones alike. Up to half may be dropped: 5 of 10 still
  // passes, 6 of 10 fails the load.
  int64_t records = 0, skipped = 0;
  for (int s = 0; s < ns; ++s) {
    int first = 0, last = 0, type = 0;
    if (df_get_section(L.h, s, &first, &last, &type) != 0) {
      myprintf("error reading section info:\n%s\n", df_last_error());
      return false;
    }
    const int count = last - first + 1;
    const int hn = df_sizeof_element(type);
    // 27 is the length of the node array v further down, so a larger type would overrun it.
    if (hn <= 0 || hn > 27) {
      myprintf("unexpected element type\n");
      return false;
    }
    const int words = hn + 2;
    const int per_chunk = std::max(1, k_element_chunk_ints / words);
    buf.resize(static_cast<std::size_t>(per_chunk) * static_cast<std::size_t>(words));
    for (int at = 0; at < count; at += per_chunk) {
      const int c = std::min(per_chunk, count - at);
      const int got = df_read_elements(L.h, first + at, c, buf.data(), 1);
      if (got < 0) {
        print_domain_error();
        return false;
      }
      // The record length and the choice of block both follow from the section's type, so elements
      // of another type cannot be taken from this buffer.
      if (got != type) {
        myprintf("unexpected element type\n");
        return false;
      }
      for (int k = 0; k < c; ++k) {
        const int* r = buf.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(words);
        const int label = first + at + k;
        // Wild family numbers are renumbered after the load; one near the top of int leaves no
        // room for that arithmetic and comes only from a damaged file.
        if (r[1] > k_largest_family_number) {
          myprintf("%s: element %d has family number %d, beyond the largest family number %d\n", L.path, label, r[1],
                   k_largest_family_number);
          return false;
        }
        ++records;
        bool ok = true;
        // The indices address the vertex array directly. The limit is n and not the array's
        // capacity, because the spare slots are not nodes.
        for (int i = 0; i < hn && ok; ++i) ok = r[2 + i] >= 0 && r[2 + i] < n;
        if (!ok) {
          if (++skipped <= 10) myprintf("invalid node in element %d\n", label);
          continue;
        }
        // An element naming a node twice has no volume; the edits around it would chase a
        // cavity that never closes. Left out, its two sides meet each other.
        bool repeated = false;
        // Compares each pair once, at most 28 comparisons for 8 nodes, and stops at the first
        // match.
        for (int i = 0; i < hn && !repeated; ++i)
          for (int j = i + 1; j < hn && !repeated; ++j) repeated = r[2 + i] == r[2 + j];
        if (repeated) {
          if (++skipped <= 10) myprintf("element %d contains the same node twice; it is left out\n", label);
          continue;
        }
        // The counts come from the same sections, so a block always has room.
        if (L.taken[type] >= L.counts[type]) {
          myprintf("error reading section info:\n%s: more elements than the sections announce\n", L.path);
          return false;
        }
        base_vertex* v[27];
        for (int i = 0; i < hn; ++i) v[i] = &verts[r[2 + i]];
        // A quad is listed as a ring too: a b c d is stored as a b d c, so corner i has its
        // neighbours at i^1 and i^2. The other types keep the order of the file.
        if (type == HEXA_8)
          hexa_store_order(v);
        else if (type == QUAD_4)
          std::swap(v[2], v[3]);
        // A dropped record does not advance taken, so the next good one gets this place and the
        // block has no holes.
        element* e = L.block_element(type, L.taken[type]);
        e->connect(v, r[0], r[1]);
        // Counted only after connect, so that fail() disconnects exactly the elements that have
        // nodes.
        ++L.taken[type];
        *largest_id = std::max(*largest_id, r[1]);
      }
    }
  }
  if (skipped > 10) myprintf("%lld elements with invalid or repeated nodes left out\n", static_cast<long long>(skipped));
  // When most records are bad, the node count and the records disagree (a damaged header, records
  // read shifted): nothing read from the file can be trusted.
  if (skipped > 0 && 2 * skipped > records) {
    myprintf("%s: %lld of %lld elements name invalid or repeated nodes; the node count or the element records are "
             "damaged\n",
             L.path, static_cast<long long>(skipped), static_cast<long long>(records));
    return false;
  }
  return true;
}

// Hands over each block with the number of elements filled, which is below its length when records
// were left out. Once the flag is set the store owns the blocks, and fail() must not free them a
// second time.
void install_blocks(load& L) {
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) {
    if (!L.blocks[t]) continue;
    if (L.taken[t] == 0) {
      // Nothing to link: the block goes back at once.
      free_block(t, L.blocks[t]);
      L.blocks[t] = nullptr;
      continue;
    }
    L.mesh->set_element_block(t, L.taken[t], L.blocks[t]);
  }
  L.installed = true;
}

// Two parallel vectors: an element with id ids[k] is given to[k].
struct remap_table {
  std::vector<int> ids;  // sorted, distinct
  std::vector<int> to;
};

void collect_id_cb(element* e, void* user) { static_cast<std::vector<int>*>(user)->push_back(e->id()); }

// Finds the id by binary search, which is why ids must be sorted; an id that is not listed stays
// as it is. Each element is changed once, from its old id, so 3 to 5 together with 5 to 3 is a
// plain swap.
void remap_family_cb(element* e, void* user) {
  auto* m = static_cast<const remap_table*>(user);
  auto it = std::lower_bound(m->ids.begin(), m->ids.end(), e->id());
  if (it != m->ids.end() && *it == e->id()) e->set_id(m->to[static_cast<std::size_t>(it - m->ids.begin())]);
}

// Only ids that occur are mapped: a wild id cannot make the table large.
void match_families(load& L, int largest) {
  // The largest number is at most 2^30 - 1 here, so bit 29 is set exactly from 536870912 on. In
  // that case only the ids 0 and 1 take part in the matching.
  if (largest & (1 << 29)) {
    myprintf("wild element id's\n");
    largest = 1;
  }
  remap_table map;
  (void)L.mesh->enumerate_elements(0, &collect_id_cb, &map.ids);
  std::sort(map.ids.begin(), map.ids.end());
  map.ids.erase(std::unique(map.ids.begin(), map.ids.end()), map.ids.end());
  map.ids.erase(std::remove_if(map.ids.begin(), map.ids.end(), [&](int f) { return f < 0 || f > largest; }),
                map.ids.end());
  // Starts as the identity, so an id without a name in the file maps to itself.
  map.to = map.ids;
  bool changed = false;
  for (std::size_t k = 0; k < map.ids.size(); ++k) {
    const int f = map.ids[k];
    const char* name = nullptr;
    if (df_family_name(L.h, f, &name) != 0 || !name) continue;
    int number = family_number_fwd(name, myprintf, 0);
    if (number < 0) {
      // With 12 families in the table the first try is 13; if 13 already has a name, the number
      // after the largest one is used.
      int fresh = family_table_size_fwd() + 1;
      // Numbers need not be dense: never hand out one that is already taken.
      if (family_name_or_null(fresh)) fresh = family_max_number() + 1;
      if (add_family_fwd(fresh, name, myprintf) == 0) number = family_number_fwd(name, myprintf, 0);
      // When the name could not be added, the file's own number is kept.
      if (number < 0) number = f;
    }
    if (number != f) {
      map.to[k] = number;
      changed = true;
    }
    L.mesh->set_family_name(number, name);
  }
  (void)df_close(L.h);
  // The family names were the last thing needed from the file. Setting -1 marks it closed, so that
  // fail() would not close it again.
  L.h = -1;
  // A second walk over all elements is needed only if some number differs from the file's.
  if (changed) (void)L.mesh->enumerate_elements(0, &remap_family_cb, &map);
}

int no_triangles_check(smoother_mesh* mesh, int mode, int threads, int repair) {
  mesh_check_opts o;
  o.mode = mode;
  o.tolerance = 0.01;
  o.repair = repair;
  o.threads = threads;
  // Without surface triangles the outer faces of the volume have nothing to match, so the
  // open-face test is switched off.
  if (mesh->n_elements(TRI_3) == 0) {
    o.skip_open_faces = 1;
    myprintf("not checking for open faces as there are no triangles\n");
  }
  return check_smoother_mesh(mesh, o);
}

}  // namespace

void print_domain_error() { myfprintf(stderr, "domain error: %s\n", df_last_error()); }

void print_block_alloc_failure(long long bytes, int count, const char* what) {
  myfprintf(stderr, "cannot get %lld bytes for %d %s", bytes, count, what);
}

// Returns a mesh that the caller owns, or null after a message. *result stays 0 unless the
// orientation check runs, and a poor result does not keep the mesh from being returned. The box is
// filled only when both pointers are given.
smoother_mesh* read_smoother_mesh(const char* path, float* bbox_min, float* bbox_max, int mode, int threads, int check,
                                  int repair, int* result) {
  if (result) *result = 0;
  load L;
  L.path = path;
  L.h = df_open(path, DF_MODE_READ, 0);
  if (L.h < 0) {
    print_domain_error();
    return nullptr;
  }
  if (df_file_type(L.h) != UNSTRUCTURED_FILE) {
    myprintf("%s is not an unstructured domain\n", path);
    L.fail();
    return nullptr;
  }
  // The index of the first element serves as the node count, with the nodes taking indices 0 to
  // n-1.
  const int n = df_first_element(L.h);
  if (n < 0) {
    print_domain_error();
    L.fail();
    return nullptr;
  }
  // Dimension 3 is the default, and the one extra entry keeps the vector from being empty when n
  // is 0.
  std::vector<int16_t> dims(static_cast<std::size_t>(n) + 1, 3);
  const bool derive_dims = df_read_node_dimensions(L.h, dims.data()) != 0;

  // A tenth more slots than nodes, rounded down, as room for vertices made by edits: 1000 nodes
  // get 1100 slots, while fewer than 10 nodes get no spare one.
  const int m = static_cast<int>(static_cast<double>(n) * 1.1);
  auto* array = new (std::nothrow) smooth_vertex[static_cast<std::size_t>(m)];
  if (m > 0 && !array) {
    myprintf("cannot get %lld bytes for %d vertices\n", static_cast<long long>(sizeof(smooth_vertex)) * m, m);
    L.fail();
    return nullptr;
  }
  // This happens only for n = 0. An array of length 0 from new[] still has to be given back, and
  // the store expects none.
  if (m == 0) {
    delete[] array;
    array = nullptr;
  }
  L.mesh = new smoother_mesh();
  // Adopted before it is filled, so that from here on deleting the mesh in fail() frees the array
  // as well.
  L.mesh->adopt_vertex_array(n, m, array);
  const bool want_box = bbox_min && bbox_max;
  if (want_box)
    for (int c = 0; c < 3; ++c) {
      // The box starts inside out, so that the first node sets both ends. Without nodes it stays
      // that way.
      bbox_min[c] = FLT_MAX;
      bbox_max[c] = -FLT_MAX;
    }

  std::vector<double> xyz(static_cast<std::size_t>(k_node_chunk) * 3);
  for (int at = 0; at < n; at += k_node_chunk) {
    const int c = std::min(k_node_chunk, n - at);
    if (df_read_nodes(L.h, at, c, xyz.data()) != 0) {
      print_domain_error();
      L.fail();
      return nullptr;
    }
    for (int k = 0; k < c; ++k) {
      smooth_vertex& v = array[at + k];
      // reset has to come first, because it clears the position and sets dimension 3, both of
      // which are then replaced.
      v.reset(at + k);
      const double* p = &xyz[static_cast<std::size_t>(k) * 3];
      v.set_internal(vec3(p[0], p[1], p[2]));
      if (want_box)
        for (int d = 0; d < 3; ++d) {
          if (p[d] < double(bbox_min[d])) bbox_min[d] = static_cast<float>(p[d]);
          if (p[d] > double(bbox_max[d])) bbox_max[d] = static_cast<float>(p[d]);
        }
      v.set_dim(dims[static_cast<std::size_t>(at + k)]);
    }
  }
  // Spare slots get dimension 0 while they wait; new_vertex resets each one when it hands it out,
  // which makes it 3.
  for (int i = n; i < m; ++i) {
    array[i].reset(i);
    array[i].set_dim(0);
  }
  // The order counts: twins need the vertices, and make_blocks needs the totals from
  // count_sections. The first failure skips the rest.
  if (!read_periodic_pairs(L, n) || !count_sections(L) || !make_blocks(L)) {
    L.fail();
    return nullptr;
  }
  int largest_id = 0;
  if (!read_sections(L, n, &largest_id)) {
    L.fail();
    return nullptr;
  }
  // With none of these four types loaded the node dimensions are capped at 2: a 3 becomes 2, and
  // smaller values stay.
  if (L.taken[TETRA_4] + L.taken[TETRA_10] + L.taken[HEXA_8] + L.taken[PENTA_6] == 0)
    for (int i = 0; i < n; ++i) array[i].set_dim(std::min(array[i].dim(), 2));
  install_blocks(L);
  // Walks the store's live lists, so the blocks must be installed before. It also closes the file,
  // so nothing after it may read from L.h.
  match_families(L, largest_id);
  smoother_mesh* mesh = L.mesh;
  // Runs only when the node dimensions could not be read from the file; otherwise the stored ones
  // stand.
  if (derive_dims) mesh->classify_vertex_dims(threads);
  if (check && L.taken[TETRA_4] > 0) {
    myprintf("checking orientation of elements\n");
    const int r = no_triangles_check(mesh, mode, threads, repair);
    if (result) *result = r;
  }
  return mesh;
}

}  // namespace gridbrick
