// Framework DMA enablers and common buffers on top of the bus address space (dma_space.cpp).
#include <cstdio>
#include <map>
#include <string>

#include "dma_space.h"
#include "internal.h"
#include "wdf_internal.h"

namespace kshim::wdf {
namespace {

// Creates DMA enablers and common buffers as framework objects and answers the driver's queries
// about them. Each create call checks its arguments, asks a fault point, builds the object and
// then registers it in the object tree. A device's alignment mask sits in a side table that is
// read once, when an enabler is created, so a later change does not reach existing enablers. The
// enabler then supplies the address width and alignment for its common buffers, and each buffer
// owns its memory until its destructor runs.
constexpr Kind kKindDmaEnabler = Kind::DmaEnabler;
constexpr Kind kKindCommonBuffer = Kind::CommonBuffer;

using kshim::dma::kPage;
constexpr size_t kUnlimitedFragments = 0xFFFFFFFFu;

// Alignment requirements by device (a later device at the same address is told apart by its
// creation serial).
struct Alignment {
    uint64_t deviceSerial;
    // A power of two less one: 0xFFF stands for 4096-byte alignment, 0 for no requirement.
    ULONG mask;
};
std::mutex g_alignmentLock;
// Guarded by g_alignmentLock. Entries are overwritten but not erased here, so the serial must be
// compared before a mask is used. The map is never destroyed, which keeps it usable while statics
// are torn down.
std::map<const FxDevice*, Alignment>* g_alignments = new std::map<const FxDevice*, Alignment>();

// Yields 0 both for a device that set nothing and for an entry left by an earlier device at the
// same address.
ULONG AlignmentOf(const FxDevice* device)
{
    std::lock_guard<std::mutex> guard(g_alignmentLock);
    auto it = g_alignments->find(device);
    return it != g_alignments->end() && it->second.deviceSerial == device->serial ? it->second.mask : 0;
}

// The widest bus address, in bits, that a profile allows. 0 marks a profile not handled here,
// which WdfDmaEnablerCreate turns into an invalid parameter.
unsigned ProfileWidth(WDF_DMA_PROFILE profile)
{
    switch (profile) {
    case WdfDmaProfilePacket:
    case WdfDmaProfileScatterGather:
    case WdfDmaProfileScatterGatherDuplex:
        return 32;
    case WdfDmaProfilePacket64:
    case WdfDmaProfileScatterGather64:
    case WdfDmaProfileScatterGather64Duplex:
        return 64;
    default:
        return 0;
    }
}

}  // namespace

struct FxDmaEnabler : FxObject {
    FxDmaEnabler() : FxObject(kKindDmaEnabler) {}
    FxDevice* device = nullptr;
    WDF_DMA_ENABLER_CONFIG config{};
    // The profile's width, or the narrower override from the configuration; limits where common
    // buffers may be placed.
    unsigned widthBits = 32;
    size_t alignment = kPage;  // of its common buffers
    // Atomic because the setter and getter share it without a lock.
    std::atomic<size_t> maxFragments{kUnlimitedFragments};
};

struct FxCommonBuffer : FxObject {
    FxCommonBuffer() : FxObject(kKindCommonBuffer) {}
    // A null host means there is no memory to give back. The release goes by bus address, so `bus`
    // must keep the value AllocateCommon stored.
    ~FxCommonBuffer() override
    {
        if (host != nullptr) {
            kshim::dma::FreeCommon(bus);
        }
    }
    // The memory goes with the object's storage, after the clean-up and destroy callbacks.
    void* host = nullptr;
    uint64_t bus = 0;
    size_t length = 0;
};

namespace {

// The cast relies on Lookup having checked the kind; a null result passes through unchanged.
FxDmaEnabler* LookupEnabler(WDFDMAENABLER handle, const char* call)
{
    return static_cast<FxDmaEnabler*>(Lookup(handle, kKindDmaEnabler, call));
}

FxCommonBuffer* LookupBuffer(WDFCOMMONBUFFER handle, const char* call)
{
    return static_cast<FxCommonBuffer*>(Lookup(handle, kKindCommonBuffer, call));
}

}  // namespace
}  // namespace kshim::wdf

using namespace kshim::wdf;

