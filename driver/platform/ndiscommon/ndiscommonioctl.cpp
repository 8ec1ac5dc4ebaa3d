// Private control: the dispatch of the control tool's private requests through the four OID tables,
// the record rules every handler follows, and the firmware answers that complete parked requests.
#include "platform/ndiscommon/ndiscommonioctl.h"

#include <cstring>

#include "Common/fwsettings.h"
#include "Common/he/twt.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction_types.h"
#include "Common/qzevent.h"
#include "Common/rlm.h"
#include "hal/common/hal_chip.h"
#include "kshim/ex.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The registers whose register-access answers the second generation keeps.
constexpr ULONG kLatchedRegisterA = 0x83086040u;
constexpr ULONG kLatchedRegisterB = 0x830860F8u;

// Sub-commands of the MBO record, and the room of the adapter's non-preferred channel list.
constexpr UCHAR kMboClear = 1;
constexpr UCHAR kMboAddEntry = 2;
constexpr UCHAR kMboPreferredBssid = 3;
constexpr UCHAR kMboSendNotification = 4;
constexpr UCHAR kMboListEntries = 10;

// Used by the register answer to decide whether the two latched registers apply to this chip.
BOOLEAN IsSecondGeneration(USHORT deviceId)
{
    return static_cast<BOOLEAN>(HalDeviceGeneration(deviceId) == CHIP_GENERATION_SECOND);
}

// The gate in front of every private OID. The signature is compared before any other field is
// read, so a pointer to something that is not an adapter is turned down on that field alone. After
// that the adapter must have finished initialising, must not be halting or removed, and must not
// have been notified of a shutdown.
BOOLEAN AdapterTakesRequests(const MP_ADAPTER* adapter)
{
    if (adapter == nullptr || adapter->Signature != MP_ADAPTER_SIGNATURE) {
        return FALSE;
    }
    return static_cast<BOOLEAN>(adapter->InitFinished != 0 &&
                                !AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED) &&
                                adapter->ShutdownNotified != 1);
}

// ---- the firmware answers ---------------------------------------------------------------------------------------
USHORT EventLength(const UCHAR* eventView)
{
    // The header is copied out rather than read through a cast pointer, so the event view needs no
    // particular alignment.
    FW_EVENT_HEADER header;
    std::memcpy(&header, eventView + FW_EVENT_VIEW_HEADER_OFFSET, sizeof(header));
    return header.Length;
}

// The length in the header counts the header itself. An event that claims no more than its header
// yields 0 here, because the plain subtraction would wrap to a huge unsigned body length.
ULONG EventBodyLength(const UCHAR* eventView)
{
    const USHORT length = EventLength(eventView);
    return length > FW_EVENT_HEADER_LENGTH ? static_cast<ULONG>(length - FW_EVENT_HEADER_LENGTH) : 0;
}

// Completes the oldest parked request with `count` reply bytes written at `offset` of its output buffer
// (no more than the buffer holds), reporting `reported` bytes (no more than the buffer holds).
void CompleteOldestParked(PMP_ADAPTER adapter, const UCHAR* reply, ULONG count, ULONG offset, ULONG reported)
{
    // The acquire load keeps the list accesses below from being carried out ahead of this check.
    if (__atomic_load_n(&adapter->Ioctl.PendingRequestListReady, __ATOMIC_ACQUIRE) == 0) {
        return;  // the control device's resources are not allocated: nothing can be parked
    }
    // Requests are parked at the tail and taken from the head, so an answer is matched to a
    // request by arrival order alone; nothing in the answer is compared with the request. Removal
    // under the list lock makes this call the sole holder of the entry, which lets it complete the
    // request and free the entry without the lock. An empty list gives null.
    PLIST_ENTRY link = ExInterlockedRemoveHeadList(&adapter->Ioctl.PendingRequestList, &adapter->Ioctl.PendingRequestLock);
    if (link == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "firmware answer without a parked request");
        return;
    }
    InterlockedDecrement(&adapter->Ioctl.PendingRequestCount);
    auto* pending = CONTAINING_RECORD(link, PENDING_OID_REQUEST, Link);
    PVOID buffer = nullptr;
    size_t bufferLength = 0;
    // A minimum of 0 leaves the size check to the code below, which trims the reply to the buffer
    // instead of failing a short one.
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(pending->Request, 0, &buffer, &bufferLength);
    if (!NT_SUCCESS(status)) {
        // The tool's request still ends, with the reason its answer could not be placed.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "parked request without its buffer: 0x%08X", static_cast<unsigned>(status));
        WdfRequestComplete(pending->Request, status);
        PlatformFreeMemory(pending, sizeof(*pending));
        return;
    }
    // For a register answer (count 4, offset 4, reported 8) and a 6-byte buffer, room is 2, so two
    // bytes are copied and 6 are reported. With a 4-byte buffer the offset is already at the end:
    // nothing is copied and 4 are reported. Testing the offset first keeps the subtraction for
    // room from wrapping.
    ULONG copied = 0;
    if (offset < bufferLength) {
        const size_t room = bufferLength - offset;
        copied = count < room ? count : static_cast<ULONG>(room);
        PlatformMoveMemory(static_cast<PUCHAR>(buffer) + offset, reply, copied);
    }
    WdfRequestCompleteWithInformation(pending->Request, STATUS_SUCCESS,
                                      reported < bufferLength ? reported : bufferLength);
    // The entry is freed only after the completion call, which still reads the request handle from
    // it.
    PlatformFreeMemory(pending, sizeof(*pending));
}

