// WiFiCx peers and channel-switch notification completions, recorded for the harness.
#include "kshim/wificx_peer.h"

#include <map>
#include <mutex>

#include "kshim/host/wificx_peer.h"
#include "wdf_internal.h"

namespace {

// Guards both the peer calls and the completion counts, so ResetPeerRecords clears them as one
// step.
std::mutex g_peerLock;
std::vector<kshim::host::PeerCall> g_peerCalls;
std::map<NETADAPTER, unsigned> g_switchCompletions;

NTSTATUS RecordPeer(const char* call, NETADAPTER adapter, const UCHAR* address, bool add)
{
    kshim::wdf::RequirePassive(call);
    // Only null is refused; the adapter handle is stored as given and is not looked up.
    if (adapter == nullptr || address == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    kshim::host::PeerCall record{adapter, add, {}};
    // The caller must supply as many bytes as the record's address array holds, since no length is
    // passed along.
    for (size_t i = 0; i < record.address.size(); ++i) {
        record.address[i] = address[i];
    }
    std::lock_guard<std::mutex> guard(g_peerLock);
    // Additions and removals share one list, so their order relative to each other is kept, and
    // repeated calls for one peer stay visible.
    g_peerCalls.push_back(record);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WifiAdapterAddPeer(NETADAPTER Adapter, const UCHAR* PeerAddress)
{
    return RecordPeer("WifiAdapterAddPeer", Adapter, PeerAddress, true);
}

NTSTATUS WifiAdapterRemovePeer(NETADAPTER Adapter, const UCHAR* PeerAddress)
{
    return RecordPeer("WifiAdapterRemovePeer", Adapter, PeerAddress, false);
}

VOID NetAdapterCompleteChannelSwitchNotification(NETADAPTER Adapter)
{
    // A call without an adapter is recorded too (under no adapter): a test sees the driver make it.
    std::lock_guard<std::mutex> guard(g_peerLock);
    // A missing entry starts at zero, so the first completion for an adapter gives 1.
    ++g_switchCompletions[Adapter];
}

namespace kshim::host {

std::vector<PeerCall> PeerCalls()
{
    std::lock_guard<std::mutex> guard(g_peerLock);
    return g_peerCalls;
}

unsigned ChannelSwitchCompletions(NETADAPTER adapter)
{
    std::lock_guard<std::mutex> guard(g_peerLock);
    auto it = g_switchCompletions.find(adapter);
    // Passing a null adapter returns the number of completions made without one; an adapter never
    // seen gives 0.
    return it == g_switchCompletions.end() ? 0 : it->second;
}

void ResetPeerRecords()
{
    std::lock_guard<std::mutex> guard(g_peerLock);
    g_peerCalls.clear();
    g_switchCompletions.clear();
}

}  // namespace kshim::host
