// Pool: zero fill, per-tag accounting, the tagged fault point, misuse reports, and the memory checks
// that still reach pool blocks (overflow and use after free reported, freed memory not handed out
// again at once, the memory held bounded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../kshim/src/pool_arena.h"
#include "kshim/ex.h"
#include "kshim/host/control.h"
#include "recorder.h"

namespace {

using kshim::test::ViolationCollector;

// Two tags let a test show that one tag's blocks do not disturb the other's counts. The host
// functions take them as the texts "ZVt1" and "ZVt2".
constexpr ULONG kTagA = KSHIM_TAG('Z', 'V', 't', '1');
constexpr ULONG kTagB = KSHIM_TAG('Z', 'V', 't', '2');

// Looks the tag up in the host's counts. A tag without an entry gives 0, so a tag never used and
// one whose blocks are all freed read alike.
uint64_t OutstandingBytes(const std::string& tag)
{
    for (const auto& c : kshim::host::PoolCounts()) {
        if (c.tag == tag) {
            return c.outstandingBytes;
        }
    }
    return 0;
}

TEST(Pool, AllocationsAreZeroFilledAndCountedPerTag)
{
    auto* p = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 4096, kTagA));
    auto* q = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 100, kTagA));
    auto* r = ExAllocatePool2(POOL_FLAG_NON_PAGED, 7, kTagB);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::vector<UCHAR>(p, p + 4096), std::vector<UCHAR>(4096, 0));
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt1"), 2u);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt2"), 1u);
    // 4096 + 100: the sizes asked for are counted, without rounding or header.
    EXPECT_EQ(OutstandingBytes("ZVt1"), 4196u);
    // The report gives the tag followed by its bytes, here the 7 asked for in r.
    EXPECT_NE(kshim::host::PoolLeakReport().find("ZVt2 7"), std::string::npos);
    ExFreePoolWithTag(p, kTagA);
    ExFreePoolWithTag(q, kTagA);
    ExFreePoolWithTag(r, kTagB);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt1"), 0u);
    EXPECT_EQ(OutstandingBytes("ZVt1"), 0u);
}

TEST(Pool, FaultPointFailsExactlyTheNthAllocationWithTheTag)
{
    // Arms the third allocation with kTagA. The kTagB allocations are interleaved to prove the
    // filter: if they counted, the order a[0], b[0], a[1] would make a[1] fail instead of a[2].
    kshim::host::FaultArm("pool", "ZVt1", 3);
    std::vector<PVOID> a, b;
    for (int i = 0; i < 5; ++i) {
        a.push_back(ExAllocatePool2(POOL_FLAG_NON_PAGED, 16, kTagA));
        b.push_back(ExAllocatePool2(POOL_FLAG_NON_PAGED, 16, kTagB));  // other tags are not counted
    }
    kshim::host::FaultClearAll();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a[i] == nullptr, i == 2) << "allocation " << i + 1;
        EXPECT_NE(b[i], nullptr);
        if (a[i] != nullptr) {
            ExFreePoolWithTag(a[i], kTagA);
        }
        ExFreePoolWithTag(b[i], kTagB);
    }
}

// A request fault refuses one allocation however often its caller retries it: the second request
// (any tag) fails with its retries on this thread; an allocation of another size ends the retries, and
// a later one of the refused size is a new request. Another thread's allocation in between is no retry.
TEST(Pool, ARequestFaultRefusesTheNthAllocationAndItsRetries)
{
    kshim::host::FaultArmRequest("pool", "", 2);
    std::vector<std::pair<PVOID, ULONG>> held;
    // Tries one allocation and tells whether it was granted. Granted blocks are kept with their
    // tag, since the cleanup at the end must free each with the tag it was allocated with.
    auto take = [&](SIZE_T size, ULONG tag) {
        PVOID p = ExAllocatePool2(POOL_FLAG_NON_PAGED, size, tag);
        if (p != nullptr) {
            held.emplace_back(p, tag);
        }
        return p != nullptr;
    };
    EXPECT_TRUE(take(16, kTagA));
    EXPECT_FALSE(take(32, kTagB));
    bool otherThread = false;
    // Joining at once fixes the order of the requests and means that held is not touched by two
    // threads together, so it needs no lock.
    std::thread([&] { otherThread = take(32, kTagB); }).join();
    EXPECT_TRUE(otherThread);
    for (int retry = 0; retry < 8; ++retry) {
        EXPECT_FALSE(take(32, kTagB)) << "retry " << retry;
    }
    EXPECT_TRUE(take(32, kTagA)) << "another tag is another request";
    // The kTagA request of the same size ended the series of retries, so what was refused nine
    // times is now granted.
    EXPECT_TRUE(take(32, kTagB));
    // The first refusal and its eight retries count as one firing.
    EXPECT_EQ(kshim::host::FaultFired("pool"), 1u);
    // The five requests are 16 bytes with kTagA, the refused 32 bytes with kTagB including its
    // retries, the other thread's 32 bytes, 32 bytes with kTagA, and the final 32 bytes with
    // kTagB.
    EXPECT_EQ(kshim::host::FaultSeen("pool"), 5u);
    kshim::host::FaultClearAll();
    for (const auto& [p, tag] : held) {
        ExFreePoolWithTag(p, tag);
    }
}

