#include "saving/save_limits.h"

#include <cerrno>

#include "state/mount_state.h"
#include "state/mount.h"

namespace {

size_t components(std::string_view path)
{
    size_t count = 0;
    for (size_t at = 0; at < path.size();) {
        size_t slash = path.find('/', at);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at)
            count++;
        at = end + 1;
    }
    return count;
}

// The depth below the root (of the file, or of its chunk) of the node that
// path names: one per component, less those that lead to that root (the
// chunk's own; in a world, as many as the file's path in it has, which a
// chunk's path has too: region/r.0.0.mca, region/3,4).
size_t depth_of(mount &m, std::string_view path)
{
    size_t depth = components(path);
    const mounted_file &f = m.file();
    size_t to_root = m.is_world() ? components(f.world_path) : f.region ? 1 : 0;
    return depth > to_root ? depth - to_root : 0;
}

// How far below node its deepest list or compound lies (0 for node itself),
// or -1 when it holds none. Trees here nest at most NBT_MAX_DEPTH deep.
long deepest_container(const nbt_node *node)
{
    if (node->type != TAG_LIST && node->type != TAG_COMPOUND)
        return -1;
    long deepest = 0;
    const list_head *head = &node->payload.tag_list->entry;
    for (const list_head *pos = head->next; pos != head; pos = pos->next) {
        long below = deepest_container(list_cell(const_cast<list_head *>(pos))->data);
        if (below >= 0 && below + 1 > deepest)
            deepest = below + 1;
    }
    return deepest;
}

int check_at(size_t depth, long deepest) { return deepest >= 0 && depth + size_t(deepest) > NBT_MAX_DEPTH ? -EMLINK : 0; }

int check(mount &m, std::string_view path, long deepest) { return check_at(depth_of(m, path), deepest); }

} // namespace

int check_nesting_below(size_t depth, const nbt_node *node) { return check_at(depth, deepest_container(node)); }

int check_nesting(mount &m, std::string_view path, const nbt_node *node)
{
    return check(m, path, deepest_container(node));
}

int check_nesting(mount &m, std::string_view path, nbt_type type)
{
    return check(m, path, type == TAG_LIST || type == TAG_COMPOUND ? 0 : -1);
}
