// The private request that reports the Wi-Fi Direct ports as text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/common.h"
#include "Common/diag_sniffer.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/mlme/mlmesync_scan.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {

// Room for one formatted piece of the report, terminator included, so a piece carries at most 511
// characters. An SSID adds at most 32 of them, which keeps even the group owner's block well below
// the limit.
constexpr ULONG kWfdLineSize = 512;

// The table is indexed by PORT_TYPE, so its order must follow that enum: 4 gives "WFD_GO", while 6
// is past the end and gives "UNKNOWN PORT".
const char* PortTypeName(ULONG type)
{
    static const char* const kNames[] = {"HELPER", "EXTSTA", "EXTAP", "WFD_DEVICE", "WFD_GO", "WFD_CLIENT"};
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "UNKNOWN PORT";
}

// The index is the BW_* code of the port's channel record. Only codes 0 to 2 have a name here;
// BW_160 (3) and BW_320 (7) come out as "Unknown BW".
const char* BandwidthName(ULONG bandwidth)
{
    static const char* const kNames[] = {"20 MHz", "40 MHz", "80 MHz"};
    return bandwidth < sizeof(kNames) / sizeof(kNames[0]) ? kNames[bandwidth] : "Unknown BW";
}

// The report's text: a line that does not fit is left out and marks the report as cut; the lines
// after it still go in where they fit. A line fits in the room left, the terminator not counted: a
// text that fills the buffer exactly is whole and goes without a zero byte.
struct WfdReport {
    PUCHAR Buffer;
    ULONG Length;
    // Bytes used so far, and the offset of the next line; Line moves it only after a copy that
    // fitted, so it does not pass Length.
    ULONG Position;
    // Once set to STATUS_BUFFER_TOO_SMALL it stays so, even if a later, shorter line fits.
    NTSTATUS Status;

    // The attribute counts the implicit object as argument 1, so the format is 2 and its values
    // start at 3.
    __attribute__((format(printf, 2, 3))) bool Line(const char* format, ...)
    {
        char line[kWfdLineSize];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, not what it stored: 600
        // becomes 511 here, and a negative result becomes an empty line.
        const ULONG length = n < 0 ? 0 : (static_cast<ULONG>(n) < kWfdLineSize ? static_cast<ULONG>(n) : kWfdLineSize - 1);
        // Position is compared with Length first because the subtraction is unsigned and would
        // wrap. With Length 100 and Position 60, a 40-byte line still fits and a 41-byte line does
        // not.
        if (Buffer == nullptr || Position > Length || Length - Position < length) {
            Status = STATUS_BUFFER_TOO_SMALL;
            return false;
        }
        std::memcpy(Buffer + Position, line, length);
        Position += length;
        return true;
    }
};

// An SSID field of 32 bytes printed no further than its stored length or its first zero byte.
int SsidLength(const UCHAR* ssid, UCHAR length)
{
    const size_t room = length <= 32 ? length : 32;
    return static_cast<int>(strnlen(reinterpret_cast<const char*>(ssid), room));
}

}  // namespace

