// Capture files of the air.
#include "air/pcap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace sim::air {

namespace {

// Both magic numbers are compared with the first four bytes read as little-endian: a direct match
// means little-endian fields, a match after a byte swap means big-endian ones. Which of the two
// matched gives the unit of each record's time fraction.
constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr uint32_t kSnapLength = 65535;
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

// Radiotap presence bits and channel flags.
constexpr uint32_t kRtFlags = 1u << 1;
constexpr uint32_t kRtRate = 1u << 2;
constexpr uint32_t kRtChannel = 1u << 3;
constexpr uint32_t kRtSignal = 1u << 5;
constexpr uint32_t kRtExtended = 1u << 31;
constexpr uint8_t kRtFlagFcs = 0x10;
constexpr uint16_t kChanCck = 0x0020;
constexpr uint16_t kChanOfdm = 0x0040;
constexpr uint16_t kChan2Ghz = 0x0080;
constexpr uint16_t kChan5Ghz = 0x0100;

// Alignment and size of the radiotap fields 0-22 (IEEE 802.11 radiotap defined fields).
struct RtField {
    // Counted from the start of the radiotap header, not from the end of the field before.
    uint8_t align;
    uint8_t size;
};
// Indexed by presence bit number, so the order of the entries must not change.
constexpr RtField kRtFields[] = {
    {8, 8},  {1, 1}, {1, 1}, {2, 4},  {2, 2},  {1, 1}, {1, 1},  {2, 2},  {2, 2}, {2, 2},  {1, 1},  {1, 1},
    {1, 1},  {1, 1}, {2, 2}, {2, 2},  {1, 1},  {1, 1}, {4, 8},  {1, 3},  {4, 8}, {2, 12}, {8, 12},
};

// Reads a header field in the file's byte order, which ParsePcap works out from the magic number.
uint32_t Rd32(const uint8_t* p, bool swap)
{
    const uint32_t v = Le32(p);
    return swap ? __builtin_bswap32(v) : v;
}

void PcapPut32(Bytes& b, uint32_t v) { PutLe32(b, v); }

// Reads a radiotap header: channel, signal and whether an FCS follows the frame. False when the
// header does not fit or is not one.
bool ParseRadiotap(const uint8_t* p, size_t n, size_t* headerLength, std::optional<Channel>* channel,
                   std::optional<int8_t>* signal, bool* fcs)
{
    // Eight bytes hold the version, the pad, the length and the first presence word, and the
    // version must be 0.
    if (n < 8 || p[0] != 0) {
        return false;
    }
    // This declared length, not the place where the walk below stops, becomes the start of the
    // frame, so fields after the signal need no decoding.
    const size_t len = Le16(p + 2);
    if (len < 8 || len > n) {
        return false;
    }
    uint32_t present = Le32(p + 4);
    size_t pos = 8;
    // Further presence words follow while bit 31 is set.
    uint32_t word = present;
    // Only the first word's bits are decoded, but the fields begin after the last word, so the
    // others must be stepped over: with two words the fields start at offset 12 instead of 8.
    while (word & kRtExtended) {
        if (pos + 4 > len) {
            return false;
        }
        word = Le32(p + pos);
        pos += 4;
    }
    *fcs = false;
    // Fields lie in the order of their bits, so even those whose value is not used must be passed
    // to find the later ones. The signal, bit 5, is the last one needed.
    for (unsigned bit = 0; bit <= 5 && bit < std::size(kRtFields); ++bit) {
        if ((present & (1u << bit)) == 0) {
            continue;
        }
        const RtField f = kRtFields[bit];
        // Rounds up to the field's alignment: with flags alone before it, pos is 9 and the channel
        // starts at 10; with flags and rate it is already 10 and stays.
        pos = (pos + f.align - 1) / f.align * f.align;
        if (pos + f.size > len) {
            return false;
        }
        const uint8_t* v = p + pos;
        if (bit == 1) {
            *fcs = (v[0] & kRtFlagFcs) != 0;
        } else if (bit == 3) {
            *channel = ChannelOfFrequency(Le16(v));
        } else if (bit == 5) {
            *signal = static_cast<int8_t>(v[0]);
        }
        pos += f.size;
    }
    *headerLength = len;
    return true;
}

}  // namespace

