// Circumcentre in single precision with the collinearity test and the weights in double.
#include "geometry/circumcenter.h"

#include <cmath>

namespace gridbrick::geometry_kernels {

// Finds the circumcentre as corner A plus multiples of the two edges leaving A, which come from
// the edges' dot products.
int triangle_circumcenter_f(const vec3f tri[3], vec3f centre) {
  float v[3], u[3];
  for (int k = 0; k < 3; ++k) {
    v[k] = tri[1][k] - tri[0][k];
    u[k] = tri[2][k] - tri[0][k];
  }
  double uu = double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2];
  double vv = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
  double f = double(u[0]) * v[0] + double(u[1]) * v[1] + double(u[2]) * v[2];
  double g = uu * vv - f * f;
  // g / (uu * vv) is the squared sine of the angle at A, so angles within about 0.001 radian of 0
  // or 180 degrees fail, as do zero edges.
  if (std::fabs(uu * vv) * 1e-6 >= std::fabs(g)) {
    centre[0] = centre[1] = centre[2] = 0.0f;
    return 1;
  }
  float h = static_cast<float>((vv - f) * uu * 0.5 / g);
  float k = static_cast<float>((uu - f) * vv * 0.5 / g);
  for (int i = 0; i < 3; ++i) centre[i] = tri[0][i] + h * v[i] + k * u[i];
  return 0;
}

}  // namespace gridbrick::geometry_kernels
