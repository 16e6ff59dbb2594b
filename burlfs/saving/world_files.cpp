#include "saving/world_files.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "file_kind.h"
#include "file_replace.h"
#include "one_writer.h"
#include "saving/replaced_file.h"
#include "saving/stale_temporaries.h"
#include "state/mount.h"
#include "tree/region_loading.h"

namespace {

std::string full_path(const mount &m, const std::string &path)
{
    return path.empty() ? m.world.dir : m.world.dir + "/" + path;
}

// Gathers what a load tells on a stream, to log it line by line under the
// file's name: the loads of a world happen long after start-up.
class load_messages {
public:
    load_messages() : stream_(open_memstream(&text_, &size_)) {}
    ~load_messages()
    {
        if (stream_)
            fclose(stream_);
        free(text_);
    }
    load_messages(const load_messages &) = delete;
    load_messages &operator=(const load_messages &) = delete;
    FILE *stream() { return stream_ ? stream_ : stderr; }
    void log(int priority, const std::string &path)
    {
        if (!stream_ || fflush(stream_) != 0 || !text_)
            return;
        for (char *line = text_; *line;) {
            char *end = strchrnul(line, '\n');
            syslog(priority, "%s: %.*s", path.c_str(), int(end - line), line);
            line = *end ? end + 1 : end;
        }
    }

private:
    char *text_ = nullptr;
    size_t size_ = 0;
    FILE *stream_;
};

// A read-write mount holds the one-writer lock on every file it loads, so
// that no other mount writes a file whose changes it may save; once it has
// it, it removes what saves that were killed left beside the file.
int claim_for_writing(mount &m, const std::string &path, bool region, FILE *err)
{
    if (m.settings.read_only || m.world.claimed.count(path))
        return 0;
    if (claim_file(path.c_str(), true, false) == 0) {
        m.world.claimed.insert(path);
        remove_stale_temporaries_beside(region, save_target(path.c_str()));
        return 0;
    }
    fprintf(err, "it is mounted read-write by another mount\n");
    return 1;
}

int load_region_file(mount &m, mounted_file &f, const std::string &path, FILE *err)
{
    f.region = true;
    if (claim_for_writing(m, path, true, err) != 0)
        return 1;
    f.fd = open(path.c_str(), (m.settings.read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (f.fd < 0) {
        fprintf(err, "%s\n", strerror(errno));
        return 1;
    }
    f.path = save_target(path.c_str());
    if (!m.settings.read_only) {
        // Saved in place through the descriptor it is read from; a save
        // checks that its name still leads there.
        f.save_fd = f.fd;
        note_mounted_file(f.watch, f.path, f.save_fd);
    }
    return load_region_table(m, f, err);
}

int load_tree_file(mount &m, mounted_file &f, const std::string &path, FILE *err)
{
    if (claim_for_writing(m, path, false, err) != 0)
        return 1;
    std::unique_ptr<FILE, int (*)(FILE *)> input(fopen(path.c_str(), "rbe"), fclose);
    if (!input) {
        fprintf(err, "%s\n", strerror(errno));
        return 1;
    }
    nbt_form form = {};
    nbt_node *tree = nbt_parse_file_form(input.get(), m.settings.byte_order, &m.settings.limits, &form);
    if (!tree) {
        fprintf(err, "%s\n", nbt_error_to_string(nbt_status(errno)));
        return 1;
    }
    set_root(f, tree_record{tree});
    f.loaded_form = form;
    if (!is_directory_type(tree->type)) {
        fprintf(err, "its root is a %s, which cannot be a directory\n", nbt_type_to_string(tree->type));
        return 1;
    }
    if (form.trailing != 0 && !m.settings.read_only) {
        // A save would drop them.
        fprintf(err, "it has %llu bytes after its NBT tree, which a save would lose\n",
                static_cast<unsigned long long>(form.trailing));
        return 1;
    }
    if (form.trailing != 0)
        fprintf(err, "%llu bytes after its NBT tree are left out\n", static_cast<unsigned long long>(form.trailing));
    if (!m.settings.read_only) {
        f.save_path = save_target(path.c_str());
        note_mounted_file(f.watch, f.save_path, fileno(input.get()));
    }
    return 0;
}

// Whether the region file f must stay: the operation under way works in
// it, or a chunk of it is loaded, referred to, changed, deleted or failed to
// load (logged once), or a save wrote into it. Else its table can be read
// again from the file as it was.
bool table_in_use(const mount &m, const mounted_file &f)
{
    if (&f == m.current || f.changes_saved || f.saves)
        return true;
    return std::any_of(f.chunks.begin(), f.chunks.end(), [](const region_chunk &c) {
        return c.tree || c.records || c.modified || c.kept || c.removed || c.load_error;
    });
}

// When more than twice this many region files are loaded, the tables of
// those not in use go down to this many, the least recently used first: a
// listing of a region folder of thousands of files, or a walk of the world,
// keeps a bounded number of them (each some 100 KiB), and the sweep comes
// once per so many loads. Tools look up a folder's entries in the order it
// lists them, one region file after another.
constexpr size_t kept_region_tables = 256;

void release_unused_region_tables(mount &m)
{
    size_t loaded = size_t(std::count_if(m.files.begin(), m.files.end(), [](const auto &f) { return f->region; }));
    if (loaded <= 2 * kept_region_tables)
        return;
    std::vector<mounted_file *> unused;
    for (auto &f : m.files)
        if (f->region && !table_in_use(m, *f))
            unused.push_back(f.get());
    if (unused.size() <= kept_region_tables)
        return;
    std::sort(unused.begin(), unused.end(),
              [](const mounted_file *a, const mounted_file *b) { return a->last_use < b->last_use; });
    unused.resize(unused.size() - kept_region_tables);
    std::set<const mounted_file *> going(unused.begin(), unused.end());
    for (const mounted_file *f : unused)
        m.world.loaded.erase(f->world_path);
    m.files.erase(std::remove_if(m.files.begin(), m.files.end(),
                                 [&](const std::unique_ptr<mounted_file> &f) { return going.count(f.get()) != 0; }),
                  m.files.end());
}

} // namespace

std::string world_path(const std::string &folder, const std::string &name)
{
    return folder.empty() ? name : folder + "/" + name;
}

const world::folder_listing &world_listing(mount &m, const std::string &folder)
{
    auto found = m.world.listings.find(folder);
    if (found != m.world.listings.end())
        return found->second;
    std::vector<std::string> errors;
    world::folder_listing l = world::list_folder(full_path(m, folder), errors);
    for (const std::string &e : errors)
        syslog(LOG_ERR, "%s", e.c_str());
    return m.world.listings.emplace(folder, std::move(l)).first->second;
}

const world::entry *world_entry(mount &m, const std::string &folder, const std::string &name)
{
    const auto &entries = world_listing(m, folder).entries;
    auto at = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const world::entry &e, const std::string &n) { return e.name < n; });
    return at != entries.end() && at->name == name ? &*at : nullptr;
}