// The fields go in bit order and happen to need no padding: flags at 8, rate at 9, channel at 10
// to 13, signal at 14. The header is therefore 15 bytes with a signal and 14 without; a new field
// must keep both the order and the alignment.
Bytes RadiotapHeader(Channel c, std::optional<int8_t> signalDbm)
{
    Bytes h;
    h.push_back(0);  // version
    h.push_back(0);  // pad
    PutLe16(h, 0);   // length, below
    PcapPut32(h, kRtFlags | kRtRate | kRtChannel | (signalDbm ? kRtSignal : 0));
    h.push_back(0);                                 // flags: no FCS
    h.push_back(c.band == Band::B2G4 ? 2 : 12);     // 1 Mb/s or 6 Mb/s, in 500 kb/s
    PutLe16(h, static_cast<uint16_t>(FrequencyMhz(c)));
    // ParseRadiotap takes the channel from the frequency alone and does not look at these flags.
    PutLe16(h, c.band == Band::B2G4 ? (kChanCck | kChan2Ghz) : (kChanOfdm | kChan5Ghz));
    if (signalDbm) {
        h.push_back(static_cast<uint8_t>(*signalDbm));
    }
    // The length is known only now, so it replaces the two zero bytes, low byte first.
    h[2] = static_cast<uint8_t>(h.size());
    h[3] = static_cast<uint8_t>(h.size() >> 8);
    return h;
}

