// Library figures: every operation on the same bytes as its limit, for three
// shapes of data at three sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "region_table.h"

#include "baselines.h"
#include "bench_data.h"

namespace {

using bench::shape;

// range(0) is the shape and range(1) the size in megabytes, shifted by 20 into bytes, e.g. 10
// gives 10485760.
const bench::data_set &data(const benchmark::State &state)
{
    return bench::get(shape(state.range(0)), size_t(state.range(1)) << 20);
}

// Bytes of uncompressed NBT and nodes handled per iteration.
void account(benchmark::State &state, const bench::data_set &d)
{
    // Throughput is charged per uncompressed byte in every benchmark, compressed or not, so all
    // rates can be compared on one scale.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.binary.size()));
    state.counters["nodes"] = double(d.nodes);
    state.counters["bytes"] = double(d.binary.size());
    // The gzip size is reported even where the benchmark never touches the compressed bytes, so
    // each row carries the data set's ratio.
    state.counters["compressed"] = double(d.gzip.size());
}

// One copy of the uncompressed bytes: the least any full pass over them can cost.
void BM_memcpy(benchmark::State &state)
{
    const auto &d = data(state);
    std::vector<uint8_t> out(d.binary.size());
    for (auto _ : state) {
        memcpy(out.data(), d.binary.data(), d.binary.size());
        // ClobberMemory keeps the compiler from dropping the copy as unused.
        benchmark::ClobberMemory();
    }
    account(state, d);
}

// Times load() alone: the tree it returns is released with the clock
// stopped. A failed load ends the benchmark instead of being timed.
template <class Load> void time_loads(benchmark::State &state, Load load)
{
    for (auto _ : state) {
        nbt_node *t = load();
        // The clock stops before the result is checked, so both the check and nbt_free stay
        // untimed.
        state.PauseTiming();
        if (!t) {
            // The break leaves the loop with timing paused, so nothing after the failure is
            // counted.
            state.SkipWithError("the load failed");
            break;
        }
        nbt_free(t);
        state.ResumeTiming();
    }
}

void BM_parse(benchmark::State &state)
{
    const auto &d = data(state);
    // Parses the uncompressed bytes with no limits; time_loads frees each tree off the clock.
    time_loads(state, [&] { return nbt_parse_limited(d.binary.data(), d.binary.size(), &bench::unbounded); });
    account(state, d);
}

// Parse and release together, against allocating and releasing the same
// blocks bare.
void BM_parse_and_free(benchmark::State &state)
{
    const auto &d = data(state);
    // Parse and free are both timed and no tree outlives its iteration, matching the bare
    // allocate-then-release pattern of BM_malloc_free.
    for (auto _ : state)
        nbt_free(nbt_parse_limited(d.binary.data(), d.binary.size(), &bench::unbounded));
    account(state, d);
}

void BM_malloc_free(benchmark::State &state)
{
    const auto &d = data(state);
    // The sizes are computed once outside the loop from this set's parsed tree, so only allocation
    // and release are timed.
    auto sizes = bench::block_sizes(d.tree());
    for (auto _ : state)
        bench::malloc_free(sizes);
    account(state, d);
    // blocks reports how many allocations each iteration makes.
    state.counters["blocks"] = double(sizes.size());
}

void BM_inflate_alone(benchmark::State &state)
{
    const auto &d = data(state);
    // DoNotOptimize on the returned size keeps the call from being discarded.
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::inflate_alone(d.gzip.data(), d.gzip.size()));
    account(state, d);
}

void BM_libdeflate_alone(benchmark::State &state)
{
    const auto &d = data(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::libdeflate_alone(d.gzip.data(), d.gzip.size(), d.binary.size(), true));
    account(state, d);
}

