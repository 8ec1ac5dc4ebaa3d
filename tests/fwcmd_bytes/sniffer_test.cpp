// Monitor mode: the channel groups of 80 and 160 MHz give the centre the firmware receives; other
// channels, bands and widths are refused before anything is sent.
#include <gtest/gtest.h>

#include "Common/fwsettings.h"
#include "fwcmd_bytes/fwcmds_fixture.h"

namespace fwcmdstest {
namespace {

class Sniffer : public FwCmdsTest {};

TEST_F(Sniffer, CentresAndRefusalsRowByRow)
{
    SetUpChip(kSecondGen);
    struct Row {
        UCHAR band, channel, width;
        NTSTATUS status;
        Bytes head;  // the payload's first six bytes when sent
    } rows[] = {
        {2, 149, 2, STATUS_SUCCESS, {1, 2, 149, 0, 1, 155}},
        {2, 36, 3, STATUS_SUCCESS, {1, 2, 36, 0, 2, 50}},
        {2, 128, 3, STATUS_SUCCESS, {1, 2, 128, 0, 2, 114}},
        {3, 37, 2, STATUS_SUCCESS, {1, 3, 37, 0, 1, 39}},     // 16 x 2 + 7
        {3, 221, 3, STATUS_SUCCESS, {1, 3, 221, 0, 2, 207}},  // 32 x 6 + 15
        {1, 6, 1, STATUS_SUCCESS, {1, 1, 6, 1, 0, 0}},
        {2, 165, 2, STATUS_INVALID_PARAMETER, {}},  // no 80 MHz group
        {2, 132, 3, STATUS_INVALID_PARAMETER, {}},  // no 160 MHz group
        {1, 6, 2, STATUS_INVALID_PARAMETER, {}},    // 80 MHz in 2.4 GHz
        {3, 225, 3, STATUS_INVALID_PARAMETER, {}},  // past the seventh 160 MHz group
        {4, 36, 0, STATUS_INVALID_PARAMETER, {}},
        {2, 36, 4, STATUS_INVALID_PARAMETER, {}},
    };
    size_t sent = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "band " << int(r.band) << " channel " << int(r.channel) << " width "
                                        << int(r.width));
        EXPECT_EQ(QzCmdSetSnifferMode(adapter_.get(), 1, r.band, r.channel, r.width), r.status);
        const std::vector<sim::fw::LegacyCommand> commands = Legacy();
        if (r.status != STATUS_SUCCESS) {
            EXPECT_EQ(commands.size(), sent);
            continue;
        }
        ASSERT_EQ(commands.size(), ++sent);
        const sim::fw::LegacyCommand& c = commands.back();
        EXPECT_EQ(c.cmdId, 0xFC);
        ASSERT_EQ(c.payload.size(), 16u);
        EXPECT_EQ(Bytes(c.payload.begin(), c.payload.begin() + 6), r.head);
        EXPECT_EQ(c.payload[10], 1);
        EXPECT_EQ(adapter_->SnifferMode, 1);
    }
}

}  // namespace
}  // namespace fwcmdstest
