// The Wi-Fi Direct group channel and the group owner's PHY defaults: the channel offered in GO
// negotiation and invitation against the peer's channel list, the width and centre channel a group
// owner moves to, and the HT, VHT and EDCA settings it advertises.
#pragma once

#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommon_types.h"

// The peer's channel list is P2P_CHANNEL_LIST_MAX bytes; a 0 byte ends it early.

// TRUE when the channel is in the list before its first 0 entry.
BOOLEAN P2pIsPeerSupportGroupChannel(UCHAR channel, const UCHAR* list);
// TRUE when the list is empty or one of its channels is in the adapter's channel list.
BOOLEAN P2pCheckChannelList(PMP_ADAPTER adapter, const UCHAR* list);
// The group channel against a peer's list (GO negotiation and invitation): kept when the peer lists
// it, else a listed channel of the same band drawn at random, else 0.
void P2pCheckAndUpdateGroupChannel(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerChannelList);

// The group owner's advertised HT, VHT and EDCA settings, channel, width and centre channel before
// it beacons; clearVht drops the VHT copies when it takes a 2.4 GHz station channel.
void P2pSetDefaultGOHt(PMP_ADAPTER adapter, PMP_PORT go, UCHAR clearVht);
// restore 0 keeps the settings the 20 MHz fallback overwrites; 1 puts them back.
void P2pDefaultGOHtBackupRestore(PMP_PORT port, UCHAR restore);
// Bit 6 of the link flags and the rate byte: set when more than one of the port's supported rates is
// one of the 802.11b/g rates.
void P2pSetGoRateFlag(PMP_ADAPTER adapter, PMP_PORT port);
// The group owner's own EDCA parameters to the firmware.
NTSTATUS P2pEdcaParmDefault(PMP_ADAPTER adapter, PMP_PORT port);
// The group owner's BSS and its current beacon template to the firmware: BSS information, removal
// of the BSS's station records, the template, the power-management notice of a new BSS (before the
// third generation) and the radio-link parameters; stops at the first failure and returns it.
NTSTATUS P2pGoBeaconToFirmware(PMP_ADAPTER adapter, PMP_PORT port);
