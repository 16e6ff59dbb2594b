// The least a search of region files can cost: every chunk read with pread,
// inflated by libdeflate into a buffer its thread keeps, and searched with
// memmem, on the same number of threads and in the same pieces (rows of 32
// chunks) as burlfind, with nothing else done. Prints one JSON line.
//   find_baseline THREADS TEXT REGION...
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <libdeflate.h>

namespace {

struct totals {
    std::atomic<uint64_t> chunks{0}, inflated{0}, hits{0};
};

uint32_t big_endian(const unsigned char *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Inflates the zlib stream at data into out, growing out until it fits.
size_t inflate_into(libdeflate_decompressor *d, const std::vector<unsigned char> &data, std::vector<unsigned char> &out)
{
    for (;;) {
        size_t got = 0;
        auto r = libdeflate_zlib_decompress(d, data.data(), data.size(), out.data(), out.size(), &got);
        if (r == LIBDEFLATE_SUCCESS)
            return got;
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE)
            return 0;
        out.resize(out.size() * 2);
    }
}

void search_row(const char *path, unsigned first, const std::string &text, libdeflate_decompressor *d,
                std::vector<unsigned char> &stored, std::vector<unsigned char> &out, totals &t)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    unsigned char header[4096];
    if (pread(fd, header, sizeof header, 0) == ssize_t(sizeof header)) {
        for (unsigned i = first; i < first + 32; i++) {
            uint32_t entry = big_endian(header + 4 * i);
            if (entry == 0)
                continue;
            unsigned char head[5];
            off_t at = off_t(entry >> 8) * 4096;
            if (pread(fd, head, 5, at) != 5 || head[4] != 2)
                continue;
            stored.resize(big_endian(head) - 1);
            if (pread(fd, stored.data(), stored.size(), at + 5) != ssize_t(stored.size()))
                continue;
            size_t n = inflate_into(d, stored, out);
            t.chunks++;
            t.inflated += n;
            if (memmem(out.data(), n, text.data(), text.size()))
                t.hits++;
        }
    }
    close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s THREADS TEXT REGION...\n", argv[0]);
        return 2;
    }
    unsigned threads = unsigned(atoi(argv[1]));
    std::string text = argv[2];
    size_t files = size_t(argc - 3), rows = files * 32;
    totals t;
    std::atomic<size_t> next{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned n = 0; n < threads; n++)
        pool.emplace_back([&] {
            libdeflate_decompressor *d = libdeflate_alloc_decompressor();
            std::vector<unsigned char> stored, out(1 << 20);
            for (size_t row; (row = next++) < rows;)
                search_row(argv[3 + row / 32], unsigned(row % 32) * 32, text, d, stored, out, t);
            libdeflate_free_decompressor(d);
        });
    for (auto &th : pool)
        th.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("{\"seconds\": %.6f, \"chunks\": %llu, \"inflated\": %llu, \"chunks_holding\": %llu}\n", seconds,
           (unsigned long long)t.chunks, (unsigned long long)t.inflated, (unsigned long long)t.hits);
    return 0;
}
