// The tetrahedral fill through the separate filler program. No shell is involved: the filler runs
// by argument vector through the process layer, on files in the process's private 0700 directory.
#include "cartesian/convert/tetra_fill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/convert/interface_elements.h"
#include "cartesian/convert/tetra_face_neighbours.h"
#include "geometry/material_point.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/smooth/pyramids.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "utils/family_table.h"
#include "utils/install.h"
#include "utils/messages.h"
#include "utils/processes.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

constexpr std::size_t max_temp_name = 254;

int print_nothing(const char*, ...) { return 0; }

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The filler beside the running executable (read from /proc/self/exe), else in the build tree's
// src/filler beside its src/app; empty when neither is there.
std::string shipped_filler_near_executable(const char* name) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  self[n] = '\0';
  std::string dir(self);
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return std::string();
  dir.resize(slash);
  for (const std::string& candidate : {dir + "/" + name, dir + "/../filler/" + name})
    if (is_executable_file(candidate)) return candidate;
  return std::string();
}

bool has_control_character(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
  return false;
}

// A word that a reader splitting at blanks gets back whole.
bool one_word(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (std::isspace(static_cast<unsigned char>(ch)) || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  return true;
}

// The exchange file names: the directory, the process id and the host name (left out when the
// system gives none).
struct exchange_names {
  std::string surface, volume, params;
};

bool make_exchange_names(exchange_names& n) {
  const std::string dir = private_temp_directory();
  if (dir.empty()) {
    message_printer()("Error: no private temporary directory could be made under %s\n", temp_directory().c_str());
    return false;
  }
  char host[256] = {0};
  if (gethostname(host, 255) != 0) host[0] = '\0';
  host[255] = '\0';
  for (char* c = host; *c; ++c)
    if (*c == '/') *c = '_';
  const int pid = static_cast<int>(getpid());
  char buf[1024];
  auto make = [&](const char* with_host, const char* without_host, std::string& out) {
    if (host[0]) std::snprintf(buf, sizeof buf, with_host, dir.c_str(), pid, host);
    else std::snprintf(buf, sizeof buf, without_host, dir.c_str(), pid);
    out = buf;
    if (out.size() > max_temp_name) {
      message_printer()("Error: the temporary file name %s is longer than %zu characters; the tetra fill is not run\n",
                        out.c_str(), max_temp_name);
      return false;
    }
    return true;
  };
  return make("%s/temp_surf.%d.%s.uns", "%s/temp_surf.%d.uns", n.surface) &&
         make("%s/temp_vol.%d.%s.uns", "%s/temp_vol.%d.uns", n.volume) &&
         make("%s/temp_params.%d.%s", "%s/temp_params.%d", n.params);
}

// The parameter file, created exclusively: a family line per family and "return". A value that
// would not read back as one word stops the fill, naming its family.
bool write_parameter_file(const std::string& path) {
  const family_table* table = the_family_table();
  if (table) {
    for (const auto& slot : table->slots) {
      if (!slot || slot->name.empty()) continue;
      for (const auto& kv : slot->params) {
        if (kv.second.empty() || (one_word(kv.first) && one_word(kv.second))) continue;
        message_printer()("Error: parameter %s of family %s would not read back as one word; the tetra fill is not run\n",
                          kv.first.c_str(), slot->name.c_str());
        return false;
      }
    }
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    message_printer()("%s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  const int n = family_table_size_fwd();
  for (int slot = 0; slot < n; ++slot) write_family_definition(f, slot);
  std::fputs("return\n", f);
  const bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !ok) {
    message_printer()("%s: the parameter file could not be written\n", path.c_str());
    return false;
  }
  return true;
}

// The family the filler gives the new elements.
std::string filler_family_name(CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  if (s.tet2hex) return s.tet2hex_family;
  if (mesh.resolved.volume_family_number >= 0) {
    const char* name = mesh.uns_mesh->family_name(mesh.resolved.volume_family_number);
    if (!name) name = family_name_or_null(mesh.resolved.volume_family_number);
    if (name) return name;
  }
  // Several material points without a chosen volume family, or no family at all: the new
  // elements get a family of their own.
  const char* created = mesh.resolved.volume_family_mode ? "CREATED_MATERIAL" : "LIVE";
  mesh.resolved.volume_family_number = mesh_family_id(*mesh.uns_mesh, created);
  return created;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The filler's log lives in the private directory, which goes when the run ends: its last lines
// are shown now.
void print_filler_log_tail(const std::string& log) {
  FILE* f = std::fopen(log.c_str(), "r");
  if (!f) return;
  std::vector<std::string> lines;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    lines.emplace_back(buf);
    if (lines.size() > 12) lines.erase(lines.begin());
  }
  std::fclose(f);
  if (lines.empty()) return;
  message_printer()("The filler's last lines:\n");
  for (const std::string& l : lines) message_printer()("  %s%s", l.c_str(), (!l.empty() && l.back() == '\n') ? "" : "\n");
}

void remove_file(const std::string& path) { (void)unlink(path.c_str()); }

struct material_pass {
  int volume_family;
  int assigned = 0;
  int total = 0;
  int sweep_assigned = 0;
};

// A tetrahedron of the volume family without a material yet.
bool unassigned(const element* e, int volume_family) {
  return e->type() == TETRA_4 && e->id() == volume_family && e->mark() == 0;
}

// A tetrahedron on a pyramid's face takes the pyramid's family when it has no material yet; one
// with another material is an error.
void take_pyramid_material(element* t, const element* pyramid, material_pass& p) {
  if (unassigned(t, p.volume_family)) {
    t->set_id(pyramid->id());
    t->set_mark(1);
    ++p.assigned;
  } else if (t->id() != pyramid->id()) {
    message_printer()("error in assiging volume material for cavfill created elements\n");
  }
}

// A face neighbour that carries a material hands it on: a volume element of another family, or
// a tetrahedron that got its material earlier (so one material spreads through the whole fill).
bool carries_material(const element* o, int volume_family) {
  return o->id() != volume_family || (o->type() == TETRA_4 && o->mark() == 1);
}

// The volume element beyond a pyramid's base (its first four corners), or null.
element* element_under_pyramid(element* pyramid) {
  element* e;
  for (int i = vertex_incidence_first(pyramid->vert(0), e); e; i = vertex_incidence_next(e, i)) {
    if (e == pyramid || e->topo_dim() != 3) continue;
    int held = 0;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < e->n_verts(); ++k)
        if (e->vert(k) == pyramid->vert(c)) {
          ++held;
          break;
        }
    if (held == 4) return e;
  }
  return nullptr;
}

}  // namespace

