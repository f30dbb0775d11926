// Interrupt hooks through which long loops ask a host whether to stop, and the interrupt protocol
// spoken to a Tcl interpreter ("interrupt init", "interrupt check ...", "interrupt finish", ...).
// Texts reach the interpreter as separate words of one command, never pasted into a script.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

// The interpreter of the interrupt hooks, set by the host embedding entry.
extern Tcl_Interp* host_interp;

// The host holder: an empty singleton whose destruction clears host_interp.
struct host_holder {
  host_holder() = default;
  ~host_holder();
  host_holder(const host_holder&) = delete;
  host_holder& operator=(const host_holder&) = delete;
};
extern host_holder* the_host_holder;

// The hooks of the loops that have no run at hand (a run asks through its run_progress); without
// host_interp they do nothing and the check answers 0.
void host_interrupt_init(host_holder* holder);
[[nodiscard]] int host_interrupt_check(host_holder* holder, int done, int total, const char* text);
void host_interrupt_finish(host_holder* holder);

// The protocol. A null interpreter means message_interp; with none left, or while more than one
// worker runs, an operation does nothing (answering 1 for InterruptInit, 0 for the checks).
[[nodiscard]] int InterruptInit(Tcl_Interp* interp);
void InterruptInitTitled(Tcl_Interp* interp, const char* title, const char* text, int n);
void InterruptBegin(Tcl_Interp* interp, const char* title, const char* text, double fraction);
[[nodiscard]] int InterruptCheck(Tcl_Interp* interp, int done, int total, const char* text, const char* extra,
                   double seconds);
[[nodiscard]] int InterruptCheckProgress(Tcl_Interp* interp, const char* progress_text);
[[nodiscard]] int InterruptUpdate(Tcl_Interp* interp, double fraction, const char* text);
void InterruptFinish(Tcl_Interp* interp);
void InterruptUnset(Tcl_Interp* interp);
// InterruptCheck on message_interp with total 100, the formatted text (at most 200 characters)
// and a throttle of 0.2 seconds.
int InterruptCheckf(int done, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Forgets the remembered done/total counts, the throttle time and the progress phase.
void interrupt_reset_memory();

}  // namespace gridbrick
