// The OS's set-radio-state and change-operation-mode tasks, the power-save request and the station
// properties (dialog token, adapter configuration, privacy exemption list, protocol offload, location
// privacy) on a started third-generation device.
#include <gtest/gtest.h>

#include "connect/task_support.h"
#include "ctrl/request_helpers.h"
#include "kshim/host/control.h"
#include "kshim/host/registry.h"
#include "platform/wdi/ndiswdi.h"

namespace {

using namespace conn_test;

constexpr uint16_t kTaskRadio = 11;
constexpr uint16_t kTaskOpMode = 90;
constexpr uint16_t kPropPrivacyExemption = 28;
constexpr uint16_t kPropAdapterConfig = 85;
constexpr uint16_t kPropPmOffload = 88;
constexpr uint16_t kPropDialogToken = 108;
constexpr uint16_t kPropLocationPrivacy = 138;

class RadioTask : public ConnTaskTest {
protected:
    kshim::host::WdiRequest Radio(uint8_t on, uint32_t transaction)
    {
        return Send(kTaskRadio, 0, transaction, Tlv(WDI_TLV_RADIO_STATE_PARAMETERS, {on}));
    }
    kshim::host::WdiRequest OpMode(uint32_t value, uint32_t transaction)
    {
        return Send(kTaskOpMode, 0, transaction, Tlv(WDI_TLV_CURRENT_OPERATION_MODE, U32s({value})));
    }
};

// The device installed with its hardware radio switch off ("Radio" 0x5: software on, radio on).
class RadioTaskHardwareOff : public RadioTask {
protected:
    void Configure() override { SetConfig("Radio", 0x5); }
};

TEST_F(RadioTask, RadioOffAndOnEndWithTheirCompletionAndTheRadioBytes)
{
    ASSERT_EQ(Adapter()->RadioState.HardwareRadioState, 1);  // "Radio" default 7
    kshim::host::WdiRequest off = Radio(0, 81);
    EXPECT_EQ(off.Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0016);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 81u);
    EXPECT_EQ(Adapter()->RadioState.SoftwareRadioState, 0);
    EXPECT_EQ(Adapter()->RadioState.RadioOn, 0);
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskRadio));

    EXPECT_EQ(Radio(1, 82).Status(), STATUS_SUCCESS);
    Quiesce();
    done = Indications(0x0016);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].Status(), 0u);
    EXPECT_EQ(Adapter()->RadioState.SoftwareRadioState, 1);
    EXPECT_EQ(Adapter()->RadioState.RadioOn, 1);
}

TEST_F(RadioTaskHardwareOff, AHardwareSwitchOffChangesNothing)
{
    ASSERT_EQ(Adapter()->RadioState.HardwareRadioState, 0);
    ASSERT_EQ(Adapter()->RadioState.SoftwareRadioState, 1);
    EXPECT_EQ(Radio(0, 83).Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0016);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(Adapter()->RadioState.SoftwareRadioState, 1) << "nothing changed";
}

// The device installed for access-point operation ("OpMode" 1): its configuration read puts port 0 in
// operation mode 4.
class RadioTaskAccessPointOperation : public RadioTask {
protected:
    void Configure() override { SetConfig("OpMode", 1); }
};

// The radio task refuses a port in operation mode 4. The access-point operation of the installation is the
// step that gives it; a group the driver starts as owner runs in operation mode 3 and is not refused.
TEST_F(RadioTaskAccessPointOperation, ThePortInOperationMode4ChangesNothing)
{
    ASSERT_EQ(Adapter()->RadioState.HardwareRadioState, 1);  // "Radio" default 7
    ASSERT_EQ(Adapter()->OpMode, 1u);
    ASSERT_EQ(port0_->OpMode, 4u);
    EXPECT_EQ(Radio(0, 84).Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0016);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0xC00000BBu);
    EXPECT_EQ(done[0].TransactionId(), 84u);
    EXPECT_EQ(Adapter()->RadioState.SoftwareRadioState, 1);
    EXPECT_EQ(Adapter()->RadioState.RadioOn, 1);
    EXPECT_EQ(port0_->OpMode, 4u);
}