// Keeps a beamforming profile event's body (at most `size` bytes, the rest zero-filled).
void KeepBfProfile(PUCHAR area, ULONG size, const UCHAR* eventView)
{
    // The area is cleared before the copy so that a short event leaves no bytes of an earlier,
    // longer profile behind it. A body longer than the area is cut at `size`.
    const ULONG body = EventBodyLength(eventView);
    const ULONG count = body < size ? body : size;
    PlatformZeroMemory(area, size);
    PlatformMoveMemory(area, eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET, count);
}

}  // namespace

// ================================================================================================
// record rules
// ================================================================================================
NTSTATUS PrivateOidCheckRecord(PMP_ADAPTER adapter, ULONG rule, ULONG size, ULONG recordLength, PULONG bytesWritten,
                               PULONG bytesNeeded)
{
    // The low-level kind is masked out of the rule because the same value also carries option
    // bits. The two kinds tested next accept a record of any length and leave both counters as the
    // caller set them.
    const ULONG kind = rule & OID_RECORD_KIND_MASK;
    if (kind == OID_RECORD_NONE || kind == OID_RECORD_REPORT) {
        return STATUS_SUCCESS;
    }
    // The parameter itself is replaced, so the length check, the size reported on failure and the
    // counters on success all use the third generation's size. A null adapter keeps the size
    // passed in.
    if ((rule & OID_SIZE_BY_GENERATION) != 0 && adapter != nullptr && HalIsThirdGeneration(adapter->DeviceId)) {
        size = OID_SIZE_THIRD_GENERATION;
    }
    // An exact rule also refuses records that are too long, while the other kinds accept extra
    // bytes at the end.
    const BOOLEAN fits = kind == OID_RECORD_EXACT ? recordLength == size : recordLength >= size;
    if (!fits) {
        *bytesWritten = 0;
        *bytesNeeded = size;
        // The choice of status matters to the tool: NdisCommonIoctlDeviceControl hands the needed
        // size back with STATUS_BUFFER_OVERFLOW, but completes a too-small answer with the status
        // alone.
        return (rule & OID_ANSWER_TOO_SMALL) != 0 ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
    }
    if ((rule & OID_NO_COUNTERS) == 0) {
        // For a rule of at least 7 bytes and a 64-byte record, the counters become 7, or 64 when
        // the rule counts the full length. The written count ends up as the number of bytes
        // returned to the tool, so it decides how much of the record the tool gets back.
        const ULONG counted = (rule & OID_COUNT_FULL_LENGTH) != 0 ? recordLength : size;
        *bytesWritten = counted;
        *bytesNeeded = counted;
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// the handlers whose work comes with their own families: each applies its record rule, then
// answers not supported
// ================================================================================================

NTSTATUS FuncSetMbo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    // Seven bytes cover the longest use of the record: one sub-command byte and a 6-byte address.
    // QzlOidSetMBOParameter is given no length and depends on this check.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 7, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    QzlOidSetMBOParameter(adapter, record);
    return STATUS_SUCCESS;
}

// Applies one MBO record, whose first byte selects the sub-command. The caller must supply at
// least 7 readable bytes. Records that fail a condition, and unknown sub-commands, are dropped
// without any report, so the tool sees success for them too.
VOID QzlOidSetMBOParameter(PMP_ADAPTER adapter, const UCHAR* record)
{
    if (adapter == nullptr || record == nullptr) {
        return;
    }
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    PMP_PORT port0 = adapter->PortList[0];
    switch (record[0]) {
    case kMboClear:
        // Clearing covers both things the sub-commands can store: the non-preferred channel list
        // and port 0's preferred roaming target.
        scan.NonPrefCount = 0;
        std::memset(scan.NonPref, 0, sizeof(scan.NonPref));
        if (port0 != nullptr) {
            std::memset(port0->Ind.RoamTarget, 0, sizeof(port0->Ind.RoamTarget));
        }
        break;
    case kMboAddEntry:
        // {channel, preference 0 or 1, operating class, reason}; a full list keeps what it has.
        if (record[1] != 0 && record[2] <= 1 && scan.NonPrefCount < kMboListEntries) {
            // The four bytes after the sub-command are stored as they came. For example, the
            // record 2, 36, 1, 115, 0 appends the row 36, 1, 115, 0. The count is raised only
            // after the row is filled, and the limit of 10 rows tested above keeps the copy inside
            // the list.
            std::memcpy(scan.NonPref[scan.NonPrefCount], record + 1, 4);
            ++scan.NonPrefCount;
        }
        break;
    case kMboPreferredBssid: {
        static const UCHAR kZero[6] = {};
        // An all-zero address is ignored and does not erase the stored target; erasing it takes
        // the clear sub-command.
        if (port0 != nullptr && std::memcmp(record + 1, kZero, 6) != 0) {
            std::memcpy(port0->Ind.RoamTarget, record + 1, 6);
        }
        break;
    }
    case kMboSendNotification:
        // The notification is queued only while port 0 is connected to the very BSSID named in the
        // record and the join had MBO/OCE on. The work is left to the action state machine, whose
        // message is just that 6-byte address, and a failed enqueue is not reported.
        if (adapter->Mlme.JoinMboOce != 0 && port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 &&
            std::memcmp(record + 1, port0->Bssid, 6) == 0) {
            (void)MlmeEnqueue(adapter, port0, MLME_ACTION_STATE_MACHINE, ACTION_MSG_MBO_NOTIFY, 6, record + 1);
        }
        break;
    default:
        break;
    }
}
// The TWT test record goes to the TWT requester, which checks it and queues it to its machine; a
// record it drops is still answered with success.
NTSTATUS FuncTwtTest(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    // Only the minimum is checked here. The full record length is passed on below, so the
    // requester can judge any bytes beyond that minimum itself.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, TWT_TEST_REQUEST_MIN, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    (void)twtTestRequest(adapter, record, recordLength);
    return STATUS_SUCCESS;
}
NTSTATUS FuncSetPsMode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // From now on the OS's power-management levels give way to this mode (read by the power-save code).
    adapter->Ps.OverrideValue = record[0];
    // The value is stored before the switch is set, so the override is not turned on while it
    // still holds an earlier mode.
    adapter->Ps.OverrideOn = 1;
    const NTSTATUS sent = QzCmdSetPowerCtrl(adapter, adapter->PortList[0], record[0]);
    // A failed firmware command is only logged. The override stays in force and the tool still
    // gets success.
    if (sent != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "forced power-save mode %u: 0x%08X", static_cast<unsigned>(record[0]),
                 static_cast<unsigned>(sent));
    }
    return STATUS_SUCCESS;
}
NTSTATUS FuncCountry(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten, PULONG bytesNeeded)
{
    // One record serves both directions: a 4-byte operation, two country letters, then fields that
    // depend on the operation. Answers are written back into the same bytes, so a handler must
    // read its inputs before overwriting them.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, COUNTRY_RECORD_SIZE, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    REGISTRY_BLOCK& r = adapter->RegistryBlock;
    // Little-endian, so the bytes 2, 0, 0, 0 give operation 2. The top byte is widened to unsigned
    // before its shift, which keeps a value of 0x80 or more out of the sign bit of an int.
    const ULONG operation = static_cast<ULONG>(record[0] | (record[1] << 8) | (record[2] << 16) | (static_cast<ULONG>(record[3]) << 24));
    const USHORT code = static_cast<USHORT>(record[4] | (record[5] << 8));  // first letter in the high byte
    // The country in the adapter's order (first letter first), and the domain re-derived for port 0
    // with the beacon vote held off while it changes.
    auto setCountry = [&](bool restoreVote) {
        // The old vote setting is saved first because the next line clears it. With `restoreVote`
        // false the vote stays off after the change, as operation 5 wants; operation 2 puts it
        // back.
        const UCHAR vote = r.DynamicCountryDecisionEn;
        r.DynamicCountryDecisionEn = 0;
        NdisCommonGenericDelay(1000);
        // The two bytes are swapped. For "US" the record carries 'S' then 'U', so `code` is 0x5553
        // and the stored country is 0x5355, with the first letter in the low byte. Operations 0
        // and 3 undo this by writing the high byte first, so a country is read back in the same
        // byte order in which it was set.
        adapter->WorkingCfg.CountryCode = static_cast<USHORT>((code >> 8) | ((code & 0xFF) << 8));
        (void)DomainConfigureDomainInfo(adapter, adapter->PortList[0]);
        if (restoreVote) {
            r.DynamicCountryDecisionEn = vote;
        }
    };
    switch (operation) {
    case 0: {
        const USHORT current = adapter->WorkingCfg.CountryCode;
        record[4] = static_cast<UCHAR>(current >> 8);
        record[5] = static_cast<UCHAR>(current);
        return STATUS_SUCCESS;
    }
    case 1: {
        auto* group = reinterpret_cast<PCHAR>(record + COUNTRY_RECORD_QUERY);
        auto* row = reinterpret_cast<PCHAR>(record + COUNTRY_RECORD_ANSWER);
        // The query text and the answer text both lie inside the record, and COUNTRY_RECORD_TEXT
        // is passed as the size limit.
        status = skuTableQZLOIDGetTxPwrLimit(adapter, code, record[8], group, row, COUNTRY_RECORD_TEXT);
        if (!NT_SUCCESS(status)) {
            // When the lookup for the asked country fails, the letters in the record are replaced
            // and the lookup is repeated with code 0x3030. The changed letters tell the tool that
            // the answer is not for the country it asked about. If the second lookup fails too,
            // its status is returned.
            record[4] = 'W';
            record[5] = 'W';
            status = skuTableQZLOIDGetTxPwrLimit(adapter, 0x3030, record[8], group, row, COUNTRY_RECORD_TEXT);
        }
        return status;
    }
    case 2:
        // Either permission is enough: the one operation 4 sets at run time, or the smart country
        // decision in the registry settings. Without both the country is left untouched.
        if (adapter->Ioctl.CountryChangeAllowed == 0 && r.SmartCountryDecisionEn == 0) {
            return STATUS_ACCESS_DENIED;
        }
        setCountry(true);
        return STATUS_SUCCESS;
    case 3: {
        const USHORT current = adapter->WorkingCfg.CountryCode;
        record[4] = static_cast<UCHAR>(current >> 8);
        record[5] = static_cast<UCHAR>(current);
        // The count is capped at the record's channel room, so a longer adapter list is cut and
        // the loop below stays inside the record. The capped number is also what the tool reads as
        // the count.
        const ULONG count = adapter->Country.ChannelListCount < COUNTRY_RECORD_CHANNELS ? adapter->Country.ChannelListCount
                                                                                         : COUNTRY_RECORD_CHANNELS;
        record[COUNTRY_RECORD_COUNT] = static_cast<UCHAR>(count);
        for (ULONG i = 0; i < count; ++i) {
            const DOMAIN_CHANNEL_ENTRY& e = adapter->Country.ChannelList[i];
            record[COUNTRY_RECORD_CHANNEL_LIST + i] = e.Channel;
            // Flags are given only for the first COUNTRY_RECORD_CHANNEL_WORDS channels, although
            // the channel numbers go on to `count`. Each takes two bytes, low byte first: channel
            // index 3 uses bytes 6 and 7 of the flag area.
            if (i < COUNTRY_RECORD_CHANNEL_WORDS) {
                record[COUNTRY_RECORD_CHANNEL_FLAGS + 2 * i] = static_cast<UCHAR>(e.Flags);
                record[COUNTRY_RECORD_CHANNEL_FLAGS + 2 * i + 1] = static_cast<UCHAR>(e.Flags >> 8);
            }
        }
        return STATUS_SUCCESS;
    }
    case 4:
        WriteOnce(adapter->Ioctl.CountryChangeAllowed, record[COUNTRY_RECORD_CHANGE_ALLOWED]);  // the MLME thread reads it
        return STATUS_SUCCESS;
    case 5:
        // This operation does not consult the permission that operation 2 needs. Besides leaving
        // the beacon vote off, it sets the coexistence type to 2 on the adapter and, if present,
        // on port 0, then sends the debug control command.
        setCountry(false);
        adapter->Ioctl.CoexType = 2;
        if (adapter->PortList[0] != nullptr) {
            adapter->PortList[0]->CoexType = 2;
        }
        (void)QzCmdSwDbgCtrl(adapter, 0xD0000000u, 2);
        return STATUS_SUCCESS;
    case 6: {
        const UCHAR off = record[COUNTRY_RECORD_6G_OFF];
        // The record says "off" while the setting says "enabled", so the two are opposites. With
        // off 0 and the setting 0, 6 GHz is turned on; with off 1 and the setting 1, it is turned
        // off. When the setting already agrees, the delay and the domain rebuild are skipped.
        if ((off == 0 && r.Country6GEn == 0) || (off != 0 && r.Country6GEn == 1)) {
            r.Country6GEn = off == 0 ? 1 : 0;
            const UCHAR vote = r.DynamicCountryDecisionEn;
            // The vote is held off around the domain rebuild in the same way as in `setCountry`,
            // and is restored in both directions.
            r.DynamicCountryDecisionEn = 0;
            NdisCommonGenericDelay(1000);
            (void)DomainConfigureDomainInfo(adapter, adapter->PortList[0]);
            r.DynamicCountryDecisionEn = vote;
        }
        return STATUS_SUCCESS;
    }
    case 7:
        DomainGet6gCountryList(adapter, reinterpret_cast<PDOMAIN_6G_COUNTRY_ANSWER>(record + COUNTRY_RECORD_6G_LIST));
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
namespace {
// The scan filter's record: {u8 channel (0 any), 6-byte BSSID, 32-byte SSID, u8 SSID length}.
constexpr ULONG kScanFilterRecordSize = 40;
constexpr ULONG kScanFilterBssidOffset = 1;
constexpr ULONG kScanFilterSsidOffset = 7;
// The fields follow one another without padding: 1 channel byte, 6 address bytes and 32 SSID bytes
// put the length at 39, the last of the 40 bytes.
constexpr ULONG kScanFilterSsidLengthOffset = 39;

// Clears the filter: the on flag first, so a reader never sees a half-cleared filter as on.
void ClearScanFilter(PMP_ADAPTER adapter)
{
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    adapter->PrivateScanFilterOn = 0;
    scan.ScanFilterChannelSet = 0;
    scan.ScanFilterChannel = 0;
    std::memset(adapter->PrivateScanFilterAddress, 0, sizeof(adapter->PrivateScanFilterAddress));
    scan.ScanFilterSsidLen = 0;
    std::memset(scan.ScanFilterSsid, 0, sizeof(scan.ScanFilterSsid));
}
}  // namespace

NTSTATUS FuncSetScanFilter(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kScanFilterRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (record == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Clearing switches the old filter off before its fields are refilled, so channel, BSSID and
    // SSID of two different records are not in use together.
    ClearScanFilter(adapter);
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    scan.ScanFilterChannel = record[0];
    std::memcpy(adapter->PrivateScanFilterAddress, record + kScanFilterBssidOffset, MAC_ADDR_LEN);
    std::memcpy(scan.ScanFilterSsid, record + kScanFilterSsidOffset, sizeof(scan.ScanFilterSsid));
    // The length comes from the control tool: an SSID never holds more than its 32-byte slot.
    const UCHAR ssidLength = record[kScanFilterSsidLengthOffset];
    // The full 32-byte slot is copied whatever the length says, and the length alone marks the
    // valid part. A length of 40 is stored as 32, so code that uses it cannot run past the slot.
    scan.ScanFilterSsidLen = ssidLength <= sizeof(scan.ScanFilterSsid) ? ssidLength
                                                                        : static_cast<UCHAR>(sizeof(scan.ScanFilterSsid));
    scan.ScanFilterChannelSet = 1;
    // Set last, the mirror of the order in ClearScanFilter: the filter counts as on only after its
    // fields are filled.
    adapter->PrivateScanFilterOn = 1;
    return STATUS_SUCCESS;
}
NTSTATUS FuncResetScanFilter(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten, PULONG bytesNeeded)
{
    // This rule accepts a record of any length and leaves the counters alone, so the tool gets
    // success with no bytes.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    ClearScanFilter(adapter);
    return STATUS_SUCCESS;
}

// ================================================================================================
// the four tables
// ================================================================================================
namespace {

// Each row pairs an OID with its handler. Row order does not affect the result, but an OID must
// appear only once across all four tables, because the dispatch does not stop at a match.
const PRIVATE_OID_ENTRY kPrivateOidTable1[] = {
    {0xFFFCF001u, FuncGetCr},
    {0xFFFCF002u, FuncSetCr},
    {0xFFFCF128u, FuncSetIoMode},
    {0xFFFCF005u, FuncGetStaInfo},
    {0xFFFCF003u, FuncCoexCtrl},
    {0xFFFCF007u, FuncFWVer},
    {0xFFFCF004u, FuncSetFwLog},
    {0xFFFCF008u, FuncGetScratchValue},
    {0xFFFCF009u, FuncSetScratchValue},
    {0xFFFCF00Au, FuncGetTxStat},
    {0xFFFCF010u, FuncSetCoextp},
    {0xFFFCF011u, FuncGetCoextp},
    {0xFFFCF101u, FuncSwDebug},
    {0xFFFCF00Bu, FuncGetPCIeCS},
    {0xFFFCF00Cu, FuncSetPCIeCS},
    {0xFFFCF012u, FuncSetChip},
    {0xFFFCF013u, FuncGetChip},
    {0xFFFCF015u, FuncDynamicDtim},
    {0x0FFFC20Fu, FuncTpTestMode},
    {0x0FFFC200u, FuncResetDefaul},
    {0x0FFFC201u, FuncSetBcc},
    {0x0FFFC202u, FuncTwtTest},
    {0xFFFCF100u, FuncWaitFwAnswer},
    {0x0FFFC204u, FuncSetReassociate},
    {0x0FFFC20Au, FuncSetAssociate},
    {0x0FFFC205u, FuncSetAxBaSize},
    {0x0FFFC206u, FuncSetMbo},
    {0xFFFCF103u, FuncSetSer},
    {0xFFFCF019u, FuncSetSrEnable},
    {0xFFFCF01Au, FuncGetSrInfo15},
    {0xFFFCF01Bu, FuncGetSrInfo18},
    {0x0FFFC207u, FuncSetUapsd},
    {0x0FFFC208u, FuncSetPwrSave},
    {0x0FFFC209u, FuncSetPsMode},
    {0xFFFCF01Eu, FuncEfuse},
    {0x0FFFC20Bu, FuncListen6GAP},
    {0xFFFCF10Au, FuncGetWtblInfo},
    {0xFFFCF10Bu, FuncGetReservedByte},
    {0xFFFCF10Du, FunSetRadarDetectMode},
    {0xFFFCF10Eu, FuncSetRadarTest},
    {0xFFFCF10Fu, FuncSetReserved},
    {0xFFFCF112u, FuncBFProfile},
    {0xFFFCF113u, FuncGetBFProfileData},
    {0xFFFCF114u, FuncGetBFProfileTag},
    {0xFFFCF006u, FuncGetStaStat},
    {0xFFFCF129u, FuncSetPpControl},
    {0xFFFCF13Cu, FuncGetRssi},
    {0x0FFFC214u, FuncGetDebugSopInfo},
    {0xFFFCF12Au, FuncSetYb},
    {0xFFFCF12Bu, FuncSetScanNoAp},
    {0xFFFCF12Cu, FuncSetBtL0p4RecoverState},
};
const PRIVATE_OID_ENTRY kPrivateOidTable2[] = {
    {0xFFFCF102u, FuncGetWfdInfo},
    {0x0FFFC203u, FuncGetPlePseWfdmaInfo},
    {0xFFFCF014u, FuncCountry},
    {0xFFFCF016u, FuncRf},
    {0xFFFCF126u, FuncBIOS_Setting},
    {0xFFFCF01Fu, FuncTRx_Setting},
    {0xFFFCF017u, FuncGetSarAcpiTable},
    {0xFFFCF018u, FuncGetTxHangCounter},
    {0xFFFCF01Cu, FuncSniffer},
    {0xFFFCF01Du, FuncShowDebugInfo},
    {0xFFFCF104u, FuncSetIcs},
    {0xFFFCF105u, FuncGetMacAdd},
    {0xFFFCF107u, FuncSetLpSupportNonMs},
    {0xFFFCF108u, FuncSetReg},
    {0xFFFCF109u, FuncGetReg},
    {0x0FFFC20Du, FuncGetFwVer},
    {0x0FFFC210u, FuncGetBTPowerTable},
    {0xFFFCF116u, FuncGenSwitchChk},
    {0xFFFCF117u, FuncGetGoSupportCH},
    {0xFFFCF118u, FuncSetGoPreferredCH},
    {0xFFFCF119u, FuncResetGoPreferredCH},
    {0xFFFCF11Au, FuncSetGoOperationCH},
    {0xFFFCF11Bu, FuncSetScanFilter},
    {0xFFFCF11Cu, FuncResetScanFilter},
    {0xFFFCF11Du, FuncEnableGoShow},
    {0xFFFCF11Eu, FuncDisableGoShow},
    {0xFFFCF11Fu, FuncSetGoPreferredCHPhymode},
    {0xFFFCF120u, FuncResetGoPreferredCHPhymode},
    {0xFFFCF121u, FuncGetGoPreferredCHPhymode},
    {0xFFFCF122u, FuncSetLegacyAndP2PScanCH},
    {0xFFFCF123u, FuncResetLegacyAndP2PScanCH},
    {0xFFFCF124u, FuncSetGoPreferredBand5G},
    {0xFFFCF00Du, FuncPciePmControl},
    {0xFFFCF00Eu, FuncSetRadio},
    {0xFFFCF00Fu, FuncSetFixedRate},
    {0xFFFCF020u, FuncGetDmaqInfo},
    {0xFFFCF021u, FuncD3PlatformInfo},
    {0xFFFCF13Du, FuncSetLog2Air},
};
const PRIVATE_OID_ENTRY kPrivateOidTable3[] = {
    {0xFFFCFA00u, FuncVerifSysRcvy},
};
const PRIVATE_OID_ENTRY kPrivateOidTable4[] = {
    {0xFFFCFC00u, FuncGetLinkStatus},
    {0xFFFCFC01u, FuncGetStartTimeInfo},
};

// The dispatch loops run to these constants, not to the array sizes. A row added or removed
// without changing its constant would be skipped or would make the loop read past the array, so
// the build stops instead.
static_assert(sizeof(kPrivateOidTable1) / sizeof(kPrivateOidTable1[0]) == PRIVATE_OID_TABLE1_ROWS, "table 1");
static_assert(sizeof(kPrivateOidTable2) / sizeof(kPrivateOidTable2[0]) == PRIVATE_OID_TABLE2_ROWS, "table 2");
static_assert(sizeof(kPrivateOidTable3) / sizeof(kPrivateOidTable3[0]) == PRIVATE_OID_TABLE3_ROWS, "table 3");
static_assert(sizeof(kPrivateOidTable4) / sizeof(kPrivateOidTable4[0]) == PRIVATE_OID_TABLE4_ROWS, "table 4");

// Ties a table to its row count so that the dispatch can walk tables of different lengths in one
// loop.
struct PrivateOidTable {
    const PRIVATE_OID_ENTRY* Rows;
    ULONG Count;
};

constexpr PrivateOidTable kPrivateOidTables[] = {
    {kPrivateOidTable1, PRIVATE_OID_TABLE1_ROWS},
    {kPrivateOidTable2, PRIVATE_OID_TABLE2_ROWS},
    {kPrivateOidTable3, PRIVATE_OID_TABLE3_ROWS},
    {kPrivateOidTable4, PRIVATE_OID_TABLE4_ROWS},
};

}  // namespace

// ================================================================================================
// dispatch
// ================================================================================================
NTSTATUS NdisCommonProcessIOCTL(PMP_ADAPTER adapter, WDFREQUEST request, ULONG oid, PVOID buffer, ULONG inputLength,
                                ULONG outputLength, PULONG bytesWritten, PULONG bytesNeeded)
{
    // Handlers get the output length as the record length, so the input length has no part in the
    // dispatch.
    UNREFERENCED_PARAMETER(inputLength);
    // A refusal leaves both counters as they were. When the call comes from
    // NdisCommonIoctlDeviceControl they are 0, so the tool sees this status with zero bytes.
    if (!AdapterTakesRequests(adapter)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "private OID 0x%08X refused: the adapter takes no requests",
                 static_cast<unsigned>(oid));
        return STATUS_BUFFER_OVERFLOW;
    }
    LARGE_INTEGER now;
    // System time counts units of 100 nanoseconds, so the division by 10000 below stores
    // milliseconds: 50,000,000 units become 5,000.
    KeQuerySystemTime(&now);
    // The periodic work reads the stamp to cancel a request parked too long.
    __atomic_store_n(&adapter->Ioctl.LastPrivateRequestTime, static_cast<ULONG64>(now.QuadPart) / 10000, __ATOMIC_RELAXED);
    // This is the answer for an OID that no table lists.
    NTSTATUS status = STATUS_NOT_IMPLEMENTED;
    for (const PrivateOidTable& table : kPrivateOidTables) {
        for (ULONG i = 0; i < table.Count; ++i) {
            // The search goes on after a match. A second row with the same OID would run another
            // handler on a request that the first may already have parked, and the last status
            // would win.
            if (table.Rows[i].Oid == oid) {
                status = table.Rows[i].Handler(adapter, request, static_cast<PUCHAR>(buffer), outputLength,
                                               bytesWritten, bytesNeeded);
            }
        }
    }
    // Only the status and counters are used from here on, not the request: once a handler has
    // parked it, a firmware answer may already have completed it.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "private OID 0x%08X: 0x%08X, %u bytes written, %u needed",
             static_cast<unsigned>(oid), static_cast<unsigned>(status), static_cast<unsigned>(*bytesWritten),
             static_cast<unsigned>(*bytesNeeded));
    return status;
}

// The entry point for the tool's control codes. It takes the OID from the input buffer, lets the
// handler work on the output buffer, and turns the handler's status into a completion. Each path
// completes the request once, except STATUS_PENDING, where ownership has passed to the parked list
// and touching the request here would risk a second completion.
void NdisCommonIoctlDeviceControl(PMP_ADAPTER adapter, WDFREQUEST request, ULONG ioControlCode)
{
    if (adapter == nullptr) {
        WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
        return;
    }
    if (ioControlCode != PRIVATE_IOCTL_CODE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "control code 0x%08X is not a private request",
                 static_cast<unsigned>(ioControlCode));
        // A foreign control code is completed with success and no data, so the tool cannot tell it
        // from an accepted request by the status.
        WdfRequestComplete(request, STATUS_SUCCESS);
        return;
    }
    PVOID input = nullptr;
    size_t inputLength = 0;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 0, &input, &inputLength);
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    if (input == nullptr || inputLength < PRIVATE_OID_INPUT_SIZE) {
        WdfRequestComplete(request, status);
        return;
    }
    ULONG oid = 0;
    // The OID is the first four bytes of the input. It is copied out before the output buffer is
    // fetched and before any handler can write an answer.
    std::memcpy(&oid, input, sizeof(oid));
    PVOID output = nullptr;
    size_t outputLength = 0;
    status = WdfRequestRetrieveOutputBuffer(request, 0, &output, &outputLength);
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, status);
        return;
    }
    // Lengths are 32 bits wide from here on. A larger buffer is treated as 0xFFFFFFFF bytes; a
    // bare cast would turn 0x100000010 into 0x10.
    const ULONG length = outputLength > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(outputLength);
    ULONG written = 0;
    ULONG needed = 0;
    // The output buffer is the record for the handlers: they read their arguments from it and
    // write their answers to it, and its length is passed for both directions.
    status = NdisCommonProcessIOCTL(adapter, request, oid, output, length, length, &written, &needed);
    if (status == STATUS_SUCCESS) {
        // The written count comes from the handler and is capped, so the completion does not claim
        // more bytes than the buffer has.
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, written < length ? written : length);
    } else if (status == STATUS_BUFFER_OVERFLOW) {
        WdfRequestCompleteWithInformation(request, status, needed);
    } else if (status == STATUS_PENDING) {
        // A handler parked the request; a firmware answer or the cancellation completes it.
    } else {
        WdfRequestComplete(request, status);
    }
}

