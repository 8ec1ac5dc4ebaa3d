// Services the group formation calls whose own routines come with the frame builders, the group
// channel choice, the group start, the disconnect and the notice of absence.
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/trace.h"

NTSTATUS P2PMakeGONegoReq(PMP_ADAPTER adapter, PMP_PORT port, UCHAR entryIndex, const UCHAR* receiver, PUCHAR frame,
                          PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(entryIndex);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PMakeGONegoRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* receiver, USHORT devicePasswordId,
                          UCHAR token, UCHAR peerIntent, UCHAR status, PUCHAR frame, PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(devicePasswordId);
    UNREFERENCED_PARAMETER(token);
    UNREFERENCED_PARAMETER(peerIntent);
    UNREFERENCED_PARAMETER(status);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PSendGONegoCfm(PMP_ADAPTER adapter, PMP_PORT port, UCHAR token, UCHAR entryIndex, const UCHAR* receiver,
                          UCHAR status)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(token);
    UNREFERENCED_PARAMETER(entryIndex);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(status);
    return NOT_BUILT_YET();
}

NTSTATUS P2PMakeInviteReq(PMP_ADAPTER adapter, PMP_PORT port, UCHAR kind, UCHAR flags, const UCHAR* receiver,
                          PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(kind);
    UNREFERENCED_PARAMETER(flags);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PMakeInviteRsp(PMP_ADAPTER adapter, PMP_PORT port, UCHAR kind, UCHAR token, const UCHAR* receiver,
                          const UCHAR* groupBssid, UCHAR channel, UCHAR status, PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(kind);
    UNREFERENCED_PARAMETER(token);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(groupBssid);
    UNREFERENCED_PARAMETER(channel);
    UNREFERENCED_PARAMETER(status);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PSendDevDiscReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* receiver, const UCHAR* bssid,
                           const UCHAR* clientAddress, PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(bssid);
    UNREFERENCED_PARAMETER(clientAddress);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PSendDevDiscRsp(PMP_ADAPTER adapter, PMP_PORT port, UCHAR status, UCHAR token, const UCHAR* receiver,
                           PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(status);
    UNREFERENCED_PARAMETER(token);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PSendProvisionReq(PMP_ADAPTER adapter, USHORT configMethod, UCHAR token, const UCHAR* receiver,
                             PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(configMethod);
    UNREFERENCED_PARAMETER(token);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

NTSTATUS P2PSendProvisionRsp(PMP_ADAPTER adapter, USHORT configMethod, UCHAR token, const UCHAR* receiver,
                             PULONG outLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(configMethod);
    UNREFERENCED_PARAMETER(token);
    UNREFERENCED_PARAMETER(receiver);
    UNREFERENCED_PARAMETER(outLength);
    return NOT_BUILT_YET();
}

VOID P2PCheckInviteGroup(PMP_ADAPTER adapter, UCHAR flag, UCHAR credentialIndex, const UCHAR* channelList,
                         const UCHAR* groupBssid, UCHAR operatingChannel, const UCHAR* ssid, UCHAR ssidLen,
                         PUCHAR status)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(flag);
    UNREFERENCED_PARAMETER(credentialIndex);
    UNREFERENCED_PARAMETER(channelList);
    UNREFERENCED_PARAMETER(groupBssid);
    UNREFERENCED_PARAMETER(operatingChannel);
    UNREFERENCED_PARAMETER(ssid);
    UNREFERENCED_PARAMETER(ssidLen);
    UNREFERENCED_PARAMETER(status);
    (void)NOT_BUILT_YET();
}

VOID P2PCheckOperatingChannel(PMP_ADAPTER adapter, const UCHAR* channelList, UCHAR reserved1, UCHAR operatingChannel,
                              UCHAR reserved2, UCHAR groupIdPresent, PUCHAR status)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(channelList);
    UNREFERENCED_PARAMETER(reserved1);
    UNREFERENCED_PARAMETER(operatingChannel);
    UNREFERENCED_PARAMETER(reserved2);
    UNREFERENCED_PARAMETER(groupIdPresent);
    UNREFERENCED_PARAMETER(status);
    (void)NOT_BUILT_YET();
}

BOOLEAN P2pCheckChannelList(PMP_ADAPTER adapter, const UCHAR* peerChannelList)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(peerChannelList);
    (void)NOT_BUILT_YET();
    // The least the callers need: a list not yet checked does not refuse the peer.
    return TRUE;
}

void P2pCheckAndUpdateGroupChannel(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerChannelList)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(peerChannelList);
    (void)NOT_BUILT_YET();
}

void P2pGoFormationDone(PMP_ADAPTER adapter, PMP_PORT rolePort, PP2P_GROUP_ENTRY entry)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(rolePort);
    UNREFERENCED_PARAMETER(entry);
    (void)NOT_BUILT_YET();
}

void P2pCopyPersistentGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR recordIndex)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(recordIndex);
    (void)NOT_BUILT_YET();
}

NTSTATUS P2pDisconnectOneConnection(PMP_ADAPTER adapter, PMP_PORT port, ULONG addressLength, const UCHAR* peerAddress)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(addressLength);
    UNREFERENCED_PARAMETER(peerAddress);
    return NOT_BUILT_YET();
}

BOOLEAN P2pHandleNoAAttribute(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY goEntry, const UCHAR* attribute)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(goEntry);
    UNREFERENCED_PARAMETER(attribute);
    (void)NOT_BUILT_YET();
    return FALSE;
}
