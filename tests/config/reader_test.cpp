// Reading the device configuration at the first power-up: values as the store holds them reach
// their fields, strings their block, and the reader derives country, address, names, radio bits,
// firmware paths and port 0's HT settings.
#include <cstring>
#include <string>
#include <vector>

#include "Common/qzevent_capability.h"
#include "config/config_device.h"
#include "config/config_support.h"
#include "platform/ndiscommon/registry_host.h"
#include "chip/our_address.h"

namespace {

using config_test::ConfigDeviceTest;
using config_test::FindRow;
using config_test::Text;

using ConfigReader = ConfigDeviceTest;

// ---- values as the store holds them -----------------------------------------------------------------

struct ValueCase {
    // Loaded on top of the base fixture. A row not named here keeps the fixture's value or, where
    // the fixture has none, the table's default.
    const char* lines;       // device configuration lines ("" for none)
    const char16_t* row;
    // What RegistryReadInteger finds in the block after the read: the value itself, the default
    // put in its place, or the low bytes that fit the field.
    ULONG stored;
};

// Most cases sit on either side of a range's edge. PsEnable 100 is kept while 101 falls back to 0,
// a default that is itself out of range, so defaults are stored without the range check.
// LastChannel 0x1A5 passes unchecked, and its one-byte field keeps 0xA5.
const ValueCase kValueCases[] = {
    {"", u"PsEnable", 0},                                   // missing: the default, below the range
    {"PsEnable=dword:0", u"PsEnable", 0},
    {"PsEnable=dword:100", u"PsEnable", 100},
    {"PsEnable=dword:101", u"PsEnable", 0},
    {"", u"DissocIndDelay", 64},                            // the default lies above the range
    {"DissocIndDelay=dword:1", u"DissocIndDelay", 1},
    {"TpParameter3=dword:300", u"TpParameter3", 300},       // kept whole
    {"TpParameter3=dword:1025", u"TpParameter3", 0},
    {"Channel=dword:0", u"Channel", 1},
    {"Channel=dword:255", u"Channel", 255},
    {"LastChannel=dword:0x1A5", u"LastChannel", 0xA5},      // any value, one byte kept
    {"BACapability=dword:1", u"BACapability", 0xB834040},   // kind 1 row, "2 and up"
    {"BACapability=dword:0xffffffff", u"BACapability", 0xFFFFFFFF},
    {"LowPowerEnable=dword:2", u"LowPowerEnable", 2},
    {"DelayInterruptSettings=dword:47857", u"DelayInterruptSettings", 33542},
    {"Radio=dword:0", u"Radio", 0},
    {"", u"Radio", 7},
    // values written as text by an installation: decimal digits
    {"MultipleIRP=sz:\"0\"", u"MultipleIRP", 0},
    {"ConnIdleTimeForL1=sz:\"9600\"", u"ConnIdleTimeForL1", 9600},
    {"ConnIdleTimeForL1=sz:\"0x10\"", u"ConnIdleTimeForL1", 1500},   // not a decimal number
    // other types, and a REG_DWORD of the wrong size: a failed query, the default
    {"Channel=hex:06", u"Channel", 1},
    {"Channel=hex(4):06,00,00,00,00,00,00,00", u"Channel", 1},
    // names compare without regard to case
    {"channel=dword:6", u"Channel", 6},
};

TEST_F(ConfigReader, ValuesAsStoredReachTheirFieldsOrTakeTheDefault)
{
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.lines);
        // The store outlives an adapter, so a value from the previous case would still be found by
        // the next one. Clearing removes the base fixture as well, which is why it is loaded again
        // before the case's own lines.
        kshim::host::RegistryClear();
        Load(config_test::kBaseFixture);
        LoadDevice(c.lines);
        StartAndRead();
        PCREGISTRY_PARAMETER_ENTRY row = FindRow(c.row);
        ASSERT_NE(row, nullptr);
        // Reading through the table row uses the same offset and width as the store did, so one
        // loop can check fields of one, two and four bytes.
        EXPECT_EQ(RegistryReadInteger(&adapter_->RegistryBlock, row), c.stored);
        Stop();
    }
}

