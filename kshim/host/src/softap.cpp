// The OS's side of a soft access point (see softap.h).
#include "kshim/host/softap.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kshim/host/control.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/os.h"
#include "kshim/host/supplicant.h"
#include "kshim/wditlv.h"
#include "wifi_reading.h"

namespace kshim::host {

namespace {

using namespace reading;

constexpr uint16_t kIndicationApAssociationRequestReceived = 0x0037;
// Length of a data frame header without QoS control: frame control 2, duration 2, three addresses
// 18 and sequence control 2 bytes.
constexpr size_t kDataHeader = 24;
// Capability and listen interval, 2 bytes each, stand before the elements of an association
// request. A reassociation request adds the 6-byte address of the current access point, which
// gives the 10 below.
constexpr size_t kSoftApAssocRequestFixed = 4;
constexpr size_t kSoftApReassocRequestFixed = 10;
constexpr uint8_t kSoftApEidRsn = 48;
// LLC/SNAP header with EtherType 0x888E. SendEapol puts it in front of a handshake message, and
// PollDataPath recognises one by it.
constexpr uint8_t kSoftApLlcEapol[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr uint16_t kSoftApExemptOnKeyMappingKeyUnavailable = 2;
// The station learns this ID from message 3 and the driver gets the same one with the key, so both
// uses must stay equal.
constexpr uint8_t kGroupKeyId = 1;
// The access point's RSN element for WPA2-PSK with CCMP: version 1, group CCMP, one pairwise CCMP,
// one AKM PSK, no capabilities.
constexpr uint8_t kRsnPsk[22] = {kSoftApEidRsn, 20,   0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                                 0x0F,    0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};

}  // namespace

// A station's share of the data path and its handshake.
struct SoftApService::Link {
    MacAddress station{};
    // Opened in LinkOf and destroyed in the service's destructor; a Link in links_ has a queue.
    void* tx = nullptr;  // NETPACKETQUEUE to the station
    // posted minus returned is what the driver still holds, see TxOutstanding.
    uint64_t posted = 0;    // packets the OS posted to it
    uint64_t returned = 0;  // packets the driver handed back
    // Null until StartHandshake. On an open network it stays null, and TakeEapol then refuses the
    // station's EAPOL frames.
    std::unique_ptr<wpa::Authenticator> authenticator;
};

SoftApService::SoftApService(Os& os, OsDevice* device, WifiService& wifi) : os_(os), device_(device), wifi_(wifi)
{
    // Reading starts at the present end of the indication log, so what was indicated before this
    // service existed is not taken for its own.
    indicationsSeen_ = WifiIndicationsEnd();
}

SoftApService::~SoftApService()
{
    // Stop and cancel come first, then one more advance and a collection of the returned packets;
    // the queue is destroyed last, when nothing here uses it any more.
    for (const std::unique_ptr<Link>& link : links_) {
        if (link->tx != nullptr) {
            auto tx = static_cast<NETPACKETQUEUE>(link->tx);
            NetQueueStop(tx);
            NetQueueCancel(tx);
            NetQueueAdvance(tx);
            (void)NetTxQueueTakeReturned(tx);
            NetQueueDestroy(tx);
        }
    }
    if (rx_ != nullptr) {
        auto rx = static_cast<NETPACKETQUEUE>(rx_);
        // Receive buffers with a return context belong to the adapter and have to go back to it
        // before the queue is gone: first those of frames already received, then, after the
        // cancel, those still posted.
        for (const RxReceived& r : NetRxQueueReceive(rx)) {
            if (r.returnContext != nullptr) {
                (void)NetAdapterReturnRxBuffer(static_cast<NETADAPTER>(net_), r.returnContext);
            }
        }
        NetQueueStop(rx);
        NetQueueCancel(rx);
        for (const RxReceived& r : NetRxQueueTakePosted(rx)) {
            if (r.returnContext != nullptr) {
                (void)NetAdapterReturnRxBuffer(static_cast<NETADAPTER>(net_), r.returnContext);
            }
        }
        NetQueueDestroy(rx);
    }
}

// The time is a parameter because a task is logged under the moment it was sent, while its status
// is known only after the wait.
void SoftApService::Step(int64_t time, std::string what, uint32_t status, std::string detail)
{
    steps_.push_back({time, std::move(what), status, std::move(detail)});
}

NTSTATUS SendStartAp(WifiService& wifi, const SoftApSettings& s)
{
    WDI_START_AP_PARAMETERS p{};
    // An SSID longer than the field is cut to the field's size, which also bounds the copy below.
    p.SsidLength = static_cast<UCHAR>(std::min<size_t>(s.ssid.size(), sizeof(p.Ssid)));
    std::memcpy(p.Ssid, s.ssid.data(), p.SsidLength);
    p.BeaconPeriod = s.beaconPeriod;
    p.DtimPeriod = s.dtimPeriod;
    const bool secured = !s.passphrase.empty();
    ULONG auth = secured ? kWdiAuthRsnaPsk : kWdiAuthOpen;
    ULONG cipher = secured ? kWdiCipherCcmp : kWdiCipherNone;
    // The lists hold a count and a pointer to the locals above, so auth and cipher must outlive
    // the StartAp call at the end.
    p.AuthAlgorithms = {1, &auth, 0};
    p.UnicastCiphers = {1, &cipher, 0};
    p.MulticastCiphers = {1, &cipher, 0};
    // Channel 0 means that the caller names no channel. With channel 6 the parameters carry the
    // channel and its presence flag; with 0 they carry the band ID and the band flag instead.
    if (s.channel != 0) {
        p.Presence = WDI_START_AP_PRESENT_CHANNEL;
        p.Channel = s.channel;
    } else {
        p.Presence = WDI_START_AP_PRESENT_BAND;
        p.BandId = s.bandId;
    }
    return wifi.StartAp(p, s.portId);
}

NTSTATUS SoftApService::Start(const SoftApSettings& settings)
{
    settings_ = settings;
    // The channel of an earlier run must not show until the driver indicates the new one.
    operatingChannel_.reset();
    const bool secured = !settings.passphrase.empty();
    if (secured) {
        // Derived before the driver is asked for anything: an unusable passphrase ends the start
        // here with no task sent.
        const std::optional<wpa::Bytes> pmk = wpa::PassphraseToPmk(settings.passphrase, settings.ssid);
        if (!pmk) {
            Step(ClockNow(), "start", STATUS_INVALID_PARAMETER, "passphrase unusable");
            return STATUS_INVALID_PARAMETER;
        }
        pmk_ = *pmk;
        // Every start of the network has a group key of its own, which the OS hands out in message 3
        // and installs itself once the first station has its pairwise key.
        gtk_.assign(16, 0);
        (void)RAND_bytes(gtk_.data(), static_cast<int>(gtk_.size()));
        // Makes the next message 4 install the new group key; see TakeEapol.
        groupKeyInstalled_ = false;
        // Message 3 carries this element, and a supplicant compares it byte for byte with the one
        // it saw advertised.
        rsn_.assign(kRsnPsk, kRsnPsk + sizeof(kRsnPsk));
    }
    const int64_t sent = ClockNow();
    NTSTATUS status = SendStartAp(wifi_, settings);
    if (NT_SUCCESS(status)) {
        // Three outcomes: a task that does not finish in time gives STATUS_TIMEOUT, one that
        // finishes without a recorded status gives STATUS_UNSUCCESSFUL, otherwise the task's own
        // status counts.
        status = wifi_.WaitTask(20000, kWdiTaskStartAp) ? wifi_.TaskStatus(kWdiTaskStartAp).value_or(STATUS_UNSUCCESSFUL)
                                                        : STATUS_TIMEOUT;
    }
    Step(sent, "start-AP task", static_cast<uint32_t>(status),
         std::string(settings.ssid.begin(), settings.ssid.end()) + " channel " + std::to_string(settings.channel) +
             (secured ? " WPA2-PSK" : " open"));
    started_ = NT_SUCCESS(status);
    if (started_) {
        // The data path opens only after a successful start. A refused receive queue is logged as
        // a step of its own and does not change the status returned here.
        OpenReceive();
    }
    return status;
}

// Stops the network but keeps the station records, the links and the receive queue; a later Start
// reuses the queues, and the destructor closes them.
NTSTATUS SoftApService::Stop()
{
    const int64_t sent = ClockNow();
    NTSTATUS status = wifi_.StopAp(settings_.portId);
    if (NT_SUCCESS(status)) {
        status = wifi_.WaitTask(10000, kWdiTaskStopAp) ? wifi_.TaskStatus(kWdiTaskStopAp).value_or(STATUS_UNSUCCESSFUL)
                                                       : STATUS_TIMEOUT;
    }
    Step(sent, "stop-AP task", static_cast<uint32_t>(status));
    started_ = false;
    // Takes what the driver indicated while stopping, such as disassociations, so that the records
    // are up to date on return.
    Poll();
    return status;
}

// May run on every start: an adapter already found and a queue already open are kept.
void SoftApService::OpenReceive()
{
    if (net_ == nullptr && device_ != nullptr) {
        for (NETADAPTER adapter : NetAdaptersOf(device_->Handle())) {
            NetAdapterRecord record;
            if (DescribeNetAdapter(adapter, &record) && record.portId == settings_.portId) {
                net_ = adapter;
                // The current address wins over the permanent one if it has 6 bytes. It becomes
                // own_, which serves as BSSID and source in sent frames and as the authenticator
                // address in key derivation, so a wrong value would make the handshake's MICs
                // fail.
                const std::vector<uint8_t>& mac =
                    record.currentAddress.size() == 6 ? record.currentAddress : record.permanentAddress;
                if (mac.size() == 6) {
                    std::memcpy(own_.data(), mac.data(), 6);
                }
            }
        }
    }
    if (net_ == nullptr || rx_ != nullptr) {
        return;
    }
    NETPACKETQUEUE rx = nullptr;
    const NTSTATUS status = NetRxQueueOpen(static_cast<NETADAPTER>(net_), 0, &rx, {1024, 1024});
    if (!NT_SUCCESS(status)) {
        Step(ClockNow(), "data path", static_cast<uint32_t>(status), "receive queue refused");
        return;
    }
    NetQueueSetNotification(rx, true);
    rx_ = rx;
}

// Finds the station's link or opens one. Null means that there is no adapter or that the queue was
// refused; nothing is stored then, so the next call tries again.
SoftApService::Link* SoftApService::LinkOf(const MacAddress& station)
{
    for (const std::unique_ptr<Link>& link : links_) {
        if (link->station == station) {
            return link.get();
        }
    }
    if (net_ == nullptr) {
        return nullptr;
    }
    auto link = std::make_unique<Link>();
    link->station = station;
    // The number passed below is the count of links so far: 0 for the first station, 1 for the
    // second. Links are not removed while the service lives, so a number does not come up twice.
    NETPACKETQUEUE tx = nullptr;
    const NTSTATUS status =
        NetTxQueueOpen(static_cast<NETADAPTER>(net_), static_cast<uint32_t>(links_.size()), station.data(), 0, &tx);
    if (!NT_SUCCESS(status)) {
        Step(ClockNow(), "data path", static_cast<uint32_t>(status), "transmit queue to " + MacText(station) + " refused");
        return nullptr;
    }
    NetQueueSetNotification(tx, true);
    link->tx = tx;
    links_.push_back(std::move(link));
    // The links are held by unique_ptr, so this pointer stays valid when the vector grows.
    return links_.back().get();
}

// The result points into stations_: a later association request or ForgetLeftStations can
// invalidate it, so it should not be kept across a Poll.
const SoftApStation* SoftApService::Find(const MacAddress& station) const
{
    for (const SoftApStation& s : stations_) {
        if (s.address == station) {
            return &s;
        }
    }
    return nullptr;
}

// One round of the service: new indications first, then at most one association answer, then the
// data path. A station whose association completes in this round therefore has its handshake set
// up before its received frames are looked at.
void SoftApService::Poll()
{
    wifi_.Poll();
    // The place moves past the batch before any of it is taken: taking an indication may poll again.
    const std::vector<WdiIndication> fresh = WifiIndicationsFrom(&indicationsSeen_);
    const WDFDEVICE handle = device_ != nullptr ? device_->Handle() : nullptr;
    for (const WdiIndication& indication : fresh) {
        // The log is shared, so indications of other devices and other ports are passed over.
        if (indication.device == handle && indication.PortId() == settings_.portId) {
            TakeIndication(indication);
        }
    }
    // The OS runs one task at a time: the association requests are answered in turn.
    if (!pending_.empty() && wifi_.TaskRunning() == 0 && !answering_) {
        // Set while answering, so that a nested Poll does not begin a second answer.
        answering_ = true;
        const auto [address, reassociation] = pending_.front();
        // Taken off the queue before the answer goes out: a request is answered at most once, and
        // not at all if its station has left since.
        pending_.erase(pending_.begin());
        for (SoftApStation& s : stations_) {
            if (s.address == address && !s.left) {
                Answer(s, reassociation);
                break;
            }
        }
        answering_ = false;
    }
    // Keeps a nested Poll out of PollDataPath, whose loops over the links and received frames
    // would otherwise be entered a second time midway.
    if (!polling_) {
        polling_ = true;
        PollDataPath();
        polling_ = false;
    }
}

// Reads the TLVs once for all cases; each case then checks that they were readable and long enough
// before it touches a byte.
void SoftApService::TakeIndication(const WdiIndication& indication)
{
    std::vector<Tlv> tlvs;
    const bool wellFormed = ReadTlvs(indication, &tlvs);
    switch (indication.code) {
    case kIndicationApAssociationRequestReceived: {
        const Tlv* peer = FindTlv(tlvs, WDI_TLV_PEER_INFO);
        // Six address bytes and the reassociation flag at index 6 make 7.
        if (!wellFormed || peer == nullptr || peer->length < 7) {
            Step(indication.time, "association request", STATUS_INVALID_PARAMETER, "indication not readable");
            return;
        }
        const MacAddress address = MacOf(peer->value);
        const bool reassociation = peer->value[6] != 0;
        SoftApStation* s = nullptr;
        for (SoftApStation& known : stations_) {
            if (known.address == address && !known.left) {
                s = &known;
            }
        }
        // A station that left and comes back gets a new record; the old one keeps its leaving time
        // and status until ForgetLeftStations.
        if (s == nullptr) {
            stations_.push_back({});
            s = &stations_.back();
            s->address = address;
        }
        s->requested = indication.time;
        // Emptied even if no frame comes with the indication, since StartHandshake reads the
        // station's RSN element from here and must not find that of an earlier request.
        s->request.clear();
        if (const Tlv* f = FindTlv(tlvs, WDI_TLV_AP_ASSOC_REQUEST_FRAME)) {
            s->request.assign(f->value, f->value + f->length);
        }
        s->answered = STATUS_PENDING;
        Step(indication.time, "association request", 0, MacText(address) + (reassociation ? " (reassociation)" : ""));
        // Only queued here: another task may be running, and Poll answers when the driver is free.
        pending_.push_back({address, reassociation});
        return;
    }
    case kWdiIndicationSendApAssociationResponseComplete: {
        const Tlv* result = FindTlv(tlvs, WDI_TLV_AP_ASSOC_RESPONSE_RESULT);
        if (!wellFormed || result == nullptr || result->length < 8) {
            return;
        }
        const MacAddress address = MacOf(result->value);
        for (SoftApStation& s : stations_) {
            // The check on associated keeps a repeated completion from starting a second handshake
            // over a running one.
            if (s.address == address && !s.left && !s.associated) {
                s.associated = indication.time;
                Step(indication.time, "station associated", indication.Status(), MacText(address));
                // With no PMK the station is ready once associated; otherwise it gets its link and
                // message 1 now, and counts as ready only when keyed.
                if (!pmk_.empty()) {
                    if (Link* link = LinkOf(address)) {
                        StartHandshake(*link, s);
                    }
                }
            }
        }
        return;
    }
    case kWdiIndicationP2pGroupOperatingChannel: {
        // {3-byte country string, u8 operating class, u8 channel, u8 channel count, u32 band id}
        const Tlv* channel = FindTlv(tlvs, WDI_TLV_P2P_GROUP_CHANNEL);
        if (!wellFormed || channel == nullptr || channel->length < 6) {
            Step(indication.time, "operating channel", STATUS_INVALID_PARAMETER, "indication not readable");
            return;
        }
        // Index 4 follows three country bytes and the operating class. A value that ends in 81, 6,
        // 1 after the country, for example, gives channel 6.
        operatingChannel_ = channel->value[4];
        Step(indication.time, "operating channel", 0, "channel " + std::to_string(channel->value[4]));
        return;
    }
    case kWdiIndicationDisassociation: {
        const Tlv* params = FindTlv(tlvs, WDI_TLV_DISASSOCIATION_PARAMS);
        if (!wellFormed || params == nullptr || params->length < 10) {
            return;
        }
        const MacAddress address = MacOf(params->value);
        // Little-endian after the address: bytes 05 00 00 C0 give 0xC0000005. The top byte is
        // widened to unsigned first, because shifting it as an int could run into the sign bit.
        const uint32_t status = params->value[6] | (params->value[7] << 8) | (params->value[8] << 16) |
                                (static_cast<uint32_t>(params->value[9]) << 24);
        for (SoftApStation& s : stations_) {
            if (s.address == address && !s.left) {
                // The record is marked, not erased. The mark alone takes the station out of
                // answers, relaying and the keyed count.
                s.left = indication.time;
                s.leftStatus = status;
                Step(indication.time, "station left", status, MacText(address));
            }
        }
        return;
    }
    default:
        return;
    }
}

void SoftApService::ForgetLeftStations()
{
    stations_.erase(std::remove_if(stations_.begin(), stations_.end(),
                                   [](const SoftApStation& s) { return s.left.has_value(); }),
                    stations_.end());
}

// Accepts the request without conditions. The association itself counts only when the driver
// indicates that the response is complete.
void SoftApService::Answer(SoftApStation& station, bool reassociation)
{
    WDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS p{};
    p.AcceptRequest = 1;
    p.StatusCode = 0;
    std::memcpy(p.PeerMacAddress, station.address.data(), 6);
    p.IsReassociationRequest = reassociation ? 1 : 0;
    PUCHAR buffer = nullptr;
    ULONG length = 0;
    NTSTATUS status = WdiTlvGenerateTaskSendApAssociationResponse(&p, 0, nullptr, &length, &buffer);
    if (NT_SUCCESS(status)) {
        // The generated buffer belongs to the TLV library, so it is copied and freed before the
        // task is handed over, whatever that task returns.
        const std::vector<uint8_t> tlvs(buffer, buffer + length);
        WdiTlvFreeGenerated(buffer);
        status = wifi_.StartTask(kWdiTaskSendApAssociationResponse, settings_.portId, tlvs);
    }
    // This is the result of generating and handing over the task, not the station's final state.
    station.answered = status;
    Step(ClockNow(), "association-response task", static_cast<uint32_t>(status), MacText(station.address) + " accepted");
}

// Replaces an authenticator left from an earlier association, so the handshake starts with a fresh
// ANonce and no old PTK.
void SoftApService::StartHandshake(Link& link, const SoftApStation& station)
{
    wpa::HandshakeConfig c;
    c.akm = wpa::Akm::Psk;
    c.pmk = pmk_;
    c.aa = own_;
    c.spa = station.address;
    c.authenticatorRsn = rsn_;
    // The stored request may start at its elements or with the fixed fields of either request
    // type, so offsets 0, 4 and 10 are tried in turn until an RSN element is found. Message 2 must
    // repeat that element exactly.
    c.supplicantRsn = ElementOf(station.request, 0, kSoftApEidRsn);
    if (c.supplicantRsn.empty()) {
        c.supplicantRsn = ElementOf(station.request, kSoftApAssocRequestFixed, kSoftApEidRsn);
    }
    if (c.supplicantRsn.empty()) {
        c.supplicantRsn = ElementOf(station.request, kSoftApReassocRequestFixed, kSoftApEidRsn);
    }
    link.authenticator = std::make_unique<wpa::Authenticator>(c);
    Step(ClockNow(), "handshake message 1", 0, MacText(station.address));
    SendEapol(link, link.authenticator->Message1());
}

void SoftApService::SendEapol(Link& link, const std::vector<uint8_t>& eapol)
{
    std::vector<uint8_t> f(kDataHeader, 0);
    // A plain data frame without QoS control, so the header is 24 bytes and the EAPOL message
    // begins at 24 + 8 = 32.
    f[0] = 0x08;
    f[1] = 0x02;  // From-DS
    // In a From-DS frame the first address is the receiver, the second the BSSID and the third the
    // source. The access point is itself the source here, hence own_ twice.
    std::memcpy(&f[4], link.station.data(), 6);
    std::memcpy(&f[10], own_.data(), 6);
    std::memcpy(&f[16], own_.data(), 6);
    f.insert(f.end(), kSoftApLlcEapol, kSoftApLlcEapol + sizeof(kSoftApLlcEapol));
    f.insert(f.end(), eapol.begin(), eapol.end());
    TxFrame t;
    t.bytes = std::move(f);
    // The station has no pairwise key yet when messages 1 and 3 go out, so they must be allowed to
    // leave unencrypted.
    t.exemption = kSoftApExemptOnKeyMappingKeyUnavailable;
    auto tx = static_cast<NETPACKETQUEUE>(link.tx);
    // A full ring loses the message here: it is logged and not counted as posted, so TxOutstanding
    // stays right.
    if (NetTxQueuePost(tx, {t}) != 1) {
        Step(ClockNow(), "EAPOL frame not sent", STATUS_INSUFFICIENT_RESOURCES, MacText(link.station));
    } else {
        ++link.posted;
    }
    NetQueueAdvance(tx);
}

void SoftApService::TakeEapol(const MacAddress& from, const std::vector<uint8_t>& eapol)
{
    // Searches links_ directly instead of calling LinkOf, so that a frame from an unknown address
    // does not open a transmit queue.
    Link* link = nullptr;
    for (const std::unique_ptr<Link>& l : links_) {
        if (l->station == from) {
            link = l.get();
        }
    }
    if (link == nullptr || !link->authenticator) {
        Step(ClockNow(), "EAPOL frame", STATUS_NOT_SUPPORTED, "no handshake with " + MacText(from));
        return;
    }
    // This key goes into message 3, with receive counter 0; no integrity group key is offered.
    const wpa::GroupKey gtk{kGroupKeyId, gtk_, 0};
    const wpa::Authenticator::Result r = link->authenticator->Receive(eapol, gtk, std::nullopt);
    const int64_t now = ClockNow();
    switch (r.step) {
    case wpa::Authenticator::Step::Dropped:
        Step(now, "EAPOL-Key dropped", STATUS_UNSUCCESSFUL, MacText(from) + ": " + r.why);
        return;
    case wpa::Authenticator::Step::Message3:
        Step(now, "handshake message 3", 0, MacText(from));
        SendEapol(*link, r.reply);
        return;
    case wpa::Authenticator::Step::Complete:
    case wpa::Authenticator::Step::GroupComplete:
        break;
    }
    if (r.step == wpa::Authenticator::Step::GroupComplete) {
        return;
    }
    // Message 4 came: the station's pairwise key, and the group key the first time.
    if (!groupKeyInstalled_) {
        CipherKey group;
        group.cipher = kWdiCipherCcmp;
        group.pairwise = false;
        group.keyId = kGroupKeyId;
        group.key = gtk_;
        group.receiveSequenceCount = std::array<uint8_t, 6>{};
        const NTSTATUS status = wifi_.AddCipherKeys({group}, settings_.portId);
        Step(ClockNow(), "key installed", static_cast<uint32_t>(status), "group key 1 CCMP-128");
        (void)wifi_.SetDefaultKeyId(kGroupKeyId, settings_.portId);
        groupKeyInstalled_ = NT_SUCCESS(status);
    }
    const wpa::Bytes* tk = link->authenticator->Tk();
    if (tk == nullptr) {
        return;
    }
    CipherKey pairwise;
    pairwise.cipher = kWdiCipherCcmp;
    pairwise.pairwise = true;
    pairwise.keyId = 0;
    pairwise.peer = from;
    pairwise.key = *tk;
    pairwise.receiveSequenceCount = std::array<uint8_t, 6>{};
    const NTSTATUS status = wifi_.AddCipherKeys({pairwise}, settings_.portId);
    Step(ClockNow(), "key installed", static_cast<uint32_t>(status), "pairwise key of " + MacText(from));
    // Relay and KeyedStations go by this mark, so a station whose key the driver refused gets no
    // relayed frames on a secured network.
    if (NT_SUCCESS(status)) {
        for (SoftApStation& s : stations_) {
            if (s.address == from && !s.left) {
                s.keyed = ClockNow();
            }
        }
    }
}

void SoftApService::PollDataPath()
{
    for (const std::unique_ptr<Link>& link : links_) {
        auto tx = static_cast<NETPACKETQUEUE>(link->tx);
        // Returned packets are collected first, which can free room in the rings for the backlog
        // posted next. The backlog goes before new frames so that older ones keep their lead.
        NetQueueAdvance(tx);
        link->returned += NetTxQueueTakeReturned(tx).size();
    }
    PostRelayBacklog();
    if (rx_ == nullptr) {
        return;
    }
    for (const RxReceived& r : NetRxQueueReceive(static_cast<NETPACKETQUEUE>(rx_))) {
        // Works on a copy, so the adapter gets its buffer back at once, even for frames that are
        // skipped below.
        std::vector<uint8_t> frame = r.bytes;
        if (r.returnContext != nullptr) {
            (void)NetAdapterReturnRxBuffer(static_cast<NETADAPTER>(net_), r.returnContext);
        }
        if (frame.size() < kDataHeader || (r.flags & NET_PACKET_FLAG_IGNORE) != 0) {
            continue;
        }
        // Bit 0x80 of the first byte marks a QoS data frame, which has 2 more header bytes: 0x88
        // gives 26, 0x08 gives 24.
        const size_t header = (frame[0] & 0x80) != 0 ? kDataHeader + 2 : kDataHeader;
        if (frame.size() >= header + sizeof(kSoftApLlcEapol) && std::memcmp(&frame[header], kSoftApLlcEapol, sizeof(kSoftApLlcEapol)) == 0) {
            // The second address, at byte 10, is the sending station. EAPOL is sorted out before
            // Relay, so handshake messages are neither relayed nor put among the received data.
            TakeEapol(MacOf(&frame[10]),
                      std::vector<uint8_t>(frame.begin() + static_cast<long>(header + sizeof(kSoftApLlcEapol)), frame.end()));
        } else if (!Relay(frame, header)) {
            received_.push_back(std::move(frame));
        }
    }
}

bool SoftApService::Relay(const std::vector<uint8_t>& frame, size_t header)
{
    // A frame from a station to the distribution system whose destination is another station of the
    // access point goes on to it (the port hands such frames to the OS rather than relaying them);
    // a group-addressed one goes to every other station and to the OS too.
    if ((frame[1] & 0x03) != 0x01) {
        return false;
    }
    const MacAddress source = MacOf(&frame[10]);
    // To-DS frames carry the final destination in the third address, at byte 16. The lowest bit of
    // its first byte marks a group address, as in FF:FF:FF:FF:FF:FF.
    const MacAddress destination = MacOf(&frame[16]);
    const bool group = (destination[0] & 0x01) != 0;
    // Copies 24 bytes even from a QoS frame: the QoS control is dropped, and the payload is
    // appended from the real header length. The type byte is set to plain data to match.
    std::vector<uint8_t> out(frame.begin(), frame.begin() + static_cast<long>(kDataHeader));
    out[0] = 0x08;
    out[1] = 0x02;  // From-DS
    std::memcpy(&out[10], own_.data(), 6);
    // The original sender moves to the third address, where a From-DS frame holds its source.
    std::memcpy(&out[16], source.data(), 6);
    out[22] = out[23] = 0;
    out.insert(out.end(), frame.begin() + static_cast<long>(header), frame.end());
    bool relayed = false;
    for (const SoftApStation& s : stations_) {
        // Receivers must be present, associated and, on a secured network, keyed; the sender does
        // not get its own group frame back.
        if (s.left || !s.associated || (!pmk_.empty() && !s.keyed) || s.address == source ||
            (!group && s.address != destination)) {
            continue;
        }
        // The one buffer is readdressed for each receiver. RelayTo takes it by value, so a queued
        // copy is not changed by the next round.
        std::memcpy(&out[4], s.address.data(), 6);
        RelayTo(s.address, out);
        relayed = true;
    }
    // True tells the caller that the frame is used up. A group frame, or one for an address that
    // is no ready station, gives false and so also reaches received_.
    return relayed && !group;
}

void SoftApService::RelayTo(const MacAddress& station, std::vector<uint8_t> frame)
{
    // If older frames of this station wait, a new one must queue behind them even when the ring
    // has room again, or it would overtake them.
    const bool waiting = std::any_of(relayBacklog_.begin(), relayBacklog_.end(),
                                     [&](const auto& w) { return w.first == station; });
    if (!waiting && SendData(station, {frame}) == 1) {
        ++relayed_;
        return;
    }
    // The limit counts the frames of all stations together, and at the limit the newest frame is
    // the one dropped.
    if (relayBacklog_.size() >= kRelayBacklogLimit) {
        ++relayDropped_;
        return;
    }
    relayBacklog_.emplace_back(station, std::move(frame));
}

void SoftApService::PostRelayBacklog()
{
    // In order per station: once one station's queue is full, its later frames wait too.
    std::vector<MacAddress> full;
    std::vector<std::pair<MacAddress, std::vector<uint8_t>>> left;
    // With A1, B1, A2 waiting and A's ring full, A1 stays, B1 is sent, and A2 stays without a try,
    // which leaves A1, A2 in order.
    for (auto& w : relayBacklog_) {
        const bool blocked = std::find(full.begin(), full.end(), w.first) != full.end();
        const bool present = std::any_of(stations_.begin(), stations_.end(), [&](const SoftApStation& s) {
            return s.address == w.first && !s.left && s.associated;
        });
        if (!present) {
            continue;  // the station left: its frames go nowhere
        }
        if (!blocked && SendData(w.first, {w.second}) == 1) {
            ++relayed_;
            continue;
        }
        if (!blocked) {
            full.push_back(w.first);
        }
        left.push_back(std::move(w));
    }
    relayBacklog_.swap(left);
}

// Returns how many frames the ring took. They are the first ones of the list, so a caller can go
// on from that index; 0 also stands for a station without a link.
size_t SoftApService::SendData(const MacAddress& station, const std::vector<std::vector<uint8_t>>& frames)
{
    Link* link = LinkOf(station);
    if (link == nullptr) {
        return 0;
    }
    // A few at a time, until the ring takes no more: what it cannot take is not copied.
    constexpr size_t kChunk = 64;
    auto tx = static_cast<NETPACKETQUEUE>(link->tx);
    size_t n = 0;
    std::vector<TxFrame> posted;
    for (size_t at = 0; at < frames.size();) {
        // 130 frames go as 64, 64 and 2.
        const size_t end = std::min(frames.size(), at + kChunk);
        posted.clear();
        for (size_t k = at; k < end; ++k) {
            TxFrame t;
            t.bytes = frames[k];
            posted.push_back(std::move(t));
        }
        const size_t taken = NetTxQueuePost(tx, posted);
        n += taken;
        if (taken < posted.size()) {
            break;
        }
        at = end;
    }
    link->posted += n;
    NetQueueAdvance(tx);
    return n;
}

uint64_t SoftApService::TxOutstanding()
{
    // A link with 10 packets posted and 7 returned adds 3. The rings are advanced first, so that
    // packets just finished are not counted.
    uint64_t outstanding = 0;
    for (const std::unique_ptr<Link>& link : links_) {
        auto tx = static_cast<NETPACKETQUEUE>(link->tx);
        NetQueueAdvance(tx);
        link->returned += NetTxQueueTakeReturned(tx).size();
        outstanding += link->posted - link->returned;
    }
    return outstanding;
}

std::vector<std::vector<uint8_t>> SoftApService::TakeReceivedData()
{
    // Polls first so that frames already waiting in the queue are included; the swap then leaves
    // received_ empty for the next call.
    Poll();
    std::vector<std::vector<uint8_t>> out;
    out.swap(received_);
    return out;
}

size_t SoftApService::KeyedStations() const
{
    size_t n = 0;
    for (const SoftApStation& s : stations_) {
        // The same conditions as for a receiver in Relay: present, associated, and keyed unless
        // there is no PMK.
        n += !s.left && s.associated && (pmk_.empty() || s.keyed) ? 1 : 0;
    }
    return n;
}

}  // namespace kshim::host
