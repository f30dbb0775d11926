// The ratio the quality queues store for a shell element, computed without touching the queues.
#pragma once

namespace gridbrick {

class element;

// What update_element_ratio stores for a TRI_3 or QUAD_4 (positions only, safe on workers): a
// caller may rate many shells on workers and hand the values to update_queued_ratio in order.
float shell_ratio_value(element* e);

}  // namespace gridbrick
