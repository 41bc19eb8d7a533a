#pragma once
// Keeps each benchmark's times per iteration for a benchmark's ratio table;
// with repetitions the table uses their median. The times are those of the
// clock on the wall, or (`processorTime`) the processor time Google
// Benchmark measured: of the benchmark's thread, or of the whole process for
// benchmarks that ask for it (MeasureProcessCPUTime). On cores shared with
// other work the clock on the wall also reads the waits for a core, which
// come and go (three times the processor time at moments on two busy cores).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool processorTime = false) : m_processorTime(processorTime) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred)
                failed.push_back(r.benchmark_name());
            else if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()].push_back(m_processorTime ? r.GetAdjustedCPUTime()
                                                                    : r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // By the benchmark's full name, or by its function name alone (its
    // arguments and options after a "/" left off).
    std::optional<double> median(const std::string& name) const {
        std::vector<double> v;
        for (const auto& [full, runs] : times)
            if (full == name || full.rfind(name + "/", 0) == 0)
                v.insert(v.end(), runs.begin(), runs.end());
        if (v.empty())
            return std::nullopt;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // Prints "ratio <name> <value> (target <t>)" for a subject against its
    // reference, when both ran.
    void printRatio(const char* name, const std::string& subject, const std::string& reference, double target) const {
        const std::optional<double> s = median(subject);
        const std::optional<double> r = median(reference);
        if (s && r && *r > 0)
            std::printf("ratio %s %.3f (target %g)\n", name, *s / *r, target);
    }
    std::map<std::string, std::vector<double>> times;
    std::vector<std::string> failed;  // benchmarks that stopped with an error

private:
    bool m_processorTime = false;
};
