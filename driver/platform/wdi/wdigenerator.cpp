// WDI indication generators.
#include "platform/wdi/wdigenerator.h"

#include "platform/wdi/ndiswdi.h"

#include <cstring>

#include "Common/decoders.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "platform/ndis6/n6platformindicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

// The encoded TLVs of one indication ("ZV41").
#define TAG_WDI_TLV_BUFFER QZL_TAG('4', '1')
// Parameter blocks of the generators ("ZV40").
#define TAG_WDI_PARAMETERS TAG_ZV40

// The allocation and both frees in the NLO generator pass this same size, so the three uses must
// change together.
#define NLO_PARAMETER_BLOCK_SIZE 144u
// Bit of the registry value SwDbg that turns on the hex dumps of DumpIfAsked.
#define SW_DBG_DUMP_FRAMES 0x1u

namespace {

// Writes TLVs {u16 type, u16 length, value} into a buffer; without a buffer it only counts. A value
// that does not fit a 16-bit length, or that the buffer cannot take, fails the whole encoding.
struct TlvWriter {
    // Null during the measuring pass, when PutParts advances Used without storing anything.
    PUCHAR Buffer;
    // Capacity of Buffer in bytes; not looked at while measuring.
    ULONG Size;
    // Bytes counted so far. In the writing pass it is also the offset of the next TLV.
    ULONG Used;
    // Stays set once set: later puts return at once, so a fill can write its whole list and leave
    // the check to Generate.
    bool Failed;
};

// The other Put helpers end here, so the length and room checks exist in one place. The value is a
// followed directly by b, under one header. An empty value still writes a bare header, so callers
// that want no TLV at all must test for that themselves.
void PutParts(TlvWriter& w, USHORT type, const void* a, ULONG aLength, const void* b = nullptr, ULONG bLength = 0)
{
    if (w.Failed) {
        return;
    }
    // A null part counts as empty whatever length came with it, so the copy below cannot read
    // through null.
    if (a == nullptr) {
        aLength = 0;
    }
    if (b == nullptr) {
        bLength = 0;
    }
    // Compared by subtraction so that the sum cannot wrap. With aLength 0xFFF0, a bLength of 0xF
    // still fits (0xFFFF in all) and 0x10 fails.
    if (aLength > 0xFFFFu || bLength > 0xFFFFu - aLength) {
        w.Failed = true;
        return;
    }
    const ULONG total = WDI_TLV_HEADER_SIZE + aLength + bLength;
    // Keeps the running count from wrapping past 32 bits, which would make Generate allocate too
    // small a buffer.
    if (w.Used > 0xFFFFFFFFu - total) {
        w.Failed = true;
        return;
    }
    if (w.Buffer != nullptr) {
        // Size is compared with Used first because the subtraction after it would wrap if Used
        // were the larger.
        if (w.Size < w.Used || w.Size - w.Used < total) {
            w.Failed = true;
            return;
        }
        PUCHAR p = w.Buffer + w.Used;
        const ULONG valueLength = aLength + bLength;
        // Type and length go out low byte first, byte by byte, since a TLV can start at an odd
        // offset. A length of 0x0123 is stored as 23 01.
        p[0] = static_cast<UCHAR>(type);
        p[1] = static_cast<UCHAR>(type >> 8);
        p[2] = static_cast<UCHAR>(valueLength);
        p[3] = static_cast<UCHAR>(valueLength >> 8);
        // The copy is skipped for an empty part because its pointer may be null, which memcpy does
        // not allow even for zero bytes.
        if (aLength != 0) {
            std::memcpy(p + WDI_TLV_HEADER_SIZE, a, aLength);
        }
        if (bLength != 0) {
            std::memcpy(p + WDI_TLV_HEADER_SIZE + aLength, b, bLength);
        }
    }
    // Reached in both passes with the same total, which is what makes the measured size equal the
    // written one.
    w.Used += total;
}

// Packs the values into one TLV, not one TLV per value. N comes from the braced list at the call,
// so the number of values written there fixes the length: {channel, band} gives 8 bytes. The bytes
// keep the processor's own order.
template <size_t N>
void PutU32s(TlvWriter& w, USHORT type, const ULONG (&values)[N])
{
    UCHAR bytes[4 * N];
    for (size_t i = 0; i < N; ++i) {
        std::memcpy(bytes + 4 * i, &values[i], 4);
    }
    PutParts(w, type, bytes, sizeof(bytes));
}

// An address followed by u32 values.
template <size_t N>
void PutAddressU32s(TlvWriter& w, USHORT type, const UCHAR* address, const ULONG (&values)[N])
{
    // Zero-filled so that a null address goes out as six zero bytes and the values keep their
    // offsets. With two values the record is 6 + 8 = 14 bytes.
    UCHAR bytes[6 + 4 * N] = {};
    if (address != nullptr) {
        std::memcpy(bytes, address, 6);
    }
    // The values start at offset 6, which is not a multiple of four, hence the copy instead of a
    // ULONG store.
    for (size_t i = 0; i < N; ++i) {
        std::memcpy(bytes + 6 + 4 * i, &values[i], 4);
    }
    PutParts(w, type, bytes, sizeof(bytes));
}

// A stored management frame's body (behind its 24-byte MAC header); a frame of 24 bytes or less has
// none and writes nothing.
// An SAE commit body: algorithm, sequence, status, then the u16 group.
constexpr ULONG kSaeCommitGroupEnd = 8;
constexpr USHORT kSaeStatusTokenRequired = 76;

// The prime length of an SAE elliptic-curve group (the scalar's size; the element is two of them);
// 0 for a group this walk does not know.
ULONG SaePrimeLength(USHORT group)
{
    // Sizes are in bytes, the prime's bit length rounded up: group 21 uses a 521-bit prime, and
    // (521 + 7) / 8 = 66.
    switch (group) {
    case 19: return 32;
    case 20: return 48;
    case 21: return 66;
    // The SAE generator takes 0 as "position of the elements unknown" and then searches nothing.
    default: return 0;
    }
}

// Leaves the TLV out altogether when there is no body, where PutParts would write an empty one. A
// stored frame of 100 bytes gives a 76-byte value.
void PutFrameBody(TlvWriter& w, USHORT type, const UCHAR* frame, ULONG length)
{
    if (frame == nullptr || length <= WDI_MGMT_HEADER_SIZE) {
        return;
    }
    PutParts(w, type, frame + WDI_MGMT_HEADER_SIZE, length - WDI_MGMT_HEADER_SIZE);
}

// Encodes the TLVs `fill` writes into a buffer of their exact size; the buffer is null for no TLVs.
template <typename Fill>
NTSTATUS Generate(PMP_ADAPTER adapter, Fill&& fill, PUCHAR* out, PULONG outLength)
{
    *out = nullptr;
    *outLength = 0;
    // First of two runs of fill: this one has no buffer and finds the size. Since fill runs twice,
    // it must write the same TLVs both times and must not change state, such as adding to a
    // counter.
    TlvWriter measure{nullptr, 0, 0, false};
    fill(measure);
    if (measure.Failed) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // No TLVs is a success with a null buffer and length 0, so callers must not take a null buffer
    // for an error.
    if (measure.Used == 0) {
        return STATUS_SUCCESS;
    }
    PUCHAR buffer = nullptr;
    NTSTATUS status =
        PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&buffer), measure.Used, TAG_WDI_TLV_BUFFER);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The second run writes into a buffer of exactly the measured size, so a fill that now
    // produces more fails inside PutParts and cannot overrun.
    TlvWriter w{buffer, measure.Used, 0, false};
    fill(w);
    // Catches data that changed between the runs. Growth sets Failed and shrinkage leaves Used
    // below the measured size; either way the half-trusted encoding is freed and not returned.
    if (w.Failed || w.Used != measure.Used) {
        PlatformFreeMemory(buffer, measure.Used);
        return NDIS_STATUS_INVALID_DATA;
    }
    *out = buffer;
    *outLength = w.Used;
    // The buffer now belongs to the caller, who frees it with the length returned here, which is
    // also the size it was allocated with.
    return STATUS_SUCCESS;
}

