// A small benchmark harness: QueryPerformanceCounter, repeated runs, the median, and
// ratios against a baseline measured in the same run (these machines are noisy).
#pragma once

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench
{
inline double NowNs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1e9 / double(frequency.QuadPart);
}

// Median over `runs` of the time per iteration of `body(iterations)`, in nanoseconds.
inline double PerOp(const std::function<void(int)>& body, int iterations, int runs = 7)
{
    body(std::max(1, iterations / 10));  // warm up
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r)
    {
        double start = NowNs();
        body(iterations);
        samples.push_back((NowNs() - start) / iterations);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The same per call, with `threads` threads each running `body(iterations)` at once;
// the figure is wall time divided by one thread's iterations (the cost each caller sees).
inline double PerOpThreads(const std::function<void(int)>& body, int iterations, int threads, int runs = 5)
{
    return PerOp(
        [&](int n) {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&] { body(n); });
            for (auto& th : pool)
                th.join();
        },
        iterations, runs);
}

// Median of `runs` values returned by `sample()` (for timings that exclude a part of the run).
inline double Median(const std::function<double()>& sample, int runs = 7)
{
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r)
        samples.push_back(sample());
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Wall time per call of `threads` threads each making `n` calls of `body`, in ns.
inline double TimedThreads(const std::function<void(int)>& body, int n, int threads)
{
    std::vector<std::thread> pool;
    double start = NowNs();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] { body(n); });
    for (auto& th : pool)
        th.join();
    return (NowNs() - start) / n;
}

inline void Header(const char* title) { printf("\n== %s\n", title); }

inline void Row(const char* what, double ns, const char* unit = "ns/op")
{
    printf("  %-58s %12.1f %s\n", what, ns, unit);
}

inline void Ratio(const char* what, double value, double baseline, const char* target)
{
    printf("  %-58s %12.2fx   (target %s)\n", what, value / baseline, target);
}

// Keeps a value alive so the optimiser cannot drop the work that made it.
template <class T>
inline void Keep(const T& value)
{
    asm volatile("" : : "g"(&value) : "memory");
}
}
