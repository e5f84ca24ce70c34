// Whether a waiting thread may spin. Watching a socket or a clock saves the tens of microseconds that
// waking a sleeping thread on another CPU costs, but only where a CPU is free: on a busy machine a spinning
// thread takes the time of the very thread it waits for, and everything gets slower.
#pragma once

namespace ce {

// True when the calling thread finds its CPUs free: it may run on more than one, and either the machine has
// a CPU for every runnable thread (/proc/loadavg) or, over its last 20 ms, this thread waited for one less
// than a quarter of the time (its run delay, /proc/thread-self/schedstat), so that a machine busy elsewhere
// does not count against CPUs that are free for this process. Sampled every 20 ms per thread.
// BOARDSIM_SPIN=always or never overrides it, for measuring both sides.
bool spinPays();

}  // namespace ce
