// The adapter's separately allocated blocks, port termination and release, and port helpers.
#include "platform/ndis6/ndis6common.h"

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesae.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2pms.h"
#include "Common/recv.h"
#include "kshim/auxklib.h"
#include "kshim/netadapter.h"
#include "kshim/registry.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/ndiscommon/registry_host.h"
#include "platform/ndiscommon/registry_table.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Stores the new block in *block only when the allocation succeeds, so a failure leaves the
// caller's pointer as it was. The size is passed separately because a block may be larger than one
// T: the common buffer is ADAPTER_COMMON_BUFFER_SIZE bytes.
template <class T>
NTSTATUS AllocBlock(PMP_ADAPTER adapter, T** block, ULONG size, PCSTR name)
{
    PVOID fresh = nullptr;
    if (PlatformAllocateMemory(adapter, &fresh, size, TAG_ZV17) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "%s not allocated", name);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The allocator hands the block out zeroed: clearing it again would only touch every page of it.
    *block = static_cast<T*>(fresh);
    return STATUS_SUCCESS;
}

// Counterpart of AllocBlock. The allocator takes the size again on release, so it has to be the
// one the block was allocated with. The cleared pointer marks the block as gone for later null
// checks.
template <class T>
void FreeBlock(T** block, ULONG size)
{
    PlatformFreeMemory(*block, size);
    *block = nullptr;
}

// Releases the memory only when Allocated is 1; with any other value the pointer is just dropped.
// The three fields are cleared either way, so a second call on the same record releases nothing.
void FreeOwnedBuffer(PPORT_OWNED_BUFFER owned)
{
    if (owned->Allocated == 1) {
        PlatformFreeMemory(owned->Buffer, owned->Size);
    }
    owned->Buffer = nullptr;
    owned->Size = 0;
    owned->Allocated = 0;
}

}  // namespace

NTSTATUS Ndis6CommonAllocAdapterBlock(PMP_ADAPTER adapter)
{
    // The || chain stops at the first failure, so its order matters: the common buffer's pointer
    // lives inside CommonBlock, which must exist before &adapter->CommonBlock->Buffer is written.
    // Nothing is unwound here. Ndis6CommonDeallocAdapterBlock has to follow a failure as well as a
    // success.
    if (!NT_SUCCESS(AllocBlock(adapter, &adapter->P2pBlock, sizeof(P2P_CTRL_BLOCK), "Wi-Fi Direct block")) ||
        !NT_SUCCESS(AllocBlock(adapter, &adapter->RxIndicateBlock, sizeof(RX_INDICATE_BLOCK), "receive block")) ||
        !NT_SUCCESS(AllocBlock(adapter, &adapter->MgmtFrameBlock, sizeof(MGMT_FRAME_BLOCK), "management block")) ||
        !NT_SUCCESS(AllocBlock(adapter, &adapter->HifContext, sizeof(PCI_HIF_CONTEXT), "host-interface context")) ||
        !NT_SUCCESS(AllocBlock(adapter, &adapter->CommonBlock, sizeof(ADAPTER_COMMON_BLOCK), "common block")) ||
        !NT_SUCCESS(AllocBlock(adapter, &adapter->CommonBlock->Buffer, ADAPTER_COMMON_BUFFER_SIZE, "common buffer")) ||
        !NT_SUCCESS(AllocBlock(adapter, &adapter->SupportedPhyTypes, sizeof(SUPPORTED_PHY_TYPES), "PHY-type list"))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Recorded only once the list exists, because the release passes this field as the size to
    // free.
    adapter->SupportedPhyTypesSize = sizeof(SUPPORTED_PHY_TYPES);
    return STATUS_SUCCESS;
}

void Ndis6CommonDeallocAdapterBlock(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "no adapter");
        return;
    }
    adapter->Signature = 0;
    // The size field is read for the release and must be cleared after it, not before.
    FreeBlock(&adapter->SupportedPhyTypes, adapter->SupportedPhyTypesSize);
    adapter->SupportedPhyTypesSize = 0;
    // Runs while the Wi-Fi Direct, receive and management blocks are still allocated; the releases
    // of those three follow it.
    P2pNoaHoldFlush(adapter);  // frames still held for an absent group owner
    FreeBlock(&adapter->P2pBlock, sizeof(P2P_CTRL_BLOCK));
    FreeBlock(&adapter->RxIndicateBlock, sizeof(RX_INDICATE_BLOCK));
    FreeBlock(&adapter->MgmtFrameBlock, sizeof(MGMT_FRAME_BLOCK));
    FreeBlock(&adapter->HifContext, sizeof(PCI_HIF_CONTEXT));
    // The buffer's pointer is stored in the common block, so the buffer goes first. After a partly
    // failed allocation CommonBlock can be null, and reading its Buffer field would then fault.
    if (adapter->CommonBlock != nullptr) {
        FreeBlock(&adapter->CommonBlock->Buffer, ADAPTER_COMMON_BUFFER_SIZE);
    }
    FreeBlock(&adapter->CommonBlock, sizeof(ADAPTER_COMMON_BLOCK));
}

