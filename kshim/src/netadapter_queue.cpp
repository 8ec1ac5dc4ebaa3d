// The data path of the network adapter class extension: transmit and receive packet queues, their
// rings and extensions, notifications, and the OS side the harness drives.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <string>

#include <sys/mman.h>

#include "dma_space.h"
#include "internal.h"
#include "kshim/host/dma.h"
#include "kshim/host/net_queue.h"
#include "kshim/netadapter_queue.h"
#include "wdf_internal.h"

// What the OS hands to a queue-creation callback.
struct NETTXQUEUE_INIT {
    // Becomes the parent of the created queue.
    kshim::wdf::FxNetAdapter* adapter = nullptr;
    ULONG queueId = 0;
    UCHAR peer[6] = {};
    UCHAR priority = 0;
    // Ring sizes chosen by the opener; the driver's creation call has no say in them.
    kshim::host::NetQueueShape shape;
    // Filled in when NetTxQueueCreate succeeds. A non-null value blocks a second queue from the
    // same init object, and NetTxQueueOpen reads it after the callback to find the queue.
    NETPACKETQUEUE created = nullptr;
};
struct NETRXQUEUE_INIT {
    kshim::wdf::FxNetAdapter* adapter = nullptr;
    ULONG queueId = 0;
    kshim::host::NetQueueShape shape;
    // Same role as in the transmit init: one queue per init object, picked up by NetRxQueueOpen.
    NETPACKETQUEUE created = nullptr;
};

namespace kshim::wdf {
namespace {

// Receive buffers the driver has handed to the OS and the OS has not returned yet (by return context).
std::mutex g_heldMutex;
// Guarded by g_heldMutex, which callers take themselves. TakePosted adds entries;
// NetQueueBufferReturned and the queue's destructor remove them. The map is built on first use, so
// it does not depend on the order in which statics are initialised.
std::map<void*, const void*>& Held()
{
    static std::map<void*, const void*> held;  // return context -> the queue that posted it
    return held;
}

// The OS's transmit buffers: one block mapped as a common buffer's memory is (on huge pages where the
// host gives them, as the OS's own nonpaged memory is, and followed by a page that faults), so that
// thousands of fragment buffers taken in turn do not cost a page-table walk per frame.
struct TxBlock {
    // Start of the usable bytes. The mapping may begin elsewhere, so munmap gets mapping and
    // mappingLength instead.
    uint8_t* base = nullptr;
    void* mapping = nullptr;
    size_t length = 0;
    size_t mappingLength = 0;

    TxBlock() = default;
    // Two copies would unmap the same range twice, so the block cannot be copied.
    TxBlock(const TxBlock&) = delete;
    TxBlock& operator=(const TxBlock&) = delete;
    ~TxBlock() { Release(); }

    void Release()
    {
        if (mapping != nullptr) {
            munmap(mapping, mappingLength);
        }
        base = nullptr;
        mapping = nullptr;
        length = 0;
        mappingLength = 0;
    }
    // Zeroed bytes of length n; false where the host has no memory for them.
    bool assign(size_t n)
    {
        using kshim::dma::kPage;
        // The old block goes first, so a failed call leaves no earlier buffer behind, and any
        // pointer into it is dead from here on.
        Release();
        if (n == 0) {
            return true;
        }
        // The size is rounded up to whole pages; the mask works because kPage is a power of two.
        // With a kPage of 4096, 5000 bytes become (5000 + 4095) & ~4095 = 8192, while length below
        // still records 5000.
        if (!kshim::dma::MapCommon((n + kPage - 1) & ~(kPage - 1), kPage, &mapping, &mappingLength, &base)) {
            return false;
        }
        length = n;
        return true;
    }
    uint8_t* data() const { return base; }
    size_t size() const { return length; }
};

struct FxNetQueue;
// Every live queue, so that the OS can stop its data path before a device powers down for good.
std::mutex g_liveMutex;
// Callers hold g_liveMutex. The constructor adds a queue and the destructor removes it, so a queue
// that is deleted because its registration failed also leaves the set.
std::set<FxNetQueue*>& Live()
{
    static std::set<FxNetQueue*> live;
    return live;
}

struct FxNetQueue : FxObject {
    static constexpr Kind kKind = Kind::NetPacketQueue;
    FxNetQueue() : FxObject(Kind::NetPacketQueue)
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        Live().insert(this);
    }
    ~FxNetQueue() override
    {
        // The bus range is withdrawn while its memory is still mapped: data is a member and unmaps
        // after this body has ended. Zero means that nothing was registered, as for receive queues
        // or an open that failed early.
        if (dataBus != 0) {
            kshim::host::DmaUnregister(dataBus);
        }
        {
            // The inner block frees g_liveMutex before g_heldMutex is taken. The two are not held
            // together, so no lock order between them has to be kept.
            std::lock_guard<std::mutex> lock(g_liveMutex);
            Live().erase(this);
        }
        // Buffers still held by the OS when the queue goes are forgotten with it.
        std::lock_guard<std::mutex> lock(g_heldMutex);
        for (auto it = Held().begin(); it != Held().end();) {
            // erase returns the following iterator, so the walk goes on safely after a removal;
            // advancing the erased one would be undefined.
            it = it->second == this ? Held().erase(it) : std::next(it);
        }
    }

