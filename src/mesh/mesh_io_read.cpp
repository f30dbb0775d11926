// Reading a whole mesh from an unstructured domain file. The file comes from outside: everything
// that indexes something (sections, pids, periodic members, coupling positions, topology pairs) is
// checked before the mesh is touched, so a refused file leaves the mesh as it was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geoprim/sort.h"
#include "mesh/df_projection.h"
#include "mesh/mesh_io.h"
#include "mesh/model_hook.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "utils/threads.h"
#include "utils/family_table.h"
#include "utils/sanitize_name.h"

namespace gridbrick {

namespace {

df_projection_hooks g_projection;

constexpr int k_node_chunk = 1000;
constexpr int k_element_chunk_ints = 29000;

bool is_hexa(int t) { return t == HEXA_8 || t == HEXA_20 || t == HEXA_27; }
bool is_quad(int t) { return t == QUAD_4 || t == QUAD_8 || t == QUAD_9; }

struct kept_section {
  int first;
  int count;
  int type;
};

// Everything checked about the file before the mesh is touched.
struct file_plan {
  int nodes = 0;
  std::vector<kept_section> sections;
  int64_t totals[N_ELEMENT_TYPES] = {};
  int max_pid = 0;
  std::vector<int> periodic0, periodic1;
  bool has_params = false;
  std::vector<int> unstruct_sizes;  // s0 s1 per unstructured coupling
  // Asked for by a read that builds no mesh: the pids the kept records use (a record with a node
  // outside the file is left out, as a mesh leaves it out), how many were left out and the
  // largest pid kept.
  bool gather_used = false;
  int quiet = 0;
  std::vector<char> used;
  int degenerate = 0;
  int largest_pid = 0;
  // Workers that put the records read in host order (the surface read's); 1 reads on the calling thread.
  int threads = 1;
};

// Words of element records read at once: 29000 on the calling thread; with workers, blocks large
// enough that their share of the byte swapping pays for the hand-over, and small enough (512 KiB)
// to come from the heap rather than a fresh mapping, whose page faults cost more than the swap.
constexpr int k_threaded_element_chunk_ints = 1 << 17;
int element_chunk_ints(int threads) { return threads > 1 ? k_threaded_element_chunk_ints : k_element_chunk_ints; }

// Copies name with lower case made upper and everything outside the family-name alphabet made
// an underscore (the program-wide name check, not strict); answers whether anything changed.
bool sanitize_family_name(const char* name, std::string& out) {
  out.assign(std::strlen(name), '\0');
  return sanitize_name(name, out.data(), 1, 0) == 0;
}

// Position -> vertex, built once so that elements, couplings and twins find their vertices
// without a lookup walk each.
std::vector<base_vertex*> vertex_table(unstruct_mesh* mesh, int n) {
  std::vector<base_vertex*> table(static_cast<std::size_t>(n), nullptr);
  struct ctx_t {
    std::vector<base_vertex*>* t;
  } ctx{&table};
  mesh->enumerate_vertices(
      [](base_vertex* v, void* user) {
        auto& t = *static_cast<ctx_t*>(user)->t;
        const int k = v->number();
        if (k >= 0 && k < static_cast<int>(t.size())) t[static_cast<std::size_t>(k)] = v;
      },
      &ctx);
  for (int k = 0; k < n; ++k)
    if (!table[static_cast<std::size_t>(k)]) table[static_cast<std::size_t>(k)] = mesh->lookup_vertex(k);
  return table;
}

bool read_whole_list(df_handle h, int i, std::vector<int>& out) {
  const int m = df_domain_n_members(h, i);
  if (m < 0) return false;
  out.resize(static_cast<std::size_t>(m));
  return df_read_domain_members(h, i, 0, m, out.data()) == 0;
}

bool positions_in_range(const std::vector<int>& v, int nodes, bool allow_negative) {
  for (int p : v)
    if (p >= nodes || (p < 0 && !allow_negative)) return false;
  return true;
}

// Whether every node of a file record lies in 0 .. nverts - 1 (element is the number the
// messages give it); a node named twice is only reported.
bool file_nodes_valid(int type, const int* nodes, int nverts, int element, int quiet) {
  const int n = element_type_nodes(type);
  for (int k = 0; k < n; ++k) {
    const int p = nodes[k];
    if (p < 0 || p >= nverts) {
      if (!quiet)
        std::fprintf(stderr, "Error! node %d/%d of element %d (type %d) is %d (max is %d)\n", k, n, element, type, p,
                     nverts);
      return false;
    }
    for (int j = 0; j < k; ++j)
      if (nodes[j] == p)
        std::fprintf(stderr, "Warning! element %d (type %d) has node %d twice (positions %d and %d)\n", element, type,
                     p, j, k);
  }
  return true;
}

// Checks the file and gathers what the build needs; false after printing the reason. Without a
// mesh every type that an element class represents is kept.
bool plan_file(unstruct_mesh* mesh, df_handle h, printer_fn printer, file_plan& plan) {
  const char* path = df_path(h) ? df_path(h) : "domain file";
  plan.nodes = df_first_element(h);
  const int nsec = df_n_sections(h);
  if (plan.nodes < 0 || nsec < 0) {
    printer("%s\n", df_last_error());
    return false;
  }
  int max_words = 0;
  for (int s = 0; s < nsec; ++s) {
    int first, last, type;
    if (df_get_section(h, s, &first, &last, &type) != 0) {
      printer("%s\n", df_last_error());
      return false;
    }
    if (element_type_nodes(type) == 0) {
      // No element class can hold these records; the store could not make room for them.
      printer("%s: section %d holds elements of type %d (%s), which no element class represents\n", path, s,
              type, df_element_type_name(type) ? df_element_type_name(type) : "?");
      return false;
    }
    if (mesh && !mesh->allows_element_type(type)) continue;
    const int count = last - first + 1;
    if (count <= 0) continue;
    plan.sections.push_back({first, count, type});
    plan.totals[type] += count;
    max_words = std::max(max_words, element_type_nodes(type) + 2);
  }
  // Pids: every record is looked at once before anything is built.
  const int chunk_ints = element_chunk_ints(plan.threads);
  std::vector<int> buf;
  resize_on_touched_pages(buf, static_cast<std::size_t>(chunk_ints), plan.threads);
  int64_t out_of_range = 0, records = 0;
  for (const kept_section& s : plan.sections) {
    const int words = element_type_nodes(s.type) + 2;
    const int per_chunk = chunk_ints / words;
    for (int at = 0; at < s.count; at += per_chunk) {
      const int c = std::min(per_chunk, s.count - at);
      if (df_read_elements_on_threads(h, s.first + at, c, buf.data(), 1, plan.threads) != s.type) {
        printer("error reading elements\n");
        return false;
      }
      for (int k = 0; k < c; ++k) {
        const int pid = buf[static_cast<std::size_t>(k) * words + 1];
        if (pid > DF_MAX_PID) {
          printer("%s: element %d has pid %d, beyond the largest family number %d\n", path, s.first + at + k, pid,
                  DF_MAX_PID);
          return false;
        }
        plan.max_pid = std::max(plan.max_pid, pid);
        ++records;
        {
          const int* r = buf.data() + static_cast<std::size_t>(k) * words;
          for (int q = 0; q < words - 2; ++q) {
            if (r[2 + q] < 0 || r[2 + q] >= plan.nodes) {
              ++out_of_range;
              break;
            }
          }
        }
        if (plan.gather_used) {
          const int* r = buf.data() + static_cast<std::size_t>(k) * words;
          // The first few bad records are named; the rest are counted.
          if (!file_nodes_valid(s.type, r + 2, plan.nodes, s.first + at + k - plan.nodes,
                                plan.quiet || out_of_range > 10)) {
            ++plan.degenerate;
            continue;
          }
          const int id = pid < 0 ? 0 : pid;
          if (static_cast<std::size_t>(id) >= plan.used.size()) plan.used.resize(static_cast<std::size_t>(id) + 1, 0);
          plan.used[static_cast<std::size_t>(id)] = 1;
          plan.largest_pid = std::max(plan.largest_pid, id);
        }
      }
    }
  }
  // A few records naming nodes the file lacks are skipped as degenerate; when most do, the node
  // count and the records disagree (a damaged header, records read shifted) and nothing read from
  // the file can be trusted.
  if (out_of_range > 0 && 2 * out_of_range > records) {
    printer("%s: %lld of %lld elements name nodes beyond the %d nodes of the file; the node count or the element "
            "records are damaged\n",
            path, static_cast<long long>(out_of_range), static_cast<long long>(records), plan.nodes);
    return false;
  }
  // Lists that index nodes.
  const int nd = df_n_domains(h);
  int i0 = -1, i1 = -1;
  for (int i = 0; i < nd; ++i) {
    const char* name = df_domain_name(h, i);
    const int type = df_domain_type(h, i);
    if (!name) continue;
    if (std::strcmp(name, "periodic_nodes_0") == 0 && type == EXPLICIT_DOMAIN && i0 < 0) i0 = i;
    if (std::strcmp(name, "periodic_nodes_1") == 0 && type == EXPLICIT_DOMAIN && i1 < 0) i1 = i;
    if ((type == REAL_RESULTS || type == DOUBLE_RESULTS) && std::strncmp(name, "PARAM:", 6) == 0)
      plan.has_params = true;
  }
  if ((i0 >= 0 && !read_whole_list(h, i0, plan.periodic0)) || (i1 >= 0 && !read_whole_list(h, i1, plan.periodic1))) {
    printer("%s\n", df_last_error());
    return false;
  }
  if (!positions_in_range(plan.periodic0, plan.nodes, false) || !positions_in_range(plan.periodic1, plan.nodes, false)) {
    printer("%s: a periodic node list names a node outside 0 .. %d\n", path, plan.nodes - 1);
    return false;
  }
  int n = 0;
  if (df_n_unstruct_couplings(h, &n) != 0) printer("%s\n", df_last_error());
  std::vector<int> side;
  for (int k = 0; k < n; ++k) {
    int s[2] = {0, 0};
    for (int j = 0; j < 2; ++j) {
      if (df_get_unstruct_coupling_size(h, k, j, &s[j]) != 0) {
        printer("side %d: %s\n", j, df_last_error());
        return false;
      }
      side.resize(4 * static_cast<std::size_t>(s[j]));
      if (df_get_unstruct_coupling(h, k, j, side.data()) != 0) {
        printer("%s\n", df_last_error());
        return false;
      }
      if (!positions_in_range(side, plan.nodes, true)) {
        printer("%s: unstructured coupling %d names a node outside 0 .. %d\n", path, k, plan.nodes - 1);
        return false;
      }
    }
  }
  if (df_n_couplings(h, &n) != 0) printer("%s\n", df_last_error());
  for (int k = 0; k < n; ++k) {
    int cd[2], fd[2];
    if (df_get_n_couplings(h, k, cd, fd) != 0) {
      printer("%s\n", df_last_error());
      return false;
    }
    for (int j = 0; j < 2; ++j) {
      side.resize(static_cast<std::size_t>(j == 0 ? cd[0] * cd[1] : fd[0] * fd[1]));
      if ((j == 0 ? df_get_coupling_coarse(h, k, side.data()) : df_get_coupling_fine(h, k, side.data())) != 0) {
        printer("%s\n", df_last_error());
        return false;
      }
      if (!positions_in_range(side, plan.nodes, true)) {
        printer("%s: coupling %d names a node outside 0 .. %d\n", path, k, plan.nodes - 1);
        return false;
      }
    }
  }
  return true;
}

struct connect_ctx {
  unstruct_mesh* mesh;
  const std::vector<base_vertex*>* vertices;
  int quiet;
  int largest_pid;
};

// Connects one file record (number, pid, nodes) to element e; 0 when a node is out of range.
int connect_file_element(element* e, connect_ctx& c, int type, int number, int pid, const int* nodes) {
  const int n = element_type_nodes(type);
  const int nverts = static_cast<int>(c.vertices->size());
  if (!file_nodes_valid(type, nodes, nverts, e->number(), c.quiet)) return 0;
  base_vertex* verts[MAX_ELEMENT_NODES];
  for (int k = 0; k < n; ++k) verts[k] = (*c.vertices)[static_cast<std::size_t>(nodes[k])];
  if (is_hexa(type)) {
    std::swap(verts[2], verts[3]);
    std::swap(verts[6], verts[7]);
  } else if (is_quad(type)) {
    std::swap(verts[2], verts[3]);
  }
  const int id = pid < 0 ? 0 : pid;
  e->connect(verts, e->number(), id);
  if (id > c.largest_pid) c.largest_pid = id;
  e->set_extnum(number);
  return 1;
}

// Registers the family names of the file for the pids its elements use (used[j] set when an
// element keeps pid j, j = 0 .. P) and answers the family number each pid is kept as (-1 for a
// pid nothing uses and no name names); remap is set when an element's number changes. A mesh's
// family names are the registry's, so this needs no mesh.
std::vector<int> register_file_families(df_handle h, const std::vector<char>& used, printer_fn printer, int quiet,
                                        bool& remap) {
  const int P = static_cast<int>(used.size()) - 1;
  std::vector<const char*> names(static_cast<std::size_t>(P) + 1, nullptr);
  (void)df_family_names(h, names.data(), P + 1);
  std::vector<int> map(static_cast<std::size_t>(P) + 1, -1);
  for (int j = 0; j <= P; ++j)
    if (used[static_cast<std::size_t>(j)]) map[static_cast<std::size_t>(j)] = j;
  remap = false;
  std::string fixed;
  for (int j = 0; j <= P; ++j) {
    const char* name = names[static_cast<std::size_t>(j)];
    if (name && !*name) name = nullptr;  // an empty name names nothing
    if (name) {
      if (sanitize_family_name(name, fixed)) {
        myprintf("Warning: family name \"%s\" is not valid.\n", name);
        myprintf("This may cause problems; changed to \"%s\".\n", fixed.c_str());
      }
      const int J = family_number(fixed.c_str(), printer, 1);
      const int mapped = J >= 1 && J != j ? J : j;
      map[static_cast<std::size_t>(j)] = mapped;
      if (mapped != j && used[static_cast<std::size_t>(j)]) remap = true;
      (void)add_family(mapped, fixed.c_str(), nullptr);
    } else if (used[static_cast<std::size_t>(j)]) {
      if (!quiet && j != 0) printer("no family name for elements with pid %d in domain file\n", j);
      const char* known = family_name(j);
      if (known && std::strcmp(known, "ORFN") != 0) {
        (void)add_family(j, known, nullptr);
      } else if (j != 0) {
        char made[32];
        std::snprintf(made, sizeof made, "FAM%d", j);
        (void)add_family(j, made, printer);
        (void)add_family(j, made, nullptr);
      }
    }
  }
  return map;
}

// Removes what a failed build made, so that the caller gets the mesh back empty.
void discard_contents(unstruct_mesh* mesh) {
  std::vector<element*> all;
  mesh->enumerate_elements(
      0, [](element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }, &all);
  for (element* e : all) mesh->free_element(e);
  for (int t = 1; t < N_ELEMENT_TYPES; ++t)
    if (element_type_nodes(t) > 0 && mesh->allows_element_type(t)) mesh->set_initial_elements(t, 0, 1);
  if (std_mesh* sm = dynamic_cast<std_mesh*>(mesh)) {
    std::vector<base_vertex*> vs;
    sm->enumerate_vertices(append_vertex,
                           &vs);
    for (base_vertex* v : vs) sm->remove_vertex(v);
  }
}

void lower_dims(unstruct_mesh* mesh, unsigned mask, int to) {
  mesh->enumerate_elements_mask(
      mask,
      [](element* e, void* user) {
        const int d = *static_cast<int*>(user);
        for (int k = 0; k < e->n_verts(); ++k)
          if (e->vert(k)->dim() > d) e->vert(k)->set_dim(d);
      },
      &to, 0, 0);
}

// p: the vertex's position in the file.
void attach_projection_target(base_vertex* v, int p, const uns_topo_proj& topo) {
  const int dim = v->dim();
  if (dim == 3) return;
  int entry;
  if (topo.flag) {
    // pairs sorted by node position
    int lo = 0, hi = topo.n - 1, found = -1;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const int key = topo.pairs[2 * static_cast<std::size_t>(mid)];
      if (key == p) {
        found = mid;
        break;
      }
      if (key < p)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    if (found < 0) return;
    entry = topo.targets[static_cast<std::size_t>(topo.pairs[2 * static_cast<std::size_t>(found) + 1])];
  } else {
    if (p < 0 || p >= topo.n) return;
    entry = topo.targets[static_cast<std::size_t>(p)];
  }
  if (entry == -1) {
    vec3 pos;
    v->get_double(pos);
    double nearest[3], dir[3], extra[2], dist;
    int id = -1;
    if (dim == 1) {
      if (!g_projection.project_to_curves ||
          !g_projection.project_to_curves(pos.pt, 1e30, nearest, dir, &id, &dist) || id < 0)
        return;
    } else if (dim == 2) {
      if (!g_projection.project_to_surfaces ||
          !g_projection.project_to_surfaces(pos.pt, 1e30, nearest, dir, &id, extra) || id < 0)
        return;
    } else {
      if (!g_projection.nearest_pre_point) return;
      g_projection.nearest_pre_point(0, nullptr, pos.pt, nearest, &id, 1);
      if (id < 0) return;
    }
    entry = id;
  }
  set_projection_target(v, entry);
}

// Vertices do not free their records: a projection record goes with its vertex through the
// store's vertex-delete hook.
void free_projection_target(std_vertex* v, std_mesh*) {
  if (app_data* r = v->remove_app_data(APP_DATA_PROJECTION_TARGET)) delete r;
}

}  // namespace

// ---- projection targets ------------------------------------------------------------------------

void register_df_projection_hooks(const df_projection_hooks* hooks) { g_projection = hooks ? *hooks : df_projection_hooks{}; }
const df_projection_hooks& df_projection() { return g_projection; }

projection_target::~projection_target() { target = 0x7fffffff; }

void set_projection_target(base_vertex* v, int t) {
  if (app_data* old = v->find_app_data(APP_DATA_PROJECTION_TARGET)) {
    static_cast<projection_target*>(old)->target = t;
    return;
  }
  static bool hooked = false;
  if (!hooked) {
    add_vertex_delete_hook(free_projection_target, nullptr);
    hooked = true;
  }
  v->add_app_data(new projection_target(t));
}

int get_projection_target(const base_vertex* v) {
  const app_data* r = v->find_app_data(APP_DATA_PROJECTION_TARGET);
  return r ? static_cast<const projection_target*>(r)->target : -1;
}

int read_uns_topo_proj(unstruct_mesh*, df_handle h, uns_topo_proj* out, int want_targets, int want_pairs,
                       int want_triples) {
  uns_topo_proj local;
  uns_topo_proj& t = out ? *out : local;
  t = uns_topo_proj{};
  const int nd = df_n_domains(h);
  int idx = -1;
  for (int i = 0; i < nd && idx < 0; ++i) {
    const char* name = df_domain_name(h, i);
    if (name && std::strcmp(name, "uns_topo_proj") == 0) idx = i;
  }
  if (idx < 0) return 0;
  const int m = df_domain_n_members(h, idx);
  if (m < 0) return -1;
  if (m == 0) return 0;
  int head[2];
  if (m < 2 || df_read_domain_members(h, idx, 0, 2, head) != 0) return -1;
  const int n = head[0];
  const int flag = head[1];
  const int64_t need = (flag ? 3 * int64_t{n} : int64_t{n}) + 27;
  if (n < 0 || need > m) return -1;
  t.n = n;
  t.flag = flag;
  int64_t at = 2;
  std::vector<int> pairs, targets;
  if (flag) {
    pairs.resize(2 * static_cast<std::size_t>(n));
    if (df_read_domain_members(h, idx, static_cast<int>(at), 2 * n, pairs.data()) != 0) return -1;
    for (int k = 0; k < n; ++k)
      if (pairs[2 * static_cast<std::size_t>(k) + 1] < 0 || pairs[2 * static_cast<std::size_t>(k) + 1] >= n) return -1;
    at += 2 * int64_t{n};
  }
  targets.resize(static_cast<std::size_t>(n));
  if (df_read_domain_members(h, idx, static_cast<int>(at), n, targets.data()) != 0) return -1;
  at += n;
  if (df_read_domain_members(h, idx, static_cast<int>(at), DF_N_ELEMENT_TYPES, t.type_counts) != 0) return -1;
  at += DF_N_ELEMENT_TYPES;
  for (int type = 0; type < DF_N_ELEMENT_TYPES; ++type) {
    const int c = t.type_counts[type];
    if (c <= 0) continue;
    if (at + 3 * int64_t{c} > m) {
      for (auto& v : t.triples) v.clear();
      return -1;
    }
    if (want_triples) {
      t.triples[type].resize(3 * static_cast<std::size_t>(c));
      if (df_read_domain_members(h, idx, static_cast<int>(at), 3 * c, t.triples[type].data()) != 0) {
        for (auto& v : t.triples) v.clear();
        return -1;
      }
    }
    at += 3 * int64_t{c};
  }
  if (want_targets) t.targets = std::move(targets);
  if (want_pairs) t.pairs = std::move(pairs);
  return 0;
}

// ---- the reader --------------------------------------------------------------------------------

int read_domain_file(unstruct_mesh* mesh, df_handle h, printer_fn printer, int quiet, int with_projection) {
  if (!printer) printer = myprintf;
  if (df_file_type(h) != UNSTRUCTURED_FILE) {
    printer("domain is not an unstructured domain file\n");
    return 0;
  }
  if (df_first_element(h) == 0) {
    printer("domain has 0 nodes\n");
    return 1;
  }
  file_plan plan;
  if (!plan_file(mesh, h, printer, plan)) return 0;

  // Nodes.
  mesh->set_initial_vertices(static_cast<std::size_t>(plan.nodes));
  const std::vector<base_vertex*> vertices = vertex_table(mesh, plan.nodes);
  {
    std::vector<double> xyz(3 * k_node_chunk);
    std::vector<int> numbers(k_node_chunk);
    for (int at = 0; at < plan.nodes; at += k_node_chunk) {
      const int c = std::min(k_node_chunk, plan.nodes - at);
      if (df_unstruct_match_nodes(h, at, c, xyz.data(), numbers.data()) != 0) {
        printer("%s\n", df_last_error());
        discard_contents(mesh);
        return 0;
      }
      for (int k = 0; k < c; ++k) {
        base_vertex* v = vertices[static_cast<std::size_t>(at + k)];
        vec3 p;
        p.pt[0] = xyz[3 * static_cast<std::size_t>(k)];
        p.pt[1] = xyz[3 * static_cast<std::size_t>(k) + 1];
        p.pt[2] = xyz[3 * static_cast<std::size_t>(k) + 2];
        v->set_position(p);
        v->set_extnum(numbers[static_cast<std::size_t>(k)]);
        v->set_dim(3);
      }
    }
  }

  // Storage, the types holding the most node references first.
  {
    keyed_record rec[N_ELEMENT_TYPES], scratch[N_ELEMENT_TYPES];
    for (int t = 0; t < N_ELEMENT_TYPES; ++t)
      rec[t] = {static_cast<uint32_t>(t), static_cast<float>(double(element_type_nodes(t)) * double(plan.totals[t]))};
    sort_pointers(N_ELEMENT_TYPES, rec, scratch);
    for (int k = N_ELEMENT_TYPES - 1; k >= 0; --k) {
      const int t = static_cast<int>(rec[k].payload);
      if (plan.totals[t] > 0) mesh->set_initial_elements(t, static_cast<std::size_t>(plan.totals[t]), 1);
    }
  }
  bool preallocated[N_ELEMENT_TYPES] = {};
  for (int t = 0; t < N_ELEMENT_TYPES; ++t)
    preallocated[t] = plan.totals[t] > 0 && mesh->lookup_element_of_type(t, 0) != nullptr;

  // Elements.
  int64_t created[N_ELEMENT_TYPES] = {};
  int64_t total[N_ELEMENT_TYPES];
  std::copy(std::begin(plan.totals), std::end(plan.totals), total);
  std::vector<element*> by_number;  // file-wide number - nodes -> element, for the field values
  if (plan.has_params) by_number.assign(static_cast<std::size_t>(std::max(0, df_n_elements(h))), nullptr);
  connect_ctx cctx{mesh, &vertices, quiet, 0};
  int degenerate = 0;
  {
    std::vector<int> buf(static_cast<std::size_t>(k_element_chunk_ints));
    for (const kept_section& s : plan.sections) {
      const int words = element_type_nodes(s.type) + 2;
      const int per_chunk = k_element_chunk_ints / words;
      for (int at = 0; at < s.count; at += per_chunk) {
        const int c = std::min(per_chunk, s.count - at);
        if (df_read_elements(h, s.first + at, c, buf.data(), 1) != s.type) {
          printer("error reading elements\n");
          discard_contents(mesh);
          return 0;
        }
        for (int k = 0; k < c; ++k) {
          const int* r = buf.data() + static_cast<std::size_t>(k) * words;
          // A store that reserves its blocks (std_mesh) hands out the reserved elements in
          // order; one that only takes the size as a hint (smoother_mesh) makes them one by one.
          element* e = preallocated[s.type] ? mesh->lookup_element_of_type(s.type, static_cast<int>(created[s.type]))
                                            : mesh->new_element(s.type);
          if (!e) {
            printer("element counts don't match\n");
            discard_contents(mesh);
            return 0;
          }
          if (connect_file_element(e, cctx, s.type, r[0], r[1], r + 2)) {
            ++created[s.type];
            if (!by_number.empty()) by_number[static_cast<std::size_t>(s.first + at + k - plan.nodes)] = e;
          } else {
            ++degenerate;
            --total[s.type];
            if (!preallocated[s.type]) mesh->free_element(e);
          }
        }
      }
    }
  }
  if (degenerate > 0 && !quiet) printer("Warning!  %d degenerate elements were found, and ignored\n", degenerate);
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) {
    if (created[t] != total[t]) {
      printer("element counts don't match\n");
      discard_contents(mesh);
      return 0;
    }
    if (plan.totals[t] > 0) mesh->set_initial_elements(t, static_cast<std::size_t>(created[t]), 1);
  }

