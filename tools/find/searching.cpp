/*
 * Splits the files into pieces of work and searches a piece within one thread's searcher. A plain
 * NBT file is one piece: it is read whole, decompressed into a reused buffer and scanned. A region
 * file becomes rows of chunks_per_item chunks, read from a region that stays open while successive
 * pieces name the same file. The matcher is asked to prejudge before reading and again before
 * scanning, so files or chunks can be skipped early. Errors go into the piece's result text, not
 * straight to standard error.
 */
#include "searching.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chunk_names.h"

namespace find {

namespace {

// Chunks per piece of work: a region is shared among threads in rows.
constexpr uint32_t chunks_per_item = 32;

// Joins path components, the first as given (it may end in a slash).
std::string joined(const std::string &a, const std::string &b)
{
    // An empty side yields the other: joined("", "x") is "x" and joined("world/", "r") is
    // "world/r".
    if (a.empty() || b.empty())
        return a.empty() ? b : a;
    return a.back() == '/' ? a + b : a + "/" + b;
}

const char *reason_of(int error)
{
    // Nonpositive values are read as the library's status codes, positive ones as errno values.
    return error <= 0 ? nbt_error_to_string(nbt_status(error)) : strerror(error);
}

nbt_scan_action visit_tag(const nbt_scan_tag *tag, void *matcher)
{
    return static_cast<tag_matcher *>(matcher)->visit(tag);
}

// Reads the whole file at path into out; 0 or an errno value (EFBIG for a
// file larger than any NBT file the library would load, which is not read).
int read_whole(const std::string &path, std::vector<unsigned char> &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    // O_NONBLOCK keeps open from waiting on a FIFO; fstat then refuses anything but a regular file
    // with EINVAL.
    int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error == 0 && uint64_t(st.st_size) > NBT_DEFAULT_MAX_INFLATED)
        error = EFBIG;
    out.clear();
    for (size_t got = 0; error == 0;) {
        // At least 64 KiB of room is offered each time. For a 100-byte file, 65536 bytes are
        // offered and 100 come back; the next read returns 0 and ends the loop.
        out.resize(std::max<size_t>(got + 65536, size_t(st.st_size) + 1));
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        // A read interrupted by EINTR adds nothing and is tried again.
        if (n < 0 && errno != EINTR)
            error = errno;
        if (n == 0)
            break;
        got += n > 0 ? size_t(n) : 0;
        // Cutting back to got leaves out holding exactly the bytes read when the loop ends.
        out.resize(got);
        if (got > NBT_DEFAULT_MAX_INFLATED)
            error = EFBIG; // it grew while being read
    }
    close(fd);
    return error;
}

} // namespace

std::vector<work_item> plan_work(const std::vector<source_file> &files)
{
    std::vector<work_item> items;
    for (size_t i = 0; i < files.size(); i++) {
        if (!files[i].region) {
            items.push_back({i, 0, 0, files[i].size});
            continue;
        }
        // Each row weighs an equal share of the file size, so a region's pieces together advance
        // the progress line by about its size, less the division's remainder.
        uint32_t rows = NBT_REGION_CHUNKS / chunks_per_item;
        for (uint32_t first = 0; first < NBT_REGION_CHUNKS; first += chunks_per_item)
            items.push_back({i, first, first + chunks_per_item, files[i].size / rows});
    }
    return items;
}

searcher::~searcher()
{
    nbt_region_close(region_);
    free(inflated_.data);
}

void searcher::report(unit_result &result, const std::string &where, const char *reason)
{
    result.err += std::string(setup_.program) + ": " + where + ": " + reason + "\n";
    result.failed = true;
}

void searcher::run(const work_item &item, unit_result &result)
{
    const source_file &f = setup_.files[item.file];
    // With several PATHs each shown path starts with its PATH; with one it starts empty.
    const std::string &base = setup_.several ? setup_.paths[f.argument] : std::string();
    place_ = {};
    place_.file = f.open_path;
    if (!f.region) {
        place_.prefix = joined(base, f.shown);
        // A file given as the PATH itself has an empty prefix and is placed in ".".
        place_.directory = place_.prefix.empty() ? "." : place_.prefix;
        return search_file(f, result);
    }
    if (!open_region(item, result))
        return;
    for (uint32_t i = item.first; i < item.end; i++) {
        nbt_chunk_info info;
        if (!nbt_region_chunk(region_, i, &info))
            continue;
        // Without a stored position the slot gives one: slot 33 becomes x 1, z 1.
        if (!info.has_position) {
            info.x = i % 32;
            info.z = i / 32;
        }
        place_.in_chunk = true;
        place_.x = info.x;
        place_.z = info.z;
        place_.chunk_text = world::chunk_name(info.x, info.z);
        // Chunks of a world's region are named X,Z below the region's folder; chunks of any other
        // region are named by their slot number.
        place_.prefix = joined(base, f.in_world ? joined(f.shown, place_.chunk_text) : std::to_string(i));
        place_.directory = place_.prefix;
        search_chunk(f, info, result);
    }
}

bool searcher::open_region(const work_item &item, unit_result &result)
{
    // Same file as the last piece: the open region is reused, and a failed open is not reported
    // again.
    if (region_file_ == item.file)
        return region_ != nullptr;
    nbt_region_close(region_);
    region_file_ = item.file;
    region_ = nbt_region_open(setup_.files[item.file].open_path.c_str(), nullptr);
    // The region's first piece of work tells what is wrong with it, once.
    if (!region_ && item.first == 0)
        report(result, setup_.files[item.file].open_path, reason_of(errno));
    return region_ != nullptr;
}

void searcher::search_file(const source_file &f, unit_result &result)
{
    matcher_.start(place_, result);
    // Prejudging without bytes lets the matcher refuse on place alone, before anything is read.
    if (matcher_.prejudge(nullptr, 0) == verdict::no)
        return;
    if (int error = read_whole(f.open_path, file_bytes_))
        return report(result, f.open_path, strerror(error));
    nbt_status status = nbt_uncompress_into(file_bytes_.data(), file_bytes_.size(), nullptr, &inflated_);
    if (status != STATUS_OK)
        return report(result, f.open_path, reason_of(status));
    scan(inflated_.data, inflated_.len, f.open_path, result);
}

void searcher::search_chunk(const source_file &f, const nbt_chunk_info &info, unit_result &result)
{
    matcher_.start(place_, result);
    if (matcher_.prejudge(nullptr, 0) == verdict::no)
        return;
    std::string where = f.open_path + ": chunk " + std::to_string(info.index) + " (" + place_.chunk_text + ")";
    nbt_status status = info.status;
    // A chunk whose entry already carries an error is reported without being read.
    if (status == STATUS_OK)
        status = nbt_region_read_into(region_, info.index, &inflated_);
    if (status != STATUS_OK)
        return report(result, where, reason_of(status));
    scan(inflated_.data, inflated_.len, where, result);
}

void searcher::scan(const unsigned char *data, size_t size, const std::string &where, unit_result &result)
{
    if (matcher_.prejudge(data, size) == verdict::no)
        return;
    nbt_status status = nbt_scan(data, size, nullptr, visit_tag, &matcher_);
    if (status != STATUS_OK)
        report(result, where, reason_of(status));
}

} // namespace find