void Ndis6CommonPortFreeVariableIE(PMP_PORT port)
{
    for (PORT_OWNED_BUFFER& owned : port->VariableIe) {
        FreeOwnedBuffer(&owned);
    }
}

// Releases more than the name says: the entries of ExtraBuffers go together with the exemption
// list.
void Ndis6CommonPortFreePrivacyExemptionList(PMP_PORT port)
{
    FreeOwnedBuffer(&port->PrivacyExemptionList);
    for (PORT_OWNED_BUFFER& owned : port->ExtraBuffers) {
        FreeOwnedBuffer(&owned);
    }
}

// Belongs before N6FreePortMemory, which frees the port structures holding these buffer pointers
// and empties the slots this loop walks. Ports that are not active are skipped.
void Ndis6CommonFreeAllPortResource(PMP_ADAPTER adapter)
{
    // The version comes from the common block, so this has to run before
    // Ndis6CommonDeallocAdapterBlock. Without the block the version counts as 0, and the pool
    // buffers below are then left alone.
    ULONG ndisVersion = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    for (PMP_PORT port : adapter->PortList) {
        if (port == nullptr || !port->Active) {
            continue;
        }
        Ndis6CommonPortFreeVariableIE(port);
        Ndis6CommonPortFreePrivacyExemptionList(port);
        (void)MlmePortFreeTimer(adapter, port);
        // P2pPoolBuffer is released only for versions above NDIS_VERSION_629; the remaining
        // buffers do not depend on the version.
        if (ndisVersion > NDIS_VERSION_629) {
            P2pMsFreeBuffer(&port->P2pPoolBuffer, &port->P2pPoolBufferLength);
        }
        // A public action frame of the OS still waiting for its completion.
        P2pMsFreeBuffer(&port->P2pActSendFrame, &port->P2pActSendFrameLen);
        P2pMsFreeBuffer(&port->P2pActAckFrame, &port->P2pActAckFrameLen);
        NdisWdiP2pFreePortBuffers(port);
        // The copy of the OS's elements of the port's last scan request.
        P2pMsFreeBuffer(&port->Mlme.Scan.OsScanIe, &port->Mlme.Scan.OsScanIeLength);
    }
}

// First half of a port's release: it stops what still runs for the port and empties its queues and
// stores, but leaves the MP_PORT structure and its slot in PortList to N6FreePort, which
// N6FreePortMemory calls next.
void N6TermPort(PMP_PORT port)
{
    PMP_ADAPTER adapter = port->Adapter;
    for (KSPIN_LOCK& lock : port->SpinLocks) {
        PlatformFreeSpinLock(&lock);
    }
    for (KSPIN_LOCK& lock : port->ExtraSpinLocks) {
        PlatformFreeSpinLock(&lock);
    }
    (void)PortNblWaitqFlush(adapter, port);
    (void)PortNblFreeqDeInit(port);
    BATableDeInit(adapter, port);
    ActionStateMachineFree(adapter, port);
    RecvFreePortStores(adapter, port);
    // The teardown stops every worker thread, the send threads among them, before the ports go.
    if (port->SendThread.RunState.load() != PLATFORM_THREAD_FREE) {
        // Cancel comes before free, so the thread is told to end before its object is released. A
        // thread already in state PLATFORM_THREAD_FREE is not touched.
        PlatformCancelThread(adapter, &port->SendThread);
        PlatformFreeThread(adapter, &port->SendThread);
    }
    WscFreePort(port);
    // The work items carry the port in their context: they go with the port, once they have run.
    for (WDFWORKITEM* workItem : {&port->TaskWorkItem, &port->PropertyWorkItem}) {
        if (*workItem != nullptr) {
            // The flush waits until a queued run of the item has finished. Deleting the port's
            // memory without that wait could leave a callback working on a freed port. Both items
            // are handled alike, and the wait requires PASSIVE_LEVEL.
            WdfWorkItemFlush(*workItem);
            WdfObjectDelete(*workItem);
            *workItem = nullptr;
        }
    }
}

