// The access point's own security: its WPA and RSN element bodies, and the checks of a station's
// WPA or RSN element against them.
#include "Common/ap/apwpa.h"

#include <cstring>

#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr ULONG kSuite = 4;

constexpr ULONG kOwnerApWpa = 0x41505750;  // "APWP"

// Where the compared suites sit, counted from the element id.
struct Layout {
    ULONG group;
    ULONG pairwise1;
    ULONG pairwise2;  // the own element's second pairwise suite (mixed cipher)
    ULONG akm1;       // the AKM suite after one pairwise suite
    ULONG akm2;       // the AKM suite after two pairwise suites (own element, mixed cipher)
};
constexpr Layout kWpaLayout = {8, 14, 18, 20, 24};
constexpr Layout kRsnLayout = {4, 10, 14, 16, 20};

// The header the element buffers leave out: their bodies start at element offset 2.

enum class Kind { None, Wpa, Rsn };

bool MixedAuth(ULONG a) { return a == AP_AUTH_MIXED_8021X || a == AP_AUTH_MIXED_PSK; }

// A station element is WPA when it is a vendor element of the WPA OUI and type, RSN when its id is 48.
Kind ApWpaKindOf(const UCHAR* element)
{
    if (element[0] == DOT11_IE_RSN) {
        return Kind::Rsn;
    }
    if (element[0] == DOT11_IE_VENDOR && element[1] >= sizeof(DOT11_OUI_TYPE_WPA) &&
        std::memcmp(element + DOT11_IE_HEADER_SIZE, DOT11_OUI_TYPE_WPA, sizeof(DOT11_OUI_TYPE_WPA)) == 0) {
        return Kind::Wpa;
    }
    return Kind::None;
}

// The own body the station's element is compared with: WPA the first buffer; RSN the second in the
// mixed modes, else the first.
const UCHAR* OwnBody(PMP_PORT port, Kind kind)
{
    const bool second = kind == Kind::Rsn && MixedAuth(port->Cfg.AuthAlgorithm);
    return port->ApWpa.Ie[second ? 1 : 0];
}

// The own suite at an element offset (the bodies are 90 bytes, every compared offset fits).
const UCHAR* OwnSuite(PMP_PORT port, Kind kind, ULONG elementOffset)
{
    static_assert(24 - DOT11_IE_HEADER_SIZE + kSuite <= AP_SECURITY_IE_MAX,
                  "every compared suite lies inside an own body");
    return OwnBody(port, kind) + (elementOffset - DOT11_IE_HEADER_SIZE);
}

// The station element holds the whole suite at the element offset.
bool SuiteFits(const UCHAR* element, ULONG elementOffset)
{
    return static_cast<ULONG>(element[1]) + DOT11_IE_HEADER_SIZE >= elementOffset + kSuite;
}

bool SameSuite(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, kSuite) == 0; }

const Layout& ApWpaLayoutOf(Kind kind) { return kind == Kind::Wpa ? kWpaLayout : kRsnLayout; }

// The element kind, or None with a trace.
Kind Recognise(const UCHAR* element, PCSTR check)
{
    const Kind kind = element != nullptr ? ApWpaKindOf(element) : Kind::None;
    if (kind == Kind::None) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "%s: element %u is neither WPA nor RSN", check,
                 element != nullptr ? static_cast<unsigned>(element[0]) : 0u);
    }
    return kind;
}

// Appends a suite of the OUI with the type.
PUCHAR PutSuite(PUCHAR p, const UCHAR* oui, UCHAR type)
{
    std::memcpy(p, oui, 3);
    p[3] = type;
    return p + kSuite;
}

PUCHAR PutU16(PUCHAR p, USHORT v)
{
    p[0] = static_cast<UCHAR>(v & 0xFF);
    p[1] = static_cast<UCHAR>(v >> 8);
    return p + 2;
}

