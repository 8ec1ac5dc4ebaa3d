// The key tests' fixture: a station port with its access point's entry and the group entry, on either
// chip generation, the firmware answering key adds; the key payloads the firmware received.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "fw/unified_events.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/wdi/wdiproperty.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace sectest {

using fwcmdstest::Bytes;
using fwcmdstest::kSecondGen;
using fwcmdstest::kThirdGen;

inline constexpr UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline constexpr UCHAR kZero[6] = {};
inline const Bytes kRsc = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// One key of an add-keys request.
struct KeyCase {
    ULONG cipher;
    ULONG keyType;  // 1 pairwise
    ULONG keyId;
    Bytes key;      // the cipher's key bytes (TKIP: the key)
    Bytes rsc = {};  // empty: no receive sequence count
    Bytes mic = {};  // TKIP only
    UCHAR isStatic = 0;
};

class KeyTest : public fwcmdstest::FwCmdsTest, public ::testing::WithParamInterface<USHORT> {
protected:
    // The device's registry values are read by the driver's own configuration read.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        fwcmdstest::FwCmdsTest::SetUp();
        SetUpChip(GetParam());
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        ASSERT_EQ(MlmeSyncInitMacTab(port0_, 1), STATUS_SUCCESS);
        ap_ = MlmeSyncMacTabMatchedRoleType(port0_, 1);
        ASSERT_NE(ap_, nullptr);
        ASSERT_NO_FATAL_FAILURE(Associate(port0_, kAp));
        ASSERT_EQ(Bytes(ap_->Addr, ap_->Addr + 6), Bytes(kAp, kAp + 6));
        group_ = MlmeSyncMacTabMatchedRoleType(port0_, 0);
        ASSERT_NE(group_, nullptr);
    }

    // The port associated with the access point `bssid` ("home", channel 36): the join request names it
    // (the join's channel grant gives the port's own entry that address), then its association
    // response (capability 0x0431, status 0, association id 1) is taken, which gives the port its BSSID.
    void Associate(MP_PORT* port, const UCHAR (&bssid)[6])
    {
        qzl_test::JoinRequest(adapter_.get(), port, bssid, "home", 36, BAND_5G);
        RunCallbacks();
        ASSERT_NO_FATAL_FAILURE(AssociationResponse(port, bssid));
    }

    // The access point's association response (capability 0x0431, status 0, association id 1) after the
    // join request for `bssid`, which gives the port its BSSID. What was sent is forgotten.
    void AssociationResponse(MP_PORT* port, const UCHAR (&bssid)[6])
    {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        const UCHAR* b = bssid;
        const UCHAR response[] = {0x10, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x10, b[0], b[1], b[2], b[3], b[4], b[5],
                                  b[0], b[1], b[2], b[3], b[4], b[5], 0, 0, 0x31, 0x04, 0, 0, 0x01, 0xC0,
                                  1, 4, 0x82, 0x84, 0x8B, 0x96};
        std::memcpy(elem->Msg, response, sizeof(response));
        elem->MsgLen = sizeof(response);
        elem->PortIndex = port->PortNumber;
        MlmeAssocPeerAssocRspAction(adapter_.get(), elem.get());
        RunCallbacks();
        ASSERT_EQ(Bytes(port->Bssid, port->Bssid + 6), Bytes(bssid, bssid + 6));
        ClearSent();
    }

    // The OS's connection to kAp ("home", channel 36) with management-frame protection, as the driver
    // takes it: the device's registry values at their defaults ("Hlk_feature_optional" makes the adapter
    // protection-capable; "OpMode" is `opMode`, 0 by default), the OS's connect task (RSNA-PSK, CCMP,
    // protection enabled), the connect machine's choice of kAp, whose RSN element (CCMP, PSK) announces
    // `rsnCapability`, and the join request that choice posted; then the access point's association
    // response.
    void ProtectedConnect(USHORT rsnCapability, uint32_t opMode = 0)
    {
        const std::vector<UCHAR> rsn = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0,
                                        0x00, 0x0F, 0xAC, 2, static_cast<UCHAR>(rsnCapability & 0xFF),
                                        static_cast<UCHAR>(rsnCapability >> 8)};
        ASSERT_NO_FATAL_FAILURE(OsConnect(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, 1, rsn, opMode));
    }

    // The OS's connection to kAp ("home", channel 36) with one authentication algorithm and cipher, as
    // the driver takes it (see ProtectedConnect); `rsn`: the access point's RSN element, if any.
    void OsConnect(ULONG algorithm, ULONG cipher, UCHAR mfp, const std::vector<UCHAR>& rsn, uint32_t opMode = 0)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"OpMode", opMode}}));
        ASSERT_EQ(adapter_->RegistryBlock.OpMode, opMode);
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);  // as the MLME core's start builds it
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), algorithm, cipher, mfp, "home"), STATUS_SUCCESS);
        qzl_test::ChooseCandidate(adapter_.get(), port0_, kAp, "home", 36, BAND_5G, rsn);
        // The MLME thread's work, which this fixture does not run: the connect machine's request the task
        // posted is the connect step the choice above stands for; the join request runs.
        PMLME_QUEUE_ELEM elem = nullptr;
        bool joined = false;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            if (elem->Machine == MLME_SYNC_STATE_MACHINE && elem->MsgType == MT2_SYNC_JOIN_REQ) {
                MlmeSyncJoinReqAction(adapter_.get(), elem);
                joined = true;
            }
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        ASSERT_TRUE(joined);
        RunCallbacks();
        ASSERT_NO_FATAL_FAILURE(AssociationResponse(port0_, kAp));
    }

    // The firmware's add-key-done answer to a key add that waits for it: legacy event 0x24 {BSS index,
    // 0, peer}; unified event 0x12, fixed part {BSS index}, tag 0 with the peer at 4 of its value.
    std::vector<Bytes> ExtraAnswers(const Bytes& command, bool unified) override
    {
        if (unified) {
            auto c = sim::fw::DecodeUnifiedCommand(command.data(), command.size());
            const sim::fw::UniTlv* key = c ? c->Find(0x27) : nullptr;
            if (key == nullptr || key->value.size() < 64 || key->value[0] != 1 || key->value[1] != 1) {
                return {};
            }
            Bytes tlv(12, 0);
            std::copy(key->value.begin() + 4, key->value.begin() + 10, tlv.begin());
            return {sim::fw::EncodeUnifiedEvent(0x12, c->seq, {key->value[10], 0, 0, 0}, {{0, tlv}})};
        }
        auto c = sim::fw::DecodeLegacyCommand(generation_, command.data(), command.size());
        if (!c || c->cmdId != 0x07 || c->payload.size() < 64 || c->payload[0] != 1 || c->payload[1] != 1) {
            return {};
        }
        sim::fw::EventHeader header;
        header.id = 0x24;
        header.seq = c->seq;
        Bytes body = {c->payload[10], 0};
        body.insert(body.end(), c->payload.begin() + 4, c->payload.begin() + 10);
        return {sim::fw::EncodeRamEvent(generation_, header, body)};
    }

    // The 64-byte key payloads the firmware received, in order, in either format.
    std::vector<Bytes> KeyPayloads()
    {
        std::vector<Bytes> out;
        if (GetParam() == kThirdGen) {
            for (const auto& c : Unified()) {
                if (const auto* tlv = c.Find(0x27)) {
                    out.push_back(tlv->value);
                }
            }
        } else {
            for (const auto& c : Legacy()) {
                if (c.cmdId == 0x07) {
                    out.push_back(c.payload);
                }
            }
        }
        return out;
    }

    // Generates the add-keys TLVs, parses them as the dispatch does and runs the handler.
    NTSTATUS AddKeys(const std::vector<KeyCase>& keys)
    {
        std::vector<WDI_SET_CIPHER_KEY_INFO> infos(keys.size());
        std::vector<Bytes> store;  // keeps the key bytes alive
        store.reserve(keys.size() * 2);
        for (size_t i = 0; i < keys.size(); ++i) {
            const KeyCase& k = keys[i];
            WDI_SET_CIPHER_KEY_INFO& info = infos[i];
            info = {};
            info.Presence = WDI_CIPHER_KEY_PRESENT_PEER | WDI_CIPHER_KEY_PRESENT_KEY_ID;
            std::memcpy(info.PeerMacAddress, k.keyType == 1 ? kAp : kZero, 6);
            info.CipherKeyId = k.keyId;
            info.CipherKeyTypeInfo = {k.cipher, 0, k.isStatic, k.keyType};
            if (!k.rsc.empty()) {
                info.Presence |= WDI_CIPHER_KEY_PRESENT_RSC;
                std::memcpy(info.ReceiveSequenceCount, k.rsc.data(), 6);
            }
            store.push_back(k.key);
            WDI_BYTE_ARRAY bytes{static_cast<ULONG>(store.back().size()), store.back().data(), 0};
            switch (k.cipher) {
            case 0x01: case 0x05: case 0x101: info.Presence |= WDI_CIPHER_KEY_PRESENT_WEP; info.WepKey = bytes; break;
            case 0x02:
                store.push_back(k.mic);
                info.Presence |= WDI_CIPHER_KEY_PRESENT_TKIP;
                info.TkipInfo.TkipKey = bytes;
                info.TkipInfo.TkipMic = {static_cast<ULONG>(store.back().size()), store.back().data(), 0};
                break;
            case 0x06: info.Presence |= WDI_CIPHER_KEY_PRESENT_BIP; info.BipKey = bytes; break;
            case 0x08: info.Presence |= WDI_CIPHER_KEY_PRESENT_GCMP; info.GcmpKey = bytes; break;
            case 0x09: info.Presence |= WDI_CIPHER_KEY_PRESENT_GCMP_256; info.Gcmp256Key = bytes; break;
            case 0x0C: info.Presence |= WDI_CIPHER_KEY_PRESENT_BIP_GMAC_256; info.BipGmac256Key = bytes; break;
            default: info.Presence |= WDI_CIPHER_KEY_PRESENT_CCMP; info.CcmpKey = bytes; break;
            }
        }
        WDI_SET_ADD_CIPHER_KEYS_PARAMETERS in{static_cast<ULONG>(infos.size()), infos.data(), 0};
        PUCHAR tlvs = nullptr;
        ULONG length = 0;
        EXPECT_EQ(WdiTlvGenerateSetAddCipherKeys(&in, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
        WDI_SET_ADD_CIPHER_KEYS_PARAMETERS parsed{};
        EXPECT_EQ(WdiTlvParseSetAddCipherKeys(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
        WdiTlvFreeGenerated(tlvs);
        const NTSTATUS status = Run(29, &parsed);
        WdiTlvCleanupSetAddCipherKeys(&parsed);
        return status;
    }

    NTSTATUS Run(uint16_t messageId, PVOID parameters, uint16_t portId = 0)
    {
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(messageId, kshim::host::WdiMessage(portId, 1), 0);
        WIFIREQUEST handle = kshim::host::WdiRequestHandle(r);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        switch (messageId) {
        case 29: status = WdiPropertySetAddCipherKeys(adapter_.get(), handle, parameters); break;
        case 30: status = WdiPropertySetDeleteCipherKeys(adapter_.get(), handle, parameters); break;
        default: status = WdiPropertySetDefaultKeyId(adapter_.get(), handle, parameters); break;
        }
        WifiRequestComplete(handle, status, 0);
        RunCallbacks();
        return status;
    }

    static Bytes Seq(size_t n, UCHAR first)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) {
            b[i] = static_cast<UCHAR>(first + i);
        }
        return b;
    }

    static KEY_PARAMS Params(ULONG length, UCHAR first)
    {
        KEY_PARAMS p{};
        p.Pn[0] = 0x21;
        p.KeyLength = length;
        for (ULONG i = 0; i < sizeof(p.u.Key); ++i) {
            p.u.Key[i] = static_cast<UCHAR>(first + i);
        }
        return p;
    }

    PMAC_TABLE_ENTRY ap_ = nullptr;
    PMAC_TABLE_ENTRY group_ = nullptr;
};

// The key payload the key command carries: add, pairwise twice, peer (the port's BSSID for a group
// key), BSS, firmware cipher, index, length, usage (the entry's WLAN index), then the key bytes at 16.
inline void ExpectHead(const Bytes& p, UCHAR add, UCHAR pairwise, const UCHAR* peer, UCHAR cipher, UCHAR index, UCHAR length,
                UCHAR usage)
{
    ASSERT_GE(p.size(), 64u);
    EXPECT_EQ(p[0], add);
    EXPECT_EQ(p[1], pairwise);
    EXPECT_EQ(p[2], pairwise);
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 10), Bytes(peer, peer + 6));
    EXPECT_EQ(p[10], 0) << "BSS index";
    EXPECT_EQ(p[11], cipher);
    EXPECT_EQ(p[12], index);
    EXPECT_EQ(p[13], length);
    EXPECT_EQ(p[14], usage);
}

}  // namespace sectest
