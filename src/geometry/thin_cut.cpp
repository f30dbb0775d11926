// Thin cuts of the model and their keyword.
#include "geometry/thin_cut.h"

#include <cstdlib>
#include <cstring>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/pre_point.h"
#include "geometry/size_queries.h"
#include "geometry/surface.h"
#include "utils/family_table.h"

namespace gridbrick {

// Keeps two lists of family pairs with the model's entities, thin cuts and merge pairs, and
// answers whether two families or two entities form such a pair. Pairs are stored with the smaller
// number first, and the queries order their arguments the same way before comparing. Entity
// queries first turn kind and index into a family. Without an entities record the queries see
// empty lists. The two keyword commands fill the lists, and the writers put them out as lines of
// the same keywords.
void pj_add_thin_cut(const int pair[2]) {
  if (pair[0] == pair[1]) return;
  model_entities* e = pj_entities(1);
  if (!e) return;
  thin_cut c{{pair[0] < pair[1] ? pair[0] : pair[1], pair[0] < pair[1] ? pair[1] : pair[0]}};
  // The pair (7, 3) was ordered to (3, 7) above, so a repeat in either order is found here and
  // dropped.
  for (const thin_cut& t : e->thin_cuts)
    if (t.family[0] == c.family[0] && t.family[1] == c.family[1]) return;
  e->thin_cuts.push_back(c);
}

int pj_n_thin_cuts() {
  model_entities* e = pj_entities();
  return e ? static_cast<int>(e->thin_cuts.size()) : 0;
}

void pj_thin_cut(int i, int out[2]) {
  // With a bad index out is left unwritten, so check i against the count first.
  if (i < 0 || i >= pj_n_thin_cuts()) {
    myprintf("thin cut out of range\n");
    return;
  }
  const thin_cut& t = pj_entities()->thin_cuts[static_cast<size_t>(i)];
  out[0] = t.family[0];
  out[1] = t.family[1];
}

int pj_is_thin_cut(int a, int b) {
  model_entities* e = pj_entities();
  if (!e) return 0;
  int lo = a < b ? a : b, hi = a < b ? b : a;
  for (const thin_cut& t : e->thin_cuts)
    if (t.family[0] == lo && t.family[1] == hi) return 1;
  return 0;
}

static int entity_family(int kind, int index) {
  switch (kind) {
    case 0:
      return pj_pre_point_family(index);
    case 1:
      return pj_curve_family(index);
    case 2:
      return pj_surface_family(index);
    default:
      return -1;
  }
}

int pj_thin_cut_between(int kind_a, int index_a, int kind_b, int index_b) {
  if (kind_a == kind_b && index_a == index_b) return 0;
  pj_model* m = pj_current_model();
  // With wall thickness ignored, two surfaces that do not touch count as a thin cut whatever their
  // families; touching ones still go by the family pairs.
  if (m && m->ignore_wall_thickness && kind_a == 2 && kind_b == 2) {
    if (!pj_surface_exists(index_a) || !pj_surface_exists(index_b)) return 0;
    if (!pj_surfaces_touch(index_a, index_b, 0.0f)) return 1;
  }
  if (kind_a == 3 || kind_b == 3) return 0;
  return pj_is_thin_cut(entity_family(kind_a, index_a), entity_family(kind_b, index_b));
}

void pj_clear_thin_cuts() {
  model_entities* e = pj_entities();
  // Swapping with an empty temporary gives the storage back, which clear() would keep.
  if (e) std::vector<thin_cut>().swap(e->thin_cuts);
  // The touch table of the surface pairs goes with the model too.
  pj_release_touch_table();
}

void write_thin_cuts(FILE* f) {
  model_entities* e = pj_entities();
  if (!e) return;
  for (const thin_cut& t : e->thin_cuts)
    std::fprintf(f, "define_thin_cut %s %s\n", family_name(t.family[0]), family_name(t.family[1]));
}

// A number, or a family name created when missing.
static int family_word(const char* w, printer_fn printer) {
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  // Any leading number wins: "12" and "12b" both give 12, and only a word that does not start with
  // a number is looked up as a name.
  if (end != w) return static_cast<int>(v);
  return family_number(w, printer, 1);
}

int define_thin_cut_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("specify that thin tetrahedra shall be generated ");
    printer("between the given families ");
    return 1;
  }
  // The keyword itself is argv[0], so two families make 3.
  if (argc != 3) {
    printer("Usage: %s family1 family2", argc > 0 ? argv[0] : "define_thin_cut");
    return 1;
  }
  // Braced initializers run left to right, so when both names are new, family1 is entered before
  // family2.
  int pair[2] = {family_word(argv[1], printer), family_word(argv[2], printer)};
  pj_add_thin_cut(pair);
  return 0;
}

// ---- merge pairs ---------------------------------------------------------------------------------

void pj_add_merge_pair(const int pair[2]) {
  model_entities* e = pj_entities(1);
  if (!e) return;
  // Unlike thin cuts, repeats and a family paired with itself are kept. Repeats raise the count,
  // and a stored (5, 5) makes two different entities of family 5 count as merged.
  e->merge_pairs.push_back({{pair[0] < pair[1] ? pair[0] : pair[1], pair[0] < pair[1] ? pair[1] : pair[0]}});
}

void pj_clear_merge_pairs() {
  model_entities* e = pj_entities();
  if (e) std::vector<thin_cut>().swap(e->merge_pairs);
}

int pj_n_merge_pairs() {
  model_entities* e = pj_entities();
  return e ? static_cast<int>(e->merge_pairs.size()) : 0;
}

void pj_merge_pair(int i, int out[2]) {
  if (i < 0 || i >= pj_n_merge_pairs()) {
    myprintf("merge family out of range\n");
    // Written so that a caller that ignores the message does not read stale numbers.
    out[0] = out[1] = -1;
    return;
  }
  const thin_cut& t = pj_entities()->merge_pairs[static_cast<size_t>(i)];
  out[0] = t.family[0];
  out[1] = t.family[1];
}

int pj_families_merged(int a, int b) {
  model_entities* e = pj_entities();
  if (!e) return 0;
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  for (const thin_cut& t : e->merge_pairs)
    if (t.family[0] == lo && t.family[1] == hi) return 1;
  return 0;
}

int pj_entities_merged(int kind_a, int index_a, int kind_b, int index_b) {
  if (kind_a == kind_b && index_a == index_b) return 0;
  // The families decide alone here; neither wall thickness nor touching surfaces play a part, as
  // they do for thin cuts.
  return pj_families_merged(entity_family(kind_a, index_a), entity_family(kind_b, index_b));
}

void write_merge_pairs(FILE* f) {
  model_entities* e = pj_entities();
  if (!e) return;
  for (const thin_cut& t : e->merge_pairs)
    std::fprintf(f, "merge_surface %s %s\n", family_name(t.family[0]), family_name(t.family[1]));
}

int merge_surface_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("specify that no tets be generated ");
    printer("between the given families when they are close");
    return 1;
  }
  if (argc != 3) {
    printer("Usage: %s family1 family2", argc > 0 ? argv[0] : "merge_surface");
    return 1;
  }
  // The words go straight to family_number, without the number check of family_word.
  const int pair[2] = {family_number(argv[1], printer, 1), family_number(argv[2], printer, 1)};
  pj_add_merge_pair(pair);
  return 0;
}

}  // namespace gridbrick
