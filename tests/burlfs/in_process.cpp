/*
 * Runs the file system's core operations inside the test process, against one mount at a time.
 * Constructing an installed_tree or installed_region creates its mount and stores it in a
 * file-scope pointer, which mounted() dereferences. Every core_ops call therefore acts on the
 * mount installed last, and destruction clears the pointer again. read, read_whole and list each
 * open their own handle, which is released at the end of the call.
 */
#include "in_process.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "mount/loading.h"

namespace ip {

namespace {

// Set by the installers' constructors and cleared by their destructors; mounted() needs it to be
// non-null.
mount *installed = nullptr;

} // namespace

mount &mounted() { return *installed; }

installed_tree::installed_tree(nbt_node *tree, const mount_settings &s) : mount_(std::make_unique<mount>(s))
{
    set_root(mount_->file(), tree_record{tree});
    installed = mount_.get();
}

installed_tree::~installed_tree() { installed = nullptr; }

installed_region::installed_region(const std::string &path, mount_settings s)
{
    // s is taken by value, so forcing region mode here leaves the caller's settings untouched and
    // is in place before the mount is built.
    s.region_mode = 1;
    mount_ = std::make_unique<mount>(s);
    installed = mount_.get();
    char *text = nullptr;
    size_t size = 0;
    // Whatever load_region prints goes into a growing memory buffer; text and size are final only
    // after fclose.
    FILE *err = open_memstream(&text, &size);
    ok_ = load_region(*mount_, path.c_str(), err) == 0;
    fclose(err);
    // The stream's buffer is owned by this code, so it is copied into messages_ and then freed.
    messages_.assign(text, size);
    free(text);
}

installed_region::~installed_region() { installed = nullptr; }

const core_ops &ops()
{
    // Built once on the first call and shared by every later caller.
    static const core_ops core;
    return core;
}

handle::handle(const std::string &path, int flags, bool directory)
{
    result = ops().open(path.c_str(), flags, fh);
    // As the kernel does for an open with O_CREAT of a name that is not there.
    if (result == -ENOENT && (flags & O_CREAT) && !directory)
        result = ops().create(path.c_str(), 0644, fh);
}

handle::~handle()
{
    // After a failed open or create, fh holds no open handle, so there is nothing to release.
    if (result == 0)
        ops().release(fh);
}

read_result read(const std::string &path, off_t offset, size_t size)
{
    handle h(path);
    if (h.result)
        return {h.result, {}};
    std::string buf(size, '\0');
    int n = ops().read(path.c_str(), buf.data(), size, offset, h.fh);
    // Short reads keep only the bytes returned (size 10, n 4 gives 4 bytes); an error or end of
    // file gives empty bytes, with n kept as the result.
    buf.resize(n > 0 ? size_t(n) : 0);
    return {n, buf};
}

read_result read_whole(const std::string &path, size_t piece)
{
    handle h(path);
    if (h.result)
        return {h.result, {}};
    std::string all;
    std::string buf(piece, '\0');
    for (;;) {
        // The offset is the count gathered so far. For 5000 bytes with piece 4096: 4096 at 0, 904
        // at 4096, then 0 at 5000 ends with result 5000.
        int n = ops().read(path.c_str(), buf.data(), piece, off_t(all.size()), h.fh);
        if (n < 0)
            return {n, {}};
        if (n == 0)
            return {int(all.size()), all};
        all.append(buf, 0, size_t(n));
    }
}

int getattr(const std::string &path, struct stat &st) { return ops().getattr(path.c_str(), &st); }

listing list(const std::string &path)
{
    handle h(path, O_RDONLY, true);
    if (h.result)
        return {h.result, {}};
    listing l{0, {}};
    auto collect = [&l](const char *name) { l.names.push_back(name); };
    l.result = ops().readdir(path.c_str(), entry_sink(collect), h.fh);
    return l;
}

} // namespace ip