// How a generator sends what it encoded.
enum class OnFailure { Drop, SendBare };

// Generates and sends one indication; a failed encoding drops it or sends the bare header, whose
// status then says that the indication could not be built. 0 when the OS got it whole.
template <typename Fill>
NTSTATUS GenerateAndSend(PMP_ADAPTER adapter, PCSTR name, const WDI_MESSAGE_HEADER* header, USHORT portId,
                         ULONG code, NTSTATUS status, ULONG mode, OnFailure onFailure, Fill&& fill)
{
    // Stay null and 0 when generation fails or writes no TLVs, so the send below then carries just
    // the header.
    PUCHAR buffer = nullptr;
    ULONG length = 0;
    // fill is handed on as an lvalue, because Generate calls it twice.
    NTSTATUS generated = Generate(adapter, fill, &buffer, &length);
    if (!NT_SUCCESS(generated)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "%s: generating indication 0x%08X failed 0x%08X", name,
                 static_cast<unsigned>(code), static_cast<unsigned>(generated));
        // Drop is for indications that mean nothing without their TLVs. SendBare still sends, so
        // that the OS learns of the event or sees its task end.
        if (onFailure == OnFailure::Drop) {
            return generated;
        }
        // A failure status from the caller is kept; the generation error replaces only a success,
        // which would otherwise claim that the TLVs are there.
        if (NT_SUCCESS(status)) {
            status = generated;
        }
    }
    NTSTATUS sent = WdiEventSendStatusIndicationEx(adapter, header, portId, code, status, buffer, length, mode);
    // Freed as soon as the send returns, so the sender must be finished with the buffer by then.
    if (buffer != nullptr) {
        PlatformFreeMemory(buffer, length);
    }
    // A failed generation is reported even if the bare header was sent, so 0 means that header and
    // TLVs both went out.
    return NT_SUCCESS(generated) ? sent : generated;
}

// Indications without a port go out with port id 0, so generators that tolerate a null port need
// no branch of their own.
USHORT PortIdOf(PMP_PORT port)
{
    return port != nullptr ? static_cast<USHORT>(port->PortNumber) : 0;
}

// Callers copy the result into a local before sending. Both runs of the fill then encode the same
// value even if the adapter's field changes in between.
ULONG DeviceContext(PMP_ADAPTER adapter)
{
    return adapter->Ind.ScanDeviceContext;
}

// Costs one test when the dump bit is clear. A null frame prints nothing, not even its label.
void DumpIfAsked(PMP_ADAPTER adapter, PCSTR label, const UCHAR* data, ULONG length)
{
    if ((adapter->RegistryBlock.SwDbg & SW_DBG_DUMP_FRAMES) == 0 || data == nullptr) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_WDI, "%s: %u bytes", label, static_cast<unsigned>(length));
    for (ULONG i = 0; i < length; i += 16) {
        // Three characters per byte (two digits and a space) for 16 bytes, plus the terminator.
        char line[16 * 3 + 1];
        ULONG n = 0;
        // Stops at the end of the data as well as after 16 bytes: 20 bytes print one full line and
        // one of four bytes.
        for (ULONG j = i; j < length && j < i + 16; ++j) {
            static const char kHex[] = "0123456789ABCDEF";
            line[n++] = kHex[data[j] >> 4];
            line[n++] = kHex[data[j] & 0xF];
            line[n++] = ' ';
        }
        line[n] = '\0';
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_WDI, "%04X: %s", static_cast<unsigned>(i), line);
    }
}

// The same test as in PutFrameBody, so a frame that passes here is certain to produce its TLV.
bool HasBody(const UCHAR* frame, ULONG length)
{
    return frame != nullptr && length > WDI_MGMT_HEADER_SIZE;
}

}  // namespace

// Returns string literals, which the caller must not free. An unlisted type yields a placeholder
// and not null, so the result can go straight into a trace format.
PCSTR WdiGeneratorSaeIndicationTypeName(ULONG type)
{
    switch (type) {
    case WDI_SAE_INDICATION_TYPE_COMMIT_REQUEST_PARAMS_NEEDED:
        return "WDI_SAE_INDICATION_TYPE_COMMIT_REQUEST_PARAMS_NEEDED";
    case WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE:
        return "WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE";
    case WDI_SAE_INDICATION_TYPE_CONFIRM_RESPONSE:
        return "WDI_SAE_INDICATION_TYPE_CONFIRM_RESPONSE";
    case WDI_SAE_INDICATION_TYPE_ERROR:
        return "WDI_SAE_INDICATION_TYPE_ERROR";
    case WDI_SAE_INDICATION_TYPE_CONFIRM_REQUEST_RESEND_REQUEST:
        return "WDI_SAE_INDICATION_TYPE_CONFIRM_REQUEST_RESEND_REQUEST";
    default:
        return "***UNKNOWN TYPE***";
    }
}

