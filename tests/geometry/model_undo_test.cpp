// Undo records of the model's entity edits: what each edit leaves in the undo log and what
// replaying it restores (curves, prescribed points, density polyhedra, material points), and that
// nothing is recorded and trailing slots go when no undo manager exists.
//
// The undo log stays open for the life of a process once opened, so every case that opens it runs
// in a child process of its own; the cases without a manager run here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/bodies.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/density_poly.h"
#include "geometry/face_surface.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/proj_malloc.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"
#include "utils/undo_data.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

using replay_fn = int (*)(const void* const*);
using text_reader_fn = int (*)(FILE*);

// Replays the log record at pos as a reader of the undo log does: the stream is left right after
// the record for the replay to read any text that follows it. Recording is suspended meanwhile so
// that the replay's own records do not overwrite the log being read. Answers the previous record.
int32_t replay(int32_t pos) {
  UndoManager* m = undo_manager();
  FILE* f = undo_current_log_file(m);
  EXPECT_NE(f, nullptr);
  EXPECT_GE(pos, 0);
  if (!f || pos < 0) return -1;
  // The log writer and this reader share one stream. C demands a flush or a reposition between
  // writing and reading on it, and the flush also puts pending records into the file before they
  // are read.
  std::fflush(f);
  uint64_t fn = 0;
  int32_t prev = -1, n = 0;
  std::fseek(f, pos, SEEK_SET);
  // A record starts with the address of the replay function in 8 bytes, the position of the
  // previous record in 4 and an item count in 4. The address holds only inside the process that
  // wrote it, so a log can't be replayed from another run.
  bool ok = std::fread(&fn, 8, 1, f) == 1 && std::fread(&prev, 4, 1, f) == 1 && std::fread(&n, 4, 1, f) == 1;
  EXPECT_TRUE(ok);
  // The item sizes follow the count as 4-byte integers, and then the items themselves, back to
  // back. A negative count marks a text record, which has neither: the vector stays empty and the
  // stream already stands at the text.
  std::vector<int32_t> sizes(n > 0 ? static_cast<size_t>(n) : 0);
  for (int32_t& s : sizes) ok = ok && std::fread(&s, 4, 1, f) == 1;
  std::vector<std::vector<char>> items;
  for (int32_t s : sizes) {
    // The extra zero byte ends an item that is text, and it gives an item of size 0 a real address
    // to pass on.
    items.emplace_back(static_cast<size_t>(s) + 1, 0);
    ok = ok && (s == 0 || std::fread(items.back().data(), 1, static_cast<size_t>(s), f) == static_cast<size_t>(s));
  }
  EXPECT_TRUE(ok);
  undo_disable(m);
  // For a text record the function parses the stream itself from the current position, so nothing
  // may move the stream between the header and this call.
  if (ok && n < 0) {
    reinterpret_cast<text_reader_fn>(static_cast<uintptr_t>(fn))(f);
  } else if (ok) {
    // The pointers are gathered once all items are read. They point into the buffers of items,
    // which therefore has to outlive the call below.
    std::vector<const void*> ptrs;
    for (auto& it : items) ptrs.push_back(it.data());
    reinterpret_cast<replay_fn>(static_cast<uintptr_t>(fn))(ptrs.data());
  }
  undo_enable(m);
  // Reading left the stream inside the log. Going back to its end makes writing from here add
  // records instead of overwriting old ones.
  std::fseek(f, 0, SEEK_END);
  return prev;
}

// The record is not taken off the log here. To step further back, a case passes replay a position
// it kept or the one an earlier replay returned.
int32_t replay_last() { return replay(undo_last_record()); }

// Walks the linked list of marks to its tail, which the cases take as the newest mark; null when
// there are none. The manager itself must exist, since it is dereferenced unchecked.
const undo_mark* last_mark() {
  const undo_mark* k = undo_manager()->marks;
  while (k && k->next) k = k->next;
  return k;
}

// In the cases below b is 1 after an undone creation, 0 after an undone deletion and 2 after an
// undone change, where text1 tells what changed. The ASSERT leaves only this helper, so the
// calling case goes on after a missing mark.
void expect_mark(const char* name, int a, int b, const char* text1) {
  const undo_mark* k = last_mark();
  ASSERT_NE(k, nullptr);
  EXPECT_STREQ(k->name, name);
  EXPECT_EQ(k->a, a);
  EXPECT_EQ(k->b, b);
  EXPECT_STREQ(k->text1, text1);
}

