// The background mesh a run may load beside the model (-bg_mesh).
#include "cartesian/background_mesh.h"

#include <cfloat>
#include <memory>

#include "cartesian/cart_mesh.h"
#include "mesh/element_type.h"
#include "utils/current_mesh.h"
#include "geometry/point_sets_overlap.h"
#include "mesh/element.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Gives a run a second mesh to look up materials in. load_background_mesh reads the file, has a
// purely tetrahedral mesh checked, and attach_background_mesh gathers the volume elements, builds
// a box tree over them and hands the result to the run. Later set_family_from_bg_mesh asks
// bg_material_at for the id at an element's centre: the tree narrows the candidates, and
// point_in_bg_element decides which of them hold the point.
constexpr int max_bg_element_nodes = 8;

struct element_gather {
  std::vector<element*>* out;
  int too_many = 0;
  int first_bad = -1;
};

void gather_volume_element(element* e, void* user) {
  auto* g = static_cast<element_gather*>(user);
  if (e->topo_dim() != 3) return;
  // The limit is the size of the node array in point_in_bg_element. Larger elements are counted
  // instead of kept, and the number of the first one is remembered for the error message.
  if (e->n_verts() > max_bg_element_nodes) {
    if (g->too_many++ == 0) g->first_bad = e->number();
    return;
  }
  g->out->push_back(e);
}

struct bbox_walk {
  int limit;
  double* box;
};

void grow_box(base_vertex* v, void* user) {
  auto* w = static_cast<bbox_walk*>(user);
  // A negative limit takes in every vertex; otherwise vertices with a higher dim() are left out.
  if (w->limit >= 0 && v->dim() > w->limit) return;
  const vec3 p = v->position();
  for (int a = 0; a < 3; ++a) {
    if (p[a] < w->box[a]) w->box[a] = p[a];
    if (p[a] > w->box[3 + a]) w->box[3 + a] = p[a];
  }
}

}  // namespace

background_mesh::~background_mesh() { delete mesh; }

void background_mesh_deleter::operator()(background_mesh* bg) const { delete bg; }

void vertex_bbox(unstruct_mesh& mesh, int dim_limit, double out[6]) {
  for (int a = 0; a < 3; ++a) {
    out[a] = FLT_MAX;
    out[3 + a] = -FLT_MAX;
  }
  bbox_walk w{dim_limit, out};
  (void)mesh.enumerate_vertices(grow_box, &w);
  // The margin gives a flat mesh some extent along its thin axis and keeps vertices off the faces
  // of the box.
  for (int a = 0; a < 3; ++a) {
    out[a] -= 1e-5;
    out[3 + a] += 1e-5;
  }
}

int point_in_bg_element(const double point[3], element* e) {
  const int nv = e->n_verts();
  GB_ASSERT(nv <= max_bg_element_nodes && "nv <= 8");
  if (nv <= 0) return 0;
  double nodes[3 * max_bg_element_nodes];
  for (int i = 0; i < nv; ++i) {
    const vec3 p = e->vert(i)->position();
    for (int a = 0; a < 3; ++a) nodes[3 * i + a] = p[a];
  }
  return point_sets_overlap(1, point, nv, nodes, 0.0, 1234);
}

// Answers the id shared by the elements that hold the point, 0 when none holds it, and -1 as soon
// as two of them disagree. Ids 3 and 3 give 3, while 3 and 5 give -1. The tolerance widens only
// the tree search; the containment test uses the exact point. The flag any is needed because 0 can
// also be a real id.
int bg_material_at(const background_mesh& bg, const double point[3], double tolerance) {
  const double lo[3] = {point[0] - tolerance, point[1] - tolerance, point[2] - tolerance};
  const double hi[3] = {point[0] + tolerance, point[1] + tolerance, point[2] + tolerance};
  box_item_list candidates;
  bg.tree.query(lo, hi, candidates);
  int found = 0;
  bool any = false;
  for (int64_t item : candidates) {
    element* e = bg.elements[static_cast<size_t>(item)];
    if (!point_in_bg_element(point, e)) continue;
    const int fam = e->id();
    if (!any) {
      found = fam;
      any = true;
    } else if (fam != found) {
      return -1;
    }
  }
  return found;
}

