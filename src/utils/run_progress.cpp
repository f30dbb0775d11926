// The progress lines and the host's stop requests of one run.
#include "utils/run_progress.h"

#include "utils/interrupt.h"
#include "utils/params.h"

namespace gridbrick {

void run_progress::report(int step, const char* text, int cap) const {
  if (lines) lines->report_progress(step, text, cap);
}

void run_progress::begin_checks() const {
  if (host) (void)InterruptInit(host);
}

void run_progress::end_checks() const {
  if (host) InterruptFinish(host);
}

bool run_progress::interrupted(int done, int total, const char* text) const {
  return host && InterruptCheck(host, done, total, text, nullptr, 0) != 0;
}

}  // namespace gridbrick
