// The interface to an outside CAD system through which reference surfaces and curves would ask
// for their geometry. No CAD system is attached to this program: every entry of the table answers
// as cad_interface_unavailable does.
#pragma once

namespace gridbrick {

// Prints "should not be called" and answers 0.
[[nodiscard]] int cad_interface_unavailable();
// Prints "should not be called" and answers -1.
double cad_polygon_length(unsigned object, int direction);

// The operations the reference kinds ask of the outside object named by an unsigned id.
struct cad_interface {
  int (*triangulate)(unsigned object, int* n_points, float** points, int* n_triangles, int** triangles);
  int (*parameter_limits)(unsigned object, double range[4]);
  int (*is_closed)(unsigned object, int closed[2]);
  int (*evaluate)(unsigned object, const double uv[2], double point[3]);
  int (*project)(unsigned object, const double point[3], double nearest[3], double uv[2]);
  int (*box)(unsigned object, double min[3], double max[3]);
  double (*polygon_length)(unsigned object, int direction);
};

// The table in use: all entries answer "should not be called".
const cad_interface& current_cad_interface();

}  // namespace gridbrick
