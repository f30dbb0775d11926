// A domain file written through the staged writer: the domain-file library writes a private
// temporary beside the target, and commit renames it over the target only when every write and
// the close succeeded; on failure the file a user had under that name stays as it was.
#pragma once

#include <string>

#include "mesh/domain_file.h"
#include "utils/staged_file.h"

namespace gridbrick {

class staged_domain_file {
 public:
  staged_domain_file() = default;
  ~staged_domain_file();
  staged_domain_file(const staged_domain_file&) = delete;
  staged_domain_file& operator=(const staged_domain_file&) = delete;

  // Opens the temporary as a new domain file of the type; -1 with the reason in error().
  [[nodiscard]] df_handle open(const char* path, int type = UNSTRUCTURED_FILE);
  // Closes the domain file and, when ok and the close succeeded, renames it over the target. 0 on
  // success, 1 after a failure (the reason in error(); empty when ok == false was the only one).
  [[nodiscard]] int commit(bool ok);
  void abandon();
  const std::string& error() const { return error_; }
  df_handle handle() const { return handle_; }

 private:
  staged_file file_;
  std::string error_;
  df_handle handle_ = -1;
};

}  // namespace gridbrick
