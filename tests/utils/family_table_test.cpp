/*
 * Checks the registry that maps family names to numbers and holds their flags, parameters, colours
 * and entity counts. Names are brought to a valid spelling both when a family is created and when
 * it is looked up, so different spellings lead to the same number. The table is shared by the
 * whole process and comes into being with its first family, so the fixture clears it around each
 * test. Messages are collected in printed by a printer that the tests pass in; passing null
 * instead keeps a call quiet.
 */
#include "utils/family_table.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "utils/model_hooks.h"

namespace gridbrick {
namespace {

std::string printed;

// Appends the formatted text, cut at 4095 characters, so a test that compares whole messages has
// to clear printed first.
int record_printer(const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  printed += buf;
  return n;
}

class FamilyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    printed.clear();
  }
  void TearDown() override { clear_family_table(); }
};

// ORFN is 0 in either letter case. VORFN and a null name give -1, the same value as a name that is
// not found. Even with the create flag set, none of them brings the table into being.
TEST_F(FamilyTable, ReservedNamesResolveWithoutCreating) {
  EXPECT_EQ(family_number("orfn", &record_printer, 1), 0);
  EXPECT_EQ(family_number("VORFN", &record_printer, 1), -1);
  EXPECT_EQ(family_number(nullptr, &record_printer, 1), -1);
  EXPECT_EQ(family_table_size(), 0);
  EXPECT_EQ(the_family_table(), nullptr);
  EXPECT_STREQ(family_name(0), "ORFN");
  EXPECT_STREQ(family_name_or_null(0), "ORFN");
  EXPECT_EQ(family_name_or_null(7), nullptr);
}

TEST_F(FamilyTable, FirstLookupWithCreateMakesFamilyOne) {
  EXPECT_EQ(family_number("wall", &record_printer, 1), 1);
  EXPECT_STREQ(family_name(1), "WALL");
  EXPECT_EQ(family_number("Wall", nullptr, 0), 1);
  EXPECT_EQ(family_number("inlet", nullptr, 0), -1);
  EXPECT_EQ(family_table_size(), 1);
  EXPECT_EQ(family_max_number(), 1);
  // lower case counts as a change of the name
  EXPECT_EQ(printed, "Changed invalid part name \"wall\" to \"WALL\".\n");
}

// Blanks and other invalid characters become underscores, letters become upper case, and a leading
// digit gets the prefix FAM: "12a" turns into FAM12A.
TEST_F(FamilyTable, InvalidNamesAreChangedWithAMessage) {
  struct {
    const char* given;
    const char* stored;
  } cases[] = {{"my part", "MY_PART"}, {"12a", "FAM12A"}, {"a*b", "A_B"}};
  int n = 0;
  for (const auto& c : cases) {
    printed.clear();
    int number = family_number(c.given, &record_printer, 1);
    EXPECT_EQ(number, ++n);
    EXPECT_STREQ(family_name(number), c.stored);
    EXPECT_EQ(printed, std::string("Changed invalid part name \"") + c.given + "\" to \"" + c.stored + "\".\n");
    // The lookup converts its argument in the same way, so the original spelling still finds the
    // family.
    EXPECT_EQ(family_number(c.given, nullptr, 0), number);
  }
}

// The length limit applies to the name as given: 999 digits are accepted and grow to 1002
// characters with the prefix, while 1000 letters are refused. valid_family_name returns 0 both for
// a changed name and for a refused one; an output string left untouched tells them apart.
TEST_F(FamilyTable, LongNameGetsPrefixWithoutOverflow) {
  std::string name(999, '7');
  std::string valid;
  EXPECT_EQ(valid_family_name(-1, name.c_str(), &valid), 0);
  EXPECT_EQ(valid, "FAM" + name);
  int number = family_number(name.c_str(), &record_printer, 1);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(std::string(family_name(1)), "FAM" + name);
  std::string too_long(1000, 'A');
  valid = "untouched";
  EXPECT_EQ(valid_family_name(-1, too_long.c_str(), &valid), 0);
  EXPECT_EQ(valid, "untouched");
  EXPECT_EQ(family_number(too_long.c_str(), &record_printer, 1), -1);
}

