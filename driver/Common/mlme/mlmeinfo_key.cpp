// Cipher keys of a port: the shared key slots and the port's BIP key record, each peer's pairwise key,
// the adapter's BIP key copy and saved key set; programming the firmware, removing every key of a
// port, the default key index and the re-installation after a firmware recovery.
#include "Common/mlme/mlmeinfo.h"

#include <cstring>

#include "Common/logevent.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlmeinfo_recv.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_bss.h"
#include "hal/common/hal_postdl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/dot11_frame.h"

namespace {

constexpr ULONG kLogAddKey = 0x4002040Fu;
constexpr UCHAR kZeroAddr[6] = {0, 0, 0, 0, 0, 0};
constexpr char kCertScvPrefix[] = "SCV-11.1.17_PEAP0_";
constexpr ULONG kAuthProtectedMgmt = 0x80000006u;

// A null pointer counts as the zero address, and it is tested first so that memcmp never reads
// through it.
bool IsZeroAddr(const UCHAR* a) { return a == nullptr || std::memcmp(a, kZeroAddr, 6) == 0; }

bool KeyIsWep(UCHAR cipher) { return cipher == CIPHER_WEP64 || cipher == CIPHER_WEP128; }

// The port's key table the transmit paths read beside the shared slots: per key index 0-3 the slot's
// cipher code and whether it holds a key.
void SetPortKey(PMP_PORT port, ULONG keyIndex, UCHAR cipher, bool valid)
{
    // The cipher and the valid flag change together: a slot without a key gets CIPHER_NONE
    // whatever cipher was passed. The index is not checked here, so callers must pass a value
    // below SHARED_KEY_SLOTS.
    port->PortKeyCipher[keyIndex] = valid ? cipher : CIPHER_NONE;
    port->Xmit.KeyValid[keyIndex] = valid ? 1 : 0;
}

// The port runs an ad hoc network.
bool PortAdhoc(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The network type is kept per adapter, so the port number is tested as well; otherwise every
    // port of the adapter would be taken for ad hoc while port 0 runs such a network.
    return port->PortNumber == 0 && adapter->WorkingCfg.NetworkType == 2;
}

// Stores an integrity key in the adapter's BIP key copy (key indexes 4 and 5; at most 16 bytes).
NTSTATUS StoreBipCopy(PMP_ADAPTER adapter, ULONG keyIndex, const UCHAR* ipn, const UCHAR* key, ULONG keyLength)
{
    // The range check comes before the subtraction that forms the slot number: index 4 gives slot
    // 0 and index 5 gives slot 1, while any other index would reach outside the two arrays.
    if (keyIndex < BIP_KEY_INDEX_FIRST || keyIndex >= BIP_KEY_INDEX_FIRST + BIP_KEY_COPY_SLOTS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "integrity key of index %u: the BIP key copy holds 4 and 5 only",
                 static_cast<unsigned>(keyIndex));
        return NDIS_STATUS_INVALID_DATA;
    }
    BIP_KEY_COPY& bip = adapter->Keys.Bip;
    const ULONG slot = keyIndex - BIP_KEY_INDEX_FIRST;
    bip.KeyId = static_cast<UCHAR>(keyIndex);
    std::memcpy(bip.Ipn[slot], ipn, 6);
    // The whole slot is cleared first, so a key shorter than the slot is followed by zeros and not
    // by the tail of the previous key.
    std::memset(bip.Key[slot], 0, BIP_KEY_COPY_LEN);
    std::memcpy(bip.Key[slot], key, keyLength < BIP_KEY_COPY_LEN ? keyLength : BIP_KEY_COPY_LEN);
    return STATUS_SUCCESS;
}

// Fills a key record from the material: length, key (at most 32 bytes), the TKIP MIC keys, packet
// number 1.
void FillRecord(PCIPHER_KEY record, UCHAR cipher, ULONG lengthUsed, const UCHAR* keyBytes, ULONG keyBytesAvailable,
                const KEY_PARAMS* tkip)
{
    record->KeyLen = static_cast<UCHAR>(lengthUsed);
    std::memset(record->Key, 0, sizeof(record->Key));
    // The number of bytes copied is the smallest of the length in use, the record's size and what
    // the source holds. A TKIP install gives min(16, 32, 16) = 16; a TKIP removal passes length 0,
    // so nothing is copied and the cleared key stays zero.
    ULONG copy = lengthUsed < CIPHER_KEY_MAX ? lengthUsed : CIPHER_KEY_MAX;
    copy = copy < keyBytesAvailable ? copy : keyBytesAvailable;
    if (keyBytes != nullptr && copy != 0) {
        std::memcpy(record->Key, keyBytes, copy);
    }
    // The two MIC keys have fields of their own beside the 16-byte key. Other ciphers leave those
    // fields as they were, so they have a meaning only while the record's cipher is TKIP.
    if (cipher == CIPHER_TKIP && tkip != nullptr) {
        std::memcpy(record->TxMic, tkip->u.Tkip.TxMic, CIPHER_MIC_KEY_LEN);
        std::memcpy(record->RxMic, tkip->u.Tkip.RxMic, CIPHER_MIC_KEY_LEN);
    }
    // Both parts of the counter are reset on each fill, so a key does not carry on the packet
    // count of the key that was in the record before it.
    record->TxTsc = 1;
    record->TxTscHigh = 0;
}