// ================================================================================================
// BSS entries
// ================================================================================================
void WdiGeneratorBssEntry(PMP_ADAPTER adapter, PMP_PORT port, const WDI_BSS_ENTRY_SOURCE* entry)
{
    if (adapter == nullptr || entry == nullptr) {
        return;
    }
    // Presence is decided once, here. The dumps and both runs of the fill use the same two
    // answers.
    const bool probe = HasBody(entry->ProbeResponse, entry->ProbeResponseLength);
    const bool beacon = HasBody(entry->Beacon, entry->BeaconLength);
    // Comes before the Indicated mark is touched, so an entry that was skipped for want of a frame
    // is not marked as shown to the OS.
    if (!probe && !beacon) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "BSS entry without a frame: not indicated");
        return;
    }
    // The old mark is read before it is set, because it goes out as the last byte of the age
    // record: 0 the first time an entry is indicated, 1 while the mark stays set. An entry without
    // a mark reports 0.
    const UCHAR cached = entry->Indicated != nullptr ? *entry->Indicated : 0;
    if (entry->Indicated != nullptr) {
        *entry->Indicated = 1;
    }
    const ULONG context = DeviceContext(adapter);
    if (probe) {
        DumpIfAsked(adapter, "ProbeResponse Packet", entry->ProbeResponse, entry->ProbeResponseLength);
    }
    if (beacon) {
        DumpIfAsked(adapter, "Beacon Packet", entry->Beacon, entry->BeaconLength);
    }
    DumpIfAsked(adapter, "DeviceSpecificContext", reinterpret_cast<const UCHAR*>(&context), sizeof(context));
    GenerateAndSend(adapter, "WdiGeneratorBssEntry", nullptr, PortIdOf(port), WDI_INDICATION_BSS_ENTRY_LIST,
                    STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED, OnFailure::Drop, [&](TlvWriter& w) {
                        PutParts(w, WDI_TLV_BSSID, entry->Bssid, 6);
                        if (probe) {
                            PutFrameBody(w, WDI_TLV_PROBE_RESPONSE_FRAME, entry->ProbeResponse,
                                         entry->ProbeResponseLength);
                        }
                        // Probe response and beacon can both go in one entry, unlike in the Wi-Fi
                        // Direct generator, which picks one of them.
                        if (beacon) {
                            PutFrameBody(w, WDI_TLV_BEACON_FRAME, entry->Beacon, entry->BeaconLength);
                        }
                        // The signed RSSI is widened to 32 bits, so -60 is sent as 0xFFFFFFC4. The
                        // quality beside it is derived from the same reading.
                        PutU32s(w, WDI_TLV_SIGNAL_INFO,
                                {static_cast<ULONG>(entry->Rssi),
                                 MlmeInfoGetLinkQuality(adapter, static_cast<CHAR>(entry->Rssi))});
                        PutU32s(w, WDI_TLV_CHANNEL_INFO, {entry->Channel, NdisWdiGetWdiBandIdFromBand(adapter, entry->Band)});
                        PutParts(w, WDI_TLV_DEVICE_CONTEXT, &context, sizeof(context));
                        // Nine packed bytes: the 64-bit host time stamp, then the cached flag. A
                        // struct would be padded, so the record is put together by hand.
                        UCHAR age[9];
                        std::memcpy(age, &entry->HostTimeStamp, 8);
                        age[8] = cached;
                        PutParts(w, WDI_TLV_BSS_ENTRY_AGE_INFO, age, sizeof(age));
                    });
}

// Counterpart of WdiGeneratorBssEntry for the Wi-Fi Direct discovery table. It sends the same
// indication, but its stored bodies have no MAC header, so they go through PutParts; PutFrameBody
// would cut off their first 24 bytes.
void WdiGeneratorP2pBssEntry(PMP_ADAPTER adapter, PMP_PORT port, const P2P_DISCO_ENTRY* discoveryEntry)
{
    if (adapter == nullptr || discoveryEntry == nullptr) {
        return;
    }
    const P2P_DISCO_ENTRY& e = *discoveryEntry;
    // The stored bodies follow the MAC header already; their lengths never exceed their room.
    const USHORT probeLength = e.ProbeRspIesLen <= sizeof(e.ProbeRspIes) ? e.ProbeRspIesLen : sizeof(e.ProbeRspIes);
    const USHORT beaconLength = e.BeaconIesLen <= sizeof(e.BeaconIes) ? e.BeaconIesLen : sizeof(e.BeaconIes);
    // A probe response wins over a beacon; the beacon is used only when no probe response is
    // stored.
    const bool probe = probeLength != 0;
    if (!probe && beaconLength == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "Wi-Fi Direct device without a frame: not indicated");
        return;
    }
    const LONG rssi = e.ScanValue;
    const ULONG channel = e.ChannelHeard;
    // The band is inferred from the channel number and sent as it is: channel 11 gives 1, channel
    // 36 gives 2.
    const ULONG band = channel < 15 ? 1 : 2;
    const ULONG context = DeviceContext(adapter);
    UCHAR age[9];
    // The time must belong to the frame that is sent, so it follows the same choice between probe
    // response and beacon.
    const ULONG64 stamp = probe ? e.ProbeRspTime : e.BeaconTime;
    std::memcpy(age, &stamp, 8);
    // Constant here, since a discovery entry has no Indicated mark to read.
    age[8] = 1;
    GenerateAndSend(adapter, "WdiGeneratorP2pBssEntry", nullptr, PortIdOf(port), WDI_INDICATION_BSS_ENTRY_LIST,
                    STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED, OnFailure::Drop, [&](TlvWriter& w) {
                        PutParts(w, WDI_TLV_BSSID, e.DeviceAddress, 6);
                        if (probe) {
                            PutParts(w, WDI_TLV_PROBE_RESPONSE_FRAME, e.ProbeRspIes, probeLength);
                        } else {
                            PutParts(w, WDI_TLV_BEACON_FRAME, e.BeaconIes, beaconLength);
                        }
                        PutU32s(w, WDI_TLV_SIGNAL_INFO,
                                {static_cast<ULONG>(rssi), MlmeInfoGetLinkQuality(adapter, static_cast<CHAR>(rssi))});
                        PutU32s(w, WDI_TLV_CHANNEL_INFO, {channel, band});
                        PutParts(w, WDI_TLV_DEVICE_CONTEXT, &context, sizeof(context));
                        PutParts(w, WDI_TLV_BSS_ENTRY_AGE_INFO, age, sizeof(age));
                    });
}

// ================================================================================================
// association
// ================================================================================================
NTSTATUS WdiGeneratorAssociationCompletion(PMP_ADAPTER adapter, PMP_PORT port, const void* record,
                                           ULONG recordLength, const WDI_ASSOCIATION_RESULT* result)
{
    if (adapter == nullptr || port == nullptr || result == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The address in this entry goes out as the BSSID of the result. Without the entry nothing is
    // sent and the caller gets a failure.
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
    if (own == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "association result of port %u: no own station entry",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_UNSUCCESSFUL;
    }
    // The frames the record points at: the request and response bodies as they are, the beacon
    // behind its MAC header.
    const UCHAR* base = static_cast<const UCHAR*>(record);
    // A size left at 0 means that the frame is omitted. This covers a null record, one too short
    // for its own header, and a frame that fails the check below.
    ULONG offsets[3] = {};
    ULONG sizes[3] = {};
    if (base != nullptr && recordLength >= sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS)) {
        DOT11_ASSOCIATION_COMPLETION_PARAMETERS r;
        // Copied out because the record arrives as plain bytes with no promise of alignment.
        std::memcpy(&r, base, sizeof(r));
        const ULONG o[3] = {r.uAssocReqOffset, r.uAssocRespOffset, r.uBeaconOffset};
        const ULONG z[3] = {r.uAssocReqSize, r.uAssocRespSize, r.uBeaconSize};
        for (int i = 0; i < 3; ++i) {
            // Checks offset and size by subtraction, so that large values cannot wrap around. In a
            // 500-byte record, offset 480 with size 30 fails because just 20 bytes remain. One bad
            // frame is left out and the others still go.
            if (z[i] != 0 && o[i] <= recordLength && z[i] <= recordLength - o[i]) {
                offsets[i] = o[i];
                sizes[i] = z[i];
            } else if (z[i] != 0) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "association record frame %d outside the record", i);
            }
        }
    }
    const ULONG context = DeviceContext(adapter);
    // The header says only success or failure; the exact association status travels in the result
    // TLV.
    const NTSTATUS status = result->AssociationStatus != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    // Goes out on the control block's copy of the command header, although its mode is
    // unsolicited.
    return GenerateAndSend(adapter, "WdiGeneratorAssociationCompletion", &adapter->Wdi.CntlBlock.HeaderCopy,
                           PortIdOf(port), WDI_INDICATION_ASSOCIATION_RESULT, status, WDI_INDICATION_MODE_UNSOLICITED,
                           OnFailure::Drop, [&](TlvWriter& w) {
                               PutParts(w, WDI_TLV_BSSID, own->Addr, 6);
                               PutParts(w, WDI_TLV_ASSOCIATION_RESULT, result, sizeof(*result));
                               if (sizes[0] != 0) {
                                   PutParts(w, WDI_TLV_ASSOC_REQUEST_FRAME, base + offsets[0], sizes[0]);
                               }
                               if (sizes[1] != 0) {
                                   PutParts(w, WDI_TLV_ASSOC_RESPONSE_FRAME, base + offsets[1], sizes[1]);
                               }
                               if (sizes[2] != 0) {
                                   // Only the beacon is stored with a MAC header, so it alone
                                   // takes PutFrameBody. The request and response bodies would
                                   // lose their first 24 bytes there.
                                   PutFrameBody(w, WDI_TLV_BEACON_FRAME, base + offsets[2], sizes[2]);
                               }
                               PutParts(w, WDI_TLV_DEVICE_CONTEXT, &context, sizeof(context));
                           });
}

