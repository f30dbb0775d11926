// Relocation of one volume vertex with local element models.
#include "smoothing/smooth/vertex_relocation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "quality/hexa_quality.h"
#include "quality/prism_quality.h"
#include "quality/determinant_metric.h"
#include "quality/pyramid_quality.h"
#include "geometry/periodic.h"
#include "smoothing/optimiser/max_line.h"
#include "smoothing/smooth/degree_control.h"
#include "smoothing/smooth/edge_check.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smooth/volume_smoothing.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/sound_element.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

void vertex_model::clear() {
  v = nullptr;
  parallel = 0;
  ops = nullptr;
  el.clear();
  n_tets = n_prisms = n_pyramid_bases = n_hexas = n_tet10 = n_boundary_edges = 0;
  mid_on_surface = tet10_curve_mid = 0;
  twin = nullptr;
  projection_failed = 0;
}

vec3 model_point(const model_element& m, const vec3& p) {
  if (!m.frame) return p;
  const double* R = m.frame;
  return vec3(R[0] * p.pt[0] + R[1] * p.pt[1] + R[2] * p.pt[2] + R[9],
              R[3] * p.pt[0] + R[4] * p.pt[1] + R[5] * p.pt[2] + R[10],
              R[6] * p.pt[0] + R[7] * p.pt[1] + R[8] * p.pt[2] + R[11]);
}

