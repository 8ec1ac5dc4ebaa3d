// Factory calibration: the records fetched from the firmware (unified command 0x7C, answered by event
// 0x7C pieces), the runtime calibration file written from them and read at the next start, and the
// records pushed back to the firmware after its download.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Common/fwsettings.h"
#include "bringup/bringup_support.h"
#include "hal/chips/qz3601.h"
#include "kshim/host/files.h"
#include "support/eventually.h"
#include "chip/our_address.h"

namespace {

using bringup::BringUpTest;

constexpr char kFile[] = "\\SystemRoot\\System32\\drivers\\qzlRunTimeData.bin";
// 3601's calibration keys 100, 101, 102, 200, 208 and 216 as (band, index).
const std::vector<std::pair<uint8_t, uint32_t>> kRecords3601 = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 8}, {1, 16}};
constexpr int64_t kDay = 24LL * 3600 * 10000000;

void PutU32(std::vector<uint8_t>* v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) {
        v->push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}
void PutU64(std::vector<uint8_t>* v, uint64_t x)
{
    PutU32(v, static_cast<uint32_t>(x));
    PutU32(v, static_cast<uint32_t>(x >> 32));
}

// A runtime calibration file: chip id, flag, time stamp, address, the records, the end mark.
struct CalFileLayout {
    uint32_t chipId = 0x3601;
    int64_t stamp = 0;
    std::vector<std::pair<uint8_t, uint32_t>> records = kRecords3601;
    uint32_t entries = 2;     // entry count of every record
    uint32_t dataLength = 0;  // 0: the record's own data
    bool end = true;
    size_t cut = 0;           // bytes taken off the end
    bool unknownItem = false;
};

