// The values written back so that they survive a restart, the service-key power state, the
// country for the companion Bluetooth driver, and the platform's low-power S0 idle capability.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/config_device.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/registry_table.h"

namespace {

using config_test::ConfigDeviceTest;

using WriteBack = ConfigDeviceTest;

// The position of a name is its bit in the write mask: "Radio" answers to 0x01, "LastChannel" and
// "LastBand" together to 0x06, "Log2AirEnable" to 0x10. The expected lists in the tests are
// compared element by element, so they must keep this order.
const char* const kWrittenNames[] = {"Radio", "LastChannel", "LastBand", "CountryRegionString", "Log2AirEnable"};

// Collects the names in the order of kWrittenNames, whatever order they were written in. It tells
// which values are there, not what they hold.
std::vector<std::string> NamesInStore()
{
    std::vector<std::string> present;
    for (const char* name : kWrittenNames) {
        if (kshim::host::RegistryGetValue("@device", name).has_value()) {
            present.push_back(name);
        }
    }
    return present;
}

// The working values as the configuration read gives them (radio: software off, hardware on, radio
// on, switch on; channel 149 of band 2; Germany; the log to the air on), then removed from the store
// so that only a write-back puts them there again.
void SetWorkingValues(PMP_ADAPTER adapter)
{
    // 14 is binary 1110, which fits the one state that is read back as 0 (software) and the three
    // that are read back as 1.
    kshim::host::RegistrySetDword("@device", "Radio", 14);
    kshim::host::RegistrySetDword("@device", "LastChannel", 149);
    kshim::host::RegistrySetDword("@device", "LastBand", 2);
    kshim::host::RegistrySetString("@device", "CountryRegionString", "DE");
    kshim::host::RegistrySetDword("@device", "Log2AirEnable", 1);
    // ASSERT_EQ needs a function that returns void. On failure it leaves this helper, not the test
    // that called it.
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter), STATUS_SUCCESS);
    for (const char* name : kWrittenNames) {
        kshim::host::RegistryDeleteValue("@device", name);
    }
    // Checked after the deletion: the adapter's copy must hold without the store, because the
    // write-back takes its values from there.
    EXPECT_EQ(adapter->WorkingCfg.LastChannel, 149);
    EXPECT_EQ(adapter->WorkingCfg.CountryCode, REGISTRY_COUNTRY_CODE('D', 'E'));
}

TEST_F(WriteBack, TheValuesSurviveARestart)
{
    StartAndRead();
    SetWorkingValues(adapter_);
    // The five values are absent from the store at this point, so whatever the checks below find
    // was put there by this call.
    ASSERT_EQ(Ndis6CommonSetRegistry(adapter_, REGISTRY_WRITE_ALL), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "Radio"), 14u);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "LastChannel"), 149u);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "LastBand"), 2u);
    EXPECT_EQ(kshim::host::RegistryGetString("@device", "CountryRegionString"), "DE");
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "Log2AirEnable"), 1u);

    // Reading again shows that the write-back leaves each value in a form the read accepts: the
    // text "DE", for example, has to turn back into the same country code.
    Restart();
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->RadioState.SoftwareRadioState, 0);
    EXPECT_EQ(adapter_->RadioState.HardwareRadioState, 1);
    EXPECT_EQ(adapter_->RadioState.RadioOn, 1);
    EXPECT_EQ(adapter_->RadioState.FirmwareRadioState, 1);
    EXPECT_EQ(adapter_->WorkingCfg.LastChannel, 149);
    EXPECT_EQ(adapter_->WorkingCfg.LastBand, 2);
    EXPECT_EQ(adapter_->WorkingCfg.CountryCode, REGISTRY_COUNTRY_CODE('D', 'E'));
    EXPECT_EQ(adapter_->RegistryBlock.Log2AirEnable, 1);
}

// One call of the write-back. `written` lists the values expected in the store afterwards, also
// when `status` is a failure, because values written before the failing bit stay.
struct MaskCase {
    ULONG mask;
    NTSTATUS status;
    std::vector<std::string> written;
};

