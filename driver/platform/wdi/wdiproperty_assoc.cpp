// The properties the OS sets while the station connects: association parameters of the candidates
// (PMKIDs, extra association-request elements, fast-transition elements), the connection-quality hint,
// the fast BSS transition parameters of an FT authentication, the neighbour report and the SAE
// commit and confirm the OS computed.
#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/fwsettings.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeassoc_types.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesae.h"
#include "Common/p2p/p2pms.h"
#include "Common/time_units.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Entries of an association-parameters request past the eighth are ignored, which also limits the
// PMKID slots one request can fill.
constexpr ULONG kMaxAssocEntries = 8;
constexpr ULONG kLogSetFt = 0x40020445u;
// The status given to the connection machine when an SAE exchange fails, both from PostSae and
// from a failure the OS reports.
constexpr USHORT kStatusSaeFailed = 16;
constexpr ULONG kSaeStatusFailure = 1;
constexpr ULONG kMsgSaeSendCommit = 0;
constexpr ULONG kMsgSaeSendConfirm = 2;

// Replaces a fixed element area with a copy of `bytes`; an element longer than the area is not taken.
void TakeElement(PUCHAR area, ULONG room, ULONG* length, const WDI_BYTE_ARRAY& bytes, PCSTR what)
{
    // A null pointer counts as zero bytes whatever ElementCount says, so an absent element empties
    // the area by setting its length to 0.
    const ULONG n = bytes.pElements != nullptr ? bytes.ElementCount : 0;
    // An element that is too long also ends with length 0 and is not cut short. Callers can
    // therefore treat length 0 as "no usable element".
    if (n > room) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "%s of %u bytes refused", what, static_cast<unsigned>(n));
        *length = 0;
        return;
    }
    if (n != 0) {
        std::memcpy(area, bytes.pElements, n);
    }
    *length = n;
}

// A port-owned copy of the OS's bytes into an emptied buffer; skipped (left empty) when it cannot be allocated.
void CopySaeBuffer(PMP_ADAPTER adapter, SAE_BUFFER* b, const WDI_BYTE_ARRAY& bytes)
{
    const ULONG n = bytes.pElements != nullptr ? bytes.ElementCount : 0;
    if (n == 0) {
        return;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, n, TAG_ZV43) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "SAE parameter of %u bytes skipped: no memory", static_cast<unsigned>(n));
        return;
    }
    std::memcpy(block, bytes.pElements, n);
    // Owned marks the block as the port's to free. The old pointer is overwritten without a look,
    // so the buffer must have been emptied first; WdiPropertySetSAEParams does that with
    // MlmeSAEFreeParams.
    b->Buffer = static_cast<PUCHAR>(block);
    b->Length = n;
    b->Owned = 1;
}

// Posts the port's SAE parameters, as a self-contained copy, to the SAE machine; a record too large
// for a message ends the exchange with a failure.
void PostSae(PMP_ADAPTER adapter, PMP_PORT port, ULONG message)
{
    static UCHAR body[MLME_MSG_SIZE];  // the property work item runs one request at a time
    ULONG length = 0;
    // The parameters are packed into one flat message body. If they do not fit, both the SAE and
    // the authentication machine return to their start state before the confirm goes out, so the
    // connection attempt ends with a status and does not wait for a frame that was not sent.
    if (!MlmeSaePackParams(&port->Mlme.Sae.Params, body, sizeof(body), &length)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "SAE parameters do not fit a frame: the exchange fails");
        port->Mlme.SaeMachine.CurrState = 0;
        port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
        MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, kStatusSaeFailed);
        return;
    }
    (void)MlmeEnqueue(adapter, port, MLME_SAE_STATE_MACHINE, message, length, body);
}

}  // namespace

