#pragma once
// Times a subject against its bare reference for benchmarks that run outside
// Google Benchmark: both sides alternate in the same run, each at least five
// times, and the ratio of their medians is printed in the ratio reporter's
// form "ratio <name> <value> (target <t>)".
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace TimedSides {
inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double msOf(const std::function<void()>& run) {
    QElapsedTimer t;
    t.start();
    run();
    return t.nsecsElapsed() / 1e6;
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

inline void printRatio(const char* name, double subject, double reference, double target) {
    if (reference > 0)
        std::printf("ratio %s %.3f (target %g)\n", name, subject / reference, target);
}
}  // namespace TimedSides
