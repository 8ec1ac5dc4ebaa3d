// The adapter object: flag word, separately allocated blocks, ports, BSS slots and port helpers.
#include <atomic>
#include <thread>

#include "Common/cnm.h"
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "shell/shell_fixture.h"
#include "support/crossings.h"
#include "support/os_requests.h"

namespace {

using shelltest::NewZeroedAdapter;
using shelltest::ShellTest;

TEST(AdapterFlags, SetClearAndNoLostUpdateAcrossLevels)
{
    kshim::host::ResetDefaults();
    auto adapter = NewZeroedAdapter();
    PlatformAllocateSpinLock(&adapter->FlagLock);
    AdapterSetFlag(adapter.get(), ADAPTER_FLAG_SCANNING | ADAPTER_FLAG_OS_SCAN, "test");
    AdapterClearFlag(adapter.get(), ADAPTER_FLAG_SCANNING, "test");
    EXPECT_EQ(AdapterGetFlags(adapter.get()), ADAPTER_FLAG_OS_SCAN);
    EXPECT_TRUE(AdapterTestFlags(adapter.get(), ADAPTER_FLAGS_THREAD_CMD_DROP | ADAPTER_FLAG_OS_SCAN));

    // Only a change of exactly 0x2 is traced, with its caller.
    kshim::host::TraceClear();
    AdapterSetFlag(adapter.get(), ADAPTER_FLAG_MLME_RESTARTING, "MlmeRestartStateMachine");
    AdapterSetFlag(adapter.get(), ADAPTER_FLAG_MLME_RESTARTING | ADAPTER_FLAG_SCANNING, "other");
    // The flags are checked above: the change's trace line, with its caller, is that tracing's only outcome.
    EXPECT_TRUE(kshim::host::TraceContains("set by MlmeRestartStateMachine: flags 0x01000002"));
    EXPECT_FALSE(kshim::host::TraceContains("by other"));  // as above
    AdapterClearFlag(adapter.get(), ~0u, "test");

    // Lock holders, a caller above dispatch level and the unlocked setter change different bits at
    // once: every bit survives.
    constexpr int kRounds = 20000;
    std::thread locked([&] {
        for (int i = 0; i < kRounds; ++i) {
            AdapterSetFlag(adapter.get(), 0x00000001, "a");
            AdapterClearFlag(adapter.get(), 0x00000001, "a");
        }
    });
    std::thread device([&] {
        KIRQL old;
        KeRaiseIrql(DEVICE_LEVEL, &old);
        for (int i = 0; i < kRounds; ++i) {
            AdapterSetFlag(adapter.get(), 0x00000100, "isr");
            AdapterClearFlag(adapter.get(), 0x00000100, "isr");
        }
        KeLowerIrql(old);
    });
    std::thread unlocked([&] {
        for (int i = 0; i < kRounds; ++i) {
            AdapterSetFlagUnlocked(adapter.get(), 0x00000008);
        }
    });
    AdapterSetFlag(adapter.get(), ADAPTER_FLAG_SURPRISE_REMOVED, "main");
    locked.join();
    device.join();
    unlocked.join();
    EXPECT_EQ(AdapterGetFlags(adapter.get()), ADAPTER_FLAG_SURPRISE_REMOVED | 0x00000008);
}

using AdapterBlocks = shelltest::LeakCheckedTest;

TEST_F(AdapterBlocks, AllocatedZeroedWithTagZV17AndFreedWithTheirPointers)
{
    // The adapter of the driver's own device add, which signs it: the release clears the signature.
    kshim::host::Os os;
    ASSERT_EQ(os.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    kshim::host::OsDevice* device = os.AddDevice();
    ASSERT_EQ(device->AddStatus(), STATUS_SUCCESS);
    MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
    ASSERT_EQ(adapter->Signature, 0xAABBCCDDu);
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(adapter), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV17"), 7u);
    EXPECT_EQ(adapter->SupportedPhyTypesSize, sizeof(SUPPORTED_PHY_TYPES));
    EXPECT_EQ(adapter->P2pBlock->Flags, 0u);
    EXPECT_EQ(adapter->CommonBlock->Buffer[1023], 0);  // the last byte of the 1,024-byte buffer
    Ndis6CommonDeallocAdapterBlock(adapter);
    EXPECT_EQ(adapter->Signature, 0u);
    EXPECT_EQ(adapter->P2pBlock, nullptr);
    EXPECT_EQ(adapter->RxIndicateBlock, nullptr);
    EXPECT_EQ(adapter->MgmtFrameBlock, nullptr);
    EXPECT_EQ(adapter->HifContext, nullptr);
    EXPECT_EQ(adapter->CommonBlock, nullptr);
    EXPECT_EQ(adapter->SupportedPhyTypes, nullptr);
    // A second release (a teardown after a surprise removal) finds nothing to free.
    Ndis6CommonDeallocAdapterBlock(adapter);
    Ndis6CommonDeallocAdapterBlock(nullptr);
    os.Remove(device);
    kshim::host::UnloadReport report = os.Unload();
    EXPECT_TRUE(report.clean) << report.text;
}

TEST_F(AdapterBlocks, FailureKeepsTheBlocksBeforeItForTheReleasePath)
{
    // Allocation n of the seven fails (six refusals each): n - 1 blocks stay.
    for (unsigned failing = 1; failing <= 7; ++failing) {
        auto adapter = NewZeroedAdapter();
        kshim::host::FaultArm("pool", "ZV17", failing, STATUS_INSUFFICIENT_RESOURCES, 6);
        EXPECT_EQ(Ndis6CommonAllocAdapterBlock(adapter.get()), STATUS_INSUFFICIENT_RESOURCES) << failing;
        kshim::host::FaultClearAll();
        EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV17"), failing - 1) << failing;
        void* const blocks[] = {adapter->P2pBlock, adapter->RxIndicateBlock, adapter->MgmtFrameBlock,
                                adapter->HifContext, adapter->CommonBlock};
        for (unsigned i = 0; i < 5; ++i) {
            EXPECT_EQ(blocks[i] != nullptr, i + 1 < failing) << failing << " block " << i;
        }
        Ndis6CommonDeallocAdapterBlock(adapter.get());
    }
}

class Ports : public ShellTest {};

TEST_F(Ports, AllocationFailureGivesNullAndInsufficientResources)
{
    PMP_PORT port = reinterpret_cast<PMP_PORT>(0x1);
    kshim::host::FaultArm("pool", "ZV21", 1, STATUS_INSUFFICIENT_RESOURCES, 6);
    EXPECT_EQ(NdisCommonInitAllocPort(adapter_.get(), EXTAP, 2, &port), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(port, nullptr);
    kshim::host::FaultClearAll();
    ASSERT_EQ(NdisCommonInitAllocPort(adapter_.get(), EXTAP, 2, &port), STATUS_SUCCESS);
    EXPECT_EQ(port->PortType, static_cast<ULONG>(EXTAP));
    EXPECT_EQ(port->OpMode, 2u);
    EXPECT_EQ(port->Active, 0);
    PlatformFreeMemory(port, sizeof(MP_PORT));
}

TEST_F(Ports, FreePortMemoryTerminatesAndFreesEveryPort)
{
    ASSERT_NE(CreateStationPort(), nullptr);
    for (ULONG n : {2u, 4u}) {
        ASSERT_NE(CreatePort(n, 1), nullptr);
    }
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV21"), 3u);
    // The teardown ends the threads (the ports' send threads among them) before it frees the ports.
    StopThreads();
    N6FreePortMemory(adapter_.get());
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV21"), 0u);
    for (PMP_PORT p : adapter_->PortList) {
        EXPECT_EQ(p, nullptr);
    }
    N6FreePortMemory(adapter_.get());  // again: nothing left
}

// A port's owned buffer of `size` bytes from the pool. No step of the driver allocates a port's variable
// elements or its Wi-Fi Direct pool buffer (only the release writes them): these fills show the release.
void OwnPortBuffer(PMP_ADAPTER adapter, PORT_OWNED_BUFFER* owned, ULONG size)
{
    PVOID block = nullptr;
    ASSERT_EQ(PlatformAllocateMemory(adapter, &block, size, TAG_ZV17), STATUS_SUCCESS);
    owned->Buffer = static_cast<PUCHAR>(block);  // no writer but the release
    owned->Size = size;  // no writer but the release
    owned->Allocated = 1;  // no writer but the release
}

TEST_F(Ports, FreeAllPortResourceFreesOwnedBuffersOfActivePorts)
{
    // Port 0 of the software control's set-up and a port the OS created: both active.
    MP_PORT* active = CreateStationPort();
    MP_PORT* other = CreatePort(1, 1);
    ASSERT_NO_FATAL_FAILURE(OwnPortBuffer(adapter_.get(), &active->VariableIe[0], 32));
    ASSERT_NO_FATAL_FAILURE(OwnPortBuffer(adapter_.get(), &active->VariableIe[16], 8));
    // The OS's privacy-exemption list of port 0 (one entry), as its property request keeps it.
    WDI_PRIVACY_EXEMPTION_ENTRY entry{0x888E, 1, 0};
    WDI_PRIVACY_EXEMPTION_PARAMETERS exemptions{};
    exemptions.Presence = WDI_PRIVACY_EXEMPTION_PRESENT_LIST;
    exemptions.ElementCount = 1;
    exemptions.pElements = &entry;
    kshim::host::WdiRequest request = kshim::host::NewWdiRequest(28, kshim::host::WdiMessage(0, 1), 0);
    const NTSTATUS listed =
        WdiPropertySetPrivacyExemptionList(adapter_.get(), kshim::host::WdiRequestHandle(request), &exemptions);
    WifiRequestComplete(kshim::host::WdiRequestHandle(request), listed, 0);
    ASSERT_EQ(listed, STATUS_SUCCESS);
    ASSERT_NE(active->PrivacyExemptionList.Buffer, nullptr);
    ASSERT_EQ(active->PrivacyExemptionList.Allocated, 1);
    PVOID p2p = nullptr;
    ASSERT_EQ(PlatformAllocateMemory(adapter_.get(), &p2p, 20, TAG_ZV17), STATUS_SUCCESS);
    active->P2pPoolBuffer = static_cast<PUCHAR>(p2p);  // no writer but the release
    active->P2pPoolBufferLength = 20;  // no writer but the release
    ASSERT_NO_FATAL_FAILURE(OwnPortBuffer(adapter_.get(), &other->VariableIe[0], 16));
    // Port 0's timers, armed: freed with the port's resources; so are the other port's, which its
    // creation built.
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), active), STATUS_SUCCESS);
    EXPECT_EQ(active->MlmePeriodicTimer.Created, 1);
    EXPECT_EQ(other->Mlme.BeaconTimeoutTimer.Initialized, 1);

