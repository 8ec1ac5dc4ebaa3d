// The group owner the Wi-Fi Direct engine starts on the station port (port 0, a station-type port in the
// group owner's operation mode): a station that joins it over the air has its data frames delivered to
// the OS, and a station that only authenticated is answered as a soft access point answers it.
#include "ap/ap_fixture.h"

#include "Common/p2p/p2p.h"

namespace aptest {
namespace {

namespace host = kshim::host;

const uint8_t kBehind[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x09};  // a host behind the group owner

class OwnGroupOwner : public ApTest {
protected:
    void SetUp() override
    {
        // The data-path fixture's started device; port 0 stays a station port (no soft access point).
        traffic::TrafficTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        PMP_ADAPTER a = Adapter();
        WhileServing([&] { EXPECT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS); });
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

    // A data frame from the station to the distribution system (LLC/SNAP of IPv4, then the number n), as
    // the chip hands it up once it has decrypted it under the group's CCMP key: the Protected bit kept.
    Bytes DataFrom(const uint8_t* sta, uint32_t n)
    {
        Bytes f(24, 0);
        f[0] = 0x08;
        f[1] = 0x41;
        std::memcpy(&f[4], port_->MacAddress, 6);
        std::memcpy(&f[10], sta, 6);
        std::memcpy(&f[16], kBehind, 6);
        f[22] = static_cast<uint8_t>((sequence_ & 0x0F) << 4);
        f[23] = static_cast<uint8_t>(sequence_ >> 4);
        ++sequence_;
        const Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
        f.insert(f.end(), llc.begin(), llc.end());
        for (int i = 0; i < 4; ++i) {
            f.push_back(static_cast<uint8_t>(n >> (8 * i)));
        }
        f.resize(f.size() + 36, 0x5C);
        return f;
    }

    // The chip hands the station's frame up with its WLAN index.
    void Feed(const Bytes& frame, uint8_t wlanIndex)
    {
        sim::chip::RxdFields fields;
        fields.wlanIndex = wlanIndex;
        fields.bssIndex = port_->BssIndex;
        fields.unicast = true;
        firmware_->Data().Receive(frame, fields);
        EXPECT_TRUE(Run([] { return true; }));
    }

    // The numbers the frames the OS received carry behind their header and LLC/SNAP.
    std::vector<uint32_t> OsNumbers()
    {
        std::vector<uint32_t> out;
        for (const host::RxReceived& r : host::NetRxQueueReceive(rx_)) {
            uint32_t n = 0;
            for (size_t i = 0; i < 4 && 32 + i < r.bytes.size(); ++i) {
                n |= static_cast<uint32_t>(r.bytes[32 + i]) << (8 * i);
            }
            out.push_back(n);
            EXPECT_TRUE(host::NetAdapterReturnRxBuffer(net_, r.returnContext));
        }
        return out;
    }

    unsigned sequence_ = 200;
};

TEST_P(OwnGroupOwner, ItsAssociatedStationsDataReachesTheOsAndAnAuthenticatedOnesIsAnsweredWithClassThree)
{
    // A station authenticates and associates (the group owner answers it itself).
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    Receive(AssocFrame(kSta1, {}, GroupSsid()));
    const std::vector<Bytes> answer = SentTo(kSta1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0][0], kAssocRsp << 4);
    EXPECT_EQ(U16(answer[0], 26), 0u) << "association status";
    ASSERT_EQ(e->AssocState, 2u);
    Feed(DataFrom(kSta1, 7), e->WlanIdx);
    EXPECT_EQ(OsNumbers(), std::vector<uint32_t>{7});
    EXPECT_TRUE(SentTo(kSta1).empty()) << "no class-2/3 answer to an associated station";

    // A second station that only authenticated: a disassociation and a deauthentication, both with
    // reason 7, and nothing for the OS.
    PMAC_TABLE_ENTRY f = Authenticate(kSta2);
    ASSERT_NE(f, nullptr);
    Feed(DataFrom(kSta2, 8), f->WlanIdx);
    std::vector<std::pair<uint8_t, unsigned>> sent;
    for (const Bytes& frame : SentTo(kSta2)) {
        sent.emplace_back(frame[0], U16(frame, 24));
    }
    const std::vector<std::pair<uint8_t, unsigned>> classThree = {{0xA0, 7}, {0xC0, 7}};
    EXPECT_EQ(sent, classThree);
    EXPECT_TRUE(OsNumbers().empty());
}

INSTANTIATE_TEST_SUITE_P(Chips, OwnGroupOwner, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
