// The cipher key properties: add keys, delete keys, default key id. Each key of an add-keys request
// becomes a key material record for the key installer; the last keys are kept in the adapter for the
// re-installation after a firmware recovery and, for a static WEP key, after a wake-on-WLAN transition.
#include <cstring>

#include "Common/common.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdiproperty.h"

// The installers of the add-keys property, one per cipher family: each returns the key installer's
// status; an entry without what its installer needs is not installed and returns 0.
NTSTATUS WdiPropertyIntallWepKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key);
NTSTATUS WdiPropertyIntallTkipKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key);
NTSTATUS WdiPropertyIntallCCMPKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key);
NTSTATUS WdiPropertyIntallBipKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key);
NTSTATUS WdiPropertyIntallGCMP256Key(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key);
NTSTATUS WdiPropertyIntallBipGMACKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key);

namespace {

// A KeyType of 1 is pairwise; InstallUnicastOrGroup treats any other value as a group key.
constexpr ULONG kKeyTypePairwise = 1;
constexpr UCHAR kAdd = 0;  // the installer's remove argument: an add-keys request never removes

// True only if all the given bits are set, so a caller can ask for a key and its counter in one
// call.
bool Has(const WDI_SET_CIPHER_KEY_INFO* key, ULONG bits) { return (key->Presence & bits) == bits; }

bool BytesPresent(const WDI_BYTE_ARRAY& a) { return a.pElements != nullptr && a.ElementCount != 0; }

// Stands in an all-zero address when the request names no peer, so the installer and the saved
// copy get six readable bytes either way.
const UCHAR* Peer(const WDI_SET_CIPHER_KEY_INFO* key)
{
    static const UCHAR kNoPeer[6] = {};
    return Has(key, WDI_CIPHER_KEY_PRESENT_PEER) ? key->PeerMacAddress : kNoPeer;
}

// Only the low byte of the id is used, so 0x101 gives 1; a key without an id counts as key 0.
UCHAR KeyId(const WDI_SET_CIPHER_KEY_INFO* key)
{
    return static_cast<UCHAR>(Has(key, WDI_CIPHER_KEY_PRESENT_KEY_ID) ? key->CipherKeyId & 0xFF : 0);
}

// Installs a pairwise or group key of a KEY_MATERIAL and keeps its copy (CCMP, GCMP-256, TKIP).
NTSTATUS InstallUnicastOrGroup(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key,
                               const KEY_MATERIAL& material, ULONG size)
{
    const ULONG cipher = key->CipherKeyTypeInfo.CipherAlgorithm;
    const bool pairwise = key->CipherKeyTypeInfo.KeyType == kKeyTypePairwise;
    // A pairwise key goes in at index 0 whatever id the request carries. Only group keys use the
    // id.
    const UCHAR index = pairwise ? 0 : KeyId(key);
    const NTSTATUS status =
        MlmeInfoAddKey(adapter, port, Peer(key), index, cipher, size, &material, kAdd, pairwise ? 1 : 0);
    // The copy is kept whatever status the installer returned. Pairwise and group keys have
    // separate slots, so a group key that follows a pairwise one leaves it in place, but Cipher is
    // shared and names the key saved last.
    SAVED_KEY_SET& saved = adapter->Keys.Saved;
    saved.Cipher = cipher;
    if (pairwise) {
        saved.Pairwise = material;
    } else {
        saved.GroupKeyIndex = index;
        saved.Group = material;
    }
    return status;
}

// A key of at most `room` bytes with the receive sequence count as its packet number.
bool CountedKey(const WDI_SET_CIPHER_KEY_INFO* key, const WDI_BYTE_ARRAY& bytes, ULONG room, KEY_MATERIAL* material)
{
    // An empty or oversized key is refused before material is touched, so on false the caller's
    // record is still uninitialised and must not be used.
    if (!BytesPresent(bytes) || bytes.ElementCount > room) {
        return false;
    }
    // The whole record is cleared first: a request without a receive sequence count then starts
    // from packet number 0, and the bytes behind a short key are zero.
    std::memset(material, 0, sizeof(*material));
    if (Has(key, WDI_CIPHER_KEY_PRESENT_RSC)) {
        std::memcpy(material->Pn, key->ReceiveSequenceCount, sizeof(material->Pn));
    }
    material->KeyLength = bytes.ElementCount;
    std::memcpy(material->u.Key, bytes.pElements, bytes.ElementCount);
    return true;
}

// Picks the installer by cipher; all three WEP values share one. An unknown cipher is traced and
// reported as success, so it does not count as a refused key in WdiPropertySetAddCipherKeys.
NTSTATUS InstallEntry(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    switch (key->CipherKeyTypeInfo.CipherAlgorithm) {
    case DOT11_CIPHER_ALGO_WEP40:
    case DOT11_CIPHER_ALGO_WEP104:
    case DOT11_CIPHER_ALGO_WEP:
        return WdiPropertyIntallWepKey(adapter, port, key);
    case DOT11_CIPHER_ALGO_TKIP:
        return WdiPropertyIntallTkipKey(adapter, port, key);
    case DOT11_CIPHER_ALGO_CCMP:
        return WdiPropertyIntallCCMPKey(adapter, port, key);
    case DOT11_CIPHER_ALGO_BIP:
        return WdiPropertyIntallBipKey(adapter, port, key);
    case WDI_CIPHER_ALGO_GCMP_256:
        return WdiPropertyIntallGCMP256Key(adapter, port, key);
    case WDI_CIPHER_ALGO_BIP_GMAC_256:
        return WdiPropertyIntallBipGMACKey(adapter, port, key);
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "cipher 0x%X has no installer: key not installed",
                 static_cast<unsigned>(key->CipherKeyTypeInfo.CipherAlgorithm));
        return STATUS_SUCCESS;
    }
}

}  // namespace

NTSTATUS WdiPropertyIntallCCMPKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    if (adapter == nullptr || port == nullptr || key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    KEY_MATERIAL material;
    // The counter bit is demanded here because CountedKey alone would accept a key without it and
    // start from 0. A key that lacks something is traced and skipped with success, which lets the
    // rest of the request go on.
    if (!Has(key, WDI_CIPHER_KEY_PRESENT_CCMP | WDI_CIPHER_KEY_PRESENT_RSC) ||
        !CountedKey(key, key->CcmpKey, 16, &material)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "CCMP key without its counter or bytes, or over 16 bytes: not installed");
        return STATUS_SUCCESS;
    }
    // The size passed is the same as for a BIP key; both hold a KEY_MATERIAL whose key is at most
    // 16 bytes.
    return InstallUnicastOrGroup(adapter, port, key, material, KEY_PARAMS_BIP_SIZE);
}

NTSTATUS WdiPropertyIntallGCMP256Key(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    if (adapter == nullptr || port == nullptr || key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    KEY_MATERIAL material;
    // The same checks as for CCMP with room for 32 key bytes, and therefore the larger
    // KEY_PARAMS_KEY32_SIZE below.
    if (!Has(key, WDI_CIPHER_KEY_PRESENT_GCMP_256 | WDI_CIPHER_KEY_PRESENT_RSC) ||
        !CountedKey(key, key->Gcmp256Key, 32, &material)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "GCMP-256 key without its counter or bytes, or over 32 bytes: not installed");
        return STATUS_SUCCESS;
    }
    return InstallUnicastOrGroup(adapter, port, key, material, KEY_PARAMS_KEY32_SIZE);
}

NTSTATUS WdiPropertyIntallTkipKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    if (adapter == nullptr || port == nullptr || key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const WDI_CIPHER_KEY_TKIP_INFO& tkip = key->TkipInfo;
    // Both the key and the MIC key must be there. The upper limit of 16 matches the record's key
    // and the local mic buffer.
    if (!Has(key, WDI_CIPHER_KEY_PRESENT_TKIP) || !BytesPresent(tkip.TkipKey) || tkip.TkipKey.ElementCount > 16 ||
        !BytesPresent(tkip.TkipMic) || tkip.TkipMic.ElementCount > 16) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "TKIP key without key and MIC of at most 16 bytes: not installed");
        return STATUS_SUCCESS;
    }
    KEY_MATERIAL material;
    std::memset(&material, 0, sizeof(material));
    // Both lengths are fixed at 16 whatever the request gave. A shorter key is padded with the
    // zeros of the cleared record.
    material.KeyLength = 16;
    material.u.Tkip.MicKeyLength = 16;
    std::memcpy(material.u.Tkip.Key, tkip.TkipKey.pElements, tkip.TkipKey.ElementCount);
    // The 16-byte MIC key is the transmit and the receive MIC key in a row.
    UCHAR mic[16] = {};
    // Copying through a zeroed 16-byte buffer lets the split below read all 16 bytes even when the
    // request gave fewer. Bytes 0 to 7 become TxMic and bytes 8 to 15 become RxMic.
    std::memcpy(mic, tkip.TkipMic.pElements, tkip.TkipMic.ElementCount);
    std::memcpy(material.u.Tkip.TxMic, mic, 8);
    std::memcpy(material.u.Tkip.RxMic, mic + 8, 8);
    return InstallUnicastOrGroup(adapter, port, key, material, KEY_PARAMS_TKIP_SIZE);
}

NTSTATUS WdiPropertyIntallBipKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    if (adapter == nullptr || port == nullptr || key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const WDI_BYTE_ARRAY& bytes = key->BipKey;
    // No receive sequence count is asked for here, unlike CCMP: the packet number is simply left
    // at zero.
    if (!Has(key, WDI_CIPHER_KEY_PRESENT_BIP) || !BytesPresent(bytes) || bytes.ElementCount > 16) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "BIP key without bytes or over 16 bytes: not installed");
        return STATUS_SUCCESS;
    }
    KEY_MATERIAL material;
    std::memset(&material, 0, sizeof(material));  // the IPN starts at 0
    material.KeyLength = bytes.ElementCount;
    std::memcpy(material.u.Key, bytes.pElements, bytes.ElementCount);
    const UCHAR index = KeyId(key);
    // Integrity keys are installed under their own key id and with 0 as the pairwise argument,
    // whatever KeyType says.
    const NTSTATUS status = MlmeInfoAddKey(adapter, port, Peer(key), index, DOT11_CIPHER_ALGO_BIP, KEY_PARAMS_BIP_SIZE,
                                           &material, kAdd, 0);
    // The integrity key has its own slot, index and cipher in the saved set. IntegrityCipher is
    // written only by the two integrity installers, so a later CCMP or GCMP-256 key changes Cipher
    // but not the record of how Integrity was made.
    SAVED_KEY_SET& saved = adapter->Keys.Saved;
    saved.Cipher = DOT11_CIPHER_ALGO_BIP;
    saved.BipKeyIndex = index;
    saved.Integrity = material;
    saved.IntegrityCipher = DOT11_CIPHER_ALGO_BIP;
    return status;
}

// Puts the key in three places in turn: the port's copy for the receive check, the key installer,
// and the saved set for re-installation.
NTSTATUS WdiPropertyIntallBipGMACKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    if (adapter == nullptr || port == nullptr || key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!Has(key, WDI_CIPHER_KEY_PRESENT_BIP_GMAC_256)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "BIP-GMAC-256 key without its bytes");
        return STATUS_SUCCESS;
    }
    KEY_MATERIAL material;
    if (!CountedKey(key, key->BipGmac256Key, IGTK_KEY_MAX, &material)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "BIP-GMAC-256 key empty or over 32 bytes: not installed");
        return STATUS_SUCCESS;
    }
    // The port's own copy is what the receive check of broadcast management frames reads.
    PORT_BIP_GMAC_KEY own;
    // The copy is built from zero in a local and assigned as a whole, so nothing of the previous
    // key's receive state is carried over to the new one.
    std::memset(&own, 0, sizeof(own));
    std::memcpy(own.Key.Ipn, material.Pn, sizeof(own.Key.Ipn));
    own.Key.KeyLength = material.KeyLength;
    std::memcpy(own.Key.aucIGTK, material.u.Key, material.KeyLength);
    own.Present = 1;  // no frame checked under it yet (RxIpnValid 0)
    port->BipGmac = own;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "pMKeyAlgoBipGmac saved, key id %u", static_cast<unsigned>(KeyId(key)));
    const UCHAR index = KeyId(key);
    // The installer gets the full KEY_MATERIAL, with the packet number taken from the receive
    // sequence count, or 0 if the request had none.
    const NTSTATUS status = MlmeInfoAddKey(adapter, port, Peer(key), index, WDI_CIPHER_ALGO_BIP_GMAC_256,
                                           KEY_PARAMS_KEY32_SIZE, &material, kAdd, 0);
    SAVED_KEY_SET& saved = adapter->Keys.Saved;
    saved.Cipher = WDI_CIPHER_ALGO_BIP_GMAC_256;
    saved.BipKeyIndex = index;
    saved.Integrity = material;
    saved.IntegrityCipher = WDI_CIPHER_ALGO_BIP_GMAC_256;
    return status;
}

