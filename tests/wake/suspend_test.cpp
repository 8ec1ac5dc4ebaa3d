// Sleep and resume with wake-on-WLAN armed: what the firmware receives on the way down (the wake GPIO
// and enable, then the PCI suspend handshake) and on the way up (the resume handshake, the wake
// disable, the link-state counters), for both generations; and the small waits of the way down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "air/world.h"
#include "bringup/bringup_support.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/qzcmd_scan.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "hal/chips/qzarvel2x.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/wait.h"
#include "kshim/host/wake.h"
#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "support/chip_name.h"

namespace {

using kshim::host::SleepOptions;
using kshim::host::WakeSource;

class Suspend : public bringup::BringUpTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    bool ThirdGen() const { return GetParam() == 0x3602; }

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(AddDevice(GetParam()));
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        WakeSource magic;
        magic.type = NetWakeSourceTypeMagicPacket;
        kshim::host::SetWakeSources(device_->Handle(), {magic});
        kshim::host::PowerOffload arp;
        arp.type = NetPowerOffloadTypeArp;
        arp.hostIPv4 = {10, 0, 0, 2};
        kshim::host::SetPowerOffloads(device_->Handle(), {arp});
        // The OS configures the network-list offload of port 0 with one network through its property
        // (the record's flags 18: switched on for the sleep while not associated).
        const UCHAR ssid[4] = {'h', 'o', 'm', 'e'};
        WDI_ALGORITHM_PAIR pair{};
        pair.AuthAlgorithm = 7;
        pair.CipherAlgorithm = 4;
        WDI_SSID_OFFLOAD_ENTRY entry{};
        entry.Ssid = {4, const_cast<UCHAR*>(ssid), 0};
        entry.PairCount = 1;
        entry.pPairs = &pair;
        WDI_NLO_PARAMETERS nlo{};
        nlo.Presence = WDI_NLO_PRESENT_SSID_OFFLOAD;
        nlo.Config[0] = nlo.Config[1] = nlo.Config[2] = nlo.Config[3] = 1;
        nlo.SsidOffloads = {1, &entry, 0};
        ULONG length = 0;
        PUCHAR buffer = nullptr;
        ASSERT_EQ(WdiTlvGenerateNetworkListOffload(&nlo, 0, nullptr, &length, &buffer), STATUS_SUCCESS);
        const std::vector<uint8_t> tlvs(buffer, buffer + length);
        WdiTlvFreeGenerated(buffer);
        kshim::host::WdiRequest set =
            os_.SendWdiRequest(device_, 41, kshim::host::WdiMessage(0, 41, tlvs), 64);
        ASSERT_TRUE(set.Wait());
        ASSERT_EQ(Adapter()->Wake.NloOffload.Configured, 1);
        Quiesce();
        mark_ = Ram().Exchanges().size();
    }

    // The commands since the start, by name: "0xF6 02 01 01 01" (the handshake with its word),
    // "0x4A 3" (the wake GPIO with its mode), "enable on" (the wake block's enable), "0xDA 2", and on the
    // third generation "uni 0x07 1" (the handshake, suspend byte), "uni 0x05/1 3" (the wake enable).
    std::vector<std::string> Commands()
    {
        Quiesce();
        std::vector<std::string> out;
        const std::vector<sim::fw::RamExchange> all = Ram().Exchanges();
        char text[64];
        for (size_t i = mark_; i < all.size(); ++i) {
            const sim::fw::RamExchange& e = all[i];
            if (e.unifiedCommand) {
                const sim::fw::UnifiedCommand& c = *e.unifiedCommand;
                if (c.cmdId == 0x07 && c.Find(0) != nullptr) {
                    std::snprintf(text, sizeof(text), "uni 0x07 %u", static_cast<unsigned>(c.Find(0)->value.at(0)));
                    out.push_back(text);
                } else if (c.cmdId == 0x05 && c.Find(1) != nullptr) {
                    std::snprintf(text, sizeof(text), "uni 0x05/1 %u", static_cast<unsigned>(c.Find(1)->value.at(0)));
                    out.push_back(text);
                }
            } else if (e.command) {
                const sim::fw::LegacyCommand& c = *e.command;
                if (c.cmdId == 0xF6) {
                    std::snprintf(text, sizeof(text), "0xF6 %02X %02X %02X %02X", c.payload.at(0), c.payload.at(1),
                                  c.payload.at(2), c.payload.at(3));
                    out.push_back(text);
                } else if (c.cmdId == 0x4A) {
                    out.push_back("0x4A " + std::to_string(c.payload.at(0)));
                } else if (c.cmdId == 0xED && c.extCmdId == 0x18 && c.payload.at(0) == 5) {
                    const bool on = c.payload.at(8) != 0 || c.payload.at(9) != 0 || c.payload.at(10) != 0 || c.payload.at(11) != 0;
                    out.push_back(on ? "enable on" : "enable off");
                } else if (c.cmdId == 0xDA) {
                    out.push_back("0xDA " + std::to_string(c.payload.at(0)));
                }
            }
        }
        return out;
    }

    size_t mark_ = 0;
};

