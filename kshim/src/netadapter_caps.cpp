// What a driver declares of each net adapter: data-path callbacks and capabilities, link state and
// link layer, receive filter, magic-packet wake and the start; and the harness's view of them.
#include <algorithm>
#include <cstring>
#include <string>

#include "internal.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/netadapter_caps.h"
#include "wdf_internal.h"

namespace kshim::wdf {
namespace {

// The receive-filter object the harness hands to the filter callback.
struct FilterObject : NETRECEIVEFILTER__ {
    // Passed on as the harness gave it; no bit is checked or masked on the way to the driver.
    ULONG packetFilter = 0;
    // The driver gets a pointer straight into this vector, and the object is a local of
    // NetAdapterApplyReceiveFilter, so handle and list are good only until the filter callback
    // returns.
    std::vector<NET_ADAPTER_LINK_LAYER_ADDRESS> multicast;
};

// Shared path of the setters: resolve the handle, then run fn with the adapter's declared lock
// held, so that DescribeNetAdapter sees a whole declaration or none of it. A handle that does not
// resolve makes the call a no-op. The mutex is not recursive: fn must not call back into anything
// that takes the same lock.
template <class Fn>
void Declare(NETADAPTER handle, const char* call, Fn fn)
{
    auto* adapter = Lookup<FxNetAdapter>(handle, call);
    if (adapter == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(adapter->declared);
    fn(*adapter);
}

}  // namespace
}  // namespace kshim::wdf

using namespace kshim::wdf;

VOID NetAdapterInitSetDatapathCallbacks(NETADAPTER_INIT* AdapterInit, NET_ADAPTER_DATAPATH_CALLBACKS* Callbacks)
{
    RequirePassive("NetAdapterInitSetDatapathCallbacks");
    if (AdapterInit == nullptr || Callbacks == nullptr) {
        return;
    }
    // Once the object is consumed, a late change is reported and dropped, and the callbacks set
    // before stay as they were.
    if (AdapterInit->consumed) {
        KshimViolation("NetAdapterInitSetDatapathCallbacks after NetAdapterCreate", nullptr);
        return;
    }
    // The record is copied whole, so the driver's own may go out of scope. The adapter's flag of
    // the same name is what the queue-open functions test before they call a creation callback.
    AdapterInit->hasDatapath = true;
    AdapterInit->datapath = *Callbacks;
}

VOID NetAdapterInitFree(NETADAPTER_INIT* AdapterInit)
{
    if (AdapterInit == nullptr) {
        return;
    }
    // The count lives in the object itself, so the memory has to stay in place here: a second call
    // must still be able to read it to report the double free.
    if (++AdapterInit->frees > 1) {
        KshimViolation("an adapter initialisation object freed twice", "NetAdapterInitFree");
    }
}

VOID NetAdapterSetDataPathCapabilities(NETADAPTER Adapter, const NET_ADAPTER_TX_CAPABILITIES* TxCapabilities,
                                       const NET_ADAPTER_RX_CAPABILITIES* RxCapabilities)
{
    Declare(Adapter, "NetAdapterSetDataPathCapabilities", [&](FxNetAdapter& a) {
        if (a.started) {
            KshimViolation("data-path capabilities set after NetAdapterStart", nullptr);
        }
        // Both halves are needed for the flag. With one pointer null the other half is still
        // stored, but the flag becomes false, even if an earlier call had set it.
        a.hasDataPathCapabilities = TxCapabilities != nullptr && RxCapabilities != nullptr;
        if (TxCapabilities != nullptr) {
            a.tx = *TxCapabilities;
            // The DMA part sits behind a pointer, so copying the outer record is not enough; its
            // contents go to txDma. Read txDma only while txHasDma is true, since a later call
            // without DMA leaves the old contents there.
            a.txHasDma = TxCapabilities->DmaCapabilities != nullptr;
            if (a.txHasDma) {
                a.txDma = *TxCapabilities->DmaCapabilities;
            }
            a.tx.DmaCapabilities = nullptr;  // the driver's record need not outlive the call
        }
        if (RxCapabilities != nullptr) {
            a.rx = *RxCapabilities;
        }
    });
}

VOID NetAdapterSetLinkState(NETADAPTER Adapter, const NET_ADAPTER_LINK_STATE* LinkState)
{
    Declare(Adapter, "NetAdapterSetLinkState", [&](FxNetAdapter& a) {
        // Null leaves the last declared state and its flag untouched; it does not withdraw them.
        if (LinkState != nullptr) {
            a.hasLinkState = true;
            a.linkState = *LinkState;
        }
    });
}

VOID NetAdapterSetLinkLayerCapabilities(NETADAPTER Adapter, const NET_ADAPTER_LINK_LAYER_CAPABILITIES* Capabilities)
{
    Declare(Adapter, "NetAdapterSetLinkLayerCapabilities", [&](FxNetAdapter& a) {
        if (Capabilities != nullptr) {
            a.hasLinkLayerCapabilities = true;
            a.linkLayer = *Capabilities;
        }
    });
}

VOID NetAdapterSetLinkLayerMtuSize(NETADAPTER Adapter, ULONG MtuSize)
{
    // There is no flag beside the value, so a declared 0 is stored like any other size.
    Declare(Adapter, "NetAdapterSetLinkLayerMtuSize", [&](FxNetAdapter& a) { a.mtu = MtuSize; });
}

VOID NetAdapterSetPermanentLinkLayerAddress(NETADAPTER Adapter, const NET_ADAPTER_LINK_LAYER_ADDRESS* Address)
{
    Declare(Adapter, "NetAdapterSetPermanentLinkLayerAddress", [&](FxNetAdapter& a) {
        // The length is checked because DescribeNetAdapter later copies Length bytes out of the
        // fixed Address array; a larger one would read past its end. A refused address leaves the
        // earlier one in force.
        if (Address != nullptr && Address->Length <= NET_ADAPTER_LINK_LAYER_ADDRESS_MAXIMUM_LENGTH) {
            a.permanentAddress = *Address;
        }
    });
}

VOID NetAdapterSetCurrentLinkLayerAddress(NETADAPTER Adapter, const NET_ADAPTER_LINK_LAYER_ADDRESS* Address)
{
    Declare(Adapter, "NetAdapterSetCurrentLinkLayerAddress", [&](FxNetAdapter& a) {
        if (Address != nullptr && Address->Length <= NET_ADAPTER_LINK_LAYER_ADDRESS_MAXIMUM_LENGTH) {
            a.currentAddress = *Address;
        }
    });
}

VOID NetAdapterSetReceiveFilterCapabilities(NETADAPTER Adapter,
                                            const NET_ADAPTER_RECEIVE_FILTER_CAPABILITIES* Capabilities)
{
    Declare(Adapter, "NetAdapterSetReceiveFilterCapabilities", [&](FxNetAdapter& a) {
        if (Capabilities != nullptr) {
            a.hasReceiveFilter = true;
            a.receiveFilter = *Capabilities;
        }
    });
}

ULONG NetReceiveFilterGetPacketFilter(NETRECEIVEFILTER ReceiveFilter)
{
    // The cast relies on the handle being a FilterObject, which is what
    // NetAdapterApplyReceiveFilter passes to the callback.
    return ReceiveFilter != nullptr ? static_cast<FilterObject*>(ReceiveFilter)->packetFilter : 0;
}

SIZE_T NetReceiveFilterGetMulticastAddressCount(NETRECEIVEFILTER ReceiveFilter)
{
    return ReceiveFilter != nullptr ? static_cast<FilterObject*>(ReceiveFilter)->multicast.size() : 0;
}

const NET_ADAPTER_LINK_LAYER_ADDRESS* NetReceiveFilterGetMulticastAddressList(NETRECEIVEFILTER ReceiveFilter)
{
    if (ReceiveFilter == nullptr) {
        return nullptr;
    }
    auto* filter = static_cast<FilterObject*>(ReceiveFilter);
    // data() of an empty vector may be a non-null pointer, so the empty case is spelled out: a
    // count of 0 goes with a null list.
    return filter->multicast.empty() ? nullptr : filter->multicast.data();
}

VOID NetAdapterWakeSetMagicPacketCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_WAKE_MAGIC_PACKET_CAPABILITIES* Capabilities)
{
    Declare(Adapter, "NetAdapterWakeSetMagicPacketCapabilities", [&](FxNetAdapter& a) {
        // Null counts as a declaration here and switches the capability off, unlike the setters
        // that ignore it.
        a.magicPacket = Capabilities != nullptr && Capabilities->MagicPacket;
    });
}