// Walks the candidate entries once. PMKIDs and extra association-request elements are taken from
// whichever entry carries them, while the fast-transition elements are taken only from the entry
// of the current join target.
NTSTATUS WdiPropertySetAssociationParameters(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_ASSOCIATION_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    const ULONG count = p->BssEntries.pElements != nullptr ? p->BssEntries.ElementCount : 0;
    if (count == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "association parameters without entries");
        return STATUS_SUCCESS;
    }
    // Only a failed allocation changes the result. The loop still goes on with the remaining data
    // and entries, and a later success does not clear the error.
    NTSTATUS result = STATUS_SUCCESS;
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    const UCHAR* target = adapter->Mlme.JoinTargetInfo.Bssid;
    ULONG withPmkid = 0;
    for (ULONG i = 0; i < count && i < kMaxAssocEntries; ++i) {
        const WDI_CONNECT_BSS_ENTRY& e = p->BssEntries.pElements[i];
        if ((e.Presence & WDI_CONNECT_BSS_PRESENT_PMKID) != 0) {
            // The old cache is wiped at the first entry that brings a PMKID, so a request without
            // any leaves it as it was. The slots are filled without gaps: if entries 0 and 2 of
            // three carry a PMKID, they land in slots 0 and 1 and PmkidCount ends at 2.
            if (withPmkid == 0) {
                std::memset(sta.PmkidCache, 0, sizeof(sta.PmkidCache));
                sta.PmkidCount = 0;
            }
            std::memcpy(sta.PmkidCache[withPmkid].Bssid, e.Bssid, 6);
            std::memcpy(sta.PmkidCache[withPmkid].Pmkid, e.Pmkid, PMKID_LENGTH);
            ++sta.PmkidCount;
            ++withPmkid;
        }
        if ((e.Presence & WDI_CONNECT_BSS_PRESENT_EXTRA_IES) != 0) {
            // There is room for one set of extra elements, tagged with its BSSID. Each entry that
            // carries the element frees the previous set first, so the last one in the request
            // stays; an empty element just removes the old set.
            std::memcpy(cfg.ExtraAssocIesBssid, e.Bssid, 6);
            if (cfg.ExtraAssocIes != nullptr) {
                PlatformFreeMemory(cfg.ExtraAssocIes, cfg.ExtraAssocIesLength);
            }
            cfg.ExtraAssocIes = nullptr;
            cfg.ExtraAssocIesLength = 0;
            const ULONG n = e.ExtraIes.pElements != nullptr ? e.ExtraIes.ElementCount : 0;
            if (n != 0) {
                PVOID block = nullptr;
                const NTSTATUS s = PlatformAllocateMemory(adapter, &block, n, TAG_ZV43);
                if (s != STATUS_SUCCESS || block == nullptr) {
                    result = s != STATUS_SUCCESS ? s : STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    std::memcpy(block, e.ExtraIes.pElements, n);
                    cfg.ExtraAssocIes = static_cast<PUCHAR>(block);
                    cfg.ExtraAssocIesLength = n;
                }
            }
        }
        // The elements below go into the port's single set for the BSS being joined, so other
        // candidates must not overwrite them.
        if (!MacAddrEqual(e.Bssid, target)) {
            continue;
        }
        const WDI_FT_PARAMETERS& initial = e.FtInitial;
        if ((e.Presence & WDI_CONNECT_BSS_PRESENT_FT_INITIAL) != 0 && (initial.Presence & WDI_FT_PRESENT_MDE) != 0) {
            TakeElement(conn.MobilityDomainIe, FT_ELEMENT_MAX, &conn.MobilityDomainIeLen, initial.Mde, "MDE");
        }
        const WDI_FT_PARAMETERS& reassoc = e.FtReassoc;
        // The reassociation set is taken only when it has both the MDE and the FTE. It comes after
        // the initial set, so its MDE replaces the one stored just above when an entry carries
        // both.
        if ((e.Presence & WDI_CONNECT_BSS_PRESENT_FT_REASSOC) != 0 && (reassoc.Presence & WDI_FT_PRESENT_MDE) != 0 &&
            (reassoc.Presence & WDI_FT_PRESENT_FTE) != 0) {
            TakeElement(conn.MobilityDomainIe, FT_ELEMENT_MAX, &conn.MobilityDomainIeLen, reassoc.Mde, "MDE");
            TakeElement(conn.FtIe, FT_ELEMENT_MAX, &conn.FtIeLen, reassoc.Fte, "FTE");
            std::memcpy(conn.PmkR0Name, reassoc.PmkR0Name, sizeof(conn.PmkR0Name));
        }
    }
    return result;
}

