// The observer table the local edits report their changes to.
#include "smoothing/smoother_mesh/edits/local_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

// Collects the hook calls of one observer as text. The hooks reach it through their void* context
// and append a letter, with the element count behind b and a, so "b3a2m" reads as before with 3
// elements, after with 2, then one moved vertex.
struct call_log {
  std::string calls;
};

void log_before(void* c, unstruct_mesh&, element* const*, int count) {
  static_cast<call_log*>(c)->calls += "b" + std::to_string(count);
}
void log_after(void* c, unstruct_mesh&, element* const*, int count) {
  static_cast<call_log*>(c)->calls += "a" + std::to_string(count);
}
void log_moved(void* c, unstruct_mesh&, base_vertex*) { static_cast<call_log*>(c)->calls += "m"; }

TEST(EditObservers, CallsEachObserverInRegistrationOrderAndSkipsMissingHooks) {
  std_mesh mesh;
  call_log first, second;
  edit_hooks h1{&first, log_before, log_after, log_moved};
  // Only the after hook is set, so the before and moved notifications must pass this observer by
  // without calling a null pointer.
  edit_hooks h2{&second, nullptr, log_after, nullptr};
  edit_observers observers;
  ASSERT_EQ(add_edit_observer(observers, &h1), 0);
  ASSERT_EQ(add_edit_observer(observers, &h2), 0);
  // The element array may be null here because the logging hooks read only the count.
  notify_before_edit(observers, mesh, nullptr, 3);
  notify_after_edit(observers, mesh, nullptr, 2);
  notify_vertex_moved(observers, mesh, nullptr);
  EXPECT_EQ(first.calls, "b3a2m");
  EXPECT_EQ(second.calls, "a2");
  remove_edit_observer(observers, &h1);
  notify_after_edit(observers, mesh, nullptr, 1);
  EXPECT_EQ(first.calls, "b3a2m");
  EXPECT_EQ(second.calls, "a2a1");
}

TEST(EditObservers, RefusesDuplicatesNullAndMoreThanTheTableHolds) {
  // The one entry beyond the capacity is never registered: it is refused by the full table, and
  // later its removal must change nothing.
  edit_hooks h[edit_observers::capacity + 1];
  edit_observers observers;
  EXPECT_EQ(add_edit_observer(observers, nullptr), 1);
  for (int i = 0; i < edit_observers::capacity; ++i) EXPECT_EQ(add_edit_observer(observers, &h[i]), 0);
  EXPECT_EQ(add_edit_observer(observers, &h[0]), 1);
  EXPECT_EQ(add_edit_observer(observers, &h[edit_observers::capacity]), 1);
  remove_edit_observer(observers, &h[1]);
  EXPECT_EQ(observers.count, edit_observers::capacity - 1);
  // The entry after the removed one takes its slot, so no hole is left among the first count
  // entries.
  EXPECT_EQ(observers.hooks[1], &h[2]);
  remove_edit_observer(observers, &h[edit_observers::capacity]);  // never registered
  EXPECT_EQ(observers.count, edit_observers::capacity - 1);
}

}  // namespace
}  // namespace gridbrick