// Second half of a port's release, after N6TermPort. The port pointer is dead to the caller
// afterwards.
void N6FreePort(PMP_PORT port)
{
    // Adapter and number are copied out now because the slot check at the end runs after the
    // port's memory is gone.
    PMP_ADAPTER adapter = port->Adapter;
    ULONG number = port->PortNumber;
    // These buffers are reached through the port, so they are released before the structure
    // itself.
    WdiConnectFreePortBuffers(port);
    MlmeSAEFreeParams(port);
    // The fast-transition buffers a join made are otherwise released only by the link down or the
    // next join: a port freed between its join and its link down still holds them.
    MlmeCntlFTReleaseBuffers(port);
    PlatformFreeMemory(port, sizeof(MP_PORT));
    // Only the pointer value is compared here; the port is not read again. The bound keeps a bad
    // number from indexing past PortList, and the comparison keeps a port that was never entered,
    // or was replaced, from clearing another port's slot.
    if (adapter != nullptr && number < MP_MAX_PORTS && adapter->PortList[number] == port) {
        WriteOnce(adapter->PortList[number], nullptr);
    }
}

void N6FreePortMemory(PMP_ADAPTER adapter)
{
    for (ULONG i = 0; i < MP_MAX_PORTS; ++i) {
        PMP_PORT port = adapter->PortList[i];
        if (port == nullptr) {
            continue;
        }
        // The order is fixed: N6TermPort still works on the port, and N6FreePort frees it.
        N6TermPort(port);
        N6FreePort(port);
        // N6FreePort clears the slot named by the port's own number, and only if the port has an
        // adapter. Clearing slot i here covers a port whose number or adapter pointer does not
        // match its place in the list.
        WriteOnce(adapter->PortList[i], nullptr);
    }
}

void N6ResetPortConnectFlags(PMP_PORT port)
{
    port->HiddenNetwork = 0;
    port->ExcludeUnencrypted = 0;
}

// Derives the address from CurrentAddress alone, so the same index and kind give the same result
// as long as that address stays. The output must have room for MAC_ADDR_LEN bytes.
void Ndis6CommonGetNewMacAddress(PMP_ADAPTER adapter, PVOID unused, UCHAR index, UCHAR kind, PUCHAR address)
{
    UNREFERENCED_PARAMETER(unused);
    PlatformMoveMemory(address, adapter->CurrentAddress, MAC_ADDR_LEN);
    // Index 0 is the adapter's own address, copied without the locally administered bit being set.
    if (index == 0) {
        return;
    }
    address[0] |= 0x02;  // locally administered
    if (kind == 4) {
        // The cast keeps the low four bits of the index as the mask's high nibble: index 3 gives
        // 0x30, index 15 gives 0xF0, and index 16 gives 0 again. XOR with one mask in the last two
        // bytes leaves their low nibbles unchanged.
        UCHAR mask = static_cast<UCHAR>(index * 16);
        address[4] ^= mask;
        address[5] ^= mask;
        return;
    }
    // Kinds 1, 2 and 3 select bytes 2, 3 and 4. Any other kind except 4, which has returned above,
    // selects byte 1.
    ULONG at = kind == 1 ? 2 : kind == 2 ? 3 : kind == 3 ? 4 : 1;
    // Bits 4 to 6 of the chosen byte are replaced by the low three bits of the index; bit 7 and
    // the low nibble stay. With index 5 a byte 0x9C becomes 0x8C after the mask and 0xDC after the
    // insertion. Indexes 8 apart give the same address.
    address[at] = static_cast<UCHAR>((address[at] & ~0x70) | ((index & 0x07) << 4));
}

