// The firmware download: commands, images, the pre-download wait and the loaders shared by the
// chip generations.
#include "hal/common/fwdownload.h"
#include "Common/byteorder.h"

#include "Common/qzcmd.h"
#include "kshim/irql.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Builds the chip's download commands and runs the two loaders that use them, one for the ROM
// patch and one for the RAM code. A loader takes its image from the driver-wide cache, the
// firmware container or a file, sends an init command and then the data in pieces for each part,
// and closes with a finish or start command. The loaders reach the chip through the generation's
// function table. The boot ROM's semaphore answer arrives in a byte of the adapter, not as a
// return value. An image is marked valid in the cache once its download has succeeded.
constexpr ULONG kStateReadDelayUs = 1000;
// One character more than FW_IMAGE_NAME_SIZE, so a name that fills that whole size still has room
// for its terminating zero.
constexpr ULONG kWideNameChars = FW_IMAGE_NAME_SIZE + 1;

// One download command on port 0.
NTSTATUS FwDownloadSend(PMP_ADAPTER adapter, UCHAR cmdId, UCHAR cmdClass, UCHAR setQuery, UCHAR option, const void* payload,
              ULONG length)
{
    // A missing adapter and a missing port 0 end in the same check below, so the senders that
    // merely build a payload need no null test of their own.
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "download command 0x%02X: no port 0", static_cast<unsigned>(cmdId));
        return STATUS_UNSUCCESSFUL;
    }
    // The cast to 16 bits loses nothing for the senders here: the fixed payloads are at most 12
    // bytes, and HalFwDlSendScatter refuses more than 2048.
    NTSTATUS status = QzCmdSendSetQuery(port, cmdId, cmdClass, 0, setQuery, option, payload,
                                        static_cast<USHORT>(length), nullptr, 0, 0);
    // Compares with status 0 instead of using NT_SUCCESS, so an answer that timed out (258) is
    // traced as a failure too. The status itself goes back unchanged.
    if (HalFwDlFailed(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "download command 0x%02X of class 0x%02X failed (0x%08X)",
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(cmdClass), static_cast<unsigned>(status));
    }
    return status;
}

// True from DISPATCH_LEVEL upwards, where a thread may no longer block. The loaders ask before
// they open files or wait for the chip.
BOOLEAN FwDownloadAtDispatch() { return static_cast<BOOLEAN>(KeGetCurrentIrql() >= DISPATCH_LEVEL); }

}  // namespace

// ---- commands ----------------------------------------------------------------------------------------

NTSTATUS HalFwDlSendPatchSemaphore(PMP_ADAPTER adapter, UCHAR operation)
{
    // The operation is the first byte and the other three stay zero. The returned status tells
    // about the send; the chip's answer has to be read from FwEvent.PatchSemaphoreStatus.
    const UCHAR payload[4] = {operation, 0, 0, 0};
    return FwDownloadSend(adapter, FW_DL_CMD_PATCH_SEMAPHORE, FW_DL_CMD_PATCH_SEMAPHORE, 0, FW_DL_OPTION_SEMAPHORE, payload,
                sizeof(payload));
}

// Announces where the data that follows belongs. The id comes from the caller while the class
// stays FW_DL_CMD_REGION_INIT, so a patch init and a region init differ in their id alone.
NTSTATUS HalFwDlSendDownloadInit(PMP_ADAPTER adapter, UCHAR cmdId, ULONG address, ULONG length, ULONG dataMode)
{
    UCHAR payload[12];
    // WriteLe32 fixes the byte order on the wire: address 0x00901000 goes out as 00 10 90 00.
    WriteLe32(payload, address);
    WriteLe32(payload + 4, length);
    WriteLe32(payload + 8, dataMode);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "download init 0x%02X: 0x%08X, %u bytes, data mode 0x%08X",
             static_cast<unsigned>(cmdId), static_cast<unsigned>(address), static_cast<unsigned>(length),
             static_cast<unsigned>(dataMode));
    return FwDownloadSend(adapter, cmdId, FW_DL_CMD_REGION_INIT, 0, FW_DL_OPTION_INIT, payload, sizeof(payload));
}