// The element's diagonal centre stands for the whole element. A negative answer leaves its id as
// it was and prints the message.
void set_family_from_bg_mesh(element* e, void* user) {
  const auto* bg = static_cast<const background_mesh*>(user);
  vec3 c;
  element_diagonal_center(e, c);
  const double p[3] = {c[0], c[1], c[2]};
  const int fam = bg_material_at(*bg, p, 1e-6);
  if (fam >= 0) {
    e->set_id(fam);
    return;
  }
  message_printer()("error: couldn't find get_material_from_loc for el: #%d\n", e->number());
}

int attach_background_mesh(CartMesh& mesh, smoother_mesh* m, const char* what) {
  printer_fn print = message_printer();
  auto bg = std::unique_ptr<background_mesh, background_mesh_deleter>(new background_mesh);
  // From here on bg owns m, so the error returns below free the mesh along with it.
  bg->mesh = m;
  element_gather g{&bg->elements};
  (void)m->enumerate_elements(0, gather_volume_element, &g);
  if (g.too_many > 0) {
    print("Error: background mesh %s: %d volume elements have more than %d nodes (element %d)\n", what, g.too_many,
          max_bg_element_nodes, g.first_bad);
    return 1;
  }
  if (bg->elements.empty()) {
    print("Error: background mesh %s has no volume elements\n", what);
    return 1;
  }
  const size_t n = bg->elements.size();
  // Six doubles per element, lower corner then upper corner, which is why the tree gets two
  // pointers three doubles apart and a stride of six. The boxes keep the order of bg->elements,
  // since bg_material_at uses a tree item as an index into that list.
  std::vector<double> boxes(6 * n);
  for (size_t i = 0; i < n; ++i) {
    element* e = bg->elements[i];
    double* b = &boxes[6 * i];
    for (int a = 0; a < 3; ++a) {
      b[a] = DBL_MAX;
      b[3 + a] = -DBL_MAX;
    }
    for (int v = 0; v < e->n_verts(); ++v) {
      const vec3 p = e->vert(v)->position();
      for (int a = 0; a < 3; ++a) {
        if (p[a] < b[a]) b[a] = p[a];
        if (p[a] > b[3 + a]) b[3 + a] = p[a];
      }
    }
  }
  double box[6];
  vertex_bbox(*m, -1, box);
  (void)bg->tree.init(3, box, box + 3);
  bg->tree.build(static_cast<int>(n), boxes.data(), boxes.data() + 3, 6 * sizeof(double), 1);
  // Handed over last, so a failed attach leaves the run without a half-built background mesh.
  mesh.bg_mesh = std::move(bg);
  return 0;
}

int CartMesh::load_background_mesh(const char* file_name) {
  // Refused before the file is read, so the background mesh already held stays in use.
  if (bg_mesh) {
    message_printer()("error: background mesh already exists\n");
    return 1;
  }
  // A tetrahedral file is checked and repaired once it is loaded (doubled or overlapping
  // tetrahedra would answer two materials at one point); faults left after the repair do not fail
  // the load. The check knows tetrahedra and triangles only: in a mixed mesh (a hexa-core result
  // with its pyramids, prisms, hexahedra and couplings of faces) the faces a tetrahedron shares
  // with a pyramid or meets through a coupling would look open to it, so such a mesh is taken as
  // it stands.
  smoother_mesh* m = read_smoother_mesh(file_name, nullptr, nullptr, 0, 1, 0, 1, nullptr);
  if (!m) return 1;
  const bool mixed = m->n_elements(PYRA_5) + m->n_elements(PENTA_6) + m->n_elements(HEXA_8) > 0;
  if (!mixed && m->n_elements(TETRA_4) > 0) {
    myprintf("checking orientation of elements\n");
    mesh_check_opts o;
    o.tolerance = 0.01;
    o.skip_open_faces = m->n_elements(TRI_3) == 0;
    if (o.skip_open_faces) myprintf("not checking for open faces as there are no triangles\n");
    (void)check_smoother_mesh(m, o);
  }
  return attach_background_mesh(*this, m, file_name);
}

}  // namespace gridbrick
