// The build_topo keyword of the model file: the tolerance and options, the selection, and the
// build over the selection, family by family or over the listed families.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/build_topo.h"
#include "geometry/build_topo_undo.h"
#include "geometry/curve.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_merge.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Parses the command line of a topology build, turns it into options plus a selection, and runs
// the build. The selection is not passed as a list: it sits as marks on the curve, surface and
// point records, which are cleared first and then set while the words are read. After parsing, one
// of three paths runs: the marked entities, each listed family in turn under one undo step, or the
// listed families together. The optional curve and point filters come last, and their results are
// merged into the return code.
void usage(printer_fn printer, const char* word) {
  printer("Usage: %s tol [save_old] [fam1 fam2 ... ] ", word);
  printer(" [ -filter_points ] [ -filter_curves ] ");
  printer(" [ -save_old ] [ -angle angle ] ");
  printer(" [ -delete_degenerate ] ");
}

enum class entity_kind { curve, surface, point };

// Marks the entity of that kind and name; false when there is none.
bool mark_named(entity_kind kind, const char* name) {
  // The looked-up index goes straight into the accessor, and a null record is what tells the
  // caller that the name is unknown. Points carry the mark in topo_point, curves and surfaces in
  // topology_mark.
  switch (kind) {
    case entity_kind::curve: {
      curve_record* c = pj_curve(pj_curve_index(name));
      if (c) c->topology_mark = 1;
      return c != nullptr;
    }
    case entity_kind::surface: {
      surface_record* s = pj_surface(pj_surface_index(name));
      if (s) s->topology_mark = 1;
      return s != nullptr;
    }
    case entity_kind::point: {
      pre_point* p = pj_pre_point(pj_pre_point_index(name));
      if (p) p->topo_point = 1;
      return p != nullptr;
    }
  }
  return false;
}

void clear_marks() {
  for (int i = 0; i < pj_n_curves(); ++i)
    if (curve_record* c = pj_curve(i)) c->topology_mark = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (surface_record* s = pj_surface(i)) s->topology_mark = 0;
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i)) p->topo_point = 0;
}

// Every curve used by exactly one surface, with the vertices at its ends.
void mark_single_curves() {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c) continue;
    std::vector<int> surfaces;
    if (pj_curve_surfaces(i, &surfaces) != 1) continue;
    c->topology_mark = 1;
    for (pre_point* p : c->ends)
      if (p) p->topo_point = 1;
  }
}

}  // namespace