TEST(Pool, FreeWithAnotherTagOrOfNullIsReported)
{
    ViolationCollector recorder;
    PVOID p = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kTagA);
    ExFreePoolWithTag(p, kTagB);
    ExFreePoolWithTag(nullptr, kTagA);
    auto seen = recorder.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, "pool block freed with another tag");
    EXPECT_EQ(seen[0].detail, "allocated with ZVt1, freed with ZVt2");
    EXPECT_EQ(seen[1].what, "free of a null pool block");
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt1"), 0u) << "the block is still released";
}

TEST(Pool, FreeOfWhatIsNotALiveBlockIsReportedAndChangesNothing)
{
    ViolationCollector recorder;
    auto* live = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 200, kTagA));
    auto* freed = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 200, kTagA));
    auto* large = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 600000, kTagA));
    // This is a proper free and must not be reported. It only turns the address into a dead one
    // for the first case.
    ExFreePoolWithTag(freed, kTagA);
    ASSERT_TRUE(recorder.Take().empty());
    UCHAR onStack[64] = {};
    std::vector<UCHAR> onHeap(64);
    // Pool blocks are aligned to 16 bytes, so live + 16 looks like a possible block address while
    // live + 8 does not. Both must be refused, as must addresses that never came from the pool.
    const struct {
        const char* what;
        void* p;
    } cases[] = {
        {"a block freed before", freed},
        {"16 bytes into a live block", live + 16},
        {"8 bytes into a live block", live + 8},
        {"the header's place in front of a live block", live - 32},
        {"16 bytes into a large block", large + 16},
        {"memory on the stack", onStack},
        {"memory of the host's heap", onHeap.data()},
    };
    for (const auto& c : cases) {
        ExFreePoolWithTag(c.p, kTagA);
        auto seen = recorder.Take();
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].what, "free of memory that is not a live pool block") << c.what;
        // The two blocks are live and large; a bad free must release neither.
        EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt1"), 2u) << c.what;
    }
    // 200 + 600000 bytes, unchanged after the seven refused frees.
    EXPECT_EQ(OutstandingBytes("ZVt1"), 600200u);
    ExFreePoolWithTag(live, kTagA);
    ExFreePoolWithTag(large, kTagA);
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt1"), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro, while Clang answers through __has_feature. The feature test sits in a
// nested #if because a compiler without __has_feature could not parse the call in the same
// condition.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The kinds of access Misbehave can make. The first two touch the byte just outside a live block,
// the last two a byte inside a freed one.
enum class Misuse { WriteAfterEnd, ReadBeforeStart, ReadAfterFree, WriteAfterFree };

struct MisuseCase {
    const char* name;
    SIZE_T size;
    Misuse misuse;
};

