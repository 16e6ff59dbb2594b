#include "tree/chunk_reading.h"

#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "tree/child_index.h"
#include "chunk_codec.h"
#include "external_chunks.h"
#include "state/mount_state.h"
#include "region_reader.h"
#include "region_table.h"
#include "tree/changes.h"
#include "state/mount.h"

namespace {

// The reader of the mounted region's chunks.
region::reader chunk_source(const mounted_file &f) { return {f.fd, uint64_t(f.size), f.path}; }

// Where chunk c lies now: a save may have moved it.
region::chunk_info stored_at(const region_chunk &c)
{
    region::chunk_info at{};
    at.state = region::chunk_state::ok;
    at.offset = c.offset;
    at.capacity = c.capacity;
    at.length = int32_t(c.length);
    at.compression = c.compression;
    return at;
}

int negated_errno(nbt_status status)
{
    switch (status) {
    case STATUS_NO_MEMORY: return -ENOMEM;
    case STATUS_LIMIT: return -EFBIG;
    default: return -EIO;
    }
}

struct tree_release {
    void operator()(nbt_node *tree) const noexcept { nbt_free(tree); }
};

// Parses chunk index into its tree and reckons its footprint; 0 or a
// negated errno value, a failure other than a lack of memory remembered.
int read_tree(mount &m, unsigned index, region_chunk &chunk) noexcept
{
    try {
        region::stored_chunk stored =
            chunk_source(m.file()).stored(index, stored_at(chunk), region::inflated_limit(&m.settings.limits));
        if (stored.status != STATUS_OK) {
            syslog(LOG_ERR, "Chunk %u cannot be read, %s", index, stored.reason.c_str());
            int e = negated_errno(stored.status);
            if (e != -ENOMEM)
                chunk.load_error = e;
            return e;
        }
        region::decoded d = region::decode_chunk(chunk.compression, stored.data(), stored.size, &m.settings.limits);
        std::unique_ptr<nbt_node, tree_release> tree(d.tree);
        if (!tree) {
            if (d.status == STATUS_NO_MEMORY)
                return -ENOMEM;
            syslog(LOG_ERR, "Chunk %u cannot be loaded, %s", index, d.reason.c_str());
            chunk.load_error = negated_errno(d.status);
            return chunk.load_error;
        }
        chunk.footprint = tree_footprint(tree.get());
        chunk.tree = tree.release();
        return 0;
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

// Whether the tree of c may go, to be read from the file again: the file
// holds what it shows (no change was ever made to it in this mount, so that
// no save has moved it either) and nothing refers into it.
bool releasable(const region_chunk &c) { return c.tree && !c.modified && !c.kept && c.records == 0; }

bool holds_change(const region_chunk &c) { return c.tree && (c.modified || c.kept); }

void release_chunk(mount &m, mounted_file &f, unsigned index) noexcept
{
    region_chunk &c = f.chunks[index];
    // No record refers into the tree, and the marks of list gaps and loose
    // text belong to changed chunks alone; the child index and the node
    // counts remember nodes by addresses that malloc may give again.
    tree_changed(m, {change_kind::dropped, &c, c.tree});
    nbt_free(c.tree);
    c.tree = nullptr;
    c.footprint = 0;
    syslog(LOG_DEBUG, "Chunk %u%s%s released from memory, to be read again at its next use", index,
           f.world_path.empty() ? "" : " of ", f.world_path.c_str());
}

// Calls visit(file, index) for every chunk slot of every region file of the
// mount: the budget covers a whole world.
template <class F> void for_each_chunk(mount &m, F visit)
{
    for (auto &f : m.files)
        if (f->region)
            for (unsigned i = 0; i < region_chunk_count; i++)
                visit(*f, i);
}

// Releases the least recently used trees that may go, never that of
// chunk keep, until the loaded trees fit the budget.
void fit_budget(mount &m, const region_chunk *keep) noexcept
{
    uint64_t budget = memory_budget(m);
    for (uint64_t total = loaded_chunk_bytes(m); total > budget;) {
        mounted_file *oldest_file = nullptr;
        unsigned oldest = 0;
        for_each_chunk(m, [&](mounted_file &f, unsigned i) {
            const region_chunk &c = f.chunks[i];
            bool older = !oldest_file || c.last_use < oldest_file->chunks[oldest].last_use;
            if (&c != keep && releasable(c) && older) {
                oldest_file = &f;
                oldest = i;
            }
        });
        if (!oldest_file)
            return;
        total -= oldest_file->chunks[oldest].footprint;
        release_chunk(m, *oldest_file, oldest);
    }
}

uint64_t default_budget()
{
    uint64_t budget = uint64_t(1) << 30;
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0)
        budget = std::min(budget, uint64_t(pages) * uint64_t(page) / 4);
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        budget = std::min(budget, uint64_t(space.rlim_cur) / 4);
    return budget;
}

unsigned long long mebibytes(uint64_t bytes) { return (bytes + (uint64_t(1) << 20) - 1) >> 20; }

// The bytes malloc takes for a block of size bytes (one beyond the mmap
// threshold takes whole pages, a little more).
uint64_t heap_block(uint64_t size)
{
    constexpr uint64_t word = sizeof(size_t);
    return std::max(4 * word, (size + word + 2 * word - 1) & ~(2 * word - 1));
}

// The blocks of n itself, its name and payload, not of its children.
uint64_t own_blocks(const nbt_node *n)
{
    uint64_t bytes = heap_block(sizeof(nbt_node));
    if (n->name)
        bytes += heap_block(strlen(n->name) + 1);
    const auto &p = n->payload;
    switch (n->type) {
    case TAG_STRING: return bytes + (p.tag_string ? heap_block(strlen(p.tag_string) + 1) : 0);
    case TAG_BYTE_ARRAY: return bytes + (p.tag_byte_array.data ? heap_block(uint64_t(p.tag_byte_array.length)) : 0);
    case TAG_INT_ARRAY: return bytes + (p.tag_int_array.data ? heap_block(4 * uint64_t(p.tag_int_array.length)) : 0);
    case TAG_LONG_ARRAY:
        return bytes + (p.tag_long_array.data ? heap_block(8 * uint64_t(p.tag_long_array.length)) : 0);
    case TAG_LIST: // the sentinel cell and the element-type record
        return bytes + heap_block(sizeof(struct nbt_list)) + (p.tag_list->data ? heap_block(sizeof(nbt_node)) : 0);
    case TAG_COMPOUND: return bytes + heap_block(sizeof(struct nbt_list));
    default: return bytes;
    }
}

} // namespace

uint64_t tree_footprint(const nbt_node *tree)
{
    // One level per open list or compound, never one entry per child: a
    // list of millions of nodes is walked without a copy of its ring.
    struct level {
        const list_head *head, *at;
    };
    std::vector<level> open;
    uint64_t bytes = 0;
    auto visit = [&](const nbt_node *n) {
        bytes += own_blocks(n);
        if (n->type == TAG_LIST || n->type == TAG_COMPOUND) {
            const list_head *head = &n->payload.tag_list->entry;
            if (head->next != head)
                open.push_back({head, head->next});
        }
    };
    visit(tree);
    while (!open.empty()) {
        level &l = open.back();
        if (l.at == l.head) {
            open.pop_back();
            continue;
        }
        const nbt_node *child = list_cell(const_cast<list_head *>(l.at))->data;
        l.at = l.at->next;
        bytes += heap_block(sizeof(struct nbt_list)); // the child's cell
        visit(child);
    }
    return bytes;
}

uint64_t memory_budget(mount &m)
{
    // The default is reckoned once, at the first use.
    if (!m.memory_budget)
        m.memory_budget = m.settings.memory_budget ? m.settings.memory_budget : default_budget();
    return m.memory_budget;
}

uint64_t loaded_chunk_bytes(mount &m)
{
    uint64_t total = 0;
    for_each_chunk(m, [&](mounted_file &f, unsigned i) {
        if (f.chunks[i].tree)
            total += f.chunks[i].footprint;
    });
    return total;
}

int admit_change(mount &m, const region_chunk *a, const region_chunk *b)
{
    mounted_file &f = m.file();
    auto added = [](const region_chunk *c) { return c && c->tree && !holds_change(*c) ? c->footprint : 0; };
    uint64_t more = added(a) + (b != a ? added(b) : 0);
    if (more == 0)
        return 0;
    uint64_t held = 0;
    for_each_chunk(m, [&](mounted_file &in, unsigned i) {
        if (holds_change(in.chunks[i]))
            held += in.chunks[i].footprint;
    });
    uint64_t budget = memory_budget(m);
    if (held + more <= budget)
        return 0;
    const region_chunk *refused = added(a) ? a : b;
    syslog(LOG_WARNING,
           "Chunk %u cannot be changed: the changed chunks, which stay in memory until unmount, would take "
           "%llu MiB, over the budget of %llu MiB (maxmemory=)",
           unsigned(refused - f.chunks.data()), mebibytes(held + more), mebibytes(budget));
    return -ENOMEM;
}

unsigned release_unchanged_chunks(mount &m, unsigned keep)
{
    const region_chunk *kept = keep < region_chunk_count ? &m.file().chunks[keep] : nullptr;
    unsigned released = 0;
    for_each_chunk(m, [&](mounted_file &f, unsigned i) {
        if (&f.chunks[i] != kept && releasable(f.chunks[i])) {
            release_chunk(m, f, i);
            released++;
        }
    });
    tree_changed(m, {change_kind::dropped, nullptr, nullptr});
    return released;
}

std::string external_chunk_path(const std::string &region_file, unsigned index)
{
    std::optional<region::region_position> at = region::position_of(region_file);
    return at ? region::external_path(region_file, *at, index) : std::string();
}

std::string undecodable_reason(mount &m, unsigned index, const region_chunk &c)
{
    return chunk_source(m.file()).undecodable_reason(index, stored_at(c));
}

int load_chunk(mount &m, unsigned index)
{
    mounted_file &f = m.file();
    region_chunk &chunk = f.chunks[index];
    chunk.last_use = ++m.use_clock;
    if (chunk.tree)
        return 0;
    if (chunk.hidden)
        return -ENOENT;
    if (chunk.load_error)
        return chunk.load_error;
    // Trees past the budget go before another is read, not after.
    fit_budget(m, &chunk);
    int e = read_tree(m, index, chunk);
    if (e == -ENOMEM) {
        syslog(LOG_INFO, "Chunk %u: memory ran out while loading it; the unchanged chunks are released and it is "
                         "loaded again", index);
        release_unchanged_chunks(m, index);
        e = read_tree(m, index, chunk);
    }
    if (e == 0)
        fit_budget(m, &chunk);
    return e;
}
