// boco files: the boundary conditions of a mesh by entity, in the current line layout or in the
// older fixed-column layout, read into one process-wide set of tables and queried by mode
// (entity kind 1 to 7) and entity number; and the boco_file command that turns the family
// entries into families of the registry.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {

constexpr int boco_modes = 7;
constexpr int boco_values = 10;

struct bc_condition {
  std::vector<std::string> texts;
  std::vector<float> values;
};

struct bc_family {
  std::string name;
  std::vector<bc_condition> conditions;
  std::vector<std::pair<int, int>> topology;  // (mode, entity number)
};

struct bc_tables {
  int count[boco_modes + 1] = {0};   // entities per mode (index 1..7)
  int second[boco_modes + 1] = {0};  // the mode's second count; its rows after a read
  std::vector<int> entity_family[boco_modes + 1];  // family index per entity (index e - 1), or -1
  std::vector<bc_family> families;
  int version = 0;
  int marker_version = 0;
  bool legacy = false;
  std::string last_error = "no boco error reported";
};

// The tables of the last read.
bc_tables& boco_tables();

// Rebuilds the tables from a boco file. 0 or -1 (the reason in the last error text).
[[nodiscard]] int bc_read_file(const char* path);
// The same with a family_topo file that assigns the families of a current-layout file to
// entities (in place of family i being entity i of every mode). No step of a run opens one.
[[nodiscard]] int bc_read_file_with_topo(const char* path, const char* topo_path);

[[nodiscard]] int bc_num(int mode, int* entities, int* rows);
[[nodiscard]] int bc_nboco(int mode, int entity, int* error);
// Two flags of 5 characters plus a terminating zero each.
[[nodiscard]] int bc_flag(int mode, int entity, int row, char first[6], char second[6]);
[[nodiscard]] int bc_value(int mode, int entity, int row, float values[boco_values]);
void bc_error_text(char* buffer, std::size_t capacity);
void print_bc_error();

using boco_family_fn = void (*)(int mode, int entity, const char* name);
using boco_condition_fn = void (*)(int mode, int entity, const char* name, const float* values, const char* first,
                                   const char* second);
// Reads the file and walks modes 1 to 6 with the callbacks. 0 or 1.
[[nodiscard]] int read_boco_conditions(const char* path, boco_family_fn on_family, boco_condition_fn on_condition);

// "boco_file" command.
[[nodiscard]] int boco_file_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
