// What the sync machine's scan request puts into the firmware's scan command of a station, on a started
// third-generation device through the OS's scan task: the elements the firmware adds to its probe
// requests (Extended Capabilities with BSS transition and WNM notification, and the MBO-OCE element of an
// active scan; the scan task makes every OS scan of a station active) and the dwell times the request's
// kind asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw/scan_cmd.h"
#include "kshim/host/wifi_service.h"
#include "support/eventually.h"
#include "wdi_tasks/wdi_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ScanCommand : public wdi_test::WdiTest {
protected:
    // The scan requests the firmware took (unified command 0x16 with its request tag), decoded.
    std::vector<sim::fw::ScanRequest> Requests()
    {
        std::vector<sim::fw::ScanRequest> out;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x16) {
                if (auto r = sim::fw::DecodeUnifiedScan(*e.unifiedCommand, nullptr)) {
                    out.push_back(*r);
                }
            }
        }
        return out;
    }

    // One scan of the OS to its completion; the firmware's request for it.
    sim::fw::ScanRequest Scan(kshim::host::WifiService& wifi, const kshim::host::ScanParameters& scan)
    {
        const size_t before = Requests().size();
        EXPECT_EQ(wifi.StartScan(scan), STATUS_SUCCESS);
        EXPECT_TRUE(qzl_test::Eventually([&] { return Requests().size() > before; }));
        EXPECT_TRUE(wifi.WaitScanComplete());
        Quiesce();
        const std::vector<sim::fw::ScanRequest> all = Requests();
        return all.size() > before ? all[before] : sim::fw::ScanRequest{};
    }

    // The chip-configuration texts the firmware received (the unified command's on this chip).
    std::vector<std::string> Texts() { return Ram().Unified().Record().chipConfigTexts; }

    // The dwell-time texts the firmware got from `from` on.
    std::vector<std::string> DwellTexts(size_t from)
    {
        std::vector<std::string> out;
        const std::vector<std::string> texts = Texts();
        for (size_t i = from; i < texts.size(); ++i) {
            if (texts[i].rfind("ScnChannelDwellTimeMin ", 0) == 0 || texts[i].rfind("ScnChannelDFSTime ", 0) == 0) {
                out.push_back(texts[i]);
            }
        }
        return out;
    }

    // The element of this id among the request's probe-request elements, header included; empty when none.
    static Bytes Element(const Bytes& ies, uint8_t id, const Bytes& prefix = {})
    {
        for (size_t at = 0; at + 2 <= ies.size() && at + 2 + ies[at + 1] <= ies.size(); at += 2 + ies[at + 1]) {
            if (ies[at] == id && std::equal(prefix.begin(), prefix.end(), ies.begin() + static_cast<long>(at) + 2)) {
                return Bytes(ies.begin() + static_cast<long>(at), ies.begin() + static_cast<long>(at) + 2 + ies[at + 1]);
            }
        }
        return {};
    }
};

TEST_F(ScanCommand, AStationsScanCarriesItsElementsAndTheDwellOfItsKind)
{
    Quiesce();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Quiesce();
    kshim::host::WifiService wifi(os_, device_);

    // An active scan of the OS: Extended Capabilities (10 octets) with bit 19 (BSS transition) and bit
    // 46 (WNM notification), then the MBO-OCE element with its cellular data attribute.
    kshim::host::ScanParameters active;
    active.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    size_t texts = Texts().size();
    const sim::fw::ScanRequest a = Scan(wifi, active);
    const Bytes extCap = Element(a.extraIes, 127);
    ASSERT_EQ(extCap.size(), 12u);
    EXPECT_NE(extCap[2 + 2] & 0x08, 0) << "bit 19";
    EXPECT_NE(extCap[2 + 5] & 0x40, 0) << "bit 46";
    EXPECT_EQ(Element(a.extraIes, 221, {0x50, 0x6F, 0x9A, 0x16}), (Bytes{0xDD, 7, 0x50, 0x6F, 0x9A, 0x16, 3, 1, 3}));
    // A station that is not connected scans with the ordinary minimum dwell (42 ms, no DFS dwell).
    const std::vector<std::string> ordinary = DwellTexts(texts);
    EXPECT_TRUE(std::find(ordinary.begin(), ordinary.end(), "ScnChannelDwellTimeMin 42") != ordinary.end() ||
                ordinary.empty())
        << "42 ms, or nothing when already in force: " << ::testing::PrintToString(ordinary);

    // A roaming scan of three listed channels dwells 110 ms, 130 ms on DFS channels; one of seven listed
    // channels goes back to 42 ms and no DFS dwell.
    kshim::host::ScanParameters roam = active;
    roam.scanTrigger = 3;
    texts = Texts().size();
    (void)Scan(wifi, roam);
    EXPECT_EQ(DwellTexts(texts), (std::vector<std::string>{"ScnChannelDwellTimeMin 110", "ScnChannelDFSTime 130"}));
    roam.bands = {{kshim::host::kWdiBand2G, {1, 2, 3, 4, 5, 6, 7}}};
    texts = Texts().size();
    (void)Scan(wifi, roam);
    EXPECT_EQ(DwellTexts(texts), (std::vector<std::string>{"ScnChannelDwellTimeMin 42", "ScnChannelDFSTime 0"}));
}

}  // namespace