// Turns the OS's hint into a power level and passes that to the power-management request, whose
// status is returned. Hint 2 additionally switches the adapter to low latency.
NTSTATUS WdiPropertySetConnectionQuality(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_CONNECTION_QUALITY_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    if ((p->Presence & WDI_CONNECTION_QUALITY_PRESENT_LOW_LATENCY) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "low-latency parameters of %u bytes",
                 static_cast<unsigned>(p->LowLatencyLength));
    }
    // ForcePS in the registry block overrides the OS: the hint is then treated as 1 whatever was
    // sent.
    const ULONG hint = adapter->RegistryBlock.ForcePS != 0 ? 1u : p->ConnectionQuality;
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    ULONG level = 0;
    // Hint 1 gives level 8 and sets the power-save hint; 2 to 4 keep level 0 and clear it. Any
    // other value leaves the stored hint alone, is traced below and still sends level 0.
    if (hint == 1) {
        sta.PowerSaveHint = 1;
        level = 8;
    } else if (hint >= 2 && hint <= 4) {
        sta.PowerSaveHint = 0;
    }
    if (hint == 2) {
        if (port->PortType == HELPER || port->PortType == EXTAP) {
            return NDIS_STATUS_INVALID_OID;
        }
        // One time stamp is read and shared, so the WFD_DEVICE ports and the adapter carry exactly
        // the same low-latency time.
        const ULONG64 now = SystemTimeStamp();
        for (PMP_PORT other : adapter->PortList) {
            if (other != nullptr && other->PortType == WFD_DEVICE) {
                other->ConnectConfig.LowLatencyTime = now;
            }
        }
        sta.LowLatencyTime = now;
        port->LowLatency = 1;
        (void)QZCmdUpdateMiracastMode(adapter, 1);
        // The OS's low-latency wish ends a group owner's client-join period: the station gets its
        // share of the radio back at once.
        if (port->PortType == WFD_GO && port->GoMcastConActive != 0) {
            port->GoMcastConActive = 0;
            // With HotspotMCCTputOptimization set, only the flag is cleared and the stay time is
            // not recomputed here.
            if (adapter->RegistryBlock.HotspotMCCTputOptimization == 0) {
                MultiChannelUpdateMCCStayTime(adapter);
            }
        }
    } else if (hint < 1 || hint > 4) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "connection-quality hint %u", static_cast<unsigned>(hint));
    }
    ULONG needed = 0;
    return NdisWdiSetOidDot11PowerMgmtRequest(adapter, port, &level, sizeof(level), &needed);
}

// Delivers the OS's answer to the second FT authentication step. The elements are stored, then the
// waiting connection machine is woken with a confirm. A bad set of elements travels in that
// confirm, while the property itself still succeeds.
NTSTATUS WdiPropertySetFastBssTransitionParameters(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_FAST_BSS_TRANSITION_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    // A roam that uses fast transition: the roam task's roam request, and the FT-enabled byte that the
    // pairwise key of the initial mobility-domain association set.
    const bool ft = port->ConnectConfig.RoamRequest != 0 && conn.FtEnabled != 0;
    const bool ftAuth = conn.FtSecondAuth != 0;
    const bool waiting = port->Mlme.AuthMachine.CurrState == AUTH_STATE_WAIT_SEQ2;
    // All three conditions must hold: a roam using FT, its second authentication under way, and
    // the machine waiting for sequence 2. Otherwise nothing is touched, the timer included, so a
    // late or stray request cannot disturb another authentication.
    if (!ft || !ftAuth || !waiting) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "FT parameters refused: FT %u, FT auth %u, waiting %u", ft ? 1u : 0u,
                 ftAuth ? 1u : 0u, waiting ? 1u : 0u);
        return STATUS_NOT_SUPPORTED;
    }
    UCHAR cancelled = FALSE;
    // The OS has answered, so the timeout is cancelled before the state changes; if it ran on, it
    // could fire into an attempt that has already been confirmed.
    PlatformCancelTimer(&port->Mlme.AuthTimeoutTimer, &cancelled);
    USHORT answer = 0;
    UCHAR valid = 0;
    // A non-zero status from the OS skips the elements, leaves the stored ones as they were and
    // keeps valid at 0. With status 0 each area is rewritten, and a missing element empties its
    // area.
    if (p->Status == 0) {
        const WDI_BYTE_ARRAY none{};
        TakeElement(conn.FtParamRsnIe, FT_RSN_ELEMENT_MAX, &conn.FtParamRsnIeLen,
                    (p->Presence & WDI_FT_PARAMS_PRESENT_RSNIE) != 0 ? p->RsnIe : none, "FT RSN element");
        TakeElement(conn.FtParamMde, FT_ELEMENT_MAX, &conn.FtParamMdeLen,
                    (p->Presence & WDI_FT_PARAMS_PRESENT_MDE) != 0 ? p->Mde : none, "FT MDE");
        TakeElement(conn.FtParamFte, FT_ELEMENT_MAX, &conn.FtParamFteLen,
                    (p->Presence & WDI_FT_PARAMS_PRESENT_FTE) != 0 ? p->Fte : none, "FT FTE");
        const ULONG all = WDI_FT_PARAMS_PRESENT_RSNIE | WDI_FT_PARAMS_PRESENT_MDE | WDI_FT_PARAMS_PRESENT_FTE;
        // The lengths are tested as well as the presence bits, because TakeElement leaves 0 for an
        // oversized element. An RSN element and MDE that fit, with an FTE above FT_ELEMENT_MAX,
        // therefore give valid 0.
        valid = (p->Presence & all) == all && conn.FtParamRsnIeLen != 0 && conn.FtParamMdeLen != 0 &&
                        conn.FtParamFteLen != 0
                    ? 1
                    : 0;
    }
    if (valid == 0) {
        answer = MLME_STATUS_INVALID;
    }
    conn.FtParams = valid;
    port->Mlme.Cntl.FtParams = valid;
    (void)WriteSystemEventLog(adapter, kLogSetFt, 0, &valid, 1);
    // The machine goes idle before the confirm is sent, as it does in the SAE paths.
    port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
    MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, answer);
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertySetNeighborReportEntries(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_NEIGHBOR_REPORT_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // The entries are only traced; no neighbour is stored, and an empty or null list succeeds as
    // well.
    for (ULONG i = 0; i < p->ElementCount && p->pElements != nullptr; ++i) {
        const WDI_NEIGHBOR_REPORT_ENTRY& e = p->pElements[i];
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI,
                 "neighbour %02X:%02X:%02X:%02X:%02X:%02X info 0x%08X class %u channel %u PHY %u", e.Bssid[0],
                 e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5], static_cast<unsigned>(e.BssidInfo),
                 e.OperatingClass, e.ChannelNumber, e.PhyType);
    }
    return STATUS_SUCCESS;
}

