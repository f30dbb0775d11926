// The cut-mesh writer, the node dimension reclassification and the write command.
#include "cutter/cut_mesh_output.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/tet_arrays.h"
#include "geometry/pre_point.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/staged_domain_file.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Turns the mesh in memory into a domain file and gives the console a command for it. The command
// builds a per-family selection and a path and passes them to the writer, which marks the nodes it
// needs, reclassifies node dimensions, numbers the marked nodes by dimension and then writes the
// element blocks and domains. The selection is left in the cutter state, where the
// reclassification reads it. Vertices keep their old numbers until the write ends, because the
// lookup of a file number goes through the old one.
struct elems {
  std::vector<element*> v;
};
void collect(element* e, void* u) { static_cast<elems*>(u)->v.push_back(e); }
std::vector<element*> all_of(smoother_mesh& m, int type) {
  elems e;
  (void)m.enumerate_elements(type, &collect, &e, 1);
  return e.v;
}
struct verts {
  std::vector<base_vertex*> v;
};
void collect_v(base_vertex* v, void* u) { static_cast<verts*>(u)->v.push_back(v); }

bool selected(const unsigned char* sel, int n, int f) { return f >= 0 && f < n && (!sel || sel[f]); }

// The numbering of a write: new numbers by the vertices' old numbers, written ones first.
struct numbering {
  std::vector<base_vertex*> all;
  std::vector<int> fresh;  // by position in all
  std::vector<int> pos_of; // old number -> position
  // Reads the vertex's current number as the old one, so it works only until renumber_after has
  // run. Returns -1 for a vertex outside the table and for one without a file number.
  int of(const base_vertex* v) const {
    const int n = v->number();
    if (n < 0 || n >= int(pos_of.size()) || pos_of[std::size_t(n)] < 0) return -1;
    return fresh[std::size_t(pos_of[std::size_t(n)])];
  }
};

// Written nodes keep their file numbers, the others follow: the mesh is numbered 0 .. n-1 again.
void renumber_after(numbering& num, int written) {
  // With 5 vertices of which 3 were written, those keep 0 to 2 and the other two get 3 and 4 in
  // enumeration order. With nothing written, the whole mesh is numbered in that order.
  int next = written;
  for (std::size_t i = 0; i < num.all.size(); ++i)
    if (num.fresh[i] < 0) num.fresh[i] = next++;
  for (std::size_t i = 0; i < num.all.size(); ++i) num.all[i]->set_number(num.fresh[i]);
  edge_table_rehash();
}

}  // namespace

// Raises first and lowers afterwards: a surface or curve node goes to 3 and comes back down only
// if a kept face, a bar or a point element still holds it. The three lowering loops go from faces
// to nodes and never raise a value, so a node on both a face and a bar ends at 1 or below.
void reclassify_node_dims(smoother_mesh& mesh) {
  cutter_state& st = the_cutter_state();
  verts vs;
  (void)mesh.enumerate_vertices(&collect_v, &vs, 1);
  const bool tris = mesh.n_elements(TRI_3) > 0;
  // Curve nodes are reset only when the mesh has more bars than max_bar_elements; otherwise they
  // keep dimension 1 even if no bar touches them.
  const bool bars = mesh.n_elements(BAR_2) > st.max_bar_elements;
  for (base_vertex* v : vs.v) {
    if (tris && v->dim() == 2) v->set_dim(3);
    if (bars && v->dim() == 1) v->set_dim(3);
  }
  const unsigned char* sel =
      st.last_selection_valid ? reinterpret_cast<const unsigned char*>(st.last_selection.data()) : nullptr;
  const int n_sel = int(st.last_selection.size());
  for (element* f : all_of(mesh, TRI_3))
    if (st.keep_all_faces || face_on_material_boundary(f, sel, n_sel))
      for (int k = 0; k < 3; ++k)
        if (f->vert(k)->dim() > 2) f->vert(k)->set_dim(2);
  for (element* b : all_of(mesh, BAR_2))
    for (int k = 0; k < 2; ++k)
      if (b->vert(k)->dim() > 1) b->vert(k)->set_dim(1);
  for (element* n : all_of(mesh, NODE))
    if (n->vert(0)->dim() > 0) n->vert(0)->set_dim(0);
}

