// The OS side of wake and power offload: the wake sources and power offloads the OS arms on a device
// before it sleeps (the driver reads them as lists in its arm-wake callback), what each net adapter
// declared it can wake on and offload, and the wake reasons the driver reported. Driver code never
// includes it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kshim/wificx_wake.h"

namespace kshim::host {

struct WakeSource {
    NET_WAKE_SOURCE_TYPE type = NetWakeSourceTypeMagicPacket;
    uint32_t id = 0;
    std::vector<uint8_t> pattern;  // bitmap pattern
    std::vector<uint8_t> mask;
    bool mediaConnect = false;     // media change
    bool mediaDisconnect = false;
};

struct PowerOffload {
    NET_POWER_OFFLOAD_TYPE type = NetPowerOffloadTypeArp;
    uint32_t id = 0;
    std::array<uint8_t, 4> remoteIPv4{};
    std::array<uint8_t, 4> hostIPv4{};
    std::array<uint8_t, 16> remoteIPv6{};
    std::array<uint8_t, 16> solicitedNodeIPv6{};
    std::array<std::array<uint8_t, 16>, 2> targetIPv6{};
    std::vector<uint8_t> linkLayerAddress;  // at most 32 bytes
};

struct RsnRekeyOffload {
    uint32_t id = 0;
    uint64_t replayCounter = 0;
    std::vector<uint8_t> kck;  // at most 64 bytes
    std::vector<uint8_t> kek;
};

// Replace what the OS armed on the device (before a sleep with wake).
void SetWakeSources(WDFDEVICE device, const std::vector<WakeSource>& sources);
void SetPowerOffloads(WDFDEVICE device, const std::vector<PowerOffload>& offloads);
void SetRsnRekeyOffloads(WDFDEVICE device, const std::vector<RsnRekeyOffload>& offloads);

// What a net adapter declared.
struct WakeCapabilityRecord {
    bool magicPacket = false;
    bool hasBitmap = false;
    NET_ADAPTER_WAKE_BITMAP_CAPABILITIES bitmap{};
    bool hasMediaChange = false;
    NET_ADAPTER_WAKE_MEDIA_CHANGE_CAPABILITIES mediaChange{};
    bool hasEapol = false;
    NET_ADAPTER_WAKE_EAPOL_PACKET_CAPABILITIES eapol{};
    bool hasArp = false;
    NET_ADAPTER_POWER_OFFLOAD_ARP_CAPABILITIES arp{};
    bool hasNs = false;
    NET_ADAPTER_POWER_OFFLOAD_NS_CAPABILITIES ns{};
    bool hasWifiWake = false;
    WIFI_ADAPTER_WAKE_CAPABILITIES wifiWake{};
    bool hasRsnRekey = false;
    WIFI_ADAPTER_POWER_OFFLOAD_RSN_REKEY_CAPABILITIES rsnRekey{};
};
bool DescribeWakeCapabilities(NETADAPTER adapter, WakeCapabilityRecord* record);

// One wake reason the driver reported on a net adapter.
struct WakeReport {
    enum class Kind : uint8_t { Packet, MediaChange, Wifi } kind = Kind::Packet;
    uint32_t patternId = 0;
    uint64_t originalPacketSize = 0;
    std::vector<uint8_t> packet;  // the memory's bytes as reported
    NET_IF_MEDIA_CONNECT_STATE mediaState = MediaConnectStateUnknown;
    WIFI_ADAPTER_WAKE_REASON_TYPE wifiReason = WifiAdapterWakeReasonTypeNloDiscovery;
};
std::vector<WakeReport> WakeReportsOf(NETADAPTER adapter);

}  // namespace kshim::host