// The cipher suites of a body after its prefix: group, pairwise count and pairwise suites; then the
// AKM count and suite. Returns the end of the body.
PUCHAR PutCiphersAndAkm(PUCHAR p, const UCHAR* oui, ULONG cipher, UCHAR akm)
{
    if (cipher == DOT11_CIPHER_ALGO_TKIP || cipher == AP_CIPHER_MIXED) {
        p = PutSuite(p, oui, static_cast<UCHAR>(DOT11_CIPHER_ALGO_TKIP));
        p = PutU16(p, cipher == AP_CIPHER_MIXED ? 2 : 1);
        p = PutSuite(p, oui, static_cast<UCHAR>(DOT11_CIPHER_ALGO_TKIP));
        if (cipher == AP_CIPHER_MIXED) {
            p = PutSuite(p, oui, static_cast<UCHAR>(DOT11_CIPHER_ALGO_CCMP));
        }
    } else {
        p = PutSuite(p, oui, static_cast<UCHAR>(DOT11_CIPHER_ALGO_CCMP));
        p = PutU16(p, 1);
        p = PutSuite(p, oui, static_cast<UCHAR>(DOT11_CIPHER_ALGO_CCMP));
    }
    p = PutU16(p, 1);
    return PutSuite(p, oui, akm);
}

}  // namespace

VOID ApSetWpaRsnIE(PMP_ADAPTER adapter, PMP_PORT port, ULONG authAlgorithm, ULONG cipher)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    const ULONG a = authAlgorithm;
    port->CipherSetting = cipher == AP_CIPHER_MIXED ? DOT11_CIPHER_ALGO_TKIP : cipher;
    const bool wpa = a == DOT11_AUTH_ALGO_WPA || a == DOT11_AUTH_ALGO_WPA_PSK || MixedAuth(a);
    const bool rsn = a == DOT11_AUTH_ALGO_RSNA || a == DOT11_AUTH_ALGO_RSNA_PSK || MixedAuth(a);
    if (!wpa && !rsn) {
        return;
    }
    AP_WPA_PORT_BLOCK& own = port->ApWpa;
    std::memset(&own, 0, sizeof(own));
    if (cipher != DOT11_CIPHER_ALGO_TKIP && cipher != DOT11_CIPHER_ALGO_CCMP && cipher != AP_CIPHER_MIXED) {
        // No cipher suite of these families: there is no element to advertise.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "port %u: no WPA or RSN element for cipher 0x%X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(cipher));
        return;
    }
    const bool psk = a == DOT11_AUTH_ALGO_WPA_PSK || a == DOT11_AUTH_ALGO_RSNA_PSK || a == AP_AUTH_MIXED_PSK;
    const UCHAR akm = psk ? 2 : 1;
    if (wpa) {
        PUCHAR p = own.Ie[0];
        std::memcpy(p, DOT11_OUI_TYPE_WPA, sizeof(DOT11_OUI_TYPE_WPA));
        p = PutU16(p + sizeof(DOT11_OUI_TYPE_WPA), 1);
        p = PutCiphersAndAkm(p, DOT11_OUI_MICROSOFT, cipher, akm);
        p = PutU16(p, 0);
        own.IeLength[0] = static_cast<UCHAR>(p - own.Ie[0]);
    }
    if (rsn) {
        const ULONG slot = MixedAuth(a) ? 1 : 0;
        PUCHAR p = PutU16(own.Ie[slot], 1);
        p = PutCiphersAndAkm(p, DOT11_OUI_RSN, cipher, akm);
        p = PutU16(p, 0);  // RSN capabilities: no pre-authentication
        own.IeLength[slot] = static_cast<UCHAR>(p - own.Ie[slot]);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_AP, "port %u: own security elements of %u and %u bytes",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(own.IeLength[0]),
             static_cast<unsigned>(own.IeLength[1]));
}

BOOLEAN ApWpaCheckMcast(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, PMAC_TABLE_ENTRY entry)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || entry == nullptr) {
        return FALSE;
    }
    const ULONG a = port->Cfg.AuthAlgorithm;
    entry->AuthMode = a;
    const Kind kind = Recognise(element, "group cipher check");
    if (kind == Kind::None) {
        return FALSE;
    }
    if (element[1] < 6) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "group cipher check: element of %u bytes", static_cast<unsigned>(element[1]));
        return FALSE;
    }
    if (MixedAuth(a)) {
        if (kind == Kind::Wpa) {
            entry->AuthMode = a == AP_AUTH_MIXED_8021X ? DOT11_AUTH_ALGO_WPA : DOT11_AUTH_ALGO_WPA_PSK;
        } else {
            entry->AuthMode = a == AP_AUTH_MIXED_8021X ? DOT11_AUTH_ALGO_RSNA : DOT11_AUTH_ALGO_RSNA_PSK;
        }
    }
    const ULONG at = ApWpaLayoutOf(kind).group;
    if (!SuiteFits(element, at)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "group cipher check: element of %u bytes has no group suite",
                 static_cast<unsigned>(element[1]));
        return FALSE;
    }
    return static_cast<BOOLEAN>(SameSuite(element + at, OwnSuite(port, kind, at)));
}

