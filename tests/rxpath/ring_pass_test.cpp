// One pass of the frame ring over two records: both frames reach the OS from that pass, in their ring
// order, and the ring's CPU index written to the chip moves past both (neither is left for the next
// interrupt).
#include <gtest/gtest.h>

#include "frames.h"
#include "rxpath_support.h"
#include "support/chip_name.h"

namespace {

using rxtest::Frame;
using rxtest::kAp0;
using rxtest::kOwn0;
using rxtest::RxDevice;
using sim::chip::RxdFields;
using sim::chip::RxRole;

class RingPass : public RxDevice, public ::testing::WithParamInterface<USHORT> {};

INSTANTIATE_TEST_SUITE_P(Generations, RingPass, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

TEST_P(RingPass, TwoRecordsOfOnePassBothReachTheOsAndTheCpuIndexPassesBoth)
{
    OpenStation(GetParam());
    RxdFields f;
    ASSERT_NO_FATAL_FAILURE(LinkThroughTheOs(&f));
    (void)N6PciGetRxDonePkt(hif_, 0);  // whatever the link left in the ring
    (void)OsFrames();
    const unsigned hw = chip_->rings().RxRing(RxRole::Frames);
    // Two data frames of the access point in the ring before the driver serves it once.
    const std::vector<uint8_t> first = Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 40, 0x201);
    const std::vector<uint8_t> second = Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 48, 0x202);
    for (const std::vector<uint8_t>* frame : {&first, &second}) {
        const std::vector<uint8_t> buffer = sim::chip::BuildRxFrame(generation_, f, *frame);
        ASSERT_EQ(chip_->PushRx(hw, buffer.data(), buffer.size()), sim::chip::RxResult::Ok);
    }
    ASSERT_EQ(N6PciGetRxDmaPendingCnt(hif_, 0), 2u);
    EXPECT_EQ(N6PciGetRxDonePkt(hif_, 0), 0u) << "both records taken";
    // The pending count is read from the chip's CPU and DMA index registers: the CPU index the pass
    // wrote is past both records.
    EXPECT_EQ(N6PciGetRxDmaPendingCnt(hif_, 0), 0u) << "the CPU index written to the chip passed both records";
    const std::vector<std::vector<uint8_t>> os = OsFrames();
    ASSERT_EQ(os.size(), 2u) << "both frames reached the OS from the one pass";
    EXPECT_EQ(os[0].size() + 8, os[1].size()) << "in ring order";
}

}  // namespace
