// The association response's HT operation names the link's secondary channel: the channel requests the
// station's port makes from its own entry (kinds 1 to 3) carry it before any beacon of the link has
// announced one.
#include "Common/qzcmd_scan.h"
#include "connect/join_fixture.h"

namespace jointest {
namespace {

class AssocRspChannel : public JoinMachineTest, public ::testing::WithParamInterface<USHORT> {
protected:
    // The access point's accepting response (capability 0x0431, association id 1, four 11b and four 11g
    // rates: the link stays in an HT mode for the next response) with its HT capabilities and an HT operation on channel 6 whose information byte is `htInfo`.
    void Accept(UCHAR htInfo)
    {
        Bytes response(24, 0);
        response[0] = 0x10;
        std::memcpy(&response[10], kBssid.data(), 6);
        std::memcpy(&response[16], kBssid.data(), 6);
        Bytes op(22, 0);
        op[0] = 6;
        op[1] = htInfo;
        for (const Bytes& part : {Bytes{0x31, 0x04, 0, 0, 0x01, 0xC0}, Ie(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}),
                                  Ie(45, HtCap()), Ie(61, op)}) {
            response.insert(response.end(), part.begin(), part.end());
        }
        ASSOC_RSP_FIELDS fields;
        ASSERT_TRUE(PeerAssocRspSanity(adapter_.get(), port0_, response.data(), static_cast<ULONG>(response.size()),
                                       &fields));
        ASSERT_EQ(fields.HtOperationLen, 22u);
        MlmeAssocPostProc(adapter_.get(), port0_, &fields);
    }

    // The secondary channel offset of the port's one channel request of kind 2 (the request from its
    // own entry), as the firmware received it.
    int RequestedOffset()
    {
        ClearSent();
        (void)QzCmdChPrivilage(adapter_.get(), port0_, 6, BAND_24G, CH_PRIVILEGE_REQUEST, 2, 0, nullptr, nullptr, 0,
                               0);
        RunCallbacks();
        if (GetParam() == kThirdGen) {
            for (const sim::fw::UnifiedCommand& c : Unified()) {
                const sim::fw::UniTlv* t = c.cmdId == 0x27 ? c.Find(0) : nullptr;
                if (t != nullptr && t->value[11] == 2) {
                    return t->value[3];
                }
            }
        } else {
            for (const sim::fw::LegacyCommand& c : Legacy()) {
                if (c.payload.size() >= 24 && c.payload[2] == 0 && c.payload[9] == 2) {
                    return c.payload[4];
                }
            }
        }
        ADD_FAILURE() << "no channel request of kind 2 reached the firmware";
        return -1;
    }
};

TEST_P(AssocRspChannel, TheResponsesSecondaryOffsetReachesTheLinksChannelRequests)
{
    SetUpJoin(GetParam());
    // The join's beacon announces the secondary channel above; the beacon intake of the link has not
    // run yet, so only the response can have named the link's offset.
    Deliver(kBssid, 6);
    (void)Drain();
    struct Row {
        UCHAR htInfo;
        int offset;
    } rows[] = {
        {0x07, 3},  // secondary channel below, any width
        {0x05, 1},  // above
        {0x00, 0},  // none
    };
    for (const Row& r : rows) {
        ASSERT_NO_FATAL_FAILURE(Accept(r.htInfo));
        EXPECT_EQ(RequestedOffset(), r.offset) << "HT information byte 0x" << std::hex << unsigned(r.htInfo);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, AssocRspChannel, ::testing::Values(kSecondGen, kThirdGen));

}  // namespace
}  // namespace jointest
