// Edge collapse for the shell repairs: the volume elements on the edge go, the two vertices are
// merged; and the shell repairs built on it: skinny and degenerate triangles, folded (bow-tie)
// and collapsed quadrilaterals, shells folded onto each other.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// The surviving vertex, or null. When nothing survives the deleted volume elements are put back
// as they were (nodes, number, family, external number).
base_vertex* collapse_edge(unstruct_mesh& mesh, base_vertex* v1, base_vertex* v2);
// Every element of old takes keep in its place.
void replace_vertex_everywhere(base_vertex* keep, base_vertex* old);

// True when moving gone onto keep would turn one of gone's faces (those without keep) by a
// right angle or more, or leave it without area: a collapse that folds the surface over itself.
bool collapse_folds_faces(const base_vertex* keep, const base_vertex* gone);
// Shortest edge over longest below 0.2: the shortest edge is collapsed, unless that would fold a
// face over (collapse_folds_faces). Answers 1 when it was.
int fix_skinny_triangle(unstruct_mesh& mesh, element* triangle);
// Area ratio at most 0.01: the corner opposite the longest edge is merged into that edge's ends,
// each while that folds no face over.
int fix_degenerate_triangle(unstruct_mesh& mesh, element* triangle);
// The passes over every TRI_3; they print "Num. of skinny triangles fixed = %d\n" and "Num. of
// degenerate triangles fixed = %d\n" and answer the counts.
int fix_skinny_triangles(unstruct_mesh& mesh);
int fix_degenerate_triangles(unstruct_mesh& mesh);

// A folded QUAD_4 with at most two nodes off curves: the volume elements on it go and its
// shorter diagonal is collapsed; when that refuses they come back. Answers 1 when collapsed.
int fix_bowtie_quad(unstruct_mesh& mesh, element* e);
// Over every element; prints "Num. bowtie elements fixed = %d\n".
int fix_bowtie_quads(unstruct_mesh& mesh);
// A QUAD_4 with exactly two nodes that have three edge neighbours: they are collapsed together.
int collapse_quad_face(unstruct_mesh& mesh, element* shell);
// Over every QUAD_4; prints "Num collapsed faces = %d\n".
int collapse_collapsed_faces(unstruct_mesh& mesh);
// Up to two sweeps: shells that fold onto a neighbour across an edge (within 15 degrees) are
// marked (the work mark, left set), then an edge whose shells are all marked is collapsed per
// marked shell. Answers the edges collapsed in the last sweep.
int fix_overlapping_elements(unstruct_mesh& mesh);
// A marked element: its first edge with exactly four QUAD_4 around it, all marked, is collapsed
// (counter, when given, goes up by the answer 1 or 0).
int collapse_marked_element_edge(unstruct_mesh& mesh, element* e, int* counter);

}  // namespace gridbrick
