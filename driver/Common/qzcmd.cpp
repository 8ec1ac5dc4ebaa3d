// The firmware command layer: messages, the command queue, its waits and completions, the legacy
// command format and the send call.
#include "Common/qzcmd.h"
#include "Common/byteorder.h"

#include "Common/mlme/mlmesync_mactab.h"
#include "Common/nic_uni_cmd_event.h"
#include "Common/qzevent.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_services.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

namespace {

// Carries commands to the firmware through a ring of slots and brings their results back. A send
// call builds a message, QzCmdStoreInfo gives it the next slot, and the command thread hands it to
// the chip layer in QzCmdDequeueFWCmd. QzCmdEventCompleteWaitingFwCmd then pairs sent reports and
// answers with slots, and wakes the sender or passes the callback to the control thread. Slot
// state is shared under FwCmdSlotLock, while waits, hand-overs and callbacks happen outside it.
// The slot events must be initialized before the first sender waits.
constexpr ULONG kDefaultWaitMs = 30000;
constexpr ULONG kSentWaitMs = 4000;
constexpr ULONG kSentWaitAfterDownloadMs = 7000;
constexpr ULONG kAnswerWaitMs = 10000;
constexpr ULONG kKeyAnswerWaitMs = 2000;
// Replaces the answer wait once shutdown has been notified, and the sent wait too, unless the
// firmware was just downloaded: that test comes first and keeps the 7000 ms.
constexpr ULONG kShutdownWaitMs = 1000;

constexpr UCHAR kUniCmdIdAnswerCallback = 0x1A;  // unified command whose answer goes to an answer callback
constexpr UCHAR kExtCmdIdAnswerCallback = 0x3C;  // extended command whose answer goes to an answer callback

// Kernel waits take a negative time as relative to now. The value is widened before the sign and
// the multiplication, so neither is done in 32 unsigned bits.
LONGLONG RelativeMs(ULONG ms) { return -static_cast<LONGLONG>(ms) * kUnitsPerMs; }

// Adapter bytes that several threads read while one thread writes them.
UCHAR LoadByte(const UCHAR* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
// The release store pairs with the acquire load of LoadByte: a thread that sees the new byte also
// sees what the writer stored before it.
void StoreByte(UCHAR* p, UCHAR value) { __atomic_store_n(p, value, __ATOMIC_RELEASE); }

// Returns the level the caller ran at, which UnlockQueue needs back. QzCmdStoreInfo also reads it
// to learn whether its sender may wait. The holder runs at dispatch level, so it must not wait
// while it has the lock.
KIRQL LockQueue(PMP_ADAPTER adapter)
{
    KIRQL oldIrql;
    KeAcquireSpinLock(&adapter->FwCmd.FwCmdSlotLock, &oldIrql);
    return oldIrql;
}

void UnlockQueue(PMP_ADAPTER adapter, KIRQL oldIrql) { KeReleaseSpinLock(&adapter->FwCmd.FwCmdSlotLock, oldIrql); }

// The chip's extra bytes are added to a message when it is allocated. Lengths passed between the
// senders and QzCmdFreeCmdMsg leave them out, and the release adds them again.
ULONG ExtraLength(PMP_ADAPTER adapter) { return adapter->HalInfo.CmdExtraLength; }

// Ids below the DMA-done id of the format are answers. The DMA-done id itself is the sent report
// and is not an answer, which is why the comparison is strict.
BOOLEAN IsAnswerEvent(USHORT eventId, BOOLEAN unified)
{
    return static_cast<BOOLEAN>(eventId < (unified ? FW_CMD_UNI_EVENT_DMA_DONE : FW_CMD_EVENT_DMA_DONE));
}

// The caller holds the queue lock. Sent, Answered, the callbacks and WaiterPresent stay as they
// are, so a woken sender can still read its result; WaiterPresent keeps the slot from being taken
// until it has.
void CmdFreeSlot(PFW_CMD_SLOT slot, NTSTATUS status)
{
    slot->Status = status;
    slot->OnRing = 0;
    slot->InUse = 0;
}

// The answer test of one slot for an answer event (the completion's search rule).
// Keeps an answered command's callback record for the control thread (the slot is not taken again
// before it has run); the control thread is woken for it.
BOOLEAN OweCallback(PMP_ADAPTER adapter, ULONG index, const UCHAR* record, ULONG length)
{
    // The length limit also covers the later copy in QzCmdRunOwedCallbacks, whose local buffer has
    // this size. FALSE tells PostSlotCallback that the callback is dropped.
    if (index >= FW_CMD_SLOT_COUNT || length > INTERNAL_CMD_PAYLOAD_SIZE) {
        return FALSE;
    }
    FW_CMD_OWED_CALLBACK& owed = adapter->FwCmd.OwedCallbacks[index];
    KIRQL oldIrql = LockQueue(adapter);
    PlatformMoveMemory(owed.Record, record, length);
    owed.Length = length;
    // While this is set, QzCmdStoreInfo refuses the slot, so a new command cannot take it before
    // the control thread has fetched the record.
    owed.Owed = 1;
    UnlockQueue(adapter, oldIrql);
    PlatformSignalThread(&adapter->ControlCmdThread);
    return TRUE;
}

// Hands a copied slot and its answer event (none: no answer came) to the control thread, which runs
// the slot's callback. The callback runs after the receive buffer is gone: the answer event travels
// with the slot.
void PostSlotCallback(PMP_ADAPTER adapter, ULONG index, const FW_CMD_SLOT& copy, const UCHAR* eventRecord)
{
    UCHAR data[INTERNAL_CMD_PAYLOAD_SIZE];
    auto* record = reinterpret_cast<PFW_CMD_CALLBACK_RECORD>(data);
    PlatformZeroMemory(data, sizeof(data));
    PlatformMoveMemory(&record->Slot, &copy, sizeof(copy));
    ULONG eventLength = 0;
    if (eventRecord != nullptr) {
        // The 16-bit length field sits at the header offset and counts from there, so the bytes in
        // front of the header are added. A field value of 40 gives the offset plus 40 bytes to
        // copy.
        eventLength = FW_EVENT_VIEW_HEADER_OFFSET + ReadLe16(eventRecord + FW_EVENT_VIEW_HEADER_OFFSET);
        if (eventLength > FW_CMD_CALLBACK_RECORD_EVENT_ROOM) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "answer event of %u bytes not kept for the callback",
                     static_cast<unsigned>(eventLength));
            // An answer too large for the record does not stop the callback: with length zero,
            // QzCmdSlotCallbackHandler passes null, just as when no answer came.
            eventLength = 0;
        } else {
            PlatformMoveMemory(record->AnswerEvent, eventRecord, eventLength);
        }
    }
    record->AnswerEventLength = eventLength;
    // Both pointers are cleared in the copy, because the receive buffer and the message may be
    // gone by the time the control thread reads it. The answer is reached through the copied bytes
    // instead.
    record->Slot.AnswerEvent = nullptr;
    record->Slot.Message = nullptr;
    // Only the used part of the buffer is queued: the fixed fields up to AnswerEvent plus the
    // event bytes. QzCmdSlotCallbackHandler checks the length it receives against the same offset.
    const ULONG length = static_cast<ULONG>(offsetof(FW_CMD_CALLBACK_RECORD, AnswerEvent)) + eventLength;
    NTSTATUS posted = QZEnqueueInternalCmd(adapter, copy.Port, INTERNAL_CMD_FW_CMD_CALLBACK, data, length);
    if (!NT_SUCCESS(posted)) {
        // The sender learns of its command only through the callback: one that found no record
        // free waits beside its slot for the control thread instead of being lost. Once the
        // threads stop, nothing runs it any more (as for the callbacks queued).
        const BOOLEAN owed = !PlatformThreadsStopping(adapter) && OweCallback(adapter, index, data, length);
        DBGPRINT(owed ? TRACE_LEVEL_WARNING : TRACE_LEVEL_ERROR, DBG_CMD,
                 "callback of command 0x%02X not posted (0x%08X): %s", static_cast<unsigned>(copy.CmdId),
                 static_cast<unsigned>(posted), owed ? "the control thread runs it" : "dropped");
    }
}

