// The firmware once its RAM code runs, and the chip's whole firmware on its rings.
#include "fw/ram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "air/kept.h"
#include "fw/channel_grant.h"
#include "fw/events.h"
#include "fw/link_events.h"
#include "fw/twt.h"
#include "kshim/host/control.h"

namespace sim::fw {

using sim::chip::RxRole;
using sim::chip::TxRole;

namespace {

constexpr uint32_t kRamRomVersionAddress = 0x88000004;
// The text payload is 8 head bytes followed by a 320-byte text area, 328 in all, with the length
// field inside the head at byte 4.
constexpr size_t kTextOffset = 8;
constexpr size_t kTextLengthOffset = 4;
constexpr size_t kTextPayloadSize = 328;
constexpr size_t kTextMax = 320;
constexpr size_t kPieceHead = 4;
constexpr size_t kPieceData = 1024;

// Little-endian reads without a bounds check: the caller must have tested the payload size first.
// The bytes 04 00 00 88 read as 0x88000004.
uint16_t RamU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t RamU32(const uint8_t* p) { return RamU16(p) | (static_cast<uint32_t>(RamU16(p + 2)) << 16); }

// Pads to two digits only, so 5 gives 0x05 and 0x1234 keeps its four. The longest result, eight
// digits, takes 11 characters with its NUL.
std::string RamHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%02X", value);
    return text;
}

}  // namespace

// ================================================================================================
// RamFirmware
// ================================================================================================
RamFirmware::RamFirmware(sim::chip::Chip& chip, RomFirmware& rom)
    : chip_(chip),
      rom_(rom),
      generation_(chip.model().generation),
      events_(chip, chip.rings().RxRing(RxRole::Events)),
      scanHost_(chip),
      scan_(std::make_unique<ScanEngine>(chip.model().generation, scanHost_)),
      beacons_(std::make_unique<BeaconSender>([this](sim::air::Channel c, int64_t t, const sim::air::Bytes& frame) {
          (void)scan_->SendFrameOn(c, t, frame);
      }, absence_))
{
    const sim::chip::RingMap& map = chip_.rings();
    hwCommand_ = map.TxRing(TxRole::Command);
    // Without rings there is no command ring to serve; the destructor makes the same test before
    // it takes the consumer off.
    if (map.present) {
        chip_.SetTxConsumer(hwCommand_, [this](const sim::chip::TxBuffer& b) { OnBuffer(b); });
    }
    scan_->SetOwnAbsence(&absence_);
    beacons_->SetSwitched([this](uint8_t bssIndex, sim::air::Channel from, sim::air::Channel to) {
        OwnBssSwitched(bssIndex, from, to);
    });
    // The host hears of the chip's own absences as a group owner as they start and end.
    beacons_->SetAbsenceReport([this](uint8_t bssIndex, bool absent) {
        Raise(AbsencePresenceEvent(generation_, bssIndex, absent, 0));
    });
    scan_->SetHomeFilter([this](std::vector<uint8_t>* frame, sim::chip::RxdFields* fields) {
        // A management frame to one of the chip's addresses from a peer the host gave a station record
        // carries that record's WLAN and BSS index, as a data frame does.
        if (fields->wlanIndex == 255 && frame->size() >= sim::air::kMgmtHeaderLength && ((*frame)[4] & 0x01) == 0) {
            // Offset 4 of an 802.11 header holds the receiver address, whose lowest bit marks a
            // group address, and offset 10 the sender's. Broadcasts, and frames whose WLAN index
            // is already set, skip the lookup.
            if (const std::optional<StaRecord> station = records_.StationOf(sim::air::MacAt(frame->data() + 10))) {
                fields->wlanIndex = station->wlanIndex;
                fields->bssIndex = station->bssIndex;
            }
        }
        // The cipher runs last so that it sees the indexes filled in above. Its result is the
        // result of the whole filter.
        return cipher_.Incoming(frame, fields);
    });
}

RamFirmware::~RamFirmware()
{
    beacons_.reset();  // its timeline sends through the radio: it goes first
    scan_.reset();
    // The consumer captures this object, so it must come off the ring before the object is gone.
    if (chip_.rings().present) {
        chip_.SetTxConsumer(hwCommand_, nullptr);
    }
}

// KnobLocked tries knobs in the order they were armed and applies one per answer, so two knobs for
// the same command act one after the other. A count of 0 never fires.
void RamFirmware::Arm(Knob knob, int cmdId, unsigned count, uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    knobs_.push_back({knob, cmdId, count, delayMs});
}

// The image is kept in two places: here for the pieces RecordPieceLocked checks, and in the
// unified model's settings for the same check on unified commands.
void RamFirmware::ExpectBufferBin(const std::vector<uint8_t>& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    expectedBin_ = image;
    unified_.Settings().expectedBufferBin = image;
}