NTSTATUS HalFwDlSendScatter(PMP_ADAPTER adapter, const UCHAR* data, ULONG length)
{
    // The length is checked before FwDownloadSend narrows it to 16 bits; 65537 would otherwise go
    // out as 1. An empty piece is refused as well, so it can't serve as an end mark.
    if (data == nullptr || length == 0 || length > FW_DL_SCATTER_MAX) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "download data of %u bytes refused", static_cast<unsigned>(length));
        return STATUS_INVALID_PARAMETER;
    }
    return FwDownloadSend(adapter, FW_DL_CMD_SCATTER, FW_CMD_CLASS_DOWNLOAD_DATA, 1, FW_DL_OPTION_SCATTER, data, length);
}

NTSTATUS HalFwDlSendPatchFinish(PMP_ADAPTER adapter, UCHAR byte1)
{
    // The caller's byte goes second, after a leading zero, unlike in the semaphore command, where
    // the operation comes first.
    const UCHAR payload[4] = {0, byte1, 0, 0};
    return FwDownloadSend(adapter, FW_DL_CMD_PATCH_FINISH, FW_DL_CMD_PATCH_FINISH, 0, FW_DL_OPTION_FINISH, payload,
                sizeof(payload));
}

// Builds the option word and sends it with the entry address. An entry of 0 counts as no entry
// even when hasEntry is set, so the option stays 2. With entry 0x00900000 it becomes 2 | 1 = 3,
// and optionBit2 would make that 7.
NTSTATUS HalFwDlSendFwStart(PMP_ADAPTER adapter, BOOLEAN hasEntry, ULONG entryAddress, BOOLEAN optionBit2)
{
    ULONG option = FW_DL_START_OPTION_BASE;
    if (hasEntry && entryAddress != 0) {
        option |= FW_DL_START_OPTION_ENTRY;
    }
    if (optionBit2) {
        option |= FW_DL_START_OPTION_BIT2;
    }
    UCHAR payload[8];
    WriteLe32(payload, option);
    // Written even if the option's entry bit is clear, so the payload is 8 bytes long in both
    // cases.
    WriteLe32(payload + 4, entryAddress);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "firmware start: option %u, entry 0x%08X", static_cast<unsigned>(option),
             static_cast<unsigned>(entryAddress));
    return FwDownloadSend(adapter, FW_DL_CMD_FW_START, FW_DL_CMD_FW_START, 0, FW_DL_OPTION_FINISH, payload, sizeof(payload));
}

NTSTATUS HalFwDlSendBtPatchQuery(PMP_ADAPTER adapter, ULONG targetAddress)
{
    // The initializer sets the first byte to 1 and zeroes the rest; the target address then fills
    // bytes 4 to 7.
    UCHAR payload[12] = {1, 0, 0, 0};
    WriteLe32(payload + 4, targetAddress);
    WriteLe32(payload + 8, 0);
    return FwDownloadSend(adapter, FW_DL_CMD_BT_PATCH_QUERY, FW_DL_CMD_BT_PATCH_QUERY, 0, FW_DL_OPTION_SEMAPHORE, payload,
                sizeof(payload));
}

