// The access point's ERP protection follows its own stations: an 802.11b station (CCK rates only)
// that the OS admits switches protection on (the ERP element of the beacons says so, and the BSS
// information the firmware gets with the first station carries it); once it has left, the next
// recomputation switches it off. The recomputation runs on the port the access point runs on: the
// stations of an access point on another port change that port's protection only.
#include "ap/ap_fixture.h"

#include "Common/ap/apmgntpkt.h"
#include "Common/p2p/p2p.h"
#include "kshim/wditlv.h"

namespace aptest {
namespace {

namespace host = kshim::host;

const Bytes kCckRates = {0x82, 0x84, 0x8B, 0x96};

class Protection : public ApTest {
protected:
    // The beacon of the port's network as it is built now: its ERP element's byte (none: -1).
    int BeaconErp(PMP_PORT port)
    {
        MgntPktSendBeacon(port, TRUE);
        const P2P_GO_TEMPLATE& t = Adapter()->P2pBlock->BeaconTemplate;
        const Bytes beacon(t.Frame, t.Frame + t.Length);
        const std::optional<Bytes> erp = FindElement(beacon, 36, 42);
        return erp && erp->size() == 1 ? (*erp)[0] : -1;
    }

    // The OS's acceptance of the station's request (the send-association-response task on `port`).
    void OsAccepts(PMP_PORT port, const uint8_t* sta)
    {
        Bytes tlvs = host::WdiTlv(WDI_TLV_ASSOCIATION_RESPONSE_PARAMETERS, {1, 0, 0});
        Bytes request(sta, sta + 6);
        request.push_back(0);
        const Bytes info = host::WdiTlv(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_INFO,
                                        host::WdiTlv(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS, request));
        tlvs.insert(tlvs.end(), info.begin(), info.end());
        host::WdiRequest r = os_.SendWdiRequest(device_, 17,
                                                host::WdiMessage(static_cast<uint16_t>(port->PortNumber), ++transaction_, tlvs), 64);
        ASSERT_TRUE(Run([&] { return r.Completed(); }, 2000));
        ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    }

    // The ERP protection of the BSS information the firmware holds for the port: the legacy radio-link
    // byte 4, or the unified protection tag's (3) bit 5.
    std::optional<bool> FirmwareErpProtection(PMP_PORT port)
    {
        const std::optional<sim::fw::BssRecord> b = firmware_->Ram().Records().Bss(port->BssIndex);
        if (!b) {
            return std::nullopt;
        }
        if (!b->unified) {
            return b->rlm.size() > 4 ? std::optional<bool>(b->rlm[4] != 0) : std::nullopt;
        }
        const auto tag = b->tags.find(3);
        if (tag == b->tags.end() || tag->second.size() < 1) {
            return std::nullopt;
        }
        return (tag->second[0] & 0x20) != 0;
    }