// The writers print to a FILE*, so their output goes through an unnamed temporary file that
// disappears when it is closed.
template <class Writer>
std::string text_of(Writer write) {
  FILE* f = std::tmpfile();
  if (!f) return "";
  write(f);
  std::string s;
  std::rewind(f);
  // ch is an int so that EOF stays distinct from every byte value; the cast to char comes only
  // after the test.
  for (int ch; (ch = std::fgetc(f)) != EOF;) s += static_cast<char>(ch);
  std::fclose(f);
  return s;
}

// Comparing this text from before an edit and after its replay checks everything the writer prints
// at once, the names of the end points included.
std::string curve_text(int id) {
  return text_of([&](FILE* f) { write_curve(pj_curve(id), f, 1, 182); });
}

std::string density_text(int i) {
  return text_of([&](FILE* f) { write_density_poly(i, f, 182); });
}

// Joins the points, given as x y z triples, in their order. Nine floats make n = 3 and the segment
// list 0 1 1 2, so two segments; a single point would make none.
int chain_curve(const char* name, const std::vector<float>& pts, int family = 0) {
  int n = static_cast<int>(pts.size() / 3);
  std::vector<int> e;
  for (int i = 0; i + 1 < n; ++i) {
    e.push_back(i);
    e.push_back(i + 1);
  }
  return define_mesh_curve(name, family, n, n - 1, pts.data(), e.data(), 0);
}

// The bits of k pick the corner of the unit cube: k = 5 is binary 101 and gives (1, 0, 1). size
// does not scale the cube, it is only passed on to the polyhedron.
int cube_poly(float size, const char* name) {
  std::vector<float> pts;
  for (int k = 0; k < 8; ++k) {
    pts.push_back(float(k & 1));
    pts.push_back(float((k >> 1) & 1));
    pts.push_back(float((k >> 2) & 1));
  }
  // The points are handed over in a proj_malloc block that is not freed here after the call, while
  // dir is a plain local array.
  auto* owned = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
  std::memcpy(owned, pts.data(), sizeof(float) * pts.size());
  float dir[3] = {0, 0, 1};
  return pj_new_density_poly(8, owned, size, name, -1, 2.0f, 1.5f, 3.0f, dir);
}

// Runs the case with the undo log open in a private directory and ends the child process with
// the case's verdict.
template <class Body>
[[noreturn]] void with_undo_log(Body body) {
  std::string pattern = testing::TempDir() + "gb_undo_XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
  // own terminating zero.
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  bool made = mkdtemp(dir.data()) != nullptr;
  EXPECT_TRUE(made);
  if (made) {
    undo_open_logs(dir.data(), 1);
    undo_manager_init();
    EXPECT_NE(undo_data(), nullptr);
    // The body is a callable of its own, so a failing ASSERT returns from the body alone and the
    // cleanup and the reporting below still run.
    if (undo_data()) body();
    pj_delete_model(0);
    clear_family_table();
    // rmdir refuses a directory that still holds entries, so this also checks that the case left
    // no file behind.
    EXPECT_EQ(rmdir(dir.data()), 0);  // the logs were unlinked when opened
  }
  // The child's failures reach the parent only through its error stream.
  if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
    for (int i = 0; i < info->result()->total_part_count(); ++i) {
      const testing::TestPartResult& r = info->result()->GetTestPartResult(i);
      if (r.failed()) std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
    }
  std::fflush(nullptr);
  // std::exit does not unwind the stack, so the fixture's TearDown never runs in the child; the
  // model and the family table are cleared above instead. The exit code is what UNDO_CASE tests in
  // the parent.
  std::exit(testing::Test::HasFailure() ? 1 : 0);
}

class ModelUndo : public FreshModelTest {
 protected:
  void SetUp() override {
    // In this style the child runs the test program anew up to the EXPECT_EXIT instead of going on
    // from a plain fork. The flag is read when the death test starts, so it must be set before the
    // test body. The parent never opens the log, which the cases without a manager depend on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FreshModelTest::SetUp();
  }
};

// The macro is variadic because the preprocessor splits arguments at commas that only braces
// enclose, and the bodies are full of them. __VA_ARGS__ puts the block together again as the body
// of the lambda.
#define UNDO_CASE(...) EXPECT_EXIT(with_undo_log([&] __VA_ARGS__), testing::ExitedWithCode(0), "")