// Turns the callers' remove flag into the add flag AsicAddRemoveKey expects, and takes the BSS
// index from the port. It returns nothing, so a caller's status tells only whether the table
// entries were found, not how the firmware took the key.
void SendKey(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN remove, UCHAR keyIndex, UCHAR wlanIndex, BOOLEAN pairwise,
             PCIPHER_KEY key, const UCHAR* address)
{
    AsicAddRemoveKey(adapter, remove ? 0 : 1, port->BssIndex, keyIndex, wlanIndex,
                     pairwise ? KEY_KIND_PAIRWISE : KEY_KIND_GROUP, key, address);
}

}  // namespace

// Compares the current time with that of the previous failure, where 0 means there was none. With
// failures at 10 s, 80 s and 110 s, the second is 70 s after the first and only moves the mark;
// the third is 30 s after the second and starts the countermeasures.
VOID MlmeInfoTkipMicFailure(PMP_ADAPTER adapter)
{
    // Two failures within 60 s (in 100 ns units) are an attack on the key, one alone may be noise.
    constexpr LONG64 kCountermeasureWindow = 60LL * 10000000LL;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const LONG64 last = ReadOnce(adapter->Xmit.LastMicFailureTime);
    // The mark moves on every failure, also one outside the window, so the 60 s are measured from
    // the latest failure and not from the first.
    WriteOnce(adapter->Xmit.LastMicFailureTime, static_cast<LONG64>(now.QuadPart));
    if (last != 0 && now.QuadPart - last < kCountermeasureWindow) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "second TKIP MIC failure within 60 s: countermeasures");
        // The count is set straight to 2 and not raised step by step; a lone failure leaves it
        // untouched. MlmeInfoTkipCountermeasureTaken puts it back to 0.
        WriteOnce(adapter->Xmit.CountermeasureCount, 2u);
    }
}

VOID MlmeInfoTkipCountermeasureTaken(PMP_ADAPTER adapter)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The time is written before the flag because MlmeInfoTkipCountermeasureActive reads the flag
    // first and then the time. In the other order it could pair a fresh flag with an old time and
    // end the refusal at once.
    WriteOnce(adapter->Xmit.CountermeasureTime, static_cast<LONG64>(now.QuadPart));
    WriteOnce(adapter->Xmit.CountermeasureSent, static_cast<UCHAR>(1));
    // The countermeasures of these failures are taken: the EAPOL frames of a later connection
    // do not leave it again.
    WriteOnce(adapter->Xmit.CountermeasureCount, 0u);
    // With the mark back at 0 the next failure counts as a first one, even if it comes within 60 s
    // of the failures already dealt with.
    WriteOnce(adapter->Xmit.LastMicFailureTime, static_cast<LONG64>(0));
}