// ================================================================================================
// device alignment
// ================================================================================================
VOID WdfDeviceSetAlignmentRequirement(WDFDEVICE Device, ULONG AlignmentRequirement)
{
    auto* device = Lookup<FxDevice>(Device, "WdfDeviceSetAlignmentRequirement");
    if (device == nullptr) {
        return;
    }
    // Adding one to such a mask carries past its set bits, so the AND is zero: 0xFF & 0x100 is 0
    // and passes, while 0x0C & 0x0D is 0x0C and is refused. A mask of 0 passes too.
    if ((AlignmentRequirement & (AlignmentRequirement + 1)) != 0) {
        KshimViolation("alignment requirement that is not a power of two less one", nullptr);
        return;
    }
    // Assignment also replaces an entry left by an earlier device at this address, because the
    // serial is stored along with the mask.
    std::lock_guard<std::mutex> guard(g_alignmentLock);
    (*g_alignments)[device] = Alignment{device->serial, AlignmentRequirement};
}

// ================================================================================================
// DMA enabler
// ================================================================================================
NTSTATUS WdfDmaEnablerCreate(WDFDEVICE Device, PWDF_DMA_ENABLER_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes,
                             WDFDMAENABLER* DmaEnablerHandle)
{
    RequirePassive("WdfDmaEnablerCreate");
    // Checked before anything else because the handle is cleared next, so the failures after that
    // leave the caller with a null handle.
    if (DmaEnablerHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *DmaEnablerHandle = nullptr;
    auto* device = Lookup<FxDevice>(Device, "WdfDmaEnablerCreate");
    if (device == nullptr || Config == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Config->Size != sizeof(WDF_DMA_ENABLER_CONFIG) || !AttributesValid(Attributes)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    unsigned width = ProfileWidth(Config->Profile);
    // Control devices are refused an enabler, as are a zero maximum length and an unknown profile.
    if (width == 0 || Config->MaximumLength == 0 || device->control) {
        return STATUS_INVALID_PARAMETER;
    }
    // An override can only narrow the profile: 40 is accepted with a 64-bit profile, but refused
    // with a 32-bit one, and anything under 24 is refused. 0 keeps the profile's width.
    if (Config->AddressWidthOverride != 0) {
        if (Config->AddressWidthOverride < 24 || Config->AddressWidthOverride > width) {
            return STATUS_INVALID_PARAMETER;
        }
        width = Config->AddressWidthOverride;
    }
    if (Attributes != nullptr && Attributes->ParentObject != nullptr && Raw(Attributes->ParentObject) != device) {
        return STATUS_INVALID_PARAMETER;  // a DMA enabler always belongs to its device
    }
    NTSTATUS status;
    // Asked before the allocation, so an injected failure has nothing to undo.
    if (kshim::FaultCheck("wdf.dmaenabler", nullptr, &status)) {
        return status;
    }
    auto* enabler = new FxDmaEnabler();
    enabler->device = device;
    enabler->config = *Config;
    enabler->widthBits = width;
    ULONG mask = AlignmentOf(device);
    // The mask is widened before one is added, as an all-ones ULONG would wrap to 0. A mask of
    // 0xFFFF asks for 65536 bytes; the result never falls below kPage.
    enabler->alignment = static_cast<size_t>(mask) + 1 > kPage ? static_cast<size_t>(mask) + 1 : kPage;
    status = Register(enabler, Attributes, device, "WdfDmaEnablerCreate");
    // A failed Register leaves the object out of the tree, so it is deleted directly here.
    if (!NT_SUCCESS(status)) {
        delete enabler;
        return status;
    }
    *DmaEnablerHandle = Handle<WDFDMAENABLER>(enabler);
    return STATUS_SUCCESS;
}

size_t WdfDmaEnablerGetFragmentLength(WDFDMAENABLER DmaEnabler, WDF_DMA_DIRECTION DmaDirection)
{
    FxDmaEnabler* enabler = LookupEnabler(DmaEnabler, "WdfDmaEnablerGetFragmentLength");
    if (enabler == nullptr) {
        return 0;
    }
    // The direction is only validated; reads and writes share the one MaximumLength.
    if (DmaDirection != WdfDmaDirectionReadFromDevice && DmaDirection != WdfDmaDirectionWriteToDevice) {
        KshimViolation("WdfDmaEnablerGetFragmentLength with an invalid direction", nullptr);
        return 0;
    }
    return enabler->config.MaximumLength;
}

size_t WdfDmaEnablerGetMaximumLength(WDFDMAENABLER DmaEnabler)
{
    FxDmaEnabler* enabler = LookupEnabler(DmaEnabler, "WdfDmaEnablerGetMaximumLength");
    return enabler != nullptr ? enabler->config.MaximumLength : 0;
}

VOID WdfDmaEnablerSetMaximumScatterGatherElements(WDFDMAENABLER DmaEnabler, size_t MaximumFragments)
{
    RequirePassive("WdfDmaEnablerSetMaximumScatterGatherElements");
    FxDmaEnabler* enabler = LookupEnabler(DmaEnabler, "WdfDmaEnablerSetMaximumScatterGatherElements");
    if (enabler == nullptr) {
        return;
    }
    // A refused 0 leaves the earlier limit in place.
    if (MaximumFragments == 0) {
        KshimViolation("WdfDmaEnablerSetMaximumScatterGatherElements with 0 elements", nullptr);
        return;
    }
    enabler->maxFragments.store(MaximumFragments);
}

size_t WdfDmaEnablerGetMaximumScatterGatherElements(WDFDMAENABLER DmaEnabler)
{
    FxDmaEnabler* enabler = LookupEnabler(DmaEnabler, "WdfDmaEnablerGetMaximumScatterGatherElements");
    return enabler != nullptr ? enabler->maxFragments.load() : 0;
}

// ================================================================================================
// common buffers
// ================================================================================================
NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER DmaEnabler, size_t Length, PWDF_OBJECT_ATTRIBUTES Attributes,
                               WDFCOMMONBUFFER* CommonBuffer)
{
    RequirePassive("WdfCommonBufferCreate");
    if (CommonBuffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *CommonBuffer = nullptr;
    FxDmaEnabler* enabler = LookupEnabler(DmaEnabler, "WdfCommonBufferCreate");
    if (enabler == nullptr || Length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!AttributesValid(Attributes)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    bool invalid;
    // The buffer hangs under the enabler unless the attributes name another parent. A bad parent
    // is reported through `invalid`, not through the returned pointer.
    FxObject* parent = ParentFromAttributes(Attributes, enabler, "WdfCommonBufferCreate", &invalid);
    if (invalid) {
        return STATUS_INVALID_HANDLE;
    }
    NTSTATUS status;
    // The length in decimal is the fault key, so a test can aim at one size, such as "4096".
    std::string key = std::to_string(Length);
    if (kshim::FaultCheck("wdf.commonbuffer", key.c_str(), &status)) {
        return status;
    }
    size_t limit = kshim::dma::CommonBufferLimit();
    // A limit of 0 means no limit; a length equal to the limit still passes.
    if (limit != 0 && Length > limit) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* buffer = new FxCommonBuffer();
    // Fills both views of the memory, the host pointer and the bus address, under the enabler's
    // width and alignment.
    if (!kshim::dma::AllocateCommon(Length, enabler->widthBits, enabler->alignment, &buffer->host, &buffer->bus)) {
        delete buffer;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    buffer->length = Length;
    status = Register(buffer, Attributes, parent, "WdfCommonBufferCreate");
    if (!NT_SUCCESS(status)) {
        // The destructor returns the allocated memory as well, so no separate free is needed.
        delete buffer;
        return status;
    }
    *CommonBuffer = Handle<WDFCOMMONBUFFER>(buffer);
    return STATUS_SUCCESS;
}

PVOID WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER CommonBuffer)
{
    FxCommonBuffer* buffer = LookupBuffer(CommonBuffer, "WdfCommonBufferGetAlignedVirtualAddress");
    return buffer != nullptr ? buffer->host : nullptr;
}

PHYSICAL_ADDRESS WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER CommonBuffer)
{
    PHYSICAL_ADDRESS address;
    // Stays 0 for a bad handle, so the caller gets a defined value.
    address.QuadPart = 0;
    FxCommonBuffer* buffer = LookupBuffer(CommonBuffer, "WdfCommonBufferGetAlignedLogicalAddress");
    if (buffer != nullptr) {
        address.QuadPart = static_cast<LONGLONG>(buffer->bus);
    }
    return address;
}

size_t WdfCommonBufferGetLength(WDFCOMMONBUFFER CommonBuffer)
{
    FxCommonBuffer* buffer = LookupBuffer(CommonBuffer, "WdfCommonBufferGetLength");
    return buffer != nullptr ? buffer->length : 0;
}