BOOLEAN ApWpaCheckUcast(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, PMAC_TABLE_ENTRY entry)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || entry == nullptr) {
        return FALSE;
    }
    const ULONG cipher = port->Cfg.PairwiseCipher;
    entry->CipherMode = cipher;
    const Kind kind = Recognise(element, "pairwise cipher check");
    if (kind == Kind::None) {
        return FALSE;
    }
    const Layout& l = ApWpaLayoutOf(kind);
    // The station's element is read as carrying one pairwise suite, followed by its AKM count.
    if (element[1] < 16 || !SuiteFits(element, l.pairwise1)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "pairwise cipher check: element of %u bytes",
                 static_cast<unsigned>(element[1]));
        return FALSE;
    }
    const UCHAR* offered = element + l.pairwise1;
    if (SameSuite(offered, OwnSuite(port, kind, l.pairwise1))) {
        if (cipher == AP_CIPHER_MIXED) {
            entry->CipherMode = DOT11_CIPHER_ALGO_TKIP;
        }
        return TRUE;
    }
    if (cipher == AP_CIPHER_MIXED && SameSuite(offered, OwnSuite(port, kind, l.pairwise2))) {
        entry->CipherMode = DOT11_CIPHER_ALGO_CCMP;
        return TRUE;
    }
    return FALSE;
}

BOOLEAN ApWpaCheckAuth(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, PMAC_TABLE_ENTRY entry)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || entry == nullptr) {
        return FALSE;
    }
    const Kind kind = Recognise(element, "AKM check");
    if (kind == Kind::None) {
        return FALSE;
    }
    const Layout& l = ApWpaLayoutOf(kind);
    bool match = false;
    if (element[1] >= 16 && SuiteFits(element, l.akm1)) {
        const UCHAR* offered = element + l.akm1;
        match = SameSuite(offered, OwnSuite(port, kind, l.akm1)) ||
                (port->Cfg.PairwiseCipher == AP_CIPHER_MIXED && SameSuite(offered, OwnSuite(port, kind, l.akm2)));
    }
    if (!match) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "AKM check failed for a station of cipher %u",
                 static_cast<unsigned>(entry->CipherMode));
    }
    return static_cast<BOOLEAN>(match);
}

VOID ApWpaDisassocPeer(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, USHORT reason)
{
    if (adapter == nullptr || port == nullptr || entry == nullptr) {
        return;
    }
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApWpa, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "no buffer to disassociate a refused station");
        return;
    }
    UCHAR station[MAC_ADDR_LEN];
    std::memcpy(station, entry->Addr, sizeof(station));
    const UCHAR wlanIndex = entry->WlanIdx;
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_DISASSOC, 0, station, port->Bssid);
    UCHAR body[2];
    (void)PutU16(body, reason);
    ULONG length = 0;
    BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, static_cast<ULONG>(sizeof(body)),
                        body, END_OF_ARGS);
    // With a class-3 packet number; the buffer goes with the send, sent or not.
    const NTSTATUS status = MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_AP, "station of WLAN index %u refused with reason %u (send 0x%08X)",
             static_cast<unsigned>(wlanIndex), static_cast<unsigned>(reason), static_cast<unsigned>(status));
    (void)MacTableDeleteAndResetEntry(adapter, port, wlanIndex, station, 1);
}

BOOLEAN ApWpaEapolMsgTypeSubst(UCHAR packetType, PULONG msg)
{
    // EAP packet, EAPOL-Start, EAPOL-Logoff, EAPOL-Key, encapsulated ASF alert.
    if (packetType > 4 || msg == nullptr) {
        return FALSE;
    }
    *msg = packetType;
    return TRUE;
}
