/*
 * zoviru: NBT trees in memory, their binary and text forms, gzip/zlib
 * compression, scanning the binary form in place, and region files.
 *
 * Conventions
 * - Every block of a tree (node, name, string, array storage, list cell,
 *   element-type record) is a separate allocation of the process allocator
 *   (malloc/calloc/realloc). Trees handed out by the library belong to the
 *   caller and are released with nbt_free(); text from nbt_dump_ascii() and the
 *   data of buffers from nbt_dump_binary()/nbt_dump_compressed() are released
 *   with free().
 * - Functions that hand back a tree, text or buffer report failure by returning
 *   NULL (a buffer with NULL data) and leave an nbt_status in errno. Functions
 *   that write to a stream, the scans and the functions that edit a tree
 *   return the nbt_status. A positive errno after a call is the C library's
 *   own error number.
 * - Nesting limit: the parser refuses data in which lists and compounds are
 *   nested more than NBT_MAX_DEPTH levels below the root (STATUS_CORRUPT), and
 *   the binary writer refuses such trees likewise, so that whatever the library
 *   writes it can read back.
 * - Between calls the library keeps, for the life of the process, one
 *   compressor and one buffer for inflated or not yet compressed bytes (at
 *   most 4 MiB), each behind a mutex that a call holds only to take it or
 *   give it back (calls made at the same time use their own), and the C
 *   locale that reading SNBT numbers uses, made atomically at first use.
 *   Nothing else outlives a call, so every function is thread-safe. A tree
 *   may be read by several threads at once, but whoever changes or releases
 *   it must have it to itself.
 *
 * This header compiles as C11 and as C++.
 */
#ifndef ZOVIRU_H
#define ZOVIRU_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ZOVIRU_BUILDING) && defined(__GNUC__)
#define NBT_API __attribute__((visibility("default")))
#else
#define NBT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The enumerations hold values outside their enumerators (a list's recorded
 * element type, any status or compression value), so in C++ they get a fixed
 * signed base; in C they are int-sized and signed as well. */
#ifdef __cplusplus
#define NBT_ENUM_BASE : int32_t
#else
#define NBT_ENUM_BASE
#endif

/* Lists and compounds may nest this many levels below the root. */
#define NBT_MAX_DEPTH 512

/* What one load may build unless its caller allows more: the bytes that
 * decompressing may produce, and the nodes that parsing may allocate. Real
 * worlds stay far below both (a chunk inflates to a few hundred KiB with
 * some ten thousand nodes); a node costs about 80 bytes of memory, so the
 * node limit holds a load under about 1 GiB. */
#define NBT_DEFAULT_MAX_INFLATED ((uint64_t)256 << 20)
#define NBT_DEFAULT_MAX_NODES ((uint64_t)1 << 23)

/* Tag types. TAG_INVALID is a second name for 0, used where a node must have
 * a real type; no node in a tree has type TAG_END. */
typedef enum nbt_type NBT_ENUM_BASE {
#ifndef __cplusplus
    NBT_TYPE_SIGNED_ = -1, /* makes the C type signed; not a tag type */
#endif
    TAG_INVALID = 0,
    TAG_END = 0,
    TAG_BYTE = 1,
    TAG_SHORT = 2,
    TAG_INT = 3,
    TAG_LONG = 4,
    TAG_FLOAT = 5,
    TAG_DOUBLE = 6,
    TAG_BYTE_ARRAY = 7,
    TAG_STRING = 8,
    TAG_LIST = 9,
    TAG_COMPOUND = 10,
    TAG_INT_ARRAY = 11,
    TAG_LONG_ARRAY = 12
} nbt_type;

/* Status codes; failures are negative. */
typedef enum nbt_status NBT_ENUM_BASE {
    STATUS_OK = 0,
    STATUS_CORRUPT = -1,
    STATUS_NO_MEMORY = -2,
    STATUS_IO = -3,
    STATUS_ZLIB = -4,
    STATUS_LIMIT = -5 /* a load would pass one of its nbt_limits */
} nbt_status;

/* Container of compressed output. Any value other than 0 selects zlib. */
typedef enum nbt_compression NBT_ENUM_BASE {
    COMPRESSION_GZIP = 0,
    COMPRESSION_ZLIB = 1
} nbt_compression;

/* What the first bytes of NBT data show it to be (nbt_detect_container). */
typedef enum nbt_container NBT_ENUM_BASE {
    NBT_CONTAINER_NONE = 0, /* neither header: uncompressed NBT, or no NBT at all */
    NBT_CONTAINER_GZIP = 1,
    NBT_CONTAINER_ZLIB = 2
} nbt_container;

/* The byte order of binary NBT. Big-endian is the game's usual form and the
 * default everywhere; its Bedrock Edition writes the same tags little-endian.
 * NBT_ANY_ENDIAN asks the loaders that detect the form to decide from the
 * data (nbt_parse_compressed_form); nothing is ever reported as it. */
