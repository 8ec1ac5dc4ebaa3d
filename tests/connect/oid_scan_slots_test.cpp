// The OS's scan request through the connect-control machine: the SSID slots of the scan request the
// sync machine is given (a short list is filled to four with its last SSID), the request kind by the
// first SSID, and the passive request that names SSIDs (none kept: one empty SSID, scanned actively).
#include <cstring>
#include <string>
#include <vector>

#include "connect/cntl_fixture.h"
#include "kshim/host/control.h"

namespace cntltest {
namespace {

// The OS's scan message body: BSS type 3 (any), the scan type, then the SSID entries (u32 length and
// 32 bytes each) from the start of the variable part at 56, no extra elements.
std::vector<UCHAR> OidScanBody(ULONG scanType, const std::vector<std::string>& ssids)
{
    std::vector<UCHAR> b(56 + 36 * ssids.size(), 0);
    auto put32 = [&b](size_t at, ULONG v) { std::memcpy(b.data() + at, &v, 4); };
    put32(0, 3);
    put32(12, scanType);
    put32(20, 0);
    put32(24, static_cast<ULONG>(ssids.size()));
    put32(48, static_cast<ULONG>(36 * ssids.size()));
    put32(52, 0);
    for (size_t i = 0; i < ssids.size(); ++i) {
        put32(56 + 36 * i, static_cast<ULONG>(ssids[i].size()));
        std::memcpy(b.data() + 56 + 36 * i + 4, ssids[i].data(), ssids[i].size());
    }
    return b;
}

class OidScanSlots : public CntlTest {};

TEST_F(OidScanSlots, AShortListIsFilledToFourWithItsLastSsidAndTheKindFollowsTheFirst)
{
    const struct Row {
        const char* what;
        ULONG scanType;
        std::vector<std::string> given;
        std::vector<std::string> slots;  // the request's SSID slots, in order
        UCHAR kind;                      // 1 wildcard, 2 Wi-Fi Direct wildcard, 4 directed
        ULONG active;
    } rows[] = {
        {"two SSIDs", 1, {"aa", "bbb"}, {"aa", "bbb", "bbb", "bbb"}, 4, 1},
        {"three SSIDs, auto", 3, {"a", "b", "c"}, {"a", "b", "c", "c"}, 4, 1},
        {"four SSIDs, forced active", 0x80000001u, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, 4, 1},
        {"one SSID", 1, {"home"}, {"home", "home", "home", "home"}, 4, 1},
        {"the Wi-Fi Direct wildcard first", 1, {"DIRECT-", "c"}, {"DIRECT-", "c", "c", "c"}, 2, 1},
        {"a passive request keeps no SSID: one empty SSID, active", 2, {"aa", "bbb"}, {""}, 4, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ResetMachine();
        Deliver(CNTL_MSG_OID_SCAN, OidScanBody(r.scanType, r.given));
        EXPECT_EQ(State(), 8u);
        const std::vector<Posted> posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].machine, 4u);
        EXPECT_EQ(posted[0].message, 0u);
        EXPECT_TRUE(posted[0].body.empty()) << "the sync machine reads the adapter's request";
        const MLME_SCAN_REQ& q = adapter_->Mlme.ScanRequest;
        ASSERT_EQ(q.SsidCount, r.slots.size());
        for (size_t i = 0; i < r.slots.size(); ++i) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.Ssid[i]), q.SsidLength[i]), r.slots[i]) << "slot " << i;
        }
        EXPECT_EQ(q.RequestKind, r.kind);
        EXPECT_EQ(q.ScanType, r.active);
    }
}

// The OS's extra probe-request elements ride in the scan request only with the port's copy of them:
// when the pool refuses the copy ("ZV06"), the scan goes out without them.
TEST_F(OidScanSlots, TheOsElementsGoWithTheScanOnlyWhenThePortKeepsACopy)
{
    const std::vector<UCHAR> elements = {221, 4, 0x00, 0x11, 0x22, 0x33, 127, 1, 0x04};
    std::vector<UCHAR> body = OidScanBody(1, {"home"});
    const ULONG ieOffset = static_cast<ULONG>(body.size() - 56);
    const ULONG ieLength = static_cast<ULONG>(elements.size());
    std::memcpy(body.data() + 48, &ieOffset, 4);
    std::memcpy(body.data() + 52, &ieLength, 4);
    body.insert(body.end(), elements.begin(), elements.end());
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the copy refused" : "the copy kept");
        ResetMachine();
        if (refused) {
            kshim::host::FaultArm("pool", "ZV06", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        Deliver(CNTL_MSG_OID_SCAN, body);
        kshim::host::FaultClearAll();
        EXPECT_EQ(State(), 8u);
        ASSERT_EQ(TakePosted().size(), 1u);
        const MLME_SCAN_REQ& q = adapter_->Mlme.ScanRequest;
        if (refused) {
            EXPECT_EQ(q.ExtraIeLength, 0u);
        } else {
            ASSERT_EQ(q.ExtraIeLength, 9u);
            EXPECT_EQ(std::vector<UCHAR>(q.ExtraIe, q.ExtraIe + 9), elements);
        }
        EXPECT_EQ(q.SsidCount, 4u);  // the SSIDs go all the same
        EXPECT_EQ(q.Option, 5u);     // a station port's scan: option 5, no dwell of its own
        EXPECT_EQ(q.Timing2, 0u);
    }
}

}  // namespace
}  // namespace cntltest