namespace {

const tet_quality_ops& default_ops() {
  static const tet_quality_ops ops;
  return ops;
}

// Waits for (in parallel runs) and reads a node of a model.
bool read_node(vertex_model& node, base_vertex* w, vec3& out) {
  if (node.parallel && wait_for_vertex(node.v, w)) return false;
  w->get_double(out);
  return true;
}

// A tetrahedron model with the face (a, b, c) opposite the vertex; sign +1 when (a, b, c, v)
// is the element's own orientation, -1 when it is the reverse.
bool add_tet_model(vertex_model& node, element* e, int local, const vec3& a, const vec3& b, const vec3& c,
                   double sign, const vec3& at) {
  model_element m;
  m.el = e;
  m.kind = TETRA_4;
  m.local = local;
  m.pos[0] = a;
  m.pos[1] = b;
  m.pos[2] = c;
  m.n_nodes = 3;
  // The reference point lies on the side where the vertex belongs, so an inverted element
  // rates negative.
  const vec3 n = (b - a).cross(c - a);
  const vec3 ref = (a + b + c) * (1.0 / 3.0) + n * sign;
  const vec3* pts[4] = {&m.pos[0], &m.pos[1], &m.pos[2], &ref};
  if (node.ops->face_setup(pts, &m.face) && n.length2() == 0.0) {
    // A degenerate face still rates (as 0); only the normal is meaningless.
  }
  m.quality = float(node.ops->face_point_quality(at, &m.face));
  node.el.push_back(m);
  node.n_tets += 1;
  return true;
}

bool add_full_model(vertex_model& node, element* e, int local, int kind, const vec3& at) {
  model_element m;
  m.el = e;
  m.kind = kind;
  m.local = local;
  m.n_nodes = e->n_verts();
  // Corners first: waiting for a corner orders this read after the corner's own move, which
  // also moves the mid-edge nodes beside it.
  for (int k = 0; k < m.n_nodes; ++k) {
    m.nodes[k] = e->vert(k);
    if (k == local) {
      m.pos[k] = at;
    } else if (!read_node(node, e->vert(k), m.pos[k])) {
      return false;
    }
  }
  node.el.push_back(m);
  if (kind == PENTA_6) node.n_prisms += 1;
  if (kind == PYRA_5) node.n_pyramid_bases += 1;
  if (kind == TETRA_10) node.n_tet10 += 1;
  return true;
}

// The two tetrahedra that judge a pyramid apex: on the longest base edge and the one opposite.
bool add_apex_models(vertex_model& node, element* e, const vec3& apex, printer_fn p) {
  vec3 b[4];
  for (int k = 0; k < 4; ++k)
    if (!read_node(node, e->vert(k), b[k])) return false;
  int longest = 0;
  double best = -1.0;
  for (int k = 0; k < 4; ++k) {
    const double l = b[k].dist2(b[(k + 1) % 4]);
    if (l > best) {
      best = l;
      longest = k;
    }
  }
  for (int edge : {longest, (longest + 2) % 4}) {
    const vec3& a = b[edge];
    const vec3& bb = b[(edge + 1) % 4];
    const vec3& c = b[(edge + 2) % 4];
    const vec3& d = b[(edge + 3) % 4];
    vec3 n1 = (bb - a).cross(c - a);
    vec3 n2 = (bb - a).cross(d - a);
    const double l1 = n1.length(), l2 = n2.length();
    if (l1 > 0.0) n1 = n1 * (1.0 / l1);
    if (l2 > 0.0) n2 = n2 * (1.0 / l2);
    if (n1.dot(apex - a) < 0.0) n1 = n1 * -1.0;
    if (n2.dot(apex - a) < 0.0) n2 = n2 * -1.0;
    if (n1.dot(apex - a) * n2.dot(apex - a) <= 0.0) p("apex already splits base!\n");
    const double c_from_2 = n2.dot(c - a), d_from_1 = n1.dot(d - a);
    const vec3& n = c_from_2 < d_from_1 ? n2 : n1;
    const vec3 fixed = (a + bb) * 0.5 + (a - bb).cross(n) * 0.7071067811;
    // The apex belongs on the side of the base the normal points to.
    model_element m;
    m.el = e;
    m.kind = TETRA_4;
    m.local = 4;
    m.pos[0] = a;
    m.pos[1] = bb;
    m.pos[2] = fixed;
    m.n_nodes = 3;
    const vec3 ref = (a + bb + fixed) * (1.0 / 3.0) + n;
    const vec3* pts[4] = {&m.pos[0], &m.pos[1], &m.pos[2], &ref};
    (void)node.ops->face_setup(pts, &m.face);
    m.quality = float(node.ops->face_point_quality(apex, &m.face));
    node.el.push_back(m);
    node.n_tets += 1;
  }
  return true;
}

double plane_distance(const vec3& a, const vec3& b, const vec3& c, const vec3& p) {
  vec3 n = (b - a).cross(c - a);
  const double l = n.length();
  if (l == 0.0) return 0.0;
  return std::fabs(n.dot(p - a)) / l;
}

// Mid-edge node of the corner pair (i, j) of a ten-node tetrahedron.
constexpr int k_mid_of[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
// The corners of the edge of mid-edge node k (4..9).
constexpr int k_mid_ends[6][2] = {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 3}, {2, 3}};

// A point of a vertex of dimension 2 or 1 goes back onto the surfaces or curves (unchanged where
// the projection fails); a volume point stays.
vec3 onto_own_entity(const vec3& q, int dim) {
  double out[3], extra[3];
  int id = -1;
  double param = 0.0;
  if (dim == 2 && pj_project_to_surfaces(q.pt, FLT_MAX, out, extra, &id)) return vec3(out[0], out[1], out[2]);
  if (dim == 1) {
    (void)pj_project_to_curves(q.pt, FLT_MAX, out, extra, &id, &param);
    if (id >= 0) return vec3(out[0], out[1], out[2]);
  }
  return q;
}

// Where a mid-edge node goes when its corner moves by d: half the way, then back onto its
// surface or curve.
vec3 follow_corner(const vec3& mid, int dim, const vec3& d) { return onto_own_entity(mid + d * 0.5, dim); }

// The ten positions with the vertex at p; a corner takes its three mid-edge nodes half the way.
void tet10_model_points(const model_element& m, const vec3& p, vec3 pts[10]) {
  for (int k = 0; k < 10; ++k) pts[k] = m.pos[k];
  pts[m.local] = p;
  if (m.local < 4) {
    const vec3 d = p - m.pos[m.local];
    for (int j = 0; j < 4; ++j) {
      if (j == m.local) continue;
      const int k = k_mid_of[m.local][j];
      pts[k] = follow_corner(m.pos[k], m.nodes[k]->dim(), d);
    }
  }
}

// The node across the prism's side edge from local index k.
int prism_partner(int k) { return k < 3 ? k + 3 : k - 3; }

// The size value h of a model (the gradient step is 0.01 h) and its share of the scale L.
double model_size(const model_element& m, const vec3& at, double* scale_value) {
  const vec3 p = model_point(m, at);
  switch (m.kind) {
    case TETRA_4: {
      const double h = plane_distance(m.pos[0], m.pos[1], m.pos[2], p);
      *scale_value = h;
      return h;
    }
    case PENTA_6: {
      const int o = m.local < 3 ? 3 : 0;
      const double h = plane_distance(m.pos[o], m.pos[o + 1], m.pos[o + 2], p);
      *scale_value = p.dist2(m.pos[prism_partner(m.local)]);
      return h;
    }
    case PYRA_5: {
      const double h = std::min(p.dist(m.pos[(m.local + 1) % 4]), p.dist(m.pos[(m.local + 3) % 4]));
      *scale_value = h;
      return h;
    }
    case TETRA_10: {
      // A corner: its distance from the opposite corner face; a mid-edge node: the smaller of its
      // distances from the faces opposite the edge's two corners.
      auto from_face_opposite = [&](int c) {
        const int a = (c + 1) % 4, b = (c + 2) % 4, d = (c + 3) % 4;
        return plane_distance(m.pos[a], m.pos[b], m.pos[d], p);
      };
      double h;
      if (m.local < 4) {
        h = from_face_opposite(m.local);
      } else {
        const int* ends = k_mid_ends[m.local - 4];
        h = std::min(from_face_opposite(ends[0]), from_face_opposite(ends[1]));
      }
      *scale_value = h;
      return h;
    }
    default:
      *scale_value = 0.0;
      return -1.0;
  }
}

double custom_model_ratio(model_element& m, const vec3& p) {
  element* e = m.el;
  const int n = e->n_verts();
  vec3 pts[27];
  for (int k = 0; k < n; ++k) {
    if (k == m.local)
      pts[k] = p;
    else
      e->vert(k)->get_double(pts[k]);
  }
  corner_order_to_cyclic(e->type(), pts);
  double r = 0.0;
  smooth_ratio_callback()(pts, e->type(), &r);
  return r;
}

}  // namespace