// No timer ends the refusal: the first call after the period clears the flag itself. A call 59 s
// after the disassociation returns TRUE; at exactly 60 s the difference is no longer below the
// limit, so the flag is cleared and the result is FALSE.
BOOLEAN MlmeInfoTkipCountermeasureActive(PMP_ADAPTER adapter)
{
    // The station keeps away from the access point for the countermeasure's 60 s (100 ns units);
    // a mark kept for good would refuse the user's own network until the driver restarts.
    constexpr LONG64 kCountermeasureBlock = 60LL * 10000000LL;
    if (ReadOnce(adapter->Xmit.CountermeasureSent) != 1) {
        return FALSE;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    if (now.QuadPart - ReadOnce(adapter->Xmit.CountermeasureTime) < kCountermeasureBlock) {
        return TRUE;
    }
    WriteOnce(adapter->Xmit.CountermeasureSent, static_cast<UCHAR>(0));
    return FALSE;
}

BOOLEAN MlmeInfoCertScvNetwork(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The terminating zero is not part of the prefix, which leaves 18 characters to compare. The
    // SSID is a counted byte string, so its length is tested before memcmp and a shorter SSID
    // never matches.
    constexpr ULONG prefixLength = sizeof(kCertScvPrefix) - 1;
    return static_cast<BOOLEAN>(adapter != nullptr && port != nullptr && adapter->RegistryBlock.fgCertSCV == 1 &&
                                port->CurrentSsidLen >= prefixLength &&
                                std::memcmp(port->CurrentSsid, kCertScvPrefix, prefixLength) == 0);
}

// Works in a fixed order: find the table entry, check the material by cipher, fill the shared slot
// and the peer's record, then call MlmeInfoSetKeyToHw, then update the key and port states. The
// slot must be filled before the firmware step, because that step takes the key from the slot and
// not from the material. A refusal in the cipher switch leaves the key records as they were. The
// firmware step's status is dropped.
NTSTATUS MlmeInfoAddKey(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG keyIndex, ULONG cipher,
                        ULONG keyLength, const void* material, UCHAR remove, UCHAR pairwise)
{
    if (port == nullptr || adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // From here on the address always points to six readable bytes, which the copies into the key
    // records and the firmware call rely on.
    const UCHAR* address = peer != nullptr ? peer : kZeroAddr;
    // 2. The entry: the peer's for a pairwise key with an address, else the port's group entry.
    PMAC_TABLE_ENTRY entry = nullptr;
    // A pairwise key with a zero address has no peer to look up, so it falls to the port's own BSS
    // entry like a group key.
    if (!IsZeroAddr(address) && pairwise) {
        entry = MlmeSyncMacTabMatchedBssidOnly(port, address);
    } else {
        entry = MlmeSyncMacTabMatchedWlanIdx(port, MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS));
    }
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "add key %u: no station entry", static_cast<unsigned>(keyIndex));
        return NDIS_STATUS_INVALID_DATA;
    }
    const UCHAR pairwiseByte = pairwise ? 1 : 0;
    (void)WriteSystemEventLog(adapter, kLogAddKey, 0, &pairwiseByte, 1);

    // 3. The cipher. Material that is a KEY_PARAMS must be one: a shorter buffer is refused.
    const UCHAR* raw = static_cast<const UCHAR*>(material);
    const KEY_PARAMS* params = static_cast<const KEY_PARAMS*>(material);
    const bool wepLike = cipher == DOT11_CIPHER_ALGO_WEP40 || cipher == DOT11_CIPHER_ALGO_WEP104 ||
                         cipher == DOT11_CIPHER_ALGO_WEP;
    const bool structured = cipher == DOT11_CIPHER_ALGO_TKIP || cipher == DOT11_CIPHER_ALGO_CCMP ||
                            cipher == DOT11_CIPHER_ALGO_BIP || cipher == WDI_CIPHER_ALGO_GCMP_256;
    // Null material is refused only for the ciphers whose case reads it. BIP-GMAC-256 and unknown
    // ciphers may come without any; the null test after the switch then sets the available length
    // to 0.
    if ((structured || wepLike) && raw == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    UCHAR code = CIPHER_NONE;
    ULONG lengthUsed = keyLength;
    const UCHAR* keyBytes = raw;
    ULONG keyBytesAvailable = keyLength;
    switch (cipher) {
    case DOT11_CIPHER_ALGO_WEP40:
    case DOT11_CIPHER_ALGO_WEP104:
    case DOT11_CIPHER_ALGO_WEP:
        // The length picks the WEP variant: 5 bytes are a 40-bit key and 13 bytes a 104-bit key.
        // The general WEP cipher accepts both, while WEP40 with 13 bytes or WEP104 with 5 bytes is
        // refused.
        if (keyLength == 5 && cipher != DOT11_CIPHER_ALGO_WEP104) {
            code = CIPHER_WEP64;
        } else if (keyLength == 13 && cipher != DOT11_CIPHER_ALGO_WEP40) {
            code = CIPHER_WEP128;
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "WEP key of %u bytes refused", static_cast<unsigned>(keyLength));
            return NDIS_STATUS_INVALID_DATA;
        }
        break;
    case DOT11_CIPHER_ALGO_TKIP:
        if (params->KeyLength != 16 || params->u.Tkip.MicKeyLength != 16) {
            return NDIS_STATUS_INVALID_DATA;
        }
        code = CIPHER_TKIP;
        keyBytes = params->u.Tkip.Key;
        keyBytesAvailable = 16;
        // Length 0 is how a removal reaches the records: FillRecord then leaves a zeroed key with
        // KeyLen 0, which MlmeInfoFindKeyMappingKey treats as no key.
        lengthUsed = remove ? 0 : 16;
        break;
    case DOT11_CIPHER_ALGO_CCMP:
    case WDI_CIPHER_ALGO_GCMP_256: {
        const ULONG want = cipher == DOT11_CIPHER_ALGO_CCMP ? 16u : 32u;
        // Under these ciphers an index above 3 means an integrity key. It goes only into the
        // adapter's BIP key copy and the call ends here, without touching the shared slots, the
        // peer's record, the firmware or the port state. StoreBipCopy refuses indexes other than 4
        // and 5.
        if (keyIndex > 3) {
            if (params->KeyLength != want) {
                return NDIS_STATUS_INVALID_DATA;
            }
            return StoreBipCopy(adapter, keyIndex, params->Pn, params->u.Key, params->KeyLength);
        }
        if (params->KeyLength != want && !remove) {
            return NDIS_STATUS_INVALID_DATA;
        }
        code = cipher == DOT11_CIPHER_ALGO_CCMP ? CIPHER_AES : CIPHER_GCMP256;
        keyBytes = params->u.Key;
        // A removal gets here with a KeyLength that was not compared with the expected one, so the
        // count is capped at the size of the key field before later copies take their size from
        // it.
        keyBytesAvailable = params->KeyLength < CIPHER_KEY_MAX ? params->KeyLength : CIPHER_KEY_MAX;
        lengthUsed = remove ? 0 : params->KeyLength;
        break;
    }
    case DOT11_CIPHER_ALGO_BIP: {
        if (params->KeyLength != 16) {
            return NDIS_STATUS_INVALID_DATA;
        }
        // An index from the shared range is moved to the first integrity index: 0 to 3 become 4,
        // while 4 and 5 stay as they are.
        const UCHAR bipIndex = static_cast<UCHAR>(keyIndex < 4 ? BIP_KEY_INDEX_FIRST : keyIndex);
        (void)StoreBipCopy(adapter, bipIndex, params->Pn, params->u.Key, 16);
        // MlmeInfoSetKeyToHw sends an integrity key from this slot, so it has to be complete
        // before that call. The case then returns at once: an integrity key changes neither the
        // peer's cipher nor the key and port-secured states below.
        CIPHER_KEY& record = port->Keys.SharedKey.Slot[SHARED_KEY_BIP_SLOT];
        record.CipherAlg = CIPHER_BIP;
        record.KeyLen = 16;
        std::memcpy(record.Addr, address, 6);
        std::memset(record.Key, 0, sizeof(record.Key));
        std::memcpy(record.Key, params->u.Key, 16);
        (void)MlmeInfoSetKeyToHw(adapter, port, address, bipIndex, cipher, pairwise, remove);
        return STATUS_SUCCESS;
    }
    case WDI_CIPHER_ALGO_BIP_GMAC_256:
        code = CIPHER_BIP_GMAC256;
        // Only the cipher is noted here, with length 0 so that the slot does not claim to hold key
        // bytes.
        port->Keys.SharedKey.Slot[SHARED_KEY_BIP_SLOT].CipherAlg = CIPHER_BIP_GMAC256;
        port->Keys.SharedKey.Slot[SHARED_KEY_BIP_SLOT].KeyLen = 0;
        // The key itself is the port's IGTK record; the material is not copied into a slot.
        keyBytes = nullptr;
        keyBytesAvailable = 0;
        break;
    default:
        code = CIPHER_NONE;
        break;
    }
    if (keyBytes == nullptr) {
        keyBytesAvailable = 0;
    }
    const KEY_PARAMS* tkip = code == CIPHER_TKIP ? params : nullptr;

    // 4. The shared slot of key indexes 0 to 3.
    if (keyIndex < SHARED_KEY_SLOTS) {
        // Pairwise and group keys share these four slots and are told apart only by KeyKind, so a
        // key stored under an index replaces whichever kind was there. The address is kept for
        // MlmeInfoFindKeyMappingKey, and the kind for MlmeInfoAddRemoveSharedPairwiseKey.
        CIPHER_KEY& slot = port->Keys.SharedKey.Slot[keyIndex];
        FillRecord(&slot, code, lengthUsed, keyBytes, keyBytesAvailable, tkip);
        std::memcpy(slot.Addr, address, 6);
        // FillRecord does not store the cipher, so it is set here. MlmeInfoSetKeyToHw reads it
        // from the slot to tell WEP from the other group keys.
        slot.CipherAlg = code;
        slot.KeyKind = pairwise ? CIPHER_KEY_KIND_PAIRWISE : CIPHER_KEY_KIND_GROUP;
        // The remove flag is tested beside the length because a WEP removal still carries a length
        // of 5 or 13; the length alone would mark the removed key as valid.
        SetPortKey(port, keyIndex, code, !remove && lengthUsed != 0);
    }
    // 5. The peer's own record.
    if (pairwise) {
        FillRecord(&entry->PairwiseKey, code, lengthUsed, keyBytes, keyBytesAvailable, tkip);
        if (keyIndex < SHARED_KEY_SLOTS &&
            (port->PortType == EXTSTA || port->PortType == WFD_GO || port->PortType == WFD_CLIENT)) {
            // The peer record's cipher is set only for key indexes 0 to 3 on these three port
            // types; in other cases the record keeps the cipher it had.
            entry->PairwiseKey.CipherAlg = port->Keys.SharedKey.Slot[keyIndex].CipherAlg;
            entry->PairwiseKey.KeyLen = port->Keys.SharedKey.Slot[keyIndex].KeyLen;
        }
    }
    // 6.
    entry->OsCipher = cipher;
    // 7. The certification test's one-shot EAPOL rewrite (the transmit path consumes it).
    if (MlmeInfoCertScvNetwork(adapter, port)) {
        WriteOnce(adapter->Keys.EapolRewriteArmed, 1);
    }
    // 8.
    (void)MlmeInfoSetKeyToHw(adapter, port, address, keyIndex, cipher, pairwise, remove);
    // 9. The WoWLAN group-key copy.
    if (ReadOnce(adapter->Keys.WowlanTransition) && !pairwise && keyBytes != nullptr) {
        std::memset(adapter->Keys.WowlanGroupKey, 0, sizeof(adapter->Keys.WowlanGroupKey));
        std::memcpy(adapter->Keys.WowlanGroupKey, keyBytes, keyBytesAvailable);
    }
    // Protection is permitted once a key is in.
    if (port->PortType == EXTSTA) {
        // The station port keeps this state once per adapter; the other port types keep it in the
        // table entry, since they may have several peers.
        WriteOnce(adapter->StaKeyState, 1);
    } else {
        entry->KeyState = 1;
    }
    // 10. The port-secured state.
    if (pairwise) {
        if (port->PortType == EXTSTA) {
            WriteOnce(adapter->Mlme.Cntl.PortSecured, 1);  // the receive path reads it
            // A fast transition is possible from here on when the switch is on, the access point
            // announced a mobility domain at the join and the OS gave its mobility domain element.
            MOBILITY_DOMAIN_PARM joined;
            std::memcpy(&joined, adapter->Mlme.JoinMobilityDomain, sizeof(joined));
            // All three conditions must hold. The flag is set in two places because the connect
            // machine reads its own copy; this function never clears either of them.
            if (adapter->RegistryBlock.FastTransition != 0 && joined.Present != 0 &&
                port->Mlme.Conn.MobilityDomainIeLen != 0) {
                port->Mlme.Conn.FtEnabled = 1;
                port->Mlme.Cntl.FtEnabled = 1;  // the connect machine's copy
            }
        } else {
            // The entry is looked up again by its WLAN index after the firmware step. If it is
            // gone the call fails, although the key has already been stored and handed on.
            PMAC_TABLE_ENTRY again = MlmeSyncMacTabMatchedWlanIdx(port, entry->WlanIdx);
            if (again == nullptr) {
                return NDIS_STATUS_INVALID_DATA;
            }
            again->PortSecured = 1;
        }
    }
    return STATUS_SUCCESS;
}