void WdiGeneratorApSendAssociationResponseComplete(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry,
                                                   const UCHAR* peer, UCHAR result, ULONG frameLength,
                                                   const UCHAR* frame)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr) {
        return;
    }
    // A group owner's current beacon goes along without its MAC header.
    const P2P_GO_TEMPLATE* beacon = port->PortType == WFD_GO && adapter->P2pBlock != nullptr
                                        ? &adapter->P2pBlock->BeaconTemplate
                                        : nullptr;
    // The length is capped at the template's size so that the fill cannot read past it. With no
    // beacon it is 0.
    const ULONG beaconLength =
        beacon != nullptr ? (beacon->Length <= P2P_GO_TEMPLATE_SIZE ? beacon->Length : P2P_GO_TEMPLATE_SIZE) : 0;
    const ULONG context = DeviceContext(adapter);
    // Layout: address at 0, result at 6 and again at 7, authentication mode at 8, cipher mode at
    // 12, 16 bytes in all.
    UCHAR summary[6 + 2 + 8] = {};
    std::memcpy(summary, peer, 6);
    summary[6] = result;
    summary[7] = result;
    // The station entry may be missing, for example null from the caller; both modes then go out
    // as 0.
    const ULONG auth = entry != nullptr ? entry->AuthMode : 0;
    const ULONG cipher = entry != nullptr ? entry->CipherMode : 0;
    std::memcpy(summary + 8, &auth, 4);
    std::memcpy(summary + 12, &cipher, 4);
    // A local copy, so the header cannot change under the send if the control block is rewritten
    // meanwhile.
    const WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    // This completes a task, so a failed encoding still sends the header, now with a failure
    // status; dropping it would leave the task without its completion.
    GenerateAndSend(adapter, "WdiGeneratorApSendAssociationResponseComplete", &header, PortIdOf(port),
                    WDI_INDICATION_SEND_AP_ASSOCIATION_RESPONSE_COMPLETE, STATUS_SUCCESS,
                    WDI_INDICATION_MODE_TASK_COMPLETION, OnFailure::SendBare, [&](TlvWriter& w) {
                        PutParts(w, WDI_TLV_AP_ASSOC_RESPONSE_RESULT, summary, sizeof(summary));
                        if (frame != nullptr && frameLength != 0) {
                            PutParts(w, WDI_TLV_ASSOC_RESPONSE_FRAME, frame, frameLength);
                        }
                        if (beacon != nullptr) {
                            PutFrameBody(w, WDI_TLV_BEACON_FRAME, beacon->Frame, beaconLength);
                        }
                        PutParts(w, WDI_TLV_DEVICE_CONTEXT, &context, sizeof(context));
                    });
}

NTSTATUS WdiGeneratorEventIndicateApAssociationRequest(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerRecord,
                                                       ULONG requestLength, const UCHAR* request, ULONG extraLength,
                                                       const UCHAR* extra)
{
    if (adapter == nullptr || peerRecord == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The result of the send is not passed on: the success returned below means only that the
    // arguments were usable.
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateApAssociationRequest", nullptr, PortIdOf(port),
                    WDI_INDICATION_AP_ASSOCIATION_REQUEST_RECEIVED, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::SendBare, [&](TlvWriter& w) {
                        // Seven bytes are read, so the caller's record must be at least that long.
                        PutParts(w, WDI_TLV_PEER_INFO, peerRecord, 7);
                        if (request != nullptr && requestLength != 0) {
                            PutParts(w, WDI_TLV_AP_ASSOC_REQUEST_FRAME, request, requestLength);
                        }
                        if (extra != nullptr && extraLength != 0) {
                            PutParts(w, WDI_TLV_AP_ASSOC_EXTRA, extra, extraLength);
                        }
                    });
    return STATUS_SUCCESS;
}

// The reason selects which stored BSSID is reported. The two extra words stay 0 except for the
// roam target.
NTSTATUS WdiGeneratorEventIndicateAssociationParametersRequest(PMP_ADAPTER adapter, PMP_PORT port, ULONG reason)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const UCHAR* bssid = nullptr;
    ULONG extra1 = 0;
    ULONG extra2 = 0;
    switch (reason) {
    case ASSOC_PARAMS_REASON_CURRENT_BSS:
        bssid = port->Bssid;
        break;
    case ASSOC_PARAMS_REASON_ROAM_TARGET:
        // The access point a peer disassociation left: its BSSID, kept in bytes 4-9 of the port's
        // association-parameters request record when the link went down.
        bssid = port->Mlme.Conn.AssocParamsRecord + 4;
        // Set before the send and whatever its result, so the port remembers that parameters were
        // asked for on this path. The other reasons leave it alone.
        port->Ind.ParamsRequested = 1;
        extra1 = 10;
        extra2 = 1;
        break;
    case ASSOC_PARAMS_REASON_PENDING_261:
    case ASSOC_PARAMS_REASON_PENDING_262:
        bssid = adapter->Ind.PendingBssid;
        break;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "association parameters request: reason %u not sent",
                 static_cast<unsigned>(reason));
        // An unknown reason ends here, before anything is sent or changed.
        return STATUS_INVALID_PARAMETER;
    }
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateAssociationParametersRequest", nullptr, PortIdOf(port),
                    WDI_INDICATION_ASSOCIATION_PARAMETERS_REQUEST, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::SendBare, [&](TlvWriter& w) {
                        // The BSSID pointer leads into live port or adapter memory, and the
                        // address is copied when the fill runs.
                        PutAddressU32s(w, WDI_TLV_ASSOC_PARAMS_BSSID, bssid, {extra1, extra2});
                        PutU32s(w, WDI_TLV_ASSOC_PARAMS_REQUEST,
                                {2u, port->Channel.PrimaryChannel, port->Ind.LastLinkQuality});
                    });
    return STATUS_SUCCESS;
}

