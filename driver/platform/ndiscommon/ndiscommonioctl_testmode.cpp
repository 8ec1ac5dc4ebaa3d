// Private requests of the rate, HE and throughput test settings: the HE configuration words and the
// port's rebuilt HE capability, spatial reuse, the PP control command and the throughput test mode.
#include <cstring>

#include "Common/fwsettings.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlme.h"
#include "Common/qzcmd.h"
#include "Common/rlm.h"
#include "hal/common/hal_chip.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// "Config_11AX": the low four bits stay the driver's; bit 7 is the BCC switch; bit 31 is reported as
// bit 6 of "Hlk_feature_optional".
constexpr ULONG kConfig11AxKeptBits = 0xFu;
// Set for LDPC and clear for BCC, so FuncSetBcc clears this bit. It lies outside the kept low four
// bits, so a later FuncResetDefaul request can set it again through its record word.
constexpr ULONG kConfig11AxLdpc = 0x80u;
constexpr ULONG kConfig11AxHlkSource = 0x80000000u;
constexpr ULONG kHlkHe = 0x40u;
constexpr ULONG kSigmaOn = 0x1u;
constexpr ULONG kBaSize11AxDefault = 0x00400040u;
// "Config_6G": bit 0 on; bits 4 to 6 the 6 GHz mode.
constexpr ULONG kConfig6GOn = 0x1u;
constexpr ULONG kConfig6GModeA = 0x10u;
constexpr ULONG kConfig6GModeB = 0x20u;
constexpr ULONG kConfig6GModeC = 0x40u;

constexpr ULONG kPpControlRecordSize = 20;
constexpr UCHAR kCmdPpControl = 0x2B;
// Bytes 4 to 9 are filled from the record; bytes 0 to 3, 10 and 11 go out as zero.
constexpr ULONG kPpControlPayloadSize = 12;

// The fixed-rate record: the second generation's 40 bytes of u32 fields, and the third generation's
// 48 bytes copied into the 16-byte firmware payload of command 0x2A.
constexpr ULONG kFixedRateRecordSize = 40;
constexpr UCHAR kCmdFixedRate = 0x2A;
constexpr ULONG kFixedRatePayloadSize = 16;
// Byte offsets in the second generation's record. SendFixedRate uses plain numbers because the
// longer record differs after the first fields: offset 28 is a whole STBC word here, but a single
// byte copied as it is there.
enum FIXED_RATE_FIELD : ULONG {
    FixedRateEnable = 0,
    FixedRatePhyMode = 4,
    FixedRateBandwidth = 8,
    FixedRateIndex = 12,
    FixedRateStreams = 16,
    FixedRateShortGi = 20,
    FixedRateStbc = 28,
    FixedRateLdpc = 32,
};
// The values index kFixedRateMaxIndex and also go unchanged into the PHY configuration word, so
// the order must stay in step with that table.
enum FIXED_RATE_PHY_MODE : ULONG {
    FixedRateCck = 0,
    FixedRateOfdm = 1,
    FixedRateHtMixed = 2,
    FixedRateHtGreenfield = 3,
    FixedRateVht = 4,
};
// Highest rate index of each PHY mode (CCK, OFDM, HT, HT, VHT) and the bandwidth codes there are.
constexpr ULONG kFixedRateMaxIndex[] = {3, 7, 32, 32, 9};
constexpr ULONG kFixedRateBandwidths = 8;
constexpr ULONG kHtRateNoStreams = 32;  // the HT rate index without a stream count