// Picks the table entries a stored key belongs to and sends it for each. The key comes from the
// port's slots, so the caller must have filled them. A CCMP pairwise key of index 0 on an
// infrastructure port is sent from slot 0 in step 2; a BIP key of index 4 passes step 2 untouched
// and is sent from the BIP slot in step 3, if the connection protects management frames. An index
// above 3 with another cipher sends nothing and still succeeds.
NTSTATUS MlmeInfoSetKeyToHw(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, ULONG keyIndex, ULONG cipher,
                            UCHAR pairwise, UCHAR remove)
{
    if (port == nullptr || adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR index = static_cast<UCHAR>(keyIndex);
    // 1. An RSN ad hoc network.
    if (PortAdhoc(adapter, port) && cipher == DOT11_CIPHER_ALGO_CCMP &&
        port->Mlme.AuthAlgorithm == DOT11_AUTH_ALGO_RSNA_PSK) {
        if (!pairwise) {
            const UCHAR wlan = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
            if (keyIndex < SHARED_KEY_SLOTS) {
                SendKey(adapter, port, remove, index, wlan, FALSE, &port->Keys.SharedKey.Slot[keyIndex], address);
            }
        } else {
            PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, address);
            // A pairwise key may name an ad hoc peer the table does not hold yet. The entry is
            // created here because the firmware command needs its WLAN index.
            if (entry == nullptr) {
                entry = MacTableInsertEntry(adapter, port, address, 0);
            }
            if (entry == nullptr) {
                return STATUS_UNSUCCESSFUL;
            }
            entry->AssocState = 2;
            if (keyIndex < SHARED_KEY_SLOTS) {
                SendKey(adapter, port, remove, index, entry->WlanIdx, TRUE, &port->Keys.SharedKey.Slot[keyIndex],
                        entry->Addr);
            }
            KIRQL irql;
            KeAcquireSpinLock(&adapter->Keys.AdhocPeerLock, &irql);
            for (ADHOC_KEY_PEER& peer : adapter->Keys.AdhocPeers) {
                // HasKey is what MlmeInfoFindKeyMappingKey looks for on an ad hoc port, and both
                // walk the list under this lock. A peer missing from the list is passed over
                // without an error.
                if (peer.InUse && std::memcmp(peer.Addr, address, 6) == 0) {
                    peer.HasKey = 1;
                    break;
                }
            }
            KeReleaseSpinLock(&adapter->Keys.AdhocPeerLock, irql);
        }
    } else if (keyIndex < SHARED_KEY_SLOTS) {
        // 2. Key indexes 0 to 3.
        PCIPHER_KEY slot = &port->Keys.SharedKey.Slot[keyIndex];
        if (pairwise) {
            PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedBssidOnly(port, address);
            if (entry == nullptr) {
                return NDIS_STATUS_INVALID_DATA;
            }
            SendKey(adapter, port, remove, index, entry->WlanIdx, TRUE, slot, address);
        } else if (KeyIsWep(slot->CipherAlg) && slot->KeyMappingUse == 0) {
            // A WEP default key protects unicast and group frames alike, so on an infrastructure
            // port it is sent twice: as a pairwise key for the access point's entry and as a group
            // key for the port's own BSS entry. If the second entry is missing, the call fails
            // with the first command already issued.
            if (!PortAdhoc(adapter, port)) {
                PMAC_TABLE_ENTRY ap = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
                if (ap == nullptr) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                SendKey(adapter, port, remove, index, ap->WlanIdx, TRUE, slot, ap->Addr);
                PMAC_TABLE_ENTRY group = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
                if (group == nullptr) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                SendKey(adapter, port, remove, index, group->WlanIdx, FALSE, slot, address);
            } else {
                PMAC_TABLE_ENTRY adhoc = MlmeSyncMacTabMatchedRoleType(port, 8);
                if (adhoc == nullptr) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                SendKey(adapter, port, remove, index, adhoc->WlanIdx, FALSE, slot, adhoc->Addr);
            }
        } else if (KeyIsWep(slot->CipherAlg)) {
            // A WEP key-mapping key belongs to one peer, so it goes only to the access point's
            // entry and not to the group entry.
            PMAC_TABLE_ENTRY ap = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
            if (ap == nullptr) {
                return NDIS_STATUS_INVALID_DATA;
            }
            SendKey(adapter, port, remove, index, ap->WlanIdx, TRUE, slot, ap->Addr);
        } else {
            PMAC_TABLE_ENTRY group = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
            if (group == nullptr) {
                return NDIS_STATUS_INVALID_DATA;
            }
            SendKey(adapter, port, remove, index, group->WlanIdx, FALSE, slot, address);
        }
    }
    // 3. The integrity key of a connection with management-frame protection.
    const ULONG auth = port->Mlme.AuthAlgorithm;
    // Bit 0x80 is the "management frame protection capable" bit of the RSN capabilities. Both
    // values must carry it; if either does not, the integrity key stays in its slot and the
    // function still returns success.
    const bool mfpc = (ReadOnce(adapter->StaConnect.MfpByte) & 0x80u) != 0 &&
                      (port->Mlme.Cntl.RsnCapability & 0x80u) != 0;
    const bool suite = port->Mlme.UnicastCipher == DOT11_CIPHER_ALGO_CCMP || auth == DOT11_AUTH_ALGO_WPA3_ENT_192 ||
                       auth == WDI_AUTH_ALGO_WPA3_SAE || auth == kAuthProtectedMgmt;
    if (mfpc && suite && cipher == DOT11_CIPHER_ALGO_BIP) {
        PMAC_TABLE_ENTRY group = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
        if (group == nullptr) {
            return NDIS_STATUS_INVALID_DATA;
        }
        SendKey(adapter, port, remove, index, group->WlanIdx, FALSE, &port->Keys.SharedKey.Slot[SHARED_KEY_BIP_SLOT],
                address);
    }
    return STATUS_SUCCESS;
}

