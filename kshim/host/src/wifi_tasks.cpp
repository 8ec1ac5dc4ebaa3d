// The OS's Wi-Fi service: the connection tasks' and the Wi-Fi Direct requests' messages, written through
// the WDI TLV library from the settings the OS passes (see wifi_service.h).
#include <cstring>

#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"
#include "kshim/wditlv_p2p.h"

// The connection tasks' messages come from the WDI TLV library's connect schema.
#include "kshim/wditlv.h"
namespace kshim::host {

namespace {

// Turns connection, access point, SAE and Wi-Fi Direct settings into WDI request structures, has
// the TLV library serialise them, and hands the bytes to StartTask or Send for a port. The View
// helpers only lend vectors to those structures, so the vectors must outlive the generate call;
// Generated then copies the library's buffer out and frees it. When generation fails, its status
// is returned and nothing is submitted. Connect and Roam share one body that also updates service
// state before the message is built, while Disconnect clears the reconnect flag. A few small
// requests skip the generator and pass a hand-built TLV or no payload.
WDI_BYTE_ARRAY View(const std::vector<uint8_t>& bytes)
{
    WDI_BYTE_ARRAY array{};
    array.ElementCount = static_cast<ULONG>(bytes.size());
    // The structure's pointer is not const, so constness is cast away here, but the bytes still
    // belong to the caller's vector. Resizing or destroying that vector leaves the pointer
    // dangling. An empty vector gives a null pointer with a zero count.
    array.pElements = bytes.empty() ? nullptr : const_cast<PUCHAR>(bytes.data());
    return array;
}

// The list borrows the vector's storage, so the vector must be a named local that is not resized
// until the message has been generated.
WDI_U32_LIST View(std::vector<ULONG>& values)
{
    WDI_U32_LIST list{};
    list.ElementCount = static_cast<ULONG>(values.size());
    list.pElements = values.empty() ? nullptr : values.data();
    return list;
}

WDI_MAC_ADDRESS_LIST View(std::vector<WDI_MAC_ADDRESS>& addresses)
{
    WDI_MAC_ADDRESS_LIST list{};
    list.ElementCount = static_cast<ULONG>(addresses.size());
    list.pElements = addresses.empty() ? nullptr : addresses.data();
    return list;
}

// Converts to the library's address structure. The result has to be kept in a local by the caller,
// because View would otherwise point into a destroyed temporary.
std::vector<WDI_MAC_ADDRESS> Addresses(const std::vector<MacAddress>& list)
{
    std::vector<WDI_MAC_ADDRESS> out(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        std::memcpy(out[i].Address, list[i].data(), 6);
    }
    return out;
}

// The TLVs a generate routine wrote, copied out of the library's buffer.
template <typename Generate>
NTSTATUS Generated(Generate generate, std::vector<uint8_t>* out)
{
    ULONG length = 0;
    PUCHAR buffer = nullptr;
    // The routine reports both the buffer and its length through the two pointers. On failure *out
    // keeps its old content.
    const NTSTATUS status = generate(&length, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The copy has to come before the free; afterwards the bytes belong to the vector and no
    // caller has to know about the library's buffer.
    out->assign(buffer, buffer + length);
    WdiTlvFreeGenerated(buffer);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WifiService::ConnectOrRoam(const ConnectParameters& p, bool roam)
{
    Poll();
    // The settings are kept in the service before the message is built, and they stay set even if
    // generation fails further down.
    security_ = p;
    // The counterpart of the clear in Disconnect: after a connect or roam request, reconnecting is
    // allowed again.
    autoConnect_ = true;
    earlyEapol_.clear();  // frames kept before this task belong to no association of it
    (void)OpenReceivePath(p.portId);  // open before the driver can associate
    if (!p.passphrase.empty()) {
        (void)PassphrasePmk();  // ready before the access point's first message comes
    }
    // Held by value for the rest of the method: the entries built below point into these
    // candidates' frames and device contexts, so this vector must live until Generated returns.
    const std::vector<BssListEntry> candidates = Candidates(p);
    WDI_CONNECT_PARAMETERS r{};
    r.Settings.RoamRequest = roam ? 1 : 0;
    r.Settings.HiddenNetwork = p.hiddenNetwork ? 1 : 0;
    r.Settings.ExcludeUnencrypted = p.excludeUnencrypted ? 1 : 0;
    r.Settings.MfpEnabled = p.mfpEnabled ? 1 : 0;
    r.Settings.HostFipsMode = p.hostFips ? 1 : 0;
    r.Settings.RoamTrigger = p.roamTrigger;
    WDI_BYTE_ARRAY ssid = View(p.ssid);
    // There is exactly one SSID in the list. Two levels are borrowed here: the list points to the
    // local descriptor, and the descriptor points into p.ssid.
    r.SsidList.ElementCount = 1;
    r.SsidList.pElements = &ssid;
    // The algorithms and ciphers are copied element by element into ULONG vectors, since that is
    // the element type the WDI lists point to.
    std::vector<ULONG> auth(p.authAlgorithms.begin(), p.authAlgorithms.end());
    std::vector<ULONG> unicast(p.unicastCiphers.begin(), p.unicastCiphers.end());
    std::vector<ULONG> multicast(p.multicastCiphers.begin(), p.multicastCiphers.end());
    r.AuthAlgorithms = View(auth);
    r.UnicastCiphers = View(unicast);
    r.MulticastCiphers = View(multicast);
    // Optional fields go in pairs: the Presence bit and the field it announces are set together,
    // so an empty setting leaves both untouched.
    if (!p.extraIes.empty()) {
        r.Presence |= WDI_CONNECT_PRESENT_EXTRA_IES;
        r.ExtraAssociationRequestIes = View(p.extraIes);
    }
    // The hotspot element travels only with an access network type; without the type it is not put
    // into the request at all.
    if (p.accessNetworkType.has_value()) {
        r.Presence |= WDI_CONNECT_PRESENT_HESSID_INFO;
        r.HessidInfo.AccessNetworkType = *p.accessNetworkType;
        r.HessidInfo.HotspotIndicationElement = View(p.hotspotIndication);
    }
    // Named locals rather than temporaries, because the request keeps pointers into them until the
    // generate call further down.
    std::vector<WDI_MAC_ADDRESS> allowed = Addresses(p.allowedBssids);
    std::vector<WDI_MAC_ADDRESS> disallowed = Addresses(p.disallowedBssids);
    if (!allowed.empty()) {
        r.Presence |= WDI_CONNECT_PRESENT_ALLOWED;
        r.AllowedBssids = View(allowed);
    }
    if (!disallowed.empty()) {
        r.Presence |= WDI_CONNECT_PRESENT_DISALLOWED;
        r.DisallowedBssids = View(disallowed);
    }
    // Each candidate as the OS knows it from the BSS list: its frames, signal, channel and the
    // driver's own context.
    std::vector<WDI_CONNECT_BSS_ENTRY> entries(candidates.size());
    // The vector already has its final size, so entries do not move while they are filled. They
    // start value-initialised, which lets the Presence bits be added with |= from an empty mask.
    for (size_t i = 0; i < candidates.size(); ++i) {
        const BssListEntry& c = candidates[i];
        WDI_CONNECT_BSS_ENTRY& e = entries[i];
        std::memcpy(e.Bssid, c.bssid.data(), 6);
        if (!c.probeResponse.empty()) {
            e.Presence |= WDI_CONNECT_BSS_PRESENT_PROBE_RESPONSE;
            e.ProbeResponseFrame = View(c.probeResponse);
        }
        if (!c.beacon.empty()) {
            e.Presence |= WDI_CONNECT_BSS_PRESENT_BEACON;
            e.BeaconFrame = View(c.beacon);
        }
        if (!c.deviceContext.empty()) {
            e.Presence |= WDI_CONNECT_BSS_PRESENT_DEVICE_CONTEXT;
            e.DeviceContext = View(c.deviceContext);
        }
        // Signal and channel are announced for each candidate, unlike the frames and the device
        // context, which are announced only when they hold bytes.
        e.Presence |= WDI_CONNECT_BSS_PRESENT_SIGNAL | WDI_CONNECT_BSS_PRESENT_CHANNEL;
        e.Rssi = c.rssi;
        e.LinkQuality = c.linkQuality;
        e.ChannelNumber = c.channel;
        e.BandId = c.bandId;
    }
    // Having no candidates is not an error here: the list becomes a zero count with a null pointer
    // and the message is still generated.
    r.BssEntries.ElementCount = static_cast<ULONG>(entries.size());
    r.BssEntries.pElements = entries.empty() ? nullptr : entries.data();
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateTaskConnect(&r, 0, nullptr, length, buffer); }, &tlvs);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Connect and roam differ in two places that must agree: the RoamRequest setting above and the
    // task id chosen here.
    return StartTask(roam ? kWdiTaskRoam : kWdiTaskConnect, p.portId, tlvs);
}

NTSTATUS WifiService::Connect(const ConnectParameters& parameters) { return ConnectOrRoam(parameters, false); }

NTSTATUS WifiService::Roam(const ConnectParameters& parameters) { return ConnectOrRoam(parameters, true); }

NTSTATUS WifiService::Disconnect(std::optional<MacAddress> peer, uint16_t reason, uint16_t portId)
{
    Poll();
    autoConnect_ = false;  // the user's disconnect: a device reset does not connect again
    WDI_DISCONNECT_PARAMETERS d{};
    // Without a named peer, the disconnect goes to the access point recorded in connection_, read
    // after Poll has run.
    const MacAddress who = peer.value_or(connection_.bssid);
    std::memcpy(d.MacAddress, who.data(), 6);
    d.Reason = reason;
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateTaskDisconnect(&d, 0, nullptr, length, buffer); },
        &tlvs);
    return NT_SUCCESS(status) ? StartTask(kWdiTaskDisconnect, portId, tlvs) : status;
}

