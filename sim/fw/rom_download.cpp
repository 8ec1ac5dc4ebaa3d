// The boot ROM's download state machine.
#include "fw/rom_download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fw/events.h"

namespace sim::fw {

namespace {

// Plays the boot ROM's part in a firmware download and judges what the host sends against the
// images it was told to expect. An init command opens a region, the data that follows is counted
// and compared into that region, and the next init, finish or start closes it. Finish and start
// then decide from the recorded regions whether an image arrived intact, and an accepted start
// lets the state register move on to RAM code running. Progress of the ROM and the RAM code is
// counted in reads of that register, so reads change state. One mutex guards the shared state, and
// the functions ending in Locked expect the caller to hold it.
constexpr uint8_t kCmdRegionInit = 0x01;
constexpr uint8_t kCmdFwStart = 0x02;
constexpr uint8_t kCmdPatchInit = 0x05;
constexpr uint8_t kCmdPatchFinish = 0x07;
constexpr uint8_t kCmdSemaphore = 0x10;
constexpr uint8_t kCmdBtQuery = 0x11;
constexpr uint8_t kEventResult = 0x01;
constexpr uint8_t kEventSemaphore = 0x04;
constexpr uint8_t kEventBtQuery = 0x06;
constexpr uint8_t kResultOk = 0;
constexpr uint8_t kResultRefused = 1;
constexpr uint8_t kSemaphoreGranted = 2;
constexpr uint8_t kSemaphorePatchPresent = 1;
constexpr uint8_t kBtPatchPresent = 1;
constexpr uint8_t kBtPatchAbsent = 2;

// Little-endian: the bytes 00 C0 0D 00 give 0x000DC000. The top byte is cast before the shift
// because it would otherwise be promoted to int, and a value of 0x80 or more would reach the sign
// bit. Four bytes must be readable at p, so callers check the payload size first.
uint32_t RomDownloadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

std::string Hex(uint32_t value)
{
    // The text takes 11 bytes: the prefix, eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// The enum value is the slot in expected_, so a new kind also needs a larger array there.
size_t Index(ImageKind kind) { return static_cast<size_t>(kind); }

}  // namespace

const char* ImageKindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::RomPatch:
        return "ROM patch";
    case ImageKind::BtPatch:
        return "Bluetooth patch";
    case ImageKind::RamCode:
        return "RAM code";
    case ImageKind::Qz3404Patch:
        return "ROM patch body";
    }
    return "?";
}

// The top byte of info selects the mode. With 1 there, the low two bits move up into bits 1 and 2:
// info 0x01000002 gives 0x80000009 | 4 = 0x8000000D. With 2 there, the low bits are ignored.
uint32_t ExpectedPatchMode(uint32_t info)
{
    if (info == 0xFFFFFFFFu) {
        return 0x80000000u;
    }
    switch (info >> 24) {
    case 1:
        return 0x80000009u | ((info & 3u) << 1);
    case 2:
        return 0x80000049u;
    default:
        return 0x80000000u;
    }
}

// Bit 0 switches the extra mode bits on; without it the other flags have no effect. Flags 0x17
// give 0x80000009 | 0x06 = 0x8000000F on the older chip and 0x8000004F on the later generations,
// where bit 4 adds 0x40.
uint32_t ExpectedRegionMode(uint8_t flags, Generation generation)
{
    if ((flags & 0x01) == 0) {
        return 0x80000000u;
    }
    uint32_t mode = 0x80000009u | (flags & 0x06u);
    if (generation != Generation::Older && (flags & 0x10) != 0) {
        mode |= 0x40u;
    }
    return mode;
}

// ---- RomDownload ------------------------------------------------------------------------------------

RomDownload::RomDownload(Generation generation) : generation_(generation) {}

void RomDownload::Expect(ImageKind kind, const Image& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Regions already received keep the match result of their init, but a later finish or start
    // looks for the pieces of the new image.
    expected_[Index(kind)] = {true, image};
}

void RomDownload::ExpectNamed(const std::vector<NamedImage>& images, const std::string& ramCode,
                              const std::string& romPatch, const std::string& btPatch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The patch goes into the slot that a patch init of this generation looks up; the slot of the
    // other patch kind is left as it was.
    const ImageKind patchKind = generation_ == Generation::Older ? ImageKind::Qz3404Patch : ImageKind::RomPatch;
    for (const auto& [kind, name] : {std::pair{ImageKind::RamCode, ramCode}, std::pair{patchKind, romPatch},
                                     std::pair{ImageKind::BtPatch, btPatch}}) {
        // Cleared before the search, so a name that is not found leaves no image from an earlier
        // call behind.
        expected_[Index(kind)] = {};
        for (const NamedImage& n : images) {
            if (!name.empty() && n.name == name) {
                // The search goes on after a match, so of two images with the same name the later
                // one counts.
                expected_[Index(kind)] = {true, n.image};
            }
        }
    }
}