TEST_P(Suspend, WakeArmedSleepAndResumeSendTheHandshakesAroundTheWakeEnable)
{
    Start();
    MP_ADAPTER* a = Adapter();
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    EXPECT_EQ(a->Wake.WowArmed, 1);
    EXPECT_EQ(a->CurrentPowerState, 4u);
    EXPECT_EQ(a->Wake.NloOffload.Active, 1) << "the network-list offload runs through the sleep";
    EXPECT_TRUE(AdapterTestFlags(a, ADAPTER_FLAG_PCI_SUSPENDED));
    EXPECT_EQ(a->HifContext->SuspendState, 3u) << "acknowledged, DMA stopped";
    // The chip's transmit and receive DMA (enable bits 0 and 2 of 0x7C024208) are off while asleep.
    EXPECT_EQ(chip_->Peek(0x7C024208) & 0x5, 0u);
    std::vector<std::string> down = Commands();
    // The GPIO goes only where the platform lacks low-power S0 idle (the simulated platform does).
    const std::vector<std::string> expectedDown =
        ThirdGen() ? std::vector<std::string>{"uni 0x05/1 3", "uni 0x07 1"}
                   : std::vector<std::string>{"0x4A 3", "enable on", "0xF6 02 01 01 01"};
    EXPECT_EQ(down, expectedDown);

    mark_ = Ram().Exchanges().size();
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    EXPECT_EQ(a->CurrentPowerState, 1u);
    EXPECT_EQ(a->HifContext->SuspendState, 4u) << "the resume was acknowledged";
    EXPECT_EQ(chip_->Peek(0x7C024208) & 0x5, 0x5u) << "the DMA runs again";
    EXPECT_EQ(a->Wake.NloOffload.Active, 0);
    const std::vector<std::string> expectedUp =
        ThirdGen() ? std::vector<std::string>{"uni 0x07 0", "uni 0x05/1 4"}
                   : std::vector<std::string>{"0xF6 02 01 00 00", "0x4A 4", "enable off", "0xDA 2", "0xDA 5"};
    EXPECT_EQ(Commands(), expectedUp);
    EXPECT_EQ(a->Wake.WowPatternCount, 0) << "the disarm removed the patterns";
    EXPECT_EQ(device_->State(), kshim::host::DeviceState::Started);
}

// With the system event log on, the way down ends with "PCI Suspend done" (0x400207D1) and the way up
// with "PCI Resume done" (0x400207D2).
size_t LoggedEntries(uint32_t code)
{
    size_t n = 0;
    for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
        n += e.errorCode == code ? 1 : 0;
    }
    return n;
}

TEST_P(Suspend, WithoutWakeNothingIsArmedAndTheHandshakeStillRuns)
{
    kshim::host::RegistrySetDword(std::string(bringup::kServiceKey) + "\\Parameters", "EnableSystemEventLog", 1);
    ASSERT_EQ(os_.Unload().clean, true);
    ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    Start();
    kshim::host::ErrorLogClear();
    kshim::host::SetWakeSources(device_->Handle(), {});
    // The OS withdraws the network list: its property without networks.
    WDI_NLO_PARAMETERS none{};
    ULONG length = 0;
    PUCHAR buffer = nullptr;
    ASSERT_EQ(WdiTlvGenerateNetworkListOffload(&none, 0, nullptr, &length, &buffer), STATUS_SUCCESS);
    const std::vector<uint8_t> tlvs(buffer, buffer + length);
    WdiTlvFreeGenerated(buffer);
    kshim::host::WdiRequest clear = os_.SendWdiRequest(device_, 41, kshim::host::WdiMessage(0, 42, tlvs), 64);
    ASSERT_TRUE(clear.Wait());
    ASSERT_EQ(Adapter()->Wake.NloOffload.Configured, 0);
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->Wake.WowArmed, 0);
    const std::vector<std::string> expected =
        ThirdGen() ? std::vector<std::string>{"uni 0x07 1"} : std::vector<std::string>{"0xF6 02 01 01 01"};
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(LoggedEntries(0x400207D1), 1u);
    EXPECT_EQ(LoggedEntries(0x400207D2), 0u);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->CurrentPowerState, 1u);
    EXPECT_EQ(LoggedEntries(0x400207D1), 1u);
    EXPECT_EQ(LoggedEntries(0x400207D2), 1u);
}