// Called with the queue lock held. A unified answer is matched by event id alone, so when two
// pending commands expect the same id, the caller's search order decides which one gets it.
BOOLEAN SlotMatchesAnswer(PMP_ADAPTER adapter, const FW_CMD_SLOT* slot, USHORT eventId, const UCHAR* eventRecord,
                          BOOLEAN unified)
{
    if (slot->ExpectedEventId == eventId) {
        if (unified || eventId != FW_CMD_EVENT_EXTENDED) {
            return TRUE;
        }
        // An extended answer names its command by the extended event id of the event view.
        return static_cast<BOOLEAN>(eventRecord != nullptr &&
                                    eventRecord[FW_EVENT_VIEW_EXT_ID_OFFSET] == slot->ExpectedExtEventId);
    }
    // Two answers the second and third generation pair by command id.
    if (!unified && QzCmdChipGroup(adapter) != FW_CHIP_GROUP_OLDER) {
        // Commands 0x11 and 0x03 are not in the table of QzCmdGetEventIDForFwCmdID and so expect
        // the DMA-done id. The test above cannot pair them with these answers, so it is done here
        // by command id.
        return static_cast<BOOLEAN>((slot->CmdId == 0x11 && eventId == 0x06) || (slot->CmdId == 0x03 && eventId == 0x02));
    }
    return FALSE;
}

// The key command's answer never came: mark the port's own station entry with the key-installed
// mark that the key-installed event sets.
void MarkOwnStationKeyDone(PMP_PORT port)
{
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "key command without answer: no own station entry to mark");
        return;
    }
    entry->KeyReady = 1;
}

// Releases a message its sender is done with. While the command thread hands it to the host
// interface, the thread releases it afterwards instead.
void ReleaseSenderMsg(PMP_ADAPTER adapter, PFW_CMD_MSG msg, ULONG length)
{
    KIRQL oldIrql = LockQueue(adapter);
    // The flag is tested and the release passed on under the lock with which QzCmdDequeueFWCmd
    // clears HandOverBusy. So either the sender or the command thread frees the message, not both.
    if (msg->HandOverBusy) {
        msg->ReleaseByThread = 1;
        UnlockQueue(adapter, oldIrql);
        return;
    }
    UnlockQueue(adapter, oldIrql);
    QzCmdFreeCmdMsg(adapter, msg, length);
}

// Asked by the legacy sender while no firmware is downloaded and the recovery state is 1 or 2. A
// class that is not listed is refused and counted; the unified sender has no such exceptions.
BOOLEAN ClassAllowedDuringRecovery(UCHAR cmdClass)
{
    switch (cmdClass) {
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x07:
    case 0x10:
    case 0x11:
    case FW_CMD_CLASS_DOWNLOAD_DATA:
    case 0xEF:
        return TRUE;
    default:
        return FALSE;
    }
}

// The command prefix (transmit descriptor and header) the chip layer reports: its operation when
// the chip has one, else 48 on the third generation once its RAM code runs and 64 otherwise.
ULONG ChipCmdPrefixLength(PMP_ADAPTER adapter)
{
    if (adapter->HalOps.CmdTxdLength != nullptr) {
        return adapter->HalOps.CmdTxdLength(adapter);
    }
    // The downloaded flag matters here: the same third-generation chip uses the longer legacy
    // prefix until its firmware runs, and the 48-byte one afterwards.
    if (QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X && LoadByte(&adapter->FwDownloaded)) {
        return FW_CMD_UNI_PREFIX_LENGTH;
    }
    return FW_CMD_LEGACY_PREFIX_LENGTH;
}

// A firmware-level recovery or an earlier command time-out refuses every command.
BOOLEAN RefusedByFirmwareState(PMP_ADAPTER adapter, PCSTR format, UCHAR cmdId)
{
    // Each byte is read once, so the trace shows the values that decided. QzCmdEventWait sets
    // CmdTimeout, so after one timed-out wait later senders fail here at once instead of each
    // waiting out its own limit.
    const UCHAR recovery = LoadByte(&adapter->FwCmd.RecoveryInProgress);
    const UCHAR timeout = LoadByte(&adapter->FwCmd.CmdTimeout);
    if (recovery || timeout) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s command 0x%02X refused: recovery %u, command time-out %u", format,
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(recovery), static_cast<unsigned>(timeout));
        return TRUE;
    }
    return FALSE;
}

// A message of `length` bytes filled with what the send call gives for the queue.
PFW_CMD_MSG AllocSenderMsg(PMP_PORT port, ULONG length, UCHAR cmdClass, UCHAR extCmdId, UCHAR flags,
                           FW_CMD_CALLBACK callback, ULONG64 callbackContext, ULONG callbackArgument)
{
    // The length covers prefix and payload without the chip's extra bytes. The caller must give
    // the same length to ReleaseSenderMsg. The message comes back zeroed, so the writers need to
    // set only the fields that are not zero.
    PFW_CMD_MSG msg = QzCmdAllocCmdMsg(port->Adapter, length);
    if (msg == nullptr) {
        return nullptr;
    }
    msg->Class = cmdClass;
    msg->ExtCmdId = extCmdId;
    msg->Flags = flags;
    msg->Callback = callback;
    msg->CallbackContext = callbackContext;
    msg->CallbackArgument = callbackArgument;
    msg->Port = port;
    msg->PqId = QzCmdGetPqId(cmdClass);
    return msg;
}

// The legacy format always carries the 64-byte prefix; the chip's operation is asked, and a chip
// that answers otherwise (only the unified format has another) is traced.
ULONG LegacyPrefixLength(PMP_ADAPTER adapter)
{
    const ULONG prefix = ChipCmdPrefixLength(adapter);
    if (prefix != FW_CMD_LEGACY_PREFIX_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command prefix %u is not the legacy one; legacy command uses %u",
                 static_cast<unsigned>(prefix), static_cast<unsigned>(FW_CMD_LEGACY_PREFIX_LENGTH));
    }
    // The legacy length is returned even when the chip reports another, because the size of the
    // message and the place of its payload both follow from this value.
    return FW_CMD_LEGACY_PREFIX_LENGTH;
}

// Writes the transmit descriptor and the command header of a legacy command for the chip group and
// the firmware's phase, and chooses the ring.
void WriteLegacyCommand(PMP_ADAPTER adapter, PFW_CMD_MSG msg, UCHAR cmdId, UCHAR cmdClass, UCHAR extCmdId,
                        UCHAR setQuery, USHORT length)
{
    PUCHAR b = msg->Buffer;
    const BOOLEAN download = cmdClass == FW_CMD_CLASS_DOWNLOAD_DATA;
    const BOOLEAN inRam = LoadByte(&adapter->FwDownloaded);
    // Download data goes out with command id 0 and sequence number 0, and does not draw a number
    // from the command sequence. The class, not the id, marks it for the code below.
    const UCHAR headerCmdId = download ? 0 : cmdId;
    const UCHAR seq = download ? 0 : GetNextSeqNum(adapter, SEQ_NUM_CLASS_FW_CMD, TRUE);
    const ULONG total = msg->TotalLength;
    ULONG ring = FW_CMD_RING_COMMAND;
    auto* header = reinterpret_cast<PFW_CMD_HEADER>(b + FW_CMD_TXD_LENGTH);

    switch (QzCmdChipGroup(adapter)) {
    case FW_CHIP_GROUP_ARVEL2X:
    case FW_CHIP_GROUP_ARVEL3X: {
        const BOOLEAN third = QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X;
        // The second generation's run-time form; the third generation reaches this writer only
        // while its firmware is being downloaded.
        const BOOLEAN ramForm = inRam && !third;
        // Worked example: a total of 0x60 bytes gives 0x01000060. The third generation adds bit
        // 30, which makes 0x41000060, and command id 0 outside the run-time form adds bit 23,
        // which makes 0x41800060.
        ULONG word0 = (total & 0xFFFF) | (1u << 24);
        ULONG word1 = third ? (1u << 14) : (1u << 16);
        if (third) {
            word0 |= 1u << 30;
        }
        // This covers download data, whose header id was set to zero above, as well as a command
        // that really has id 0.
        if (!ramForm && headerCmdId == 0) {
            word0 |= 1u << 23;
        }
        WriteLe32(b, word0);
        WriteLe32(b + 4, word1);
        // Counts the header and the payload, but not the transmit descriptor in front of them,
        // while the descriptor's own length covers the whole message.
        header->Length = static_cast<USHORT>(length + sizeof(FW_CMD_HEADER));
        // Set/query, queue id and extended id are written in the run-time form alone. In the
        // download form they keep the zero of the freshly cleared buffer.
        if (ramForm) {
            header->SetQuery = setQuery;
            if (cmdClass == FW_CMD_CLASS_NORMAL) {
                header->PqId = FW_CMD_PQ_ID_COMMAND;
                header->ExtCmdId = extCmdId;
            }
        }
        header->CmdId = headerCmdId;
        header->PacketType = FW_CMD_HEADER_PACKET_TYPE;
        header->SeqNum = seq;
        break;
    }
    case FW_CHIP_GROUP_OLDER:
    default:
        WriteLe16(b, total & 0xFFFF);
        // On the older group the descriptor depends on the class: download data gets 0xF800, and
        // commands get 0x8000 once the firmware runs. Before that, just the four listed classes
        // get the command form.
        if (download) {
            WriteLe16(b + 2, 0xF800);
            b[5] = FW_CMD_HEADER_PACKET_TYPE;
            b[7] = 0x03;
            header->PacketType = FW_CMD_HEADER_PACKET_TYPE;
        } else if (inRam || cmdClass == 0x01 || cmdClass == 0x02 || cmdClass == 0x07 || cmdClass == 0x10) {
            WriteLe16(b + 2, 0x8000);
            b[5] = FW_CMD_HEADER_PACKET_TYPE;
            b[7] = 0x02;
            header->PacketType = FW_CMD_HEADER_PACKET_TYPE;
        }
        if (inRam) {
            header->Length = static_cast<USHORT>(length + sizeof(FW_CMD_HEADER));
            header->SetQuery = setQuery;
            header->Reserved1 = 3;
        } else {
            // Before the firmware runs, an older chip takes its ordinary commands through the
            // download ring too, not just the firmware data.
            ring = FW_CMD_RING_DOWNLOAD;
        }
        if (cmdClass == FW_CMD_CLASS_NORMAL) {
            header->PqId = FW_CMD_PQ_ID_COMMAND;
            header->ExtCmdId = extCmdId;
        }
        header->CmdId = headerCmdId;
        header->SeqNum = seq;
        break;
    }
    // Download data uses the download ring on all chip groups. Other classes keep the ring chosen
    // above, which for the second and third generation is the command ring.
    msg->RingSelector = download ? FW_CMD_RING_DOWNLOAD : ring;
}

}  // namespace

