// The check of a mode's mesh before it is written.
#include "cartesian/fitting/output_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cartesian/fitting/face_pyramid_repair.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The first failing numbers a message lists per check.
constexpr int k_listed = 8;

// Compares the text, not the pointers, so a name counts only when spelled exactly as the audit's
// checks have it; a misspelt one leaves its check in force, with no message.
bool allowed_check(const char* name, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (std::strcmp(a, name) == 0) return true;
  return false;
}

}  // namespace

int check_mesh_before_writing(unstruct_mesh& mesh, const char* road, int threads,
                              std::initializer_list<const char*> allowed) {
  mesh_view view;
  std::string error;
  if (mesh_view_from_mesh(mesh, view, &error, threads) != 0) {
    message_printer()("Error: %s: the mesh cannot be checked: %s\n", road, error.c_str());
    return 1;
  }
  audit_options options;
  options.keep = k_listed;
  options.threads = threads;
  mesh_audit a = audit_mesh(view, options);
  // Comes before the report, which reads a as this call leaves it. A road that allows negative
  // pyramids skips it, as they would not count against its mesh.
  if (!allowed_check("negative_face_pyramids", allowed)) mend_face_pyramids_and_audit_again(mesh, view, a, options);
  return report_invalid_audit(a, road, allowed);
}

int report_invalid_audit(const mesh_audit& a, const char* road, std::initializer_list<const char*> allowed) {
  int failed = 0;
  for (const audit_check& c : audit_validity_checks()) {
    const audit_count& n = a.*c.count;
    if (c.within_open_faces || n.n == 0 || allowed_check(c.name, allowed)) continue;
    std::string first;
    // A caller's own audit may have kept more or fewer numbers than k_listed: of 20 kept 8 are
    // listed, of 5 kept all 5.
    const std::size_t listed = std::min(n.first.size(), static_cast<std::size_t>(k_listed));
    // Positions held from 0 are printed from 1, so 0, 4 and 9 read "1, 5, 10".
    for (std::size_t k = 0; k < listed; ++k) first += (first.empty() ? "" : ", ") + std::to_string(n.first[k] + 1);
    // The first failed check on the error line itself, the others on lines of their own.
    if (failed++ == 0)
      message_printer()("Error: the mesh of %s is not valid and is not written: ", road);
    else
      message_printer()("  and ");
    // n.n is the full count: 12 failures with 8 listed end in ", ...", exactly 8 do not.
    message_printer()("%ld %s (%s %s%s)\n", n.n, c.what, c.items, first.c_str(),
                      n.n > static_cast<long>(listed) ? ", ..." : "");
  }
  return failed ? 1 : 0;
}

}  // namespace gridbrick
