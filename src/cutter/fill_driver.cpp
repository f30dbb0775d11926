// The whole fill of a cutter mesh (containment, the fills of every material point, auto-volume,
// the outside-point swap, the part report) and the console's fill command.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cutter/auto_orphan.h"
#include "cutter/containment.h"
#include "cutter/cutter_faces.h"
#include "cutter/drawing_table.h"
#include "cutter/edge_table.h"
#include "cutter/flood_fill.h"
#include "cutter/periodic_faces.h"
#include "cutter/periodic_unwind.h"
#include "cutter/tet_arrays.h"
#include "cutter/wall_split.h"
#include "geometry/material_point.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Runs a complete flood fill of a tetrahedral mesh and offers it as a console command. The family
// id on the tetrahedra carries the state from step to step: -1 is unreached, 0 is not live, and a
// positive number is a material. flood_fill_mesh matches the material points to tetrahedra, sets
// everything to -1, fills from each point, and then deals with what is still -1 through new
// points, a swap of inside and outside, or family 0. If the matching fails or no live part
// results, the whole mesh gets one live family and the result is 1.
struct tet_vec {
  std::vector<element*> all;
};
void collect(element* e, void* u) { static_cast<tet_vec*>(u)->all.push_back(e); }

bool has_type(smoother_mesh& m, int type) { return m.n_elements(type) > 0; }

// The mean of the four corners lies inside the tetrahedron, which makes it a fitting place for a
// new material point.
void centroid_f(const element* t, float c[3]) {
  c[0] = c[1] = c[2] = 0.0f;
  for (int k = 0; k < 4; ++k) {
    float p[3];
    t->vert(k)->get_single(p);
    for (int d = 0; d < 3; ++d) c[d] += p[d];
  }
  for (int d = 0; d < 3; ++d) c[d] *= 0.25f;
}

void live_everything(smoother_mesh& mesh, const std::vector<element*>& tets, int pick_largest, int compute_bars_flag,
                     int edge_flag) {
  int family = -1;
  if (pick_largest) {
    std::vector<long> counts(std::size_t(family_max_number() + 2), 0);
    for (element* t : tets)
      if (t->id() >= 1 && t->id() < int(counts.size())) ++counts[std::size_t(t->id())];
    long best = 0;
    // Starting at 1 keeps family 0 out of the choice, and the strict comparison gives a tie to the
    // lower number. If no family above 0 has a tetrahedron, the LIVE family is used below.
    for (std::size_t f = 1; f < counts.size(); ++f)
      if (counts[f] > best) {
        best = counts[f];
        family = int(f);
      }
  }
  if (family < 1) family = family_number("LIVE", nullptr, 1);
  for (element* t : tets) set_tet_material(t, family, nullptr, 0);
  // When the matching of points fails, this fill has not built the edge table yet, so one need not
  // be there.
  if (edge_table_exists()) compute_bars(mesh, compute_bars_flag, edge_flag);
}

// Faces on the mesh's outer boundary (one tetrahedron, no TRI_3 on them) tell where the
// material point's region meets the outside.
void outer_boundary_families(const std::vector<element*>& tets, bool* live_there, bool* unreached_there,
                             int* live_family) {
  *live_there = *unreached_there = false;
  *live_family = -1;
  for (element* t : tets)
    for (int i = 0; i < 4; ++i) {
      if (tet_opaque_face(t, i)) continue;
      element* nb[1];
      if (tet_face_neighbors(t, i, 1, nb, nullptr, nullptr) != 0) continue;
      if (t->id() == -1) *unreached_there = true;
      // The first live family met is the one reported; later ones do not replace it.
      if (t->id() > 0 && *live_family < 0) {
        *live_there = true;
        *live_family = t->id();
      }
    }
}

}  // namespace