// ================================================================================================
// rate lists
// ================================================================================================
void NdisGetCCKRates(PUCHAR rateRecord)
{
    // Fills bytes 0 to 3 of the caller's record. Entries are whole megabits, so the 5.5 Mbit/s
    // rate appears as 5.
    static constexpr UCHAR kCckMbps[] = {1, 2, 5, 11};
    PlatformMoveMemory(rateRecord, kCckMbps, sizeof(kCckMbps));
}

void NdisGetOFDMRates(PUCHAR rateRecord)
{
    // Fills bytes 8 to 15, so the record must hold at least 16 bytes; bytes 4 to 7 are not touched
    // by either rate function. The order is that of the 802.11 OFDM rate codes, which lets the
    // code serve as the index: 6 Mbit/s has code 11 and lies at 8 + 3.
    static constexpr UCHAR kOfdmMbpsByCode[] = {48, 24, 12, 6, 54, 36, 18, 9};
    PlatformMoveMemory(rateRecord + 8, kOfdmMbpsByCode, sizeof(kOfdmMbpsByCode));
}

// ================================================================================================
// parked requests
// ================================================================================================
NTSTATUS QZCxChainPendingRequest(PMP_ADAPTER adapter, WDFREQUEST request)
{
    // On this failure and on a failed allocation the request is not listed and still belongs to
    // the caller, which has to complete it with the returned status.
    if (adapter == nullptr || __atomic_load_n(&adapter->Ioctl.PendingRequestListReady, __ATOMIC_ACQUIRE) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "no pending list to park a request on");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PPENDING_OID_REQUEST pending = nullptr;
    NTSTATUS status = PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&pending), sizeof(*pending), TAG_ZVA0);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "no entry to park a request: 0x%08X", static_cast<unsigned>(status));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The entry is filled in before it is listed, because an answer may take it off the list at
    // once.
    pending->Request = request;
    pending->Signature = PENDING_OID_REQUEST_SIGNATURE;
    // Listed first, counted after: whoever sees the count sees the request on the list.
    ExInterlockedInsertTailList(&adapter->Ioctl.PendingRequestList, &pending->Link, &adapter->Ioctl.PendingRequestLock);
    // Once inserted, the entry may already have been taken, completed and freed by an answer on
    // another thread, so neither `pending` nor the request is touched from here on.
    InterlockedIncrement(&adapter->Ioctl.PendingRequestCount);
    // The handler must pass this status up unchanged: it is what stops the device-control path
    // from completing the request itself.
    return STATUS_PENDING;
}

