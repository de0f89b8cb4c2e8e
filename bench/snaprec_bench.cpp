// The cost of one true SNAPREC scan through the host stand-in, next to the
// same host calls made straight through the service entry and to the bare
// work with no service entry at all; and the install with a long list.
#include "rig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace snaprec_bench {
namespace {

void* entry_ptr(uintptr_t result) {
    return reinterpret_cast<void*>(result);
}

// Word i + 1 of a record from the storage the host gave for key i, as the
// module fills it (0 when there is none).
int32_t record_word(const Key& key, const void* value) {
    if (value == nullptr) {
        return 0;
    }
    int32_t word = 0;
    if (key.is_float) {
        std::memcpy(&word, value, sizeof(float));
    } else {
        uint16_t w = 0;
        std::memcpy(&w, value, sizeof w);
        word = w;
    }
    return word;
}

int32_t time_word() {
    return static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
}

void count_records(benchmark::State& state, uint32_t n) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * (n + 1));
}

// One true scan of a rung holding SNAPREC: the module looks up every column
// through the service entry, writes the record in one HlpFwrite and has it
// written out with one HlpFseek of 0 from where the stream stands.
void BM_Snaprec(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    auto host = make_host();
    InstalledModule module(*host, n);
    tlmhost::Rung& rung = module.rung();
    for (auto _ : state) {
        rung.scan(true);
    }
    if (module.errcode() != 0) {
        state.SkipWithError(("ErrCode: " + std::to_string(module.errcode())).c_str());
    }
    count_records(state, n);
}

// Baseline (a): the same service calls made straight through the host's
// service entry, with no module in between: the lookups, the write, and the
// seek that has the record written out.
void BM_DirectEntry(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    auto host = make_host();
    const std::vector<Key> keys = parse_keys(host->table(), column_addresses(n));
    std::vector<int32_t> record(n + 1);
    const auto fp = static_cast<HSTREAM>(
        entry_ptr(tlmhost_service_entry(4u * SLOT_HlpFopen, "direct.bin", "w+b")));
    if (fp == nullptr) {
        state.SkipWithError("HlpFopen failed");
        return;
    }
    const uint32_t count = n + 1;
    uint32_t short_writes = 0;
    for (auto _ : state) {
        record[0] = time_word();
        for (uint32_t i = 0; i < n; ++i) {
            const Key& k = keys[i];
            const void* value =
                entry_ptr(tlmhost_service_entry(4u * SLOT_HlpDtWordPtr, k.file, k.element, k.word));
            record[i + 1] = record_word(k, value);
        }
        const auto written = static_cast<uint32_t>(
            tlmhost_service_entry(4u * SLOT_HlpFwrite, record.data(), 4u, count, fp));
        const auto moved =
            static_cast<int32_t>(tlmhost_service_entry(4u * SLOT_HlpFseek, fp, 0, 1));
        short_writes += written != count || moved != 0 ? 1u : 0u;
    }
    tlmhost_service_entry(4u * SLOT_HlpFclose, fp);
    if (short_writes != 0) {
        state.SkipWithError("HlpFwrite fell short");
    }
    count_records(state, n);
}

// Baseline (b): the bare work, the host's own lookup, one stdio write and the
// seek that writes it out.
void BM_Bare(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    auto host = make_host();
    tlmhost::DataTable& table = host->table();
    const std::vector<Key> keys = parse_keys(table, column_addresses(n));
    std::vector<int32_t> record(n + 1);
    std::FILE* fp = std::fopen("bare.bin", "w+b");
    if (fp == nullptr) {
        state.SkipWithError("fopen failed");
        return;
    }
    const size_t count = n + 1;
    uint32_t short_writes = 0;
    for (auto _ : state) {
        record[0] = time_word();
        for (uint32_t i = 0; i < n; ++i) {
            const Key& k = keys[i];
            record[i + 1] = record_word(k, table.word_ptr(k.file, k.element, k.word));
        }
        const bool written = std::fwrite(record.data(), 4, count, fp) == count;
        short_writes += !written || std::fseek(fp, 0, SEEK_CUR) != 0 ? 1u : 0u;
    }
    std::fclose(fp);
    if (short_writes != 0) {
        state.SkipWithError("fwrite fell short");
    }
    count_records(state, n);
}

// Install: reading and parsing the address list, opening the log (new, or an
// existing one that matches) and measuring the free space.
void run_installs(benchmark::State& state, bool existing_log) {
    const auto n = static_cast<uint32_t>(state.range(0));
    auto host = make_host();
    tlmhost::Module& module = loaded_module();
    write_list(n);
    std::error_code ec;
    fs::remove(kLogFile, ec);
    if (existing_log) {
        module.install(kModulePath, "");
        module.deinstall();
    }
    for (auto _ : state) {
        const ERRCODE result = module.install(kModulePath, "");
        state.PauseTiming();
        module.deinstall();
        host->clear_console();
        if (result != 0) {
            state.SkipWithError(("install failed with " + std::to_string(result)).c_str());
            break;
        }
        if (!existing_log) {
            fs::remove(kLogFile, ec);
        }
        state.ResumeTiming();
    }
}

void BM_InstallNewLog(benchmark::State& state) {
    run_installs(state, false);
}

void BM_InstallExistingLog(benchmark::State& state) {
    run_installs(state, true);
}

// The best of the repetitions, next to Google Benchmark's mean and median: on
// a shared machine it is the figure least disturbed by other work.
double fastest(const std::vector<double>& runs) {
    return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

void columns(benchmark::internal::Benchmark* b) {
    for (int n : {0, 10, 100, 1000}) {
        b->Arg(n);
    }
    b->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_Snaprec)->Name("SNAPREC")->Apply(columns);
BENCHMARK(BM_DirectEntry)->Name("direct_entry")->Apply(columns);
BENCHMARK(BM_Bare)->Name("bare")->Apply(columns);
BENCHMARK(BM_InstallNewLog)
    ->Name("install_new_log")
    ->Arg(static_cast<int>(kMaxColumns))
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_InstallExistingLog)
    ->Name("install_existing_log")
    ->Arg(static_cast<int>(kMaxColumns))
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

} // namespace
} // namespace snaprec_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    snaprec_bench::ScratchDir dir;
    benchmark::AddCustomContext("log_dir", dir.path().string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
