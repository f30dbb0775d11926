// The display layer draws nothing, but hands the viewer command its two words.
#include <gtest/gtest.h>

#include <string>

#include "utils/display.h"

namespace gridbrick {
namespace {

std::string g_words;

int record_words(int argc, char** argv, FILE*, printer_fn) {
  for (int i = 0; i < argc; ++i) g_words += std::string(argv[i]) + ";";
  return 0;
}

TEST(Display, SurfacesAreAskedForWithDisplaySimple) {
  draw_model_surfaces();  // no viewer registered: nothing happens
  g_display_hooks.display_surfaces = record_words;
  draw_model_surfaces();
  g_display_hooks.display_surfaces = nullptr;
  EXPECT_EQ(g_words, "display;simple;");
  open_display_window("gridbrick");
  ASSERT_NE(the_display_holder, nullptr);
  EXPECT_EQ(the_display_holder->window, nullptr);
}

TEST(Display, SharedEmptyBodies) {
  struct {
    int32_t a, b;
    void* p;
  } rec{7, 9, &rec};
  EXPECT_EQ(clear_second_int(&rec), &rec);
  EXPECT_EQ(rec.a, 7);
  EXPECT_EQ(rec.b, 0);
  struct {
    void* p;
    int x;
  } slot{&slot, 3};
  zero_pointer_slot(&slot);
  EXPECT_EQ(slot.p, nullptr);
  EXPECT_EQ(vararg_return_zero(nullptr, "%d", 5), 0);
}

}  // namespace
}  // namespace gridbrick
