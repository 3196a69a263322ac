// Speed is reported as ratios between contenders that were timed in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace lumvara::bench {

/// The median seconds per call of each contender. They take turns, `callsPerTurn` calls at a time, so that a busy
/// moment of the machine falls on all of them alike. The first round only warms up.
inline std::vector<double> timeInTurns(const std::vector<std::function<void()>>& contenders, int rounds,
                                       int callsPerTurn = 1) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> samples(contenders.size());
    for (int round = 0; round <= rounds; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const auto start = Clock::now();
            for (int call = 0; call < callsPerTurn; ++call)
                contenders[i]();
            if (round > 0)
                samples[i].push_back(std::chrono::duration<double>(Clock::now() - start).count() / callsPerTurn);
        }
    }

    std::vector<double> medians;
    for (std::vector<double>& seconds : samples) {
        std::sort(seconds.begin(), seconds.end());
        medians.push_back(seconds[seconds.size() / 2]);
    }
    return medians;
}

/// Prints one figure, with the goal that it is held against if it has one.
inline void report(const char* what, double value, const char* unit, const char* goal = nullptr) {
    std::printf("%-64s %10.3f %-5s%s%s\n", what, value, unit, goal ? " goal: " : "", goal ? goal : "");
}

} // namespace lumvara::bench
