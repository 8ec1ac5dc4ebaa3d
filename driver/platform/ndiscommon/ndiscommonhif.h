// The host interface facade: the only road from the rest of the driver to the PCI Express bus
// layer. It forwards to the bus layer or to the chip's operations table and adds the host
// interface's own rules: the register-access trace hook, the count of I/O errors that asks for
// recovery, driver ownership around management frames in low-power mode, and a recovery request
// when the chip cannot be woken. Also the control-thread command executor and the error recovery.
// Its parts, each of which a module may include alone: ndiscommonhif_io.h (register access, ownership,
// interrupts), ndiscommonhif_xmit.h (rings, DMA, submission), ndiscommonhif_recovery.h (error recovery)
// and ndiscommonhif_control.h (the control-thread command executor).
#pragma once

#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhif_recovery.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