void RomDownload::ConnectStateRegister(sim::chip::Chip& chip)
{
    if (generation_ == Generation::Older) {
        // The state sits one bit up in this register: RAM code running, 3, reads as 6. The hook
        // calls FwState, so a host read through the chip advances the read counters just as a
        // direct call does.
        chip.SetReadHook(kOlderFwStateRegister, [this](sim::chip::RegisterFile&, uint32_t) { return FwState() << 1; });
    } else {
        chip.SetReadHook(kFwStateRegister, [this](sim::chip::RegisterFile&, uint32_t) { return FwState(); });
    }
}

void RomDownload::AttachTo(RomFirmware& rom)
{
    for (uint8_t cmdId : {kCmdRegionInit, kCmdFwStart, kCmdPatchInit, kCmdPatchFinish, kCmdSemaphore, kCmdBtQuery}) {
        rom.SetCommandHandler(cmdId, [this](const LegacyCommand& command) -> std::optional<RomReply> {
            std::optional<Reply> reply = OnCommand(command);
            // A command that is not handled and a ROM that is not up both become no reply here.
            // The difference survives in the fault list, where OnCommand records the second case.
            if (!reply || !reply->answered) {
                return std::nullopt;
            }
            return RomReply{reply->eventId, reply->payload};
        });
    }
    if (generation_ == Generation::Older) {
        // The older chip's download data keeps its prefix; its command id is 0.
        rom.SetCommandHandler(0x00, [this](const LegacyCommand& command) -> std::optional<RomReply> {
            (void)OnData(command.payload.data(), command.payload.size());
            return std::nullopt;
        });
    } else {
        rom.SetDownloadDataHandler([this](const uint8_t* data, size_t length) { (void)OnData(data, length); });
    }
}

// The expected images, the knobs and the total read count survive, so the same download can be run
// again with the same settings. Steps, regions and faults are lost; copy them first if they are
// still needed.
void RomDownload::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    readsSincePowerOn_ = 0;
    semaphoreAsked_ = false;
    patchFinished_ = false;
    btPatchFinished_ = false;
    ramStarted_ = false;
    readsSinceStart_ = 0;
    startOption_ = 0;
    entryAddress_ = 0;
    open_.reset();
    regions_.clear();
    steps_.clear();
    faults_.clear();
    // The hook hears false only if the RAM code was reported as up, so a reset during a download
    // does not announce the end of something that did not run.
    if (ramReported_) {
        ramReported_ = false;
        if (ramHook_) {
            ramHook_(false);
        }
    }
}

// The hook is not told of a state that was reported before it was set. If the RAM code is already
// up, its first call is the false from Reset.
void RomDownload::SetRamRunningHook(std::function<void(bool running)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ramHook_ = std::move(hook);
}

// The count is compared before FwState raises it. With romReadyAfterReads = 2 the first two reads
// return 0 and the third returns 1. Commands use the same test, so they are taken once the second
// read is done, even though no read has returned 1 yet.
bool RomDownload::RomRunningLocked() const
{
    return !knobs_.romNeverReady && readsSincePowerOn_ >= knobs_.romReadyAfterReads;
}

// An accepted start is not enough: with ramRunsAfterReads = 2, two more reads return 1 and the
// third returns 3. With 0 this is true directly after the start, so OnCommand stops answering
// before the host has read the new state.
bool RomDownload::RamRunningLocked() const
{
    return ramStarted_ && !knobs_.ramNeverRuns && readsSinceStart_ >= knobs_.ramRunsAfterReads;
}

uint32_t RomDownload::FwState()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // RAM code is tested first because the ROM's own condition usually still holds after the start
    // and would hide it.
    const uint32_t state = RamRunningLocked() ? kStateRamRunning : RomRunningLocked() ? kStateRomReady : kStateRomNotRunning;
    // The flag limits the hook to one call for each boot, however often the host polls. It is set
    // even when no hook is installed.
    if (state == kStateRamRunning && !ramReported_) {
        ramReported_ = true;
        if (ramHook_) {
            ramHook_(true);
        }
    }
    // Counted after the state is worked out, so a read does not count towards its own result.
    ++stateReads_;
    ++readsSincePowerOn_;
    if (ramStarted_) {
        ++readsSinceStart_;
    }
    return state;
}

