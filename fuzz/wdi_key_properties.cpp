// Fuzz target: arbitrary bytes as the TLVs of the OS's key and connection-time properties: add cipher
// keys, default key id, association parameters, fast BSS transition parameters, neighbour report and
// SAE parameters. What parses generates and parses again to the same record shape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kshim/host/control.h"
#include "kshim/wditlv.h"
#include "wdi_round_trip.h"

using qzlfuzz::RoundTrip;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this once, ahead of all inputs, so the trace settings need no repeating per
    // input.
    kshim::host::TraceSetEcho(0);
    kshim::host::TraceSetLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length > 0xFFFF) {
        return 0;
    }
    // The heap block is exactly as long as a non-empty input, so under AddressSanitizer a parser
    // reading even one byte past the end is reported. The minimum of one applies to an empty
    // input.
    std::unique_ptr<uint8_t[]> tlvs(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) {
        std::memcpy(tlvs.get(), data, length);
    }
    const ULONG n = static_cast<ULONG>(length);
    // With no input the parsers get null and length 0, not the address of the unwritten spare
    // byte.
    const UCHAR* p = length != 0 ? tlvs.get() : nullptr;

    RoundTrip<WDI_SET_ADD_CIPHER_KEYS_PARAMETERS>(
        n, p, WdiTlvParseSetAddCipherKeys, WdiTlvGenerateSetAddCipherKeys, WdiTlvCleanupSetAddCipherKeys,
        [](const auto& a, const auto& b) {
            // This has to come before the loop, which indexes both arrays by the first record's
            // count: with 3 keys against 2, index 2 would lie outside the second array. Two empty
            // lists skip the loop and compare equal.
            if (a.ElementCount != b.ElementCount) {
                return false;
            }
            for (ULONG i = 0; i < a.ElementCount; ++i) {
                const WDI_SET_CIPHER_KEY_INFO& x = a.pElements[i];
                const WDI_SET_CIPHER_KEY_INFO& y = b.pElements[i];
                // Key material is compared by element count only: a CCMP key of 16 elements must
                // come back with 16, whatever their values.
                if (x.Presence != y.Presence || x.CipherKeyTypeInfo.CipherAlgorithm != y.CipherKeyTypeInfo.CipherAlgorithm ||
                    x.CcmpKey.ElementCount != y.CcmpKey.ElementCount || x.WepKey.ElementCount != y.WepKey.ElementCount) {
                    return false;
                }
            }
            return true;
        });
    // The default key id is only parsed, with its status ignored; it takes no part in the round
    // trips around it.
    WDI_DEFAULT_KEY_ID_PARAMETERS keyId{};
    (void)WdiTlvParseSetDefaultKeyId(n, p, nullptr, &keyId);
    RoundTrip<WDI_ASSOCIATION_PARAMETERS>(
        n, p, WdiTlvParseSetAssociationParameters, WdiTlvGenerateSetAssociationParameters,
        WdiTlvCleanupSetAssociationParameters,
        [](const auto& a, const auto& b) { return a.BssEntries.ElementCount == b.BssEntries.ElementCount; });
    RoundTrip<WDI_FAST_BSS_TRANSITION_PARAMETERS>(
        n, p, WdiTlvParseSetFastBssTransitionParameters, WdiTlvGenerateSetFastBssTransitionParameters,
        WdiTlvCleanupSetFastBssTransitionParameters, [](const auto& a, const auto& b) {
            // Presence is compared as a whole, so an optional field that is lost or gained on the
            // way makes the records differ even if the other values match.
            return a.Presence == b.Presence && a.Status == b.Status && a.Fte.ElementCount == b.Fte.ElementCount;
        });
    RoundTrip<WDI_NEIGHBOR_REPORT_PARAMETERS>(
        n, p, WdiTlvParseSetNeighborReportEntries, WdiTlvGenerateSetNeighborReportEntries,
        WdiTlvCleanupSetNeighborReportEntries, [](const auto& a, const auto& b) { return a.ElementCount == b.ElementCount; });
    RoundTrip<WDI_SAE_PARAMETERS>(
        n, p, WdiTlvParseSetSaeParams, WdiTlvGenerateSetSaeParams, WdiTlvCleanupSetSaeParams,
        [](const auto& a, const auto& b) {
            // The scalar and confirm fields are matched by length, not by content.
            return a.Presence == b.Presence && a.RequestType == b.RequestType &&
                   a.Commit.Scalar.ElementCount == b.Commit.Scalar.ElementCount &&
                   a.Confirm.Confirm.ElementCount == b.Confirm.Confirm.ElementCount;
        });
    return 0;
}