// The third generation is tested first, then the older group. A device that is neither counts as
// second generation, so an id the two tests do not know gets that format.
FW_CHIP_GROUP QzCmdChipGroup(PMP_ADAPTER adapter)
{
    if (HalIsThirdGeneration(adapter->DeviceId)) {
        return FW_CHIP_GROUP_ARVEL3X;
    }
    if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_OLDER) {
        return FW_CHIP_GROUP_OLDER;
    }
    return FW_CHIP_GROUP_ARVEL2X;
}

// ================================================================================================
// messages
// ================================================================================================
PFW_CMD_MSG QzCmdAllocCmdMsg(PMP_ADAPTER adapter, ULONG length)
{
    if (adapter == nullptr) {
        return nullptr;
    }
    const ULONG size = length + ExtraLength(adapter);
    // TotalLength is a 16-bit field, so a size above 0xFFFF would be cut when it is stored below.
    // The size already includes the chip's extra bytes.
    if (size == 0 || size > 0xFFFF) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command message of %u bytes refused", static_cast<unsigned>(size));
        return nullptr;
    }
    PFW_CMD_MSG msg = nullptr;
    // Small messages come from the pool and larger ones from two separate allocations. An empty
    // pool fails the call; there is no fallback to an allocation.
    if (size < FW_CMD_MSG_POOL_LIMIT) {
        msg = QzGetMsgCmdBuffer(adapter);
        if (msg == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "no command message in the pool");
            return nullptr;
        }
        // The descriptor of a pool message owns its buffer, size and pool index. They are saved
        // across the clearing; otherwise the message would lose its buffer and could not go back
        // to its place.
        PUCHAR buffer = msg->Buffer;
        ULONG bufferSize = msg->BufferSize;
        USHORT poolIndex = msg->PoolIndex;
        PlatformZeroMemory(msg, sizeof(*msg));
        PlatformZeroMemory(buffer, bufferSize);
        msg->Buffer = buffer;
        msg->BufferSize = bufferSize;
        msg->PoolIndex = poolIndex;
        msg->FromPool = 1;
    } else {
        PVOID buffer = nullptr;
        if (PlatformAllocateMemory(adapter, &buffer, size, TAG_ZV0T) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command buffer of %u bytes not allocated", static_cast<unsigned>(size));
            return nullptr;
        }
        PVOID descriptor = nullptr;
        if (PlatformAllocateMemory(adapter, &descriptor, sizeof(FW_CMD_MSG), TAG_ZV00) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command message descriptor not allocated");
            // The buffer was allocated first, so it must be released here or it would leak when
            // the descriptor fails.
            PlatformFreeMemory(buffer, size);
            return nullptr;
        }
        PlatformZeroMemory(buffer, size);
        PlatformZeroMemory(descriptor, sizeof(FW_CMD_MSG));
        msg = static_cast<PFW_CMD_MSG>(descriptor);
        msg->Buffer = static_cast<PUCHAR>(buffer);
        msg->BufferSize = size;
    }
    msg->InUse = 1;
    // Zero would name the first slot, so a message that is not queued yet needs the explicit none
    // value.
    msg->SlotIndex = FW_CMD_SLOT_NONE;
    msg->Adapter = adapter;
    msg->TotalLength = static_cast<USHORT>(size);
    return msg;
}

void QzCmdFreeCmdMsg(PMP_ADAPTER adapter, PFW_CMD_MSG msg, ULONG length)
{
    // InUse is set at allocation and cleared by the release, so a pool message that was already
    // given back is left alone. Null arguments are accepted and do nothing.
    if (adapter == nullptr || msg == nullptr || !msg->InUse) {
        return;
    }
    msg->InUse = 0;
    // Where the message came from decides where it goes; the size rule gives the same answer for a
    // caller that passes the length it allocated.
    const BOOLEAN large = length + ExtraLength(adapter) >= FW_CMD_MSG_POOL_LIMIT;
    // A pool message has FromPool 1 and should give large 0, and the reverse for an allocated one.
    // Equal values therefore mean that the length and the origin disagree. This is only traced,
    // since the release below follows FromPool.
    if (large == msg->FromPool) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command message released with length %u, allocated with %u",
                 static_cast<unsigned>(length), static_cast<unsigned>(msg->TotalLength));
    }
    if (msg->FromPool) {
        QzReturnMsgCmdBuffer(adapter, msg);
        return;
    }
    PlatformFreeMemory(msg->Buffer, msg->BufferSize);
    PlatformFreeMemory(msg, sizeof(FW_CMD_MSG));
}

USHORT QzCmdGetPqId(UCHAR cmdClass)
{
    return cmdClass == FW_CMD_CLASS_DOWNLOAD_DATA ? FW_CMD_PQ_ID_DOWNLOAD : FW_CMD_PQ_ID_COMMAND;
}

// ================================================================================================
// expected events
// ================================================================================================
USHORT QzCmdGetEventIDForFwCmdID(PMP_ADAPTER adapter, UCHAR cmdId)
{
    switch (cmdId) {
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x80:
        return 0x01;
    case 0x07:
        // The same command answers with 0x24 once the firmware runs and with 0x01 before. A null
        // adapter counts as not running.
        return adapter != nullptr && LoadByte(&adapter->FwDownloaded) ? 0x24 : 0x01;
    case 0x10:
        return 0x04;
    case 0x1C:
        return 0x10;
    case 0x21:
        return 0x08;
    case 0x7C:
        return 0x7C;
    case 0x85:
        return 0x21;
    case 0x8A:
        return 0xEC;
    case 0xC0:
        return 0x05;
    case 0xCA:
        return 0x44;
    case 0xCD:
        return 0xCD;
    case 0xCE:
        return 0xCE;
    case FW_CMD_ID_EXTENDED:
        return FW_CMD_EVENT_EXTENDED;
    default:
        // The DMA-done id is not an answer id, so a command that ends here has no answer event of
        // its own and is completed by its sent report.
        return FW_CMD_EVENT_DMA_DONE;
    }
}

USHORT QzCmdGetExtEventIDForExtFwCmdID(UCHAR cmdId, UCHAR extCmdId)
{
    // Zero stands for "no extended id to compare", both for commands that are not extended and for
    // an extended id of zero.
    if (cmdId != FW_CMD_ID_EXTENDED || extCmdId == 0) {
        return 0;
    }
    switch (extCmdId) {
    case 0x01:
        return 0x01;
    case 0x04:
        return 0x04;
    case 0x05:
        // Gives the same value as the default case, but is listed so that this known command does
        // not write the trace line.
        return FW_CMD_EXT_EVENT_NONE;
    case 0x07:
        return 0x00;
    case 0x1E:
        return 0x35;
    case 0x3C:
        return 0x3C;
    case 0x4F:
        return 0x4D;
    case 0xA8:
        return 0xA8;
    case 0xBD:
        return 0x9A;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "extended command 0x%02X expects no extended event",
                 static_cast<unsigned>(extCmdId));
        return FW_CMD_EXT_EVENT_NONE;
    }
}

