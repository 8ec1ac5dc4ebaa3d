// Non-paged pool with per-tag accounting, and interlocked lists.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "kshim/ex.h"
#include "kshim/host/control.h"
#include "pool_arena.h"

namespace {

// Tagged pool allocation and freeing on top of the arena, with running counts for each tag.
// ExAllocatePool2 carves a block and books it under its tag; both free functions go through
// FreeBlock, which releases the block and books the free under the tag it was allocated with. The
// arena and the counts change under one lock, so the host reports see them in step. ZeroedAllocate
// and ZeroedFree use the same arena under another owner and leave the tag counts alone.
struct TagCount {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t outstandingBytes = 0;
};

// Serialises the arena (pool_arena.h) and the tag counts.
std::mutex g_poolLock;

// The counts of each tag: a table of open addressing, as every allocation and free looks its tag up
// (thousands per device start; a tree's lookup cost a twentieth of a bring-up's CPU in a debug
// build). Tags beyond the table's room, never seen so far, go to a tree.
struct TagSlot {
    ULONG tag;
    bool used;
    TagCount count;
};
constexpr size_t kTagSlots = 512;
TagSlot g_tagSlots[kTagSlots];
std::map<ULONG, TagCount>* g_moreTags = new std::map<ULONG, TagCount>();

// The caller must hold g_poolLock. An unknown tag is entered with zero counts. The reference stays
// valid because slots do not move and map nodes stay put.
TagCount& CountOf(ULONG tag)
{
    // Multiplying by an odd constant spreads neighbouring tags: tag 1 starts at slot 433, tag 2 at
    // slot 354. A collision moves on to the next slot, wrapping at the end.
    size_t at = (tag * 2654435761u) % kTagSlots;
    for (size_t probe = 0; probe < kTagSlots; ++probe, at = (at + 1) % kTagSlots) {
        TagSlot& slot = g_tagSlots[at];
        // Slots are never given back, so a free one proves the tag is not further along and can be
        // claimed here.
        if (!slot.used) {
            slot.used = true;
            slot.tag = tag;
            return slot.count;
        }
        if (slot.tag == tag) {
            return slot.count;
        }
    }
    // Reached only when all 512 slots belong to other tags.
    return (*g_moreTags)[tag];
}

}  // namespace

namespace kshim {

void* ZeroedAllocate(size_t size)
{
    std::lock_guard<std::mutex> guard(g_poolLock);
    return pool::Carve(size, 0, pool::Owner::StandIn);
}

void ZeroedFree(void* p)
{
    std::lock_guard<std::mutex> guard(g_poolLock);
    pool::BlockInfo ignored;
    if (!pool::Release(p, pool::Owner::StandIn, &ignored)) {
        KshimViolation("free of memory that is not the stand-in's zeroed block", nullptr);
    }
}

void TagText(ULONG tag, char out[5])
{
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first, so 0x64636261 reads "abcd". Bytes outside 0x20 to 0x7E
        // become '?', so different tags can share one text.
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    out[4] = 0;
}

}  // namespace kshim

PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KshimViolation("pool allocation above DISPATCH_LEVEL", nullptr);
    }
    if (tag == 0) {
        KshimViolation("pool allocation without a tag", nullptr);
    }
    char text[5];
    kshim::TagText(tag, text);
    NTSTATUS ignored;
    // Checked before anything is carved, so an injected failure leaves the arena and the counts
    // untouched.
    if (kshim::FaultCheck("pool", text, &ignored, numberOfBytes)) {
        return nullptr;
    }
    // Always zero-filled; POOL_FLAG_UNINITIALIZED only allows garbage.
    std::lock_guard<std::mutex> guard(g_poolLock);
    void* p = kshim::pool::Carve(numberOfBytes, tag, kshim::pool::Owner::Pool);
    if (p == nullptr) {
        return nullptr;
    }
    TagCount& c = CountOf(tag);
    ++c.allocations;
    c.outstandingBytes += numberOfBytes;
    return p;
}

// A null expectedTag means the caller named no tag, and the comparison at the end is skipped.
static void FreeBlock(PVOID p, const ULONG* expectedTag)
{
    if (p == nullptr) {
        KshimViolation("free of a null pool block", nullptr);
        return;
    }
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KshimViolation("pool free above DISPATCH_LEVEL", nullptr);
    }
    kshim::pool::BlockInfo block;
    {
        std::lock_guard<std::mutex> guard(g_poolLock);
        if (!kshim::pool::Release(p, kshim::pool::Owner::Pool, &block)) {
            KshimViolation("free of memory that is not a live pool block", nullptr);
            return;
        }
        // Booked under the tag stored with the block, not the one passed in, so a mismatched free
        // still balances the right count.
        TagCount& c = CountOf(block.tag);
        ++c.frees;
        c.outstandingBytes -= block.size;
    }
    // The block is already released here; a mismatch is only reported, from the copied block
    // details and outside the lock.
    if (expectedTag != nullptr && *expectedTag != block.tag) {
        char a[5], b[5], detail[64];
        kshim::TagText(block.tag, a);
        kshim::TagText(*expectedTag, b);
        std::snprintf(detail, sizeof(detail), "allocated with %s, freed with %s", a, b);
        KshimViolation("pool block freed with another tag", detail);
    }
}

void ExFreePoolWithTag(PVOID p, ULONG tag) { FreeBlock(p, &tag); }

void ExFreePool(PVOID p) { FreeBlock(p, nullptr); }

namespace kshim::host {

std::vector<PoolTagCount> PoolCounts()
{
    std::lock_guard<std::mutex> guard(g_poolLock);
    // In the order of the tags' values, as a tree of them all would give.
    std::map<ULONG, TagCount> all = *g_moreTags;
    for (const TagSlot& slot : g_tagSlots) {
        if (slot.used) {
            // Overwrites nothing from the tree: a tag goes there only when the full table lacks
            // it, and slots keep their tags.
            all[slot.tag] = slot.count;
        }
    }
    std::vector<PoolTagCount> out;
    for (const auto& [tag, c] : all) {
        char text[5];
        kshim::TagText(tag, text);
        out.push_back(PoolTagCount{text, c.allocations, c.frees, c.outstandingBytes});
    }
    return out;
}

uint64_t PoolOutstandingBlocks()
{
    std::lock_guard<std::mutex> guard(g_poolLock);
    return kshim::pool::LiveBlocks();
}

uint64_t PoolOutstandingBlocksWithTag(const std::string& tag)
{
    struct Count {
        const std::string& tag;
        uint64_t n;
    } count{tag, 0};
    std::lock_guard<std::mutex> guard(g_poolLock);
    kshim::pool::ForEachLive(
        [](const kshim::pool::BlockInfo& b, void* context) {
            auto* c = static_cast<Count*>(context);
            char text[5];
            kshim::TagText(b.tag, text);
            // Compares the displayed text, which always has four characters. A string of another
            // length counts nothing, and '?' also matches an unprintable byte.
            c->n += c->tag == text ? 1 : 0;
        },
        &count);
    return count.n;
}

// One line for each live block the arena visits, such as "abcd 64", and an empty string when there
// is none.
std::string PoolLeakReport()
{
    std::string out;
    std::lock_guard<std::mutex> guard(g_poolLock);
    kshim::pool::ForEachLive(
        [](const kshim::pool::BlockInfo& b, void* context) {
            auto* text = static_cast<std::string*>(context);
            char tag[5];
            kshim::TagText(b.tag, tag);
            *text += tag;
            *text += " ";
            *text += std::to_string(b.size);
            *text += "\n";
        },
        &out);
    return out;
}

}  // namespace kshim::host
