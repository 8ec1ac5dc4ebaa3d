// Net adapters, ports and the Wi-Fi Direct device WiFiCx asks a started device for.
#include <cstring>
#include <string>
#include <vector>

#include "kshim/host/control.h"
#include "kshim/host/netadapter.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wificx/rxqueue.h"
#include "fw/channel_grant.h"
#include "support/eventually.h"
#include "wdi_support.h"

namespace {

using kshim::host::NetAdapterRecord;
using wdi_test::WdiTest;

class AdapterTest : public WdiTest {
protected:
    // The record of the device's newest net adapter.
    NetAdapterRecord Newest()
    {
        std::vector<NETADAPTER> adapters = kshim::host::NetAdaptersOf(device_->Handle());
        NetAdapterRecord record;
        EXPECT_FALSE(adapters.empty());
        if (!adapters.empty()) {
            EXPECT_TRUE(kshim::host::DescribeNetAdapter(adapters.back(), &record));
        }
        return record;
    }

    NETADAPTER NewestHandle() { return kshim::host::NetAdaptersOf(device_->Handle()).back(); }

    // The adapter's address with index i of kind 4 (locally administered, i x 16 into bytes 4 and 5).
    std::vector<uint8_t> DerivedAddress(uint8_t index)
    {
        std::vector<uint8_t> a(Adapter()->CurrentAddress, Adapter()->CurrentAddress + 6);
        if (index != 0) {
            a[0] |= 0x02;
            a[4] ^= static_cast<uint8_t>(index * 16);
            a[5] ^= static_cast<uint8_t>(index * 16);
        }
        return a;
    }

};

TEST_F(AdapterTest, AStationAdapterOnPortZeroDeclaresItsDataPathLinkAndFilterAndStarts)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    NetAdapterRecord r = Newest();
    EXPECT_TRUE(r.hasDatapath);
    EXPECT_NE(r.datapath.EvtAdapterCreateTxQueue, nullptr);
    EXPECT_NE(r.datapath.EvtAdapterCreateRxQueue, nullptr);
    const std::vector<std::pair<uint32_t, uint32_t>> demux{{3, 8}, {2, 1}};
    EXPECT_EQ(r.txDemux, demux);
    EXPECT_TRUE(r.wifiInitialized);

    ASSERT_TRUE(r.hasDataPathCapabilities);
    EXPECT_EQ(r.tx.MappingRequirement, NetMemoryMappingRequirementDmaMapped);
    EXPECT_EQ(r.tx.PayloadBackfill, 0u);
    EXPECT_EQ(r.tx.MaximumNumberOfQueues, 2u);
    EXPECT_EQ(r.tx.FragmentBufferAlignment, 1u);
    EXPECT_EQ(r.tx.FragmentRingNumberOfElementsHint, 65536u);
    EXPECT_EQ(r.tx.MaximumNumberOfFragments, 1u);
    ASSERT_TRUE(r.txHasDma);
    EXPECT_EQ(r.txDma.DmaEnabler, Adapter()->DmaEnabler);
    EXPECT_EQ(r.txDma.MaximumPhysicalAddress.QuadPart, 0);
    EXPECT_EQ(r.txDma.CacheEnabled, WdfUseDefault);
    EXPECT_EQ(r.txDma.PreferredNode, 0x80000000u);
    EXPECT_EQ(r.rx.AllocationMode, NetRxFragmentBufferAllocationModeDriver);
    EXPECT_EQ(r.rx.AttachmentMode, NetRxFragmentBufferAttachmentModeDriver);
    EXPECT_EQ(r.rx.FragmentRingNumberOfElementsHint, 16384u);
    EXPECT_EQ(r.rx.MaximumFrameSize, 2048u);
    EXPECT_EQ(r.rx.MaximumNumberOfQueues, 1u);
    EXPECT_NE(r.rx.EvtAdapterReturnRxBuffer, nullptr);

    // Connected at 46 Gbit/s whatever the radio does.
    ASSERT_TRUE(r.hasLinkState);
    EXPECT_EQ(r.linkState.TxLinkSpeed, 46000000000ull);
    EXPECT_EQ(r.linkState.RxLinkSpeed, 46000000000ull);
    EXPECT_EQ(r.linkState.MediaConnectState, MediaConnectStateConnected);
    EXPECT_EQ(r.linkState.MediaDuplexState, MediaDuplexStateFull);
    EXPECT_EQ(r.linkState.AutoNegotiationFlags, 3u);
    EXPECT_EQ(r.linkLayer.MaxTxLinkSpeed, 46000000000ull);
    EXPECT_EQ(r.mtu, 1500u);
    EXPECT_EQ(r.permanentAddress, DerivedAddress(0));
    EXPECT_EQ(r.currentAddress, DerivedAddress(0));
    ASSERT_TRUE(r.hasReceiveFilter);
    EXPECT_EQ(r.receiveFilter.SupportedPacketFilters, 0xFu);
    EXPECT_EQ(r.receiveFilter.MaximumMulticastAddresses, 16u);
    EXPECT_TRUE(r.magicPacket);
    EXPECT_TRUE(r.started);