// The file header is written even when there are no records. PcapWriter relies on that: Open
// writes the encoding of an empty list, and later batches drop the first kFileHeader bytes of
// theirs.
Bytes EncodePcap(const std::vector<PcapRecord>& records)
{
    Bytes b;
    PcapPut32(b, kMagicMicro);
    // Format version 2.4, followed by a zero time zone offset and a zero time stamp accuracy.
    PutLe16(b, 2);
    PutLe16(b, 4);
    PcapPut32(b, 0);
    PcapPut32(b, 0);
    PcapPut32(b, kSnapLength);
    PcapPut32(b, kLinkTypeRadiotap);
    for (const PcapRecord& r : records) {
        Bytes data = RadiotapHeader(r.channel.value_or(Channel{Band::B2G4, 1}), r.signalDbm);
        data.insert(data.end(), r.frame.begin(), r.frame.end());
        // From 100 ns units to microseconds, with times before 1970 held at 0. A time of
        // kEpochDelta + 15000000 gives 1500000 us, written as 1 second and 500000.
        const int64_t us = std::max<int64_t>(0, (r.time - kEpochDelta) / 10);
        PcapPut32(b, static_cast<uint32_t>(us / 1000000));
        PcapPut32(b, static_cast<uint32_t>(us % 1000000));
        // Captured length and original length are equal because frames are written whole.
        PcapPut32(b, static_cast<uint32_t>(data.size()));
        PcapPut32(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}

// Broken file structure refuses the whole file, while a record with an unusable frame is only
// counted in skipped. A bare file header parses to an empty capture, which ReadPcapFile uses to
// check the header on its own.
std::optional<PcapFile> ParsePcap(const uint8_t* data, size_t length, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<PcapFile> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    if (data == nullptr || length < kFileHeader) {
        return fail("shorter than a pcap file header");
    }
    const uint32_t magic = Le32(data);
    bool swap = false;
    bool nano = false;
    if (magic == kMagicMicro || magic == kMagicNano) {
        nano = magic == kMagicNano;
    } else if (__builtin_bswap32(magic) == kMagicMicro || __builtin_bswap32(magic) == kMagicNano) {
        swap = true;
        nano = __builtin_bswap32(magic) == kMagicNano;
    } else {
        return fail("not a pcap file (magic number)");
    }
    PcapFile file;
    // The top four bits of this field are not part of the link type.
    file.linkType = Rd32(data + 20, swap) & 0x0FFFFFFF;
    if (file.linkType != kLinkTypeIeee80211 && file.linkType != kLinkTypeRadiotap) {
        return fail("link type " + std::to_string(file.linkType) + " is neither 802.11 (105) nor radiotap (127)");
    }
    size_t pos = kFileHeader;
    while (pos < length) {
        if (length - pos < kRecordHeader) {
            return fail("a record header runs past the end of the file");
        }
        const uint32_t sec = Rd32(data + pos, swap);
        const uint32_t frac = Rd32(data + pos + 4, swap);
        const uint32_t caplen = Rd32(data + pos + 8, swap);
        pos += kRecordHeader;
        // Checked before pos moves, so pos never passes length and the subtractions from length
        // cannot wrap.
        if (caplen > length - pos) {
            return fail("a record of " + std::to_string(caplen) + " bytes runs past the end of the file");
        }
        const uint8_t* p = data + pos;
        // Moved on before the frame is examined, so each skip below carries on at the next record.
        pos += caplen;
        PcapRecord r;
        const int64_t us = static_cast<int64_t>(sec) * 1000000 + (nano ? frac / 1000 : frac);
        r.time = kEpochDelta + us * 10;
        size_t header = 0;
        bool fcs = false;
        // For plain 802.11 the radiotap parser is not called: header stays 0, fcs stays false, and
        // the record has neither channel nor signal.
        if (file.linkType == kLinkTypeRadiotap && !ParseRadiotap(p, caplen, &header, &r.channel, &r.signalDbm, &fcs)) {
            ++file.skipped;
            continue;
        }
        // Cannot wrap, because ParseRadiotap refuses a header longer than the record.
        size_t frameLength = caplen - header;
        if (fcs) {
            if (frameLength < 4) {
                ++file.skipped;
                continue;
            }
            // With 50 captured bytes, a 15 byte header and an FCS, 31 bytes of frame remain.
            frameLength -= 4;
        }
        if (frameLength < 10) {  // not even frame control, duration and one address
            ++file.skipped;
            continue;
        }
        r.frame.assign(p + header, p + header + frameLength);
        file.records.push_back(std::move(r));
    }
    return file;
}

std::optional<PcapFile> ReadPcapFile(const std::string& path, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<PcapFile> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return fail("cannot open " + path + ": " + std::strerror(errno));
    }
    // The file header first: a file that is not a capture is refused before more of it is read.
    Bytes bytes(kFileHeader);
    size_t have = std::fread(bytes.data(), 1, kFileHeader, in);
    // Saved at once, before another library call can change errno.
    int readError = std::ferror(in) != 0 ? errno : 0;
    // A file shorter than the header skips this block and is refused by the last ParsePcap, which
    // is given have bytes, not the size of the buffer.
    if (readError == 0 && have == kFileHeader) {
        std::string why;
        if (!ParsePcap(bytes.data(), have, &why)) {
            std::fclose(in);
            return fail(path + ": " + why);
        }
        // Then the records, at most kMaxCaptureBytes in all.
        constexpr size_t kChunk = 1 << 16;
        // With <= a file of exactly the limit still gets a read that finds its end, and a longer
        // one takes have past the limit, by one chunk at most, to be refused below.
        while (readError == 0 && have <= kMaxCaptureBytes) {
            bytes.resize(have + kChunk);
            const size_t got = std::fread(bytes.data() + have, 1, kChunk, in);
            have += got;
            if (got < kChunk) {
                readError = std::ferror(in) != 0 ? errno : 0;
                break;
            }
        }
    }
    std::fclose(in);
    if (readError != 0) {
        return fail("cannot read " + path + ": " + std::strerror(readError));
    }
    if (have > kMaxCaptureBytes) {
        return fail(path + ": longer than " + std::to_string(kMaxCaptureBytes >> 20) + " MiB, more than a capture replays");
    }
    std::string why;
    std::optional<PcapFile> file = ParsePcap(bytes.data(), have, &why);
    if (!file) {
        return fail(path + ": " + why);
    }
    return file;
}

// A write failure here reaches nobody, so an owner who needs the result calls Close first.
PcapWriter::~PcapWriter() { Close(); }

bool PcapWriter::Open(const std::string& path, std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        if (error != nullptr) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
        }
        return false;
    }
    path_ = path;
    writeError_ = 0;
    pending_.clear();
    frames_ = 0;
    latest_ = INT64_MIN;
    writeAt_ = kWriteBatch;
    const Bytes header = EncodePcap({});
    WriteLocked(header.data(), header.size());
    if (writeError_ != 0) {
        if (error != nullptr) {
            *error = "cannot write " + path + ": " + std::strerror(writeError_);
        }
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

void PcapWriter::Captured(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signalDbm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    pending_.push_back({time, frame, c, signalDbm});
    ++frames_;
    latest_ = std::max(latest_, time);
    if (pending_.size() < writeAt_) {
        return;
    }
    // The frames older than the window, in time order; the others wait for what may still come
    // before them.
    std::stable_sort(pending_.begin(), pending_.end(), [](const PcapRecord& a, const PcapRecord& b) { return a.time < b.time; });
    // With the latest frame at 10 s, those before 8 s are written and the rest wait.
    const int64_t before = latest_ - kReorderWindow;
    const auto kept = std::find_if(pending_.begin(), pending_.end(), [before](const PcapRecord& r) { return r.time >= before; });
    if (kept != pending_.begin()) {
        const std::vector<PcapRecord> older(std::make_move_iterator(pending_.begin()), std::make_move_iterator(kept));
        pending_.erase(pending_.begin(), kept);
        const Bytes bytes = EncodePcap(older);
        // Open has already written the file header, so the batch goes without its own.
        WriteLocked(bytes.data() + kFileHeader, bytes.size() - kFileHeader);
    }
    // Counted on top of what stays, so a crowded window does not cause a sort for each new frame:
    // with 3000 kept, the next write starts at 4024.
    writeAt_ = pending_.size() + kWriteBatch;
}

// The caller holds mutex_. Frames still inside the reorder window are written too, so an earlier
// frame captured afterwards lands out of order in the file.
void PcapWriter::FlushLocked()
{
    if (file_ == nullptr) {
        return;
    }
    // The stable sort keeps frames of equal time in the order they were captured.
    std::stable_sort(pending_.begin(), pending_.end(), [](const PcapRecord& a, const PcapRecord& b) { return a.time < b.time; });
    const Bytes all = EncodePcap(pending_);
    WriteLocked(all.data() + kFileHeader, all.size() - kFileHeader);
    pending_.clear();
    writeAt_ = kWriteBatch;
}

// The caller holds mutex_ and file_ is open.
void PcapWriter::WriteLocked(const uint8_t* data, size_t size)
{
    if (writeError_ != 0) {
        return;  // the file is already incomplete: what follows would not make it whole
    }
    // Cleared so that an old value is not reported; EIO stands in when the library sets none.
    errno = 0;
    // Flushing each time brings a full disk to light at this write instead of at a later one.
    if (std::fwrite(data, 1, size, file_) != size || std::fflush(file_) != 0) {
        writeError_ = errno != 0 ? errno : EIO;
    }
}

void PcapWriter::Flush()
{
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked();
}

bool PcapWriter::Close(std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked();
    if (file_ != nullptr) {
        errno = 0;
        // The first failure is the one kept.
        if (std::fclose(file_) != 0 && writeError_ == 0) {
            writeError_ = errno != 0 ? errno : EIO;
        }
        // From here Captured and Flush do nothing, and a repeated Close returns the same result.
        file_ = nullptr;
    }
    if (writeError_ != 0) {
        if (error != nullptr) {
            *error = "cannot write " + path_ + ": " + std::strerror(writeError_);
        }
        return false;
    }
    return true;
}

// Counts frames accepted since Open, including those still pending.
size_t PcapWriter::Frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

}  // namespace sim::air
