// A domain file written through the staged writer.
#include "mesh/staged_domain_file.h"

namespace gridbrick {

staged_domain_file::~staged_domain_file() { abandon(); }

df_handle staged_domain_file::open(const char* path, int type) {
  abandon();
  error_.clear();
  if (file_.create(path) != 0) {
    error_ = file_.error();
    return -1;
  }
  handle_ = df_open(file_.temp_path().c_str(), DF_MODE_WRITE, type);
  if (handle_ < 0) {
    error_ = df_last_error();
    file_.abandon();
  }
  return handle_;
}

int staged_domain_file::commit(bool ok) {
  // A stop here finds the domain file still open, part of it perhaps unwritten.
  if (ok) file_.pause_if_asked();
  if (handle_ >= 0) {
    if (df_close(handle_) != 0) {
      if (ok) error_ = df_last_error();
      ok = false;
    }
    handle_ = -1;
  }
  if (file_.commit(ok) != 0) {
    if (error_.empty()) error_ = file_.error();
    return 1;
  }
  return 0;
}

void staged_domain_file::abandon() {
  if (handle_ >= 0) (void)df_close(handle_);
  handle_ = -1;
  file_.abandon();
}

}  // namespace gridbrick
