// The wrapper over Tcl's hash tables, with each key kind.
#include "utils/tcl_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace gridbrick {
namespace {

// Covers creating, finding, iterating and clearing with the three key kinds: single words, strings
// and fixed arrays of ints. `create` returns the existing entry when the key is already there and
// reports that through `is_new`, which may be null if the caller does not care. In this first test
// keys are multiples of 31 and values are k + 1, so key 217 holds 8 and key 1 is absent.
TEST(TclHash, OneWordKeysCompareByValue) {
  tcl_hash_table t(tcl_hash_table::one_word_keys);
  int is_new = 0;
  for (intptr_t k = 0; k < 1000; ++k) {
    Tcl_HashEntry* e = t.create(tcl_hash_table::word_key(k * 31), &is_new);
    EXPECT_EQ(is_new, 1);
    tcl_hash_table::set_value(e, reinterpret_cast<void*>(k + 1));
  }
  t.create(tcl_hash_table::word_key(31 * 5), &is_new);
  EXPECT_EQ(is_new, 0);
  EXPECT_EQ(t.size(), 1000);
  Tcl_HashEntry* e = t.find(tcl_hash_table::word_key(31 * 7));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tcl_hash_table::value(e), reinterpret_cast<void*>(8));
  EXPECT_EQ(tcl_hash_table::word_of(t.key(e)), 31 * 7);
  EXPECT_EQ(t.find(tcl_hash_table::word_key(1)), nullptr);
}

TEST(TclHash, StringKeysAreCopiedAndIterationRemovesSafely) {
  tcl_hash_table t(tcl_hash_table::string_keys);
  {
    std::string k = "INLET";
    t.create(k.c_str(), nullptr);
    // Overwrites the string that supplied the first key. A table that kept only the pointer would
    // lose `INLET` here.
    k = "OUTLET";
    t.create(k.c_str(), nullptr);
  }
  EXPECT_NE(t.find("INLET"), nullptr);
  EXPECT_NE(t.find("OUTLET"), nullptr);
  EXPECT_EQ(t.find("WALL"), nullptr);
  Tcl_HashSearch s;
  std::set<std::string> seen;
  for (Tcl_HashEntry* e = t.first(&s); e; e = tcl_hash_table::next(&s)) {
    seen.insert(static_cast<const char*>(t.key(e)));
    // Tcl allows deleting the entry a search has just returned before asking for the next one;
    // deleting others during the search is not covered by that.
    t.erase(e);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"INLET", "OUTLET"}));
  EXPECT_EQ(t.size(), 0);
}

TEST(TclHash, MultiWordKeysCompareAllWords) {
  // A positive kind is the key length in ints. `b` differs from `a` in its last word only, so
  // comparing fewer than three would find it.
  tcl_hash_table t(3);
  int a[3] = {1, 2, 3};
  int b[3] = {1, 2, 4};
  t.create(a, nullptr);
  int probe[3] = {1, 2, 3};
  EXPECT_NE(t.find(probe), nullptr);
  EXPECT_EQ(t.find(b), nullptr);
  t.clear();
  EXPECT_EQ(t.find(probe), nullptr);
}

}  // namespace
}  // namespace gridbrick
