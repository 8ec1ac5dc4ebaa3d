// The platform's SAR and regulatory data as the bus and WMI give them: the ACPI methods evaluated at
// bring-up with the element counts each accepts, what the adapter keeps of them, the D3cold decision
// from the bus driver's interface and the platform's setting, and the WMI SAR sensor that selects the
// active SAR table and re-applies the domain.
#include "kshim/host/registry.h"
#include <cstring>

#include "Common/rlm.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "kshim/host/bus.h"
#include "kshim/host/eventlog.h"
#include "kshim/pci_acpi.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"

namespace regdomaintest {
namespace {

using kshim::host::AcpiMethodSet;

// A package of n elements: the given leading elements, then `fill`.
std::vector<uint32_t> Package(size_t n, std::vector<uint32_t> lead = {}, uint32_t fill = 0)
{
    lead.resize(n, fill);
    return lead;
}

class PlatformSarTest : public fwcmdstest::FwCmdsTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
    void SetUp() override
    {
        fwcmdstest::FwCmdsTest::SetUp();
        SetUpChip(fwcmdstest::kSecondGen);
        // The installation's country US, the sensor mode at its default 1 and both country
        // decisions on, taken by the driver's configuration read.
        kshim::host::RegistrySetString("@device", "CountryRegionString", "US");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SmartCountryDecisionEn", 1}, {"DynamicCountryDecisionEn", 1}}));
        MP_ADAPTER* a = adapter_.get();
        ASSERT_EQ(a->RegistryBlock.SarSensorMode, 1);
        ASSERT_EQ(a->WorkingCfg.CountryCode, 'U' | ('S' << 8));
        // Written: the lower device the PCI interface start takes from the device stack
        // (`QZCxPciInterfaceStart`; this device has no PCI bus), the device add's object and its copy of
        // the driver-wide event-log switch (this bare adapter had no device add).
        a->HifContext->NextLowerDevice = &lower_;
        a->Fdo = WdfDeviceWdmGetDeviceObject(a->Device);
        a->EnableSystemEventLog = 1;
        a->CurrentPowerState = 1;  // the power-up's D0, which this fixture does not run
        kshim::host::ErrorLogClear();
        ClearSent();
    }
    void TearDown() override
    {
        SarCloseSensorObject(adapter_.get());
        EXPECT_EQ(kshim::host::WmiOpenObjects(), 0u);
        fwcmdstest::FwCmdsTest::TearDown();
        kshim::host::BusReset();
    }
    SAR_BIOS_TABLES& Sar() { return adapter_->SarRegulatory; }
    NTSTATUS Evaluate(const char* name, ULONG size = 328)
    {
        std::vector<UCHAR> buffer(size, 0xEE);
        const NTSTATUS status = SarACPIGetPowerTable(adapter_.get(), name, size, buffer.data());
        out_ = buffer;
        return status;
    }