int write_cut_mesh(smoother_mesh& mesh, const char* path, int only_surface, int highest, const unsigned char* sel_in) {
  cutter_state& st = the_cutter_state();
  printer_fn pr = st.printer;
  pr("renumbering nodes\n");
  const int n_sel = highest + 1;
  std::vector<unsigned char> sel(std::size_t(std::max(n_sel, 0)), 1);
  if (sel_in)
    for (int f = 0; f < n_sel; ++f) sel[std::size_t(f)] = sel_in[f];
  // Stored before reclassify_node_dims is called below, since that function takes the selection
  // from the state and not from an argument.
  st.last_selection.assign(reinterpret_cast<const char*>(sel.data()), sel.size());
  st.last_selection_valid = 1;
  numbering num;
  verts vs;
  (void)mesh.enumerate_vertices(&collect_v, &vs, 1);
  num.all = vs.v;
  int max_number = -1;
  for (base_vertex* v : num.all) {
    v->set_mark(0);
    max_number = std::max(max_number, v->number());
  }
  num.pos_of.assign(std::size_t(max_number + 1), -1);
  for (std::size_t i = 0; i < num.all.size(); ++i)
    if (num.all[i]->number() >= 0) num.pos_of[std::size_t(num.all[i]->number())] = int(i);
  num.fresh.assign(num.all.size(), -1);
  const std::vector<element*> tets = all_of(mesh, TETRA_4);
  for (element* t : tets)
    if (t->id() == -1) set_tet_material(t, 0, nullptr, 0);
  const std::vector<element*> tris = all_of(mesh, TRI_3);
  if (!only_surface) {
    for (element* t : tets)
      if (selected(sel.data(), n_sel, t->id()))
        for (int k = 0; k < 4; ++k) t->vert(k)->set_mark(1);
  } else {
    for (element* f : tris)
      if (f->id() != 0 && selected(sel.data(), n_sel, f->id()))
        for (int k = 0; k < 3; ++k) f->vert(k)->set_mark(1);
  }
  reclassify_node_dims(mesh);
  auto fail = [&](const std::string& why) {
    pr("error writing domain_file:\n%s\n", why.c_str());
    return 1;
  };
  staged_domain_file out;
  const df_handle h = out.open(path);
  if (h < 0) {
    renumber_after(num, 0);
    return fail(out.error().empty() ? df_last_error() : out.error());
  }
  pr("writing out new nodes\n");
  int N = 0;
  std::vector<double> xyz;
  std::vector<int16_t> dims;
  // One pass per dimension gives the ascending order, and dimensions above 3 fall into the last
  // pass. Marked vertices of dimension 3, 0, 2, 0 get the file numbers 3, 0, 2, 1. Coordinates and
  // dims are appended in the same step, so entry i of each belongs to file node i.
  for (int d = 0; d <= 3; ++d) {
    for (std::size_t i = 0; i < num.all.size(); ++i) {
      base_vertex* v = num.all[i];
      if (!v->mark() || std::min(v->dim(), 3) != d) continue;
      num.fresh[i] = N++;
      const vec3 p = v->position();
      xyz.insert(xyz.end(), p.pt, p.pt + 3);
      dims.push_back(int16_t(d));
    }
  }
  bool ok = N == 0 || df_write_nodes(h, N, xyz.data()) == 0;
  if (!ok) {
    out.abandon();
    renumber_after(num, N);
    return fail(df_last_error());
  }
  pr("%d new nodes\n", N);
  int T = 0;
  std::vector<int> rec;
  if (!only_surface) {
    pr("writing out new elements\n");
    for (element* t : tets) {
      if (!selected(sel.data(), n_sel, t->id())) continue;
      int n[4];
      for (int k = 0; k < 4; ++k) n[k] = num.of(t->vert(k));
      if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[3] < 0) {
        pr("error renumbering nodes\n");
        out.abandon();
        renumber_after(num, N);
        return fail("a tetrahedron has a node without a number");
      }
      if (orient3d(t->vert(0)->position(), t->vert(1)->position(), t->vert(2)->position(), t->vert(3)->position()) <
          0.0)
        std::swap(n[2], n[3]);
      // A record is the family followed by the node numbers: five ints here, four for a face,
      // three for a bar and two for a point node.
      rec.push_back(t->id());
      rec.insert(rec.end(), n, n + 4);
      ++T;
    }
    if (T > 0 && df_write_element_block(h, T, rec.data(), TETRA_4) < 0) ok = false;
    pr("%d old elements, %d new elements\n", int(tets.size()), T);
  }
  // Face families come from the mesh file: only numbers the registry knows size the counts.
  const int known = std::max(family_max_number(), 0);
  // hf bounds the counting array. With 12 as the highest known family and faces of 3, 7 and 900,
  // hf is 7 and the array has 8 entries; the face of 900 is still written, but reported as
  // unexpected instead of counted.
  int hf = 0;
  for (element* f : tris)
    if (f->id() <= known) hf = std::max(hf, f->id());
  std::vector<int> face_count(std::size_t(hf + 1), 0);
  rec.clear();
  int F = 0;
  for (element* f : tris) {
    if (!ok) break;
    if (f->id() == 0) continue;
    // With volume output the families on the two sides decide, not whether the face's own family
    // is selected; with surface output its own family must be selected.
    if (!only_surface ? !face_on_material_boundary(f, sel.data(), n_sel) : !selected(sel.data(), n_sel, f->id()))
      continue;
    int n[3];
    for (int k = 0; k < 3; ++k) n[k] = num.of(f->vert(k));
    if (n[0] < 0 || n[1] < 0 || n[2] < 0) {
      pr("error renumbering nodes\n");
      continue;
    }
    element* at[2];
    int k = face_tets(f, 2, at, 0, nullptr, nullptr, 1);
    if (!only_surface) {
      int kept = 0;
      // Sides that are not written must not steer the face, so only selected tetrahedra of family
      // 1 or above are kept, packed to the front of at.
      for (int i = 0; i < k; ++i)
        if (at[i]->id() >= 1 && selected(sel.data(), n_sel, at[i]->id())) at[kept++] = at[i];
      k = kept;
    }
    element* into = nullptr;
    // A single neighbour wins, and of two different families the higher id does: between 2 and 5
    // the face points into 5. With equal ids into stays null and the stored node order is written.
    if (k == 1)
      into = at[0];
    else if (k == 2 && at[0]->id() != at[1]->id())
      into = at[0]->id() > at[1]->id() ? at[0] : at[1];
    if (into) {
      base_vertex* apex = nullptr;
      for (int l = 0; l < 4; ++l)
        if (into->vert(l) != f->vert(0) && into->vert(l) != f->vert(1) && into->vert(l) != f->vert(2))
          apex = into->vert(l);
      if (apex) {
        // For a = (0,0,0), b = (1,0,0), c = (0,1,0) the normal is +z; an apex at z = -1 gives a
        // negative product, and swapping the last two nodes turns the normal towards it.
        const vec3 a = f->vert(0)->position(), b = f->vert(1)->position(), c = f->vert(2)->position();
        if ((b - a).cross(c - a).dot(apex->position() - a) < 0.0) std::swap(n[1], n[2]);
      }
    }
    rec.push_back(f->id());
    rec.insert(rec.end(), n, n + 3);
    ++F;
    if (f->id() >= 0 && f->id() <= hf)
      ++face_count[std::size_t(f->id())];
    else
      pr("unexpected face id: %d\n", f->id());
  }
  if (ok && F > 0 && df_write_element_block(h, F, rec.data(), TRI_3) < 0) ok = false;
  rec.clear();
  int B = 0;
  for (element* b : all_of(mesh, BAR_2)) {
    if (!b->vert(0)->mark() || !b->vert(1)->mark()) continue;
    rec.push_back(b->id());
    rec.push_back(num.of(b->vert(0)));
    rec.push_back(num.of(b->vert(1)));
    ++B;
  }
  if (ok && B > 0 && df_write_element_block(h, B, rec.data(), BAR_2) < 0) ok = false;
  rec.clear();
  int P = 0;
  for (std::size_t i = 0; i < num.all.size(); ++i) {
    base_vertex* v = num.all[i];
    if (!v->mark() || v->dim() != 0) continue;
    float p[3], loc[3];
    v->get_single(p);
    int idx = -1;
    pj_nearest_pre_point_f(0, nullptr, p, loc, &idx, 0);
    rec.push_back(idx >= 0 ? pj_pre_point_family(idx) : 0);
    rec.push_back(num.fresh[i]);
    ++P;
  }
  if (ok && P > 0 && df_write_element_block(h, P, rec.data(), NODE) < 0) ok = false;
  if (!ok) {
    const std::string why = df_last_error();
    out.abandon();
    renumber_after(num, N);
    return fail(why);
  }
  for (int f = 0; f <= hf; ++f)
    if (face_count[std::size_t(f)]) pr("%d faces in %s\n", face_count[std::size_t(f)], family_name(f));
  if (!only_surface) {
    for (int f = 1; f <= highest; ++f)
      if (f > hf || !face_count[std::size_t(f)]) pr("no faces in %s\n", family_name(f));
    // The domain ranges count nodes first, then tetrahedra, then faces, like the order of the
    // blocks. With N = 100, T = 300 and F = 80 the cells are 100 to 399 and the faces 400 to 479;
    // without cells T is 0 and the faces start at N.
    if (df_add_domain(h, "volume cells", 3, N, N + T - 1) < 0) ok = false;
  }
  if (ok && df_add_domain(h, "faces", 2, N + T, N + T + F - 1) < 0) ok = false;
  if (ok && N > 0 && df_write_node_dimensions(h, dims.data()) < 0) ok = false;
  if (ok && st.periodic_count != 0) {
    std::vector<int> first, second;
    for (std::size_t i = 0; i < num.all.size(); ++i) {
      base_vertex* v = num.all[i];
      base_vertex* w = v->ptwin();
      // A pair is taken from its lower old number: twins 4 and 9 are entered at 4 and passed over
      // at 9. Both must have been written, and equal positions in the two lists belong together.
      if (!w || num.fresh[i] < 0 || num.of(w) < 0 || w->number() < v->number()) continue;
      first.push_back(num.fresh[i]);
      second.push_back(num.of(w));
    }
    // Members can only be added to the most recent domain: each list follows its own domain.
    const int d0 = df_add_domain(h, "periodic_nodes_0", 0, 0, -2);
    if (d0 < 0 || (!first.empty() && df_add_domain_members(h, d0, int(first.size()), first.data()) != 0))
      ok = false;
    const int d1 = ok ? df_add_domain(h, "periodic_nodes_1", 0, 0, -2) : -1;
    if (ok && (d1 < 0 || (!second.empty() && df_add_domain_members(h, d1, int(second.size()), second.data()) != 0)))
      ok = false;
  }
  for (int f = 1; ok && f <= highest; ++f)
    if (df_add_family(h, family_name(f), f) < 0) ok = false;
  const std::string why = ok ? std::string() : std::string(df_last_error());
  if (out.commit(ok) != 0) {
    renumber_after(num, N);
    return fail(why.empty() ? out.error() : why);
  }
  renumber_after(num, N);
  return 0;
}

