// Private control: the beamforming profile reports (the data and tag events the firmware last sent,
// as text) and the request that asks the firmware for a profile.
#include <cstdarg>
#include <cstring>

#include "Common/byteorder.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/recv.h"
#include "hal/common/hal_chip.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/ndiscommonioctl_reporttext.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/ndis6common.h"

namespace {

// Turns two raw event buffers kept in adapter->Ioctl into text for the tool, and sends the
// firmware request for a profile. The two show functions read little-endian words from their
// buffer, cut fields out with Bits(word, lowest bit, width) and append lines to a ReportText,
// whose End gives the status. They send nothing themselves and print whatever the buffers hold at
// that moment, so a profile has to be requested, and its events stored, before the text describes
// it.
constexpr UCHAR kExtBfAction = 0x1E;
// Both the shortest record accepted and the number of bytes sent to the firmware, so a longer
// record is cut to this size.
constexpr ULONG kBfProfileRecordSize = 68;

using private_record::Bits;
using report_text::ReportText;

}  // namespace

NTSTATUS NdisCommonShowBfProfileData(PMP_ADAPTER adapter, PCHAR buffer, ULONG length)
{
    const UCHAR* d = adapter->Ioctl.BfProfileData;
    // Word k starts at byte 4 * k; the highest one used, word 29, ends at byte 119, so the buffer
    // must hold at least 120 bytes.
    auto word = [d](ULONG k) { return ReadLe32(d + 4 * k); };
    ReportText r(buffer, length);
    r.Line("%-20s", "=========== Low Seg Angles ===========\n");
    // One output line: its format, the word holding both angles and the lowest bit of each.
    struct Angle {
        PCSTR Format;
        ULONG Word, PsiLow, PhiLow;
    };
    // Each pair fills one 16-bit half of a word, the 9-bit Phi below the 7-bit Psi. A low half of
    // 0x0C05 gives Phi = 0x005 and Psi = 0x0C05 >> 9 = 0x06.
    const Angle angles[] = {
        {"Psi21 = 0x%02x, Phi11 = 0x%03x\n", 0, 9, 0},   {"Psi31 = 0x%02x, Phi21 = 0x%03x\n", 0, 25, 16},
        {"Psi41 = 0x%02x, Phi31 = 0x%03x\n", 1, 9, 0},   {"Psi32 = 0x%02x, Phi22 = 0x%03x\n", 3, 25, 16},
        {"Psi42 = 0x%02x, Phi32 = 0x%03x\n", 4, 9, 0},   {"Psi43 = 0x%02x, Phi33 = 0x%03x\n", 6, 25, 16},
    };
    for (const Angle& a : angles) {
        r.Line(a.Format, Bits(word(a.Word), a.PsiLow, 7), Bits(word(a.Word), a.PhiLow, 9));
    }
    r.Line("%-20s", "============ Low Seg SNRs ============\n");
    const ULONG w28 = word(28), w29 = word(29);
    r.Line("SNR00 = 0x%03x, SNR01 = 0x%03x\n", Bits(w28, 0, 10), Bits(w28, 10, 10));
    // SNR03 straddles two words: its low 2 bits are bits 30-31 of word 28 and its high 8 bits are
    // the low byte of word 29. With 3 and 0x40 it is 0x40 * 4 + 3 = 0x103.
    r.Line("SNR02 = 0x%03x, SNR03 = 0x%03x\n", Bits(w28, 20, 10), Bits(w29, 0, 8) * 4 + Bits(w28, 30, 2));
    return r.End();
}

