// The NetAdapterCx hard transmits: each prepares one transmit record of the transmit queue's
// advance (header copy, frame information, descriptor) and submits it to a data ring; and the
// transmit state of ports and adapter that every hard transmit reads.
#pragma once

#include "hal/common/hal_desc.h"
#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wificx/wificxtx_types.h"

typedef struct _PCI_HIF_CONTEXT PCI_HIF_CONTEXT, *PPCI_HIF_CONTEXT;
typedef struct _TX_DMAQ_DESC TX_DMAQ_DESC, *PTX_DMAQ_DESC;
typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

// Station and Wi-Fi Direct client ports, and frames the access-point send step marked. 0 when the
// record went to the ring (it then completes through its transmit-done report); any other status
// means the frame was not sent and the record is still the caller's.
NTSTATUS QZCxHifPciXmitHardTransmit(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring);
NTSTATUS QZCxHifPciApXmitHardTransmit(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring);

// What the station hard transmit decides the same way for every frame of one transmit advance: the
// frames of an advance leave one queue (one port, one peer, one user priority), so the receiver's
// entry, the link's key state, the port's and the peer's block-ack rate, QoS and doorbell rules and
// the frame information they share are taken once, with the advance's first frame, and the frames
// behind it use them as found. State another thread changes while the advance runs is thus seen by
// the whole advance as it was at its first frame, as if the change had come right after the advance.
// The descriptor writer's last result is kept too: a frame whose frame information is the last
// one's but for its length takes that descriptor with its own length.
typedef struct _TX_STA_DECISIONS {
    PMP_PORT Port;               // the port they were taken for; null until the first frame
    PMAC_TABLE_ENTRY Entry;      // the receiver's station entry (step 1)
    UCHAR ClientOfGroup;         // a Wi-Fi Direct client's frames: the group owner is the receiver
    UCHAR WlanIndex;
    UCHAR GroupIndex;            // the port's group (role 0) entry
    UCHAR KeyState;              // step 2
    UCHAR Ready;                 // the port's three readiness bytes are set
    UCHAR BaSetUpRate;           // the rate is high enough to set a block-ack agreement up
    UCHAR BaTearRate;            // the rate is too low for the established agreements
    UCHAR Qos;                   // EDCA parameters in force and WMM: the QoS header is wanted
    UCHAR HtControl;             // the station takes the HT control field (the Order bit)
    UCHAR QosRestrictive;        // no QoS header for DHCP-or-ARP, EAPOL and (with "IcmpFixRate") ICMP
    UCHAR Kick;                  // the peer's transmit mode rings the doorbell per frame
    TX_FRAME_INFO Info;          // step 3's frame information, its per-frame fields clear
    UCHAR DescriptorValid;       // Descriptor holds the writer's image for the fields DescriptorKey packs
    ULONG64 DescriptorKey[2];    // the per-frame fields of the frame information last written
    TXD_IMAGE Descriptor;
} TX_STA_DECISIONS, *PTX_STA_DECISIONS;
// Before an advance's first frame.
inline void TxStaDecisionsReset(PTX_STA_DECISIONS decisions)
{
    decisions->Port = nullptr;
    decisions->DescriptorValid = 0;
}

// QZCxHifPciXmitHardTransmit of one frame of a transmit advance's submission batch: its ring room
// is asked of the batch and the frame joins the batch instead of going to the ring alone (the
// batch's failed frames are the caller's to finish); the decisions are the advance's.
typedef struct _TX_SUBMIT_BATCH TX_SUBMIT_BATCH, *PTX_SUBMIT_BATCH;
NTSTATUS QZCxHifPciXmitHardTransmitBatched(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring,
                                           PTX_SUBMIT_BATCH batch, PTX_STA_DECISIONS decisions);