// The caller's list must have room for `capacity` codes behind its two counts. A capacity of 0 is
// allowed: it writes the counts alone, which tells the caller how much room to provide.
NTSTATUS Ndis6CommonQuerySupportedPhyTypes(PMP_ADAPTER adapter, ULONG capacity, PSUPPORTED_PHY_TYPES list)
{
    PSUPPORTED_PHY_TYPES source = adapter->SupportedPhyTypes;
    if (source == nullptr || list == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "no PHY-type list");
        return STATUS_UNSUCCESSFUL;
    }
    ULONG total = source->NumberOfEntries;
    // The stored count is capped before it is used, so the copy loop cannot run past
    // SUPPORTED_PHY_TYPE_MAX entries of the source.
    if (total > SUPPORTED_PHY_TYPE_MAX) {
        total = SUPPORTED_PHY_TYPE_MAX;
    }
    ULONG copied = total <= capacity ? total : capacity;
    // NumberOfEntries tells what was copied and TotalNumberOfEntries what exists. With 5 stored
    // codes, inside the maximum, and a capacity of 3, the counts are 3 and 5 and the answer is
    // STATUS_BUFFER_OVERFLOW. NT_SUCCESS is false for that status although the first three codes
    // are valid.
    list->NumberOfEntries = copied;
    list->TotalNumberOfEntries = total;
    for (ULONG i = 0; i < copied; ++i) {
        list->PhyTypes[i] = source->PhyTypes[i];
    }
    return copied < total ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

void N6SetStaCapabilityCounts(ULONG counts[STA_CAPABILITY_COUNTS + 1])
{
    static constexpr ULONG kCounts[STA_CAPABILITY_COUNTS] = {4, 1, 32, 64, 4, 13};
    for (ULONG i = 0; i < STA_CAPABILITY_COUNTS; ++i) {
        counts[i] = kCounts[i];
    }
    // The parameter has one element more than the table, and this store fills it. A caller's array
    // of only STA_CAPABILITY_COUNTS elements would be overrun.
    counts[STA_CAPABILITY_COUNTS] = 0;
}

// ================================================================================================
// service key
// ================================================================================================
NTSTATUS Ndis6CommonGetRegistryServiceValue(PCWSTR valueName, PUCHAR value)
{
    UNICODE_STRING keyPath;
    RtlInitUnicodeString(&keyPath, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\wdrvcx\\Parameters");
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE puts the handle in the system's handle table, out of reach of user mode
    // and independent of the current process. From the successful open on, each way out has to
    // close it.
    InitializeObjectAttributes(&attributes, &keyPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG needed = 0;
    // Asked first with no buffer, only to learn the size. For an existing value this ends in one
    // of the two "too small" statuses, so those two mean "go on"; anything else, such as a missing
    // value, is answered to the caller.
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
        ZwClose(key);
        return status;
    }
    PVOID buffer = nullptr;
    // No adapter is at hand in this function, so the allocation is made without one.
    if (PlatformAllocateMemory(nullptr, &buffer, needed, TAG_ZV17) != STATUS_SUCCESS) {
        ZwClose(key);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The value may have changed between the two queries. If it has grown past the buffer, this
    // one fails and its status is answered.
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, needed, &needed);
    if (NT_SUCCESS(status)) {
        // The registry type is not checked; the first data byte is taken whatever the type. For a
        // REG_DWORD that is the low byte: 0x00000105 yields 0x05.
        auto* information = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
        // A value without data leaves the caller's byte as it was.
        if (information->DataLength >= 1) {
            *value = information->Data[0];
        } else {
            // An empty value is reported like a missing one, so a caller handles both with the
            // same default.
            status = STATUS_OBJECT_NAME_NOT_FOUND;
        }
    }
    PlatformFreeMemory(buffer, needed);
    ZwClose(key);
    return status;
}

// ================================================================================================
// configuration values written back
// ================================================================================================
namespace {

// Runs `fn` on the device configuration, opened for it and closed after it; a failed open answers
// its status.
template <class Fn>
NTSTATUS WithConfiguration(PMP_ADAPTER adapter, Fn fn)
{
    if (adapter == nullptr || adapter->Device == nullptr) {
        // Before the framework device exists (or after it went) there is no configuration to open.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "device configuration not opened: no device");
        return STATUS_INVALID_DEVICE_STATE;
    }
    NETCONFIGURATION configuration = nullptr;
    NTSTATUS status = NetDeviceOpenConfiguration(adapter->Device, WDF_NO_OBJECT_ATTRIBUTES, &configuration);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "device configuration not opened: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    // The handle is valid only during this call, so `fn` must not keep it. The configuration is
    // closed whether `fn` succeeds or not, and the answer is the status of `fn`. Opening a
    // configuration requires PASSIVE_LEVEL, which therefore holds for the callers too.
    status = fn(configuration);
    NetConfigurationClose(configuration);
    return status;
}

NTSTATUS AssignUlong(NETCONFIGURATION configuration, PCWSTR name, ULONG value)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    NTSTATUS status = NetConfigurationAssignUlong(configuration, &valueName, value);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "configuration value not written: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

// The country code's two letters as a text: the low byte first.
NTSTATUS AssignCountry(NETCONFIGURATION configuration, USHORT countryCode)
{
    // For example 0x5355 gives 0x55 'U' and then 0x53 'S', the text "US".
    WCHAR letters[2] = {static_cast<WCHAR>(countryCode & 0xFF), static_cast<WCHAR>(countryCode >> 8)};
    UNICODE_STRING text;
    text.Buffer = letters;
    // A UNICODE_STRING counts bytes and needs no terminator: two WCHARs are 4 bytes. The Bluetooth
    // region value below is raw REG_SZ data instead and carries its terminating zero.
    text.Length = sizeof(letters);
    text.MaximumLength = sizeof(letters);
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"CountryRegionString");
    NTSTATUS status = NetConfigurationAssignUnicodeString(configuration, &valueName, &text);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "country not written: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

// Opens the key, or creates it when only its last path component is missing. ZwCreateKey does not
// create missing parents, so a path whose parent key is absent fails. On success the caller owns
// the handle and must close it with ZwClose.
NTSTATUS CreateKey(PCWSTR keyPath, PHANDLE key)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, keyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
}

// The size is in bytes, and for REG_SZ data it includes the terminating zero. The data is handed
// on as it is, without a check against the type.
NTSTATUS SetValue(HANDLE key, PCWSTR name, ULONG type, PVOID data, ULONG size)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(key, &valueName, 0, type, data, size);
}

}  // namespace