uint64_t RomDownload::StateReads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stateReads_;
}

void RomDownload::FaultLocked(const std::string& text) { faults_.push_back(text); }

// Address and length must both fit for a piece to count. The result points into expected_ and is
// good only while the lock is held and the image is not replaced. Null means that no image is
// expected or that no downloaded piece fits.
const Piece* RomDownload::FindPieceLocked(ImageKind kind, uint32_t address, uint32_t length) const
{
    const Expected& e = expected_[Index(kind)];
    if (!e.present) {
        return nullptr;
    }
    const Piece* found = nullptr;
    for (const Piece& p : e.image.pieces) {
        // The Bluetooth patch downloads only its last downloadable section, where the ROM said.
        const bool moved = kind == ImageKind::BtPatch && knobs_.btPatchAddress && *knobs_.btPatchAddress == address;
        if (p.downloaded && (p.address == address || moved) && p.length == length) {
            found = &p;
            // For the Bluetooth patch the last fitting piece wins, in line with
            // ImageCompleteLocked, which asks for the last downloaded piece. The other kinds take
            // the first.
            if (kind != ImageKind::BtPatch) {
                break;
            }
        }
    }
    return found;
}

uint32_t RomDownload::ExpectedModeLocked(ImageKind kind, const Piece& piece) const
{
    switch (kind) {
    case ImageKind::RomPatch:
    case ImageKind::BtPatch: {
        // One data mode for the whole patch: that of its last downloaded section.
        uint32_t info = 0;
        for (const Piece& p : expected_[Index(kind)].image.pieces) {
            if (p.downloaded) {
                // Overwritten on each pass, so the last downloaded piece decides. If that piece
                // has top byte 2, a section before it with top byte 1 must also be sent with
                // 0x80000049.
                info = p.modeSource;
            }
        }
        return ExpectedPatchMode(info);
    }
    case ImageKind::RamCode:
        return ExpectedRegionMode(static_cast<uint8_t>(piece.modeSource), generation_);
    case ImageKind::Qz3404Patch:
        return 0x80000000u;
    }
    return 0;
}

// Runs at the start of init, finish and start, since those are the points where the host has moved
// on and missing bytes can no longer arrive. Without an open region it does nothing.
void RomDownload::CloseRegionLocked()
{
    if (!open_) {
        return;
    }
    const DownloadRegion& r = regions_[*open_];
    if (r.received != r.announced) {
        FaultLocked(std::string(ImageKindName(r.kind)) + " region " + Hex(r.address) + " got " +
                    std::to_string(r.received) + " of " + std::to_string(r.announced) + " bytes");
    }
    open_.reset();
}

// Two conditions must hold: each required piece has a verified region, and no region of this kind
// failed. A piece that arrived damaged therefore still spoils the image after it was sent again
// correctly, until Reset clears the regions. With no image expected and no region received the
// result is true.
bool RomDownload::ImageCompleteLocked(ImageKind kind)
{
    const Expected& e = expected_[Index(kind)];
    bool complete = true;
    const Piece* last = nullptr;
    for (const Piece& p : e.image.pieces) {
        if (p.downloaded) {
            last = &p;
        }
    }
    for (const Piece& p : e.image.pieces) {
        // Earlier Bluetooth pieces are not asked for, because just the last downloaded one is
        // sent.
        if (!p.downloaded || (kind == ImageKind::BtPatch && &p != last)) {
            continue;
        }
        bool found = false;
        for (const DownloadRegion& r : regions_) {
            const bool moved = kind == ImageKind::BtPatch && knobs_.btPatchAddress && *knobs_.btPatchAddress == r.address;
            found = found || (r.kind == kind && (r.address == p.address || moved) && r.announced == p.length &&
                              r.Verified());
        }
        if (!found) {
            FaultLocked(std::string(ImageKindName(kind)) + " piece " + Hex(p.address) + " (" + std::to_string(p.length) +
                        " bytes) not received intact");
            complete = false;
        }
    }
    // Catches regions that belong to no piece and failed attempts at a piece. No fault is added
    // here, since the cause was recorded when the init or the data came in or the region was
    // closed.
    for (const DownloadRegion& r : regions_) {
        if (r.kind == kind && !r.Verified()) {
            complete = false;
        }
    }
    return complete;
}

