// A seeded random sequence of operations applied through a real mount with
// system calls and, in parallel, to a model tree held by the test; after
// unmount the saved file equals the model.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mount_test_support.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// Applies the same seeded random operations to a mounted file system through system calls and to a
// model tree held in memory, then checks that the saved file equals the model. Differential keeps
// the model, a Mersenne Twister seeded per run, and a list of places: each node with its path
// below the mount, its parent and its cell. step rebuilds that list before every operation,
// because operations detach, free and append nodes. Each changing operation picks a fitting place,
// changes the model first and then makes the matching calls, reporting any failure with errno and
// the model's text. Every twentieth step, all_as_modelled compares every listing and value file
// through the mount.
struct place {
    std::string path;  // below the mount root, "" for the root
    nbt_node *node;
    nbt_node *parent;  // null for the root
    list_head *entry;  // the cell in parent
};

// Adds n, then its children depth first in list order. A list's children are named by position
// from 0 and a compound's by their bare names, giving the paths the operations use.
void collect(nbt_node *n, const std::string &path, nbt_node *parent, list_head *entry, std::vector<place> &out)
{
    out.push_back({path, n, parent, entry});
    if (n->type != TAG_LIST && n->type != TAG_COMPOUND)
        return;
    list_head *head = &n->payload.tag_list->entry;
    size_t i = 0;
    for (list_head *e = head->next; e != head; e = e->next, i++) {
        nbt_node *child = list_cell(e)->data;
        collect(child, path + "/" + (n->type == TAG_LIST ? std::to_string(i) : std::string(child->name)), n, e, out);
    }
}

// Counts slashes: the root "" is depth 0 and /c/k3 is depth 2. Creation and moves stop below depth
// 5.
size_t depth_of(const std::string &path) { return size_t(std::count(path.begin(), path.end(), '/')); }

bool is_container(const nbt_node *n) { return n->type == TAG_LIST || n->type == TAG_COMPOUND; }
// The element type recorded in the list's first cell. model_listing treats TAG_END as untyped.
nbt_type element_type(const nbt_node *list) { return list->payload.tag_list->data->type; }
size_t items(const nbt_node *n) { return tb::count(n); }

// Indexed by tag number, so type_names[3] is int32. Index 0 stands for TAG_END and is never
// picked, since types come from 1 + pick(12).
const char *type_names[] = {"", "int8", "int16", "int32", "int64", "float32", "float64", "int8array",
                            "string", "list", "compound", "int32array", "int64array"};

class Differential {
public:
    Differential(const std::string &root, unsigned seed) : root_(root), rng_(seed), model_(tb::compound("", {})) {}

    nbt_node *model() { return model_.get(); }

    // Runs one random operation on both sides; false (with a failure) when
    // the mount did not do what the model did.
    bool step(int number)
    {
        // The previous step may have freed or moved nodes the old places pointed at.
        places_.clear();
        collect(model_.get(), "", nullptr, nullptr, places_);
        step_ = number;
        // Out of ten draws: create, write and rename get two each; truncate, array change, remove
        // and read back get one each.
        switch (pick(10)) {
        case 0: case 1: return create();
        case 2: case 3: return write_value();
        case 4: return truncate_value();
        case 5: return array_change();
        case 6: case 7: return rename();
        case 8: return remove();
        default: return read_back();
        }
    }

private:
    std::string root_;
    std::mt19937 rng_;
    tb::tree_ptr model_;
    std::vector<place> places_;
    int names_ = 0, step_ = 0;

    // Uniform over 0 to n-1. n must not be 0, and choose calls it only on a non-empty list.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    std::string at(const std::string &path) const { return root_ + path; }

    // Returns a uniformly chosen place satisfying pred, or null; each operation then does nothing
    // and reports success.
    template <class Pred> const place *choose(Pred pred)
    {
        std::vector<const place *> fit;
        for (const auto &p : places_)
            if (pred(p))
                fit.push_back(&p);
        return fit.empty() ? nullptr : fit[pick(fit.size())];
    }

    // Always false, so a call can be written as ok || fail(...). errno is printed as the last call
    // left it.
    bool fail(const std::string &what)
    {
        ADD_FAILURE() << "step " << step_ << ": " << what << ": " << strerror(errno) << "\nmodel: " << tree_text(model_.get());
        return false;
    }