    PMP_PORT port0 = Adapter()->PortList[0];
    EXPECT_EQ(port0->NetAdapter, NewestHandle());
    EXPECT_EQ(port0->WifiAdapterType, 1u);
    EXPECT_EQ(port0->OpModeCode, 2u);  // station, on an OS above the old WDI numbering
    EXPECT_EQ(Adapter()->WifiAdapterType, 1u);
    EXPECT_EQ(Adapter()->TxFragRingLimit, 65536u);
    EXPECT_EQ(Adapter()->DataPathPortNumber, 0u);
}

// A device that remembers the channel of its last link ("LastChannel" 36, "LastBand" 2; the connection
// enhancement on): the station port the OS creates asks the firmware for that channel (a channel
// privilege request naming 36 in band 2), then gives the grant back.
class LastChannelAdapterTest : public AdapterTest {
protected:
    void Configure() override
    {
        SetConfig("EnableWHQLConnectionEnhance", 1);
        SetConfig("LastChannel", 36);
        SetConfig("LastBand", 2);
    }

    // The unified channel-privilege commands the firmware took: tag 0 requests, tag 1 releases.
    std::vector<sim::fw::UnifiedCommand> ChannelPrivileges()
    {
        std::vector<sim::fw::UnifiedCommand> out;
        for (const sim::fw::RamExchange& e : firmware_->Ram().Exchanges()) {
            if (e.unifiedCommand && e.unifiedCommand->cmdId == sim::fw::kUniCmdChPrivilege) {
                out.push_back(*e.unifiedCommand);
            }
        }
        return out;
    }
};

TEST_F(LastChannelAdapterTest, TheStationPortAsksForTheLastLinksChannel)
{
    Quiesce();
    const size_t before = ChannelPrivileges().size();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return ChannelPrivileges().size() >= before + 2; }));
    const std::vector<sim::fw::UnifiedCommand> sent = ChannelPrivileges();
    ASSERT_EQ(sent.size(), before + 2);
    const sim::fw::UniTlv* request = sent[before].Find(0);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->value[2], 36);
    EXPECT_EQ(request->value[4], 2);
    EXPECT_NE(sent[before + 1].Find(1), nullptr) << "the grant given back";
}

