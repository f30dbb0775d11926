// Input of a run of the surface mesher: the plain node file, the binary trigrid-file (one domain
// per loop) and the nodes a library caller passes.
#pragma once

#include <cstdio>

#include "quadmesh/sl_params.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

// Fills the node table and the loop counters for the run's product.
void SL_read_input(char** names, SL_out_names* output, int* nn, double*** xyz, int* ne, SL_params* p, int prod, int* il,
                   int* nl, int* lp, int** ho, int* input_error, int* loop_counter);
// Reads a node file into a new table (*nn, *xyz) and resets p to its defaults.
void SL_read_nodes(const char* name, int* nn, double*** xyz, int np, SL_params* p);
// Reads the next domain of a trigrid-file; il = 0 on entry starts a new file.
void SL_read_trigrid(const char* name, char** domain_name, int* nn, double*** xyz, SL_params* p, int* il, int* nl,
                     int* lp);
// Closes a trigrid-file left open by a run that stopped early.
void SL_trigrid_close();

// Reads one record or part of one: length 0 a whole record into buffer (at most capacity bytes),
// a negative length only a head (or tail) of the given id, a positive length that many data bytes
// of the record whose head was read last. Answers the data length of a head.
int SL_read_record(FILE* file, void* buffer, int length, int id, int capacity);

void SL_skip_line(FILE* file);
// 0 at the first piece of the file equal to text, 1 when the file ends.
int SL_find_line(FILE* file, const char* text);

// Frees a node table of nn nodes and a list of ne entries (either may be absent).
void SL_free_table(int nn, double** xyz);
void SL_free_list(int ne, int** el);

}  // namespace gridbrick
