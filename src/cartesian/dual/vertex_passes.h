// Vertex passes the dual meshes end with: deleting the vertices no element uses, and the vertex
// dimension that follows from the elements around a vertex.
#pragma once

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// Vertex callback (user data: the mesh): a vertex without incident elements leaves the store.
void delete_loose_vertex(base_vertex* v, void* mesh);
// Vertex callback: a vertex with a surface, curve or point element around it that has dim 3 becomes
// dim 2 (a lower dim stays); a vertex with only volume elements around it (or none) becomes dim 3.
void set_vertex_dim_by_elements(base_vertex* v, void* unused);

// The two over every vertex of a mesh.
void delete_loose_vertices(unstruct_mesh& mesh);
void set_vertex_dims_by_elements(unstruct_mesh& mesh);

}  // namespace gridbrick