// pj_n_curves counts slots and not living curves, so it still answers 2 after b is gone. The name
// must leave the index as well, or a lookup would lead to an empty slot.
TEST_F(ModelUndo, ReplayingACurveCreationRemovesIt) {
  UNDO_CASE({
    int a = chain_curve("a", {0, 0, 0, 1, 0, 0});
    int b = chain_curve("b", {0, 1, 0, 1, 1, 0});
    ASSERT_EQ(b, a + 1);
    replay_last();
    EXPECT_EQ(pj_curve(b), nullptr);
    EXPECT_NE(pj_curve(a), nullptr);
    EXPECT_EQ(pj_n_curves(), 2);  // the slot stays while undo is available
    EXPECT_EQ(pj_curve_index("b"), -1);
    expect_mark("curve", b, 1, "NOT_SET");
  });
}

// The link between a curve and its end points runs both ways: the curve knows the point ids and
// the point heads a list of its curves. Deletion has to empty the point's list and the replay has
// to fill it again, so both sides are checked.
TEST_F(ModelUndo, ReplayingACurveDeletionRestoresItAtItsIdWithItsEnds) {
  UNDO_CASE({
    int wall = family_number("WALL", nullptr, 1);
    int p0 = pj_new_pre_point(std::vector<double>{0, 0, 0}.data(), 0, "P0", -1);
    int p1 = pj_new_pre_point(std::vector<double>{2, 0, 0}.data(), 0, "P1", -1);
    int id = chain_curve("edge", {0, 0, 0, 1, 0.5f, 0, 2, 0, 0}, wall);
    int later = chain_curve("later", {5, 0, 0, 6, 0, 0});
    ASSERT_EQ(pj_set_curve_end(id, 0, p0), 0);
    ASSERT_EQ(pj_set_curve_end(id, 1, p1), 0);
    pj_set_curve_min_size(id, 0.25f);
    pj_set_curve_max_size(id, 0.5f);
    std::string before = curve_text(id);
    ASSERT_NE(before.find("vertex1 P0"), std::string::npos);

    pj_delete_curve(id, 1);
    EXPECT_EQ(pj_curve(id), nullptr);
    EXPECT_EQ(pj_n_curves(), 2);
    EXPECT_EQ(pj_pre_point(p0)->first_curve, nullptr);
    replay_last();
    ASSERT_NE(pj_curve(id), nullptr);
    EXPECT_EQ(curve_text(id), before);
    EXPECT_EQ(pj_curve_end_vertex(id, 0), p0);
    EXPECT_EQ(pj_curve_end_vertex(id, 1), p1);
    EXPECT_EQ(pj_pre_point(p1)->first_curve, pj_curve(id));
    EXPECT_EQ(pj_curve_index("edge"), id);
    EXPECT_NE(pj_curve(later), nullptr);
    expect_mark("curve", id, 0, "NOT_SET");
  });
}

// The intruder is added at the freed id explicitly. The deletion is replayed by its kept position,
// because adding the intruder is an edit too and the last record need not be the deletion any
// more. The curve now in the slot must keep both its identity and its name.
TEST_F(ModelUndo, ACurveDeletionReplayedOntoATakenIdChangesNothing) {
  UNDO_CASE({
    int id = chain_curve("first", {0, 0, 0, 1, 0, 0});
    chain_curve("second", {0, 1, 0, 1, 1, 0});
    pj_delete_curve(id, 0);
    int32_t deletion = undo_last_record();
    auto* other = new mesh_curve(2, 1);
    float pts[6] = {3, 0, 0, 4, 0, 0};
    std::memcpy(other->pnts, pts, sizeof pts);
    other->root.edges[0] = 0;
    other->root.edges[1] = 1;
    mesh_curve_set_box(other);
    ASSERT_EQ(pj_add_curve(other, "intruder", id), id);
    testing::internal::CaptureStdout();
    replay(deletion);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not restore curve: 0"), std::string::npos) << out;
    EXPECT_EQ(pj_curve(id), other);
    EXPECT_STREQ(pj_curve_name(id), "intruder");
  });
}