std::vector<uint8_t> RecordItem(uint8_t band, uint32_t key, uint32_t entries, uint32_t dataLength)
{
    const sim::fw::FactCalData d = sim::fw::DefaultFactCalData(band, key);
    std::vector<uint8_t> v{band};
    PutU32(&v, key);
    v.push_back(static_cast<uint8_t>(entries));
    std::vector<uint8_t> table = d.table;
    table.resize(entries * 16);
    v.insert(v.end(), table.begin(), table.end());
    std::vector<uint8_t> data = d.data;
    if (dataLength != 0) {
        data.resize(dataLength, 0x5A);
    }
    PutU32(&v, static_cast<uint32_t>(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

std::vector<uint8_t> MakeFile(const CalFileLayout& f, const uint8_t address[6])
{
    std::vector<uint8_t> v{0x0B};
    PutU32(&v, f.chipId);
    v.push_back(0x0D);
    PutU32(&v, 1);
    v.push_back(0x0A);
    PutU64(&v, static_cast<uint64_t>(f.stamp));
    v.push_back(0x0C);
    v.insert(v.end(), address, address + 6);
    for (const auto& [band, key] : f.records) {
        const std::vector<uint8_t> item = RecordItem(band, key, f.entries, f.dataLength);
        v.insert(v.end(), item.begin(), item.end());
    }
    if (f.unknownItem) {
        v.push_back(0x22);
    }
    if (f.end) {
        v.push_back(0xFF);
    }
    v.resize(v.size() - f.cut);
    return v;
}

class FactCal : public BringUpTest {
protected:
    void SetUp() override
    {
        BringUpTest::SetUp();
        factCalClear();
        g_FactCalStore = FACT_CAL_STORE{};
    }
    void TearDown() override
    {
        factCalClear();
        g_FactCalStore = FACT_CAL_STORE{};
        BringUpTest::TearDown();
    }
    void Start3601()
    {
        AddDevice(0x3601);
        Ram().Unified().Settings().capabilities.factoryCal = 1;
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Settle());
    }
    const sim::fw::UnifiedRamRecord& Record() { return Ram().Unified().Record(); }
};

// No file at the first start: a fetch is due; 30 s later the periodic job posts it, every key's
// record is asked for and the file is written. The next start loads it and pushes each record back
// after the firmware download.
TEST_F(FactCal, AFetchWritesTheFileThatTheNextStartLoadsAndPushesBack)
{
    Start3601();
    EXPECT_EQ(g_FactCalStore.State, 2);
    EXPECT_TRUE(Record().factCalGets.empty());
    EXPECT_TRUE(Record().factCalFlags.empty()) << "nothing loaded: the flag is not sent";
    ASSERT_TRUE(qzl_test::Eventually([] { return kshim::host::FilesExists(kFile) && g_FactCalStore.State == 5; }, 60000));
    ASSERT_TRUE(qzl_test::Settle());
    std::vector<std::pair<uint8_t, uint32_t>> asked;
    for (const auto& g : Record().factCalGets) {
        asked.emplace_back(g.band, g.key);
    }
    EXPECT_EQ(asked, kRecords3601);

    // The file: chip 0x3601, flag 1, the write's time stamp, the adapter's address, the six records as
    // the firmware gave them, the end mark.
    const std::optional<std::vector<uint8_t>> file = kshim::host::FilesRead(kFile);
    ASSERT_TRUE(file.has_value());
    CalFileLayout layout;
    layout.stamp = g_FactCalStore.TimeStamp;
    EXPECT_EQ(*file, MakeFile(layout, Adapter()->PermanentAddress));

    // The next start: loaded (state 0), the flag 1 and every record pushed back by the post-download
    // initialisation, then the flag 0 of the loader.
    ASSERT_EQ(Restart(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(g_FactCalStore.State, 0);
    EXPECT_EQ(g_FactCalStore.Count, 6);
    EXPECT_EQ(Record().factCalFlags, (std::vector<uint32_t>{1, 0}));
    const auto& sets = Record().factCalSets;
    ASSERT_EQ(sets.size(), 6u * 5);
    for (size_t r = 0; r < kRecords3601.size(); ++r) {
        const auto [band, key] = kRecords3601[r];
        const sim::fw::FactCalData d = sim::fw::DefaultFactCalData(band, key);
        struct Piece {
            uint32_t piece;
            uint32_t length;
            uint8_t last;
        };
        // The table, entry 0 (1500 bytes) as 1400 + 100, entry 1 (700), then the last-piece mark.
        const Piece expected[] = {{0, 32, 0}, {1, 1400, 0}, {2, 100, 0}, {3, 700, 0}, {3, 700, 1}};
        std::vector<uint8_t> data;
        for (size_t i = 0; i < 5; ++i) {
            const auto& s = sets[r * 5 + i];
            EXPECT_EQ(s.band, band) << r << "/" << i;
            EXPECT_EQ(s.key, key) << r << "/" << i;
            EXPECT_EQ(s.piece, expected[i].piece) << r << "/" << i;
            EXPECT_EQ(s.length, expected[i].length) << r << "/" << i;
            EXPECT_EQ(s.last, expected[i].last) << r << "/" << i;
            EXPECT_EQ(s.option, 6) << "a set without an answer";
            if (i >= 1 && i <= 3) {
                data.insert(data.end(), s.data.begin(), s.data.end());
            }
        }
        EXPECT_EQ(sets[r * 5].data, d.table) << r;
        EXPECT_EQ(data, d.data) << r;
    }
}

// The post-download push of a loaded file, case by case: only with "EnablePowerOnCalEnhancement" on
// and a firmware that says it supports factory calibration, and only records taken for this adapter's
// address; otherwise nothing of the file goes back to the firmware.
TEST_F(FactCal, TheLoadedRecordsArePushedBackOnlyToAFirmwareThatTakesThem)
{
    struct Case {
        const char* what;
        uint32_t enhancement;
        uint8_t capable;
        bool ourAddress;
        bool pushed;
    };
    const Case cases[] = {
        {"enhancement on, firmware capable", 1, 1, true, true},
        {"a firmware without factory calibration", 1, 0, true, false},
        {"enhancement off", 0, 1, true, false},
        {"records of another adapter", 1, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        factCalClear();
        g_FactCalStore = FACT_CAL_STORE{};
        SetConfig("EnablePowerOnCalEnhancement", c.enhancement);
        AddDevice(0x3601);
        sim::fw::ChipCapabilities& capabilities = Ram().Unified().Settings().capabilities;
        capabilities.factoryCal = c.capable;
        // The file of records taken now, for the address the firmware reports or another one.
        std::array<uint8_t, 6> address = capabilities.macAddress;
        if (!c.ourAddress) {
            address[5] ^= 0x7E;
        }
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        CalFileLayout layout;
        layout.stamp = now.QuadPart;
        ASSERT_TRUE(kshim::host::FilesWrite(kFile, MakeFile(layout, address.data())));
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(std::memcmp(Adapter()->PermanentAddress, capabilities.macAddress.data(), 6), 0);
        const std::vector<uint32_t>& flags = Record().factCalFlags;
        EXPECT_EQ(!flags.empty() && flags.front() == 1, c.pushed);
        EXPECT_EQ(Record().factCalSets.size(), c.pushed ? 6u * 5 : 0u);
        ASSERT_EQ(os_.Stop(device_), STATUS_SUCCESS);
        os_.Remove(device_);
        device_ = nullptr;
        firmware_.reset();
        chip_.reset();
    }
}

// A resume that finds the firmware lost downloads it again and, with fewer keys loaded than the chip
// has (here 3 of 6), fetches the rest: the walk goes on from the loaded count.
TEST_F(FactCal, AResumeWithTheFirmwareLostFetchesTheKeysNotLoaded)
{
    Start3601();
    g_FactCalStore.State = 0;
    g_FactCalStore.Count = 3;
    const size_t asked = Record().factCalGets.size();
    ASSERT_EQ(os_.Sleep(device_), STATUS_SUCCESS);
    firmware_->PowerCycle();
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Record().factCalGets.size() >= asked + 3; }));
    ASSERT_TRUE(qzl_test::Settle());
    std::vector<std::pair<uint8_t, uint32_t>> fetched;
    for (size_t i = asked; i < Record().factCalGets.size(); ++i) {
        fetched.emplace_back(Record().factCalGets[i].band, Record().factCalGets[i].key);
    }
    EXPECT_EQ(fetched, (std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}, {1, 8}, {1, 16}}));
    EXPECT_EQ(g_FactCalStore.Count, 6);
}

