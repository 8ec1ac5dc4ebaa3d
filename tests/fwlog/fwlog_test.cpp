// The firmware log over the memory BAR, end to end: the simulated firmware writes log text into its
// ring in chip memory under connection-subsystem semaphore 19 and raises software interrupt bit 15;
// the driver's log thread copies the new bytes to the software trace (one raw record per poll) and
// reports its read offset where the chip takes it (3602: host-communication register 0x7C03C024, 3601:
// the first word of ring 0's header).
#include <cstring>
#include <string>
#include <vector>

#include "bringup/bringup_support.h"
#include "hal/chips/qz3601.h"
#include "hal/chips/qz3602.h"
#include "hal/common/hal_fwlog.h"
#include "hal/common/hal_services.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"

namespace {

using bringup::BringUpTest;

// Chip addresses of the layout the simulated firmware uses (base 0x70040000, ring 0's header 0x60
// behind it, the data area 32 bytes behind the header, 4096 bytes).
constexpr uint32_t kBase = 0x70040000;
constexpr uint32_t kHeader = kBase + 0x60;
constexpr uint32_t kData = kHeader + 32;
constexpr uint32_t kSize = 4096;
constexpr uint32_t kReadPointer3602 = 0x7C03C024;
constexpr uint32_t kSemaTake19 = 0x7C070000 + 4 * 19;
constexpr uint32_t kSemaRelease19 = 0x7C070200 + 4 * 19;
constexpr uint32_t kL2Select = 0x830C0120;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 3);
    }
    return bytes;
}

// The raw records the log reader handed to the trace, in order.
std::vector<std::vector<uint8_t>> LogRecords()
{
    std::vector<std::vector<uint8_t>> out;
    for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
        if (r.function == "fwLogCtrlSubHandler" && !r.binary.empty()) {
            out.push_back(r.binary);
        }
    }
    return out;
}

class FwLog : public BringUpTest, public ::testing::WithParamInterface<USHORT> {
protected:
    void Start()
    {
        AddDevice(GetParam());
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_EQ(g_FwLogCtrl.Active, 1) << "the log ring is set up once the firmware runs";
        ASSERT_EQ(g_FwLogCtrl.Started, 1);
        ASSERT_TRUE(qzl_test::Settle());
    }
    bool Is3602() const { return GetParam() == 0x3602; }
    // The read offset the chip sees.
    uint32_t ChipReadOffset() const { return chip_->Peek(Is3602() ? kReadPointer3602 : kHeader); }
    uint32_t ReadPointerWrites() const
    {
        uint32_t n = 0;
        for (const sim::chip::Access& a : chip_->AccessesTo(Is3602() ? kReadPointer3602 : kHeader)) {
            n += a.write ? 1 : 0;
        }
        return n;
    }
    // Writes log bytes as the firmware and waits until the driver has read up to the write position.
    void WriteAndWait(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(firmware_->Log().Write(bytes), bytes.size());
        const uint32_t target = firmware_->Log().WriteOffset();
        ASSERT_TRUE(qzl_test::Eventually([&] { return ChipReadOffset() == target; }));
        ASSERT_TRUE(qzl_test::Settle());
    }
};

TEST_P(FwLog, TheFirmwaresLogTextReachesTheTraceAndTheChipSeesTheReadOffset)
{
    Start();
    // The firmware learnt the ring from the headers the driver read: the ring at the reported base.
    EXPECT_EQ(g_FwLogCtrl.BaseAddress, kBase);
    EXPECT_EQ(g_FwLogCtrl.Rings[0].DataAddress, kData);
    EXPECT_EQ(g_FwLogCtrl.Rings[0].DataSize, kSize);
    kshim::host::TraceClear();
    const uint64_t takes = firmware_->Semaphores().HostTakes(19);
    const std::vector<uint8_t> text = Bytes("[fw] scan start ch 36\n");
    WriteAndWait(text);
    EXPECT_EQ(LogRecords(), std::vector<std::vector<uint8_t>>{text});
    EXPECT_EQ(ChipReadOffset(), text.size());
    // The ring was read under semaphore 19, which went back to the firmware.
    EXPECT_EQ(firmware_->Semaphores().HostTakes(19), takes + 1);
    EXPECT_EQ(firmware_->Semaphores().HostReleases(19), takes + 1);
    EXPECT_EQ(firmware_->Semaphores().OwnerOf(19), sim::fw::ConsysSemaphores::Owner::Free);
    EXPECT_EQ(g_FwLogCtrl.BytesRead[0], text.size());
}