// The caller owns the structure and whatever it points to. Both have been serialised by the time
// StartTask is called, so the task works from the copied TLVs.
NTSTATUS WifiService::StartAp(const WDI_START_AP_PARAMETERS& parameters, uint16_t portId)
{
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateTaskStartAp(&parameters, 0, nullptr, length, buffer); },
        &tlvs);
    return NT_SUCCESS(status) ? StartTask(kWdiTaskStartAp, portId, tlvs) : status;
}

// The task id and the port say everything, so the payload is empty and no generate call is needed.
NTSTATUS WifiService::StopAp(uint16_t portId) { return StartTask(kWdiTaskStopAp, portId, {}); }

NTSTATUS WifiService::Reset(bool setDefaultMib, std::optional<MacAddress> configuredMac, uint16_t portId)
{
    WDI_DOT11_RESET_PARAMETERS r{};
    r.SetDefaultMib = setDefaultMib ? 1 : 0;
    // Without an address the Presence bit stays clear and the address field stays zero.
    if (configuredMac) {
        r.Presence |= WDI_RESET_PRESENT_CONFIGURED_MAC;
        std::memcpy(r.ConfiguredMacAddress, configuredMac->data(), 6);
    }
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateTaskDot11Reset(&r, 0, nullptr, length, buffer); },
        &tlvs);
    return NT_SUCCESS(status) ? StartTask(kWdiTaskDot11Reset, portId, tlvs) : status;
}

