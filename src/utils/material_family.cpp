// The family made for the volume when the model names no material.
#include "utils/material_family.h"

#include <cstdio>

#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

int create_material_family() {
  int highest = family_max_number();
  if (highest < 0) highest = 0;
  int number = highest + 1;
  char name[64];
  for (int suffix = 1;; ++suffix, ++number) {
    std::snprintf(name, sizeof name, "CREATED_MATERIAL_%d", suffix);
    if (family_number(name, silent_printer, 0) < 0) break;
  }
  (void)add_family(number, name, message_printer());
  return number;
}

}  // namespace gridbrick