// A group the OS starts with the driver as owner (the Wi-Fi Direct device, the group-owner adapter, the
// start-AP task): its port runs in operation mode 3, which the radio task does not refuse.
TEST_F(RadioTask, AGroupOwnerPortStartedByTheOsLetsTheRadioGoOff)
{
    ASSERT_NO_FATAL_FAILURE(ctrltest::StartGroupOwner(os_, device_, 1, 2, 6, Bytes(8, 'g')));
    Quiesce();
    MP_PORT* go = Adapter()->PortList[1];
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(__atomic_load_n(&go->OpMode, __ATOMIC_RELAXED), 3u);  // the group start writes it on its own thread
    EXPECT_EQ(Send(kTaskRadio, 1, 85, Tlv(WDI_TLV_RADIO_STATE_PARAMETERS, {0})).Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0016);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 85u);
    EXPECT_EQ(Adapter()->RadioState.SoftwareRadioState, 0);
    EXPECT_EQ(Adapter()->RadioState.RadioOn, 0);
}

// The device added under an OS of WDI version `kVersion` (the device's add reads it,
// `WifiDeviceGetOsWdiVersion`, into its WDI context): the OS's operation-mode values are mapped by it.
template <uint32_t kVersion>
class RadioTaskOnWdi : public RadioTask {
protected:
    void Configure() override { kshim::host::SetOsWdiVersion(kVersion); }
    void TearDown() override
    {
        RadioTask::TearDown();
        kshim::host::SetOsWdiVersion(0x00060030);  // the simulated OS's own version
    }

    struct Row {
        uint32_t value;
        uint32_t status;
    };
    // Each operation-mode change of the OS in turn, its completion's status.
    void ChangeModes(std::initializer_list<Row> rows)
    {
        ASSERT_EQ(Adapter()->TlvContext.PeerVersion, kVersion);
        uint32_t transaction = 100;
        size_t seen = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << "value 0x" << row.value);
            EXPECT_EQ(OpMode(row.value, ++transaction).Status(), STATUS_SUCCESS);
            Quiesce();
            std::vector<kshim::host::WdiIndication> done = Indications(0x005B);
            ASSERT_EQ(done.size(), ++seen);
            EXPECT_EQ(done.back().Status(), row.status);
            EXPECT_EQ(done.back().TransactionId(), transaction);
        }
    }

    // The WDI operation modes row by row: {WDI value, code above WDI 0x60027, code up to it}.
    static constexpr ULONG kCodes[][3] = {{0x1, 2, 0},   {0x4, 0, 2},   {0x8, 8, 1},          {0x10, 32, 8}, {0x20, 16, 16},
                                          {0x30, 16, 0}, {0x40, 0, 32}, {0x80000000u, 0, 4}, {0x2, 0, 0}};
};
using RadioTaskOnWdi60027 = RadioTaskOnWdi<0x60027>;
using RadioTaskOnWdi60028 = RadioTaskOnWdi<0x60028>;

TEST_F(RadioTaskOnWdi60028, OperationModesMapAboveWdi60027AndUnmappedOnesAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(ChangeModes({{0x30, 0xC0010015u}, {0x1, 0}, {0x0, 0}}));
    // The station code leaves port 0 a station.
    EXPECT_EQ(port0_->PortType, 1u);
    EXPECT_EQ(port0_->OpMode, 0u);
    EXPECT_EQ(NdisWdiGetQzlOpModeValue(Adapter(), 0x30), 16u);
    for (const auto& c : kCodes) {
        EXPECT_EQ(NdisWdiGetQzlOpModeValue(Adapter(), c[0]), c[1]) << std::hex << c[0];
    }
    EXPECT_EQ(NdisWdiGetOpModeValue(Adapter(), 1), 0u);
}

TEST_F(RadioTaskOnWdi60027, OperationModesMapUpToWdi60027AndUnmappedOnesAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(ChangeModes({{0x30, 0xC0010015u}, {0x4, 0}, {0x1, 0xC0010015u}}));
    // The station code leaves port 0 a station.
    EXPECT_EQ(port0_->PortType, 1u);
    EXPECT_EQ(port0_->OpMode, 0u);
    EXPECT_EQ(NdisWdiGetQzlOpModeValue(Adapter(), 0x30), 0u);
    for (const auto& c : kCodes) {
        EXPECT_EQ(NdisWdiGetQzlOpModeValue(Adapter(), c[0]), c[2]) << std::hex << c[0];
    }
    // An unmapped value's only outcome besides its 0 is a trace line: one per value, none for a mapped one.
    kshim::host::TraceClear();
    (void)NdisWdiGetQzlOpModeValue(Adapter(), 0x30);
    (void)NdisWdiGetQzlOpModeValue(Adapter(), 0x20);
    (void)NdisWdiGetOpModeValue(Adapter(), 16);
    (void)NdisWdiGetOpModeValue(Adapter(), 3);
    size_t unmapped = 0;
    for (const auto& record : kshim::host::TraceSnapshot()) {
        unmapped += record.text.find("0x30 has no") != std::string::npos || record.text.find("0x3 has no") != std::string::npos;
    }
    EXPECT_EQ(unmapped, 2u);
}

