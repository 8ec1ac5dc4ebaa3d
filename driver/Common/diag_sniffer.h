// The monitor-mode capture of the diagnostics code that the sniffer receive path feeds: every frame
// goes into the trace log as chunks of a pcap stream with an IEEE 802.11 radiotap link layer.
#pragma once

#include "kshim/nt_types.h"

// What the chip layer tells of a captured frame's receive vector (37 bytes, filled by the chips'
// sniffer receive routines). Fields with two names carry the first for VHT, the second for HE/EHT.
#pragma pack(push, 1)
typedef struct _SNIFFER_RXV_INFO {
    UCHAR Format;          // 0 CCK, 1 OFDM, 2 HT mixed, 3 HT greenfield, 4 VHT, 5-8 HE (SU, ER SU, TB, MU), 9-11 EHT
    UCHAR Reserved[3];
    ULONG Tsf;             // low 32 bits of the receive time stamp
    UCHAR Fragment;        // more fragments
    UCHAR FcsError;
    UCHAR Ampdu;           // the frame came in an A-MPDU
    UCHAR Gi;              // 0 short (HT/VHT); HE: 1 0.8 us, 2 1.6 us, other 3.2 us
    UCHAR Band;            // 1 2.4 GHz, 2 5 GHz, 3 6 GHz
    UCHAR Channel;
    CHAR Rssi0;            // dBm
    CHAR Rssi1;
    USHORT AmpduRef;
    UCHAR Bandwidth;       // 0 20, 1 40, 2 80, 3 160 MHz
    UCHAR Ldpc;
    UCHAR Rate;            // legacy rate (formats 0, 1) or MCS
    UCHAR StbcOrBssColor;
    UCHAR TxopPsOrBeamChange;
    UCHAR SgiNsymOrUlDl;
    UCHAR LdpcExtraOrDcm;
    UCHAR BeamformedOrStbc;
    UCHAR NssOrSr1;
    UCHAR GroupIdOrSr2;
    UCHAR PartialAidLowOrSr3;
    UCHAR PartialAidHighOrSr4;
    USHORT StaId;          // HE/EHT multi-user
    UCHAR Txbf;
    UCHAR PeDisambiguity;
    UCHAR Nsts;
    UCHAR Doppler;
    UCHAR Txop;
} SNIFFER_RXV_INFO, *PSNIFFER_RXV_INFO;
#pragma pack(pop)
static_assert(sizeof(SNIFFER_RXV_INFO) == 37, "the receive-vector summary is 37 bytes");

#define SNIFFER_RADIO_RECORD_SIZE 37u

// With a summary and a frame: one record (record header, radiotap header, frame); formats above 11
// write nothing. Without either: the pcap global header (network 127). Written only while tracing of
// the receive component runs at level 3 or above.
VOID PrintSnifferPcapLog(const UCHAR* radio, ULONG frameLength, const UCHAR* frame);
// 0: seconds since 1970-01-01; 1: the microseconds within the current second; any other: 0.
ULONG WinToPcapTime(UCHAR which);