// Tells whether a key is held for this address. An ad hoc RSNA-PSK port answers from the peer list
// that MlmeInfoSetKeyToHw marks; any other port answers from the addresses stored in the four
// shared slots.
ULONG MlmeInfoFindKeyMappingKey(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address)
{
    if (port == nullptr || adapter == nullptr || address == nullptr) {
        return FALSE;
    }
    if (PortAdhoc(adapter, port) && port->Mlme.AuthAlgorithm == DOT11_AUTH_ALGO_RSNA_PSK) {
        BOOLEAN found = FALSE;
        KIRQL irql;
        KeAcquireSpinLock(&adapter->Keys.AdhocPeerLock, &irql);
        for (const ADHOC_KEY_PEER& peer : adapter->Keys.AdhocPeers) {
            if (peer.InUse && peer.HasKey && std::memcmp(peer.Addr, address, 6) == 0) {
                found = TRUE;
                break;
            }
        }
        KeReleaseSpinLock(&adapter->Keys.AdhocPeerLock, irql);
        return found;
    }
    // Group keys are stored with a zero address, so without this test a zero address would match a
    // group slot and be reported as a mapped key.
    if (IsZeroAddr(address)) {
        return FALSE;
    }
    for (ULONG i = 0; i < SHARED_KEY_SLOTS; ++i) {
        const CIPHER_KEY& slot = port->Keys.SharedKey.Slot[i];
        // The length is tested too because clearing a slot sets its KeyLen to 0 but leaves the
        // address in place; a match on the address alone would report a removed key.
        if (std::memcmp(slot.Addr, address, 6) == 0 && slot.KeyLen != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Sends the index already stored in Xmit.DefaultKeyIndex, so the caller has to set that first.
// Without a table entry of the port's role no command goes out and the result is still success,
// with only a warning in the trace.
NTSTATUS MlmeInfoStaOidSetWEPDefaultKeyID(PMP_PORT port)
{
    if (port == nullptr || port->Adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    NTSTATUS status = STATUS_SUCCESS;
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
    if (entry != nullptr) {
        status = QzCmdSetDefaultKeyId(adapter, port->BssIndex, port->Xmit.DefaultKeyIndex, entry->WlanIdx);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "default key id %u: no station entry of the port's role",
                 static_cast<unsigned>(port->Xmit.DefaultKeyIndex));
    }
    adapter->Keys.Bip.KeyId = port->Xmit.DefaultKeyIndex;
    return status;
}

VOID MlmeInfoAddRemoveSharedPairwiseKey(PMP_ADAPTER adapter, PMP_PORT port, UCHAR add, UCHAR bssIndex,
                                        UCHAR wlanIndex, const UCHAR* address)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // A null, zero or broadcast address names no peer. The loop then sends no firmware commands
    // and only clears the records.
    const bool realPeer = address != nullptr && !IsZeroAddr(address) && std::memcmp(address, DOT11_BROADCAST_ADDRESS, 6) != 0;
    for (ULONG i = 0; i < SHARED_KEY_SLOTS; ++i) {
        CIPHER_KEY& slot = port->Keys.SharedKey.Slot[i];
        if (slot.CipherAlg == CIPHER_NONE) {
            continue;
        }
        if (realPeer) {
            const bool pairwise = slot.KeyKind == CIPHER_KEY_KIND_PAIRWISE;
            KEY_CMD_REQUEST request;
            std::memset(&request, 0, sizeof(request));
            request.Install = add;
            request.BssIndex = bssIndex;
            // A pairwise slot goes to the WLAN index the caller gave, while a group slot belongs
            // to the port's own BSS entry, so its index is looked up here.
            request.WlanIndex = pairwise ? wlanIndex : MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
            request.KeyKind = pairwise ? KEY_KIND_PAIRWISE : KEY_KIND_GROUP;
            request.KeyIndex = static_cast<UCHAR>(i);
            request.ModeWord = adapter->RegistryBlock.OpMode == ADAPTER_OP_MODE_AP ? 0 : 2;
            request.Key = &slot;
            std::memcpy(request.PeerAddress, address, 6);
            (void)QzCmdSetAddDeleteKey(adapter, &request);
        }
        // The slot is cleared only after the command, since the request points to the slot itself.
        // This happens for add and remove alike and whatever the command returned, so a second
        // call finds the slots empty and sends nothing.
        slot.CipherAlg = CIPHER_NONE;
        slot.KeyLen = 0;
        slot.KeyMappingUse = 0;
        SetPortKey(port, i, CIPHER_NONE, false);
    }
    // The saved static WEP key is dropped along with the slots, so that a pending re-installation
    // does not bring back a key that was just cleared.
    adapter->Keys.SavedStaticWep.ReinstallPending = 0;
    adapter->Keys.SavedStaticWep.Saved = 0;
}

NTSTATUS MlmeInfoWPARemoveAllKeys(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR wlanIndex = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_PEER);
    // A port acting as a Wi-Fi Direct client takes its WLAN index from P2pGetClientWcid instead of
    // the peer-role lookup above. The second half of the condition covers a client-mode port other
    // than port 0 while the adapter runs as group owner.
    if (port->Active && (port->PortType == WFD_CLIENT ||
                         (port->PortNumber != 0 && port->PortType < WFD_DEVICE && port->OpMode == PORT_OP_MODE_CLIENT &&
                          adapter->OpMode == ADAPTER_OP_MODE_GO))) {
        wlanIndex = P2pGetClientWcid(adapter, port);
    }
    // The port's BSSID serves as the peer address. While it is zero, the firmware gets no removal
    // commands and only the port's records are cleared.
    MlmeInfoAddRemoveSharedPairwiseKey(adapter, port, 0, port->BssIndex, wlanIndex, port->Bssid);
    // The BIP key copy exists once per adapter, so only port 0 may wipe it; clearing another port
    // must not take away the station's integrity key.
    if (port->PortNumber == 0) {
        BIP_KEY_COPY& bip = adapter->Keys.Bip;
        bip.Reserved = 0;
        std::memset(bip.Key, 0, sizeof(bip.Key));
        std::memset(bip.Ipn, 0, sizeof(bip.Ipn));
    }
    return STATUS_SUCCESS;
}

// Puts the saved keys back through MlmeInfoAddKey: pairwise first, then group, then the integrity
// key where there is one. A failed install is traced and the next one is still tried. The returned
// status is that of the last install attempted, so an earlier failure shows only in the trace.
NTSTATUS MlmeRestoreKey(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    if (adapter == nullptr || port == nullptr || entry == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const SAVED_KEY_SET& saved = adapter->Keys.Saved;
    ULONG cipher = saved.Cipher;
    if (cipher != DOT11_CIPHER_ALGO_TKIP && cipher != DOT11_CIPHER_ALGO_CCMP && cipher != DOT11_CIPHER_ALGO_BIP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "key restore: saved cipher 0x%X is not re-installed",
                 static_cast<unsigned>(cipher));
        return STATUS_SUCCESS;
    }
    // The saved cipher can be BIP when an integrity key was the last one recorded. BIP cannot
    // protect data frames, so the pairwise and group keys are then installed as CCMP; a saved TKIP
    // stays TKIP.
    const ULONG pairCipher = cipher == DOT11_CIPHER_ALGO_TKIP ? DOT11_CIPHER_ALGO_TKIP : DOT11_CIPHER_ALGO_CCMP;
    // The keys, indexes and peer address are copied to the stack before the first install, so a
    // change to the saved set in the meantime cannot mix two sets of keys.
    const KEY_PARAMS pairwiseParams = saved.Pairwise;
    const KEY_PARAMS groupParams = saved.Group;
    const KEY_PARAMS integrityParams = saved.Integrity;
    const UCHAR groupIndex = saved.GroupKeyIndex;
    const UCHAR bipIndex = saved.BipKeyIndex;
    UCHAR peer[6];
    std::memcpy(peer, entry->Addr, 6);
    NTSTATUS status = MlmeInfoAddKey(adapter, port, peer, 0, pairCipher, sizeof(KEY_PARAMS), &pairwiseParams, 0, 1);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "key restore: pairwise key failed 0x%08X", static_cast<unsigned>(status));
    }
    status = MlmeInfoAddKey(adapter, port, kZeroAddr, groupIndex, pairCipher, sizeof(KEY_PARAMS), &groupParams, 0, 0);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "key restore: group key failed 0x%08X", static_cast<unsigned>(status));
    }
    // The link's BIP integrity group key goes back too, also when a group rekey came after it (a
    // BIP-GMAC-256 key has no firmware copy to restore).
    if (pairCipher == DOT11_CIPHER_ALGO_CCMP && saved.IntegrityCipher == DOT11_CIPHER_ALGO_BIP) {
        status = MlmeInfoAddKey(adapter, port, kZeroAddr, bipIndex, DOT11_CIPHER_ALGO_BIP, sizeof(KEY_PARAMS),
                                &integrityParams, 0, 0);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "key restore: BIP key failed 0x%08X", static_cast<unsigned>(status));
        }
    }
    return status;
}
