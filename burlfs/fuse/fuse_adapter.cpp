#include "fuse/fuse_adapter.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuse/node_table.h"
#include "fuse/stale_nodes.h"
#include "operations/operations.h"
#include "state/mount.h"

namespace {

// The mount whose save at unmount is under way, for the log (below); the
// one object outside the mount, since the log has no other way to it.
mount *saving_mount = nullptr;

// What the kernel may keep, from the options; see cache_settings below.
struct cache_settings {
    double entry_timeout = 86400;
    double attr_timeout = 86400;
    // Opens are answered by the kernel alone (set at init where the kernel
    // can): a read-only mount holds nothing for an open file, and no mount
    // for an open directory.
    bool no_open = false;
    bool no_opendir = false;
    int uid = -1, gid = -1;
};

// The key of the listing of a directory opened by the kernel alone: no
// handle (an address) has this bit.
constexpr uint64_t listing_of_node = uint64_t(1) << 63;

// The inode number of a listed entry, until it is looked up.
constexpr ino_t unknown_inode = 0xffffffff;

// An entry of a listing: its name, and its type, which spares programs that
// walk a tree (find, grep -r) a stat of every entry.
struct listed {
    std::string name;
    mode_t type;
};

// Everything the front end keeps beside the mount: the nodes the kernel
// knows, and the listing each open directory hands out in pieces.
struct front {
    mount &m;
    cache_settings cache;
    fuse_session *se = nullptr;
    node_table nodes;
    std::unordered_map<handle_id, std::vector<listed>> listings;
};

front &front_of(fuse_req_t req) { return *static_cast<front *>(fuse_req_userdata(req)); }

// What one request works on and may change: where (for the kernel's
// caches), and how far at the least, whatever the tally of changes says.
struct request_scope {
    touched_entry at;
    touched_entry also;      // rename's target
    reach least = reach::nothing;
    // Whether the request names its entry (create, remove, rename): a change
    // of names is then that entry's. Elsewhere (a ".snbt" file read in at
    // its close) names changed somewhere below the entry's directory.
    bool names_entry = false;
};

// A request on the entry at; one that names its entry reaches its names at
// the least.
request_scope on_entry(touched_entry at, bool names_entry = false)
{
    request_scope s;
    s.at = at;
    s.least = names_entry ? reach::names : reach::nothing;
    s.names_entry = names_entry;
    return s;
}

// How far the changes counted during a request reach.
reach reach_of(const mount::shown_changes &before, const mount::shown_changes &after)
{
    if (after.positions != before.positions)
        return reach::positions;
    if (after.names != before.names)
        return reach::names;
    return after.values != before.values ? reach::values : reach::nothing;
}

// The entry a known node is: its parent and name; the whole tree when its
// name is gone.
request_scope scope_of_node(const front &f, node_id id)
{
    const known_node *n = f.nodes.find(id);
    if (!n || !n->parent)
        return {};
    return on_entry({n->parent, n->name});
}

// Notes in the table what a request made stale, and leaves in stale what
// the kernel is to be told. Only the attributes of a file are dropped: its
// pages are locked by every read and write under way, so dropping them would
// wait for requests that may find no thread to answer them. The new time the
// file shows instead tells the kernel to drop them itself, at the next read
// that asks for the attributes. A directory's listing is dropped with its
// attributes (nothing waits on it), and its new time keeps the kernel from
// using a listing it kept should the number come back in a later lookup.
void note_stale(front &f, std::vector<stale_node> &stale)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    for (stale_node &s : stale) {
        known_node *n = f.nodes.find(s.id);
        if (!n) {
            s.contents = false;
            continue;
        }
        if (s.contents)
            f.nodes.touch(s.id, now);
        s.contents = s.contents && S_ISDIR(n->type);
        n->size_unsure = true;
    }
}

void tell_kernel(front &f, const std::vector<stale_node> &stale)
{
    for (const stale_node &s : stale)
        fuse_lowlevel_notify_inval_inode(f.se, s.id, s.contents ? 0 : -1, 0);
}

