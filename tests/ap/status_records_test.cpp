// The access point's status records of an incoming association: the completion record of a refused
// station (no frames, the body of the port's last beacon), the ciphers of an admitted station in it
// (its algorithm and pairwise cipher, and its access point's group cipher), and the association
// records of a station on a port in the further access-point mode (the last beacon with the station
// as its address 2, port 0's algorithm, unicast and multicast cipher).
#include "ap/ap_fixture.h"

#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apstatus.h"
#include "Common/p2p/p2p.h"

namespace aptest {
namespace {

uint32_t U32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class StatusRecords : public ApTest {
protected:
    // The beacon the port's network sends now (it is left in the adapter's beacon template).
    Bytes BuildBeacon()
    {
        MgntPktSendBeacon(port_, TRUE);
        const P2P_GO_TEMPLATE& t = Adapter()->P2pBlock->BeaconTemplate;
        return Bytes(t.Frame, t.Frame + t.Length);
    }

    // The completion record for the station, as the access point builds it (no frames).
    Bytes Completion(PMAC_TABLE_ENTRY entry, const uint8_t* sta, ULONG status)
    {
        PUCHAR buffer = nullptr;
        ULONG size = 0;
        EXPECT_EQ(APAllocAssocCompletePara(Adapter(), 0, 0, &buffer, &size), STATUS_SUCCESS);
        if (buffer == nullptr) {
            return {};
        }
        ULONG length = 0;
        APBuildAssocCompletePara(Adapter(), port_, entry, sta, status, 1, 0, nullptr, 0, nullptr, 0, buffer, size,
                                 &length);
        EXPECT_LE(length, size);
        const Bytes record(buffer, buffer + length);
        APFreeAssocCompletePara(buffer, size);
        return record;
    }
};

TEST_P(StatusRecords, ARefusedStationsCompletionRecordCarriesTheLastBeaconBody)
{
    OsAnswers();
    const Bytes beacon = BuildBeacon();
    ASSERT_GT(beacon.size(), 24u);
    const Bytes r = Completion(nullptr, kSta1, 13);
    ASSERT_GE(r.size(), 68u);
    EXPECT_EQ(r[0], 0x80);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(U16(r, 2), 64u);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 10), Bytes(kSta1, kSta1 + 6));
    EXPECT_EQ(U32(r, 12), 13u);
    EXPECT_EQ(r[16], 1);
    // No request, no response.
    EXPECT_EQ(U32(r, 20), 0u);
    EXPECT_EQ(U32(r, 24), 0u);
    EXPECT_EQ(U32(r, 28), 0u);
    EXPECT_EQ(U32(r, 32), 0u);
    // The PHY list at 64 (4 bytes), then the beacon body at 68.
    EXPECT_EQ(U32(r, 48), 64u);
    EXPECT_EQ(U32(r, 52), 4u);
    EXPECT_EQ(U32(r, 56), 68u);
    EXPECT_EQ(U32(r, 60), beacon.size() - 24);
    ASSERT_EQ(r.size(), 68u + beacon.size() - 24);
    EXPECT_EQ(Bytes(r.begin() + 68, r.end()), Bytes(beacon.begin() + 24, beacon.end()));
}

TEST_P(StatusRecords, AnAdmittedStationsRecordsCarryItsCiphersAndItsAccessPointsGroupCipher)
{
    // A WPA2-PSK access point with a CCMP pairwise and a TKIP group cipher, as the OS sets it.
    AnswersItself();
    PMP_ADAPTER a = Adapter();
    WdiSetAuthenticationAlgorithm(a, port_, 7);
    WdiSettUnicastCipherAlgorithm(a, port_, 4);
    const ULONG group = 2;
    WdiSetMulticastCipherAlgorithm(a, port_, 1, &group);
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    const Bytes rsn = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    Receive(AssocFrame(kSta1, Element(48, rsn)));
    (void)TakeAir();
    ASSERT_EQ(e->AssocState, 2u);
    const Bytes r = Completion(e, kSta1, 0);
    ASSERT_GE(r.size(), 48u);
    EXPECT_EQ(U32(r, 36), 7u);
    EXPECT_EQ(U32(r, 40), 4u);
    EXPECT_EQ(U32(r, 44), 2u) << "the multicast cipher";

    // The association records of the further access-point mode (port 0's).
    const Bytes beacon = BuildBeacon();
    const ULONG size = APAssocStatusRecordsSize(a);
    ASSERT_EQ(size, beacon.size() + 100);
    Bytes start(size, 0xEE);
    APBuildAssocStartRecord(a, kSta1, start.data(), size);
    EXPECT_EQ(U16(start, 2), 56u);
    EXPECT_EQ(U32(start, 12), sizeof(aptest::kSsid));
    EXPECT_EQ(Bytes(start.begin() + 16, start.begin() + 16 + sizeof(aptest::kSsid)), Bytes(aptest::kSsid, aptest::kSsid + sizeof(aptest::kSsid)));
    Bytes c(size, 0xEE);
    const ULONG length = APBuildAssocCompletionRecord(a, kSta1, c.data(), size);
    ASSERT_EQ(length, 96 + beacon.size() + 4);
    EXPECT_EQ(U16(c, 2), 96u);
    EXPECT_EQ(U32(c, 40), 96u);
    EXPECT_EQ(U32(c, 44), beacon.size());
    EXPECT_EQ(U32(c, 48), 7u);
    EXPECT_EQ(U32(c, 52), 4u);
    EXPECT_EQ(U32(c, 56), 2u) << "the multicast cipher";
    EXPECT_EQ(U32(c, 60), 96 + beacon.size());
    EXPECT_EQ(U32(c, 64), 4u);
    EXPECT_EQ(U32(c, 68), 2u);
    // The beacon as the station's: its address 2 is the station's, the rest as sent.
    Bytes expected = beacon;
    std::memcpy(&expected[10], kSta1, 6);
    EXPECT_EQ(Bytes(c.begin() + 96, c.begin() + 96 + static_cast<long>(beacon.size())), expected);
    EXPECT_EQ(U32(c, 96 + beacon.size()), port_->PhyTypeIndex);
}

INSTANTIATE_TEST_SUITE_P(Chips, StatusRecords, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