NTSTATUS Ndis6CommonGetRegistryTestYBFlag(PMP_ADAPTER adapter)
{
    return WithConfiguration(adapter, [adapter](NETCONFIGURATION configuration) {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"TestYBFlag");
        return NetConfigurationQueryUlong(configuration, NET_CONFIGURATION_QUERY_ULONG_NO_FLAGS, &valueName,
                                          &adapter->RegistryBlock.TestYBFlag);
    });
}

// Changes the stored configuration only. RegistryBlock.TestYBFlag keeps its value until
// Ndis6CommonGetRegistryTestYBFlag reads it back.
NTSTATUS Ndis6CommonSetRegistryTestYBFlag(PMP_ADAPTER adapter, ULONG value)
{
    return Ndis6CommonSetRegistryUlong(adapter, u"TestYBFlag", value);
}

NTSTATUS Ndis6CommonSetRegistryUlong(PMP_ADAPTER adapter, PCWSTR name, ULONG value)
{
    return WithConfiguration(adapter, [name, value](NETCONFIGURATION configuration) {
        return AssignUlong(configuration, name, value);
    });
}

// Opens the configuration once for the whole mask. A mask of 0 still opens and closes it and
// succeeds if the open does.
NTSTATUS Ndis6CommonSetRegistry(PMP_ADAPTER adapter, ULONG mask)
{
    return WithConfiguration(adapter, [adapter, mask](NETCONFIGURATION configuration) {
        NTSTATUS status = STATUS_SUCCESS;
        // The status is part of the loop condition, so the first failure ends the walk and the
        // higher bits are not tried. Mask 0x0A, for instance, writes LastChannel (bit 1) and then
        // CountryRegionString (bit 3); if LastChannel fails, the country is not written.
        for (ULONG bit = 0; bit < 32 && NT_SUCCESS(status); ++bit) {
            ULONG selected = 1u << bit;
            if ((mask & selected) == 0) {
                continue;
            }
            // The cases are single-bit values, so a new REGISTRY_WRITE_ define needs exactly one
            // bit, its own case here, and a place in REGISTRY_WRITE_ALL.
            switch (selected) {
            case REGISTRY_WRITE_RADIO:
                status = AssignUlong(configuration, u"Radio", RegistryJoinRadio(&adapter->RadioState));
                break;
            case REGISTRY_WRITE_LAST_CHANNEL:
                status = AssignUlong(configuration, u"LastChannel", adapter->WorkingCfg.LastChannel);
                break;
            case REGISTRY_WRITE_LAST_BAND:
                status = AssignUlong(configuration, u"LastBand", adapter->WorkingCfg.LastBand);
                break;
            case REGISTRY_WRITE_COUNTRY:
                status = AssignCountry(configuration, adapter->WorkingCfg.CountryCode);
                break;
            case REGISTRY_WRITE_LOG2AIR:
                status = AssignUlong(configuration, u"Log2AirEnable", adapter->RegistryBlock.Log2AirEnable);
                break;
            default:
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "no configuration value for mask bit %u",
                         static_cast<unsigned>(bit));
                status = STATUS_UNSUCCESSFUL;
                break;
            }
        }
        return status;
    });
}