// A record of one 3000-byte entry: the table piece, then 1400, 1400 and 200 bytes, then the
// last-piece send. An entry count above the table's 25 sends only the 25 entries it holds; a record
// not held, or a band of 2, is refused with nothing sent; a request for band 2 sends nothing.
TEST_F(FactCal, PushingARecordAndTheCommandsRefusals)
{
    Start3601();
    const size_t before = Record().factCalSets.size();
    FACT_CAL_RECORD& r = g_FactCalRing.Records[7];
    std::memset(&r, 0, sizeof(r));
    r.Band = 0;
    r.Key = 50;
    r.EntryCount = 1;
    r.Valid = 1;
    const uint32_t size = 3000;
    std::memcpy(r.Entries + 4, &size, 4);
    r.DataLength = 3000;
    for (uint32_t i = 0; i < 3000; ++i) {
        r.Data[i] = static_cast<UCHAR>(i * 5);
    }
    EXPECT_EQ(QzCmdFactCalSet(Adapter(), 0, 50), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    std::vector<uint8_t> data;
    for (size_t i = before; i < Record().factCalSets.size(); ++i) {
        const auto& s = Record().factCalSets[i];
        pieces.emplace_back(s.piece * 10 + s.last, s.length);
        if (s.piece != 0 && s.last == 0) {
            data.insert(data.end(), s.data.begin(), s.data.end());
        }
    }
    EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 16}, {10, 1400}, {20, 1400}, {30, 200}, {31, 200}}));
    EXPECT_EQ(data, std::vector<uint8_t>(r.Data, r.Data + 3000));

    // 30 entries claimed: the table piece carries the 25 the record holds.
    r.EntryCount = 30;
    std::memset(r.Entries, 0, sizeof(r.Entries));
    const size_t mark = Record().factCalSets.size();
    EXPECT_EQ(QzCmdFactCalSet(Adapter(), 0, 50), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_GT(Record().factCalSets.size(), mark);
    EXPECT_EQ(Record().factCalSets[mark].length, 400u);

    const size_t sent = Record().factCalSets.size();
    EXPECT_EQ(QzCmdFactCalSet(Adapter(), 0, 51), STATUS_UNSUCCESSFUL) << "no such record";
    EXPECT_EQ(QzCmdFactCalSet(Adapter(), 2, 50), STATUS_UNSUCCESSFUL) << "band 2";
    const size_t asked = Record().factCalGets.size();
    EXPECT_EQ(QzCmdFactCalGet(Adapter(), 2, 50), STATUS_SUCCESS);
    EXPECT_EQ(QzCmdFactCalUpdateFlag(Adapter(), 1), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Record().factCalSets.size(), sent);
    EXPECT_EQ(Record().factCalGets.size(), asked);
    ASSERT_FALSE(Record().factCalFlags.empty());
    EXPECT_EQ(Record().factCalFlags.back(), 1u);
}

