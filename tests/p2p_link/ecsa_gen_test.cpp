// The group owner's side of a finished channel switch on the two chip generations the switch treats
// differently, as the simulated firmware of each took it: the second generation gets the BSS
// information at once (the beacon follows, with the group owner's beacon builder); the third asks
// for channel time on the group owner's channel (request kind 3) and finishes once granted.
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2pms.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/crossings.h"

namespace {

struct Taken {
    UCHAR cmdId = 0;
    UCHAR action = 0xFF;
    UCHAR channel = 0;
    UCHAR band = 0;
    UCHAR kind = 0;
    ULONG durationMs = 0;
};

class EcsaGen : public fwcmdstest::FwCmdsTest {
protected:
    void SetUpGroupOwner(USHORT chip)
    {
        SetUpChip(chip);
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        go_ = CreatePort(2, 16);
        // The group-owner mode bound the port to a firmware BSS and activated it; what that sent is
        // answered and forgotten.
        RunCallbacks();
        ClearSent();
        ASSERT_EQ(go_->BssIndex, 1) << "the first free slot";
        ASSERT_EQ(adapter_->BssIndexSlots[1].InUse, 1);
        ASSERT_EQ(adapter_->BssIndexSlots[1].Port, go_);
        // The group's channel, as its start would choose it (the start is not run: its beacon is the
        // switch's to send).
        go_->Channel.PrimaryChannel = 36;
        go_->Channel.CentreChannel = 38;
        go_->Channel.Band = BAND_5G;
        const UCHAR own[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x70};
        const UCHAR station[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x71};
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(adapter_.get(), go_, own, TRUE);
        ASSERT_NE(e, nullptr);
        PMAC_TABLE_ENTRY s = MacTableInsertEntry(adapter_.get(), port0_, station, TRUE);
        ASSERT_NE(s, nullptr);
        AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_TX_HELD, "test");
        // The time-sharing decision the multi-channel start takes for a station linked beside the group
        // owner (Link.GroupOwnerOnTheSecondGenerationUpdatesTheFirmwareAtOnce reaches it so); this fixture links no
        // station, so the decision the switch must clear is written.
        adapter_->MccActive = 1;
        KeClearEvent(&go_->Grant.PresentEvent);
    }
    // The commands the firmware took, in either form; channel-privilege records decoded.
    std::vector<Taken> TakenCommands()
    {
        std::vector<Taken> out;
        for (const sim::fw::LegacyCommand& c : Legacy()) {
            Taken t;
            t.cmdId = c.cmdId;
            if (c.cmdId == 0x1C && c.payload.size() >= 16) {
                t.action = c.payload[2];
                t.channel = c.payload[3];
                t.band = c.payload[5];
                t.kind = c.payload[9];
                std::memcpy(&t.durationMs, c.payload.data() + 12, 4);
            }
            out.push_back(t);
        }
        // The unified channel-privilege command (0x27): tag 0 a request (BSS, token, channel, secondary
        // offset, band, ..., request kind at 11, u32 duration at 12), tag 1 an abort.
        for (const sim::fw::UnifiedCommand& c : Unified()) {
            Taken t;
            t.cmdId = static_cast<UCHAR>(c.cmdId);
            if (c.cmdId == 0x27) {
                if (const sim::fw::UniTlv* r = c.Find(0); r != nullptr && r->value.size() >= 16) {
                    t.action = 0;
                    t.channel = r->value[2];
                    t.band = r->value[4];
                    t.kind = r->value[11];
                    std::memcpy(&t.durationMs, r->value.data() + 12, 4);
                } else if (c.Find(1) != nullptr) {
                    t.action = 1;
                }
            }
            out.push_back(t);
        }
        return out;
    }
    void ExpectFinished()
    {
        EXPECT_FALSE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_TX_HELD));
        EXPECT_EQ(adapter_->MccActive, 0);
        EXPECT_EQ(KeReadStateEvent(&go_->Grant.PresentEvent), 1);
    }
    PMP_PORT go_ = nullptr;
};

TEST_F(EcsaGen, SecondGenerationSendsTheBssInformationAtOnce)
{
    SetUpGroupOwner(fwcmdstest::kSecondGen);
    (void)P2pMsEcsaGoHdlr(adapter_.get(), go_);
    const std::vector<Taken> taken = TakenCommands();
    ASSERT_EQ(taken.size(), 1u);
    // BSS information; the beacon update then refuses a group owner whose beacon has not started here,
    // so nothing more reaches the firmware.
    EXPECT_EQ(taken[0].cmdId, 0x12);
    ExpectFinished();
}

TEST_F(EcsaGen, ThirdGenerationAsksForChannelTimeFirst)
{
    SetUpGroupOwner(fwcmdstest::kThirdGen);
    EXPECT_EQ(P2pMsEcsaGoHdlr(adapter_.get(), go_), STATUS_SUCCESS);
    ExpectFinished();
    const std::vector<Taken> taken = TakenCommands();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].cmdId, 0x27);  // the channel privilege in the unified form
    EXPECT_EQ(taken[0].action, 0);
    EXPECT_EQ(taken[0].channel, 36);  // the group's primary channel, not its centre (38)
    EXPECT_EQ(taken[0].band, 2);
    EXPECT_EQ(taken[0].kind, 3);
    EXPECT_EQ(taken[0].durationMs, 0u);  // the command layer sends no duration with request kind 3
    // Granted: the group owner's firmware update runs; the beacon update refuses a group owner whose
    // beacon has not started here, so nothing more reaches the firmware.
    RunCallbacks();
    EXPECT_EQ(TakenCommands().size(), 1u);
}

}  // namespace
