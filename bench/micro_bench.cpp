// Throughput of the section list reader and the store's erase, in MB/s, and
// the cost of one absent name at 1,000 and at 1,000,000 sections, to catch
// regressions. Run: build/release/bench/micro_bench (bench/run does, for
// the lookups) or build/linux/bench/micro_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "store/ini_edit.h"
#include "tests/support/memory_input_file.h"
#include "tool/section_list.h"

namespace {

std::string ConfigFile(std::size_t bytes) {
    std::mt19937 random(7);
    std::string file;
    for (int s = 0; file.size() < bytes; ++s) {
        file += "[Section" + std::to_string(s) + "]\r\n";
        for (int e = 0; e < 20; ++e)
            file += "key" + std::to_string(e) + "=" + std::string(20 + random() % 30, 'v') + "\r\n";
        file += "\r\n";
    }
    return file;
}

void BM_ReadSectionList(benchmark::State& state) {
    std::string list;
    for (int i = 0; list.size() < 1 << 20; ++i) list += "Section name " + std::to_string(i) + "\r\n";
    std::string name;
    for (auto _ : state) {
        vantorel::SectionList reader(std::make_unique<vantorel::test::MemoryInputFile>(list));
        reader.Open("sections.ini");
        while (!reader.AtEnd()) reader.ReadLine(name);
        benchmark::DoNotOptimize(name);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_ReadSectionList);

// Building the index: what a changed or new file costs.
void BM_IndexFile(benchmark::State& state) {
    const std::string file = ConfigFile(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        vantorel::ini::SectionIndex index(file);
        benchmark::DoNotOptimize(index.SectionCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_IndexFile)->Arg(1)->Arg(16);

// A whole erase: index, look up, and build the new content.
void BM_EraseSection(benchmark::State& state) {
    const std::string file = ConfigFile(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        std::string out = vantorel::ini::EraseSection(file, "Section100");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_EraseSection)->Arg(1)->Arg(16);

// Headers only, `sections` of them: what the index holds, without bodies.
std::string HeadersFile(std::size_t sections) {
    std::string file;
    for (std::size_t s = 0; s < sections; ++s) file += "[Section" + std::to_string(s) + "]\r\n";
    return file;
}

// Looking up a name that no section bears, on an index built once: the
// cost per name of a long list of absent names. It should stay about the
// same from 1,000 to 1,000,000 sections (a look at the index's filter).
void BM_LookupAbsent(benchmark::State& state) {
    const std::string file = HeadersFile(static_cast<std::size_t>(state.range(0)));
    const vantorel::ini::SectionIndex index(file);
    std::vector<std::string> names;
    for (int i = 0; i < 4096; ++i) names.push_back("Absent" + std::to_string(i) + "Section");
    std::size_t i = 0;
    for (auto _ : state) {
        auto ranges = index.Ranges(names[i++ % names.size()]);
        benchmark::DoNotOptimize(ranges.data());
    }
    state.counters["sections"] = static_cast<double>(index.SectionCount());
}
BENCHMARK(BM_LookupAbsent)->Arg(1000)->Arg(1000000);

// A whole erase on a UTF-16LE file.
void BM_EraseSectionUtf16(benchmark::State& state) {
    const std::string ascii = ConfigFile(1 << 20);
    std::string file = "\xFF\xFE";
    for (char c : ascii) file += {c, '\0'};
    for (auto _ : state) {
        std::string out = vantorel::ini::EraseSection(file, "Section100");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_EraseSectionUtf16);

}  // namespace

BENCHMARK_MAIN();