// Access-point adapters take the three access-point addresses in turn; they are never given back,
// so a fourth gets the first again. Each port tells the firmware its receive packet filter.
TEST_F(AdapterTest, AccessPointAdaptersTakeMacIndexesThreeFourFiveThenThree)
{
    const uint8_t expected[] = {3, 4, 5, 3};
    for (uint16_t portId = 1; portId <= 4; ++portId) {
        Quiesce();
        const std::vector<uint32_t> filtersBefore = Ram().Filters().PacketFilters();
        ASSERT_EQ(os_.CreateAdapter(device_, portId, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS) << portId;
        PMP_PORT port = Adapter()->PortList[portId];
        ASSERT_NE(port, nullptr);
        // Each new port sends the firmware port 0's receive packet filter, broadcast and multicast
        // always on (0x0A).
        Quiesce();
        const std::vector<uint32_t> filters = Ram().Filters().PacketFilters();
        ASSERT_EQ(filters.size(), filtersBefore.size() + 1) << portId;
        EXPECT_EQ(filters.back(), Adapter()->PortList[0]->CurrentPacketFilter | 0x0Au) << portId;
        EXPECT_EQ(std::vector<uint8_t>(port->MacAddress, port->MacAddress + 6), DerivedAddress(expected[portId - 1]))
            << portId;
        NetAdapterRecord r = Newest();
        EXPECT_EQ(r.currentAddress, DerivedAddress(expected[portId - 1]));
        const std::vector<std::pair<uint32_t, uint32_t>> demux{{3, 8}, {2, 8}};
        EXPECT_EQ(r.txDemux, demux);
        EXPECT_EQ(r.tx.FragmentRingNumberOfElementsHint, 32768u);
        EXPECT_EQ(port->TxFragRingLimit, 32768u);
        EXPECT_EQ(port->WifiAdapterType, 2u);
        EXPECT_EQ(port->Active, 1);
    }
    EXPECT_EQ(Adapter()->PortCount, 5u);
}

TEST_F(AdapterTest, UnsupportedTypesAndMissingPortsFail)
{
    EXPECT_EQ(os_.CreateAdapter(device_, 2, WIFI_ADAPTER_WIFI_DIRECT_ROLE), STATUS_NOT_SUPPORTED);
    // A station adapter for WiFiCx port 2 sets up port 0, and port 2 does not exist.
    EXPECT_EQ(os_.CreateAdapter(device_, 2, WIFI_ADAPTER_WLAN_STATION), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Adapter()->PortList[2], nullptr);
    EXPECT_EQ(Adapter()->PortList[0]->OpModeCode, 2u);
}

TEST_F(AdapterTest, AFailedStartIsReturned)
{
    kshim::host::FaultArm("net.adapterstart", "0", 1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(Newest().started);
}

// A device installed for certification: "CertReg" with its fixed-address bit.
class CertificationAdapterTest : public AdapterTest {
protected:
    void Configure() override { SetConfig("CertReg", CERT_REG_FIXED_ADDRESS); }
};

TEST_F(CertificationAdapterTest, TheFixedCertificationAddressOfPortOne)
{
    ASSERT_EQ(Adapter()->RegistryBlock.CertReg, CERT_REG_FIXED_ADDRESS);
    ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    PMP_PORT port = Adapter()->PortList[1];
    std::vector<uint8_t> want = DerivedAddress(3);
    want[3] = 0xAA;
    want[4] = 0xBB;
    want[5] = 0xCC;
    EXPECT_EQ(std::vector<uint8_t>(port->MacAddress, port->MacAddress + 6), want);
}

// The group owner's band chosen automatically ("WfdGOOperatingChannel" 0, "AutoWfdBandEnable" 1) turns
// the extended channel switch ("P2PECSAEnable" 1) on: every port created afterwards announces extended
// channel switching (bit 2) and nothing else in its Extended Capabilities. Without it the port keeps
// what its wireless mode set (20/40 coexistence from the block-ack word, bit 0; operating mode
// notification for VHT, bit 62).
class ChannelSwitchAdapterTest : public AdapterTest {
protected:
    void Configure() override
    {
        SetConfig("WfdGOOperatingChannel", 0);
        SetConfig("AutoWfdBandEnable", 1);
        SetConfig("P2PECSAEnable", 1);
    }
};

std::vector<uint8_t> ExtCapabilitiesOf(PMP_PORT port)
{
    return std::vector<uint8_t>(port->Rlm.ExtCapabilities, port->Rlm.ExtCapabilities + 16);
}

TEST_F(ChannelSwitchAdapterTest, NewPortsAnnounceOnlyTheExtendedChannelSwitch)
{
    std::vector<uint8_t> only(16, 0);
    only[0] = 0x04;
    ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    ASSERT_NE(Adapter()->PortList[1], nullptr);
    EXPECT_EQ(Adapter()->PortList[1]->Cfg.P2pMcc.P2pEcsaEnable, 1);
    EXPECT_EQ(ExtCapabilitiesOf(Adapter()->PortList[1]), only);
    ASSERT_EQ(os_.CreateWifiDirectDevice(device_, 2), STATUS_SUCCESS);
    ASSERT_NE(Adapter()->PortList[2], nullptr);
    EXPECT_EQ(ExtCapabilitiesOf(Adapter()->PortList[2]), only);
}

TEST_F(AdapterTest, NewPortsKeepTheExtendedCapabilitiesOfTheirModeWithoutTheChannelSwitch)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    PMP_PORT port = Adapter()->PortList[1];
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Cfg.P2pMcc.P2pEcsaEnable, 0);
    const std::vector<uint8_t> ext = ExtCapabilitiesOf(port);
    EXPECT_EQ(ext[0] & 0x01, 0x01) << "20/40 coexistence from the block-ack word 0xB834040";
    EXPECT_EQ(ext[0] & 0x04, 0x00);
    EXPECT_EQ(ext[7] & 0x40, 0x40) << "operating mode notification of a VHT port";
}

TEST_F(AdapterTest, WifiDirectDevicePortsAndRefusals)
{
    struct Case {
        uint16_t portId;
        NTSTATUS status;
        int port;  // the port set up, -1 none
    };
    for (const Case& c : {Case{2, STATUS_SUCCESS, 2}, Case{0xFFFF, STATUS_SUCCESS, 0}, Case{5, STATUS_UNSUCCESSFUL, -1}}) {
        EXPECT_EQ(os_.CreateWifiDirectDevice(device_, c.portId), c.status) << c.portId;
        if (c.port == 2) {
            PMP_PORT port = Adapter()->PortList[2];
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->OpModeCode, 8u);
            EXPECT_EQ(std::vector<uint8_t>(port->MacAddress, port->MacAddress + 6), DerivedAddress(2));
        }
    }
    EXPECT_EQ(Adapter()->PortList[3], nullptr);
    EXPECT_EQ(kshim::host::WifiDirectDevicesOf(device_->Handle()).size(), 3u);
}