NTSTATUS NetAdapterStart(NETADAPTER Adapter)
{
    RequirePassive("NetAdapterStart");
    auto* adapter = Lookup<FxNetAdapter>(Adapter, "NetAdapterStart");
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    // The injected failure is keyed by port id and comes before any state changes, so an adapter
    // that failed this way is still unstarted and a later start can succeed.
    if (kshim::FaultCheck("net.adapterstart", std::to_string(adapter->portId).c_str(), &status)) {
        return status;
    }
    std::lock_guard<std::mutex> guard(adapter->declared);
    // Test and set happen under one lock, so of two concurrent starts one succeeds and the other
    // gets the error.
    if (adapter->started) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    adapter->started = true;
    return STATUS_SUCCESS;
}

// ================================================================================================
// the harness's view
// ================================================================================================
namespace kshim::host {

std::vector<NETADAPTER> NetAdaptersOf(WDFDEVICE device)
{
    std::vector<NETADAPTER> out;
    for (FxObject* child : ChildrenOf(Raw(device), Kind::NetAdapter)) {
        out.push_back(Handle<NETADAPTER>(child));
    }
    return out;
}

// Takes a snapshot under the declared lock. The caller's record is written only on success; on a
// false return it keeps its old contents.
bool DescribeNetAdapter(NETADAPTER handle, NetAdapterRecord* record)
{
    auto* a = Lookup<FxNetAdapter>(handle, "DescribeNetAdapter");
    if (a == nullptr || record == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(a->declared);
    NetAdapterRecord r;
    r.portId = a->portId;
    r.type = a->type;
    r.hasDatapath = a->hasDatapath;
    r.datapath = a->datapath;
    for (const WIFI_ADAPTER_TX_DEMUX& d : a->txDemux) {
        r.txDemux.push_back({static_cast<uint32_t>(d.Type), d.Range});
    }
    r.wifiInitialized = a->wifiInitialized;
    r.hasDataPathCapabilities = a->hasDataPathCapabilities;
    r.tx = a->tx;
    r.txHasDma = a->txHasDma;
    r.txDma = a->txDma;
    r.rx = a->rx;
    r.hasLinkState = a->hasLinkState;
    r.linkState = a->linkState;
    r.hasLinkLayerCapabilities = a->hasLinkLayerCapabilities;
    r.linkLayer = a->linkLayer;
    r.mtu = a->mtu;
    // Length bounds the copy, which holds because the two address setters refuse a length above
    // the array's size. A Length of 0 gives an empty vector.
    r.permanentAddress.assign(a->permanentAddress.Address, a->permanentAddress.Address + a->permanentAddress.Length);
    r.currentAddress.assign(a->currentAddress.Address, a->currentAddress.Address + a->currentAddress.Length);
    r.hasReceiveFilter = a->hasReceiveFilter;
    r.receiveFilter = a->receiveFilter;
    r.magicPacket = a->magicPacket;
    r.started = a->started;
    *record = std::move(r);
    return true;
}

bool NetAdapterApplyReceiveFilter(NETADAPTER handle, uint32_t packetFilter,
                                  const std::vector<std::vector<uint8_t>>& multicast)
{
    NetAdapterRecord record;
    // Working from a snapshot means the declared lock is free again before the driver is called,
    // so its filter callback may use the NetAdapterSet functions without deadlock.
    if (!DescribeNetAdapter(handle, &record) || !record.hasReceiveFilter ||
        record.receiveFilter.EvtSetReceiveFilter == nullptr) {
        return false;
    }
    kshim::wdf::FilterObject filter;
    filter.packetFilter = packetFilter;
    for (const std::vector<uint8_t>& address : multicast) {
        NET_ADAPTER_LINK_LAYER_ADDRESS entry{};
        // A longer address is cut to the maximum, which keeps the copy below inside the array. The
        // entry starts zeroed, so the bytes after a short address are 0.
        entry.Length = static_cast<USHORT>(std::min<size_t>(address.size(), NET_ADAPTER_LINK_LAYER_ADDRESS_MAXIMUM_LENGTH));
        std::memcpy(entry.Address, address.data(), entry.Length);
        filter.multicast.push_back(entry);
    }
    record.receiveFilter.EvtSetReceiveFilter(handle, &filter);
    return true;
}

bool NetAdapterReturnRxBuffer(NETADAPTER handle, void* returnContext)
{
    // Only the callback is read (the OS returns every buffer it was given: no copy of the record).
    PFN_NET_ADAPTER_RETURN_RX_BUFFER returnRxBuffer = nullptr;
    // The lock covers just the read of the pointer and is released before the driver runs.
    if (auto* a = Lookup<FxNetAdapter>(handle, "NetAdapterReturnRxBuffer")) {
        std::lock_guard<std::mutex> guard(a->declared);
        returnRxBuffer = a->rx.EvtAdapterReturnRxBuffer;
    }
    // Checked before the buffer is struck off, so without a callback the held-buffer record stays
    // unchanged.
    if (returnRxBuffer == nullptr) {
        return false;
    }
    // A buffer the OS never held breaks the ring rules (the violation aborts unless the test expects
    // it); the driver still gets the call, as it would from a faulty OS.
    (void)NetQueueBufferReturned(returnContext);
    // By now the buffer is off the held list. The driver may post it again from inside this
    // callback, and with the old entry still there TakePosted would take that for a buffer handed
    // over twice.
    returnRxBuffer(handle, static_cast<NET_FRAGMENT_RETURN_CONTEXT_HANDLE>(returnContext));
    return true;
}

}  // namespace kshim::host
