// What the MLME does per chip, for every device id the driver knows, aliases included: the 6 GHz
// elements of probe requests, the maker element's class byte in a probe request, and HE operation on a
// 6 GHz capable link (the rate set-up and the FILS discovery intake ask the same question); and the
// station's own elements of the join's probe request.
#include <algorithm>
#include <vector>

#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_probe.h"
#include "hal/common/hal_chip.h"
#include "mlme_fixture.h"
#include "support/join_steps.h"

namespace mlmetest {
namespace {

struct ChipCase {
    USHORT deviceId;
    bool sixGhzElements;  // the probe request may carry the 6 GHz elements
    UCHAR makerClass;     // class byte of the maker element in a probe request; 0: no element
    bool heOn6Ghz;        // HE operation and FILS discovery on a 6 GHz capable link
};

// Every second- and third-generation id but 0x3504 has the 6 GHz elements and HE; 0x3602 and its
// aliases send the maker element with class 1, 0x3601 and its alias with class 2.
const ChipCase kFactChips[] = {
    {0x3501, true, 0, true},  {0x3504, false, 0, false}, {0x0C01, true, 0, true},  {0x3502, true, 0, true},
    {0x0C02, true, 0, true},  {0x3503, true, 0, true},   {0x3601, true, 2, true},  {0x0C03, true, 2, true},
    {0x3602, true, 1, true},  {0x3603, true, 1, true},   {0x0C04, true, 1, true},  {0x3404, false, 0, false},
    {0x3405, true, 0, false},
};

class ChipFacts : public MlmeTest {
protected:
    // The configuration ("Ch14BOnly") reaches port 0 through the driver's own read of the registry.
    bool NetworkDevice() const override { return true; }