USHORT QzCmdGetRespEventIDForUniCmdID(PMP_ADAPTER adapter, USHORT uniCmdId, const UCHAR* buffer, ULONG length,
                                      USHORT uniTag)
{
    // Several commands are answered only for certain tags, so the tag given by the sender must be
    // right. For example, id 0x0E gives 0x43 for tag 3, 0x07 for tags 0 and 2, and the plain sent
    // report for tag 1.
    const BOOLEAN inRam = adapter != nullptr && LoadByte(&adapter->FwDownloaded);
    switch (uniCmdId) {
    case 0x0D:
        return uniTag == 0 || uniTag == 1 ? 0x06 : FW_CMD_UNI_EVENT_DMA_DONE;
    case 0x0E:
        if (uniTag == 3) {
            return 0x43;
        }
        return uniTag == 0 || uniTag == 2 ? 0x07 : FW_CMD_UNI_EVENT_DMA_DONE;
    case 0x1A:
        return 0x1A;
    case 0x23:
        return uniTag == 1 || uniTag == 2 || uniTag == 6 ? 0x23 : FW_CMD_UNI_EVENT_DMA_DONE;
    case 0x25:
        return uniTag == 0xC0 || uniTag == 0xCB ? 0x25 : FW_CMD_UNI_EVENT_DMA_DONE;
    case 0x27:
        return uniTag == 0 || uniTag == 2 || uniTag == 3 ? 0x27 : FW_CMD_UNI_EVENT_DMA_DONE;
    case 0x28:
    case 0x33:
    case 0x7C:
    case 0x80:
        return uniCmdId;
    case 0x03: {
        // The payload follows the unified prefix; its 16-bit value at offset 8 tells the key command.
        constexpr ULONG kTagOffset = FW_CMD_UNI_PREFIX_LENGTH + 8;
        // The value lies at 48 + 8 = 56, so the message must have at least 58 bytes before it is
        // read. Only 0x27 there, with the firmware running, makes this command expect event 0x12.
        if (inRam && buffer != nullptr && length >= kTagOffset + 2 && ReadLe16(buffer + kTagOffset) == 0x27) {
            return 0x12;
        }
        return FW_CMD_UNI_EVENT_DMA_DONE;
    }
    case 0x2D:
        return inRam ? 0x48 : FW_CMD_UNI_EVENT_DMA_DONE;
    default:
        return FW_CMD_UNI_EVENT_DMA_DONE;
    }
}

// ================================================================================================
// the queue
// ================================================================================================
void QzCmdInitFWCmdSlotEvents(PMP_ADAPTER adapter)
{
    for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
        // A synchronization event resets itself when it releases a waiter. One that was signalled
        // with nobody waiting stays signalled, which is why QzCmdStoreInfo clears both events when
        // a slot is taken again.
        KeInitializeEvent(&adapter->FwCmd.FwCmdSentEvents[i], SynchronizationEvent, FALSE);
        KeInitializeEvent(&adapter->FwCmd.FwCmdRespEvents[i], SynchronizationEvent, FALSE);
    }
}

void QzCmdInitFWCmdQueue(PMP_ADAPTER adapter)
{
    KIRQL oldIrql = LockQueue(adapter);
    adapter->FwCmd.FwCmdWriteIndex = 0;
    adapter->FwCmd.FwCmdReadIndex = 0;
    adapter->FwCmd.FwCmdQueuedCount = 0;
    // QzCmdDequeueFWCmd drops the lock during a hand-over. The changed epoch tells it that the
    // indices were reset meanwhile; without it, the thread would move the new read index and count
    // the emptied queue below zero.
    ++adapter->FwCmd.FwCmdQueueEpoch;
    for (FW_CMD_SLOT& slot : adapter->FwCmd.FwCmdSlots) {
        // A sender still waiting on a slot keeps it from being taken until it has read its result.
        slot.InUse = 0;
        slot.Unified = 0;
        slot.CmdId = FW_CMD_ID_EMPTY;
        slot.ExpectedEventId = FW_CMD_EVENT_DMA_DONE;
    }
    UnlockQueue(adapter, oldIrql);
}

ULONG QzCmdStoreInfo(PMP_ADAPTER adapter, PFW_CMD_MSG msg)
{
    // The minimum of 48 bytes covers the header bytes read below, the last of which is at offset
    // 43.
    if (adapter == nullptr || msg == nullptr || msg->Buffer == nullptr || msg->TotalLength < FW_CMD_UNI_PREFIX_LENGTH) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "no command message to queue");
        return FW_CMD_SLOT_NONE;
    }
    const PUCHAR b = msg->Buffer;
    // The command is read back from the finished header, so the writer must have filled it before
    // queueing. The option byte tells the format: a unified id is 16 bits at offset 34, a legacy
    // id one byte at offset 36.
    const BOOLEAN unified = (b[43] & FW_CMD_OPTION_UNIFIED) != 0;
    const USHORT cmdId = unified ? ReadLe16(b + 34) : b[36];
    const UCHAR seq = b[39];
    const BOOLEAN needAnswer = (msg->Flags & FW_CMD_FLAG_NEED_ANSWER) != 0;

    KIRQL oldIrql = LockQueue(adapter);
    const ULONG index = adapter->FwCmd.FwCmdWriteIndex;
    PFW_CMD_SLOT slot = &adapter->FwCmd.FwCmdSlots[index];
    // Slots are taken strictly in turn, so a busy one at the write index refuses the command even
    // when others are free. A slot is busy while its command runs, while its sender has yet to
    // read the result, or while its callback is owed.
    if (slot->InUse || slot->WaiterPresent || adapter->FwCmd.OwedCallbacks[index].Owed) {
        ULONG busy = 0;
        for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
            // One bit for each slot in use: slots 0 and 3 give 0x00009.
            busy |= adapter->FwCmd.FwCmdSlots[i].InUse ? (1u << i) : 0u;
        }
        UnlockQueue(adapter, oldIrql);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command queue full at slot %u: slots in use 0x%05X",
                 static_cast<unsigned>(index), static_cast<unsigned>(busy));
        return FW_CMD_SLOT_NONE;
    }
    // The index wraps to 0 after the last slot. The count goes up with it, because equal indices
    // alone cannot tell a full queue from an empty one.
    adapter->FwCmd.FwCmdWriteIndex = static_cast<UCHAR>((index + 1) % FW_CMD_SLOT_COUNT);
    ++adapter->FwCmd.FwCmdQueuedCount;
    // The earlier command of this slot never got its answer: its callback learns so now.
    const BOOLEAN unanswered = slot->CallbackAwaitsAnswer != 0;
    FW_CMD_SLOT earlier;
    if (unanswered) {
        // The old slot is copied before it is cleared, as its callback and context are needed
        // after the lock is released.
        PlatformMoveMemory(&earlier, slot, sizeof(earlier));
    }
    PlatformZeroMemory(slot, sizeof(*slot));
    slot->Unified = unified;
    slot->InUse = 1;
    msg->SlotIndex = index;
    slot->Port = msg->Port;
    slot->CmdId = cmdId;
    if (unified) {
        slot->ExpectedEventId = QzCmdGetRespEventIDForUniCmdID(adapter, cmdId, b, msg->TotalLength, msg->UniTag);
        slot->UniTag = msg->UniTag;
    } else {
        slot->ExpectedEventId = QzCmdGetEventIDForFwCmdID(adapter, static_cast<UCHAR>(cmdId));
        slot->UniTag = FW_CMD_UNI_TAG_LEGACY;
        if (cmdId == FW_CMD_ID_EXTENDED && msg->ExtCmdId != 0) {
            slot->ExpectedExtEventId = QzCmdGetExtEventIDForExtFwCmdID(FW_CMD_ID_EXTENDED, msg->ExtCmdId);
        }
    }
    slot->Class = msg->Class;
    slot->SeqNum = seq;
    slot->NeedAnswer = needAnswer;
    slot->CallbackContext = msg->CallbackContext;
    slot->CallbackArgument = msg->CallbackArgument;
    slot->Message = msg;
    // A failure stands here until a report overwrites it, so a command that gets no report does
    // not look successful.
    slot->Status = STATUS_UNSUCCESSFUL;
    // A command nobody waits for learns of its answer only through its callback, which takes the
    // answer (or none).
    const BOOLEAN answerForm = !needAnswer || (unified ? slot->ExpectedEventId == kUniCmdIdAnswerCallback
                                                       : cmdId == FW_CMD_ID_EXTENDED && msg->ExtCmdId == kExtCmdIdAnswerCallback);
    // Both kinds of callback arrive as one pointer type and are called with different arguments,
    // so the choice here must agree with the test in QzCmdSlotCallbackHandler. A waited-for
    // unified command 0x1A expects event 0x1A and gets the answer form; most others get the
    // completion form.
    if (answerForm) {
        slot->AnswerCallback = reinterpret_cast<FW_CMD_ANSWER_CALLBACK>(msg->Callback);
    } else {
        slot->CompletionCallback = reinterpret_cast<FW_CMD_COMPLETION_CALLBACK>(msg->Callback);
    }
    // The level before the lock was taken tells whether the sender may wait. Above passive level
    // it cannot, so the message passes to the command thread here, before the lock is released and
    // that thread can see the slot.
    if (oldIrql > PASSIVE_LEVEL) {
        // Nobody waits: the command thread releases the message once it has handed it over.
        slot->Status = STATUS_PENDING;
        msg->ReleaseByThread = 1;
    } else {
        slot->WaiterPresent = 1;
    }
    if (oldIrql <= DISPATCH_LEVEL) {
        // A signal left over from the slot's earlier command would end the new sender's wait at
        // once. One is left, for example, when an answer came so early that nobody waited for it.
        KeClearEvent(&adapter->FwCmd.FwCmdSentEvents[index]);
        if (needAnswer) {
            KeClearEvent(&adapter->FwCmd.FwCmdRespEvents[index]);
        }
    }
    UnlockQueue(adapter, oldIrql);
    // Posted only after the unlock, because OweCallback takes the same lock when the record cannot
    // be queued. Null for the event tells the callback that no answer came.
    if (unanswered) {
        PostSlotCallback(adapter, index, earlier, nullptr);
    }
    return index;
}