int build_topo_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("build the topology of the brep");
    return 1;
  }
  const char* word = argv && argv[0] ? argv[0] : "build_topo";
  if (argc < 2) {
    usage(printer, word);
    return 1;
  }
  float tol = 0.0f;
  if (std::sscanf(argv[1], "%f", &tol) != 1) {
    printer("error scanning tol");
    return 1;
  }
  // A negative tolerance asks for the default, a thousandth of the largest surface radius: a
  // radius of 50 gives 0.05. Zero is kept as given.
  if (tol < 0.0f) tol = 0.001f * pj_max_surface_radius();
  // Marks live in the model's records and outlast a command, so leftovers would join this
  // selection. The clearing has to precede the option loop, which sets marks while it reads.
  clear_marks();
  (void)do_v_merge_for_crv(0);

  build_topo_options o;
  o.tolerance = tol;
  float degrees = 30.0f;
  bool create_interior = false, do_filter_curves = false, do_filter_points = false, quiet = false;
  bool part_by_part = false, explicit_selection = false;
  std::vector<int> families;
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-create_interior")) {
      create_interior = true;
    } else if (!std::strcmp(a, "-only_singles")) {
      mark_single_curves();
      explicit_selection = true;
    } else if (!std::strcmp(a, "-delete_degenerate")) {
      o.delete_degenerate = 1;
    } else if (!std::strcmp(a, "-new_family")) {
      if (i + 1 >= argc) {
        printer("family name missing");
        return 1;
      }
      o.new_family = family_number(argv[++i], printer, 1);
    } else if (!std::strcmp(a, "-angle")) {
      if (i + 1 >= argc || std::sscanf(argv[i + 1], "%f", &degrees) != 1) {
        usage(printer, word);
        return 1;
      }
      ++i;
    } else if (!std::strcmp(a, "-filter_curves")) {
      do_filter_curves = true;
    } else if (!std::strcmp(a, "-filter_points")) {
      do_filter_points = true;
    } else if (!std::strcmp(a, "-save_old")) {
      o.save_old = 1;
    } else if (!std::strcmp(a, "-quiet")) {
      quiet = true;
    } else if (!std::strcmp(a, "-no_reg_surf")) {
      o.regularise = 0;
    } else if (!std::strcmp(a, "-no_concat")) {
      o.concatenation = 0;
    } else if (!std::strcmp(a, "-curves") || !std::strcmp(a, "-surfaces") || !std::strcmp(a, "-points")) {
      const entity_kind kind = a[1] == 'c' ? entity_kind::curve : a[1] == 's' ? entity_kind::surface : entity_kind::point;
      explicit_selection = true;
      // The names run to the next word that names nothing and begins with "-".
      while (i + 1 < argc) {
        const char* name = argv[i + 1];
        // The lookup runs first, so an entity whose own name begins with "-" is still taken. In
        // "-curves c1 nosuch -angle 20" c1 is marked, nosuch is passed over silently if no curve
        // has that name, and -angle ends the list. Family names therefore belong before such a
        // list, not after it.
        if (mark_named(kind, name) || name[0] != '-')
          ++i;
        else
          break;
      }
    } else if (!std::strcmp(a, "-part_by_part")) {
      part_by_part = true;
    } else if (!std::strcmp(a, "-do_v_merge_for_crv")) {
      o.vertex_merge_for_curves = 1;
      (void)do_v_merge_for_crv(1);
    } else if (int f = family_number(a, nullptr, 0); f >= 0 && a[0] != '-') {
      families.push_back(f);
    } else {
      usage(printer, word);
      return 1;
    }
  }

  // The default of 30 degrees becomes about 0.5236 radians. The build takes the angle itself, the
  // filters at the end take its cosine, about 0.866.
  const float angle = static_cast<float>(degrees * M_PI / 180.0);
  o.angle = angle;
  o.interior_angle = create_interior ? angle : 0.0f;
  o.printer = quiet ? nullptr : printer;

  int rc = 0;
  // An explicit selection wins over part_by_part; families listed beside it then serve only the
  // two filters.
  if (explicit_selection) {
    rc = build_topo(o);
  } else if (part_by_part) {
    // One undo step for all the family builds: the records of every entity and the counts are
    // taken here, and the builds find recording suspended.
    UndoManager* um = undo_data();
    const bool recording = um && !undo_is_disabled(um);
    if (recording) {
      // Marking comes first because the recorder saves only marked entities, and suspending comes
      // last because the recorder returns at once while recording is suspended. If recording was
      // already suspended on entry, it is left that way at the end.
      mark_families(0, nullptr);
      record_build_topo_undo();
      undo_disable(um);
    }
    for (int f : families) {
      printer("\nBuilding topology for %s...\n", family_name_fwd(f));
      // The codes are combined with "or", so a non-zero result from one family is kept while the
      // remaining families are still built.
      rc |= build_topo_families(o, 1, &f);
    }
    if (recording) undo_enable(um);
  } else {
    rc = build_topo_families(o, static_cast<int>(families.size()), families.data());
  }
  const float c = std::cos(angle);
  if (do_filter_curves) rc |= filter_curves(c, static_cast<int>(families.size()), families.data(), 0);
  if (do_filter_points) rc |= filter_points(c, static_cast<int>(families.size()), families.data());
  return rc;
}

}  // namespace gridbrick