// Runs one request: op under the mount's lock (no exception leaves it),
// then the kernel is told what went stale, then reply answers. op returns 0
// or a negated error number; reply runs only on success.
template <class Op, class Reply> void serve(fuse_req_t req, request_scope scope, Op op, Reply reply)
{
    front &f = front_of(req);
    std::vector<stale_node> stale;
    int result;
    {
        std::lock_guard<std::mutex> lock(f.m.lock);
        mount::shown_changes before = f.m.shown;
        result = answer([&] { return op(f); });
        reach r = std::max(result == 0 ? scope.least : reach::nothing, reach_of(before, f.m.shown));
        if (r == reach::names && !scope.names_entry)
            r = reach::positions;
        if (r != reach::nothing) {
            // A request on no known entry reaches everything (add_stale).
            int listed = answer([&] {
                add_stale(f.nodes, r, scope.at, stale);
                if (scope.also.dir)
                    add_stale(f.nodes, r, scope.also, stale);
                note_stale(f, stale);
                return 0;
            });
            if (listed) // no memory to list them: at least no attribute stays
                f.nodes.each([&](node_id id) { fuse_lowlevel_notify_inval_inode(f.se, id, -1, 0); });
        }
    }
    tell_kernel(f, stale);
    if (result < 0)
        fuse_reply_err(req, -result);
    else
        reply(result);
}

void forget_one(front &f, fuse_ino_t ino, uint64_t count)
{
    std::lock_guard<std::mutex> lock(f.m.lock);
    f.nodes.forget(ino, count);
    if (!f.nodes.find(ino))
        f.listings.erase(ino | listing_of_node);
}

std::optional<std::string> path_of(const front &f, node_id id) { return f.nodes.path_of(id); }

// The path of the entry name below parent; none when the parent's own
// name is gone.
std::optional<std::string> path_of(const front &f, node_id parent, const char *name)
{
    std::optional<std::string> path = f.nodes.path_of(parent);
    if (path) {
        if (path->back() != '/')
            *path += '/';
        *path += name;
    }
    return path;
}

// What the attributes of id show beyond the operations' answer: its number,
// the time of its last change through the mount, and the owner the options
// name. The kernel holds its size from here on.
void show_node(front &f, node_id id, struct stat &st)
{
    st.st_ino = id;
    if (known_node *n = f.nodes.find(id)) {
        if (n->changed.tv_sec || n->changed.tv_nsec)
            st.st_mtim = st.st_ctim = n->changed;
        n->size_unsure = false;
    }
    if (f.cache.uid >= 0)
        st.st_uid = uid_t(f.cache.uid);
    if (f.cache.gid >= 0)
        st.st_gid = gid_t(f.cache.gid);
}

// A node's path that has come to name nothing answers ESTALE, as below.
int stale_if_gone(int result) { return result == -ENOENT ? -ESTALE : result; }

// The attributes of the node the kernel knows as id. A name that has come
// to stand for something of another type, or for nothing, answers ESTALE:
// the kernel then looks the whole path up again (and tries once more).
int node_attributes(front &f, node_id id, const fuse_file_info *fi, struct stat &st)
{
    std::optional<std::string> path = path_of(f, id);
    if (fi)
        return nbt_fgetattr(f.m, path ? path->c_str() : "", &st, fi->fh);
    if (!path)
        return -ESTALE;
    int result = nbt_getattr(f.m, path->c_str(), &st);
    const known_node *n = f.nodes.find(id);
    if (result == -ENOENT || (result == 0 && n && n->type != (st.st_mode & S_IFMT)))
        return -ESTALE;
    return result;
}

// The entry the kernel gets for name below parent, with its attributes.
int entry_of(front &f, node_id parent, const char *name, fuse_entry_param &e)
{
    std::optional<std::string> path = path_of(f, parent, name);
    if (!path)
        return -ESTALE;
    e = {};
    if (int result = nbt_getattr(f.m, path->c_str(), &e.attr))
        return result;
    e.ino = f.nodes.remember(parent, name, e.attr.st_mode & S_IFMT);
    show_node(f, e.ino, e.attr);
    e.attr_timeout = f.cache.attr_timeout;
    e.entry_timeout = f.cache.entry_timeout;
    return 0;
}