typedef enum nbt_byte_order NBT_ENUM_BASE {
    NBT_BIG_ENDIAN = 0,
    NBT_LITTLE_ENDIAN = 1,
    NBT_ANY_ENDIAN = 2
} nbt_byte_order;

/* Links of a circular, doubly linked list. They point at the entry members
 * of the neighbouring cells; the backward link comes first. */
struct list_head {
    struct list_head *prev;
    struct list_head *next;
};

struct nbt_node;

/* One cell of the child list of a TAG_LIST or TAG_COMPOUND. The payload of
 * the parent points at a sentinel cell that anchors the ring: for a compound
 * its data is NULL, for a list it is the element-type record, a node of which
 * only type is meaningful. */
struct nbt_list {
    struct nbt_node *data;
    struct list_head entry;
};

struct nbt_byte_array {
    unsigned char *data; /* NULL only when length is 0 */
    int32_t length;      /* elements, never negative */
};

struct nbt_int_array {
    int32_t *data; /* host byte order */
    int32_t length;
};

struct nbt_long_array {
    int64_t *data; /* host byte order */
    int32_t length;
};

typedef struct nbt_node {
    nbt_type type;
    char *name; /* NUL-terminated, owned; NULL for list elements */
    union {
        int8_t tag_byte;
        int16_t tag_short;
        int32_t tag_int;
        int64_t tag_long;
        float tag_float;
        double tag_double;
        struct nbt_byte_array tag_byte_array;
        char *tag_string; /* NUL-terminated, owned, never NULL in a tree */
        struct nbt_list *tag_list;
        struct nbt_list *tag_compound;
        struct nbt_int_array tag_int_array;
        struct nbt_long_array tag_long_array;
    } payload;
} nbt_node;

/* A growable byte buffer. An all-zero record is the empty buffer; data comes
 * from malloc/realloc, so its holder may release it with free(). */
struct buffer {
    unsigned char *data;
    size_t len;
    size_t cap;
};

/* ---- List operations -------------------------------------------------- */

/* Makes an empty ring: both links point at the entry itself. */
static inline void list_init(struct list_head *head)
{
    head->prev = head;
    head->next = head;
}

/* Inserts entry at the tail of the ring anchored in head. */
static inline void list_append(struct list_head *entry, struct list_head *head)
{
    entry->prev = head->prev;
    entry->next = head;
    head->prev->next = entry;
    head->prev = entry;
}

/* Removes entry from its ring and clears its links. */
static inline void list_unlink(struct list_head *entry)
{
    entry->next->prev = entry->prev;
    entry->prev->next = entry->next;
    entry->prev = NULL;
    entry->next = NULL;
}

/* True when the ring anchored in head has no cell. */
static inline bool list_is_empty(const struct list_head *head)
{
    return head->next == head;
}

/* The cell that holds a list entry. */
static inline struct nbt_list *list_cell(struct list_head *entry)
{
    return (struct nbt_list *)(void *)((char *)entry - offsetof(struct nbt_list, entry));
}

/* ---- Naming, release and counting -------------------------------------- */

/* Constant text naming a tag type ("TAG_INT"); "TAG_UNKNOWN" outside 0..12. */
NBT_API const char *nbt_type_to_string(nbt_type type);

/* Constant text naming a status; "Unknown error." for any other value. */
NBT_API const char *nbt_error_to_string(nbt_status status);

/* Releases a node and everything it owns. NULL is ignored. */
NBT_API void nbt_free(nbt_node *tree);

/* Releases a sentinel cell, every cell of its ring with its node, and its
 * element-type record. NULL is ignored. */
NBT_API void nbt_free_list(struct nbt_list *list);

/* Number of nodes in the tree (0 for NULL). */
NBT_API uint64_t nbt_size(const nbt_node *tree);

/* ---- Tree operations ----------------------------------------------------- */

/* All of them walk depth first and pre-order: a node before its children, the
 * children in list order. Callbacks get the auxiliary pointer unchanged and
 * must neither add nor remove cells of the lists being walked, nor release
 * nodes. A NULL callback is a caller's error: nbt_map, nbt_filter and
 * nbt_filter_inplace stop the process with an assertion failure, as
 * nbt_find_by_path does for a NULL tree or path. */

/* Visitor for nbt_map: may change the node; returns false to stop the walk. */
typedef bool (*nbt_visitor_t)(nbt_node *node, void *aux);

/* Predicate for nbt_filter, nbt_filter_inplace and nbt_find: must not change
 * the node; returns true to accept it. */
typedef bool (*nbt_predicate_t)(const nbt_node *node, void *aux);

