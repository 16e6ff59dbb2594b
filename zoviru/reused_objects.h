// Objects kept from one call to the next so that a load or a save does not
// make them anew: libdeflate's compressor and the buffer that holds the
// inflated bytes of a load or the binary form of a save. Allocating that
// buffer afresh for every region chunk made glibc merge all the blocks the
// previous chunk's tree had just freed, which cost more than inflating.
#pragma once

#include <cstddef>
#include <mutex>

#include "buffer.h"

namespace zoviru {

// At most one object of a kind is kept for the whole process, so the memory
// held between calls is bounded. A caller that finds none makes its own; one
// given back while another is kept is released.
template <class T, void (*release)(T)> class kept_one {
public:
    kept_one() = default;
    kept_one(const kept_one &) = delete;
    kept_one &operator=(const kept_one &) = delete;
    ~kept_one()
    {
        if (full_)
            release(value_);
    }

    bool take(T *out)
    {
        std::lock_guard lock(mutex_);
        if (!full_)
            return false;
        *out = value_;
        full_ = false;
        return true;
    }

    void give(T value)
    {
        {
            std::lock_guard lock(mutex_);
            if (!full_) {
                value_ = value;
                full_ = true;
                return;
            }
        }
        release(value);
    }

private:
    std::mutex mutex_;
    T value_{};
    bool full_ = false;
};

// A buffer for bytes that live only during one call: the kept one if there
// is one, handed back at the end of the call unless it grew past what is
// worth keeping. Its length is the caller's business.
class scratch {
public:
    scratch();
    // A scratch over the caller's storage (from malloc, or all zero), which
    // keep_as hands back: nothing is taken from or given to the kept one.
    explicit scratch(struct buffer own);
    ~scratch();
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;

    // Room for at least n bytes, dropping what the buffer held (so nothing is
    // copied); false when memory cannot be had.
    bool make_room(size_t n);
    // Gives the storage up; the buffer is empty afterwards.
    void release();
    // Hands the storage to the caller's *out with the len bytes at form,
    // which lie in it or elsewhere (then copied in). Returns status, or
    // STATUS_NO_MEMORY when the copy finds no room.
    nbt_status keep_as(struct buffer *out, nbt_status status, const unsigned char *form, size_t len);

    struct buffer b = {};

private:
    bool owned_ = false;
};

} // namespace zoviru