// Repeats the request while the status byte says "not granted". The semaphore option has the
// waiting bit set, so the answer can reach the byte before the loop reads it. An answer of 2 to
// the third send ends the loop with sends at 3; an operation other than obtain is sent once.
NTSTATUS HalFwDlPatchSemaphore(PMP_ADAPTER adapter, UCHAR operation, BOOLEAN clearFirst)
{
    if (clearFirst) {
        // Must come before the first send: an answer left from an earlier download would end the
        // loop at once, and clearing later could wipe out the new answer.
        __atomic_store_n(&adapter->FwEvent.PatchSemaphoreStatus, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    }
    NTSTATUS status = STATUS_SUCCESS;
    ULONG sends = 0;
    do {
        status = HalFwDlSendPatchSemaphore(adapter, operation);
        ++sends;
    } while (HalFwDlSucceeded(status) && operation == FW_DL_SEMAPHORE_OBTAIN &&
             __atomic_load_n(&adapter->FwEvent.PatchSemaphoreStatus, __ATOMIC_ACQUIRE) == FW_DL_SEMAPHORE_NOT_GRANTED &&
             sends < FW_DL_SEMAPHORE_SENDS);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "patch semaphore: answer %u after %u sends (0x%08X)",
             static_cast<unsigned>(__atomic_load_n(&adapter->FwEvent.PatchSemaphoreStatus, __ATOMIC_ACQUIRE)),
             static_cast<unsigned>(sends), static_cast<unsigned>(status));
    return status;
}

// ---- images -------------------------------------------------------------------------------------------

BOOLEAN HalFwDlObtainImage(PMP_ADAPTER adapter, PCSTR name, BOOLEAN fromContainer, PFW_DL_IMAGE image)
{
    // Zeroed before anything can fail, so HalFwDlReleaseImage may be called whatever this method
    // returns.
    PlatformZeroMemory(image, sizeof(*image));
    if (name == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "no image name");
        return FALSE;
    }
    const ULONG fwBin = adapter->RegistryBlock.FWBin;
    if (fromContainer) {
        ULONG size = 0;
        PUCHAR copy = HalLoadBigFW(&adapter->FwFiles, fwBin, name, &size);
        if (copy != nullptr) {
            // The block from HalLoadBigFW now belongs to the image, and Copy is what the release
            // frees. Data is the read-only view of the same bytes.
            image->Copy = copy;
            image->Data = copy;
            image->Size = size;
            return TRUE;
        }
        // With FWBin 1 a miss in the containers is final. With another value the search goes on to
        // a file of the same name.
        if (fwBin == 1) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "\"%s\": the firmware container is the only source", name);
            return FALSE;
        }
    }

    // The file of that name, beside the driver.
    const ULONG length = HalFwBoundedLength(name, kWideNameChars);
    // A result equal to the bound means that no terminating zero was found within it, so the name
    // would not fit the array below.
    if (length == kWideNameChars) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "image name too long for a file name");
        return FALSE;
    }
    WCHAR wide[kWideNameChars];
    // Runs up to and including length to copy the terminating zero, by which RtlInitUnicodeString
    // finds the end.
    for (ULONG i = 0; i <= length; ++i) {
        // The step through UCHAR keeps a character above 0x7F from being sign-extended where char
        // is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
        wide[i] = static_cast<WCHAR>(static_cast<UCHAR>(name[i]));
    }
    NDIS_STRING fileName;
    RtlInitUnicodeString(&fileName, wide);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    NDIS_HANDLE file = nullptr;
    UINT fileLength = 0;
    NDIS_PHYSICAL_ADDRESS highest;
    // All bits set, so the file's memory may lie at any physical address.
    highest.QuadPart = -1;
    NdisOpenFile(&status, &file, &fileLength, &fileName, highest);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "\"%s\": no such file (0x%08X)", name, static_cast<unsigned>(status));
        return FALSE;
    }
    // Stored as soon as the file is open, so the failure paths below can close it through
    // HalFwDlReleaseImage.
    image->File = file;
    if (fileLength == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "\"%s\": empty file", name);
        HalFwDlReleaseImage(image);
        return FALSE;
    }
    PVOID mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    if (status != NDIS_STATUS_SUCCESS || mapped == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "\"%s\": not mapped (0x%08X)", name, static_cast<unsigned>(status));
        HalFwDlReleaseImage(image);
        return FALSE;
    }
    // Set after the mapping has succeeded, because the release unmaps by this flag.
    image->Mapped = TRUE;
    image->Data = static_cast<const UCHAR*>(mapped);
    image->Size = fileLength;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "\"%s\": file of %u bytes", name, static_cast<unsigned>(fileLength));
    return TRUE;
}

