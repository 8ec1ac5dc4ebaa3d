// The PHY mode of a port: lowered to what the port can do, kept off HT with legacy ciphers where the
// switch says so, and the rate sets of each mode.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "Common/common.h"
#include "Common/mlme/mlmeinfo.h"
#include "platform/wdi/wdiconnect.h"
#include "Common/mlme/mlme.h"
#include "support/os_requests.h"
#include "shell/shell_fixture.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Port 0 as the software control's set-up creates it, on a device whose configuration the driver's
// own read takes.
class PhyMode : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        port_ = CreateStationPort();
    }

    // The port's configuration by the driver's read of these values (its working mode from
    // "CurrPhyMode": 3 HT only, 2 VHT, 0 the chip's widest), then its HT/VHT/HE/EHT controls built for
    // that mode as the bring-up builds them.
    void Configure(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(values));
        ASSERT_EQ(InitHtVhtHeEhtCtrl(adapter_.get(), port_), STATUS_SUCCESS);
    }

    // The OS's change of the port's operation mode (the operation-mode code: 32 Wi-Fi Direct client).
    void OperationMode(ULONG mode)
    {
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_.get(), port_, NdisWdiGetOpModeValue(adapter_.get(), mode)),
                  STATUS_SUCCESS);
    }

    UCHAR Set(UCHAR mode)
    {
        EXPECT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port_, mode, TRUE), STATUS_SUCCESS);
        return port_->WirelessMode;
    }
    Bytes Sup() const { return Bytes(port_->Mlme.Conn.SupRate, port_->Mlme.Conn.SupRate + port_->Mlme.Conn.SupRateLen); }
    Bytes Ext() const { return Bytes(port_->Mlme.Conn.ExtRate, port_->Mlme.Conn.ExtRate + port_->Mlme.Conn.ExtRateLen); }
    MP_PORT* port_ = nullptr;
};

TEST_F(PhyMode, LoweredToWhatThePortCanDo)
{
    // Without VHT (a port configured for HT only): 11 to 14 become 5; anything above 14 becomes 9.
    ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", 3}}));
    ASSERT_EQ(port_->Cfg.VhtEnabled, 0);
    for (UCHAR mode : {11, 12, 13, 14}) {
        EXPECT_EQ(Set(mode), 5) << int(mode);
    }
    EXPECT_EQ(Set(15), 9);
    EXPECT_EQ(Set(4), 4);
    // With VHT and without EHT (a port configured for VHT): 14 becomes 13.
    ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", 2}}));
    ASSERT_EQ(port_->Cfg.VhtEnabled, 1);
    ASSERT_EQ(port_->Rlm.Eht.Enabled, 0);
    EXPECT_EQ(Set(14), 13);
    EXPECT_EQ(Set(12), 12);
    // EHT: a third-generation chip (the device's PCI identity) configured for its widest mode.
    adapter_->DeviceId = 0x3602;
    ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", 0}}));
    ASSERT_EQ(port_->Rlm.Eht.Enabled, 1);
    EXPECT_EQ(Set(14), 14);
    EXPECT_EQ(adapter_->WorkingCfg.WirelessMode, 14);
}

TEST_F(PhyMode, LegacyCiphersKeepTheConnectionOffHt)
{
    // A third-generation chip (the device's PCI identity) in its widest mode (VHT and EHT on) with
    // "ProhibitTKIPonHT" set. The OS's cipher is taken while port 0 is a station; "OpMode" 1 then makes
    // port 0 an access point's (operation mode 4). Without the OS's connection flag (no connect or
    // start-AP request was taken) the rule holds for that operation mode. Once port 0 runs in the
    // access point's operation mode the station's cipher setter no longer serves it: each cipher is
    // taken by an adapter that starts afresh.
    const auto cipher = [&](ULONG value, UCHAR currPhyMode) {
        TearDown();
        SetUp();
        adapter_->DeviceId = 0x3602;
        ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", currPhyMode}, {"ProhibitTKIPonHT", 1}, {"OpMode", 0}}));
        ASSERT_EQ(port_->OpMode, 0u);
        WdiSettUnicastCipherAlgorithm(adapter_.get(), port_, value);
        ASSERT_EQ(port_->Mlme.UnicastCipher, value);
        ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", currPhyMode}, {"ProhibitTKIPonHT", 1}, {"OpMode", 1}}));
        ASSERT_EQ(port_->OpMode, 4u);
        ASSERT_EQ(port_->Cfg.ProhibitTKIPonHT, 1);
        ASSERT_EQ(port_->Mlme.UnicastCipher, value);
    };
    ASSERT_NO_FATAL_FAILURE(cipher(2, 0));  // TKIP
    ASSERT_EQ(port_->Cfg.VhtEnabled, 1);
    ASSERT_EQ(port_->Rlm.Eht.Enabled, 1);
    const UCHAR used[10] = {3, 4, 4, 2, 0, 4, 3, 2, 3, 3};
    for (UCHAR mode = 5; mode <= 14; ++mode) {
        EXPECT_EQ(Set(mode), used[mode - 5]) << int(mode);
    }
    // Without VHT (configured for HT only), mode 13 is first lowered to 5, then to 3.
    ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", 3}, {"ProhibitTKIPonHT", 1}, {"OpMode", 1}}));
    ASSERT_EQ(port_->Cfg.VhtEnabled, 0);
    EXPECT_EQ(Set(13), 3);
    // The rule does not apply to a Wi-Fi Direct client's operation mode, nor with CCMP.
    ASSERT_NO_FATAL_FAILURE(OperationMode(32));
    ASSERT_EQ(port_->OpMode, 1u);
    EXPECT_EQ(Set(10), 10);
    ASSERT_NO_FATAL_FAILURE(cipher(4, 3));
    EXPECT_EQ(Set(10), 10);
    for (ULONG value : {1u, 5u, 0x101u}) {
        ASSERT_NO_FATAL_FAILURE(cipher(value, 3));
        EXPECT_EQ(Set(10), 4) << value;
    }
}