    DEVICE_OBJECT lower_ = {};
    std::vector<UCHAR> out_;
};

// ---- ACPI -----------------------------------------------------------------------------------------------
TEST_F(PlatformSarTest, EachMethodAcceptsOnlyItsElementCounts)
{
    struct Case {
        const char* name;
        size_t elements;
        bool regulatory;  // the regulatory method (QZCL) already read
        NTSTATUS status;
    };
    const Case cases[] = {
        {"QZCC", 7, false, STATUS_SUCCESS},          {"QZCC", 6, false, STATUS_INVALID_PARAMETER},
        {"QZPL", 328, false, STATUS_SUCCESS},        {"QZPL", 329, false, STATUS_INVALID_PARAMETER},
        {"QZAG", 23, false, STATUS_SUCCESS},         {"QZAG", 22, false, STATUS_INVALID_PARAMETER},
        {"QZSP", 12, false, STATUS_SUCCESS},         {"QZAS", 11, false, STATUS_INVALID_PARAMETER},
        {"QZCL", 12, false, STATUS_SUCCESS},         {"QZCL", 19, false, STATUS_SUCCESS},
        {"QZCL", 18, false, STATUS_INVALID_PARAMETER}, {"QZFG", 88, false, STATUS_SUCCESS},
        {"QZFG", 89, false, STATUS_INVALID_PARAMETER}, {"QZDS", 7 + 12 * 5, true, STATUS_SUCCESS},
        {"QZDS", 7 + 12 * 9, true, STATUS_INVALID_PARAMETER}, {"QZDS", 7, true, STATUS_INVALID_PARAMETER},
        {"QZDS", 6 + 6 * 8, false, STATUS_SUCCESS},  {"QZDS", 6 + 6 * 2 + 1, false, STATUS_INVALID_PARAMETER},
        {"QZSS", 6 + 11 * 8, false, STATUS_SUCCESS}, {"QZSS", 6, false, STATUS_INVALID_PARAMETER},
        {"QZGS", 6 + 5 * 2, false, STATUS_INVALID_PARAMETER}, {"QZGS", 6 + 5 * 3, false, STATUS_SUCCESS},
        {"QZGS", 7 + 7 * 8, true, STATUS_SUCCESS},   {"QZGS", 7 + 7 * 9, true, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        Sar().RegulatoryMethodPresent = c.regulatory ? 1 : 0;
        AcpiMethodSet(c.name, Package(c.elements, {}, 0x1234));
        EXPECT_EQ(Evaluate(c.name), c.status) << c.name << " " << c.elements;
        if (c.status == STATUS_SUCCESS) {
            // One byte per element: the low byte of each integer.
            EXPECT_EQ(std::vector<UCHAR>(out_.begin(), out_.begin() + c.elements), std::vector<UCHAR>(c.elements, 0x34)) << c.name;
        } else {
            EXPECT_EQ(out_, std::vector<UCHAR>(328, 0xEE)) << "nothing copied: " << c.name;
        }
    }
}

TEST_F(PlatformSarTest, EvaluationRefusals)
{
    AcpiMethodSet("QZAG", Package(23));
    EXPECT_EQ(Evaluate("QZAG", 22), STATUS_UNSUCCESSFUL);            // buffer below the method's size
    EXPECT_EQ(Evaluate("QZXX"), STATUS_UNSUCCESSFUL);                // not a method of the driver
    EXPECT_EQ(Evaluate("QZSP"), static_cast<NTSTATUS>(0xC0000034));  // the platform lacks it
    EXPECT_EQ(SarACPIGetPowerTable(adapter_.get(), "QZAG", 23, nullptr), static_cast<NTSTATUS>(0xC00000A0));
    adapter_->HifContext->NextLowerDevice = nullptr;  // written: a device stack without a lower device
    EXPECT_EQ(Evaluate("QZAG"), static_cast<NTSTATUS>(0xC0010008));
}

// An output whose elements run past the bytes the bus returned, or that lacks its signature, is
// refused whole: nothing reaches the caller's buffer.
TEST_F(PlatformSarTest, AResultThatLiesAboutItsElementsIsRefusedWhole)
{
    // Signature, length, count, then `n` integer elements of data length `dataLength`.
    auto output = [](uint32_t signature, uint32_t length, uint32_t count, size_t n, uint16_t dataLength) {
        std::vector<uint8_t> b;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        u32(signature);
        u32(length);
        u32(count);
        for (size_t i = 0; i < n; ++i) {
            b.push_back(0);
            b.push_back(0);
            b.push_back(static_cast<uint8_t>(dataLength));
            b.push_back(static_cast<uint8_t>(dataLength >> 8));
            u32(0x11);
        }
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        NTSTATUS status;
    };
    const Case cases[] = {
        {output(0x426F6541, 12 + 7 * 8, 7, 7, 4), STATUS_SUCCESS},
        {output(0x426F6540, 12 + 7 * 8, 7, 7, 4), static_cast<NTSTATUS>(0xC00002D1)},  // no signature
        {output(0x426F6541, 12 + 3 * 8, 7, 3, 4), STATUS_INVALID_PARAMETER},           // 7 counted, 3 returned
        {output(0x426F6541, 12 + 7 * 8, 7, 7, 0x4000), STATUS_INVALID_PARAMETER},      // a length past the end
    };
    for (const Case& c : cases) {
        kshim::host::AcpiMethodSetRaw("QZCC", c.bytes);
        EXPECT_EQ(Evaluate("QZCC"), c.status);
        const std::vector<UCHAR> expect = c.status == STATUS_SUCCESS ? std::vector<UCHAR>(7, 0x11) : std::vector<UCHAR>(7, 0xEE);
        EXPECT_EQ(std::vector<UCHAR>(out_.begin(), out_.begin() + 7), expect);
    }
}

// The platform's standard-power permission: one bit of QZSP's seventh element each for Canada, the
// United States and every other country; without the method no country may use standard power.
TEST_F(PlatformSarTest, StandardPowerIsAllowedByTheCountrysOwnBit)
{
    const USHORT ca = ('C' << 8) | 'A', us = ('U' << 8) | 'S', fr = ('F' << 8) | 'R';
    struct Row {
        uint32_t bits;  // QZSP element 6
        bool ca, us, other;
    } rows[] = {{0x80, false, false, true}, {0x40, true, false, false}, {0x20, false, true, false},
                {0xE0, true, true, true},   {0x1F, false, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bits);
        AcpiMethodSet("QZSP", Package(12, {0, 0, 0, 0, 0, 0, r.bits}));
        (void)SarGetSarPwrTbl(adapter_.get());
        ASSERT_EQ(Sar().QzspValid, 1);
        EXPECT_EQ(StandardPowerSupportOrNot(adapter_.get(), ca) != FALSE, r.ca);
        EXPECT_EQ(StandardPowerSupportOrNot(adapter_.get(), us) != FALSE, r.us);
        EXPECT_EQ(StandardPowerSupportOrNot(adapter_.get(), fr) != FALSE, r.other);
    }
    kshim::host::AcpiMethodsReset();
    (void)SarGetSarPwrTbl(adapter_.get());
    EXPECT_EQ(Sar().QzspValid, 0);
    EXPECT_FALSE(StandardPowerSupportOrNot(adapter_.get(), fr));
}

TEST_F(PlatformSarTest, BringUpReadsEveryMethodWithTheRegulatoryForms)
{
    AcpiMethodSet("QZCC", {0, 0, 0, 0, 1, 'F', 'R'});
    AcpiMethodSet("QZCL", Package(19));
    AcpiMethodSet("QZSP", Package(12, {0, 0, 0, 0, 0, 0, 0x80}));
    AcpiMethodSet("QZFG", Package(88, {0, 0, 0, 0, 0, 0, 4, 0, 0, 2, 3, 4}));
    // Two 12-element SAR rows, mode 2; row 1: 2.4 GHz 30; a version-2 geographic table (FR: row 2).
    std::vector<uint32_t> qzds = Package(7 + 24, {0, 0, 0, 0, 2, 0, 0});
    qzds[7 + 1] = 30;
    AcpiMethodSet("QZDS", qzds);
    std::vector<uint32_t> qzgs = Package(7 + 7 * 3, {0, 0, 0, 0, 2});
    qzgs[7 + 7 + 1] = 32;  // row 2: 2.4 GHz maximum 32, offset 4
    qzgs[7 + 7 + 2] = 4;
    AcpiMethodSet("QZGS", qzgs);
    EXPECT_EQ(SarGetSarPwrTbl(adapter_.get()), STATUS_SUCCESS);

    EXPECT_EQ(kshim::host::AcpiEvaluations(),
              (std::vector<std::string>{"QZCC", "QZPL", "QZAG", "QZSP", "QZAS", "QZCL", "QZFG", "QZDS", "QZGS"}));
    EXPECT_EQ(adapter_->WorkingCfg.CountryCode, 'F' | ('R' << 8));
    EXPECT_EQ(adapter_->RegistryBlock.SmartCountryDecisionEn, 0);
    EXPECT_EQ(adapter_->RegistryBlock.DynamicCountryDecisionEn, 0);
    EXPECT_EQ(Sar().PlatformCountryMode, 1);
    EXPECT_EQ(Sar().ActiveSarTable, 1u);
    EXPECT_EQ(Sar().RegulatoryMethodPresent, 1);
    EXPECT_EQ(Sar().QzspValid, 1);
    EXPECT_TRUE(StandardPowerSupportOrNot(adapter_.get(), ('F' << 8) | 'R'));  // bit 0 ("every other country")
    EXPECT_EQ(Sar().QzplValid, 0);
    EXPECT_EQ(Sar().AlternatePlan, 1);
    EXPECT_EQ(adapter_->Country.CssCode, 'D');
    EXPECT_EQ(Sar().Feature3, 1);
    EXPECT_EQ(Sar().Feature4, 1);
    EXPECT_EQ(Sar().QzdsMode, 2);
    EXPECT_EQ(Sar().GeoValid, 1);
    EXPECT_EQ(Sar().GeoRow, 2);
    // 30 + 4 capped at 32, then less 6 for the main tables in mode 2.
    UCHAR limit = 0;
    ASSERT_TRUE(SarGetSarTablePowerLimit(adapter_.get(), 1, 2, &limit));
    EXPECT_EQ(limit, 26);
    ASSERT_TRUE(SarGetSarTablePowerLimit(adapter_.get(), 1, 1, &limit));
    EXPECT_EQ(limit, 32);

    // "SAR Info": QZDS mode, QZSS mode, geographic, power table, regulatory method, QZAG, country mode.
    bool seen = false;
    for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
        if (e.errorCode == 0x40021B5Au) {
            seen = true;
            EXPECT_EQ(std::vector<uint8_t>(e.dumpData.begin(), e.dumpData.begin() + 7), (std::vector<uint8_t>{2, 0, 1, 0, 1, 0, 1}));
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(PlatformSarTest, WithoutTheRegulatoryMethodTheStaticTableStandsInForAFailedDynamicOne)
{
    AcpiMethodSet("QZDS", Package(6 + 6 + 1));  // refused
    std::vector<uint32_t> qzss = Package(6 + 11 * 2, {0, 0, 0, 0, 1});
    qzss[6 + 11 + 2] = 17;  // row 2, 5 GHz 36-64
    AcpiMethodSet("QZSS", qzss);
    AcpiMethodSet("QZGS", Package(6 + 5 * 3, {0, 0, 0, 0, 1}));
    EXPECT_EQ(SarGetSarPwrTbl(adapter_.get()), STATUS_SUCCESS);
    const std::vector<std::string> evaluated = kshim::host::AcpiEvaluations();
    EXPECT_EQ(std::vector<std::string>(evaluated.end() - 3, evaluated.end()), (std::vector<std::string>{"QZDS", "QZSS", "QZGS"}));
    EXPECT_EQ(Sar().QzdsMode, 0);
    EXPECT_EQ(Sar().QzssMode, 1);
    EXPECT_EQ(Sar().QzssRows, 2);
    EXPECT_EQ(Sar().GeoValid, 1);
    Sar().GeoValid = 0;
    Sar().ActiveSarTable = 2;
    UCHAR limit = 0;
    ASSERT_TRUE(SarGetSarTablePowerLimit(adapter_.get(), 36, 2, &limit));
    EXPECT_EQ(limit, 17);
}

// ---- D3cold ----------------------------------------------------------------------------------------------
TEST_F(PlatformSarTest, D3ColdFollowsThePlatformSettingElseTheBusDriver)
{
    struct Case {
        bool capable;
        std::vector<uint32_t> features;  // platform feature ids
        BOOLEAN decision;
        ULONG flags;
    };
    const Case cases[] = {
        {true, {}, TRUE, 0x1},      {false, {}, FALSE, 0x2},   {true, {5}, FALSE, 0x9},
        {false, {6, 5}, TRUE, 0x6}, {true, {1, 6}, TRUE, 0x5},
    };
    for (const Case& c : cases) {
        g_D3Cold = D3COLD_STATE{};
        kshim::host::BusReset();
        kshim::host::D3ColdBusSet({true, true, STATUS_SUCCESS, static_cast<BOOLEAN>(c.capable)});
        std::memset(Sar().Qzfg, 0, sizeof(Sar().Qzfg));
        Sar().Qzfg[6] = static_cast<UCHAR>(c.features.size());
        for (size_t i = 0; i < c.features.size(); ++i) Sar().Qzfg[8 + i] = static_cast<UCHAR>(c.features[i]);
        Sar().QzfgElements = 88;
        ASSERT_EQ(D3ColdInterfaceInit(adapter_.get(), &lower_), STATUS_SUCCESS);
        EXPECT_EQ(GetD3ColdSupport(adapter_.get()), c.decision);
        ULONG flags = 0;
        GetPlatformD3Cfg(adapter_.get(), &flags);
        EXPECT_EQ(flags, c.flags);
        SetD3ColdSupport(adapter_.get(), TRUE);
        EXPECT_EQ(kshim::host::D3ColdSetCalls(), (std::vector<BOOLEAN>{TRUE}));
        EXPECT_EQ(kshim::host::D3ColdQueries(), 1u);
        // The interface is held from the query to the stop, which gives it back to the bus.
        EXPECT_EQ(kshim::host::D3ColdReferences(), 1);
        D3ColdInterfaceDeInit();
        EXPECT_EQ(kshim::host::D3ColdReferences(), 0);
        flags = 0xAB;
        GetPlatformD3Cfg(adapter_.get(), &flags);
        EXPECT_EQ(flags, 0xABu) << "nothing is read back once the interface is given back";
    }
    g_D3Cold = D3COLD_STATE{};
}

TEST_F(PlatformSarTest, WithoutTheWholeInterfaceNothingIsDecidedOrArmed)
{
    struct Case {
        bool offered, allRoutines;
        NTSTATUS status;
    };
    for (const Case& c : {Case{false, true, STATUS_NOT_SUPPORTED}, Case{true, false, static_cast<NTSTATUS>(0xC00000A0)}}) {
        g_D3Cold = D3COLD_STATE{};
        kshim::host::BusReset();
        kshim::host::D3ColdBusSet({c.offered, c.allRoutines, STATUS_SUCCESS, TRUE});
        EXPECT_EQ(D3ColdInterfaceInit(adapter_.get(), &lower_), c.status);
        EXPECT_FALSE(GetD3ColdSupport(adapter_.get()));
        ULONG flags = 0xAB;
        GetPlatformD3Cfg(adapter_.get(), &flags);
        EXPECT_EQ(flags, 0xABu);
        SetD3ColdSupport(adapter_.get(), TRUE);
        EXPECT_TRUE(kshim::host::D3ColdSetCalls().empty());
        EXPECT_EQ(kshim::host::D3ColdReferences(), 0) << "an interface not taken is given back at once";
        D3ColdInterfaceDeInit();
        EXPECT_EQ(kshim::host::D3ColdReferences(), 0);
    }
    EXPECT_EQ(D3ColdInterfaceInit(adapter_.get(), nullptr), static_cast<NTSTATUS>(0xC00000A0));
    g_D3Cold = D3COLD_STATE{};
}

// ---- WMI SAR sensor -------------------------------------------------------------------------------------
class SarSensorTest : public PlatformSarTest {
protected:
    void SetUp() override
    {
        PlatformSarTest::SetUp();
        SarGetSarPwrTbl(adapter_.get());
        kshim::host::WmiEnable(true);
        kshim::host::WmiBlock sensor;
        sensor.methods = {{1, 7}, {2, 1}, {3, 1}};
        kshim::host::WmiBlockSet(SAR_SENSOR_BLOCK_GUID, sensor);
        kshim::host::WmiBlockSet(SAR_NOTIFICATION_GUID, kshim::host::WmiBlock());
        ClearSent();
    }
    void Mode(uint32_t mode) { kshim::host::WmiBlockAnswer(SAR_SENSOR_BLOCK_GUID, 3, mode); }
    bool DomainSent() { return !Sent().empty(); }
};

TEST_F(SarSensorTest, TheSensorModeSelectsTheTableAndAChangeReappliesTheDomain)
{
    Mode(5);
    EXPECT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_SUCCESS);
    EXPECT_EQ(Sar().ActiveSarTable, 5u);
    EXPECT_TRUE(DomainSent());
    EXPECT_EQ(adapter_->SarSensor.Opened, 1u);
    EXPECT_EQ(adapter_->SarSensor.Method1Answer, 7u);
    EXPECT_EQ(adapter_->SarSensor.NotificationStatus, STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::WmiExecutions(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0xB2526ED4, 1}, {0xB2526ED4, 2}, {0xB2526ED4, 3}}));
    EXPECT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_SUCCESS) << "already open";
    EXPECT_EQ(kshim::host::WmiExecutions().size(), 3u);

