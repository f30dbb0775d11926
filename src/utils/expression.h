// The expression evaluator of the command language and its two numeric commands, eval and sum.
// Expressions are word lists: every operator, parenthesis and comma is a word of its own.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct expr_result {
  int numeric = 0;
  double value = 0.0;
  char text[101] = {0};  // the value when it is not numeric
};

// 0 with result filled, 1 after the reason went to printer. The words are not changed.
[[nodiscard]] int evaluate_expression(int count, char** words, expr_result* result, printer_fn printer);

// 1 when format holds exactly one floating-point conversion (flags, width and precision
// allowed, no '*', no other conversion but "%%"), else 0. Formats taken from scripts are
// checked with it before they reach printf.
[[nodiscard]] int is_single_double_format(const char* format);

[[nodiscard]] int eval_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int sum_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
