// Writers of the tessel file and the EPS picture.
#include "quadmesh/sl_output.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quadmesh/sl_base.h"
#include "quadmesh/sl_input.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {

// State kept between the calls for the loops of one run: the stream stays open from the first loop
// to the last, and worst holds a code 6 or 7 until the result line is written.
struct tessel_state {
  staged_file file;
  int worst = 0;
};
tessel_state tessel;

// Tells whether eps_bounds holds umin, umax, vmin and vmax of an earlier picture; the four values
// are not read while it is false.
bool eps_bounds_stored = false;
double eps_bounds[4];

}  // namespace

void SL_output_abandon() { tessel.file.abandon(); }

void SL_eps_reset_bounds() { eps_bounds_stored = false; }

// Writes one block per call, so the loops must come in order from il = 1 to il = nl. The last call
// adds the result line and commits the file. The code is read and may be overwritten with one kept
// from an earlier loop.
void SL_write_tessel(const char* name, int nn, double** xyz, int ne, int** el, int il, int nl, SL_params* p, int prod,
                     int* code) {
  // This comes before the name check, so even a run without a name drops the stream and the code
  // of a run that stopped halfway.
  if (il == 1) {
    tessel.worst = 0;
    tessel.file.abandon();
  }
  if (!name) {
    SL_prnt(3, "can't write output-file (no name specified)\n");
    return;
  }
  FILE* f = tessel.file.file();
  if (il == 1 || !f) {
    f = tessel.file.open(name);
    if (!f) SL_prnt(-1, "can't open %s\n", name);
  }
  int digits = int(p->digits);
  std::fprintf(f, "%d\n", nn);
  for (int i = 0; i < nn; i++)
    std::fprintf(f, "%.*g %.*g %.*g\n", digits, xyz[i][0], digits, xyz[i][1], digits, xyz[i][2]);
  std::fprintf(f, "%d\n", ne);
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    if (m <= 0) SL_prnt(-4, "empty element\n");
    std::fprintf(f, "%d\n", m);
    for (int k = 1; k <= m; k++) {
      int node = el[e][k];
      if (node < 0 || node >= nn) SL_prnt(-4, "unknown node\n");
      // Breaks the line after ten numbers: at k = 11, (11 - 1) % 10 is 0, so the eleventh node
      // starts a new line.
      if (k > 1 && (k - 1) % 10 == 0) std::fputc('\n', f);
      // The file counts nodes from one and the table from zero, so node 0 is written as 1.
      std::fprintf(f, "%d ", node + 1);
    }
    std::fputc('\n', f);
  }
  if (std::ferror(f)) SL_prnt(-1, "error writing %s\n", name);
  // Code 6 outranks 7 and neither is lost to a later success: codes 7, 0, 6, 7 over four loops
  // leave 6. Other codes are not carried over to the next loop.
  if (*code == 6 || (*code == 7 && tessel.worst != 6)) tessel.worst = *code;
  if (tessel.worst != 0) *code = tessel.worst;
  if (il == nl) {
    // A failed run never replaces a file the user already had; a new file still carries the code.
    if (*code != 0 && access(name, F_OK) == 0) {
      tessel.file.abandon();
      SL_prnt(3, "%s is left as it was: the meshing did not succeed (code %d)\n", name, *code);
      return;
    }
    // The result line holds the negated code: 0 stays 0, and code 7 is written as -7.
    std::fprintf(f, "%d\n", -*code);
    if (tessel.file.commit()) SL_prnt(-1, "error writing %s\n", name);
  }
  if ((il == nl || prod == 4) && (p->write_tessel != 0 || p->print_level != 0)) SL_prnt(2, "tessel-file written\n");
}

