// The second generation's delayed receive interrupt follows the traffic of the last second: with
// "SwDlyIntEn" on, receive ring 0 is held (left unacknowledged in the chip, served later) only while
// the 1 s job's receive rate lies inside the "SwDlyIntTpMin".."SwDlyIntTpMax" window, and ring 2 (the
// transmit-done reports) only while the transmit rate does. The rates come from the frames the
// receive path counted; the chip shows what the handler acknowledged.
#include <gtest/gtest.h>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "hal/chips/qzarvel2x.h"
#include "rxpath/frames.h"
#include "rxpath/rxpath_support.h"
#include "support/protected_link.h"

namespace {

using rxtest::Frame;
using rxtest::kAp0;
using rxtest::kOwn0;
using sim::chip::RxdFields;
using sim::chip::RxRole;

constexpr ULONG kHostStatus = 0x7C024200;
constexpr uint32_t kRing0Bit = 0x4;       // receive ring 0 (received frames)
constexpr uint32_t kRing2Bit = 0x400000;  // receive ring 2 (transmit-done reports)

class RxDelayWindow : public rxtest::RxDevice {
protected:
    // One second of received unicast data: `frames` frames of 1424 bytes from the access point, each
    // handed to the OS, then the 1 s job.
    void Second(int frames)
    {
        RxdFields f;
        f.bssIndex = 0;
        f.wlanIndex = FirmwarePeerIndex(0);
        ASSERT_NE(f.wlanIndex, 255);
        for (int i = 0; i < frames; ++i) {
            Deliver(RxRole::Frames, 0,
                    sim::chip::BuildRxFrame(generation_, f, Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 1400,
                                                                  static_cast<uint16_t>(i))));
            ASSERT_EQ(OsFrames().size(), 1u);
        }
        MlmePeriodicExec1s(adapter_);
    }
    // The status bits the interrupt handler left unacknowledged after the chip raised both rings.
    uint32_t HeldAfterInterrupt()
    {
        chip_->Poke(kHostStatus, 0);
        chip_->RaiseHostStatus(kRing0Bit | kRing2Bit);
        EXPECT_EQ(AsicArvel2xPciHandleInterruptCommon(adapter_), STATUS_SUCCESS);
        return chip_->Peek(kHostStatus);
    }
};

TEST_F(RxDelayWindow, RingZeroIsHeldOnlyInASecondWhoseReceiveRateIsInsideTheWindow)
{
    // A window from 1 Mbit/s: 125,000 bytes in a second. Fewer than 4 buffers pending and fewer than
    // 30 deferrals: the delay rule itself always says wait here.
    OpenStation(0x3502);
    ASSERT_NO_FATAL_FAILURE(Configure({{"SwDlyIntEn", 1}, {"SwDlyIntTpMin", 1}, {"SwDlyIntTpMax", 2000}}));
    ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
    ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port0_, 1, 0, 0, "lab"));
    Link();
    struct Case {
        const char* second;
        int frames;
        uint32_t held;
    } const cases[] = {
        {"an idle second: both rings served at once", 0, 0},
        {"100 frames of 1424 bytes (1.1 Mbit/s) received, nothing sent: ring 0 held", 100, kRing0Bit},
        {"idle again: served at once", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        ASSERT_NO_FATAL_FAILURE(Second(c.frames));
        EXPECT_EQ(HeldAfterInterrupt(), c.held);
    }
    // A disconnect ends the hold with the next second: the 1 s job measures every second's traffic,
    // with or without a connected port, so the busy second before the link went down does not stay.
    ASSERT_NO_FATAL_FAILURE(Second(100));
    EXPECT_EQ(HeldAfterInterrupt(), kRing0Bit);
    ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
    ASSERT_EQ(port0_->ConnectionFlags & 0x3u, 0u);
    MlmePeriodicExec1s(adapter_);
    EXPECT_EQ(HeldAfterInterrupt(), 0u);
}

}  // namespace
