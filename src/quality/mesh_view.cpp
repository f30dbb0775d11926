// The neutral mesh view read from an unstructured domain file: nodes, sections, families and both
// kinds of coupling records, through the domain-file library.
#include "quality/mesh_view.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"

namespace gridbrick {

// Fills a mesh_view from a domain file in order: nodes, sections, the names of the family numbers
// met in those sections, then both kinds of coupling records. A failure that stops the read
// returns 1 with its reason, and the file handle closes itself on the way out. Running out of
// memory empties the view; other failures leave in it what was read so far.
long mesh_view::n_elements() const {
  long n = 0;
  for (const section& s : sections) n += s.size();
  return n;
}

// The first entry with the number wins. The pointer belongs to the view's own string, so it goes
// stale once the families change.
const char* mesh_view::family(int pid) const {
  for (const family_name& f : families)
    if (f.pid == pid) return f.name.c_str();
  return nullptr;
}

namespace {

// Closes the file on every way out of its scope; a negative handle means the open failed and there
// is nothing to close.
struct closer {
  df_handle h;
  ~closer() {
    if (h >= 0) (void)df_close(h);
  }
};

int fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return 1;
}

// Appends both kinds of records to the view. A count call that fails counts as no records of that
// kind, not as an error.
int read_couplings(df_handle h, mesh_view& out, std::string* error) {
  int n = 0;
  if (df_n_couplings(h, &n) == 0) {
    for (int c = 0; c < n; ++c) {
      int cd[2], fd[2];
      if (df_get_n_couplings(h, c, cd, fd) != 0) return fail(error, df_last_error());
      if (cd[0] < 0 || cd[1] < 0 || fd[0] < 0 || fd[1] < 0) return fail(error, "a coupling record has negative sizes");
      // Widened before multiplying, so the product is not formed in int. Sizes 3 x 5 coarse and 5
      // x 9 fine give 15 + 45 positions after the four sizes, 64 ints.
      const std::size_t nc = std::size_t(cd[0]) * std::size_t(cd[1]), nf = std::size_t(fd[0]) * std::size_t(fd[1]);
      // An index, not a pointer, because the insert and resize below may move the array.
      const std::size_t at = out.couplings.size();
      out.couplings.insert(out.couplings.end(), {cd[0], cd[1], fd[0], fd[1]});
      out.couplings.resize(at + 4 + nc + nf);
      if ((nc && df_get_coupling_coarse(h, c, out.couplings.data() + at + 4) != 0) ||
          (nf && df_get_coupling_fine(h, c, out.couplings.data() + at + 4 + nc) != 0))
        return fail(error, df_last_error());
    }
  }
  if (df_n_unstruct_couplings(h, &n) == 0) {
    for (int c = 0; c < n; ++c) {
      int count[2] = {0, 0};
      for (int side = 0; side < 2; ++side)
        if (df_get_unstruct_coupling_size(h, c, side, &count[side]) != 0 || count[side] < 0)
          return fail(error, df_last_error());
      const std::size_t at = out.unstruct_couplings.size();
      out.unstruct_couplings.insert(out.unstruct_couplings.end(), {count[0], count[1]});
      // Filled with -1 so a slot the read leaves untouched already means no node.
      out.unstruct_couplings.resize(at + 2 + 4 * std::size_t(count[0] + count[1]), -1);
      for (int side = 0; side < 2; ++side) {
        // Counts of 2 and 8 put side 0 at at + 2 and side 1 at at + 10, in a record of 42 ints.
        int* slots = out.unstruct_couplings.data() + at + 2 + (side ? 4 * std::size_t(count[0]) : 0);
        if (count[side] > 0 && df_get_unstruct_coupling(h, c, side, slots) != 0) return fail(error, df_last_error());
      }
    }
  }
  return 0;
}

}  // namespace

int mesh_view_from_domain_file(const char* path, mesh_view& out, std::string* error) {
  out = mesh_view();
  closer file{df_open(path, DF_MODE_READ, UNSTRUCTURED_FILE)};
  if (file.h < 0) return fail(error, df_last_error());
  const df_handle h = file.h;
  try {
    // Elements are numbered after the nodes, so the first element's number serves as the node
    // count.
    const int n_nodes = df_first_element(h);
    if (n_nodes < 0) return fail(error, df_last_error());
    std::vector<double> xyz(3 * std::size_t(n_nodes));
    if (n_nodes > 0 && df_read_nodes(h, 0, n_nodes, xyz.data()) != 0) return fail(error, df_last_error());
    out.nodes.resize(std::size_t(n_nodes));
    for (std::size_t i = 0; i < out.nodes.size(); ++i) out.nodes[i] = vec3(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    std::vector<int> pids, rec;
    const int n_sections = df_n_sections(h);
    for (int s = 0; s < n_sections; ++s) {
      int first = 0, last = -1, type = -1;
      if (df_get_section(h, s, &first, &last, &type) != 0) return fail(error, df_last_error());
      const int k = df_sizeof_element(type);
      if (k <= 0) return fail(error, "section " + std::to_string(s) + " has an element type without nodes");
      // The range includes its last element: 10 to 14 is 5. A reversed range gives an empty
      // section, still added so sections keep the file's positions.
      const std::size_t count = last >= first ? std::size_t(last - first + 1) : 0;
      mesh_view::section sec;
      sec.type = type;
      if (count > 0) {
        // Each element arrives as its family and then k nodes; with k = 4, element 2 starts at
        // rec[10].
        rec.resize(count * std::size_t(k + 1));
        if (df_read_elements(h, first, int(count), rec.data(), 0) != type) return fail(error, df_last_error());
        sec.nodes.resize(count * std::size_t(k));
        sec.family.resize(count);
        for (std::size_t e = 0; e < count; ++e) {
          const int* x = rec.data() + e * std::size_t(k + 1);
          sec.family[e] = x[0];
          std::copy(x + 1, x + 1 + k, sec.nodes.begin() + std::ptrdiff_t(e * std::size_t(k)));
        }
        // Kept sorted and unique after each section, so a family shared by sections is looked up
        // once.
        pids.insert(pids.end(), sec.family.begin(), sec.family.end());
        std::sort(pids.begin(), pids.end());
        pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
      }
      out.sections.push_back(std::move(sec));
    }
    for (int pid : pids) {
      const char* name = nullptr;
      // A number without a name is left out, and family() then answers null for it.
      if (df_family_name(h, pid, &name) == 0 && name) out.families.push_back({pid, name});
    }
    if (read_couplings(h, out, error) != 0) return 1;
  } catch (const std::bad_alloc&) {
    // Emptied first, which also gives memory back before the message is built.
    out = mesh_view();
    return fail(error, "out of memory reading the mesh");
  }
  return 0;
}

}  // namespace gridbrick