NTSTATUS QzCmdEnqueueFWCmd(PMP_ADAPTER adapter, PMP_PORT port, PFW_CMD_MSG msg)
{
    if (adapter == nullptr || msg == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // A refusal leaves the message with the caller. Any return other than STATUS_PENDING means the
    // caller still owns it and must release it, as both send calls do.
    if (LoadByte(&adapter->FwCmd.RecoveryInProgress) || PlatformThreadsStopping(adapter) ||
        AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED) || adapter->Signature != MP_ADAPTER_SIGNATURE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command refused: recovery %u, threads stopping %u, flags 0x%08X",
                 static_cast<unsigned>(LoadByte(&adapter->FwCmd.RecoveryInProgress)),
                 static_cast<unsigned>(PlatformThreadsStopping(adapter)), static_cast<unsigned>(AdapterGetFlags(adapter)));
        return STATUS_UNSUCCESSFUL;
    }
    msg->Port = port;
    const ULONG index = QzCmdStoreInfo(adapter, msg);
    if (index >= FW_CMD_SLOT_COUNT) {
        return STATUS_UNSUCCESSFUL;
    }
    PFW_CMD_SLOT slot = &adapter->FwCmd.FwCmdSlots[index];

    // The sender cannot wait at this level. From here on the message belongs to the command
    // thread, which may already have freed it, so neither this path nor the caller may touch it
    // again.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        KIRQL oldIrql = LockQueue(adapter);
        slot->Status = STATUS_PENDING;
        UnlockQueue(adapter, oldIrql);
        // The command thread sends it; wake it now rather than at the next passive sender.
        PlatformSignalThread(&adapter->FwCmdThread);
        return STATUS_PENDING;
    }

    KIRQL oldIrql = LockQueue(adapter);
    const BOOLEAN needAnswer = slot->NeedAnswer;
    const BOOLEAN keyCommand = slot->Class == FW_CMD_CLASS_NORMAL && slot->CmdId == FW_CMD_ID_KEY;
    // The command thread may have been running already and sent the command before this point. The
    // sent wait is then skipped.
    BOOLEAN sent = slot->Sent;
    UnlockQueue(adapter, oldIrql);

    NTSTATUS waitStatus = STATUS_SUCCESS;
    BOOLEAN stoppedWhileSending = FALSE;
    if (!sent) {
        // A firmware just downloaded gets 7000 ms, a shutdown 1000 ms and the normal case 4000 ms.
        // The order matters when the first two hold together.
        const ULONG ms = LoadByte(&adapter->FwCmd.FwJustDownloaded) ? kSentWaitAfterDownloadMs
                         : LoadByte(&adapter->ShutdownNotified)     ? kShutdownWaitMs
                                                              : kSentWaitMs;
        PlatformSignalThread(&adapter->FwCmdThread);
        waitStatus = QzCmdEventWait(adapter, &adapter->FwCmd.FwCmdSentEvents[index], RelativeMs(ms));
        if (waitStatus == STATUS_TIMEOUT) {
            oldIrql = LockQueue(adapter);
            // One more wait of the same length is given when the command has not reached the ring
            // and SysRcvyEn is 0, so a normal sender waits at most 2 x 4000 ms here. A command on
            // the ring has been handed over and is not waited for again.
            const BOOLEAN retry = !slot->OnRing && !slot->Sent && adapter->RegistryBlock.SysRcvyEn == 0;
            UnlockQueue(adapter, oldIrql);
            if (retry) {
                waitStatus = QzCmdEventWait(adapter, &adapter->FwCmd.FwCmdSentEvents[index], RelativeMs(ms));
            }
        }
        stoppedWhileSending = PlatformThreadsStopping(adapter);
    }

    oldIrql = LockQueue(adapter);
    // The answer can arrive before the sent wait ends. Its result is then already in the slot, and
    // waiting for the answer event would gain nothing.
    const BOOLEAN answeredEarly = slot->Answered;
    UnlockQueue(adapter, oldIrql);
    BOOLEAN skippedAnswer = FALSE;
    if (needAnswer && !answeredEarly && waitStatus == STATUS_SUCCESS) {
        if (stoppedWhileSending || PlatformThreadsStopping(adapter)) {
            // When the threads are stopping, the answer is not waited for, and a command that was
            // sent counts as successful below.
            skippedAnswer = TRUE;
        } else {
            const ULONG ms = LoadByte(&adapter->ShutdownNotified) ? kShutdownWaitMs
                             : keyCommand                     ? kKeyAnswerWaitMs
                                                              : kAnswerWaitMs;
            PlatformSignalThread(&adapter->FwCmdThread);
            waitStatus = QzCmdEventWait(adapter, &adapter->FwCmd.FwCmdRespEvents[index], RelativeMs(ms));
            // The station entry is marked so that its key counts as ready, but the status stays a
            // time-out and the sender still gets it.
            if (waitStatus == STATUS_TIMEOUT && keyCommand) {
                MarkOwnStationKeyDone(port);
            }
        }
    }

    oldIrql = LockQueue(adapter);
    NTSTATUS result;
    if (waitStatus != STATUS_SUCCESS) {
        result = waitStatus;
    } else if (needAnswer ? slot->Answered : slot->Sent) {
        result = slot->Status;
    } else if (skippedAnswer) {
        result = STATUS_SUCCESS;
    } else {
        // Woken without a report (the device went away): the command was not carried out.
        result = STATUS_UNSUCCESSFUL;
    }
    if (result != STATUS_SUCCESS) {
        slot->Status = result;
        // A failed or timed-out command gives its slot back here, since no report may come that
        // would do it.
        slot->InUse = 0;
    }
    // The sender releases its message next: the slot no longer hands it to anyone.
    if (slot->Message == msg) {
        slot->Message = nullptr;
    }
    // Must come last: once it is cleared and the lock released, QzCmdStoreInfo may take the slot
    // for another command, and the result could no longer be read from it.
    slot->WaiterPresent = 0;
    UnlockQueue(adapter, oldIrql);
    return result;
}

