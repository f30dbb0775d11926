// The process-wide current unstructured mesh.
#include "utils/current_mesh.h"

namespace gridbrick {

unstruct_mesh* current_uns_mesh = nullptr;

}  // namespace gridbrick