// Answers with the entry a request made or found. Its lookup is counted
// in the table, so that a failed answer gives it back.
auto reply_entry(fuse_req_t req, const fuse_entry_param &e)
{
    return [req, &e](int) {
        if (fuse_reply_entry(req, &e) != 0)
            forget_one(front_of(req), e.ino, 1);
    };
}

auto reply_err(fuse_req_t req)
{
    return [req](int) { fuse_reply_err(req, 0); };
}

auto reply_attr(fuse_req_t req, const struct stat &st, const front &f)
{
    return [req, &st, &f](int) { fuse_reply_attr(req, &st, f.cache.attr_timeout); };
}

// The handle a request comes with, if any: where the kernel opens files
// alone, they come with none.
fuse_file_info *held(fuse_file_info *fi) { return fi && fi->fh ? fi : nullptr; }

void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fuse_entry_param e{};
    // A name that is not there is not kept: it may be made later by another
    // of its spellings (int32:n makes n).
    serve(req, on_entry({parent, name}), [&](front &f) { return entry_of(f, parent, name, e); },
          reply_entry(req, e));
}

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    const front &served = front_of(req);
    struct stat st{};
    serve(req, scope_of_node(served, ino), [&](front &f) {
        int result = node_attributes(f, ino, held(fi), st);
        show_node(f, ino, st);
        return result;
    }, reply_attr(req, st, served));
}

// Each change setattr asks for, in turn; times, mode and owner are taken
// without effect (the tree holds none of them).
int set_attributes(front &f, fuse_ino_t ino, const struct stat &attr, int to_set, fuse_file_info *fi)
{
    std::optional<std::string> path = path_of(f, ino);
    if (!path && !fi)
        return -ESTALE;
    const char *p = path ? path->c_str() : "";
    if (to_set & FUSE_SET_ATTR_SIZE)
        if (int result = fi ? nbt_ftruncate(f.m, p, attr.st_size, fi->fh) : nbt_truncate(f.m, p, attr.st_size))
            return result;
    if (!path)
        return 0;
    if (to_set & FUSE_SET_ATTR_MODE)
        if (int result = nbt_chmod(f.m, p))
            return result;
    if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))
        if (int result = nbt_chown(f.m, p))
            return result;
    if (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW))
        if (int result = nbt_utimens(f.m, p))
            return result;
    return 0;
}

void setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *given)
{
    fuse_file_info *fi = held(given);
    const front &served = front_of(req);
    struct stat st{};
    request_scope scope = scope_of_node(served, ino);
    if (to_set & FUSE_SET_ATTR_SIZE)
        scope.least = reach::values;
    serve(req, scope, [&](front &f) {
        if (int result = set_attributes(f, ino, *attr, to_set, fi))
            return fi ? result : stale_if_gone(result);
        int result = node_attributes(f, ino, fi, st);
        show_node(f, ino, st);
        return result;
    }, reply_attr(req, st, served));
}

void readlink(fuse_req_t req, fuse_ino_t ino)
{
    char target[PATH_MAX];
    serve(req, scope_of_node(front_of(req), ino), [&](front &f) {
        std::optional<std::string> path = path_of(f, ino);
        return path ? stale_if_gone(nbt_readlink(f.m, path->c_str(), target, sizeof target)) : -ESTALE;
    }, [&](int) { fuse_reply_readlink(req, target); });
}

// A name made below parent: the operation make, then its entry.
template <class Make> void made(fuse_req_t req, fuse_ino_t parent, const char *name, Make make)
{
    fuse_entry_param e{};
    serve(req, on_entry({parent, name}, true), [&](front &f) {
        std::optional<std::string> path = path_of(f, parent, name);
        if (!path)
            return -ESTALE;
        if (int result = make(f, path->c_str()))
            return result;
        return entry_of(f, parent, name, e);
    }, reply_entry(req, e));
}

void mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
{
    made(req, parent, name, [mode](front &f, const char *path) { return nbt_mkdir(f.m, path, mode); });
}

