// Prism split of hexahedron layers along a quad diagonal, and quad collapse along edge chains.
#include "smoothing/hexa_repair/hexa_diagonal_split.h"

#include <cstdlib>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "mesh/orient.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Cuts hexahedra into two prisms and quads into two triangles along a face diagonal, carrying the
// cut through neighbours that share a cut face, and collapses quads by moving vertices along
// chains of opposite edges. Element marks are the shared state: 0 is untouched, 1 is queued or
// used up, and 2 is newly made by a split. The marks must therefore be cleared before a split or
// collapse starts. A split first builds new elements beside the old ones, and its caller then
// removes one of the two sets by mark.
constexpr double pi = 3.14159265358979323846;

// A pending cut: a and b are the ends of the face diagonal along which e is to be split.
struct split_item {
  element* e;
  base_vertex* a;
  base_vertex* b;
};

// Takes the first match in list order, or null when the type does not occur.
element* first_of_type(element* const* list, int n, int type) {
  for (int i = 0; i < n; ++i)
    if (list[i]->type() == type) return list[i];
  return nullptr;
}

}  // namespace

// Needs clear marks at the start. Works off a stack of pending cuts and answers how many elements,
// hexahedra and quads together, were split, or -1 when the cut meets a neighbour it cannot pass.
// The old elements stay in the mesh with mark 1 in both cases, so the caller has to delete either
// them or the new ones.
int split_elements_into_prisms(unstruct_mesh& mesh, element* hexa, base_vertex* a0, base_vertex* b0) {
  // The back of the stack is the first item of the list: items found while splitting one element
  // are split next.
  std::vector<split_item> work{{hexa, a0, b0}};
  int count = 0;
  bool failed = false;
  while (!work.empty() && !failed) {
    const split_item item = work.back();
    work.pop_back();
    element* e = item.e;
    e->set_mark(1);
    const int family = e->id();
    vec3 p[8];
    element_positions(e, p);
    base_vertex* face[2][4];
    int nfaces = 1, c = 0, n1 = 0, n2 = 0, d = 0, axis = 0;
    if (e->type() == HEXA_8) {
      bool found = false;
      for (int i = 0; i < 3 && !found; ++i)
        for (int s = 0; s < 2 && !found; ++s)
          for (int j = 0; j < 4 && !found; ++j) {
            const int cc = hexa_face_corners[i][s][j];
            // lo and hi are the two axes lying in the face normal to i. For i = 1 they are 0 and
            // 2, so corner 0 is paired with corner 0 ^ 1 ^ 4 = 5 across the face.
            const int lo = (i + 1) % 3 < (i + 2) % 3 ? (i + 1) % 3 : (i + 2) % 3;
            const int hi = 3 - i - lo;
            const int dd = cc ^ (1 << lo) ^ (1 << hi);
            const base_vertex *vc = e->vert(cc), *vd = e->vert(dd);
            if ((vc == item.a && vd == item.b) || (vc == item.b && vd == item.a)) {
              found = true;
              c = cc;
              n1 = cc ^ (1 << lo);
              n2 = cc ^ (1 << hi);
              d = dd;
              axis = i;
            }
          }
      GB_ASSERT(found && "face_found");
      const int f[4] = {c, n1, n2, d};
      // The cut plane runs through the whole hexahedron along the axis, so the opposite face is
      // cut along the parallel diagonal. Both lists keep the diagonal at places 0 and 3, which the
      // neighbour search relies on.
      for (int k = 0; k < 4; ++k) {
        face[0][k] = e->vert(f[k]);
        face[1][k] = e->vert(f[k] ^ (1 << axis));
      }
      nfaces = 2;
    } else {
      // A quad has one face only, itself; its two corners off the diagonal become the tips of the
      // two triangles.
      base_vertex* others[2];
      int m = 0;
      for (int k = 0; k < 4; ++k)
        if (e->vert(k) != item.a && e->vert(k) != item.b && m < 2) others[m++] = e->vert(k);
      GB_ASSERT(m == 2 && "quad diagonal");
      face[0][0] = item.a;
      face[0][1] = others[0];
      face[0][2] = others[1];
      face[0][3] = item.b;
    }
    // Neighbours are checked before this element gets its replacements, so a failure here adds
    // nothing for it; replacements of elements split earlier remain for the caller to remove.
    for (int fi = 0; fi < nfaces && !failed; ++fi) {
      base_vertex* const* F = face[fi];
      element* found[4] = {};
      const int n = find_incident_elements(4, F, 4, found, nullptr);
      for (int k = 0; k < n && k < 4; ++k) {
        element* g = found[k];
        if (g == e) continue;
        if (g->type() == HEXA_8 || g->type() == QUAD_4) {
          // A neighbour is marked as soon as it is queued, not when it is split, so it cannot
          // enter the stack a second time through another face.
          if (g->mark() == 0 && !g->has_edge(F[0], F[3])) {
            work.push_back({g, F[0], F[3]});
            g->set_mark(1);
          }
        } else {
          message_printer()("could not split element split element of type %s\n", element_type_name(g->type()));
          failed = true;
        }
      }
    }
    if (failed) break;
    if (e->type() == HEXA_8) {
      const int bit = 1 << axis;
      // Each prism is the triangle c, nb, d and its copy on the other side of the axis. With axis
      // 2, c = 0 and d = 3, corners 0, 1, 3, 4, 5, 7 form one and 0, 2, 3, 4, 6, 7 the other.
      for (const int nb : {n1, n2}) {
        base_vertex* pr[6] = {e->vert(c), e->vert(nb), e->vert(d), e->vert(c ^ bit), e->vert(nb ^ bit), e->vert(d ^ bit)};
        vec3 q[6] = {p[c], p[nb], p[d], p[c ^ bit], p[nb ^ bit], p[d ^ bit]};
        // The two triangles lie on opposite sides of the diagonal and so wind in opposite senses;
        // without this step one of the prisms would be inverted.
        orient_prism_nodes(q, pr);
        create_mesh_element(mesh, PENTA_6, pr, family)->set_mark(2);
      }
    } else {
      for (base_vertex* z : {face[0][1], face[0][2]}) {
        base_vertex* t[3] = {item.a, item.b, z};
        create_shell_element(mesh, TRI_3, t, family)->set_mark(2);
      }
    }
    ++count;
  }
  return failed ? -1 : count;
}

