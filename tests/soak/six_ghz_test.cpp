// The 6 GHz band as a person meets it, with the firmware package as it is installed (the package
// builder's, with the power-limit tables a real install carries) and the built-in world: a
// third-generation chip scans, finds the WPA3-SAE network of the stadium on 6 GHz channel 37 (a
// preferred scanning channel) with its security as the access point announces it, connects with SAE
// (hash-to-element, the only SAE of the band), and holds the link for a minute of simulated time.
#include <optional>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "e2e/e2e_support.h"

namespace {

const kshim::host::MacAddress kStadium = {0x02, 0x00, 0x00, 0x06, 0x25, 0x01};
constexpr int64_t kHoldMs = 60000;

class SixGhzSoak : public e2e::EndToEnd {
protected:
    // The device of this id started by the OS on the built-in world, with the package exactly as the
    // package builder writes it: nothing is added to it.
    void StartAsInstalled(uint16_t deviceId)
    {
        world_ = sim::air::World::BuiltIn();
        ASSERT_NO_FATAL_FAILURE(AddDevice(deviceId));
        ASSERT_NO_FATAL_FAILURE(StartAdded());
    }
};

TEST_F(SixGhzSoak, TheStadiumIsFoundOnItsPreferredChannelWithItsSecurityAndHeldForAMinute)
{
    ASSERT_NO_FATAL_FAILURE(StartAsInstalled(0x3602));
    ASSERT_TRUE(ScanAll());
    const kshim::host::BssListEntry* stadium = nullptr;
    for (const kshim::host::BssListEntry& e : wifi_->BssList()) {
        if (e.bssid == kStadium) {
            stadium = &e;
        }
    }
    ASSERT_NE(stadium, nullptr) << "the 6 GHz network on channel 37 was not found";
    EXPECT_EQ(stadium->bandId, kshim::host::kWdiBand6G);
    EXPECT_EQ(stadium->channel, 37u);
    // WPA3-SAE: RSN with CCMP and the SAE key management (00-0F-AC:8), management-frame protection
    // required (capability bits 6 and 7), and SAE hash-to-element in the RSN Extension (bit 5).
    const std::optional<std::vector<uint8_t>> rsn = stadium->Element(48);
    ASSERT_TRUE(rsn.has_value());
    ASSERT_GE(rsn->size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(rsn->begin() + 14, rsn->begin() + 18), (std::vector<uint8_t>{0x00, 0x0F, 0xAC, 8}));
    EXPECT_EQ((*rsn)[18] & 0xC0, 0xC0);
    const std::optional<std::vector<uint8_t>> rsnx = stadium->Element(244);
    ASSERT_TRUE(rsnx.has_value());
    ASSERT_FALSE(rsnx->empty());
    EXPECT_NE((*rsnx)[0] & 0x20, 0);

    kshim::host::ConnectParameters parameters;
    parameters.ssid.assign({'S', 't', 'a', 'd', 'i', 'u', 'm'});
    parameters.passphrase = "stadium secret";
    parameters.authAlgorithms = {kshim::host::kWdiAuthWpa3Sae};
    parameters.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    parameters.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    parameters.mfpEnabled = true;
    parameters.saeHashToElement = true;
    ASSERT_EQ(wifi_->Connect(parameters), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(60000));
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    EXPECT_EQ(wifi_->Connection().bssid, kStadium);
    ASSERT_TRUE(wifi_->WaitHandshake(60000)) << "the 4-way handshake after SAE did not complete";

    // A minute on the stadium's channel: the link stays, and the access point still has the station.
    const int64_t until = kshim::host::ClockNow() + kHoldMs * 10000;
    EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 120000, until));
    EXPECT_GE(kshim::host::ClockNow(), until);
    EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    const sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::MacAt(kStadium.data()));
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    EXPECT_EQ(ap->Stations()[0].state, sim::air::StationState::Associated);
    ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
    EXPECT_TRUE(wifi_->WaitTask(20000));
}

}  // namespace
