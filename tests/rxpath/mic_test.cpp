// A TKIP MIC failure the older chip's descriptor reports reaches the OS of a started device as the
// WDI TKIP MIC failure indication.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/recv.h"
#include "frames.h"
#include "hal/common/hal_desc.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/wdi/wdiconnect.h"
#include "rxpath_support.h"

namespace {

using sim::chip::BuildRxFrame;
using sim::chip::RxdFields;

constexpr uint32_t kMicError = 1u << 21;  // DW2 of the older chip's descriptor
constexpr NTSTATUS kMicDrop = static_cast<NTSTATUS>(0xC0000001L);

class MicFailure : public rxtest::RxDevice {
protected:
    void SetUp() override
    {
        rxtest::RxDevice::SetUp();
        OpenStation(0x3502);
        Link();
        WdiSettUnicastCipherAlgorithm(adapter_, port0_, 2);  // TKIP, as the OS's connect sets it
        ASSERT_EQ(port0_->CipherSetting, 2u);
        // The access point's station entry as the connect machine's join confirm inserts it (the
        // station table's insertion), then its pairwise TKIP key 0 as the OS installs it.
        ASSERT_NE(MacTableInsertEntry(adapter_, port0_, rxtest::kAp0, TRUE), nullptr);
        KEY_PARAMS key{};
        key.KeyLength = 16;
        key.u.Tkip.MicKeyLength = 16;
        ASSERT_EQ(MlmeInfoAddKey(adapter_, port0_, rxtest::kAp0, 0, DOT11_CIPHER_ALGO_TKIP, sizeof(key), &key, 0, 1),
                  STATUS_SUCCESS);
        ASSERT_EQ(port0_->PortKeyCipher[0], CIPHER_TKIP);
        kshim::host::WifiClearIndications();
    }

    // The older chip's record of a protected data frame from the access point with a MIC error.
    NTSTATUS Check(uint8_t keyIndex)
    {
        RxdFields f;
        f.olderErrors = kMicError;
        f.bssIndex = 0;
        f.keyIndex = keyIndex;
        buffer_ = BuildRxFrame(sim::chip::RxdGeneration::Older, f,
                               rxtest::Frame(0x08, 0x40, rxtest::kOwn0, rxtest::kAp0, rxtest::kAp0, 16));
        buffer_.resize(4096);
        record_ = RX_DMAQ_DESC{};
        record_.BufferSize = 4096;
        record_.BufferVa = buffer_.data();
        record_.ReceivedLength = static_cast<ULONG>(buffer_[0] | (buffer_[1] << 8));
        EXPECT_TRUE(HalRxdParse(adapter_, &record_, DESC_GEN_OLDER));
        return RecvCheckRxError(adapter_, port0_, &record_);
    }

    std::vector<uint8_t> buffer_;
    RX_DMAQ_DESC record_{};
};

// The transmitter, the key kind (1 for a group key: any key index but 0) and the key index.
TEST_F(MicFailure, IndicatedWithTransmitterAndKey)
{
    struct Row {
        uint8_t keyIndex;
        uint32_t keyKind;
    };
    for (const Row& row : {Row{0, 0}, Row{2, 1}}) {
        SCOPED_TRACE(int(row.keyIndex));
        kshim::host::WifiClearIndications();
        EXPECT_EQ(Check(row.keyIndex), kMicDrop);
        const std::vector<kshim::host::WdiIndication> got = kshim::host::WifiIndications();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 0x003B);
        // The 16-byte header, then TLV 0x010D: peer address, u32 key kind, u32 key index.
        ASSERT_EQ(got[0].bytes.size(), 16u + 4 + 14);
        const uint8_t* tlv = got[0].bytes.data() + 16;
        EXPECT_EQ(tlv[0] | (tlv[1] << 8), 0x010D);
        EXPECT_EQ(tlv[2] | (tlv[3] << 8), 14);
        EXPECT_EQ(std::vector<uint8_t>(tlv + 4, tlv + 10), std::vector<uint8_t>(rxtest::kAp0, rxtest::kAp0 + 6));
        uint32_t kind = 0;
        uint32_t index = 0;
        std::memcpy(&kind, tlv + 10, 4);
        std::memcpy(&index, tlv + 14, 4);
        EXPECT_EQ(kind, row.keyKind);
        EXPECT_EQ(index, row.keyIndex);
    }
    EXPECT_EQ(port0_->TkipMicFailureTotal, 2u);
    // Two failures within 60 s arm the transmit path's TKIP countermeasures (its count at 2: the next
    // EAPOL frame is followed by the reason-14 disassociation).
    EXPECT_EQ(ReadOnce(adapter_->Xmit.CountermeasureCount), 2u);
    // Adapter flag bit 31 keeps the failure to the counters.
    kshim::host::WifiClearIndications();
    AdapterSetFlagUnlocked(adapter_, 0x80000000u);
    EXPECT_EQ(Check(1), kMicDrop);
    AdapterClearFlag(adapter_, 0x80000000u, "test");
    EXPECT_TRUE(kshim::host::WifiIndications().empty());
    EXPECT_EQ(port0_->TkipMicFailureTotal, 2u);
}

}  // namespace