// The vertices must be opposite corners of a QUAD_4 with a HEXA_8 on it and must not share an edge
// yet. These checks come before any element is created, so a refused pair changes nothing but the
// marks.
int split_hexas_at_diagonal(unstruct_mesh& mesh, base_vertex* v0, base_vertex* v1) {
  clear_element_marks(mesh, 0);
  for (base_vertex* v : {v0, v1}) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (e->has_edge(v0, v1)) {
        message_printer()("Error: vertices %d %d share an edge\n", v0->number(), v1->number());
        return -1;
      }
  }
  element* quad = nullptr;
  element* e;
  // The walk gives v0's corner number i in e, and i ^ 3 is the corner diagonally across: 0 pairs
  // with 3, 1 with 2.
  for (int i = vertex_incidence_first(v0, e); e && !quad; i = vertex_incidence_next(e, i))
    if (e->type() == QUAD_4 && e->vert(i ^ 3) == v1) quad = e;
  if (!quad) {
    message_printer()("Error: vertices %d %d don't share a QUAD face\n", v0->number(), v1->number());
    return -1;
  }
  element* found[4] = {};
  const int n = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  element* h = first_of_type(found, n < 4 ? n : 4, HEXA_8);
  if (!h) {
    message_printer()("Error: vertices %d %d don't share a HEXA element\n", v0->number(), v1->number());
    return -1;
  }
  const int r = split_elements_into_prisms(mesh, h, v0, v1);
  // After success the old elements (mark 1) go; after a failure the new ones (mark 2) go instead,
  // which brings the old connectivity back.
  int value = r < 0 ? 2 : 1;
  repair_pass pass{&mesh, 0, &value};
  mesh.enumerate_elements(0, delete_element_if_mark, &pass, 1);
  return r < 0 ? -1 : r;
}

// Answers 1 when v0 was moved to the midpoint, and 0 when no element has the edge or a volume
// element other than a prism or pyramid has it.
int merge_edge_at_midpoint(unstruct_mesh& mesh, base_vertex* v0, base_vertex* v1) {
  int holding = 0;
  element* e;
  for (int i = vertex_incidence_first(v0, e); e; i = vertex_incidence_next(e, i)) {
    if (!e->has_edge(v0, v1)) continue;
    ++holding;
    // The refusals come before the first change, so an answer of 0 leaves the mesh as it was.
    if (e->topo_dim() == 3 && e->type() != PENTA_6 && e->type() != PYRA_5) return 0;
  }
  if (holding == 0) return 0;
  vec3 a, b;
  v0->get_double(a);
  v1->get_double(b);
  v0->set_position(vec3_div(a + b, 2.0));
  element* on_edge[50];
  const int n = find_elements_with_vertex_pair(v0, v1, 50, on_edge, -1);
  for (int k = 0; k < n && k < 50; ++k)
    if ((on_edge[k]->type() == BAR_2 || on_edge[k]->type() == TRI_3) && on_edge[k]->has_edge(v0, v1))
      delete_mesh_element(mesh, on_edge[k], nullptr);
  return 1;
}