void BM_parse_compressed(benchmark::State &state)
{
    const auto &d = data(state);
    // The gzip bytes go through the library's own decompression, to compare with the two inflate
    // baselines above.
    time_loads(state, [&] { return nbt_parse_compressed_limited(d.gzip.data(), d.gzip.size(), &bench::unbounded); });
    account(state, d);
}

void BM_parse_path(benchmark::State &state)
{
    const auto &d = data(state);
    // The process id in the name keeps concurrent runs from writing the same file.
    std::string path = "/tmp/burl_bench_" + std::to_string(getpid()) + ".nbt";
    FILE *fp = fopen(path.c_str(), "wb");
    // The file is written once before timing; each timed load opens and reads it again.
    fwrite(d.gzip.data(), 1, d.gzip.size(), fp);
    fclose(fp);
    time_loads(state, [&] {
        // nbt_parse_path with no bounds: open, load, close.
        FILE *in = fopen(path.c_str(), "rb");
        // A failed open yields null, which time_loads reports as an error.
        nbt_node *t = in ? nbt_parse_file_limited(in, &bench::unbounded) : nullptr;
        if (in)
            fclose(in);
        return t;
    });
    // The file is removed after the loop whether or not a load failed.
    unlink(path.c_str());
    account(state, d);
}

void BM_dump_binary(benchmark::State &state)
{
    const auto &d = data(state);
    for (auto _ : state) {
        // d.tree() returns the same held tree on every call for this set, so only the dump and its
        // free are timed.
        struct buffer b = nbt_dump_binary(d.tree());
        benchmark::DoNotOptimize(b.data);
        free(b.data);
    }
    account(state, d);
}

void BM_deflate_alone(benchmark::State &state)
{
    const auto &d = data(state);
    size_t n = 0;
    // n keeps the last iteration's output size for the output counter.
    for (auto _ : state)
        benchmark::DoNotOptimize(n = bench::deflate_alone(d.binary.data(), d.binary.size(), true));
    account(state, d);
    state.counters["output"] = double(n);
}

void BM_libdeflate_compress_alone(benchmark::State &state)
{
    const auto &d = data(state);
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = bench::libdeflate_compress_alone(d.binary.data(), d.binary.size(), true));
    account(state, d);
    state.counters["output"] = double(n);
}

// The levels next to the saver's, to show what a faster or a smaller choice
// would cost in size or in time.
void BM_libdeflate_level_alone(benchmark::State &state)
{
    const auto &d = data(state);
    // range(2) is the compression level that size_levels adds after shape and size.
    int level = int(state.range(2));
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = bench::libdeflate_compress_alone(d.binary.data(), d.binary.size(), true, level));
    account(state, d);
    state.counters["output"] = double(n);
    state.counters["level"] = level;
}

void BM_dump_compressed(benchmark::State &state)
{
    const auto &d = data(state);
    size_t n = 0;
    for (auto _ : state) {
        struct buffer b = nbt_dump_compressed(d.tree(), COMPRESSION_GZIP);
        benchmark::DoNotOptimize(b.data);
        // The gzip length from the last iteration, comparable with the baselines' output counters.
        n = b.len;
        free(b.data);
    }
    account(state, d);
    state.counters["output"] = double(n);
}

void BM_free(benchmark::State &state)
{
    const auto &d = data(state);
    for (auto _ : state) {
        // Parsing happens with the clock paused, so only nbt_free is timed.
        state.PauseTiming();
        nbt_node *t = nbt_parse_limited(d.binary.data(), d.binary.size(), &bench::unbounded);
        state.ResumeTiming();
        nbt_free(t);
    }
    account(state, d);
}

void BM_dump_ascii(benchmark::State &state)
{
    const auto &d = data(state);
    // Times building the text form and freeing it; the text is never looked at.
    for (auto _ : state)
        free(nbt_dump_ascii(d.tree()));
    account(state, d);
}