// The ring holds ten records: the eleventh fetched refills the oldest slot, and what is pushed from it
// is the new record alone (its table and its data, none of the data the slot held before), while the
// record it replaced is gone.
TEST_F(FactCal, TheEleventhRecordRefillsTheOldestSlotWithItsOwnDataOnly)
{
    Start3601();
    factCalClear();
    for (uint32_t key = 0; key < 10; ++key) {
        ASSERT_EQ(QzCmdFactCalGet(Adapter(), 0, 300 + key), STATUS_SUCCESS);  // two entries, 2200 bytes each
    }
    ASSERT_EQ(factCalFindRecord(0, 300), 0u);
    sim::fw::FactCalData small;
    for (uint32_t v : {0u, 100u, 0u, 0u}) {
        for (int i = 0; i < 4; ++i) {
            small.table.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    small.data.assign(100, 0xC3);
    Ram().Unified().Settings().factCal[{0, 400}] = small;
    ASSERT_EQ(QzCmdFactCalGet(Adapter(), 0, 400), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());

    const size_t before = Record().factCalSets.size();
    EXPECT_EQ(QzCmdFactCalSet(Adapter(), 0, 300), STATUS_UNSUCCESSFUL) << "the replaced record";
    EXPECT_EQ(QzCmdFactCalSet(Adapter(), 0, 400), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    std::vector<uint8_t> table;
    std::vector<uint8_t> data;
    for (size_t i = before; i < Record().factCalSets.size(); ++i) {
        const auto& piece = Record().factCalSets[i];
        pieces.emplace_back(piece.piece * 10 + piece.last, piece.length);
        if (piece.piece == 0) {
            table = piece.data;
        } else if (piece.last == 0) {
            data.insert(data.end(), piece.data.begin(), piece.data.end());
        }
    }
    EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 16}, {10, 100}, {11, 100}}));
    EXPECT_EQ(table, small.table);
    EXPECT_EQ(data, small.data);
}

// A record holds 4,500 data bytes: a record whose pieces fill it exactly is kept and pushed back whole
// (1400-byte pieces); one byte more and its last piece is refused, so no record of that key is kept.
TEST_F(FactCal, ARecordOfExactlyTheDataItHoldsIsKeptAndOneByteMoreIsRefused)
{
    struct Case {
        uint32_t dataLength;
        bool kept;
    };
    const Case cases[] = {{4500, true}, {4501, false}};
    Start3601();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataLength);
        factCalClear();
        sim::fw::FactCalData full;
        for (uint32_t v : {0u, c.dataLength, 0u, 0u}) {
            for (int i = 0; i < 4; ++i) {
                full.table.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        }
        for (uint32_t i = 0; i < c.dataLength; ++i) {
            full.data.push_back(static_cast<uint8_t>(i * 7 + 1));
        }
        Ram().Unified().Settings().factCal[{0, 500}] = full;
        ASSERT_EQ(QzCmdFactCalGet(Adapter(), 0, 500), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Settle());

        const size_t before = Record().factCalSets.size();
        EXPECT_EQ(QzCmdFactCalSet(Adapter(), 0, 500), c.kept ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        ASSERT_TRUE(qzl_test::Settle());
        std::vector<uint32_t> lengths;
        std::vector<uint8_t> data;
        for (size_t i = before; i < Record().factCalSets.size(); ++i) {
            const auto& piece = Record().factCalSets[i];
            if (piece.piece != 0 && piece.last == 0) {
                lengths.push_back(piece.length);
                data.insert(data.end(), piece.data.begin(), piece.data.end());
            }
        }
        if (c.kept) {
            EXPECT_EQ(lengths, (std::vector<uint32_t>{1400, 1400, 1400, 300}));
            EXPECT_EQ(data, full.data);
        } else {
            EXPECT_TRUE(lengths.empty()) << "nothing pushed for a refused record";
        }
    }
}