// Rebuilds the complete list of beacon watches from the BSS records, so it must run after records_
// has taken the command. The caller holds mutex_. If several connected BSSs have a channel, the
// last one becomes the channel to resume.
void RamFirmware::WatchConnectedLocked()
{
    std::vector<BeaconWatch> watches;
    std::optional<sim::air::Channel> resume;
    for (const BssRecord& bss : records_.Connected()) {
        watches.push_back({bss.bssIndex, bss.bssid, bss.beaconIntervalTu, std::nullopt});
        // A primary channel of 0 means none is known: the watch then keeps an empty channel. If
        // only the band is 0 it is derived from the channel, so channel 6 gives band 1 and channel
        // 36 gives band 2.
        if (bss.primaryChannel != 0) {
            resume = sim::air::Channel{static_cast<sim::air::Band>(bss.band != 0 ? bss.band : (bss.primaryChannel <= 14 ? 1 : 2)),
                                       bss.primaryChannel};
            watches.back().channel = resume;
        }
    }
    scan_->SetBeaconWatches(watches);
    // After a reset the radio has no home channel until a grant: a connected BSS the host gives again
    // (its information with the channel, then its connection) brings it back to that channel.
    if (resume && !scan_->HasHome()) {
        ScanEngine* scan = scan_.get();
        const sim::air::Channel channel = *resume;
        // The home channel is set from the scan timeline, not inside this call, which holds
        // mutex_. The lambda may run after this function has returned, so it takes the channel by
        // value.
        scan_->Timeline().At(kshim::host::ClockNow(), [scan, channel](int64_t) { scan->SetHome(channel); });
    }
}

// Rebuilds the complete set of BSSs the chip beacons for and hands it to both users: the scan
// engine gets the addresses and channels, the beacon sender the full sources. A BSS that is no
// longer in Beaconing drops out simply by being absent. The caller holds mutex_.
void RamFirmware::BeaconLocked()
{
    std::vector<BeaconSource> sources;
    for (const BssRecord& bss : records_.Beaconing()) {
        // This relies on Beaconing returning only records that have a beacon template.
        const BssRecord::Template& t = bss.templates.at(kTemplateBeacon);
        BeaconSource s;
        s.bssIndex = bss.bssIndex;
        std::copy(bss.bssid.begin(), bss.bssid.end(), s.bssid.begin());
        s.channel = {static_cast<sim::air::Band>(bss.band != 0 ? bss.band : (bss.primaryChannel <= 14 ? 1 : 2)),
                     bss.primaryChannel};
        // A finished channel switch outranks the host's record until the record changes. After a
        // move from 36 to 44, a record still saying 36 beacons on 44; once it names any other
        // channel, the entry is dropped and the record counts again.
        if (auto moved = movedBss_.find(bss.bssIndex); moved != movedBss_.end()) {
            if (s.channel == moved->second.first) {
                s.channel = moved->second.second;  // the host has not given the new channel yet
            } else {
                movedBss_.erase(moved);
            }
        }
        s.periodTu = bss.beaconPeriodTu != 0 ? bss.beaconPeriodTu : kDefaultBeaconPeriodTu;
        s.capability = t.capability;
        s.elements = t.elements;
        sources.push_back(std::move(s));
    }
    std::vector<std::pair<sim::air::Mac, sim::air::Channel>> own;
    for (const BeaconSource& s : sources) {
        own.emplace_back(s.bssid, s.channel);
    }
    scan_->SetOwnBss(own);
    beacons_->Set(sources);
}

// The beacon sender calls this when a BSS has changed channel. It takes the device lock and then
// mutex_, the same order as Raise, so the two cannot block each other.
void RamFirmware::OwnBssSwitched(uint8_t bssIndex, sim::air::Channel from, sim::air::Channel to)
{
    chip_.UnderDeviceLock([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        // The move must be noted before BeaconLocked runs, or the rebuilt sources would go back to
        // the channel in the host's record.
        movedBss_[bssIndex] = {from, to};
        // The list is bounded: when it is full, the oldest switch leaves before the new one is
        // added.
        if (switchesDone_.size() == kSwitchesDoneKept) {
            switchesDone_.erase(switchesDone_.begin());
        }
        switchesDone_.push_back({bssIndex, kshim::host::ClockNow(), from, to});
        BeaconLocked();
        // Written directly and not through Raise, which would lock mutex_ a second time in the
        // same thread.
        events_.Write({CsaDoneEvent(generation_)}, 0);
    });
    // The radio follows only if its home was the channel the BSS left. This happens after both
    // locks are released.
    const std::optional<sim::air::Channel> home = scan_->Record().home;
    if (home && *home == from) {
        scan_->SetHome(to);
    }
}

// Only the change from running to stopped clears state; stopping twice does nothing more. Beacons
// stop before the scan engine is reset, because they are sent through it. While the flag is false,
// OnBuffer hands command buffers to the boot ROM.
void RamFirmware::SetRunning(bool running)
{
    if (!running && running_.load()) {
        beacons_->Reset();
        scan_->Reset();
        cipher_.Clear();
        std::lock_guard<std::mutex> lock(mutex_);
        movedBss_.clear();
    }
    running_.store(running);
}

// From here on the download model decides when the RAM code runs, so buffers change from ROM to
// RAM handling without a call from outside.
void RamFirmware::AttachTo(RomDownload& download)
{
    download.SetRamRunningHook([this](bool running) { SetRunning(running); });
}

std::vector<uint8_t> RamFirmware::CapabilityPayloadLocked() const
{
    return EncodeChipCapabilityPayload(CapabilityRecords(settings_.capabilities));
}

