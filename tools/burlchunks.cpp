// burlchunks: the chunk table of a region file, then the tree of every chunk
// that can be decoded (gzip, zlib, none, LZ4, in the region or in a file of
// its own) as text, SNBT or JSON; options select the table only or some
// chunks. The file is read where needed, never mapped and never changed
// (standard input is read whole), by the region reader that burlfs and the
// library use: a file that another program shrinks meanwhile fails the
// chunks whose bytes are gone, and no read leaves the data.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "burl_version.h"
#include "chunk_codec.h"
#include "external_chunks.h"
#include "region_reader.h"
#include "region_table.h"
#include "tool_cli.h"
#include "tree_form.h"
#include "zoviru.h"

namespace {

// The Compression column: the codec's name, "custom" with the algorithm's
// name, "external" with the codec and the chunk's own file.
std::string compression_column(const region::reader &r, const region::chunk_info &c,
                               const std::string &external_file)
{
    region::codec codec = region::codec_of(c.compression);
    std::string text = region::codec_name(codec);
    if (region::is_external(c.compression)) {
        text = "external " + text;
        if (!external_file.empty())
            text += " " + external_file.substr(external_file.rfind('/') + 1);
    } else if (codec == region::codec::custom) {
        std::string name = r.custom_name(c);
        if (!name.empty())
            text += " " + name;
    }
    return text;
}

// The Last-Updated column: local time with its zone, or the raw value as a
// signed number when it cannot be formatted.
void format_time(uint32_t timestamp, char (&out)[64])
{
    time_t when = time_t(timestamp);
    struct tm local;
    if (localtime_r(&when, &local) && strftime(out, sizeof out, "%F %T %Z", &local) > 0)
        return;
    snprintf(out, sizeof out, "%d", int32_t(timestamp));
}

// A chunk that the second pass decodes, as the table found it.
struct pending_chunk {
    bool listed = false;
    region::chunk_info info{};
};

using decode_table = std::array<pending_chunk, region::chunk_count>;
using chunk_set = std::bitset<region::chunk_count>;

// The region: standard input read whole, or the file, read where needed.
struct region_data {
    std::vector<unsigned char> copy;
    int fd = -1;
    std::optional<region::reader> source;
    unsigned char header[region::header_size];
    region_data() = default;
    region_data(const region_data &) = delete;
    region_data &operator=(const region_data &) = delete;
    ~region_data()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Prints the table rows of the chosen chunks and fills in those to decode;
// a chunk chosen by name (named) that is absent gets a note. Returns whether
// every chosen chunk could be listed.
bool list_chunks(const region_data &data, const chunk_set &chosen, bool named, decode_table &decode)
{
    bool all = true;
    const region::reader &r = *data.source;
    printf("Chunk Offset     Last-Updated              Size Used-Space Compression\n");
    for (unsigned i = 0; i < region::chunk_count; i++) {
        if (!chosen[i])
            continue;
        region::chunk_info c = r.inspect(data.header, i);
        if (c.state == region::chunk_state::empty) {
            if (named)
                fprintf(stderr, "Chunk %u is absent\n", i);
            continue;
        }
        // A chunk that passes its sectors is still read: its bytes lie in the file.
        if (!region::loadable(c)) {
            fputs(region::rejection_message(i, c).c_str(), stderr);
            all = false;
            continue;
        }
        decode[i] = {true, c};
        std::string external_file = region::is_external(c.compression) ? r.external_file(i) : std::string();
        char when[64];
        format_time(c.timestamp, when);
        printf("%5u 0x%08x %-23s %6zu %10d %s\n", i, uint32_t(c.offset), when, size_t(c.capacity), c.length,
               compression_column(r, c, external_file).c_str());
    }
    return all;
}

// The tree of a listed chunk, or null after the message that says why.
nbt_node *decode_chunk(const region::reader &r, unsigned i, const pending_chunk &p)
{
    region::decoded d = r.decode(i, p.info, nullptr);
    if (!d.tree)
        fprintf(stderr, "Failed to decode data of chunk %u, %s\n", i, d.reason.c_str());
    return d.tree;
}

// Prints the tree of every chunk that decodes, each after its own line
// "Chunk N:" in every form; returns whether all did.
bool dump_chunks(const region::reader &r, const decode_table &decode, const tool::tree_form &form)
{
    bool all = true;
    for (unsigned i = 0; i < region::chunk_count; i++) {
        if (!decode[i].listed)
            continue;
        nbt_node *tree = decode_chunk(r, i, decode[i]);
        if (!tree) {
            all = false;
            continue;
        }
        printf("\nChunk %u:\n", i);
        nbt_status s = tool::print_tree(tree, form);
        nbt_free(tree);
        if (s != STATUS_OK) {
            fprintf(stderr, "Failed to stringify data of chunk %u, %s\n", i, nbt_error_to_string(s));
            all = false;
        }
    }
    return all;
}

const char *const usage_line =
    "Usage: %s [-t] [-c N|-c X,Z]... [--format=text|snbt|json] [--compact] <region-file>\n";
const char *const help_start = "Prints the chunk table of a region file, then the tree of every chunk;\n"
                               "- reads standard input. Times are local, with their zone (TZ applies).\n"
                               "\n"
                               "  -t             print the table only\n"
                               "  -c N           only chunk N (0 to 1023); repeatable\n"
                               "  -c X,Z         only the chunk at X,Z, in the region (0 to 31) or in the\n"
                               "                 world (in the region r.X.Z.mca names; modulo 32 in\n"
                               "                 other files); repeatable\n";
const char *const help_end = "  -h, --help     print this help and exit\n"
                             "  -V, --version  print the version and exit\n";

// A whole integer of text, or false.
bool whole_number(const char *text, long &value)
{
    char *end;
    errno = 0;
    value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

// A chunk given by its coordinates.
struct coordinates {
    long x, z;
};

// The chunk number of "N" or "X,Z", or -1; at holds the coordinates of X,Z.
long chunk_of(const char *text, std::optional<coordinates> &at)
{
    std::string s(text);
    size_t comma = s.find(',');
    long n, x, z;
    if (comma == std::string::npos)
        return whole_number(text, n) && n >= 0 && n < long(region::chunk_count) ? n : -1;
    if (!whole_number(s.substr(0, comma).c_str(), x) || !whole_number(s.substr(comma + 1).c_str(), z))
        return -1;
    at = coordinates{x, z};
    return (x & 31) + 32 * (z & 31);
}

struct settings {
    bool table_only = false;
    tool::tree_form form;
    chunk_set chosen;
    bool named = false; // chunks were chosen with -c
    std::vector<coordinates> given;
};

// Coordinates name a chunk of the region at path when they lie within it
// (0 to 31) or are world coordinates inside it, which only a file named
// r.X.Z.mca shows; any others are refused with the region they lie in, so
// that no other chunk is shown in their place. Returns -1 to go on, or the
// exit status after the message.
int check_coordinates(const char *program, const char *path, const settings &s)
{
    std::optional<region::region_position> region = region::position_of(path);
    if (!region || strcmp(path, "-") == 0)
        return -1;
    for (const coordinates &c : s.given) {
        bool local = c.x >= 0 && c.x < 32 && c.z >= 0 && c.z < 32;
        long rx = c.x >> 5, rz = c.z >> 5; // rounded down, as the game places regions
        if (local || (rx == region->x && rz == region->z))
            continue;
        fprintf(stderr, "%s: %s: Chunk %ld,%ld lies in r.%ld.%ld.mca\n", program, path, c.x, c.z, rx, rz);
        return 1;
    }
    return -1;
}

// Reads the options; returns -1 to go on, or the exit status.
int read_options(int argc, char **argv, const char *program, settings &s)
{
    enum { format_option = 256, compact_option };
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {"format", required_argument, nullptr, format_option},
                                          {"compact", no_argument, nullptr, compact_option},
                                          {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "+tc:hV", long_options, nullptr)) != -1) {
        switch (opt) {
        case format_option:
            if (!tool::choose_format(program, optarg, s.form)) {
                fprintf(stderr, usage_line, program);
                return 255;
            }
            break;
        case compact_option:
            s.form.compact = true;
            break;
        case 't':
            s.table_only = true;
            break;
        case 'c': {
            std::optional<coordinates> at;
            long n = chunk_of(optarg, at);
            if (n < 0) {
                fprintf(stderr, "%s: Invalid chunk '%s': give N (0 to 1023) or X,Z\n", program, optarg);
                fprintf(stderr, usage_line, program);
                return 255;
            }
            s.chosen.set(size_t(n));
            s.named = true;
            if (at)
                s.given.push_back(*at);
            break;
        }
        case 'h':
            printf(usage_line, program);
            fputs(help_start, stdout);
            fputs(tool::tree_form_help, stdout);
            fputs(help_end, stdout);
            return tool::finish_output(program, 0);
        case 'V':
            printf("burlchunks %s\n", BURL_VERSION);
            return tool::finish_output(program, 0);
        default: // getopt has said what is wrong
            fprintf(stderr, usage_line, program);
            return 255;
        }
    }
    if (!s.named)
        s.chosen.set();
    if (!tool::form_is_valid(program, s.form) || argc - optind != 1) {
        fprintf(stderr, usage_line, program);
        return 255;
    }
    return -1;
}

// Fills in data; returns -1 to go on, or the exit status after the message.
int open_region(const char *program, const char *path, region_data &data)
{
    if (strcmp(path, "-") == 0) {
        if (!tool::read_all(stdin, data.copy)) {
            perror(path);
            return 1;
        }
        data.source.emplace(data.copy.data(), data.copy.size(), nullptr);
    } else {
        // A FIFO named here is not waited for: it cannot be measured.
        data.fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        off_t length = data.fd < 0 ? -1 : lseek(data.fd, 0, SEEK_END);
        if (length < 0) {
            perror(path);
            return 1;
        }
        data.source.emplace(data.fd, uint64_t(length), path);
    }
    nbt_status status = data.source->read_header(data.header);
    if (status == STATUS_IO) {
        perror(path);
        return 1;
    }
    if (status != STATUS_OK) {
        fprintf(stderr, "%s: %s: Too small to be a valid region file\n", program, path);
        return 1;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = tool::program_name(argc, argv, "burlchunks");
    settings s;
    if (int status = read_options(argc, argv, program, s); status >= 0)
        return status;
    const char *path = argv[optind];
    if (int status = check_coordinates(program, path, s); status >= 0)
        return status;
    region_data data;
    if (int status = open_region(program, path, data); status >= 0)
        return status;
    static decode_table decode{};
    bool all = list_chunks(data, s.chosen, s.named, decode);
    if (!s.table_only)
        all = dump_chunks(*data.source, decode, s.form) && all;
    // Every chunk that can be printed was; the status says whether any could not.
    return tool::finish_output(program, all ? 0 : 1);
}