// Copies the bytes because a field in a byte buffer need not be aligned for a ULONG. There is no
// bounds check: the caller must already know that the record holds offset + 4 bytes.
ULONG RecordUlong(const UCHAR* record, ULONG offset)
{
    ULONG value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

// Second generation: the fixed rate goes into port 0's PHY configuration word, field by field.
void WriteFixedRatePhyCfg(PMP_ADAPTER adapter, PMP_PORT port0, const UCHAR* record)
{
    const ULONG mode = RecordUlong(record, FixedRatePhyMode);
    // This check has to come before the table lookup, since mode indexes the five entries of
    // kFixedRateMaxIndex. An unknown mode leaves the PHY configuration word as it was, though the
    // caller has already stored the enable flag.
    if (mode > FixedRateVht) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "fixed rate: PHY mode %u not known", static_cast<unsigned>(mode));
        return;
    }
    const ULONG bandwidth = RecordUlong(record, FixedRateBandwidth);
    const ULONG rate = RecordUlong(record, FixedRateIndex);
    const ULONG stbc = RecordUlong(record, FixedRateStbc);
    if (rate > kFixedRateMaxIndex[mode] || bandwidth >= kFixedRateBandwidths) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "fixed rate: mode %u rate %u bandwidth %u out of range",
                 static_cast<unsigned>(mode), static_cast<unsigned>(rate), static_cast<unsigned>(bandwidth));
    }
    const bool ht = mode == FixedRateHtMixed || mode == FixedRateHtGreenfield;
    ULONG streams = 0;
    if (ht) {
        // HT rate indexes carry the stream count in steps of eight, counted from zero: rate 5
        // gives 0 and rate 13 gives 1. Rate 32 is special, since the division would give 4.
        streams = rate == kHtRateNoStreams ? 0 : rate / 8;
    } else if (mode == FixedRateVht) {
        // A VHT rate index says nothing about streams, so the count comes from the record, in the
        // form the configuration word takes.
        streams = RecordUlong(record, FixedRateStreams);
    }
    // With STBC a stream value of 0 is raised to 1. HT rate 3 with STBC gets 1, and HT rate 11
    // already has 1. The last condition exempts HT rate 32, the one HT rate from 8 up whose value
    // is 0 at this point.
    if (stbc != 0 && streams == 0 && !(ht && rate >= 8)) {
        streams = 1;
    }
    PPHY_CFG cfg = &port0->FixedRatePhyCfg;
    WRITE_PHY_CFG_MODE(adapter, cfg, mode);
    WRITE_PHY_CFG_BW(adapter, cfg, bandwidth);
    WRITE_PHY_CFG_LDPC(adapter, cfg, RecordUlong(record, FixedRateLdpc));
    WRITE_PHY_CFG_STBC(adapter, cfg, stbc);
    WRITE_PHY_CFG_MCS(adapter, cfg, rate);
    WRITE_PHY_CFG_NSS(adapter, cfg, streams);
    WRITE_PHY_CFG_SHORT_GI(adapter, cfg, RecordUlong(record, FixedRateShortGi));
}

// Third generation: the record's fields as the firmware's fixed-rate payload.
NTSTATUS SendFixedRate(PMP_ADAPTER adapter, const UCHAR* record)
{
    // Starts as zeros because bytes 14 and 15 are never filled below, yet the whole array is sent.
    UCHAR payload[kFixedRatePayloadSize] = {};
    // The firmware gets the low 16 bits of the word, whereas the port's own flag is 1 just for a
    // word of exactly 1.
    const USHORT enable = static_cast<USHORT>(RecordUlong(record, 0));
    std::memcpy(payload, &enable, sizeof(enable));
    payload[2] = static_cast<UCHAR>(RecordUlong(record, 4));
    payload[3] = static_cast<UCHAR>(RecordUlong(record, 8));
    const USHORT rate = static_cast<USHORT>(RecordUlong(record, 12));
    std::memcpy(payload + 4, &rate, sizeof(rate));
    payload[6] = static_cast<UCHAR>(RecordUlong(record, 16));
    // Taken out of record order: the word at offset 36 lands between those at 16 and 24, and the
    // word at 20 is not read. Any nonzero value becomes 7, so the original number does not reach
    // the firmware.
    payload[7] = RecordUlong(record, 36) != 0 ? 7 : 0;
    payload[8] = static_cast<UCHAR>(RecordUlong(record, 24));
    payload[9] = record[28];
    std::memcpy(payload + 10, record + 32, sizeof(USHORT));
    // These two reads extend to byte 47, beyond kFixedRateRecordSize, so they depend on the
    // request check having applied the third generation's 48-byte size.
    payload[12] = static_cast<UCHAR>(RecordUlong(record, 40));
    payload[13] = static_cast<UCHAR>(RecordUlong(record, 44));
    return FwSettingSendPort0(adapter, kCmdFixedRate, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_OPTION_NO_ANSWER, payload,
                              static_cast<USHORT>(sizeof(payload)));
}

// Callers change the configuration words first and call this afterwards. Without port 0 the new
// words stay stored and no capability is rebuilt.
void RebuildHeCapability(PMP_ADAPTER adapter)
{
    if (adapter->PortList[0] != nullptr) {
        (void)HeInitCtrl(adapter, adapter->PortList[0]);
    }
}

}  // namespace