// Takes the text from a chip configuration command, for sets and queries alike. A payload of the
// wrong size or a text without a NUL is recorded as a fault and not kept; the command itself goes
// on to be answered as usual.
void RamFirmware::RecordTextLocked(const LegacyCommand& command, std::string* note)
{
    const std::vector<uint8_t>& p = command.payload;
    if (p.size() != kTextPayloadSize) {
        faults_.push_back("chip configuration text with " + std::to_string(p.size()) + " payload bytes");
        *note += ", malformed text";
        return;
    }
    size_t length = 0;
    // The bound is tested before the byte is read. Ending at 320 means that no NUL was found,
    // since the longest accepted text has 319 characters.
    while (length < kTextMax && p[kTextOffset + length] != 0) {
        ++length;
    }
    if (length == kTextMax) {
        faults_.push_back("chip configuration text without its NUL");
        *note += ", unterminated text";
        return;
    }
    const std::string text(reinterpret_cast<const char*>(p.data() + kTextOffset), length);
    // The text is read up to its NUL. The length field follows each builder's own rule (the text's
    // length for most, the key's length plus a fixed count for the stay and brake times, whatever the
    // value's digits), so it is only held to the text area.
    const uint16_t field = RamU16(p.data() + kTextLengthOffset);
    // An excessive length field adds a fault, but the text is still kept.
    if (field > kTextMax) {
        faults_.push_back("chip configuration text \"" + text + "\" carries length " + std::to_string(field) +
                          ", beyond the text area");
    }
    texts_.push_back(text);
    *note += ", text \"" + text + "\"";
}

// Decodes, checks and keeps one piece of the buffer-bin. Apart from a payload shorter than the
// four-byte head, a bad piece is recorded as a fault and kept all the same, so that the caller can
// look at it.
void RamFirmware::RecordPieceLocked(const LegacyCommand& command, std::string* note)
{
    const std::vector<uint8_t>& p = command.payload;
    if (p.size() < kPieceHead) {
        faults_.push_back("buffer-bin piece with " + std::to_string(p.size()) + " payload bytes");
        return;
    }
    BufferBinPiece piece;
    piece.source = p[0];
    piece.pieceByte = p[1];
    // Bits 2 to 4 hold the piece's index and bits 5 to 7 the index of the last piece; bit 0 must
    // be set. The byte 0x45 gives index 1 and last 2, noted as piece 1 of 3.
    piece.index = (p[1] >> 2) & 7;
    piece.last = (p[1] >> 5) & 7;
    piece.length = RamU16(p.data() + 2);
    const size_t room = p.size() - kPieceHead;
    if ((piece.pieceByte & 1) == 0 || piece.index > piece.last || piece.length > kPieceData || piece.length > room ||
        (piece.source == 0 && piece.length != 0)) {
        faults_.push_back("buffer-bin piece byte " + RamHex(piece.pieceByte) + ", source " + std::to_string(piece.source) +
                          ", length " + std::to_string(piece.length) + " in " + std::to_string(room) + " bytes");
    }
    // The stated length may exceed what arrived, which is already a fault above, so the copy is
    // cut to the bytes present and cannot run past the payload.
    const size_t take = piece.length <= room ? piece.length : room;
    piece.data.assign(p.begin() + kPieceHead, p.begin() + static_cast<std::ptrdiff_t>(kPieceHead + take));
    // The expected index is 0 for the first piece or after a finished run, and otherwise one more
    // than the piece before. After pieces 0 and 1 of a run ending at 2, only 2 is in order.
    if (piece.index != (pieces_.empty() || pieces_.back().index == pieces_.back().last ? 0 : pieces_.back().index + 1)) {
        faults_.push_back("buffer-bin piece " + std::to_string(piece.index) + " out of order");
    }
    if (expectedBin_ && piece.source == 1) {
        // Pieces are placed by index at steps of 1024 bytes. An image of 2500 bytes needs pieces
        // of 1024, 1024 and 452 bytes, the last at offset 2048.
        const size_t offset = piece.index * kPieceData;
        const bool fits = offset + piece.data.size() <= expectedBin_->size();
        // The fit is tested first, because the comparison would otherwise read beyond the end of
        // the expected image.
        if (!fits || !std::equal(piece.data.begin(), piece.data.end(), expectedBin_->begin() + static_cast<std::ptrdiff_t>(offset))) {
            faults_.push_back("buffer-bin piece " + std::to_string(piece.index) + " differs from the EEPROM image");
        }
        // Only the last piece can show that the whole is too short: each earlier piece may match
        // and the image still be incomplete.
        if (piece.index == piece.last && offset + piece.data.size() != expectedBin_->size()) {
            faults_.push_back("buffer-bin ends after " + std::to_string(offset + piece.data.size()) +
                              " bytes, the EEPROM image has " + std::to_string(expectedBin_->size()));
        }
    }
    *note += ", buffer-bin piece " + std::to_string(piece.index) + " of " + std::to_string(piece.last + 1) + " (" +
             std::to_string(piece.length) + " bytes)";
    // Added last, because the order check compares with the piece before this one.
    pieces_.push_back(std::move(piece));
}