void HalFwDlReleaseImage(PFW_DL_IMAGE image)
{
    if (image == nullptr) {
        return;
    }
    // Size doubles as the length of the allocated block, so it must not be changed while Copy is
    // held.
    if (image->Copy != nullptr) {
        PlatformFreeMemory(image->Copy, image->Size);
    }
    if (image->File != nullptr) {
        // The view goes before the handle, since NdisUnmapFile still needs the open file.
        if (image->Mapped) {
            NdisUnmapFile(image->File);
        }
        NdisCloseFile(image->File);
    }
    // Leaves no pointers behind, so a second release finds nothing to free or close.
    PlatformZeroMemory(image, sizeof(*image));
}

// ---- steps ----------------------------------------------------------------------------------------------

BOOLEAN HalFwDlSendData(PMP_ADAPTER adapter, PCFW_DL_GENERATION generation, const UCHAR* data, ULONG length)
{
    for (ULONG offset = 0; offset < length;) {
        // For 5000 bytes the pieces are 2048, 2048 and 904, at offsets 0, 2048 and 4096. The
        // subtraction can't wrap because the loop runs while offset is below length.
        const ULONG piece = length - offset < FW_DL_SCATTER_MAX ? length - offset : FW_DL_SCATTER_MAX;
        // Stops at the first failure with the earlier pieces already sent, so the caller has to
        // treat the whole download as failed.
        if (HalFwDlFailed(generation->FwScatter(adapter, data + offset, piece))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: download data at %u of %u failed", generation->Name,
                     static_cast<unsigned>(offset), static_cast<unsigned>(length));
            return FALSE;
        }
        offset += piece;
    }
    return TRUE;
}

NTSTATUS HalFwDlDownloadSections(PMP_ADAPTER adapter, PCFW_DL_GENERATION generation, ULONG dataMode, ULONG kind,
                                 PPATCH_SECTION_LIST list)
{
    NTSTATUS result = STATUS_SUCCESS;
    // A null list or a count of 0 sends nothing and counts as success.
    for (ULONG i = 0; list != nullptr && i < list->Count; ++i) {
        const PATCH_SECTION_INFO& section = list->Sections[i];
        if (section.Data == nullptr) {
            continue;
        }
        if (HalFwDlFailed(generation->DownloadInit(adapter, section.TargetAddress, section.Length, dataMode, kind))) {
            // Leaves the loop instead of returning, so that the list is still freed below.
            result = STATUS_UNSUCCESSFUL;
            break;
        }
        if (!HalFwDlSendData(adapter, generation, section.Data, section.Length)) {
            result = STATUS_UNSUCCESSFUL;
            break;
        }
    }
    HalFwFreeSectionList(list);
    return result;
}

BOOLEAN HalFwDlWaitFwState(PMP_ADAPTER adapter, PFN_FW_DL_STATE getFwSyncValue, ULONG wanted, ULONG reads)
{
    ULONG value = 0;
    // The state is read before the first delay, so one already reached costs no wait. 500 reads
    // give up after about half a second, and 0 reads return false without asking the chip.
    for (ULONG i = 0; i < reads; ++i) {
        value = getFwSyncValue(adapter);
        if (value == wanted) {
            return TRUE;
        }
        NdisCommonGenericDelay(kStateReadDelayUs);
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "firmware state %u, not %u, after %u reads", static_cast<unsigned>(value),
             static_cast<unsigned>(wanted), static_cast<unsigned>(reads));
    return FALSE;
}

