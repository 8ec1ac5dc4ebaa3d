// The security summary of a stored BSS: authentication algorithms, ciphers, RSN capabilities and
// management-frame-protection needs, derived from the entry's stored elements. Every field read
// from an element is checked against the element's length first, and every element against the
// stored block.
#include <cstring>

#include "Common/dot11_ids.h"
#include "Common/byteorder.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmewsc.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Bits 6 and 7 of the RSN capabilities field: management frame protection required, and supported.
// BssCipherParse wants both set before it considers PmfRequired.
constexpr USHORT kRsnCapMfpr = 0x40;
constexpr USHORT kRsnCapMfpc = 0x80;

// Offering algorithm a: the main one when none is set yet, otherwise the second when it is higher.
void Offer(PBSS_ENTRY entry, ULONG a)
{
    // BSS_AUTH_OPEN doubles as "nothing offered yet", so the first suite takes the main place
    // whatever its rank. Later ones compete for the second place, where the higher value stays.
    if (entry->AuthMode == BSS_AUTH_OPEN) {
        entry->AuthMode = a;
    } else if (entry->AuthModeAux < a) {
        entry->AuthModeAux = a;
    }
}

ULONG PairwiseValue(UCHAR type, bool rsn)
{
    switch (type) {
    case 1:
    case 5:
        return BSS_CIPHER_WEP;
    case 2:
        return BSS_CIPHER_TKIP;
    case 4:
        return BSS_CIPHER_CCMP;
    case 9:
        // GCMP-256 counts in RSN elements alone; in a WPA element the same type is treated as
        // unknown, as in SetGroupCipher.
        return rsn ? BSS_CIPHER_GCMP256 : BSS_CIPHER_NONE;
    default:
        return BSS_CIPHER_NONE;
    }
}

// The group cipher suite type of an RSN or WPA element; a type outside the list keeps the record's
// group cipher. WEP group ciphers are noted in the entry as well.
void SetGroupCipher(PBSS_ENTRY entry, PBSS_CIPHER_INFO info, UCHAR type, bool rsn)
{
    switch (type) {
    case 1:
        info->GroupCipher = BSS_CIPHER_WEP40;
        entry->WepGroupCipher = BSS_CIPHER_WEP40;
        break;
    case 2:
        info->GroupCipher = BSS_CIPHER_TKIP;
        break;
    case 4:
        info->GroupCipher = BSS_CIPHER_CCMP;
        break;
    case 5:
        info->GroupCipher = BSS_CIPHER_WEP104;
        entry->WepGroupCipher = BSS_CIPHER_WEP104;
        break;
    case 9:
        if (rsn) {
            info->GroupCipher = BSS_CIPHER_GCMP256;
            break;
        }
        [[fallthrough]];
    default:
        // Nothing is stored here, so the earlier value stands: CCMP in an RSN record, where
        // ParseRsn preset it, and zero in a WPA record, which BssCipherParse cleared.
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "group cipher suite %u not known", type);
        break;
    }
}