NTSTATUS Ndis6CommonSetRegistryCurCountryForBt(PMP_ADAPTER adapter, USHORT countryCode)
{
    static const WCHAR kRegionKey[] =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\ZUDEVIzirerO64\\Parameters\\qzlbt\\region";
    HANDLE key = nullptr;
    // Only the last component, "region", can be created by this call. Without the companion
    // driver's parent key the call fails and the function ends here with nothing written.
    NTSTATUS status = CreateKey(kRegionKey, &key);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "line %d: Bluetooth region key not opened: 0x%08X", __LINE__,
                 static_cast<unsigned>(status));
        return status;
    }
    // Three WCHARs, the third one zero, because REG_SZ data is stored with its terminator; sizeof
    // gives the 6 bytes to write. The letters are ordered as in AssignCountry, low byte first.
    WCHAR country[3] = {static_cast<WCHAR>(countryCode & 0xFF), static_cast<WCHAR>(countryCode >> 8), 0};
    status = SetValue(key, u"country", REG_SZ, country, sizeof(country));
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "line %d: \"country\" not written: 0x%08X", __LINE__,
                 static_cast<unsigned>(status));
    } else if (adapter->RegistryBlock.SarSensorMode == 1) {
        // The sensor's value: the SAR table the sensor selected.
        ULONG sensor = adapter->SarRegulatory.ActiveSarTable;
        // Reached only when the country was written and SarSensorMode is 1. In any other mode an
        // earlier "sensor" value stays in the key. The ULONG local supplies the four bytes that
        // REG_DWORD calls for.
        status = SetValue(key, u"sensor", REG_DWORD, &sensor, sizeof(sensor));
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "line %d: \"sensor\" not written: 0x%08X", __LINE__,
                     static_cast<unsigned>(status));
        }
    }
    // Both failures above fall through to this close, and the status answered is that of the last
    // write attempted.
    ZwClose(key);
    return status;
}

NTSTATUS Ndis6CommonSetRegistryPowerState(PMP_ADAPTER adapter, WDF_POWER_DEVICE_STATE state)
{
    UNREFERENCED_PARAMETER(adapter);
    // Shuts out the invalid state below D0 and the states after D3 final, such as the preparation
    // for hibernation, so the subtraction below cannot wrap.
    if (state < WdfPowerDeviceD0 || state > WdfPowerDeviceD3Final) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "power state %d is not recorded", static_cast<int>(state));
        return STATUS_UNSUCCESSFUL;
    }
    // WdfPowerDeviceD0 is 1 in the framework's enumeration, so the recorded number is one lower:
    // D0 becomes 0, D3 becomes 3 and D3 final becomes 4.
    ULONG value = static_cast<ULONG>(state) - WdfPowerDeviceD0;
    WCHAR parameters[DRIVER_REGISTRY_PATH_CHARS];
    NTSTATUS status = RegistryGetDriverParametersPath(parameters, DRIVER_REGISTRY_PATH_CHARS);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    HANDLE key = nullptr;
    status = CreateKey(parameters, &key);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "service parameters not opened: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    status = SetValue(key, u"PowerState", REG_DWORD, &value, sizeof(value));
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "\"PowerState\" not written: 0x%08X", static_cast<unsigned>(status));
    }
    ZwClose(key);
    return status;
}

// FALSE also stands for "could not be determined": a failed allocation, library initialisation or
// table read gives the same answer as a cleared flag.
BOOLEAN GetModStdbyCapabilityLaptop(PMP_ADAPTER adapter)
{
    constexpr ULONG kFadtLength = 276;
    constexpr ULONG kFlagsOffset = 112;
    // Bit 21 of the FADT's fixed feature flags, the 32-bit word at byte offset 112.
    constexpr ULONG kLowPowerS0IdleCapable = 0x200000;
    PVOID buffer = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &buffer, kFadtLength, TAG_ZV17))) {
        return FALSE;
    }
    BOOLEAN capable = FALSE;
    // The auxiliary kernel library has to be initialised before any of its other routines is
    // called.
    if (NT_SUCCESS(AuxKlibInitialize())) {
        ULONG returned = 0;
        NTSTATUS status = AuxKlibGetSystemFirmwareTable(AUXKLIB_PROVIDER_SIGNATURE('A', 'C', 'P', 'I'),
                                                        AUXKLIB_ACPI_TABLE_ID('F', 'A', 'C', 'P'), buffer, kFadtLength,
                                                        &returned);
        // A table too short to hold the flags word says nothing about them.
        if (NT_SUCCESS(status) && returned >= kFlagsOffset + sizeof(ULONG)) {
            ULONG flags;
            PlatformMoveMemory(&flags, static_cast<PUCHAR>(buffer) + kFlagsOffset, sizeof(flags));
            capable = static_cast<BOOLEAN>((flags & kLowPowerS0IdleCapable) != 0);
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "FADT not read (0x%08X, %u bytes)", static_cast<unsigned>(status),
                     static_cast<unsigned>(returned));
        }
    }
    PlatformFreeMemory(buffer, kFadtLength);
    return capable;
}