  // Families.
  {
    const int P = std::max(plan.max_pid, cctx.largest_pid);
    std::vector<char> used(static_cast<std::size_t>(P) + 1, 0);
    mesh->enumerate_elements(
        0,
        [](element* e, void* user) {
          auto& u = *static_cast<std::vector<char>*>(user);
          const int id = e->id();
          if (id >= 0 && id < static_cast<int>(u.size())) u[static_cast<std::size_t>(id)] = 1;
        },
        &used);
    bool remap = false;
    const std::vector<int> map = register_file_families(h, used, printer, quiet, remap);
    if (remap) {
      struct remap_ctx {
        const std::vector<int>* map;
      } rctx{&map};
      mesh->enumerate_elements(
          0,
          [](element* e, void* user) {
            const auto& m = *static_cast<remap_ctx*>(user)->map;
            const int id = e->id();
            if (id >= 0 && id < static_cast<int>(m.size()) && m[static_cast<std::size_t>(id)] >= 0 &&
                m[static_cast<std::size_t>(id)] != id)
              e->set_id(m[static_cast<std::size_t>(id)]);
          },
          &rctx);
    }
  }

  // Vertex dimensions from the elements.
  lower_dims(mesh, (1u << TRI_3) | (1u << TRI_6) | (1u << QUAD_4) | (1u << QUAD_8) | (1u << QUAD_9), 2);
  lower_dims(mesh, (1u << BAR_2) | (1u << BAR_3), 1);
  lower_dims(mesh, 1u << NODE, 0);