// Carries out a legacy command and returns true if it has an answer, with the id and payload
// filled in. False means no event, though the command may still have changed state, as a register
// write does. The sequence number is left to OnBuffer, where a knob may alter it. The caller holds
// mutex_.
bool RamFirmware::AnswerLocked(const LegacyCommand& command, EventHeader* header, std::vector<uint8_t>* payload,
                               std::string* note)
{
    switch (command.cmdId) {
    case kRamCmdCapability:
        header->id = kRamEventCapability;
        *payload = CapabilityPayloadLocked();
        return true;
    case kRamCmdChipConfig:
        // The text is recorded before the test, so a set leaves its text behind although it gets
        // no answer.
        RecordTextLocked(command, note);
        if (command.setQuery != 0) {
            return false;
        }
        header->id = kRamEventChipConfig;
        *payload = settings_.chipConfigAnswer.empty() ? command.payload : settings_.chipConfigAnswer;
        // The record has a fixed size, so an echoed request or a configured answer is cut or
        // filled with zeros to fit.
        payload->resize(kChipConfigRecordSize);
        *note += ", chip configuration record";
        return true;
    case kRamCmdStaStatistics:
    case kRamCmdMibInfo:
    case kRamCmdWlanInfo:
        StatisticsAnswerLocked(command, header, payload, note);
        return true;
    case kRamCmdExtended:
        if (command.extCmdId == kRamExtBufferBin) {
            RecordPieceLocked(command, note);
        }
        if (command.extCmdId == kRamExtEfuse && command.payload.size() >= 24) {
            // {u32 address, 4 bytes, 16 data bytes}: a set writes the block; both answer it.
            const uint32_t address = RamU32(command.payload.data());
            // The block is created on first access, so even a read makes its address appear in
            // EfuseBlocks.
            EfuseBlock& block = efuse_[address];
            if (command.setQuery != 0) {
                std::copy(command.payload.begin() + 8, command.payload.begin() + 24, block.begin());
            }
            header->id = kRamCmdExtended;
            header->extId = kRamExtEfuse;
            // The answer is the request's first eight bytes followed by the block as it stands
            // now, so a set is answered with the data just written.
            payload->assign(command.payload.begin(), command.payload.begin() + 8);
            payload->insert(payload->end(), block.begin(), block.end());
            *note += ", efuse block " + RamHex(address) + (command.setQuery != 0 ? " written" : " read");
            return true;
        }
        if (command.extCmdId == kRamExtEfuseFreeBlock) {
            header->id = kRamCmdExtended;
            header->extId = kRamExtEventEfuseFreeBlock;
            *payload = {efuseFree_[0], 0, efuseFree_[1], 0};
            *note += ", efuse free blocks";
            return true;
        }
        if (command.extCmdId == kRamExtSpatialReuse && command.setQuery == 0 && command.payload.size() >= 8) {
            header->id = kRamCmdExtended;
            header->extId = kRamExtSpatialReuse;
            payload->assign(command.payload.begin(), command.payload.begin() + 8);
            std::vector<uint8_t> answer = settings_.spatialReuse;
            // The configured bytes are brought to 24, which with the eight echoed bytes always
            // makes an answer of 32.
            answer.resize(24);
            payload->insert(payload->end(), answer.begin(), answer.end());
            *note += ", spatial-reuse answer " + std::to_string(command.payload[0]);
            return true;
        }
        if (command.extCmdId == kRamExtBfAction && !command.payload.empty() &&
            (command.payload[0] == 5 || command.payload[0] == 7)) {
            const bool data = command.payload[0] == 5;
            header->id = kRamCmdExtended;
            header->extId = kRamExtEventBfProfile;
            *payload = data ? settings_.bfProfileData : settings_.bfProfileTag;
            // The size is set before the first byte is written, since the configured profile may
            // be empty. A request of 5 gives 136 bytes starting with 17, a request of 7 gives 56
            // starting with 16.
            payload->resize(data ? 136 : 56);
            (*payload)[0] = data ? 17 : 16;
            *note += data ? ", beamforming profile data" : ", beamforming profile tag";
            return true;
        }
        // Reached only by extended commands that no branch above has answered. The answer reuses
        // the request's own extended id.
        if (std::optional<uint8_t> bss = TsfQueryBssIndex(command)) {
            header->id = kRamCmdExtended;
            header->extId = command.extCmdId;
            *payload = LegacyTsfPayload(*bss, ChipTsf());
            *note += ", TSF of BSS " + std::to_string(*bss);
            return true;
        }
        return false;
    case kLegacyCmdKey:
    case kLegacyCmdDefaultKey:
        // The cipher sees the command whether or not it leads to an answer; only a reported key
        // gets the event.
        if (std::optional<FrameCipher::KeyDone> done = cipher_.Take(command)) {
            header->id = kLegacyEventAddKeyDone;
            *payload = FrameCipher::AddKeyDoneBody(*done);
            *note += ", key added";
            return true;
        }
        return false;
    case kRamCmdCoexControl:
        if (command.setQuery != 0) {
            return false;
        }
        header->id = kRamEventCoexControl;
        *payload = settings_.coexRecord.empty() ? command.payload : settings_.coexRecord;
        payload->resize(kCoexRecordSize);
        *note += ", coexistence record";
        return true;
    case kRamCmdHifCtrl:
        // The PCI suspend and resume handshake: the acknowledgement echoes the request's first four
        // bytes (byte 3 set for a suspend).
        if (command.payload.size() >= 4) {
            header->id = kRamCmdHifCtrl;
            payload->assign(command.payload.begin(), command.payload.begin() + 4);
            suspended_ = command.payload[3] != 0;
            // Suspended reads the wake model and not suspended_, so both have to change together.
            wake_.SetSuspended(suspended_);
            *note += suspended_ ? ", suspend acknowledged" : ", resume acknowledged";
            return true;
        }
        return false;
    case kRamCmdRegWrite:
        if (command.payload.size() >= 8) {
            const uint32_t address = RamU32(command.payload.data());
            if (command.setQuery == 0) {
                // A plain lookup, so that reading an unwritten register gives 0 without adding an
                // entry to RegisterWrites.
                const auto it = registers_.find(address);
                header->id = kRamEventRegAccess;
                payload->clear();
                AppendU32(*payload, address);
                AppendU32(*payload, it != registers_.end() ? it->second : 0);
                *note += ", register " + RamHex(address) + " read";
                return true;
            }
            // A write is stored and then leaves by the return below, without an event.
            registers_[address] = RamU32(command.payload.data() + 4);
            *note += ", register " + RamHex(address) + " := " + RamHex(RamU32(command.payload.data() + 4));
        }
        return false;
    default:
        // Commands with no case of their own are offered to the channel grant code; those it does
        // not recognise get no answer. With grants withheld, the request is noted but the host
        // hears nothing.
        if (std::optional<std::vector<uint8_t>> grant = LegacyChannelGrant(command)) {
            if (settings_.withholdChannelGrants) {
                *note += ", channel grant withheld";
                return false;
            }
            header->id = kLegacyEventChGrant;
            *payload = std::move(*grant);
            *note += ", channel granted";
            return true;
        }
        return false;
    }
}

