// The grid definition commands.
#include "geometry/grid_commands.h"

#include <cstring>

#include "geometry/data_supply.h"
#include "geometry/model_entities.h"

namespace gridbrick {

int define_grid_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("Define the grid coordinates in a specified ");
    printer("direction. The function will read \"number\" lines, ");
    printer("each line containing one floating point value. ");
    printer("This function must be called ");
    printer("before any surfaces can be defined.");
    return 1;
  }
  const char* cmd = argv[0];
  const char* dir = argc > 1 ? argv[1] : "";
  // strcmp gives 0 on a match, so the bracket is true when dir is none of the three letters. dir
  // is an empty string when the word is missing, which fails the same way.
  if (argc != 3 || (std::strcmp(dir, "i") && std::strcmp(dir, "j") && std::strcmp(dir, "k"))) {
    printer("Usage: %s i|j|k number", cmd);
    return 1;
  }
  model_entities* e = pj_entities(1);
  if (!e) return 1;
  // The letters i, j and k follow one another in the character set, giving 0, 1 and 2.
  const int d = dir[0] - 'i';
  std::vector<float>& st = e->grid_stations[d];
  // A direction can be defined once; a second definition is refused and the first stays.
  if (!st.empty()) {
    printer("grid already defined in %c", dir[0]);
    return 1;
  }
  int count = 0;
  if (std::sscanf(argv[2], "%d", &count) != 1) {
    printer("Usage: %s i|j|k number", cmd);
    return 1;
  }
  if (count < 1 || count > 10000) {
    printer("number of grid points illegal");
    return 1;
  }
  // One extra entry, left at 0, follows the stations. Three stations 0, 1, 2.5 are held as 0, 1,
  // 2.5, 0, and pj_grid_stations takes one off the size to report 3. Both places must change
  // together.
  std::vector<float> values(static_cast<size_t>(count) + 1, 0.0f);
  for (int i = 0; i < count; ++i) {
    float v = 0.0f;
    if (!input || std::fscanf(input, "%f", &v) != 1) {
      printer("couldn't read %dth mesh point in %c", i, dir[0]);
      return 1;
    }
    // Stations must rise strictly. The negated test also refuses equal values and a NaN, which a
    // plain "less than" would let through.
    if (i > 0 && !(v > values[static_cast<size_t>(i - 1)])) {
      printer("%c-mesh value at %d decreasing", dir[0], i);
      return 1;
    }
    values[static_cast<size_t>(i)] = v;
  }
  // Stored only once every value has been read and checked, so a failed command leaves the
  // direction undefined.
  st = std::move(values);
  return 0;
}

int set_grid_type_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("set the grid type");
    return 1;
  }
  // Stays -1 for a missing or unknown word, which leads to the usage message before the model is
  // touched.
  int type = -1;
  if (argc >= 2) {
    if (!std::strcmp(argv[1], "cartesian")) type = 0;
    else if (!std::strcmp(argv[1], "cylindrical")) type = 1;
    else if (!std::strcmp(argv[1], "slant")) type = 3;
  }
  if (type < 0) {
    printer("Usage: %s { cartesian | cylindrical | slant } [coarse_intersection]", argv[0]);
    return 1;
  }
  model_entities* e = pj_entities(1);
  if (!e) return 1;
  e->grid_type = type;
  // Set anew by each successful command: without the exact third word the flag goes back to 0, and
  // a different third word is ignored without a message.
  e->coarse_intersection = argc == 3 && !std::strcmp(argv[2], "coarse_intersection") ? 1 : 0;
  return 0;
}

int set_origin_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("set the origin");
    return 1;
  }
  if (argc != 4) {
    printer("Usage: %s x y z", argv[0]);
    return 1;
  }
  model_entities* e = pj_entities(1);
  if (!e) return 1;
  for (int k = 0; k < 3; ++k)
    if (std::sscanf(argv[k + 1], "%f", &e->grid_origin[k]) != 1) {
      printer("error reading origin");
      return 1;
    }
  return 0;
}

int set_axes_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("set then axes");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s (axes on following lines)", argv[0]);
    return 1;
  }
  char line[1000];
  // The three lines must be consumed although their contents are not used, or the next command
  // would be looked for among them.
  for (int i = 0; i < 3; ++i)
    if (!input || !comment_fgets(line, sizeof line, input)) {
      printer("error reading axis");
      return 1;
    }
  return 0;
}

const float* pj_grid_stations(int direction, int* count) {
  *count = 0;
  model_entities* e = pj_entities();
  // The direction is checked before it is used as an index, and count is already 0 on this path.
  if (!e || direction < 0 || direction > 2 || e->grid_stations[direction].empty()) return nullptr;
  *count = static_cast<int>(e->grid_stations[direction].size()) - 1;
  return e->grid_stations[direction].data();
}

int pj_grid_type() {
  model_entities* e = pj_entities();
  // With no model the answer is 0, the same as for a cartesian grid.
  return e ? e->grid_type : 0;
}

int pj_grid_coarse_intersection() {
  model_entities* e = pj_entities();
  return e ? e->coarse_intersection : 0;
}

void pj_grid_origin(float origin[3]) {
  model_entities* e = pj_entities();
  for (int k = 0; k < 3; ++k) origin[k] = e ? e->grid_origin[k] : 0.0f;
}

}  // namespace gridbrick
