// Operating-system services that only the benchmark needs: one fine clock that every process
// reads alike, and what this process holds. Built into the benchmark, never into the shipped
// binaries.
#ifndef DETPROXY_BENCH_PROBE_H
#define DETPROXY_BENCH_PROBE_H

#include <cstdint>

namespace bench {

// The performance counter: the same time base in every process of the machine.
int64_t ClockTicks();
int64_t ClockTicksPerSecond();
// User and kernel time of every thread this process has run, in milliseconds.
double ProcessCpuMs();
// Committed address space of this process: images, mapped views and private memory.
uint64_t ProcessCommittedBytes();

}  // namespace bench

#endif