NTSTATUS WifiService::SetRadio(bool on, uint16_t portId)
{
    // The payload is a single byte, wrapped directly. The cast is needed because braces do not
    // allow narrowing the int result of the conditional to a byte.
    return StartTask(kWdiTaskSetRadioState, portId, WdiTlv(WDI_TLV_RADIO_STATE_PARAMETERS, {static_cast<uint8_t>(on ? 1 : 0)}));
}

NTSTATUS WifiService::SetOperationMode(uint32_t wdiMode, uint16_t portId)
{
    // The mode is written as four little-endian bytes whatever the host's byte order: 0x00000102
    // becomes 02 01 00 00.
    std::vector<uint8_t> value(4);
    for (int i = 0; i < 4; ++i) {
        value[i] = static_cast<uint8_t>(wdiMode >> (8 * i));
    }
    return StartTask(kWdiTaskChangeOperationMode, portId, WdiTlv(WDI_TLV_CURRENT_OPERATION_MODE, value));
}

}  // namespace kshim::host


namespace kshim::host {

// One signature serves commit and confirm. requestType decides which arguments are used, and those
// of the other kind are ignored.
NTSTATUS WifiService::SetSaeParameters(const MacAddress& peer, uint32_t requestType, const std::vector<uint8_t>& scalar,
                                       const std::vector<uint8_t>& element, const std::vector<uint8_t>& token,
                                       uint16_t sendConfirm, const std::vector<uint8_t>& confirm,
                                       std::optional<uint32_t> status, uint16_t portId)
{
    WDI_SAE_PARAMETERS p{};
    std::memcpy(p.Bssid, peer.data(), 6);
    p.RequestType = requestType;
    // Both commit types fill the same fields; the receiver can tell them apart only by
    // RequestType, set above.
    if (requestType == kSaeRequestCommit || requestType == kSaeRequestCommitH2e) {
        p.Presence |= WDI_SAE_PRESENT_COMMIT;
        // Group 19 is the NIST P-256 curve, the same one the SAE session code computes on, so the
        // scalar and element must come from that group.
        p.Commit.FiniteCyclicGroup = 19;
        p.Commit.Scalar = View(scalar);
        p.Commit.Element = View(element);
        // An empty token means that none is to be sent, so its own Presence bit inside the commit
        // stays clear.
        if (!token.empty()) {
            p.Commit.Presence |= WDI_SAE_COMMIT_PRESENT_TOKEN;
            p.Commit.AntiCloggingToken = View(token);
        }
    } else if (requestType == kSaeRequestConfirm) {
        p.Presence |= WDI_SAE_PRESENT_CONFIRM;
        p.Confirm.SendConfirm = sendConfirm;
        p.Confirm.Confirm = View(confirm);
    }
    // The status does not depend on the request type. A request that is neither commit nor confirm
    // can therefore carry a status alone.
    if (status) {
        p.Presence |= WDI_SAE_PRESENT_STATUS;
        p.Status = *status;
    }
    std::vector<uint8_t> tlvs;
    const NTSTATUS generated = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateSetSaeParams(&p, 0, nullptr, length, buffer); }, &tlvs);
    // This goes through Send rather than StartTask, as do the listen state, advertisement and WPS
    // requests below.
    return NT_SUCCESS(generated) ? Send(kWdiSetSaeAuthParams, portId, tlvs) : generated;
}