    // Directory types get mkdir. Any other type is created as an empty file that is closed at
    // once.
    bool make(const std::string &path, nbt_type type)
    {
        if (is_directory_type(type))
            return mkdir(at(path).c_str(), 0755) == 0 || fail("mkdir " + path);
        int fd = open(at(path).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return fail("create " + path);
        close(fd);
        return true;
    }

    // The int32 and int64 arrays appear as directories of elements, while byte arrays stay files.
    static bool is_directory_type(nbt_type t)
    {
        return t == TAG_LIST || t == TAG_COMPOUND || t == TAG_INT_ARRAY || t == TAG_LONG_ARRAY;
    }

    // A new list gets its element type at once, so that the tree can be saved.
    bool type_new_list(const std::string &path, nbt_node *list)
    {
        // 1 + pick(12) gives a tag from 1 to 12, which is set in the model before the mount is
        // told.
        nbt_type t = nbt_type(1 + pick(12));
        list->payload.tag_list->data->type = t;
        // An untyped list has no ".type" yet: it is created.
        return write_text(path + "/.type", std::string(type_names[t]) + "\n", true, O_CREAT);
    }

    // Truncates by default so that the new text replaces the old; a short write counts as a
    // failure.
    bool write_text(const std::string &path, const std::string &text, bool truncate = true, int flags = 0)
    {
        int fd = open(at(path).c_str(), O_WRONLY | (truncate ? O_TRUNC : 0) | flags, 0644);
        if (fd < 0)
            return fail("open " + path);
        ssize_t n = write(fd, text.data(), text.size());
        close(fd);
        return n == ssize_t(text.size()) || fail("write " + path + " '" + text + "'");
    }

    bool create()
    {
        // A list qualifies only once it is typed, since the new item takes the list's element
        // type.
        const place *dir = choose([](const place &p) {
            return is_container(p.node) && depth_of(p.path) < 5 &&
                   (p.node->type == TAG_COMPOUND || (element_type(p.node) >= 1 && element_type(p.node) <= 12));
        });
        if (!dir)
            return true;
        nbt_node *parent = dir->node;
        nbt_type type = parent->type == TAG_LIST ? element_type(parent) : nbt_type(1 + pick(12));
        // Names k0, k1 and so on come from one counter, so a new name never meets an existing one.
        std::string name = "k" + std::to_string(names_++);
        // Computed before the append, so a list of 3 items gets its new item at /3, the end. In a
        // compound the name carries the prefix, as in /int32:k4.
        std::string path = parent->type == TAG_LIST ? dir->path + "/" + std::to_string(items(parent))
                                                    : dir->path + "/" + type_names[type] + ":" + name;
        // A fresh node as creation makes it.
        nbt_node *n = tb::node(type, parent->type == TAG_LIST ? nullptr : name.c_str());
        tb::append(parent, n);
        if (!make(path, type))
            return false;
        // The new list's .type is written under the bare name, not the prefixed one used to create
        // it.
        std::string plain = parent->type == TAG_LIST ? path : dir->path + "/" + name;
        return type != TAG_LIST || type_new_list(plain, n);
    }

    bool write_value()
    {
        // Any non-root number, string or byte array; the tags up to TAG_DOUBLE are the six number
        // types.
        const place *p = choose([](const place &p) {
            return p.parent && (p.node->type <= TAG_DOUBLE || p.node->type == TAG_STRING || p.node->type == TAG_BYTE_ARRAY);
        });
        if (!p)
            return true;
        nbt_node *n = p->node;
        auto &v = n->payload;
        // rng_ yields 32-bit values, so subtracting 2^31 spans -2147483648 to 2147483647.
        int64_t number = int64_t(rng_()) - int64_t(1u << 31);
        switch (n->type) {
        // Written numbers must fit their value's type.
        case TAG_BYTE: number = v.tag_byte = int8_t(number); break;
        case TAG_SHORT: number = v.tag_short = int16_t(number); break;
        case TAG_INT: number = v.tag_int = int32_t(number); break;
        // Multiplying by 1000003 reaches beyond 32 bits, so longs get values an int could not
        // hold.
        case TAG_LONG: number *= 1000003; v.tag_long = number; break;
        // Keeps the magnitude below 100000, where a float holds every integer exactly, so the
        // written text and the model agree.
        case TAG_FLOAT: number %= 100000; v.tag_float = float(number); break;
        case TAG_DOUBLE: v.tag_double = double(number); break;
        case TAG_STRING: {
            // 0 to 19 lowercase letters; the file gets them followed by a newline.
            std::string s(pick(20), 'a');
            for (auto &c : s)
                c = char('a' + pick(26));
            tb::set_string(n, s);
            return write_text(p->path, s + "\n");
        }
        default: {
            auto &a = v.tag_byte_array;
            // The offset may lie up to 3 past the end, leaving a gap. With length 2, offset 5 and
            // size 3, the model grows to 8 before the memcpy, so the copy stays inside it.
            size_t offset = pick(size_t(a.length) + 4), size = 1 + pick(8);
            std::string bytes(size, '\0');
            for (auto &c : bytes)
                c = char(rng_());
            if (size_t(a.length) < offset + size)
                tb::resize(n, offset + size);
            memcpy(a.data + offset, bytes.data(), size);
            int fd = open(at(p->path).c_str(), O_WRONLY);
            ssize_t n = fd < 0 ? -1 : pwrite(fd, bytes.data(), size, off_t(offset));
            if (fd >= 0)
                close(fd);
            return n == ssize_t(size) || fail("pwrite " + p->path);
        }
        }
        return write_text(p->path, std::to_string(number) + "\n");
    }

    bool truncate_value()
    {
        const place *p = choose([](const place &p) {
            return p.parent && (p.node->type <= TAG_DOUBLE || p.node->type == TAG_STRING || p.node->type == TAG_BYTE_ARRAY);
        });
        if (!p)
            return true;
        nbt_node *n = p->node;
        size_t size = 0;
        // Truncation sets the size. A string keeps its first 0 to 7 bytes, so abcdef cut at 3
        // becomes abc. A byte array becomes 0 to 11 bytes long.
        if (n->type == TAG_STRING) {
            size = pick(8);
            tb::set_string(n, std::string(n->payload.tag_string).substr(0, size));
        } else if (n->type == TAG_BYTE_ARRAY) {
            size = pick(12);
            tb::resize(n, size);
        } else {
            // A number cut to length 0 is modelled as zero; clearing the whole payload covers
            // every number type.
            memset(&n->payload, 0, sizeof n->payload);
        }
        return ::truncate(at(p->path).c_str(), off_t(size)) == 0 || fail("truncate " + p->path);
    }

    bool array_change()
    {
        const place *p = choose([](const place &p) { return p.node->type == TAG_INT_ARRAY || p.node->type == TAG_LONG_ARRAY; });
        if (!p)
            return true;
        nbt_node *n = p->node;
        bool ints = n->type == TAG_INT_ARRAY;
        int32_t length = ints ? n->payload.tag_int_array.length : n->payload.tag_long_array.length;
        // An empty array can only grow.
        switch (length == 0 ? 0 : pick(3)) {
        case 0: { // grow by creating an element past the end
            // index may lie up to 2 past the end: with length 3 and a pick of 2, element 5 is
            // created and the model grows to 6.
            int32_t index = length + int32_t(pick(3));
            tb::resize(n, size_t(index) + 1);
            int fd = open(at(p->path + "/" + std::to_string(index)).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0)
                return fail("create element of " + p->path);
            close(fd);
            return true;
        }
        case 1: { // the last element goes
            // length is decremented first, so the element removed is the old last one.
            tb::resize(n, size_t(--length));
            return unlink(at(p->path + "/" + std::to_string(length)).c_str()) == 0 || fail("unlink element of " + p->path);
        }
        default: { // an element is written
            int32_t index = int32_t(pick(size_t(length)));
            // The difference of two 32-bit draws. For int arrays, both the model and the text
            // written use the value narrowed to 32 bits.
            int64_t value = int64_t(rng_()) - int64_t(rng_());
            if (ints)
                n->payload.tag_int_array.data[index] = int32_t(value);
            else
                n->payload.tag_long_array.data[index] = value;
            return write_text(p->path + "/" + std::to_string(index),
                              std::to_string(ints ? int64_t(int32_t(value)) : value) + "\n");
        }
        }
    }

    // Whether nbt_find, started at root, meets the pointer n, which the predicate compares each
    // node against through aux.
    static bool inside(const nbt_node *root, const nbt_node *n)
    {
        return nbt_find(const_cast<nbt_node *>(root), [](const nbt_node *x, void *aux) { return x == aux; },
                        const_cast<nbt_node *>(n)) != nullptr;
    }

    bool rename()
    {
        const place *src = choose([](const place &p) { return p.parent != nullptr; });
        if (!src)
            return true;
        nbt_node *node = src->node;
        // The destination must be a container outside the moved node's subtree and above depth 5,
        // and it must be a compound or a list of the node's type.
        const place *dst = choose([&](const place &p) {
            return is_container(p.node) && !inside(node, p.node) && depth_of(p.path) < 5 &&
                   (p.node->type == TAG_COMPOUND || element_type(p.node) == node->type);
        });
        if (!dst)
            return true;
        nbt_node *dir = dst->node;
        std::string to;
        list_head *victim = nullptr;
        if (dir->type == TAG_LIST) {
            // position runs from 0 to count; count means appending at the end.
            size_t count = items(dir), position = pick(count + 1);
            if (position < count) {
                victim = tb::entry_at(dir, position);
                nbt_node *v = list_cell(victim)->data;
                // Moving onto the node itself, or onto a non-empty directory, falls back to
                // appending instead.
                if (v == node || (is_container(v) && items(v)))
                    position = count, victim = nullptr;
            }
            to = dst->path + "/" + std::to_string(position);
        } else {
            // In a compound the node takes a fresh bare name.
            std::string name = "k" + std::to_string(names_++);
            to = dst->path + "/" + name;
            tb::set_name(node, name.c_str());
        }
        // The model: the node leaves its cell, unless both parents are the
        // root record, then it keeps its place.
        if (src->parent == model_.get() && dir == model_.get()) {
            // stays
        } else if (victim) {
            // The moved node takes the cell of the item it replaces.
            tb::replace(victim, tb::detach(src->entry));
        } else {
            // Otherwise it becomes the last item of the list or the last child of the compound.
            tb::append(dir, tb::detach(src->entry));
        }
        // Items of a list are nameless, so a node moved into one loses its name.
        if (dir->type == TAG_LIST)
            tb::set_name(node, nullptr);
        return ::rename(at(src->path).c_str(), at(to).c_str()) == 0 || fail("rename " + src->path + " " + to);
    }

    bool remove()
    {
        // Only values and empty containers qualify, since rmdir would refuse a non-empty
        // directory.
        const place *p = choose([](const place &p) { return p.parent && (!is_container(p.node) || !items(p.node)); });
        if (!p || p->node->type == TAG_INT_ARRAY || p->node->type == TAG_LONG_ARRAY)
            return true; // arrays are directories that rmdir refuses
        bool dir = is_container(p->node);
        bool from_list = p->parent->type == TAG_LIST;
        // For /a/b this gives /a; for /a it gives "", which list_directory opens as /.
        std::string parent_path = p->path.substr(0, p->path.rfind('/'));
        // The model's node is freed before the call, but p still holds its path string.
        nbt_free(tb::detach(p->entry));
        int r = dir ? rmdir(at(p->path).c_str()) : unlink(at(p->path).c_str());
        if (r != 0)
            return fail("remove " + p->path);
        // The items after a removed one keep their positions until the list
        // is listed again, as the model's do not.
        return !from_list || list_directory(parent_path);
    }

    bool list_directory(const std::string &path)
    {
        DIR *d = opendir(at(path.empty() ? "/" : path).c_str());
        if (!d)
            return fail("opendir " + path);
        // Entries are read and discarded; only the act of listing matters.
        while (readdir(d)) {
        }
        closedir(d);
        return true;
    }

    // What reading a value file gives; none for what is no value file here.
    static std::optional<std::string> expected_text(const nbt_node *n)
    {
        // Only strings, ints and byte arrays are read back. Text values end in a newline, while a
        // byte array reads as its raw bytes.
        if (n->type == TAG_STRING)
            return std::string(n->payload.tag_string) + "\n";
        if (n->type == TAG_INT)
            return std::to_string(n->payload.tag_int) + "\n";
        if (n->type == TAG_BYTE_ARRAY)
            return std::string(reinterpret_cast<char *>(n->payload.tag_byte_array.data),
                               size_t(n->payload.tag_byte_array.length));
        return std::nullopt;
    }

    bool read_value(const place &p, const std::string &expected)
    {
        auto bytes = rb::read_file(at(p.path));
        std::string got(bytes.begin(), bytes.end());
        if (got != expected)
            return fail("read " + p.path + ": '" + got + "' instead of '" + expected + "'");
        struct stat st;
        // The reported size must equal the bytes read: 4 for the int 123 with its newline.
        if (stat(at(p.path).c_str(), &st) != 0 || size_t(st.st_size) != expected.size())
            return fail("size of " + p.path + ": " + std::to_string(st.st_size));
        return true;
    }

    bool read_back()
    {
        const place *p = choose([](const place &p) { return p.parent && expected_text(p.node); });
        return !p || read_value(*p, *expected_text(p->node));
    }

    // The names a directory of the model lists, sorted.
    static std::vector<std::string> model_listing(const nbt_node *n)
    {
        std::vector<std::string> names;
        // Arrays list one name per element, lists one per item, and compounds their children's
        // bare names. A typed list adds .type, so a list of two ints lists .type, 0 and 1.
        size_t count = n->type == TAG_INT_ARRAY   ? size_t(n->payload.tag_int_array.length)
                       : n->type == TAG_LONG_ARRAY ? size_t(n->payload.tag_long_array.length)
                                                   : items(n);
        if (n->type == TAG_LIST && element_type(n) != TAG_END)
            names.push_back(".type");
        if (n->type == TAG_COMPOUND) {
            const list_head *head = &n->payload.tag_compound->entry;
            for (const list_head *e = head->next; e != head; e = e->next)
                names.push_back(list_cell(const_cast<list_head *>(e))->data->name);
        } else {
            for (size_t i = 0; i < count; i++)
                names.push_back(std::to_string(i));
        }
        // Sorted like the names read from the mount, so the mount's listing order does not matter.
        std::sort(names.begin(), names.end());
        return names;
    }

    bool listed_as_modelled(const place &p)
    {
        DIR *d = opendir(at(p.path.empty() ? "/" : p.path).c_str());
        if (!d)
            return fail("opendir " + p.path);
        std::vector<std::string> names;
        // Skips . and .., which have no counterpart in the model.
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = model_listing(p.node);
        if (names != expected) {
            auto joined = [](const std::vector<std::string> &v) {
                std::string out;
                for (const auto &n : v)
                    out += n + " ";
                return out;
            };
            return fail("listing of " + p.path + " (type " + std::to_string(p.node->type) + "): " + joined(names) + "instead of " + joined(expected));
        }
        return true;
    }

public:
    // Every listing and every value through the mount against the model.
    bool all_as_modelled()
    {
        places_.clear();
        collect(model_.get(), "", nullptr, nullptr, places_);
        for (const place &p : places_) {
            std::optional<std::string> text = expected_text(p.node);
            // Directories are compared by listing, the root included; value files are compared by
            // content, the root excepted.
            bool directory = p.node->type == TAG_COMPOUND || p.node->type == TAG_LIST ||
                             p.node->type == TAG_INT_ARRAY || p.node->type == TAG_LONG_ARRAY;
            if (directory ? !listed_as_modelled(p) : text && p.parent && !read_value(p, *text))
                return false;
        }
        return true;
    }
};

class DifferentialMount : public mt::MountTest {};

TEST_F(DifferentialMount, RandomOperationsMatchTheModel)
{
    // Each seed runs the whole scenario on a fresh mount, and SCOPED_TRACE tags failures with the
    // seed.
    for (unsigned seed : {11u, 12u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        tb::tree_ptr start(tb::compound("", {}));
        mt::mounted fs;
        // With the kernel's caches on, as mounted by default: items of a
        // list are named by position, so every move must reach the kernel.
        ASSERT_TRUE(fs.start(mt::nbt_file(start.get()), {}));
        // The model starts as the same empty compound that is mounted. Full checks follow steps
        // 19, 39 and so on up to 299, and the first failure ends the loop.
        Differential d(fs.root(), seed);
        int done = 0;
        // Now and then every listing and value, so that whatever the kernel
        // kept is looked at after every kind of change.
        for (; done < 300; done++)
            if (!d.step(done) || (done % 20 == 19 && !d.all_as_modelled()))
                break;
        // done stays below 300 if a step failed, which shows at which step.
        EXPECT_EQ(done, 300);
        fs.finish();
        tb::tree_ptr saved = saved_tree(fs);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(nbt_eq(saved.get(), d.model())) << "saved\n" << tree_text(saved.get()) << "\nmodel\n"
                                                    << tree_text(d.model());
        // More than 20 saved nodes shows that the run built a tree of some size, not an empty one.
        EXPECT_GT(nbt_size(saved.get()), 20u);
    }
}

} // namespace