// A name removed below parent, by remove.
template <class Remove> void removed(fuse_req_t req, fuse_ino_t parent, const char *name, Remove remove)
{
    serve(req, on_entry({parent, name}, true), [&](front &f) {
        std::optional<std::string> path = path_of(f, parent, name);
        if (!path)
            return -ESTALE;
        int result = remove(f.m, path->c_str());
        if (result == 0)
            f.nodes.unlinked(parent, name);
        return result;
    }, reply_err(req));
}

void unlink(fuse_req_t req, fuse_ino_t parent, const char *name) { removed(req, parent, name, nbt_unlink); }
void rmdir(fuse_req_t req, fuse_ino_t parent, const char *name) { removed(req, parent, name, nbt_rmdir); }

// RENAME_NOREPLACE is answered here (mv asks for it first); swapping two
// names has no meaning for positional list items and is refused.
void rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t to_parent, const char *to_name,
            unsigned flags)
{
    if (flags & ~unsigned(RENAME_NOREPLACE)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    request_scope scope = on_entry({parent, name}, true);
    scope.also = {to_parent, to_name};
    serve(req, scope, [&](front &f) {
        std::optional<std::string> from = path_of(f, parent, name), to = path_of(f, to_parent, to_name);
        if (!from || !to)
            return -ESTALE;
        struct stat st{};
        if ((flags & RENAME_NOREPLACE) && nbt_getattr(f.m, to->c_str(), &st) == 0)
            return -EEXIST;
        int result = nbt_rename(f.m, from->c_str(), to->c_str());
        if (result == 0)
            f.nodes.renamed(parent, name, to_parent, to_name);
        return result;
    }, reply_err(req));
}

// Opens the node the kernel knows as id, a file or a directory. A read-only
// handle needs no flush at its close: only writes leave work for it.
int open_node(front &f, fuse_ino_t ino, fuse_file_info *fi)
{
    std::optional<std::string> path = path_of(f, ino);
    known_node *n = f.nodes.find(ino);
    if (!path || !n)
        return -ESTALE;
    // An append starts at the size the kernel holds: when that may be stale,
    // the kernel is sent to look the path up afresh and open again.
    if ((fi->flags & O_APPEND) && n->size_unsure) {
        n->size_unsure = false;
        return -ESTALE;
    }
    handle_id fh;
    if (int result = nbt_open(f.m, path->c_str(), fi->flags, fh))
        return stale_if_gone(result);
    struct stat st{};
    if (nbt_fgetattr(f.m, path->c_str(), &st, fh) != 0 || n->type != (st.st_mode & S_IFMT)) {
        nbt_release(f.m, fh);
        return -ESTALE;
    }
    fi->fh = fh;
    fi->keep_cache = true;
    fi->cache_readdir = true;
    fi->noflush = (fi->flags & O_ACCMODE) == O_RDONLY;
    return 0;
}

// Runs op on the handle of a request, or, where opens are answered by the
// kernel alone, on a handle opened for it.
template <class Op> int on_open_node(front &f, fuse_ino_t ino, const fuse_file_info *fi, Op op)
{
    if (fi->fh)
        return op(handle_id(fi->fh));
    std::optional<std::string> path = path_of(f, ino);
    handle_id fh;
    if (!path)
        return -ESTALE;
    if (int result = nbt_open(f.m, path->c_str(), O_RDONLY, fh))
        return stale_if_gone(result);
    int result = op(fh);
    nbt_release(f.m, fh);
    return result;
}

void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    if (front_of(req).cache.no_open) {
        fuse_reply_err(req, ENOSYS); // the kernel opens this and every later one itself
        return;
    }
    request_scope scope = scope_of_node(front_of(req), ino);
    if (fi->flags & O_TRUNC)
        scope.least = reach::values;
    serve(req, scope, [&](front &f) { return open_node(f, ino, fi); }, [&](int) {
        if (fuse_reply_open(req, fi) != 0) {
            std::lock_guard<std::mutex> lock(front_of(req).m.lock);
            nbt_release(front_of(req).m, fi->fh);
        }
    });
}