NTSTATUS QzCmdDequeueFWCmd(PMP_ADAPTER adapter, ULONG reserved)
{
    UNREFERENCED_PARAMETER(reserved);
    if (adapter == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED)) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS last = STATUS_SUCCESS;
    KIRQL oldIrql = LockQueue(adapter);
    // The slots between the read and the write index wait for the hand-over; when all 20 were taken
    // before the thread ran, the two indices are equal, so the count of taken slots decides.
    while (adapter->FwCmd.FwCmdQueuedCount != 0) {
        const ULONG index = adapter->FwCmd.FwCmdReadIndex;
        const ULONG epoch = adapter->FwCmd.FwCmdQueueEpoch;
        PFW_CMD_SLOT slot = &adapter->FwCmd.FwCmdSlots[index];
        // A slot whose sender gave up is free or has no message. It is passed over without a
        // hand-over, but still moves the read index and the count.
        PFW_CMD_MSG msg = slot->InUse ? slot->Message : nullptr;
        if (msg != nullptr) {
            const BOOLEAN unified = slot->Unified;
            // Set before the lock is dropped. A sender that times out during the hand-over sees it
            // in ReleaseSenderMsg and leaves the message to this thread, so the buffer stays valid
            // while the chip layer uses it.
            msg->HandOverBusy = 1;
            UnlockQueue(adapter, oldIrql);
            NTSTATUS status;
            if (adapter->HalOps.CmdSendMsg != nullptr) {
                status = adapter->HalOps.CmdSendMsg(adapter, msg, msg->RingSelector);
            } else {
                // No way to the chip: the slot completes with the failure, as a refused hand-over does.
                status = STATUS_NOT_SUPPORTED;
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "chip has no command send operation");
                (void)QzCmdEventCompleteWaitingFwCmd(adapter,
                                                     unified ? FW_CMD_UNI_EVENT_DMA_DONE : FW_CMD_EVENT_DMA_DONE,
                                                     nullptr, index, status, unified);
            }
            last = status;
            oldIrql = LockQueue(adapter);
            msg->HandOverBusy = 0;
            // Read only after the lock is held again, as the sender may have set it during the
            // hand-over. It is also set from the start for a sender above passive level.
            if (msg->ReleaseByThread) {
                // The slot may have been taken by another command meanwhile, so its pointer is
                // cleared only if it still names this message.
                if (slot->Message == msg) {
                    slot->Message = nullptr;
                }
                UnlockQueue(adapter, oldIrql);
                // TotalLength includes the chip's extra bytes and the release adds them again, so
                // they are taken off here: 100 bytes with 4 extra are released as 96.
                QzCmdFreeCmdMsg(adapter, msg, msg->TotalLength - ExtraLength(adapter));
                oldIrql = LockQueue(adapter);
            }
            if (adapter->FwCmd.FwCmdQueueEpoch != epoch) {
                // The queue was emptied meanwhile (firmware recovery): go on from its new state.
                continue;
            }
        }
        // The slot stays counted until its hand-over is done, so the loop sees commands queued
        // meanwhile and takes them in the same run.
        adapter->FwCmd.FwCmdReadIndex = static_cast<UCHAR>((index + 1) % FW_CMD_SLOT_COUNT);
        --adapter->FwCmd.FwCmdQueuedCount;
    }
    UnlockQueue(adapter, oldIrql);
    // This is the status of the last hand-over; an earlier failure reaches its own sender through
    // the slot.
    return last;
}

NTSTATUS QzCmdEventWait(PMP_ADAPTER adapter, PKEVENT event, LONGLONG timeout)
{
    LARGE_INTEGER wait;
    // Zero selects the default of 30000 ms. Other values go to the kernel unchanged, and the
    // callers here pass negative, relative ones.
    wait.QuadPart = timeout != 0 ? timeout : RelativeMs(kDefaultWaitMs);
    NTSTATUS status = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &wait);
    if (status != STATUS_TIMEOUT) {
        return status;
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "firmware command wait of %lld ms timed out",
             static_cast<long long>(wait.QuadPart < 0 ? -wait.QuadPart / kUnitsPerMs : wait.QuadPart));
    // Set before the slow register dumps, so that new commands are already refused while they run.
    StoreByte(&adapter->FwCmd.CmdTimeout, 1);
    // The host register dump needs the chip awake; the debug procedure reads the connection
    // subsystem, which answers in either ownership, so it runs after the chip went back. Ownership
    // goes back only when this wait took it, whatever the low-power flag says by then.
    const bool tookOwnership = ReadOnce(adapter->LowPower.LowPowerMode) != 0;
    if (tookOwnership) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    HalShowHostCsrInfo(adapter);
    if (tookOwnership) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
    (void)HalCallOptional(adapter->HalOps.ShowDebugSopInfo, adapter, 1);
    // The older group gets no recovery request. For the others, the recovery is queued to run
    // elsewhere, and the sender gets its time-out whether or not the request could be queued.
    if (QzCmdChipGroup(adapter) != FW_CHIP_GROUP_OLDER) {
        ULONG kind = RECOVERY_KIND_FW_CMD_TIMEOUT;
        NTSTATUS posted =
            QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_ERROR_RECOVERY, &kind, sizeof(kind));
        if (!NT_SUCCESS(posted)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "error recovery not requested: 0x%08X", static_cast<unsigned>(posted));
        }
    }
    return STATUS_TIMEOUT;
}

ULONG QzCmdEventCompleteWaitingFwCmd(PMP_ADAPTER adapter, USHORT eventId, PUCHAR eventRecord, ULONG slotIndex,
                                     NTSTATUS status, BOOLEAN unified)
{
    if (adapter == nullptr) {
        return FW_CMD_SLOT_NONE;
    }
    const USHORT dmaDone = unified ? FW_CMD_UNI_EVENT_DMA_DONE : FW_CMD_EVENT_DMA_DONE;
    const BOOLEAN answer = IsAnswerEvent(eventId, unified);
    // The slot index matters for sent reports only, since an answer is searched for by its event
    // id. Legacy event 0x27 and unified event 0x04 complete no command, although their ids lie in
    // the answer range.
    if ((eventId == dmaDone && slotIndex >= FW_CMD_SLOT_COUNT) || (!unified && eventId == 0x27) ||
        (unified && eventId == 0x04)) {
        return FW_CMD_SLOT_NONE;
    }
    if (!answer && eventId != dmaDone) {
        return FW_CMD_SLOT_NONE;
    }

    KIRQL oldIrql = LockQueue(adapter);
    ULONG index = FW_CMD_SLOT_NONE;
    if (answer) {
        for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
            const FW_CMD_SLOT* candidate = &adapter->FwCmd.FwCmdSlots[i];
            // Commands still in use are searched first, in slot order and not by age. The first
            // match gets the answer.
            if (candidate->InUse && SlotMatchesAnswer(adapter, candidate, eventId, eventRecord, unified)) {
                index = i;
                break;
            }
        }
        // Then a command nobody waited for, sent already, whose callback awaits this answer.
        for (ULONG i = 0; index == FW_CMD_SLOT_NONE && i < FW_CMD_SLOT_COUNT; ++i) {
            const FW_CMD_SLOT* candidate = &adapter->FwCmd.FwCmdSlots[i];
            if (!candidate->InUse && candidate->CallbackAwaitsAnswer &&
                SlotMatchesAnswer(adapter, candidate, eventId, eventRecord, unified)) {
                index = i;
            }
        }
        if (index == FW_CMD_SLOT_NONE) {
            UnlockQueue(adapter, oldIrql);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "event 0x%02X answers no command", static_cast<unsigned>(eventId));
            return FW_CMD_SLOT_NONE;
        }
    } else {
        index = slotIndex;
    }

    PFW_CMD_SLOT slot = &adapter->FwCmd.FwCmdSlots[index];
    if (answer && !slot->InUse && slot->CallbackAwaitsAnswer) {
        // Cleared under the lock before the callback is posted, so a second event with the same id
        // cannot run it again, and QzCmdStoreInfo does not report the command as unanswered.
        slot->CallbackAwaitsAnswer = 0;
        slot->Answered = 1;
        FW_CMD_SLOT answered;
        PlatformMoveMemory(&answered, slot, sizeof(answered));
        // The copy is posted after the unlock, because PostSlotCallback can take the same lock.
        // The slot itself may be reused from here on.
        UnlockQueue(adapter, oldIrql);
        PostSlotCallback(adapter, index, answered, eventRecord);
        return index;
    }
    if (!slot->InUse) {
        UnlockQueue(adapter, oldIrql);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "event 0x%02X for slot %u, which is free", static_cast<unsigned>(eventId),
                 static_cast<unsigned>(index));
        return FW_CMD_SLOT_NONE;
    }

    // A slot that is not on the ring can only be completed with a failure. A success report at
    // this point changes nothing and just returns the index.
    if (!slot->OnRing) {
        // The host interface failed before the ring: the waiter returns the failure.
        if (status != STATUS_SUCCESS) {
            slot->Sent = 1;
            if (slot->NeedAnswer) {
                slot->Answered = 1;
            }
            CmdFreeSlot(slot, status);
            KeSetEvent(&adapter->FwCmd.FwCmdSentEvents[index], IO_NO_INCREMENT, FALSE);
            // The sender may be in either wait, so both events are signalled. Answered is set as
            // well, which keeps a sender woken from the sent wait from starting the answer wait.
            if (slot->NeedAnswer) {
                KeSetEvent(&adapter->FwCmd.FwCmdRespEvents[index], IO_NO_INCREMENT, FALSE);
            }
        }
        UnlockQueue(adapter, oldIrql);
        return index;
    }

    slot->Status = status;
    // An answer also proves that the command was sent. When it overtakes the sent report, the
    // sender is released from its sent wait here.
    if (!slot->Sent) {
        slot->Sent = 1;
        KeSetEvent(&adapter->FwCmd.FwCmdSentEvents[index], IO_NO_INCREMENT, FALSE);
    }

    BOOLEAN post = FALSE;
    FW_CMD_SLOT copy{};
    // A sent report for a command that needs an answer takes none of these branches, so its slot
    // stays in use until the answer arrives.
    if (answer && slot->NeedAnswer) {
        const BOOLEAN answeredEarlier = slot->Answered;
        if (!answeredEarlier) {
            slot->Answered = 1;
            // The slot is freed before the sender wakes, but WaiterPresent holds it until the
            // sender has read the status.
            CmdFreeSlot(slot, status);
            KeSetEvent(&adapter->FwCmd.FwCmdRespEvents[index], IO_NO_INCREMENT, FALSE);
        }
        slot->AnswerEvent = eventRecord;
        if (slot->CompletionCallback != nullptr || slot->AnswerCallback != nullptr) {
            // Copied under the lock, because the slot may be taken by another command before the
            // callback is posted below.
            PlatformMoveMemory(&copy, slot, sizeof(copy));
            post = TRUE;
        } else if (answeredEarlier && status == STATUS_SUCCESS) {
            CmdFreeSlot(slot, status);
        }
    } else if (answer && slot->AnswerCallback != nullptr && !slot->Answered) {
        // Nobody waits for this command, and its answer came before its sent report.
        slot->Answered = 1;
        PlatformMoveMemory(&copy, slot, sizeof(copy));
        post = TRUE;
    } else if (!answer && !slot->NeedAnswer && status == STATUS_SUCCESS) {
        CmdFreeSlot(slot, STATUS_SUCCESS);
        // The slot is free again, yet a later answer can still find it through this mark. If the
        // slot is taken first, QzCmdStoreInfo runs the callback without an answer.
        slot->CallbackAwaitsAnswer = slot->AnswerCallback != nullptr && !slot->Answered;
    }
    UnlockQueue(adapter, oldIrql);

    if (post) {
        PostSlotCallback(adapter, index, copy, eventRecord);
    }
    return index;
}