void BM_dump_ascii_file(benchmark::State &state)
{
    const auto &d = data(state);
    // Writing to /dev/null keeps formatting and the stdio calls while leaving out disk cost.
    FILE *fp = fopen("/dev/null", "w");
    for (auto _ : state)
        benchmark::DoNotOptimize(nbt_dump_ascii_file(d.tree(), fp));
    fclose(fp);
    account(state, d);
}

// Clone and release together, against the bare allocation of its blocks.
void BM_clone(benchmark::State &state)
{
    const auto &d = data(state);
    // Clone and free are timed together, matching BM_parse_and_free.
    for (auto _ : state)
        nbt_free(nbt_clone(d.tree()));
    account(state, d);
}

void BM_eq(benchmark::State &state)
{
    const auto &d = data(state);
    // The clone is made once outside the loop, so nbt_eq compares two distinct trees with equal
    // content on every iteration.
    nbt_node *copy = nbt_clone(d.tree());
    for (auto _ : state)
        benchmark::DoNotOptimize(nbt_eq(d.tree(), copy));
    nbt_free(copy);
    account(state, d);
}

// Every chunk of a shared real region file: its zlib data as stored, its
// uncompressed bytes and its tree.
struct region_set {
    // The region file's name, used as the benchmark label.
    std::string name;
    // stored holds each chunk's zlib stream without its compression byte; binary holds the same
    // chunk's uncompressed NBT, index for index.
    std::vector<std::vector<uint8_t>> stored, binary;
    // Sums over the kept chunks of uncompressed and stored sizes.
    size_t bytes = 0, compressed = 0;
};

std::vector<region_set> load_regions()
{
    std::vector<region_set> sets;
    // BURL_SHARED_DATA overrides the default directory.
    const char *dir = getenv("BURL_SHARED_DATA");
    std::filesystem::path root = dir ? dir : "/work/shared/data";
    std::vector<std::filesystem::path> files;
    // A missing directory yields no sets rather than an error.
    if (std::filesystem::is_directory(root))
        for (const auto &e : std::filesystem::directory_iterator(root))
            if (e.path().extension() == ".mca")
                files.push_back(e.path());
    // Sorted so that a region's index, given as range(0), names the same file across runs.
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        FILE *fp = fopen(f.c_str(), "rb");
        std::vector<uint8_t> map(std::filesystem::file_size(f));
        size_t got = fread(map.data(), 1, map.size(), fp);
        fclose(fp);
        region_set r{f.filename().string(), {}, {}};
        // The loop ends at once if the read came up short or the file is smaller than a header;
        // the file still gets an empty set, keeping indices aligned with region_count.
        for (unsigned i = 0; got == map.size() && map.size() >= region::header_size && i < region::chunk_count; i++) {
            auto c = region::inspect_chunk(map.data(), map.size(), i);
            // Only chunks that inspect as ok with compression 2 are kept, and they are handled as
            // zlib streams below.
            if (c.state != region::chunk_state::ok || c.compression != 2)
                continue;
            // c.data begins with the compression byte, so the stream runs from data + 1 to data +
            // length.
            std::vector<uint8_t> z(c.data + 1, c.data + c.length);
            nbt_node *t = nbt_parse_compressed_limited(z.data(), z.size(), &bench::unbounded);
            // A round trip through the library yields the uncompressed bytes that the compression
            // benchmarks feed back in.
            struct buffer b = nbt_dump_binary(t);
            nbt_free(t);
            r.binary.emplace_back(b.data, b.data + b.len);
            free(b.data);
            r.bytes += r.binary.back().size();
            r.compressed += z.size();
            r.stored.push_back(std::move(z));
        }
        sets.push_back(std::move(r));
    }
    return sets;
}

const region_set &region(const benchmark::State &state)
{
    // Loaded on first use and kept for the process; at() throws for an index past the loaded sets.
    static const std::vector<region_set> sets = load_regions();
    return sets.at(size_t(state.range(0)));
}

