// The block-ack session table of a port: the recipient agreements a port can hold (31: slot 0 is never
// used), an ADDBA for a TID that already has one, and the DELBA requests a tear-down queues for the
// action machine (machine 8, message 9, 12 bytes: WLAN index, peer address, TID, initiator, 0, the
// TID's transmit sequence number).
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmesync_ba.h"
#include "mlme/mlme_fixture.h"

namespace mlmetest {
namespace {

class BaTable : public MlmeTest {
protected:
    void SetUp() override
    {
        MlmeTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartMlme());
        port_ = adapter_->PortList[0];
        for (UCHAR last = 1; last <= 2; ++last) {
            const UCHAR address[6] = {0x02, 0x55, 0x00, 0x00, 0x00, last};
            peers_[last - 1] = MacTableInsertEntry(adapter_, port_, address, TRUE);
            ASSERT_NE(peers_[last - 1], nullptr);
        }
    }

    // A peer's ADDBA as the recipient: window 64, start sequence 100, timeout 0.
    void Addba(PMAC_TABLE_ENTRY peer, UCHAR tid, USHORT window = 64)
    {
        BATableInsertEntry(adapter_, port_, peer->WlanIdx, 0, 100, tid, window, 0, 1);
    }

    // The DELBA requests queued since the last call (their bodies), taken off the queue.
    std::vector<std::vector<UCHAR>> TakeDelbas()
    {
        std::vector<std::vector<UCHAR>> out;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            if (elem->Machine == 8 && elem->MsgType == 9) {
                out.emplace_back(elem->Msg, elem->Msg + elem->MsgLen);
            }
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        return out;
    }

