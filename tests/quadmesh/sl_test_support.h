// Shared helpers of the surface mesher tests: running a piece of a run and catching its stop,
// node tables and loops made from coordinates, a scratch directory, and captured output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quadmesh/sl_base.h"
#include "quadmesh/sl_input.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick::sltest {

// Runs body; answers the stop code (0 when it returned normally).
inline int stop_code(const std::function<void()>& body) {
  try {
    body();
  } catch (const sl_stop& stop) {
    return stop.code;
  }
  return 0;
}

// Runs body with standard output captured; the text goes to *out.
inline int captured(const std::function<void()>& body, std::string* out) {
  testing::internal::CaptureStdout();
  int code = stop_code(body);
  *out = testing::internal::GetCapturedStdout();
  return code;
}

// Runs the slmesh program's main routine in this process with the words after the program's
// name; the output goes to *out. Answers the exit status.
inline int run_sl_main(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), "slmesh");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int code = 0;
  captured([&] { code = SL_main(int(args.size()), argv.data()); }, out);
  return code;
}

// A node table owned by the test.
struct node_table {
  int nn = 0;
  double** xyz = nullptr;
  node_table() = default;
  explicit node_table(const std::vector<std::vector<double>>& points) {
    for (const auto& q : points) add(q[0], q[1], q.size() > 2 ? q[2] : 0.0);
  }
  int add(double x, double y, double z = 0) {
    xyz = static_cast<double**>(std::realloc(xyz, sizeof(double*) * std::size_t(nn + 1)));
    xyz[nn] = static_cast<double*>(std::malloc(3 * sizeof(double)));
    xyz[nn][0] = x;
    xyz[nn][1] = y;
    xyz[nn][2] = z;
    return nn++;
  }
  ~node_table() { SL_free_table(nn, xyz); }
  node_table(const node_table&) = delete;
  node_table& operator=(const node_table&) = delete;
};

// An index list (count first) owned by the test.
struct loop_list {
  std::vector<int> data;
  explicit loop_list(const std::vector<int>& nodes) {
    data.push_back(int(nodes.size()));
    data.insert(data.end(), nodes.begin(), nodes.end());
  }
  int* get() { return data.data(); }
};

inline std::vector<int> iota_nodes(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) v[std::size_t(i)] = i;
  return v;
}

// A scratch directory removed with everything in it.
struct scratch_dir {
  std::filesystem::path path;
  scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "slmesh_test.XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Lines of a search as (a, b) pairs.
inline std::vector<std::pair<int, int>> pairs(int ns, const int* sl) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < ns; i++) out.emplace_back(sl[2 * i], sl[2 * i + 1]);
  return out;
}

}  // namespace gridbrick::sltest