/* A deep copy that shares no block with the tree, owned by the caller
 * (release with nbt_free). NULL for a NULL tree (errno untouched) or on
 * failure (STATUS_NO_MEMORY in errno). The tree's type must not be
 * TAG_INVALID. */
NBT_API nbt_node *nbt_clone(const nbt_node *tree);

/* Calls v on every node; a node's children are walked after v returned, so v
 * may change the node itself. True when the walk ran to the end, false as
 * soon as a call returned false. A NULL tree gives true. */
NBT_API bool nbt_map(nbt_node *tree, nbt_visitor_t v, void *aux);

/* A new tree, owned by the caller (release with nbt_free), holding the nodes
 * that filter accepted and whose ancestors it all accepted, in their order;
 * the descendants of a rejected node are not offered to filter. errno is set
 * to 0 first. NULL with errno 0: the tree is NULL or its root was rejected.
 * NULL with a nonzero errno: failure, either STATUS_NO_MEMORY or the nonzero
 * errno that filter left behind. The tree is never changed. */
NBT_API nbt_node *nbt_filter(const nbt_node *tree, nbt_predicate_t filter, void *aux);

/* Removes and releases the nodes that filter rejects (with their
 * descendants) from the tree itself. Returns the tree, or NULL when the root
 * was rejected, in which case the whole tree has been released. Allocates
 * nothing, cannot fail and leaves errno alone. */
NBT_API nbt_node *nbt_filter_inplace(nbt_node *tree, nbt_predicate_t filter, void *aux);

/* The first node that filter accepts, or NULL. The node stays owned by the
 * tree. */
NBT_API nbt_node *nbt_find(nbt_node *tree, nbt_predicate_t filter, void *aux);

/* The first node whose name has the bytes of name, or NULL; with a NULL name
 * the first unnamed node (a list element). The node stays owned by the
 * tree. */
NBT_API nbt_node *nbt_find_by_name(nbt_node *tree, const char *name);

/* The node that a path of components separated by "." leads to, or NULL. The
 * first component must match the tree's own name, each further one the name
 * of a child of the node before; an unnamed node (a list element) matches
 * only the empty component, and every matching child is tried until the rest
 * resolves. "" is the root when it is unnamed or has the empty name. Names
 * that contain "." cannot be reached. The node stays owned by the tree. */
NBT_API nbt_node *nbt_find_by_path(nbt_node *tree, const char *path);

/* The child at zero-based position n of a list or compound, or NULL (a NULL
 * node, another type, or n outside 0..count-1). Owned by the tree; takes time
 * proportional to n. */
NBT_API nbt_node *nbt_list_item(nbt_node *list, int32_t n);

/* True when both trees (neither may be NULL) have the same types, names
 * (an unnamed node differs from one with the empty name), values and
 * children in the same order (compounds by position, not by name). Floats
 * and doubles are equal when, taken as doubles, the smaller plus 0.000001 is
 * at least the larger; with NaN that holds only for a NaN in a and a number in
 * b. TAG_END and unknown types are never equal. List element types are not
 * compared. */
NBT_API bool nbt_eq(const nbt_node *a, const nbt_node *b);

/* ---- Building and editing trees ------------------------------------------ */

/* Every block of a tree can be had from these, so that a program never
 * allocates one itself. Each allocates what it needs before it changes
 * anything, so a failure leaves the node or tree as it was. The editing
 * functions return STATUS_OK, STATUS_NO_MEMORY, or STATUS_CORRUPT for
 * arguments outside what is written below, and leave errno alone. A node
 * may be edited only by a thread that has its tree to itself. */

/* A new node of type (TAG_BYTE .. TAG_LONG_ARRAY) with its empty or zero
 * payload: numbers 0, a string "", arrays of no element (data NULL), lists
 * and compounds with an empty ring; a list's element type is TAG_END (not
 * set) until the caller writes another into its element-type record
 * (payload.tag_list->data->type). Named with a NUL-terminated copy of the
 * name_length bytes at name, or unnamed for a NULL name. Owned by the caller
 * until it is appended to a list or compound; release it with nbt_free.
 * NULL on failure with errno STATUS_CORRUPT (another type) or
 * STATUS_NO_MEMORY; errno STATUS_OK after success. */
NBT_API nbt_node *nbt_new_node(nbt_type type, const char *name, size_t name_length);

/* Gives node a NUL-terminated copy of the name_length bytes at name, or no
 * name for a NULL name, and releases the name it had. A compound's children
 * carry names and a list's items none; that is the caller's to keep. */
NBT_API nbt_status nbt_set_name(nbt_node *node, const char *name, size_t name_length);

/* Gives a TAG_STRING node a NUL-terminated copy of the length bytes at text
 * (NULL with length 0 is the empty string) and releases the text it had.
 * Modified UTF-8 is the caller's to keep; the binary writer refuses more
 * than 65535 bytes. */