NTSTATUS HalFwDlOwnAndWaitRom(PMP_ADAPTER adapter, PFN_FW_DL_STATE getFwSyncValue, ULONG romReadyReads)
{
    // Ownership is settled first, so a host that can't get the chip fails at once instead of after
    // the full polling time.
    NTSTATUS status = NdisCommonHifEnsureDriverOwn(adapter);
    if (HalFwDlFailed(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "no driver own before the download (0x%08X)", static_cast<unsigned>(status));
        return status;
    }
    if (!HalFwDlWaitFwState(adapter, getFwSyncValue, FW_STATE_ROM_READY, romReadyReads)) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS HalFwPreDownloadWaitRom(PMP_ADAPTER adapter, PFN_FW_DL_STATE getFwSyncValue, ULONG romReadyReads)
{
    // One read decides whether to poll at all. State 0 means the ROM still has to come up; with
    // another state, such as 3 for running RAM code, ownership is enough.
    const ULONG state = getFwSyncValue(adapter);
    if (state != FW_STATE_ROM_NOT_RUNNING) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "firmware state %u: no wait for the ROM", static_cast<unsigned>(state));
        return NdisCommonHifEnsureDriverOwn(adapter);
    }
    return HalFwDlOwnAndWaitRom(adapter, getFwSyncValue, romReadyReads);
}

// ---- the loaders ----------------------------------------------------------------------------------------

namespace {

// The image of one loader: the driver-wide cache's when it holds a complete download of that
// name, else the image obtained now and (with caches) copied into the cache, not yet valid.
struct LoaderImage {
    // Points into Obtained or CacheCopy and owns nothing, so it is good until ReleaseLoaderImage.
    const UCHAR* Bytes = nullptr;
    ULONG Size = 0;
    // Starts out zeroed, so the release has nothing to undo when the image came from the cache
    // instead.
    FW_DL_IMAGE Obtained{};
    PUCHAR CacheCopy = nullptr;  // the cached image's bytes, the loader's own
    ULONG CacheCopySize = 0;
};

// Frees whichever source was used. Bytes and Size keep their old values, so they must not be read
// afterwards.
void ReleaseLoaderImage(LoaderImage* image)
{
    HalFwDlReleaseImage(&image->Obtained);
    PlatformFreeMemory(image->CacheCopy, image->CacheCopySize);
    image->CacheCopy = nullptr;
    image->CacheCopySize = 0;
}

// Tries the cache first, then the container or the file. A failure can leave Obtained filled, as
// with an image that is too short, so the caller must run ReleaseLoaderImage on both outcomes.
BOOLEAN TakeImage(PMP_ADAPTER adapter, PCFW_DL_GENERATION generation, PFW_IMAGE_CACHE cache, PCSTR name,
                  ULONG minSize, LoaderImage* image)
{
    if (generation->UseCaches && HalFwImageCacheCopy(cache, name, &image->CacheCopy, &image->CacheCopySize)) {
        image->Bytes = image->CacheCopy;
        image->Size = image->CacheCopySize;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: \"%s\" from the image cache, %u bytes", generation->Name, name,
                 static_cast<unsigned>(image->Size));
        return TRUE;
    }
    // UseCaches also decides whether the container is searched; a generation without it goes
    // straight to the file.
    if (!HalFwDlObtainImage(adapter, name, generation->UseCaches, &image->Obtained)) {
        return FALSE;
    }
    // Checked before the store below, so an image that is too short doesn't enter the cache from
    // here.
    if (image->Obtained.Size < minSize) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: \"%s\" of %u bytes is too short", generation->Name, name,
                 static_cast<unsigned>(image->Obtained.Size));
        return FALSE;
    }
    if (!generation->UseCaches) {
        image->Bytes = image->Obtained.Data;
        image->Size = image->Obtained.Size;
        return TRUE;
    }
    // A failed store fails the load although the bytes are at hand: the loaders later mark the
    // cache valid, and that mark must stand for an image that was stored.
    if (!NT_SUCCESS(HalFwImageCacheStore(cache, name, image->Obtained.Data, image->Obtained.Size))) {
        return FALSE;
    }
    // The download reads the image obtained now: the cache's copy is another device's to replace.
    image->Bytes = image->Obtained.Data;
    image->Size = image->Obtained.Size;
    return TRUE;
}