TEST_F(WriteBack, TheMaskSelectsTheValuesFromBitZeroUp)
{
    // Bits are taken from the lowest up and the first unknown one ends the call. 0x21 is bits 0
    // and 5: "Radio" is written, then bit 5 fails and "Radio" is not taken back. 0x80000000 has no
    // known bit below the unknown one, so nothing is written.
    const MaskCase cases[] = {
        {0, STATUS_SUCCESS, {}},
        {0x01, STATUS_SUCCESS, {"Radio"}},
        {0x06, STATUS_SUCCESS, {"LastChannel", "LastBand"}},
        {0x09, STATUS_SUCCESS, {"Radio", "CountryRegionString"}},  // what the teardown writes
        {0x10, STATUS_SUCCESS, {"Log2AirEnable"}},
        {0x21, STATUS_UNSUCCESSFUL, {"Radio"}},                   // bit 5 ends it after bit 0
        {0x80000000u, STATUS_UNSUCCESSFUL, {}},
    };
    StartAndRead();
    SetWorkingValues(adapter_);
    // The store is emptied for each row, since a value left by the row before would show up in
    // NamesInStore. The working values are set only once, because the deletion does not touch the
    // adapter.
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.mask);
        for (const char* name : kWrittenNames) {
            kshim::host::RegistryDeleteValue("@device", name);
        }
        // Taken after the deletion, so that for a row that writes nothing the whole store can be
        // compared, including values outside kWrittenNames.
        std::string before = kshim::host::RegistryDumpText();
        size_t objects = kshim::host::FrameworkObjectCount();
        EXPECT_EQ(Ndis6CommonSetRegistry(adapter_, c.mask), c.status);
        EXPECT_EQ(NamesInStore(), c.written);
        EXPECT_EQ(kshim::host::FrameworkObjectCount(), objects);  // the configuration is closed
        if (c.written.empty()) {
            EXPECT_EQ(kshim::host::RegistryDumpText(), before);
        }
    }
}

TEST_F(WriteBack, ACountryStoredWithItsFirstLetterLowIsWrittenAsItsText)
{
    StartAndRead();
    SetWorkingValues(adapter_);
    ASSERT_EQ(Ndis6CommonSetRegistry(adapter_, REGISTRY_WRITE_COUNTRY), STATUS_SUCCESS);
    // The raw value is fetched here because its type and terminator matter as well as its text.
    auto value = kshim::host::RegistryGetValue("@device", "CountryRegionString");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, static_cast<uint32_t>(REG_SZ));
    // Each letter is a 16-bit character with its low byte first, and the terminating null counts
    // as data: three characters, six bytes.
    EXPECT_EQ(value->data, (std::vector<uint8_t>{'D', 0, 'E', 0, 0, 0}));
}

TEST_F(WriteBack, AFailedWriteEndsTheCallWithItsStatus)
{
    StartAndRead();
    SetWorkingValues(adapter_);
    for (const char* name : kWrittenNames) {
        kshim::host::RegistryDeleteValue("@device", name);
    }
    size_t objects = kshim::host::FrameworkObjectCount();
    // Mask 0x07 asks for "Radio", "LastChannel" and "LastBand". The second one fails, so "Radio"
    // is already stored and stays, and "LastBand" is not reached.
    kshim::host::FaultArm("net.assignconfiguration", "LastChannel", 1, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Ndis6CommonSetRegistry(adapter_, 0x07), STATUS_ACCESS_DENIED);
    EXPECT_EQ(NamesInStore(), std::vector<std::string>{"Radio"});
    // The configuration must be closed on the failing path too, or the object count would be one
    // higher.
    EXPECT_EQ(kshim::host::FrameworkObjectCount(), objects);

    // Here the configuration cannot even be opened. The "Radio" expected below is left from the
    // call before; what counts is that the other two were not added.
    kshim::host::FaultArm("net.openconfiguration", "", 1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Ndis6CommonSetRegistry(adapter_, 0x07), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(NamesInStore(), std::vector<std::string>{"Radio"});
}

TEST_F(WriteBack, TestFlagIsReadAndWrittenOnItsOwn)
{
    StartAndRead();
    EXPECT_EQ(adapter_->RegistryBlock.TestYBFlag, 0u);
    adapter_->RegistryBlock.TestYBFlag = 9;  // a value no read gives (the read bounds it to 0 and 1)
    EXPECT_EQ(Ndis6CommonGetRegistryTestYBFlag(adapter_), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(adapter_->RegistryBlock.TestYBFlag, 9u);  // a missing value leaves it

    ASSERT_EQ(Ndis6CommonSetRegistryTestYBFlag(adapter_, 1), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "TestYBFlag"), 1u);
    // The read that reported a missing value above now finds 1, and the field no longer holds the
    // 9.
    EXPECT_EQ(Ndis6CommonGetRegistryTestYBFlag(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->RegistryBlock.TestYBFlag, 1u);

    Restart();
    // The full configuration read takes in the same value, not only the flag's own read.
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->RegistryBlock.TestYBFlag, 1u);

    // A failed write must leave the earlier 1 in the store, not the 0 asked for.
    kshim::host::FaultArm("net.assignconfiguration", "TestYBFlag", 1, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Ndis6CommonSetRegistryTestYBFlag(adapter_, 0), STATUS_ACCESS_DENIED);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "TestYBFlag"), 1u);
}