// With two three-shell corners the diagonal joins them; with one it starts at a wide corner found
// by angle; with none the quad is left alone.
void split_quad_hexas_along_diagonal(element* quad, void* pass) {
  if (quad->mark() != 0) return;
  repair_pass* rp = static_cast<repair_pass*>(pass);
  const repair_settings* settings = static_cast<const repair_settings*>(rp->data);
  int corners[2];
  const int r = find_three_shell_corners(quad, corners, 1);
  if (r == 0) return;
  if (r == 1) {
    vec3 q[4];
    element_positions(quad, q);
    int c = -1;
    for (int k = 0; k < 4 && c < 0; ++k)
      if (quad_corner_angle(q, k) >= pi - 0.5235987755982988) c = k;
    if (c < 0) return;
    corners[0] = c;
    corners[1] = c ^ 3;
  }
  base_vertex* v0 = quad->vert(corners[0]);
  base_vertex* v1 = quad->vert(corners[1]);
  const int k = split_hexas_at_diagonal(*rp->mesh, v0, v1);
  // A failed split answers -1 and must not lower the count.
  if (k > 0) rp->count += k;
  // This has to follow the split: only then is the diagonal an edge of any element, which the
  // merge requires.
  if (settings && settings->create_pyramids && r == 2) (void)merge_edge_at_midpoint(*rp->mesh, v0, v1);
}

int split_hexas_and_quads(unstruct_mesh& mesh, const repair_settings& settings) {
  clear_element_marks(mesh, 0);
  repair_pass pass{&mesh, 0, &settings};
  mesh.enumerate_elements(QUAD_4, split_quad_hexas_along_diagonal, &pass, 1);
  if (pass.count) message_printer()("Num. of hexas and quads split = %d\n", pass.count);
  return pass.count;
}

// Writes the edge across from pair so that out[i] is the neighbour of pair[i]. If pair is corners
// 3 and 1, out becomes corners 2 and 0. When pair is no edge of the quad it answers 1 and leaves
// out unset.
int opposite_quad_edge(const element* quad, base_vertex* const pair[2], base_vertex* out[2]) {
  GB_ASSERT(quad->type() == QUAD_4 && "el->type() == QUAD_4");
  // Each of the four edges touches exactly one of corners 0 and 3, so starting from these two
  // tries every edge once.
  for (const int s : {0, 3})
    for (int j = 0; j < 2; ++j) {
      const int t = s ^ (1 << j);
      for (int i = 0; i < 2; ++i)
        if (quad->vert(s) == pair[i] && quad->vert(t) == pair[1 - i]) {
          out[i] = quad->vert(s ^ (1 << (1 - j)));
          out[1 - i] = quad->vert(t ^ (1 << (1 - j)));
          return 0;
        }
    }
  message_printer()("could not find edge dim in collapse edge\n");
  return 1;
}

// record holds two edges of the quad; in each, the first vertex is moved onto the second, and so
// on along the chain of opposite edges. Only positions and marks change. Answers the number of
// moves, or 0 when the quad does not have exactly one hexahedron and nothing else on it.
int collapse_quad_edge_chains(unstruct_mesh&, element* quad, base_vertex* const record[4]) {
  GB_ASSERT(quad->type() == QUAD_4 && "el->type() == QUAD_4");
  element* found[4] = {};
  const int n = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  if (n != 2) return 0;
  element* h = first_of_type(found, n, HEXA_8);
  if (!h) {
    message_printer()("could not find any HEXA element sharing the edge\n");
    return 0;
  }
  quad->set_mark(1);
  h->set_mark(1);
  for (int i = 0; i < 4; ++i) {
    vec3 p;
    quad->vert(i)->get_double(p);
    myprintf("vlocs[%d] = %lg %lg %lg \n", i, p.pt[0], p.pt[1], p.pt[2]);
  }
  int moves = 0;
  for (int start = 0; start < 4; start += 2) {
    base_vertex* pair[2] = {record[start], record[start + 1]};
    while (pair[0] && pair[1]) {
      element* around[50];
      const int m = find_edge_elements(pair[0], pair[1], around, 50);
      element* shell = nullptr;
      element* volume = nullptr;
      for (int k = 0; k < m; ++k) {
        element* g = around[k];
        // Marked elements are passed over so that the chain cannot turn back; h is let through
        // because both starting edges need it as their volume. Going on takes a quad not marked
        // before, so the loop must end.
        if (g->mark() != 0 && g != h) continue;
        if (g->topo_dim() == 2) shell = g;
        if (g->topo_dim() == 3) volume = g;
        g->set_mark(1);
      }
      // A null pair ends the chain. It stays null unless both a new quad and a volume element were
      // found at this edge; as next[i] adjoins pair[i], the vertices to be moved stay on one side
      // of the chain.
      base_vertex* next[2] = {nullptr, nullptr};
      // Only a quad carries the chain on.
      if (shell && volume && shell->type() == QUAD_4 && opposite_quad_edge(shell, pair, next) != 0)
        next[0] = next[1] = nullptr;
      vec3 target;
      pair[1]->get_double(target);
      pair[0]->set_position(target);
      ++moves;
      pair[0] = next[0];
      pair[1] = next[1];
    }
  }
  return moves;
}