NBT_API nbt_status nbt_set_string(nbt_node *node, const char *text, size_t length);

/* Appends child, in a new cell, at the tail of the list or compound
 * container; on success the child belongs to the container's tree. A list
 * takes only items of one type: its element type, or where that is TAG_END
 * the type of its first item (an empty list of TAG_END takes any); a child
 * of another type, a NULL argument, a child of no tag type, a container that
 * is neither list nor compound, or the container itself as child give
 * STATUS_CORRUPT. Names are left as they are (nbt_set_name). The child must
 * not be an ancestor of container; it is not unlinked from a list it may
 * be in. The new cell is container->payload.tag_list->entry.prev. */
NBT_API nbt_status nbt_list_append(nbt_node *container, nbt_node *child);

/* Gives a TAG_BYTE_ARRAY, TAG_INT_ARRAY or TAG_LONG_ARRAY node length
 * elements (at most INT32_MAX): those it keeps are unchanged, new ones are 0.
 * A shrunk array keeps its block when no smaller one can be had, and an
 * array of length 0 has no storage (data NULL). */
NBT_API nbt_status nbt_array_resize(nbt_node *array, size_t length);

/* ---- Limits on one load --------------------------------------------------- */

/* Bounds for the _limited loaders. A field of 0 takes its default
 * (NBT_DEFAULT_MAX_INFLATED, NBT_DEFAULT_MAX_NODES), so a zero-initialised
 * record gives the same bounds as the loaders without limits; UINT64_MAX
 * lifts a bound. A load that would pass a bound fails with STATUS_LIMIT
 * before it allocates what passes it. */
struct nbt_limits {
    uint64_t max_inflated; /* bytes that decompressing one stream may produce */
    uint64_t max_nodes;    /* nodes (the root included) one parse may build */
};

/* ---- Binary form ---------------------------------------------------------- */

/* Parses uncompressed NBT data. Returns the tree (owned by the caller) with
 * errno STATUS_OK, or NULL with the status in errno. An empty list of element
 * type End keeps TAG_END in its element-type record (not set), so the tree
 * writes back to the same bytes. */
NBT_API nbt_node *nbt_parse(const void *mem, size_t len);

/* nbt_parse within the node bound of limits (NULL for the defaults);
 * max_inflated does not apply. nbt_parse is this with the defaults. */
NBT_API nbt_node *nbt_parse_limited(const void *mem, size_t len, const struct nbt_limits *limits);

/* Writes the tree as uncompressed NBT data. On failure the buffer's data is
 * NULL and errno holds the status; errno is untouched on success and for a
 * NULL tree (which gives the empty buffer). Release the data with free(). */
NBT_API struct buffer nbt_dump_binary(const nbt_node *tree);

/* nbt_parse_limited in the byte order given (NBT_BIG_ENDIAN or
 * NBT_LITTLE_ENDIAN; any other value gives STATUS_CORRUPT): the same tags,
 * limits and tree, every number, length and array element read in that
 * order. Bytes after the tree are not read: on success *consumed (unless
 * consumed is NULL) is the number of bytes the tree took, so len minus it
 * counts those left over. nbt_parse_limited is this with NBT_BIG_ENDIAN. */
NBT_API nbt_node *nbt_parse_order(const void *mem, size_t len, nbt_byte_order order,
                                  const struct nbt_limits *limits, size_t *consumed);

/* nbt_dump_binary in the byte order given (NBT_BIG_ENDIAN or
 * NBT_LITTLE_ENDIAN; any other value gives STATUS_CORRUPT in errno). */
NBT_API struct buffer nbt_dump_binary_order(const nbt_node *tree, nbt_byte_order order);

/* ---- Scanning the binary form in place ------------------------------------ */

/* One step of a tag's path: a name as stored (not NUL-terminated; the empty
 * name has length 0) with index -1, or a list element: name NULL, index its
 * position from 0. */
struct nbt_path_element {
    const char *name;
    size_t name_length;
    int32_t index;
};

/* A tag met by nbt_scan. Everything points into the scanned data or the
 * scanner's own path and is valid only during the callback. value points at
 * the payload as stored: numbers in the scanned data's byte_order, big-endian
 * for nbt_scan (read them with nbt_scan_integer and nbt_scan_real), a
 * string's bytes after their length, an array's elements after their count
 * (in the same order; nbt_scan_element), a list's first element, a
 * compound's first child. */
struct nbt_scan_tag {
    const struct nbt_path_element *path; /* path[0] the root .. path[depth] the tag */
    size_t depth;
    nbt_type type;
    nbt_type element_type; /* a list's element type as stored; TAG_END otherwise */
    const unsigned char *value;
    size_t size;  /* bytes at value: a number's width, a string's length, an array's
                     count times its element width; 0 for a list or compound */
    size_t count; /* elements of an array or list; 0 otherwise */
    nbt_byte_order byte_order; /* of the scanned data, for reading value */
};