double model_element_ratio(model_element& m, const vec3& at, const tet_quality_ops* ops) {
  const vec3 p = model_point(m, at);
  double q;
  if (smooth_ratio_callback()) {
    q = custom_model_ratio(m, p);
  } else {
    switch (m.kind) {
      case TETRA_4: q = (ops ? ops : &default_ops())->face_point_quality(p, &m.face); break;
      case PENTA_6: {
        vec3 pts[6];
        for (int k = 0; k < 6; ++k) pts[k] = k == m.local ? p : m.pos[k];
        q = prism_quality(pts, -1);
        break;
      }
      case PYRA_5: {
        const int e = m.local;
        const vec3 pts[5] = {p, m.pos[(e + 1) % 4], m.pos[(e + 2) % 4], m.pos[(e + 3) % 4], m.pos[4]};
        q = pyramid_quality(pts, 0);
        break;
      }
      case TETRA_10: {
        vec3 pts[10];
        tet10_model_points(m, p, pts);
        q = tet10_quality(pts);
        break;
      }
      default:
        myprintf("unhandled element type in compute_ratio\n");
        q = -2.0;
    }
  }
  m.quality = float(q);
  return q;
}

void compute_ratios(const vec3& p, vertex_model& node, int worst_index[2], float worst[2]) {
  worst[0] = worst[1] = FLT_MAX;
  worst_index[0] = worst_index[1] = -1;
  for (std::size_t i = 0; i < node.el.size(); ++i) {
    const float q = float(model_element_ratio(node.el[i], p, node.ops));
    if (q < worst[0]) {
      worst[1] = worst[0];
      worst_index[1] = worst_index[0];
      worst[0] = q;
      worst_index[0] = int(i);
    } else if (q < worst[1]) {
      worst[1] = q;
      worst_index[1] = int(i);
    }
  }
}

double line_search_quality(int index, double t, void* context) {
  auto* c = static_cast<line_search_context*>(context);
  const vec3 at = c->p + c->d * t;
  return model_element_ratio(c->node->el[std::size_t(index)], at, c->node->ops);
}