int assign_filler_materials(unstruct_mesh& m, int volume_family, bool report_left, const std::vector<material_seed>& seeds) {
  // The pyramids made at the quads between the hexahedra and the fill come with the fill's
  // family; where the run has several materials that family is none of them, and handed on it
  // would leave the whole fill without a material. Such a pyramid takes its hexahedron's first.
  m.enumerate_elements(PYRA_5, [](element* e, void* u) {
    const int fill = *static_cast<const int*>(u);
    if (e->id() != fill) return;
    if (const element* under = element_under_pyramid(e); under && under->id() != fill) e->set_id(under->id());
  }, &volume_family);
  struct tetra_list {
    material_pass p;
    std::vector<element*> tetras;  // every TETRA_4, in mesh order
  } l{{volume_family}, {}};
  l.tetras.reserve(static_cast<std::size_t>(m.n_elements(TETRA_4)));
  m.enumerate_elements(TETRA_4, [](element* e, void* u) {
    auto* x = static_cast<tetra_list*>(u);
    if (e->id() == x->p.volume_family) ++x->p.total;
    e->set_mark(0);
    x->tetras.push_back(e);
  }, &l);
  material_pass& p = l.p;
  const std::vector<element*>& tetras = l.tetras;
  // The neighbours across every tetrahedron face, found once: nothing is created or deleted
  // while the materials spread.
  std::vector<element*> across;
  tetra_face_neighbours(m, tetras, across);
  // First the tetrahedra on a pyramid's face (that face held by the two alone), pyramid by pyramid
  // in mesh order, so the first pyramid of a tetrahedron gives it its material.
  // (address, place) of every pyramid, sorted by address for the lookup only.
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> pyramid_order;
  m.enumerate_elements(PYRA_5, [](element* e, void* u) {
    auto* o = static_cast<std::vector<std::pair<std::uintptr_t, std::uint32_t>>*>(u);
    o->emplace_back(reinterpret_cast<std::uintptr_t>(e), static_cast<std::uint32_t>(o->size()));
  }, &pyramid_order);
  std::sort(pyramid_order.begin(), pyramid_order.end());
  std::vector<std::pair<std::uint32_t, std::size_t>> touches;  // pyramid's place, 4 * tetrahedron + face
  for (std::size_t slot = 0; slot < across.size(); ++slot) {
    const element* o = across[slot];
    if (!o || o->type() != PYRA_5) continue;
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(o);
    const auto it = std::lower_bound(pyramid_order.begin(), pyramid_order.end(), std::make_pair(key, std::uint32_t(0)));
    if (it != pyramid_order.end() && it->first == key) touches.emplace_back(it->second, slot);
  }
  std::sort(touches.begin(), touches.end());
  for (const auto& touch : touches) take_pyramid_material(tetras[touch.second / 4], across[touch.second], p);
  // The sweeps below visit the tetrahedra still without a material in mesh order, each taking the
  // material of the first face neighbour that carries one, until a sweep assigns nothing.
  std::vector<std::size_t> left_over;
  if (p.assigned < p.total)
    for (std::size_t i = 0; i < tetras.size(); ++i)
      if (unassigned(tetras[i], volume_family)) left_over.push_back(i);
  auto spread = [&]() {
    while (p.assigned < p.total && !left_over.empty()) {
      p.sweep_assigned = 0;
      std::size_t kept = 0;
      for (const std::size_t i : left_over) {
        element* e = tetras[i];
        if (e->mark() != 0) continue;
        for (int f = 0; f < 4; ++f) {
          const element* o = across[4 * i + f];
          if (!o || !carries_material(o, volume_family)) continue;
          e->set_id(o->id());
          e->set_mark(1);
          ++p.assigned;
          ++p.sweep_assigned;
          break;
        }
        if (e->mark() == 0) left_over[kept++] = i;
      }
      left_over.resize(kept);
      if (p.sweep_assigned == 0) break;
    }
  };
  spread();
  // Regions the spread cannot reach from any element of a material: the material point inside
  // one names it. Seeds go in their order; a point in no tetrahedron left over seeds nothing.
  for (const material_seed& seed : seeds) {
    if (p.assigned >= p.total) break;
    const double at[3] = {seed.at[0], seed.at[1], seed.at[2]};
    for (const std::size_t i : left_over) {
      element* e = tetras[i];
      if (e->mark() != 0 || !point_in_tetra(e, at)) continue;
      e->set_id(seed.family);
      e->set_mark(1);
      ++p.assigned;
      spread();
      break;
    }
  }
  const int left = p.total - p.assigned;
  if (left != 0 && report_left)
    message_printer()("internal error: could not set volume material for %d tetra elements\n", left);
  return left;
}