    Ndis6CommonFreeAllPortResource(adapter_.get());
    for (const PORT_OWNED_BUFFER& b : active->VariableIe) {
        EXPECT_EQ(b.Buffer, nullptr);
        EXPECT_EQ(b.Size, 0u);
        EXPECT_EQ(b.Allocated, 0);
    }
    EXPECT_EQ(active->PrivacyExemptionList.Buffer, nullptr);
    EXPECT_EQ(active->ExtraBuffers[0].Buffer, nullptr);
    EXPECT_EQ(active->P2pPoolBuffer, nullptr);
    EXPECT_EQ(active->P2pPoolBufferLength, 0u);
    EXPECT_EQ(other->VariableIe[0].Buffer, nullptr);
    EXPECT_EQ(active->MlmePeriodicTimer.Initialized, 0);
    EXPECT_EQ(active->MlmePeriodicTimer.Created, 0);
    EXPECT_EQ(active->TxHangTimer.Created, 0);
    EXPECT_EQ(active->Mlme.BeaconTimeoutTimer.Initialized, 0);
    EXPECT_EQ(other->Mlme.BeaconTimeoutTimer.Initialized, 0);
}

TEST_F(Ports, APortZeroWhoseInitialisationFailedKeepsItsBuffers)
{
    // Port 0 whose initialisation failed (its send thread did not start) stays in the port array,
    // not marked active: the release passes it by.
    kshim::host::FaultArm("thread.create", "", 1);
    EXPECT_EQ(NdisCommonPortInitandCfg(adapter_.get()), STATUS_UNSUCCESSFUL);
    kshim::host::FaultClearAll();
    MP_PORT* inactive = adapter_->PortList[0];
    ASSERT_NE(inactive, nullptr);
    ASSERT_EQ(inactive->Active, 0);
    ASSERT_NO_FATAL_FAILURE(OwnPortBuffer(adapter_.get(), &inactive->VariableIe[0], 16));
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), inactive), STATUS_SUCCESS);

    Ndis6CommonFreeAllPortResource(adapter_.get());
    EXPECT_NE(inactive->VariableIe[0].Buffer, nullptr);  // inactive ports keep theirs
    EXPECT_EQ(inactive->Mlme.BeaconTimeoutTimer.Initialized, 1);
    PlatformFreeMemory(inactive->VariableIe[0].Buffer, 16);
    (void)MlmePortFreeTimer(adapter_.get(), inactive);
}