// Answers the three statistics queries. Configured bytes are sent exactly as given, without any
// size check; if there are none, the body is zeros of the size the generation uses. The last case
// is the default because the caller passes only these three command ids.
void RamFirmware::StatisticsAnswerLocked(const LegacyCommand& command, EventHeader* header, std::vector<uint8_t>* payload,
                                         std::string* note)
{
    const bool older = generation_ == sim::chip::Generation::Older;
    switch (command.cmdId) {
    case kRamCmdStaStatistics:
        header->id = kRamEventStaStatistics;
        *payload = settings_.staStatistics;
        if (payload->empty()) {
            payload->resize(older ? 296 : 300);
        }
        *note += ", station statistics";
        break;
    case kRamCmdMibInfo:
        header->id = kRamCmdMibInfo;
        *payload = settings_.mibInfo;
        if (payload->empty()) {
            payload->resize(10 + 236);
        }
        *note += ", MIB counters";
        break;
    default:
        header->id = kRamCmdWlanInfo;
        *payload = settings_.wlanInfo;
        if (payload->empty()) {
            payload->resize(156);
        }
        *note += ", WLAN information";
        break;
    }
}

// Applies the first armed knob that matches the command and returns whether the answer is sent. A
// knob for kAnyCommand matches every id. Later matching knobs stay untouched for later answers.
bool RamFirmware::KnobLocked(int id, uint8_t* seq, uint32_t* delayMs, std::string* note)
{
    for (auto it = knobs_.begin(); it != knobs_.end(); ++it) {
        if (it->remaining == 0 || (it->cmdId != kAnyCommand && it->cmdId != id)) {
            continue;
        }
        --it->remaining;
        bool keep = true;
        switch (it->knob) {
        case Knob::Delay:
            *delayMs = it->delayMs;
            *note += ", answer delayed";
            break;
        case Knob::Drop:
            keep = false;
            *note += ", answer dropped";
            break;
        // The result lies between 1 and 99 and always differs from the input: 5 becomes 6, 99
        // becomes 1 and 0 becomes 1.
        case Knob::WrongSeq:
            *seq = static_cast<uint8_t>(*seq % 99 + 1);
            *note += ", wrong sequence number";
            break;
        }
        // Erasing ends the iterator's validity, so the function must return here and not continue
        // the loop.
        if (it->remaining == 0) {
            knobs_.erase(it);
        }
        return keep;
    }
    return true;
}

// Setting a hook restarts the count, so the next command is number 1 for the new hook.
void RamFirmware::SetCommandHook(std::function<bool(unsigned number)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    commandHook_ = std::move(hook);
    commandNumber_ = 0;
}

// Counts the command and asks the hook whether its answer reaches the host; without a hook it
// does. The hook is copied and called with mutex_ released, so it may itself call methods that
// lock mutex_.
bool RamFirmware::CommandAnswered()
{
    std::function<bool(unsigned)> hook;
    unsigned number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = commandHook_;
        number = ++commandNumber_;
    }
    return !hook || hook(number);
}