// A null output is allowed and asks for the verdict alone: 1 for a name that can stay as it is, 0
// otherwise.
TEST_F(FamilyTable, ValidNameWithoutBufferOnlyJudges) {
  EXPECT_EQ(valid_family_name(-1, "WALL-1", nullptr), 1);
  EXPECT_EQ(valid_family_name(-1, "a b", nullptr), 0);
  EXPECT_EQ(valid_family_name(-1, "3x", nullptr), 0);
}

// A taken number is no failure: the new family moves to one above the highest, here from 5 to 6,
// and the result is 0. A valid name that already exists gives 1, even when its own number 6 is
// asked for again.
TEST_F(FamilyTable, NumberOfAnotherFamilySwitchesToNextFree) {
  ASSERT_EQ(add_family(5, "OUTLET", &record_printer), 0);
  printed.clear();
  EXPECT_EQ(add_family(5, "INLET", &record_printer), 0);
  EXPECT_EQ(printed, "Warning: part 5 already exists (OUTLET) - switching INLET to 6\n");
  EXPECT_EQ(family_number("INLET", nullptr, 0), 6);
  printed.clear();
  EXPECT_EQ(add_family(9, "INLET", &record_printer), 1);
  EXPECT_EQ(printed, "Warning: part INLET already exists with number 6\n");
  // an invalid spelling of an existing name is quietly taken as that family
  printed.clear();
  EXPECT_EQ(add_family(9, "inlet", &record_printer), 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(add_family(6, "INLET", &record_printer), 1);
}

// One above 2147483647 would overflow an int, so the search starts from the bottom instead: 1 is
// taken by INLET, OUTLET gets 2 and FAR gets 3.
TEST_F(FamilyTable, NewNumbersBeyondTheLargestIntTakeTheLowestFree) {
  // A file may give a family the largest int: the next new family cannot go one above it.
  ASSERT_EQ(add_family(2147483647, "WALL", &record_printer), 0);
  ASSERT_EQ(add_family(1, "INLET", &record_printer), 0);
  EXPECT_EQ(family_number("OUTLET", &record_printer, 1), 2);
  printed.clear();
  EXPECT_EQ(add_family(2147483647, "FAR", &record_printer), 0);
  EXPECT_EQ(printed, "Warning: part 2147483647 already exists (WALL) - switching FAR to 3\n");
  EXPECT_EQ(family_number("FAR", nullptr, 0), 3);
}

TEST_F(FamilyTable, DefinitionLineCarriesFlagsParametersAndColour) {
  int n = family_number("inlet", nullptr, 1);
  family* f = family_record(n);
  ASSERT_NE(f, nullptr);
  f->set_param("color", "255");
  // The colour field is set by hand next to the parameter of the same name. The written line still
  // shows the colour once, at its end.
  f->color = 255;
  f->set_param("split_wall", "1");
  f->set_param("tetra_size", "2.5");
  EXPECT_EQ(f->internal_wall(), 1);
  EXPECT_EQ(f->split_wall(), 1);
  EXPECT_STREQ(family_param_text(f, "split_wall"), "1");
  char buf[512] = {0};
  FILE* mem = fmemopen(buf, sizeof buf - 1, "w");
  ASSERT_NE(mem, nullptr);
  write_family_definition(mem, 0);
  std::fclose(mem);
  EXPECT_STREQ(buf, "define_family INLET internal_wall 1 split_wall 1 tetra_size 2.5 color 255\n");
}

// Family 42 does not exist. The second argument either selects one of the family's colours or, for
// another value, comes back unchanged as a literal colour.
TEST_F(FamilyTable, UnknownFamilyColoursAreBlackWithWhiteText) {
  EXPECT_EQ(family_color(42, FAMILY_COLOR), 0u);
  EXPECT_EQ(family_color(42, FAMILY_TEXT_COLOR), 0xffffffu);
  EXPECT_EQ(family_color(42, 0x123456u), 0x123456u);
  EXPECT_EQ(name_color("ORFN"), 0x808080u);
  int n = family_number("WALL", nullptr, 1);
  EXPECT_EQ(family_color(n, FAMILY_COLOR), name_color("WALL"));
  family_record(n)->color = 0xffffffu;
  // The text colour contrasts with the family's colour: white gets black text, while the unknown
  // black family above gets white.
  EXPECT_EQ(family_color(n, FAMILY_TEXT_COLOR), 0u);
}

// Each channel is a fraction of 255 cut to a whole number, with 51 as its floor. For index 0, red
// is 0.5 * 255 = 127.5, giving 127; green is 0.067 * 255 = 17, raised to 51; blue is 0.933 * 255 =
// 237.9, giving 237.
TEST_F(FamilyTable, ColourWheelStaysWithinChannelBounds) {
  for (int i = -255; i < 256; i += 17) {
    unsigned c = color_wheel(i);
    for (int shift : {0, 8, 16}) {
      unsigned ch = (c >> shift) & 0xffu;
      EXPECT_GE(ch, 51u);
      EXPECT_LE(ch, 255u);
    }
  }
  // index 0: sin 0, cos 1 -> red 0.5, green and blue 0.5 -/+ 0.433
  EXPECT_EQ(color_wheel(0), (127u << 16) | (51u << 8) | 237u);
}

// The size counts slots and not living families. Deleting the last one shrinks the table from 3 to
// 2, but deleting family 1 leaves an empty slot, so the size stays 3.
TEST_F(FamilyTable, DeletingHighestContinuesFromNextHighest) {
  (void)family_number("A", nullptr, 1);
  (void)family_number("B", nullptr, 1);
  (void)family_number("C", nullptr, 1);
  delete_family(3);
  EXPECT_EQ(family_max_number(), 2);
  EXPECT_EQ(family_table_size(), 2);
  EXPECT_EQ(family_number("D", nullptr, 1), 3);
  delete_family(1);
  EXPECT_EQ(family_table_size(), 3);
  EXPECT_EQ(family_record(1), nullptr);
  EXPECT_EQ(family_number("A", nullptr, 0), -1);
}

// A refused renumbering leaves the family where it was. New numbers go on from the highest, so C
// becomes 11 although 1 was freed.
TEST_F(FamilyTable, RenumberRefusesTakenNumbers) {
  (void)family_number("A", nullptr, 1);
  (void)family_number("B", nullptr, 1);
  EXPECT_EQ(renumber_family(1, 10, &record_printer), 0);
  EXPECT_EQ(family_number("A", nullptr, 0), 10);
  EXPECT_EQ(family_max_number(), 10);
  EXPECT_EQ(renumber_family(2, 10, &record_printer), 1);
  EXPECT_EQ(family_number("B", nullptr, 0), 2);
  EXPECT_EQ(family_number("C", nullptr, 1), 11);
}

TEST_F(FamilyTable, ParametersAndMeshingMask) {
  int n = family_number("WALL", nullptr, 1);
  family* f = family_record(n);
  f->set_param("tetra_size", "0");
  f->set_param("height", "0.5");
  f->set_param("nlay", "3.9");
  f->set_param("law", "2");
  f->set_param_number("ratio", 1.0 / 3.0);
  // The parameter is kept as text, so set_param_number has to write enough digits for 1/3 to read
  // back bit for bit.
  EXPECT_EQ(std::strtod(f->param("ratio"), nullptr), 1.0 / 3.0);
  double ts, h, r, hr, w, mn, dv, hl;
  int nlay, law;
  unsigned mask = 0;
  family_meshing_params(n, &ts, &h, &r, &hr, &w, &nlay, &mn, &dv, &hl, &law, &mask);
  // A tetra_size of 0 stands for no limit and comes back as 1e10.
  EXPECT_EQ(ts, 1e10);
  EXPECT_DOUBLE_EQ(h, 0.5);
  // The layer count is cut and not rounded: 3.9 gives 3.
  EXPECT_EQ(nlay, 3);
  EXPECT_EQ(law, 2);
  // Four bits for the four non-zero parameters height, nlay, law and ratio; the zero tetra_size
  // sets none.
  EXPECT_EQ(mask, 0x2u | 0x4u | 0x80u | 0x200u);
  set_family_param_by_name("wall", "width", "4");
  EXPECT_STREQ(f->param("width"), "4");
}

// The third argument is the family that gains the entity, the fourth the one that loses it. The
// curve goes to a, then from a to b; a move from b to b must leave the count at 1.
TEST_F(FamilyTable, EntityCountsAndDimensions) {
  int a = family_number("A", nullptr, 1);
  int b = family_number("B", nullptr, 1);
  family_move_entity(FAMILY_CURVES, nullptr, a, 0);
  family_move_entity(FAMILY_CURVES, nullptr, b, a);
  family_move_entity(FAMILY_CURVES, nullptr, b, b);
  EXPECT_EQ(family_entity_count(FAMILY_CURVES, a), 0);
  EXPECT_EQ(family_entity_count(FAMILY_CURVES, b), 1);
  EXPECT_EQ(family_update_dimension(a, 2), 0);
  EXPECT_EQ(family_record(a)->low_dimension(), 2);
  EXPECT_EQ(family_record(a)->high_dimension(), 2);
  // An unknown family is ignored and gives the same result 0.
  EXPECT_EQ(family_update_dimension(99, 2), 0);
}

TEST_F(FamilyTable, PairNumbersAndNumberText) {
  (void)family_number("A", nullptr, 1);
  (void)family_number("B", nullptr, 1);
  int x, y;
  EXPECT_EQ(family_pair_numbers("a:b", &x, &y), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(family_pair_numbers("ab", &x, &y), 0);
  // Without a colon the outputs are still written, so the caller finds -1 and not an old number.
  EXPECT_EQ(x, -1);
  EXPECT_EQ(is_number_text("1.5E-3"), 1);
  EXPECT_EQ(is_number_text("1x"), 0);
}

// The comparison is exact, so the text must carry every significant digit, yet simple values have
// to stay short, as "10" and "0.0015" show.
TEST_F(FamilyTable, NumbersFormatToTextThatReadsBackEqual) {
  for (double v : {3.0, -7.0, 0.1, 1.0 / 3.0, 1e-300, 12345.678901234567, 0.0015}) {
    std::string t = format_number_exact(v);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
  }
  EXPECT_EQ(format_number_exact(10.0), "10");
  EXPECT_EQ(format_number_exact(0.0015), "0.0015");
}

// Each character is added to nine times the hash so far: A is 65, then B gives 9 * 65 + 66 = 651.
// A null name has a fixed value of its own.
TEST_F(FamilyTable, NameHashFollowsNineTimesRule) {
  EXPECT_EQ(name_hash(nullptr), 123459876u);
  EXPECT_EQ(name_hash("AB"), 9u * 65u + 66u);
}

int model_check_calls = 0;
// Stands in for the model's name check: it counts the calls and leaves the verdict to the
// registry's own check.
int counting_check(int kind, const char* name, std::string* out) {
  ++model_check_calls;
  return valid_family_name(kind, name, out);
}

TEST_F(FamilyTable, ModelNameCheckServesOnlyOverlongNames) {
  model_hooks hooks;
  hooks.valid_name = &counting_check;
  register_model_hooks(&hooks);
  model_check_calls = 0;
  EXPECT_EQ(add_family(1, "X", nullptr), 0);
  EXPECT_EQ(model_check_calls, 0);  // short names never need the model
  std::string long_name(1200, 'L');
  // The hook is asked because the name is too long for the registry, but it passes the name to
  // that same check, which refuses it, so the family is not added.
  EXPECT_EQ(add_family(2, long_name.c_str(), nullptr), 1);
  EXPECT_EQ(model_check_calls, 1);
  // hooks is a local variable, so it is unregistered before it goes out of scope. The checks above
  // are EXPECT, not ASSERT, so a failure cannot skip this line.
  register_model_hooks(nullptr);
}

}  // namespace
}  // namespace gridbrick
