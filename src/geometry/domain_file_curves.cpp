// Mesh curves from the BAR_2 elements of a domain file.
#include "geometry/domain_file_curves.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"

namespace gridbrick {

// Turns the bars of a domain file into a mesh curve and hands it to the model. The reader opens
// the file through the path lookup here, picks one section, loads all node coordinates, then
// copies the bars as pairs of node numbers. The curve belongs to the reader until pj_add_curve
// accepts it, so a failure after its creation deletes it. The file is closed before the curve is
// registered, and a failed close counts as a failed read.
df_handle open_model_domain_file(const char* path) {
  df_handle h = df_open(path, DF_MODE_READ, 0);
  const char* dir = pj_model_directory();
  if (h < 0 && path[0] != '/' && dir && *dir) {
    char buf[4096];
    int w = std::snprintf(buf, sizeof buf, "%s/%s", dir, path);
    if (w > 0 && w < static_cast<int>(sizeof buf)) {
      // If this try fails too, h keeps the negative handle of the first one; a joined path too
      // long for buf is not tried.
      df_handle again = df_open(buf, DF_MODE_READ, 0);
      if (again >= 0) h = again;
    }
  }
  return h;
}

int read_unstruct_curve_domain(const char* path, const char* name, int create, int id, printer_fn printer) {
  if (!create) return -1;
  if (!printer) printer = myprintf;
  if (!path || !*path) {
    printer("domain error:\nno domain file named for the curve\n");
    return -1;
  }
  df_handle h = open_model_domain_file(path);
  mesh_curve* c = nullptr;
  // The library's text names the file in most cases; the path is added where it does not.
  auto report = [&](const char* text) {
    printer("domain error:\n%s\n", text);
    if (!std::strstr(text, path)) printer("while reading the curve %s from %s\n", name ? name : "", path);
  };
  // Works before and after the file is open: a negative h is not closed, and deleting a null c
  // does nothing. The error text is fetched before df_close runs, so it describes the failure that
  // led here.
  auto fail = [&]() {
    report(df_last_error());
    if (h >= 0) (void)df_close(h);
    delete c;
    return -1;
  };
  if (h < 0) return fail();
  int nnodes = df_first_element(h);
  if (nnodes < 0) return fail();
  int nsec = df_n_sections(h);
  if (nsec < 0) return fail();
  int first = 0, last = -1;
  bool found = false;
  for (int s = 0; s < nsec && !found; ++s) {
    int f = 0, l = 0, type = 0;
    if (df_get_section(h, s, &f, &l, &type) != 0) return fail();
    // Both bounds are inclusive: 5 to 7 holds three bars, while 5 to 4 is empty and passed over.
    if (type == BAR_2 && l >= f) {
      first = f;
      last = l;
      found = true;
    }
  }
  if (!found) {
    printer("no section of BAR_2 found element found in %s\n", path);
    (void)df_close(h);
    return -1;
  }
  int64_t count = int64_t(last) - first + 1;
  if (count > (int64_t(1) << 30)) {
    char text[600];
    std::snprintf(text, sizeof text, "%.500s: a BAR_2 section of %lld elements is too large for a curve", path,
                  static_cast<long long>(count));
    report(text);
    (void)df_close(h);
    return -1;
  }
  std::vector<double> xyz(3 * static_cast<size_t>(nnodes));
  if (nnodes > 0 && df_read_nodes(h, 0, nnodes, xyz.data()) != 0) return fail();
  c = new mesh_curve(nnodes, static_cast<int>(count));
  for (size_t i = 0; i < xyz.size(); ++i) c->pnts[i] = static_cast<float>(xyz[i]);
  // Room for the largest element record, so that a wrongly typed element cannot overrun it.
  int el[64];
  for (int64_t e = 0; e < count; ++e) {
    int number = first + static_cast<int>(e);
    int type = df_read_element_block(h, number, 1, el);
    if (type < 0) return fail();
    char text[600];
    if (type != BAR_2) {
      std::snprintf(text, sizeof text, "%.500s: element %d is of type %d, not BAR_2", path, number, type);
      report(text);
      (void)df_close(h);
      delete c;
      return -1;
    }
    // With no nodes in the file, any bar is refused here.
    for (int k = 1; k <= 2; ++k)
      if (el[k] < 0 || el[k] >= nnodes) {
        std::snprintf(text, sizeof text, "%.500s: element %d names node %d outside 0 to %d", path, number, el[k],
                      nnodes - 1);
        report(text);
        (void)df_close(h);
        delete c;
        return -1;
      }
    c->root.edges[2 * e] = el[1];
    c->root.edges[2 * e + 1] = el[2];
  }
  int closed = df_close(h);
  // Keeps fail() from closing the handle a second time.
  h = -1;
  if (closed != 0) return fail();
  mesh_curve_set_box(c);
  int slot = pj_add_curve(c, name && *name ? name : "curve", id);
  if (slot < 0) {
    delete c;
    return -1;
  }
  return slot;
}

}  // namespace gridbrick