namespace {

// Adds the models of the elements at u (the vertex, or its twin at the twin's place at); 1 when
// u's elements do not allow a move.
int add_element_models(vertex_model& node, base_vertex* u, const vec3& at, const element_selector* selector,
                       printer_fn p, bool& smoothable) {
  element* e = nullptr;
  for (int li = vertex_incidence_first(u, e); e; li = vertex_incidence_next(e, li)) {
    const int mode = selector_mode(selector, e);
    if (mode == 0) return 1;
    if (mode == 2) smoothable = true;
    switch (e->type()) {
      case TETRA_4: {
        vec3 q[3];
        for (int k = 0; k < 3; ++k)
          if (!read_node(node, e->vert((li + 1 + k) % 4), q[k])) {
            p("error in tet_element::init\n");
            return 1;
          }
        // (x[k+1], x[k+2], x[k+3], x[k]) is the element's own order for odd k, its reverse for even k.
        add_tet_model(node, e, li, q[0], q[1], q[2], (li & 1) ? 1.0 : -1.0, at);
        break;
      }
      case HEXA_8: {
        vec3 q[3];
        const int nb[3] = {li ^ 1, li ^ 2, li ^ 4};
        for (int k = 0; k < 3; ++k)
          if (!read_node(node, e->vert(nb[k]), q[k])) {
            p("error in tet_element::init\n");
            return 1;
          }
        // The corner tetrahedron (v, x^1, x^2, x^4) of a valid hexahedron turns with the parity
        // of the corner; (x^1, x^2, x^4, v) is its reverse.
        const int parity = __builtin_popcount(unsigned(li)) & 1;
        add_tet_model(node, e, li, q[0], q[1], q[2], parity ? 1.0 : -1.0, at);
        node.n_hexas += 1;
        // A corner whose tetrahedron rates below the hexahedron's own corner measure would be
        // judged worse than it is: such a vertex stays.
        vec3f hp[8];
        for (int k = 0; k < 8; ++k) {
          vec3 x;
          if (k == li) {
            x = at;
          } else if (!read_node(node, e->vert(k), x)) {
            p("error in tet_element::init\n");
            return 1;
          }
          x.to_float(hp[k]);
        }
        if (node.el.back().quality < hexa_corner_jacobian_ratio_f(hp, li)) return 1;
        break;
      }
      case PYRA_5:
        if (li == 4) {
          if (!add_apex_models(node, e, at, p)) {
            p("error in tet_element::init\n");
            return 1;
          }
        } else if (!add_full_model(node, e, li, PYRA_5, at)) {
          p("error in prism_element::init\n");
          return 1;
        }
        break;
      case PENTA_6:
        if (!add_full_model(node, e, li, PENTA_6, at)) {
          p("error in prism_element::init\n");
          return 1;
        }
        break;
      case TRI_3:
        if (node.n_boundary_edges < 20) {
          node.boundary_edges[node.n_boundary_edges][0] = e->vert((li + 1) % 3);
          node.boundary_edges[node.n_boundary_edges][1] = e->vert((li + 2) % 3);
          node.boundary_centre[node.n_boundary_edges] = u;
          node.n_boundary_edges += 1;
        } else {
          // More boundary edges than the model keeps: the move could not be checked.
          return 1;
        }
        break;
      case TETRA_10: {
        // A mid-edge node on a curve stays; one on a surface moves only beside a mid-edge node
        // on a curve (checked once all its elements are seen).
        if (li >= 4 && u->dim() == 1) return 1;
        if (li >= 4 && u->dim() == 2) node.mid_on_surface = 1;
        for (int k = 4; k < 10; ++k)
          if (e->vert(k)->dim() == 1) node.tet10_curve_mid = 1;
        if (!add_full_model(node, e, li, TETRA_10, at)) {
          p("error in tet10_element::init\n");
          return 1;
        }
        break;
      }
      case BAR_2:
      case BAR_3:
      case TRI_6:
      case QUAD_4: break;
      default:
        // NODE and every other type.
        return 1;
    }
  }
  return 0;
}

// The period transform that takes v's place to its twin's (of the two directions, the one that
// lands nearer); false when the model is not periodic.
bool twin_frame(base_vertex* v, base_vertex* twin, double frame[12]) {
  double R[9], t[3], Ri[9], ti[3];
  if (pj_periodic_transform_d(R, t, 0) == 0 || pj_periodic_transform_d(Ri, ti, 1) == 0) return false;
  auto apply = [](const double* M, const double* s, const vec3& q) {
    return vec3(M[0] * q.pt[0] + M[1] * q.pt[1] + M[2] * q.pt[2] + s[0],
                M[3] * q.pt[0] + M[4] * q.pt[1] + M[5] * q.pt[2] + s[1],
                M[6] * q.pt[0] + M[7] * q.pt[1] + M[8] * q.pt[2] + s[2]);
  };
  const vec3 x = v->position(), y = twin->position();
  const bool forward = apply(R, t, x).dist2(y) <= apply(Ri, ti, x).dist2(y);
  const double* M = forward ? R : Ri;
  const double* s = forward ? t : ti;
  for (int k = 0; k < 9; ++k) frame[k] = M[k];
  for (int k = 0; k < 3; ++k) frame[9 + k] = s[k];
  return true;
}

}  // namespace

