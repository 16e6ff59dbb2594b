// Seeded random sequences of creations, removals, renames, listings and
// writes on a list and a compound, through paths and through handles kept
// open across them, checked after every step against a model of what they
// must do. A removed list item leaves a gap that keeps the positions after
// it until the list is listed, created in or renamed into or out of.
// Handles on removed or replaced nodes must answer ESTALE, handles on moved
// nodes follow them; the sanitizer build catches any use of released memory.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <random>

#include "in_process.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// The id follows one node across moves between the list and the compound. The value is what the
// tree must show for it.
struct item {
    int id;
    int32_t value;
};

struct named_item {
    std::string name;
    item it;
};

// The id records which node the handle was opened on. If find no longer knows that id, the handle
// must answer ESTALE.
struct open_file {
    handle_id fh = 0;
    int id;
};

// The model keeps list_, compound_ and open_ in step with the mounted tree. Each step makes one
// random call and then compares tree_text with text().
class model_run {
public:
    explicit model_run(unsigned seed) : rng_(seed) {}

    void step()
    {
        // There are 13 outcomes: cases 0 to 11 plus the default, so close_some is chosen for 12.
        switch (pick(13)) {
        case 0: create_item(); break;
        case 1: create_member(); break;
        case 2: open_some(); break;
        case 3: write_through_handle(false); break;
        case 4: write_through_handle(true); break;
        case 5: read_through_handle(); break;
        case 6: remove_some(); break;
        case 7: rename_in_list(); break;
        case 8: rename_list_to_compound(); break;
        case 9: rename_compound_to_list(); break;
        case 10: rename_in_compound(); break;
        case 11: list_the_list(); break;
        default: close_some(); break;
        }
        // An ASSERT inside step only returns from step. The test loop stops on HasFatalFailure.
        ASSERT_EQ(tree_text(ip::mounted().file().tree()), text()) << "after step " << steps_;
        steps_++;
    }

    void close_all()
    {
        for (open_file &f : open_)
            EXPECT_EQ(ip::ops().release(f.fh), 0);
        open_.clear();
    }

private:
    // pick(0) returns 0 without building a distribution, because n - 1 would wrap around. pick(13)
    // yields 0 to 12.
    size_t pick(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }
    int32_t some_value() { return std::uniform_int_distribution<int32_t>(-1000, 1000)(rng_); }
    // Only six names exist, so creations often collide (EEXIST) and renames often replace a
    // member.
    std::string member_name() { return "k" + std::to_string(pick(6)); }

    // Gaps are skipped because the tree itself has no gaps. For example, a list of 3, a gap and
    // -1, plus a member k2 = 5, gives "{l=list:int32[3,-1],c={k2=5}}".
    std::string text() const
    {
        std::string s = "{l=list:int32[";
        bool first = true;
        for (const auto &i : list_) {
            if (i) {
                s += (first ? "" : ",") + std::to_string(i->value);
                first = false;
            }
        }
        s += "],c={";
        for (size_t i = 0; i < compound_.size(); i++)
            s += (i ? "," : "") + compound_[i].name + "=" + std::to_string(compound_[i].it.value);
        return s + "}}";
    }

    // A null result means the node was removed or replaced.
    item *find(int id)
    {
        for (auto &i : list_)
            if (i && i->id == id)
                return &*i;
        for (named_item &n : compound_)
            if (n.it.id == id)
                return &n.it;
        return nullptr;
    }

    ptrdiff_t member_at(const std::string &name) const
    {
        auto it = std::find_if(compound_.begin(), compound_.end(), [&](const named_item &n) { return n.name == name; });
        return it == compound_.end() ? -1 : it - compound_.begin();
    }

    // At most four handles are kept. Otherwise each handle is kept or released with even odds.
    void keep_or_release(handle_id fh, int id)
    {
        if (open_.size() < 4 && pick(2)) {
            open_.push_back({fh, id});
        } else {
            EXPECT_EQ(ip::ops().release(fh), 0);
        }
    }

    // This models the tree renumbering the list after it is listed, created in, or renamed into or
    // out of.
    void close_gaps() { std::erase(list_, std::nullopt); }

    // Shown positions of the list's items, gaps left out.
    std::vector<size_t> items_shown() const
    {
        std::vector<size_t> shown;
        for (size_t i = 0; i < list_.size(); i++)
            if (list_[i])
                shown.push_back(i);
        return shown;
    }

    // A random item's shown position; false when there is none.
    bool some_item(size_t &shown)
    {
        std::vector<size_t> items = items_shown();
        if (items.empty())
            return false;
        shown = items[pick(items.size())];
        return true;
    }

    void create_item()
    {
        // Gaps close first, so the path's index is the position just past the last item, and
        // creating there appends.
        close_gaps();
        handle_id fh = 0;
        std::string path = "/l/" + std::to_string(list_.size());
        ASSERT_EQ(ip::ops().create(path.c_str(), 0644, fh), 0) << path;
        // A new item is expected to hold 0.
        list_.push_back(item{next_id_, 0});
        keep_or_release(fh, next_id_++);
    }