TEST_F(ConfigReader, EveryRowIsAskedForAndMissingRowsTakeTheirDefaults)
{
    // An empty configuration: every integer row holds its default.
    StartAndRead();
    for (const REGISTRY_PARAMETER_ENTRY& row : g_RegistryParameterTable) {
        // String rows have no integer field in the block; their texts go to the string block and
        // are tested further down.
        if (row.Kind == REGISTRY_KIND_STRING) {
            continue;
        }
        // The field holds just the low Size bytes, so the expected default is cut to the same
        // width before comparing. Four-byte rows need no cut.
        ULONG expected = row.Default;
        if (row.Size == 1) {
            expected &= 0xFF;
        } else if (row.Size == 2) {
            expected &= 0xFFFF;
        }
        std::u16string name = config_test::RowName(row);
        // Rows the working configuration rewrites in the block.
        if (name == u"WirelessMode" || name == u"Config_11AX" || name == u"Hlk_feature_optional") {
            continue;
        }
        EXPECT_EQ(RegistryReadInteger(&adapter_->RegistryBlock, &row), expected)
            << std::string(name.begin(), name.end());
    }
}

// One age is configured and the other is left out. If both rows wrote to the same field, the two
// checks on the block could not give 100 and 30 together. The scan age must also reach the working
// configuration.
TEST_F(ConfigReader, RepositAgeAndScanAgeAreReadApart)
{
    LoadDevice("BssidRepositTime=dword:100");
    StartAndRead();
    EXPECT_EQ(adapter_->RegistryBlock.BssidRepositTime, 100u);
    EXPECT_EQ(adapter_->RegistryBlock.ScanAgeOutTime, 30u);
    EXPECT_EQ(adapter_->WorkingCfg.ScanAgeOutTime, 30u);
}

TEST_F(ConfigReader, AConfigurationThatCannotBeOpenedFailsTheRead)
{
    // The adapter is started without reading, because the test needs the status of the read itself
    // and has to arm the fault before that call.
    Start();
    kshim::host::FaultArm("net.openconfiguration", "", 1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_INSUFFICIENT_RESOURCES);
    // A completed read can't leave 0 here: Channel's range starts at 1 and its default is 1. Zero
    // therefore shows that not even the defaults were stored.
    EXPECT_EQ(adapter_->RegistryBlock.Channel, 0);  // nothing read
}

// ---- strings ------------------------------------------------------------------------------------------

TEST_F(ConfigReader, StringsAreCutToTheirCapacityAndEmptyOnesTakeTheDefaultTexts)
{
    // Forty letters against a capacity of 32 characters. The value is cut, not refused, and the
    // read still succeeds.
    LoadDevice("SSID=sz:\"" + std::string(40, 'n') + "\"\n"
               "WPSDevName=sz:\"Kitchen printer\"\n"
               "WEPKey1=dword:5");  // not a text: the string stays empty
    StartAndRead();
    const REGISTRY_STRING_BLOCK& strings = g_RegistryStringBlock;
    // Length counts bytes of UTF-16 text, without a terminator: 32 characters give 64.
    EXPECT_EQ(strings.Strings[REGISTRY_STRING_SSID].Length, 64);
    EXPECT_EQ(Text(strings.Strings[REGISTRY_STRING_SSID].Buffer), std::u16string(32, u'n'));
    EXPECT_EQ(strings.Strings[REGISTRY_STRING_WEP_KEY1].Length, 0);

    // This length counts characters of the narrow copy, without a terminating zero: "Kitchen
    // printer" has 15. The next check passes the length explicitly and so does not depend on a
    // terminator.
    EXPECT_EQ(adapter_->WpsDevNameLength, 15);
    EXPECT_EQ(std::string(adapter_->WpsDevName, 15), "Kitchen printer");
    // No vendor description is configured, so the default text is used. Unlike the WPS name's
    // length, this one includes the terminating zero: 27 characters and 1.
    EXPECT_EQ(adapter_->CommonBlock->VendorDescLength, 28);
    EXPECT_STREQ(adapter_->CommonBlock->VendorDesc, "IEEE 802.11n Wireless Card.");
}