// Three edits are undone newest first, each replay returning the position of the one before. M
// holds nine scale entries and then the shift, so (1, 2, 0) becomes (3, 1, 0.5). Doubling and
// these shifts are exact in float, which allows the restored points to be compared without a
// tolerance.
TEST_F(ModelUndo, CurveRenameFamilyAndTransformReplayBack) {
  UNDO_CASE({
    int inlet = family_number("INLET", nullptr, 1);
    int outlet = family_number("OUTLET", nullptr, 1);
    int id = chain_curve("c", {0, 0, 0, 1, 0, 0, 1, 2, 0}, inlet);
    auto* c = static_cast<mesh_curve*>(pj_curve(id));
    std::vector<float> points(c->pnts, c->pnts + 3 * c->n_pnts);
    set_curve_name(c, "renamed");
    int32_t rename = undo_last_record();
    pj_set_curve_family(id, outlet);
    int32_t family = undo_last_record();
    const double M[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, -3, 0.5};
    ASSERT_EQ(pj_transform_curve(id, M, 0), 0);
    EXPECT_EQ(c->pnts[3 * 2 + 1], 1.0f);  // 2 * 2 - 3

    EXPECT_EQ(replay_last(), family);
    EXPECT_EQ(std::vector<float>(c->pnts, c->pnts + 3 * c->n_pnts), points);
    expect_mark("curve", id, 2, "transformed");
    EXPECT_EQ(replay(family), rename);
    EXPECT_EQ(pj_curve_family(id), inlet);
    expect_mark("curve", id, 2, "family");
    EXPECT_STREQ(last_mark()->text2, "INLET");
    replay(rename);
    EXPECT_STREQ(pj_curve_name(id), "c");
    EXPECT_EQ(pj_curve_index("c"), id);
    EXPECT_EQ(pj_curve_index("renamed"), -1);
    expect_mark("curve", id, 2, "name");
  });
}

// Closing the chain adds segment 3, counted from 0. Dropping segments 0 and 2 then leaves only the
// middle one. After the replay three segments have six ends, and these must name four different
// points; unmerged they would name six, two kept and four added.
TEST_F(ModelUndo, MeshCurveSegmentEditsReplayBack) {
  UNDO_CASE({
    int id = chain_curve("poly", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0});
    auto* c = static_cast<mesh_curve*>(pj_curve(id));
    ASSERT_EQ(c->n_edges(), 3);
    ASSERT_EQ(pj_mesh_curve_add_edge(id, 3, 0), 0);
    EXPECT_EQ(c->n_edges(), 4);
    replay_last();
    EXPECT_EQ(c->n_edges(), 3);
    EXPECT_STREQ(last_mark()->text1, "\"Modified; segment #3 deleted\"");

    int drop[2] = {0, 2};
    ASSERT_EQ(pj_mesh_curve_delete_edges(id, 2, drop, 1), 0);
    EXPECT_EQ(c->n_edges(), 1);
    replay_last();
    EXPECT_EQ(c->n_edges(), 3);
    EXPECT_STREQ(last_mark()->text1, "\"Modified; 2 segment(s) created\"");
    // The cleanup merged the re-added ends into the kept points: the segments meet again.
    std::vector<int> used(c->root.edges, c->root.edges + 2 * c->n_edges());
    std::sort(used.begin(), used.end());
    EXPECT_EQ(std::unique(used.begin(), used.end()) - used.begin(), 4);
  });
}

// The text to compare is taken after the move was undone, with the height and the dormant flag
// set, so the deletion has to bring back all of these at the original location. Deleting the point
// leaves the curve in place and sets its end vertex to -1.
TEST_F(ModelUndo, PrescribedPointEditsReplayBack) {
  UNDO_CASE({
    double at[3] = {1, 2, 3};
    int p = pj_new_pre_point(at, family_number("TIP", nullptr, 1), "tip", -1);
    int q = pj_new_pre_point(at, 0, "spare", -1);
    replay_last();
    EXPECT_EQ(pj_pre_point(q), nullptr);
    EXPECT_EQ(pj_n_pre_points(), 2);
    expect_mark("point", q, 1, "NOT_SET");

    int id = chain_curve("c", {1, 2, 3, 5, 2, 3});
    ASSERT_EQ(pj_set_curve_end(id, 0, p), 0);
    pj_set_pre_point_height(p, 0.125f);
    pj_pre_point(p)->dormant = 1;
    double moved[3] = {7, 8, 9};
    pj_set_pre_point_location(p, moved);
    replay_last();
    double loc[3];
    (void)pj_pre_point_location(p, loc, 1);
    EXPECT_EQ(loc[0], 1.0);
    EXPECT_EQ(loc[2], 3.0);
    expect_mark("point", p, 2, "transformed");

    std::string before = text_of([&](FILE* f) { write_pre_point(pj_pre_point(p), f, 1, 182); });
    pj_delete_pre_point(p);
    EXPECT_EQ(pj_pre_point(p), nullptr);
    EXPECT_EQ(pj_curve_end_vertex(id, 0), -1);
    replay_last();
    ASSERT_NE(pj_pre_point(p), nullptr);
    EXPECT_EQ(text_of([&](FILE* f) { write_pre_point(pj_pre_point(p), f, 1, 182); }), before);
    EXPECT_EQ(pj_pre_point_index("tip"), p);
    EXPECT_EQ(pj_curve_end_vertex(id, 0), p);
    EXPECT_EQ(pj_pre_point(p)->first_curve, pj_curve(id));
    expect_mark("point", p, 0, "NOT_SET");
  });
}