INSTANTIATE_TEST_SUITE_P(Chips, Suspend, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), qzltest::ChipName);

// ---- the waits of the way down ------------------------------------------------------------------------------
class Waits : public bringup::BringUpTest {};

TEST_F(Waits, ABluetoothRecoveryThatNeverEndsIsOverAfterThreeHundredSeconds)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    kshim::host::ClockSetAuto();
    MP_ADAPTER* a = Adapter();
    // The control tool tells the driver that the Bluetooth side recovers its L0.4 state.
    UCHAR record[4] = {1, 0, 0, 0};
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(FuncSetBtL0p4RecoverState(a, nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
    LARGE_INTEGER before;
    KeQuerySystemTime(&before);
    CheckBtL0p4RecoverState(a);
    LARGE_INTEGER after;
    KeQuerySystemTime(&after);
    EXPECT_EQ(a->LowPower.BtL0p4Recover, 0);
    EXPECT_GE(after.QuadPart - before.QuadPart, 3000000000LL);
    EXPECT_LT(after.QuadPart - before.QuadPart, 3000000000LL + 20 * 10000000LL);
}

// The connection steps a suspend waits for are the marks the OS's requests leave in the port's status
// word: the connect request clears it, the disconnect request sets "requested" (0x04) as it starts and
// "done" (0x08) as it ends. A suspend while a disconnect runs on another thread (here in its 100 ms
// wait after the disassociation) waits, 30 ms a poll, until the disconnect ended: after its link-down.
// A word without a running step costs the suspend nothing.
TEST_F(Waits, ConnectionStepsAreAwaitedUntilTheyEnd)
{
    namespace host = kshim::host;
    AddDevice(0x3502);
    host::ClockSetAuto();
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    PMP_PORT port = a->PortList[0];
    // How long the suspend's check took, in milliseconds.
    const auto check = [&] {
        LARGE_INTEGER before;
        KeQuerySystemTime(&before);
        ConnectStatusChk(a, port);
        LARGE_INTEGER after;
        KeQuerySystemTime(&after);
        return (after.QuadPart - before.QuadPart) / 10000;
    };
    const auto word = [&] { return ReadOnce(port->Mlme.StatusWord) & 0xFFFFu; };
    const auto disconnect = [&] {
        ULONG written = 0;
        ULONG needed = 0;
        return DisconnectRequest(a, port, &written, &needed, 0, nullptr);
    };

    // Nothing requested yet.
    EXPECT_EQ(word(), 0u);
    EXPECT_EQ(check(), 0);

    // The OS's Wi-Fi service connects the station to an open access point: the connect request
    // cleared the word.
    {
        std::unique_ptr<sim::air::World> world;
        ASSERT_NO_FATAL_FAILURE(ConnectHome(&world));
    }
    ASSERT_NE(ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP, 0u);
    EXPECT_EQ(word(), 0u);
    EXPECT_EQ(check(), 0);

    // A disconnect starts on another thread and waits after its disassociation; time stands while the
    // suspend's check begins.
    host::ClockSetManual();
    const unsigned sleeping = host::BlockedAt("sleep");
    host::SimThread running([&] { EXPECT_EQ(disconnect(), STATUS_SUCCESS); });
    ASSERT_TRUE(host::WaitBlockedAt("sleep", sleeping + 1));
    EXPECT_EQ(word(), static_cast<ULONG>(PORT_MLME_DISCONNECT_REQUESTED)) << "requested, not done";
    host::ClockSetAuto();
    const LONGLONG waited = check();
    EXPECT_GE(waited, 100) << "the disconnect's own wait";
    EXPECT_LT(waited, 600) << "it ended before the 20 polls ran out";
    EXPECT_EQ(ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP, 0u) << "the link went down first";
    running.Join();

    // The disconnect ended: both of its bits, no step in progress.
    EXPECT_EQ(word(), static_cast<ULONG>(PORT_MLME_DISCONNECT_REQUESTED | PORT_MLME_DISCONNECT_DONE));
    EXPECT_EQ(check(), 0);
    // A second disconnect finds no connection to end (0xC0000184) and leaves the word as it was.
    EXPECT_EQ(disconnect(), static_cast<NTSTATUS>(0xC0000184L));
    EXPECT_EQ(word(), static_cast<ULONG>(PORT_MLME_DISCONNECT_REQUESTED | PORT_MLME_DISCONNECT_DONE));
    EXPECT_EQ(check(), 0);
}

}  // namespace