    // The chip of a device id on a fresh adapter (the previous one torn down as the test's end tears
    // it down): the id as the hardware preparation reads it from the PCI configuration space (this
    // adapter has no PCI device), then the chip selection that follows it.
    void SelectChip(USHORT deviceId)
    {
        if (chipSelected_) {
            MlmeTest::TearDown();
            MlmeTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        chipSelected_ = true;
        adapter_->DeviceId = deviceId;  // the configuration space's id (see above)
        HalRegisterChip(adapter_);
        EXPECT_EQ(adapter_->HalInfo.ChipCode, HalChipCodeOfDeviceId(deviceId));
    }

    // Port 0 on a 2.4 GHz channel as the join leaves it: the join request for an access point there
    // (the candidate list holds it alone), then the firmware's channel grant, whose handler
    // (`MlmeCntlProcPendConnectHdlr`) puts the port on the candidate's channel and band and builds the
    // join's probe requests (which find no transmit path on this adapter: its status is not looked at).
    void OnChannel(MP_PORT* port, UCHAR channel)
    {
        qzl_test::JoinRequest(adapter_, port, kAp, "lab", channel, BAND_24G);
        (void)MlmeCntlProcPendConnectHdlr(adapter_, port, nullptr);
        ASSERT_EQ(port->Channel.PrimaryChannel, channel);
        ASSERT_EQ(port->Channel.Band, static_cast<ULONG>(BAND_24G));
    }

    bool chipSelected_ = false;
};

// The maker element (DD 11 02 C1 9B 01 ...) in a probe request, by its class byte; 0 when absent.
UCHAR MakerClass(const std::vector<UCHAR>& frame)
{
    for (size_t i = 24; i + 2 <= frame.size();) {
        const UCHAR id = frame[i];
        const UCHAR len = frame[i + 1];
        if (i + 2 + len > frame.size()) {
            break;
        }
        if (id == 0xDD && len == 0x11 && frame[i + 2] == 0x02 && frame[i + 3] == 0xC1 && frame[i + 4] == 0x9B) {
            return frame[i + 11];
        }
        i += 2 + len;
    }
    return 0;
}

TEST_F(ChipFacts, EachIdAnswersAsItsChip)
{
    for (const ChipCase& c : kFactChips) {
        SCOPED_TRACE(testing::Message() << "device id 0x" << std::hex << c.deviceId);
        SelectChip(c.deviceId);
        EXPECT_EQ(MlmeProbeChipHas6GhzElements(adapter_) != 0, c.sixGhzElements);
        EXPECT_EQ(HalDeviceHasFact(c.deviceId, CHIP_FACT_HE_6GHZ) != 0, c.heOn6Ghz);

        MP_PORT* port = adapter_->PortList[0] != nullptr ? adapter_->PortList[0] : StationPort();
        OnChannel(port, 6);
        std::vector<UCHAR> frame(2048, 0);
        ULONG length = 0;
        MgntPktConstructProbeReqFrame(port, frame.data(), &length);
        ASSERT_GT(length, 24u);
        ASSERT_LE(length, frame.size());
        frame.resize(length);
        EXPECT_EQ(MakerClass(frame), c.makerClass);
    }
}

// The body of the first element with this id (and, for 0xDD, this OUI and type); empty when absent.
std::vector<UCHAR> Element(const std::vector<UCHAR>& frame, UCHAR id, const std::vector<UCHAR>& vendor = {})
{
    for (size_t i = 24; i + 2 <= frame.size();) {
        const UCHAR len = frame[i + 1];
        if (i + 2 + len > frame.size()) {
            break;
        }
        const std::vector<UCHAR> body(frame.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                      frame.begin() + static_cast<std::ptrdiff_t>(i + 2 + len));
        if (frame[i] == id && (vendor.empty() || (body.size() >= vendor.size() &&
                                                  std::equal(vendor.begin(), vendor.end(), body.begin())))) {
            return body;
        }
        i += 2 + len;
    }
    return {};
}

// A station's probe request on 2.4 GHz carries the rates of its PHY mode (on channel 14 with
// "Ch14BOnly" only the four CCK rates, no extended rates), Extended Capabilities with bits 19 (BSS
// transition) and 46 (WNM notification), and the WPS element.
TEST_F(ChipFacts, AStationsProbeRequestCarriesItsRatesExtendedCapabilitiesAndWps)
{
    SelectChip(0x3602);
    MP_PORT* port = adapter_->PortList[0] != nullptr ? adapter_->PortList[0] : StationPort();
    // The configuration without "Ch14BOnly" (its default is on), then the PHY mode.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Ch14BOnly", 0}}));
    ASSERT_EQ(port->Cfg.Ch14BOnly, 0);
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port, 0, 1), STATUS_SUCCESS);  // 802.11b/g
    auto probe = [&](UCHAR channel) {
        OnChannel(port, channel);
        std::vector<UCHAR> frame(2048, 0);
        ULONG length = 0;
        MgntPktConstructProbeReqFrame(port, frame.data(), &length);
        frame.resize(length);
        return frame;
    };
    std::vector<UCHAR> frame = probe(6);
    EXPECT_EQ(Element(frame, 1), (std::vector<UCHAR>{0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C}));
    EXPECT_EQ(Element(frame, 50), (std::vector<UCHAR>{0x0C, 0x18, 0x30, 0x60}));
    const std::vector<UCHAR> extCap = Element(frame, 127);
    ASSERT_EQ(extCap.size(), 10u);
    EXPECT_NE(extCap[2] & 0x08, 0) << "bit 19, BSS transition";
    EXPECT_NE(extCap[5] & 0x40, 0) << "bit 46, WNM notification";
    EXPECT_FALSE(Element(frame, 0xDD, {0x00, 0x50, 0xF2, 0x04}).empty()) << "the WPS element";
    // The configuration's default: channel 14 with the CCK rates only.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Ch14BOnly", 1}}));
    ASSERT_EQ(port->Cfg.Ch14BOnly, 1);
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port, 0, 1), STATUS_SUCCESS);
    frame = probe(14);
    EXPECT_EQ(Element(frame, 1), (std::vector<UCHAR>{0x82, 0x84, 0x8B, 0x96}));
    EXPECT_TRUE(Element(frame, 50).empty());
    frame = probe(6);
    EXPECT_EQ(Element(frame, 1).size(), 8u) << "the switch holds on channel 14 only";
    EXPECT_EQ(Element(frame, 50).size(), 4u);
}

}  // namespace
}  // namespace mlmetest
