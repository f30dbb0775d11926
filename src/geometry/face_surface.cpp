// The operations table of the face surface kind: a face's geometry is that of the surfaces its
// loops lie on, so it has no triangles, no grid and no tree of its own.
#include "geometry/surface_kind.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

int no_triangles(surface_record*, int, triangle_fn_f, triangle_fn_d, void*, int*) { return 0; }
// A face's triangles belong to the surfaces under it: a face node yields none.
int no_node_triangles(const sub_surface*, int, triangle_fn_f, void*, int* stop) {
  if (stop) *stop = 0;
  return 0;
}
int never_planar(surface_record*, int) { return 0; }
int no_grid(const surface_record*, int*, const float**, const float**) {
  myprintf("no surface grid on a face surface\n");
  return 1;
}

surface_kind_ops make_table() {
  surface_kind_ops k;
  k.name = "face_surface";
  k.borrows_geometry = true;
  // stand-in: face surface records, their coedge loops, reader and writer (the face kind is not built)
  k.traverse_triangles = no_triangles;
  k.node_triangles = no_node_triangles;
  k.is_planar = never_planar;
  k.grid = no_grid;
  return k;
}

}  // namespace

const surface_kind_ops& face_surface_kind() {
  static const surface_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