// ================================================================================================
// connection events
// ================================================================================================
NTSTATUS WdiGeneratorEventIndicateDisassociation(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer,
                                                 ULONG wdiStatus)
{
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // On the disconnect task's header when that task is pending.
    const WDI_CNTL_BLOCK& block = adapter->Wdi.CntlBlock;
    // Without a pending disconnect task the header is null and the disassociation goes out as an
    // event of its own.
    const WDI_MESSAGE_HEADER* header =
        block.PendingMessageId == WDI_TASK_DISCONNECT ? &block.HeaderCopy : nullptr;
    // The result is returned, unlike in the request generators, because the caller reports whether
    // the OS was told. A bare header counts as a failure even when it was sent. A null peer goes
    // out as a zero address.
    return GenerateAndSend(adapter, "WdiGeneratorEventIndicateDisassociation", header, PortIdOf(port),
                           WDI_INDICATION_DISASSOCIATION, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                           OnFailure::SendBare,
                           [&](TlvWriter& w) { PutAddressU32s(w, WDI_TLV_DISASSOCIATION_PARAMS, peer, {wdiStatus}); });
}

void WdiGeneratorEventIndicateFtAssocParamsNeeded(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* target)
{
    // The target is required here: without an address to move to, the indication has nothing to
    // say.
    if (adapter == nullptr || port == nullptr || target == nullptr) {
        return;
    }
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateFtAssocParamsNeeded", nullptr, PortIdOf(port),
                    WDI_INDICATION_FT_ASSOC_PARAMS_NEEDED, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::Drop, [&](TlvWriter& w) {
                        PutParts(w, WDI_TLV_FT_TARGET, target, 6);
                        // The port's two fast-transition buffers the join filled: the mobility domain
                        // element, then the OS's fast-transition element of a roam.
                        const MLME_CNTL_PORT_BLOCK& ft = port->Mlme.Cntl;
                        // Both buffers use the same TLV type, so their order is what tells them
                        // apart and must stay. Either may be empty and is then left out.
                        if (ft.FtIeBuffer != nullptr && ft.FtIeLength != 0) {
                            PutParts(w, WDI_TLV_FT_ELEMENTS, ft.FtIeBuffer, ft.FtIeLength);
                        }
                        if (ft.FtSecondBuffer != nullptr && ft.FtSecondLength != 0) {
                            PutParts(w, WDI_TLV_FT_ELEMENTS, ft.FtSecondBuffer, ft.FtSecondLength);
                        }
                    });
}

void WdiGeneratorEventIndicateLinkStateChange(PMP_ADAPTER adapter, PMP_PORT port,
                                              const WDI_LINK_STATE_PARAMETERS* state,
                                              const WDI_LINK_QUALITY_ENTRY* quality)
{
    if (adapter == nullptr || state == nullptr) {
        return;
    }
    // Both records go into parameter blocks of their own; a block that cannot be had sends the state
    // alone (the caller's record when the state's own block is missing).
    PWDI_LINK_STATE_PARAMETERS stateCopy = nullptr;
    // The copies exist for the duration of the send and are released at the end of this function;
    // the caller keeps its own records.
    if (NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&stateCopy), sizeof(*stateCopy),
                                          TAG_WDI_PARAMETERS))) {
        std::memcpy(stateCopy, state, sizeof(*stateCopy));
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "link state: no parameter block, the state goes alone");
        // Reset because the choice of record and the frees below go by this pointer being null.
        stateCopy = nullptr;
    }
    const WDI_LINK_STATE_PARAMETERS* sent = stateCopy != nullptr ? stateCopy : state;
    PWDI_LINK_QUALITY_ENTRY list = nullptr;
    // The quality list is tried only after the state's block was obtained, so when memory is short
    // the state goes out alone.
    if (quality != nullptr && stateCopy != nullptr) {
        if (NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&list), sizeof(*list),
                                              TAG_WDI_PARAMETERS))) {
            std::memcpy(list, quality, sizeof(*list));
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "link state: no link-quality list");
        }
    }
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateLinkStateChange", nullptr, PortIdOf(port),
                    WDI_INDICATION_LINK_STATE_CHANGE, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::Drop, [&](TlvWriter& w) {
                        PutParts(w, WDI_TLV_LINK_STATE_PARAMS, sent, sizeof(*sent));
                        if (list != nullptr) {
                            PutParts(w, WDI_TLV_LINK_QUALITY_ENTRY, list, sizeof(*list));
                        }
                    });
    // Freed only after GenerateAndSend has returned, since its fill reads both blocks.
    if (list != nullptr) {
        PlatformFreeMemory(list, sizeof(*list));
    }
    if (stateCopy != nullptr) {
        PlatformFreeMemory(stateCopy, sizeof(*stateCopy));
    }
}

void WdiGeneratorEventIndicateTkipMicFailure(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG keyKind,
                                             ULONG keyIndex)
{
    // A null peer is let through and goes out as a zero address, followed by the key kind and key
    // index: 14 bytes in all.
    if (adapter == nullptr) {
        return;
    }
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateTkipMicFailure", nullptr, PortIdOf(port),
                    WDI_INDICATION_TKIP_MIC_FAILURE, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::Drop, [&](TlvWriter& w) {
                        PutAddressU32s(w, WDI_TLV_TKIP_MIC_FAILURE_INFO, peer, {keyKind, keyIndex});
                    });
}

void WdiGeneratorEventIndicateNLODiscovery(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length,
                                           LONG rssi)
{
    if (adapter == nullptr || frame == nullptr || length == 0) {
        return;
    }
    PUCHAR block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&block), NLO_PARAMETER_BLOCK_SIZE,
                                           TAG_WDI_PARAMETERS))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "NLO discovery: no parameter block");
        return;
    }
    // The first frame-control byte holds the type in bits 2-3 and the subtype in bits 4-7. 0x80 is
    // a beacon and 0x50 a probe response; 0x88 has type 2, a data frame, and is dropped below.
    const UCHAR type = static_cast<UCHAR>((frame[0] >> 2) & 0x3);
    const UCHAR subtype = static_cast<UCHAR>(frame[0] & 0xF0);
    // 0 stands for a frame that is neither beacon nor probe response.
    USHORT frameTlv = 0;
    if (type == 0 && subtype == 0x50) {
        frameTlv = WDI_TLV_PROBE_RESPONSE_FRAME;
    } else if (type == 0 && subtype == 0x80) {
        frameTlv = WDI_TLV_BEACON_FRAME;
    }
    // The third address needs the whole MAC header.
    if (frameTlv == 0 || length < WDI_MGMT_HEADER_SIZE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "NLO discovery: frame type %u subtype 0x%02X length %u dropped",
                 static_cast<unsigned>(type), static_cast<unsigned>(subtype), static_cast<unsigned>(length));
        PlatformFreeMemory(block, NLO_PARAMETER_BLOCK_SIZE);
        return;
    }
    const ULONG context = DeviceContext(adapter);
    // Where the radio is: the adapter's current channel and band, a pair the channel grants and joins
    // write together.
    const ULONG channel = ReadOnce(adapter->CurrentChannel);
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateNLODiscovery", nullptr, PortIdOf(port),
                    WDI_INDICATION_NLO_DISCOVERY, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED, OnFailure::Drop,
                    [&](TlvWriter& w) {
                        // The third address of the MAC header, which is the BSSID in beacons and
                        // probe responses.
                        PutParts(w, WDI_TLV_BSSID, frame + 16, 6);
                        PutFrameBody(w, frameTlv, frame, length);
                        PutParts(w, WDI_TLV_DEVICE_CONTEXT, &context, sizeof(context));
                        PutU32s(w, WDI_TLV_SIGNAL_INFO,
                                {static_cast<ULONG>(rssi), MlmeInfoGetLinkQuality(adapter, static_cast<CHAR>(rssi))});
                        PutU32s(w, WDI_TLV_CHANNEL_INFO,
                                {channel, NdisWdiGetWdiBandIdFromBand(adapter, ReadOnce(adapter->CurrentBand))});
                    });
    PlatformFreeMemory(block, NLO_PARAMETER_BLOCK_SIZE);
}