int flood_fill_mesh(smoother_mesh* mesh, const drawing_table* drawing, int auto_volume, int do_repair,
                    int compute_bars_flag, printer_fn printer, int* warning, const float* region_box,
                    inside_test_fn inside_test, int pick_largest, int edge_flag) {
  cutter_state& st = the_cutter_state();
  if (warning) *warning = 0;
  if (!mesh) {
    printer("mesh is null\n");
    return 1;
  }
  if (has_type(*mesh, PYRA_5) || has_type(*mesh, PENTA_6) || has_type(*mesh, HEXA_8)) {
    printer("flood fill only works on all Tet meshes\n");
    return 1;
  }
  float box[6];
  if (region_box)
    std::copy(region_box, region_box + 6, box);
  else
    region_box_of(*mesh, box);
  st.keep_all_faces = st.keep_all_faces_default;
  st.auto_volume = auto_volume;
  // Counts the points present before the search; compared with k1 later, it tells whether the
  // search itself created them.
  int k0 = 0;
  for (int i = 0; i < pj_n_material_points(); ++i)
    if (pj_material_point_exists(i)) ++k0;
  tet_arrays_init(*mesh);
  int regions = 0;
  tet_vec tv;
  (void)mesh->enumerate_elements(TETRA_4, &collect, &tv, 1);
  const std::vector<element*>& tets = tv.all;
  if (find_containing_tets(*mesh, box, auto_volume, printer, &regions) != 0) {
    init_opaque_per_tet(*mesh);
    live_everything(*mesh, tets, pick_largest, compute_bars_flag, edge_flag);
    return 1;
  }
  if (drawing && st.diagnostic_handle) {
    drawing->erase_picture(st.diagnostic_handle);
    st.diagnostic_handle = 0;
  }
  printer("Performing flood fill\n");
  init_opaque_per_tet(*mesh);
  edge_table_build(*mesh, 1);
  st.winding_conflict = 0;
  // Later steps recognise by this -1 what no fill has reached, so ids from an earlier run must not
  // survive.
  for (element* t : tets) set_tet_material(t, -1, nullptr, 0);
  clear_vertex_marks(*mesh);
  const int n_slots = pj_n_material_points();
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < n_slots; ++i) {
      if (!pj_material_point_exists(i)) continue;
      const int f = pj_material_point_family(i);
      // Points with a family other than 0 are filled in the first pass, those with family 0 in the
      // second. For f = 3 both sides are true in pass 0, so it is filled there and skipped in pass
      // 1.
      if ((pass == 0) != (f != 0)) continue;
      if (f > 0 && !mesh->family_name(f)) mesh->set_family_name(f, family_name(f));
      (void)fill_from_material_point(*mesh, i, drawing, do_repair, printer);
    }
  int k1 = 0;
  for (int i = 0; i < pj_n_material_points(); ++i)
    if (pj_material_point_exists(i)) ++k1;
  bool no_volume = false;
  // True only when there was no point before the search: with k0 = 0, three regions and k1 = 3 it
  // holds, with k0 = 1 it never does.
  if (k0 == 0 && ((k1 == 1 && regions == 0) || (regions > 0 && k1 == regions))) {
    // Every material point is an orphan point of the region search: the inverted search seeds
    // live material inside objects whose surface leaked.
    int orphan_warning = 0;
    auto_orphan_run(*mesh, 100, 0.01f, printer, 1, &orphan_warning, 0);
    if (warning) *warning = orphan_warning;
    long not_orphan = 0;
    for (element* t : tets)
      if (t->id() != 0) ++not_orphan;
    // Of 5000 tetrahedra at least 50 must be outside family 0, or the result is thrown away and
    // everything goes back to unreached. Tetrahedra still at -1 count as outside family 0 here.
    if (double(not_orphan) < 0.01 * double(tets.size())) {
      pj_delete_material_point(0);
      printer("geometry has no closed volume\n");
      no_volume = true;
      for (element* t : tets) set_tet_material(t, -1, nullptr, 0);
      clear_vertex_marks(*mesh);
    }
  }
  if (auto_volume) {
    // Marks the highest family before new ones are created, so the cleanup below touches only
    // those: with f0 = 2 and fmax = 4 it looks at 4 and 3.
    const int f0 = family_max_number();
    for (element* t : tets) {
      // The id is read afresh on each turn, because the fill from an earlier tetrahedron may have
      // claimed this one; a pocket filled from one seed gets no second point.
      if (t->id() != -1) continue;
      float c[3];
      centroid_f(t, c);
      int idx = -1;
      const int f = create_material_point(c, printer, &idx, inside_test);
      if (idx >= 0) containment_set(idx, t, 0);
      (void)fill_from_tet(*mesh, t, f, -1, drawing, do_repair, printer);
      // If the fill did not even mark its own seed, the seed goes to family 0 and does not stay
      // unreached.
      if (t->id() == -1) set_tet_material(t, 0, nullptr, 0);
    }
    const int fmax = family_max_number();
    if (fmax > f0) {
      // Counts, for each family, how many times a surface face has a tetrahedron of that family
      // beside it.
      std::vector<int> touches(std::size_t(fmax + 1), 0);
      tet_vec tris;
      (void)mesh->enumerate_elements(TRI_3, &collect, &tris, 1);
      for (element* tri : tris.all) {
        element* at[4];
        const int k = face_tets(tri, 4, at, 0, nullptr, nullptr, 1);
        for (int j = 0; j < k; ++j)
          if (at[j]->id() >= 0 && at[j]->id() <= fmax) ++touches[std::size_t(at[j]->id())];
      }
      for (int f = fmax; f > f0; --f) {
        if (touches[std::size_t(f)]) continue;
        // A created region bounded by no surface face is outside the model.
        for (element* t : tets)
          if (t->id() == f) set_tet_material(t, 0, nullptr, 0);
        delete_family(f);
      }
    }
    if (no_volume) {
      printer("material %s can reach material ORFN\n", family_name(std::max(family_max_number(), 0)));
      printer("check display\n");
    }
  }
  // The lower bound of 0 gives the vector at least one element, so count[0] can be read below even
  // without families.
  const int highest = std::max(family_max_number(), 0);
  std::vector<long> count(std::size_t(highest + 1), 0);
  long unreached = 0;
  auto recount = [&] {
    std::fill(count.begin(), count.end(), 0);
    unreached = 0;
    for (element* t : tets) {
      if (t->id() < 0)
        ++unreached;
      else if (t->id() <= highest)
        ++count[std::size_t(t->id())];
    }
  };
  recount();
  if (unreached) printer("%d elements unmarked\n", int(unreached));
  // With neither open nor multiple edges the surface is closed. If the point lies outside such a
  // body, its family reaches the outer boundary while the inside stays at -1.
  if (edge_table_n_open() == 0 && edge_table_n_multiple() == 0 && unreached > 0 && count[0] == 0) {
    bool live_there = false, unreached_there = false;
    int live = -1;
    outer_boundary_families(tets, &live_there, &unreached_there, &live);
    // The swap needs the live family on the outer boundary and no unreached tetrahedron there. The
    // unreached inside then takes the live family, and everything else becomes 0.
    if (live_there && !unreached_there) {
      printer("it appears the material point is located outside of the closed body\n");
      for (element* t : tets)
        set_tet_material(t, t->id() == -1 ? live : 0, nullptr, 0);
      // The swap changed ids behind the tallies, and the part report and the any_live test read
      // them.
      recount();
    }
  }
  bool any_live = false;
  for (int f = 0; f <= highest; ++f) {
    if (!count[std::size_t(f)]) continue;
    printer("%d element(s) are in part %s\n", int(count[std::size_t(f)]), family_name(f));
    if (f != 0) any_live = true;
  }
  if (any_live) {
    if (st.periodic_count != 1 && !st.winding_conflict)
    {
      unwind_periodic_mesh(*mesh);
      check_periodic_faces(*mesh);
    }
    bool split_walls = false;
    tet_vec tris;
    (void)mesh->enumerate_elements(TRI_3, &collect, &tris, 1);
    for (element* tri : tris.all)
      if (family_split_wall(tri->id())) split_walls = true;
    if (split_walls) split_all_wall_nodes(*mesh);
    // Comes after the split, so the bars are worked out on the mesh with its wall nodes already
    // divided.
    compute_bars(*mesh, compute_bars_flag, edge_flag);
    // Happens after the report, so these tetrahedra were listed as unmarked and not as part of
    // family 0.
    if (!auto_volume)
      for (element* t : tets)
        if (t->id() == -1) set_tet_material(t, 0, nullptr, 0);
    return 0;
  }
  // Every tetrahedron is in family 0 or unreached at this point; the messages and the result 1
  // tell the caller that the single LIVE family is a fallback.
  printer("material LIVE can reach material ORFN\n");
  printer("check display\n");
  const int live = family_number("LIVE", nullptr, 1);
  for (element* t : tets) set_tet_material(t, live, nullptr, 0);
  compute_bars(*mesh, compute_bars_flag, edge_flag);
  return 1;
}