void account_region(benchmark::State &state, const region_set &r)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.bytes));
    state.counters["chunks"] = double(r.stored.size());
    state.counters["bytes"] = double(r.bytes);
    state.counters["compressed"] = double(r.compressed);
    state.SetLabel(r.name);
}

void BM_region_inflate_alone(benchmark::State &state)
{
    const auto &r = region(state);
    // Each iteration inflates every chunk of the region, so times are per region and not per
    // chunk.
    for (auto _ : state)
        for (size_t i = 0; i < r.stored.size(); i++)
            benchmark::DoNotOptimize(bench::inflate_alone(r.stored[i].data(), r.stored[i].size()));
    account_region(state, r);
}

void BM_region_libdeflate_alone(benchmark::State &state)
{
    const auto &r = region(state);
    for (auto _ : state)
        for (size_t i = 0; i < r.stored.size(); i++)
            benchmark::DoNotOptimize(bench::libdeflate_alone(r.stored[i].data(), r.stored[i].size(), r.binary[i].size(), false));
    account_region(state, r);
}

void BM_region_parse_compressed(benchmark::State &state)
{
    const auto &r = region(state);
    std::vector<nbt_node *> trees(r.stored.size());
    // Every tree of the region is held at once, then all are freed with the clock paused.
    for (auto _ : state) {
        for (size_t i = 0; i < r.stored.size(); i++)
            trees[i] = nbt_parse_compressed_limited(r.stored[i].data(), r.stored[i].size(), &bench::unbounded);
        state.PauseTiming();
        for (nbt_node *t : trees)
            nbt_free(t);
        state.ResumeTiming();
    }
    account_region(state, r);
}

// Compresses every chunk's bytes with compress; the output is the sum.
template <class Compress> void region_compress(benchmark::State &state, Compress compress)
{
    const auto &r = region(state);
    size_t n = 0;
    for (auto _ : state) {
        // n is reset each iteration so it ends as one full pass's total.
        n = 0;
        for (const auto &b : r.binary)
            n += compress(b.data(), b.size(), false);
    }
    account_region(state, r);
    state.counters["output"] = double(n);
}

// deflate_alone matches Compress's signature directly; region_compress passes false for a zlib
// wrapper.
void BM_region_deflate_alone(benchmark::State &state) { region_compress(state, bench::deflate_alone); }

void BM_region_libdeflate_compress_alone(benchmark::State &state)
{
    // The lambda fixes the default level 6, which cannot be reached through a plain function
    // pointer.
    region_compress(state, [](const uint8_t *data, size_t len, bool gzip) {
        return bench::libdeflate_compress_alone(data, len, gzip);
    });
}

void BM_region_libdeflate_level_alone(benchmark::State &state)
{
    // For regions the level is range(1), after the region index.
    int level = int(state.range(1));
    region_compress(state, [level](const uint8_t *data, size_t len, bool gzip) {
        return bench::libdeflate_compress_alone(data, len, gzip, level);
    });
    state.counters["level"] = level;
}

void BM_region_dump_compressed(benchmark::State &state)
{
    const auto &r = region(state);
    std::vector<nbt_node *> trees;
    // Trees are parsed once before timing, so only dumping and the buffer free are measured.
    for (const auto &b : r.binary)
        trees.push_back(nbt_parse_limited(b.data(), b.size(), &bench::unbounded));
    size_t n = 0;
    for (auto _ : state) {
        n = 0;
        for (nbt_node *t : trees) {
            // ZLIB, matching the wrapper the chunks were stored in.
            struct buffer b = nbt_dump_compressed(t, COMPRESSION_ZLIB);
            n += b.len;
            free(b.data);
        }
    }
    for (nbt_node *t : trees)
        nbt_free(t);
    account_region(state, r);
    state.counters["output"] = double(n);
}

