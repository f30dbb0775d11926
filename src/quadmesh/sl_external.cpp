// Hand-over of the open loop to an external 2-D triangulator: the exchange file in the private
// temporary directory, the triangulator and its viewer run with argument vectors (never a shell
// line), and every loop marked finished. Nothing is read back, so the run never claims success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"
#include "utils/processes.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

// The program named by an environment variable: absolute and executable, else a message.
bool outside_program(const char* variable, const char* role, std::string* path) {
  const char* value = std::getenv(variable);
  if (!value || !*value) {
    SL_prnt(3, "can't run the %s: %s is not set\n", role, variable);
    return false;
  }
  if (value[0] != '/') {
    SL_prnt(3, "can't run the %s: %s = \"%s\" is not an absolute path\n", role, variable, value);
    return false;
  }
  struct stat st;
  if (stat(value, &st) != 0 || !S_ISREG(st.st_mode) || access(value, X_OK) != 0) {
    SL_prnt(3, "can't run the %s: \"%s\" is not an executable file\n", role, value);
    return false;
  }
  *path = value;
  return true;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w <= 0) return false;
    done += std::size_t(w);
  }
  return true;
}

}  // namespace

int SL_write_exchange(int fd, int nn, double** xyz, const int* loop) {
  std::string text;
  char line[128];
  std::snprintf(line, sizeof line, "%d 2 1 0\n", nn);
  text += line;
  for (int i = 0; i < nn; i++) {
    std::snprintf(line, sizeof line, "%d %g %g \n", i + 1, xyz[i][0], xyz[i][1]);
    text += line;
  }
  int m = loop[0];
  std::snprintf(line, sizeof line, "%d\n", m);
  text += line;
  for (int j = 1; j <= m; j++) {
    int before = j == 1 ? loop[m] : loop[j - 1];
    std::snprintf(line, sizeof line, "%d %d %d\n", j, before + 1, loop[j] + 1);
    text += line;
  }
  text += "0\n";
  return write_all(fd, text) ? 0 : 1;
}

int SL_external(int nn, double** xyz, int ne, int** el, int* nef, const int* ho, const SL_params* p, int error) {
  if (p->external_meshing == 0 || *nef >= ne) return 0;
  if (error) {
    if (p->print_level != 0) SL_prnt(3, "no external meshing (meshing not completed)\n");
    return 1;
  }
  if (ho && ho[0] != 0) {
    SL_prnt(3, "external meshing not available for loops having inner loops\n");
    return 1;
  }
  if (p->external_meshing == 3) SL_prnt(-4, "can't do structured meshing\n");
  if (p->external_meshing != 2) {
    SL_prnt(3, "can't run external meshing\n");
    return 1;
  }
  SL_prnt(1, "starting external 2D-triangulator\n");
  std::string triangulator, viewer;
  bool found = outside_program("MORVIK_TRIANGULATOR", "external 2D-triangulator", &triangulator);
  found = outside_program("MORVIK_TRIANGULATOR_VIEWER", "viewer of the external 2D-triangulator", &viewer) && found;
  if (found) {
    // The first open loop (entry 0 unless an offset layer was cut before).
    const int* loop = el[*nef];
    if (loop[0] <= 0) SL_prnt(-4, "empty element\n");
    std::string file;
    int fd = make_temp_file("Q.", ".poly", &file);
    if (fd < 0) SL_prnt(-1, "can't open input file for the external 2D-triangulator\n");
    int bad = SL_write_exchange(fd, nn, xyz, loop);
    if (close(fd) != 0) bad = 1;
    if (bad) SL_prnt(-1, "error writing input file for the external 2D-triangulator\n");
    std::string base = file.substr(0, file.size() - 5);
    if (run_command_logged({triangulator, "-q33", "-V", file}, 0, nullptr, 1, nullptr))
      SL_prnt(3, "trouble with \"%s\"\n", triangulator.c_str());
    if (run_command_logged({viewer, base + ".1"}, 0, nullptr, 1, nullptr))
      SL_prnt(3, "trouble with \"%s\"\n", viewer.c_str());
  }
  *nef = ne;
  SL_prnt(1, "external 2D-triangulator finished\n");
  return 1;
}

}  // namespace gridbrick