/* What a scan callback asks for next: go on, go on past the tag's children
 * (their data are still checked, but not reported), or end the scan. */
typedef enum nbt_scan_action NBT_ENUM_BASE {
    NBT_SCAN_CONTINUE = 0,
    NBT_SCAN_SKIP = 1,
    NBT_SCAN_STOP = 2
} nbt_scan_action;

typedef nbt_scan_action (*nbt_scan_callback_t)(const struct nbt_scan_tag *tag, void *aux);

/* Walks uncompressed NBT data without building a tree or allocating, and
 * calls callback (which must be given) for every tag in the order of the data:
 * a list or compound before its children. The data are checked as nbt_parse
 * checks them, within the node bound of limits (NULL for the defaults; each
 * tag counts as a node): the result is STATUS_OK when nbt_parse_limited would
 * build the tree, or when the callback stopped the scan (the data after that
 * point are not looked at); otherwise the status that nbt_parse_limited would
 * leave in errno (STATUS_CORRUPT, STATUS_LIMIT), in which case callbacks
 * have been made for the tags before the damage. errno is left alone.
 * Thread-safe for distinct calls; the data are only read. */
NBT_API nbt_status nbt_scan(const void *mem, size_t len, const struct nbt_limits *limits,
                            nbt_scan_callback_t callback, void *aux);

/* nbt_scan over data in the byte order given (NBT_BIG_ENDIAN or
 * NBT_LITTLE_ENDIAN; another value gives STATUS_CORRUPT). Values stay as
 * stored: the accessors below read them in the tag's byte_order. nbt_scan
 * is this with NBT_BIG_ENDIAN. */
NBT_API nbt_status nbt_scan_order(const void *mem, size_t len, nbt_byte_order order,
                                  const struct nbt_limits *limits, nbt_scan_callback_t callback, void *aux);

/* The value of a TAG_BYTE, TAG_SHORT, TAG_INT or TAG_LONG tag; 0 for another
 * type. */
NBT_API int64_t nbt_scan_integer(const struct nbt_scan_tag *tag);

/* The value of a number tag of any type as a double (a long may round); 0 for
 * another type. */
NBT_API double nbt_scan_real(const struct nbt_scan_tag *tag);

/* Element i (below count) of a byte, int or long array, a byte from 0 to 255
 * as in a tree's byte array; 0 for another type or an i out of range. */
NBT_API int64_t nbt_scan_element(const struct nbt_scan_tag *tag, size_t i);

/* ---- Region files ---------------------------------------------------------- */

/* A region file holds the chunks of 32 by 32 chunk columns: an 8 KiB header
 * of location and timestamp tables, then each chunk's data stored with a
 * compression named by one byte (1 gzip, 2 zlib, 3 none, 4 the LZ4 block
 * stream, 127 a custom algorithm, which this library cannot decode). Bit 128
 * marks an external chunk, whose data lie whole in the file c.X.Z.mcc beside
 * the region, X and Z the chunk's world coordinates. */
#define NBT_REGION_CHUNKS 1024

/* An open region file; release it with nbt_region_close. It is only read, so
 * several threads may use one at once. */
typedef struct nbt_region nbt_region;

/* A chunk of a region as its header and the head of its data say. */
struct nbt_chunk_info {
    uint32_t index;        /* 0 .. 1023: x + 32 * z within the region */
    bool has_position;     /* the region's name r.X.Z.mca gave x and z */
    int64_t x, z;          /* the chunk's world chunk coordinates */
    uint32_t timestamp;    /* seconds since the Epoch, as stored */
    nbt_status status;     /* STATUS_OK, or STATUS_CORRUPT when the entry names bytes
                              outside the file or a length its sectors cannot hold */
    /* The rest is 0 (false) when status is not STATUS_OK. */
    uint8_t compression;   /* the byte as stored, bit 128 included */
    bool decodable;        /* the compression is one this library decodes */
    uint32_t size;         /* bytes of data behind the compression byte in the region */
};

/* Opens the region file at path within limits (NULL for the defaults; they
 * bound every chunk read from it). The header is read at once; chunks are read
 * when asked for, so the memory held stays that of the header whatever the
 * file's size. Returns the region, or NULL with errno: the C library's
 * error number when the file cannot be opened or read (EINVAL for what is no
 * regular file, which is never waited for), STATUS_CORRUPT when it is
 * shorter than its header, STATUS_NO_MEMORY. */
NBT_API nbt_region *nbt_region_open(const char *path, const struct nbt_limits *limits);

/* A region over the len bytes at mem, which must stay unchanged until
 * nbt_region_close; name (NULL for none) is the file's path, which gives the
 * chunks' coordinates and the place of external chunks, read from files
 * beside it. NULL with errno STATUS_CORRUPT or STATUS_NO_MEMORY. */