// Turns the patch into init and data commands. The section layout uses one data mode for the whole
// table, while the single body brings its own address, length and mode. The finish command is left
// to the caller.
NTSTATUS DownloadPatchContent(PMP_ADAPTER adapter, PCFW_DL_GENERATION generation, const UCHAR* bytes, ULONG size)
{
    if (generation->SectionPatch) {
        // The starting value, which stays in force if ParsePatch leaves it alone.
        ULONG dataMode = FW_DATA_MODE_PLAIN;
        PATCH_SECTION_LIST list{};
        NTSTATUS status = generation->ParsePatch(adapter, bytes, size, &dataMode, &list);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: ROM patch refused (0x%08X)", generation->Name,
                     static_cast<unsigned>(status));
            return STATUS_UNSUCCESSFUL;
        }
        return generation->DownloadSections(adapter, dataMode, FW_DL_KIND_ROM_PATCH, &list);
    }
    FW_3404_PATCH_BODY body;
    NTSTATUS status = HalFwParse3404RomPatch(bytes, size, &body);
    if (!NT_SUCCESS(status)) {
        return STATUS_UNSUCCESSFUL;
    }
    status = generation->DownloadInit(adapter, body.TargetAddress, body.Length, body.DataMode, FW_DL_KIND_ROM_PATCH);
    if (HalFwDlFailed(status)) {
        return status;
    }
    return HalFwDlSendData(adapter, generation, body.Data, body.Length) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace

// Takes the image, asks for the semaphore, downloads, finishes and then marks the cache valid. The
// image is taken before the semaphore is requested, so a missing file costs the chip no command.
NTSTATUS HalFwDlLoadRomPatch(PMP_ADAPTER adapter, PCFW_DL_GENERATION generation)
{
    if (generation->RefuseAtDispatch && FwDownloadAtDispatch()) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: ROM patch refused above passive level", generation->Name);
        return STATUS_UNSUCCESSFUL;
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: the device does not respond", generation->Name);
        return STATUS_UNSUCCESSFUL;
    }
    PCSTR name = adapter->HalInfo.RomPatchFileName;
    if (name == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: the chip names no ROM patch", generation->Name);
        return STATUS_UNSUCCESSFUL;
    }
    LoaderImage image;
    // Starts as a failure and changes on the paths that earn it, so the release and the trace at
    // the end serve all outcomes.
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    if (TakeImage(adapter, generation, &g_FwRomPatchCache, name, generation->MinRomPatchSize, &image)) {
        (void)generation->PatchSemaphore(adapter, FW_DL_SEMAPHORE_OBTAIN);
        // This byte decides, not the send's status, which is dropped. 1 ends with success and no
        // download, 0 and 2 both go on to the download, and another value such as 3 is refused.
        const UCHAR answer = __atomic_load_n(&adapter->FwEvent.PatchSemaphoreStatus, __ATOMIC_ACQUIRE);
        if (answer == FW_DL_SEMAPHORE_PATCH_PRESENT) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: the ROM patch is in the chip already", generation->Name);
            result = STATUS_SUCCESS;
        } else if (answer != FW_DL_SEMAPHORE_NOT_GRANTED && answer != FW_DL_SEMAPHORE_GRANTED) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: patch semaphore refused (%u)", generation->Name,
                     static_cast<unsigned>(answer));
        } else {
            result = DownloadPatchContent(adapter, generation, image.Bytes, image.Size);
            if (HalFwDlSucceeded(result)) {
                result = generation->PatchFinish(adapter);
            }
            if (HalFwDlSucceeded(result) && generation->UseCaches) {
                // Reached after the data and the finish command both succeeded. A patch found in
                // the chip doesn't lead here, as nothing of this image was sent.
                HalFwImageCacheSetValid(&g_FwRomPatchCache);
            }
        }
    }
    ReleaseLoaderImage(&image);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: ROM patch 0x%08X", generation->Name, static_cast<unsigned>(result));
    return result;
}