TEST_F(RadioTask, PowerModesAreBoundedAndTheBufferChecked)
{
    ULONG needed = 0;
    const ULONG tooHigh = 25;
    EXPECT_EQ(NdisWdiSetOidDot11PowerMgmtRequest(Adapter(), port0_, &tooHigh, 4, &needed),
              static_cast<NTSTATUS>(0xC0010015L));
    const ULONG mode = 24;
    EXPECT_EQ(NdisWdiSetOidDot11PowerMgmtRequest(Adapter(), port0_, &mode, 3, &needed),
              static_cast<NTSTATUS>(0x80000005L));
    EXPECT_EQ(needed, 4u);
}

// An access-point port takes no power-save request: the OS made port 0 an access point (operation mode
// 0x8, the access-point code under WDI 0x60027).
TEST_F(RadioTaskOnWdi60027, APowerModeRequestOnAnAccessPointPortIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(ChangeModes({{0x8, 0}}));
    ASSERT_EQ(port0_->PortType, 2u);
    ULONG needed = 0;
    const ULONG mode = 24;
    EXPECT_EQ(NdisWdiSetOidDot11PowerMgmtRequest(Adapter(), port0_, &mode, 4, &needed),
              static_cast<NTSTATUS>(0xC0010017L));
}

TEST_F(RadioTask, TheDialogTokenAdvancesAndWrapsTo1)
{
    // 254 tokens handed out before (the token's own generator).
    for (int i = 0; i < 254; ++i) {
        (void)NdisWdiGenerateActionDialogToken(port0_);
    }
    ASSERT_EQ(port0_->ConnectConfig.ActionDialogToken, 254);
    for (uint8_t expected : {255, 1, 2}) {
        kshim::host::WdiRequest r = Send(kPropDialogToken, 0, 90);
        ASSERT_EQ(r.Status(), STATUS_SUCCESS);
        const Bytes answer = r.Buffer();
        ASSERT_GE(r.BytesWritten(), 21u);
        EXPECT_EQ(Bytes(answer.begin() + 16, answer.begin() + 21),
                  (Bytes{static_cast<uint8_t>(WDI_TLV_NEXT_DIALOG_TOKEN & 0xFF),
                         static_cast<uint8_t>(WDI_TLV_NEXT_DIALOG_TOKEN >> 8), 1, 0, expected}));
    }
    EXPECT_EQ(NdisWdiGetCurrentActionDialogToken(port0_), 2);
    EXPECT_EQ(NdisWdiGenerateActionDialogToken(nullptr), 1);
}