RomDownload::Reply RomDownload::InitLocked(uint8_t cmdId, const std::vector<uint8_t>& payload)
{
    Reply reply;
    reply.answered = true;
    reply.eventId = kEventResult;
    // Closed before the payload is looked at, so even a refused init ends the region before it.
    CloseRegionLocked();
    // Address, length and data mode take four bytes each. A shorter init opens no region and
    // leaves no step, and data sent after it is recorded as a fault.
    if (payload.size() < 12) {
        FaultLocked("download init with " + std::to_string(payload.size()) + " payload bytes");
        reply.payload = {kResultRefused, 0, 0, 0};
        reply.note = "download init refused: short payload";
        return reply;
    }
    DownloadRegion region;
    region.address = RomDownloadU32(payload.data());
    region.announced = RomDownloadU32(payload.data() + 4);
    region.dataMode = RomDownloadU32(payload.data() + 8);
    if (cmdId == kCmdPatchInit) {
        region.kind = generation_ == Generation::Older ? ImageKind::Qz3404Patch : ImageKind::RomPatch;
        if (!semaphoreAsked_) {
            // Recorded, but the init is still carried out and can be answered with OK. Any earlier
            // semaphore command satisfies the check, whatever the answer was.
            FaultLocked("patch init at " + Hex(region.address) + " without the patch semaphore");
        }
    } else {
        // A region init carries the RAM code or, on the second generation, the Bluetooth patch.
        region.kind = ImageKind::RamCode;
        // RAM code is tried first, so a region that fits both images counts as RAM code, and so
        // does one that fits neither. Only a region that fits the Bluetooth patch alone becomes a
        // Bluetooth region.
        if (FindPieceLocked(ImageKind::RamCode, region.address, region.announced) == nullptr &&
            FindPieceLocked(ImageKind::BtPatch, region.address, region.announced) != nullptr) {
            region.kind = ImageKind::BtPatch;
        }
    }
    const Piece* piece = FindPieceLocked(region.kind, region.address, region.announced);
    region.matched = piece != nullptr;
    if (!expected_[Index(region.kind)].present) {
        // An image the ROM does not know: only the lengths are checked.
        region.matched = true;
        // Taking over the host's mode makes the mode check in Verified hold, which leaves the
        // length as the deciding test.
        region.expectedMode = region.dataMode;
    } else if (piece != nullptr) {
        region.expectedMode = ExpectedModeLocked(region.kind, *piece);
        // A wrong data mode is still answered with OK. It takes effect later, when Verified fails
        // and the finish or the start is refused.
        if (region.expectedMode != region.dataMode) {
            FaultLocked(std::string(ImageKindName(region.kind)) + " region " + Hex(region.address) + " data mode " +
                        Hex(region.dataMode) + ", expected " + Hex(region.expectedMode));
        }
    } else {
        FaultLocked(std::string(ImageKindName(region.kind)) + " has no region " + Hex(region.address) + " of " +
                    std::to_string(region.announced) + " bytes");
    }
    // A refused region is stored and opened too. Its data is then counted against it without
    // comparing bytes, and it makes a later completeness check of its kind fail.
    regions_.push_back(region);
    // An index rather than a pointer, because regions_ may move its elements when it grows.
    open_ = regions_.size() - 1;
    steps_.push_back({cmdId == kCmdPatchInit ? DownloadStep::Kind::PatchInit : DownloadStep::Kind::RegionInit,
                      region.address, region.announced, region.dataMode});
    reply.payload = {region.matched ? kResultOk : kResultRefused, 0, 0, 0};
    reply.note = std::string(ImageKindName(region.kind)) + " region " + Hex(region.address) + ", " +
                 std::to_string(region.announced) + " bytes, data mode " + Hex(region.dataMode);
    return reply;
}

RomDownload::Reply RomDownload::FinishLocked(const std::vector<uint8_t>& payload)
{
    Reply reply;
    reply.answered = true;
    reply.eventId = kEventResult;
    // The last region has no init after it, so its length is checked here.
    CloseRegionLocked();
    const bool bluetooth = payload.size() >= 2 && payload[1] == 1;
    const ImageKind kind = bluetooth                            ? ImageKind::BtPatch
                           : generation_ == Generation::Older ? ImageKind::Qz3404Patch
                                                              : ImageKind::RomPatch;
    const bool complete = ImageCompleteLocked(kind);
    if (bluetooth) {
        // Stores the result of this finish, so an incomplete one takes back an earlier success.
        // The flag then decides the default answer to the Bluetooth query, as patchFinished_ does
        // for the semaphore.
        btPatchFinished_ = complete;
    } else {
        patchFinished_ = complete;
    }
    steps_.push_back({DownloadStep::Kind::PatchFinish, 0, 0, bluetooth ? 1u : 0u});
    reply.payload = {complete ? kResultOk : kResultRefused, 0, 0, 0};
    reply.note = std::string(ImageKindName(kind)) + (complete ? " finished" : " incomplete");
    return reply;
}

