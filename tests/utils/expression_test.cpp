/*
 * Feeds word lists to the evaluator and checks the number, text or message that comes back. Direct
 * tests go through eval_text, which splits a text into words and collects the evaluator's messages
 * in said; command tests run a whole script through run_script and compare its standard output.
 * Variables set by a test are unset at its end.
 */
#include "utils/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include "command_test_support.h"
#include "utils/command_interp.h"

namespace gridbrick {
namespace {

using command_test::run_script;

// eval_text empties this first, so after a call it holds the messages of that call alone.
std::string said;
int say(const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  said += buf;
  return n;
}

// Evaluates an expression given as one text of blank-separated words.
int eval_text(const std::string& text, expr_result* r) {
  // The words are split out of this copy through a writable pointer, so it has to live until the
  // evaluation returns. The first break_line call has no array and yields the count that sizes one
  // for the second.
  std::string copy = text;
  int n = break_line(copy.data(), nullptr, 0);
  std::vector<char*> words(static_cast<std::size_t>(n) + 1);
  n = break_line(copy.data(), words.data(), n);
  said.clear();
  return evaluate_expression(n, words.data(), r, &say);
}

// The operators follow C, with some results worth tracing: "2 ^ 3" is the exclusive or of 10 and
// 11, so 1; "1 << 33" shifts by 33 modulo 32, so 1 becomes 2; rint cuts toward zero, so -2.7 gives
// -2. "3e9 & 1" gives 1, the low bit of 2147483647 and not of the even 3000000000.
TEST(Expression, PrecedenceAssociativityAndOperators) {
  struct {
    const char* expr;
    double value;
  } cases[] = {
      {"2 + 3 * 4", 14},      {"( 2 + 3 ) * 4", 20},   {"8 - 3 - 2", 3},       {"2 ^ 3", 1},
      {"6 & 3", 2},           {"6 ^ 3", 5},            {"1 | 2 && 0", 0},      {"7 / 2", 3.5},
      {"( 7 % 2 )", 1},       {"-7 % 2", -1},          {"sqrt ( 16 )", 4},     {"pow ( 2 , 10 )", 1024},
      {"rint ( -2.7 )", -2},  {"rint ( 2.7 )", 2},     {"1 << 33", 2},         {"-8 >> 1", -4},
      {"3 < 4 == 1", 1},      {"0 || 0", 0},           {"2 && 3", 1},          {"1 != 2", 1},
      {"atan2 ( 0 , 1 ) + fabs ( -2 )", 2},            {"jn ( 0 , 0 )", 1},    {"3e9 & 1", 1},
  };
  for (const auto& c : cases) {
    expr_result r;
    ASSERT_EQ(eval_text(c.expr, &r), 0) << c.expr << ": " << said;
    EXPECT_TRUE(r.numeric) << c.expr;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.expr;
  }
  expr_result r;
  // A negative argument gives NaN, where the C library's cbrt would give -2; the evaluation still
  // counts as a success.
  ASSERT_EQ(eval_text("cbrt ( -8 )", &r), 0);
  EXPECT_TRUE(std::isnan(r.value));
}

TEST(Expression, TextsAndFailures) {
  expr_result r;
  // Without blanks "sqrt(16)" is a single word, so it comes back as text and no function is
  // called.
  ASSERT_EQ(eval_text("( sqrt(16) )", &r), 0);
  EXPECT_FALSE(r.numeric);
  EXPECT_STREQ(r.text, "sqrt(16)");
  ASSERT_EQ(eval_text("( abc )", &r), 0);
  EXPECT_STREQ(r.text, "abc");

  struct {
    const char* expr;
    const char* message;
  } failures[] = {
      {"1 + abc", "right hand operand to + is not numeric"},
      {"abc * 2", "left hand operand to * is not numeric"},
      {"+ 1", "null expession "},
      {"1 2", "can't parse:\n 1 2\n"},
      {"sqrt ( abc )", "argument to sqrt is not numeric\n"},
      {"pow ( x , 2 )", "first argument to pow is not numeric"},
      {"( 5 % 0 )", "remainder by zero"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(eval_text(f.expr, &r), 1) << f.expr;
    EXPECT_EQ(said, f.message) << f.expr;
  }
}

TEST(Expression, VariableMayHoldAWholeExpression) {
  (void)set_variable("expr_v", "1 + 2");
  expr_result r;
  // The variable's value is evaluated as a unit: (1 + 2) * 2 is 6, where pasting the text in would
  // give 1 + 2 * 2 = 5.
  ASSERT_EQ(eval_text("$expr_v * 2", &r), 0) << said;
  EXPECT_EQ(r.value, 6);
  (void)set_variable("expr_bad", "1 +");
  EXPECT_EQ(eval_text("$expr_bad", &r), 1);
  EXPECT_NE(said.find("cannot parse $expr_bad after expansion\n"), std::string::npos);
  unset_variable("expr_v");
  unset_variable("expr_bad");
}

TEST(Expression, EvalAndSumCommands) {
  auto r = run_script(
      "eval 2 + 3 * 4\n"
      "eval ( abc )\n"
      "eval ex_x %5.2f 1 / 3\n"
      "print 0 {[%s]\\n} $ex_x\n"
      "sum ex_total %g 0.1 0.2\n"
      "print 0 {%s\\n} $ex_total\n"
      "eval 6 & 3\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "14\nabc\n[ 0.33]\n0.3\n2\n");
  r = run_script("eval abc\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out.rfind("Usage: eval { result format expession } | exp", 0), 0u);
}

// A script's format is applied to one double, so it must hold one conversion that takes exactly
// that: %Lg wants a long double, %*g an extra int, and %% consumes nothing.
TEST(Expression, ScriptFormatsAreCheckedBeforeUse) {
  struct {
    const char* format;
    int ok;
  } cases[] = {{"%g", 1},    {"%5.2f", 1}, {"x=%le%%", 1}, {"%n", 0},  {"%x", 0}, {"%s", 0},
               {"%g %g", 0}, {"%*g", 0},   {"%Lg", 0},     {"none", 0}, {"%", 0}};
  for (const auto& c : cases) EXPECT_EQ(is_single_double_format(c.format), c.ok) << c.format;

  for (const char* line : {"eval ex_bad %n 1 + 1\n", "eval ex_bad %x 1\n", "sum ex_bad %s 1 2\n", "sum ex_bad %n 1\n"}) {
    auto r = run_script(line);
    EXPECT_EQ(r.rc, 1) << line;
    EXPECT_NE(r.out.find("must hold exactly one floating-point conversion"), std::string::npos) << r.out;
    // A refused format must leave the result variable unset.
    EXPECT_EQ(get_variable("ex_bad"), nullptr);
  }
}

}  // namespace
}  // namespace gridbrick