NTSTATUS WdiGeneratorEventIndicateRoamingNeeded(PMP_ADAPTER adapter, PMP_PORT port, ULONG reason)
{
    // The port may be null. The result of the send is handed back unchanged, so the caller can
    // tell an indication that reached the OS from one that did not.
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return GenerateAndSend(adapter, "WdiGeneratorEventIndicateRoamingNeeded", nullptr, PortIdOf(port),
                    WDI_INDICATION_ROAMING_NEEDED, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED, OnFailure::Drop,
                    [&](TlvWriter& w) { PutU32s(w, WDI_TLV_ROAMING_NEEDED_PARAMS, {reason}); });
}

NTSTATUS WdiGeneratorEventIndicateSAE(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLength,
                                      const UCHAR* peerRecord, ULONG type)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (frame != nullptr && frameLength < WDI_MGMT_HEADER_SIZE) {
        frame = nullptr;  // too short for its MAC header: treated as no frame
    }
    // Byte 10 is the second address, the sender of the frame. Without a frame the address comes
    // from the start of the peer record, which may itself be null; the BSSID TLV is then empty.
    const UCHAR* bssid = frame != nullptr ? frame + 10 : peerRecord;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "SAE indication %s", WdiGeneratorSaeIndicationTypeName(type));
    if (type == WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE && frame != nullptr && port->Ind.SaeH2e == 1) {
        // Hash-to-element: the length byte of the Anti-Clogging Token Container {255, length, 93}. The
        // elements start after the group in a token request (status 76), otherwise after the group,
        // scalar and element, whose sizes the group gives; they are walked whole, so neither a byte
        // of the scalar or element nor one past the frame is taken for the container.
        const UCHAR* body = frame + WDI_MGMT_HEADER_SIZE;
        const ULONG bodyLength = frameLength - WDI_MGMT_HEADER_SIZE;
        // Starting at the end of the body means that there is nothing to walk. It stays so for a
        // body shorter than 8 bytes and for an unknown group.
        ULONG from = bodyLength;
        if (bodyLength >= kSaeCommitGroupEnd) {
            // Fields are little-endian: status in bytes 4-5, group in bytes 6-7. The length check
            // above covers both.
            const USHORT status = static_cast<USHORT>(body[4] | (body[5] << 8));
            const ULONG prime = SaePrimeLength(static_cast<USHORT>(body[6] | (body[7] << 8)));
            if (status == kSaeStatusTokenRequired) {
                from = kSaeCommitGroupEnd;
            } else if (prime != 0) {
                // For group 19 this is 8 + 3 * 32 = 104, the first byte after the element.
                from = kSaeCommitGroupEnd + 3 * prime;  // scalar (one prime length), element (two)
            }
        }
        DOT11_IE_CURSOR cursor;
        // The cursor gets null and 0 when the start lies at or past the end, so a truncated commit
        // neither forms a pointer beyond the frame nor wraps the remaining length.
        Dot11IeCursorInit(&cursor, from < bodyLength ? body + from : nullptr, from < bodyLength ? bodyLength - from : 0);
        const UCHAR* element = nullptr;
        UCHAR length = 0;
        while (Dot11IeNext(&cursor, &element, &length)) {
            // The extension id is the first byte of the value, so the length must be at least 1
            // before element[2] may be read.
            if (element[0] == DOT11_IE_EXTENSION && length >= 1 && element[2] == DOT11_IE_EXT_ANTI_CLOGGING_TOKEN) {
                // The length byte counts the extension id as well as the token. The first
                // container ends the walk; when none is found the port keeps its earlier value.
                port->Ind.SaeH2eElementLength = element[1];
                break;
            }
        }
    }
    // Sent bare if the encoding fails, and the result is not returned: a success from here means
    // that the port and adapter were given, not that the OS received the TLVs.
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateSAE", nullptr, PortIdOf(port),
                    WDI_INDICATION_SAE_AUTH_PARAMS_NEEDED, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::SendBare, [&](TlvWriter& w) {
                        // A missing address still writes the TLV, with an empty value.
                        PutParts(w, WDI_TLV_BSSID, bssid, bssid != nullptr ? 6 : 0);
                        const ULONG flags = type == WDI_SAE_INDICATION_TYPE_ERROR ? WDI_SAE_ERROR_FLAG : 0;
                        PutU32s(w, WDI_TLV_SAE_INDICATION_TYPE, {type, flags});
                        // Only the two response types carry a frame, each under its own TLV type.
                        // Other types send the address and the type words, even if the caller
                        // passed a frame.
                        if (type == WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE && frame != nullptr) {
                            PutFrameBody(w, WDI_TLV_SAE_COMMIT_FRAME, frame, frameLength);
                        } else if (type == WDI_SAE_INDICATION_TYPE_CONFIRM_RESPONSE && frame != nullptr) {
                            PutFrameBody(w, WDI_TLV_SAE_CONFIRM_FRAME, frame, frameLength);
                        }
                    });
    return STATUS_SUCCESS;
}

void WdiGeneratorEventIndicateWakeReason(PMP_ADAPTER adapter, PMP_PORT port, const WDI_WAKE_REASON_PARAMETERS* wake)
{
    if (adapter == nullptr || wake == nullptr) {
        return;
    }
    GenerateAndSend(adapter, "WdiGeneratorEventIndicateWakeReason", nullptr, PortIdOf(port),
                    WDI_INDICATION_WAKE_REASON, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED, OnFailure::Drop,
                    [&](TlvWriter& w) {
                        PutU32s(w, WDI_TLV_WAKE_REASON,
                                {wake->Flags, wake->WakeReason, wake->PacketLength, wake->AdditionalValue});
                        // The packet needs the flag, the present mark and a pointer together. Its
                        // length is in the fixed words either way, so the OS can see a length
                        // without receiving the packet.
                        if ((wake->Flags & WAKE_REASON_FLAG_PACKET) != 0 && wake->PacketPresent != 0 &&
                            wake->Packet != nullptr) {
                            PutParts(w, WDI_TLV_WAKE_PACKET, wake->Packet, wake->PacketLength);
                        }
                    });
}

