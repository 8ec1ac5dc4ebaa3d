// How the OS's Wi-Fi services read what the driver hands them: the TLVs of an indication behind its
// WDI header, little-endian words, addresses, and the elements of a frame body. Inside kshim_host only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kshim/host/wifi.h"
#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"

namespace kshim::host::reading {

constexpr size_t kWdiHeaderSize = 16;

inline uint32_t U32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline std::string MacText(const MacAddress& m)
{
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

inline MacAddress MacOf(const uint8_t* p)
{
    MacAddress m{};
    std::memcpy(m.data(), p, 6);
    return m;
}

// The TLVs of an indication behind its header, each value with its length; false when they do not
// fit what was indicated (the whole ones before are kept).
struct Tlv {
    uint16_t type;
    const uint8_t* value;
    uint16_t length;
};
inline bool ReadTlvs(const WdiIndication& indication, std::vector<Tlv>* out)
{
    if (indication.bytes.size() < kWdiHeaderSize) {
        return false;
    }
    WDI_TLV_CURSOR cursor;
    WdiTlvCursorInit(&cursor, indication.bytes.data() + kWdiHeaderSize,
                     static_cast<ULONG>(indication.bytes.size() - kWdiHeaderSize));
    USHORT type = 0;
    const UCHAR* value = nullptr;
    USHORT length = 0;
    while (WdiTlvNext(&cursor, &type, &value, &length)) {
        out->push_back({type, value, length});
    }
    return !cursor.Malformed;
}

inline const Tlv* FindTlv(const std::vector<Tlv>& tlvs, uint16_t type)
{
    for (const Tlv& t : tlvs) {
        if (t.type == type) {
            return &t;
        }
    }
    return nullptr;
}

// The element `id` (id, length, body) of an element list from `from` on, if one fits.
inline std::vector<uint8_t> ElementOf(const std::vector<uint8_t>& elements, size_t from, uint8_t id)
{
    size_t at = from;
    while (at + 2 <= elements.size()) {
        const size_t length = elements[at + 1];
        if (at + 2 + length > elements.size()) {
            break;
        }
        if (elements[at] == id) {
            return std::vector<uint8_t>(elements.begin() + static_cast<long>(at),
                                        elements.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    return {};
}

}  // namespace kshim::host::reading
