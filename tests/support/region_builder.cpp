/*
 * Builds region file images byte by byte for tests, through the region layout helpers of the code
 * under test, and encodes trees as chunk data in each stored form. read_chunk goes the other way,
 * through the same checks as the program's readers. It reads an external chunk from a file whose
 * name comes from the region file's position.
 */
#include "region_builder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "chunk_codec.h"
#include "external_chunks.h"
#include "region_table.h"

namespace rb {

std::vector<uint8_t> compressed(const nbt_node *tree, nbt_compression c)
{
    // The buffer is copied, then released with free; null data means the tree could not be
    // written.
    struct buffer b = nbt_dump_compressed(tree, c);
    if (!b.data)
        throw std::runtime_error("tree cannot be written");
    std::vector<uint8_t> v(b.data, b.data + b.len);
    free(b.data);
    return v;
}

std::vector<uint8_t> stored(const nbt_node *tree, uint8_t compression)
{
    std::vector<unsigned char> out;
    if (region::encode_chunk(tree, region::codec_of(compression), out) != STATUS_OK)
        throw std::runtime_error("tree cannot be written");
    return out;
}

std::vector<uint8_t> custom(const std::string &name, const std::vector<uint8_t> &payload)
{
    // Two big-endian length bytes, then the name, then the payload: "acme:squash" (11 bytes)
    // starts with 00 0B.
    std::vector<uint8_t> data(2 + name.size() + payload.size());
    data[0] = uint8_t(name.size() >> 8);
    data[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), data.begin() + 2);
    std::copy(payload.begin(), payload.end(), data.begin() + 2 + long(name.size()));
    return data;
}

std::vector<uint8_t> build(const std::vector<chunk> &chunks, size_t min_size)
{
    // The file reaches the end of each chunk's sectors or of its written bytes, whichever is
    // later, so data longer than their sectors still lie whole in the file.
    size_t size = std::max<size_t>(min_size, region::header_size);
    for (const auto &c : chunks) {
        size_t start = size_t(c.sector) * region::sector_size;
        size = std::max({size, start + size_t(c.sectors) * region::sector_size,
                         start + region::chunk_head_size + c.data.size()});
    }
    std::vector<uint8_t> file(size, 0);
    for (const auto &c : chunks) {
        // An index out of range throws only here, after the sizes were computed.
        if (c.index >= 1024)
            throw std::out_of_range("chunk index");
        region::encode_location(&file[region::location_offset(c.index)], {c.sector, c.sectors});
        region::encode32(&file[region::timestamp_offset(c.index)], c.timestamp);
        size_t start = size_t(c.sector) * region::sector_size;
        if (c.sector == 0)
            continue; // an empty slot whose count may be set
        // The length field is written as given, so that damaged chunks can be built.
        region::encode32(&file[start], uint32_t(c.length.value_or(int32_t(c.data.size() + 1))));
        file[start + region::length_field_size] = c.compression;
        // Chunks are written in list order, so a later chunk overwrites an earlier one at the same
        // bytes. The default length counts the compression byte: 99 bytes of data give 100.
        std::copy(c.data.begin(), c.data.end(), file.begin() + long(start + region::chunk_head_size));
    }
    return file;
}

nbt_node *read_chunk(const std::vector<uint8_t> &file, unsigned index, const std::string &path)
{
    if (file.size() < region::header_size || index >= region::chunk_count)
        return nullptr;
    region::chunk_info c = region::inspect_chunk(file.data(), file.size(), index);
    if (!region::loadable(c))
        return nullptr;
    if (!region::is_external(c.compression))
        return region::decode_chunk(c.compression, c.data + 1, size_t(c.length - 1), nullptr).tree;
    auto at = region::position_of(path);
    std::vector<unsigned char> data;
    // No position in path, or a failed read of the external file, gives null.
    if (!at || region::read_external(region::external_path(path, *at, index), UINT64_MAX, data) != 0)
        return nullptr;
    return region::decode_chunk(c.compression, data.data(), data.size(), nullptr).tree;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace rb
