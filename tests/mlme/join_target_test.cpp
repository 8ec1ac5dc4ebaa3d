// The join's reading of its target's beacon: a hidden target named by its OWE transition partner, and
// the 802.11n feature word's mark of an infrastructure network that may use any width.
#include <string>

#include "connect/join_fixture.h"

namespace jointest {
namespace {

const Bytes kOpenPartner = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};

// The OWE Transition Mode vendor element naming `bssid` and `ssid`.
Bytes OweTransition(const Bytes& bssid, const std::string& ssid)
{
    Bytes body{0x50, 0x6F, 0x9A, 0x1C};
    body.insert(body.end(), bssid.begin(), bssid.end());
    body.push_back(static_cast<UCHAR>(ssid.size()));
    body.insert(body.end(), ssid.begin(), ssid.end());
    return Ie(221, body);
}

// The join's target is the hidden OWE network of an OWE transition pair: its beacons carry an empty
// SSID and name the open partner, whose beacons (heard by the scan) name the target and its SSID. The
// join takes the target's beacon for the target's as the scan did: named by the partner.
TEST_F(JoinMachineTest, AHiddenOweTargetIsNamedByItsOpenPartner)
{
    ASSERT_NO_FATAL_FAILURE(SetUpJoin());
    conn_test::HeardBss partner;
    std::memcpy(partner.bssid, kOpenPartner.data(), 6);
    partner.ssid = "qzl-open-transition";
    partner.elements = OweTransition(kBssid, kSsid);
    conn_test::Hear(adapter_.get(), port0_, partner);
    ASSERT_EQ(adapter_->ScanTable->EntryCount, 2u);

    // A hidden beacon naming a partner the scan never heard is no beacon of the target.
    Deliver(kBssid, 6, "", true, OweTransition({0x02, 0x77, 0x77, 0x77, 0x77, 0x77}, "elsewhere"));
    EXPECT_TRUE(Drain().empty());
    ASSERT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_JOIN));

    Deliver(kBssid, 6, "", true, OweTransition(kOpenPartner, "qzl-open-transition"));
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u) << "the target's hidden beacon confirms the join";
    EXPECT_EQ(posted[0].machine, 5u);
    EXPECT_EQ(posted[0].msg, 40u);
    EXPECT_EQ(fwcmdstest::U16(posted[0].body, 0), 0) << "status 0";
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_IDLE));
}

// Bit 1 of the 802.11n feature word marks a join of an infrastructure HT network whose operation
// allows any channel width, without VHT, while bit 0 of the word is set (or the network's rates are
// none); link up clears it.
TEST_F(JoinMachineTest, AnyWidthInfrastructureNetworkMarksTheFeatureWord)
{
    const Bytes vhtCap = Ie(191, Bytes(12, 0));
    const Bytes vhtOp = Ie(192, Bytes{0, 0, 0, 0, 0});
    Bytes vht = vhtCap;
    vht.insert(vht.end(), vhtOp.begin(), vhtOp.end());
    const struct {
        const char* what;
        uint32_t feature11n;  // the registry value
        Bytes more;           // elements beside the HT ones (operation: secondary above, any width)
        uint32_t after;
    } rows[] = {
        {"any width, no VHT", 1, {}, 3},
        {"the network announces VHT", 1, vht, 1},
        {"bit 0 of the feature word clear", 0, {}, 0},
    };
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        kshim::host::RegistrySetDword("@device", "Feature11n", row.feature11n);
        ASSERT_NO_FATAL_FAILURE(SetUpJoin());
        ASSERT_EQ(adapter_->WorkingCfg.Feature11n, row.feature11n);
        Deliver(kBssid, 6, kSsid, true, row.more);
        ASSERT_EQ(Drain().size(), 1u);
        EXPECT_EQ(adapter_->WorkingCfg.Feature11n, row.after);
    }
}

}  // namespace
}  // namespace jointest
