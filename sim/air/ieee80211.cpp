// IEEE 802.11 helpers of the simulated air.
#include "air/ieee80211.h"

#include <array>

#include <cstdio>

namespace sim::air {

namespace {

// Converts addresses, channels and information elements between the values the simulation works
// with and their text or on-air bytes. The channel helpers build on one another: ValidWidth starts
// from ValidChannel, CentreChannel and SecondaryOffset ask ValidWidth, and OperatingClass takes
// the side of the secondary channel from SecondaryOffset. The writers append to the caller's
// buffer, low byte first for integers, while the element reader hands out pointers into the
// caller's bytes, which must outlive the elements. Nothing here keeps state between calls except
// an ElementReader, which holds its position; the CRC table is constant.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Start of the 5 GHz block of `span` 20 MHz channels that holds n (blocks begin at 36 and at 149).
unsigned Block5(unsigned n, unsigned span)
{
    const unsigned base = n >= 149 ? 149 : 36;
    return base + ((n - base) / (4 * span)) * (4 * span);
}

// 6 GHz blocks count from channel 1, and each 20 MHz channel takes four numbers. For n = 37 and
// span 4 this is 1 + (36 / 16) * 16 = 33, the block 33 to 45.
unsigned Block6(unsigned n, unsigned span) { return 1 + ((n - 1) / (4 * span)) * (4 * span); }

// The lower bound is tested first, so the unsigned n - lo cannot wrap.
bool In5(unsigned n, unsigned lo, unsigned hi) { return n >= lo && n <= hi && (n - lo) % 4 == 0; }

}  // namespace

bool ParseMac(std::string_view text, Mac* out)
{
    // The exact length keeps every index below in range, the last being 16.
    if (text.size() != 17) {
        return false;
    }
    Mac m{};
    for (size_t i = 0; i < 6; ++i) {
        const int hi = HexDigit(text[3 * i]);
        const int lo = HexDigit(text[3 * i + 1]);
        // The sixth pair has no separator after it, hence i < 5. Each separator is checked by
        // itself, so colons and dashes may be mixed; on failure the output is left untouched.
        if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-')) {
            return false;
        }
        m[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    *out = m;
    return true;
}

std::string MacText(const Mac& a)
{
    // Seventeen characters and the terminating zero.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

Mac MacAt(const uint8_t* p)
{
    Mac m;
    for (size_t i = 0; i < 6; ++i) {
        m[i] = p[i];
    }
    return m;
}

bool ValidChannel(Channel c)
{
    const unsigned n = c.number;
    switch (c.band) {
    case Band::B2G4:
        return n >= 1 && n <= 14;
    case Band::B5G:
        return In5(n, 36, 64) || In5(n, 100, 144) || In5(n, 149, 177);
    case Band::B6G:
        // Channel 2 lies off the 1, 5, 9, ... raster, so it needs its own test.
        return n == 2 || (n >= 1 && n <= 233 && (n - 1) % 4 == 0);
    }
    return false;
}

uint32_t FrequencyMhz(Channel c)
{
    switch (c.band) {
    case Band::B2G4:
        return c.number == 14 ? 2484 : 2407 + 5u * c.number;
    case Band::B5G:
        return 5000 + 5u * c.number;
    case Band::B6G:
        return c.number == 2 ? 5935 : 5950 + 5u * c.number;
    }
    return 0;
}

std::optional<Channel> ChannelOfFrequency(uint32_t mhz)
{
    Channel c;
    // 2484 MHz is off the 5 MHz steps from 2407 that channels 1 to 13 follow, so it cannot go
    // through the division.
    if (mhz == 2484) {
        c = {Band::B2G4, 14};
    } else if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) {
        c = {Band::B2G4, static_cast<uint8_t>((mhz - 2407) / 5)};
    } else if (mhz == 5935) {
        c = {Band::B6G, 2};
    } else if (mhz >= 5955 && mhz <= 7115 && (mhz - 5950) % 5 == 0) {
        c = {Band::B6G, static_cast<uint8_t>((mhz - 5950) / 5)};
    } else if (mhz >= 5160 && mhz <= 5885 && mhz % 5 == 0) {
        c = {Band::B5G, static_cast<uint8_t>((mhz - 5000) / 5)};
    } else {
        return std::nullopt;
    }
    // The 5 GHz branch yields numbers that are no 20 MHz channel: 5190 MHz gives 38, which is
    // refused here.
    if (!ValidChannel(c)) {
        return std::nullopt;
    }
    return c;
}

bool IsPsc(Channel c) { return c.band == Band::B6G && c.number >= 5 && c.number <= 229 && (c.number - 5) % 16 == 0; }

bool IsDfs(Channel c)
{
    return c.band == Band::B5G && ((c.number >= 52 && c.number <= 64) || (c.number >= 100 && c.number <= 144));
}

const char* BandText(Band b)
{
    switch (b) {
    case Band::B2G4:
        return "2.4 GHz";
    case Band::B5G:
        return "5 GHz";
    case Band::B6G:
        return "6 GHz";
    }
    return "?";
}

bool ValidWidth(Channel p, unsigned w)
{
    if (!ValidChannel(p)) {
        return false;
    }
    const unsigned n = p.number;
    if (w == 20) {
        return true;
    }
    switch (p.band) {
    case Band::B2G4:
        return w == 40 && n <= 13;
    case Band::B5G:
        if (w == 40 || w == 80) {
            return true;  // every valid 5 GHz channel sits in a 40 and an 80 MHz block
        }
        // Channels 132 to 144 are left out: a block of eight from 132 would run to 160, beyond
        // 144, where that range ends.
        return w == 160 && (n <= 64 || (n >= 100 && n <= 128) || n >= 149);
    case Band::B6G:
        if (n == 2) {
            return false;
        }
        // The limits are the last channels of the last whole block. At 40 MHz, 233 would need 237
        // as its partner; at 80 MHz, 225 would start a block that runs to 237.
        if (w == 40) {
            return n <= 229;
        }
        if (w == 80 || w == 160) {
            return n <= 221;
        }
        return w == 320 && n <= 189;
    }
    return false;
}

// A width that is not valid for the primary gives the primary's own number, the same as 20 MHz
// does, so callers who must tell them apart ask ValidWidth first.
uint8_t CentreChannel(Channel p, unsigned w)
{
    const unsigned n = p.number;
    if (w <= 20 || !ValidWidth(p, w)) {
        return p.number;
    }
    switch (p.band) {
    case Band::B2G4:
        return static_cast<uint8_t>(n <= 7 ? n + 2 : n - 2);
    case Band::B5G: {
        const unsigned span = w / 20;
        // The centre is halfway between the first and last channel of the block. Channel 44 at 80
        // MHz has span 4 and block start 36, so the centre is 36 + 6 = 42.
        return static_cast<uint8_t>(Block5(n, span) + 2 * (span - 1));
    }
    case Band::B6G: {
        const unsigned span = w / 20;
        return static_cast<uint8_t>(Block6(n, span) + 2 * (span - 1));
    }
    }
    return p.number;
}

uint8_t SecondaryOffset(Channel p, unsigned w)
{
    if (w < 40 || !ValidWidth(p, w)) {
        return 0;
    }
    if (p.band == Band::B2G4) {
        return p.number <= 7 ? 1 : 3;
    }
    // The side follows from the 40 MHz pair, however wide the BSS is: 44 and 48 share centre 46,
    // so 44 has its secondary above (1) and 48 below (3).
    return CentreChannel(p, 40) > p.number ? 1 : 3;
}

uint8_t OperatingClass(Channel p, unsigned w)
{
    const unsigned n = p.number;
    // Worked out for 40 MHz whatever w is, and read only in the 40 MHz branches and the wide 2.4
    // GHz one.
    const bool above = SecondaryOffset(p, 40) == 1;
    switch (p.band) {
    case Band::B2G4:
        if (w >= 40 && n <= 13) {
            return above ? 83 : 84;
        }
        return n == 14 ? 82 : 81;
    case Band::B5G:
        if (w >= 160) return 129;
        if (w == 80) return 128;
        if (w == 40) {
            if (n <= 48) return above ? 116 : 117;
            if (n <= 64) return above ? 119 : 120;
            if (n <= 144) return above ? 122 : 123;
            return above ? 126 : 127;
        }
        if (n <= 48) return 115;
        if (n <= 64) return 118;
        if (n <= 144) return 121;
        return n <= 161 ? 124 : 125;
    case Band::B6G:
        if (n == 2) return 136;
        switch (w) {
        case 40: return 132;
        case 80: return 133;
        case 160: return 134;
        case 320: return 137;
        default: return 131;
        }
    }
    return 0;
}

void PutLe16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& b, uint32_t v)
{
    PutLe16(b, static_cast<uint16_t>(v));
    PutLe16(b, static_cast<uint16_t>(v >> 16));
}

void PutLe64(Bytes& b, uint64_t v)
{
    PutLe32(b, static_cast<uint32_t>(v));
    PutLe32(b, static_cast<uint32_t>(v >> 32));
}

Bytes MgmtHeader(uint16_t fc, const Mac& a1, const Mac& a2, const Mac& a3, uint16_t seq)
{
    Bytes b;
    b.reserve(kMgmtHeaderLength);
    PutLe16(b, fc);
    PutLe16(b, 0);
    b.insert(b.end(), a1.begin(), a1.end());
    b.insert(b.end(), a2.begin(), a2.end());
    b.insert(b.end(), a3.begin(), a3.end());
    // The low four bits are the fragment number, left 0. Sequence 0x123 becomes 0x1230, sent as 30
    // 12; numbers wrap after 4095.
    PutLe16(b, static_cast<uint16_t>((seq & 0xFFF) << 4));
    return b;
}

std::optional<FrameAddresses> ReadAddresses(const uint8_t* frame, size_t length)
{
    if (frame == nullptr || length < kMgmtHeaderLength) {
        return std::nullopt;
    }
    FrameAddresses a;
    a.fc = Le16(frame);
    a.a1 = MacAt(frame + 4);
    a.a2 = MacAt(frame + 10);
    a.a3 = MacAt(frame + 16);
    return a;
}

bool ElementReader::Next(Element* out)
{
    // A malformed element ends the walk for good: later calls fail here too.
    if (malformed_ || pos_ >= length_) {
        return false;
    }
    if (length_ - pos_ < 2) {
        malformed_ = true;
        return false;
    }
    const uint8_t id = data_[pos_];
    const size_t len = data_[pos_ + 1];
    // Compared by subtraction, which cannot wrap because two bytes are known to remain.
    if (len > length_ - pos_ - 2 || (id == kEidExtension && len < 1)) {
        malformed_ = true;
        return false;
    }
    Element e;
    e.id = id;
    e.body = data_ + pos_ + 2;
    e.length = len;
    // The extension id counts in the length byte, so a length of 5 leaves a body of 4.
    if (id == kEidExtension) {
        e.extId = e.body[0];
        ++e.body;
        --e.length;
    }
    pos_ += 2 + len;
    *out = e;
    return true;
}

// Bytes after the match are not checked. None means either that no such element exists or that a
// malformed one stopped the walk before it.
std::optional<Element> FindElement(const uint8_t* data, size_t length, uint8_t id, uint8_t extId)
{
    ElementReader reader(data, length);
    Element e;
    while (reader.Next(&e)) {
        if (e.id == id && (id != kEidExtension || e.extId == extId)) {
            return e;
        }
    }
    return std::nullopt;
}

// The length field is one byte, so the body may hold at most 255 bytes.
void PutElement(Bytes& out, uint8_t id, const Bytes& body)
{
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// The extension id takes one byte of the length, which leaves at most 254 for the body.
void PutExtElement(Bytes& out, uint8_t extId, const Bytes& body)
{
    out.push_back(kEidExtension);
    out.push_back(static_cast<uint8_t>(body.size() + 1));
    out.push_back(extId);
    out.insert(out.end(), body.begin(), body.end());
}

namespace {

// The reflected CRC-32 of IEEE 802.3 a byte at a time (polynomial 0xEDB88320): every WEP frame's ICV
// runs through it, so it goes by table.
constexpr std::array<uint32_t, 256> kCrc32Table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            // 0 - (c & 1) is all ones or zero, so the polynomial is applied only when the bit
            // shifted out is 1.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        t[i] = c;
    }
    return t;
}();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length)
{
    // Starting from all ones makes leading zero bytes count; with the final inversion, empty input
    // gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ data[i]) & 0xFF];
    }
    return ~crc;
}

uint32_t ShortSsid(const uint8_t* ssid, size_t length) { return Crc32(ssid, length); }

}  // namespace sim::air