size_t region_count()
{
    // Counted once, with the same directory, fallback and extension test as load_regions, so the
    // registered indices match the sets that get loaded.
    static const size_t count = [] {
        size_t n = 0;
        const char *dir = getenv("BURL_SHARED_DATA");
        std::filesystem::path root = dir ? dir : "/work/shared/data";
        if (std::filesystem::is_directory(root))
            for (const auto &e : std::filesystem::directory_iterator(root))
                n += e.path().extension() == ".mca";
        return n;
    }();
    return count;
}

void regions(benchmark::internal::Benchmark *b)
{
    // Registers one run per region index; no region data is read until a benchmark first runs.
    for (size_t i = 0; i < region_count(); i++)
        b->Arg(int64_t(i));
    // Milliseconds of real time, with at least 0.3 seconds per run.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

void sizes(benchmark::internal::Benchmark *b)
{
    // Nine runs per benchmark: three shapes at 1, 10 and 100 MB, passed as shape then megabytes.
    for (int s : {int(shape::chunk_like), int(shape::small_nodes), int(shape::array_heavy)})
        for (int mb : {1, 10, 100})
            b->Args({s, mb});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

// The levels on each side of the saver's: on the regions and on the seeded
// shapes at 1 and 10 MB (100 MB would add minutes and say nothing new).
constexpr int other_levels[] = {5, 7};

void region_levels(benchmark::internal::Benchmark *b)
{
    // Two runs per region, passed as index then level.
    for (size_t i = 0; i < region_count(); i++)
        for (int level : other_levels)
            b->Args({int64_t(i), level});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

void size_levels(benchmark::internal::Benchmark *b)
{
    // Twelve runs: three shapes, two sizes and two levels, passed as shape, megabytes, level.
    for (int s : {int(shape::chunk_like), int(shape::small_nodes), int(shape::array_heavy)})
        for (int mb : {1, 10})
            for (int level : other_levels)
                b->Args({s, mb, level});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

} // namespace

BENCHMARK(BM_memcpy)->Apply(sizes);
BENCHMARK(BM_parse)->Apply(sizes);
BENCHMARK(BM_parse_and_free)->Apply(sizes);
BENCHMARK(BM_malloc_free)->Apply(sizes);
BENCHMARK(BM_inflate_alone)->Apply(sizes);
BENCHMARK(BM_libdeflate_alone)->Apply(sizes);
BENCHMARK(BM_parse_compressed)->Apply(sizes);
BENCHMARK(BM_parse_path)->Apply(sizes);
BENCHMARK(BM_dump_binary)->Apply(sizes);
BENCHMARK(BM_deflate_alone)->Apply(sizes);
BENCHMARK(BM_libdeflate_compress_alone)->Apply(sizes);
// The only seeded benchmark that reads range(2), so it alone uses size_levels.
BENCHMARK(BM_libdeflate_level_alone)->Apply(size_levels);
BENCHMARK(BM_dump_compressed)->Apply(sizes);
BENCHMARK(BM_dump_ascii)->Apply(sizes);
BENCHMARK(BM_dump_ascii_file)->Apply(sizes);
BENCHMARK(BM_clone)->Apply(sizes);
BENCHMARK(BM_eq)->Apply(sizes);
BENCHMARK(BM_free)->Apply(sizes);

BENCHMARK(BM_region_inflate_alone)->Apply(regions);
BENCHMARK(BM_region_libdeflate_alone)->Apply(regions);
BENCHMARK(BM_region_parse_compressed)->Apply(regions);
BENCHMARK(BM_region_deflate_alone)->Apply(regions);
BENCHMARK(BM_region_libdeflate_compress_alone)->Apply(regions);
// The only region benchmark that reads range(1), so it alone uses region_levels.
BENCHMARK(BM_region_libdeflate_level_alone)->Apply(region_levels);
BENCHMARK(BM_region_dump_compressed)->Apply(regions);

// Supplies main, which parses the benchmark flags and runs everything registered above.
BENCHMARK_MAIN();