// ================================================================================================
// firmware answers
// ================================================================================================
VOID ProcessAccessReg(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // The length must match exactly, because the body is read below without further checks. An
    // ignored answer takes nothing off the list, so the request stays parked.
    if (EventLength(eventView) != ACCESS_REG_EVENT_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "%s: answer of %u bytes ignored", __func__,
                 static_cast<unsigned>(EventLength(eventView)));
        return;
    }
    const PUCHAR body = eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET;
    ULONG address = 0;
    ULONG value = 0;
    // The body is the register address followed by its value, 4 bytes each, copied out so that
    // alignment does not matter.
    std::memcpy(&address, body, sizeof(address));
    std::memcpy(&value, body + sizeof(address), sizeof(value));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "%s: register 0x%08X = 0x%08X", __func__, static_cast<unsigned>(address),
             static_cast<unsigned>(value));
    // The value is latched before the parked request is completed, so the adapter's copy is
    // written by the time the tool gets its answer. Other registers and other generations change
    // nothing here.
    if (IsSecondGeneration(adapter->DeviceId)) {
        if (address == kLatchedRegisterA) {
            adapter->Ioctl.LatchedReg83086040 = value;
        } else if (address == kLatchedRegisterB) {
            adapter->Ioctl.LatchedReg830860F8 = value;
        }
    }
    // Only the value is written, at offset 4, which leaves the first four bytes of the tool's
    // record as they are. The reported 8 bytes cover both words.
    CompleteOldestParked(adapter, body + sizeof(address), sizeof(value), sizeof(address), 2 * sizeof(ULONG));
}

