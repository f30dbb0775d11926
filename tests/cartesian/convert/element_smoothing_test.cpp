// The hexahedral smoothing step of the modes: the vertex-wise smoother on the current mesh.
#include "cartesian/convert/element_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cartesian/cart_mesh.h"
#include "models/hex_block.h"
#include "quality/hexa_quality.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

std::string g_smoothing_log;
int capture_smoothing(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_smoothing_log += buf;
  return n;
}

double worst_ratio(std_mesh& m) {
  double worst = 1.0;
  (void)m.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        vec3 p[8];
        for (int c = 0; c < 8; ++c) p[c] = e->vert(c)->position();
        double& w = *static_cast<double*>(u);
        w = std::min(w, hexa_jacobian_ratio(p));
      },
      &worst);
  return worst;
}

TEST(ElementSmoothing, TheAngleSmootherRaisesTheWorstHexahedronOfTheCurrentMesh) {
  bench_models::hex_block b(4, 0, false);
  // One inner vertex pushed towards a corner makes the worst hexahedra; the vertex-wise smoother
  // moves the vertices the earlier passes marked.
  base_vertex* v = b.at(2, 2, 2);
  v->set_position(vec3(2.35, 2.3, 2.25));
  v->set_mark(1);
  const double before = worst_ratio(b.mesh);
  unstruct_mesh* saved = current_uns_mesh;
  current_uns_mesh = &b.mesh;
  const printer_fn saved_printer = message_print_fn;
  message_print_fn = &capture_smoothing;
  g_smoothing_log.clear();
  CartMesh cart;
  EXPECT_EQ(smooth_hexas_by_angle(cart), 0);
  message_print_fn = saved_printer;
  current_uns_mesh = saved;
  remove_mesh_queues(&b.mesh);
  EXPECT_NE(g_smoothing_log.find("smoothing hexas by unstruct angle smoother...\n"), std::string::npos);
  EXPECT_GT(worst_ratio(b.mesh), before);
  // The block's outer vertices are fixed.
  EXPECT_EQ(b.at(0, 0, 0)->position().pt[0], 0.0);
  EXPECT_EQ(b.at(4, 4, 4)->position().pt[2], 4.0);
}

}  // namespace
}  // namespace gridbrick
