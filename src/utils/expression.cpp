// The expression evaluator: binary operators by precedence level (split at the rightmost
// operator of the loosest level), function calls, parentheses, and single words that may hold
// numbers, texts or whole expressions through variables.
#include "utils/expression.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/command_interp.h"

namespace gridbrick {

namespace {

// Computes a value from an expression whose operators, parentheses and operands arrive as separate
// words, and serves two commands that store or print results. eval_command goes through
// evaluate_expression to evaluate, which calls itself on smaller word ranges until evaluate_single
// gets one word; that may split the word's text and call evaluate again. Results travel as
// expr_result, a number or a text, and operators and functions accept numbers only. Failures print
// a message and return 1 up through the callers. sum_command bypasses the evaluator but shares the
// format check.
enum op_code { OR_OP, AND_OP, BITOR_OP, XOR_OP, BITAND_OP, EQ_OP, NE_OP, LT_OP, GT_OP, LE_OP, GE_OP, SHL_OP, SHR_OP,
               ADD_OP, SUB_OP, MUL_OP, DIV_OP, MOD_OP };

// A lower level binds more loosely and is split first. The loop in evaluate tries levels 0 to 9,
// so a row with a higher level would never be found.
struct op_def {
  const char* word;
  int level;
  op_code code;
};

constexpr op_def operators[] = {
    {"||", 0, OR_OP},  {"&&", 2, AND_OP}, {"|", 2, BITOR_OP}, {"^", 3, XOR_OP},  {"&", 4, BITAND_OP},
    {"==", 5, EQ_OP},  {"!=", 5, NE_OP},  {"<", 6, LT_OP},    {">", 6, GT_OP},   {"<=", 6, LE_OP},
    {">=", 6, GE_OP},  {"<<", 7, SHL_OP}, {">>", 7, SHR_OP},  {"+", 8, ADD_OP},  {"-", 8, SUB_OP},
    {"*", 9, MUL_OP},  {"/", 9, DIV_OP},  {"%", 9, MOD_OP},
};

double cube_root(double x) { return std::pow(x, 0.3333333333333333); }
double rint_toward_zero(double x);

// Names are matched whole and in exact case, and eval_command builds its help from the same
// tables, so a new row shows up in both.
struct unary_fn {
  const char* name;
  double (*fn)(double);
};
struct binary_fn {
  const char* name;
  double (*fn)(double, double);
};

// The order comes as a double to fit binary_fn and loses its fraction: 2.9 selects order 2.
double bessel_jn(double n, double x) { return jn(static_cast<int>(n), x); }
double bessel_yn(double n, double x) { return yn(static_cast<int>(n), x); }
// Names such as std::sin are overloaded; wrappers with one fixed signature give the tables plain
// function addresses.
double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan(x); }
double f_asin(double x) { return std::asin(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_fabs(double x) { return std::fabs(x); }
double f_log(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_exp(double x) { return std::exp(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_j0(double x) { return j0(x); }
double f_j1(double x) { return j1(x); }
double f_y0(double x) { return y0(x); }
double f_y1(double x) { return y1(x); }
double f_pow(double a, double b) { return std::pow(a, b); }
double f_atan2(double a, double b) { return std::atan2(a, b); }
double f_fmod(double a, double b) { return std::fmod(a, b); }

constexpr unary_fn unary_functions[] = {
    {"sin", f_sin},     {"cos", f_cos},   {"tan", f_tan},     {"acos", f_acos}, {"atan", f_atan},
    {"asin", f_asin},   {"sqrt", f_sqrt}, {"cbrt", cube_root}, {"fabs", f_fabs}, {"rint", rint_toward_zero},
    {"log", f_log},     {"log10", f_log10}, {"exp", f_exp},   {"sinh", f_sinh}, {"cosh", f_cosh},
    {"tanh", f_tanh},   {"j0", f_j0},     {"j1", f_j1},       {"y0", f_y0},     {"y1", f_y1},
};
constexpr binary_fn binary_functions[] = {
    {"pow", f_pow}, {"atan2", f_atan2}, {"fmod", f_fmod}, {"jn", bessel_jn}, {"yn", bessel_yn},
};

// Truncation toward zero into 32 bits; values beyond the range saturate and not-a-number is 0,
// so that no operand can overflow the conversion.
std::int32_t to_int32(double v) {
  // Not-a-number must be caught first: it fails both comparisons below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Drops the fraction instead of rounding: 2.7 gives 2 and -2.7 gives -2. Through to_int32, 3e9
// gives 2147483647.
double rint_toward_zero(double x) { return static_cast<double>(to_int32(x)); }

// Nesting of parentheses and of expressions inside variables is bounded, so that a hostile
// script cannot exhaust the stack.
constexpr int max_depth = 500;

bool is_word(const char* w, const char* s) { return std::strcmp(w, s) == 0; }

int evaluate(int count, char** words, expr_result* result, printer_fn printer, int depth);

int apply(op_code code, double a, double b, double* out, printer_fn printer) {
  const std::int32_t ia = to_int32(a), ib = to_int32(b);
  switch (code) {
    case OR_OP: *out = (a != 0.0 || b != 0.0) ? 1.0 : 0.0; break;
    case AND_OP: *out = (a != 0.0 && b != 0.0) ? 1.0 : 0.0; break;
    case BITOR_OP: *out = static_cast<double>(ia | ib); break;
    case XOR_OP: *out = static_cast<double>(ia ^ ib); break;
    case BITAND_OP: *out = static_cast<double>(ia & ib); break;
    case EQ_OP: *out = a == b ? 1.0 : 0.0; break;
    case NE_OP: *out = a != b ? 1.0 : 0.0; break;
    case LT_OP: *out = a < b ? 1.0 : 0.0; break;
    case GT_OP: *out = a > b ? 1.0 : 0.0; break;
    case LE_OP: *out = a <= b ? 1.0 : 0.0; break;
    case GE_OP: *out = a >= b ? 1.0 : 0.0; break;
    // Shifting as unsigned avoids signed overflow, and the mask keeps the count in 0 to 31: 1 <<
    // 33 shifts by 1 and gives 2.
    case SHL_OP:
      *out = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(ia) << (static_cast<std::uint32_t>(ib) & 31u)));
      break;
    case SHR_OP: *out = static_cast<double>(ia >> (static_cast<std::uint32_t>(ib) & 31u)); break;
    case ADD_OP: *out = a + b; break;
    case SUB_OP: *out = a - b; break;
    case MUL_OP: *out = a * b; break;
    case DIV_OP: *out = a / b; break;
    case MOD_OP:
      // The truncated operand is tested, so 5 % 0.5 also fails. The 64-bit remainder below covers
      // -2147483648 % -1, whose quotient does not fit into 32 bits.
      if (ib == 0) {
        printer("remainder by zero");
        return 1;
      }
      *out = static_cast<double>(static_cast<std::int64_t>(ia) % static_cast<std::int64_t>(ib));
      break;
  }
  return 0;
}

// Substitutes variables in a copy, then lets its word count decide: one word is a number or a
// text, any other count goes back to evaluate. A word reading 1 + 2 therefore acts as if
// parenthesised: times 3 it gives 9, not 7.
int evaluate_single(char* word, expr_result* result, printer_fn printer, int depth) {
  char copy[101];
  std::snprintf(copy, sizeof copy, "%s", word);
  if (substitute_variables(copy, static_cast<int>(sizeof copy)) != 0) {
    printer("error converting %s", copy);
    return 1;
  }
  char split[101];
  std::memcpy(split, copy, sizeof split);
  int n = break_line(split, nullptr, 0);
  if (n < 0) n = 0;
  std::vector<char*> parts(static_cast<std::size_t>(n) + 1, nullptr);
  if (n > 0) n = break_line(split, parts.data(), n);
  if (n == 1) {
    double v = 0.0;
    if (std::sscanf(parts[0], "%lf", &v) == 1) {
      result->numeric = 1;
      result->value = v;
      result->text[0] = 0;
    } else {
      result->numeric = 0;
      std::snprintf(result->text, sizeof result->text, "%s", parts[0]);
    }
    return 0;
  }
  // Each expansion adds to the depth, so texts that keep expanding into further expressions stop
  // at max_depth.
  if (evaluate(n < 0 ? 0 : n, parts.data(), result, printer, depth + 1) != 0) {
    printer("cannot parse %s after expansion\n", word);
    return 1;
  }
  return 0;
}

// Looks for operators first, then a function call, then enclosing parentheses, and last a single
// word. The order matters: ( 1 ) + ( 2 ) also begins and ends with parentheses, but must be split
// at + before any are stripped.
int evaluate(int count, char** words, expr_result* result, printer_fn printer, int depth) {
  result->numeric = 0;
  result->value = 0.0;
  result->text[0] = 0;
  if (count <= 0) {
    printer("null expession ");
    return 1;
  }
  // Operator chains count too, as each split evaluates its left part one level deeper: a sum with
  // 500 plus signs passes, one with 501 fails.
  if (depth > max_depth) {
    printer("expression nested too deeply");
    return 1;
  }
  // Scanning from the right groups equal levels to the left: 8 - 3 - 2 splits at the second minus,
  // and 5 - 2 gives 3. In 2 + 3 * 4 level 8 is tried before 9, so + splits first and the result is
  // 14.
  for (int level = 0; level <= 9; ++level) {
    int paren = 0;
    for (int k = count - 1; k >= 0; --k) {
      const char* w = words[k];
      if (is_word(w, ")")) {
        ++paren;
        continue;
      }
      if (is_word(w, "(")) {
        --paren;
        continue;
      }
      if (paren != 0) continue;
      const op_def* op = nullptr;
      for (const op_def& d : operators)
        if (d.level == level && is_word(w, d.word)) op = &d;
      if (!op) continue;
      expr_result left, right;
      // Both sides are evaluated before the operator is applied, so && and || do not
      // short-circuit: 0 && ( 1 % 0 ) fails. An operator with nothing on its left fails as an
      // empty range.
      if (evaluate(k, words, &left, printer, depth + 1) != 0) return 1;
      if (evaluate(count - k - 1, words + k + 1, &right, printer, depth + 1) != 0) return 1;
      if (!left.numeric) {
        printer("left hand operand to %s is not numeric", w);
        return 1;
      }
      if (!right.numeric) {
        printer("right hand operand to %s is not numeric", w);
        return 1;
      }
      double v = 0.0;
      if (apply(op->code, left.value, right.value, &v, printer) != 0) return 1;
      result->numeric = 1;
      result->value = v;
      return 0;
    }
  }
  if (count > 3 && is_word(words[1], "(") && is_word(words[count - 1], ")")) {
    std::vector<int> commas;
    int paren = 0;
    for (int k = 2; k < count - 1; ++k) {
      if (is_word(words[k], "(")) ++paren;
      if (is_word(words[k], ")")) --paren;
      // Only commas of the outer call count. In pow ( pow ( 2 , 3 ) , 2 ) that is index 8 of 11
      // words, so the first argument is the six words from index 2, the second is the word at
      // index 9, and the result is 64.
      if (paren == 0 && is_word(words[k], ",")) commas.push_back(k);
    }
    if (commas.empty()) {
      expr_result arg;
      if (evaluate(count - 3, words + 2, &arg, printer, depth + 1) != 0) return 1;
      for (const unary_fn& f : unary_functions) {
        if (!is_word(words[0], f.name)) continue;
        if (!arg.numeric) {
          printer("argument to %s is not numeric\n", f.name);
          return 1;
        }
        result->numeric = 1;
        result->value = f.fn(arg.value);
        return 0;
      }
    } else if (commas.size() == 1) {
      const int c = commas[0];
      expr_result a, b;
      if (evaluate(c - 2, words + 2, &a, printer, depth + 1) != 0) return 1;
      if (evaluate(count - 2 - c, words + c + 1, &b, printer, depth + 1) != 0) return 1;
      for (const binary_fn& f : binary_functions) {
        if (!is_word(words[0], f.name)) continue;
        if (!a.numeric) {
          printer("first argument to %s is not numeric", f.name);
          return 1;
        }
        if (!b.numeric) {
          printer("second argument to %s is not numeric", f.name);
          return 1;
        }
        result->numeric = 1;
        result->value = f.fn(a.value, b.value);
        return 0;
      }
    }
  }
  if (count >= 2 && is_word(words[0], "(") && is_word(words[count - 1], ")"))
    return evaluate(count - 2, words + 1, result, printer, depth + 1);
  if (count > 1) {
    printer("can't parse:\n");
    for (int k = 0; k < count; ++k) printer(" %s", words[k]);
    printer("\n");
    return 1;
  }
  return evaluate_single(words[0], result, printer, depth);
}

// Formats value with a format that is_single_double_format accepted.
std::string format_checked(const char* format, double value) {
  // Room for 100 characters and the zero; snprintf cuts longer output, such as 1e200 printed with
  // %f.
  char buf[101];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format, value);
#pragma GCC diagnostic pop
  return buf;
}

}  // namespace

int evaluate_expression(int count, char** words, expr_result* result, printer_fn printer) {
  if (!printer) printer = &myprintf;
  return evaluate(count, words, result, printer, 0);
}

// Accepts a format only if it consumes exactly one double, which is what format_checked passes.
// %8.3f and %lf are accepted; %d, %s, %*f and %Lf are refused because they want other arguments. A
// %% is skipped without counting, so a format without a real conversion is refused too.
int is_single_double_format(const char* format) {
  if (!format) return 0;
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'l') ++p;
    if (!*p || !std::strchr("fFeEgGaA", *p)) return 0;
    ++conversions;
  }
  return conversions == 1;
}

// A percent sign in argv[2] picks the storing form, with the expression from argv[3] on; otherwise
// everything after argv[0] is evaluated and printed. The arguments r %.2f 1 / 4 store 0.25 in r. A
// text result is stored as it is, without the format.
int eval_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("evaluate an arithmatic expression in floating point ");
    printer("and return the result in \"result\". ");
    printer("All tokens in the expession must be ");
    printer("separated by spaces. \"result\" will be formated ");
    printer("according to \"format\".");
    printer("\nBinary operators are * + - / < > <= >= == != ");
    printer(" %% | ^ & || && << and >> .");
    printer("\nUnary functions are ");
    for (const unary_fn& f : unary_functions) printer("%s ", f.name);
    printer(".\nBinary functions are ");
    for (const binary_fn& f : binary_functions) printer("%s ", f.name);
    printer(".");
    return 1;
  }
  if (argc < 3) {
    printer("Usage: %s { result format expession } | exp ", argv[0]);
    return 1;
  }
  expr_result r;
  if (std::strchr(argv[2], '%')) {
    if (!is_single_double_format(argv[2])) {
      printer("%s: the format \"%s\" must hold exactly one floating-point conversion\n", argv[0], argv[2]);
      return 1;
    }
    if (evaluate_expression(argc - 3, argv + 3, &r, printer) != 0) return 1;
    if (r.numeric) {
      (void)set_variable(argv[1], format_checked(argv[2], r.value).c_str());
    } else {
      (void)set_variable(argv[1], r.text);
    }
    return 0;
  }
  if (evaluate_expression(argc - 1, argv + 1, &r, printer) != 0) return 1;
  if (r.numeric) {
    printer("%.15g\n", r.value);
  } else {
    printer("%s\n", r.text);
  }
  return 0;
}

// Values are read by strtod, not evaluated, so a word that does not start with a number adds 0.
// With no values at all, a formatted 0 is stored.
int sum_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Assign a variable the sum of values. ");
    printer("The variables v1 v2 ... are interpreted ");
    printer("as floating point numbers. Thier sum is ");
    printer("computed and printed in the format specified ");
    printer("by \"format\".");
    return 1;
  }
  if (argc <= 2) {
    printer("Usage %s sum format v1 v2 ... ", argv[0]);
    return 1;
  }
  if (!is_single_double_format(argv[2])) {
    printer("%s: the format \"%s\" must hold exactly one floating-point conversion\n", argv[0], argv[2]);
    return 1;
  }
  // The total is kept in single precision, about seven significant digits, and widened only for
  // formatting.
  float sum = 0.0f;
  for (int i = 3; i < argc; ++i) sum += static_cast<float>(std::strtod(argv[i], nullptr));
  (void)set_variable(argv[1], format_checked(argv[2], static_cast<double>(sum)).c_str());
  return 0;
}

}  // namespace gridbrick