NTSTATUS FuncResetDefaul(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 4, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    REGISTRY_BLOCK& config = adapter->RegistryBlock;
    config.SigmaEn |= kSigmaOn;
    // The record supplies the new word except for its low four bits. With 0x80000085 in the record
    // and 3 in the stored low bits, the result is 0x80000083, whose bit 31 then sets the feature
    // bit below.
    config.Config_11AX = (RecordUlong(record, 0) & ~kConfig11AxKeptBits) | (config.Config_11AX & kConfig11AxKeptBits);
    // The running threads read the feature word meanwhile: its bit changes in one atomic step.
    if ((config.Config_11AX & kConfig11AxHlkSource) != 0) {
        SetBitsOnce(config.Hlk_feature_optional, kHlkHe);
    } else {
        ClearBitsOnce(config.Hlk_feature_optional, kHlkHe);
    }
    config.BaSize_11AX = kBaSize11AxDefault;
    const ULONG sixGhz = config.Config_6G;
    // With 6 GHz on, a word that lacks mode A or has mode B is brought to mode A alone: 0x21 and
    // 0x41 both become 0x11. 0x11 and 0x51 stay as they are, and so does any word with bit 0
    // clear.
    if ((sixGhz & kConfig6GOn) != 0 && ((sixGhz & kConfig6GModeA) == 0 || (sixGhz & kConfig6GModeB) != 0)) {
        config.Config_6G = (sixGhz & ~(kConfig6GModeB | kConfig6GModeC)) | kConfig6GModeA;
    }
    RebuildHeCapability(adapter);
    return STATUS_SUCCESS;
}

// The request itself is the command: the record byte is logged but does not choose between BCC and
// LDPC, so 0 and 1 have the same effect.
NTSTATUS FuncSetBcc(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 1, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "HE BCC requested (%u)", static_cast<unsigned>(record[0]));
    adapter->RegistryBlock.Config_11AX &= ~kConfig11AxLdpc;
    RebuildHeCapability(adapter);
    return STATUS_SUCCESS;
}

// Four bytes are required but just the first is passed on. The result of the call is dropped, and
// a missing port 0 also reports success.
NTSTATUS FuncSetSrEnable(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->PortList[0] != nullptr) {
        (void)rlmSetSrControl(adapter->PortList[0], record[0]);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetPpControl(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kPpControlRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    UCHAR payload[kPpControlPayloadSize] = {};
    // Narrows four record words to one byte each: the words at 0, 4, 8 and 12 fill payload bytes 4
    // to 7, and 0x101 would arrive as 0x01.
    for (ULONG i = 0; i < 4; ++i) {
        payload[4 + i] = static_cast<UCHAR>(RecordUlong(record, 4 * i));
    }
    std::memcpy(payload + 8, record + 16, sizeof(USHORT));
    // The send's status becomes the request's status, so a failure here reaches the caller.
    return FwSettingSendPort0(adapter, kCmdPpControl, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_OPTION_NO_ANSWER, payload,
                              static_cast<USHORT>(sizeof(payload)));
}

NTSTATUS FuncTpTestMode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 1, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Reduced to 0 or 1 so that the comparison below sees 1 and 5 as the same state; a repeated
    // request then returns before touching the power mode.
    const UCHAR on = record[0] != 0 ? 1 : 0;
    if (on == (ReadOnce(adapter->RegistryBlock.TpTestMode) != 0 ? 1 : 0)) {
        return STATUS_SUCCESS;
    }
    WriteOnce(adapter->RegistryBlock.TpTestMode, on);
    // A throughput test keeps the chip at full power: it no longer sleeps in firmware ownership.
    if (on && ReadOnce(adapter->LowPower.LowPowerMode) == 1) {
        // Turning the test off does not undo this: that path leaves LowPowerMode at 0.
        WriteOnce(adapter->LowPower.LowPowerMode, 0);
        (void)MlmeUpdateKeepFullPwrToFw(adapter, adapter->PortList[0]);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetFixedRate(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_SIZE_BY_GENERATION,
                                            kFixedRateRecordSize, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    PMP_PORT port0 = adapter->PortList[0];
    // Other chip generations, or a missing port 0, get success with nothing stored or sent.
    if ((generation != CHIP_GENERATION_SECOND && generation != CHIP_GENERATION_THIRD) || port0 == nullptr) {
        return STATUS_SUCCESS;
    }
    port0->FixedRateEnable = RecordUlong(record, FixedRateEnable) == 1 ? 1 : 0;
    // The two generations part here: the third sends the rate to the firmware and returns that
    // status, while the second just updates port 0's configuration word and reports success.
    if (generation == CHIP_GENERATION_THIRD) {
        return SendFixedRate(adapter, record);
    }
    WriteFixedRatePhyCfg(adapter, port0, record);
    return STATUS_SUCCESS;
}