TEST_F(Ports, BssSlotAccessors)
{
    MP_ADAPTER* a = adapter_.get();
    PBSS_INDEX_SLOT slots = a->BssIndexSlots;
    MP_PORT* port = CreateStationPort();
    MP_PORT* other = CreatePort(1, 1);
    MP_PORT* first = CreatePort(2, 1);
    MP_PORT* second = CreatePort(3, 1);
    cnmInitBssInfo(a);
    EXPECT_EQ(GetPortByBssIndex(a, 0), nullptr);  // nothing bound
    // A port bound to no slot: the index its initialisation gives it.
    EXPECT_EQ(port->BssIndex, 255);
    EXPECT_EQ(PortGetBssIndex(a, port), 255);
    EXPECT_EQ(GetBssIndexSlotByPort(a, port), nullptr);
    // Bindings take the lowest free slot: port 0 slot 2 (bound, in use), the other port slot 3, whose
    // network then goes (bound, not in use).
    ASSERT_EQ(cnmInitAndGetBssIndexForPort(a, first, 0, FALSE), &slots[0]);
    ASSERT_EQ(cnmInitAndGetBssIndexForPort(a, second, 0, FALSE), &slots[1]);
    ASSERT_EQ(cnmInitAndGetBssIndexForPort(a, port, 0, FALSE), &slots[2]);
    ASSERT_EQ(cnmInitAndGetBssIndexForPort(a, other, 0, FALSE), &slots[3]);
    ASSERT_EQ(cnmFreeBssInfo(a, &slots[3]), STATUS_SUCCESS);
    EXPECT_EQ(PortGetBssIndex(a, port), 2);
    EXPECT_EQ(GetBssIndexSlotByPort(a, port), &slots[2]);
    EXPECT_EQ(GetActiveBssIndexSlot(a, 2), &slots[2]);
    EXPECT_EQ(GetActiveBssIndexSlot(a, 3), nullptr);  // bound but not in use
    EXPECT_EQ(GetActiveBssIndexSlot(a, 5), nullptr);
    EXPECT_EQ(GetBssIndexSlotByPort(a, other), &slots[3]);  // no in-use test
    EXPECT_EQ(GetPortByBssIndex(a, 3), other);
    EXPECT_EQ(GetPortByBssIndex(a, 7), nullptr);
    // The device port's slot 4.
    ASSERT_EQ(cnmInitAndGetBssIndexForPort(a, port, 0, TRUE), &slots[4]);
    EXPECT_EQ(PortGetBssIndex(a, port), 4);
    EXPECT_EQ(GetBssIndexSlotByPort(a, port), &slots[4]);
    // An index past the slots other than 255 (the accessors' bound).
    port->BssIndex = 5;  // no writer: bindings give 0-4, the initialisation 255
    EXPECT_EQ(PortGetBssIndex(a, port), 255);
    EXPECT_EQ(GetBssIndexSlotByPort(a, port), nullptr);
    cnmInitBssInfo(a);
    for (const BSS_INDEX_SLOT& slot : adapter_->BssIndexSlots) {
        EXPECT_EQ(slot.InUse, 0);
        EXPECT_EQ(slot.Port, nullptr);
    }
}