    void create_member()
    {
        std::string name = member_name();
        handle_id fh = 0;
        std::string path = "/c/int32:" + name;
        // create is called even when the name exists. In that case it must give EEXIST and leave
        // the model unchanged.
        int result = ip::ops().create(path.c_str(), 0644, fh);
        if (member_at(name) >= 0) {
            EXPECT_EQ(result, -EEXIST) << path;
            return;
        }
        ASSERT_EQ(result, 0) << path;
        compound_.push_back({name, {next_id_, 0}});
        keep_or_release(fh, next_id_++);
    }

    // The path of a random existing value and its id; false when there is none.
    bool some_value_path(std::string &path, int &id)
    {
        std::vector<size_t> items = items_shown();
        size_t n = items.size() + compound_.size();
        if (n == 0)
            return false;
        size_t i = pick(n);
        if (i < items.size()) {
            // List paths use the shown position, which still counts gaps. Compound paths use the
            // name, with or without its type prefix.
            path = "/l/" + std::to_string(items[i]);
            id = list_[items[i]]->id;
        } else {
            const named_item &m = compound_[i - items.size()];
            path = (pick(2) ? "/c/int32:" : "/c/") + m.name;
            id = m.it.id;
        }
        return true;
    }

    void open_some()
    {
        std::string path;
        int id;
        if (open_.size() >= 4 || !some_value_path(path, id))
            return;
        handle_id fh = 0;
        ASSERT_EQ(ip::ops().open(path.c_str(), O_RDWR, fh), 0) << path;
        open_.push_back({fh, id});
    }

    // A number written whole or in two pieces; ESTALE once the node is gone.
    void write_through_handle(bool pieces)
    {
        if (open_.empty())
            return;
        open_file &f = open_[pick(open_.size())];
        int32_t v = some_value();
        std::string text = std::to_string(v) + "\n";
        item *target = find(f.id);
        // With pieces, the cut falls between 1 and size - 1, so both pieces are non-empty. For
        // "-7\n" (size 3), the cut is 1 or 2.
        size_t cut = pieces ? 1 + pick(text.size() - 1) : text.size();
        int first = ip::ops().write(nullptr, text.data(), cut, 0, f.fh);
        if (!target) {
            EXPECT_EQ(first, -ESTALE);
            return;
        }
        ASSERT_EQ(first, int(cut)) << text;
        if (cut < text.size()) {
            ASSERT_EQ(ip::ops().write(nullptr, text.data() + cut, text.size() - cut, off_t(cut), f.fh),
                      int(text.size() - cut))
                << text;
        }
        // A first piece of a lone sign only starts the number; the second
        // completes it.
        EXPECT_EQ(ip::ops().flush(f.fh), 0);
        // The model's value changes only after both writes and the flush have succeeded.
        target->value = v;
    }

