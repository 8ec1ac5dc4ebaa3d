// The group owner the Wi-Fi Direct engine starts on the station port (port 0, a station-type port in the
// group owner's operation mode): a station that joins it over the air has its data frames delivered to
// the OS, and a station that only authenticated is answered as a soft access point answers it.
#include "ap/ap_fixture.h"

#include <cstdio>

#include "Common/p2p/p2p.h"

namespace aptest {
namespace {

const uint8_t kBehind[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x09};  // a host behind the group owner

class OwnGroupOwner : public ApTest {
protected:
    void SetUp() override
    {
        // Port 0 stays a station port (no soft access point).
        StartWithoutLink();
        if (HasFatalFailure()) {
            return;
        }
        PMP_ADAPTER a = Adapter();
        ASSERT_NE(a->P2pBlock, nullptr);
        // The autonomous group owner of the station port: the port keeps its type and runs the group.
        WhileServing([&] { EXPECT_EQ(P2pStartAutoGo(a, port_), STATUS_SUCCESS); });
        ASSERT_EQ(port_->PortType, ULONG{EXTSTA});
        ASSERT_EQ(port_->OpMode, 3u);
        ASSERT_NO_FATAL_FAILURE(OpenQueues());
        kshim::host::WifiClearIndications();
        ASSERT_TRUE(Run([] { return true; }));
        (void)TakeAir();
    }

    Bytes GroupSsid() const { return Bytes(port_->Ap.Ssid, port_->Ap.Ssid + port_->Ap.SsidLen); }

    // The station's data frame to a host behind the group owner (the number n), as the chip hands it up
    // once it has decrypted it under the group's CCMP key: the Protected bit kept.
    Bytes DataFrom(const uint8_t* sta, uint32_t n) { return Data(sta, kBehind, n, 0x41); }

    // The numbers the frames the OS received carry.
    std::vector<uint32_t> OsNumbers()
    {
        std::vector<uint32_t> out;
        for (const Bytes& frame : TakeOs()) {
            out.push_back(NumberOf(frame));
        }
        return out;
    }
};

TEST_P(OwnGroupOwner, ItsAssociatedStationsDataReachesTheOsAndAnAuthenticatedOnesIsAnsweredWithClassThree)
{
    // A station authenticates and associates through the chip's receive ring (the group owner answers it
    // itself): an authentication and an association response, both with status 0.
    Feed(AuthFrame(kSta1, 0, 1), From(0xFF));
    PMAC_TABLE_ENTRY e = Entry(kSta1);
    ASSERT_NE(e, nullptr);
    Feed(AssocFrame(kSta1, {}, GroupSsid()), From(e->WlanIdx));
    std::vector<std::pair<uint8_t, unsigned>> answers;
    for (const Bytes& frame : SentTo(kSta1)) {
        answers.emplace_back(frame[0], U16(frame, frame[0] == kAuth << 4 ? 28 : 26));
    }
    const std::vector<std::pair<uint8_t, unsigned>> accepted = {{kAuth << 4, 0}, {kAssocRsp << 4, 0}};
    ASSERT_EQ(answers, accepted);
    Feed(DataFrom(kSta1, 7), From(e->WlanIdx));
    EXPECT_EQ(OsNumbers(), std::vector<uint32_t>{7});
    EXPECT_TRUE(SentTo(kSta1).empty()) << "no class-2/3 answer to an associated station";

    // A second station that only authenticated: a disassociation and a deauthentication, both with
    // reason 7, and nothing for the OS.
    Feed(AuthFrame(kSta2, 0, 1), From(0xFF));
    PMAC_TABLE_ENTRY f = Entry(kSta2);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(SentTo(kSta2).size(), 1u) << "the authentication's answer";
    Feed(DataFrom(kSta2, 8), From(f->WlanIdx));
    const std::vector<Bytes> frames = SentTo(kSta2);
    std::vector<std::pair<uint8_t, unsigned>> sent;
    for (const Bytes& frame : frames) {
        sent.emplace_back(frame[0], U16(frame, 24));
    }
    const std::vector<std::pair<uint8_t, unsigned>> classThree = {{0xA0, 7}, {0xC0, 7}};
    EXPECT_EQ(sent, classThree);
    EXPECT_TRUE(OsNumbers().empty());
    // tshark reads them as a disassociation and a deauthentication of the group owner, reason 7.
    if (!qzl_test::HaveTshark() || sent != classThree) {
        return;
    }
    bool malformed = true;
    const auto rows = Decode(frames, {"wlan.fc.subtype", "wlan.fixed.reason_code", "wlan.sa"}, &malformed);
    EXPECT_FALSE(malformed);
    ASSERT_EQ(rows.size(), 2u);
    char groupOwner[18];
    const UCHAR* own = port_->MacAddress;
    std::snprintf(groupOwner, sizeof(groupOwner), "%02x:%02x:%02x:%02x:%02x:%02x", own[0], own[1], own[2], own[3],
                  own[4], own[5]);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_EQ(Number(rows[i][0]), i == 0 ? 10u : 12u);
        EXPECT_EQ(Number(rows[i][1]), 7u);
        EXPECT_EQ(rows[i][2], groupOwner);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, OwnGroupOwner, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