// Checks the image completely before the first command, so a bad file leaves the chip as it was.
// Then it sends the regions, starts the code and waits until it runs.
NTSTATUS HalFwDlLoadFirmware(PMP_ADAPTER adapter, PCFW_DL_GENERATION generation)
{
    if (generation->RefuseAtDispatch && FwDownloadAtDispatch()) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: RAM code refused above passive level", generation->Name);
        return STATUS_UNSUCCESSFUL;
    }
    LoaderImage image;
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    // Filled by HalFwParseRamCode and read in the last branch, which a refused image doesn't
    // reach.
    FW_RAM_CODE_INFO info;
    PCSTR name = adapter->HalInfo.RamCodeFileName;
    if (!TakeImage(adapter, generation, &g_FwRamCodeCache, name, generation->MinRamCodeSize, &image)) {
        // nothing to download
    } else if (!NT_SUCCESS(HalFwParseRamCode(image.Bytes, image.Size, &info))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: RAM code refused", generation->Name);
    } else if (generation->IdentificationText &&
               !NT_SUCCESS(HalFwGetIdentificationText(image.Bytes, image.Size, adapter->FwIdentText))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: RAM code without identification text", generation->Name);
    } else {
        // From here on result is a running status that the steps below test, so the first failure
        // skips the rest and falls through to the release.
        result = STATUS_SUCCESS;
        if (generation->GetFwSyncValue(adapter) == FW_STATE_ROM_NOT_RUNNING) {
            result = HalFwDlOwnAndWaitRom(adapter, generation->GetFwSyncValue, FW_DL_ROM_READY_READS);
        }
        for (ULONG i = 0; HalFwDlSucceeded(result) && i < info.RegionCount; ++i) {
            const FW_REGION_DESC& region = info.Regions[i];
            // A skipped region is no failure: result stays 0 and the loop moves on to the next
            // one.
            if ((region.Flags & FW_REGION_FLAG_SKIP) != 0) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: region %u skipped", generation->Name, static_cast<unsigned>(i));
                continue;
            }
            // Worked out per region, since the flags can differ from one region to the next.
            const ULONG dataMode = HalFwRegionDataMode(region.Flags, generation->RegionModeExtraBit);
            result = generation->DownloadInit(adapter, region.TargetAddress, region.Length, dataMode, FW_DL_KIND_RAM_CODE);
            // A failed init keeps its own status, while failed data, reported as a plain FALSE,
            // becomes STATUS_UNSUCCESSFUL.
            if (HalFwDlSucceeded(result) &&
                !HalFwDlSendData(adapter, generation, image.Bytes + region.DataOffset, region.Length)) {
                result = STATUS_UNSUCCESSFUL;
            }
        }
        if (HalFwDlSucceeded(result)) {
            result = generation->FwStart(adapter, static_cast<BOOLEAN>(info.EntryAddress != 0), info.EntryAddress, FALSE);
        }
        // An accepted start command is not enough. The load counts once the state reads 3, within
        // 500 reads.
        if (HalFwDlSucceeded(result) && !HalFwDlWaitFwState(adapter, generation->GetFwSyncValue, FW_STATE_RAM_RUNNING,
                                                      FW_DL_RAM_RUNNING_READS)) {
            result = STATUS_UNSUCCESSFUL;
        }
        if (HalFwDlSucceeded(result) && generation->StartMark) {
            LARGE_INTEGER now;
            KeQuerySystemTime(&now);
            // Written before the mark below, which is a release store: a reader that loads the
            // mark with acquire and sees 1 also sees this time.
            adapter->FwStartTime = now.QuadPart;
            __atomic_store_n(&adapter->FwCmd.FwJustDownloaded, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
        }
        if (HalFwDlSucceeded(result) && generation->UseCaches) {
            // A newly stored image that was sent but didn't come up is left unmarked, so a later
            // load doesn't take it from the cache.
            HalFwImageCacheSetValid(&g_FwRamCodeCache);
        }
    }
    // Has to come last, because image.Bytes points into the memory released here.
    ReleaseLoaderImage(&image);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: RAM code 0x%08X", generation->Name, static_cast<unsigned>(result));
    return result;
}