RomDownload::Reply RomDownload::StartLocked(const std::vector<uint8_t>& payload)
{
    Reply reply;
    reply.answered = true;
    reply.eventId = kEventResult;
    CloseRegionLocked();
    bool accepted = payload.size() >= 8;
    if (accepted) {
        // Stored before they are checked, so StartOption and EntryAddress also show the values of
        // a refused start.
        startOption_ = RomDownloadU32(payload.data());
        entryAddress_ = RomDownloadU32(payload.data() + 4);
        const Expected& ram = expected_[Index(ImageKind::RamCode)];
        // Without an expected image the host's own entry address is taken as right, and the option
        // is then checked against it.
        const uint32_t entry = ram.present ? ram.image.entryAddress : entryAddress_;
        // The option must agree with the entry address: 3 when there is one, 2 when it is zero. An
        // image with entry 0x1000 started with option 2 is refused.
        const uint32_t option = entry != 0 ? 3u : 2u;
        if (entryAddress_ != entry || startOption_ != option) {
            FaultLocked("firmware start with option " + std::to_string(startOption_) + " and entry " +
                        Hex(entryAddress_) + ", expected " + std::to_string(option) + " and " + Hex(entry));
            accepted = false;
        }
    } else {
        FaultLocked("firmware start with " + std::to_string(payload.size()) + " payload bytes");
    }
    // The completeness check stands first so that it runs even when the arguments were already
    // refused; the other way round, the missing pieces would not appear among the faults.
    accepted = ImageCompleteLocked(ImageKind::RamCode) && accepted;
    if (accepted) {
        ramStarted_ = true;
        // Reads made before this start must not count towards ramRunsAfterReads.
        readsSinceStart_ = 0;
    }
    steps_.push_back({DownloadStep::Kind::FwStart, entryAddress_, 0, startOption_});
    reply.payload = {accepted ? kResultOk : kResultRefused, 0, 0, 0};
    reply.note = accepted ? "firmware start, entry " + Hex(entryAddress_) : "firmware start refused";
    return reply;
}

// An empty result means the command is not the ROM's to handle here; a reply with answered false
// means it was seen but gets no answer. The first switch sorts out foreign commands before the ROM
// check, so they cause no fault while the ROM is still coming up.
std::optional<RomDownload::Reply> RomDownload::OnCommand(const LegacyCommand& command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (RamRunningLocked()) {
        return std::nullopt;
    }
    switch (command.cmdId) {
    case kCmdRegionInit:
    case kCmdFwStart:
    case kCmdPatchInit:
    case kCmdPatchFinish:
    case kCmdSemaphore:
    case kCmdBtQuery:
        break;
    default:
        return std::nullopt;
    }
    Reply reply;
    // A ROM that has not come up is not there to answer. The host reads the state first.
    if (!RomRunningLocked()) {
        FaultLocked("command " + Hex(command.cmdId) + " while the ROM is not running");
        reply.note = "ROM not running, no answer";
        return reply;
    }
    const std::vector<uint8_t>& payload = command.payload;
    switch (command.cmdId) {
    case kCmdSemaphore: {
        // Set whatever the answer is, so a patch init after a "patch present" answer does not
        // count as missing the semaphore.
        semaphoreAsked_ = true;
        const uint8_t answer = knobs_.semaphoreAnswer.value_or(patchFinished_ ? kSemaphorePatchPresent : kSemaphoreGranted);
        reply.answered = true;
        reply.eventId = kEventSemaphore;
        reply.payload = {answer, 0, 0, 0};
        reply.note = "patch semaphore, answer " + std::to_string(answer);
        steps_.push_back({DownloadStep::Kind::Semaphore, 0, 0, answer});
        break;
    }
    case kCmdRegionInit:
    case kCmdPatchInit:
        reply = InitLocked(command.cmdId, payload);
        break;
    case kCmdPatchFinish:
        reply = FinishLocked(payload);
        break;
    case kCmdFwStart:
        reply = StartLocked(payload);
        break;
    case kCmdBtQuery: {
        // The address is the second word of the payload; a payload under eight bytes counts as
        // asking about address 0. The knob wins over both, and FindPieceLocked accepts the patch
        // at the same address.
        const uint32_t address = knobs_.btPatchAddress.value_or(payload.size() >= 8 ? RomDownloadU32(payload.data() + 4) : 0);
        const uint8_t status = knobs_.btPatchStatus.value_or(btPatchFinished_ ? kBtPatchPresent : kBtPatchAbsent);
        reply.answered = true;
        reply.eventId = kEventBtQuery;
        reply.payload = {status, 0, 0, 0};
        // Follows the status byte and its three filler bytes, so the address starts at offset 4.
        AppendU32(reply.payload, address);
        reply.note = "Bluetooth patch query " + Hex(address) + ", status " + std::to_string(status);
        steps_.push_back({DownloadStep::Kind::BtQuery, address, 0, status});
        break;
    }
    default:
        break;
    }
    return reply;
}

