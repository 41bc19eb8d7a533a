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
    // The command line for a busy machine, to hand to benchmark::Initialize:
    // every benchmark runs `repetitions` times, its runs spread in random
    // order over the whole run (Google Benchmark's random interleaving), so a
    // subject and its reference meet the machine's load alike and the table
    // takes the median of each one's runs. Run one after the other, a burst of
    // load that met one side alone moved its ratio past its target (a ratio of
    // 2.48 beside 1.65 and 1.34 in the two runs before and after). Options on
    // the command line come after these and win.
    static std::vector<char*> busyMachineArgs(int& argc, char** argv, int repetitions = 9) {
        static std::string repeat;
        repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
        static char interleave[] = "--benchmark_enable_random_interleaving=true";
        static char minTime[] = "--benchmark_min_time=0.1";
        std::vector<char*> args{argv[0], repeat.data(), interleave, minTime};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        argc = int(args.size()) - 1;
        return args;
    }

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