// The string block is a global and is not tied to one adapter. A read that did not empty it first
// would still show the text of the previous read once the value is gone from the store.
TEST_F(ConfigReader, TheStringBlockStartsEmptyOnEveryRead)
{
    LoadDevice("SSID=sz:\"first\"");
    StartAndRead();
    // Five characters of two bytes each. This proves the block was filled before the value is
    // deleted, so the zero at the end means something.
    EXPECT_EQ(g_RegistryStringBlock.Strings[REGISTRY_STRING_SSID].Length, 10);
    kshim::host::RegistryDeleteValue("@device", "SSID");
    Restart();
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(g_RegistryStringBlock.Strings[REGISTRY_STRING_SSID].Length, 0);
}

// ---- derived values -------------------------------------------------------------------------------------

struct CountryCase {
    const char* value;  // nullptr: no value
    char first;
    char second;
};

// Both of the first two characters must be letters, and they are raised to upper case. "d1" fails
// on its second character and "X" has none, so both give US; "frx" is read as FR and its third
// character is ignored.
TEST_F(ConfigReader, CountryFromTheFirstTwoLettersElseUS)
{
    const CountryCase cases[] = {
        {"de", 'D', 'E'}, {"JP", 'J', 'P'}, {"d1", 'U', 'S'}, {"X", 'U', 'S'}, {nullptr, 'U', 'S'}, {"frx", 'F', 'R'},
    };
    for (const CountryCase& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
        // The value is deleted first so that the nullptr case runs without one, and not with the
        // "X" left by the case before it.
        kshim::host::RegistryDeleteValue("@device", "CountryRegionString");
        if (c.value != nullptr) {
            kshim::host::RegistrySetString("@device", "CountryRegionString", c.value);
        }
        StartAndRead();
        USHORT expected = REGISTRY_COUNTRY_CODE(static_cast<UCHAR>(c.first), static_cast<UCHAR>(c.second));
        // The same code has to arrive in three places: the adapter's country state, the working
        // configuration and port 0's configuration.
        EXPECT_EQ(adapter_->Country.RegCountryCode, expected);
        EXPECT_EQ(adapter_->WorkingCfg.CountryCode, expected);
        EXPECT_EQ(port_->Cfg.CountryCode, expected);
        Stop();
    }
}

struct ReaderAddressCase {
    const char* value;
    // True when the value must become the current address; false when it is refused and the chip's
    // own address must be used.
    bool configured;
};

