// The connect machine's fast-transition requests to the OS.
#include "Common/mlme/mlmeconnect.h"

#include <cstring>

#include "Common/logevent.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {

// Prepares fast transition for a join and, during a roam, asks the OS for the association
// parameters. MlmeCntlFTCheckMdId matches the joined access point against the configured candidate
// records and keeps private copies of the elements in the port, with UseFt as its verdict. The
// port owns those copies until MlmeCntlFTReleaseBuffers frees them, at the next check or at link
// down. MlmeCntlFT2ndAssocParamRequest reads only the port's flags and the current BSSID.
constexpr ULONG kLogFtNeeded = 0x40020444u;  // "FT Needed": the access point's address
constexpr ULONG kElementHeader = 2;            // element id and length before the MDID and capability
constexpr ULONG kMdIdAndCapability = 3;

// A copy of `length` bytes in a new buffer; none (and length 0) when there is nothing or no memory.
void CopyFtElement(PMP_ADAPTER adapter, const UCHAR* from, ULONG length, PUCHAR* buffer, PULONG stored)
{
    *buffer = nullptr;
    *stored = 0;
    if (from == nullptr || length == 0) {
        return;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, length, TAG_ZV06) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "no memory for a fast-transition element of %u bytes",
                 static_cast<unsigned>(length));
        return;
    }
    PlatformMoveMemory(block, from, length);
    *buffer = static_cast<PUCHAR>(block);
    *stored = length;
}

}  // namespace

// Each buffer is freed with the length stored beside it, so pointer and length must change
// together. Clearing both makes a repeated call harmless.
VOID MlmeCntlFTReleaseBuffers(PMP_PORT port)
{
    if (port == nullptr) {
        return;
    }
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    if (p.FtIeBuffer != nullptr) {
        PlatformFreeMemory(p.FtIeBuffer, p.FtIeLength);
    }
    if (p.FtSecondBuffer != nullptr) {
        PlatformFreeMemory(p.FtSecondBuffer, p.FtSecondLength);
    }
    p.FtIeBuffer = nullptr;
    p.FtIeLength = 0;
    p.FtSecondBuffer = nullptr;
    p.FtSecondLength = 0;
}

// UseFt is both input and result: it must be nonzero on entry for a record to be looked up, and is
// nonzero afterwards only if every needed element was copied.
VOID MlmeCntlFTCheckMdId(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // The buffers of an earlier join are not carried over.
    MlmeCntlFTReleaseBuffers(port);
    MOBILITY_DOMAIN_PARM joined;
    std::memcpy(&joined, adapter->Mlme.JoinMobilityDomain, sizeof(joined));
    // The count is capped at the array's slots so that the search cannot run past FtCandidates.
    const UCHAR records = cfg.FtCandidateCount <= PORT_CONNECT_FT_SLOTS ? cfg.FtCandidateCount : PORT_CONNECT_FT_SLOTS;
    if (p.FtBlock != 0 || joined.Present == 0 || p.UseFt == 0 || records == 0) {
        p.UseFt = 0;
        return;
    }
    const UCHAR* bssid = adapter->Mlme.Cntl.MlmeBssid;
    const bool roam = cfg.RoamRequest != 0 && p.FtEnabled != 0;
    const PORT_FT_CANDIDATE* record = nullptr;
    for (UCHAR i = 0; i < records && record == nullptr; ++i) {
        const PORT_FT_CANDIDATE& r = cfg.FtCandidates[i];
        // A roam also needs the record's Fte; a first connection does with Mde alone.
        const bool elements = r.Mde != nullptr && (!roam || r.Fte != nullptr);
        if (std::memcmp(r.Bssid, bssid, MAC_ADDR_LEN) == 0 && elements &&
            std::memcmp(r.MdIdAndCapability, &joined.MdId, sizeof(joined.MdId)) == 0) {
            record = &r;
        }
    }
    // Cleared before the copies, so each early return below leaves fast transition off.
    p.UseFt = 0;
    // The element must hold at least 2 + 3 = 5 bytes, because bytes 2 to 4 of the copy are
    // overwritten below.
    if (record == nullptr || record->MdeLength < kElementHeader + kMdIdAndCapability) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "no fast-transition record for the joined mobility domain");
        return;
    }
    CopyFtElement(adapter, record->Mde, record->MdeLength, &p.FtIeBuffer, &p.FtIeLength);
    if (p.FtIeBuffer == nullptr) {
        return;
    }
    std::memcpy(p.FtIeBuffer + kElementHeader, record->MdIdAndCapability, kMdIdAndCapability);
    if (roam) {
        CopyFtElement(adapter, record->Fte, record->FteLength, &p.FtSecondBuffer, &p.FtSecondLength);
        if (p.FtSecondBuffer == nullptr) {
            // Without the second element the first is of no use to a roam, so both are dropped.
            MlmeCntlFTReleaseBuffers(port);
            return;
        }
        std::memcpy(p.FtKeyName, record->PmkR0Name, sizeof(p.FtKeyName));
    }
    p.UseFt = 1;
}

VOID MlmeCntlFT2ndAssocParamRequest(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    const MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    // All three roam conditions must hold and FtBlock must be clear. Link up resets FtSecondAuth,
    // so a finished roam does not ask again until it is set anew.
    if (p.FtBlock != 0 || port->ConnectConfig.RoamRequest == 0 || p.FtEnabled == 0 || p.FtSecondAuth == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "no FT association parameters asked: block %u roam %u FT %u second %u",
                 static_cast<unsigned>(p.FtBlock), static_cast<unsigned>(port->ConnectConfig.RoamRequest),
                 static_cast<unsigned>(p.FtEnabled), static_cast<unsigned>(p.FtSecondAuth));
        return;
    }
    const UCHAR* bssid = adapter->Mlme.Cntl.MlmeBssid;
    (void)WriteSystemEventLog(adapter, kLogFtNeeded, 0, bssid, MAC_ADDR_LEN);
    // The request goes out whether or not the log record could be written.
    WdiEventIndicationFtAssocParamsNeeded(adapter, port, bssid);
}
