#include "reused_objects.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zoviru {

namespace {

// A region chunk rarely inflates to more than a few hundred kilobytes; a
// whole file's buffer is released at once.
constexpr size_t keep_at_most = size_t(4) << 20;

void release_storage(struct buffer b) { buffer_free(&b); }

kept_one<struct buffer, release_storage> kept_storage;

} // namespace

scratch::scratch()
{
    kept_storage.take(&b);
    b.len = 0;
}

scratch::scratch(struct buffer own) : b(own), owned_(true) { b.len = 0; }

scratch::~scratch()
{
    int status = errno; // the caller's status outlives the call
    if (!owned_ && b.data && b.cap <= keep_at_most) {
        kept_storage.give(b);
        b = {};
    }
    release();
    errno = status;
}

void scratch::release() { buffer_free(&b); }

nbt_status scratch::keep_as(struct buffer *out, nbt_status status, const unsigned char *form, size_t len)
{
    if (status == STATUS_OK && form != b.data) {
        if (make_room(len ? len : 1)) {
            if (len)
                memcpy(b.data, form, len);
        } else {
            status = STATUS_NO_MEMORY;
        }
    }
    b.len = status == STATUS_OK ? len : 0;
    *out = b;
    b = {};
    return status;
}

bool scratch::make_room(size_t n)
{
    if (b.cap >= n) {
        b.len = 0;
        return true;
    }
    release();
    b.data = static_cast<unsigned char *>(malloc(n));
    if (!b.data)
        return false;
    b.cap = n;
    return true;
}

} // namespace zoviru