    bool tx = false;
    NET_PACKET_QUEUE_CONFIG config{};
    ULONG queueId = 0;
    UCHAR peer[6] = {};
    UCHAR priority = 0;
    // Shape sizes these arrays once. The driver keeps raw pointers to them through the rings and
    // extensions, so they must not be resized while the queue lives.
    std::vector<NET_PACKET> packets;
    std::vector<NET_FRAGMENT> fragments;
    NET_RING packetRing{};
    NET_RING fragmentRing{};
    // Holds pointers to the two ring members above, so a queue object must stay at its address.
    NET_RING_COLLECTION rings{};
    std::vector<NET_FRAGMENT_VIRTUAL_ADDRESS> va;
    std::vector<NET_FRAGMENT_LOGICAL_ADDRESS> la;
    std::vector<NET_FRAGMENT_RETURN_CONTEXT> returnContext;
    std::vector<NET_PACKET_WIFI_EXEMPTION_ACTION> exemption;
    // Transmit: one buffer of kTxFragmentBuffer bytes per fragment element, reachable by the device.
    TxBlock data;
    uint64_t dataBus = 0;
    // Kept apart from the fragment buffers so that NetTxQueueTakeReturned can tell which frame
    // came back. Indexed like the packet ring, and emptied by a move when the packet returns.
    std::vector<std::vector<uint8_t>> posted;  // the frame of each packet element
    // Trails the ring's BeginIndex, which the driver moves. The gap between the two is what the
    // driver has finished with and the OS has not yet collected.
    uint32_t osBegin = 0;                      // first element the OS has not taken back
    uint32_t osFragmentBegin = 0;
    // Set while the driver may notify. One notification uses it up, and it has to be enabled again
    // for the next.
    std::atomic<bool> armed{false};
    std::atomic<size_t> notifications{0};
};

FxNetQueue* QueueOf(NETPACKETQUEUE handle, const char* call) { return Lookup<FxNetQueue>(handle, call); }

// The driver may hand back only elements it owns: a new BeginIndex lies between the OS's cursor and
// EndIndex (an index that moved backwards, or past EndIndex, breaks the ring's ownership rule).
bool BeginMovedForward(const NET_RING& ring, uint32_t osBegin, uint32_t begin, const char* what)
{
    // Distances are taken modulo the ring size, so a wrap needs no special case. With mask 7,
    // cursor 6 and EndIndex 2, the driver owns (2 - 6) & 7 = 4 elements. A begin of 1 has moved 3
    // and passes; 3 has moved 5 and 5 has moved 7, so both are refused.
    const uint32_t moved = (begin - osBegin) & ring.ElementIndexMask;
    const uint32_t owned = (ring.EndIndex - osBegin) & ring.ElementIndexMask;
    if (moved > owned) {
        KshimViolation("a ring index moved backwards or past EndIndex", what);
        return false;
    }
    return true;
}

// Sizes the rings and their parallel arrays. The fragment extensions share the fragment ring's
// index, while the exemption and the saved frame share the packet ring's. This is done before the
// driver gets the handle, so the pointers it fetches in its creation callback stay good.
void Shape(FxNetQueue* q, const kshim::host::NetQueueShape& shape)
{
    q->packets.assign(shape.packets, NET_PACKET{});
    q->fragments.assign(shape.fragments, NET_FRAGMENT{});
    q->packetRing.ElementStride = sizeof(NET_PACKET);
    q->packetRing.NumberOfElements = shape.packets;
    // Indexes wrap by this mask, so the element count has to be a power of two: 8 elements give
    // mask 7, and index 7 + 1 becomes 0.
    q->packetRing.ElementIndexMask = shape.packets - 1;
    q->packetRing.Buffer = q->packets.data();
    q->fragmentRing.ElementStride = sizeof(NET_FRAGMENT);
    q->fragmentRing.NumberOfElements = shape.fragments;
    q->fragmentRing.ElementIndexMask = shape.fragments - 1;
    q->fragmentRing.Buffer = q->fragments.data();
    q->rings.Rings[NetRingTypePacket] = &q->packetRing;
    q->rings.Rings[NetRingTypeFragment] = &q->fragmentRing;
    q->va.assign(shape.fragments, NET_FRAGMENT_VIRTUAL_ADDRESS{});
    q->la.assign(shape.fragments, NET_FRAGMENT_LOGICAL_ADDRESS{});
    q->returnContext.assign(shape.fragments, NET_FRAGMENT_RETURN_CONTEXT{});
    q->exemption.assign(shape.packets, NET_PACKET_WIFI_EXEMPTION_ACTION{});
    q->posted.assign(shape.packets, {});
}

// Common part of both creation calls. The order matters: arguments and injected faults are dealt
// with before anything is allocated, the rings are shaped before the queue is registered, and *out
// is written only on success.
NTSTATUS Create(FxNetAdapter* adapter, bool tx, PWDF_OBJECT_ATTRIBUTES attributes,
                const NET_PACKET_QUEUE_CONFIG* config, const kshim::host::NetQueueShape& shape, ULONG queueId,
                NETPACKETQUEUE* out, const char* call)
{
    RequirePassive(call);
    // These three callbacks are later called without a null check, so they are required here.
    // EvtStart and EvtStop are optional and tested where they are called.
    if (adapter == nullptr || config == nullptr || out == nullptr || config->EvtAdvance == nullptr ||
        config->EvtSetNotificationEnabled == nullptr || config->EvtCancel == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (attributes != nullptr && !AttributesValid(attributes)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    NTSTATUS status;
    if (kshim::FaultCheck(tx ? "net.txqueuecreate" : "net.rxqueuecreate", nullptr, &status)) {
        return status;
    }
    auto* q = new FxNetQueue();
    q->tx = tx;
    q->config = *config;
    q->queueId = queueId;
    Shape(q, shape);
    WDF_OBJECT_ATTRIBUTES copy;
    // The adapter is passed to Register separately, so a parent named in the attributes is
    // cleared. That is done on a local copy because the record belongs to the driver; copy is
    // declared outside the block so that it outlives the Register call.
    if (attributes != nullptr && attributes->ParentObject != nullptr) {
        copy = *attributes;
        copy.ParentObject = nullptr;
        attributes = &copy;
    }
    status = Register(q, attributes, adapter, call);
    if (!NT_SUCCESS(status)) {
        // After a failed registration the queue is still owned here and is deleted directly. Once
        // registered, it is removed through FrameworkDelete.
        delete q;
        return status;
    }
    *out = Handle<NETPACKETQUEUE>(q);
    return STATUS_SUCCESS;
}

void GetExtension(FxNetQueue* q, const NET_EXTENSION_QUERY* query, NET_EXTENSION* extension)
{
    if (extension == nullptr) {
        return;
    }
    // Set to disabled first, so that the early returns below, an unknown name or an injected fault
    // leave an answer the driver can test.
    extension->Enabled = nullptr;
    extension->Stride = 0;
    if (q == nullptr || query == nullptr || query->Name == nullptr || query->Version != NET_EXTENSION_VERSION_1) {
        return;
    }
    std::string name = query->Name;
    NTSTATUS status;
    if (kshim::FaultCheck("net.extension", name.c_str(), &status)) {
        return;
    }
    // Name and type must both match. The two address extensions exist in both directions, the
    // return context on receive queues alone and the exemption action on transmit queues alone.
    // Enabled points at the element for index 0, and the driver steps by Stride.
    if (query->Type == NetExtensionTypeFragment && name == NET_FRAGMENT_EXTENSION_VIRTUAL_ADDRESS_NAME) {
        extension->Enabled = q->va.data();
        extension->Stride = sizeof(NET_FRAGMENT_VIRTUAL_ADDRESS);
    } else if (query->Type == NetExtensionTypeFragment && name == NET_FRAGMENT_EXTENSION_LOGICAL_ADDRESS_NAME) {
        extension->Enabled = q->la.data();
        extension->Stride = sizeof(NET_FRAGMENT_LOGICAL_ADDRESS);
    } else if (!q->tx && query->Type == NetExtensionTypeFragment &&
               name == NET_FRAGMENT_EXTENSION_RETURN_CONTEXT_NAME) {
        extension->Enabled = q->returnContext.data();
        extension->Stride = sizeof(NET_FRAGMENT_RETURN_CONTEXT);
    } else if (q->tx && query->Type == NetExtensionTypePacket &&
               name == NET_PACKET_EXTENSION_WIFI_EXEMPTION_ACTION_NAME) {
        extension->Enabled = q->exemption.data();
        extension->Stride = sizeof(NET_PACKET_WIFI_EXEMPTION_ACTION);
    }
}

void Notify(NETPACKETQUEUE handle, const char* call)
{
    FxNetQueue* q = QueueOf(handle, call);
    if (q == nullptr) {
        return;
    }
    // The exchange tests and clears in one step, so two notifications racing on one enable cannot
    // both pass. The one that finds it clear is reported and not counted.
    if (!q->armed.exchange(false)) {
        KshimViolation("a queue notification while the OS has not enabled it", call);
        return;
    }
    ++q->notifications;
}

template <class Fn>
void AtDispatch(Fn fn)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    fn();
    KeLowerIrql(old);
}

}  // namespace
}  // namespace kshim::wdf