void WdiGeneratorEventP2PGroupOperatingChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr) {
        return;
    }
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "group operating channel: no port");
        return;
    }
    // A group owner reports the operating channel it keeps for the group; any other port reports
    // its primary channel.
    const UCHAR channel = port->PortType == WFD_GO ? port->P2pOpChannel : port->Channel.PrimaryChannel;
    const ULONG band = channel < 15 ? BAND_24G : BAND_5G;
    // Ten packed bytes: three country bytes, operating class, channel, the constant 1, then the
    // 32-bit band id at offset 6. The 4 in the third byte is also the last argument of the
    // operating-class lookup.
    UCHAR attribute[10] = {'X', 'X', 4};
    attribute[3] = P2pOpClassFromChannel(channel, band, 4);
    attribute[4] = channel;
    attribute[5] = 1;
    const ULONG bandId = NdisWdiGetWdiBandIdFromBand(adapter, port->Channel.Band);
    std::memcpy(attribute + 6, &bandId, 4);
    GenerateAndSend(adapter, "WdiGeneratorEventP2PGroupOperatingChannel", nullptr, PortIdOf(port),
                    WDI_INDICATION_P2P_GROUP_OPERATING_CHANNEL, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::SendBare,
                    [&](TlvWriter& w) { PutParts(w, WDI_TLV_P2P_GROUP_CHANNEL, attribute, sizeof(attribute)); });
}

// The records below are filled by fixed offsets into arrays of these sizes. A counter added on one
// side alone would overrun the array or leave bytes unset, so the build stops instead.
static_assert(WDI_TLV_MAC_STATISTICS_SIZE == 6 + DOT11_MAC_STAT_COUNTERS * sizeof(ULONG64), "MAC statistics record");
static_assert(WDI_TLV_PHY_STATISTICS_SIZE == 4 + DOT11_PHY_STAT_COUNTERS * sizeof(ULONG64), "PHY statistics record");

// Encodes only and sends nothing: the TLVs go back to the caller, who owns the buffer and must
// free it with the returned length. The outputs are cleared before the other arguments are
// checked, so a failure leaves null and 0.
NTSTATUS WdiGeneratorGetStatistics(PMP_ADAPTER adapter, PMP_PORT port, PVOID statistics, ULONG macEntryCount,
                                   ULONG phyEntryCount, PUCHAR* buffer, PULONG length)
{
    if (buffer == nullptr || length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    *length = 0;
    // At most two MAC records exist, unicast and multicast; the limit also bounds the index into
    // the port's MAC counters.
    if (adapter == nullptr || port == nullptr || statistics == nullptr || macEntryCount > 2) {
        return STATUS_INVALID_PARAMETER;
    }
    // The work area: the MAC records (unicast, multicast), then one PHY record per band.
    auto* mac = static_cast<ULONG64*>(statistics);
    // The PHY area starts right after the MAC records in use, so its position moves with
    // macEntryCount. The caller must provide room for both counts.
    ULONG64* phy = mac + macEntryCount * DOT11_MAC_STAT_COUNTERS;
    for (ULONG i = 0; i < macEntryCount; ++i) {
        std::memcpy(mac + i * DOT11_MAC_STAT_COUNTERS, port->MacFrameStats[i], sizeof(port->MacFrameStats[i]));
    }
    // MAC counters are overwritten, but PHY counters are added to what the caller already put in
    // the work area, which must therefore be initialised. Entries beyond those the port keeps are
    // sent as the caller left them.
    for (ULONG i = 0; i < phyEntryCount && i < PORT_PHY_STAT_ENTRIES; ++i) {
        for (ULONG c = 0; c < DOT11_PHY_STAT_COUNTERS; ++c) {
            phy[i * DOT11_PHY_STAT_COUNTERS + c] += port->PhyFrameStats[i][c];
        }
    }
    // The sums are finished before this point because the fill runs twice; adding inside it would
    // count the port's PHY counters double.
    return Generate(
        adapter,
        [&](TlvWriter& w) {
            for (ULONG i = 0; i < macEntryCount; ++i) {
                UCHAR record[WDI_TLV_MAC_STATISTICS_SIZE];
                // The address marks the kind of record: the port's BSSID for unicast, the
                // broadcast address for multicast.
                std::memcpy(record, i == 0 ? port->Bssid : DOT11_BROADCAST_ADDRESS, 6);
                std::memcpy(record + 6, mac + i * DOT11_MAC_STAT_COUNTERS, DOT11_MAC_STAT_COUNTERS * sizeof(ULONG64));
                PutParts(w, WDI_TLV_MAC_STATISTICS, record, sizeof(record));
            }
            for (ULONG i = 0; i < phyEntryCount; ++i) {
                UCHAR record[WDI_TLV_PHY_STATISTICS_SIZE];
                // Entry 0 is band 1, so the order of the work area fixes which band a record is
                // reported under.
                const ULONG bandId = NdisWdiGetWdiBandIdFromBand(adapter, i + 1);
                std::memcpy(record, &bandId, sizeof(bandId));
                std::memcpy(record + 4, phy + i * DOT11_PHY_STAT_COUNTERS, DOT11_PHY_STAT_COUNTERS * sizeof(ULONG64));
                PutParts(w, WDI_TLV_PHY_STATISTICS, record, sizeof(record));
            }
        },
        buffer, length);
}

// ================================================================================================
// action frames
// ================================================================================================
NTSTATUS WdiGeneratorIncomingActionFrame(PMP_ADAPTER adapter, PMP_PORT port, UCHAR value, ULONG channel,
                                         const UCHAR* frame, ULONG frameLength, ULONG receivedBand)
{
    if (adapter == nullptr || port == nullptr || frame == nullptr || frameLength < WDI_MGMT_HEADER_SIZE) {
        return STATUS_INVALID_PARAMETER;
    }
    // 6 GHz channel numbers overlap the other bands': a frame's own band, when known, says which.
    const ULONG band = receivedBand >= BAND_24G && receivedBand <= BAND_6G ? receivedBand
                       : channel < 15                                      ? BAND_24G
                                                                           : BAND_5G;
    GenerateAndSend(adapter, "WdiGeneratorIncomingActionFrame", nullptr, PortIdOf(port),
                    WDI_INDICATION_ACTION_FRAME_RECEIVED, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::Drop, [&](TlvWriter& w) {
                        // Eleven packed bytes: the sender's address from the MAC header, the
                        // caller's value at 6, the band id at 7. The channel number itself is not
                        // sent; it only helps to choose the band.
                        UCHAR info[11];
                        std::memcpy(info, frame + 10, 6);
                        info[6] = value;
                        const ULONG bandId = NdisWdiGetWdiBandIdFromBand(adapter, band);
                        std::memcpy(info + 7, &bandId, 4);
                        PutParts(w, WDI_TLV_ACTION_FRAME_INFO, info, sizeof(info));
                        PutFrameBody(w, WDI_TLV_ACTION_FRAME_BODY, frame, frameLength);
                    });
    return STATUS_SUCCESS;
}

void WdiGeneratorP2PIncomingActionFrame(PMP_ADAPTER adapter, PMP_PORT port, const void* frameInfo, const UCHAR* body,
                                        ULONG bodyLength, const UCHAR* extraIes, ULONG extraLength)
{
    if (adapter == nullptr || frameInfo == nullptr) {
        return;
    }
    // The frame information starts with the 32-bit frame type, read here for the trace alone. The
    // whole record is sent unchanged, so the caller must supply all WDI_P2P_ACTION_FRAME_INFO_SIZE
    // bytes.
    ULONG frameType = 0;
    std::memcpy(&frameType, frameInfo, sizeof(frameType));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "Wi-Fi Direct action frame received: %s",
             DecodeWdiP2PActionFrame(frameType));
    GenerateAndSend(adapter, "WdiGeneratorP2PIncomingActionFrame", nullptr, PortIdOf(port),
                    WDI_INDICATION_P2P_ACTION_FRAME_RECEIVED, STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED,
                    OnFailure::SendBare, [&](TlvWriter& w) {
                        PutParts(w, WDI_TLV_P2P_ACTION_FRAME_INFO, frameInfo, WDI_P2P_ACTION_FRAME_INFO_SIZE);
                        if (body != nullptr && bodyLength != 0) {
                            PutParts(w, WDI_TLV_ACTION_FRAME_BODY, body, bodyLength);
                        }
                        if (extraIes != nullptr && extraLength != 0) {
                            PutParts(w, WDI_TLV_P2P_EXTRA_IES, extraIes, extraLength);
                        }
                    });
}