int build_vertex_model(vertex_model& node, base_vertex* v, const element_selector* selector, printer_fn printer,
                       int parallel, const tet_quality_ops* ops) {
  printer_fn p = printer ? printer : &myprintf;
  node.clear();
  node.v = v;
  node.parallel = parallel;
  node.ops = ops ? ops : &default_ops();
  if (parallel) GB_ASSERT(v->mark() == 0);
  vec3 at;
  v->get_double(at);
  bool smoothable = false;
  if (add_element_models(node, v, at, selector, p, smoothable)) return 1;
  if (node.mid_on_surface && !node.tet10_curve_mid) return 1;
  // A vertex with a periodic twin moves with it: the twin's elements rate the vertex at its image.
  if (base_vertex* twin = v->ptwin()) {
    if (!twin_frame(v, twin, node.frame)) return 1;
    node.twin = twin;
    const std::size_t first = node.el.size();
    vec3 twin_at;
    twin->get_double(twin_at);
    if (add_element_models(node, twin, twin_at, selector, p, smoothable)) return 1;
    for (std::size_t k = first; k < node.el.size(); ++k) node.el[k].frame = node.frame;
    // Mid-edge nodes would have to follow on both sides: ten-node pairs keep their places.
    if (node.n_tet10 > 0) return 1;
  }
  if (!smoothable) return 1;
  return 0;
}

bool tet_link_closed(const vertex_model& node) {
  base_vertex* v = node.v;
  constexpr int cap = 100;
  base_vertex* edges[cap][2];
  int n = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != TETRA_4) continue;
    base_vertex* f[3] = {e->vert((li + 1) % 4), e->vert((li + 2) % 4), e->vert((li + 3) % 4)};
    for (int k = 0; k < 3; ++k) {
      base_vertex* a = f[k];
      base_vertex* b = f[(k + 1) % 3];
      int found = -1;
      for (int m = 0; m < n && found < 0; ++m)
        if ((edges[m][0] == a && edges[m][1] == b) || (edges[m][0] == b && edges[m][1] == a)) found = m;
      if (found >= 0) {
        edges[found][0] = edges[n - 1][0];
        edges[found][1] = edges[n - 1][1];
        --n;
      } else {
        if (n >= cap) return true;
        edges[n][0] = a;
        edges[n][1] = b;
        ++n;
      }
    }
  }
  return n == 0;
}

double vertex_local_size(base_vertex* v) {
  struct acc {
    vec3 p;
    double sum = 0.0;
    int n = 0;
  } a;
  v->get_double(a.p);
  (void)vertex_neighbors(
      v,
      [](base_vertex*, base_vertex* w, void* user) {
        auto* s = static_cast<acc*>(user);
        vec3 q;
        w->get_double(q);
        s->sum += s->p.dist(q);
        s->n += 1;
      },
      0, &a);
  return a.n ? a.sum / a.n : 0.0;
}

