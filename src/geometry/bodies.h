// Volumes described by topology: shells (surfaces with orientations), lumps (lists of shells)
// and solids (bodies with their lumps, sheet surfaces, material point, layers and inside
// families; lump-list and box solids). Their records, queries, checks of closure, the update
// when a surface is split, deletion with undo, the model-file keywords and their writers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "utils/command_interp.h"
#include "utils/messages.h"
#include "utils/undo_data.h"

namespace gridbrick {

struct surface_record;

enum : int { SOLID_LUMP_LIST = 0, SOLID_BOX = 1, SOLID_BODY = 4 };

struct solid_record {
  int kind = SOLID_BODY;  // -1 once cleared
  std::string name;
  int index = -1;
  int mtype = 7;
  int mz_type = 0;
  int family = 0;
  int scobj_version = 0;
  int scobj_value = 0;
  // Bodies and lump-list solids.
  std::vector<int> lumps;
  // Bodies.
  std::vector<int> sheets;  // surface ids
  int matlpnt = -1;
  int nlay = 0;
  std::vector<int> inf_fams;
  float sweep_element_size = 0.0f;
  // Box solids.
  float origin[3] = {0, 0, 0};
  float edges[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  int aligned = 1;
};

struct lump_record {
  std::vector<int> shells;  // -1: a shell name that did not resolve
  std::string name;
  int index = -1;
  int forward = -1;  // the newer lump that took this one's name
  int family = 0;
};

struct shell_record {
  std::vector<int> surfaces;      // surface ids (-1: unknown name)
  std::vector<int> orientations;  // 0 as defined, 1 reversed
  std::string name;
  int index = -1;
  int forward = -1;
  int family = 0;
};

// ---- queries -----------------------------------------------------------------------------------

[[nodiscard]] int pj_n_solids();
solid_record* pj_solid(int i);
[[nodiscard]] int pj_solid_index(const char* name);
const char* pj_solid_name(int i);
void pj_set_solid_family(int i, int family);
void pj_set_solid_name(int i, const char* name);
solid_record* pj_body(int i);
[[nodiscard]] int pj_body_index(const char* name);
const char* pj_body_name(int i);
[[nodiscard]] int pj_body_get_matlpoint(int i);
// The location of the body's material point and its index; 0 0 0 and -1 without one.
[[nodiscard]] int pj_body_get_matlpoint(int i, float location[3]);
[[nodiscard]] int pj_body_nlayers(int i);
[[nodiscard]] int pj_body_has_inf_family(int i, int family);
[[nodiscard]] int pj_body_has_surface_family(int i, int family);
// One of the body's families: listed as inside, or the family of one of its surfaces.
[[nodiscard]] int pj_body_has_family(int i, int family);
void pj_body_set_nlayers(int i, int n);
void pj_body_set_mtype(int i, int t);
void pj_body_set_mz_type(int i, int t);
void pj_body_set_sweep_size(int i, float size);
void pj_body_add_inf_families(int i, int n, const int* families);

[[nodiscard]] int pj_n_lumps();
lump_record* pj_lump(int i);
[[nodiscard]] int pj_lump_index(const char* name);
const char* pj_lump_name(int i);
[[nodiscard]] int pj_lump_n_shells(int i);
[[nodiscard]] int pj_n_shells();
shell_record* pj_shell(int i);
[[nodiscard]] int pj_shell_index(const char* name);
const char* pj_shell_name(int i);

// ---- creation and deletion ------------------------------------------------------------------------

[[nodiscard]] int pj_new_body(int n_lumps, const int* lumps, int n_sheets, const int* sheets, const char* name,
                              int family, int matlpnt);
[[nodiscard]] int pj_new_lump_solid(int n, const int* lumps);
[[nodiscard]] int pj_new_box_solid(const float origin[3], const float edges[9]);
[[nodiscard]] int pj_new_lump(int n, const int* shells, const char* name, int family);
[[nodiscard]] int pj_new_shell(int n, const int* surfaces, const int* orientations, const char* name, int family);
void pj_delete_body(int i);
void pj_delete_lump(int i);
void pj_delete_shell(int i);
// Deletes every body whose material point is point (the point itself is being deleted).
void pj_delete_bodies_of_material_point(int point);
// Model teardown: every solid, lump and shell.
void pj_delete_all_bodies();

// ---- checks and topology updates -------------------------------------------------------------------

// 1 when every curve of the shell's surfaces is shared by at most two of them (exactly two with
// strict); 0 otherwise or for a missing shell. Surfaces that no longer exist leave the list.
[[nodiscard]] int pj_shell_valid(int i, int strict);
[[nodiscard]] int pj_body_valid(int i, printer_fn printer, int check_matlpt, int strict);
// A surface split into pieces (surface ids, -1 skipped): the shells that list it list the pieces
// (orientations inverted where flips says so) and their lumps move onto the pieces. 1 when some
// shell listed the surface.
[[nodiscard]] int pj_replace_surface_in_shells(int surface, int n, const int* pieces, const int* flips);
// Adds (add 1) or removes (add 0) a lump on the surface's list of lumps that contain it.
void surface_set_body(surface_record* s, int add, int lump);

// ---- the model file -----------------------------------------------------------------------------

int define_shell_command(int argc, char** argv, FILE* input, printer_fn printer);
int define_shell_skip(int argc, char** argv, FILE* input, printer_fn printer);
int define_lump_command(int argc, char** argv, FILE* input, printer_fn printer);
int define_lump_skip(int argc, char** argv, FILE* input, printer_fn printer);
int define_solid_command(int argc, char** argv, FILE* input, printer_fn printer);
// The writers; 0 when written or when there is nothing to write, 1 on failure.
[[nodiscard]] int write_shell(const shell_record* s, FILE* f);
[[nodiscard]] int write_lump(const lump_record* l, FILE* f);
[[nodiscard]] int write_solid(const solid_record* s, FILE* f, int version);
// Shells, lumps and solids in that order. 0, or 1 after a message on standard error.
[[nodiscard]] int write_bodies(FILE* f, int version);

// Undo replays.
[[nodiscard]] int body_remove_undo(UndoData* data);
[[nodiscard]] int body_recreate_undo(UndoData* data);
[[nodiscard]] int lump_recreate_undo(UndoData* data);
[[nodiscard]] int shell_recreate_undo(UndoData* data);

}  // namespace gridbrick
