// Naming of tag types and status codes.
#include <iterator>

#include "zoviru.h"

namespace {

// Positions follow the type values, since nbt_type_to_string indexes by the type itself.
constexpr const char *type_texts[] = {
    "TAG_END",        "TAG_BYTE",   "TAG_SHORT",    "TAG_INT",      "TAG_LONG",
    "TAG_FLOAT",      "TAG_DOUBLE", "TAG_BYTE_ARRAY", "TAG_STRING", "TAG_LIST",
    "TAG_COMPOUND",   "TAG_INT_ARRAY", "TAG_LONG_ARRAY",
};

// Indexed by status + 5.
constexpr const char *status_texts[] = {
    "Over the load limit. Too large or too many nodes?",
    "Fatal zlib error. Corrupt file?",
    "IO Error. Nonexistant/corrupt file?",
    "Out of memory. You should buy some RAM.",
    "NBT tree is corrupt.",
    "No error.",
};

} // namespace

extern "C" const char *nbt_type_to_string(nbt_type type)
{
    unsigned index = static_cast<unsigned>(type);
    // A negative type wraps to a huge unsigned index, so it too gets "TAG_UNKNOWN".
    return index < std::size(type_texts) ? type_texts[index] : "TAG_UNKNOWN";
}

extern "C" const char *nbt_error_to_string(nbt_status status)
{
    // Status -5 maps to index 0 and 0 to index 5; a status below -5 wraps to a huge index and gets
    // "Unknown error.".
    unsigned index = static_cast<unsigned>(status) + 5u;
    return index < std::size(status_texts) ? status_texts[index] : "Unknown error.";
}
