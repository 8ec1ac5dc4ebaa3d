// Inside the stand-in: the bus address space of DMA (kshim/host/dma.h is the harness's view of it).
// The framework's common buffers take their memory and bus ranges from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kshim::dma {

// The host's page: the unit of common buffers' memory, bus ranges and guard pages.
constexpr size_t kPage = 0x1000;

// Allocates zero-filled host memory of `length` bytes aligned to `alignment` (a power of two, at
// least a page) and a bus range for it that satisfies the placement rules for an enabler of
// `widthBits`. False when the memory or a bus range cannot be had. The memory is an anonymous
// mapping (MapCommon).
bool AllocateCommon(size_t length, unsigned widthBits, size_t alignment, void** host, uint64_t* bus);
// The host memory behind a common buffer, also used for the OS's own DMA-reachable blocks: an
// anonymous mapping of `rounded` zero bytes (a multiple of `alignment`, a power of two, at least a
// page) aligned to `alignment`, on a huge-page boundary and asking for huge pages when it is 2 MB or
// more, followed by a page that faults; its pages resident at once when the host commits common
// buffers (DmaSetCommitCommonBuffers). `*mapping` and `*mappingLength` are what munmap takes back.
bool MapCommon(size_t rounded, size_t alignment, void** mapping, size_t* mappingLength, uint8_t** memory);
// Frees a buffer of AllocateCommon (its memory and its bus range).
void FreeCommon(uint64_t bus);
// The limit of DmaSetCommonBufferLimit (0: none).
size_t CommonBufferLimit();

}  // namespace kshim::dma