// A directory holds nothing for its opener beyond the listing, which is the
// directory's own: where the kernel can, it opens directories alone. A
// listing through a directory whose name has gone answers ESTALE, as its
// handle would.
void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    if (front_of(req).cache.no_opendir) {
        fuse_reply_err(req, ENOSYS); // the kernel opens this and every later one itself
        return;
    }
    open(req, ino, fi);
}

void create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *fi)
{
    fuse_entry_param e{};
    serve(req, on_entry({parent, name}, true), [&](front &f) {
        std::optional<std::string> path = path_of(f, parent, name);
        if (!path)
            return -ESTALE;
        handle_id fh;
        if (int result = nbt_create(f.m, path->c_str(), mode, fh))
            return result;
        if (int result = entry_of(f, parent, name, e)) {
            nbt_release(f.m, fh);
            return result;
        }
        fi->fh = fh;
        fi->keep_cache = true;
        return 0;
    }, [&](int) {
        if (fuse_reply_create(req, &e, fi) != 0) {
            std::lock_guard<std::mutex> lock(front_of(req).m.lock);
            nbt_release(front_of(req).m, fi->fh);
            front_of(req).nodes.forget(e.ino, 1);
        }
    });
}

void read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
{
    std::vector<char> buf;
    serve(req, scope_of_node(front_of(req), ino), [&](front &f) {
        buf.resize(size);
        std::optional<std::string> path = path_of(f, ino);
        return on_open_node(f, ino, fi, [&](handle_id fh) {
            return nbt_read(f.m, path ? path->c_str() : "", buf.data(), size, offset, fh);
        });
    }, [&](int count) { fuse_reply_buf(req, buf.data(), size_t(count)); });
}

void write(fuse_req_t req, fuse_ino_t ino, const char *data, size_t size, off_t offset, fuse_file_info *fi)
{
    serve(req, scope_of_node(front_of(req), ino), [&](front &f) {
        std::optional<std::string> path = path_of(f, ino);
        return nbt_write(f.m, path ? path->c_str() : "", data, size, offset, fi->fh);
    }, [&](int count) { fuse_reply_write(req, size_t(count)); });
}

// Operations on an open handle that answer with their status only.
template <class Op> void on_handle(fuse_req_t req, fuse_ino_t ino, Op op)
{
    serve(req, scope_of_node(front_of(req), ino), op, reply_err(req));
}

void flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    if (front_of(req).cache.no_open) {
        fuse_reply_err(req, ENOSYS); // nothing to end: the kernel stops asking
        return;
    }
    on_handle(req, ino, [&](front &f) { return fi->fh ? nbt_flush(f.m, fi->fh) : 0; });
}

void release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    on_handle(req, ino, [&](front &f) {
        f.listings.erase(fi->fh);
        return nbt_release(f.m, fi->fh);
    });
}

// A save may change anything shown, and an fsync first reads in the text
// of every ".snbt" file written anywhere.
void fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *)
{
    serve(req, {}, [](front &f) { return nbt_fsync(f.m); }, reply_err(req));
}

// The listing is taken whole when read from its start (which closes the
// gaps of a list), and handed out from there in pieces. The kernel may start
// a handle past the start: it serves the first entries from a listing it
// kept, and asks for the rest when part of that listing was reclaimed.
void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
{
    std::vector<char> buf;
    size_t used = 0;
    serve(req, on_entry({ino, {}}), [&](front &f) {
        // Without a handle (the kernel opened the directory alone), the
        // listing is the directory's own: a reader from the start takes it
        // afresh, one further on reads on in it.
        auto [listing, fresh] = f.listings.try_emplace(fi->fh ? fi->fh : ino | listing_of_node);
        std::vector<listed> &names = listing->second;
        if (offset == 0 || fresh) {
            names.clear();
            auto add = [&](const char *name, mode_t type) { names.push_back({name, type}); };
            std::optional<std::string> path = path_of(f, ino);
            if (int result = on_open_node(f, ino, fi, [&](handle_id fh) {
                    return nbt_readdir(f.m, path ? path->c_str() : "", entry_sink(add), fh);
                }))
                return result;
        }
        buf.resize(size);
        struct stat st = {};
        st.st_ino = unknown_inode;
        for (size_t i = size_t(offset); i < names.size(); i++) {
            st.st_mode = names[i].type;
            size_t need =
                fuse_add_direntry(req, buf.data() + used, size - used, names[i].name.c_str(), &st, off_t(i + 1));
            if (need > size - used)
                break;
            used += need;
        }
        return 0;
    }, [&](int) { fuse_reply_buf(req, buf.data(), used); });
}