// A Wi-Fi Direct device that WiFiCx deletes while the device runs: its device port gives its station
// entries back to the pool and its firmware BSS slot back to the firmware's list.
TEST_F(AdapterTest, AWifiDirectDeviceThatGoesAwayGivesBackItsStationEntriesAndSlot)
{
    ASSERT_EQ(os_.CreateWifiDirectDevice(device_, 2), STATUS_SUCCESS);
    const uint32_t wdiMode = NdisWdiGetOpModeValue(Adapter(), 8);
    std::vector<uint8_t> mode(4);
    for (int i = 0; i < 4; ++i) {
        mode[i] = static_cast<uint8_t>(wdiMode >> (8 * i));
    }
    EXPECT_EQ(Send(kshim::host::kWdiTaskChangeOperationMode, 2, 0x0D0D,
                   kshim::host::WdiTlv(WDI_TLV_CURRENT_OPERATION_MODE, mode))
                  .Status(),
              STATUS_SUCCESS);
    PMP_PORT port = Adapter()->PortList[2];
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->PortType, static_cast<ULONG>(WFD_DEVICE));
    ASSERT_NE(port->MacTab.Count, 0u);
    // The device mode binds the port to its firmware BSS slot.
    PBSS_INDEX_SLOT slot = GetBssIndexSlotByPort(Adapter(), port);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->InUse, 1);
    const LONG freeBefore = Adapter()->MacTabPool.FreeCount;
    const ULONG entries = port->MacTab.Count;

    Quiesce();
    WdfObjectDelete(kshim::host::WifiDirectDevicesOf(device_->Handle()).back());
    EXPECT_EQ(port->MacTab.Count, 0u);
    EXPECT_EQ(port->MacTab.Head, nullptr);
    EXPECT_EQ(Adapter()->MacTabPool.FreeCount, freeBefore + static_cast<LONG>(entries));
    EXPECT_EQ(slot->InUse, 0);
}

// The multicast list: at most 16 addresses of 6 bytes each; nothing while the adapter halts.
TEST_F(AdapterTest, ReceiveFilterKeepsSixteenSixByteAddresses)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    std::vector<std::vector<uint8_t>> list;
    list.push_back({1, 0, 0x5E, 0, 0, 0xAA, 0xBB, 0xCC});  // 8 bytes: skipped, not counted
    for (uint8_t i = 0; i < 20; ++i) {
        list.push_back({1, 0, 0x5E, 0, 0, i});
    }
    ASSERT_TRUE(kshim::host::NetAdapterApplyReceiveFilter(NewestHandle(), 0x2, list));
    const MULTICAST_LIST& m = Adapter()->MulticastList;
    EXPECT_EQ(m.Count, 16u);
    EXPECT_EQ(m.Addresses[0][5], 0);
    EXPECT_EQ(m.Addresses[15][5], 15);

    AdapterSetFlag(Adapter(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    ASSERT_TRUE(kshim::host::NetAdapterApplyReceiveFilter(NewestHandle(), 0x2, {{1, 0, 0x5E, 0, 0, 0x77}}));
    AdapterClearFlag(Adapter(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    EXPECT_EQ(m.Count, 16u);
    EXPECT_EQ(m.Addresses[0][5], 0);
}

TEST_F(AdapterTest, AReturnedReceiveRecordGoesBackOnlyWhenItIsOne)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    RX_RETURN_FREE& free = Adapter()->RxReturnFree;
    const ULONG before = free.Count;
    PRX_RETURN_CONTEXT record = nullptr;
    ASSERT_EQ(QZCxRxReturnFreeTake(Adapter(), &record, 1), 1u);
    ASSERT_NE(record, nullptr);
    record->Descriptor = nullptr;

    // Neither buffer was handed to the OS: the stand-in reports both returns as ring-rule violations.
    std::vector<std::string> violations;
    kshim::host::SetViolationHandler([&](const kshim::host::Violation& v) { violations.push_back(v.what); });
    RX_RETURN_CONTEXT foreign{};
    foreign.Signature = 0x12345678;
    ASSERT_TRUE(kshim::host::NetAdapterReturnRxBuffer(NewestHandle(), &foreign));
    EXPECT_EQ(free.Count, before - 1);

    ASSERT_TRUE(kshim::host::NetAdapterReturnRxBuffer(NewestHandle(), record));
    EXPECT_EQ(free.Count, before);
    EXPECT_EQ(free.Ring[RxReturnFreeSlot(&free, free.Count - 1)], record) << "back at the tail";
    kshim::host::SetViolationHandler(nullptr);
    EXPECT_EQ(violations.size(), 2u);
}

}  // namespace
