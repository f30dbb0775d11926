// Checked allocation, bounded strings, the run clock and two small numeric helpers of the surface
// mesher. Every block is a plain heap block released with free(); requests for fewer than one
// element stop the run, failed requests print and answer nothing.
#pragma once

#include <ctime>

namespace gridbrick {

// Size of the formatting buffer of SL_bounded_print and the cap of collected text.
constexpr int BLEN = 2000;

char* SL_cloc(int n);
int* SL_iloc(int n);
double* SL_dloc(int n);
char** SL_cploc(int n);
int** SL_iploc(int n);
double** SL_dploc(int n);
int*** SL_ipploc(int n);
double*** SL_dpploc(int n);

// Test hook: the allocation after `count` more successful ones fails (a negative count: never).
void SL_fail_allocation_after(int count);

// Resize *a to n elements: 0 on success, 1 (old block kept) on failure.
int SL_iroc(int** a, int n);
int SL_cproc(char*** a, int n);
int SL_iproc(int*** a, int n);
int SL_dproc(double*** a, int n);

char* SL_strdup(const char* text);
void SL_copy_ints(const int* source, int n, int** slot);
void SL_copy_doubles(const double* source, int n, double** slot);
// Rotates the first n ints of a left by k places when 0 < k < n.
void SL_rotate(int k, int n, int* a);

// Formats (cutting at BLEN), copies at most n-1 characters into buffer and answers their count.
int SL_bounded_print(char* buffer, int n, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends text to the text in *slot (capped near BLEN with " ...").
void SL_exalc(char** slot, const char* text);
char* SL_join(const char* a, const char* b);
// base followed by number, with a point between when dot is 1.
char* SL_name(const char* base, int number, int dot);
// The directory part of path (up to and including its last '/') followed by name, into *slot.
void SL_file_name(const char* path, const char* name, char** slot);

std::time_t SL_time_now();
double SL_time_diff(std::time_t later, std::time_t earlier);
// ctime-style text (ending with a newline) into buffer of at least 26 characters; empty when
// the time cannot be told.
void SL_time_text(std::time_t t, char* buffer, int size);

double SL_power(double x, double y);
// Centre (written to centre) and radius of the circle through a, b and c in the x-y plane.
double SL_circumcircle(const double* a, const double* b, const double* c, double* centre);

}  // namespace gridbrick
