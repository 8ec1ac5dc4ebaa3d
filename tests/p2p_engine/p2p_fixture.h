// An adapter with its Wi-Fi Direct control block, and helpers for ports and addresses.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/ap/apmlme.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/qzcmd_scan.h"
#include "Common/qzevent.h"
#include "fw/channel_grant.h"
#include "fw/events.h"
#include "fw/legacy_cmd.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "fwcmd/fwcmd_support.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"
#include "shell/shell_fixture.h"
#include "support/fw_event.h"
#include "support/os_records.h"

namespace p2ptest {

using Address = std::array<UCHAR, 6>;

inline Address Addr(UCHAR last, UCHAR first = 0x02) { return Address{first, 0x11, 0x22, 0x33, 0x44, last}; }

// Frame bytes: parts joined, one P2P attribute (id, u16 length, body) and a P2P element around
// attributes.
inline std::vector<UCHAR> Cat(std::initializer_list<std::vector<UCHAR>> parts)
{
    std::vector<UCHAR> all;
    for (const std::vector<UCHAR>& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}
inline std::vector<UCHAR> Attr(UCHAR id, const std::vector<UCHAR>& body)
{
    return Cat({{id, static_cast<UCHAR>(body.size()), static_cast<UCHAR>(body.size() >> 8)}, body});
}
inline std::vector<UCHAR> P2pIe(const std::vector<UCHAR>& attrs)
{
    return Cat({{221, static_cast<UCHAR>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09}, attrs});
}

// One channel-privilege record as the firmware took it (legacy command 0x1C).
struct Privilege {
    UCHAR action = 0;  // 0 request, 1 abort
    UCHAR channel = 0;
    UCHAR band = 0;
    UCHAR kind = 0;
    UCHAR bandIndex = 0;
    ULONG durationMs = 0;
};

class P2pTest : public shelltest::ShellTest {
protected:
    void TearDown() override
    {
        for (MP_PORT* port : goNegotiationSentOn_) {
            P2pMsFreeBuffer(&port->P2pActSendFrame, &port->P2pActSendFrameLen);
        }
        goNegotiationSentOn_.clear();
        if (goNegotiationMemory_) {
            MlmeFreeMemoryHandler(A());
            goNegotiationMemory_ = false;
        }
        StopFirmwareThread();
        current_ = nullptr;
        shelltest::ShellTest::TearDown();
    }

    // The OS's GO negotiation request (the send-action-frame task's request) as these tests send it:
    // token 0x21 to the peer 02:00:00:00:01:02 with a 2 s send time-out; a test sets what else it needs.
    static P2P_MS_SEND_REQUEST OsGoNegotiationRequest()
    {
        P2P_MS_SEND_REQUEST r{};
        r.DialogToken = 0x21;
        const Address peer = Addr(0x01, 0x02);
        std::memcpy(r.PeerAddress, peer.data(), 6);
        r.SendTimeout = 2000;
        return r;
    }

    // The OS sends the GO negotiation request `r` on `port`: the exchange is under way (state 43), its
    // time-out counts from here, and the port keeps the frame it sent (freed at the fixture's end). The
    // MLME's buffers the frame is built in are set up at the first send unless `ownMemory` is false (a
    // fixture that runs the MLME's start has them).
    void OsSendsGoNegotiationRequest(MP_PORT* port, const P2P_MS_SEND_REQUEST& r, bool ownMemory = true)
    {
        if (ownMemory && !goNegotiationMemory_) {
            ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
            goNegotiationMemory_ = true;
        }
        P2P_MS_SEND_REQUEST request = r;
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), port, &request), STATUS_SUCCESS);
        goNegotiationSentOn_.push_back(port);
        ASSERT_EQ(port->P2pMsState, 43);
        ASSERT_EQ(port->P2pMsStateTicks, 0u);
        ASSERT_NE(port->P2pActSendFrame, nullptr);
    }

    // The OS's discover task on `port` (scan type 1) for the one device `device` of any kind: the task's
    // request stays with the fixture until its end (the discovery's end completes it).
    NTSTATUS OsDiscoversDevice(MP_PORT* port, const Address& device)
    {
        WDI_P2P_DEVICE_FILTER filter{};
        std::memcpy(filter.DeviceAddress, device.data(), 6);
        filter.DiscoveryFilterBitmask = 0x0F;
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.ScanMode.ScanType = 1;
        d.Presence = WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS;
        d.DeviceFilters.ElementCount = 1;
        d.DeviceFilters.pElements = &filter;
        discoverTasks_.push_back(std::make_unique<kshim::host::WdiRequest>(kshim::host::NewWdiRequest(
            kshim::host::kWdiTaskP2pDiscover, kshim::host::WdiMessage(static_cast<uint16_t>(port->PortNumber), 1), 64)));
        return WdiTaskP2pDiscover(adapter_.get(), kshim::host::WdiRequestHandle(*discoverTasks_.back()), &d);
    }

    // Runs what was posted to the control thread, as that thread would; the number run.
    size_t RunControlCommands()
    {
        size_t n = 0;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            (void)NdisCommonHifControlThreadHandler(adapter_->PortList[cmd->PortIndex], cmd->CmdId, cmd->Payload,
                                                    cmd->PayloadLength);
            QzReturnInternalCmdBuffer(A(), cmd);
            ++n;
        }
        return n;
    }
    // Ends the firmware command thread of TakeFirmwareCommands (nothing when it was not started).
    void StopFirmwareThread()
    {
        MP_ADAPTER* a = adapter_.get();
        if (fwThread_) {
            a->StopThreads.store(1);
            PlatformCancelThread(a, &a->FwCmdThread);
            PlatformFreeThread(a, &a->FwCmdThread);
            fwThread_ = false;
        }
    }

    // A client's open-system authentication request to the group owner `go`, as the receive path hands
    // it to the access point's authentication machine; `last` is the last byte of the client's address.
    void ClientAuthenticatesAt(PMP_PORT go, UCHAR last)
    {
        MLME_QUEUE_ELEM elem = {};
        elem.PortIndex = go->PortNumber;
        elem.WlanIdx = 0xFF;
        UCHAR* f = elem.Msg;
        f[0] = 0xB0;
        std::memcpy(f + 4, go->MacAddress, 6);
        const UCHAR address[6] = {0x02, 0x44, 0x00, 0x00, 0x00, last};
        std::memcpy(f + 10, address, 6);
        std::memcpy(f + 16, go->MacAddress, 6);
        f[26] = 1;  // algorithm 0 (open system), sequence 1, status 0
        elem.MsgLen = 30;
        ApAuthPeerAuthAtAuthRspIdleAction(adapter_.get(), &elem);
    }

    // The station port links up on `channel`: the join's channel grant puts the port on the channel (the
    // grant is the firmware's answer to the join, which these fixtures do not run, so the channel is
    // written), then the link-up, which marks the port connected.
    void StationLinksUp(MP_PORT* station, UCHAR channel)
    {
        station->Channel.PrimaryChannel = channel;
        station->Channel.Band = channel <= 14 ? BAND_24G : BAND_5G;
        MlmeCntLinkUp(station, 1);
        ASSERT_NE(station->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    }
    // The station port's link goes down (when it was up).
    void StationLinksDown(MP_PORT* station)
    {
        if ((station->ConnectionFlags & PORT_CONN_CONNECTED) != 0) {
            (void)MlmeCntLinkDown(station, 0);
        }
        ASSERT_EQ(station->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    }

    // The address of the client `last` of ClientAuthenticatesAt and ClientAssociates.
    static Address ClientAddress(UCHAR last) { return Address{0x02, 0x44, 0x00, 0x00, 0x00, last}; }

    // The client `last` leaves the group owner `go` over the air: its disassociation (reason 8), as the
    // receive path hands it to the access point's association machine with the client's WLAN index.
    void ClientLeaves(PMP_PORT go, UCHAR last)
    {
        const Address address = ClientAddress(last);
        PMAC_TABLE_ENTRY entry = MacTableLookup(adapter_.get(), go, address.data());
        ASSERT_NE(entry, nullptr);
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = go->PortNumber;
        elem->WlanIdx = entry->WlanIdx;
        UCHAR* f = elem->Msg;
        f[0] = 0xA0;
        std::memcpy(f + 4, go->MacAddress, 6);
        std::memcpy(f + 10, address.data(), 6);
        std::memcpy(f + 16, go->MacAddress, 6);
        f[24] = 8;
        elem->MsgLen = 26;
        ApAssocPeerDisassocReqAction(adapter_.get(), elem.get());
        EXPECT_EQ(MacTableLookup(adapter_.get(), go, address.data()), nullptr);
    }

    // The OS's WPS-enabled property on the port (the group runs WPS while it is 1).
    void SetWpsEnabled(MP_PORT* port, UCHAR enabled)
    {
        WDI_P2P_WPS_ENABLED_PARAMETERS p{};
        p.Enabled = enabled;
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(
            kshim::host::kWdiSetP2pWpsEnabled, kshim::host::WdiMessage(static_cast<uint16_t>(port->PortNumber), 1), 0);
        EXPECT_EQ(WdiPropertySetP2pWpsEnabled(adapter_.get(), kshim::host::WdiRequestHandle(r), &p), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
        EXPECT_EQ(port->P2pWpsEnabled, enabled);
    }

    // The client `last` (address 02:44:00:00:00:last) joins the group owner `go` over the air: its
    // open-system authentication, then its association request (the group's SSID, OFDM rates, a
    // WPA2-PSK/CCMP RSN element when `rsn`, the P2P element `p2p` when given), and, when the group owner
    // hands the request to the OS, the OS's acceptance (the send-AP-association-response task). Returns
    // the client's station entry, or null when the group owner refused the association.
    PMAC_TABLE_ENTRY ClientAssociates(PMP_PORT go, UCHAR last, bool rsn, const std::vector<UCHAR>& p2p = {})
    {
        ClientAuthenticatesAt(go, last);
        const UCHAR address[6] = {0x02, 0x44, 0x00, 0x00, 0x00, last};
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = go->PortNumber;
        elem->WlanIdx = 0xFF;
        elem->MsgType = AP_MT2_PEER_ASSOC_REQ;
        std::vector<UCHAR> f(24, 0);
        std::memcpy(f.data() + 4, go->MacAddress, 6);
        std::memcpy(f.data() + 10, address, 6);
        std::memcpy(f.data() + 16, go->MacAddress, 6);
        f.insert(f.end(), {static_cast<UCHAR>(rsn ? 0x11 : 0x01), 0x00, 10, 0});  // capability, listen interval
        f.insert(f.end(), {0, go->Ap.SsidLen});
        f.insert(f.end(), go->Ap.Ssid, go->Ap.Ssid + go->Ap.SsidLen);
        f.insert(f.end(), {1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
        if (rsn) {
            f.insert(f.end(), {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2,
                               0, 0});
        }
        f.insert(f.end(), p2p.begin(), p2p.end());
        elem->MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(elem->Msg, f.data(), f.size());
        ApAssocPeerAssocReqAction(adapter_.get(), elem.get());
        PMAC_TABLE_ENTRY entry = MacTableLookup(adapter_.get(), go, address);
        if (entry != nullptr && entry->Ap.WaitingForOs != 0) {
            WDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS answer{};
            answer.AcceptRequest = 1;
            answer.StatusCode = 0;
            std::memcpy(answer.PeerMacAddress, address, 6);
            kshim::host::WdiRequest r =
                kshim::host::NewWdiRequest(kshim::host::kWdiTaskSendApAssociationResponse,
                                           kshim::host::WdiMessage(static_cast<uint16_t>(go->PortNumber), 1), 64);
            EXPECT_EQ(WdiTaskSendApAssociationResponse(adapter_.get(), kshim::host::WdiRequestHandle(r), &answer),
                      STATUS_SUCCESS);
        }
        return MacTableLookup(adapter_.get(), go, address);
    }

    // The firmware takes commands: the adapter is a second-generation chip whose RAM code runs, with the
    // firmware command thread; the chip-send slot records what it hands over, reports it sent and
    // answers a channel-privilege request with the channel manager's grant.
    void TakeFirmwareCommands()
    {
        current_ = this;
        ASSERT_EQ(fwcmdtest::StartCommandsThroughSeam(adapter_.get(), &P2pTest::Seam), STATUS_SUCCESS);
        fwThread_ = true;
    }

    // The OS's start of the group owner `go` (the start-AP task on its port): WPA2-PSK with CCMP, the
    // group's SSID, the channel the OS asks for (taken when the channel plan lists it), the beacon period
    // and DTIM period 1. The firmware takes the start's commands and grants its channel. The group then
    // runs: operation mode 3, started, its SSID its own.
    void StartGroupOwner(MP_PORT* go, const std::string& ssid, UCHAR channel, ULONG beaconPeriod = 100)
    {
        if (!fwThread_) {
            TakeFirmwareCommands();
        }
        qzl_test::StartApRecord p(ssid, channel);
        p.BeaconPeriod(beaconPeriod);
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(
            kshim::host::kWdiTaskStartAp, kshim::host::WdiMessage(static_cast<uint16_t>(go->PortNumber), 1), 64);
        ASSERT_EQ(WdiTaskStartAp(adapter_.get(), kshim::host::WdiRequestHandle(r), &p.Get()), STATUS_SUCCESS);
        ASSERT_TRUE(r.Completed());
        ASSERT_EQ(go->Go.GoStartState, static_cast<ULONG>(GO_START_STARTED));
        ASSERT_EQ(go->OpMode, 3u);
        ASSERT_EQ(go->Mlme.GoStarted, 1);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(go->P2pSsid), go->P2pSsidLen), ssid);
    }

    // A Wi-Fi Direct device `peer` heard on the air by the scan of `device` on `channel`: its probe
    // response (SSID `ssid`, P2P Capability 0x25, Device Info with `name`, DS Parameter Set `channel`)
    // handed to the scan's intake, which keeps a valid discovery entry for it (heard on `channel`).
    // Returns the entry's index.
    UCHAR HearPeer(MP_PORT* device, const Address& peer, UCHAR channel, const std::string& ssid = "DIRECT-",
                   const std::string& name = "peer")
    {
        const auto elem = PeerProbeResponse(device, peer, channel, ssid, name);
        P2P_DISCO_ENTRY* entry = nullptr;
        EXPECT_EQ(PeerP2pBeaconProbeRspAtScan(adapter_.get(), device, elem.get(), 0, channel, &entry), 1);
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr) {
            return 30;
        }
        EXPECT_EQ(entry->Valid, 1);
        EXPECT_EQ(entry->ChannelHeard, channel);
        return static_cast<UCHAR>(entry - adapter_->P2pBlock->DiscoTable);
    }
    // The same probe response taken in by the scan's whole intake (the sync machine's beacon action while
    // scanning), which also keeps the frame's body in the discovery entry, so that the discovery can
    // report the device to the OS. The channel plan must hold `channel`. Returns the entry's index.
    UCHAR ScanHearsPeer(MP_PORT* device, const Address& peer, UCHAR channel, const std::string& ssid = "DIRECT-",
                        const std::string& name = "peer")
    {
        const auto elem = PeerProbeResponse(device, peer, channel, ssid, name);
        if (adapter_->ScanTable == nullptr) {
            MlmeBssTableInit(A());  // the scan table, as the MLME's start sets it up
        }
        MlmeSyncPeerBeaconAtScanAction(adapter_.get(), elem.get());
        MlmeSyncFreeIntakeArea(adapter_.get());
        for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
            const P2P_DISCO_ENTRY& e = adapter_->P2pBlock->DiscoTable[i];
            if (e.Valid && std::memcmp(e.DeviceAddress, peer.data(), 6) == 0) {
                EXPECT_NE(e.ProbeRspIesLen, 0u);
                return i;
            }
        }
        ADD_FAILURE() << "no discovery entry for the peer";
        return 30;
    }
    // The probe response of HearPeer as the receive path hands it to the scan (the record filled field
    // by field as the receive path fills it).
    std::unique_ptr<MLME_QUEUE_ELEM> PeerProbeResponse(MP_PORT* device, const Address& peer, UCHAR channel,
                                                       const std::string& ssid, const std::string& name)
    {
        const std::vector<UCHAR> info =
            Cat({std::vector<UCHAR>(peer.begin(), peer.end()), {0x01, 0x88},
                 {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05}, {0},
                 {0x10, 0x11, 0x00, static_cast<UCHAR>(name.size())}, std::vector<UCHAR>(name.begin(), name.end())});
        std::vector<UCHAR> f = {0x50, 0, 0, 0};
        f.insert(f.end(), device->MacAddress, device->MacAddress + 6);
        f.insert(f.end(), peer.begin(), peer.end());
        f.insert(f.end(), peer.begin(), peer.end());
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), 8, 0);
        f.insert(f.end(), {100, 0, 0, 0});
        f = Cat({f, {0, static_cast<UCHAR>(ssid.size())}, std::vector<UCHAR>(ssid.begin(), ssid.end()),
                 {1, 4, 0x8C, 0x12, 0x98, 0x24}, {3, 1, channel},
                 P2pIe(Cat({Attr(2, {0x25, 0x00}), Attr(13, info)}))});
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = device->PortNumber;
        elem->Channel = channel;
        elem->MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(elem->Msg, f.data(), f.size());
        return elem;
    }

    // The legacy commands the firmware took, in order.
    std::vector<sim::fw::LegacyCommand> FirmwareCommands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<sim::fw::LegacyCommand> out;
        for (const std::vector<uint8_t>& b : sent_) {
            auto c = sim::fw::DecodeLegacyCommand(sim::chip::Generation::Second, b.data(), b.size());
            EXPECT_TRUE(c.has_value());
            if (c) {
                out.push_back(*c);
            }
        }
        return out;
    }

    // Forgets the commands the firmware took so far (those of a port's creation, say).
    void ForgetFirmwareCommands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.clear();
    }

    // The channel-privilege records among them (16 leading bytes: BSS index, token, action, primary
    // channel, secondary offset, band, width, centre 0, centre 1, request kind, band index, extra, u32
    // duration).
    std::vector<Privilege> Privileges()
    {
        std::vector<Privilege> out;
        for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
            if (c.cmdId != 0x1C) {
                continue;
            }
            EXPECT_GE(c.payload.size(), 16u);
            if (c.payload.size() < 16) {
                continue;
            }
            Privilege p;
            p.action = c.payload[2];
            p.channel = c.payload[3];
            p.band = c.payload[5];
            p.kind = c.payload[9];
            p.bandIndex = c.payload[10];
            std::memcpy(&p.durationMs, c.payload.data() + 12, 4);
            out.push_back(p);
        }
        return out;
    }

    // The ids of the P2P commands posted, in order; the queue is emptied.
    std::vector<ULONG> PostedP2pCommands()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->P2pBlock->CmdQueue)) {
            ids.push_back(cmd->CmdId);
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        return ids;
    }

    // The P2P command thread's 100 ms tick on `port`, `n` times (the counts advance while the device
    // port is enabled).
    void Ticks(MP_PORT* port, ULONG n)
    {
        for (ULONG i = 0; i < n; ++i) {
            EXPECT_TRUE(P2PCmdHandler(adapter_.get(), port, P2P_CMD_TICK, nullptr, 0));
        }
    }

    PP2P_CTRL_BLOCK Block() { return adapter_->P2pBlock; }
    PMP_ADAPTER A() { return adapter_.get(); }

    // A port of the given type as the system makes it: the station port 0 by the software control's
    // set-up (which records it in the control block and builds the station table right after it, so
    // that each port the OS creates later takes its own entries from the table); any other by the OS's
    // port creation and change of operation mode (the device, group-owner and client modes record the
    // port in the control block). Port 0 comes first, as in the system.
    MP_PORT* Port(ULONG number, ULONG type)
    {
        if (number == 0 && type == EXTSTA) {
            MP_PORT* port = CreateStationPort();
            EXPECT_EQ(Block()->StationPort, port);
            EXPECT_EQ(MlmeSyncInitMacTabPool(A()), STATUS_SUCCESS);
            return port;
        }
        const ULONG mode = type == WFD_DEVICE ? 8 : type == WFD_GO ? 16 : type == WFD_CLIENT ? 32 : type == EXTAP ? 1 : 2;
        MP_PORT* port = CreatePort(number, mode);
        if (port != nullptr) {
            EXPECT_EQ(port->PortType, type);
        }
        return port;
    }

    // The channel plan of the adapter. Written: the domain set-up builds it from a country's channel plan
    // (`DomainBuildChannelList`), whose lists are long; each test names the channels it needs.
    void SetPlan(std::initializer_list<std::pair<UCHAR, ULONG>> channels)
    {
        adapter_->Country.ChannelListCount = 0;
        for (const auto& [channel, band] : channels) {
            adapter_->Country.ChannelList[adapter_->Country.ChannelListCount].Channel = channel;
            adapter_->Country.ChannelList[adapter_->Country.ChannelListCount].Band = band;
            ++adapter_->Country.ChannelListCount;
        }
    }
    void SetPlanOfCount(ULONG count)
    {
        adapter_->Country.ChannelListCount = static_cast<UCHAR>(count);
        for (ULONG i = 0; i < count; ++i) {
            adapter_->Country.ChannelList[i].Channel = static_cast<UCHAR>(i < 13 ? i + 1 : 36 + 4 * (i - 13));
            adapter_->Country.ChannelList[i].Band = i < 13 ? BAND_24G : BAND_5G;
        }
    }