// A station's connection: the rule holds on the station's operation mode when the OS's connect request
// carried its final-settings byte, and not without it.
TEST_F(PhyMode, LegacyCiphersKeepAStationOffHtUnderTheOsFinalSettings)
{
    for (const UCHAR finalSettings : {UCHAR{1}, UCHAR{0}}) {
        SCOPED_TRACE(int(finalSettings));
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(Configure({{"CurrPhyMode", 3}, {"ProhibitTKIPonHT", 1}, {"OpMode", 0}}));
        ASSERT_EQ(port_->OpMode, 0u);
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);  // as the MLME core's start builds it
        qzl_test::ConnectRecord record("lab", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP);
        record.FinalSettings(finalSettings);
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), record), STATUS_SUCCESS);
        ASSERT_EQ(port_->Mlme.UnicastCipher, DOT11_CIPHER_ALGO_TKIP);
        EXPECT_EQ(Set(9), finalSettings != 0 ? 0 : 9);
        EXPECT_EQ(Set(6), finalSettings != 0 ? 4 : 6);
    }
}

TEST_F(PhyMode, RateSetsByModeAndAnUnchangedModeWithoutForce)
{
    EXPECT_EQ(Set(1), 1);
    EXPECT_EQ(Sup(), (Bytes{0x82, 0x84, 0x8B, 0x96}));
    EXPECT_TRUE(Ext().empty());
    EXPECT_EQ(Bytes(port_->Mlme.Conn.DesiredRates, port_->Mlme.Conn.DesiredRates + 4), (Bytes{0x02, 0x04, 0x0B, 0x16}));
    EXPECT_EQ(Set(2), 2);
    EXPECT_EQ(Sup(), (Bytes{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    EXPECT_TRUE(Ext().empty());
    EXPECT_EQ(Set(4), 4);
    EXPECT_EQ(Sup(), (Bytes{0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C}));
    EXPECT_EQ(Ext(), (Bytes{0x0C, 0x18, 0x30, 0x60}));
    EXPECT_EQ(Bytes(port_->Mlme.Conn.DesiredRates, port_->Mlme.Conn.DesiredRates + 12),
              (Bytes{0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
    // Back to 11b: the shorter list replaces the whole of the longer one (no OFDM rate stays desired).
    EXPECT_EQ(Set(1), 1);
    EXPECT_EQ(Bytes(port_->Mlme.Conn.DesiredRates, port_->Mlme.Conn.DesiredRates + 12),
              (Bytes{0x02, 0x04, 0x0B, 0x16, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A legacy mode runs at 20 MHz (the port ran at 80 MHz: the width the link's VHT channel gives).
    port_->Channel.Bandwidth = 2;
    EXPECT_EQ(Set(0), 0);
    EXPECT_EQ(port_->Channel.Bandwidth, 0);
    // The same mode again without force changes nothing (a marker in the rate set's length shows it).
    port_->Mlme.Conn.SupRateLen = 0;
    EXPECT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port_, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(port_->Mlme.Conn.SupRateLen, 0);
    EXPECT_EQ(MlmeInfoSetPhyMode(adapter_.get(), nullptr, 0, TRUE), STATUS_INVALID_PARAMETER);
}

}  // namespace
