// Whether a waiting thread may spin. Watching a socket or a clock saves the tens of microseconds that
// waking a sleeping thread on another CPU costs, but only where a CPU is free: on a busy machine a spinning
// thread takes the time of the very thread it waits for, and everything gets slower.
#pragma once

namespace ce {

// True when the runnable threads of the machine (the kernel's count in /proc/loadavg, sampled every few
// milliseconds) are no more than the CPUs this process may run on. BOARDSIM_SPIN=always or never
// overrides it, for measuring both sides.
bool spinPays();

}  // namespace ce
