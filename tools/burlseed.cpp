// burlseed: creates a new NBT file holding an empty root compound.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "burl_version.h"
#include "file_replace.h"
#include "tool_cli.h"
#include "zoviru.h"

namespace {

void usage(const char *program)
{
    fprintf(stderr, "Usage: %s [-C {gzip|zlib}] [-L <root-node-name>] [-v] <path>\n", program);
}

const char *const help_text = "Creates a new NBT file holding an empty root compound.\n"
                              "\n"
                              "  -C gzip|zlib  compression (default gzip)\n"
                              "  -L NAME       name of the root (-N is the same; up to 65535 bytes)\n"
                              "  -v            print the tree written on standard error\n"
                              "  -h            print the usage line on standard error and exit\n"
                              "  --help        print this help on standard output and exit\n"
                              "  -V, --version print the version and exit\n";

struct settings {
    nbt_compression compression = COMPRESSION_GZIP;
    const char *root_name = "";
    bool verbose = false;
};

// Reads the options; returns -1 to go on, or the exit status.
int read_options(int argc, char **argv, const char *program, settings &s)
{
    // "+": the first argument that is not an option ends the options, and
    // nothing is reordered.
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'H'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "+C:L:N:vhV", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'H':
            printf("Usage: %s [-C {gzip|zlib}] [-L <root-node-name>] [-v] <path>\n%s", program, help_text);
            return tool::finish_output(program, 0);
        case 'C':
            if (strcmp(optarg, "gzip") == 0) {
                s.compression = COMPRESSION_GZIP;
            } else if (strcmp(optarg, "zlib") == 0) {
                s.compression = COMPRESSION_ZLIB;
            } else {
                fprintf(stderr, "%s: Compression type %s is not supported\n", program, optarg);
                return 255;
            }
            break;
        case 'L':
        case 'N':
            s.root_name = optarg;
            break;
        case 'v':
            s.verbose = true;
            break;
        case 'h':
            usage(program);
            return 0;
        case 'V':
            printf("burlseed %s\n", BURL_VERSION);
            return tool::finish_output(program, 0);
        default: // getopt has said what is wrong
            usage(program);
            return 255;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = tool::program_name(argc, argv, "burlseed");
    settings s;
    if (int status = read_options(argc, argv, program, s); status >= 0)
        return status;
    if (argc - optind != 1) {
        usage(program);
        return 255;
    }
    const char *path = argv[optind];

    // The root lives here; only its sentinel cell is allocated.
    nbt_node root{};
    root.type = TAG_COMPOUND;
    root.name = const_cast<char *>(s.root_name);
    auto *sentinel = static_cast<struct nbt_list *>(malloc(sizeof(struct nbt_list)));
    if (!sentinel) {
        fprintf(stderr, "%s: Out of memory\n", program);
        return 1;
    }
    sentinel->data = nullptr;
    list_init(&sentinel->entry);
    root.payload.tag_compound = sentinel;

    // The file is replaced only once the whole tree is made, so that a
    // failure leaves an existing file as it was.
    std::string target = save_target(path);
    if (!can_write_file(target.c_str())) {
        perror(path);
        free(sentinel);
        return 1;
    }
    if (s.verbose) {
        if (char *text = nbt_dump_ascii(&root)) {
            fprintf(stderr, "%s: Writing following NBT tree into '%s':\n\n%s\n", program, path, text);
            free(text);
        } else {
            fprintf(stderr, "%s: nbt_dump_ascii: %s\n", program, nbt_error_to_string(nbt_status(errno)));
        }
    }
    struct buffer b = nbt_dump_compressed(&root, s.compression);
    free(sentinel);
    if (!b.data) {
        fprintf(stderr, "%s: Failed to save NBT to %s, %s\n", program, path, nbt_error_to_string(nbt_status(errno)));
        return 1;
    }
    // The file named is the user's own: where it has other hard links it is
    // written in place. A device or pipe (/dev/stdout) takes a stream.
    struct stat st;
    bool stream = stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int fd = stream ? -1 : open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        hold_own_file(fd);
    int e = stream ? write_stream(target, b.data, b.len) : replace_file(target, b.data, b.len);
    free(b.data);
    if (e != 0) {
        fprintf(stderr, "%s: Failed to save NBT to %s, %s\n", program, path, strerror(e));
        return 1;
    }
    return 0;
}
