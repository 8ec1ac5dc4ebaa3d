// The duplicate drop of "RxCheckDupFrame" is a station's: a port that becomes an access point (the OS's
// change of its operation mode) clears its copy, so a station's repeated frame reaches the OS through the
// access point's receive path, as it does with the setting at 0.
#include "ap/ap_fixture.h"
#include "support/chip_name.h"

namespace rxtest {
namespace {

using aptest::Bytes;

class ApDuplicates : public aptest::ApTest {
protected:
    void Configure() override
    {
        aptest::ApTest::Configure();
        SetConfig("RxCheckDupFrame", 1);
    }
    void SetUp() override
    {
        aptest::ApTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(OpenQueues());
    }

    // A data frame of the station to a host behind the access point with sequence number `sequence`,
    // carrying the number n behind its LLC/SNAP header.
    Bytes Data(const uint8_t* sta, uint16_t sequence, uint32_t n)
    {
        static const uint8_t host[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x09};
        sequence_ = sequence;
        return aptest::ApTest::Data(sta, host, n);
    }
};

TEST_P(ApDuplicates, AStationsRepeatedFrameReachesTheOs)
{
    ASSERT_EQ(port_->Cfg.RxCheckDupFrame, 0) << "the port became an access point: its copy is cleared";
    AnswersItself();
    PMAC_TABLE_ENTRY e = Associate(aptest::kSta1);
    ASSERT_NE(e, nullptr);
    OsAnswers();
    sim::chip::RxdFields fields;
    fields.wlanIndex = e->WlanIdx;
    fields.bssIndex = 0;
    fields.unicast = true;
    for (uint32_t n : {1u, 2u}) {
        firmware_->Data().Receive(Data(aptest::kSta1, 300, n), fields);
        ASSERT_TRUE(Run([] { return true; }));
    }
    size_t received = 0;
    for (const kshim::host::RxReceived& r : kshim::host::NetRxQueueReceive(rx_)) {
        ++received;
        EXPECT_TRUE(kshim::host::NetAdapterReturnRxBuffer(net_, r.returnContext));
    }
    EXPECT_EQ(received, 2u) << "the repetition (sequence number 300 twice) is delivered";
}

INSTANTIATE_TEST_SUITE_P(Chips, ApDuplicates, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);

}  // namespace
}  // namespace rxtest