private:
    static NTSTATUS Seam(PMP_ADAPTER adapter, PFW_CMD_MSG msg, ULONG) { return current_->OnSend(adapter, msg); }

    NTSTATUS OnSend(PMP_ADAPTER adapter, PFW_CMD_MSG msg)
    {
        fwcmdtest::KeepAndCompleteCommand(adapter, msg, mutex_, sent_);  // the seam stands for the chip send
        auto c = sim::fw::DecodeLegacyCommand(sim::chip::Generation::Second, msg->Buffer, msg->TotalLength);
        if (c) {
            if (auto grant = sim::fw::LegacyChannelGrant(*c)) {
                sim::fw::EventHeader header;
                header.id = sim::fw::kLegacyEventChGrant;
                header.seq = c->seq;
                (void)qzl_test::DeliverFirmwareEvent(
                    adapter, sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header, *grant));
            }
        }
        return STATUS_SUCCESS;
    }

    static inline P2pTest* current_ = nullptr;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> sent_;
    bool fwThread_ = false;
    std::vector<MP_PORT*> goNegotiationSentOn_;  // ports whose sent frame the fixture's end frees
    bool goNegotiationMemory_ = false;         // the MLME's buffers set up by the first send
    std::vector<std::unique_ptr<kshim::host::WdiRequest>> discoverTasks_;  // the OS's discover tasks sent
};

}  // namespace p2ptest