    struct Step {
        uint32_t mode;
        ULONG table;
        bool domain;
    };
    for (const Step& s : {Step{5, 5, false}, Step{8, 8, true}, Step{9, 1, true}, Step{0, 1, false}, Step{2, 2, true}}) {
        ClearSent();
        Mode(s.mode);
        ASSERT_TRUE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID));
        EXPECT_EQ(Sar().ActiveSarTable, s.table) << s.mode;
        EXPECT_EQ(DomainSent(), s.domain) << s.mode;
    }
    // Out of D0 a notification changes nothing.
    adapter_->CurrentPowerState = 4;  // written: D3 as the power-down records it (not run by this fixture)
    Mode(6);
    ASSERT_TRUE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID));
    EXPECT_EQ(Sar().ActiveSarTable, 2u);

    SarCloseSensorObject(adapter_.get());
    EXPECT_EQ(kshim::host::WmiOpenObjects(), 0u);
    EXPECT_EQ(Sar().ActiveSarTable, 0u);
    EXPECT_FALSE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID)) << "the callback went with its block";
    EXPECT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_NOT_SUPPORTED) << "closing until the next bring-up";
}

TEST_F(SarSensorTest, ASensorThatIsNotActiveOrAbsentLeavesTableOneAndNothingOpen)
{
    kshim::host::WmiBlockAnswer(SAR_SENSOR_BLOCK_GUID, 2, 0);
    Mode(4);
    EXPECT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(adapter_->SarSensor.OpenStatus, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Sar().ActiveSarTable, 1u);
    EXPECT_EQ(kshim::host::WmiOpenObjects(), 0u);
    EXPECT_FALSE(DomainSent());

    kshim::host::WmiEnable(false);
    EXPECT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_NOT_SUPPORTED);
    kshim::host::WmiEnable(true);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SarSensorMode", 0}}));
    EXPECT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Sar().ActiveSarTable, 1u);
}