std::string RomDownload::OnData(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the region check, so stray data shows up among the steps too, with address 0.
    steps_.push_back({DownloadStep::Kind::Data, 0, static_cast<uint32_t>(length), 0});
    if (!open_) {
        FaultLocked("download data of " + std::to_string(length) + " bytes without a region");
        return "download data without a region";
    }
    DownloadRegion& r = regions_[*open_];
    // The target address of this piece, taken before received is raised below: a region at 0x1000
    // with 0x800 bytes received gives 0x1800.
    steps_.back().address = r.address + r.received;
    // Null for a refused region or an image the ROM was not told about; the data then counts by
    // length alone.
    const Piece* piece = r.matched ? FindPieceLocked(r.kind, r.address, r.announced) : nullptr;
    // Summed in 64 bits so that the overrun test below does not wrap.
    const uint64_t end = uint64_t(r.received) + length;
    if (end > r.announced) {
        FaultLocked(std::string(ImageKindName(r.kind)) + " region " + Hex(r.address) + ": data runs " +
                    std::to_string(end - r.announced) + " bytes past the announced " + std::to_string(r.announced));
    }
    if (piece != nullptr && r.bytesEqual) {
        const std::vector<uint8_t>& bytes = expected_[Index(r.kind)].image.bytes;
        // The piece's bytes compared whole (a download is megabytes, in pieces of a few kilobytes); the
        // byte loop below only names the first that differs.
        const size_t compared = r.received < r.announced ? std::min<size_t>(length, r.announced - r.received) : 0;
        // Starting at length skips the loop when the block is equal. The test for zero comes first
        // so that neither memcmp nor the index into the image is evaluated with nothing left to
        // compare; the loop then ends at once. The image's bytes must reach to the end of the
        // piece.
        const size_t from = compared == 0 || std::memcmp(data, &bytes[piece->fileOffset + r.received], compared) != 0
                                ? 0
                                : length;
        for (size_t i = from; i < length && r.received + i < r.announced; ++i) {
            if (data[i] != bytes[piece->fileOffset + r.received + i]) {
                // Stays false for the rest of the region, so later data is not compared and one
                // region gives one such fault.
                r.bytesEqual = false;
                FaultLocked(std::string(ImageKindName(r.kind)) + " region " + Hex(r.address) + ": byte " +
                            std::to_string(r.received + i) + " differs");
                break;
            }
        }
    }
    // Held at the maximum instead of wrapping, since a wrapped count could come back to the
    // announced length and pass for complete.
    r.received = static_cast<uint32_t>(end > 0xFFFFFFFFu ? 0xFFFFFFFFu : end);
    r.pieces.push_back(static_cast<uint32_t>(length));
    return "download data, " + std::to_string(length) + " bytes for " + Hex(r.address);
}

// Returns a copy made under the lock, so the caller can go through it while the download
// continues.
std::vector<DownloadStep> RomDownload::Steps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

std::vector<DownloadRegion> RomDownload::Regions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return regions_;
}

std::vector<std::string> RomDownload::Faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

bool RomDownload::PatchFinished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return patchFinished_;
}

bool RomDownload::BtPatchFinished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return btPatchFinished_;
}

// True from the accepted start on, which may be before the state register reads 3, and also when
// ramNeverRuns keeps it from getting there.
bool RomDownload::RamStarted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ramStarted_;
}

uint32_t RomDownload::StartOption() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return startOption_;
}

uint32_t RomDownload::EntryAddress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entryAddress_;
}

}  // namespace sim::fw
