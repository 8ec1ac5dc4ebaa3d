// The access point's own security elements: the WPA and RSN element bodies its beacons and probe
// responses advertise, kept per access-point-like port.
#pragma once

#include "kshim/nt_types.h"

#define AP_SECURITY_IE_BUFFERS 2
#define AP_SECURITY_IE_MAX 90

// The two element bodies (without element id and length). One element needs only the first buffer;
// the mixed WPA + RSN modes keep the WPA body in the first and the RSN body in the second.
typedef struct _AP_WPA_PORT_BLOCK {
    UCHAR Ie[AP_SECURITY_IE_BUFFERS][AP_SECURITY_IE_MAX];
    UCHAR IeLength[AP_SECURITY_IE_BUFFERS];
} AP_WPA_PORT_BLOCK, *PAP_WPA_PORT_BLOCK;