// Moves v1 onto v2, and the opposite edge of the first quad found on them in the same direction.
// Answers 0 when there is no such quad.
int collapse_quad_edge(unstruct_mesh& mesh, base_vertex* v1, base_vertex* v2) {
  clear_element_marks(mesh, 0);
  element* around[50];
  const int m = find_edge_elements(v1, v2, around, 50);
  element* q = first_of_type(around, m, QUAD_4);
  if (!q) {
    message_printer()("could not find any QUAD element sharing the edge(%d, %d)\n", v1->number(), v2->number());
    return 0;
  }
  base_vertex* pair[2] = {v1, v2};
  base_vertex* opposite[2];
  if (opposite_quad_edge(q, pair, opposite) != 0) return 0;
  base_vertex* record[4] = {v1, v2, opposite[0], opposite[1]};
  return collapse_quad_edge_chains(mesh, q, record);
}

void collapse_quad_at_three_shell_corners(element* quad, void* pass) {
  repair_pass* rp = static_cast<repair_pass*>(pass);
  // The first quad that moves anything ends the work for the rest of the walk, so one pass
  // collapses at most one quad.
  if (rp->count != 0) return;
  int corners[2];
  if (find_three_shell_corners(quad, corners, 0) != 2) return;
  auto neighbours = [](base_vertex* v) {
    base_vertex** list = nullptr;
    const int n = v->neighbor_vertices(&list);
    // Only the count is wanted, but the list belongs to the caller and has to be freed.
    std::free(list);
    return n;
  };
  // The corner with more neighbours is the one that moves; a tie keeps corners[0].
  const int a = neighbours(quad->vert(corners[1])) > neighbours(quad->vert(corners[0])) ? corners[1] : corners[0];
  const int z = a == corners[0] ? corners[1] : corners[0];
  // x1 and x2 are the two corners joined to a by an edge. The one with more neighbours becomes the
  // target, and on a tie the nearer one, or x1 at equal distance.
  const int x1 = a ^ 1, x2 = a ^ 2;
  const int nx1 = neighbours(quad->vert(x1)), nx2 = neighbours(quad->vert(x2));
  int x = x1;
  if (nx2 > nx1) {
    x = x2;
  } else if (nx2 == nx1) {
    vec3 pa, p1, p2;
    quad->vert(a)->get_double(pa);
    quad->vert(x1)->get_double(p1);
    quad->vert(x2)->get_double(p2);
    if (pa.dist(p2) < pa.dist(p1)) x = x2;
  }
  const int y = x == x1 ? x2 : x1;
  // The order sets the directions: a moves onto x and y onto z. With a = 0, x = 2 and z = 3,
  // corner 0 goes to 2 and corner 1 to 3.
  base_vertex* record[4] = {quad->vert(a), quad->vert(x), quad->vert(y), quad->vert(z)};
  rp->count += collapse_quad_edge_chains(*rp->mesh, quad, record);
}

int collapse_hexas_and_quads(unstruct_mesh& mesh) {
  // Marks from an earlier pass would hide elements from the chains.
  clear_element_marks(mesh, 0);
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, collapse_quad_at_three_shell_corners, &pass, 1);
  if (pass.count) message_printer()("Num. of hexas and quads collapsed = %d\n", pass.count);
  return pass.count;
}

}  // namespace gridbrick
