// Readers of the data lines that follow a model-file command: the comment-aware line reader, the
// number reader, and DataSupply / FileDataSupply through which section readers take them.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

// The next line that does not begin (after blanks) with "//", cut at its first "//", at most
// size - 1 characters; null at the end of the stream.
char* comment_fgets(char* buffer, int size, FILE* stream);

// The next number of a data section (separators: blanks, commas, NUL characters and line ends).
// 0 on success; 1 after "error reading float ..." (and the line number when it can be known).
[[nodiscard]] int read_float_surface(FILE* stream, double* out);

// Line number of the stream's current position (1 + newlines before it); -1 when the stream
// cannot tell its position.
[[nodiscard]] int file_line_number(FILE* stream);

// Converts a whole word as a double in the C locale, taking the longest leading number as the
// standard conversion does; false when the word does not start with a number.
bool parse_leading_double(const char* word, double* out);

// Whether a coordinate from outside can be kept: a finite number and, where the model stores it
// as float (every point of a surface, curve, material point or density polyhedron), within the
// float range, so that it cannot turn into an infinity on the way.
bool coordinate_is_finite(double v);
bool coordinate_fits_float(double v);

// Prints why a coordinate of an entity was refused ("Error: <entity>: coordinate <what> = <v> is
// not a finite number ...") with the line number when it is known (line > 0); answers 1.
int refuse_coordinate(printer_fn printer, const char* entity, const char* what, double v, bool as_float,
                      int line);

// Line number of the command line just read from a stream (the one before the current position);
// -1 when the stream cannot tell.
int command_line_number(FILE* stream);

class DataSupply {
 public:
  virtual ~DataSupply() = default;
  virtual char* read_line(char* /*buffer*/, int /*size*/) { return nullptr; }
  [[nodiscard]] virtual int read_double(double* /*out*/) { return 1; }
  [[nodiscard]] virtual int read_float(float* /*out*/) { return 1; }
  [[nodiscard]] virtual int read_int(int* /*out*/) { return 1; }
};

// Reads from a stream it does not own.
class FileDataSupply : public DataSupply {
 public:
  explicit FileDataSupply(FILE* stream) : stream_(stream) {}
  char* read_line(char* buffer, int size) override { return comment_fgets(buffer, size, stream_); }
  [[nodiscard]] int read_double(double* out) override { return read_float_surface(stream_, out); }
  [[nodiscard]] int read_float(float* out) override;
  [[nodiscard]] int read_int(int* out) override;
  FILE* stream() const { return stream_; }

 private:
  FILE* stream_;
};

}  // namespace gridbrick