// The body starts after the id and length octets and is not const because the capability step can
// write into the stored element. pos never passes len: it moves by 2 or 4 after a check that as
// many bytes are left, so the unsigned len - pos cannot wrap.
void ParseRsn(PMP_ADAPTER adapter, PBSS_ENTRY entry, UCHAR* body, ULONG len)
{
    BSS_CIPHER_INFO& rsn = entry->RsnCipher;
    // A WPA element read earlier has left its algorithm in the main place. It moves to the second
    // place so that the RSN suites find the main one free: WPA_PSK followed by an RSN PSK suite
    // ends as AuthMode RSNA_PSK with AuthModeAux WPA_PSK.
    if (entry->AuthMode != BSS_AUTH_OPEN) {
        entry->AuthModeAux = entry->AuthMode;
        entry->AuthMode = BSS_AUTH_OPEN;
    }
    // Preset before the checks, so an element that is too short or of another version still leaves
    // CCMP for both ciphers.
    rsn.PairwiseCipher = BSS_CIPHER_CCMP;
    rsn.GroupCipher = BSS_CIPHER_CCMP;
    if (len < 6 || ReadLe16(body) != 1 || std::memcmp(body + 2, DOT11_OUI_RSN, 3) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "RSN element of length %u not used", static_cast<unsigned>(len));
        return;
    }
    SetGroupCipher(entry, &rsn, body[5], true);

    ULONG pos = 6;
    ULONG lastPairwise = BSS_CIPHER_NONE;
    if (len - pos >= 2) {
        ULONG count = ReadLe16(body + pos);
        pos += 2;
        bool ccmpListed = false;
        ULONG greatestListed = BSS_CIPHER_NONE;
        // The count comes from the frame, so the bytes left bound the loop as well: a count of 3
        // with 8 bytes left reads two suites.
        for (ULONG i = 0; i < count && len - pos >= 4; ++i, pos += 4) {
            ULONG v = PairwiseValue(body[pos + 3], true);
            if (v == BSS_CIPHER_GCMP256) {
                rsn.PairwiseCipher = BSS_CIPHER_GCMP256;
            }
            // The CCMP preset takes part in this comparison. A list with CCMP alone finds it not
            // above itself and stores it as the second cipher, so both fields end as CCMP;
            // GCMP-256 alone likewise fills both. The protection test at the end of BssCipherParse
            // relies on these pairs.
            if (v > rsn.PairwiseCipher && v != BSS_CIPHER_GCMP256) {
                rsn.PairwiseCipherAux = rsn.PairwiseCipher;
                rsn.PairwiseCipher = v;
            } else {
                rsn.PairwiseCipherAux = v;
            }
            ccmpListed = ccmpListed || v == BSS_CIPHER_CCMP;
            greatestListed = v > greatestListed ? v : greatestListed;
            lastPairwise = v;
        }
        // CCMP stands in for an element that names no pairwise cipher; one that names only others
        // (a TKIP-only network) runs the greatest of them, not CCMP.
        if (!ccmpListed && rsn.PairwiseCipher == BSS_CIPHER_CCMP && greatestListed != BSS_CIPHER_NONE) {
            rsn.PairwiseCipher = greatestListed;
        }
    }
    if (len - pos >= 2) {
        ULONG count = ReadLe16(body + pos);
        pos += 2;
        for (ULONG i = 0; i < count && len - pos >= 4; ++i, pos += 4) {
            // A suite of another OUI is passed over, but the loop step still moves pos by 4, so
            // the suites after it and the capabilities field stay aligned.
            if (std::memcmp(body + pos, DOT11_OUI_RSN, 3) != 0) {
                continue;
            }
            UCHAR type = body[pos + 3];
            switch (type) {
            case 1:
                Offer(entry, BSS_AUTH_RSNA);
                break;
            case 2:
                Offer(entry, BSS_AUTH_RSNA_PSK);
                break;
            case 3:
                rsn.FtAkm = 1;
                Offer(entry, BSS_AUTH_RSNA);
                break;
            case 5:
                rsn.Sha256Akm = 1;
                Offer(entry, BSS_AUTH_RSNA);
                break;
            case 4:
                // FT with a pre-shared key: the network is a PSK network that offers fast transition.
                rsn.FtAkm = 1;
                Offer(entry, BSS_AUTH_RSNA_PSK);
                break;
            case 6:
                rsn.Sha256Akm = 1;
                Offer(entry, BSS_AUTH_RSNA_PSK);
                break;
            case 8:
                // SAE takes the main place from an algorithm already there, which Offer would not
                // do. A network listing suites 2 and 8 therefore ends with SAE as the main
                // algorithm and RSNA_PSK as the second in either order.
                if (entry->AuthMode == BSS_AUTH_OPEN) {
                    entry->AuthMode = BSS_AUTH_SAE;
                } else if (entry->AuthModeAux < BSS_AUTH_SAE) {
                    if (entry->AuthMode == BSS_AUTH_SAE) {
                        entry->AuthModeAux = BSS_AUTH_SAE;
                    } else {
                        entry->AuthModeAux = entry->AuthMode;
                        entry->AuthMode = BSS_AUTH_SAE;
                    }
                }
                break;
            case 11:
            case 12:
            case 13:
                // These suites overrule the pairwise list: both algorithm fields and both cipher
                // fields get one value each, the combination that suiteB in BssCipherParse looks
                // for.
                entry->AuthMode = BSS_AUTH_WPA3_192;
                entry->AuthModeAux = BSS_AUTH_WPA3_192;
                rsn.PairwiseCipher = BSS_CIPHER_GCMP256;
                rsn.PairwiseCipherAux = BSS_CIPHER_GCMP256;
                entry->EncryptionStatus = BSS_CIPHER_GCMP256;
                break;
            case 18:
                if (entry->AuthMode == BSS_AUTH_OPEN) {
                    entry->AuthMode = BSS_AUTH_OWE;
                } else {
                    entry->AuthModeAux = BSS_AUTH_OWE;
                }
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "RSN AKM suite %u not used", type);
                break;
            }
        }
    }
    // Taken after the AKM loop, because suites 11 to 13 can still change the pairwise cipher.
    entry->EncryptionStatus = rsn.PairwiseCipher;
    if (len - pos >= 2) {
        USHORT caps = ReadLe16(body + pos);
        if (adapter != nullptr && adapter->RegistryBlock.MFPM3 == 1 && lastPairwise == BSS_CIPHER_CCMP &&
            rsn.GroupCipher == BSS_CIPHER_TKIP) {
            caps &= kRsnCapMfpr;
            body[pos] = static_cast<UCHAR>(caps & 0xFF);
            body[pos + 1] = static_cast<UCHAR>(caps >> 8);
        }
        rsn.RsnCapability = caps;
    }
    // A TKIP group cipher beside pairwise CCMP gives 1; CCMP for both gives 0.
    rsn.MixedCipher = static_cast<UCHAR>(rsn.GroupCipher != rsn.PairwiseCipher);
}