namespace {

double worst_quality(vertex_model& node, const vec3& p) {
  int wi[2];
  float w[2];
  compute_ratios(p, node, wi, w);
  return w[0];
}

// The gradient search; true with the new position in p when the worst quality did not drop.
bool improve_position(vertex_model& node, vec3& p, printer_fn pr, double* old_worst, double* new_worst) {
  const double q0 = worst_quality(node, p);
  *old_worst = *new_worst = q0;
  vec3 grads[10];
  int ng = 0;
  double edge_limit = 0.0;
  for (auto& m : node.el) {
    if (ng >= 10) break;
    if (m.quality > q0 + 0.05 * std::fabs(q0)) continue;
    double scale = 0.0;
    const double h = model_size(m, p, &scale);
    if (h < 0.0) {
      pr("unhandled element %s in improve surface\n", element_type_name(m.kind));
      return false;
    }
    if (h == 0.0) return false;
    const double step = 0.01 * h;
    const double base = model_element_ratio(m, p, node.ops);
    vec3 g;
    for (int c = 0; c < 3; ++c) {
      vec3 q = p;
      q.pt[c] += step;
      g.pt[c] = (model_element_ratio(m, q, node.ops) - base) / step;
    }
    model_element_ratio(m, p, node.ops);
    const double l2 = g.length2();
    if (l2 > 0.0 && l2 < double(FLT_MAX)) grads[ng++] = g;
  }
  if (ng == 0) return false;
  double largest = 0.0;
  for (auto& m : node.el) {
    double scale = 0.0;
    if (model_size(m, p, &scale) < 0.0) pr("unhandled element type\n");
    largest = std::max(largest, scale);
  }
  const double L = std::sqrt(largest);
  double longest = 0.0;
  for (int i = 0; i < ng; ++i) longest = std::max(longest, grads[i].length());
  if (longest <= 0.0) return false;
  int surface_family = -1;
  vec3 normal;
  if (node.v->dim() == 2) {
    double out[3], nrm[3];
    int sid = -1;
    if (!pj_project_to_surfaces(p.pt, FLT_MAX, out, nrm, &sid) || sid < 0) {
      node.projection_failed = 1;
      return false;
    }
    normal = vec3(nrm[0], nrm[1], nrm[2]);
    surface_family = pj_surface_family(sid);
  }
  vec3 d;
  for (int i = 0; i < ng; ++i) {
    vec3 g = grads[i] * (L / longest);
    if (node.v->dim() == 2) g = g - normal * g.dot(normal);
    d += g;
  }
  d = d * (1.0 / ng);
  line_search_context ctx{&node, p, d};
  double v0 = 0.0, best = 0.0;
  const double t = max_line(0.0, 1.0, &v0, &best, 0.001, 0, int(node.el.size()), &line_search_quality, &ctx);
  if (t == 0.0) {
    (void)worst_quality(node, p);
    return false;
  }
  vec3 cand = p + d * t;
  if (node.v->dim() == 2) {
    double out[3], nrm[3];
    int sid = -1;
    const int fam[1] = {surface_family};
    if (pj_project_to_families(1, fam, cand.pt, FLT_MAX, out, nrm, &sid)) cand = vec3(out[0], out[1], out[2]);
  }
  if (edge_limit > 0.0 && cand.dist(p) > edge_limit) return false;
  const double qn = worst_quality(node, cand);
  *new_worst = qn;
  if (qn >= q0) {
    p = cand;
    return true;
  }
  (void)worst_quality(node, p);
  return false;
}

bool improve_on_curve(vertex_model& node, vec3& p, printer_fn pr, double* old_worst, double* new_worst) {
  const double q0 = worst_quality(node, p);
  *old_worst = *new_worst = q0;
  double out[3], tangent[3];
  int cid = -1;
  double param = 0.0;
  (void)pj_project_to_curves(p.pt, FLT_MAX, out, tangent, &cid, &param);
  if (cid < 0) {
    pr("curve projection failed\n");
    return false;
  }
  double largest = 0.0;
  for (auto& m : node.el) {
    if (m.kind != TETRA_4) continue;
    double scale = 0.0;
    (void)model_size(m, p, &scale);
    largest = std::max(largest, scale);
  }
  const vec3 start(out[0], out[1], out[2]);
  vec3 d(tangent[0], tangent[1], tangent[2]);
  const double tl = d.length();
  if (tl > 0.0) d = d * (std::sqrt(largest) / tl);
  line_search_context ctx{&node, start, d};
  double v0 = 0.0, best = 0.0;
  const double t = max_line(-1.0, 1.0, &v0, &best, 0.001, 0, int(node.el.size()), &line_search_quality, &ctx);
  vec3 cand = start + d * t;
  if (pj_project_to_curves(cand.pt, FLT_MAX, out, tangent, &cid, &param) || cid >= 0)
    cand = vec3(out[0], out[1], out[2]);
  const double qn = worst_quality(node, cand);
  *new_worst = qn;
  if (qn > q0) {
    p = cand;
    return true;
  }
  (void)worst_quality(node, p);
  return false;
}

// True with p moved when a better position was found.
bool improve_vertex_model(vertex_model& node, vec3& p, const element_selector* sel, printer_fn pr, double* old_worst,
                          double* new_worst) {
  const int dim = node.v->dim();
  if (dim == 1) return improve_on_curve(node, p, pr, old_worst, new_worst) && *new_worst > *old_worst;
  if (dim == 3 || selector_type_mode(sel, TRI_3) != 0 || selector_type_mode(sel, QUAD_4) != 0)
    return improve_position(node, p, pr, old_worst, new_worst) && *new_worst > *old_worst;
  return false;
}

// The prism-layer Laplace rule: the vertex goes where its in-layer neighbours stand relative to
// their partners across the layer. True with the new position in p; quality is not consulted.
bool improve_prism_laplace(vertex_model& node, vec3& p, printer_fn pr) {
  constexpr int side_cap = 30;
  const model_element* first = nullptr;
  for (const auto& m : node.el)
    if (m.kind == PENTA_6) {
      first = &m;
      break;
    }
  if (!first) {
    pr("no start element in improve_prism_laplace\n");
    return false;
  }
  base_vertex* start = first->nodes[prism_partner(first->local)];
  if (!start) {
    pr("no start node in improve_prism_laplace\n");
    return false;
  }
  const model_element* sides[2][side_cap];
  int ns[2] = {0, 0};
  for (const auto& m : node.el) {
    if (m.kind != PENTA_6) continue;
    base_vertex* partner = m.nodes[prism_partner(m.local)];
    const int side = (partner == start || (start->ptwin() && partner == start->ptwin())) ? 0 : 1;
    // A full side list leaves the vertex be.
    if (ns[side] >= side_cap) return false;
    sides[side][ns[side]++] = &m;
  }
  if (ns[1] > 0 && ns[0] != ns[1]) {
    pr("internal error in improve_prism_laplace\n");
    pr("node number %d\n", node.v->number());
    return false;
  }
  struct neighbour {
    base_vertex* v;
    vec3 at;
    vec3 partner[2];
    bool has[2];
  };
  neighbour nb[2 * 2 * side_cap];
  int nn = 0;
  vec3 partner_of_v[2];
  bool v_has[2] = {false, false};
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < ns[side]; ++i) {
      const model_element& m = *sides[side][i];
      const int o = m.local < 3 ? 0 : 3, li = m.local - o;
      partner_of_v[side] = m.pos[prism_partner(m.local)];
      v_has[side] = true;
      for (int step = 1; step <= 2; ++step) {
        const int k = o + (li + step) % 3;
        base_vertex* w = m.nodes[k];
        int slot = -1;
        for (int j = 0; j < nn && slot < 0; ++j)
          if (nb[j].v == w) slot = j;
        if (slot < 0) {
          slot = nn++;
          nb[slot].v = w;
          nb[slot].at = m.pos[k];
          nb[slot].has[0] = nb[slot].has[1] = false;
        }
        const vec3 q = m.pos[prism_partner(k)];
        if (nb[slot].has[side] && nb[slot].partner[side].dist2(q) != 0.0) {
          pr("error2 in improve_prism_laplace\n");
          return false;
        }
        nb[slot].partner[side] = q;
        nb[slot].has[side] = true;
      }
    }
  if (nn == 0) {
    pr("nel == 0 in improve_prism_laplace\n");
    return false;
  }
  const bool two_sided = ns[1] > 0;
  vec3 sum;
  for (int j = 0; j < nn; ++j) {
    if (two_sided && !(nb[j].has[0] && nb[j].has[1])) {
      pr("error3 in improve_prism_laplace\n");
      return false;
    }
    const vec3 base = two_sided ? (nb[j].partner[0] + nb[j].partner[1]) * 0.5 : nb[j].partner[0];
    sum += nb[j].at - base;
  }
  const vec3 origin = two_sided ? (partner_of_v[0] + partner_of_v[1]) * 0.5 : partner_of_v[0];
  (void)v_has;
  p = onto_own_entity(origin + sum * (1.0 / nn), node.v->dim());
  return true;
}

