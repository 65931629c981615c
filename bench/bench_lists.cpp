// Block-list costs: look-ups in a one-million-entry set (exact hit, miss, hit two labels deep)
// and loading a one-million-line gzip list (time, peak and retained resident memory).
//
// Look-ups cycle through 64K different names so the figures include cache misses rather than
// one hot path through the set.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lists/domain.h"
#include "lists/engine.h"
#include "lists/load.h"

namespace {

constexpr std::size_t kEntries = 1'000'000;
constexpr std::size_t kProbeNames = 1 << 16;

// A plausible blocked name for index i: two or three labels of mixed length.
std::string name_of(std::size_t i) {
    std::mt19937_64 rng(i * 0x9E3779B97F4A7C15ULL + 1);
    static const char* tlds[] = {"com", "net", "org", "xyz", "info", "pe", "es", "io"};
    std::string n;
    const int labels = 1 + static_cast<int>(rng() % 2);
    for (int l = 0; l < labels; ++l) {
        const std::size_t len = 4 + rng() % 12;
        for (std::size_t k = 0; k < len; ++k)
            n += static_cast<char>('a' + rng() % 26);
        n += '.';
    }
    n += std::to_string(i);
    n += '.';
    n += tlds[rng() % 8];
    return n;
}

// Resident memory figures of this process from /proc/self/status, in KiB.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// Resets the peak resident size, so VmHWM then measures only what follows.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct ListFile {
    std::filesystem::path dir;
    std::size_t text_bytes = 0;
    std::size_t gz_bytes = 0;

    ListFile() = default;
    ListFile(ListFile&& other) noexcept
        : dir(std::move(other.dir)), text_bytes(other.text_bytes), gz_bytes(other.gz_bytes) {
        other.dir.clear();  // only the last owner removes the folder
    }
    ~ListFile() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const ListFile& list_file() {
    static const ListFile file = [] {
        ListFile f;
        f.dir = std::filesystem::temp_directory_path() /
                ("ks-bench-lists-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f.dir);
        // Written in small batches: one large allocation here would change how the allocator
        // treats the loads measured below.
        const auto path = f.dir / "explicito.txt.gz";
        gzFile gz = gzopen(path.c_str(), "wb6");
        std::string batch;
        for (std::size_t i = 0; i < kEntries; ++i) {
            batch += name_of(i);
            batch += '\n';
            if (batch.size() > 60000 || i + 1 == kEntries) {
                gzwrite(gz, batch.data(), static_cast<unsigned>(batch.size()));
                f.text_bytes += batch.size();
                batch.clear();
            }
        }
        gzclose(gz);
        f.gz_bytes = std::filesystem::file_size(path);
        return f;
    }();
    return file;
}

void BM_LoadGzipList(benchmark::State& state) {
    const ListFile& file = list_file();
    // Memory is measured once per process, on the first load, before any other large
    // allocation has shaped the heap; repetitions report that same figure.
    struct Memory {
        double entries, peak_extra_mib, retained_mib_per_m, set_bytes_per_entry;
    };
    static const Memory memory = [&] {
        const long before = status_kib("VmRSS");
        reset_peak_rss();
        const ks::DomainSet set = ks::load_list_file(file.dir, "explicito");
        const long peak = status_kib("VmHWM");
        const long after = status_kib("VmRSS");
        const auto entries = static_cast<double>(set.size());
        return Memory{entries, static_cast<double>(peak - before) / 1024.0,
                      static_cast<double>(after - before) / 1024.0 * 1e6 / entries,
                      static_cast<double>(set.memory_bytes()) / entries};
    }();
    state.counters["entries"] = memory.entries;
    state.counters["peak_extra_MiB"] = memory.peak_extra_mib;
    state.counters["retained_MiB_per_M"] = memory.retained_mib_per_m;
    state.counters["set_bytes_per_entry"] = memory.set_bytes_per_entry;
    state.counters["text_MiB"] = static_cast<double>(file.text_bytes) / (1 << 20);
    state.counters["gz_MiB"] = static_cast<double>(file.gz_bytes) / (1 << 20);
    for (auto _ : state) {
        ks::DomainSet set = ks::load_list_file(file.dir, "explicito");
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_LoadGzipList)->Unit(benchmark::kMillisecond)->Iterations(5);

struct LookupData {
    ks::DomainSet set;
    std::vector<std::string> hits, misses, deep;
};

const LookupData& lookup_data() {
    static const LookupData data = [] {
        LookupData d;
        std::vector<std::uint64_t> hashes;
        hashes.reserve(kEntries);
        for (std::size_t i = 0; i < kEntries; ++i)
            hashes.push_back(ks::domain_hash(name_of(i)));
        d.set = ks::DomainSet::from_hashes(std::move(hashes));
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i < kProbeNames; ++i) {
            const std::size_t k = rng() % kEntries;
            d.hits.push_back(name_of(k));
            d.misses.push_back("www." + name_of(kEntries + k));
            d.deep.push_back("cdn.img." + name_of(k));
        }
        return d;
    }();
    return data;
}

void run_lookups(benchmark::State& state, const std::vector<std::string>& names, bool expect) {
    const LookupData& d = lookup_data();
    std::size_t i = 0;
    std::size_t wrong = 0;
    for (auto _ : state) {
        const bool found = ks::list_contains_domain(d.set, names[i]);
        wrong += found != expect;
        i = (i + 1) & (kProbeNames - 1);
    }
    if (wrong != 0) state.SkipWithError("look-up gave a wrong answer");
    state.counters["set_entries"] = static_cast<double>(d.set.size());
}

void BM_LookupExactHit(benchmark::State& state) {
    run_lookups(state, lookup_data().hits, true);
}
void BM_LookupMiss(benchmark::State& state) {
    run_lookups(state, lookup_data().misses, false);
}
void BM_LookupHitTwoLabelsDeep(benchmark::State& state) {
    run_lookups(state, lookup_data().deep, true);
}
BENCHMARK(BM_LookupExactHit);
BENCHMARK(BM_LookupMiss);
BENCHMARK(BM_LookupHitTwoLabelsDeep);

}  // namespace

BENCHMARK_MAIN();