// Needs at least 10 bytes, which the caller checks: OUI and type (4), version (2) and the group
// suite (4), whose type octet is at offset 9. Unlike ParseRsn it leaves the main algorithm in
// place, so a WPA element read after the RSN one competes for the second place through Offer.
void ParseWpa(PBSS_ENTRY entry, const UCHAR* body, ULONG len)
{
    BSS_CIPHER_INFO& wpa = entry->WpaCipher;
    SetGroupCipher(entry, &wpa, body[9], false);
    ULONG pos = 10;
    if (len - pos >= 2) {
        ULONG count = ReadLe16(body + pos);
        pos += 2;
        for (ULONG i = 0; i < count && len - pos >= 4; ++i, pos += 4) {
            ULONG v = PairwiseValue(body[pos + 3], false);
            // The record starts cleared, so the first known suite becomes the pairwise cipher. A
            // higher one pushes its predecessor to the second place; a lower or equal one goes
            // there directly.
            if (v > wpa.PairwiseCipher) {
                wpa.PairwiseCipherAux = wpa.PairwiseCipher;
                wpa.PairwiseCipher = v;
            } else {
                wpa.PairwiseCipherAux = v;
            }
        }
    }
    if (len - pos >= 2) {
        ULONG count = ReadLe16(body + pos);
        pos += 2;
        for (ULONG i = 0; i < count && len - pos >= 4; ++i, pos += 4) {
            if (body[pos + 3] == 1) {
                Offer(entry, BSS_AUTH_WPA);
            } else if (body[pos + 3] == 2) {
                Offer(entry, BSS_AUTH_WPA_PSK);
            }
        }
    }
    // An ad hoc network runs on the group cipher, and WPA-None replaces whatever the AKM list
    // offered. Without a pairwise suite the group cipher fills that field too, which makes
    // MixedCipher 0.
    if (entry->BssType == BSS_ADHOC) {
        entry->EncryptionStatus = wpa.GroupCipher;
        entry->AuthMode = BSS_AUTH_WPA_NONE;
        entry->AuthModeAux = BSS_AUTH_WPA_NONE;
        if (wpa.PairwiseCipher == BSS_CIPHER_NONE) {
            wpa.PairwiseCipher = wpa.GroupCipher;
        }
    } else {
        entry->EncryptionStatus = wpa.PairwiseCipher;
    }
    wpa.MixedCipher = static_cast<UCHAR>(wpa.GroupCipher != wpa.PairwiseCipher);
}

}  // namespace

