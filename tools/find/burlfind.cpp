// burlfind: finds tags in NBT files, region files and whole worlds, as
// find(1) finds files: an expression of tests and actions applied to every
// tag, whose paths are printed as a mount of the same PATH names them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "burl_version.h"
#include "running.h"
#include "tool_cli.h"

namespace {

// Printed with the program name in place of %s, both before the help text and when no PATH is
// given.
const char *const usage = "Usage: %s [-j N] [-q] PATH... [EXPRESSION]\n";
const char *const help_text =
    "Finds tags in NBT files, region files and world folders; see burlfind(1).\n\n"
    "Options:\n"
    "  -j N           search on N threads (default: the number of cores)\n"
    "  -q             no progress line on standard error\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n\n"
    "Tests: -name GLOB, -path GLOB, -type TYPE, -value GLOB, -regex RE,\n"
    "  -value-regex RE, -lt/-le/-gt/-ge/-eq NUMBER, -count-lt/-count-gt/-count-eq N,\n"
    "  -chunk X,Z, -within X1,Z1,X2,Z2; operators ! -a -o ( ).\n"
    "Actions: -print (default), -print0, -print-value, -print-chunk, -printf FORMAT,\n"
    "  -count.\n"
    "Exit status: 0 when a tag matched, 1 when none did, 2 on errors.\n";

// Options and operands split from argv; threads stays 0 unless -j was given, and search then takes
// the number of online cores.
struct command_line {
    unsigned threads = 0;
    bool quiet = false;
    std::vector<std::string> paths;
    std::vector<std::string> expression;
};

// Accepts only text that is wholly a decimal number from 1 to 1024; an empty string, "4x" or "0"
// fail and leave out unchanged.
bool thread_count(const char *text, unsigned &out)
{
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    if (!*text || *end || n < 1 || n > 1024)
        return false;
    out = unsigned(n);
    return true;
}

// Reads the options and the PATHs; false after a message on standard error.
bool read_command_line(int argc, char **argv, const char *program, command_line &c)
{
    // Options come first; the first argument that is not "-q", "-j..." or "--" ends them, and i is
    // kept for the PATH loop below.
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            // The argument after it is a PATH, whatever it begins with.
            if (++i < argc)
                c.paths.emplace_back(argv[i++]);
            break;
        }
        if (a == "-q") {
            c.quiet = true;
        } else if (a.rfind("-j", 0) == 0) {
            // Takes both "-j4" and "-j 4"; a trailing "-j" with nothing after it yields "", which
            // thread_count refuses.
            const char *n = a.size() > 2 ? argv[i] + 2 : i + 1 < argc ? argv[++i] : "";
            if (!thread_count(n, c.threads)) {
                fprintf(stderr, "%s: -j takes a number of threads from 1 to 1024\n", program);
                return false;
            }
        } else {
            break;
        }
    }
    // PATHs run until an argument that starts the expression, so "-" alone is a PATH but "-name"
    // is not; everything left is the expression, even when empty.
    for (; i < argc && !find::starts_expression(argv[i]); i++)
        c.paths.emplace_back(argv[i]);
    c.expression.assign(argv + i, argv + argc);
    if (c.paths.empty()) {
        fprintf(stderr, usage, program);
        return false;
    }
    return true;
}

int search(const char *program, const command_line &c)
{
    // The expression is parsed before any file is collected, so a bad expression ends the run with
    // status 2 before any search.
    find::expression e;
    std::string error;
    if (!find::parse_expression(c.expression, e, error)) {
        fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 2;
    }
    std::vector<find::source_file> files;
    std::vector<std::string> errors;
    // Each file is collected with the index of the PATH it came from; errors from one PATH are
    // gathered without stopping the others.
    for (size_t i = 0; i < c.paths.size(); i++)
        find::collect_files(c.paths[i], i, files, errors);
    for (const std::string &message : errors)
        fprintf(stderr, "%s: %s\n", program, message.c_str());
    unsigned threads = c.threads;
    if (threads == 0) {
        // Falls back to one thread when the core count is unknown, and caps it at 1024 like -j.
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        threads = cores > 0 ? unsigned(std::min(cores, 1024L)) : 1;
    }
    // The last field tells whether more than one PATH was given.
    find::search_setup setup{program, files, c.paths, e, c.paths.size() > 1};
    // The progress line is drawn only when not quiet and standard error is a terminal.
    find::run_outcome r = find::run_search(setup, threads, !c.quiet && isatty(STDERR_FILENO));
    // Any collection or search error gives 2 even when tags matched; otherwise 0 means a match and
    // 1 none.
    if (!errors.empty() || r.failed)
        return 2;
    return r.matched ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = tool::program_name(argc, argv, "burlfind");
    // --help and --version are recognised only as the sole argument; anywhere else they are left
    // to the command line reader.
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf(usage, program);
        fputs(help_text, stdout);
        return tool::finish_output(program, 0);
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("burlfind %s\n", BURL_VERSION);
        return tool::finish_output(program, 0);
    }
    try {
        command_line c;
        if (!read_command_line(argc, argv, program, c))
            return 2;
        int status = search(program, c);
        // When finish_output reports anything but 0 for the written output, the search's own
        // status is replaced by 2.
        return tool::finish_output(program, 0) == 0 ? status : 2;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", program);
        return 2;
    }
}