NBT_API nbt_region *nbt_region_open_memory(const void *mem, size_t len, const char *name,
                                           const struct nbt_limits *limits);

/* Releases the region (its file descriptor and memory). NULL is ignored. */
NBT_API void nbt_region_close(nbt_region *region);

/* Fills *out for chunk index and returns true; false for an empty slot or an
 * index of NBT_REGION_CHUNKS or more (*out then untouched). A chunk whose
 * status is not STATUS_OK cannot be read. errno is left alone. */
NBT_API bool nbt_region_chunk(const nbt_region *region, uint32_t index, struct nbt_chunk_info *out);

/* The uncompressed NBT data of chunk index, in a buffer owned by the caller
 * (release its data with free()). On failure the buffer's data is NULL and
 * errno holds the status: STATUS_CORRUPT for an empty slot, a damaged entry,
 * a compression that cannot be decoded or damaged LZ4 data; STATUS_ZLIB for a
 * damaged gzip or zlib stream; STATUS_IO when an external chunk's file cannot
 * be read (or there is no name to find it by); STATUS_LIMIT when the chunk
 * holds more than max_inflated bytes; STATUS_NO_MEMORY. */
NBT_API struct buffer nbt_region_read(const nbt_region *region, uint32_t index);

/* The tree of chunk index, owned by the caller (release with nbt_free), or
 * NULL with the status in errno: those of nbt_region_read and of
 * nbt_parse_limited. */
NBT_API nbt_node *nbt_region_parse(const nbt_region *region, uint32_t index);

/* The uncompressed NBT data of chunk index, as nbt_region_read gives them,
 * into *out, whose storage is reused as nbt_uncompress_into reuses it: a search
 * over many chunks inflates into one buffer per thread. Returns the status of
 * nbt_region_read; errno is left alone. */
NBT_API nbt_status nbt_region_read_into(const nbt_region *region, uint32_t index, struct buffer *out);

/* Decodes chunk index and scans it with nbt_scan; returns the status of
 * either. Inflated bytes go to a buffer kept for the next call, as the
 * loaders keep theirs (zoviru(3), NOTES). errno is left alone. */
NBT_API nbt_status nbt_region_scan(const nbt_region *region, uint32_t index, nbt_scan_callback_t callback,
                                   void *aux);

/* ---- Text form ------------------------------------------------------------ */

/* The tree (which must be given) as indented text, a NUL-terminated string
 * owned by the caller, to release with free(); errno is STATUS_OK. On failure
 * NULL with the status in errno: STATUS_CORRUPT for a node of no known type or
 * a string without its value, STATUS_NO_MEMORY. Names and strings are quoted
 * (quote, backslash and newline escaped with a backslash, other control bytes
 * as \xHH) and cut to about 8 KiB; floats and doubles in the shortest text
 * that reads back to the same value; numbers ignore the locale. */
NBT_API char *nbt_dump_ascii(const nbt_node *tree);

/* Writes the same text onto a stream while it is produced; returns the
 * status. A failure deep in the tree leaves the text so far on the stream,
 * every open list and compound closed. A NULL tree writes nothing
 * (STATUS_OK); a NULL stream gives STATUS_CORRUPT. Only trees nested more
 * than 64 levels need memory for the walk (STATUS_NO_MEMORY when there is
 * none). errno is left alone, the stream is not flushed, and its own write
 * errors are for the caller to check (ferror). */
NBT_API nbt_status nbt_dump_ascii_file(const nbt_node *tree, FILE *fp);

/* ---- SNBT and JSON ------------------------------------------------------ */

/* SNBT is the game's own text form of NBT (its grammar of version 1.21.5
 * and later); zoviru(3) gives the grammar with examples. Text is UTF-8;
 * the tree keeps Modified UTF-8, and every stored string comes back byte
 * for byte: a lone surrogate is written as a \uD800 escape, and bytes that
 * are not Modified UTF-8 are written as they are (an FF byte doubled, FF
 * before a stored four-byte sequence), which makes such text not UTF-8
 * but reads back to the same bytes. Reading what nbt_dump_snbt wrote gives a
 * tree that nbt_eq finds equal to the original, floats and doubles equal
 * bit for bit (NaN payloads aside), except for the root's name, which SNBT
 * does not hold, and the element type of an empty list, which reads back
 * as End. */

/* Where and why reading text failed. */
struct nbt_text_error {
    size_t line;        /* from 1; 0 when the failure has no place */
    size_t column;      /* from 1, in characters (UTF-8 sequences) */
    const char *reason; /* constant English text; NULL after success */
};