// Builds the text in the caller's buffer in the order device, active group owner with its clients,
// group client; a port that is absent adds nothing. If any line was left out, the partial report
// gives way to a notice at the end.
NTSTATUS NdisCommonWfdInfoReport(PMP_ADAPTER adapter, PUCHAR buffer, ULONG bufferLength, PULONG bytesWritten,
                                 PULONG bytesNeeded)
{
    WfdReport r{buffer, bufferLength, 0, STATUS_SUCCESS};
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PMP_PORT device = block != nullptr ? block->DevicePort : nullptr;
    PMP_PORT station = block != nullptr ? block->StationPort : nullptr;
    if (device != nullptr) {
        r.Line("\n------ WFD Info -------\nListen Channel :%u\n", static_cast<unsigned>(device->P2pListenChannel));
        const UCHAR* a = device->MacAddress;
        r.Line("Dev MAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    if (go != nullptr && go->P2pGoActive == 1) {
        const bool stationLinked = station != nullptr && (ReadOnce(station->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 &&
                                   !ScanIsDfsChannel(station->Channel.PrimaryChannel);
        // The group owner's own bandwidth is shown only beside a connected station whose primary
        // channel is not a DFS one. Otherwise the device port's is used, or 0 ("20 MHz") without a
        // device port.
        const ULONG bandwidth = stationLinked ? go->Channel.Bandwidth : (device != nullptr ? device->Channel.Bandwidth : 0);
        r.Line("\n----- GO Details------ \nGO Stauts\t:%u\nPort Type \t:%u[%s]\nGroupOpChannel \t:%u\nGO SSID \t:%.*s\n"
               "GO BandWidth\t:%u[%s]\n",
               1u, static_cast<unsigned>(go->PortType), PortTypeName(go->PortType), static_cast<unsigned>(go->P2pOpChannel),
               SsidLength(go->P2pSsid, go->P2pSsidLen), reinterpret_cast<const char*>(go->P2pSsid),
               static_cast<unsigned>(bandwidth), BandwidthName(bandwidth));
        const UCHAR* a = go->MacAddress;
        r.Line("GO MAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
        // After a cut the text will be replaced anyway, so the lock and the walk are spared.
        if (r.Status != STATUS_BUFFER_TOO_SMALL) {
            // The list is walked under the table's read lock: no entry leaves it meanwhile.
            static const UCHAR kZero[MAC_ADDR_LEN] = {};
            unsigned count = 0;
            PLATFORM_RW_LOCK_STATE lockState;
            PlatformAcquireRWLockForRead(&adapter->MacTabLock, &lockState);
            for (PMAC_TABLE_ENTRY e = go->MacTab.Head; e != nullptr; e = e->Next) {
                // Skipped entries take no number: if the second of three is skipped, the others
                // are printed as 1 and 2.
                if (e->Kind != 2 || std::memcmp(e->Addr, kZero, MAC_ADDR_LEN) == 0) {
                    continue;
                }
                ++count;
                // Leaves the loop by break, not return, so that the read lock is still released
                // below.
                if (!r.Line("Connected STA/GC # %u\nAssoic ID \t:%u\nMAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", count,
                            static_cast<unsigned>(e->Aid), e->Addr[0], e->Addr[1], e->Addr[2], e->Addr[3], e->Addr[4],
                            e->Addr[5])) {
                    break;
                }
            }
            PlatformReleaseRWLock(&adapter->MacTabLock, &lockState);
        }
    }
    PMP_PORT client = MlmeSyncGetPortByType(adapter, WFD_CLIENT);
    if (client != nullptr) {
        r.Line("\n----- GC Details------ \nPort Type \t:%u[%s]\nGO Channel \t:%u\nGO SSID\t\t:%.*s\n",
               static_cast<unsigned>(client->PortType), PortTypeName(client->PortType),
               static_cast<unsigned>(client->Channel.PrimaryChannel), SsidLength(client->CurrentSsid, client->CurrentSsidLen),
               reinterpret_cast<const char*>(client->CurrentSsid));
        const UCHAR* a = client->MacAddress;
        r.Line("GC MAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    // The zero byte is not counted in Position, and a report that fills the buffer has no room for
    // it.
    if (buffer != nullptr && r.Position < bufferLength) {
        buffer[r.Position] = 0;
    }
    if (r.Status == STATUS_BUFFER_TOO_SMALL) {
        static const char kNotice[] = "\n STATUS_BUFFER_TOO_SMALL.. Increase the BufferSize \n";
        // Leaves out the literal's terminator, so the notice is copied without a zero byte.
        const ULONG length = sizeof(kNotice) - 1;
        r.Position = length;
        if (buffer != nullptr && bufferLength >= length) {
            std::memcpy(buffer, kNotice, length);
        }
    }
    *bytesWritten = r.Position;
    *bytesNeeded = r.Position;
    return r.Status;
}

// Passes the request's record on as the output buffer: the text overwrites it from byte 0, and the
// request handle is not used.
NTSTATUS FuncGetWfdInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    return NdisCommonWfdInfoReport(adapter, record, recordLength, bytesWritten, bytesNeeded);
}