// The deletion record was made while both curves met at the point, but curve a is gone when it is
// replayed. Only b may be linked again, and its empty next[0] shows that no trace of a is left in
// the list.
TEST_F(ModelUndo, PointDeletionReplayLeavesOutACurveDeletedMeanwhile) {
  UNDO_CASE({
    double at[3] = {0, 0, 0};
    int p = pj_new_pre_point(at, 0, "hub", -1);
    int a = chain_curve("a", {0, 0, 0, 1, 0, 0});
    int b = chain_curve("b", {0, 0, 0, 0, 1, 0});
    ASSERT_EQ(pj_set_curve_end(a, 0, p), 0);
    ASSERT_EQ(pj_set_curve_end(b, 0, p), 0);
    pj_delete_pre_point(p);
    int32_t deletion = undo_last_record();
    pj_delete_curve(a, 0);
    replay(deletion);
    ASSERT_NE(pj_pre_point(p), nullptr);
    EXPECT_EQ(pj_curve_end_vertex(b, 0), p);
    EXPECT_EQ(pj_pre_point(p)->first_curve, pj_curve(b));
    EXPECT_EQ(pj_curve(b)->next[0], nullptr);
  });
}

// The refusal must come before any change: the name of the old point must not enter the index
// while its id belongs to another point.
TEST_F(ModelUndo, APointDeletionReplayedOntoATakenIdIsRefused) {
  UNDO_CASE({
    double at[3] = {1, 1, 1};
    int p = pj_new_pre_point(at, 0, "old", -1);
    pj_delete_pre_point(p);
    int32_t deletion = undo_last_record();
    ASSERT_EQ(pj_new_pre_point(at, 0, "new", p), p);
    testing::internal::CaptureStdout();
    replay(deletion);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("point exists at given id"), std::string::npos) << out;
    EXPECT_STREQ(pj_pre_point_name(p), "new");
    EXPECT_EQ(pj_pre_point_index("old"), -1);
  });
}

// Suspended recording differs from having no manager. Point b and the curve are the last slots and
// would be trimmed without one, yet they stay here, since records already in the log still refer
// to those ids.
TEST_F(ModelUndo, SuspendedRecordingLogsNothingButKeepsSlots) {
  UNDO_CASE({
    double at[3] = {0, 0, 0};
    (void)pj_new_pre_point(at, 0, "a", -1);
    int b = pj_new_pre_point(at, 0, "b", -1);
    int id = chain_curve("c", {0, 0, 0, 1, 0, 0});
    int32_t before = undo_last_record();
    undo_disable(undo_manager());
    pj_delete_pre_point(b);
    pj_delete_curve(id, 1);
    undo_enable(undo_manager());
    EXPECT_EQ(undo_last_record(), before);
    EXPECT_EQ(pj_n_pre_points(), 2);
    EXPECT_EQ(pj_n_curves(), 1);
  });
}

