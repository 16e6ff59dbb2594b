#include "kept.h"

#include <cerrno>
#include <cstdlib>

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

scratch::~scratch()
{
    int status = errno; // the caller's status outlives the call
    if (b.data && b.cap <= keep_at_most) {
        kept_storage.give(b);
        b = {};
    }
    release();
    errno = status;
}

void scratch::release() { buffer_free(&b); }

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