  // Couplings (positions were checked by the plan).
  {
    auto vertex_at = [&](int p) { return p < 0 ? nullptr : vertices[static_cast<std::size_t>(p)]; };
    int n = 0;
    (void)df_n_unstruct_couplings(h, &n);
    std::vector<int> pos;
    std::vector<base_vertex*> side[2];
    for (int k = 0; k < n; ++k) {
      int s[2];
      for (int j = 0; j < 2; ++j) {
        (void)df_get_unstruct_coupling_size(h, k, j, &s[j]);
        pos.resize(4 * static_cast<std::size_t>(s[j]));
        (void)df_get_unstruct_coupling(h, k, j, pos.data());
        side[j].resize(pos.size());
        for (std::size_t q = 0; q < pos.size(); ++q) side[j][q] = vertex_at(pos[q]);
      }
      // The coupling keeps pointers to its lists: they must live as long as the mesh.
      base_vertex** lists[2];
      for (int j = 0; j < 2; ++j) {
        lists[j] = mesh->coupling_storage(side[j].size());
        std::copy(side[j].begin(), side[j].end(), lists[j]);
      }
      mesh->add_unstruct_coupling(s[0], lists[0], s[1], lists[1]);
    }
    (void)df_n_couplings(h, &n);
    for (int k = 0; k < n; ++k) {
      int cd[2], fd[2];
      (void)df_get_n_couplings(h, k, cd, fd);
      for (int j = 0; j < 2; ++j) {
        pos.resize(static_cast<std::size_t>(j == 0 ? cd[0] * cd[1] : fd[0] * fd[1]));
        if (j == 0)
          (void)df_get_coupling_coarse(h, k, pos.data());
        else
          (void)df_get_coupling_fine(h, k, pos.data());
        side[j].resize(pos.size());
        for (std::size_t q = 0; q < pos.size(); ++q) side[j][q] = vertex_at(pos[q]);
      }
      base_vertex** lists[2];
      for (int j = 0; j < 2; ++j) {
        lists[j] = mesh->coupling_storage(side[j].size());
        std::copy(side[j].begin(), side[j].end(), lists[j]);
      }
      mesh->add_coupling(cd[0], cd[1], lists[0], fd[0], fd[1], lists[1]);
    }
  }

