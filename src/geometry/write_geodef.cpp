// The model-file writer: header, tolerance, thin cuts, families, prescribed points, density
// polyhedra, curves, surfaces, material points, coordinate systems and the model-wide settings,
// ending with "return".
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "geometry/affix.h"
#include "geometry/bodies.h"
#include "geometry/csystem.h"
#include "geometry/curve.h"
#include "geometry/density_poly.h"
#include "geometry/pre_point.h"
#include "geometry/thin_cut.h"

#include "geometry/material_point.h"
#include "geometry/subsets.h"
#include "geometry/model.h"
#include "geometry/model_commands.h"
#include "geometry/read_model.h"
#include "geometry/periodic.h"
#include "geometry/pcurve_compute.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {
// The stream of the write in progress, for entity writers that print through a printer.
thread_local FILE* g_write_stream = nullptr;
}  // namespace

int stream_printf(const char* format, ...) {
  if (!g_write_stream) return 0;
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(g_write_stream, format, ap);
  va_end(ap);
  return n;
}

int write_geodef_stream(FILE* f, const char* writer_name, int ident, int version, geodef_filter_fn filter) {
  auto kept = [&](int kind, int index) { return !filter || filter(kind, index) != 0; };
  pj_model* m = pj_current_model();
  if (!m) return 1;
  std::fputs("// geodef file version 1.1\n", f);
  for (header_comment* h = m->header_first; h; h = h->next) std::fprintf(f, "%s\n", h->text);
  std::time_t now = std::time(nullptr);
  char when[64];
  std::tm tmv{};
  localtime_r(&now, &tmv);
  // The asctime form ends with its own line end, so an empty line follows.
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &tmv);
  std::fprintf(f, "// written by %s - version %d.%d on %s\n", writer_name ? writer_name : "gridbrick", version / 10,
               version % 10, when);
  int relative = 1;
  float tol = get_triangulation_tolerance(&relative);
  std::fprintf(f, "set_triangulation_tolerance %.8g%s\n", double(tol), relative ? "" : " absolute");
  const char* boco = pj_family_boco_file();
  if (boco && *boco) {
    const char* base = std::strrchr(boco, '/');
    std::fputs("# In Morvik CFD 4.2 the family_boco file is no longer tied to geodef\n", f);
    std::fprintf(f, "# read_family_boco %s\n", base ? base + 1 : boco);
  }
  write_thin_cuts(f);
  write_merge_pairs(f);
  for (int i = 0; i < family_table_size(); ++i) write_family_definition(f, i);
  std::fputc('\n', f);
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (const pre_point* p = pj_pre_point(i); p && !p->periodic_copy && kept(0, i)) write_pre_point(p, f, ident, version);
  for (int i = 0; i < pj_n_density_polys(); ++i)
    if (kept(4, i)) write_density_poly(i, f, version);
  for (int i = 0; i < pj_n_curves(); ++i)
    if (const curve_record* c = pj_curve(i); c && !c->periodic_copy && kept(1, i)) write_curve(c, f, ident, version);
  for (int i = 0; i < m->n_surfaces; ++i) {
    surface_record* s = pj_surface(i);
    // Periodic copies are made again from the periodic line when the model is read back.
    if (!s || s->periodic_copy || !kept(2, i)) continue;
    if (write_surface(s, f, ident, version) != 0) {
      std::fputs("error writing surface\n", stderr);
      return 1;
    }
  }
  std::fprintf(f, "affix %d\n", pj_affix_setting());
  for (int i = 0; i < m->n_material_points; ++i)
    if (pj_material_point_name(i) && kept(3, i)) write_material_point(i, f);
  if (version > 41 && write_bodies(f, version) != 0) return 1;
  // Files of versions before 5.0 have no subsets.
  if (version >= 50) pj_write_subsets(f, filter);
  g_write_stream = f;
  for (int i = 0; i < pj_n_csystems(); ++i) write_csystem(pj_csystem(i), stream_printf);
  g_write_stream = nullptr;
  write_periodic(f);
  write_model_settings(f);
  std::fputs("return\n", f);
  return std::ferror(f) ? 1 : 0;
}

int pj_write_geodef(const char* path, const char* writer_name, int version) {
  return pj_write_geodef_file(path, writer_name, nullptr, 0, version);
}

int pj_write_geodef(const char* path, const char* writer_name, geodef_filter_fn filter, int version,
                    int refresh_pcurves) {
  if (!path || !pj_model_exists()) return 1;
  if (refresh_pcurves) (void)refresh_coedge_pcurves();
  return pj_write_geodef_file(path, writer_name, filter, 0, version);
}

int pj_write_geodef_file(const char* path, const char* writer_name, geodef_filter_fn filter, int ident, int version) {
  if (!path || !pj_model_exists()) return 1;
  const bool gz = std::strcmp(file_extension(path), "gz") == 0;
  // Written beside the model it replaces and renamed over it only when complete: a full disk
  // leaves the earlier model as it was.
  staged_file out;
  FILE* f = nullptr;
  if (!gz) {
    f = out.open(path);
  } else if (out.create(path) == 0) {
    f = gz_stream_open(out.temp_path().c_str(), "w");
    if (!f) {
      myprintf("%s: %s\n", path, std::strerror(errno ? errno : EIO));
      return 1;
    }
  }
  if (!f) {
    myprintf("%s: %s\n", path, out.error().c_str());
    return 1;
  }
  int rc = write_geodef_stream(f, writer_name, ident, version, filter);
  if (gz) {
    // A full disk shows at the flush in fclose; that is a failure too.
    errno = 0;
    if (std::fclose(f) != 0) {
      myprintf("%s: write failed: %s\n", path, std::strerror(errno ? errno : EIO));
      out.abandon();
      return 1;
    }
  }
  if (out.commit(rc == 0) != 0) {
    myprintf("%s: %s\n", path, out.error().empty() ? "write failed" : out.error().c_str());
    return 1;
  }
  return rc;
}

}  // namespace gridbrick