// A point count of -1 marks an empty slot. The matrix stretches y by 4 and the shift is (2, 0,
// -1), so the corner (1, 1, 1) goes to (3, 4, 0). These steps are exact in float, so the text can
// match to the last digit.
TEST_F(ModelUndo, DensityPolyhedronEditsReplayBack) {
  UNDO_CASE({
    int keep = cube_poly(0.5f, "keep");
    int gone = cube_poly(0.25f, "gone");
    replay_last();
    EXPECT_EQ(pj_density_poly_npnts(gone), -1);
    EXPECT_EQ(pj_n_density_polys(), 2);
    expect_mark("density", gone, 1, "NOT_SET");

    std::string before = density_text(keep);
    float M[9] = {1, 0, 0, 0, 4, 0, 0, 0, 1}, t[3] = {2, 0, -1};
    pj_transform_density_poly(keep, M, t);
    EXPECT_NE(density_text(keep), before);
    replay_last();
    EXPECT_EQ(density_text(keep), before);
    expect_mark("density", keep, 2, "transformed");

    pj_delete_density_poly(keep);
    EXPECT_EQ(pj_density_poly_npnts(keep), -1);
    replay_last();
    EXPECT_EQ(density_text(keep), before);
    EXPECT_EQ(pj_density_poly_index("keep"), keep);
    expect_mark("density", keep, 0, "NOT_SET");
  });
}

// This refusal is reported on the error stream, unlike those for curves and points, which use
// standard output. The capture has to end before the case does, because with_undo_log reports
// failures on the same stream.
TEST_F(ModelUndo, ADensityDeletionReplayedOntoATakenSlotIsRefused) {
  UNDO_CASE({
    int i = cube_poly(0.5f, "first");
    pj_delete_density_poly(i);
    int32_t deletion = undo_last_record();
    auto* owned = static_cast<float*>(proj_malloc(sizeof(float) * 3));
    owned[0] = owned[1] = owned[2] = 9.0f;
    float dir[3] = {1, 0, 0};
    ASSERT_EQ(pj_new_density_poly(1, owned, 1.0f, "squatter", i, 0, 0, 1.0f, dir), i);
    testing::internal::CaptureStderr();
    replay(deletion);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error in recreating the density polygon Id:0"), std::string::npos) << err;
    EXPECT_STREQ(pj_density_poly_name(i), "squatter");
  });
}

// The deleted point lies between two other slots, so its id must stay reserved and the count stays
// at 3. The creation replay before it has already emptied the last slot in the same way.
TEST_F(ModelUndo, MaterialPointDeletionKeepsTheSlotAndReplaysBack) {
  UNDO_CASE({
    float at[3] = {1, 2, 3};
    int fluid = family_number("FLUID", nullptr, 1);
    (void)pj_new_material_point(at, 0, "m0", -1);
    int mid = pj_new_material_point(at, fluid, "m1", -1);
    int last = pj_new_material_point(at, 0, "m2", -1);
    replay_last();
    EXPECT_FALSE(pj_material_point_exists(last));
    EXPECT_EQ(pj_n_material_points(), 3);
    expect_mark("material", last, 1, "NOT_SET");
    pj_delete_material_point(mid);
    EXPECT_EQ(pj_n_material_points(), 3);
    replay_last();
    ASSERT_TRUE(pj_material_point_exists(mid));
    EXPECT_STREQ(pj_material_point_name(mid), "m1");
    EXPECT_EQ(pj_material_point_family(mid), fluid);
    float loc[3];
    pj_material_point_location(mid, loc);
    EXPECT_EQ(loc[1], 2.0f);
    expect_mark("material", mid, 0, "NOT_SET");
  });
}

// These cases run in the test process itself and hold only as long as nothing in that process has
// set up an undo manager.
class NoUndoManager : public FreshModelTest {};

TEST_F(NoUndoManager, NothingIsRecordedAndTrailingSlotsGo) {
  // Everything below depends on this, so the case stops here if a manager exists.
  ASSERT_EQ(undo_data(), nullptr);
  double at[3] = {0, 0, 0};
  float atf[3] = {0, 0, 0};
  (void)pj_new_pre_point(at, 0, "a", -1);
  int p = pj_new_pre_point(at, 0, "b", -1);
  int c0 = chain_curve("c0", {0, 0, 0, 1, 0, 0});
  int c1 = chain_curve("c1", {0, 0, 0, 1, 0, 0});
  (void)pj_new_material_point(atf, 0, "m0", -1);
  int m = pj_new_material_point(atf, 0, "m1", -1);
  int d = cube_poly(1.0f, "d");
  EXPECT_EQ(undo_last_record(), -1);
  EXPECT_EQ(undo_data(), nullptr);  // asking created no manager

  // An id is a slot index, so only slots at the end can go without renumbering the others. The
  // point, the material point and c1 are each the last of their kind, and each count falls from 2
  // to 1.
  pj_delete_pre_point(p);
  EXPECT_EQ(pj_n_pre_points(), 1);
  pj_delete_material_point(m);
  EXPECT_EQ(pj_n_material_points(), 1);
  pj_delete_curve(c1, 1);
  EXPECT_EQ(pj_n_curves(), 1);
  pj_delete_curve(c0, 0);
  EXPECT_EQ(pj_n_curves(), 1);  // without the flag the slot stays
  pj_delete_density_poly(d);
  EXPECT_EQ(pj_n_density_polys(), 1);  // polyhedron slots never shrink
  EXPECT_EQ(undo_last_record(), -1);
}

