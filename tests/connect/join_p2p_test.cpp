// What the join asks of the Wi-Fi Direct side: the centre channel of an HT network for the station's
// role, the P2P Manageability attribute and Country element of the joined network while Wi-Fi Direct
// discovers, and the bandwidth check of a client's join beside the connected station.
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "connect/join_fixture.h"

namespace jointest {
namespace {

Bytes Cat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A P2P element {221, length, 50:6F:9A:09, attributes}.
Bytes P2pElement(const Bytes& attributes)
{
    Bytes body = {0x50, 0x6F, 0x9A, 0x09};
    body.insert(body.end(), attributes.begin(), attributes.end());
    return Ie(221, body);
}

// The station's HT network on channel 6 with its secondary channel above: the join records centre 8 and
// the offset 1 in the station's slot and the port's centre channel; a network without HT records nothing.
TEST_F(JoinMachineTest, AnHtNetworkRecordsItsCentreChannelForTheStationsRole)
{
    SetUpJoin();
    Deliver(kBssid, 6);
    ASSERT_EQ(Drain().size(), 1u);
    EXPECT_EQ(port0_->P2pMs.RoleCentre[0], 8);
    EXPECT_EQ(port0_->P2pMs.RoleBandwidth[0], 1);
    EXPECT_EQ(port0_->Channel.CentreChannel, 8);

    ASSERT_NO_FATAL_FAILURE(JoinAgain());
    // The records of the previous join, cleared to see that this one writes none.
    port0_->P2pMs.RoleCentre[0] = 0;
    port0_->Channel.CentreChannel = 0;
    Deliver(kBssid, 6, kSsid, false);
    ASSERT_EQ(Drain().size(), 1u);
    EXPECT_EQ(port0_->P2pMs.RoleCentre[0], 0);
    EXPECT_EQ(port0_->Channel.CentreChannel, 0);
}

// While the Wi-Fi Direct device discovers, the target's P2P elements are read at join: the P2P
// Manageability attribute (id 10) and its network, the number of P2P attributes, and the first six
// bytes of the Country element; an attribute that runs past its element is not counted. Without a
// discovery nothing is read. The join is confirmed in every case.
TEST_F(JoinMachineTest, ADiscoveringDeviceReadsTheManageabilityOfTheJoinedNetwork)
{
    SetUpJoin();
    MP_PORT* device = CreatePort(1, 8);
    ASSERT_EQ(adapter_->P2pBlock->DevicePort, device);  // the device operation mode names it
    const Bytes country = Ie(7, {'U', 'S', 0x20, 1, 11, 20, 0});
    const struct {
        const char* what;
        LONG discoState;
        Bytes elements;
        UCHAR manageability, count;
        Bytes bssid, country;
    } rows[] = {
        // The country is read only from a Country element: none was seen before the last row.
        {"no manageability, a cut attribute", 4, P2pElement({2, 2, 0, 0x25, 0x00, 10, 5, 0, 1}), 0xFF, 1,
         Bytes(6, 0), Bytes(6, 0)},
        {"not discovering", 0, Cat(country, P2pElement({10, 1, 0, 0x01})), 0x77, 0x77, Bytes(6, 0),
         Bytes(6, 0)},
        {"manageability and capability", 4,
         Cat(country, P2pElement({10, 1, 0, 0x01, 2, 2, 0, 0x25, 0x00})), 0x01, 2, kBssid,
         {'U', 'S', 0x20, 1, 11, 20}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The device's discovery state (the OS's discovery task sets it; written for the row).
        device->P2pDiscoState = r.discoState;
        // Markers the join overwrites only when it reads the network's attributes.
        P2P_MS_BLOCK& ms = port0_->P2pMs;
        ms.P2pManageability = 0x77;
        ms.P2pApAttrCount = 0x77;
        std::memset(ms.P2pManagedApBssid, 0, 6);
        ASSERT_NO_FATAL_FAILURE(JoinAgain());
        Deliver(kBssid, 6, kSsid, true, r.elements);
        ASSERT_EQ(Drain().size(), 1u) << "the join goes on";
        EXPECT_EQ(ms.P2pManageability, r.manageability);
        EXPECT_EQ(ms.P2pApAttrCount, r.count);
        EXPECT_EQ(Bytes(ms.P2pManagedApBssid, ms.P2pManagedApBssid + 6), r.bssid);
        EXPECT_EQ(Bytes(ms.P2pManagedApCountry, ms.P2pManagedApCountry + 6), r.country);
    }
}

// A client joins beside the connected station: with 40 MHz in the agreed HT capability a 20 MHz
// target (centre = primary) drops the bit and sets the client's width setting to 1; without it a
// 40 MHz target refuses the join. Without a connected station every join goes on unchanged.
TEST_F(JoinMachineTest, AClientJoinBesideTheStationKeepsToTheAgreedWidth)
{
    SetUpJoin();
    MP_PORT* client = CreatePort(3, 32);
    JOIN_TARGET_INFO& join = adapter_->Mlme.JoinTargetInfo;
    const struct {
        const char* what;
        bool stationLinked;
        UCHAR capability, centre;
        BOOLEAN result;
        UCHAR capabilityAfter, widthSetting;
    } rows[] = {
        {"40 MHz agreed, 20 MHz target", true, 0x02, 6, TRUE, 0x00, 1},
        {"40 MHz agreed, 40 MHz target", true, 0x02, 8, TRUE, 0x02, 0},
        {"20 MHz agreed, 40 MHz target", true, 0x00, 8, FALSE, 0x00, 0},
        {"20 MHz agreed, 20 MHz target", true, 0x00, 6, TRUE, 0x00, 0},
        {"no station link", false, 0x00, 8, TRUE, 0x00, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The station linked (the association and link up) or not (its link taken down).
        if (r.stationLinked) {
            ASSERT_NO_FATAL_FAILURE(Link());
        } else {
            (void)MlmeCntLinkDown(port0_, 0);
            ASSERT_EQ(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        }
        ASSERT_EQ(port0_->OpMode, 0u);
        client->P2pGoWidthSetting = 0;  // a marker: only a narrowed join sets it
        join.Channel = 6;
        join.CentralChannel = r.centre;
        join.HtCapability[0] = r.capability;
        EXPECT_EQ(P2pDecideJoinBandwidth(adapter_.get(), client), r.result);
        EXPECT_EQ(join.HtCapability[0], r.capabilityAfter);
        EXPECT_EQ(client->P2pGoWidthSetting, r.widthSetting);
    }
    // The station's own join is never checked.
    join.CentralChannel = 8;
    ASSERT_NO_FATAL_FAILURE(Link());
    EXPECT_TRUE(P2pDecideJoinBandwidth(adapter_.get(), port0_));
}

}  // namespace
}  // namespace jointest