TEST_F(WriteBack, PowerStateOfTheFiveFrameworkStates)
{
    Start();
    const struct {
        WDF_POWER_DEVICE_STATE state;
        // The recorded number is one less than the framework's enumerator: WdfPowerDeviceD0 is 1
        // and is recorded as 0, WdfPowerDeviceD3Final is 5 and is recorded as 4. No number means
        // that the call fails and records nothing.
        std::optional<uint32_t> recorded;
    } cases[] = {
        {WdfPowerDeviceD0, 0u},       {WdfPowerDeviceD1, 1u},
        {WdfPowerDeviceD2, 2u},       {WdfPowerDeviceD3, 3u},
        {WdfPowerDeviceD3Final, 4u},  {WdfPowerDevicePrepareForHibernation, std::nullopt},
        {WdfPowerDeviceInvalid, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Without this the two refused states at the end would find the 4 that
        // WdfPowerDeviceD3Final recorded.
        kshim::host::RegistryDeleteValue(config_test::kParametersKey, "PowerState");
        EXPECT_EQ(Ndis6CommonSetRegistryPowerState(adapter_, c.state),
                  c.recorded.has_value() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        // Both sides are optional, so a missing value equals std::nullopt and one comparison
        // covers recorded and refused states.
        EXPECT_EQ(kshim::host::RegistryGetDword(config_test::kParametersKey, "PowerState"), c.recorded);
    }
}

TEST_F(WriteBack, CountryAndSensorForTheCompanionBluetoothDriver)
{
    const char region[] =
        "\\Registry\\Machine\\SYSTEM\\ControlSet001\\Services\\ZUDEVIzirerO64\\Parameters\\qzlbt\\region";
    // "SarSensorMode" 0: no sensor value for the companion.
    kshim::host::RegistrySetDword("@device", "SarSensorMode", 0);
    StartAndRead();
    // Not installed: a traced failure.
    EXPECT_EQ(Ndis6CommonSetRegistryCurCountryForBt(adapter_, REGISTRY_COUNTRY_CODE('J', 'P')),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The refused call must not create the key on its way to failing.
    EXPECT_FALSE(kshim::host::RegistryKeyExists(region));

    // Only the parent key is created, as the companion's presence is judged by it. The "region"
    // key below it is left to the call under test.
    kshim::host::RegistryCreateKey(
        "\\Registry\\Machine\\SYSTEM\\ControlSet001\\Services\\ZUDEVIzirerO64\\Parameters\\qzlbt");
    // A table number is on record before the first successful call, so the missing "sensor" value
    // checked below is due to mode 0 and not to a lack of data.
    SarRecordSensorMode(adapter_, 3);  // the sensor selected SAR table 3
    ASSERT_EQ(Ndis6CommonSetRegistryCurCountryForBt(adapter_, REGISTRY_COUNTRY_CODE('J', 'P')), STATUS_SUCCESS);
    auto country = kshim::host::RegistryGetValue(region, "country");
    ASSERT_TRUE(country.has_value());
    EXPECT_EQ(country->type, static_cast<uint32_t>(REG_SZ));
    EXPECT_EQ(country->data, (std::vector<uint8_t>{'J', 0, 'P', 0, 0, 0}));
    EXPECT_FALSE(kshim::host::RegistryGetValue(region, "sensor").has_value());

    // The mode takes effect through the configuration read that follows. The 3 recorded earlier is
    // not recorded again, so it also has to outlast that read.
    kshim::host::RegistrySetDword("@device", "SarSensorMode", 1);
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    ASSERT_EQ(Ndis6CommonSetRegistryCurCountryForBt(adapter_, REGISTRY_COUNTRY_CODE('D', 'E')), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::RegistryGetString(region, "country"), "DE");
    EXPECT_EQ(kshim::host::RegistryGetDword(region, "sensor"), 3u);
}

// ---- low-power S0 idle -------------------------------------------------------------------------------------

struct FadtCase {
    std::optional<std::vector<uint8_t>> table;  // nothing: no FADT at all
    bool capable;
};

TEST_F(WriteBack, LowPowerIdleCapabilityFromTheFadtFlags)
{
    using kshim::host::MakeFadt;
    // The flags word of the FADT takes bytes 112 to 115, so 116 bytes is the shortest table that
    // holds it. The row with all bits set but one shows that no other flag is mistaken for the
    // capability.
    const FadtCase cases[] = {
        {MakeFadt(0), false},
        {MakeFadt(kshim::host::kFadtLowPowerS0IdleCapable), true},
        {MakeFadt(0xFFFFFFFFu & ~kshim::host::kFadtLowPowerS0IdleCapable), false},
        {MakeFadt(kshim::host::kFadtLowPowerS0IdleCapable, 116), true},   // just holds the flags word
        {MakeFadt(kshim::host::kFadtLowPowerS0IdleCapable, 115), false},  // cut inside the flags word
        {MakeFadt(0, 100), false},
        {MakeFadt(kshim::host::kFadtLowPowerS0IdleCapable, 300), false},  // longer than the 276 bytes read
        {std::nullopt, false},
    };
    Start();
    for (const FadtCase& c : cases) {
        SCOPED_TRACE(c.table.has_value() ? c.table->size() : 0);
        // The last row sets no table. Without the removal it would meet the 300-byte table of the
        // row before and give false for the wrong reason.
        kshim::host::FirmwareTableRemove(kshim::host::kAcpiProvider, kshim::host::kFadtTableId);
        if (c.table.has_value()) {
            kshim::host::FirmwareTableSet(kshim::host::kAcpiProvider, kshim::host::kFadtTableId, *c.table);
        }
        EXPECT_EQ(GetModStdbyCapabilityLaptop(adapter_), c.capable ? TRUE : FALSE);
    }
}

TEST_F(WriteBack, LowPowerIdleCapabilityIsFalseWhenTheQueryCannotRun)
{
    Start();
    // The table says capable, so a false answer below can come only from the armed failure.
    kshim::host::FirmwareTableSet(kshim::host::kAcpiProvider, kshim::host::kFadtTableId,
                                  kshim::host::MakeFadt(kshim::host::kFadtLowPowerS0IdleCapable));
    kshim::host::FaultArm("auxklib.initialize", "", 1, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(GetModStdbyCapabilityLaptop(adapter_));
    // The allocation is tried more than once, so the fault has to outlast the retries; otherwise a
    // later attempt would succeed and the answer would be true.
    kshim::host::FaultArm("pool", "ZV17", 1, STATUS_INSUFFICIENT_RESOURCES, 6);  // every attempt of one allocation
    EXPECT_FALSE(GetModStdbyCapabilityLaptop(adapter_));
    // With both faults used up the same table gives true, so an earlier failure is not kept as the
    // answer.
    EXPECT_TRUE(GetModStdbyCapabilityLaptop(adapter_));
}

}  // namespace