int write_file_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("create output");
    return 1;
  }
  cutter_state& st = the_cutter_state();
  auto usage = [&] {
    printer("Usage: %s [not_orfn] [filename name] [only_surface] ", argc > 0 ? argv[0] : "write_file");
    printer("family_nums ... ");
    return 1;
  };
  if (argc < 0) return usage();
  if (!st.mesh) {
    printer("mesh is null\n");
    return 1;
  }
  const int highest = std::max(family_max_number(), 0);
  std::vector<unsigned char> sel(std::size_t(highest + 1), 0);
  bool any = false;
  int only_surface = 0;
  std::string path = st.output_path;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "filename")) {
      if (i + 1 >= argc) return usage();
      const std::string name = argv[++i];
      const std::size_t slash = path.rfind('/');
      // The name replaces the last part of the configured path: with run/out.df and the name b it
      // becomes run/b. A path without a directory, or directly under the root, is replaced whole.
      // Only the local copy changes, not output_path in the state.
      if (!path.empty() && slash != std::string::npos && slash > 0)
        path = path.substr(0, slash + 1) + name;
      else
        path = name;
    } else if (!std::strcmp(w, "not_orfn")) {
      for (int f = 1; f <= highest; ++f) sel[std::size_t(f)] = 1;
      any = true;
    } else if (!std::strcmp(w, "only_surface")) {
      only_surface = 1;
    } else if (is_number_text(w)) {
      char* end = nullptr;
      const long f = std::strtol(w, &end, 10);
      if (f < 0 || f > highest) {
        printer("Part number %s out of range\n", w);
        continue;
      }
      sel[std::size_t(f)] = 1;
      any = true;
    } else {
      const int f = family_number(w, nullptr, 0);
      if (f < 0) return usage();
      if (f > highest) {
        printer("Part number out of range");
        return 1;
      }
      sel[std::size_t(f)] = 1;
      any = true;
    }
  }
  if (path.empty()) {
    printer("%s: no output file: give filename name, or start gbcut with -out\n", argv[0]);
    return usage();
  }
  // No family named means all of them, including 0, which not_orfn leaves out.
  if (!any) std::fill(sel.begin(), sel.end(), 1);
  printer("saving to %s\n", path.c_str());
  return write_cut_mesh(*st.mesh, path.c_str(), only_surface, highest, sel.data());
}

}  // namespace gridbrick