namespace {

// The second generation's host-register dump: the debug gate opened and closed around it, five reads
// of the debug index, then 32 selections counting down from it with ten reads each.
TEST_F(Waits, TheSecondGenerationDumpWalksItsDebugSelectionsDownFromTheIndex)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    ASSERT_NE(a->HalOps.ShowHostCsrInfo, nullptr);
    Quiesce();
    chip_->ClearTranscript();
    a->HalOps.ShowHostCsrInfo(a);
    auto writes = [&](uint32_t reg) {
        std::vector<uint32_t> out;
        for (const sim::chip::Access& x : chip_->AccessesTo(reg)) {
            if (x.write) {
                out.push_back(static_cast<uint32_t>(x.value));
            }
        }
        return out;
    };
    std::vector<uint32_t> indexReads;
    for (const sim::chip::Access& x : chip_->AccessesTo(0x7C060204)) {
        if (!x.write) {
            indexReads.push_back(static_cast<uint32_t>(x.value));
        }
    }
    ASSERT_EQ(indexReads.size(), 5u + 32u * 10u);
    const std::vector<uint32_t> gate = writes(0x7C06009C);
    ASSERT_EQ(gate.size(), 2u);
    EXPECT_NE(gate[0] & (1u << 28), 0u);
    EXPECT_EQ(gate[1] & (1u << 28), 0u);
    const std::vector<uint32_t> select = writes(0x7C060090);
    ASSERT_EQ(select.size(), 33u);
    EXPECT_EQ(select[0] & 0xFCu, 0x80u) << "bits 2-6 cleared, bit 7 set";
    const uint32_t index = (indexReads[4] >> 17) & 0x1F;
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ((select[1 + i] >> 2) & 0x3F, (index - i) & 0x1F) << i;
    }
}

}  // namespace