NTSTATUS NdisCommonShowBfProfileTag(PMP_ADAPTER adapter, PCHAR buffer, ULONG length)
{
    const UCHAR* d = adapter->Ioctl.BfProfileTag;
    // Two tags of seven words lie back to back: t is bytes 0-27 and u is bytes 28-55.
    ULONG t[7], u[7];
    for (ULONG k = 0; k < 7; ++k) {
        t[k] = ReadLe32(d + 4 * k);
        u[k] = ReadLe32(d + 28 + 4 * k);
    }
    ReportText r(buffer, length);
    r.Line("%-20s", "========================== (R)Tag1 info ==========================\n");
    r.Line(" Row data0 : %x, Row data1 : %x, Row data2 : %x, Row data3 : %x\n", t[0], t[1], t[2], t[3]);
    r.Line(" Row data4 : %x, Row data5 : %x, Row data6 : %x\n", t[4], t[5], t[6]);
    r.Line("ProfileID = %d Invalid status = %d\n", Bits(t[0], 0, 10), Bits(t[0], 28, 1));
    r.Line("0:iBF / 1:eBF = %d\n", Bits(t[0], 10, 1));
    r.Line("DBW(0/1/2/3 BW20/40/80/160NC) = %d\n", Bits(t[0], 11, 2));
    r.Line("0:SU / 1:MU = %d\n", Bits(t[0], 15, 1));
    // Printed out of bit order: LM comes last here but sits at bits 13-14, below the SU/MU flag.
    r.Line("Nrow = %d, Ncol = %d, Ng = %d, LM = %d\n", Bits(t[0], 16, 3), Bits(t[0], 19, 3), Bits(t[0], 24, 2),
           Bits(t[0], 13, 2));
    r.Line("  ucCodeBook  = %d\n", Bits(t[0], 22, 2));
    r.Line("  ucRMSD = %d\n", Bits(t[0], 29, 3));
    // Each pair is one 16-bit half: 6 bits, then 10 bits above them. A low half of 0x0142 in t[1]
    // prints Mem1(2, 5).
    r.Line("Mem1(%d, %d), Mem2(%d, %d), Mem3(%d, %d), Mem4(%d, %d)\n", Bits(t[1], 0, 6), Bits(t[1], 6, 10),
           Bits(t[1], 16, 6), Bits(t[1], 22, 10), Bits(t[2], 0, 6), Bits(t[2], 6, 10), Bits(t[2], 16, 6),
           Bits(t[2], 22, 10));
    r.Line("  ucRuStartIdx = 0x%x ucRuEndIdx = 0x%x\n", Bits(t[3], 0, 7), Bits(t[3], 8, 7));
    // Bytes 16-23 are the same data as t[4] and t[5], taken one byte per stream.
    r.Line("SNR STS0=0x%x, SNR STS1=0x%x, SNR STS2=0x%x, SNR STS3=0x%x\n", d[16], d[17], d[18], d[19]);
    r.Line("SNR STS4=0x%x, SNR STS5=0x%x, SNR STS6=0x%x, SNR STS7=0x%x\n", d[20], d[21], d[22], d[23]);
    r.Line("%s", "===============================================================\n");
    r.Line("%s", "========================== (R)Tag2 info ==========================\n");
    r.Line(" Row data0 : %x, Row data1 : %x, Row data2 : %x\n", u[0], u[1], u[2]);
    r.Line(" Raw data3 : %x, Raw data4 : %x, Raw data5 : %x, Raw data6 : %x\n", u[3], u[4], u[5], u[6]);
    r.Line("Smart Ant Cfg = %d\n", Bits(u[0], 0, 24));
    r.Line("SE index = %d\n", Bits(u[0], 24, 5));
    // Byte 34 is bits 16-23 of u[1].
    r.Line("iBF lifetime limit(unit:4ms) = 0x%x\n", d[34]);
    r.Line("iBF desired DBW = %d\n  0/1/2/3 : BW20/40/80/160NC\n", Bits(u[2], 16, 2));
    r.Line("iBF desired Ncol = %d\n  0/1/2 : Ncol = 1 ~ 3\n", Bits(u[2], 18, 3));
    r.Line("iBF desired Nrow = %d\n  0/1/2/3 : Nrow = 1 ~ 4\n", Bits(u[2], 21, 3));
    // Byte 39 is the top byte of u[2], just above the three desired-size fields in bits 16-23.
    r.Line("iBf Ru = %d\n", d[39]);
    r.Line("%s", "===============================================================\n");
    return r.End();
}

// The beamforming reports leave the counters at 0: the tool reads the text up to its zero byte.
NTSTATUS FuncGetBFProfileData(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG, PULONG)
{
    return NdisCommonShowBfProfileData(adapter, reinterpret_cast<PCHAR>(record), recordLength);
}

NTSTATUS FuncGetBFProfileTag(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG, PULONG)
{
    return NdisCommonShowBfProfileTag(adapter, reinterpret_cast<PCHAR>(record), recordLength);
}

// Other sub-commands are accepted and ignored. A failed send is only traced, so past the length
// check the tool sees success either way.
NTSTATUS FuncBFProfile(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kBfProfileRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Sub-commands 5 and 7 ask for a profile; its data and tag come back as events.
    if (record[0] == 5 || record[0] == 7) {
        // Cleared in the caller's record itself, before the send, so the firmware gets 0 here
        // whatever the tool wrote.
        record[3] = 0;
        status = FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, kExtBfAction, 0,
                                    FW_CMD_OPTION_ANSWER, record, static_cast<USHORT>(kBfProfileRecordSize));
        if (status != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "beamforming profile request: 0x%08X", static_cast<unsigned>(status));
        }
    }
    return STATUS_SUCCESS;
}