TEST_F(RadioTask, AdapterConfigurationKeepsItsValuesAndDefaultsTheThreshold)
{
    const Bytes mac = Mac(0x77);
    EXPECT_EQ(Send(kPropAdapterConfig, 0, 91, Tlv(WDI_TLV_CONFIGURED_MAC_ADDRESS, mac)).Status(), STATUS_SUCCESS);
    const STA_CONNECT_ADAPTER_STATE& sta = Adapter()->StaConnect;
    EXPECT_EQ(sta.Configuration.UnreachableDetectionThreshold, 30000000u);
    EXPECT_EQ(Bytes(sta.ConfiguredMacAddress, sta.ConfiguredMacAddress + 6), mac);
    EXPECT_EQ(sta.PldrSupported, 0);
    EXPECT_EQ(Send(kPropAdapterConfig, 0, 92,
                   Cat({Tlv(WDI_TLV_UNREACHABLE_DETECTION_THRESHOLD, U32s({5000})), Tlv(WDI_TLV_PLDR_SUPPORT, {1})}))
                  .Status(),
              STATUS_SUCCESS);
    EXPECT_EQ(sta.Configuration.UnreachableDetectionThreshold, 5000u);
    EXPECT_EQ(sta.PldrSupported, 1);
    EXPECT_EQ(Send(kPropAdapterConfig, 0, 93, Tlv(WDI_TLV_PLDR_SUPPORT, {0})).Status(), STATUS_SUCCESS);
    EXPECT_EQ(sta.PldrSupported, 1) << "never cleared here";
    // The copy keeps every value the property carried, the ones no setting of this side reads too.
    const Bytes map{10, 20, 30, 40, 50};
    EXPECT_EQ(Send(kPropAdapterConfig, 0, 95,
                   Cat({Tlv(WDI_TLV_P2P_GO_INTERNAL_RESET_POLICY, U32s({2})), Tlv(WDI_TLV_BAND_ID_LIST, U32s({1, 2, 3})),
                        Tlv(WDI_TLV_LINK_QUALITY_BAR_MAP, map), Tlv(WDI_TLV_ADAPTER_NLO_SCAN_MODE, U32s({1}))}))
                  .Status(),
              STATUS_SUCCESS);
    const STA_ADAPTER_CONFIGURATION& copy = sta.Configuration;
    EXPECT_EQ(copy.GoInternalResetPolicy, 2u);
    ASSERT_EQ(copy.BandIdCount, 3u);
    EXPECT_EQ(std::vector<ULONG>(copy.BandIds, copy.BandIds + 3), (std::vector<ULONG>{1, 2, 3}));
    ASSERT_EQ(copy.LinkQualityMapLength, map.size());
    EXPECT_EQ(Bytes(copy.LinkQualityMap, copy.LinkQualityMap + map.size()), map);
    EXPECT_EQ(copy.NloScanMode, 1u);
    EXPECT_EQ(copy.UnreachableDetectionThreshold, 30000000u);
    EXPECT_EQ(static_cast<uint32_t>(
                  Send(kPropAdapterConfig, 0, 94, Tlv(WDI_TLV_UNREACHABLE_DETECTION_THRESHOLD, {1, 2})).Status()),
              0xC0010015u);
}

TEST_F(RadioTask, PrivacyExemptionListAbsentKeepsEmptyRemovesAndEntriesAreStored)
{
    auto entry = [](uint16_t etherType, uint32_t action, uint32_t packet) {
        Bytes v{static_cast<uint8_t>(etherType), static_cast<uint8_t>(etherType >> 8)};
        PutU32(v, action);
        PutU32(v, packet);
        return Tlv(WDI_TLV_PRIVACY_EXEMPTION_ENTRY, v);
    };
    const Bytes two = Tlv(WDI_TLV_PRIVACY_EXEMPTION_LIST, Cat({entry(0x888E, 1, 2), entry(0x88B4, 3, 1)}));
    EXPECT_EQ(Send(kPropPrivacyExemption, 0, 95, two).Status(), STATUS_SUCCESS);
    const PORT_OWNED_BUFFER& list = port0_->PrivacyExemptionList;
    ASSERT_NE(list.Buffer, nullptr);
    EXPECT_EQ(list.Size, 40u);
    const Bytes stored(list.Buffer, list.Buffer + 24);
    EXPECT_EQ(stored, (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x8E, 0x88, 1, 0, 2, 0, 0xB4, 0x88, 3, 0, 1, 0}));
    EXPECT_EQ(Send(kPropPrivacyExemption, 0, 96).Status(), STATUS_SUCCESS);
    EXPECT_NE(list.Buffer, nullptr) << "no list given: the port keeps its list";
    EXPECT_EQ(Send(kPropPrivacyExemption, 0, 97, Tlv(WDI_TLV_PRIVACY_EXEMPTION_LIST, {})).Status(), STATUS_SUCCESS);
    EXPECT_EQ(list.Buffer, nullptr) << "an empty list removes it";
    EXPECT_EQ(static_cast<uint32_t>(Send(kPropPrivacyExemption, 0, 98,
                                         Tlv(WDI_TLV_PRIVACY_EXEMPTION_LIST,
                                             Tlv(WDI_TLV_PRIVACY_EXEMPTION_ENTRY, Bytes(9, 0))))
                                        .Status()),
              0xC0010015u);
}

TEST_F(RadioTask, ProtocolOffloadAndLocationPrivacyAnswerSuccess)
{
    kshim::host::WdiRequest offload = Send(kPropPmOffload, 0, 99);
    EXPECT_EQ(offload.Status(), STATUS_SUCCESS);
    EXPECT_EQ(offload.BytesWritten(), 16u);
    EXPECT_EQ(Send(kPropLocationPrivacy, 0, 100, Tlv(WDI_TLV_LOCATION_PRIVACY, {1})).Status(), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(Send(kPropLocationPrivacy, 0, 101).Status()), 0xC0010015u);
}

}  // namespace
