// The hidden ".snbt" file: the subtree of a directory as SNBT text.
#include "operations/snbt_text.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "modified_utf8.h"
#include "saving/save_limits.h"
#include "state/mount.h"
#include "tree/chunk_reading.h"
#include "tree/open_handles.h"
#include "tree/tree_edit.h"
#include "tree/tree_nodes.h"

namespace {

// As burlprint --format=snbt writes it.
constexpr int snbt_indent = 2;

// The most text a handle takes: more could never be read in, since the
// library's limits stop far below it.
constexpr size_t max_text = size_t(INT_MAX);

// The subtree's text, one newline ending it, into s: 0, or -EIO for a tree
// the writer refuses.
int take_subtree_text(snbt_file_record &s)
{
    char *text = nbt_dump_snbt(s.container, snbt_indent);
    if (!text) {
        if (errno == STATUS_NO_MEMORY)
            throw std::bad_alloc();
        return -EIO;
    }
    try {
        s.text = text;
    } catch (...) {
        free(text);
        throw;
    }
    free(text);
    s.text += '\n';
    s.loaded = true;
    return 0;
}

int loaded(snbt_file_record &s) { return s.loaded ? 0 : take_subtree_text(s); }

using tree_ptr = std::unique_ptr<nbt_node, decltype(&nbt_free)>;

// The tree of text, which must be a list or compound as container is and fit
// below it, or null after the reason is logged; failure in failure.
tree_ptr parse_for(mount &m, region_chunk *chunk, const nbt_node *container, std::string_view text, int &failure)
{
    const nbt_node *root = chunk ? chunk->tree : m.file().tree();
    size_t depth = depth_below(root, container);
    nbt_text_error error = {};
    tree_ptr tree(nbt_parse_snbt(text.data(), text.size(), nullptr, &m.settings.limits, &error), nbt_free);
    failure = -EINVAL;
    if (!tree) {
        if (errno == STATUS_NO_MEMORY)
            throw std::bad_alloc();
        syslog(LOG_ERR, "SNBT text not read in, line %zu, column %zu: %s", error.line, error.column,
               error.reason ? error.reason : nbt_error_to_string(nbt_status(errno)));
        return tree;
    }
    if (tree->type != container->type) {
        syslog(LOG_ERR, "SNBT text not read in: it holds a %s where the directory is a %s",
               nbt_type_to_string(tree->type), nbt_type_to_string(container->type));
        tree.reset();
    } else if (int e = check_nesting_below(depth, tree.get())) {
        syslog(LOG_ERR, "SNBT text not read in: it nests lists and compounds deeper than %d", NBT_MAX_DEPTH);
        tree.reset();
        failure = e;
    }
    return tree;
}

// Replaces the subtree of container, in chunk, by the tree of text.
int read_in(mount &m, region_chunk *chunk, nbt_node *container, std::string_view text)
{
    if (int e = admit_change(m, chunk))
        return e;
    int failure = 0;
    tree_ptr tree = parse_for(m, chunk, container, text, failure);
    if (!tree)
        return failure;
    // Released by replace_contents once it makes its change, here if it throws before.
    replace_contents(m, chunk, container, tree.get());
    (void)tree.release();
    return 0;
}

} // namespace

bool shows_snbt_text(const nbt_node *node) { return node->type == TAG_LIST || node->type == TAG_COMPOUND; }

off_t snbt_text_size(const snbt_file_record &s)
{
    if (s.loaded)
        return off_t(s.text.size());
    snbt_file_record fresh{s.container, {}, false, false, false};
    return take_subtree_text(fresh) == 0 ? off_t(fresh.text.size()) : 0;
}

int open_snbt_text(snbt_file_record &s, bool writable)
{
    s.writable = writable;
    return loaded(s);
}

int read_snbt_text(snbt_file_record &s, char *buf, size_t size, off_t offset)
{
    if (int e = loaded(s))
        return e;
    if (uint64_t(offset) >= s.text.size())
        return 0;
    size_t n = std::min(size, s.text.size() - size_t(offset));
    memcpy(buf, s.text.data() + offset, n);
    return int(n);
}

int write_snbt_text(snbt_file_record &s, const char *data, size_t size, off_t offset)
{
    if (uint64_t(offset) + size > max_text)
        return -EFBIG;
    if (int e = loaded(s))
        return e;
    size_t end = size_t(offset) + size;
    if (s.text.size() < end)
        s.text.resize(end, ' ');
    memcpy(s.text.data() + offset, data, size);
    s.pending = true;
    return int(size);
}

int truncate_snbt_text(snbt_file_record &s, off_t size)
{
    if (uint64_t(size) > max_text)
        return -EFBIG;
    if (size == 0) {
        s.text.clear();
        s.loaded = true;
    } else if (int e = loaded(s)) {
        return e;
    }
    // Only a write makes text to read in: a shell truncates, then closes a
    // copy of the descriptor before the first write (> FILE).
    s.text.resize(size_t(size), ' ');
    return 0;
}

int truncate_snbt_by_path(mount &m, const nbt_node *container, off_t size)
{
    int result = -EINVAL;
    for (fs_node *r : held_records(m.handles)) {
        auto *s = std::get_if<snbt_file_record>(&r->what);
        if (s && s->container == container && s->writable && !r->stale)
            result = truncate_snbt_text(*s, size);
    }
    return result;
}

int commit_snbt_text(mount &m, fs_node *r)
{
    auto *s = std::get_if<snbt_file_record>(&r->what);
    if (!s || !s->pending)
        return 0;
    if (int e = check_usable(r))
        return e;
    // A failure is told once: the text stays in the handle, unread.
    s->pending = false;
    if (int e = read_in(m, r->chunk, s->container, s->text))
        return e;
    // What the handle reads from now is the subtree as read in.
    s->loaded = false;
    s->text.clear();
    return 0;
}

int commit_every_snbt_text(mount &m)
{
    int first = 0;
    for (fs_node *r : held_records(m.handles)) {
        // Each text belongs to the file of its record.
        if (r->file)
            m.current = r->file;
        int e = commit_snbt_text(m, r);
        first = first ? first : e;
    }
    return first;
}

int settle_onto_snbt(mount &m, const fs_node *dir, list_head *entry, region_chunk *from)
{
    const nbt_node *loose = list_cell(entry)->data;
    const char *stored = loose->payload.tag_string;
    std::string text = to_shown(stored ? stored : "");
    // Text that lies in the subtree goes with it.
    bool inside = within_subtree(dir->tree(), loose);
    if (int e = read_in(m, dir->chunk, dir->tree(), text))
        return e;
    if (!inside)
        detach_child(m, from, entry);
    return 0;
}