// Ring of 4096 bytes, read offset 4000, write offset 100: 196 new bytes, 96 from 4000 to the end and
// 100 from 0, in two reads, handed on as one record; the new read offset is 100.
TEST_P(FwLog, NewBytesAcrossTheRingsEndAreReadInTwoPiecesAsOneRecord)
{
    Start();
    WriteAndWait(Pattern(4000, 1));
    ASSERT_EQ(ChipReadOffset(), 4000u);
    kshim::host::TraceClear();
    chip_->ClearTranscript();
    const std::vector<uint8_t> wrapped = Pattern(196, 7);
    WriteAndWait(wrapped);
    EXPECT_EQ(LogRecords(), std::vector<std::vector<uint8_t>>{wrapped});
    EXPECT_EQ(ChipReadOffset(), 100u);
    // The chip memory the poll asked for through the L2 window: the ring header, then the two pieces.
    std::vector<uint64_t> windows;
    for (const sim::chip::Access& a : chip_->AccessesTo(kL2Select)) {
        if (a.write && a.value != 0) {
            windows.push_back(a.value);
        }
    }
    ASSERT_GE(windows.size(), 3u);
    const std::vector<uint64_t> last(windows.end() - 3, windows.end());
    EXPECT_EQ(last, (std::vector<uint64_t>{kHeader, kData + 4000, kData}));
}

// Nothing new: nothing read, no read offset reported.
TEST_P(FwLog, APollThatFindsNothingNewReportsNothing)
{
    Start();
    WriteAndWait(Bytes("one line\n"));
    kshim::host::TraceClear();
    chip_->ClearTranscript();
    const ULONG polls = ReadOnce(g_FwLogCtrl.PollsDone);
    EXPECT_EQ(fwLogMmioHandler(), STATUS_SUCCESS);
    EXPECT_EQ(ReadOnce(g_FwLogCtrl.PollsDone), polls + 1);
    EXPECT_TRUE(LogRecords().empty());
    EXPECT_EQ(ReadPointerWrites(), 0u);
}

// A poll asked for while the log is not started is remembered and served once when it starts.
TEST_P(FwLog, APollRequestBeforeTheStartIsServedOnceAtTheStart)
{
    Start();
    fwLogMmioStop();
    ASSERT_EQ(g_FwLogCtrl.Started, 0);
    kshim::host::TraceClear();
    const std::vector<uint8_t> text = Bytes("while stopped\n");
    const ULONG calls = ReadOnce(g_FwLogCtrl.HandlerCalls);
    ASSERT_EQ(firmware_->Log().Write(text), text.size());
    ASSERT_TRUE(qzl_test::Eventually([&] { return ReadOnce(g_FwLogCtrl.HandlerCalls) > calls; }));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(ReadOnce(g_FwLogCtrl.PollRequested), 1);
    EXPECT_TRUE(LogRecords().empty());
    EXPECT_EQ(ChipReadOffset(), 0u);
    const ULONG polls = ReadOnce(g_FwLogCtrl.PollsDone);
    fwLogMmioStart();
    EXPECT_EQ(ReadOnce(g_FwLogCtrl.PollsDone), polls + 1);
    EXPECT_EQ(ReadOnce(g_FwLogCtrl.PollRequested), 0);
    EXPECT_EQ(LogRecords(), std::vector<std::vector<uint8_t>>{text});
    EXPECT_EQ(ChipReadOffset(), text.size());
}

// The firmware holds semaphore 19: the poll gives up after 100 tries, reads nothing and leaves the
// read offset; the bytes are read by the next poll.
TEST_P(FwLog, ABusySemaphoreSkipsThePollAndTheBytesWait)
{
    Start();
    fwLogMmioStop();
    const std::vector<uint8_t> text = Bytes("behind a busy semaphore\n");
    ASSERT_EQ(firmware_->Log().Write(text), text.size());
    ASSERT_TRUE(qzl_test::Settle());
    firmware_->Semaphores().HoldByFirmware(19, true);
    kshim::host::TraceClear();
    const uint64_t busy = firmware_->Semaphores().BusyReads(19);
    fwLogMmioStart();
    EXPECT_EQ(firmware_->Semaphores().BusyReads(19), busy + 101) << "100 tries and one read for the trace";
    EXPECT_TRUE(LogRecords().empty());
    EXPECT_EQ(ChipReadOffset(), 0u);
    firmware_->Semaphores().HoldByFirmware(19, false);
    EXPECT_EQ(fwLogMmioHandler(), STATUS_SUCCESS);
    EXPECT_EQ(LogRecords(), std::vector<std::vector<uint8_t>>{text});
    EXPECT_EQ(ChipReadOffset(), text.size());
}

