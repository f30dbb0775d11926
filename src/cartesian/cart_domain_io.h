// Domain-file input and output of the mesher: reading a domain file into a new current mesh, the
// -uns input that makes its surface elements the faceted geometry, the final write of the current
// mesh, the vertex-numbering callbacks, and output files that appear under their name only once
// they are complete.
#pragma once

#include <string>

#include "mesh/domain_file.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// An output domain file written under a temporary name beside the target and renamed over it by
// commit; abandon (or destruction without commit) removes the temporary file, so a failed write
// never leaves a half-written file under the output name.
class staged_output {
 public:
  staged_output() = default;
  ~staged_output();
  staged_output(const staged_output&) = delete;
  staged_output& operator=(const staged_output&) = delete;
  // Opens the temporary file for writing as an unstructured domain file; -1 with the reason in
  // error() on failure.
  df_handle open(const char* path);
  // Closes the file and, when ok and the close succeeded, renames it over the target. 0 on
  // success, 1 after a failure (reason in error()).
  int commit(bool ok);
  void abandon();
  const std::string& error() const { return error_; }
  df_handle handle() const { return handle_; }

 private:
  std::string target_;
  std::string temp_;
  std::string error_;
  df_handle handle_ = -1;
};

int read_domain_into_new_mesh(const char* path);
int number_all_vertices();
// Writes the whole current mesh; 0 on success, 1 (after a message) when any write failed.
int write_uns_domain_file(const char* path);

void unnumber_vertex(base_vertex* v, void*);
void number_unnumbered_vertex(base_vertex* v, void* counter);
void set_vertex_extnum_counter(base_vertex* v, void* counter);

// Surface elements (TRI_3, QUAD_4) of the current mesh that bound no volume element become
// triangles of the faceted geometry.
void surface_element_to_triangles(element* e, int surface_flag);

}  // namespace gridbrick