double refresh_ratio(element* e) { return n_mesh_queues() > 0 ? update_element_ratio(e) : compute_ratio(e); }

}  // namespace

int relocate_with_models(base_vertex* v, int flags, const element_selector* selector, unstruct_mesh* mesh,
                         printer_fn printer, int interior_limit, int boundary_limit, int parallel,
                         const tet_quality_ops* ops, relocation_outcome* outcome) {
  printer_fn pr = printer ? printer : &myprintf;
  if (selector_vertex_frozen(selector, v)) return 0;
  thread_local vertex_model node;
  if (build_vertex_model(node, v, selector, pr, parallel, ops) || node.el.empty()) return 0;
  for (auto& m : node.el) {
    if (selector_type_mode(selector, m.el->type()) == 0) return 0;
    if (!m.el->ismutable()) return 0;
  }
  int moved = 0;
  vec3 old;
  v->get_double(old);
  vec3 p = old;
  double old_worst = 0.0, new_worst = 0.0;
  bool better = false;
  if (node.n_tets == 0 && (flags & SMOOTH_LAPLACE)) {
    // The layer rule reads its prisms in one frame: a vertex with a twin keeps its place.
    better = !node.twin && improve_prism_laplace(node, p, pr);
  } else {
    better = improve_vertex_model(node, p, selector, pr, &old_worst, &new_worst);
  }
  if (node.projection_failed) {
    if (outcome)
      outcome->projection_failed = 1;
    else
      pr("error projecting to surface\n");
  }
  if (better) {
    // Which of the elements are sound before the move: the move may not turn one of those.
    thread_local std::vector<char> sound_before;
    sound_before.assign(node.el.size(), 0);
    for (std::size_t i = 0; i < node.el.size(); ++i) sound_before[i] = element_is_sound(node.el[i].el) ? 1 : 0;
    base_vertex* twin = node.twin;
    vec3 twin_old;
    if (twin) twin->get_double(twin_old);
    // The mid-edge nodes of the vertex's ten-node tetrahedra go half its way.
    thread_local std::vector<std::pair<base_vertex*, vec3>> mids;
    mids.clear();
    if (node.n_tet10 > 0) {
      const vec3 d = p - old;
      for (const auto& m : node.el) {
        if (m.kind != TETRA_10 || m.local >= 4 || m.frame) continue;
        for (int j = 0; j < 4; ++j) {
          if (j == m.local) continue;
          base_vertex* mid = m.nodes[k_mid_of[m.local][j]];
          bool seen = false;
          for (const auto& x : mids) seen = seen || x.first == mid;
          if (!seen) mids.emplace_back(mid, mid->position());
        }
      }
      for (const auto& x : mids) x.first->set_position(follow_corner(x.second, x.first->dim(), d));
    }
    v->set_position(p);
    if (twin) {
      model_element image;
      image.frame = node.frame;
      twin->set_position(model_point(image, p));
    }
    const bool defer = outcome && outcome->defer_queue;
    bool failed = false;
    for (int i = 0; i < node.n_boundary_edges && !failed; ++i)
      failed = check_edge(node.boundary_edges[i][0], node.boundary_edges[i][1]) == 2;
    for (int i = 0; i < node.n_boundary_edges && !failed; ++i)
      for (int k = 0; k < 2 && !failed; ++k)
        failed = check_edge(node.boundary_edges[i][k], node.boundary_centre[i]) != 0;
    for (auto& m : node.el) {
      if (failed) break;
      failed = (defer ? double(compute_ratio(m.el)) : refresh_ratio(m.el)) <= 0.0;
    }
    for (std::size_t i = 0; i < node.el.size() && !failed; ++i)
      failed = sound_before[i] && !element_is_sound(node.el[i].el);
    if (failed) {
      v->set_position(old);
      if (twin) twin->set_position(twin_old);
      for (const auto& x : mids) x.first->set_position(x.second);
      if (!defer)
        for (auto& m : node.el) (void)refresh_ratio(m.el);
    } else {
      moved = 1;
    }
  }
  if (mesh != nullptr || outcome != nullptr) {
    if (node.n_prisms == 0 && node.n_tets > boundary_limit) {
      const int limit = tet_link_closed(node) ? interior_limit : boundary_limit;
      if (node.n_tets > limit) {
        if (mesh) {
          (void)refine_vertex(v, mesh, flags, selector, pr, ops, 0.00001f);
        } else if (outcome) {
          outcome->refine_due = 1;
        }
      }
    }
  }
  if (outcome) outcome->moved = moved;
  return moved;
}

