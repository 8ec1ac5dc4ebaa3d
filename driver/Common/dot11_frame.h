// IEEE 802.11 frame fields: the management subtypes, the frame-control bits (as the first and second
// byte of the field, and as the little-endian word), header lengths and field offsets, capability bits,
// the action categories and codes, and the status and reason codes the driver sends or tests. The one
// home of these values in the driver.
#pragma once

#include <cstring>

#include "kshim/nt_types.h"

// The broadcast address.
constexpr UCHAR DOT11_BROADCAST_ADDRESS[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Two 6-byte addresses hold the same bytes. Compared as a 4-byte and a 2-byte word, inline: the receive
// path asks it for every frame.
inline BOOLEAN MacAddrEqual(const UCHAR* a, const UCHAR* b)
{
    ULONG a4 = 0;
    ULONG b4 = 0;
    USHORT a2 = 0;
    USHORT b2 = 0;
    std::memcpy(&a4, a, sizeof(a4));
    std::memcpy(&b4, b, sizeof(b4));
    std::memcpy(&a2, a + 4, sizeof(a2));
    std::memcpy(&b2, b + 4, sizeof(b2));
    return static_cast<BOOLEAN>(((a4 ^ b4) | static_cast<ULONG>(a2 ^ b2)) == 0);
}

// The sequence number of a frame's sequence-control field (header bytes 22 and 23, the upper 12 bits).
inline USHORT Dot11SequenceOf(const UCHAR* header) { return static_cast<USHORT>((header[22] | (header[23] << 8)) >> 4); }

// Management frame subtypes (frame-control bits 4-7 of a management frame).
constexpr UCHAR DOT11_SUBTYPE_ASSOC_REQ = 0;
constexpr UCHAR DOT11_SUBTYPE_ASSOC_RSP = 1;
constexpr UCHAR DOT11_SUBTYPE_REASSOC_REQ = 2;
constexpr UCHAR DOT11_SUBTYPE_REASSOC_RSP = 3;
constexpr UCHAR DOT11_SUBTYPE_PROBE_REQ = 4;
constexpr UCHAR DOT11_SUBTYPE_PROBE_RSP = 5;
constexpr UCHAR DOT11_SUBTYPE_BEACON = 8;
constexpr UCHAR DOT11_SUBTYPE_DISASSOC = 10;
constexpr UCHAR DOT11_SUBTYPE_AUTH = 11;
constexpr UCHAR DOT11_SUBTYPE_DEAUTH = 12;
constexpr UCHAR DOT11_SUBTYPE_ACTION = 13;
constexpr UCHAR DOT11_SUBTYPE_ACTION_NO_ACK = 14;

// The first byte of the frame-control field: type bits and whole control-frame values.
constexpr UCHAR DOT11_FC0_TYPE_MASK = 0x0C;
constexpr UCHAR DOT11_FC0_TYPE_MGMT = 0x00;
constexpr UCHAR DOT11_FC0_TYPE_DATA = 0x08;
constexpr UCHAR DOT11_FC0_BAR = 0x84;
constexpr UCHAR DOT11_FC0_PS_POLL = 0xA4;
// The second byte of the frame-control field.
constexpr UCHAR DOT11_FC1_MORE_FRAGMENTS = 0x04;
constexpr UCHAR DOT11_FC1_PROTECTED = 0x40;
constexpr UCHAR DOT11_FC1_ORDER = 0x80;
// The frame-control field as a little-endian word.
constexpr USHORT DOT11_FC_PROTECTED = 0x4000;

// The three-address header, and the fields of a management frame after it (offsets from the
// frame-control field).
constexpr ULONG DOT11_HEADER_LENGTH = 24;
constexpr ULONG DOT11_REASON_OFFSET = 24;    // deauthentication and disassociation
constexpr ULONG DOT11_AUTH_SEQ_OFFSET = 26;  // authentication transaction sequence number
constexpr ULONG DOT11_ACTION_CATEGORY_OFFSET = 24;
constexpr ULONG DOT11_ACTION_CODE_OFFSET = 25;
constexpr ULONG DOT11_ACTION_TOKEN_OFFSET = 26;  // dialog token after the category and action code
constexpr ULONG DOT11_AUTH_ELEMENTS_OFFSET = 30;       // after the algorithm, sequence and status
constexpr ULONG DOT11_ASSOC_RSP_ELEMENTS_OFFSET = 30;  // after the capability, status and association id

// Control frames the driver checks by length.
constexpr ULONG DOT11_PS_POLL_LENGTH = 16;
constexpr ULONG DOT11_BAR_LENGTH = 20;

// Capability information bits.
constexpr USHORT DOT11_CAP_PRIVACY = 0x0010;
constexpr USHORT DOT11_CAP_SHORT_PREAMBLE = 0x0020;

// The HT capabilities element: offsets in its body and capability information bits.
constexpr ULONG DOT11_HT_CAP_INFO_OFFSET = 0;
constexpr ULONG DOT11_HT_CAP_AMPDU_OFFSET = 2;   // A-MPDU parameters
constexpr ULONG DOT11_HT_CAP_EXT_OFFSET = 19;    // extended HT capabilities
constexpr USHORT DOT11_HT_CAP_40MHZ = 0x0002;  // supported channel width set: 20 and 40 MHz

// Public action codes: GAS and vendor specific.
constexpr UCHAR DOT11_PUBLIC_GAS_INITIAL_REQUEST = 10;
constexpr UCHAR DOT11_PUBLIC_GAS_INITIAL_RESPONSE = 11;
constexpr UCHAR DOT11_PUBLIC_GAS_COMEBACK_REQUEST = 12;
constexpr UCHAR DOT11_PUBLIC_GAS_COMEBACK_RESPONSE = 13;
constexpr UCHAR DOT11_PUBLIC_VENDOR_SPECIFIC = 9;

// The LLC/SNAP header of an EAPOL frame, and the Ethernet types the data path looks for.
constexpr UCHAR DOT11_LLC_EAPOL[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr UCHAR EAPOL_TYPE_EAP_PACKET = 0;  // the EAPOL packet type of an EAP packet
constexpr UCHAR EAPOL_TYPE_KEY = 3;         // the EAPOL packet type of an EAPOL-Key frame
// An EAPOL data frame behind its 24-byte header and the LLC header: the packet type, and the code of
// an EAP packet.
constexpr ULONG DOT11_EAPOL_TYPE_OFFSET = 33;
constexpr ULONG DOT11_EAP_CODE_OFFSET = 36;
constexpr USHORT ETHERTYPE_EAPOL = 0x888E;
constexpr USHORT ETHERTYPE_ARP = 0x0806;

// Authentication algorithm numbers of an authentication frame.
constexpr USHORT DOT11_AUTH_OPEN_SYSTEM = 0;
constexpr USHORT DOT11_AUTH_SHARED_KEY = 1;

// Action categories.
constexpr UCHAR DOT11_CATEGORY_DLS = 2;
constexpr UCHAR DOT11_CATEGORY_PUBLIC = 4;
constexpr UCHAR DOT11_CATEGORY_RADIO_MEASUREMENT = 5;
constexpr UCHAR DOT11_CATEGORY_HT = 7;
constexpr UCHAR DOT11_CATEGORY_SA_QUERY = 8;
constexpr UCHAR DOT11_CATEGORY_WNM = 10;
constexpr UCHAR DOT11_CATEGORY_SELF_PROTECTED = 15;
constexpr UCHAR DOT11_CATEGORY_VHT = 21;
constexpr UCHAR DOT11_CATEGORY_UNPROTECTED_S1G = 22;
constexpr UCHAR DOT11_CATEGORY_VENDOR = 127;

// Status codes.
constexpr USHORT DOT11_STATUS_SUCCESS = 0;
constexpr USHORT DOT11_STATUS_AP_FULL = 17;
constexpr USHORT DOT11_STATUS_REFUSED_TEMPORARILY = 30;
constexpr USHORT DOT11_STATUS_REQUEST_DECLINED = 37;
constexpr USHORT DOT11_STATUS_INVALID_PMKID = 53;
constexpr USHORT DOT11_STATUS_SAE_HASH_TO_ELEMENT = 126;

// Reason codes.
constexpr USHORT DOT11_REASON_DEAUTH_LEAVING = 3;
constexpr USHORT DOT11_REASON_CLASS2_FRAME_FROM_NONAUTH = 6;
constexpr USHORT DOT11_REASON_DISASSOC_LEAVING = 8;
constexpr USHORT DOT11_REASON_MIC_FAILURE = 14;
