/* The public header in a strict C11 program that builds and walks a list
 * with the header's own list operations, and builds a tree with the
 * library's constructors. */
#include <stdlib.h>
#include <string.h>

#include "zoviru.h"

/* Each group of checks returns its own nonzero code, so the exit status shows which group failed;
   0 means all passed. */
int main(void)
{
    struct nbt_list sentinel = {NULL, {NULL, NULL}};
    struct nbt_list cells[3];
    int i, seen = 0;
    struct list_head *pos;

    list_init(&sentinel.entry);
    if (!list_is_empty(&sentinel.entry))
        return 1;
    /* Appending at the tail leaves the cells in the order 0, 1, 2. */
    for (i = 0; i < 3; i++)
        list_append(&cells[i].entry, &sentinel.entry);
    /* The unlinked cell must have both links nulled, which the next check confirms. */
    list_unlink(&cells[1].entry);
    if (cells[1].entry.prev != NULL || cells[1].entry.next != NULL)
        return 2;
    /* The walk starts after the sentinel and stops on reaching it again, so it must meet cell 0
       and then cell 2. */
    for (pos = sentinel.entry.next; pos != &sentinel.entry; pos = pos->next) {
        if (list_cell(pos) != &cells[seen == 0 ? 0 : 2])
            return 3;
        seen++;
    }
    if (seen != 2 || sentinel.entry.prev != &cells[2].entry)
        return 4;
    /* (nbt_type)-1 >= 0 being false shows the enum is a signed type, and its size must be 4 bytes. */
    if (nbt_type_to_string(TAG_INT)[4] != 'I' || sizeof(nbt_type) != 4 || (nbt_type)-1 >= 0)
        return 5;
    {
        struct nbt_text_error error;
        /* 8 is the length of the text. The bad input "{a:}" must fail and put column 4 in the
           error record. */
        nbt_node *tree = nbt_parse_snbt("{a:[1b]}", 8, "", NULL, &error);
        char *snbt = tree ? nbt_dump_snbt(tree, 0) : NULL;
        char *json = tree ? nbt_dump_json(tree, 0) : NULL;
        int differs = !snbt || !json || strcmp(snbt, "{a:[1b]}") != 0 || strcmp(json, "{\"a\":[1]}") != 0;
        free(snbt);
        free(json);
        nbt_free(tree);
        if (differs || nbt_parse_snbt("{a:}", 4, "", NULL, &error) || error.column != 4)
            return 6;
    }
    {
        /* A tree built with the constructors, no block allocated here. */
        nbt_node *root = nbt_new_node(TAG_COMPOUND, "", 0);
        nbt_node *list = nbt_new_node(TAG_LIST, "l", 1);
        nbt_node *item = nbt_new_node(TAG_BYTE, NULL, 0);
        nbt_node *bytes = nbt_new_node(TAG_BYTE_ARRAY, "b", 1);
        static const unsigned char gzip[] = {0x1f, 0x8b};
        char *snbt;
        int differs;
        if (!root || !list || !item || !bytes || nbt_list_append(root, list) != STATUS_OK ||
            nbt_list_append(list, item) != STATUS_OK || nbt_array_resize(bytes, 2) != STATUS_OK ||
            nbt_list_append(root, bytes) != STATUS_OK || nbt_set_name(list, "items", 5) != STATUS_OK)
            return 7;
        /* The value is set after appending, and the dump shows it as 3b. The resized byte array
           dumps as two zero bytes, and the list carries its new name. */
        item->payload.tag_byte = 3;
        snbt = nbt_dump_snbt(root, 0);
        differs = !snbt || strcmp(snbt, "{items:[3b],b:[B;0b,0b]}") != 0;
        free(snbt);
        nbt_free(root);
        if (differs || nbt_detect_container(gzip, sizeof gzip) != NBT_CONTAINER_GZIP || sizeof(nbt_container) != 4)
            return 8;
    }
    return 0;
}
