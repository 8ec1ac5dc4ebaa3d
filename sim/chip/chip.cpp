/*
 * Serves a host's configuration and memory accesses to a simulated PCI chip, and the device-side
 * calls that steer it. A BAR access goes from MmioRead or MmioWrite to ReadWord or WriteWord,
 * which decode the offset and let a hook answer first, then the chip's models, then the plain
 * stored word; the access ends as a transcript entry. Registers, hooks, models and transcript
 * share one recursive lock, taken through DeviceLock. Code that may make an interrupt due calls
 * NoteRaise while holding it, and the outermost holder sends the message after unlocking. The
 * metering total lives in atomics outside that lock.
 */
#include "chip/chip.h"

#include <chrono>

#include <cstring>

namespace sim::chip {

namespace {

// The width is in bytes: 2 gives (1 << 16) - 1 = 0xFFFF. Eight bytes are a case of their own,
// because shifting a 64-bit value by 64 is undefined.
uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

// The connection-subsystem bus of the second-generation designs as a healthy chip shows it: the
// bus clock runs (bits 1 and 2 of 0x7C060000) and the off-domain hang indication reads 1 (no hang;
// 3502 reports a hang with bit 0 clear, 3501 with bit 0 of 0x7C06014C set, which reads 0).
constexpr uint32_t kConnsysBusClock = 0x7C060000;
constexpr uint32_t kConnsysBusClockRunning = 0x6;
constexpr uint32_t kConnsysNoHang = 0x7C0602D4;
// The report register's field (kMsduReportRegister): 122 MSDUs here, above the 99 this chip's reports
// hold.
constexpr uint32_t kMsduReportField = 3u << 16;

}  // namespace

// Members are built in the order chip.h declares them. model_ must stay first, since the others
// are built from it, and interrupts_ must precede wfdma_, and both must precede wfsys_, which take
// them as arguments.
Chip::Chip(uint16_t deviceId)
    : model_(ModelForDeviceId(deviceId)),
      bar_(model_),
      config_(model_),
      interrupts_(model_),
      wfdma_(model_, interrupts_),
      ownership_(model_),
      wfsys_(model_, interrupts_, wfdma_)
{
    if (model_.generation == Generation::Second) {
        registers_.Set(kConnsysBusClock, kConnsysBusClockRunning);
        registers_.Set(kConnsysNoHang, 1);
        registers_.Set(kMsduReportRegister, kMsduReportField);
    }
    // The callback reads loseRings_ each time it runs, so the knob can be turned after
    // construction. It captures this, which holds because the chip, having a mutex, can be neither
    // copied nor moved.
    ownership_.OnFirmwareOwn([this](RegisterFile& r) {
        if (loseRings_) {
            wfdma_.LoseRings(r);
            // Clears the one marker bit and keeps the rest of the word.
            r.Set(kRingMarker, r.Get(kRingMarker) & ~kRingMarkerPresent);
        }
    });
}

// ---- the device lock ----------------------------------------------------------------------------------
Chip::DeviceLock::DeviceLock(const Chip& chip) : chip_(const_cast<Chip&>(chip))
{
    // The cast lets const methods take the lock too, since depth_ changes even for them. depth_ is
    // touched only while the mutex is held, so it needs no atomic.
    chip_.lock_.lock();
    ++chip_.depth_;
}

Chip::DeviceLock::~DeviceLock()
{
    // The depth and the flag are read and the flag is cleared before the unlock: afterwards
    // another thread could take the lock and send the same message again. An inner holder sees a
    // depth above 0 and leaves the flag to the outermost one.
    bool raise = --chip_.depth_ == 0 && chip_.raiseWanted_;
    if (raise) {
        chip_.raiseWanted_ = false;
    }
    chip_.lock_.unlock();
    if (raise) {
        // Counted before it is sent, so code that the message sets running already finds it in
        // InterruptsSent. The lock is free by now, so an interrupt handler on another thread can
        // access the chip without waiting for this one.
        chip_.interruptsSent_.fetch_add(1);
        chip_.RaiseInterrupt(0);
    }
}

void Chip::NoteRaise()
{
    // This only marks the message as due. Several raises during one outermost hold therefore merge
    // into a single message. The caller must hold the device lock.
    if (interrupts_.TakeRaise()) {
        raiseWanted_ = true;
    }
}

// ---- registers --------------------------------------------------------------------------------------
uint32_t Chip::Peek(uint32_t chipAddress) const
{
    DeviceLock guard(*this);
    return registers_.Get(chipAddress);
}

void Chip::Poke(uint32_t chipAddress, uint32_t value)
{
    DeviceLock guard(*this);
    registers_.Set(chipAddress, value);
}

void Chip::SetReadHook(uint32_t chipAddress, ReadHook hook)
{
    DeviceLock guard(*this);
    // Replaces an earlier hook for the register. An empty function counts as no hook, because
    // ReadWord tests it before calling.
    readHooks_[chipAddress] = std::move(hook);
}

void Chip::SetWriteHook(uint32_t chipAddress, WriteHook hook)
{
    DeviceLock guard(*this);
    writeHooks_[chipAddress] = std::move(hook);
}

void Chip::AnswerReads(uint32_t chipAddress, std::vector<uint32_t> values)
{
    DeviceLock guard(*this);
    // An empty list is never stored. ReadWord relies on this: every entry in answers_ has at least
    // one answer left, so it can index without a check.
    if (values.empty()) {
        answers_.erase(chipAddress);
        return;
    }
    answers_[chipAddress] = Answers{std::move(values), 0};
}

size_t Chip::AnswersLeft(uint32_t chipAddress) const
{
    DeviceLock guard(*this);
    auto it = answers_.find(chipAddress);
    return it == answers_.end() ? 0 : it->second.values.size() - it->second.next;
}

void Chip::ClearHooks(uint32_t chipAddress)
{
    DeviceLock guard(*this);
    readHooks_.erase(chipAddress);
    writeHooks_.erase(chipAddress);
}

std::optional<uint32_t> Chip::Decode(uint32_t barOffset) const
{
    DeviceLock guard(*this);
    return bar_.Decode(barOffset, registers_);
}

// ---- configuration space --------------------------------------------------------------------------------
void Chip::SetRevision(uint8_t revision)
{
    DeviceLock guard(*this);
    config_.Set8(kCfgRevision, revision);
}

void Chip::SetSubsystem(uint16_t vendorId, uint16_t subsystemId)
{
    DeviceLock guard(*this);
    config_.Set16(kCfgSubsystemVendorId, vendorId);
    config_.Set16(kCfgSubsystemId, subsystemId);
}

uint32_t Chip::Config32(uint32_t offset) const
{
    DeviceLock guard(*this);
    return config_.Get32(offset);
}

void Chip::SetConfig32(uint32_t offset, uint32_t value)
{
    DeviceLock guard(*this);
    config_.Set32(offset, value);
}

uint32_t Chip::ConfigRead(uint32_t offset, void* buffer, uint32_t length)
{
    DeviceLock guard(*this);
    uint32_t n;
    if (Gone()) {
        // A chip that is gone reads as all ones, as an absent PCI device does, for as many bytes
        // as Transferable allows.
        n = ConfigSpace::Transferable(offset, length);
        std::memset(buffer, 0xFF, n);
    } else {
        n = config_.Read(offset, buffer, length);
    }
    Access a;
    a.space = Access::Space::Config;
    a.width = length;
    a.offset = offset;
    // The entry holds at most 8 bytes of the data, and bytes not transferred stay 0. Its width is
    // the requested length, which can be more than the count returned.
    std::memcpy(&a.value, buffer, n < sizeof(a.value) ? n : sizeof(a.value));
    Record(a);
    return n;
}

uint32_t Chip::ConfigWrite(uint32_t offset, const void* buffer, uint32_t length)
{
    DeviceLock guard(*this);
    // When the chip is gone nothing is stored, yet the caller gets a byte count and the attempt is
    // still recorded.
    uint32_t n = Gone() ? ConfigSpace::Transferable(offset, length) : config_.Write(offset, buffer, length);
    Access a;
    a.space = Access::Space::Config;
    a.write = true;
    a.width = length;
    a.offset = offset;
    std::memcpy(&a.value, buffer, n < sizeof(a.value) ? n : sizeof(a.value));
    Record(a);
    return n;
}

// ---- the BAR ------------------------------------------------------------------------------------------------
uint64_t Chip::BarSize(unsigned bar) const { return bar == 0 ? bar_.Size() : 0; }

// Reads one aligned word with all its behaviour; the caller holds the lock. The order of the tests
// below is the order of precedence, so moving one changes who answers. The decoded address also
// goes to chipAddress unless that is null.
uint32_t Chip::ReadWord(uint32_t barOffset, std::optional<uint32_t>* chipAddress)
{
    std::optional<uint32_t> address = bar_.Decode(barOffset, registers_);
    if (chipAddress != nullptr) {
        *chipAddress = address;
    }
    // An offset inside the BAR that reaches no register reads 0, unlike one outside the BAR, which
    // MmioRead answers with all ones.
    if (!address) {
        return 0;
    }
    auto hook = readHooks_.find(*address);
    if (hook != readHooks_.end() && hook->second) {
        return hook->second(registers_, *address);
    }
    // Spares the lookup on the usual read, when no answers are queued.
    if (!answers_.empty()) {
        auto answer = answers_.find(*address);
        if (answer != answers_.end()) {
            // The value is copied out before the entry can be erased. With the list {5, 7} the
            // first read gives 5 and the second 7; next then equals the size 2, the entry goes,
            // and the third read reaches the models.
            const uint32_t value = answer->second.values[answer->second.next++];
            if (answer->second.next == answer->second.values.size()) {
                answers_.erase(answer);
            }
            return value;
        }
    }
    if (interrupts_.Handles(*address)) {
        return interrupts_.Read(registers_, *address);
    }
    if (wfdma_.Handles(*address)) {
        return wfdma_.Read(registers_, *address);
    }
    if (ownership_.Handles(*address)) {
        return ownership_.Read(registers_, *address);
    }
    if (wfsys_.Handles(*address)) {
        return wfsys_.Read(registers_, *address);
    }
    return registers_.Get(*address);
}

// Mirrors ReadWord's precedence, without the queued answers, which concern reads alone. The caller
// holds the lock. A write that decodes to no register is dropped.
void Chip::WriteWord(uint32_t barOffset, uint32_t value)
{
    std::optional<uint32_t> address = bar_.Decode(barOffset, registers_);
    if (!address) {
        return;
    }
    auto hook = writeHooks_.find(*address);
    if (hook != writeHooks_.end() && hook->second) {
        // A hook replaces the model's handling altogether: the write neither reaches the ring
        // engine nor rings the scheduler, unless the hook's own changes matter later.
        hook->second(registers_, *address, value);
    } else if (interrupts_.Handles(*address)) {
        interrupts_.Write(registers_, *address, value);
    } else if (wfdma_.Handles(*address)) {
        wfdma_.Write(registers_, *address, value);
        // Tells the scheduler after the model has taken the write, so the firmware's handlers find
        // the new ring state.
        scheduler_.RingWritten();
    } else if (ownership_.Handles(*address)) {
        ownership_.Write(registers_, *address, value);
    } else if (wfsys_.Handles(*address)) {
        wfsys_.Write(registers_, *address, value);
        scheduler_.RingWritten();
    } else {
        registers_.Set(*address, value);
    }
    // Reached from every branch above, so an interrupt made due by any kind of register write is
    // noticed.
    NoteRaise();
}

namespace {

uint64_t Nanoseconds(std::chrono::steady_clock::duration d)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// What a meter costs an access beyond the interval it measures: the part of its first clock read
// before the time is taken and of its second one after, measured once over pairs of reads with
// nothing between them (the least of a few blocks, so that an interruption does not count).
uint64_t MeterOverheadNanoseconds()
{
    // A function-local static is initialised once, even with several threads calling; the first
    // caller pays for the measurement.
    static const uint64_t overhead = [] {
        using Clock = std::chrono::steady_clock;
        constexpr int kBlocks = 5;
        constexpr uint64_t kPairs = 200;
        uint64_t least = UINT64_MAX;
        for (int block = 0; block < kBlocks; ++block) {
            uint64_t inside = 0;
            const Clock::time_point begin = Clock::now();
            for (uint64_t k = 0; k < kPairs; ++k) {
                const Clock::time_point first = Clock::now();
                const Clock::time_point second = Clock::now();
                inside += Nanoseconds(second - first);
            }
            const uint64_t wall = Nanoseconds(Clock::now() - begin);
            // The wall time less the time inside the pairs is what lies outside them. With 12000
            // ns of wall time and 5000 ns inside, 7000 / 200 gives 35 ns a pair. The comparison
            // keeps the unsigned subtraction from wrapping.
            const uint64_t outside = wall > inside ? (wall - inside) / kPairs : 0;
            least = outside < least ? outside : least;
        }
        return least;
    }();
    return overhead;
}

// A token of the calling thread, never 0.
uintptr_t ThreadToken()
{
    // Each running thread has its own copy of this variable at its own address, and an object's
    // address is never null, which leaves 0 free to mean that metering is off.
    thread_local const char token = 0;
    return reinterpret_cast<uintptr_t>(&token);
}

// Adds the time from its construction to its end, and the meter's own cost, to `total` when the
// calling thread is the metering one.
class AccessMeter {
public:
    // Whether to measure is decided once, here, so switching metering during an access cannot
    // leave a half-measured interval. Relaxed order is enough, as the metering thread sees its own
    // store.
    AccessMeter(const std::atomic<uintptr_t>& thread, std::atomic<uint64_t>& total)
        : total_(thread.load(std::memory_order_relaxed) == ThreadToken() ? &total : nullptr)
    {
        if (total_ != nullptr) {
            start_ = std::chrono::steady_clock::now();
        }
    }
    ~AccessMeter()
    {
        if (total_ != nullptr) {
            const uint64_t spent = Nanoseconds(std::chrono::steady_clock::now() - start_);
            total_->fetch_add(spent + MeterOverheadNanoseconds(), std::memory_order_relaxed);
        }
    }
    // A copy would add the same interval to the total twice.
    AccessMeter(const AccessMeter&) = delete;
    AccessMeter& operator=(const AccessMeter&) = delete;

private:
    std::atomic<uint64_t>* total_;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace

void Chip::MeterAccesses(bool on)
{
    if (on) {
        (void)MeterOverheadNanoseconds();  // measured before the first metered access
        // The total is cleared before the token is stored, so this thread's metered accesses start
        // from 0. Turning metering off leaves the total in place to be read.
        meteredNs_.store(0, std::memory_order_relaxed);
    }
    meteringThread_.store(on ? ThreadToken() : 0, std::memory_order_relaxed);
}

uint64_t Chip::MmioRead(unsigned bar, uint64_t offset, unsigned width)
{
    // Declared before the guard and so destroyed after it: the interval takes in the wait for the
    // lock, the release and any interrupt message sent there.
    AccessMeter meter(meteringThread_, meteredNs_);
    DeviceLock guard(*this);
    Access a;
    a.width = width;
    a.offset = static_cast<uint32_t>(offset);
    // Another BAR, a range past the end or a chip that is gone gives all ones in the access's
    // width, recorded without a chip address.
    if (bar != 0 || offset + width > bar_.Size() || Gone()) {
        a.value = AllOnes(width);
        Record(a);
        return a.value;
    }
    uint32_t o = static_cast<uint32_t>(offset);
    uint64_t value;
    if (width == 8) {
        // Two separate word reads, low word first, each with its own decoding, hook or model. The
        // transcript gets one entry, under the first word's address.
        uint64_t low = ReadWord(o, &a.chipAddress);
        uint64_t high = ReadWord(o + 4, nullptr);
        value = low | (high << 32);
    } else {
        // A narrow read fetches the whole aligned word, so a hook or model sees a word read. For 2
        // bytes at offset 0x102 it reads 0x100 and shifts by 16: 0xAABBCCDD gives 0xAABB.
        uint32_t word = ReadWord(o & ~3u, &a.chipAddress);
        if (a.chipAddress) {
            *a.chipAddress += o & 3u;
        }
        value = (word >> ((o & 3u) * 8)) & AllOnes(width);
    }
    a.value = value;
    Record(a);
    return value;
}

void Chip::MmioWrite(unsigned bar, uint64_t offset, unsigned width, uint64_t value)
{
    AccessMeter meter(meteringThread_, meteredNs_);
    DeviceLock guard(*this);
    Access a;
    a.write = true;
    a.width = width;
    a.offset = static_cast<uint32_t>(offset);
    a.value = value & AllOnes(width);
    if (bar != 0 || offset + width > bar_.Size() || Gone()) {
        Record(a);
        return;
    }
    uint32_t o = static_cast<uint32_t>(offset);
    // Decoded before the write, because the write itself may move a window; the transcript must
    // name the register reached at the time.
    a.chipAddress = bar_.Decode(o & ~3u, registers_);
    if (width == 8) {
        // The low word goes first, and the high word is decoded after it has taken effect.
        WriteWord(o, static_cast<uint32_t>(value));
        WriteWord(o + 4, static_cast<uint32_t>(value >> 32));
    } else if (width == 4) {
        WriteWord(o, static_cast<uint32_t>(value));
    } else if (a.chipAddress) {
        // A narrow write changes its bytes of the stored word and leaves the others.
        uint32_t shift = (o & 3u) * 8;
        // One byte 0x5A at offset 0x102 has shift 16 and mask 0x00FF0000, so a stored 0x11223344
        // becomes 0x115A3344.
        uint32_t mask = static_cast<uint32_t>(AllOnes(width)) << shift;
        // Merges with the stored word, not with a ReadWord, so the write sets off no read
        // behaviour and uses up no queued answer.
        uint32_t merged = (registers_.Get(*a.chipAddress) & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
        WriteWord(o & ~3u, merged);
        *a.chipAddress += o & 3u;
    }
    Record(a);
}

// ---- the ring engine ----------------------------------------------------------------------------------------
void Chip::SetTxConsumer(unsigned ring, TxConsumer consumer)
{
    DeviceLock guard(*this);
    wfdma_.SetTxConsumer(ring, std::move(consumer));
}

// Takes over the transmit consumer slot of both data rings, so it and SetTxConsumer replace each
// other there. An empty consumer detaches both rings.
void Chip::SetDataFrameConsumer(DataFrameConsumer consumer)
{
    DeviceLock guard(*this);
    for (TxRole role : {TxRole::Data0, TxRole::Data1}) {
        if (!consumer) {
            wfdma_.SetTxConsumer(wfdma_.map().TxRing(role), nullptr);
            continue;
        }
        wfdma_.SetTxConsumer(wfdma_.map().TxRing(role), [this, consumer](const TxBuffer& buffer) {
            DataFrame frame;
            std::string error;
            // A buffer that cannot be gathered is noted as a ring fault with the reason, and the
            // consumer does not see it.
            if (!GatherDataFrame(buffer, &frame, &error)) {
                wfdma_.NoteFault(error);
                return;
            }
            consumer(frame);
        });
    }
}

RxResult Chip::PushRx(unsigned ring, const void* data, size_t length)
{
    DeviceLock guard(*this);
    // Without this check a chip that is gone would still write to host memory.
    if (Gone()) {
        return RxResult::Disabled;
    }
    RxResult result = wfdma_.PushRx(registers_, ring, data, length);
    NoteRaise();
    return result;
}

void Chip::UnderDeviceLock(const std::function<void()>& f)
{
    DeviceLock guard(*this);
    // If this is the outermost hold, an interrupt made due inside f is sent after f has returned.
    f();
}

uint64_t Chip::TxConsumed(unsigned ring) const
{
    DeviceLock guard(*this);
    return wfdma_.TxConsumed(ring);
}

uint64_t Chip::RxFilled(unsigned ring) const
{
    DeviceLock guard(*this);
    return wfdma_.RxFilled(ring);
}

void Chip::SetTxHold(bool hold)
{
    DeviceLock guard(*this);
    wfdma_.SetTxHold(registers_, hold);
    NoteRaise();
}

void Chip::SetDmaBusy(bool tx, bool rx, uint32_t reads)
{
    DeviceLock guard(*this);
    wfdma_.SetBusy(tx, rx, reads);
}

void Chip::SetDmaIndexOverride(bool rx, unsigned ring, std::optional<uint32_t> value)
{
    DeviceLock guard(*this);
    wfdma_.SetDmaIndexOverride(rx, ring, value);
}

void Chip::SetStrictRings(bool strict)
{
    DeviceLock guard(*this);
    wfdma_.SetStrict(strict);
}

std::vector<std::string> Chip::RingFaults() const
{
    DeviceLock guard(*this);
    return wfdma_.Faults();
}

// ---- interrupts ---------------------------------------------------------------------------------------------
void Chip::RaiseHostStatus(uint32_t bits)
{
    DeviceLock guard(*this);
    // Setting status bits does not by itself send a message; the interrupt model decides through
    // TakeRaise, which NoteRaise asks.
    interrupts_.SetHostStatus(registers_, bits);
    NoteRaise();
}

void Chip::RaiseSoftwareInterrupt(uint32_t bits)
{
    DeviceLock guard(*this);
    interrupts_.SetSoftwareStatus(registers_, bits);
    NoteRaise();
}

void Chip::RaiseMacStatus(uint32_t bits)
{
    DeviceLock guard(*this);
    interrupts_.SetMacStatus(registers_, bits);
    NoteRaise();
}

void Chip::SetReassertOnUnmask(bool on)
{
    DeviceLock guard(*this);
    interrupts_.SetReassertOnUnmask(on);
}

// ---- ownership ----------------------------------------------------------------------------------------------
bool Chip::FirmwareOwns()
{
    DeviceLock guard(*this);
    return ownership_.FirmwareOwns(registers_);
}

void Chip::SetDriverOwnLatency(Latency latency)
{
    DeviceLock guard(*this);
    ownership_.SetDriverOwnLatency(latency);
}

void Chip::SetFirmwareOwnLatency(Latency latency)
{
    DeviceLock guard(*this);
    ownership_.SetFirmwareOwnLatency(latency);
}

void Chip::SetLoseRingsWhileFirmwareOwns(bool lose)
{
    DeviceLock guard(*this);
    // Rings are not touched now; the flag counts the next time the firmware takes the chip.
    loseRings_ = lose;
}

uint64_t Chip::DriverOwnGrants() const
{
    DeviceLock guard(*this);
    return ownership_.DriverOwnGrants();
}

// ---- Wi-Fi subsystem reset and SER ------------------------------------------------------------------------------
void Chip::SetSubsystemRestartHook(std::function<void()> hook)
{
    DeviceLock guard(*this);
    wfsys_.OnRestart(std::move(hook));
}

uint64_t Chip::SubsystemRestarts() const
{
    DeviceLock guard(*this);
    return wfsys_.Restarts();
}

bool Chip::SubsystemInReset() const
{
    DeviceLock guard(*this);
    return wfsys_.InReset();
}

void Chip::AssertFirmware()
{
    DeviceLock guard(*this);
    wfsys_.AssertFirmware(registers_);
    NoteRaise();
}

bool Chip::FirmwareAsserted() const
{
    DeviceLock guard(*this);
    return wfsys_.FirmwareAsserted();
}

void Chip::StartSer()
{
    DeviceLock guard(*this);
    wfsys_.StartSer(registers_);
    NoteRaise();
}

unsigned Chip::SerStep() const
{
    DeviceLock guard(*this);
    return wfsys_.SerStep();
}

std::vector<uint32_t> Chip::HostToMcuWrites() const
{
    DeviceLock guard(*this);
    return wfsys_.HostToMcuWrites();
}

// ---- transcript -----------------------------------------------------------------------------------------------
void Chip::Record(const Access& access)
{
    // Capacity 0 still counts the access as dropped, and returning here keeps the modulo below
    // from dividing by zero.
    if (transcriptCapacity_ == 0) {
        ++transcriptDropped_;
        return;
    }
    if (transcript_.size() < transcriptCapacity_) {
        transcript_.push_back(access);
        return;
    }
    // The ring is full, so the newest access overwrites the oldest. With capacity 4 and
    // transcriptNext_ at 3, slot 3 is replaced and the index wraps to 0. Until the ring fills,
    // transcriptNext_ stays 0.
    transcript_[transcriptNext_] = access;
    transcriptNext_ = (transcriptNext_ + 1) % transcriptCapacity_;
    ++transcriptDropped_;
}

void Chip::SetTranscriptCapacity(size_t accesses)
{
    DeviceLock guard(*this);
    std::vector<Access> kept;
    size_t n = transcript_.size();
    size_t keep = n < accesses ? n : accesses;
    kept.reserve(keep);
    // Skips the oldest n - keep entries and copies the rest oldest first. With 5 entries, a new
    // capacity of 3 and transcriptNext_ at 2, i runs from 2 to 4 and takes slots 4, 0 and 1. An
    // empty transcript never reaches the modulo.
    for (size_t i = n - keep; i < n; ++i) {
        kept.push_back(transcript_[(transcriptNext_ + i) % n]);
    }
    transcriptDropped_ += n - keep;
    transcript_ = std::move(kept);
    // The kept entries now start at slot 0, so the oldest is there, whether or not the ring is
    // full.
    transcriptNext_ = 0;
    transcriptCapacity_ = accesses;
}

std::vector<Access> Chip::Transcript() const
{
    DeviceLock guard(*this);
    std::vector<Access> out;
    out.reserve(transcript_.size());
    for (size_t i = 0; i < transcript_.size(); ++i) {
        // Starts at the oldest entry and wraps; in a ring not yet full this is simply slot i.
        out.push_back(transcript_[(transcriptNext_ + i) % transcript_.size()]);
    }
    return out;
}

uint64_t Chip::TranscriptDropped() const
{
    DeviceLock guard(*this);
    return transcriptDropped_;
}

std::vector<Access> Chip::AccessesTo(uint32_t chipAddress) const
{
    std::vector<Access> out;
    // Transcript takes the lock and returns a copy, so the filtering runs without holding it.
    for (const Access& a : Transcript()) {
        // The match is on the first byte's exact address: a narrow access to byte 2 of a register
        // is found under the address + 2, and an 8-byte access under its first word alone.
        if (a.space == Access::Space::Bar && a.chipAddress && *a.chipAddress == chipAddress) {
            out.push_back(a);
        }
    }
    return out;
}

void Chip::ClearTranscript()
{
    DeviceLock guard(*this);
    transcript_.clear();
    // Needed with the clear, since a ring that refills from empty must have its oldest entry at
    // slot 0. The capacity and the dropped count stay as they were.
    transcriptNext_ = 0;
}

}  // namespace sim::chip
