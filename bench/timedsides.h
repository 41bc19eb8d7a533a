#pragma once
// Times a subject against its bare reference for benchmarks that run outside
// Google Benchmark: both sides alternate in the same run, each at least five
// times, and the ratio of their medians is printed in the ratio reporter's
// form "ratio <name> <value> (target <t>)". Times are the processor time of
// the process (every thread of it, a worker's too): on cores shared with
// other work, a process waits for its turn a share of the time that changes
// from moment to moment, and the clock on the wall would read that wait.
// Work that waits (a disk's sync, a worker thread's answer) is timed on the
// clock on the wall as well (wallMs), in paired rounds, where a wait for a
// core meets both halves of a round alike; its ratio has a target of its
// own, named "<name>_wall".
#include <malloc.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace TimedSides {
// The C allocator as a steady part of the machine. By default it moves its
// thresholds as blocks come and go (a block over the mmap threshold is
// mapped for itself and faulted in page by page; freeing one raises the
// threshold) and gives the top of its heap back after a large free, so the
// same work costs three times as much right after other work freed a large
// block: the side that runs next pays for the other. Fixed thresholds end
// that; each side then pays for its own allocations only. Call first in main().
inline void steadyAllocator() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Keeps this thread, and the threads it starts from now on (child processes
// too), to the first core it may run on. For a subject that works on a worker
// thread against a reference on the calling thread: given two cores, each
// thread can keep to a core of its own for seconds, and on a busy machine one
// core runs the same work up to half again slower than the other (another
// load on it or on its sibling), so the ratio would read which core each side
// got. Call first in main(), before any thread is started.
inline void keepToOneCore() {
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &own)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The clock on the wall, for work that is another process's (or that waits).
inline double wallMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double msOf(const std::function<void()>& run, double (*clock)() = processCpuMs) {
    const double before = clock();
    run();
    return clock() - before;
}

struct Medians {
    double reference = 0;  // ms
    double subject = 0;    // ms
    int runs = 0;
};

// Runs reference and subject in turn, `runs` times each (at least five).
inline Medians alternate(int runs, const std::function<void()>& reference, const std::function<void()>& subject) {
    runs = std::max(runs, 5);
    std::vector<double> refs, subs;
    for (int i = 0; i < runs; ++i) {
        refs.push_back(msOf(reference));
        subs.push_back(msOf(subject));
    }
    return {median(refs), median(subs), runs};
}

// For a busy machine: many short rounds, each timing a batch of the
// reference and then a batch of the subject back to back (which one goes
// first alternates), so both meet the machine in the same state. The ratio
// is the median of the rounds' own ratios: load that comes and goes moves
// both halves of a round alike, and a burst that hits one half of a few
// rounds moves their ratios, not the median. A batch holds as many calls as
// fill about `batchMs` of the reference (one call at least), and follows an
// untimed call of its own side: it does not pay for what the other side left
// behind (memory it freed and the allocator gave back to the system, caches
// it filled). `reference` and `subject` are the sides' medians per call.
struct Paired {
    double reference = 0;  // ms per call
    double subject = 0;    // ms per call
    double ratio = 0;      // median of the rounds' subject / reference
    int rounds = 0;
    int calls = 0;         // per batch
};

// `clock` is the process's processor time unless a side's work lies in
// another process (wallMs).
inline Paired paired(int rounds, const std::function<void()>& reference, const std::function<void()>& subject,
                     double batchMs = 2, double (*clock)() = processCpuMs) {
    rounds = std::max(rounds, 5);
    reference();  // warm both once
    subject();
    const double one = std::max(msOf(reference, clock), 1e-4);
    const int calls = std::max(1, int(batchMs / one));
    auto batch = [calls, clock](const std::function<void()>& run) {
        run();
        return msOf(
                   [&] {
                       for (int i = 0; i < calls; ++i)
                           run();
                   },
                   clock) /
               calls;
    };
    std::vector<double> refs, subs, ratios;
    for (int i = 0; i < rounds; ++i) {
        double r = 0, s = 0;
        if (i % 2 == 0) {
            r = batch(reference);
            s = batch(subject);
        } else {
            s = batch(subject);
            r = batch(reference);
        }
        refs.push_back(r);
        subs.push_back(s);
        ratios.push_back(s / std::max(r, 1e-9));
    }
    return {median(refs), median(subs), median(ratios), rounds, calls};
}

// The second-worst of several processes' ratios (lower is better): what a
// median of them hides when one more process went wrong.
inline double secondWorst(std::vector<double> v) {
    if (v.size() < 2)
        return v.empty() ? 0 : v.front();
    std::sort(v.begin(), v.end());
    return v[v.size() - 2];
}

inline void printRatio(const char* name, double ratio, double target) {
    std::printf("ratio %s %.3f (target %g)\n", name, ratio, target);
}

inline void printRatio(const char* name, double subject, double reference, double target) {
    if (reference > 0)
        std::printf("ratio %s %.3f (target %g)\n", name, subject / reference, target);
}
}  // namespace TimedSides