TEST_F(ConfigReader, NetworkAddressIsTakenOnlyWhenItIsAStationAddress)
{
    constexpr std::array<UCHAR, MAC_ADDR_LEN> chipAddress = sim::chip::OurAddress(0x12, 0x34, 0x56);
    const UCHAR* const chip = chipAddress.data();
    // Every accepted case reduces to these six bytes, since separators are skipped and digits
    // after the twelfth are dropped: "0011223344556" loses its final 6.
    const UCHAR configured[MAC_ADDR_LEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const ReaderAddressCase cases[] = {
        {"00-11-22-33-44-55", true},  // 17 characters, 12 digits
        {"001122334455", true},
        {"0011223344556", true},      // 13 digits: the first 12
        {"00112233445", false},       // 11 characters
        {"01-11-22-33-44-55", false}, // a group address
        {"00-00-00-00-00-00", false},
        {"FF-FF-FF-FF-FF-FF", false},
        {"00:11:22:33:44:55:66", false},  // 14 digits
    };
    // The refused values cover too few digits, too many, a first byte with the group bit set
    // (0x01), all zeros and all ones. A refusal is not an error: the check still returns success
    // and falls back to the chip's address.
    for (const ReaderAddressCase& c : cases) {
        SCOPED_TRACE(c.value);
        kshim::host::RegistrySetString("@device", "NetworkAddress", c.value);
        StartAndRead();
        // The chip's own address, as the MAC record of the firmware's chip capability report gives it.
        nicCmdEventMACAddrFromFW(adapter_, chip);
        // The chip's address has to be in place before NdisCommonInitCheckMacAddress runs, because
        // that is what a refused value falls back to. It stays the permanent address whether or
        // not another one is configured.
        ASSERT_EQ(std::memcmp(adapter_->PermanentAddress, chip, MAC_ADDR_LEN), 0);
        EXPECT_EQ(NdisCommonInitCheckMacAddress(adapter_), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->AddressConfigured, c.configured ? 1 : 0);
        const UCHAR* expected = c.configured ? configured : chip;
        EXPECT_EQ(std::memcmp(adapter_->CurrentAddress, expected, MAC_ADDR_LEN), 0);
        // The port carries its own copy of the address, which must follow the adapter's choice in
        // both outcomes.
        EXPECT_EQ(std::memcmp(port_->MacAddress, expected, MAC_ADDR_LEN), 0);
        Stop();
    }
}

TEST_F(ConfigReader, RadioBitsCssCodeRomVersionAndCountByte)
{
    // Radio 0xA sets bits 1 and 3, while the default 7 used in the second half sets bits 0 to 2.
    // Bit 1 is set in both, as HardwareRadioState is. Bit 3 goes from set to clear, as
    // FirmwareRadioState does, and the other two states move the opposite way.
    LoadDevice("Radio=dword:0xA\nCSSCode=sz:\"e\"\nRomVer=dword:2\nMultipleIRP=dword:0");
    StartAndRead();
    EXPECT_EQ(adapter_->RadioState.SoftwareRadioState, 0);
    EXPECT_EQ(adapter_->RadioState.HardwareRadioState, 1);
    EXPECT_EQ(adapter_->RadioState.RadioOn, 0);
    EXPECT_EQ(adapter_->RadioState.FirmwareRadioState, 1);
    EXPECT_EQ(adapter_->Country.CssCode, 'E');
    // A configured 2 arrives as 1, which keeps it apart from the 0 that stands for "not
    // configured" in the second half.
    EXPECT_EQ(adapter_->RomVersion, 1u);
    EXPECT_EQ(adapter_->CommonBlock->MultipleIrp, 0);
    // With MultipleIRP at 0 the count is 1, not 0. Without the value in the device configuration,
    // the second half expects 5.
    EXPECT_EQ(adapter_->CommonBlock->MultipleIrpCount, 1);
    Stop();

    // The device values of the first half would otherwise stay in the store and hide the defaults
    // checked below.
    kshim::host::RegistryClear();
    Load(config_test::kBaseFixture);
    StartAndRead();
    EXPECT_EQ(adapter_->RadioState.SoftwareRadioState, 1);
    EXPECT_EQ(adapter_->RadioState.HardwareRadioState, 1);
    EXPECT_EQ(adapter_->RadioState.RadioOn, 1);
    EXPECT_EQ(adapter_->RadioState.FirmwareRadioState, 0);
    EXPECT_EQ(adapter_->Country.CssCode, 'D');
    EXPECT_EQ(adapter_->RomVersion, 0u);  // not configured: the chip's query decides
    EXPECT_EQ(adapter_->CommonBlock->MultipleIrpCount, 5);
}

TEST_F(ConfigReader, WpsVersionRule)
{
    // The value 9 is 8 with bit 0 added. It puts 0x57 into WscVersion2, while the version it
    // displaces, 32, is kept in WscVersion2Saved.
    LoadDevice("WSC20Testbed=dword:9");
    StartAndRead();
    EXPECT_EQ(adapter_->WorkingCfg.WscVersion2Saved, 32);
    EXPECT_EQ(adapter_->WorkingCfg.WscVersion2, 0x57);
    EXPECT_EQ(adapter_->WorkingCfg.WSC20Testbed, 9u);
    Stop();

    // With bit 0 clear the configured version 16 is used as it is. The test bed word gains bit 2
    // during the read, so 8 becomes 12.
    LoadDevice("WSC20Testbed=dword:8\nWSCVersion2=dword:16");
    StartAndRead();
    EXPECT_EQ(adapter_->WorkingCfg.WscVersion2, 16);
    EXPECT_EQ(adapter_->WorkingCfg.WSC20Testbed, 8u | 4u);
}

TEST_F(ConfigReader, PortZeroTakesItsHtSettingsFromTheBlockAckWord)
{
    // SM power save 1, maximum A-MSDU length, delayed block ack, MPDU spacing 5.
    LoadDevice("BACapability=dword:0x01E80002\nWMMCapable=dword:1\nCurrPhyMode=dword:3");
    StartAndRead();
    EXPECT_EQ(port_->Cfg.BaCapability, 0x01E80002u);
    // Bit positions follow the 802.11 HT Capabilities Info field: SM power save from bit 2,
    // delayed block ack at bit 10, maximum A-MSDU length at bit 11. The second entry must not
    // carry the delayed block ack bit.
    EXPECT_EQ(port_->Cfg.Ht.CapabilityInfo[0], (1u << 2) | (1u << 11) | (1u << 10));
    EXPECT_EQ(port_->Cfg.Ht.CapabilityInfo[1], (1u << 2) | (1u << 11));
    // The low two bits hold the maximum A-MPDU length exponent and the next three the MPDU
    // spacing, so spacing 5 with exponent 3 gives 23. The second entry has the spacing alone, 20.
    EXPECT_EQ(port_->Cfg.Ht.AmpduParameters[0], (5u << 2) | 3u);
    EXPECT_EQ(port_->Cfg.Ht.AmpduParameters[1], 5u << 2);
    // The density is kept already shifted into its place in the A-MPDU parameters: 20, not 5.
    EXPECT_EQ(port_->Cfg.HtDensity, 5u << 2);
    EXPECT_EQ(port_->Cfg.WmmCapable, 1);
    EXPECT_EQ(port_->WirelessMode, PHY_11N);
    EXPECT_EQ(port_->Cfg.HtEnabled, 1);
    EXPECT_EQ(port_->Cfg.VhtEnabled, 0);
}

TEST_F(ConfigReader, AccessPointOperationKeepsTheConfiguredChannel)
{
    LoadDevice("OpMode=dword:1\nChannel=dword:6");
    StartAndRead();
    EXPECT_EQ(adapter_->OpMode, 1u);
    EXPECT_EQ(port_->OpMode, static_cast<ULONG>(PORT_OP_MODE_AP));
    // Channel's default is 1, so 6 can only come from the configured value.
    EXPECT_EQ(port_->Channel.PrimaryChannel, 6);
    Stop();

    StartAndRead();  // still "OpMode" 1 in the store
    EXPECT_EQ(port_->OpMode, static_cast<ULONG>(PORT_OP_MODE_AP));
    // Going back to 0 checks that the port's mode follows the store in both directions and does
    // not stay at access point operation once that has been chosen.
    kshim::host::RegistrySetDword("@device", "OpMode", 0);
    Restart();
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(port_->OpMode, 0u);
}

// ---- values outside the device configuration ---------------------------------------------------------------

TEST_F(ConfigReader, FirmwareLogSwitchFromTheAutologgerKey)
{
    // This value lives under an absolute key of its own, so it is set by path and not through the
    // device lines.
    kshim::host::RegistrySetDword(config_test::kAutologgerKey, "FWToHost", 3);
    StartAndRead();
    EXPECT_EQ(adapter_->FwToHost, 3u);
    Stop();

    // Eight bytes of data where four are read: taken as missing.
    kshim::host::RegistrySetValue(config_test::kAutologgerKey, "FWToHost", REG_DWORD, {1, 0, 0, 0, 1, 0, 0, 0});
    StartAndRead();
    // The first four bytes alone would read as 1. Zero shows that the oversized value is refused
    // as a whole and not cut to its first half.
    EXPECT_EQ(adapter_->FwToHost, 0u);
}

TEST_F(ConfigReader, FirmwareContainersLieBesideTheServiceImages)
{
    StartAndRead();
    const REGISTRY_BLOCK& block = adapter_->RegistryBlock;
    EXPECT_EQ(block.FWBin, 1u);
    // The path is the directory of the service's ImagePath with the image's file name replaced by
    // the container's name.
    EXPECT_EQ(Text(block.WifiContainerPath), u"\\SystemRoot\\System32\\drivers\\qzlwlan.dat");
    EXPECT_EQ(Text(block.BtContainerPath), u"\\SystemRoot\\System32\\drivers\\qzlbt.dat");
    EXPECT_EQ(Text(block.BtFilterServiceName), u"ZUDEVIzirero64");
    Stop();

    // Configured names, and a filter service of another name installed elsewhere.
    Load(R"(
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\OtherBt]
ImagePath=sz:"\SystemRoot\bt\otherbt.sys"
)");
    // BT_ServiceName selects whose ImagePath supplies the Bluetooth directory:
    // "\SystemRoot\bt\otherbt.sys" gives "\SystemRoot\bt\" and then "bt7.dat". The Wi-Fi container
    // stays in its own service's directory.
    LoadDevice("WF_BigFWFileName=sz:\"wifi7.dat\"\nBT_BigFWFileName=sz:\"bt7.dat\"\nBT_ServiceName=sz:\"OtherBt\"");
    StartAndRead();
    EXPECT_EQ(Text(adapter_->RegistryBlock.WifiContainerPath), u"\\SystemRoot\\System32\\drivers\\wifi7.dat");
    EXPECT_EQ(Text(adapter_->RegistryBlock.BtContainerPath), u"\\SystemRoot\\bt\\bt7.dat");
}