/* The tree as SNBT, a NUL-terminated string owned by the caller, to release
 * with free(); errno is STATUS_OK. indent 0 writes it on one line without
 * spaces; 1 to 16 write one child per line, each level indented by that
 * many spaces. Bytes, shorts, longs, floats and doubles carry a suffix
 * (1b 1s 1 1L 1.5f 1.5d); floats and doubles are in the shortest text that
 * reads back exactly, always with a "." or an exponent, -0.0 kept, and NaN
 * and infinities as NaNd, Infinityf, -Infinityd (which the game cannot
 * read). Keys are unquoted where the grammar allows; strings are in double
 * quotes unless they hold more double than single quotes. NULL on failure
 * with the status in errno: STATUS_CORRUPT for a NULL tree, an indent
 * outside 0..16, a node of no known type, a string without its value or
 * nesting deeper than NBT_MAX_DEPTH; STATUS_NO_MEMORY. Thread-safe. */
NBT_API char *nbt_dump_snbt(const nbt_node *tree, int indent);

/* Reads length bytes of SNBT text (no terminator needed) holding one value
 * with optional white space around it. Returns the tree, owned by the
 * caller (release with nbt_free), its root named with a copy of name ("" for
 * NULL), with errno STATUS_OK and *error cleared. On failure NULL, the
 * status in errno and the first error's place and reason in *error (error
 * may be NULL): STATUS_CORRUPT for text that is not SNBT, STATUS_LIMIT for
 * nesting deeper than NBT_MAX_DEPTH or more nodes than limits allow (NULL
 * for the defaults of the binary loaders), STATUS_NO_MEMORY. Strings and
 * keys hold up to 65535 bytes as stored. Thread-safe. */
NBT_API nbt_node *nbt_parse_snbt(const char *text, size_t length, const char *name,
                                 const struct nbt_limits *limits, struct nbt_text_error *error);

/* The tree as JSON (write only), a NUL-terminated string owned by the
 * caller, to release with free(); indent as for nbt_dump_snbt. Compounds
 * are objects, lists and arrays are arrays, numbers are JSON numbers in
 * full (longs are not rounded; floats and doubles in the text that
 * nbt_dump_snbt gives, without a suffix), NaN and infinities are the
 * strings "NaN", "Infinity" and "-Infinity". The text is valid UTF-8: a
 * stored byte that is not Modified UTF-8 becomes U+FFFD, a lone surrogate a
 * \uD800 escape. Failures and errno as for nbt_dump_snbt. Thread-safe. */
NBT_API char *nbt_dump_json(const nbt_node *tree, int indent);

/* ---- Compressed form ------------------------------------------------------ */

/* Decompresses gzip or zlib data and parses it, or parses uncompressed NBT
 * data; the first bytes tell which (a gzip or zlib header, else the root's
 * tag type 1..12). Data that starts with neither gives STATUS_ZLIB, as does a
 * damaged stream; bytes after the end of the stream are ignored, and of
 * concatenated gzip members only the first is read. */
NBT_API nbt_node *nbt_parse_compressed(const void *chunk_start, size_t length);

/* nbt_parse_compressed within limits (NULL for the defaults), which
 * nbt_parse_compressed, nbt_parse_file and nbt_parse_path use. */
NBT_API nbt_node *nbt_parse_compressed_limited(const void *chunk_start, size_t length,
                                               const struct nbt_limits *limits);

/* Reads a stream from its position to its end and parses it as
 * nbt_parse_compressed does. The stream is neither repositioned nor closed. */
NBT_API nbt_node *nbt_parse_file(FILE *fp);

/* nbt_parse_file within limits (NULL for the defaults). */
NBT_API nbt_node *nbt_parse_file_limited(FILE *fp, const struct nbt_limits *limits);

/* nbt_parse_file_limited that also tells in *container (unless container is
 * NULL) what the data were read as: NBT_CONTAINER_GZIP or _ZLIB when they
 * were decompressed, NBT_CONTAINER_NONE when parsed as they are (which a
 * root string with a long name may be although it begins like zlib). Set
 * whenever the call returns: after a failure it says what the first bytes
 * showed (NBT_CONTAINER_NONE when the stream could not be read). A program
 * that writes the tree back in the form it came in takes it from here. */
NBT_API nbt_node *nbt_parse_file_container(FILE *fp, const struct nbt_limits *limits, nbt_container *container);

/* What the first bytes of length bytes at data are: NBT_CONTAINER_GZIP for
 * a gzip header (1f 8b), NBT_CONTAINER_ZLIB for a zlib header (method 8, a
 * window of at most 32 KiB, the first two bytes a multiple of 31), else (and
 * for fewer than two bytes or NULL data) NBT_CONTAINER_NONE. This is the test
 * the loaders make. Cannot fail, leaves errno alone; thread-safe. */
NBT_API nbt_container nbt_detect_container(const void *data, size_t length);

/* ---- The form of a file: compression, byte order, level.dat header ------- */