// Does one misuse of a fresh block; under AddressSanitizer the process dies with its report.
void Misbehave(const MisuseCase& c)
{
    // Volatile keeps the compiler from dropping reads whose value is unused and writes that
    // nothing reads back.
    auto* p = static_cast<volatile UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, c.size, kTagA));
    auto* neighbour = ExAllocatePool2(POOL_FLAG_NON_PAGED, c.size, kTagA);  // a block right behind it
    (void)neighbour;
    switch (c.misuse) {
    case Misuse::WriteAfterEnd:
        // The first index past the block: for 100 bytes the valid ones are 0 to 99, and this
        // writes 100.
        p[c.size] = 1;
        break;
    case Misuse::ReadBeforeStart:
        (void)p[-1];
        break;
    case Misuse::ReadAfterFree:
        ExFreePoolWithTag(const_cast<UCHAR*>(p), kTagA);
        (void)p[0];
        break;
    case Misuse::WriteAfterFree:
        ExFreePoolWithTag(const_cast<UCHAR*>(p), kTagA);
        // Writes the last byte of the freed block, index 6 for the 7-byte case, so the far end
        // must be guarded as well as the start.
        p[c.size - 1] = 1;
        break;
    }
}

TEST(PoolDeathTest, OverflowAndUseAfterFreeOfABlockAreReported)
{
    // Without the sanitizer nothing makes the bad access end the process, so EXPECT_DEATH would
    // have no report to match.
    if (!kAddressSanitizer) {
        GTEST_SKIP() << "built without AddressSanitizer";
    }
    const MisuseCase cases[] = {
        {"one past the end of a 100-byte block", 100, Misuse::WriteAfterEnd},
        {"one past the end of a 16-byte block", 16, Misuse::WriteAfterEnd},
        {"one before a 300-byte block", 300, Misuse::ReadBeforeStart},
        {"a freed 300-byte block read", 300, Misuse::ReadAfterFree},
        {"a freed 7-byte block written", 7, Misuse::WriteAfterFree},
        {"one past the end of a 1 MiB block", 1u << 20, Misuse::WriteAfterEnd},
        {"one before a 1 MiB block", 1u << 20, Misuse::ReadBeforeStart},
        {"a freed 1 MiB block written", 1u << 20, Misuse::WriteAfterFree},
    };
    // The dying children need not symbolise their reports: only the kind of report is looked at.
    const char* options = std::getenv("ASAN_OPTIONS");
    // Copied because setenv may invalidate the pointer returned by getenv. After this, options is
    // only compared with null.
    const std::string saved = options != nullptr ? options : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? "symbolize=0" : saved + ":symbolize=0").c_str(), 1);
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_DEATH runs the misuse in a child process, so its blocks do not enter this
        // process's counts. AddressSanitizer uses this wording for memory poisoned by hand; an
        // overflow of a plain heap block is worded differently and would not match.
        EXPECT_DEATH(Misbehave(c), "AddressSanitizer: use-after-poison");
    }
    // A variable that was unset is removed again rather than left behind as an empty one.
    if (options != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

TEST(Pool, FreedMemoryIsNotHandedOutAgainAtOnceAndWhatIsHeldStaysBounded)
{
    // Blocks of a few sizes, filled and freed over and over: 96 MiB in all, three times what freed
    // memory may be held back.
    const SIZE_T sizes[] = {24, 300, 1000, 4096, 300000};
    std::set<const void*> recent;
    SIZE_T total = 0;
    size_t most = 0;
    // One pass over the five sizes is 305420 bytes, so passing 96 MiB takes 330 passes, or 1650
    // blocks.
    for (int round = 0; total < (SIZE_T{96} << 20); ++round) {
        const SIZE_T size = sizes[round % 5];
        auto* p = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, size, kTagA));
        ASSERT_NE(p, nullptr);
        // Earlier blocks were filled with 0xFF before their free, so a reused block reads as zero
        // only if it was cleared again. First, middle and last byte are sampled.
        ASSERT_EQ(p[0] | p[size / 2] | p[size - 1], 0) << "block " << round << " reads as zero";
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // Over the first 8 MiB each address must be new, since insert reports a repeated one.
        // Later blocks may reuse addresses, which the bound on mapped memory needs.
        if (total < (SIZE_T{8} << 20)) {
            EXPECT_TRUE(recent.insert(p).second) << "block " << round << " got a freed block's address";
        }
        std::memset(p, 0xFF, size);
        ExFreePoolWithTag(p, kTagA);
        total += size;
        most = std::max(most, kshim::pool::Counts().mappedBytes);
    }
    // Leaves 8 MiB above the 32 MiB that freed memory may hold back, and is far below the 96 MiB
    // allocated in all.
    EXPECT_LE(most, SIZE_T{40} << 20);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVt1"), 0u);
}

}  // namespace
