// Reading every number of a tree and writing its text back changes nothing:
// the saved file has the bytes it had before the mount.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "mount_test_support.h"
#include "tree_builder.h"

namespace {

// Reinterprets the bytes of b as an F through memcpy, which copies sizeof f bytes, so Bits must be
// as wide as F: float goes with uint32_t and double with uint64_t below.
template <class F, class Bits> F from_bits(Bits b)
{
    F f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Edge values and random bit patterns (NaNs other than the plain ones
// have no text of their own, so they are left out).
template <class F, class Bits> std::vector<F> floats(std::mt19937_64 &rng, size_t random_count)
{
    using limits = std::numeric_limits<F>;
    // Fifteen fixed values: both zeros, the smallest normal and subnormal, both extremes, both
    // infinities, the two plain NaNs, and values whose decimal text must parse back to the same
    // bits.
    std::vector<F> v = {F(0), -F(0), F(0.1), F(1) / F(3), limits::min(), limits::denorm_min(), -limits::max(),
                        limits::max(), limits::epsilon(), limits::infinity(), -limits::infinity(),
                        limits::quiet_NaN(), -limits::quiet_NaN(), F(1234567.123456789), F(1e-9)};
    // The count drops only when a value is kept, so exactly random_count non-NaN patterns follow
    // the fixed ones, however many NaNs are drawn.
    while (random_count > 0) {
        F f = from_bits<F>(Bits(rng()));
        if (std::isnan(f))
            continue;
        v.push_back(f);
        random_count--;
    }
    return v;
}

// Five edge values, then random_count 64-bit draws cut down to T, giving 5 + random_count values.
template <class T> std::vector<T> integers(std::mt19937_64 &rng, size_t random_count)
{
    std::vector<T> v = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(-1), T(1)};
    for (size_t i = 0; i < random_count; i++)
        v.push_back(T(rng()));
    return v;
}

nbt_node *number_tree()
{
    // A fixed seed gives the same tree, and so the same file bytes, on every run.
    std::mt19937_64 rng(16);
    nbt_node *root = tb::compound("");
    nbt_node *f = tb::list("f", TAG_FLOAT);
    tb::append(root, f);
    for (float x : floats<float, uint32_t>(rng, 60))
        tb::append(f, tb::f32(nullptr, x));
    nbt_node *d = tb::list("d", TAG_DOUBLE);
    tb::append(root, d);
    for (double x : floats<double, uint64_t>(rng, 60))
        tb::append(d, tb::f64(nullptr, x));
    nbt_node *n = tb::compound("n");
    tb::append(root, n);
    // k keeps counting through all four loops, so the names are b0 to b9, s10 to s19, i20 to i29
    // and l30 to l39, and none repeats within n.
    int k = 0;
    for (int8_t x : integers<int8_t>(rng, 5))
        tb::append(n, tb::i8(("b" + std::to_string(k++)).c_str(), x));
    for (int16_t x : integers<int16_t>(rng, 5))
        tb::append(n, tb::i16(("s" + std::to_string(k++)).c_str(), x));
    for (int32_t x : integers<int32_t>(rng, 5))
        tb::append(n, tb::i32(("i" + std::to_string(k++)).c_str(), x));
    for (int64_t x : integers<int64_t>(rng, 5))
        tb::append(n, tb::i64(("l" + std::to_string(k++)).c_str(), x));
    tb::append(root, tb::ints("ia", integers<int32_t>(rng, 10)));
    tb::append(root, tb::longs("la", integers<int64_t>(rng, 10)));
    return root;
}

class NumberRoundTrip : public mt::MountTest {};

TEST_F(NumberRoundTrip, WritingBackWhatWasReadKeepsTheFile)
{
    tb::tree_ptr tree(number_tree());
    std::vector<uint8_t> bytes = mt::nbt_file(tree.get());
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {}));
    struct stat before {};
    ASSERT_EQ(stat(fs.file().c_str(), &before), 0);
    // $(cat) drops the trailing newline and printf puts one back; the line count is printed only
    // if every rewrite succeeded, since a failure exits non-zero and breaks the && chain.
    std::string count = sh(fs, "find @ -type f ! -name .type -exec bash -c "
                               "'for f; do v=$(cat \"$f\") && printf \"%s\\n\" \"$v\" > \"$f\" || exit 1; done' "
                               "bash {} + && find @ -type f ! -name .type | wc -l");
    // 75 floats, 75 doubles, 40 integers in n, and 15 each in ia and la make 220 files besides the
    // two .type files.
    EXPECT_EQ(count, "220\n");
    fs.finish();
    // A new time shows that the writes were saved, not skipped.
    struct stat after {};
    ASSERT_EQ(stat(fs.file().c_str(), &after), 0);
    EXPECT_TRUE(after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
}

} // namespace
