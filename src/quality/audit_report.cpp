// The mesh audit's verdict and printout: the names of the failed checks and of the quality
// measures past their bars, and every count and measure as key=value lines.
#include <algorithm>
#include <cinttypes>

#include "mesh/element_type.h"
#include "quality/mesh_audit.h"

namespace gridbrick {

// Turns a finished mesh_audit into lists of failed checks and key=value lines. audit_count::add
// counts every item, repeats included, but keeps just the lowest distinct ones, sorted, up to
// keep. Tables pair each printed name with a pointer to a mesh_audit member, and audit_failures,
// quality_failures and print_audit walk these same tables, so the names in verdict and printout
// agree. The envelope and quality groups are skipped when their flags are unset.
void audit_count::add(long item, int keep) {
  ++n;
  // Besides allowing a bare count, this keeps first.back() below from being called on an empty
  // list.
  if (keep <= 0) return;
  auto at = std::lower_bound(first.begin(), first.end(), item);
  if (at != first.end() && *at == item) return;
  if (static_cast<int>(first.size()) < keep) {
    first.insert(at, item);
  } else if (item < first.back()) {
    // With keep 3 and 4, 7, 9 held, item 5 drops 9 and leaves 4, 5, 7, while 12 changes nothing
    // but n. The place is searched again because pop_back may invalidate at.
    first.pop_back();
    first.insert(std::lower_bound(first.begin(), first.end(), item), item);
  }
}

namespace {

// A pointer to member binds to no audit, so one constant table serves whichever audit is passed
// in.
struct named_count {
  const char* name;
  const audit_count mesh_audit::*count;
};

// A count above zero in one of these rows fails the audit; the first string is both the failure's
// name and the printed key, and the row order is the output order.
const audit_check k_validity[] = {
    {"bad_element_nodes", &mesh_audit::bad_element_nodes, "elements naming no node", "elements"},
    {"non_positive", &mesh_audit::non_positive, "non-positive elements", "elements"},
    {"collapsed", &mesh_audit::collapsed, "collapsed elements (volume negligible against their size)", "elements"},
    {"negative_face_pyramids", &mesh_audit::negative_face_pyramids,
     "elements with a face turned against their centre (face pyramid not positive)", "elements"},
    {"open_faces", &mesh_audit::open_faces, "elements with an open face", "elements"},
    {"hanging_faces", &mesh_audit::hanging_faces, "elements with a level step left unjoined", "elements", true},
    {"overshared_faces", &mesh_audit::overshared_faces, "elements with a face on three or more elements", "elements"},
    {"same_side_faces", &mesh_audit::same_side_faces, "elements folded onto a neighbour", "elements"},
    {"coincident_faces", &mesh_audit::coincident_faces,
     "elements with a boundary face on another's (a slit of zero thickness)", "elements"},
    {"coupling_nodes", &mesh_audit::coupling_nodes, "invalid couplings", "couplings"},
    {"stale_couplings", &mesh_audit::stale_couplings, "invalid couplings", "couplings"},
    {"orphan_shells", &mesh_audit::orphan_shells, "shells on no volume element", "elements"},
    {"unused_nodes", &mesh_audit::unused_nodes, "unused nodes", "nodes"},
    {"unnamed_family", &mesh_audit::unnamed_family, "elements of unnamed families", "elements"},
};
const named_count k_envelope[] = {
    {"free_edges", &mesh_audit::free_edges},
    {"crowded_edges", &mesh_audit::crowded_edges},
    {"misoriented_edges", &mesh_audit::misoriented_edges},
    {"degenerate_shells", &mesh_audit::degenerate_shells},
    {"self_intersections", &mesh_audit::self_intersections},
};

struct named_measure {
  const char* name;
  const quality_measure mesh_audit::*measure;
};
// A measure fails when its past count is above zero; nothing here compares worst with bar again.
const named_measure k_quality[] = {
    {"non_orthogonality", &mesh_audit::non_orthogonality}, {"internal_skewness", &mesh_audit::internal_skewness},
    {"boundary_skewness", &mesh_audit::boundary_skewness}, {"concave_corner", &mesh_audit::concave_corner},
    {"cell_volume", &mesh_audit::cell_volume},             {"face_pyramids", &mesh_audit::face_pyramids},
    {"face_tets", &mesh_audit::face_tets},                 {"face_twist", &mesh_audit::face_twist},
    {"cell_determinant", &mesh_audit::cell_determinant},   {"face_weight", &mesh_audit::face_weight},
    {"volume_ratio", &mesh_audit::volume_ratio},           {"aspect_ratio", &mesh_audit::aspect_ratio},
    {"cell_openness", &mesh_audit::cell_openness},
};

// The count is printed even at 0, the item list only if it is not empty: unused_nodes=2 and then
// unused_nodes.first=5,8.
void print_first(FILE* out, const char* key, const audit_count& c) {
  std::fprintf(out, "%s=%ld\n", key, c.n);
  if (c.first.empty()) return;
  std::fprintf(out, "%s.first=", key);
  for (std::size_t i = 0; i < c.first.size(); ++i) std::fprintf(out, "%s%ld", i ? "," : "", c.first[i]);
  std::fputc('\n', out);
}

}  // namespace

std::span<const audit_check> audit_validity_checks() { return k_validity; }

std::vector<std::string> audit_failures(const mesh_audit& a) {
  std::vector<std::string> out;
  for (const audit_check& c : k_validity)
    if ((a.*c.count).n > 0) out.push_back(c.name);
  if (a.envelope_checked) {
    for (const named_count& c : k_envelope)
      if ((a.*c.count).n > 0) out.push_back(c.name);
    // The negated test catches a zero volume and NaN as well; without shells there is no envelope
    // to be inward.
    if (a.n_shells > 0 && !(a.enclosed_volume > 0)) out.push_back("inward_envelope");
  }
  // The count of inward shells is printed whether or not outward_checked is set, but fails the
  // audit only with it.
  if (a.outward_checked && a.inward_shells.n > 0) out.push_back("inward_shells");
  return out;
}

std::vector<std::string> quality_failures(const mesh_audit& a) {
  std::vector<std::string> out;
  // An empty list therefore means either no failure or no quality check; quality_checked tells
  // them apart.
  if (!a.quality_checked) return out;
  for (const named_measure& m : k_quality)
    if ((a.*m.measure).past.n > 0) out.push_back(m.name);
  return out;
}

void print_audit(const mesh_audit& a, FILE* out) {
  std::fprintf(out, "nodes=%ld\nelements=%ld\nvolume_elements=%ld\nshells=%ld\n", a.n_nodes, a.n_elements, a.n_volume,
               a.n_shells);
  for (int t = 0; t < N_ELEMENT_TYPES; ++t)
    if (a.by_type[t]) std::fprintf(out, "count.%s=%ld\n", element_type_name(t), a.by_type[t]);
  std::fprintf(out, "couplings=%ld\nface_couplings=%ld\n", a.n_couplings, a.n_unstruct_couplings);
  for (const audit_check& c : k_validity) print_first(out, c.name, a.*c.count);
  // Reported here, but not among the failures.
  print_first(out, "open_on_couplings", a.open_on_couplings);
  print_first(out, "inward_shells", a.inward_shells);
  // 17 significant digits let a reader recover the exact double; the quality figures below are
  // rounded.
  std::fprintf(out, "volume=%.17g\n", a.volume);
  // An unnamed family goes by its pid. The to_string temporaries live until the end of the fprintf
  // statement, which keeps their c_str pointers valid.
  for (const family_volume& f : a.family_volumes)
    std::fprintf(out, "family.%s=%.17g\nfamily.%s.elements=%ld\n", f.name.empty() ? std::to_string(f.pid).c_str() : f.name.c_str(),
                 f.volume, f.name.empty() ? std::to_string(f.pid).c_str() : f.name.c_str(), f.elements);
  if (a.envelope_checked) {
    for (const named_count& c : k_envelope) print_first(out, c.name, a.*c.count);
    std::fprintf(out, "enclosed_volume=%.17g\n", a.enclosed_volume);
  }
  if (a.quality_checked) {
    std::fprintf(out, "quality.cells=%ld\nquality.faces=%ld\nquality.internal_faces=%ld\nquality.joined_faces=%ld\n"
                      "quality.split_faces=%ld\n",
                 a.n_cells, a.n_faces, a.n_internal_faces, a.joined_faces, a.split_faces);
    for (const named_measure& m : k_quality) {
      const quality_measure& q = a.*m.measure;
      std::fprintf(out, "quality.%s.worst=%.6g\nquality.%s.bar=%g\n", m.name, q.worst, m.name, q.bar);
      const std::string key = std::string("quality.") + m.name + ".past";
      print_first(out, key.c_str(), q.past);
    }
  }
}

}  // namespace gridbrick