// ================================================================================================
// buffer-list wrapping and the receive context
// ================================================================================================
namespace {

constexpr ULONG kWrapMaxLength = MGMT_FRAME_BUFFER_SIZE;  // 2346: the wrapper's own buffer
constexpr USHORT kRecvContextSize = 48;
constexpr UCHAR kRecvDataRate = 7;

// Takes the head of the free list, or answers null when it is empty. The tail must be cleared with
// the last wrapper, because Ndis6CommonReturnMgmtWrapper decides by Tail whether the list is empty
// and would otherwise link to a wrapper in use. Count follows the number of free wrappers under
// the same lock.
PPACKET_RECORD TakeMgmtWrapper(PMGMT_FRAME_BLOCK mgmt)
{
    KIRQL irql;
    KeAcquireSpinLock(&mgmt->Lock, &irql);
    auto* wrapper = static_cast<PPACKET_RECORD>(mgmt->RecordList.Head);
    if (wrapper != nullptr) {
        mgmt->RecordList.Head = wrapper->Next;
        if (mgmt->RecordList.Head == nullptr) {
            mgmt->RecordList.Tail = nullptr;
        }
        --mgmt->RecordList.Count;
        wrapper->Next = nullptr;
    }
    KeReleaseSpinLock(&mgmt->Lock, irql);
    return wrapper;
}

}  // namespace

// Appends at the tail while TakeMgmtWrapper removes at the head, so a wrapper just given back is
// reused last. A wrapper must be returned once only: a second return would link it into the list
// twice. A null adapter, block or wrapper is ignored.
void Ndis6CommonReturnMgmtWrapper(PMP_ADAPTER adapter, PPACKET_RECORD wrapper)
{
    PMGMT_FRAME_BLOCK mgmt = adapter != nullptr ? adapter->MgmtFrameBlock : nullptr;
    if (mgmt == nullptr || wrapper == nullptr) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&mgmt->Lock, &irql);
    wrapper->Next = nullptr;
    if (mgmt->RecordList.Tail == nullptr) {
        mgmt->RecordList.Head = wrapper;
    } else {
        static_cast<PPACKET_RECORD>(mgmt->RecordList.Tail)->Next = wrapper;
    }
    mgmt->RecordList.Tail = wrapper;
    ++mgmt->RecordList.Count;
    KeReleaseSpinLock(&mgmt->Lock, irql);
}

PTX_DMAQ_DESC NdisCommonAllocateNdisNetBufferList(PMP_ADAPTER adapter, ULONG portIndex, const UCHAR* data,
                                                  ULONG length)
{
    return Ndis6CommonAllocateNdisNetBufferList(adapter, portIndex, data, length);
}