/* What a file was read as, or is to be written as. The Bedrock Edition's
 * level.dat puts an 8-byte header before its NBT: a little-endian 32-bit
 * storage version, then the little-endian 32-bit length of the NBT that
 * follows (header then covers the bytes after decompression, were the file
 * compressed). */
struct nbt_form {
    nbt_container container;   /* the compression around everything */
    nbt_byte_order byte_order; /* NBT_BIG_ENDIAN or NBT_LITTLE_ENDIAN */
    bool has_header;           /* the 8-byte level.dat header comes first */
    uint32_t header_version;   /* its storage version, when has_header */
    bool ambiguous;            /* read: both byte orders read the whole data */
    uint64_t trailing;         /* read: bytes after the tree, not read */
};

/* Loads length bytes of a whole file in any of its forms and says in *form
 * (unless form is NULL) which it found. The container is told by the first
 * bytes as nbt_detect_container tells it; what is inside it is read
 *  - with order NBT_ANY_ENDIAN: as a level.dat header followed by a tree
 *    that takes exactly the length it gives, little- then big-endian
 *    (ambiguous is set when both orders do); else
 *    as a plain tree that takes the whole data, big- then little-endian
 *    (ambiguous is set when both orders do); else as the plain tree, in
 *    either order, that takes the most bytes (big-endian on a tie), the
 *    rest counted in trailing;
 *  - with NBT_BIG_ENDIAN or NBT_LITTLE_ENDIAN: in that order only, with or
 *    without the header as above.
 * Data that read as a tree in neither order give STATUS_CORRUPT
 * (STATUS_LIMIT as soon as a reading would pass limits); data that start with
 * neither a header, a tag type nor a length that fits give STATUS_ZLIB, as
 * nbt_parse_compressed does (STATUS_CORRUPT when they came out of a sound
 * gzip or zlib stream); an order outside the three, STATUS_CORRUPT. A
 * file can be taken for another form only when it reads whole both ways:
 * such a plain file is taken as big-endian, one whose bytes 4..7 happen to
 * give the length of a tree at byte 8 as a level.dat. On failure *form holds
 * what was found so far (the container). Returns the tree, owned by the
 * caller, or NULL with the status in errno. Thread-safe. */
NBT_API nbt_node *nbt_parse_compressed_form(const void *data, size_t length, nbt_byte_order order,
                                            const struct nbt_limits *limits, struct nbt_form *form);

/* Reads a stream from its position to its end and loads it as
 * nbt_parse_compressed_form does (STATUS_IO when it cannot be read). The
 * stream is neither repositioned nor closed. */
NBT_API nbt_node *nbt_parse_file_form(FILE *fp, nbt_byte_order order, const struct nbt_limits *limits,
                                      struct nbt_form *form);

/* The tree written in form: in its byte order, after a level.dat header when
 * has_header (header_version kept, the length that of the NBT written), and
 * compressed when container is NBT_CONTAINER_GZIP or _ZLIB; ambiguous and
 * trailing are ignored. Writing a tree in the form it was loaded in gives a
 * file that loads back in that form. A new buffer (release its data with
 * free()), or the empty buffer with the status in errno: STATUS_CORRUPT for
 * a NULL argument, an unknown byte order or container, or a tree the
 * binary writer refuses; STATUS_NO_MEMORY. */
NBT_API struct buffer nbt_dump_form(const nbt_node *tree, const struct nbt_form *form);

/* Opens a path, loads it as nbt_parse_file does, and closes it. */
NBT_API nbt_node *nbt_parse_path(const char *filename);

/* The uncompressed NBT data of len bytes at mem, as nbt_parse_compressed_limited
 * would parse them (the stream inflated, or the bytes themselves), into *out
 * without parsing: out's storage (data and cap; from malloc, or all zero for
 * none yet) is used when large enough and replaced otherwise, so that one
 * buffer serves many calls. It stays the caller's whatever the outcome
 * (release it with free()); out->len counts the bytes, 0 on failure. Returns
 * the status: STATUS_ZLIB, STATUS_LIMIT (more than max_inflated bytes) or
 * STATUS_NO_MEMORY as nbt_parse_compressed_limited; errno is left alone.
 * Thread-safe for distinct buffers. */
NBT_API nbt_status nbt_uncompress_into(const void *mem, size_t len, const struct nbt_limits *limits,
                                       struct buffer *out);

/* The tree written and compressed into a new buffer (release its data with
 * free()); the empty buffer with the status in errno on failure. */
NBT_API struct buffer nbt_dump_compressed(const nbt_node *tree, nbt_compression compression);

/* Writes the compressed tree at the stream's position; returns the status.
 * The stream is neither flushed nor closed. */
NBT_API nbt_status nbt_dump_file(const nbt_node *tree, FILE *fp, nbt_compression compression);

#ifdef __cplusplus
}
#endif

#endif /* ZOVIRU_H */