// The file at bring-up, case by case: accepted (state 0, six keys loaded) or refused (state 2, the
// ring emptied, nothing loaded).
class CalFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        char pattern[] = "/tmp/qzl-calfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        kshim::host::FilesSetRoot(root_);
        kshim::host::ClockSetManual();
        kshim::host::ClockSetSystemTime(kNow);
        adapter_ = std::make_unique<MP_ADAPTER>();
        adapter_->DeviceId = 0x3601;
        QZ3601ChipInfoInit(&adapter_->HalInfo);
        factCalClear();
        g_FactCalStore = FACT_CAL_STORE{};
    }
    void TearDown() override
    {
        factCalClear();
        g_FactCalStore = FACT_CAL_STORE{};
        EXPECT_EQ(kshim::host::FilesOpenHandles(), 0u);
        kshim::host::FilesSetRoot("");
        std::filesystem::remove_all(root_);
        kshim::host::ResetDefaults();
    }
    static constexpr int64_t kNow = 133500000000000000LL;
    std::string root_;
    std::unique_ptr<MP_ADAPTER> adapter_;
};

TEST_F(CalFile, EachFileIsLoadedOrRefused)
{
    constexpr std::array<uint8_t, 6> ourAddress = sim::chip::OurAddress(0x36, 0x01, 0x01);
    const uint8_t* const address = ourAddress.data();
    struct Case {
        const char* what;
        CalFileLayout file;
        bool accepted;
    };
    auto layout = [](auto change) {
        CalFileLayout f;
        f.stamp = kNow;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"written now", layout([](CalFileLayout&) {}), true},
        {"exactly 7 days old", layout([](CalFileLayout& f) { f.stamp = kNow - 7 * kDay; }), true},
        {"7 days and 2 ms old", layout([](CalFileLayout& f) { f.stamp = kNow - 7 * kDay - 20000; }), false},
        {"from the future", layout([](CalFileLayout& f) { f.stamp = kNow + 1; }), false},
        {"stamped at the earliest time there is", layout([](CalFileLayout& f) { f.stamp = INT64_MIN; }), false},
        {"no end mark", layout([](CalFileLayout& f) { f.end = false; }), false},
        {"cut inside the last record", layout([](CalFileLayout& f) { f.end = false; f.cut = 100; }), false},
        {"an unknown item", layout([](CalFileLayout& f) { f.unknownItem = true; }), false},
        {"chip 0x3502's records", layout([](CalFileLayout& f) { f.chipId = 0x3502; }), false},
        {"chip 0x3501's records", layout([](CalFileLayout& f) { f.chipId = 0x3501; }), false},
        {"a chip id of no family", layout([](CalFileLayout& f) { f.chipId = 0x1234; }), true},
        {"records out of order", layout([](CalFileLayout& f) { std::swap(f.records[0], f.records[1]); }), false},
        {"one record missing", layout([](CalFileLayout& f) { f.records.pop_back(); }), false},
        {"26 table entries", layout([](CalFileLayout& f) { f.entries = 26; }), false},
        {"4501 data bytes", layout([](CalFileLayout& f) { f.dataLength = 4501; }), false},
        {"4500 data bytes", layout([](CalFileLayout& f) { f.dataLength = 4500; }), true},
    };
    for (const Case& c : cases) {
        factCalClear();
        g_FactCalStore = FACT_CAL_STORE{};
        ASSERT_TRUE(kshim::host::FilesWrite(kFile, MakeFile(c.file, address)));
        readFactlCalFile(adapter_.get());
        EXPECT_EQ(g_FactCalStore.State, c.accepted ? 0 : 2) << c.what;
        EXPECT_EQ(g_FactCalStore.Count, c.accepted ? 6 : 0) << c.what;
        EXPECT_EQ(factCalFindRecord(1, 16) != 255, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(g_FactCalStore.StateTime, kNow) << c.what;
        }
    }
    // No file: a fetch is due.
    ASSERT_TRUE(kshim::host::FilesRemove(kFile));
    g_FactCalStore = FACT_CAL_STORE{};
    readFactlCalFile(adapter_.get());
    EXPECT_EQ(g_FactCalStore.State, 2);
    EXPECT_EQ(g_FactCalStore.StateTime, kNow);
}

}  // namespace