void SL_write_eps(const char* name, int nn, double** xyz, int ne, int** el, SL_params* p, int il) {
  if (!name) {
    SL_prnt(3, "can't write PostScript-file (no name specified)\n");
    return;
  }
  const double view[3] = {p->view_angle_x, p->view_angle_y, p->view_angle_z};
  double a[3], c[3], s[3];
  for (int i = 0; i < 3; i++) {
    a[i] = view[i] * 0.01745329252;
    c[i] = std::cos(a[i]);
    s[i] = std::sin(a[i]);
  }
  // A failed allocation is a memory error of the run, not an empty picture.
  double* pu = SL_dloc(nn > 0 ? nn : 1);
  if (!pu) SL_exit(3);
  double* pv = SL_dloc(nn > 0 ? nn : 1);
  if (!pv) {
    std::free(pu);
    SL_exit(3);
  }
  // Frees both arrays on each way out below, including the early return for an illegal bounding
  // box.
  struct arrays {
    double* u;
    double* v;
    ~arrays() {
      std::free(u);
      std::free(v);
    }
  } hold{pu, pv};
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  for (int i = 0; i < nn; i++) {
    double x = xyz[i][0], y = xyz[i][1], z = xyz[i][2];
    // Three turns in a fixed order: about z, then in the plane of u and z, then in the plane of v
    // and w. Depth is dropped, and with all angles 0 the picture shows x and y unchanged.
    double u = c[0] * x + s[0] * y;
    double v = -s[0] * x + c[0] * y;
    double u2 = c[1] * u + s[1] * z;
    double w = -s[1] * u + c[1] * z;
    double v2 = c[2] * v + s[2] * w;
    pu[i] = u2;
    pv[i] = v2;
    // The first node sets all four bounds, so the initial zeros never pull the origin into the
    // picture.
    if (i == 0 || u2 < umin) umin = u2;
    if (i == 0 || u2 > umax) umax = u2;
    if (i == 0 || v2 < vmin) vmin = v2;
    if (i == 0 || v2 > vmax) vmax = v2;
  }
  // With eps_picture = 2 the bounds can just grow, so a picture is scaled to hold its own loop and
  // those drawn before it.
  if (p->eps_picture == 2) {
    if (eps_bounds_stored) {
      umin = std::fmin(umin, eps_bounds[0]);
      umax = std::fmax(umax, eps_bounds[1]);
      vmin = std::fmin(vmin, eps_bounds[2]);
      vmax = std::fmax(vmax, eps_bounds[3]);
    }
    eps_bounds[0] = umin;
    eps_bounds[1] = umax;
    eps_bounds[2] = vmin;
    eps_bounds[3] = vmax;
    eps_bounds_stored = true;
  }
  double x0 = std::floor(p->eps_x0), y0 = std::floor(p->eps_y0), x1 = std::ceil(p->eps_x1), y1 = std::ceil(p->eps_y1);
  if (!(x0 < x1 && y0 < y1)) {
    SL_prnt(3, "can't write PostScript-file (illegal bounding box)\n");
    return;
  }
  auto guarded = [](double num, double den) {
    return (std::fabs(num) < 5e-16 || std::fabs(den) < 5e-16) ? 0.0 : num / den;
  };
  double sx = guarded(x1 - x0, umax - umin);
  double sy = guarded(y1 - y0, vmax - vmin);
  // The smaller factor fits both directions without distortion, and the other side of the box
  // shrinks to match. A 10 by 5 mesh in a box from 100 to 500 gives sx = 40 and sy = 80, so scale
  // is 40 and y1 becomes 300.
  double scale;
  if (sy < sx) {
    scale = sy;
    x1 = std::ceil(x0 + (umax - umin) * sy);
  } else {
    scale = sx;
    y1 = std::ceil(y0 + (vmax - vmin) * sx);
  }
  double tx = x0 - umin * scale, ty = y0 - vmin * scale;
  char* numbered = SL_name(name, il, 1);
  std::string file_name = std::string(numbered) + ".eps";
  std::free(numbered);
  staged_file out;
  FILE* f = out.open(file_name.c_str());
  if (!f) SL_prnt(-1, "can't open %s\n", file_name.c_str());
  char date[64];
  SL_time_text(SL_time_now(), date, int(sizeof date));
  std::fprintf(f, "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Title: Mesh\n%%%%Creator: Morvik CFD\n");
  if (date[0]) std::fprintf(f, "%%%%CreationDate: %s", date);
  std::fprintf(f, "%%%%BoundingBox: %d %d %d %d\n", int(x0), int(y0), int(x1), int(y1));
  std::fprintf(f, "%%%%Pages: 1\n%%%%EndComments\n\n%%%%Page: 1 1\nsave\n");
  std::fprintf(f, "0 rotate %g %g translate %g %g scale\n", tx, ty, scale, scale);
  // Line width 0 asks for the thinnest line of the device, so the scale set above doesn't thicken
  // the edges.
  std::fprintf(f, "0 setlinewidth\nnewpath\n/m {moveto} def\n/l {lineto} def\n/c {closepath stroke} def\n");
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    if (m < 1) SL_prnt(-4, "empty element\n");
    for (int k = 1; k <= m; k++) {
      int node = el[e][k];
      if (node < 0 || node >= nn) SL_prnt(-4, "unknown node\n");
      std::fprintf(f, " %g %g %s", pu[node], pv[node], k == 1 ? "m" : "l");
    }
    std::fprintf(f, " c\n");
  }
  std::fprintf(f, "restore showpage\n%%%%EOF\n");
  if (out.commit()) SL_prnt(-1, "error writing %s\n", file_name.c_str());
  SL_prnt(2, "PostScript-file written (%s)\n", file_name.c_str());
}

void SL_write_domain(const char*) { SL_prnt(3, "can't write domain-file\n"); }

void SL_output(const SL_out_names* output, int nn, double** xyz, int ne, int** el, int il, int nl, SL_params* p,
               int prod, int* code) {
  if (nn <= 2 || (nn <= 3 && p->single_triangles == 0)) SL_prnt(-4, "number of nodes = %d\n", nn);
  // Without any name the EPS picture is skipped too; its fallback name "mesh" serves the case
  // where a domain name alone is given.
  if (!output || (!output->tessel && !output->domain)) {
    if (prod != 1 && prod != 5) SL_prnt(2, "can't write output-file(s) (no name(s) specified)\n");
    return;
  }
  // A trigrid run has no domain writer, so its tessel file is its mesh.
  if (prod == 0 || prod == 2 || prod == 3 || p->write_tessel != 0)
    SL_write_tessel(output->tessel, nn, xyz, ne, el, il, nl, p, prod, code);
  if (p->eps_picture != 0) SL_write_eps(output->tessel ? output->tessel : "mesh", nn, xyz, ne, el, p, il);
  if (p->write_domain != 0 && prod == 3) SL_write_domain(output->domain);
}

// The counts are needed to free the tables, so they are cleared last. For products 1, 2, 4 and 5
// the tables are left untouched, and just the splitting lines are freed.
void SL_free_input(int** sl, int* nn, double*** xyz, int* ne, int*** el, int prod) {
  std::free(*sl);
  *sl = nullptr;
  if (prod == 0 || prod == 3) {
    SL_free_table(*nn, *xyz);
    SL_free_list(*ne, *el);
    *xyz = nullptr;
    *el = nullptr;
    *nn = 0;
    *ne = 0;
  } else if (!(prod == 1 || prod == 2 || prod == 4 || prod == 5)) {
    SL_prnt(-4, "unknown product (prod = %d)\n", prod);
  }
}

}  // namespace gridbrick