VOID ProcessCoexCtrl(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // The exact length check guarantees the full record that is copied below; on a mismatch the
    // oldest request stays parked.
    if (EventLength(eventView) != COEX_CTRL_EVENT_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "%s: answer of %u bytes ignored", __func__,
                 static_cast<unsigned>(EventLength(eventView)));
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "%s: coexistence answer", __func__);
    CompleteOldestParked(adapter, eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET, COEX_CTRL_RECORD_SIZE, 0,
                         COEX_CTRL_RECORD_SIZE);
}

VOID ProcessGetChipReq(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // The record is at most 328 bytes and never more than the event carries.
    const ULONG body = EventBodyLength(eventView);
    // The same count is copied and reported, so the tool learns the real size: a 100-byte body
    // gives 100 bytes, a 500-byte body 328. Unlike the register and coexistence answers, a short
    // or empty event is not ignored and still ends the oldest parked request.
    const ULONG count = body < CHIP_CONFIG_RECORD_SIZE ? body : CHIP_CONFIG_RECORD_SIZE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "%s: chip configuration answer of %u bytes", __func__,
             static_cast<unsigned>(body));
    CompleteOldestParked(adapter, eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET, count, 0, count);
}

VOID ProcessBFProfileData(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // No parked request is completed here. The body replaces the previous profile in the adapter
    // and stays there until the next such event.
    KeepBfProfile(adapter->Ioctl.BfProfileData, BF_PROFILE_DATA_SIZE, eventView);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "beamforming profile data kept (%u bytes of event body)",
             static_cast<unsigned>(EventBodyLength(eventView)));
}

VOID ProcessBFProfileTag(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // The tag has its own area and size, so tag and data events do not overwrite each other and
    // may arrive in either order.
    KeepBfProfile(adapter->Ioctl.BfProfileTag, BF_PROFILE_TAG_SIZE, eventView);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "beamforming profile tag kept (%u bytes of event body)",
             static_cast<unsigned>(EventBodyLength(eventView)));
}
