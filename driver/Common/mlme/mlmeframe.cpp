// The writer the frame builders append with.
#include "Common/mlme/mlmeframe.h"

#include <cstring>

#include "Common/mlme/mlme_types.h"
#include "platform/ndiscommon/trace.h"

// Appends raw bytes or elements at Length, which moves only after the room check passes.
BOOLEAN MLME_FRAME_WRITER::Add(const void* bytes, ULONG count)
{
    // Subtracting avoids a wrapping sum for a huge count, but relies on Length never exceeding
    // MLME_BUFFER_SIZE.
    if (count > MLME_BUFFER_SIZE - Length) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: %u bytes left out (no room)", FrameName,
                 static_cast<unsigned>(count));
        return FALSE;
    }
    // An empty body may be null, which memcpy must not get.
    if (count != 0) {
        std::memcpy(Buffer + Length, bytes, count);
    }
    Length += count;
    return TRUE;
}

BOOLEAN MLME_FRAME_WRITER::AddElement(UCHAR id, const void* body, UCHAR count)
{
    // Counts header and body together (255 body bytes need 257), so no header is written without
    // its body.
    if (2u + count > MLME_BUFFER_SIZE - Length) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: element %u left out (no room)", FrameName,
                 static_cast<unsigned>(id));
        return FALSE;
    }
    const UCHAR header[2] = {id, count};
    (void)Add(header, 2);
    return Add(body, count);
}
