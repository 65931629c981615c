// What having the data folder costs a start, before the filter answers: a folder the service did
// not make, holding 100,000 entries of someone else's besides the six lists (8 MiB each, a large
// release) and the service's other files, is set aside and what the service keeps is copied into
// a fresh folder; and the service's own folder, already in place, is only tidied. The work is
// bounded by the kept names: the foreign entries are never listed.
//
// Each iteration puts the foreign folder back at the name outside the timing.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fakes/service/temp_dir.h"
#include "records/category.h"
#include "store/data_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kForeignEntries = 100'000;
constexpr std::size_t kListBytes = std::size_t{8} << 20;

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder as a standard user could leave it at the data folder's name.
void make_foreign_folder(const fs::path& dir) {
    fs::create_directories(dir / "listas");
    std::mt19937_64 rng(7);
    std::string list(kListBytes, '\0');
    for (auto& c : list)
        c = static_cast<char>(rng());
    for (const auto name : ks::kCategoryNames)
        write(dir / "listas" / (std::string(name) + ".txt.gz"), list);
    write(dir / "listas" / "version.txt", "2026.12.01");
    write(dir / "config.json", R"({"apiUrl":"https://api.example","deviceToken":"ksd_x"})");
    write(dir / "state.json", "{}");
    write(dir / "events.jsonl", std::string(4096, 'e'));
    for (int i = 0; i < kForeignEntries; ++i)
        write(dir / ("ajeno-" + std::to_string(i)), "");
    fs::permissions(dir, fs::perms::all);  // not private: never the service's own
}

void BM_FolderOfAnotherSetAside(benchmark::State& state) {
    ks::test::TempDir top;
    const fs::path data = top / "KorinSelden";
    make_foreign_folder(data);
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        const ks::DataFolderStart started = ks::secure_data_dir(data, now);
        if (!started.ready) state.SkipWithError("no folder");
        state.PauseTiming();
        fs::path aside;
        for (const auto& entry : fs::directory_iterator(top.path()))
            if (entry.path().filename().string().starts_with("KorinSelden.ajena-"))
                aside = entry.path();
        fs::remove_all(data);
        fs::rename(aside, data);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FolderOfAnotherSetAside)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OwnFolderInPlace(benchmark::State& state) {
    ks::test::TempDir top;
    const fs::path data = top / "KorinSelden";
    make_foreign_folder(data);
    const auto now = std::chrono::system_clock::now();
    (void)ks::secure_data_dir(data, now);  // the service's own from here on
    for (int i = 0; i < kForeignEntries; ++i)
        write(data / ("otro-" + std::to_string(i)), "");
    for (auto _ : state)
        benchmark::DoNotOptimize(ks::secure_data_dir(data, now));
}
BENCHMARK(BM_OwnFolderInPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