namespace {

// Shared by the request and response completions, which differ in name and indication code. The
// status given goes into the header, and a failure there survives a failed encoding.
void P2pSendComplete(PMP_ADAPTER adapter, PMP_PORT port, PCSTR name, ULONG code, const UCHAR* peer,
                     const UCHAR* frame, ULONG frameLength, NTSTATUS status)
{
    // Without a peer or frame there is no completion at all, not even a bare header.
    if (adapter == nullptr || frame == nullptr || frameLength == 0 || peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "%s: no frame, nothing sent", name);
        return;
    }
    const WDI_CNTL_BLOCK& block = adapter->Wdi.CntlBlock;
    GenerateAndSend(adapter, name, &block.HeaderCopy, PortIdOf(port), code, status,
                    WDI_INDICATION_MODE_TASK_COMPLETION, OnFailure::SendBare, [&](TlvWriter& w) {
                        // Seven bytes are read from peer, one more than an address.
                        PutParts(w, WDI_TLV_PEER_INFO, peer, 7);
                        PutParts(w, WDI_TLV_SEND_COMPLETE_FRAME, frame, frameLength);
                    });
}

}  // namespace

void WdiGeneratorP2PSendRequestActionComplete(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer,
                                              const UCHAR* frame, ULONG frameLength, NTSTATUS status)
{
    P2pSendComplete(adapter, port, "WdiGeneratorP2PSendRequestActionComplete",
                    WDI_INDICATION_P2P_SEND_REQUEST_ACTION_FRAME_COMPLETE, peer, frame, frameLength, status);
}

void WdiGeneratorP2PSendResponseActionComplete(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer,
                                               const UCHAR* frame, ULONG frameLength, NTSTATUS status)
{
    P2pSendComplete(adapter, port, "WdiGeneratorP2PSendResponseActionComplete",
                    WDI_INDICATION_P2P_SEND_RESPONSE_ACTION_FRAME_COMPLETE, peer, frame, frameLength, status);
}

// ================================================================================================
// radio state and channel lists
// ================================================================================================
void WdiGeneratorSetRadioState(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    // The order is fixed: hardware switch first, software switch second. Both are copied before
    // the send, so its two encoding runs see the same pair.
    const UCHAR state[2] = {adapter->RadioState.HardwareRadioState, adapter->RadioState.SoftwareRadioState};
    // Sent for the adapter as a whole, since the radio state is not kept per port.
    GenerateAndSend(adapter, "WdiGeneratorSetRadioState", nullptr, WDI_PORT_ID_ADAPTER, WDI_INDICATION_RADIO_STATUS,
                    STATUS_SUCCESS, WDI_INDICATION_MODE_UNSOLICITED, OnFailure::Drop,
                    [&](TlvWriter& w) { PutParts(w, WDI_TLV_RADIO_STATE, state, sizeof(state)); });
}

// Returns MHz. A channel not valid in its band yields a fixed fallback and not an error, so
// callers cannot detect a bad number from the result.
ULONG WdiChannelCentreFrequency(ULONG band, ULONG channel)
{
    switch (band) {
    case BAND_24G:
        // Channel 6 gives 2407 + 30 = 2437. Channel 1 takes the fallback below, which is its own
        // frequency, 2412.
        if (channel >= 2 && channel <= 13) {
            return 2407 + 5 * channel;
        }
        // Channel 14 lies off the 5 MHz grid of the others and needs its own value.
        return channel == 14 ? 2484 : 2412;
    case BAND_5G:
        // The channel spacing changes over the band: even numbers from 32 to 48, multiples of four
        // in 52-68 and 96-144, odd numbers from 149 to 177. Channel 36 gives 5180; channel 54
        // matches no range and gets the fallback.
        if ((channel >= 32 && channel <= 48 && channel % 2 == 0) ||
            (((channel >= 52 && channel <= 68) || (channel >= 96 && channel <= 144)) && channel % 4 == 0) ||
            (channel >= 149 && channel <= 177 && channel % 2 == 1)) {
            return 5000 + 5 * channel;
        }
        return 2412;
    case BAND_6G:
        // 6 GHz channels run 1, 5, 9 and so on up to 233. Channel 37 gives 5950 + 185 = 6135, the
        // same value as this band's fallback.
        if (channel >= 1 && channel <= 233 && channel % 4 == 1) {
            return 5950 + 5 * channel;
        }
        return 6135;
    default:
        return 2412;
    }
}

ULONG WdiGeneratorSupportedChannelList(PMP_ADAPTER adapter, WIFI_CHANNEL_MAPPING_ENTRY* entries, ULONG count,
                                       ULONG bandType)
{
    // Translates the OS's band numbering into the driver's. Any other value becomes 0, for which
    // nothing is listed.
    ULONG band = bandType == 1 ? BAND_24G : bandType == 2 ? BAND_5G : bandType == 5 ? BAND_6G : 0;
    if (entries == nullptr || band == 0) {
        return 0;
    }
    ULONG written = 0;
    // The stored count is capped at the array's size, so a wrong count cannot lead the loop past
    // the table.
    ULONG listed = adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
    // Stops when the caller's array is full. A return value equal to count may therefore mean that
    // the list was cut short.
    for (ULONG i = 0; i < listed && written < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& e = adapter->Country.ChannelList[i];
        if (e.Band != band) {
            continue;
        }
        entries[written].ChannelNumber = e.Channel;
        entries[written].ChannelCenterFrequency = WdiChannelCentreFrequency(band, e.Channel);
        ++written;
    }
    return written;
}
