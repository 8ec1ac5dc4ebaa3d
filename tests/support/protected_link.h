// The steps of a station connection that give the receive path's protected-management rules their
// inputs, each through the routine that sets it: the OS's connect request (algorithm, cipher and the
// adapter's protection capability), the connect machine's try of an RSN candidate (the access point's
// RSN capabilities) and the pairwise key's installation (the keys in place, the port secured).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wditask.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace qzl_test {

// The OS's connect request for `ssid` with one algorithm and one cipher (unicast and multicast),
// management-frame protection `mfp` ("Hlk_feature_optional" at its default: the adapter is then
// capable, bit 7 of its protection byte) and its "exclude unencrypted" setting `exclude`. The connect
// machine's message the request posts is dropped: the steps below stand for what the machine does
// with it.
inline void OsConnect(PMP_ADAPTER adapter, PMP_PORT port, ULONG algorithm, ULONG cipher, UCHAR mfp,
                      const std::string& ssid = "lab", UCHAR exclude = 0)
{
    {
        MachinesHeld held(adapter);
        (void)OsConnectTask(adapter, algorithm, cipher, mfp, ssid, {}, exclude, port->PortNumber);
        MlmeQueueDiscardPending(&adapter->Mlme.Queue);
    }
    ASSERT_EQ(port->Mlme.AuthAlgorithm, algorithm);
    ASSERT_EQ(port->Mlme.UnicastCipher, cipher);
    ASSERT_EQ(adapter->StaConnect.MfpByte & 0x80, mfp != 0 ? 0x80 : 0);
    ASSERT_EQ(port->ExcludeUnencrypted, exclude);
}

// The connect machine's try of the candidate `bssid` ("ssid" on channel 6), whose beacon carries an
// RSN element (CCMP, PSK) with `rsnCapabilities`: it is the candidate list's only entry, and the
// machine's step that tries it takes its ciphers and RSN capabilities. The join request it posts to
// the sync machine is dropped.
inline void TryRsnCandidate(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, USHORT rsnCapabilities,
                            const std::string& ssid = "lab")
{
    BSS_TABLE& candidates = adapter->Mlme.ConnectCandidates;
    const UCHAR frame[24] = {0x80};
    const UCHAR rsn[22] = {48,   20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2,
                           static_cast<UCHAR>(rsnCapabilities & 0xFF), static_cast<UCHAR>(rsnCapabilities >> 8)};
    BSS_ENTRY_INPUT in = HeardBeacon(bssid, ssid, 6, BAND_24G, frame);
    in.CapabilityInfo = 0x0011;  // ESS, privacy
    in.VarIes = rsn;
    in.VarIeLen = sizeof(rsn);
    {
        MachinesHeld held(adapter);
        BssTableInit(&candidates);
        ASSERT_EQ(BssTableSetEntry(adapter, port, &candidates, &in), 0);
        ASSERT_EQ(adapter->Mlme.Cntl.CandidateIndex, 0u);
        MlmeCntlIterateOnBssTab(port);
        MlmeQueueDiscardPending(&adapter->Mlme.Queue);
    }
    ASSERT_EQ(port->Mlme.Cntl.RsnCapability, rsnCapabilities);
}

// The pairwise CCMP key for the access point `bssid` as the OS installs it (the access point's station
// entry as the join confirm inserts it when the port has none): the keys are in place and the port is
// secured.
inline void InstallPairwiseKey(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid)
{
    if (MlmeSyncMacTabMatchedBssidOnly(port, bssid) == nullptr) {
        ASSERT_NE(MacTableInsertEntry(adapter, port, bssid, TRUE), nullptr);
    }
    KEY_PARAMS key{};
    key.KeyLength = 16;
    ASSERT_EQ(MlmeInfoAddKey(adapter, port, bssid, 0, DOT11_CIPHER_ALGO_CCMP, sizeof(key), &key, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(adapter->StaKeyState, 1);
    ASSERT_EQ(adapter->Mlme.Cntl.PortSecured, 1);
}

}  // namespace qzl_test