void init(void *userdata, fuse_conn_info *conn) noexcept
{
    auto *f = static_cast<front *>(userdata);
    // Listings carry names and types only: attributes are looked up as the
    // kernel needs them. Writes go to the tree as they come. Links are read afresh
    // each time (the kernel would hold a link's target in a page).
    conn->want &= ~unsigned(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_WRITEBACK_CACHE);
    // On a read-only mount an open holds nothing: the kernel may open files
    // without asking, and directories on every mount, so that a walk it has
    // cached asks nothing at all.
    f->cache.no_open = f->m.settings.read_only && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT);
    if (f->cache.no_open)
        conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    f->cache.no_opendir = conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT;
    if (f->cache.no_opendir)
        conn->want |= FUSE_CAP_NO_OPENDIR_SUPPORT;
    nbt_announce(f->m);
}

void destroy(void *userdata) noexcept
{
    mount &m = static_cast<front *>(userdata)->m;
    try {
        std::lock_guard<std::mutex> lock(m.lock);
        saving_mount = &m;
        nbt_destroy(m);
    } catch (...) {
        syslog(LOG_ERR, "Unexpected failure at unmount");
    }
    saving_mount = nullptr;
}

fuse_lowlevel_ops make_table()
{
    fuse_lowlevel_ops ops{};
    ops.init = init;
    ops.destroy = destroy;
    ops.lookup = lookup;
    ops.forget = [](fuse_req_t req, fuse_ino_t ino, uint64_t count) {
        forget_one(front_of(req), ino, count);
        fuse_reply_none(req);
    };
    ops.forget_multi = [](fuse_req_t req, size_t count, fuse_forget_data *forgets) {
        for (size_t i = 0; i < count; i++)
            forget_one(front_of(req), forgets[i].ino, forgets[i].nlookup);
        fuse_reply_none(req);
    };
    ops.getattr = getattr;
    ops.setattr = setattr;
    ops.readlink = readlink;
    ops.mkdir = mkdir;
    ops.unlink = unlink;
    ops.rmdir = rmdir;
    ops.rename = rename;
    ops.open = open;
    ops.opendir = opendir;
    ops.create = create;
    ops.read = read;
    ops.write = write;
    ops.flush = flush;
    ops.release = release;
    ops.releasedir = release;
    ops.fsync = fsync;
    ops.fsyncdir = fsync;
    ops.readdir = readdir;
    return ops;
}

const fuse_lowlevel_ops table = make_table();

} // namespace

// burlfs is linked with --wrap=syslog: every message it logs comes here. The
// errors logged while saving are kept for the record, so that whoever waits
// for the unmount sees why the save failed, also when burlfs runs in the
// background with no one reading the system log.
extern "C" void __wrap_syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (saving_mount && LOG_PRI(priority) <= LOG_ERR) {
        va_list copy;
        va_copy(copy, args);
        char text[1024];
        int errno_saved = errno;
        vsnprintf(text, sizeof text, format, copy);
        errno = errno_saved;
        va_end(copy);
        try {
            // One line each: a message is one line of the record.
            std::string line(text);
            for (char &c : line)
                if (c == '\n')
                    c = ' ';
            saving_mount->report.save_errors.push_back(line);
        } catch (const std::bad_alloc &) {
        }
    }
    vsyslog(priority, format, args);
    va_end(args);
}