// Takes each buffer from the command ring and sends it one of four ways: to the boot ROM while no
// RAM code runs, to the frame handler if it is a frame for the air, to the unified model, or to
// the legacy decoder. Everything except frames ends up as a kept exchange.
void RamFirmware::OnBuffer(const sim::chip::TxBuffer& buffer)
{
    RamExchange exchange;
    exchange.bytes.assign(buffer.data, buffer.data + buffer.length);
    bool answered = true;
    // The boot ROM, and the third generation's unified RAM code, answer as they ask.
    auto keep = [this, &exchange, &answered](const char* who, const std::vector<std::vector<uint8_t>>& events,
                                             uint32_t delayMs, const std::string& note) {
        // Needs mutex_ held by the caller. The exchange is moved away at the end, so this must be
        // its last use. Its event list stays empty for a lost answer, and so shows only what was
        // written for the host.
        exchange.note = std::string(who) + note;
        if (answered) {
            exchange.events = events;
            events_.Write(events, delayMs);
        } else {
            exchange.note += ", answer lost";
        }
        KeepExchangeLocked(std::move(exchange));
    };
    if (!running_.load()) {
        // Asked before mutex_ is taken, because CommandAnswered locks it too. The ROM consumes the
        // command in either case: losing the answer does not undo the command.
        answered = CommandAnswered();
        RomAnswer answer = rom_.Consume(kCommandRing, buffer.data, buffer.length);
        std::lock_guard<std::mutex> lock(mutex_);
        exchange.command = answer.command;
        keep("ROM: ", answer.events, answer.delayMs, answer.note);
        return;
    }
    if (buffer.length >= 4) {
        // The queue is the upper seven bits of byte 3. A byte of 0x40 gives queue 0x20, a command;
        // a byte of 0x20 gives queue 0x10, a frame.
        const uint32_t queue = (static_cast<uint32_t>(buffer.data[3]) >> 1) & 0x7F;
        if (queue != 0 && queue != 0x20) {
            // A management or control frame for the air, not a command.
            std::lock_guard<std::mutex> lock(mutex_);
            // The handler runs with mutex_ held and must not call a method that locks it. Frames
            // are neither counted for the command hook nor kept as exchanges.
            if (frameHandler_) {
                frameHandler_(buffer);
            }
            return;
        }
    }
    answered = CommandAnswered();
    std::lock_guard<std::mutex> lock(mutex_);
    exchange.ramPhase = true;
    if (IsUnifiedCommand(buffer.data, buffer.length)) {
        exchange.unified = true;
        UnifiedAnswer answer = unified_.Consume(buffer.data, buffer.length);
        exchange.unifiedCommand = answer.command;
        if (answer.command) {
            const ChipCapabilities& caps = unified_.Settings().capabilities;
            scan_->TakeUnified(*answer.command, {caps.macAddress, caps.streams, caps.sixGhz != 0});
            wake_.TakeUnified(*answer.command);
            if (answer.command->cmdId == 0x07) {
                // The unified model has already consumed the command, so its record holds the new
                // suspend state.
                wake_.SetSuspended(unified_.Record().suspended);
            }
            // The records must take the command before the two calls below, which rebuild the
            // watches and beacons from them.
            records_.Take(*answer.command);
            WatchConnectedLocked();
            BeaconLocked();
            rxFilters_.Take(*answer.command);
            if (std::optional<FrameCipher::KeyDone> done = cipher_.Take(*answer.command)) {
                // The key event joins the model's own events, so one delay, or one loss, applies
                // to them all.
                answer.events.push_back(FrameCipher::AddKeyDoneEvent(generation_, answer.command->seq, *done));
                answer.note += ", key added";
            }
        }
        keep("RAM: ", answer.events, answer.delayMs, answer.note);
        return;
    }
    std::string why;
    exchange.command = DecodeLegacyCommand(generation_, buffer.data, buffer.length, &why);
    if (!exchange.command) {
        faults_.push_back("RAM code got no legacy command: " + why);
        exchange.note = "RAM: not a legacy command: " + why;
        KeepExchangeLocked(std::move(exchange));
        return;
    }
    // This reference points into the exchange and is valid only until the exchange is moved at the
    // end.
    const LegacyCommand& command = *exchange.command;
    exchange.note = "RAM: " + Describe(command);
    scan_->TakeLegacy(command, {settings_.capabilities.macAddress, settings_.capabilities.streams,
                              settings_.capabilities.sixGhz != 0});
    // As on the unified path, the records come before the rebuild of watches and beacons. All
    // models take the command before it is answered, so an answer already reflects its effect.
    records_.Take(command);
    wake_.TakeLegacy(command);
    WatchConnectedLocked();
    BeaconLocked();
    rxFilters_.Take(command);
    EventHeader header;
    std::vector<uint8_t> payload;
    if (AnswerLocked(command, &header, &payload, &exchange.note)) {
        uint8_t seq = command.seq;
        uint32_t delayMs = 0;
        // An extended command is matched by its extended id, so a knob armed with the plain id of
        // extended commands does not catch them by that id.
        const int knobId = command.cmdId == kRamCmdExtended ? command.extCmdId : command.cmdId;
        // A lost answer is decided first and uses up no knob, so the knob remains for the next
        // answer.
        if (!answered) {
            exchange.note += ", answer lost";
        } else if (KnobLocked(knobId, &seq, &delayMs, &exchange.note)) {
            header.seq = seq;
            exchange.events.push_back(EncodeRamEvent(generation_, header, payload));
            exchange.note += ", answer " + RamHex(header.id);
            events_.Write(exchange.events, delayMs);
        }
    }
    KeepExchangeLocked(std::move(exchange));
}

// The caller holds mutex_. Trimming follows each addition, so the history is held to the
// configured number of exchanges.
void RamFirmware::KeepExchangeLocked(RamExchange exchange)
{
    exchanges_.push_back(std::move(exchange));
    sim::air::KeepLatest(&exchanges_, settings_.keptExchanges);
}