TEST(PortHelpers, NewMacAddressOfAVirtualPort)
{
    auto adapter = NewZeroedAdapter();
    const UCHAR base[6] = {0x00, 0x8F, 0x11, 0x22, 0x33, 0x44};
    std::memcpy(adapter->CurrentAddress, base, 6);  // the adapter's address, as the start's address check leaves it
    struct Case {
        UCHAR index;
        UCHAR kind;
        UCHAR expected[6];
    } cases[] = {
        {0, 1, {0x00, 0x8F, 0x11, 0x22, 0x33, 0x44}},  // index 0: unchanged
        {3, 1, {0x02, 0x8F, 0x31, 0x22, 0x33, 0x44}},  // byte 2, bits 4-6
        {5, 2, {0x02, 0x8F, 0x11, 0x52, 0x33, 0x44}},  // byte 3
        {7, 3, {0x02, 0x8F, 0x11, 0x22, 0x73, 0x44}},  // byte 4
        {1, 0, {0x02, 0x9F, 0x11, 0x22, 0x33, 0x44}},  // other kinds: byte 1, keeping bit 7
        {2, 4, {0x02, 0x8F, 0x11, 0x22, 0x13, 0x64}},  // kind 4: XOR index x 16 into bytes 4 and 5
    };
    for (const Case& c : cases) {
        UCHAR address[6];
        Ndis6CommonGetNewMacAddress(adapter.get(), nullptr, c.index, c.kind, address);
        EXPECT_EQ(std::memcmp(address, c.expected, 6), 0) << int(c.index) << "/" << int(c.kind);
    }
}

