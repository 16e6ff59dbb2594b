/*
 * Runs one visitor over the whole tree through nbt_map, editing each node in place, then clears
 * the root's name. The visitor always returns true, so the walk is never cut short.
 */
#include "text_comparable.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "tree_builder.h"

namespace tb {

namespace {

bool comparable_node(nbt_node *n, void *)
{
    if (n->type == TAG_FLOAT && std::isnan(n->payload.tag_float))
        n->payload.tag_float = std::numeric_limits<float>::quiet_NaN();
    if (n->type == TAG_DOUBLE && std::isnan(n->payload.tag_double))
        n->payload.tag_double = std::numeric_limits<double>::quiet_NaN();
    if (n->type == TAG_LIST && list_is_empty(&n->payload.tag_list->entry))
        n->payload.tag_list->data->type = TAG_END;
    if (n->type == TAG_COMPOUND) {
        // The walk reaches the children only after this returns, so they may
        // be removed here.
        std::set<std::string> seen;
        struct list_head *head = &n->payload.tag_compound->entry;
        for (struct list_head *pos = head->next, *next; pos != head; pos = next) {
            next = pos->next;
            struct nbt_list *cell = list_cell(pos);
            // A missing name counts as the empty name, so an unnamed child and a child named ""
            // clash; the first in ring order is kept, and next was saved beforehand because pos is
            // freed here.
            if (!seen.insert(cell->data->name ? cell->data->name : "").second) {
                list_unlink(pos);
                nbt_free(cell->data);
                free(cell);
            }
        }
    }
    return true;
}

} // namespace

void make_text_comparable(nbt_node *tree)
{
    nbt_map(tree, comparable_node, nullptr);
    set_name(tree, "");
}

} // namespace tb