PTX_DMAQ_DESC Ndis6CommonAllocateNdisNetBufferList(PMP_ADAPTER adapter, ULONG portIndex, const UCHAR* data,
                                                   ULONG length)
{
    // A frame of 2346 bytes still passes and 2347 is refused. The check comes before the wrapper
    // is taken, so this exit has nothing to give back.
    if (adapter == nullptr || adapter->MgmtFrameBlock == nullptr || data == nullptr || length > kWrapMaxLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "frame of %u bytes not wrapped", static_cast<unsigned>(length));
        return nullptr;
    }
    PPACKET_RECORD wrapper = TakeMgmtWrapper(adapter->MgmtFrameBlock);
    if (wrapper == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "no management-frame wrapper free");
        return nullptr;
    }
    // The frame goes into the record's device-visible slot when there is one: the chip reads the
    // body from there.
    PMGMT_FRAME_BLOCK mgmt = adapter->MgmtFrameBlock;
    // The index check keeps a wrapper from addressing a slot behind the PACKET_RECORD_COUNT slots;
    // such a wrapper uses its own buffer instead.
    const bool visible = mgmt->DmaVa != nullptr && wrapper->Index < PACKET_RECORD_COUNT;
    // Slots lie back to back, MGMT_FRAME_BUFFER_SIZE bytes apart: with 2346 bytes each, index 2
    // starts at byte 4692. The same offset is added to the device address below, so both addresses
    // name the same bytes.
    PUCHAR copy = visible ? mgmt->DmaVa + static_cast<SIZE_T>(wrapper->Index) * MGMT_FRAME_BUFFER_SIZE : wrapper->Buffer;
    PlatformMoveMemory(copy, data, length);
    NET_BUFFER_DATA_LENGTH(wrapper->NetBuffer) = length;
    // A physical address of 0 marks a frame that lies in the wrapper's own buffer and has no
    // device-visible copy.
    wrapper->NetBuffer->DataPhysicalAddress.QuadPart =
        visible ? static_cast<LONGLONG>(mgmt->DmaLa + static_cast<ULONG64>(wrapper->Index) * MGMT_FRAME_BUFFER_SIZE) : 0;
    // The MDL is set up anew for each frame because both the address and the length can differ
    // from the wrapper's last use. MmBuildMdlForNonPagedPool does not lock pages, so the copy must
    // lie in nonpaged memory.
    MmInitializeMdl(wrapper->Mdl, copy, length);
    MmBuildMdlForNonPagedPool(wrapper->Mdl);
    NET_BUFFER_LIST_NEXT_NBL(wrapper->NetBufferList) = nullptr;
    // The way back from the buffer list to its wrapper, for whoever holds only the list.
    NET_BUFFER_LIST_MINIPORT_RESERVED(wrapper->NetBufferList)[0] = wrapper;
    PTX_DMAQ_DESC record = TxDmaqAlloc(adapter, 0);
    if (record != nullptr &&
        N6XmitGetTxbufToDmaq(adapter, portIndex, wrapper->NetBufferList, wrapper->NetBuffer, record) ==
            STATUS_SUCCESS) {
        // The origin is set only after the conversion has succeeded. From here on the wrapper
        // belongs to the record and must not be returned by the caller.
        record->Origin = TX_DMAQ_ORIGIN_WRAPPED;
        return record;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "frame of %u bytes for port %u: %s", static_cast<unsigned>(length),
             static_cast<unsigned>(portIndex), record == nullptr ? "no transmit record" : "not converted");
    // Both failures meet here: no record, or a record that could not be converted. The wrapper
    // goes back in either case.
    Ndis6CommonReturnMgmtWrapper(adapter, wrapper);
    if (record != nullptr) {
        // The list and buffer belong to the wrapper, which is already back on the free list and
        // may be in use by another frame. The record drops both pointers before TxDmaqFree so that
        // it does not carry them into the release.
        record->OsBufferList = nullptr;
        record->OsBuffer = nullptr;
        TxDmaqFree(adapter, record);
    }
    return nullptr;
}

void Ndis6CommonFillReceiveContext(PMP_ADAPTER adapter, PMP_PORT port, PDOT11_EXTSTA_RECV_CONTEXT context,
                                   ULONG64 timestamp)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || context == nullptr) {
        return;
    }
    // Fields not set below, the timestamp among them, read as zero. When the port or context is
    // null the function has returned before this and the context is untouched.
    PlatformZeroMemory(context, sizeof(*context));
    context->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    context->Header.Revision = DOT11_EXTSTA_RECV_CONTEXT_REVISION_1;
    context->Header.Size = kRecvContextSize;
    // Assigned first and extended with |= below, so a WFD_GO port with a timestamp carries both
    // flags.
    context->uReceiveFlags = port->PortType == WFD_GO ? DOT11_RECV_FLAG_RAW_PACKET : 0;
    context->uPhyId = port->PhyTypeIndex;
    context->uChCenterFrequency = WdiChannelCentreFrequency(port->Channel.Band, port->Channel.CentreChannel);
    // One single read of the running average; no lock is taken in this function.
    context->lRSSI = ReadOnce(port->RssiAvg[0]);
    context->usNumberOfMPDUsReceived = 1;
    context->ucDataRate = kRecvDataRate;
    // A timestamp of 0 means "none": neither the flag nor the field is set.
    if (timestamp != 0) {
        context->uReceiveFlags |= DOT11_RECV_FLAG_RAW_PACKET_TIMESTAMP;
        context->ullTimestamp = timestamp;
    }
}
