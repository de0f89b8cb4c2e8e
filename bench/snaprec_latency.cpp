// The spread of a single SNAPREC call: a million true scans through the host
// stand-in, each timed on its own with the steady clock.
//
//   snaprec_latency [columns [scans]]     (defaults 100 and 1,000,000)
//
// Prints the median, the 99.9th percentile and the maximum in nanoseconds, one
// "name value" pair a line.
#include "rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

uint32_t argument(int argc, char** argv, int i, uint32_t fallback) {
    if (argc <= i) {
        return fallback;
    }
    return static_cast<uint32_t>(std::stoul(argv[i]));
}

// The value below which `fraction` of the sorted samples lie (nearest rank).
uint64_t percentile(const std::vector<uint64_t>& sorted, double fraction) {
    const auto rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()));
    return sorted[std::min(rank, sorted.size() - 1)];
}

int run(uint32_t columns, uint32_t scans) {
    using clock = std::chrono::steady_clock;
    snaprec_bench::ScratchDir dir;
    auto host = snaprec_bench::make_host();
    snaprec_bench::InstalledModule module(*host, columns);
    tlmhost::Rung& rung = module.rung();

    for (uint32_t i = 0; i < 10000; ++i) { // warm the caches and the stream
        rung.scan(true);
    }
    std::vector<uint64_t> samples(scans); // allocated before the timed loop
    for (uint32_t i = 0; i < scans; ++i) {
        const clock::time_point start = clock::now();
        rung.scan(true);
        const clock::time_point end = clock::now();
        samples[i] = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    if (module.errcode() != 0) {
        std::fprintf(stderr, "snaprec_latency: ErrCode: %d\n", module.errcode());
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("columns %u\nscans %u\n", columns, scans);
    std::printf("median_ns %llu\n", static_cast<unsigned long long>(percentile(samples, 0.5)));
    std::printf("p999_ns %llu\n", static_cast<unsigned long long>(percentile(samples, 0.999)));
    std::printf("max_ns %llu\n", static_cast<unsigned long long>(samples.back()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const uint32_t columns = argument(argc, argv, 1, 100);
        const uint32_t scans = argument(argc, argv, 2, 1000000);
        if (scans == 0) {
            std::fprintf(stderr, "snaprec_latency: scans must be at least 1\n");
            return 2;
        }
        return run(columns, scans);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snaprec_latency: %s\n", e.what());
        return 2;
    }
}