bool RamFirmware::Suspended() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wake_.Suspended();
}

void RamFirmware::Raise(const std::vector<uint8_t>& event)
{
    // The chip's lock before the firmware's, as a consumption of the command ring takes them.
    chip_.UnderDeviceLock([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.Write({event}, 0);
    });
}

// This and the getters below return copies made under the lock, so a caller can go through them
// while new commands arrive.
std::vector<RamExchange> RamFirmware::Exchanges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

std::vector<SwitchDone> RamFirmware::SwitchesDone() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return switchesDone_;
}

// Returns only legacy commands taken by the RAM code: exchanges with the ROM fail the phase test,
// and unified ones carry no legacy command. Exchanges already trimmed from the history are missing
// here too.
std::vector<LegacyCommand> RamFirmware::RamCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LegacyCommand> commands;
    for (const RamExchange& e : exchanges_) {
        if (e.ramPhase && e.command) {
            commands.push_back(*e.command);
        }
    }
    return commands;
}

std::vector<std::string> RamFirmware::ChipConfigTexts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

std::vector<BufferBinPiece> RamFirmware::BufferBinPieces() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
}

// Holds one value per address, the latest written; earlier writes to the same register are not
// visible.
std::map<uint32_t, uint32_t> RamFirmware::RegisterWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_;
}

std::map<uint32_t, RamFirmware::EfuseBlock> RamFirmware::EfuseBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return efuse_;
}

void RamFirmware::SetEfuseBlock(uint32_t address, const EfuseBlock& block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    efuse_[address] = block;
}

// The two numbers are answered with a zero byte after each, so 3 and 5 are sent as 3, 0, 5, 0.
void RamFirmware::SetEfuseFreeBlocks(uint8_t first, uint8_t second)
{
    std::lock_guard<std::mutex> lock(mutex_);
    efuseFree_[0] = first;
    efuseFree_[1] = second;
}

// Joins the stored faults with those worked out from the models at the moment of the call. The
// latter are not added to faults_, so repeated calls do not pile them up.
std::vector<std::string> RamFirmware::Faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> faults = faults_;
    const UnifiedRamRecord& u = unified_.Record();
    if (u.malformed != 0) {
        faults.push_back(std::to_string(u.malformed) + " malformed unified command(s)");
    }
    // The comparison counts only once the unified transfer is complete and came from a file;
    // before that a mismatch means nothing.
    if (expectedBin_ && u.bufferBinComplete && u.bufferBinFromFile && !u.bufferBinMatches) {
        faults.push_back("the unified buffer-bin differs from the EEPROM image");
    }
    for (const std::string& f : scan_->Record().faults) {
        faults.push_back("scan engine: " + f);
    }
    return faults;
}

// Clears what was recorded from commands, while armed knobs, efuse blocks, the expected image and
// the list of finished switches remain. With the pieces gone, the next piece is expected to have
// index 0.
void RamFirmware::ClearRecords()
{
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.clear();
    texts_.clear();
    pieces_.clear();
    registers_.clear();
    faults_.clear();
    unified_.ClearRecord();
}

// Does not take mutex_, so commands can still be handled while the caller waits.
bool RamFirmware::WaitDelivered(unsigned ms) const { return events_.WaitDelivered(ms); }

void RamFirmware::SetFrameHandler(std::function<void(const sim::chip::TxBuffer&)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // OnBuffer calls the handler under the same lock, so once this returns the old handler is no
    // longer running.
    frameHandler_ = std::move(handler);
}

// ================================================================================================
// ChipFirmware
// ================================================================================================
bool IsRamCodeName(const std::string& name) { return name.rfind("WIFI_RAM_CODE_", 0) == 0; }

// The RAM code shares the WIFI_ prefix and has to be ruled out first. Only the spellings patch and
// PATCH count, so a name with Patch is not matched.
bool IsRomPatchName(const std::string& name)
{
    return name.rfind("WIFI_", 0) == 0 && !IsRamCodeName(name) &&
           (name.find("patch") != std::string::npos || name.find("PATCH") != std::string::npos);
}

bool IsBtPatchName(const std::string& name) { return name.rfind("BT_", 0) == 0; }

bool IsEepromName(const std::string& name) { return name.rfind("EEPROM_", 0) == 0; }

