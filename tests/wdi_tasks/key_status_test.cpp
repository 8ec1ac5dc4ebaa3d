// The OS's add-keys property answers with what became of its keys: a key the driver's key installer
// refused is not reported installed.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "kshim/host/wifi_service.h"
#include "wdi_tasks/wdi_support.h"

namespace {

using kshim::host::CipherKey;

class KeyStatus : public wdi_test::WdiTest {};

TEST_F(KeyStatus, AKeyTheInstallerRefusedFailsTheProperty)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    kshim::host::WifiService wifi(os_, device_);
    const kshim::host::MacAddress stranger = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77};
    CipherKey pairwise;  // CCMP for a peer the port has no entry for
    pairwise.peer = stranger;
    pairwise.key.assign(16, 0x5A);
    pairwise.receiveSequenceCount = std::array<uint8_t, 6>{};
    CipherKey wep;  // a WEP key of seven bytes: neither WEP-40 nor WEP-104
    wep.cipher = 0x101;
    wep.pairwise = false;
    wep.keyId = 1;
    wep.key.assign(7, 0x11);
    const struct {
        const char* what;
        std::vector<CipherKey> keys;
    } rows[] = {
        {"pairwise key for an unknown peer", {pairwise}},
        {"WEP key of seven bytes", {wep}},
        {"two refused keys in one request", {wep, pairwise}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(static_cast<uint32_t>(wifi.AddCipherKeys(row.keys)), 0xC0010015u);
    }
}

}  // namespace