int relocate_vertex(base_vertex* v, int flags, float violate, const element_selector* selector, unstruct_mesh* mesh,
                    printer_fn printer, int parallel, const tet_quality_ops* ops, relocation_outcome* outcome) {
  if (v->ptwin() && v->ptwin()->extnum() >= 0 && v->ptwin()->extnum() < v->extnum()) {
    GB_ASSERT(v->mark());
    return v->mark();
  }
  const int dim = v->dim();
  if (dim <= 2 && selector_type_mode(selector, TRI_3) == 0 && selector_type_mode(selector, QUAD_4) == 0) return 0;
  const bool refine = (flags & SMOOTH_REFINE) != 0;
  const int interior = refine ? 36 : 1000, boundary = refine ? 18 : 1000;
  int moved = relocate_with_models(v, flags, selector, mesh, printer, interior, boundary, parallel, ops, outcome);
  if (moved || dim > 2 || violate == 0.0f) return moved;
  vec3 old;
  v->get_double(old);
  v->set_dim(3);
  moved = relocate_with_models(v, flags, selector, mesh, printer, interior, boundary, parallel, ops, outcome);
  v->set_dim(dim);
  if (!moved) return 0;
  vec3 now;
  v->get_double(now);
  auto distance = [&](const vec3& q) {
    double out[3], extra[3];
    int id = -1;
    double param = 0.0;
    if (dim == 2) {
      if (pj_project_to_surfaces(q.pt, FLT_MAX, out, extra, &id)) return q.dist(vec3(out[0], out[1], out[2]));
      return 0.0;
    }
    if (dim == 1) {
      (void)pj_project_to_curves(q.pt, FLT_MAX, out, extra, &id, &param);
      if (id >= 0) return q.dist(vec3(out[0], out[1], out[2]));
      return 0.0;
    }
    if (dim != 0) myprintf("unexpected value for old_dim %d\n", dim);
    return q.dist(old);
  };
  const double allowance = violate > 0.0f ? double(violate) : -double(violate) * vertex_local_size(v);
  const double d_old = distance(old), d_new = distance(now);
  if (allowance <= d_old) {
    v->set_position(old);
    return 0;
  }
  if (allowance < d_new) {
    const double s = (allowance - d_old) / (d_new - d_old);
    v->set_position(old + (now - old) * s);
  }
  return 1;
}

}  // namespace gridbrick