TEST_F(NoUndoManager, TheTextLogOfACurveDeletionDefinesItAgain) {
  int id = chain_curve("gone", {0, 0, 0, 1, 0, 0, 1, 1, 0});
  const std::string before = curve_text(id);
  std::string text = before;
  // Takes out the 8 characters of the id, so that the reader has to assign one itself. If the text
  // lacked them, find would answer npos and replace would throw.
  text.replace(text.find(" ident 0"), 8, "");
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fputs("return\n", f);
  std::rewind(f);
  // With the flag set and no manager the only slot goes, and the count drops to 0. The curve
  // defined next therefore gets id 0 again, and its text can equal the old one, id included.
  pj_delete_curve(id, 1);
  ASSERT_EQ(pj_n_curves(), 0);
  EXPECT_EQ(curve_text_undo(f), 0);
  std::fclose(f);
  ASSERT_EQ(pj_n_curves(), 1);
  EXPECT_EQ(curve_text(0), before);
  EXPECT_STREQ(pj_curve_name(0), "gone");
  EXPECT_EQ(static_cast<mesh_curve*>(pj_curve(0))->n_edges(), 2);
}

// A coedge holds either the name of its curve or, once linked, a pointer to it with the name
// empty. Deleting the curve turns the pointer back into the name, and the replay finds the coedge
// by that name. The names are in reverse order of the curves, so coedge 1 belongs to curve 0 and a
// match by position would fail.
TEST_F(ModelUndo, ReplayingTheDeletionOfAFaceCurveLinksTheFaceCoedgeAgain) {
  UNDO_CASE({
    const int id = chain_curve("edge", {0, 0, 0, 1, 0, 0});
    const int other = chain_curve("other", {0, 1, 0, 1, 1, 0});
    face_surface* f = proj_make<face_surface>();
    loop_list loops;
    loops.push_back(std::make_unique<loop>());
    for (const char* name : {"other", "edge"}) {
      auto c = std::make_unique<coedge>();
      c->curve_name = name;
      c->lp = loops[0].get();
      loops[0]->coedges.push_back(std::move(c));
    }
    surface_set_loops(f, std::move(loops));
    const int sid = pj_add_surface(f, "face", -1, 0);
    ASSERT_GE(sid, 0);
    pj_link_model_coedges();
    coedge* c = f->loops[0]->coedges[1].get();
    ASSERT_EQ(c->curve, pj_curve(id));

    pj_delete_curve(id, 1);
    EXPECT_EQ(c->curve, nullptr);
    EXPECT_EQ(c->curve_name, "edge");
    replay_last();
    ASSERT_NE(pj_curve(id), nullptr);
    EXPECT_EQ(c->curve, pj_curve(id));
    EXPECT_EQ(pj_curve(id)->coedges, c);
    EXPECT_TRUE(c->curve_name.empty());
    EXPECT_EQ(pj_curve(other)->coedges, f->loops[0]->coedges[0].get());
    expect_mark("curve", id, 0, "NOT_SET");
  });
}

