// Debug output of the surface mesher: logs and marker files in the private temporary directory,
// environment switches, and elements, points and lines written as geometry-model commands that
// the model reader accepts.
#pragma once

#include <cstdio>
#include <string>

namespace gridbrick {

// Flushes standard output, switches its buffering off and prints.
void SL_console(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens name.log in the private temporary directory (a new file, never one that was there or a
// link) unless the log of that name is open already; 0 when it is open afterwards.
int SL_debug_log(const char* name);
// Writes to the open log and flushes (nothing without one).
void SL_debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SL_debug_print_to(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sets the log handle (the caller keeps the file; none closes the current log).
void SL_set_debug_file(FILE* file);
// The path of the open log (empty without one).
std::string SL_debug_log_path();

// Creates the empty file name in the private temporary directory (never over an existing one).
int SL_temp_touch(const char* name);
// The last line of the file name in the private temporary directory that begins with
// "Test Currently Running:"; empty when none does; false when the file is missing.
bool SL_test_name(const char* name, std::string* line);

int SL_env_is(const char* variable, const char* text);
int SL_env_int(const char* variable);
const char* SL_env_text(const char* variable);

// The elements as named prescribed points of the geometry model file, one family per element.
void SL_print_elements(int nn, double** xyz, int ne, int** el);
void SL_print_point(const char* kind, const double* point, int number);
void SL_print_line(const char* kind, const double* point, const double* direction, double length, int number);

}  // namespace gridbrick
