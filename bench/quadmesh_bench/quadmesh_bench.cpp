// Benchmark of whole surface-mesher runs: node files of squares with k nodes per side (k = 25,
// 50, 100, 200) and of circles are meshed by the slmesh program, which is timed as a process
// with its peak memory; then a circle of 800 nodes is meshed through the library on 1 and 4
// worker threads. Every figure is the median of 3 runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quadmesh/sl_driver.h"
#include "quadmesh/sl_input.h"

// Writes closed loops of nodes to files, runs the mesher executable on each and counts the
// quadrilaterals in the file it leaves, so a timed run covers process start, file reading, meshing
// and writing. run_slmesh reports time, peak and exit status, from which main prints one row per
// input. library_run instead calls SL_lite inside this process on points held in memory, so its
// time has no start-up or file cost. The files share one temporary directory, which main removes
// at the end.
extern char** environ;

using namespace gridbrick;

namespace {

// Each side leaves out its end point, which is the first point of the next side, so the 4 * k
// points hold every corner once and run counter-clockwise. With k = 25, side 1 and i = 5 give f =
// 0.2 and the point (1, 0.2).
std::vector<std::array<double, 2>> square(int k) {
  std::vector<std::array<double, 2>> pts;
  for (int side = 0; side < 4; side++)
    for (int i = 0; i < k; i++) {
      double f = double(i) / k;
      double xs[4] = {f, 1, 1 - f, 0}, ys[4] = {0, f, 1, 1 - f};
      pts.push_back({xs[side], ys[side]});
    }
  return pts;
}

std::vector<std::array<double, 2>> circle(int n) {
  std::vector<std::array<double, 2>> pts;
  for (int i = 0; i < n; i++) pts.push_back({std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n)});
  return pts;
}

void write_nodes(const std::string& path, const std::vector<std::array<double, 2>>& pts) {
  std::ofstream f(path);
  f << pts.size() << "\n";
  char line[96];
  for (const auto& q : pts) {
    // 17 significant digits carry a double through text unchanged.
    std::snprintf(line, sizeof line, "%.17g %.17g 0\n", q[0], q[1]);
    f << line;
  }
}

// Four-node elements of a tessel file.
int count_quads(const std::string& path) {
  std::ifstream in(path);
  int nn = 0;
  in >> nn;
  double x;
  // The coordinates are only read past, three per node, to reach the element count. A file that
  // cannot be opened leaves nn and ne at 0 and so counts 0.
  for (int i = 0; i < 3 * nn; i++) in >> x;
  int ne = 0, quads = 0;
  in >> ne;
  for (int e = 0; e < ne; e++) {
    int k = 0;
    in >> k;
    if (k == 4) quads++;
    int v;
    for (int j = 0; j < k; j++) in >> v;
  }
  return quads;
}

struct process_run {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;
};

process_run run_slmesh(const std::string& in, const std::string& out) {
  process_run r;
  // argv points into these strings, so args must stay unchanged until the spawn call has returned.
  std::vector<std::string> args = {SLMESH_EXE, in, out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, SLMESH_EXE, &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  int status = 0;
  struct rusage usage {};
  // wait4 also returns the resource usage of this one child; ru_maxrss is in kilobytes on Linux.
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_kb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // v is a copy, so the caller's order is kept; of three values this picks index 1. v must not be
  // empty.
  return v[v.size() / 2];
}

double library_run(int n, int threads, int* elements) {
  std::vector<double> u(32, 0.0);
  u[0] = 4;
  u[3] = 10;
  u[4] = 0.01;
  u[6] = 1e9;
  u[7] = 1e7;
  u[8] = 1.001;
  u[27] = 1;
  u[30] = 1;
  u[31] = 50;
  int nn = n, ne = 0;
  // The count and the table go to SL_lite by address, so both may differ afterwards; the release
  // below uses the count as it then stands.
  double** xyz = static_cast<double**>(std::malloc(sizeof(double*) * std::size_t(n)));
  for (int i = 0; i < n; i++) {
    xyz[i] = static_cast<double*>(std::malloc(3 * sizeof(double)));
    xyz[i][0] = std::cos(2 * M_PI * i / n);
    xyz[i][1] = std::sin(2 * M_PI * i / n);
    xyz[i][2] = 0;
  }
  int** el = nullptr;
  char* mes = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  int code = SL_lite(&nn, &xyz, &ne, &el, 1, nullptr, u.data(), &mes, 0, nullptr, 0, 1, threads, nullptr, 1);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (code != 0) std::fprintf(stderr, "library run answered %d\n", code);
  *elements = ne;
  SL_free_table(nn, xyz);
  SL_free_list(ne, el);
  std::free(mes);
  return s;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "quadmesh_bench.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir holds the real path from here on.
  if (!mkdtemp(dir.data())) return 1;
  std::printf("%-12s %8s %8s %10s %12s %10s\n", "input", "nodes", "quads", "seconds", "quads/s", "peak MB");
  struct job {
    std::string name;
    std::vector<std::array<double, 2>> pts;
  };
  std::vector<job> jobs;
  // A square has 4 * k nodes, so these have 100, 200, 400 and 800, the same counts as the circles
  // below.
  for (int k : {25, 50, 100, 200}) jobs.push_back({"square" + std::to_string(k), square(k)});
  for (int n : {100, 200, 400, 800}) jobs.push_back({"circle" + std::to_string(n), circle(n)});
  for (const auto& j : jobs) {
    std::string in = dir + "/" + j.name + ".nodes", out = dir + "/" + j.name + ".tessel";
    write_nodes(in, j.pts);
    std::vector<double> secs, peaks;
    int quads = 0, status = 0;
    for (int rep = 0; rep < 3; rep++) {
      process_run r = run_slmesh(in, out);
      status = r.status;
      secs.push_back(r.seconds);
      peaks.push_back(double(r.peak_kb) / 1024.0);
      quads = count_quads(out);
    }
    double s = median(secs);
    std::printf("%-12s %8zu %8d %10.3f %12.0f %10.1f%s\n", j.name.c_str(), j.pts.size(), quads, s, quads / s,
                median(peaks), status == 0 ? "" : "  (exit status not 0)");
  }
  std::printf("\nlibrary run, circle of 800 nodes\n%-8s %10s %10s\n", "threads", "elements", "seconds");
  for (int threads : {1, 4}) {
    std::vector<double> secs;
    int elements = 0;
    for (int rep = 0; rep < 3; rep++) secs.push_back(library_run(800, threads, &elements));
    std::printf("%-8d %10d %10.3f\n", threads, elements, median(secs));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
