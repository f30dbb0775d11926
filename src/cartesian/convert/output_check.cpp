// The check of a mode's mesh before it is written.
#include "cartesian/convert/output_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The first failing numbers a message lists per check.
constexpr int k_listed = 8;

// Pairs the name callers use to allow a check with a pointer to its count in mesh_audit, so that
// one loop can read the counts from whichever audit it is given.
struct named_check {
  const char* name;
  audit_count mesh_audit::*count;
};

// The table's order is the order of the messages, so the first entry with a failure gets the error
// line. The strings are compared again in what_of and in the choice of the noun below, so a
// renamed entry must be changed there too.
constexpr named_check k_checks[] = {
    {"bad_element_nodes", &mesh_audit::bad_element_nodes},
    {"non_positive", &mesh_audit::non_positive},
    {"collapsed", &mesh_audit::collapsed},
    {"open_faces", &mesh_audit::open_faces},
    {"overshared_faces", &mesh_audit::overshared_faces},
    {"same_side_faces", &mesh_audit::same_side_faces},
    {"coupling_nodes", &mesh_audit::coupling_nodes},
    {"stale_couplings", &mesh_audit::stale_couplings},
    {"orphan_shells", &mesh_audit::orphan_shells},
    {"unused_nodes", &mesh_audit::unused_nodes},
    {"unnamed_family", &mesh_audit::unnamed_family},
};

// What each check counts, for the message.
const char* what_of(const char* name) {
  if (std::strcmp(name, "non_positive") == 0) return "non-positive elements";
  if (std::strcmp(name, "collapsed") == 0) return "collapsed elements (volume negligible against their size)";
  if (std::strcmp(name, "open_faces") == 0) return "elements with an open face";
  if (std::strcmp(name, "overshared_faces") == 0) return "elements with a face on three or more elements";
  if (std::strcmp(name, "same_side_faces") == 0) return "elements folded onto a neighbour";
  if (std::strcmp(name, "stale_couplings") == 0 || std::strcmp(name, "coupling_nodes") == 0) return "invalid couplings";
  if (std::strcmp(name, "unused_nodes") == 0) return "unused nodes";
  if (std::strcmp(name, "orphan_shells") == 0) return "shells on no volume element";
  if (std::strcmp(name, "unnamed_family") == 0) return "elements of unnamed families";
  // bad_element_nodes has no branch of its own and ends here, as would a new table entry without
  // one.
  return "elements naming no node";
}

// Compares the text, not the pointers, so a caller's own literal matches. An empty list allows
// nothing.
bool allowed_check(const char* name, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (std::strcmp(a, name) == 0) return true;
  return false;
}

}  // namespace

// Returns 0 when the mesh may be written and 1 when it may not; a mesh that gives no view counts
// as failed, before any audit.
int check_mesh_before_writing(unstruct_mesh& mesh, const char* road, std::initializer_list<const char*> allowed) {
  mesh_view view;
  std::string error;
  if (mesh_view_from_mesh(mesh, view, &error) != 0) {
    message_printer()("Error: %s: the mesh cannot be checked: %s\n", road, error.c_str());
    return 1;
  }
  audit_options options;
  options.keep = k_listed;
  return report_invalid_audit(audit_mesh(view, options), road, allowed);
}

// Prints one message per failed check rather than stopping at the first, and returns 1 if there
// was one. Without failures it prints nothing.
int report_invalid_audit(const mesh_audit& a, const char* road, std::initializer_list<const char*> allowed) {
  int failed = 0;
  for (const named_check& c : k_checks) {
    const audit_count& n = a.*c.count;
    // An allowed check is passed over whatever its count: it is neither printed nor counted as
    // failed.
    if (n.n == 0 || allowed_check(c.name, allowed)) continue;
    std::string first;
    const std::size_t listed = std::min(n.first.size(), static_cast<std::size_t>(k_listed));
    // The audit's numbers count from 0 and the message's from 1: 0, 4 and 9 are listed as "1, 5,
    // 10".
    for (std::size_t k = 0; k < listed; ++k) first += (first.empty() ? "" : ", ") + std::to_string(n.first[k] + 1);
    // The first failed check on the error line itself, the others on lines of their own.
    if (failed++ == 0)
      message_printer()("Error: the mesh of %s is not valid and is not written: ", road);
    else
      message_printer()("  and ");
    const char* items = std::strcmp(c.name, "unused_nodes") == 0                                          ? "nodes"
                        : std::strcmp(c.name, "stale_couplings") == 0 || std::strcmp(c.name, "coupling_nodes") == 0 ? "couplings"
                                                                                                                   : "elements";
    // The dots show that the list is cut: a count of 12 with 8 numbers listed gets them, a count
    // of 3 with 3 listed does not.
    message_printer()("%ld %s (%s %s%s)\n", n.n, what_of(c.name), items, first.c_str(),
                      n.n > static_cast<long>(listed) ? ", ..." : "");
  }
  return failed ? 1 : 0;
}

}  // namespace gridbrick
