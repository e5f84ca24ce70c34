// Whether a waiting thread may spin. Watching a socket or a clock saves the tens of microseconds that
// waking a sleeping thread on another CPU costs, but only where a CPU is free: on a busy machine a spinning
// thread takes the time of the very thread it waits for, and everything gets slower.
#pragma once

namespace ce {

// True when the calling thread finds its CPUs free: it may run on more than one, and over its last few
// milliseconds it hardly waited for one (the kernel's run delay of the thread, /proc/thread-self/schedstat).
// A machine busy elsewhere does not count against CPUs that are free for this process. BOARDSIM_SPIN=always
// or never overrides it, for measuring both sides.
bool spinPays();

}  // namespace ce