// Positions outside the data area (from a firmware that lies) skip the poll; the semaphore goes back.
TEST_P(FwLog, PositionsOutsideTheDataAreaSkipThePoll)
{
    Start();
    struct Case {
        uint32_t write;
        uint32_t second;
    };
    const Case cases[] = {{kData + kSize + 1, kData}, {kData - 1, kData}, {kData + 8, kData + kSize + 4},
                          {kData + 8, 0}};
    for (const Case& c : cases) {
        firmware_->Log().SetPositions(c.write, c.second);
        kshim::host::TraceClear();
        chip_->ClearTranscript();
        EXPECT_EQ(fwLogMmioHandler(), STATUS_SUCCESS);
        EXPECT_TRUE(LogRecords().empty()) << std::hex << c.write << " " << c.second;
        EXPECT_EQ(ReadPointerWrites(), 0u);
        EXPECT_EQ(chip_->AccessesTo(kSemaRelease19).size(), 1u);
    }
    EXPECT_EQ(ChipReadOffset(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ThirdGeneration, FwLog, ::testing::Values(USHORT(0x3601), USHORT(0x3602)));

// The chips' read-pointer operations: 3602 writes ring 0's offset to 0x7C03C024 and ring 1's to
// 0x7C03C020; 3601 writes ring 0's into the ring header's first word and nothing for ring 1.
TEST_F(BringUpTest, EachChipTakesTheReadOffsetInItsOwnPlace)
{
    struct Case {
        USHORT device;
        ULONG ring;
        uint32_t written;  // 0: nothing written
    };
    const Case cases[] = {{0x3602, 0, 0x7C03C024}, {0x3602, 1, 0x7C03C020}, {0x3601, 0, kHeader}, {0x3601, 1, 0}};
    USHORT started = 0;
    for (const Case& c : cases) {
        if (c.device != started) {
            if (device_ != nullptr) {
                os_.Remove(device_);
                device_ = nullptr;
                firmware_.reset();
                chip_.reset();
            }
            AddDevice(c.device);
            ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
            ASSERT_TRUE(qzl_test::Settle());
            started = c.device;
        }
        chip_->ClearTranscript();
        Adapter()->HalOps.CcifSetFwLogReadPointer(Adapter(), c.ring, 77);
        std::vector<uint32_t> writes;
        for (uint32_t address : {0x7C03C024u, 0x7C03C020u, kHeader}) {
            for (const sim::chip::Access& a : chip_->AccessesTo(address)) {
                if (a.write) {
                    writes.push_back(address);
                }
            }
        }
        const std::vector<uint32_t> expected =
            c.written != 0 ? std::vector<uint32_t>{c.written} : std::vector<uint32_t>{};
        EXPECT_EQ(writes, expected) << std::hex << c.device << " ring " << c.ring;
        if (c.written != 0) {
            EXPECT_EQ(chip_->Peek(c.written), 77u);
        }
    }
}

// The second generation has no ring the driver can reach: the log stays inactive, no semaphore is
// tried, and the bring-up is not held up.
TEST_F(BringUpTest, TheSecondGenerationRunsWithoutTheLogRing)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    EXPECT_EQ(g_FwLogCtrl.Active, 0);
    EXPECT_EQ(g_FwLogCtrl.Rings[0].Buffer, nullptr);
    EXPECT_EQ(fwLogMmioHandler(), STATUS_SUCCESS);
    EXPECT_TRUE(chip_->AccessesTo(kSemaTake19).empty());
}

// A ring size from chip memory larger than the driver copies (here 2 MB) is not used: the log stays
// inactive and nothing is allocated for it; the bring-up goes on.
TEST_F(BringUpTest, AnOversizedRingFromChipMemoryIsNotUsed)
{
    AddDevice(0x3602);
    firmware_->Log().Layout(kBase, 0x200000);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    EXPECT_EQ(g_FwLogCtrl.Active, 0);
    EXPECT_EQ(g_FwLogCtrl.Rings[0].Buffer, nullptr);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV0T"), 0u);
}

}  // namespace

namespace {

// Semaphores 0 to 31: taken (1) and given back through their registers; an index of 32 or more is
// never taken and its release writes nothing.
TEST_F(BringUpTest, ConnectionSubsystemSemaphoresByIndex)
{
    AddDevice(0x3602);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    PMP_ADAPTER a = Adapter();
    EXPECT_EQ(consys_sema_acquire(a, 5), 0u);
    EXPECT_EQ(firmware_->Semaphores().OwnerOf(5), sim::fw::ConsysSemaphores::Owner::Host);
    consys_sema_release(a, 5);
    EXPECT_EQ(firmware_->Semaphores().OwnerOf(5), sim::fw::ConsysSemaphores::Owner::Free);
    firmware_->Semaphores().HoldByFirmware(5, true);
    EXPECT_EQ(consys_sema_acquire(a, 5), 1u);
    EXPECT_EQ(consys_sema_acquire_timeout(a, 5, 3), 1u);
    EXPECT_EQ(firmware_->Semaphores().BusyReads(5), 5u) << "one try, three tries and the read for the trace";
    firmware_->Semaphores().HoldByFirmware(5, false);
    EXPECT_EQ(consys_sema_acquire_timeout(a, 5, 3), 0u);
    consys_sema_release(a, 5);
    chip_->ClearTranscript();
    EXPECT_EQ(consys_sema_acquire(a, 32), 1u);
    EXPECT_EQ(consys_sema_acquire_timeout(a, 40, 3), 1u);
    consys_sema_release(a, 32);
    EXPECT_TRUE(chip_->AccessesTo(0x7C070000 + 4 * 32).empty());
    EXPECT_TRUE(chip_->AccessesTo(0x7C070200 + 4 * 32).empty());
}

}  // namespace
