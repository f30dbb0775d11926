// Edge collapse for the shell repairs: the volume elements on the edge go, the two vertices are
// merged; and the passes that collapse skinny and degenerate triangles with it.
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

// Shortest edge over longest below 0.2: the shortest edge is collapsed. Answers 1 when it was.
int fix_skinny_triangle(unstruct_mesh& mesh, element* triangle);
// Area ratio at most 0.01: the corner opposite the longest edge is merged into that edge's ends.
int fix_degenerate_triangle(unstruct_mesh& mesh, element* triangle);
// The passes over every TRI_3; they print "Num. of skinny triangles fixed = %d\n" and "Num. of
// degenerate triangles fixed = %d\n" and answer the counts.
int fix_skinny_triangles(unstruct_mesh& mesh);
int fix_degenerate_triangles(unstruct_mesh& mesh);

}  // namespace gridbrick
