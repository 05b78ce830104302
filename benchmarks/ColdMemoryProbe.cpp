// What memory costs a block that finds it cold, on the machine this runs on: a working set is
// touched once per block, either right after the previous touch (back to back, as a benchmark
// runs) or after waiting for the block's time on the wall clock (paced, as an audio interface
// calls a plug-in, while the rest of the machine runs in between). Three ways of touching:
//   - streaming: reading every cache line of a buffer in order, as a kernel sweeps a block;
//   - pages: one line in each of a number of pages, which costs a page walk when the page's
//     translation has left the TLBs as well;
//   - chasing: lines in an order the prefetchers cannot guess, each load waiting for the last.
// Prints the median time per block and per line (or page) for each.
//
// usage: OrvaneColdMemoryProbe [block ms (default 10.667)] [blocks per case (default 300)]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr size_t lineFloats = 64 / sizeof (float);
constexpr size_t pageFloats = 4096 / sizeof (float);

volatile float sink = 0.0f;

float stream (const float* data, size_t bytes) noexcept
{
    float sum = 0.0f;
    for (size_t i = 0; i < bytes / sizeof (float); i += lineFloats)
        sum += data[i];
    return sum;
}

float touchPages (const float* data, size_t pages) noexcept
{
    float sum = 0.0f;
    for (size_t i = 0; i < pages; ++i)
        sum += data[i * pageFloats];
    return sum;
}

float chase (const size_t* next, size_t start, size_t steps) noexcept
{
    size_t i = start;
    for (size_t k = 0; k < steps; ++k)
        i = next[i];
    return (float) i;
}

struct Case
{
    const char* name;
    enum Kind { streaming, pages, chasing } kind;
    size_t amount; // bytes, pages or lines
};
} // namespace

int main (int argc, char** argv)
{
    const double blockMs = argc > 1 ? std::atof (argv[1]) : 10.667;
    const int blocks = argc > 2 ? std::atoi (argv[2]) : 300;
    if (! (blockMs > 0.0) || blocks < 1)
    {
        std::fprintf (stderr, "usage: %s [block ms] [blocks per case]\n", argv[0]);
        return 2;
    }

    // Each case has memory of its own, so that none finds what the one before it left warm.
    const Case cases[] = {
        { "streaming 16 KiB", Case::streaming, 16 << 10 },   { "streaming 64 KiB", Case::streaming, 64 << 10 },
        { "streaming 256 KiB", Case::streaming, 256 << 10 }, { "streaming 1 MiB", Case::streaming, 1 << 20 },
        { "pages 16", Case::pages, 16 },                     { "pages 64", Case::pages, 64 },
        { "pages 256", Case::pages, 256 },                   { "chasing 256 lines", Case::chasing, 256 },
        { "chasing 1024 lines", Case::chasing, 1024 },
    };
    const size_t regionFloats = (4 << 20) / sizeof (float);
    std::vector<float> memory (std::size (cases) * regionFloats, 1.0f);

    constexpr size_t chaseLines = 4096;
    std::vector<size_t> order (chaseLines);
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::shuffle (order.begin(), order.end(), std::mt19937 (1));

    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (blockMs));
    std::printf ("%-20s %-13s %12s %14s\n", "touch", "blocks", "median us", "ns per unit");
    for (size_t c = 0; c < std::size (cases); ++c)
    {
        const auto& probe = cases[c];
        const float* region = memory.data() + c * regionFloats;
        std::vector<size_t> next (chaseLines * lineFloats);
        for (size_t k = 0; k < chaseLines; ++k)
            next[order[k] * lineFloats] = order[(k + 1) % chaseLines] * lineFloats;

        for (const bool paced : { false, true })
        {
            std::vector<double> micros;
            auto blockStart = Clock::now();
            for (int b = 0; b < blocks; ++b)
            {
                if (paced)
                {
                    std::this_thread::sleep_until (blockStart);
                    blockStart = std::max (blockStart + period, Clock::now());
                }
                const auto start = Clock::now();
                switch (probe.kind)
                {
                    case Case::streaming: sink = stream (region, probe.amount); break;
                    case Case::pages: sink = touchPages (region, probe.amount); break;
                    case Case::chasing: sink = chase (next.data(), order[0] * lineFloats, probe.amount); break;
                }
                micros.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
            }
            std::sort (micros.begin(), micros.end());
            const double median = micros[micros.size() / 2];
            const double units = probe.kind == Case::streaming ? (double) probe.amount / 64.0 : (double) probe.amount;
            std::printf ("%-20s %-13s %12.2f %9.1f per %s\n", probe.name, paced ? "paced" : "back to back", median,
                         1000.0 * median / units, probe.kind == Case::pages ? "page" : "line");
        }
    }
    return 0;
}
