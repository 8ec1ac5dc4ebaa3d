// The control tool's coexistence type: kept by the adapter and port 0, told to the firmware.
#include <gtest/gtest.h>

#include <vector>

#include "private_request_fixture.h"

namespace {

using namespace ctrltest;

class Switches : public PrivateRequestTest {};

TEST_F(Switches, TheCoexistenceTypeIsKeptToldToTheFirmwareAndReadBack)
{
    Up(0x3502);
    // Only the low byte of the four-byte record is set, so the same record read as a 32-bit word
    // is also 3, which is how the firmware's copy is compared below.
    Bytes type(4, 0);
    type[0] = 3;
    DeviceControlRequest set = Request(0xFFFCF010, type);
    EXPECT_EQ(set.Status(), STATUS_SUCCESS);
    EXPECT_EQ(set.Information(), 4u);
    EXPECT_EQ(Adapter()->Ioctl.CoexType, 3);
    EXPECT_EQ(Adapter()->PortList[0]->CoexType, 3);
    Quiesce();
    size_t told = 0;
    for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
        // The length is tested first because both words are read from the first eight bytes.
        // Matches are summed, so a command sent twice fails as surely as one never sent.
        told += c.payload.size() >= 8 && Get32(c.payload, 0) == 0xD0000000u && Get32(c.payload, 4) == 3 ? 1 : 0;
    }
    EXPECT_EQ(told, 1u) << "software debug control 0xD0000000 with the type";

    // The buffer is longer than the answer and filled with 0xFF, so the 3 must come from the
    // driver and the reported length must be its own 4.
    DeviceControlRequest get = Request(0xFFFCF011, Bytes(8, 0xFF));
    EXPECT_EQ(get.Status(), STATUS_SUCCESS);
    EXPECT_EQ(get.Information(), 4u);
    EXPECT_EQ(get.Output()[0], 3) << "port 0's byte";

    for (ULONG oid : {0xFFFCF010u, 0xFFFCF011u}) {
        // One byte short of the record: the request fails, yet Information still gives the four
        // bytes needed.
        DeviceControlRequest shortRecord = Request(oid, Bytes(3));
        EXPECT_EQ(shortRecord.Status(), kOverflow) << std::hex << oid;
        EXPECT_EQ(shortRecord.Information(), 4u);
    }
}

}  // namespace

namespace {

using namespace ctrltest;

class StationTests : public PrivateRequestTest {
protected:
    // The register-access commands (0xC0, set) the firmware took whose first byte is `kind`.
    std::vector<Bytes> RadarBlocks(uint8_t kind)
    {
        // Nothing is cleared here, so a later call with the same kind returns the earlier blocks
        // again, in the order taken.
        Quiesce();
        std::vector<Bytes> out;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            if (c.cmdId == 0xC0 && c.setQuery == 1 && c.payload.size() >= 8 && c.payload[0] == kind) {
                out.emplace_back(c.payload.begin(), c.payload.begin() + 8);
            }
        }
        return out;
    }
};

TEST_F(StationTests, UapsdBitsBecomeThePortsFlagsAndTheConfigurationFollows)
{
    Up(0x3502);
    MP_ADAPTER* adapter = Adapter();
    MP_PORT* port0 = adapter->PortList[0];
    struct Case {
        uint8_t flags;
        uint8_t capable;
        uint8_t ac[4];  // BE, BK, VI, VO
        uint8_t maxSp;
    };
    // Bit 0 is the capability, bits 1 to 4 the access categories, bits 5 and 6 the service period.
    // 0x65 sets bits 0, 2, 5 and 6: capable, BK only, length 3. Capability needs bit 0 and at
    // least one category, so 0x01 and 0x1E both give 0.
    for (const Case& c : {Case{0x1F, 1, {1, 1, 1, 1}, 0}, Case{0x65, 1, {0, 1, 0, 0}, 3}, Case{0x01, 0, {0, 0, 0, 0}, 0},
                          Case{0x1E, 0, {1, 1, 1, 1}, 0}, Case{0x29, 1, {0, 0, 1, 0}, 1}}) {
        SCOPED_TRACE(c.flags);
        DeviceControlRequest r = Request(0x0FFFC207, Bytes{c.flags});
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 1u);
        EXPECT_EQ(port0->UapsdEnable, c.capable);
        for (int ac = 0; ac < 4; ++ac) {
            EXPECT_EQ(port0->UapsdAc[ac], c.ac[ac]) << ac;
        }
        EXPECT_EQ(port0->UapsdMaxSp, c.maxSp);
        // The port is reused across the rows, so these bits must also clear again when capability
        // goes from 1 to 0.
        EXPECT_EQ((adapter->RegistryBlock.Hlk_feature_optional >> 7) & 1, c.capable);
        EXPECT_EQ((adapter->RegistryBlock.SigmaEn >> 1) & 1, c.capable);
    }
}

TEST_F(StationTests, RadarSwitchesGoOutAsRegisterAccessBlocks)
{
    Up(0x3502);
    Bytes mode(8, 0);
    mode[4] = 5;
    DeviceControlRequest detect = Request(0xFFFCF10D, mode);
    EXPECT_EQ(detect.Status(), STATUS_SUCCESS);
    EXPECT_EQ(detect.Information(), 8u);
    // The 5 at offset 4 of the record arrives at offset 3 of the block.
    EXPECT_EQ(RadarBlocks(2), (std::vector<Bytes>{{2, 0, 0, 5, 0, 0, 0, 0}}));
    EXPECT_EQ(Request(0xFFFCF10D, Bytes(7)).Status(), kOverflow);

    for (uint8_t value : {uint8_t{0}, uint8_t{7}}) {
        DeviceControlRequest test = Request(0xFFFCF10E, Bytes{value});
        EXPECT_EQ(test.Status(), STATUS_SUCCESS);
        EXPECT_EQ(test.Information(), 1u);
    }
    // The value goes in the second byte; the third is 0 for value 0 and 1 for value 7.
    EXPECT_EQ(RadarBlocks(3), (std::vector<Bytes>{{3, 0, 0, 0, 0, 0, 0, 0}, {3, 7, 1, 0, 0, 0, 0, 0}}));

    // RadarBlocks has just quiesced, so the baseline already holds the commands sent above.
    const size_t before = Ram().RamCommands().size();
    DeviceControlRequest reserved = Request(0xFFFCF10F, Bytes(8, 0x77));
    EXPECT_EQ(reserved.Status(), STATUS_SUCCESS);
    EXPECT_EQ(reserved.Information(), 8u);
    DeviceControlRequest byte = Request(0xFFFCF10B, Bytes(4, 0x77));
    EXPECT_EQ(byte.Status(), STATUS_SUCCESS);
    EXPECT_EQ(byte.Information(), 1u);
    // The input was 0x77, so this zero was written by the request.
    EXPECT_EQ(byte.Output()[0], 0);
    Quiesce();
    EXPECT_EQ(Ram().RamCommands().size(), before) << "nothing reaches the firmware";
}

}  // namespace
