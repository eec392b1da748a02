// Speed ratios measured in alternation: a batch of the baseline and a batch of the subject
// in turn, the order swapped every round, and the median of the rounds' ratios. On a shared
// machine the load that comes and goes then weighs on both sides of a round alike.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "BenchHarness.h"

namespace bench
{
struct Pair
{
    double baselineNs;  // median per call
    double subjectNs;   // median per call
    double ratio;       // median of the rounds' baseline / subject: the subject's relative speed
};

inline Pair Alternate(const std::function<void(int)>& baseline, const std::function<void(int)>& subject,
                      int iterations, int rounds = 15)
{
    baseline(std::max(1, iterations / 10));
    subject(std::max(1, iterations / 10));
    std::vector<double> b, s, r;
    for (int round = 0; round < rounds; ++round)
    {
        double nsBase = 0, nsSubject = 0;
        for (int side = 0; side < 2; ++side)
        {
            bool base = (side == 0) == (round % 2 == 0);
            double start = NowNs();
            (base ? baseline : subject)(iterations);
            (base ? nsBase : nsSubject) = (NowNs() - start) / iterations;
        }
        b.push_back(nsBase);
        s.push_back(nsSubject);
        r.push_back(nsBase / nsSubject);
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return Pair{median(b), median(s), median(r)};
}

// The per-call loop of a body that is one call.
inline std::function<void(int)> Each(const std::function<void()>& call)
{
    return [call](int n) {
        for (int k = 0; k < n; ++k)
            call();
    };
}
}