void QzCmdQueueFlushCheck(PMP_ADAPTER adapter)
{
    KIRQL oldIrql = LockQueue(adapter);
    for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
        PFW_CMD_SLOT slot = &adapter->FwCmd.FwCmdSlots[i];
        if (!slot->InUse) {
            continue;
        }
        // A command flushed before it was sent, or before its answer came, was not carried out: its
        // waiter reads a failure, never the success of the sent report or the pending mark of a
        // dispatch-level sender. A failure the host interface already recorded is kept.
        if ((!slot->Sent || (slot->NeedAnswer && !slot->Answered)) && NT_SUCCESS(slot->Status)) {
            slot->Status = STATUS_UNSUCCESSFUL;
        }
        if (!slot->Sent) {
            slot->Sent = 1;
            if (slot->NeedAnswer) {
                // Marking it answered too keeps the woken sender from starting a second wait. It
                // reads the failure and frees the slot itself, which is why InUse is left alone
                // here.
                slot->Answered = 1;
            }
            KeSetEvent(&adapter->FwCmd.FwCmdSentEvents[i], IO_NO_INCREMENT, FALSE);
        }
        if (slot->NeedAnswer && !slot->Answered) {
            slot->Answered = 1;
            // This command was sent and its sender waits for the answer. The slot is freed here,
            // and the sender reads the failure status set above.
            slot->InUse = 0;
            KeSetEvent(&adapter->FwCmd.FwCmdRespEvents[i], IO_NO_INCREMENT, FALSE);
        }
    }
    UnlockQueue(adapter, oldIrql);
}

// TRUE means that at least one slot is in use, so the queue is not idle. The result is a snapshot:
// a command may be queued or finished as soon as the lock is released.
BOOLEAN QzCmdQueueValidCheck(PMP_ADAPTER adapter)
{
    KIRQL oldIrql = LockQueue(adapter);
    for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
        if (adapter->FwCmd.FwCmdSlots[i].InUse) {
            UnlockQueue(adapter, oldIrql);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "command slot %u in use", static_cast<unsigned>(i));
            return TRUE;
        }
    }
    UnlockQueue(adapter, oldIrql);
    return FALSE;
}

void QzCmdSlotCallbackHandler(PMP_ADAPTER adapter, PUCHAR payload, ULONG length)
{
    constexpr ULONG kRecordHeader = static_cast<ULONG>(offsetof(FW_CMD_CALLBACK_RECORD, AnswerEvent));
    // The record must hold at least the fixed fields in front of the event bytes, or the slot copy
    // below would read past the payload.
    if (payload == nullptr || length < kRecordHeader) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command callback record of %u bytes", static_cast<unsigned>(length));
        return;
    }
    auto* record = reinterpret_cast<PFW_CMD_CALLBACK_RECORD>(payload);
    FW_CMD_SLOT slot;
    PlatformMoveMemory(&slot, &record->Slot, sizeof(slot));
    // The stated event length is accepted only if that many bytes follow the fixed fields.
    // Otherwise the callback is told that no answer came.
    const ULONG eventLength = record->AnswerEventLength <= length - kRecordHeader ? record->AnswerEventLength : 0;
    // The completion form is called first and ends the handler, so at most one callback runs for a
    // record.
    if (slot.CompletionCallback != nullptr) {
        (void)slot.CompletionCallback(slot.CallbackContext, slot.CallbackArgument);
        return;
    }
    if (slot.AnswerCallback == nullptr) {
        return;
    }
    // A command nobody waited for hands its callback the answer, or none when no answer came.
    const BOOLEAN answerForm =
        !slot.NeedAnswer ||
        (slot.Unified ? slot.ExpectedEventId == kUniCmdIdAnswerCallback
                      : slot.Class == FW_CMD_CLASS_NORMAL && slot.ExpectedEventId == FW_CMD_EVENT_EXTENDED &&
                            slot.ExpectedExtEventId == kExtCmdIdAnswerCallback);
    if (answerForm) {
        (void)slot.AnswerCallback(adapter, slot.CallbackContext, slot.CallbackArgument,
                                  eventLength != 0 ? record->AnswerEvent : nullptr);
    }
}

void QzCmdRunOwedCallbacks(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
        UCHAR data[INTERNAL_CMD_PAYLOAD_SIZE];
        FW_CMD_OWED_CALLBACK& owed = adapter->FwCmd.OwedCallbacks[i];
        KIRQL oldIrql = LockQueue(adapter);
        const BOOLEAN run = owed.Owed != 0;
        const ULONG length = owed.Length;
        if (run) {
            // The record is copied and its mark cleared under the lock, and the callback runs
            // after the unlock. A callback that queues a command needs this lock itself, and
            // clearing the mark makes the slot available again.
            PlatformMoveMemory(data, owed.Record, length);
            owed.Owed = 0;
            owed.Length = 0;
        }
        UnlockQueue(adapter, oldIrql);
        if (run) {
            QzCmdSlotCallbackHandler(adapter, data, length);
        }
    }
}

void QzCmdDropOwedCallbacks(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    KIRQL oldIrql = LockQueue(adapter);
    // The callbacks are not run. Clearing the marks also lets QzCmdStoreInfo take these slots
    // again.
    for (FW_CMD_OWED_CALLBACK& owed : adapter->FwCmd.OwedCallbacks) {
        if (owed.Owed != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "an owed command callback is dropped: the control thread ends");
        }
        owed.Owed = 0;
        owed.Length = 0;
    }
    UnlockQueue(adapter, oldIrql);
}