// Installs the key as raw bytes. Only a static key is also remembered, in its own record and not
// in the saved set the other ciphers use.
NTSTATUS WdiPropertyIntallWepKey(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SET_CIPHER_KEY_INFO* key)
{
    if (adapter == nullptr || port == nullptr || key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const WDI_BYTE_ARRAY& bytes = key->WepKey;
    if (!Has(key, WDI_CIPHER_KEY_PRESENT_WEP) || !BytesPresent(bytes)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "WEP key without bytes: not installed");
        return STATUS_SUCCESS;
    }
    const ULONG cipher = key->CipherKeyTypeInfo.CipherAlgorithm;
    const UCHAR index = KeyId(key);
    // Unlike the other installers, this one passes the key bytes themselves with their own length
    // as the size, and no KEY_MATERIAL around them.
    const NTSTATUS status = MlmeInfoAddKey(adapter, port, Peer(key), index, cipher, bytes.ElementCount, bytes.pElements,
                                           kAdd, 0);
    if (key->CipherKeyTypeInfo.Static == 0) {
        return status;
    }
    // 5 and 13 bytes are the WEP-40 and WEP-104 key lengths. A static key of another length has
    // already been given to the installer above; it is just not kept for a later re-installation.
    if (bytes.ElementCount != 5 && bytes.ElementCount != 13) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "static WEP key of %u bytes not saved",
                 static_cast<unsigned>(bytes.ElementCount));
        return status;
    }
    SAVED_STATIC_WEP_KEY& wep = adapter->Keys.SavedStaticWep;
    std::memcpy(wep.PeerAddress, Peer(key), 6);
    wep.KeyIndex = index;
    wep.CipherAlgorithm = cipher;
    wep.KeyLength = bytes.ElementCount;
    // The field is cleared first, so a 5-byte key that replaces a 13-byte one leaves none of the
    // old bytes behind.
    std::memset(wep.Key, 0, sizeof(wep.Key));
    std::memcpy(wep.Key, bytes.pElements, bytes.ElementCount);
    wep.Saved = 1;
    // The key has just been given to the installer, so a re-installation still pending for an
    // earlier key is dropped.
    wep.ReinstallPending = 0;
    return status;
}

NTSTATUS WdiPropertySetAddCipherKeys(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_SET_ADD_CIPHER_KEYS_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // Every key of the request is installed, in order (a group and an integrity key often come together).
    // A key the installer refused is not in place: the OS learns of the first refusal, and the keys
    // after it are still installed.
    NTSTATUS result = STATUS_SUCCESS;
    // A null array ends the loop at once, and the request then succeeds with nothing installed.
    for (ULONG i = 0; i < p->ElementCount && p->pElements != nullptr; ++i) {
        const NTSTATUS status = InstallEntry(adapter, port, &p->pElements[i]);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "key %u of the add-keys request refused: 0x%08X", static_cast<unsigned>(i),
                     static_cast<unsigned>(status));
            // Only the first refusal is kept: if keys 1 and 2 of three are refused with different
            // statuses, the OS gets that of key 1, and key 0 stays installed.
            if (NT_SUCCESS(result)) {
                result = status;
            }
        }
    }
    return result;
}

NTSTATUS WdiPropertySetDeleteCipherKeys(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(request);
    UNREFERENCED_PARAMETER(parameters);
    // Keys go with link down and reset; nothing is removed here.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "delete cipher keys: keys stay until link down");
    return STATUS_SUCCESS;
}

// Ends a hotspot's join period if one is running, then stores the transmit key index and passes it
// on by a route that depends on the current IRQL.
NTSTATUS WdiPropertySetDefaultKeyId(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_DEFAULT_KEY_ID_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // A hotspot's client has its group key: its join period ends, and the station gets its share of
    // the radio back.
    if (adapter->RegistryBlock.HotspotMCCTputOptimization != 0 && port->PortType == WFD_GO && port->HotspotGo != 0 &&
        port->HotspotMcastConActive != 0) {
        // Clearing the flag makes this a one-time step, so later default-key requests skip it
        // until the flag is set again. The stay time is recomputed only when GoPreferredChPolicy
        // is 0.
        port->HotspotMcastConActive = 0;
        if (adapter->ChannelLists.GoPreferredChPolicy == 0) {
            adapter->MccScenario = 0;
            MultiChannelUpdateMCCStayTime(adapter);
        }
    }
    // Only the low byte of the OS's id is kept, as in KeyId.
    port->Xmit.DefaultKeyIndex = static_cast<UCHAR>(p->KeyId & 0xFF);
    const bool adhoc = adapter->WorkingCfg.NetworkType == 2;
    // In the P2P_GO_ASSOC_AUTH state the OS's choice is overridden with index 1, unless the
    // network type is 2, the ad hoc case. This must stay after the assignment above, or the OS's
    // value would win.
    if (port->P2pConnectState == P2P_GO_ASSOC_AUTH && !adhoc) {
        port->Xmit.DefaultKeyIndex = 1;
    }
    // At DISPATCH_LEVEL a thread must not wait, so the work is queued as an internal command;
    // below that level the update runs directly.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        // The command carries the port's number and not its pointer. The results of both routes
        // are ignored, so the property succeeds either way.
        const ULONG portIndex = port->PortNumber;
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_DEFAULT_KEY_ID, &portIndex, sizeof(portIndex));
    } else {
        (void)MlmeInfoStaOidSetWEPDefaultKeyID(port);
    }
    return STATUS_SUCCESS;
}