// Rebuilds the summary from nothing on each call. The reset has to come before the walk: Offer
// takes any algorithm but BSS_AUTH_OPEN as already offered, and ParseWpa compares with the stored
// pairwise cipher, so old results would mix with new ones. Without an RSN or WPA element the
// Privacy flag alone decides between WEP and no cipher.
void BssCipherParse(PMP_ADAPTER adapter, PBSS_ENTRY entry)
{
    WscCheckWPSAP(entry);
    entry->EncryptionStatus = entry->Privacy ? BSS_CIPHER_WEP : BSS_CIPHER_NONE;
    entry->AuthMode = BSS_AUTH_OPEN;
    entry->AuthModeAux = BSS_AUTH_OPEN;
    entry->WepGroupCipher = 0;
    std::memset(&entry->WpaCipher, 0, sizeof(entry->WpaCipher));
    std::memset(&entry->RsnCipher, 0, sizeof(entry->RsnCipher));

    ULONG total = entry->VarIeLen < BSS_IE_BUFFER_SIZE ? entry->VarIeLen : BSS_IE_BUFFER_SIZE;
    ULONG pos = 0;
    bool rsnRead = false;
    while (total - pos >= 2) {
        UCHAR id = entry->VarIes[pos];
        ULONG len = entry->VarIes[pos + 1];
        // The two header bytes are already known to fit, so the subtraction cannot wrap. With
        // total 20 and pos 10 a length of 8 passes and 9 ends the walk; elements read before that
        // keep their effect.
        if (len > total - pos - 2) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "element %u of length %u runs past the stored elements", id,
                     static_cast<unsigned>(len));
            break;
        }
        UCHAR* body = &entry->VarIes[pos + 2];
        if (id == DOT11_IE_RSN) {
            // A network has one RSN element: a second copy is not read over the first.
            if (!rsnRead) {
                ParseRsn(adapter, entry, body, len);
                // Set even when ParseRsn did not use the element, so the first copy is the one
                // that counts.
                rsnRead = true;
            }
        } else if (id == DOT11_IE_VENDOR && len >= 10 && std::memcmp(body, DOT11_OUI_TYPE_WPA, 4) == 0) {
            ParseWpa(entry, body, len);
        } else if (id == DOT11_IE_VENDOR && len == 7 && std::memcmp(body, DOT11_OUI_PRE_STANDARD_HT, 3) == 0) {
            entry->VendorOui904cSeen = 1;
        } else if (id == DOT11_IE_RSNX && len >= 1) {
            // ParseRsn sets single fields and does not clear the record, so this octet survives
            // whether it comes before or after the RSN element.
            entry->RsnCipher.RsnxeOctet = body[0];
        }
        pos += 2 + len;
    }

    BSS_CIPHER_INFO& rsn = entry->RsnCipher;
    if ((rsn.RsnCapability & (kRsnCapMfpr | kRsnCapMfpc)) == (kRsnCapMfpr | kRsnCapMfpc)) {
        // The exact matches leave mixed networks out: SAE offered together with PSK has
        // AuthModeAux set, so saeCcmp is false. On 6 GHz the two capability bits are enough by
        // themselves.
        bool rsnaCcmp = entry->AuthMode == BSS_AUTH_RSNA && entry->AuthModeAux == BSS_AUTH_OPEN &&
                        rsn.PairwiseCipher == BSS_CIPHER_CCMP && rsn.PairwiseCipherAux == BSS_CIPHER_CCMP;
        bool saeCcmp = entry->AuthMode == BSS_AUTH_SAE && entry->AuthModeAux == BSS_AUTH_OPEN &&
                       rsn.PairwiseCipher == BSS_CIPHER_CCMP;
        bool suiteB = entry->AuthMode == BSS_AUTH_WPA3_192 && entry->AuthModeAux == BSS_AUTH_WPA3_192 &&
                      rsn.PairwiseCipher == BSS_CIPHER_GCMP256 && rsn.PairwiseCipherAux == BSS_CIPHER_GCMP256;
        if (rsnaCcmp || saeCcmp || suiteB || entry->Band == BAND_6G) {
            rsn.PmfRequired = 1;
        }
    }
}