// ================================================================================================
// the send call
// ================================================================================================
NTSTATUS QzCmdSendSetQuery(PMP_PORT port, UCHAR cmdId, UCHAR cmdClass, UCHAR extCmdId, UCHAR setQuery, UCHAR flags,
                           const void* payload, USHORT length, FW_CMD_CALLBACK callback, ULONG64 callbackContext,
                           ULONG callbackArgument)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    // Only a third-generation chip with running firmware takes the other path. While its firmware
    // is being downloaded, it uses the legacy writer like the other groups. A null port goes there
    // as well and is traced and refused.
    if (adapter != nullptr && QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X && LoadByte(&adapter->FwDownloaded)) {
        return QzCmdSendSetQueryCmdHelper(port, cmdId, cmdClass, extCmdId, setQuery, flags, payload, length, callback,
                                          callbackContext, callbackArgument);
    }
    return QzCmdSendSetQueryCmdAdv(port, cmdId, cmdClass, extCmdId, setQuery, flags, payload, length, callback,
                                   callbackContext, callbackArgument);
}

NTSTATUS QzCmdSendSetQueryCmdAdv(PMP_PORT port, UCHAR cmdId, UCHAR cmdClass, UCHAR extCmdId, UCHAR setQuery,
                                 UCHAR flags, const void* payload, USHORT length, FW_CMD_CALLBACK callback,
                                 ULONG64 callbackContext, ULONG callbackArgument)
{
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command 0x%02X without a port", static_cast<unsigned>(cmdId));
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    if (RefusedByFirmwareState(adapter, "legacy", cmdId)) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR recoveryState = LoadByte(&adapter->Recovery.FwRecoveryState);
    if (!LoadByte(&adapter->FwDownloaded) && (recoveryState == 1 || recoveryState == 2) &&
        !ClassAllowedDuringRecovery(cmdClass)) {
        // Atomic, because senders on several threads can be refused at the same moment; the trace
        // shows the count including this one.
        ULONG refused = __atomic_add_fetch(&adapter->FwCmd.RefusedCmdCount, 1, __ATOMIC_RELAXED);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command 0x%02X of class 0x%02X refused during firmware recovery (%u)",
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(cmdClass), static_cast<unsigned>(refused));
        return STATUS_UNSUCCESSFUL;
    }

    const ULONG prefix = LegacyPrefixLength(adapter);
    PFW_CMD_MSG msg =
        AllocSenderMsg(port, prefix + length, cmdClass, extCmdId, flags, callback, callbackContext, callbackArgument);
    if (msg == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    WriteLegacyCommand(adapter, msg, cmdId, cmdClass, extCmdId, setQuery, length);
    // With a length but no payload, the payload bytes stay zero from the allocation and are still
    // sent. The caller's buffer is copied, so it need not outlive the call.
    if (payload != nullptr && length != 0) {
        PlatformMoveMemory(msg->Buffer + prefix, payload, length);
    }

    NTSTATUS status = QzCmdEnqueueFWCmd(adapter, port, msg);
    // The command thread owns the message now, so it is not released here. Success then means that
    // the command was queued, not that the firmware carried it out.
    if (status == STATUS_PENDING) {
        return STATUS_SUCCESS;
    }
    // The length must be the one given to AllocSenderMsg, without the chip's extra bytes.
    ReleaseSenderMsg(adapter, msg, prefix + length);
    return status;
}

// ================================================================================================
// the unified writer
// ================================================================================================
NTSTATUS QzCmdSendSetQueryUniCmdAdv(PMP_PORT port, UCHAR uniCmdId, UCHAR setQuery, UCHAR needResp, UCHAR flags,
                                    FW_CMD_CALLBACK callback, ULONG payloadLength, const void* payload,
                                    ULONG64 callbackContext, ULONG callbackArgument, USHORT answerTag)
{
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "unified command 0x%02X without a port", static_cast<unsigned>(uniCmdId));
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    const UCHAR recoveryState = LoadByte(&adapter->Recovery.FwRecoveryState);
    // Unlike the legacy sender, this one lets no class through during the recovery, because the
    // unified format needs running firmware.
    if (!LoadByte(&adapter->FwDownloaded) && (recoveryState == 1 || recoveryState == 2)) {
        ULONG refused = __atomic_add_fetch(&adapter->FwCmd.RefusedCmdCount, 1, __ATOMIC_RELAXED);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified command 0x%02X refused during firmware recovery (%u)",
                 static_cast<unsigned>(uniCmdId), static_cast<unsigned>(refused));
        return STATUS_UNSUCCESSFUL;
    }
    if (RefusedByFirmwareState(adapter, "unified", uniCmdId)) {
        return STATUS_UNSUCCESSFUL;
    }
    // A firmware that sent an assert dump takes no command until the error recovery.
    if (LoadByte(&adapter->FwDump.FwAsserted)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified command 0x%02X refused: the firmware asserted",
                 static_cast<unsigned>(uniCmdId));
        return STATUS_UNSUCCESSFUL;
    }
    // The chip layer's prefix length sizes the message; the payload always starts behind the 48-byte
    // unified prefix.
    ULONG prefix = ChipCmdPrefixLength(adapter);
    // A longer chip prefix makes the message longer but does not move the payload. With a prefix
    // of 64 and 20 payload bytes, the message has 84 bytes plus the chip's extra, and the payload
    // lies at 48 to 67.
    if (prefix < FW_CMD_UNI_PREFIX_LENGTH) {
        prefix = FW_CMD_UNI_PREFIX_LENGTH;
    }
    if (payload == nullptr || payloadLength == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "unified command 0x%02X without payload", static_cast<unsigned>(uniCmdId));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Written as a subtraction so that a huge payload length cannot wrap around. With a prefix of
    // 48 the limit is 65487 bytes.
    if (payloadLength > 0xFFFF - prefix) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "unified command 0x%02X of %u bytes refused",
                 static_cast<unsigned>(uniCmdId), static_cast<unsigned>(payloadLength));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Class 0xED; its extended-id field carries the unified id.
    PFW_CMD_MSG msg = AllocSenderMsg(port, prefix + payloadLength, FW_CMD_CLASS_NORMAL, uniCmdId, flags, callback,
                                     callbackContext, callbackArgument);
    if (msg == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Must be set before queueing, since QzCmdStoreInfo uses the tag to work out which answer
    // event to expect.
    msg->UniTag = answerTag;
    msg->RingSelector = FW_CMD_RING_COMMAND;

    PUCHAR b = msg->Buffer;
    // Same layout as the third-generation legacy descriptor: a total of 0x50 bytes gives
    // 0x41000050.
    WriteLe32(b, (msg->TotalLength & 0xFFFFu) | (1u << 24) | (1u << 30));
    WriteLe32(b + 4, 1u << 14);
    PUCHAR header = b + FW_CMD_TXD_LENGTH;
    // Counts from the header on, without the transmit descriptor: the header part of the 48-byte
    // prefix plus the payload.
    WriteLe16(header, FW_CMD_UNI_PREFIX_LENGTH - FW_CMD_TXD_LENGTH + payloadLength);
    WriteLe16(header + 2, uniCmdId);
    header[5] = FW_CMD_HEADER_PACKET_TYPE;
    header[7] = GetNextSeqNum(adapter, SEQ_NUM_CLASS_FW_CMD, TRUE);
    header[10] = 0;
    // A query gives 0x02 whatever needResp says, a set gives 0x06 without a response and 0x07 with
    // one. This byte only informs the firmware; whether the sender waits is decided by flags.
    header[11] = !setQuery ? 0x02 : !needResp ? 0x06 : 0x07;
    PlatformMoveMemory(b + FW_CMD_UNI_PREFIX_LENGTH, payload, payloadLength);

    NTSTATUS status = QzCmdEnqueueFWCmd(adapter, port, msg);
    if (status == STATUS_PENDING) {
        return STATUS_SUCCESS;
    }
    ReleaseSenderMsg(adapter, msg, prefix + payloadLength);
    return status;
}

// ================================================================================================
// builders the bus layer sends
// ================================================================================================
NTSTATUS QzCmdSendFwPowerCtrl(PMP_ADAPTER adapter, ULONG value)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "firmware power control %u without port 0", static_cast<unsigned>(value));
        return STATUS_UNSUCCESSFUL;
    }
    // Only the low byte of the value is sent, so 0x102 would go out as 0x02. The other three bytes
    // are zero.
    const UCHAR payload[4] = {static_cast<UCHAR>(value), 0, 0, 0};
    // Goes through the common send call, so the chip group and firmware phase choose the format.
    // No callback is given, so the returned status is all the caller learns.
    return QzCmdSendSetQuery(port, FW_CMD_ID_POWER_CTRL, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_FLAGS_NO_ANSWER_8, payload,
                             sizeof(payload), nullptr, 0, 0);
}
