// Reading model files: read_model and read_model_stream, the keyword table, header comments,
// clear_sizes, the file-extension rule for compressed files, and zlib-backed streams.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

using register_fn = void (*)(const char* pattern, int (*proc)(int, char**, FILE*, printer_fn), int flag);

// 0 after a successful read, 1 after a failure (the reason printed).
[[nodiscard]] int read_model(const char* path, double tolerance, printer_fn printer, int flags, int boco_mode, int quiet,
               FILE* stream);
[[nodiscard]] int read_model_stream(FILE* stream, float tolerance, int flags, int boco_mode, printer_fn printer);
void register_geodef_commands(register_fn reg, int accept_tolerance, int flags, int boco_mode);

// Pointer just after the last '.' that is not the last character, or the path itself.
const char* file_extension(const char* path);

// A stdio stream over a gzip file (mode "r" or "w"), null with errno set on failure. Closing the
// stream reports a failed or corrupt stream as EOF from fclose.
FILE* gz_stream_open(const char* path, const char* mode);

// What the last read dropped while reading (reported as a warning when any).
struct geodef_read_counts {
  int surfaces_dropped = 0;
  int triangles_dropped = 0;
  int material_points_dropped = 0;
};
geodef_read_counts& geodef_read_drops();

// Which entities a model write keeps: (kind, index) -> non-zero to write it. Kinds 0 prescribed
// point, 1 curve, 2 surface, 3 material point, 4 density polyhedron, 6 solid, 7 shell, 8 lump.
using geodef_filter_fn = int (*)(int kind, int index);

// Writes the current model; paths whose extension is "gz" are compressed. 0 or 1.
[[nodiscard]] int pj_write_geodef(const char* path, const char* writer_name, int version);
// The same, writing only what the filter keeps (null: everything), after recomputing the
// parameter curves of every surface's coedges when refresh_pcurves is set.
[[nodiscard]] int pj_write_geodef(const char* path, const char* writer_name, geodef_filter_fn filter, int version,
                                  int refresh_pcurves);
// Writes the current model to path (staged: the file appears only when complete) with the
// entities' idents when ident is set. 0 or 1 after a message naming the path.
[[nodiscard]] int pj_write_geodef_file(const char* path, const char* writer_name, geodef_filter_fn filter, int ident,
                                       int version);
[[nodiscard]] int write_geodef_stream(FILE* stream, const char* writer_name, int ident, int version,
                                      geodef_filter_fn filter = nullptr);
// printf to the stream of the model write in progress (nothing outside a write).
int stream_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace gridbrick