    uint32_t transaction_ = 70;
};

TEST_P(Protection, An80211bStationSwitchesTheProtectionOnAndItsLeavingSwitchesItOff)
{
    OsAnswers();
    EXPECT_EQ(BeaconErp(port_), 0x00);
    PMAC_TABLE_ENTRY b = Authenticate(kSta1);
    ASSERT_NE(b, nullptr);
    Receive(AssocFrame(kSta1, {}, Bytes(aptest::kSsid, aptest::kSsid + sizeof(aptest::kSsid)), kCckRates));
    ASSERT_EQ(b->Ap.WaitingForOs, 1);
    ASSERT_NO_FATAL_FAILURE(OsAccepts(port_, kSta1));
    ASSERT_EQ(b->Dot11State, 3);
    // Bit 0: a non-ERP station is present; bit 1: protection is used.
    EXPECT_EQ(BeaconErp(port_), 0x03);
    const std::optional<bool> told = FirmwareErpProtection(port_);
    ASSERT_TRUE(told.has_value()) << "no BSS information reached the firmware";
    EXPECT_TRUE(*told) << "the firmware was told to run without ERP protection";

    // The 802.11b station leaves; an 11g station joins: its admission recomputes the protection.
    Receive(FromStation(kDisassoc, kSta1, Le16(8)), b->WlanIdx);
    ASSERT_EQ(Entry(kSta1), nullptr);
    PMAC_TABLE_ENTRY g = Authenticate(kSta2);
    ASSERT_NE(g, nullptr);
    Receive(AssocFrame(kSta2));
    ASSERT_NO_FATAL_FAILURE(OsAccepts(port_, kSta2));
    EXPECT_EQ(BeaconErp(port_), 0x00);
}

// A second access point on port 1 beside the one on port 0: an 802.11b station of port 1 switches
// port 1's protection on and leaves port 0's as it was.
TEST_P(Protection, TheStationsOfAnAccessPointOnAnotherPortChangeThatPortsProtectionOnly)
{
    AnswersItself();
    PMP_ADAPTER a = Adapter();
    // The OS creates the adapter of port 1 (its commands served while it runs, on the running clock).
    host::ClockSetAuto(1);
    WhileServing([&] { EXPECT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS); });
    host::ClockSetManual();
    ASSERT_TRUE(Run([] { return true; }));
    PMP_PORT second = a->PortList[1];
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(a, second, NdisWdiGetOpModeValue(a, 1)), STATUS_SUCCESS);
    ASSERT_EQ(second->PortType, ULONG{EXTAP});
    second->OpMode = 4;  // it answers its stations itself, as port 0 does
    WhileServing([&] { EXPECT_EQ(MlmeInfoSetPhyMode(a, second, PHY_11BGN_MIXED, 1), STATUS_SUCCESS); });
    second->Channel.PrimaryChannel = 1;
    PORT_SSID_RECORD ssid{};
    ssid.SsidLength = sizeof(aptest::kSsid);
    std::memcpy(ssid.Ssid, aptest::kSsid, sizeof(aptest::kSsid));
    WdiSetDesiredSsidList(a, second, &ssid);
    EXPECT_EQ(BeaconErp(port_), 0x00);
    EXPECT_EQ(BeaconErp(second), 0x00);

    const auto receive = [&](const Bytes& frame) {
        Bytes f = frame;
        std::memcpy(&f[4], second->MacAddress, 6);
        std::memcpy(&f[16], second->MacAddress, 6);
        (void)MlmeEnqueueForRecv(a, second, 0xFF, 0xC0, 0xC0, 0xC0, static_cast<ULONG>(f.size()), f.data());
        EXPECT_TRUE(Run([] { return true; }));
    };
    receive(AuthFrame(kSta1, 0, 1));
    PMAC_TABLE_ENTRY b = MacTableLookup(a, second, kSta1);
    ASSERT_NE(b, nullptr);
    receive(AssocFrame(kSta1, {}, Bytes(aptest::kSsid, aptest::kSsid + sizeof(aptest::kSsid)), kCckRates));
    ASSERT_EQ(b->AssocState, 2u);
    EXPECT_EQ(BeaconErp(second), 0x03) << "port 1's stations did not change port 1's protection";
    EXPECT_EQ(BeaconErp(port_), 0x00) << "port 1's stations changed port 0's protection";
}

// "BGProtection" 1: an 11g station's admission recomputes the protection, which is on with no
// non-ERP station present.
class ForcedProtection : public Protection {
protected:
    void Configure() override
    {
        Protection::Configure();
        SetConfig("BGProtection", 1);
    }
};

TEST_P(ForcedProtection, AnOfdmStationsAdmissionLeavesTheProtectionOn)
{
    OsAnswers();
    PMAC_TABLE_ENTRY g = Authenticate(kSta2);
    ASSERT_NE(g, nullptr);
    Receive(AssocFrame(kSta2));
    ASSERT_NO_FATAL_FAILURE(OsAccepts(port_, kSta2));
    ASSERT_EQ(g->Dot11State, 3);
    // Bit 1 alone: protection is used, no non-ERP station is present.
    EXPECT_EQ(BeaconErp(port_), 0x02);
}

INSTANTIATE_TEST_SUITE_P(Chips, ForcedProtection, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

INSTANTIATE_TEST_SUITE_P(Chips, Protection, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