// Deleting the body logs four records. Going back from the newest restores the material point
// first and the body last, so the parts exist before what refers to them. The spare shell occupies
// index 0, which shows that sh returns to its own index, and the face must count one lump again,
// not two.
TEST_F(ModelUndo, ReplayingABodyDeletionRestoresItsPointShellsAndLumpsAtTheirIndices) {
  UNDO_CASE({
    const int wall = family_number("WALL", nullptr, 1);
    const int fluid = family_number("FLUID", nullptr, 1);
    (void)chain_curve("edge", {0, 0, 0, 1, 0, 0});
    face_surface* f = proj_make<face_surface>();
    ASSERT_EQ(pj_add_surface(f, "face", -1, 0), 0);
    const float at[3] = {0.5f, 0.5f, 0.5f};
    const int point = pj_new_material_point(at, fluid, "FLUID", -1);
    ASSERT_GE(point, 0);
    const int ids[1] = {0};
    const int orient[1] = {1};
    const int spare = pj_new_shell(0, nullptr, nullptr, "spare", wall);
    const int sh = pj_new_shell(1, ids, orient, "sh", wall);
    const int lump = pj_new_lump(1, &sh, "L", wall);
    const int body = pj_new_body(1, &lump, 0, nullptr, "B", fluid, point);
    pj_body_set_nlayers(body, 3);
    ASSERT_EQ(pj_surface(0)->n_lumps, 1);

    pj_delete_body(body);
    EXPECT_EQ(pj_body(body), nullptr);
    EXPECT_EQ(pj_lump(lump), nullptr);
    EXPECT_EQ(pj_shell(sh), nullptr);
    EXPECT_FALSE(pj_material_point_exists(point));
    // The point's record was pushed last; the body's first.
    int32_t pos = undo_last_record();
    for (int k = 0; k < 4 && pos >= 0; ++k) pos = replay(pos);
    ASSERT_NE(pj_body(body), nullptr);
    EXPECT_EQ(pj_body(body)->name, "B");
    EXPECT_EQ(pj_body_nlayers(body), 3);
    EXPECT_EQ(pj_body_get_matlpoint(body), point);
    ASSERT_NE(pj_lump(lump), nullptr);
    EXPECT_EQ(pj_lump(lump)->shells, std::vector<int>{sh});
    ASSERT_NE(pj_shell(sh), nullptr);
    EXPECT_EQ(pj_shell(sh)->orientations, std::vector<int>{1});
    EXPECT_NE(pj_shell(spare), nullptr);
    EXPECT_EQ(pj_surface(0)->n_lumps, 1);
    expect_mark("body", body, 0, "NOT_SET");
  });
}

TEST_F(ModelUndo, RemovedTrianglesComeBackOnUndoWhenSaved) {
  UNDO_CASE({
    set_triangulation_tolerance(0.001f, 1);  // the saved definition is read back as model text
    for (int save = 0; save < 2; ++save) {
      // Both arrays are proj_malloc blocks that are not freed here once the surface is made. They
      // describe a unit square cut into two triangles along its diagonal.
      float* p = static_cast<float*>(proj_malloc(sizeof(float) * 12));
      const float pts[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
      std::memcpy(p, pts, sizeof pts);
      int* t = static_cast<int*>(proj_malloc(sizeof(int) * 6));
      const int tris[6] = {0, 1, 2, 0, 2, 3};
      std::memcpy(t, tris, sizeof tris);
      unstruct_surface* made[1];
      ASSERT_EQ(make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1), 1);
      const int id = pj_add_surface(made[0], save ? "saved" : "unsaved", -1, 0);
      // Taken after the surface was added, so that a record of the addition is not mistaken for
      // one of the removal.
      const int32_t before = undo_last_record();
      const int drop[1] = {0};
      pj_remove_surface_triangles(id, 1, drop, save);
      int n = 0;
      (void)pj_surface_triangle_arrays(id, &n, nullptr, nullptr, nullptr);
      EXPECT_EQ(n, 1);
      if (!save) {
        EXPECT_EQ(undo_last_record(), before);
        // There is nothing to replay in this pass: replay_last would take a record older than the
        // removal.
        continue;
      }
      ASSERT_NE(undo_last_record(), before);
      replay_last();
      (void)pj_surface_triangle_arrays(id, &n, nullptr, nullptr, nullptr);
      EXPECT_EQ(n, 2);
      EXPECT_STREQ(pj_surface_name(id), "saved");
    }
  });
}

// The matrix is the identity, so this is a pure shift by (1, 2, 3). The face has no loops at all,
// yet the move is recorded, and the mark names the loop kind with the id of the surface.
TEST_F(ModelUndo, MovingAFaceSurfaceRecordsTheMoveForItsLoops) {
  UNDO_CASE({
    face_surface* f = proj_make<face_surface>();
    const int id = pj_add_surface(f, "face", -1, 0);
    ASSERT_GE(id, 0);
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {1, 2, 3};
    const int32_t before = undo_last_record();
    pj_transform_surface(id, m, t, 0);
    ASSERT_NE(undo_last_record(), before);
    replay_last();
    expect_mark("loop", id, 2, "transformed");
  });
}

}  // namespace
}  // namespace gridbrick
