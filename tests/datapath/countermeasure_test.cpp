// TKIP countermeasures on the buffer-list send path: a second MIC failure within 60 s starts them, the
// next EAPOL frame (the supplicant's failure report) still goes out, and the station then sends the
// access point a disassociation with reason 14. One failure alone, or the EAPOL frames sent after the
// countermeasures, leave the link as it is.
#include <algorithm>
#include <mutex>
#include <vector>

#include "Common/mlme/mlmeinfo.h"
#include "datapath/buffer_lists.h"
#include "kshim/host/dma.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "support/chip_name.h"
#include "support/eventually.h"
#include "traffic_support.h"

namespace {

using traffic::TrafficTest;
namespace host = kshim::host;

constexpr size_t kMgmtDescriptor = 32;  // the management path's descriptor area before the frame

class Countermeasure : public traffic::BufferLists<TrafficTest> {
protected:
    void SetUp() override
    {
        traffic::BufferLists<TrafficTest>::SetUp();
        // The management frames the firmware puts on the air.
        Ram().SetFrameHandler([this](const sim::chip::TxBuffer& b) {
            std::lock_guard<std::mutex> lock(mgmtLock_);
            mgmt_.emplace_back(b.data, b.data + b.length);
        });
    }
    void TearDown() override
    {
        Ram().SetFrameHandler(nullptr);
        traffic::BufferLists<TrafficTest>::TearDown();
    }

    // An EAPOL frame of the OS (ethertype 0x888E behind the LLC header) through the buffer-list send
    // path: converted, queued on best effort, dequeued to its ring and served. True when it reached
    // the air.
    bool SendEapol(uint32_t n)
    {
        kept_.push_back({Frame(n, 100).bytes});
        std::vector<std::vector<uint8_t>>& frames = kept_.back();
        frames[0][30] = 0x88;
        frames[0][31] = 0x8E;
        PNET_BUFFER_LIST nbl = List(frames);
        PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
        buses_.push_back(host::DmaRegister(frames[0].data(), frames[0].size()));
        nb->DataPhysicalAddress.QuadPart = static_cast<LONGLONG>(buses_.back());  // the OS's buffer
        PTX_DMAQ_DESC record = TxDmaqAlloc(Adapter(), 0);
        EXPECT_NE(record, nullptr);
        if (record == nullptr || N6XmitGetTxbufToDmaq(Adapter(), 0, nbl, nb, record) != STATUS_SUCCESS) {
            return false;
        }
        TxProcqEnqueue(Adapter(), record, record->AccessCategory, FALSE);
        NdisCommonHifDeQueuePacketByPort(port_, record->AccessCategory);
        Pump();
        const std::vector<sim::fw::SentDataFrame> air = TakeAir();
        return std::any_of(air.begin(), air.end(), [](const sim::fw::SentDataFrame& f) {
            return f.bytes.size() > 33 && f.bytes[f.bytes[0] == 0x88 ? 32 : 30] == 0x88 &&
                   f.bytes[f.bytes[0] == 0x88 ? 33 : 31] == 0x8E;
        });
    }

    // Disassociations to the access point with reason 14 (MIC failure) the firmware was given.
    size_t Disassociations()
    {
        std::lock_guard<std::mutex> lock(mgmtLock_);
        size_t n = 0;
        for (const std::vector<uint8_t>& f : mgmt_) {
            const uint8_t* frame = f.data() + kMgmtDescriptor;
            n += f.size() >= kMgmtDescriptor + 26 && frame[0] == 0xA0 && std::equal(frame + 4, frame + 10, traffic::kAp) &&
                         (frame[24] | (frame[25] << 8)) == 14
                     ? 1
                     : 0;
        }
        return n;
    }

    std::mutex mgmtLock_;
    std::vector<std::vector<uint8_t>> mgmt_;
};

TEST_P(Countermeasure, ASecondMicFailureWithinAMinuteEndsTheLinkAfterTheNextEapolFrame)
{
    // One failure: the report goes out and the link stays.
    MlmeInfoTkipMicFailure(Adapter());
    EXPECT_TRUE(SendEapol(1));
    EXPECT_TRUE(SendEapol(2));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Disassociations(), 0u) << "one MIC failure alone";

    // The second within 60 s: the next EAPOL frame still leaves, then the station disassociates.
    MlmeInfoTkipMicFailure(Adapter());
    EXPECT_TRUE(SendEapol(3));
    EXPECT_TRUE(qzl_test::Eventually([this] { return Disassociations() == 1; }));

    // The countermeasures are taken: later EAPOL frames do not leave the network again.
    SendEapol(4);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Disassociations(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Generations, Countermeasure, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

}  // namespace
