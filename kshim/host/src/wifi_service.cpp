// The OS's Wi-Fi service above one device (see wifi_service.h).
#include "kshim/host/wifi_service.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kshim/host/device_reset.h"
#include "kshim/host/os.h"
#include "kshim/wditlv.h"

namespace kshim::host {

namespace {

// Turns service calls such as scan, abort, flush and key setup into WDI requests carrying TLV
// bytes, and keeps the scan state and BSS list that the driver's indications report back. Requests
// leave through Send, which also polls while a task is pending. Results arrive through Poll, which
// reads new indications, moves the data path, then carries out a requested device reset and takes
// the next step of the reconnection that follows it. Since these calls nest, the flags inTask_,
// polling_, resetting_ and rejoining_ stop a step from being entered again from inside itself.
constexpr size_t kWifiServiceWdiHeaderSize = 16;
constexpr size_t kFixedFieldsSize = 12;  // time stamp, beacon interval, capability before the elements

std::vector<uint8_t> WifiServiceBytes(const WDI_BYTE_ARRAY& array)
{
    if (array.pElements == nullptr || array.ElementCount == 0) {
        return {};
    }
    return std::vector<uint8_t>(array.pElements, array.pElements + array.ElementCount);
}

// The array borrows the vector's memory, so the vector must outlive it and must not be resized
// meanwhile. An empty vector gives a null pointer with count 0.
WDI_BYTE_ARRAY WifiServiceView(const std::vector<uint8_t>& bytes)
{
    WDI_BYTE_ARRAY array{};
    array.ElementCount = static_cast<ULONG>(bytes.size());
    array.pElements = bytes.empty() ? nullptr : const_cast<PUCHAR>(bytes.data());
    return array;
}

// The scan parameters in the driver's record, pointing into `parameters` and the given storage.
struct ScanRecord {
    // Its pointers lead into the vectors below, so a copied ScanRecord would still point at the
    // original's storage.
    WDI_SCAN_PARAMETERS record{};
    std::vector<WDI_BYTE_ARRAY> ssids;
    std::vector<WDI_BAND_CHANNEL_ENTRY> bands;
    std::vector<std::vector<ULONG>> channels;
    std::vector<WDI_6GHZ_CHANNEL_ENTRY> sixGhz;
};

// Expects a fresh ScanRecord, because the lists are appended to. Each list is completed before its
// address goes into the record: a later push_back could move the elements and leave the pointer
// dangling. `p` must stay alive as long as the record is used, since SSIDs and vendor elements are
// not copied.
void Fill(const ScanParameters& p, ScanRecord* out)
{
    WDI_SCAN_PARAMETERS& r = out->record;
    std::memcpy(r.Bssid, p.bssid.data(), 6);
    r.ScanMode.ScanType = p.scanType;
    r.ScanMode.ScanTrigger = p.scanTrigger;
    for (size_t i = 0; i < 3; ++i) {
        r.DwellTime.Values[i] = p.dwellTime[i];
    }
    for (const auto& ssid : p.ssids) {
        out->ssids.push_back(WifiServiceView(ssid));
    }
    r.SsidList.ElementCount = static_cast<ULONG>(out->ssids.size());
    r.SsidList.pElements = out->ssids.empty() ? nullptr : out->ssids.data();
    // Optional parts get their Presence bit only when they hold something. The SSID list has no
    // such bit here and is written even with count 0.
    if (!p.vendorIes.empty()) {
        r.Presence |= WDI_SCAN_PRESENT_VENDOR_IES;
        r.VendorIes = WifiServiceView(p.vendorIes);
    }
    // All channel lists are built before the band entries take pointers into them.
    out->channels.reserve(p.bands.size());
    for (const auto& band : p.bands) {
        out->channels.emplace_back(band.channels.begin(), band.channels.end());
    }
    for (size_t i = 0; i < p.bands.size(); ++i) {
        WDI_BAND_CHANNEL_ENTRY entry{};
        entry.BandId = p.bands[i].bandId;
        entry.ChannelList.ElementCount = static_cast<ULONG>(out->channels[i].size());
        entry.ChannelList.pElements = out->channels[i].empty() ? nullptr : out->channels[i].data();
        out->bands.push_back(entry);
    }
    if (!out->bands.empty()) {
        r.Presence |= WDI_SCAN_PRESENT_BAND_CHANNEL;
        r.BandChannelList.ElementCount = static_cast<ULONG>(out->bands.size());
        r.BandChannelList.pElements = out->bands.data();
    }
    for (const auto& target : p.sixGhz) {
        WDI_6GHZ_CHANNEL_ENTRY entry{};
        std::memcpy(entry.Bssid, target.bssid.data(), 6);
        entry.ChannelNumber = target.channel;
        out->sixGhz.push_back(entry);
    }
    if (!out->sixGhz.empty()) {
        r.Presence |= WDI_SCAN_PRESENT_6GHZ;
        r.SixGhzList.ElementCount = static_cast<ULONG>(out->sixGhz.size());
        r.SixGhzList.pElements = out->sixGhz.data();
    }
}

// Appends the value lowest byte first on any host: 0x5C000001 becomes 01 00 00 5C.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

// ---- BSS list entries -----------------------------------------------------------------------------------
std::optional<std::vector<uint8_t>> BssListEntry::Element(uint8_t id) const
{
    const std::vector<uint8_t>& body = Body();
    // Elements follow the 12 fixed bytes as id, length, then data. An element of length 4 at
    // offset 12 has its data at 14 to 17, and the next one starts at 12 + 2 + 4 = 18. The first
    // match wins.
    size_t at = kFixedFieldsSize;
    // Both the id and length bytes must lie inside the body before they are read. A body shorter
    // than 14 bytes therefore yields nullopt.
    while (at + 2 <= body.size()) {
        const size_t length = body[at + 1];
        // An element that claims more bytes than remain ends the walk, even if its id is the one
        // sought.
        if (at + 2 + length > body.size()) {
            break;
        }
        if (body[at] == id) {
            return std::vector<uint8_t>(body.begin() + static_cast<long>(at + 2),
                                        body.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::vector<uint8_t> BssListEntry::Ssid() const
{
    auto ssid = Element(0);
    // A missing element, a zero-length one (all_of is true for an empty range) and one of only
    // zero bytes, as hidden networks send, all come back as an empty SSID.
    if (!ssid || std::all_of(ssid->begin(), ssid->end(), [](uint8_t b) { return b == 0; })) {
        return {};
    }
    return *ssid;
}

// ---- the service ---------------------------------------------------------------------------------------------
WifiService::WifiService(Os& os, OsDevice* device, std::optional<uint16_t> interfacePort)
    : os_(os), device_(device), interfacePort_(interfacePort)
{
    // Starting at the current ends keeps indications and reset requests recorded before this
    // service existed from being taken as new.
    indicationsSeen_ = WifiIndicationsEnd();
    resetRequestsSeen_ = DeviceResetRequests().size();
    // The OS brings the station's interface up with its adapter: the receive path is there before
    // any connection, so the access point's first frames after an association find it open.
    if (interfacePort) {
        OpenReceivePath(*interfacePort);
    }
}

// The OS numbers its requests' transactions once for all its services: two services above one device
// never share a number.
std::atomic<uint32_t> WifiService::nextTransaction_{0x5C000001};

NTSTATUS WifiService::Send(uint16_t messageId, uint16_t portId, const std::vector<uint8_t>& tlvs, size_t outputLength,
                          uint32_t transaction)
{
    // Transaction 0 means the caller does not care which number is used. StartScan passes its own,
    // because it has to recognise the completion later.
    if (transaction == 0) {
        transaction = nextTransaction_++;
    }
    const WdiRequest request = os_.SendWdiRequest(device_, messageId, WdiMessage(portId, transaction, tlvs), outputLength);
    bool completed;
    // A task sent while another is already waiting takes the plain Wait below, so the polling
    // loops do not nest.
    if (WdiTaskCompletion(messageId) != 0 && !inTask_) {
        // The OS does not stop for a task's request: its indications and its data path go on (an
        // association the task makes, the access point's first EAPOL frames right after it) while
        // the driver has not completed the request, looked at once a poll interval of the
        // stand-in's clock.
        constexpr int64_t kPollInterval = 5 * 10000;
        // The limit of 10 seconds runs on real time, while the poll interval runs on ClockNow: 5 *
        // 10000 units of 100 ns are 5 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        inTask_ = true;
        // Completion is tested before the deadline, so a request that finishes during the last
        // wait still counts as completed.
        while (!(completed = request.Wait(20, ClockNow() + kPollInterval)) && std::chrono::steady_clock::now() < deadline) {
            Poll();
        }
        inTask_ = false;
    } else {
        completed = request.Wait();
    }
    // Stored only after the wait, because a request sent from within Poll would set last_ too.
    // MacStatistics reads its output from here.
    last_ = request;
    return completed ? request.Status() : STATUS_TIMEOUT;
}

NTSTATUS WifiService::StartScan(const ScanParameters& parameters)
{
    // A completion that is already waiting must be read first, or a finished scan would still be
    // seen as running.
    Poll();
    if (scanRunning_) {
        return STATUS_INVALID_DEVICE_STATE;  // one scan at a time
    }
    ScanRecord record;
    Fill(parameters, &record);
    ULONG length = 0;
    PUCHAR buffer = nullptr;
    NTSTATUS status = WdiTlvGenerateTaskScan(&record.record, 0, nullptr, &length, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The generated buffer is copied so that it can be released before the request is sent.
    std::vector<uint8_t> tlvs(buffer, buffer + length);
    WdiTlvFreeGenerated(buffer);
    // Transaction, port and running flag are set before Send, because Send polls while it waits
    // and the scan's completion may be read there. Set afterwards, the flag would stay up for a
    // scan that had already ended.
    scanTransaction_ = nextTransaction_++;
    scanPort_ = parameters.portId;
    scanRunning_ = true;
    status = Send(kWdiTaskScan, parameters.portId, tlvs, 64, scanTransaction_);
    if (!NT_SUCCESS(status)) {
        // A refused task sends no completion indication.
        scanRunning_ = false;
        lastScanStatus_ = status;
    }
    Poll();
    return status;
}

// True means that no scan is running, not that the scan succeeded; lastScanStatus_ holds the
// outcome. With no scan under way it returns true at once.
bool WifiService::WaitScanComplete(unsigned realMs)
{
    Poll();
    if (!scanRunning_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (scanRunning_) {
        // The position is taken before waiting, so an indication that arrives between the last
        // poll and the wait is still noticed.
        const uint64_t seen = indicationsSeen_;
        WaitThenPoll(seen, realMs);
        // Checked after the poll, so a scan whose completion is read just at the deadline still
        // counts as complete.
        if (std::chrono::steady_clock::now() >= deadline && scanRunning_) {
            return false;
        }
    }
    return true;
}

NTSTATUS WifiService::SendAbort(uint16_t taskId, uint32_t transaction, uint16_t portId)
{
    Poll();
    // The value is 10 bytes, low byte first throughout: task id (4), transaction (4), port (2).
    std::vector<uint8_t> value;
    PutU32(value, taskId);
    PutU32(value, transaction);
    value.push_back(static_cast<uint8_t>(portId));
    value.push_back(static_cast<uint8_t>(portId >> 8));
    const NTSTATUS status = Send(kWdiAbortTask, portId, WdiTlv(WDI_TLV_TASK_ABORT_PARAMETERS, value));
    Poll();
    return status;
}

// Names the latest scan by its stored transaction and port. The scan stays marked as running until
// its completion indication is read, so a successful abort status alone does not end it.
NTSTATUS WifiService::AbortScan() { return SendAbort(kWdiTaskScan, scanTransaction_, scanPort_); }

// The status covers only the request. The entries themselves arrive as indications, which Poll
// merges into bssList_.
NTSTATUS WifiService::RefreshBssList()
{
    const NTSTATUS status = Send(kWdiGetBssEntryList, 0, {});
    Poll();
    return status;
}

std::vector<MacStatisticsRecord> WifiService::MacStatistics(uint16_t portId)
{
    constexpr uint16_t kWdiGetStatistics = 34;
    constexpr size_t kHeader = 16;
    std::vector<MacStatisticsRecord> out;
    // A failed request returns an empty list, just as an answer without records does.
    if (!NT_SUCCESS(Send(kWdiGetStatistics, portId, {}, 4096))) {
        return out;
    }
    // Must follow Send directly, since a request made in between would replace last_. The length
    // is capped at the buffer's size in case the reported count is larger.
    const std::vector<uint8_t> buffer = last_.Buffer();
    const size_t written = std::min<size_t>(last_.BytesWritten(), buffer.size());
    if (written < kHeader) {
        return out;
    }
    WDI_TLV_CURSOR cursor;
    WdiTlvCursorInit(&cursor, buffer.data() + kHeader, static_cast<ULONG>(written - kHeader));
    USHORT type = 0;
    const UCHAR* value = nullptr;
    USHORT length = 0;
    while (WdiTlvNext(&cursor, &type, &value, &length)) {
        // Shorter records are skipped, and longer ones are accepted with their extra bytes
        // ignored.
        if (type != WDI_TLV_MAC_STATISTICS || length < WDI_TLV_MAC_STATISTICS_SIZE) {
            continue;
        }
        MacStatisticsRecord r;
        std::memcpy(r.peer.data(), value, 6);
        // The 64-bit counters start at offset 6, right after the peer address. They are copied
        // bytewise because that position need not be aligned for them.
        std::memcpy(r.counters.data(), value + 6, sizeof(uint64_t) * r.counters.size());
        out.push_back(r);
    }
    return out;
}

NTSTATUS WifiService::FlushBssList(uint16_t portId)
{
    const NTSTATUS status = Send(kWdiSetFlushBssEntry, portId, {});
    // The list is emptied only if the driver accepted the flush, and before polling, so entries
    // read by this Poll go into the emptied list.
    if (NT_SUCCESS(status)) {
        bssList_.clear();
    }
    Poll();
    return status;
}

// The pointer leads into bssList_. A later Poll may add entries and move them, and a flush removes
// them, so it must not be kept across either.
const BssListEntry* WifiService::FindBss(const MacAddress& bssid) const
{
    for (const BssListEntry& entry : bssList_) {
        if (entry.bssid == bssid) {
            return &entry;
        }
    }
    return nullptr;
}

void WifiService::WaitThenPoll(uint64_t seen, unsigned realMs, int64_t until)
{
    constexpr int64_t kPollInterval = 5 * 10000;  // 5 ms in 100 ns units
    const int64_t now = ClockNow();
    // Near the end of the clock's range the sum would overflow, so it stops at INT64_MAX. The wait
    // ends by `until` or one 5 ms interval from now, whichever comes first.
    const int64_t next = now <= INT64_MAX - kPollInterval ? now + kPollInterval : INT64_MAX;
    (void)WifiWaitIndicationsAfter(seen, realMs, std::min(until, next));
    Poll();
}

void WifiService::Poll()
{
    // The batch is held locally, so a handler below that polls again does not disturb this loop.
    const std::vector<WdiIndication> fresh = WifiIndicationsFrom(&indicationsSeen_);
    const WDFDEVICE handle = device_ != nullptr ? device_->Handle() : nullptr;
    for (const WdiIndication& indication : fresh) {
        // The record is shared between devices, so those of other devices are passed over. Without
        // a handle to compare, all are taken.
        if (handle != nullptr && indication.device != handle) {
            continue;
        }
        switch (indication.code) {
        case kWdiIndicationBssEntryList:
            TakeBssEntry(indication);
            break;
        case kWdiIndicationScanComplete:
            // Matching the transaction keeps a late completion of an earlier scan from ending the
            // current one.
            if (scanRunning_ && indication.TransactionId() == scanTransaction_) {
                scanRunning_ = false;
                lastScanStatus_ = static_cast<NTSTATUS>(indication.Status());
            }
            break;
        default:
            TakeConnectionIndication(indication);
            break;
        }
    }
    // The data path's frames move on each poll (the handshake's answers and key properties poll
    // again: they do not move frames a second time).
    if (!polling_) {
        polling_ = true;
        PollDataPath();
        polling_ = false;
    }
    // The order matters: a reset carried out here sets rejoin_, and ConnectAgain can take its
    // first step in the same poll.
    CarryOutDeviceReset();
    ConnectAgain();
}

void WifiService::CarryOutDeviceReset()
{
    // Not from inside a request of the service's own, a data-path poll or the reset itself.
    if (!os_.CarriesOutDeviceResets() || device_ == nullptr || inTask_ || polling_ || resetting_ || rejoining_) {
        return;
    }
    const std::vector<DeviceResetRequest> requests = DeviceResetRequests();
    if (resetRequestsSeen_ > requests.size()) {
        resetRequestsSeen_ = 0;  // the record was cleared since
    }
    bool asked = false;
    // Only requests added since the last look count, and several for this device lead to a single
    // reset.
    for (size_t i = resetRequestsSeen_; i < requests.size(); ++i) {
        asked |= requests[i].device != nullptr && requests[i].device == device_->Handle();
    }
    resetRequestsSeen_ = requests.size();
    if (!asked) {
        return;
    }
    resetting_ = true;
    // The step's index is remembered so that the result can be written into it after the reset,
    // even if other steps are recorded in between.
    const size_t step = steps_.size();
    Step(ClockNow(), "device reset", 0);
    // The interface goes down: the queues stop and give back what the driver holds, the tasks under
    // way end, and the link is lost. What the old device indicated and was not read goes with it.
    CloseDataPath();
    net_ = nullptr;
    supplicant_.reset();
    handshakeComplete_ = false;
    earlyEapol_.clear();
    // Tasks that can no longer complete are given a final status. Leaving them in running_ would
    // also hold back ConnectAgain, which waits until it is empty.
    for (const auto& [task, transaction] : running_) {
        taskStatus_.push_back({task, STATUS_DEVICE_REMOVED});
    }
    running_.clear();
    if (scanRunning_) {
        scanRunning_ = false;
        lastScanStatus_ = STATUS_DEVICE_REMOVED;
    }
    connection_ = ConnectionView{};
    // Moved to the end before ResetDevice, so old indications are dropped but those raised while
    // the device comes back are still read.
    indicationsSeen_ = WifiIndicationsEnd();
    const NTSTATUS status = os_.ResetDevice(device_);
    steps_[step].status = static_cast<uint32_t>(status);
    resetting_ = false;
    if (!NT_SUCCESS(status)) {
        return;  // the device did not come back: nothing to connect with
    }
    if (interfacePort_) {
        (void)OpenReceivePath(*interfacePort_);
    }
    // Reconnecting needs autoConnect_ and an SSID in security_, whose parameters survive the
    // reset.
    rejoin_ = autoConnect_ && !security_.ssid.empty() ? Rejoin::Mode : Rejoin::None;
}

// Advances the reconnection by at most one stage per call: Mode, Scan, Connect, then None. A
// failed stage sets None and gives up. Between stages it returns to the caller, so later polls
// carry it on.
void WifiService::ConnectAgain()
{
    if (rejoin_ == Rejoin::None || inTask_ || polling_ || resetting_ || rejoining_ || !running_.empty()) {
        return;
    }
    // The calls below poll again, which would otherwise re-enter this function in the middle of a
    // stage.
    rejoining_ = true;
    switch (rejoin_) {
    case Rejoin::Mode:
        rejoin_ = NT_SUCCESS(SetOperationMode(kWdiOperationModeStation, security_.portId)) ? Rejoin::Scan : Rejoin::None;
        break;
    case Rejoin::Scan:
        // If another scan is running the stage is kept for a later poll, because StartScan would
        // refuse and end the reconnection.
        if (!scanRunning_) {
            rejoin_ = NT_SUCCESS(StartScan(ScanParameters{})) ? Rejoin::Connect : Rejoin::None;
        }
        break;
    case Rejoin::Connect:
        if (!scanRunning_) {
            // Cleared before the attempt, so there is one connection attempt per reset whatever
            // its result.
            rejoin_ = Rejoin::None;
            if (lastScanStatus_ == STATUS_SUCCESS && NT_SUCCESS(RefreshBssList())) {
                // A copy, so the argument stays unchanged if security_ is written during the call.
                const ConnectParameters again = security_;
                (void)Connect(again);
            }
        }
        break;
    case Rejoin::None:
        break;
    }
    rejoining_ = false;
}

void WifiService::TakeBssEntry(const WdiIndication& indication)
{
    // Indications too short for the 16-byte header, and those the parser rejects, are counted in
    // malformed_ and leave the list untouched.
    if (indication.bytes.size() < kWifiServiceWdiHeaderSize) {
        ++malformed_;
        return;
    }
    WDI_BSS_ENTRY_PARAMETERS parsed{};
    const NTSTATUS status =
        WdiTlvParseBssEntry(static_cast<ULONG>(indication.bytes.size() - kWifiServiceWdiHeaderSize),
                            indication.bytes.data() + kWifiServiceWdiHeaderSize, nullptr, &parsed);
    if (!NT_SUCCESS(status)) {
        ++malformed_;
        return;
    }
    BssListEntry entry;
    std::memcpy(entry.bssid.data(), parsed.Bssid, 6);
    // The byte arrays are copied into vectors because the parsed record is cleaned up below,
    // before the entry is stored.
    entry.beacon = WifiServiceBytes(parsed.BeaconFrame);
    entry.probeResponse = WifiServiceBytes(parsed.ProbeResponseFrame);
    entry.rssi = parsed.Rssi;
    entry.linkQuality = parsed.LinkQuality;
    entry.channel = parsed.ChannelNumber;
    entry.bandId = parsed.BandId;
    entry.hostTimeStamp = parsed.HostTimeStamp;
    entry.cached = parsed.Cached != 0;
    entry.deviceContext = WifiServiceBytes(parsed.DeviceContext);
    WdiTlvCleanupBssEntry(&parsed);
    // Keeps one entry per BSSID. Apart from the two frames, every field comes from the newer
    // report, even an empty device context.
    for (BssListEntry& known : bssList_) {
        if (known.bssid == entry.bssid) {
            // A later report replaces the frames it carries and keeps the other one.
            if (entry.beacon.empty()) {
                entry.beacon = std::move(known.beacon);
            }
            if (entry.probeResponse.empty()) {
                entry.probeResponse = std::move(known.probeResponse);
            }
            known = std::move(entry);
            return;
        }
    }
    bssList_.push_back(std::move(entry));
}

}  // namespace kshim::host

namespace kshim::host {

// The infos only borrow the key bytes, so `keys` must stay unchanged until the TLVs have been
// generated. From then on the request uses its own copy.
NTSTATUS WifiService::AddCipherKeys(const std::vector<CipherKey>& keys, uint16_t portId)
{
    std::vector<WDI_SET_CIPHER_KEY_INFO> infos(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const CipherKey& k = keys[i];
        WDI_SET_CIPHER_KEY_INFO& info = infos[i];
        info = {};
        info.Presence = WDI_CIPHER_KEY_PRESENT_PEER | WDI_CIPHER_KEY_PRESENT_KEY_ID;
        std::memcpy(info.PeerMacAddress, k.peer.data(), 6);
        info.CipherKeyId = k.keyId;
        // The last field is 1 for a pairwise key and 2 for any other.
        info.CipherKeyTypeInfo = {k.cipher, 0, static_cast<UCHAR>(k.isStatic ? 1 : 0), k.pairwise ? 1u : 2u};
        if (k.receiveSequenceCount) {
            info.Presence |= WDI_CIPHER_KEY_PRESENT_RSC;
            std::memcpy(info.ReceiveSequenceCount, k.receiveSequenceCount->data(), 6);
        }
        const WDI_BYTE_ARRAY bytes = WifiServiceView(k.key);
        // The cipher decides which field carries the key and which Presence bit announces it.
        // Values not listed go out as CCMP, so a new cipher with its own field needs a case here.
        switch (k.cipher) {
        case 0x01:
        case 0x05:
        case 0x101:
            info.Presence |= WDI_CIPHER_KEY_PRESENT_WEP;
            info.WepKey = bytes;
            break;
        case 0x02:
            info.Presence |= WDI_CIPHER_KEY_PRESENT_TKIP;
            info.TkipInfo.TkipKey = bytes;
            // TKIP is the one case with a second part: its MIC key is passed beside the main key.
            info.TkipInfo.TkipMic = WifiServiceView(k.mic);
            break;
        case 0x06:
            info.Presence |= WDI_CIPHER_KEY_PRESENT_BIP;
            info.BipKey = bytes;
            break;
        case 0x09:
            info.Presence |= WDI_CIPHER_KEY_PRESENT_GCMP_256;
            info.Gcmp256Key = bytes;
            break;
        case 0x0C:
            info.Presence |= WDI_CIPHER_KEY_PRESENT_BIP_GMAC_256;
            info.BipGmac256Key = bytes;
            break;
        default:
            info.Presence |= WDI_CIPHER_KEY_PRESENT_CCMP;
            info.CcmpKey = bytes;
            break;
        }
    }
    WDI_SET_ADD_CIPHER_KEYS_PARAMETERS parameters{static_cast<ULONG>(infos.size()), infos.data(), 0};
    PUCHAR tlvs = nullptr;
    ULONG length = 0;
    NTSTATUS status = WdiTlvGenerateSetAddCipherKeys(&parameters, 0, nullptr, &length, &tlvs);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::vector<uint8_t> bytes(tlvs, tlvs + length);
    WdiTlvFreeGenerated(tlvs);
    return Send(29, portId, bytes);
}

// The id travels as four bytes, low byte first, so key 2 is sent as 02 00 00 00. It is not
// range-checked here; the returned status is the request's.
NTSTATUS WifiService::SetDefaultKeyId(uint32_t keyId, uint16_t portId)
{
    std::vector<uint8_t> value;
    PutU32(value, keyId);
    return Send(31, portId, WdiTlv(WDI_TLV_DEFAULT_TX_KEY_ID_PARAMETERS, value));
}

// The hint is passed on unchanged in the same four-byte form. Unlike the scan calls, this does not
// poll after Send itself.
NTSTATUS WifiService::SetConnectionQuality(uint32_t hint, uint16_t portId)
{
    std::vector<uint8_t> value;
    PutU32(value, hint);
    return Send(32, portId, WdiTlv(WDI_TLV_CONNECTION_QUALITY_PARAMETERS, value));
}

}  // namespace kshim::host
