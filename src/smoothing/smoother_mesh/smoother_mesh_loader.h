// Loading an unstructured domain file into a new smoother mesh: the nodes become the vertex
// array (with a tenth spare), each element section a preallocated block, periodic node pairs
// twins, family ids the registry's numbers; the mesh check may run at once.
#pragma once

namespace gridbrick {

class smoother_mesh;

// The mesh (owned by the caller), or null after a message. bbox_min/bbox_max (three floats each)
// are filled only when both are given. mode and repair go to the mesh check, which runs when check
// is set and the file has a TETRA_4; threads serve the dimension derivation and the check. result
// (may be null) receives the check's result, 0 when it did not run. The file is outside input:
// counts, node indices and section types are checked, and any failure destroys the partial mesh.
smoother_mesh* read_smoother_mesh(const char* path, float* bbox_min, float* bbox_max, int mode, int threads, int check,
                                  int repair, int* result);

// "domain error: %s\n" with the domain library's last error, to the error stream.
void print_domain_error();
// "cannot get %d bytes for %d %s", to the error stream.
void print_block_alloc_failure(long long bytes, int count, const char* what);

}  // namespace gridbrick
