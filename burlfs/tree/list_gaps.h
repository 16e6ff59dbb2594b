// Positions in lists and arrays stay as they were last listed while items
// are removed: removing an item or element takes it out of the tree at once,
// but the entries after it keep the names they were listed under, so that
// rm L/3 L/5, rm L/* and rm -r remove what they name. A removed position is
// a hidden gap until the directory is listed again, or something is created
// in it or renamed into or out of it; then its gaps close and positions count
// from 0 again. Gaps are kept here, never in the tree, so they are never
// saved.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "zoviru.h"

// The shown positions removed from each container, in ascending order.
using gap_table = std::unordered_map<const nbt_node *, std::vector<size_t>>;

// The position in container (a list, an int32 or an int64 array) of the
// entry shown as shown; false when shown is a gap.
bool real_position(const gap_table &gaps, const nbt_node *container, size_t shown, size_t &real);

// The entry shown as shown in container was removed. When memory runs out
// the gaps of container close instead, and the result is false.
bool add_gap(gap_table &gaps, const nbt_node *container, size_t shown) noexcept;

// Positions in container count from 0 again; false when they did already.
bool close_gaps(gap_table &gaps, const nbt_node *container) noexcept;

// The subtree of root is about to be released.
void forget_gaps_within(gap_table &gaps, const nbt_node *root);
