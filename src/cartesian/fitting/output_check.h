// The check of a mode's mesh before it is written: the mesh audit run on the mesh in memory, so
// that a pass that left non-positive elements, open faces or unused nodes ends with an error
// naming them instead of a file that looks like a result.
#pragma once

#include <initializer_list>

namespace gridbrick {

class unstruct_mesh;
struct mesh_audit;

// 0 when the audit finds the mesh valid (the checks named in allowed, which the road leaves by
// design, not counted); else 1 after a message naming road, the failed checks and their first
// elements (file positions counted from 1). The audit's per-element measures run on up to
// `threads` workers.
[[nodiscard]] int check_mesh_before_writing(unstruct_mesh& mesh, const char* road, int threads,
                                            std::initializer_list<const char*> allowed = {});

// The same verdict and message from an audit the caller already made of the mesh (kept
// numbers: at least 8), so that a road that reads the audit itself does not audit twice.
[[nodiscard]] int report_invalid_audit(const mesh_audit& audit, const char* road,
                                       std::initializer_list<const char*> allowed = {});

}  // namespace gridbrick