TEST_F(ConfigReader, ServiceParametersFWBinZeroTakesTheFixedFileAndNoBluetoothContainer)
{
    // The two places disagree on purpose: 1 in the device configuration, 0 under the service's
    // Parameters key. The result must be 0, so the Parameters key wins.
    LoadDevice("FWBin=dword:1");
    kshim::host::RegistrySetDword(config_test::kParametersKey, "FWBin", 0);
    StartAndRead();
    EXPECT_EQ(adapter_->RegistryBlock.FWBin, 0u);
    EXPECT_EQ(Text(adapter_->RegistryBlock.WifiContainerPath), u"\\SystemRoot\\System32\\drivers\\qzlwlan.tmp");
    EXPECT_EQ(adapter_->RegistryBlock.BtContainerPath[0], 0);
    EXPECT_EQ(adapter_->RegistryBlock.WifiContainerFileName[0], 0);
}

TEST_F(ConfigReader, ImagePathsThatCannotGiveAContainerPathLeaveItEmpty)
{
    struct Case {
        std::string image;
        // Whether a container path is expected. It applies to the Bluetooth path too, see the last
        // check of the loop.
        bool wifi;
    };
    const Case cases[] = {
        {std::string("\\SystemRoot\\") + std::string(260, 'd') + "\\qzlwlan.sys", false},  // longer than 255
        {"qzlwlan.sys", false},                                                             // no backslash
        {std::string("\\") + std::string(240, 'd') + "\\qzlwlan.sys", true},               // 254 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.size());
        kshim::host::RegistrySetString(config_test::kServiceKey, "ImagePath", c.image);
        StartAndRead();
        EXPECT_EQ(adapter_->RegistryBlock.WifiContainerPath[0] != 0, c.wifi);
        if (c.wifi) {
            // The container name is as long as the image name it replaces, so an image path that
            // fits gives a container path that fits.
            std::u16string expected(1, u'\\');
            expected.append(240, u'd');
            expected.append(u"\\qzlwlan.dat");
            EXPECT_EQ(Text(adapter_->RegistryBlock.WifiContainerPath), expected);
        }
        // The Bluetooth path is expected to be empty along with the Wi-Fi path, although the case
        // changes just this one ImagePath.
        EXPECT_EQ(adapter_->RegistryBlock.BtContainerPath[0] != 0, c.wifi);
        Stop();
    }
}