namespace {

// libfuse's exit statuses for a failed start, as its own main gives them.
enum failure { bad_arguments = 1, no_mount_point = 2, no_session = 3, not_mounted = 4, no_daemon = 5,
               no_signals = 6, loop_failed = 7 };

// The options of libfuse's own path-based layer, which burlfs does not
// use: the timeouts and the owner shown are kept; the rest is taken and
// ignored, so that lines written for it keep working.
struct layer_options {
    double entry_timeout = -1, attr_timeout = -1;
    int uid = -1, gid = -1;
};

#define KEPT(spelling, field) {spelling, offsetof(layer_options, field), 0}
#define IGNORED(spelling) FUSE_OPT_KEY(spelling, FUSE_OPT_KEY_DISCARD)
const fuse_opt layer_option_specs[] = {
    KEPT("entry_timeout=%lf", entry_timeout), KEPT("attr_timeout=%lf", attr_timeout), KEPT("uid=%d", uid),
    KEPT("gid=%d", gid), IGNORED("negative_timeout=%s"), IGNORED("ac_attr_timeout=%s"), IGNORED("kernel_cache"),
    IGNORED("auto_cache"), IGNORED("noauto_cache"), IGNORED("no_rofd_flush"), IGNORED("noforget"),
    IGNORED("remember=%s"), IGNORED("modules=%s"), IGNORED("intr"), IGNORED("intr_signal=%s"),
    IGNORED("hard_remove"), IGNORED("use_ino"), IGNORED("readdir_ino"), IGNORED("direct_io"),
    IGNORED("nullpath_ok"), IGNORED("umask=%s"), FUSE_OPT_END};
#undef KEPT
#undef IGNORED

// How long the kernel keeps what it is told, and the owner shown.
cache_settings cache_for(const layer_options &o)
{
    cache_settings c;
    if (o.entry_timeout >= 0)
        c.entry_timeout = o.entry_timeout;
    if (o.attr_timeout >= 0)
        c.attr_timeout = o.attr_timeout;
    c.uid = o.uid;
    c.gid = o.gid;
    return c;
}

// Runs libfuse's loop with the loop's defaults for what the command line did
// not set.
int loop(fuse_session *se, const fuse_cmdline_opts &opts)
{
    if (opts.singlethread)
        return fuse_session_loop(se);
    fuse_loop_config *config = fuse_loop_cfg_create();
    if (!config)
        return -1;
    fuse_loop_cfg_set_clone_fd(config, unsigned(opts.clone_fd));
    if (opts.max_idle_threads != UINT_MAX) // UINT_MAX: not given
        fuse_loop_cfg_set_idle_threads(config, opts.max_idle_threads);
    int result = fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
    return result;
}

// Mounts, serves until unmounted, and unmounts.
int serve_session(fuse_args &args, const fuse_cmdline_opts &opts, front &f)
{
    fuse_session *se = fuse_session_new(&args, &table, sizeof table, &f);
    if (!se)
        return no_session;
    f.se = se;
    int result = 0;
    if (fuse_session_mount(se, opts.mountpoint) != 0) {
        result = not_mounted;
    } else {
        if (fuse_daemonize(opts.foreground) != 0) {
            result = no_daemon;
        } else if (fuse_set_signal_handlers(se) != 0) {
            result = no_signals;
        } else {
            result = loop(se, opts) != 0 ? loop_failed : 0;
            fuse_remove_signal_handlers(se);
        }
        fuse_session_unmount(se);
    }
    fuse_session_destroy(se);
    return result;
}

} // namespace

int run_fuse(mount &m, std::vector<std::string> args)
{
    std::vector<char *> pointers;
    for (auto &a : args)
        pointers.push_back(a.data());
    fuse_args parsed = FUSE_ARGS_INIT(int(pointers.size()), pointers.data());
    fuse_cmdline_opts opts{};
    layer_options layer;
    int result = 0;
    if (fuse_parse_cmdline(&parsed, &opts) != 0 || fuse_opt_parse(&parsed, &layer, layer_option_specs, nullptr) != 0)
        result = bad_arguments;
    else if (!opts.mountpoint)
        result = no_mount_point;
    else {
        front f{m, cache_for(layer), nullptr, {}, {}};
        result = serve_session(parsed, opts, f);
    }
    free(opts.mountpoint);
    fuse_opt_free_args(&parsed);
    return result;
}