namespace {

// The material points whose regions the fill's tetrahedra may hold alone: each with a family the
// mesh names (with one material chosen, only that one).
std::vector<material_seed> material_seeds(unstruct_mesh& uns, const CartMesh& mesh) {
  std::vector<material_seed> out;
  if (!mesh.resolved.volume_family_mode) return out;
  const int n = pj_n_material_points();
  for (int i = 0; i < n; ++i) {
    if (!pj_material_point_exists(i)) continue;
    const int family = pj_material_point_family(i);
    if (family <= 0 || family == mesh.resolved.volume_family_number) continue;
    const char* name = uns.family_name(family);
    if (!name || !*name) continue;
    if (mesh.resolved.volume_family_mode == 2 && std::strcmp(name, mesh.resolved.volume_family.c_str()) != 0) continue;
    float at[3];
    pj_material_point_location(i, at);
    out.push_back({vec3(at[0], at[1], at[2]), family});
  }
  return out;
}

}  // namespace

filler_program filler_program_for(const CartMesh& mesh, int attempt, const char* cavfill_bin) {
  const mesher_settings& s = mesh.settings;
  filler_program p;
  // A program given by CAVFILL_BIN is always the plain filler, whatever -use_pm_cavfill asked.
  const bool use_pm = !cavfill_bin && s.use_pm_cavfill != 0;
  const bool pm = !cavfill_bin && ((attempt == 0) == use_pm);
  const char* name = pm ? "pm_cavfill" : "cavfill";
  p.shipped = !pm;
  if (cavfill_bin) {
    if (!*cavfill_bin || has_control_character(cavfill_bin)) {
      message_printer()("Error: CAVFILL_BIN must be the path of the cavfill program; an empty value or one with "
                        "control characters is refused\n");
      p.path = cavfill_bin;
      return p;
    }
    // A path, never a name looked up in PATH: a bare name is taken in the working directory.
    p.path = std::strchr(cavfill_bin, '/') ? std::string(cavfill_bin) : std::string("./") + cavfill_bin;
  } else {
    const std::string dir = install_directory(s.atr_mode);
    const std::string installed = dir.empty() ? std::string() : dir + (s.atr_mode ? "/" : "/morvikcfd/") + name;
    // The installation's program when it is there; else the one beside this executable (an
    // installed bin/) or in the build tree's filler directory.
    std::string found;
    if (!installed.empty() && is_executable_file(installed)) found = installed;
    if (found.empty() && p.shipped) found = shipped_filler_near_executable(name);
    if (found.empty() && dir.empty()) {
      message_printer()("Error: no installation directory is known to find %s in, and none is beside this program; set "
                        "CAVFILL_BIN to the path of the cavfill program\n", name);
      p.path = name;
      return p;
    }
    p.path = found.empty() ? installed : found;
  }
  p.words.push_back(p.path);
  if (s.atr_mode) p.words.push_back(use_pm ? "-W" : "-x");
  if (pm) {
    p.words.insert(p.words.end(), {"-h", "-R", "-t1"});
  } else {
    p.words.insert(p.words.end(), {"-h", "-s1", "-R", "-t1"});
  }
  p.ok = true;
  return p;
}