TEST_F(AdapterBlocks, SupportedPhyTypesByCapacity)
{
    // The adapter blocks' list as the PHY-type set-up of a dual-band adapter fills it: HR/DSSS, OFDM, ERP.
    auto adapter = NewZeroedAdapter();
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(adapter.get()), STATUS_SUCCESS);
    KOVAInitPhyType(adapter.get());
    ASSERT_EQ(adapter->SupportedPhyTypes->NumberOfEntries, 3u);
    SUPPORTED_PHY_TYPES out = {};
    EXPECT_EQ(Ndis6CommonQuerySupportedPhyTypes(adapter.get(), 2, &out), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(out.NumberOfEntries, 2u);
    EXPECT_EQ(out.TotalNumberOfEntries, 3u);
    EXPECT_EQ(out.PhyTypes[1], static_cast<ULONG>(PHY_TYPE_OFDM));
    EXPECT_EQ(out.PhyTypes[2], 0u);
    out = {};
    EXPECT_EQ(Ndis6CommonQuerySupportedPhyTypes(adapter.get(), 7, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.NumberOfEntries, 3u);
    EXPECT_EQ(out.TotalNumberOfEntries, 3u);
    EXPECT_EQ(out.PhyTypes[2], static_cast<ULONG>(PHY_TYPE_ERP));
    Ndis6CommonDeallocAdapterBlock(adapter.get());
}

TEST(PortHelpers, StationCapabilityCounts)
{
    ULONG counts[7];
    std::memset(counts, 0xFF, sizeof(counts));
    N6SetStaCapabilityCounts(counts);
    const ULONG expected[7] = {4, 1, 32, 64, 4, 13, 0};
    EXPECT_EQ(std::memcmp(counts, expected, sizeof(expected)), 0);
}

// The registry values come from the driver's own configuration read.
class ProcessNumbers : public ShellTest {
protected:
    bool NetworkDevice() const override { return true; }
};

TEST_F(ProcessNumbers, ByBandwidthAndRegistryOverrides)
{
    MP_ADAPTER* adapter = adapter_.get();
    MP_PORT port = {};
    port.Adapter = adapter;
    struct Case {
        UCHAR bandwidth;
        ULONG quota;
        ULONG adapterCount;
        ULONG rxCount;
    } cases[] = {{BW_20, 128, 12, 16},  {BW_40, 128, 12, 64},  {BW_80, 255, 25, 128}, {BW_160, 255, 25, 256},
                 {BW_320, 1024, 25, 256}, {4, 128, 1, 1},       {5, 128, 1, 1},        {6, 128, 1, 1}};
    // The port's bandwidth of each row (its channel grant's) and "TpParameter1" back at its default 0
    // (the configuration read without the value).
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter->RegistryBlock.TpParameter1, 0u);
        port.Channel.Bandwidth = c.bandwidth;
        DecideMaxTxRxProcessNumber(&port);
        EXPECT_EQ(port.TxQuota, c.quota) << int(c.bandwidth);
        EXPECT_EQ(adapter->RegistryBlock.TpParameter1, c.adapterCount) << int(c.bandwidth);
        EXPECT_EQ(port.RxProcessCount, c.rxCount) << int(c.bandwidth);
    }
    // Once computed, the adapter count sticks when the port moves to a wider channel.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
    port.Channel.Bandwidth = BW_20;
    DecideMaxTxRxProcessNumber(&port);
    port.Channel.Bandwidth = BW_320;
    DecideMaxTxRxProcessNumber(&port);
    EXPECT_EQ(adapter->RegistryBlock.TpParameter1, 12u);
    // Nonzero registry values override the table; "TpParameter3" holds values above 255.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"TpParameter2", 7}, {"TpParameter3", 300}}));
    port.Channel.Bandwidth = 5;
    DecideMaxTxRxProcessNumber(&port);
    EXPECT_EQ(port.TxQuota, 300u);
    EXPECT_EQ(port.RxProcessCount, 7u);
}

}  // namespace