// Builds the parts in the order of their dependencies: the ROM, the download model attached to it,
// the RAM firmware on that ROM, the data path on the RAM firmware's events, and finally the link
// between data path and radio. The hooks that capture this object are removed again in the
// destructor.
ChipFirmware::ChipFirmware(sim::chip::Chip& chip) : chip_(chip)
{
    ring_ = std::make_unique<RingFirmware>(chip_);
    download_ = std::make_unique<RomDownload>(chip_.model().generation);
    download_->AttachTo(ring_->Rom());
    download_->ConnectStateRegister(chip_);
    ram_ = std::make_unique<RamFirmware>(chip_, ring_->Rom());
    ram_->AttachTo(*download_);
    data_ = std::make_unique<DataPath>(chip_, ram_->Events());
    semaphores_ = std::make_unique<ConsysSemaphores>(chip_);
    log_ = std::make_unique<FwLogRing>(chip_, *semaphores_);
    if (chip_.model().generation == sim::chip::Generation::Third) {
        log_->Layout(ring_->Rom().Settings().logBase);
    }
    dataAir_ = std::make_unique<DataAir>(*data_, ram_->Scan());
    // The data path shares the RAM firmware's cipher, so keys installed by commands apply to data
    // frames as well.
    dataAir_->SetCipher(&ram_->Cipher());
    // Frames that wake the sleeping host carry the wake word of their generation's descriptor.
    const bool third = chip_.model().generation == sim::chip::Generation::Third;
    // An empty result means that the frame matches no wake pattern. Otherwise the match is turned
    // into the word for this generation.
    dataAir_->SetWakeFilter([this, third](const Bytes& frame) -> std::optional<uint32_t> {
        const std::optional<WakeMatch> match = ram_->Wake().Match(frame);
        if (!match) {
            return std::nullopt;
        }
        return third ? WakeModel::Arvel3xWakeWord(*match) : WakeModel::Arvel2xWakeWord(*match);
    });
    dataAir_->SetStationLookup([this](const sim::air::Mac& peer) -> std::optional<DataAir::Station> {
        const std::optional<BssRecords::StaKey> station = ram_->Records().StationKeyOf(peer);
        if (!station) {
            return std::nullopt;
        }
        return DataAir::Station{station->wlanIndex, station->bssIndex, station->serial};
    });
    // Closes the path for frames that OnBuffer finds on the command ring. The call runs under the
    // RAM firmware's lock.
    ram_->SetFrameHandler([this](const sim::chip::TxBuffer& b) { data_->SendManagement(b.data, b.length, b.ring); });
    // A reset of the Wi-Fi subsystem sends the firmware back to its boot ROM, ready for a new download.
    chip_.SetSubsystemRestartHook([this] {
        download_->Reset();
        ram_->SetRunning(false);
    });
    // The third generation's ROM keeps its version word in chip memory, where the host reads it.
    if (chip_.model().generation == sim::chip::Generation::Third) {
        chip_.Poke(kRamRomVersionAddress, ring_->Rom().Settings().romVersionWord);
    }
    // The OS's platform-level reset takes the function's power away.
    chip_.SetPowerCycleHandler([this] { PowerCycle(); });
}

ChipFirmware::~ChipFirmware()
{
    // The chip reads the state register through the download model: the register goes back to a
    // plain word before the model goes.
    chip_.ClearHooks(kFwStateRegister);
    chip_.ClearHooks(kOlderFwStateRegister);
    chip_.SetSubsystemRestartHook(nullptr);
    chip_.SetPowerCycleHandler(nullptr);
    // From here no buffer on the command ring can reach the data path, which is destroyed before
    // the RAM firmware.
    ram_->SetFrameHandler(nullptr);
    // Users go before what they use: this part works on the data path and on the RAM firmware's
    // radio and cipher, the data path on the RAM firmware's events, and the RAM firmware on the
    // ROM inside ring_.
    dataAir_.reset();
    data_.reset();
    ram_.reset();
    ring_.reset();
    download_.reset();
}

// Sorts the images by name and passes on what the host is expected to load. The first name of each
// of the three code kinds wins, whereas a later EEPROM image replaces an earlier one. A kind that
// is not found is passed as an empty name.
void ChipFirmware::Expect(const std::vector<NamedImage>& images, bool eepromInFile)
{
    std::string ramCode;
    std::string romPatch;
    std::string btPatch;
    for (const NamedImage& n : images) {
        if (ramCode.empty() && IsRamCodeName(n.name)) {
            ramCode = n.name;
        } else if (romPatch.empty() && IsRomPatchName(n.name)) {
            romPatch = n.name;
        } else if (btPatch.empty() && IsBtPatchName(n.name)) {
            btPatch = n.name;
        } else if (eepromInFile && IsEepromName(n.name)) {
            ram_->ExpectBufferBin(n.image.bytes);
        }
    }
    download_->ExpectNamed(images, ramCode, romPatch, btPatch);
}

// Events already written are given time to reach the host first; a time-out there does not stop
// the reset. Then the firmware returns to its ROM as after a subsystem restart, and the third
// generation's log ring is laid out anew at its present size.
void ChipFirmware::PowerCycle()
{
    (void)WaitDelivered();
    download_->Reset();
    ram_->SetRunning(false);
    if (chip_.model().generation == sim::chip::Generation::Third) {
        log_->Layout(ring_->Rom().Settings().logBase, log_->Size());
    }
}

// Download faults come first and without a prefix; the others are marked with the part they come
// from.
std::vector<std::string> ChipFirmware::Faults() const
{
    std::vector<std::string> faults = download_->Faults();
    for (const std::string& f : ram_->Faults()) {
        faults.push_back("RAM code: " + f);
    }
    for (const std::string& f : data_->Faults()) {
        faults.push_back("data path: " + f);
    }
    return faults;
}

// The three waits run one after another, each with the full time, so 100 ms may take up to about
// 300. The first failure ends the call without trying the rest.
bool ChipFirmware::WaitDelivered(unsigned ms) const
{
    return ring_->WaitDelivered(ms) && ram_->WaitDelivered(ms) && data_->WaitDelivered(ms);
}

}  // namespace sim::fw