std::string filler_command_text(const std::vector<std::string>& argv) {
  std::string text;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      text = "\"" + argv[0] + "\"";
    } else {
      text += " " + argv[i];
    }
  }
  return text;
}

int run_tetra_fill(CartMesh& mesh, bool unreached_removed) {
  const mesher_settings& s = mesh.settings;
  printer_fn print = message_printer();
  exchange_names names;
  if (!make_exchange_names(names)) return 1;
  const char* cavfill_bin = std::getenv("CAVFILL_BIN");
  const std::string family = filler_family_name(mesh);
  if (!one_word(family)) {
    print("Error: the volume family name %s would not read back as one word; the tetra fill is not run\n", family.c_str());
    return 1;
  }
  remove_file(names.params);
  if (!write_parameter_file(names.params)) return 1;
  const int n_attempts = cavfill_bin ? 1 : 2;

  bool filled = false;
  for (int attempt = 0; attempt < n_attempts && !filled; ++attempt) {
    const char* retry = attempt + 1 < n_attempts ? ". Retrying ..." : "";
    const filler_program program = filler_program_for(mesh, attempt, cavfill_bin);
    if (!mesh.options.conversion.filler_fills_holes) mesh.fill_holes = 0;
    remove_file(names.volume);
    if (!program.ok || !program.shipped) {
      print("Error: tetra filling with %s failed%s\n", program.path.c_str(), retry);
      continue;
    }
    const int n_passes = mesh.fill_holes ? 2 : 1;
    bool passes_ok = true;
    for (int pass = 0; pass < n_passes && passes_ok; ++pass) {
      if (pass == 1) {
        print("Running delaunay fill second time to fill-holes\n");
        print("Creating pyramids at the quad interface...\n");
        // The elements create_pyramids makes are numbered from the counter as it stands now.
        int first_new = next_element_number(*mesh.uns_mesh);
        smooth_target_mesh = mesh.uns_mesh;
        char w0[] = "create_pyramids", w1[] = "-no_smooth", w2[] = "-freeze_sfmesh";
        char* words[] = {w0, w1, w2};
        if (create_pyramids(3, words, nullptr, print_nothing) != 0) {
          passes_ok = false;
          print("Error: tetra filling with %s failed%s\n", program.path.c_str(), retry);
          break;
        }
        mesh.uns_mesh->enumerate_elements(0, set_element_mark, &first_new);
      }
      bool ok = write_marked_elements(mesh, names.surface.c_str()) == 0;
      if (ok) {
        std::vector<std::string> argv = program.words;
        argv.push_back("-p" + names.params);
        argv.push_back("-f" + family);
        argv.push_back(names.surface);
        argv.push_back(names.volume);
        print("Running tetra fill command :\n    %s\n", filler_command_text(argv).c_str());
        std::string log;
        ok = run_command_logged(argv, -1, nullptr, 1, &log) == 0;
        if (ok && !file_exists(names.volume)) {
          print("Error: %s ended without writing the volume file %s\n", program.path.c_str(), names.volume.c_str());
          ok = false;
        }
        // A volume file that does not read back fails the pass as much as a failed run.
        if (ok) ok = read_filler_volume(mesh, names.volume.c_str()) == 0;
        if (!ok && !log.empty() && file_exists(log)) print_filler_log_tail(log);
      }
      if (!ok) {
        print("Error: tetra filling with %s failed%s\n", program.path.c_str(), retry);
        passes_ok = false;
      }
      remove_file(names.surface);
      remove_file(names.volume);
    }
    filled = passes_ok;
  }
  remove_file(names.surface);
  remove_file(names.volume);
  remove_file(names.params);
  if (!filled) {
    print("Error: tetra filling failed at all; please check the mesh for any errors\n");
    return 1;
  }
  unstruct_mesh& uns = *mesh.uns_mesh;
  const int cartfaces = uns.family_id("CARTFACES");
  struct shell_pass {
    unstruct_mesh* mesh;
    int family, mesh_type;
  } sp{&uns, cartfaces, mesh.resolved.mesh_type};
  uns.enumerate_elements(QUAD_4, [](element* e, void* u) {
    auto* p = static_cast<shell_pass*>(u);
    delete_cartfaces_shell(*p->mesh, e, p->family, p->mesh_type);
  }, &sp);
  print("Creating pyramids at the quad interface...\n");
  smooth_target_mesh = &uns;
  {
    char w0[] = "create_pyramids", w1[] = "-no_smooth", w2[] = "-freeze_sfmesh";
    char* words[] = {w0, w1, w2};
    (void)create_pyramids(3, words, nullptr, print_nothing);
  }
  if (!s.tet2hex) (void)assign_filler_materials(uns, mesh.resolved.volume_family_number, !unreached_removed, material_seeds(uns, mesh));
  return 0;
}

}  // namespace gridbrick