using namespace kshim::wdf;

ULONG NetTxQueueInitGetQueueId(NETTXQUEUE_INIT* TxQueueInit) { return TxQueueInit != nullptr ? TxQueueInit->queueId : 0; }

NTSTATUS NetTxQueueCreate(NETTXQUEUE_INIT* TxQueueInit, PWDF_OBJECT_ATTRIBUTES Attributes,
                          const NET_PACKET_QUEUE_CONFIG* Config, NETPACKETQUEUE* TxQueue)
{
    if (TxQueueInit == nullptr || TxQueueInit->created != nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = Create(TxQueueInit->adapter, true, Attributes, Config, TxQueueInit->shape, TxQueueInit->queueId,
                             TxQueue, "NetTxQueueCreate");
    if (NT_SUCCESS(status)) {
        // Create knows nothing of peer and priority, so they are added here. The driver can read
        // them from the queue as soon as this call returns, still inside its creation callback.
        auto* q = static_cast<FxNetQueue*>(Raw(*TxQueue));
        std::memcpy(q->peer, TxQueueInit->peer, 6);
        q->priority = TxQueueInit->priority;
        TxQueueInit->created = *TxQueue;
    }
    return status;
}

NET_RING_COLLECTION const* NetTxQueueGetRingCollection(NETPACKETQUEUE TxQueue)
{
    FxNetQueue* q = QueueOf(TxQueue, "NetTxQueueGetRingCollection");
    return q != nullptr ? &q->rings : nullptr;
}

VOID NetTxQueueGetExtension(NETPACKETQUEUE TxQueue, const NET_EXTENSION_QUERY* Query, NET_EXTENSION* Extension)
{
    GetExtension(QueueOf(TxQueue, "NetTxQueueGetExtension"), Query, Extension);
}

VOID NetTxQueueNotifyMoreCompletedPacketsAvailable(NETPACKETQUEUE TxQueue)
{
    Notify(TxQueue, "NetTxQueueNotifyMoreCompletedPacketsAvailable");
}

ULONG NetRxQueueInitGetQueueId(NETRXQUEUE_INIT* RxQueueInit) { return RxQueueInit != nullptr ? RxQueueInit->queueId : 0; }

NTSTATUS NetRxQueueCreate(NETRXQUEUE_INIT* RxQueueInit, PWDF_OBJECT_ATTRIBUTES Attributes,
                          const NET_PACKET_QUEUE_CONFIG* Config, NETPACKETQUEUE* RxQueue)
{
    if (RxQueueInit == nullptr || RxQueueInit->created != nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = Create(RxQueueInit->adapter, false, Attributes, Config, RxQueueInit->shape,
                             RxQueueInit->queueId, RxQueue, "NetRxQueueCreate");
    if (NT_SUCCESS(status)) {
        RxQueueInit->created = *RxQueue;
    }
    return status;
}

NET_RING_COLLECTION const* NetRxQueueGetRingCollection(NETPACKETQUEUE RxQueue)
{
    FxNetQueue* q = QueueOf(RxQueue, "NetRxQueueGetRingCollection");
    return q != nullptr ? &q->rings : nullptr;
}

VOID NetRxQueueGetExtension(NETPACKETQUEUE RxQueue, const NET_EXTENSION_QUERY* Query, NET_EXTENSION* Extension)
{
    GetExtension(QueueOf(RxQueue, "NetRxQueueGetExtension"), Query, Extension);
}

VOID NetRxQueueNotifyMoreReceivedPacketsAvailable(NETPACKETQUEUE RxQueue)
{
    Notify(RxQueue, "NetRxQueueNotifyMoreReceivedPacketsAvailable");
}

WIFI_TXQUEUE_PEER_ADDRESS WifiTxQueueGetDemuxPeerAddress(NETPACKETQUEUE TxQueue)
{
    WIFI_TXQUEUE_PEER_ADDRESS a{};
    FxNetQueue* q = QueueOf(TxQueue, "WifiTxQueueGetDemuxPeerAddress");
    if (q != nullptr) {
        std::memcpy(a.Address, q->peer, 6);
    }
    return a;
}

UCHAR WifiTxQueueGetDemuxWmmInfo(NETPACKETQUEUE TxQueue)
{
    FxNetQueue* q = QueueOf(TxQueue, "WifiTxQueueGetDemuxWmmInfo");
    return q != nullptr ? q->priority : 0;
}

// ================================================================================================
// the OS side
// ================================================================================================
namespace kshim::host {

NTSTATUS NetTxQueueOpen(NETADAPTER adapter, uint32_t queueId, const uint8_t peer[6], uint8_t priority,
                        NETPACKETQUEUE* queue, NetQueueShape shape)
{
    auto* a = Lookup<FxNetAdapter>(adapter, "NetTxQueueOpen");
    if (a == nullptr || !a->hasDatapath || a->datapath.EvtAdapterCreateTxQueue == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The init object lives on this stack frame, so the driver may use it only until its creation
    // callback returns.
    NETTXQUEUE_INIT init;
    init.adapter = a;
    init.queueId = queueId;
    std::memcpy(init.peer, peer, 6);
    init.priority = priority;
    init.shape = shape;
    NTSTATUS status = a->datapath.EvtAdapterCreateTxQueue(adapter, &init);
    if (!NT_SUCCESS(status)) {
        // The driver may have created its queue and then failed on a later step. The queue is
        // removed here, because the caller gets an error and no handle to destroy.
        if (init.created != nullptr) {
            FrameworkDelete(Raw(init.created));
        }
        return status;
    }
    if (init.created == nullptr) {
        KshimViolation("a transmit-queue creation succeeded without a queue", "NetTxQueueOpen");
        return STATUS_UNSUCCESSFUL;
    }
    auto* q = static_cast<FxNetQueue*>(Raw(init.created));
    // One buffer per fragment element: 8 fragments take 8 * kTxFragmentBuffer bytes. The memory is
    // mapped and registered before the start callback, so a started transmit queue has buffers
    // ready to post.
    if (!q->data.assign(static_cast<size_t>(shape.fragments) * kTxFragmentBuffer)) {
        FrameworkDelete(Raw(init.created));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    q->dataBus = DmaRegister(q->data.data(), q->data.size(), 32);
    *queue = init.created;
    NetQueueStart(*queue);
    return STATUS_SUCCESS;
}

// Posts frames in order until one does not fit and returns how many went in; the caller may offer
// the rest again later. The driver is not called here: NetQueueAdvance does that.
size_t NetTxQueuePost(NETPACKETQUEUE queue, const std::vector<TxFrame>& frames)
{
    FxNetQueue* q = QueueOf(queue, "NetTxQueuePost");
    if (q == nullptr || !q->tx) {
        return 0;
    }
    size_t posted = 0;
    for (const TxFrame& f : frames) {
        // Explicit lengths decide the fragment count; otherwise the requested count is used,
        // raised to at least 1 so that the division below is defined.
        uint32_t n = f.lengths.empty() ? std::max<uint32_t>(f.fragments, 1) : static_cast<uint32_t>(f.lengths.size());
        NET_RING& pr = q->packetRing;
        NET_RING& fr = q->fragmentRing;
        // The OS may fill up to the element before the first one it has not taken back.
        uint32_t freePackets = (q->osBegin - pr.EndIndex - 1) & pr.ElementIndexMask;
        uint32_t freeFragments = (q->osFragmentBegin - fr.EndIndex - 1) & fr.ElementIndexMask;
        // Room for the whole frame is checked before anything is written, so a frame is not left
        // half posted.
        if (freePackets < 1 || freeFragments < n) {
            break;
        }
        NET_PACKET* p = NetRingGetPacketAtIndex(&pr, pr.EndIndex);
        *p = NET_PACKET{};
        p->FragmentIndex = fr.EndIndex;
        p->FragmentCount = static_cast<UINT16>(n);
        q->exemption[pr.EndIndex].ExemptionAction = f.exemption;
        size_t share = f.bytes.size() / n;
        size_t at = 0;
        for (uint32_t j = 0; j < n; ++j) {
            // Without explicit lengths the last fragment takes the remainder: 10 bytes in 3
            // fragments give 3, 3 and 4.
            size_t len = !f.lengths.empty() ? f.lengths[j] : (j + 1 == n ? f.bytes.size() - at : share);
            // The length is also held to the slot's room and to the bytes left. Lengths of 4 and 4
            // for a 6-byte frame give 4 and then 2, so the copy does not read past the frame.
            len = std::min<size_t>({len, kTxFragmentBuffer - kTxFragmentOffset, f.bytes.size() - at});
            uint32_t fi = fr.EndIndex;
            uint8_t* slot = q->data.data() + static_cast<size_t>(fi) * kTxFragmentBuffer;
            // An empty frame's data() may be null, which memcpy does not accept even for 0 bytes.
            if (len != 0) {
                std::memcpy(slot + kTxFragmentOffset, f.bytes.data() + at, len);
            }
            NET_FRAGMENT* frag = NetRingGetFragmentAtIndex(&fr, fi);
            *frag = NET_FRAGMENT{};
            frag->ValidLength = len;
            frag->Capacity = kTxFragmentBuffer - kTxFragmentOffset;
            frag->Offset = kTxFragmentOffset;
            // Both addresses name the start of the same slot, one for the CPU and one for the
            // device. The frame's bytes begin Offset further on in either view.
            q->va[fi].VirtualAddress = slot;
            q->la[fi].LogicalAddress = q->dataBus + static_cast<uint64_t>(fi) * kTxFragmentBuffer;
            at += len;
            fr.EndIndex = NetRingIncrementIndex(&fr, fr.EndIndex);
        }
        q->posted[pr.EndIndex] = f.bytes;
        // The packet's EndIndex is what publishes the frame. The fence keeps the fragments,
        // extensions and bytes written above from becoming visible after it.
        __atomic_thread_fence(__ATOMIC_RELEASE);
        pr.EndIndex = NetRingIncrementIndex(&pr, pr.EndIndex);
        ++posted;
    }
    return posted;
}

std::vector<TxReturned> NetTxQueueTakeReturned(NETPACKETQUEUE queue)
{
    std::vector<TxReturned> out;
    FxNetQueue* q = QueueOf(queue, "NetTxQueueTakeReturned");
    if (q == nullptr || !q->tx) {
        return out;
    }
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    // Pairs with the driver's update of BeginIndex: what it wrote to the packets before moving the
    // index, such as Flags, is visible to the loop below.
    uint32_t begin = __atomic_load_n(&q->packetRing.BeginIndex, __ATOMIC_ACQUIRE);
    // Both rings are checked before either cursor moves. After a violation that returns, nothing
    // is collected and the cursors stay where they were.
    if (!BeginMovedForward(q->packetRing, q->osBegin, begin, "transmit packet ring") ||
        !BeginMovedForward(q->fragmentRing, q->osFragmentBegin,
                           __atomic_load_n(&q->fragmentRing.BeginIndex, __ATOMIC_ACQUIRE), "transmit fragment ring")) {
        return out;
    }
    while (q->osBegin != begin) {
        TxReturned r;
        r.bytes = std::move(q->posted[q->osBegin]);
        r.flags = NetRingGetPacketAtIndex(&q->packetRing, q->osBegin)->Flags;
        out.push_back(std::move(r));
        q->osBegin = NetRingIncrementIndex(&q->packetRing, q->osBegin);
    }
    // Fragment room comes back only as far as the driver moved the fragment ring's BeginIndex. If
    // it moves just the packet index, a later post still finds those fragments taken.
    q->osFragmentBegin = __atomic_load_n(&q->fragmentRing.BeginIndex, __ATOMIC_ACQUIRE);
    return out;
}

void NetQueueAdvance(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueAdvance");
    if (q != nullptr) {
        AtDispatch([&] { q->config.EvtAdvance(queue); });
    }
}

void NetQueueSetNotification(NETPACKETQUEUE queue, bool enabled)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueSetNotification");
    if (q != nullptr) {
        // Enabled before the driver hears of it, disabled once its callback returned: the driver may
        // notify until its disable callback has returned, never after.
        if (enabled) {
            // Armed first, because the driver may notify from inside its enable callback; with the
            // flag still clear, that would count as a violation.
            q->armed = true;
            q->config.EvtSetNotificationEnabled(queue, TRUE);
        } else {
            q->config.EvtSetNotificationEnabled(queue, FALSE);
            q->armed = false;
        }
    }
}

void NetQueueCancel(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueCancel");
    if (q != nullptr) {
        AtDispatch([&] { q->config.EvtCancel(queue); });
    }
}

void NetQueueStart(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueStart");
    if (q != nullptr && q->config.EvtStart != nullptr) {
        q->config.EvtStart(queue);
    }
}

void NetQueueStop(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueStop");
    if (q != nullptr) {
        if (q->config.EvtStop != nullptr) {
            q->config.EvtStop(queue);
        }
        // Cleared after the stop callback, so a notification sent from within it is still accepted
        // if the queue was armed.
        q->armed = false;
    }
}

void NetQueueDestroy(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueDestroy");
    if (q != nullptr) {
        FrameworkDelete(q);
    }
}

size_t NetQueueNotifications(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueNotifications");
    return q != nullptr ? q->notifications.load() : 0;
}

bool NetQueueArmed(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueArmed");
    return q != nullptr && q->armed.load();
}

void NetQueueReposition(NETPACKETQUEUE queue, uint32_t packetIndex, uint32_t fragmentIndex)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueReposition");
    if (q == nullptr) {
        return;
    }
    NET_RING& pr = q->packetRing;
    NET_RING& fr = q->fragmentRing;
    // Setting the indexes and the OS cursor to one value makes the ring empty at that place. Use
    // it while nothing is outstanding, since elements in flight would drop out of the ring.
    // Indexes are wrapped: with 8 elements, 9 lands on 1.
    pr.BeginIndex = pr.NextIndex = pr.EndIndex = q->osBegin = packetIndex & pr.ElementIndexMask;
    fr.BeginIndex = fr.NextIndex = fr.EndIndex = q->osFragmentBegin = fragmentIndex & fr.ElementIndexMask;
}

NET_RING* NetQueuePacketRing(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueuePacketRing");
    return q != nullptr ? &q->packetRing : nullptr;
}

NET_RING* NetQueueFragmentRing(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetQueueFragmentRing");
    return q != nullptr ? &q->fragmentRing : nullptr;
}

NTSTATUS NetRxQueueOpen(NETADAPTER adapter, uint32_t queueId, NETPACKETQUEUE* queue, NetQueueShape shape)
{
    auto* a = Lookup<FxNetAdapter>(adapter, "NetRxQueueOpen");
    if (a == nullptr || !a->hasDatapath || a->datapath.EvtAdapterCreateRxQueue == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NETRXQUEUE_INIT init;
    init.adapter = a;
    init.queueId = queueId;
    init.shape = shape;
    NTSTATUS status = a->datapath.EvtAdapterCreateRxQueue(adapter, &init);
    if (!NT_SUCCESS(status)) {
        // As for transmit, a queue left behind by a failed creation callback is removed here.
        if (init.created != nullptr) {
            FrameworkDelete(Raw(init.created));
        }
        return status;
    }
    if (init.created == nullptr) {
        KshimViolation("a receive-queue creation succeeded without a queue", "NetRxQueueOpen");
        return STATUS_UNSUCCESSFUL;
    }
    *queue = init.created;
    NetQueueStart(*queue);
    return STATUS_SUCCESS;
}

namespace {

// Collects the packets between the OS cursor and the driver's BeginIndex, copies their bytes out
// and notes their buffers as held by the OS. It does not call the driver or give it new elements.
std::vector<RxReceived> TakePosted(kshim::wdf::FxNetQueue* q)
{
    std::vector<RxReceived> out;
    uint32_t begin = __atomic_load_n(&q->packetRing.BeginIndex, __ATOMIC_ACQUIRE);
    if (!BeginMovedForward(q->packetRing, q->osBegin, begin, "receive packet ring")) {
        return out;
    }
    while (q->osBegin != begin) {
        const NET_PACKET* p = NetRingGetPacketAtIndex(&q->packetRing, q->osBegin);
        RxReceived r;
        r.flags = p->Flags;
        // An ignored packet, or one without fragments, is still reported with its flags, but has
        // no bytes and no return context and puts nothing on the held list.
        if ((p->Flags & NET_PACKET_FLAG_IGNORE) == 0 && p->FragmentCount >= 1) {
            uint32_t fi = p->FragmentIndex & q->fragmentRing.ElementIndexMask;
            const NET_FRAGMENT* f = NetRingGetFragmentAtIndex(&q->fragmentRing, fi);
            const auto* va = static_cast<const uint8_t*>(q->va[fi].VirtualAddress);
            if (va != nullptr) {
                r.bytes.assign(va + f->Offset, va + f->Offset + f->ValidLength);
            }
            r.returnContext = q->returnContext[fi].Handle;
            std::lock_guard<std::mutex> lock(kshim::wdf::g_heldMutex);
            // A null context is not tracked. emplace does not replace an existing key, so a buffer
            // posted again before its return is detected and the first entry stays.
            if (r.returnContext != nullptr && !kshim::wdf::Held().emplace(r.returnContext, q).second) {
                KshimViolation("a receive buffer handed to the OS twice", "NetRxQueue advance");
            }
        }
        out.push_back(std::move(r));
        q->osBegin = NetRingIncrementIndex(&q->packetRing, q->osBegin);
    }
    q->osFragmentBegin = __atomic_load_n(&q->fragmentRing.BeginIndex, __ATOMIC_ACQUIRE);
    return out;
}

}  // namespace

// One receive pass: collect what the driver has already posted, offer it elements, call its
// advance callback, then collect what that produced. Results come back in ring order.
std::vector<RxReceived> NetRxQueueReceive(NETPACKETQUEUE queue, uint32_t limit)
{
    FxNetQueue* q = QueueOf(queue, "NetRxQueueReceive");
    if (q == nullptr || q->tx) {
        return {};
    }
    // This has to come before EndIndex is changed below, because the ownership check in TakePosted
    // measures against the EndIndex the driver was working with.
    std::vector<RxReceived> out = TakePosted(q);
    // Every element the OS holds goes to the driver (one stays empty to tell full from empty).
    NET_RING& pr = q->packetRing;
    NET_RING& fr = q->fragmentRing;
    // The mask is one less than the element count, so it is also the most that can be offered.
    // With 8 elements and a limit of 32, packets is 7; a BeginIndex of 3 gives EndIndex (3 + 7) &
    // 7 = 2, just behind the start.
    uint32_t packets = std::min(limit, pr.ElementIndexMask);
    uint32_t fragments = std::min(limit, fr.ElementIndexMask);
    pr.EndIndex = (pr.BeginIndex + packets) & pr.ElementIndexMask;
    fr.EndIndex = (fr.BeginIndex + fragments) & fr.ElementIndexMask;
    NetQueueAdvance(queue);
    std::vector<RxReceived> more = TakePosted(q);
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return out;
}

std::vector<RxReceived> NetRxQueueTakePosted(NETPACKETQUEUE queue)
{
    FxNetQueue* q = QueueOf(queue, "NetRxQueueTakePosted");
    if (q == nullptr || q->tx) {
        return {};
    }
    // For packets posted outside NetRxQueueReceive; the driver gets no new elements and no advance
    // call.
    return TakePosted(q);
}

}  // namespace kshim::host

namespace kshim::host {

bool NetQueueBufferReturned(void* returnContext)
{
    std::lock_guard<std::mutex> lock(kshim::wdf::g_heldMutex);
    // erase reports how many entries it removed, so lookup and removal are one step under the
    // lock. A context that was not on the list gives 0 and is reported.
    if (kshim::wdf::Held().erase(returnContext) == 0) {
        KshimViolation("a receive buffer returned twice, or never handed to the OS", "NetAdapterReturnRxBuffer");
        return false;
    }
    return true;
}

}  // namespace kshim::host

namespace kshim::host {

void NetQueuesStopAll()
{
    std::vector<NETPACKETQUEUE> queues;
    {
        // The handles are copied under the lock and the callbacks run without it. A queue
        // destroyed during a callback takes this mutex in its destructor and changes the set,
        // which would deadlock or break the iteration.
        std::lock_guard<std::mutex> lock(kshim::wdf::g_liveMutex);
        for (kshim::wdf::FxNetQueue* q : kshim::wdf::Live()) {
            queues.push_back(kshim::wdf::Handle<NETPACKETQUEUE>(q));
        }
    }
    for (NETPACKETQUEUE queue : queues) {
        // Stop comes first and also disarms notifications; the cancel then makes the driver give
        // up the elements it still owns.
        NetQueueStop(queue);
        NetQueueCancel(queue);
        // A cancel hands every outstanding packet back: BeginIndex reaches EndIndex.
        NET_RING* pr = NetQueuePacketRing(queue);
        // A difference means that elements are still with the driver. The acquire load makes the
        // driver's last index update visible here.
        if (pr != nullptr && __atomic_load_n(&pr->BeginIndex, __ATOMIC_ACQUIRE) != pr->EndIndex) {
            KshimViolation("a cancelled queue kept packets", "EvtPacketQueueCancel");
        }
    }
}

}  // namespace kshim::host