bool world_folder_shown(mount &m, const std::string &folder)
{
    if (folder.empty())
        return true;
    auto found = m.world.shown.find(folder);
    if (found != m.world.shown.end())
        return found->second;
    // A region folder shows without being listed: a lookup of one of its
    // chunks reads no more than that chunk's region file.
    if (!m.world.listings.count(folder) && world::holds_region_file(full_path(m, folder)))
        return m.world.shown.emplace(folder, true).first->second;
    // Through the listings kept, so that each folder is read once: for
    // this answer and for the lookups in it. Links are followed to files
    // alone (world_folder.h), so the walk ends.
    const world::folder_listing &l = world_listing(m, folder);
    bool shown = std::any_of(l.entries.begin(), l.entries.end(), [&](const world::entry &e) {
        return e.kind != world::entry_kind::folder || world_folder_shown(m, world_path(folder, e.name));
    });
    m.world.shown.emplace(folder, shown);
    return shown;
}

bool world_region_file_exists(mount &m, const std::string &folder, const std::string &name)
{
    auto listed = m.world.listings.find(folder);
    if (listed == m.world.listings.end())
        return world::is_regular_file(full_path(m, world_path(folder, name)));
    const world::entry *e = world_entry(m, folder, name);
    return e && e->kind == world::entry_kind::region_file;
}

unsigned long world_folder_inode(mount &m, const std::string &folder)
{
    // 1 is the root of a region mount.
    return m.world.inodes.emplace(folder, m.world.inodes.size() + 2).first->second;
}

mounted_file *world_file(mount &m, const std::string &path, world::entry_kind kind)
{
    auto found = m.world.loaded.find(path);
    if (found != m.world.loaded.end()) {
        found->second->last_use = ++m.use_clock;
        return m.current = found->second;
    }
    if (m.world.failed.count(path))
        return nullptr;
    auto f = std::make_unique<mounted_file>();
    f->world_path = path;
    mounted_file *previous = m.current;
    m.current = f.get();
    load_messages messages;
    std::string full = full_path(m, path);
    int failed = kind == world::entry_kind::region_file ? load_region_file(m, *f, full, messages.stream())
                                                        : load_tree_file(m, *f, full, messages.stream());
    messages.log(failed ? LOG_ERR : LOG_WARNING, path);
    if (failed) {
        syslog(LOG_ERR, "%s cannot be loaded; it is not served until unmount", path.c_str());
        m.world.failed.insert(path);
        m.current = previous;
        return nullptr; // f releases what it holds
    }
    f->last_use = ++m.use_clock;
    m.files.push_back(std::move(f));
    m.world.loaded.emplace(path, m.current);
    syslog(LOG_DEBUG, "%s %s loaded successfully", kind == world::entry_kind::region_file ? "Region" : "NBT",
           path.c_str());
    release_unused_region_tables(m);
    return m.current;
}