// The all-data result's instance name as the method calls read it: a counted name inside the result
// and on a WCHAR boundary; one that is not names nothing and no method runs.
TEST_F(SarSensorTest, AnInstanceNameOutsideTheResultOrOffItsBoundaryIsRefused)
{
    Mode(5);
    ASSERT_EQ(SarOpenSensorObject(adapter_.get()), STATUS_SUCCESS);
    SAR_SENSOR_STATE& s = adapter_->SarSensor;
    PUCHAR const opened = s.Query;
    const ULONG openedSize = s.QuerySize;
    // The head (48 + 16 bytes), the offsets at 64, then the counted name at `nameAt`.
    auto result = [](uint32_t nameAt, uint16_t nameBytes, size_t size) {
        std::vector<UCHAR> b(size, 0);
        const uint32_t head[4] = {0, 1, 64, 4};
        std::memcpy(b.data() + 48, head, sizeof(head));
        std::memcpy(b.data() + 64, &nameAt, 4);
        if (nameAt + 2 <= size) {
            std::memcpy(b.data() + nameAt, &nameBytes, 2);
        }
        const std::u16string name = u"ACPI\\QZSAR\\0_0";
        if (nameAt + 2 + name.size() * 2 <= size) {
            std::memcpy(b.data() + nameAt + 2, name.data(), name.size() * 2);
        }
        return b;
    };
    struct Case {
        std::vector<UCHAR> bytes;
        NTSTATUS status;
    };
    const uint16_t n = 2 * 14;
    const Case cases[] = {
        {result(68, n, 70 + n), STATUS_SUCCESS},
        {result(69, n, 71 + n), STATUS_UNSUCCESSFUL},       // off the WCHAR boundary
        {result(68, n + 2, 70 + n), STATUS_UNSUCCESSFUL},   // the name runs past the result
        {result(68, 3, 70 + n), STATUS_UNSUCCESSFUL},       // half a character
        {result(200, n, 70 + n), STATUS_UNSUCCESSFUL},      // the name's offset past the result
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> copy = c.bytes;
        s.Query = copy.data();
        s.QuerySize = static_cast<ULONG>(copy.size());
        const size_t runs = kshim::host::WmiExecutions().size();
        ULONG value = 0;
        EXPECT_EQ(SarGetSensorData(adapter_.get(), 3, &value), c.status);
        EXPECT_EQ(kshim::host::WmiExecutions().size(), runs + (c.status == STATUS_SUCCESS ? 1 : 0));
    }
    // The result the open read goes back for the close to free.
    s.Query = opened;
    s.QuerySize = openedSize;
}

}  // namespace
}  // namespace regdomaintest