    MP_PORT* port_ = nullptr;
    PMAC_TABLE_ENTRY peers_[2] = {};
};

TEST_F(BaTable, ThirtyOneRecipientAgreementsFillThePortAndTheNextIsRefused)
{
    // Sixteen TIDs of the first peer and fifteen of the second: 31 agreements, each in a slot of its own.
    for (UCHAR tid = 0; tid < 16; ++tid) {
        Addba(peers_[0], tid);
    }
    for (UCHAR tid = 0; tid < 15; ++tid) {
        Addba(peers_[1], tid);
    }
    EXPECT_EQ(port_->Ba.RecipientCount, 31);
    EXPECT_EQ(peers_[0]->BaRecipientBitmap, 0xFFFF);
    EXPECT_EQ(peers_[1]->BaRecipientBitmap, 0x7FFF);
    EXPECT_NE(peers_[1]->BaRecipientSlot[14], 0);
    // The thirty-second is refused: no slot, no bit.
    Addba(peers_[1], 15);
    EXPECT_EQ(peers_[1]->BaRecipientSlot[15], 0);
    EXPECT_EQ(peers_[1]->BaRecipientBitmap & 0x8000, 0);
    EXPECT_EQ(port_->Ba.RecipientCount, 31);
}

TEST_F(BaTable, ASecondAddbaOfATidLeavesItsAgreementAndATearDownWithoutOneSendsNoDelba)
{
    Addba(peers_[0], 3, 64);
    const UCHAR slot = peers_[0]->BaRecipientSlot[3];
    ASSERT_NE(slot, 0);
    Addba(peers_[0], 3, 8);
    EXPECT_EQ(peers_[0]->BaRecipientSlot[3], slot);
    EXPECT_EQ(port_->ReorderSessions[slot].WindowSize, 64) << "the agreement is untouched";
    EXPECT_EQ(port_->Ba.RecipientCount, 1);
    (void)TakeDelbas();
    // TID 5 has no agreement: nothing goes to the peer.
    BATableTearRECEntry(adapter_, port_, 5, peers_[0]->WlanIdx, 0);
    EXPECT_TRUE(TakeDelbas().empty());
    // TID 3 has one: its DELBA as the recipient (initiator 0), and the agreement is gone.
    BATableTearRECEntry(adapter_, port_, 3, peers_[0]->WlanIdx, 0);
    const std::vector<std::vector<UCHAR>> delbas = TakeDelbas();
    ASSERT_EQ(delbas.size(), 1u);
    ASSERT_EQ(delbas[0].size(), 12u);
    EXPECT_EQ(delbas[0][0], peers_[0]->WlanIdx);
    EXPECT_EQ(std::vector<UCHAR>(delbas[0].begin() + 1, delbas[0].begin() + 7),
              std::vector<UCHAR>(peers_[0]->Addr, peers_[0]->Addr + 6));
    EXPECT_EQ(delbas[0][7], 3);
    EXPECT_EQ(delbas[0][8], 0);
    EXPECT_EQ(delbas[0][9], 0);
    EXPECT_EQ(peers_[0]->BaRecipientSlot[3], 0);
    EXPECT_EQ(peers_[0]->BaRecipientBitmap, 0);
    EXPECT_EQ(port_->Ba.RecipientCount, 0);
}

// The originator side of a tear-down: the one TID named gets its DELBA as the initiator (byte 8 = 1)
// carrying the TID's transmit sequence number (bytes 10-11, low byte first) even before the agreement
// is established; a tear-down of every TID asks the peer only about established agreements, so a
// record still waiting for its set-up (state 3) goes without a DELBA. A tear-down that keeps the
// agreement away (keep flag 1) sets nothing up again.
TEST_F(BaTable, AnOriginatorTearDownSendsItsDelbaAsTheInitiatorWithTheTidsSequence)
{
    for (UCHAR tid : {1, 6}) {
        BATableInsertEntry(adapter_, port_, peers_[0]->WlanIdx, 0, 1, tid, 64, 3, 0);
        ASSERT_NE(peers_[0]->BaOriginatorSlot[tid], 0) << int(tid);
    }
    (void)TakeDelbas();
    BATableTearORIEntry(adapter_, port_, 6, peers_[0]->WlanIdx, 1, 0);
    std::vector<std::vector<UCHAR>> delbas = TakeDelbas();
    ASSERT_EQ(delbas.size(), 1u);
    ASSERT_EQ(delbas[0].size(), 12u);
    EXPECT_EQ(delbas[0][0], peers_[0]->WlanIdx);
    EXPECT_EQ(delbas[0][7], 6);
    EXPECT_EQ(delbas[0][8], 1) << "the originator's DELBA";
    EXPECT_EQ(delbas[0][9], 0);
    const USHORT sequence = peers_[0]->TxSeq[6];
    EXPECT_EQ(delbas[0][10], static_cast<UCHAR>(sequence & 0xFF));
    EXPECT_EQ(delbas[0][11], static_cast<UCHAR>(sequence >> 8));
    EXPECT_EQ(peers_[0]->BaOriginatorSlot[6], 0);
    EXPECT_NE(peers_[0]->BaOriginatorSlot[1], 0) << "TID 1 was not named";
    // Every TID, keep flag 1: TID 1 waits for its set-up, so no DELBA; its record goes all the same.
    BATableTearORIEntry(adapter_, port_, 0, peers_[0]->WlanIdx, 1, 1);
    EXPECT_TRUE(TakeDelbas().empty());
    EXPECT_EQ(peers_[0]->BaOriginatorSlot[1], 0);
    EXPECT_EQ(peers_[0]->BaOriginatorSetupBitmap & 0x00FFu, 0u) << "kept away: nothing set up again";
}

// An originator agreement to be set up (state 4, as the transmit path leaves it) on an open link: the
// retry walk requests it (ADDBA request to the action machine, 14 bytes, retry count 1) and, while the
// peer does not answer, requests it again with the retry count growing by two, until the count reached
// 25: then, on a port whose configuration does not ask to set up again (bit 16 clear), the agreement is
// given up without marking the TID refused, and no more requests go. The 14 bytes: WLAN index, peer address, A-MPDU limit, 0, TID, retry count, 0.
TEST_F(BaTable, AnUnansweredSetUpIsRequestedAgainUntilItsTwentyFifthTry)
{
    ASSERT_EQ(port_->Cfg.BaCapability & 0x10000u, 0u) << "no set-up again after a refusal (bit 16)";
    ASSERT_EQ(port_->Mlme.UnicastCipher, 0u) << "an open link";
    BATableInsertEntry(adapter_, port_, peers_[0]->WlanIdx, 0, 0, 2, 64, 4, 0);
    const UCHAR slot = peers_[0]->BaOriginatorSlot[2];
    ASSERT_NE(slot, 0);
    (void)TakeDelbas();
    std::vector<std::vector<UCHAR>> requests;
    for (int walk = 0; walk < 20; ++walk) {
        ORIBATimerTimeout(adapter_, port_);
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            if (elem->Machine == 8 && elem->MsgType == 8) {
                requests.emplace_back(elem->Msg, elem->Msg + elem->MsgLen);
            }
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
    }
    ASSERT_EQ(requests.size(), 13u) << "the first request and twelve more";
    std::vector<UCHAR> counts;
    for (const std::vector<UCHAR>& r : requests) {
        ASSERT_EQ(r.size(), 14u);
        EXPECT_EQ(r[0], peers_[0]->WlanIdx);
        EXPECT_EQ(std::vector<UCHAR>(r.begin() + 1, r.begin() + 7), std::vector<UCHAR>(peers_[0]->Addr, peers_[0]->Addr + 6));
        EXPECT_EQ(r[11], 2);
        counts.push_back(r[12]);
    }
    EXPECT_EQ(counts, (std::vector<UCHAR>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25}));
    EXPECT_EQ(peers_[0]->RefusedTids, 0) << "given up, not marked refused (bit 16 clear)";
}

}  // namespace
}  // namespace mlmetest
