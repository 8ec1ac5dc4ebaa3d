// The Wi-Fi Direct information text of the control tool: the client port's block, which follows the
// device's lines once the OS has made a port a P2P client.
#include <string>

#include "platform/ndiscommon/ndiscommonioctl.h"
#include "wdiind_support.h"

namespace {

using wdiind_test::IndTest;

class WfdReport : public IndTest {
protected:
    std::string Report(ULONG capacity, NTSTATUS* status, ULONG* written)
    {
        std::vector<UCHAR> out(capacity, 0xEE);
        ULONG needed = 0;
        *status = NdisCommonWfdInfoReport(Adapter(), out.data(), capacity, written, &needed);
        EXPECT_EQ(needed, *written);
        return std::string(out.begin(), out.begin() + *written);
    }
};

// The device port on port 2 and a P2P client on port 1 (the OS's operation modes): the report carries
// the device's lines and then the client's block with its port type 5, its channel and its address.
TEST_F(WfdReport, TheClientsBlockFollowsTheDevicesLines)
{
    PMP_PORT device = WifiDirectDevicePort(2);
    PMP_PORT client = WifiDirectPort(1, 32, WFD_CLIENT);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(client, nullptr);
    NTSTATUS status = 0;
    ULONG written = 0;
    const std::string text = Report(2048, &status, &written);
    EXPECT_EQ(status, STATUS_SUCCESS);
    const size_t deviceAt = text.find("\n------ WFD Info -------\nListen Channel :");
    const std::string gc = "\n----- GC Details------ \nPort Type \t:5[WFD_CLIENT]\nGO Channel \t:" +
                           std::to_string(client->Channel.PrimaryChannel) + "\nGO SSID\t\t:\n";
    const size_t clientAt = text.find(gc);
    ASSERT_NE(deviceAt, std::string::npos) << text;
    ASSERT_NE(clientAt, std::string::npos) << text;
    EXPECT_LT(deviceAt, clientAt);
    char mac[64];
    const UCHAR* m = client->MacAddress;
    std::snprintf(mac, sizeof(mac), "GC MAC Addr\t:%X:%X:%X:%X:%X:%X\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    EXPECT_EQ(text.substr(clientAt + gc.size()), std::string(mac)) << "the last line";

    // A buffer that holds the device's lines but not the client's block: the notice over its start.
    const ULONG cut = static_cast<ULONG>(clientAt + 10);
    const std::string notice = "\n STATUS_BUFFER_TOO_SMALL.. Increase the BufferSize \n";
    const std::string small = Report(cut, &status, &written);
    EXPECT_EQ(status, static_cast<NTSTATUS>(0xC0000023));
    EXPECT_EQ(small, notice);
}

// A text that fills the buffer to its last byte is whole: success, every byte of it, and no zero byte
// behind it (there is no room); one byte less cuts the last line and gives the notice.
TEST_F(WfdReport, ATextThatFillsTheBufferExactlyIsWhole)
{
    ASSERT_NE(WifiDirectDevicePort(2), nullptr);
    NTSTATUS status = 0;
    ULONG written = 0;
    const std::string whole = Report(2048, &status, &written);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_GT(written, 0u);
    const ULONG exact = written;
    EXPECT_EQ(Report(exact, &status, &written), whole);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(written, exact);

    const std::string notice = "\n STATUS_BUFFER_TOO_SMALL.. Increase the BufferSize \n";
    EXPECT_EQ(Report(exact - 1, &status, &written), notice);
    EXPECT_EQ(status, static_cast<NTSTATUS>(0xC0000023));
}

}  // namespace
