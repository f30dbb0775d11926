// The filler's inputs: its command words, the parameter file and the surface domain file.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "filler/cavity.h"
#include "mesh/domain_file.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Returns 2, where the two readers return 1, so bad command words can be told from an input that
// failed to read.
int usage() {
  message_printer()(
      "usage: cavfill [-W] [-x] [-h] [-s<n>] [-R] [-t<n>] -p<params> -f<family> <surface file> <volume file>\n");
  return 2;
}

// "-s<n>" and "-t<n>" carry a whole number.
bool number_word(const char* w) {
  // A bare "-s" or "-t" leaves an empty word here; without this test the loop below would accept
  // it.
  if (!*w) return false;
  // The cast keeps isdigit defined for bytes that are negative as plain char. A sign fails too:
  // "-s-3" is refused.
  for (; *w; ++w)
    if (!std::isdigit(static_cast<unsigned char>(*w))) return false;
  return true;
}

// Hands back the failure code, so a reader can report and leave in one statement.
int surface_error(const char* path, const char* why) {
  message_printer()("cavfill: %s: %s\n", path, why);
  return 1;
}

}  // namespace

// Goes from number to name to parameters: the pid indexes family_names, and the first family
// defined under that name decides. A pid that is out of range, unnamed or not defined in the
// parameters counts as no internal wall.
bool cavity::family_is_internal_wall(int pid) const {
  if (pid < 0 || pid >= static_cast<int>(family_names.size()) || family_names[static_cast<size_t>(pid)].empty())
    return false;
  for (const cavity_family& f : families)
    if (f.name == family_names[static_cast<size_t>(pid)]) return f.internal_wall;
  return false;
}

// Options and file names may be mixed in any order, and a repeated -p or -f overwrites the earlier
// one. On failure out may already hold some of the words.
int parse_cavfill_args(int argc, const char* const* argv, cavfill_args& out) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!w) return usage();
    if (w[0] == '-') {
      if (!std::strcmp(w, "-W") || !std::strcmp(w, "-x") || !std::strcmp(w, "-h") || !std::strcmp(w, "-R")) continue;
      // For a lone "-" w[1] is the terminator, so w + 2 is never looked at. The number is checked
      // but not stored.
      if ((w[1] == 's' || w[1] == 't') && number_word(w + 2)) continue;
      // The value must be attached: "-p params" stops at the bare "-p" and gives the usage text.
      if (w[1] == 'p' && w[2]) {
        out.params = w + 2;
        continue;
      }
      if (w[1] == 'f' && w[2]) {
        out.family = w + 2;
        continue;
      }
      return usage();
    }
    files.emplace_back(w);
  }
  if (files.size() != 2 || out.params.empty() || out.family.empty()) return usage();
  out.surface = files[0];
  out.volume = files[1];
  return 0;
}

// Families are appended to out as their lines are read, so those before a bad line stay there when
// 1 is returned.
int read_cavity_params(const char* path, std::vector<cavity_family>& out) {
  std::ifstream in(path);
  if (!in) {
    message_printer()("cavfill: %s: cannot open the parameter file\n", path);
    return 1;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so the messages give the line's real place in the
    // file.
    ++number;
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    // Reading stops here and later lines are not looked at. Reaching the end of the file without
    // this word is an error, which catches a file cut short.
    if (first == "return") return 0;
    if (first != "define_family") {
      message_printer()("cavfill: %s: line %d: only define_family lines and return may stand here\n", path, number);
      return 1;
    }
    cavity_family f;
    if (!(words >> f.name)) {
      message_printer()("cavfill: %s: line %d: define_family without a name\n", path, number);
      return 1;
    }
    std::string key, value;
    // The rest of the line is key and value pairs: "define_family skin internal_wall 1" gives
    // family skin with the flag set. Other keys need a value too, but it is dropped.
    while (words >> key) {
      if (!(words >> value)) {
        message_printer()("cavfill: %s: line %d: parameter %s of family %s has no value\n", path, number, key.c_str(),
                          f.name.c_str());
        return 1;
      }
      if (key == "internal_wall") f.internal_wall = value != "0";
    }
    out.push_back(f);
  }
  message_printer()("cavfill: %s: the parameter file does not end with return\n", path);
  return 1;
}