// ---- Wi-Fi Direct: discover, listen state, advertisement, WPS enabled, public action frames ----
NTSTATUS WifiService::P2pDiscover(const WDI_P2P_DISCOVER_PARAMETERS& parameters, uint16_t portId)
{
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) {
            return WdiTlvGenerateTaskP2pDiscover(&parameters, 0, nullptr, length, buffer);
        },
        &tlvs);
    return NT_SUCCESS(status) ? StartTask(kWdiTaskP2pDiscover, portId, tlvs) : status;
}

NTSTATUS WifiService::P2pSetListenState(uint32_t listenState, uint16_t portId)
{
    WDI_P2P_LISTEN_STATE_PARAMETERS p{listenState};
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateSetP2pListenState(&p, 0, nullptr, length, buffer); },
        &tlvs);
    return NT_SUCCESS(status) ? Send(kWdiSetP2pListenState, portId, tlvs) : status;
}

NTSTATUS WifiService::P2pSetAdvertisement(const WDI_P2P_ADVERTISEMENT_PARAMETERS& parameters, uint16_t portId)
{
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) {
            return WdiTlvGenerateSetAdvertisementInformation(&parameters, 0, nullptr, length, buffer);
        },
        &tlvs);
    return NT_SUCCESS(status) ? Send(kWdiSetAdvertisementInformation, portId, tlvs) : status;
}

NTSTATUS WifiService::P2pSetWpsEnabled(bool enabled, uint16_t portId)
{
    // The conditional yields an int, and brace initialisation refuses to narrow it, hence the cast
    // to UCHAR.
    WDI_P2P_WPS_ENABLED_PARAMETERS p{static_cast<UCHAR>(enabled ? 1 : 0)};
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) { return WdiTlvGenerateSetP2pWpsEnabled(&p, 0, nullptr, length, buffer); },
        &tlvs);
    return NT_SUCCESS(status) ? Send(kWdiSetP2pWpsEnabled, portId, tlvs) : status;
}

NTSTATUS WifiService::P2pSendActionFrame(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS& parameters, bool response,
                                         uint16_t portId)
{
    std::vector<uint8_t> tlvs;
    const NTSTATUS status = Generated(
        [&](PULONG length, PUCHAR* buffer) {
            // The response flag is used twice, here for the message and below for the task id. The
            // two must match, or a message generated for one kind would go out under the id of the
            // other.
            return WdiTlvGenerateTaskP2pSendActionFrame(&parameters, response ? TRUE : FALSE, 0, nullptr, length,
                                                        buffer);
        },
        &tlvs);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return StartTask(response ? kWdiTaskP2pSendResponseActionFrame : kWdiTaskP2pSendRequestActionFrame, portId, tlvs);
}

}  // namespace kshim::host
