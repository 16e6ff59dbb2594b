/*
 * Maps a position shown in a listing to the container's real index, using each container's
 * ascending list of shown positions removed since that listing. Entries are keyed by node address,
 * so they must be erased before their nodes are released.
 */
#include "tree/list_gaps.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "tree/tree_nodes.h"

bool real_position(const gap_table &gaps, const nbt_node *container, size_t shown, size_t &real)
{
    auto found = gaps.find(container);
    if (found == gaps.end()) {
        real = shown;
        return true;
    }
    const std::vector<size_t> &removed = found->second;
    // Counts the removed positions below shown. With removed {1, 3}: shown 5 gives 5 - 2 = 3,
    // shown 2 gives 1, and shown 3 is itself a gap.
    auto below = std::lower_bound(removed.begin(), removed.end(), shown);
    if (below != removed.end() && *below == shown)
        return false;
    real = shown - size_t(below - removed.begin());
    return true;
}

bool add_gap(gap_table &gaps, const nbt_node *container, size_t shown) noexcept
{
    try {
        std::vector<size_t> &removed = gaps[container];
        // Inserting at the lower bound keeps the vector ascending, which real_position's binary
        // search needs.
        removed.insert(std::lower_bound(removed.begin(), removed.end(), shown), shown);
        return true;
    } catch (const std::bad_alloc &) {
        close_gaps(gaps, container); // positions count afresh, as after a listing
        return false;
    }
}

bool close_gaps(gap_table &gaps, const nbt_node *container) noexcept { return gaps.erase(container) > 0; }

void forget_gaps_within(gap_table &gaps, const nbt_node *root) { erase_within(gaps, root); }
