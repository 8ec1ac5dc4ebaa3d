// An adapter with the station port its software control creates, for the BSS table, the security
// summary, the channel lists and the beacon parser: no worker threads, no firmware.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/common.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/rlm.h"
#include "platform/ndiscommon/adapter.h"
#include "shell/shell_fixture.h"
#include "support/join_steps.h"

namespace bsstest {

using Bytes = std::vector<UCHAR>;

inline Bytes Ie(UCHAR id, std::initializer_list<UCHAR> body)
{
    Bytes b{id, static_cast<UCHAR>(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes IeOf(UCHAR id, const Bytes& body)
{
    Bytes b{id, static_cast<UCHAR>(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes SsidIe(const char* s)
{
    Bytes b{0, static_cast<UCHAR>(std::strlen(s))};
    b.insert(b.end(), s, s + std::strlen(s));
    return b;
}

// The parsed values of one frame, with their storage.
struct Heard {
    UCHAR bssid[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x01};
    std::string ssid = "home";
    UCHAR channel = 6;
    LONG band = BAND_24G;
    CHAR rssi = -50;
    bool beacon = true;
    UCHAR rssiUpdate = 1;
    Bytes varIes;
    Bytes beaconWps;
    Bytes probeWps;
    Bytes htCap = Bytes(26, 0);
    Bytes htOp = Bytes(22, 0);
    UCHAR htCapLen = 0;
    UCHAR htOpLen = 0;
    Bytes frame;
    BSS_ENTRY_INPUT in{};

    const BSS_ENTRY_INPUT* Input()
    {
        in = qzl_test::HeardBeacon(bssid, ssid, channel, band, frame.data(), static_cast<ULONG>(frame.size()));
        in.CapabilityInfo = 0x0011;  // an access point that asks for privacy
        in.Rssi = rssi;
        in.RssiUpdate = rssiUpdate;
        in.IsBeacon = beacon ? 1 : 0;
        in.HtCapability = htCap.data();
        in.HtOperation = htOp.data();
        in.HtCapabilityLen = htCapLen;
        in.HtOperationLen = htOpLen;
        in.VarIes = varIes.data();
        in.VarIeLen = static_cast<USHORT>(varIes.size());
        in.BeaconWpsIe = beaconWps.data();
        in.BeaconWpsIeLen = static_cast<USHORT>(beaconWps.size());
        in.ProbeRspWpsIe = probeWps.data();
        in.ProbeRspWpsIeLen = static_cast<USHORT>(probeWps.size());
        in.Frame = frame.data();
        in.FrameLen = static_cast<ULONG>(frame.size());
        return &in;
    }
};

class BssTest : public shelltest::ShellTest {
protected:
    // The configuration values the tests name reach the adapter through the driver's own read of the
    // device's registry (`ReadRegistry`).
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        port_ = CreateStationPort();
        ASSERT_NE(port_, nullptr);
        // An HE station, as the bring-up makes one of the second generation whose working mode is HE:
        // the HT/VHT/HE controls built for the created port's VHT mode, the HE mode applied, and the
        // controls built again for it.
        ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), port_), STATUS_SUCCESS);
        SetPhyMode(PHY_11He);
        ASSERT_EQ(port_->WirelessMode, PHY_11He);
        ASSERT_EQ(port_->Cfg.VhtEnabled, 1);
        ASSERT_EQ(port_->HeEnabled, 1);
        MlmeBssTableInit(A());
    }

    // The port's PHY mode as the driver applies it, then the HT/VHT/HE controls built for it (a mode
    // below VHT turns VHT off, one below HE turns HE off).
    void SetPhyMode(UCHAR mode)
    {
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), port_, mode, 1), STATUS_SUCCESS);
        ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), port_), STATUS_SUCCESS);
    }

    MP_ADAPTER* A() { return adapter_.get(); }

    // The station connected to `bssid` as the driver records a connection: the access point's
    // association response (capability 0x0431, status 0, the association-id field as sent, rates 1, 2,
    // 5.5 and 11 Mb/s) through the response check and its post-processing, then the link-up step the
    // connect-control machine runs.
    void Connect(const UCHAR (&bssid)[6], USHORT aidField)
    {
        Bytes response(24, 0);
        response[0] = 0x10;  // association response
        std::memcpy(&response[10], bssid, 6);
        std::memcpy(&response[16], bssid, 6);
        const Bytes fixed{0x31, 0x04, 0, 0, static_cast<UCHAR>(aidField & 0xFF), static_cast<UCHAR>(aidField >> 8)};
        const Bytes rates = Ie(1, {0x82, 0x84, 0x8B, 0x96});
        response.insert(response.end(), fixed.begin(), fixed.end());
        response.insert(response.end(), rates.begin(), rates.end());
        ASSOC_RSP_FIELDS fields;
        ASSERT_TRUE(PeerAssocRspSanity(A(), port_, response.data(), static_cast<ULONG>(response.size()), &fields));
        MlmeAssocPostProc(A(), port_, &fields);
        MlmeCntLinkUp(port_, 1);
        ASSERT_NE(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        ASSERT_EQ(port_->AssociationId, aidField & 0x3FFF);
        ASSERT_EQ(std::memcmp(port_->Bssid, bssid, 6), 0);
    }

    // The adapter's channel list. Written: the domain set-up builds it from a country's channel plan
    // (`DomainBuildChannelList`), whose lists are long; each test names the few channels it checks.
    void SetChannels(std::initializer_list<std::pair<UCHAR, ULONG>> channels)
    {
        adapter_->Country.ChannelListCount = 0;
        for (const auto& [ch, band] : channels) {
            DOMAIN_CHANNEL_ENTRY& e = adapter_->Country.ChannelList[adapter_->Country.ChannelListCount++];
            e.Channel = ch;
            e.Band = band;
        }
    }

    MP_PORT* port_ = nullptr;
};

}  // namespace bsstest