namespace {

// The firmware-own decision: a request while another user holds the chip only gives its reference
// back; once the firmware asked to sleep, the chip goes to it only after "ConnIdleTimeForL1" (1500 ms)
// without transmission.
TEST_F(Waits, TheChipGoesToTheSleepingFirmwareOnlyAfterTheIdleTime)
{
    // "LowPowerEnable" 2: the chip is under the firmware's low-power ownership, whose sleep reports count.
    SetConfig("LowPowerEnable", 2);
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    Quiesce();
    ASSERT_EQ(a->WorkingCfg.L1IdleTime, 1500u);
    auto ownWrites = [&] {
        size_t n = 0;
        for (const sim::chip::Access& x : chip_->AccessesTo(0x7C060010)) {
            n += x.write && x.value == 1 ? 1 : 0;
        }
        return n;
    };
    chip_->ClearTranscript();
    // Two users take the chip (the driver-own step, each counted), then the firmware's sleep report
    // (event 0x07, as the event dispatch hands it to its handler) asks for the chip back: its own
    // request only gives its reference back.
    ASSERT_EQ(a->LowPower.OwnCallBalance, 0);
    ASSERT_EQ(NdisCommonHifPmSetDriverOwn(a), STATUS_SUCCESS);
    ASSERT_EQ(NdisCommonHifPmSetDriverOwn(a), STATUS_SUCCESS);
    ASSERT_EQ(a->LowPower.FwOwn[0], 0);
    ASSERT_EQ(a->LowPower.LowPowerMode, 1);
    std::vector<UCHAR> sleepy(FW_EVENT_VIEW_PAYLOAD_OFFSET + 4, 0);
    sleepy[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 4;
    sleepy[FW_EVENT_VIEW_ID_OFFSET] = 0x07;
    sleepy[FW_EVENT_VIEW_PAYLOAD_OFFSET] = 1;
    ProcessSleepyInfoEvent(a, sleepy.data());
    ASSERT_EQ(a->FwAskedToSleep, 1);
    ASSERT_EQ(a->LowPower.OwnCallBalance, 2);
    // Written below: the transmit path's stamp of its last frame, the decision's input (this device has
    // no link to send one on).
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    a->LastTxTime = static_cast<ULONG64>(now.QuadPart) - 20000000ULL;  // 2 s ago
    (void)NdisCommonHifPmSetFwOwn(a, 0);
    EXPECT_EQ(a->LowPower.OwnCallBalance, 1) << "another user still holds the chip";
    EXPECT_EQ(a->LowPower.FwOwn[0], 0);
    EXPECT_EQ(ownWrites(), 0u);

    KeQuerySystemTime(&now);
    a->LastTxTime = static_cast<ULONG64>(now.QuadPart) - 10000000ULL;  // 1 s ago
    (void)NdisCommonHifPmSetFwOwn(a, 0);
    EXPECT_EQ(a->LowPower.OwnCallBalance, 0);
    EXPECT_EQ(a->LowPower.FwOwn[0], 0) << "traffic 1 s ago keeps the chip";
    EXPECT_EQ(ownWrites(), 0u);

    ASSERT_EQ(NdisCommonHifPmSetDriverOwn(a), STATUS_SUCCESS);  // the caller takes the chip
    KeQuerySystemTime(&now);
    a->LastTxTime = static_cast<ULONG64>(now.QuadPart) - 20000000ULL;  // 2 s ago
    (void)NdisCommonHifPmSetFwOwn(a, 1);
    EXPECT_EQ(a->LowPower.FwOwn[0], 0) << "the caller keeps the chip";
    ASSERT_EQ(NdisCommonHifPmSetDriverOwn(a), STATUS_SUCCESS);
    (void)NdisCommonHifPmSetFwOwn(a, 0);
    EXPECT_EQ(ownWrites(), 1u) << "the chip is handed to the firmware";
    EXPECT_EQ(a->LowPower.FwOwn[0], 1);
    a->FwAskedToSleep = 0;  // written: no routine clears the mark; the teardown takes the chip back without it
    EXPECT_EQ(NdisCommonHifPmSetDriverOwn(a), STATUS_SUCCESS);
}

// A sleep without wake-on-WLAN switches the interrupts off: an interrupt message that still arrives
// is not taken by the interrupt routine until the resume has switched them on again.
TEST_F(Waits, WhileAsleepTheInterruptRoutineTakesNoInterrupt)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    Quiesce();
    WDFINTERRUPT interrupt = a->HifContext->Interrupt;
    ASSERT_NE(interrupt, nullptr);
    ASSERT_EQ(NdisCommonHifPciSetPowerbyPort(a->PortList[0], 4), STATUS_SUCCESS);
    EXPECT_EQ(a->CurrentPowerState, 4u);
    EXPECT_FALSE(AsicArvel2xPciMsr(interrupt, 0)) << "asleep: not taken";
    ASSERT_EQ(NdisCommonHifPciSetPowerbyPortWOWLan(a->PortList[0], 1), STATUS_SUCCESS);
    EXPECT_EQ(a->CurrentPowerState, 1u);
    EXPECT_TRUE(AsicArvel2xPciMsr(interrupt, 0)) << "awake again: taken";
    Quiesce();
}

// State 3 is recorded and nothing else happens.
TEST_F(Waits, TheIntermediateStateIsOnlyRecorded)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    Quiesce();
    const size_t before = Ram().Exchanges().size();
    for (auto change : {NdisCommonHifPciSetPowerbyPort, NdisCommonHifPciSetPowerbyPortWOWLan}) {
        // Written: back in the start's D0 for each change; the change to D0 would run the whole power-up.
        a->CurrentPowerState = 1;
        EXPECT_EQ(change(a->PortList[0], 3), STATUS_SUCCESS);
        EXPECT_EQ(a->CurrentPowerState, 3u);
        EXPECT_EQ(a->LowPower.RequestedPowerState, 3u);
    }
    a->CurrentPowerState = 1;  // written: as above, for the teardown
    Quiesce();
    EXPECT_EQ(Ram().Exchanges().size(), before) << "no command";
    EXPECT_EQ(NdisCommonHifPciSetPowerbyPort(nullptr, 1), STATUS_UNSUCCESSFUL);
}

}  // namespace

namespace {

// A firmware that never acknowledges delays the suspend by its 100 ms and the resume by its 500 ms;
// both still complete.
TEST_F(Waits, UnacknowledgedHandshakesDelayButDoNotStopTheTransitions)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    kshim::host::ClockSetAuto();
    MP_ADAPTER* a = Adapter();
    Quiesce();
    Ram().Arm(sim::fw::Knob::Drop, 0xF6, 2);
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    LARGE_INTEGER t0;
    KeQuerySystemTime(&t0);
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    LARGE_INTEGER t1;
    KeQuerySystemTime(&t1);
    EXPECT_GE(t1.QuadPart - t0.QuadPart, 100 * 10000LL);
    EXPECT_EQ(a->HifContext->SuspendState, 3u) << "suspended all the same";
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    LARGE_INTEGER t2;
    KeQuerySystemTime(&t2);
    EXPECT_GE(t2.QuadPart - t1.QuadPart, 500 * 10000LL);
    EXPECT_EQ(a->HifContext->SuspendState, 3u) << "no acknowledgement came";
    EXPECT_EQ(a->CurrentPowerState, 1u);
}

}  // namespace
