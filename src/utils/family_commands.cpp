// The registry's commands: define_family, boundary_family and list.
#include "utils/family_commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/family_boco.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Lets command words define families, assign them to the six domain boundaries and print the
// registry. With argc 0 each command prints a description of itself and returns 1, as it also does
// on a wrong call; the command name is word 0. define_family finds or creates a family and applies
// name and value pairs, with colours parsed by whole_integer, which rejects trailing characters
// and overflow. boundary_family fills boundary_families, and list walks the slots in order and
// changes nothing.
bool whole_integer(const char* text, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  if (*end || errno == ERANGE) return false;
  *out = v;
  return true;
}

}  // namespace

int define_family_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("define a part by a name");
    return 1;
  }
  if (argc < 2) {
    printer("Usage: %s name  [param name ... ]", argv && argv[0] ? argv[0] : "define_family");
    return 1;
  }
  int number = family_number(argv[1], printer, 1);
  family* f = family_record(number);
  if (!f) {
    printer("error defining part %s", argv[1]);
    return 1;
  }
  // Words are taken in pairs, so a last name without a value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    const char* key = argv[i];
    const char* value = argv[i + 1];
    f->set_param(key, value);
    if (std::strcmp(key, "internal_wall") == 0) {
      f->set_internal_wall(std::atoi(value) & 1);
    } else if (std::strcmp(key, "split_wall") == 0) {
      f->set_split_wall(std::atoi(value) & 3);
    } else if (std::strcmp(key, "color") == 0) {
      long c = 0;
      if (whole_integer(value, &c)) f->color = static_cast<unsigned>(c);
    }
  }
  // Runs after the loop so that the order of the pairs does not matter: "split_wall 1
  // internal_wall 0" still ends as an internal wall.
  if (f->split_wall()) f->set_internal_wall(1);
  return 0;
}

int boundary_family_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("define the boundary conditions on the ");
    printer("i j k min and max boundaries");
    return 1;
  }
  int numbers[6];
  bool ok = argc >= 7;
  // Numbers go into a local array first, so one unreadable word leaves boundary_families
  // untouched.
  for (int i = 0; ok && i < 6; ++i) ok = std::sscanf(argv[i + 1], "%d", &numbers[i]) == 1;
  if (!ok) {
    printer("%s: imin imax jmin jmax kmin kmax (family_numbers)", argv && argv[0] ? argv[0] : "boundary_family");
    return 1;
  }
  // Stretching the dimension range to include 2 turns the 3 and 0 of a new family into 2 and 2.
  for (int i = 0; i < 6; ++i) {
    boundary_families[i] = numbers[i];
    (void)family_update_dimension(numbers[i], 2);
  }
  return 0;
}

int list_families_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("list the names of the families in the domain");
    return 1;
  }
  bool dims = false, bocos = false;
  bool bad = argc < 0;
  for (int i = 1; !bad && i < argc; ++i) {
    if (std::strcmp(argv[i], "dims") == 0) {
      dims = true;
    } else if (std::strcmp(argv[i], "bocos") == 0) {
      bocos = true;
    } else {
      bad = true;
    }
  }
  if (bad) {
    printer("Usage: %s", argv && argv[0] ? argv[0] : "list");
    return 1;
  }
  family_table* t = the_family_table();
  if (!t) return 0;
  for (const auto& slot : t->slots) {
    const family* f = slot.get();
    if (!f) continue;
    // dims wins when both words are given.
    if (dims) {
      printer("%s %d\n", f->name.c_str(), f->low_dimension());
    } else if (bocos) {
      if (f->bcs.empty()) {
        printer("\"%s\"\n", f->name.c_str());
        continue;
      }
      for (const family_bc& bc : f->bcs) {
        printer("\"%s\" ", f->name.c_str());
        for (const bc_item& item : bc.items) printer("%s ", bc_value_text(item).c_str());
        printer("\n");
      }
    } else {
      printer("%s\n", f->name.c_str());
    }
  }
  return 0;
}

}  // namespace gridbrick
