// The supported-rate and MCS record of a peer.
#include "Common/dot11_ie.h"
#include "Common/mlme/mlmeinfo.h"

#include <cstring>

#include "Common/bss.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Legacy rates in 500 kbit/s, in the order of the entry's flags.
constexpr UCHAR kCck500k[4] = {2, 4, 11, 22};
// Units of 500 kbit/s mean 12 is 6 Mbit/s and 108 is 54 Mbit/s. The position in the table is also
// the index into PeerOfdmFlags, so the order must not change.
constexpr UCHAR kOfdm500k[8] = {12, 18, 24, 36, 48, 72, 96, 108};
// The HT Capabilities body: capability information (2), A-MPDU parameters (1), then the MCS set.
constexpr ULONG kHtMcsOffset = 3;
// Three streams of eight MCS each, so only the first three bytes of either MCS set are read.
constexpr ULONG kHtMcsCount = 24;

// Eight MCS indexes share a byte, lowest bit first: MCS 13 is bit 5 of byte 1.
bool McsBit(const UCHAR* set, ULONG mcs) { return (set[mcs / 8] & (1u << (mcs % 8))) != 0; }

}  // namespace

// Rebuilds the entry's rate record from the peer's elements: the raw list first, then the CCK and
// OFDM flags and the class bits derived from it, and last the HT flags as the intersection with
// the port's own MCS set.
VOID MlmeInfoSetSupportMCS(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN legacyOnly, PMAC_TABLE_ENTRY entry,
                           const UCHAR* rates, UCHAR rateCount, const UCHAR* extRates, UCHAR extRateCount,
                           PVOID unused1, PVOID unused2, const UCHAR* htCapability, UCHAR htPresent)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(unused1);
    UNREFERENCED_PARAMETER(unused2);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "MlmeInfoSetSupportMCS: no entry");
        return;
    }
    // Zero-filled because the whole array is copied into the entry; slots past count would
    // otherwise carry stack bytes.
    UCHAR list[MAC_ENTRY_PEER_RATES] = {};
    UCHAR count = 0;
    if (rateCount >= 1 && rateCount <= MAC_ENTRY_PEER_RATES && rates != nullptr) {
        std::memcpy(list, rates, rateCount);
        count = rateCount;
    } else if (rateCount > MAC_ENTRY_PEER_RATES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "peer announces %u supported rates: the default eight are kept",
                 static_cast<unsigned>(rateCount));
        // An oversized list is replaced as a whole rather than cut, and the extended rates below
        // may still fill the slots left over.
        std::memcpy(list, DOT11_DEFAULT_RATES_24G, sizeof(DOT11_DEFAULT_RATES_24G));
        count = sizeof(DOT11_DEFAULT_RATES_24G);
    }
    // Extended rates are appended only while there is room; the rest are dropped without a trace.
    for (UCHAR i = 0; extRates != nullptr && i < extRateCount && count < MAC_ENTRY_PEER_RATES; ++i) {
        list[count++] = extRates[i];
    }
    entry->PeerRateCount = count;
    std::memcpy(entry->PeerRates, list, sizeof(list));
    UCHAR otherBasic = 0;
    // The stored rates still carry bit 7, the 802.11 mark of a basic rate, which the basic-rate
    // bitmap depends on.
    bssParseSupportedRates(entry->PeerRates, count, nullptr, 0, &entry->SupportedRateBitmap, &entry->BasicRateBitmap,
                           &otherBasic);

    // The loops below only set flags, so what an earlier association left has to be cleared first.
    std::memset(entry->PeerCckFlags, 0, sizeof(entry->PeerCckFlags));
    std::memset(entry->PeerOfdmFlags, 0, sizeof(entry->PeerOfdmFlags));
    std::memset(entry->PeerHtMcsFlags, 0, sizeof(entry->PeerHtMcsFlags));
    entry->PeerRateClass = 0;
    for (UCHAR i = 0; i < count; ++i) {
        // Bit 7 is masked off before the comparison: 0x82 becomes 2 and sets CCK flag 0.
        const UCHAR rate = static_cast<UCHAR>(list[i] & 0x7F);
        for (ULONG k = 0; k < sizeof(kCck500k); ++k) {
            if (rate == kCck500k[k]) {
                entry->PeerCckFlags[k] = 1;
                entry->PeerRateClass |= PEER_RATE_CLASS_CCK;
            }
        }
        for (ULONG k = 0; k < sizeof(kOfdm500k); ++k) {
            if (rate == kOfdm500k[k]) {
                entry->PeerOfdmFlags[k] = 1;
                entry->PeerRateClass |= PEER_RATE_CLASS_OFDM;
            }
        }
    }
    // Leaving here keeps the HT flags at zero while the legacy flags and class bits already stand.
    if (htPresent == 0 || legacyOnly || htCapability == nullptr || port == nullptr) {
        return;
    }
    const UCHAR* peerMcs = htCapability + kHtMcsOffset;
    // Testing before the decrement lets the unsigned counter run from 23 down to 0 without
    // wrapping.
    for (ULONG mcs = kHtMcsCount; mcs-- > 0;) {
        if (McsBit(port->Rate.McsSet, mcs) && McsBit(peerMcs, mcs)) {
            entry->PeerHtMcsFlags[mcs] = 1;
            entry->PeerRateClass |= PEER_RATE_CLASS_HT;
        }
    }
}