// Rebuilds the port's SAE parameter record from the request, posts a commit or confirm to the SAE
// machine if one was asked for, and then acts on the status the OS gave.
NTSTATUS WdiPropertySetSAEParams(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_SAE_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    SAE_PARAMS& sae = port->Mlme.Sae.Params;
    // Token and rejected-groups bits from an earlier commit are cleared, because below they are
    // only ever set. The old buffers are released next, since CopySaeBuffer expects them empty.
    sae.CommitOptions &= ~(SAE_COMMIT_OPTION_TOKEN | SAE_COMMIT_OPTION_REJECTED_GROUPS);
    MlmeSAEFreeParams(port);
    std::memcpy(sae.PeerBssid, p->Bssid, 6);
    sae.RequestType = p->RequestType;
    const bool statusGiven = (p->Presence & WDI_SAE_PRESENT_STATUS) != 0;
    if (statusGiven) {
        sae.Status = p->Status;
        sae.Presence |= SAE_PARAMS_PRESENT_STATUS;
    }
    if (p->RequestType == SAE_REQUEST_COMMIT || p->RequestType == SAE_REQUEST_COMMIT_H2E) {
        WriteOnce(port->Mlme.CntlMachine.CurrState, CNTL_WAIT_AUTH);
        // Records which kind of commit the OS computed: 1 for the hash-to-element request, 0 for
        // the plain one.
        port->Ind.SaeH2e = p->RequestType == SAE_REQUEST_COMMIT_H2E ? 1 : 0;
        const WDI_SAE_COMMIT_REQUEST& c = p->Commit;
        CopySaeBuffer(adapter, &sae.Scalar, c.Scalar);
        CopySaeBuffer(adapter, &sae.Element, c.Element);
        if ((c.Presence & WDI_SAE_COMMIT_PRESENT_TOKEN) != 0) {
            CopySaeBuffer(adapter, &sae.AntiCloggingToken, c.AntiCloggingToken);
            sae.CommitOptions |= SAE_COMMIT_OPTION_TOKEN;
        }
        if ((c.Presence & WDI_SAE_COMMIT_PRESENT_REJECTED_GROUPS) != 0) {
            CopySaeBuffer(adapter, &sae.RejectedGroups, c.RejectedGroups);
            sae.CommitOptions |= SAE_COMMIT_OPTION_REJECTED_GROUPS;
        }
        sae.FiniteCyclicGroup = c.FiniteCyclicGroup;
        PostSae(adapter, port, kMsgSaeSendCommit);
    } else if (p->RequestType == SAE_REQUEST_CONFIRM) {
        CopySaeBuffer(adapter, &sae.Confirm, p->Confirm.Confirm);
        sae.SendConfirm = p->Confirm.SendConfirm;
        PostSae(adapter, port, kMsgSaeSendConfirm);
    }
    UCHAR& failures = port->Mlme.Cntl.SaeCommitCount;
    // Status 0 or the hash-to-element status counts as success: both machines are reset, the
    // counter starts over and the confirm carries 0. A status counts only when its presence bit
    // was set.
    if (statusGiven && (p->Status == 0 || p->Status == DOT11_STATUS_SAE_HASH_TO_ELEMENT)) {
        port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
        port->Mlme.SaeMachine.CurrState = 0;
        failures = 0;
        MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, 0);
    } else if ((statusGiven && p->Status == kSaeStatusFailure) || p->RequestType == SAE_REQUEST_FAILURE) {
        ++failures;
        if (failures != 0) {
            port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
            port->Mlme.SaeMachine.CurrState = 0;
            MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, kStatusSaeFailed);
        } else {
            MlmeSAEResendReset(adapter, port);
            port->Mlme.SaeMachine.CurrState = 0;
            (void)WdiGeneratorEventIndicateSAE(adapter, port, nullptr, 0, sae.PeerBssid,
                                               WDI_SAE_INDICATION_TYPE_COMMIT_REQUEST_PARAMS_NEEDED);
        }
    }
    return STATUS_SUCCESS;
}