  // Node dimensions, periodic twins, text parameters.
  {
    std::vector<int16_t> dims(static_cast<std::size_t>(plan.nodes));
    if (df_read_node_dimensions(h, dims.data()) == 0)
      for (int k = 0; k < plan.nodes; ++k) vertices[static_cast<std::size_t>(k)]->set_dim(dims[static_cast<std::size_t>(k)]);
    if (!plan.periodic0.empty() && plan.periodic0.size() == plan.periodic1.size()) {
      for (std::size_t i = 0; i < plan.periodic0.size(); ++i) {
        base_vertex* a = vertices[static_cast<std::size_t>(plan.periodic0[i])];
        base_vertex* b = vertices[static_cast<std::size_t>(plan.periodic1[i])];
        a->set_ptwin(b);
        b->set_ptwin(a);
      }
    }
    mesh->clear_text_params();
    const int nd = df_n_domains(h);
    for (int i = 0; i < nd; ++i)
      if (df_domain_type(h, i) == STRING_DOMAIN) {
        const char* text = df_get_string(h, i);
        mesh->add_text_param(df_domain_name(h, i), text ? text : "");
      }
  }

  // Boundary-condition values.
  if (plan.has_params) {
    const int nd = df_n_domains(h);
    std::vector<double> values;
    std::vector<float> singles;
    for (int i = 0; i < nd; ++i) {
      const int type = df_domain_type(h, i);
      const char* name = df_domain_name(h, i);
      if ((type != REAL_RESULTS && type != DOUBLE_RESULTS) || !name || std::strncmp(name, "PARAM:", 6) != 0 ||
          name[6] == '\0')
        continue;
      int first, last;
      if (df_get_range(h, i, &first, &last) != 0) continue;
      const int64_t count = int64_t{last} - first + 1;
      if (count <= 0) continue;
      values.resize(static_cast<std::size_t>(count));
      if (type == REAL_RESULTS) {
        singles.resize(static_cast<std::size_t>(count));
        if (df_read_result_data(h, i, singles.data()) != 0) continue;
        for (int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = singles[static_cast<std::size_t>(k)];
      } else if (df_read_result_data(h, i, values.data()) != 0) {
        continue;
      }
      const int field = mesh->find_bcfield(name + 6);
      if (field < 0) continue;
      for (int64_t k = 0; k < count; ++k) {
        const int64_t idx = int64_t{first} + k - plan.nodes;
        if (idx < 0 || idx >= static_cast<int64_t>(by_number.size())) continue;
        element* e = by_number[static_cast<std::size_t>(idx)];
        const double v = values[static_cast<std::size_t>(k)];
        if (e && std::isfinite(v)) e->set_bcfield_value(field, v);
      }
    }
  }

  if (with_projection) {
    uns_topo_proj topo;
    if (read_uns_topo_proj(mesh, h, &topo, 1, 1, 0) == 0 && (topo.flag || topo.n == plan.nodes) &&
        !topo.targets.empty()) {
      for (int p = 0; p < plan.nodes; ++p)
        attach_projection_target(vertices[static_cast<std::size_t>(p)], p, topo);
    }
  }
  return 1;
}

int read_domain_surface(df_handle h, printer_fn printer, int quiet, df_surface_sink& sink) {
  if (!printer) printer = myprintf;
  // A mesh makes sure of the current model when it is made, and the model's families decide the
  // numbers the file's families get.
  (void)mesh_pj_ensure_model();
  if (df_file_type(h) != UNSTRUCTURED_FILE) {
    printer("domain is not an unstructured domain file\n");
    return 0;
  }
  if (df_first_element(h) == 0) {
    printer("domain has 0 nodes\n");
    sink.begin(0, nullptr, 0, 0);
    return 1;
  }
  file_plan plan;
  plan.gather_used = true;
  plan.quiet = quiet;
  plan.threads = sink.threads();
  if (!plan_file(nullptr, h, printer, plan)) return 0;
  for (const kept_section& s : plan.sections)
    if (element_type_dim(s.type) == 3) return -1;

  // Every coordinate is read into its place, so the room is not cleared first.
  std::unique_ptr<double[]> own_xyz;
  double* xyz = sink.coordinate_room(plan.nodes);
  if (!xyz) {
    own_xyz = std::make_unique_for_overwrite<double[]>(3 * static_cast<std::size_t>(plan.nodes));
    xyz = own_xyz.get();
  }
  if (df_read_nodes_on_threads(h, 0, plan.nodes, xyz, nullptr, plan.threads) != 0) {
    printer("%s\n", df_last_error());
    return 0;
  }
  if (plan.degenerate > 0 && !quiet)
    printer("Warning!  %d degenerate elements were found, and ignored\n", plan.degenerate);
  plan.used.resize(static_cast<std::size_t>(std::max(plan.max_pid, plan.largest_pid)) + 1, 0);
  bool remap = false;
  const std::vector<int> map = register_file_families(h, plan.used, printer, quiet, remap);

  sink.begin(plan.nodes, xyz, plan.totals[TRI_3], plan.totals[QUAD_4]);
  // A mesh hands its elements out type by type, each type in file order.
  const int chunk_ints = element_chunk_ints(plan.threads);
  std::vector<int> buf;
  resize_on_touched_pages(buf, static_cast<std::size_t>(chunk_ints), plan.threads);
  for (const int type : {TRI_3, QUAD_4}) {
    for (const kept_section& s : plan.sections) {
      if (s.type != type) continue;
      const int words = element_type_nodes(type) + 2;
      const int per_chunk = chunk_ints / words;
      for (int at = 0; at < s.count; at += per_chunk) {
        const int c = std::min(per_chunk, s.count - at);
        if (df_read_elements_on_threads(h, s.first + at, c, buf.data(), 1, plan.threads) != type) {
          printer("error reading elements\n");
          return 0;
        }
        for (int k = 0; k < c; ++k) {
          const int* r = buf.data() + static_cast<std::size_t>(k) * words;
          // The plan reported the records with a node outside the file; they are left out here.
          const int n = element_type_nodes(type);
          if (std::any_of(r + 2, r + 2 + n, [&](int p) { return p < 0 || p >= plan.nodes; })) continue;
          const int id = r[1] < 0 ? 0 : r[1];
          const int family = map[static_cast<std::size_t>(id)] >= 0 ? map[static_cast<std::size_t>(id)] : id;
          int nodes[4] = {r[2], r[3], r[4], type == QUAD_4 ? r[5] : -1};
          // The mesh keeps quadrilateral corners bit-coded, the file cyclic.
          if (type == QUAD_4) std::swap(nodes[2], nodes[3]);
          sink.face(nodes, n, family);
        }
      }
    }
  }
  return 1;
}

}  // namespace gridbrick
