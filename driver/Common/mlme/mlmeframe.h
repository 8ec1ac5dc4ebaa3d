// The writer the frame builders append with: parts and elements go into one MLME buffer
// (MLME_BUFFER_SIZE bytes) while they fit; an item that does not fit is left out whole and traced
// with the frame's name.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MLME_FRAME_WRITER {
    PUCHAR Buffer;
    ULONG Length;      // bytes written so far
    PCSTR FrameName;   // for the trace of what was left out
    BOOLEAN Add(const void* bytes, ULONG count);
    // An element {id, count, body}.
    BOOLEAN AddElement(UCHAR id, const void* body, UCHAR count);
} MLME_FRAME_WRITER, *PMLME_FRAME_WRITER;