int flood_fill_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("perform a flood fill from all material points");
    return 1;
  }
  cutter_state& st = the_cutter_state();
  // The words start from the console's settings and override them; of two opposite words the later
  // one wins.
  int auto_volume = st.auto_volume, do_repair = st.do_repair, bars = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "autovol"))
      auto_volume = 1;
    else if (!std::strcmp(argv[i], "noautovol"))
      auto_volume = 0;
    else if (!std::strcmp(argv[i], "do_repair"))
      do_repair = 1;
    else if (!std::strcmp(argv[i], "no_repair"))
      do_repair = 0;
    else if (!std::strcmp(argv[i], "compute_bars"))
      bars = 1;
    else
      argc = -1;
  }
  // An unknown word sets argc to -1, which also ends the loop above, so the usage is printed
  // before anything has been filled.
  if (argc < 0) {
    printer("Usage: %s [autovol] [ noautovol ] [do_repair] [no_repair] [compute_bars]\n", argv[0]);
    return 1;
  }
  if (!st.mesh) {
    printer("mesh is null\n");
    return 1;
  }
  float box[6];
  region_box_of(*st.mesh, box);
  // The fill writes its auto_volume argument into the shared state. Saving the old value and
  // putting it back makes autovol and noautovol hold for this one run.
  const int saved = st.auto_volume;
  int warning = 0;
  const int r = flood_fill_mesh(st.mesh, &no_op_drawing_table(), auto_volume, do_repair, bars, st.printer, &warning,
                                box, nullptr, 0, 0);
  st.auto_volume = saved;
  // The marker forest stays until the next fill or the console's end, so that a following command
  // (auto_orphan) can walk it; the next fill numbers the tetrahedra anew.
  st.keep_forest = 1;
  return r;
}

}  // namespace gridbrick