// ---- the two readers of absolute keys -----------------------------------------------------------------------

TEST_F(ConfigReader, TheFourByteReaderTakesOnlyAFourByteNumber)
{
    Start();
    // The same key in two forms: narrow for filling the simulated store, wide for the calls under
    // test.
    const char key[] = "\\Registry\\Machine\\SOFTWARE\\Probe";
    const WCHAR keyPath[] = u"\\Registry\\Machine\\SOFTWARE\\Probe";
    kshim::host::RegistrySetDword(key, "Whole", 0x12345678);
    kshim::host::RegistrySetValue(key, "Short", REG_DWORD, {0x34, 0x12});
    kshim::host::RegistrySetValue(key, "Long", REG_DWORD, {1, 2, 3, 4, 5});
    kshim::host::RegistrySetString(key, "Text", "1");
    ULONG value = 0xEEEEEEEE;
    EXPECT_EQ(GetHostRegistryValue(keyPath, u"Whole", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(GetHostRegistryValue(keyPath, u"Short", &value), STATUS_SUCCESS);
    // The two bytes are taken as a little-endian number and widened with zeros. The upper half of
    // 0x12345678, left in the variable by the previous call, must be gone.
    EXPECT_EQ(value, 0x1234u);
    // A fresh marker before the failing calls. The check after them shows that a failed read
    // leaves the caller's variable alone, so a caller may preset its own default.
    value = 0xEEEEEEEE;
    EXPECT_EQ(GetHostRegistryValue(keyPath, u"Long", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(GetHostRegistryValue(keyPath, u"Text", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(GetHostRegistryValue(keyPath, u"None", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(GetHostRegistryValue(u"\\Registry\\Machine\\SOFTWARE\\Absent", u"Whole", &value),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, 0xEEEEEEEEu);
    // Counted after successes and failures alike, so a path that returned early without freeing
    // its buffer would show here.
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("Tag1"), 0u);
}

TEST_F(ConfigReader, TheTextReaderCopiesAtMost255CharactersAndTerminates)
{
    Start();
    const char key[] = "\\Registry\\Machine\\SOFTWARE\\Probe";
    const WCHAR keyPath[] = u"\\Registry\\Machine\\SOFTWARE\\Probe";
    kshim::host::RegistrySetString(key, "Fits", std::string(255, 'a'));
    kshim::host::RegistrySetString(key, "Long", std::string(256, 'a'));
    // The data is a, b, zero, c, zero in two-byte units. The text ends at the first zero, so the
    // length is 4 bytes and the c is dropped. The type also shows that REG_EXPAND_SZ is accepted
    // beside REG_SZ.
    kshim::host::RegistrySetValue(key, "Inner", REG_EXPAND_SZ, {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0});
    kshim::host::RegistrySetDword(key, "Number", 7);
    kshim::host::RegistrySetValue(key, "Empty", REG_SZ, {});
    // The last unit is a guard: it must still hold '#' after the longest text that fits has been
    // copied.
    std::vector<WCHAR> buffer(HAL_REGISTRY_VALUE_CHARS + 2, u'#');
    ULONG length = 99;
    EXPECT_EQ(HalReadRegistryValue(u"Fits", &length, buffer.data(), keyPath), STATUS_SUCCESS);
    // Bytes, not characters, and without the terminating zero: 255 times 2.
    EXPECT_EQ(length, 510u);
    EXPECT_EQ(Text(buffer.data()), std::u16string(255, u'a'));
    EXPECT_EQ(buffer[HAL_REGISTRY_VALUE_CHARS + 1], u'#');  // nothing beyond the terminating zero

    EXPECT_EQ(HalReadRegistryValue(u"Inner", &length, buffer.data(), keyPath), STATUS_SUCCESS);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Text(buffer.data()), u"ab");

    // A value without data is a success with an empty text. The failures below leave the same
    // length and buffer, so a caller can tell the two apart by the status alone.
    EXPECT_EQ(HalReadRegistryValue(u"Empty", &length, buffer.data(), keyPath), STATUS_SUCCESS);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0);

    // 256 characters are one too many and are refused, not cut; a number is the wrong type; the
    // last name does not exist. All three report the same status.
    for (const WCHAR* name : {u"Long", u"Number", u"None"}) {
        EXPECT_EQ(HalReadRegistryValue(name, &length, buffer.data(), keyPath), STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer[0], 0);
    }
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("Tag1"), 0u);
}

}  // namespace