// Nodes come first because their count is the range check for every element and coupling after
// them. Elements and couplings are appended, so c must come in without any, and
// face_coupling_start must already hold an entry because its last one is read. On failure c is
// left partly filled.
int read_cavity_surface(const char* path, cavity& c) {
  const df_handle h = df_open(path, DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) return surface_error(path, df_last_error());
  // Closes the file on every return below; it is made only after the handle is known to be valid.
  struct closer {
    df_handle h;
    ~closer() { (void)df_close(h); }
  } close_at_end{h};
  // Elements are numbered after the nodes, so the first element's number is also the node count.
  const int n_nodes = df_first_element(h);
  if (n_nodes < 0) return surface_error(path, df_last_error());
  c.nodes.resize(static_cast<size_t>(n_nodes));
  // Kept apart from nodes.size(), which grows when cap apexes are appended.
  c.surface_nodes = n_nodes;
  {
    std::vector<double> xyz;
    constexpr int chunk = 8192;
    for (int at = 0; at < n_nodes; at += chunk) {
      const int k = std::min(chunk, n_nodes - at);
      xyz.resize(3 * static_cast<size_t>(k));
      if (df_read_nodes(h, at, k, xyz.data()) != 0) return surface_error(path, df_last_error());
      for (int i = 0; i < k; ++i) {
        const double* p = xyz.data() + 3 * static_cast<size_t>(i);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
          return surface_error(path, "a node has a coordinate that is not a finite number");
        c.nodes[static_cast<size_t>(at + i)] = vec3(p[0], p[1], p[2]);
      }
    }
  }
  const int n_sections = df_n_sections(h);
  if (n_sections < 0) return surface_error(path, df_last_error());
  int max_pid = 0;
  std::vector<int> rec;
  {
    // The element lists at their full size at once: no copies of them as they grow.
    std::size_t n_volumes = 0, n_shells = 0;
    for (int s = 0; s < n_sections; ++s) {
      int first = 0, last = -1, type = -1;
      if (df_get_section(h, s, &first, &last, &type) != 0) return surface_error(path, df_last_error());
      // An empty section has last below first; the unsigned sum above must not see that
      // difference.
      if (last < first) continue;
      (type == TRI_3 || type == QUAD_4 ? n_shells : n_volumes) += static_cast<std::size_t>(last - first) + 1;
    }
    // The counts come from the file: never more than its bytes could hold (each element takes at
    // least three node numbers of four bytes), so a lying header reserves nothing unreasonable.
    struct stat st {};
    // A file of 1200 bytes can reserve at most 100 elements. If stat fails the bound is 0, and the
    // lists simply grow as elements are added.
    const std::size_t bound = stat(path, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) / 12 : 0;
    n_volumes = std::min(n_volumes, bound);
    n_shells = std::min(n_shells, bound);
    c.volumes.reserve(n_volumes);
    c.volume_file_index.reserve(n_volumes);
    c.shells.reserve(n_shells);
    c.shell_file_index.reserve(n_shells);
  }
  for (int s = 0; s < n_sections; ++s) {
    int first = 0, last = -1, type = -1;
    if (df_get_section(h, s, &first, &last, &type) != 0) return surface_error(path, df_last_error());
    int n = 0;
    bool volume = true;
    switch (type) {
      case TRI_3: n = 3, volume = false; break;
      case QUAD_4: n = 4, volume = false; break;
      default: {
        // Zero means the type is not a volume element the filler takes.
        n = element_linear_volume_nodes(type);
        if (n) break;
        char why[120];
        std::snprintf(why, sizeof why, "section %d holds elements of type %d, which the filler does not take", s, type);
        return surface_error(path, why);
      }
    }
    constexpr int chunk = 4096;
    // Counted in long long so that stepping past last cannot overflow an int. Elements 100 to 5000
    // are read as 4096 and then 805.
    for (long long at = first; at <= last; at += chunk) {
      const int k = static_cast<int>(std::min<long long>(chunk, last - at + 1));
      // Each record is the family number followed by n nodes, so a quad takes 5 ints and the third
      // quad starts at index 10.
      rec.resize(static_cast<size_t>(k) * static_cast<size_t>(n + 1));
      // Success is the section's own type coming back, not 0 as with the other calls.
      if (df_read_elements(h, static_cast<int>(at), k, rec.data(), 0) != type) return surface_error(path, df_last_error());
      for (int e = 0; e < k; ++e) {
        const int* r = rec.data() + static_cast<size_t>(e) * static_cast<size_t>(n + 1);
        cavity_element el;
        el.type = type;
        el.pid = r[0];
        el.n = n;
        for (int i = 0; i < n; ++i) {
          if (r[1 + i] < 0 || r[1 + i] >= n_nodes) {
            char why[160];
            std::snprintf(why, sizeof why, "element %lld names node %d of %d", at + e, r[1 + i], n_nodes);
            return surface_error(path, why);
          }
          el.nodes[i] = r[1 + i];
        }
        // The largest pid sizes family_names below, so this limit also bounds that table.
        if (el.pid < 0 || el.pid > 1000000) {
          char why[160];
          std::snprintf(why, sizeof why, "element %lld has the family number %d", at + e, el.pid);
          return surface_error(path, why);
        }
        max_pid = std::max(max_pid, el.pid);
        (volume ? c.volumes : c.shells).push_back(el);
        (volume ? c.volume_file_index : c.shell_file_index).push_back(static_cast<int>(at + e));
      }
    }
  }
  c.family_names.assign(static_cast<size_t>(max_pid) + 1, std::string());
  for (int pid = 0; pid <= max_pid; ++pid) {
    const char* name = nullptr;
    // A family without a readable name is no error; its entry stays empty.
    if (df_family_name(h, pid, &name) == 0 && name) c.family_names[static_cast<size_t>(pid)] = name;
  }
  int n_couplings = 0;
  if (df_n_couplings(h, &n_couplings) != 0) n_couplings = 0;
  for (int k = 0; k < n_couplings; ++k) {
    int cd[2] = {0, 0}, fd[2] = {0, 0};
    if (df_get_n_couplings(h, k, cd, fd) != 0) return surface_error(path, df_last_error());
    const long long nc = static_cast<long long>(cd[0]) * cd[1], nf = static_cast<long long>(fd[0]) * fd[1];
    // The signs are tested one by one because two negative sizes, such as -2 and -3, would give a
    // harmless-looking product of 6.
    if (cd[0] < 0 || cd[1] < 0 || fd[0] < 0 || fd[1] < 0 || nc > 64 || nf > 4096)
      return surface_error(path, "a coupling has a size the filler does not take");
    std::vector<int> coarse(static_cast<size_t>(nc)), fine(static_cast<size_t>(nf));
    if ((nc > 0 && df_get_coupling_coarse(h, k, coarse.data()) != 0) || (nf > 0 && df_get_coupling_fine(h, k, fine.data()) != 0))
      return surface_error(path, df_last_error());
    for (int v : coarse)
      if (v < 0 || v >= n_nodes) return surface_error(path, "a coupling names a node the file does not have");
    for (int v : fine)
      if (v < 0 || v >= n_nodes) return surface_error(path, "a coupling names a node the file does not have");
    // Coarse nodes go first, then fine ones; coupling_coarse tells where they part and
    // coupling_start gets the end. A 2 by 2 side against 3 by 3 adds 13 nodes with the split at 4.
    c.coupling_nodes.insert(c.coupling_nodes.end(), coarse.begin(), coarse.end());
    c.coupling_nodes.insert(c.coupling_nodes.end(), fine.begin(), fine.end());
    c.coupling_coarse.push_back(static_cast<int>(nc));
    c.coupling_start.push_back(static_cast<int>(c.coupling_nodes.size()));
  }
  int n_face_couplings = 0;
  if (df_n_unstruct_couplings(h, &n_face_couplings) != 0) n_face_couplings = 0;
  std::vector<int> slots;
  for (int k = 0; k < n_face_couplings; ++k) {
    int faces = 0;
    for (int side = 0; side < 2; ++side) {
      int count = 0;
      if (df_get_unstruct_coupling_size(h, k, side, &count) != 0) return surface_error(path, df_last_error());
      if (count < 1 || count > 64) return surface_error(path, "a coupling of faces has a size the filler does not take");
      slots.resize(4 * static_cast<size_t>(count));
      if (df_get_unstruct_coupling(h, k, side, slots.data()) != 0) return surface_error(path, df_last_error());
      for (int f = 0; f < count; ++f)
        for (int i = 0; i < 4; ++i) {
          const int v = slots[4 * static_cast<size_t>(f) + static_cast<size_t>(i)];
          // Only the fourth slot may be -1, which marks a face of three nodes.
          if (v >= n_nodes || (v < 0 && (i < 3 || v != -1)))
            return surface_error(path, "a coupling of faces names a node the file does not have");
        }
      c.face_coupling_slots.insert(c.face_coupling_slots.end(), slots.begin(), slots.end());
      faces += count;
    }
    // Counted in faces over both sides, not in slots: one face against four adds 5 here and 20
    // slots above.
    c.face_coupling_start.push_back(c.face_coupling_start.back() + faces);
  }
  return 0;
}

}  // namespace gridbrick