    void read_through_handle()
    {
        if (open_.empty())
            return;
        open_file &f = open_[pick(open_.size())];
        // 32 bytes hold any int32 plus its newline.
        char buf[32];
        int n = ip::ops().read(nullptr, buf, sizeof buf, 0, f.fh);
        if (item *target = find(f.id)) {
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::string(buf, size_t(n)), std::to_string(target->value) + "\n");
        } else {
            EXPECT_EQ(n, -ESTALE);
        }
    }

    void remove_some()
    {
        std::string path;
        int id;
        if (!some_value_path(path, id))
            return;
        ASSERT_EQ(ip::ops().unlink(path.c_str()), 0) << path;
        forget(id);
    }

    // A removed list item becomes a gap, so later shown positions stay valid. A compound member is
    // simply erased.
    void forget(int id)
    {
        for (auto &i : list_)
            if (i && i->id == id)
                i.reset();
        std::erase_if(compound_, [id](const named_item &n) { return n.it.id == id; });
    }

    void list_the_list()
    {
        // Listing closes gaps in the tree, so the expected indices run from 0 to size - 1 with no
        // holes.
        close_gaps();
        ip::listing l = ip::list("/l");
        ASSERT_EQ(l.result, 0);
        std::vector<std::string> expected{".type"};
        for (size_t i = 0; i < list_.size(); i++)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(l.names, expected);
    }

    void rename_in_list()
    {
        size_t shown;
        if (!some_item(shown))
            return;
        // The source is found by its shown position; the target counts
        // positions with the gaps closed.
        size_t from = size_t(std::count(list_.begin(), list_.begin() + ptrdiff_t(shown), std::nullopt));
        // Removing the count of gaps before the shown position gives the index after closing. For
        // [a, gap, b], shown 2 has one gap before it, so from is 1.
        from = shown - from;
        close_gaps();
        // Picking up to list_.size() allows a move to just past the end.
        size_t to = pick(list_.size() + 1);
        // Another spelling of the same position names the same node.
        bool alias = pick(4) == 0;
        if (alias)
            to = from;
        char spelled[16];
        // The alias spells the same index in hex, for example 1 as "0x1", so the rename is onto
        // itself and nothing changes.
        snprintf(spelled, sizeof spelled, alias ? "0x%zx" : "%zu", to);
        std::string a = "/l/" + std::to_string(shown), b = std::string("/l/") + spelled;
        ASSERT_EQ(ip::ops().rename(a.c_str(), b.c_str()), 0) << a << " " << b;
        if (to == from)
            return;
        std::optional<item> moved = list_[from];
        if (to == list_.size()) {
            // Moving to the end appends the item after erasing its old place.
            list_.erase(list_.begin() + ptrdiff_t(from));
            list_.push_back(moved);
        } else {
            // Otherwise the item at to is overwritten before from is erased. For [a, b, c] with
            // from 0 and to 2, this gives [a, b, a] and then [b, a].
            list_[to] = moved; // the item there is released
            list_.erase(list_.begin() + ptrdiff_t(from));
        }
    }

    void rename_list_to_compound()
    {
        size_t from;
        if (!some_item(from))
            return;
        std::string name = member_name();
        // The source is found by its shown position, with gaps still counted.
        std::string a = "/l/" + std::to_string(from), b = (pick(2) ? "/c/int32:" : "/c/") + name;
        ASSERT_EQ(ip::ops().rename(a.c_str(), b.c_str()), 0) << a << " " << b;
        item moved = *list_[from];
        // from is still a raw index here, so the item is erased before the remaining gaps are
        // closed.
        list_.erase(list_.begin() + ptrdiff_t(from));
        close_gaps();
        // A member with the same name is replaced, and the moved item goes last.
        if (ptrdiff_t at = member_at(name); at >= 0)
            compound_.erase(compound_.begin() + at);
        compound_.push_back({name, moved});
    }

    void rename_compound_to_list()
    {
        if (compound_.empty())
            return;
        close_gaps();
        size_t from = pick(compound_.size()), to = pick(list_.size() + 1);
        // The source is named without a prefix. The target index counts positions with gaps
        // closed.
        std::string a = "/c/" + compound_[from].name, b = "/l/" + std::to_string(to);
        ASSERT_EQ(ip::ops().rename(a.c_str(), b.c_str()), 0) << a << " " << b;
        item moved = compound_[from].it;
        compound_.erase(compound_.begin() + ptrdiff_t(from));
        if (to == list_.size())
            list_.push_back(moved);
        else
            list_[to] = moved;
    }

    void rename_in_compound()
    {
        if (compound_.empty())
            return;
        size_t from = pick(compound_.size());
        std::string old_name = compound_[from].name;
        bool alias = pick(4) == 0;
        std::string name = alias ? old_name : member_name();
        // An alias always uses the int32 prefix, so the target is the same node under a second
        // spelling.
        std::string a = "/c/" + old_name, b = (alias || pick(2) ? "/c/int32:" : "/c/") + name;
        ASSERT_EQ(ip::ops().rename(a.c_str(), b.c_str()), 0) << a << " " << b;
        if (name == old_name)
            return; // one node under two names: nothing changes
        named_item moved = compound_[from];
        compound_.erase(compound_.begin() + ptrdiff_t(from));
        if (ptrdiff_t at = member_at(name); at >= 0)
            compound_.erase(compound_.begin() + at);
        moved.name = name;
        compound_.push_back(moved); // below the root a renamed node goes last
    }

    void close_some()
    {
        if (open_.empty())
            return;
        size_t i = pick(open_.size());
        EXPECT_EQ(ip::ops().release(open_[i].fh), 0);
        open_.erase(open_.begin() + ptrdiff_t(i));
    }

    // The seeded generator makes every seed replay the same sequence.
    std::mt19937 rng_;
    std::vector<std::optional<item>> list_; // nullopt: a gap
    std::vector<named_item> compound_;
    std::vector<open_file> open_;
    // Ids are never reused, so a stale handle can never match a newer node.
    int next_id_ = 0;
    unsigned steps_ = 0;
};

class ModelSequence : public testing::TestWithParam<unsigned> {};

TEST_P(ModelSequence, AgreesWithTheModel)
{
    // The run starts from an empty int32 list l and an empty compound c.
    ip::installed_tree mount(tb::compound("", {tb::list("l", TAG_INT), tb::compound("c")}));
    model_run run(GetParam());
    for (int i = 0; i < 400 && !testing::Test::HasFatalFailure(); i++)
        run.step();
    // Handles still open are released while the tree is still mounted.
    run.close_all();
}

// The run uses seeds 1 to 20, each for 400 steps.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelSequence, testing::Range(1u, 21u));

} // namespace
