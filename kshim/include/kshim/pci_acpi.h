// What the bus below the driver offers besides configuration space: the evaluation of the device's
// ACPI methods (a device control sent to the lower device) and the D3cold support interface (an
// interface query sent down the stack). Both requests are built and sent with the calls of io.h.
#pragma once

#include "kshim/io.h"

// ---- ACPI method evaluation ------------------------------------------------------------------------
#define IOCTL_ACPI_EVAL_METHOD_EX 0x0032C018u
#define ACPI_EVAL_INPUT_BUFFER_SIGNATURE_EX 0x41696541u  // "AieA"
#define ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE 0x426F6541u    // "AeoB"
#define ACPI_METHOD_ARGUMENT_INTEGER 0
#define ACPI_METHOD_ARGUMENT_STRING 1
#define ACPI_METHOD_ARGUMENT_BUFFER 2

// The method to evaluate: the signature, then its name (a path of up to 255 characters, zero-ended).
typedef struct _ACPI_EVAL_INPUT_BUFFER_EX {
    ULONG Signature;
    CHAR MethodName[256];
} ACPI_EVAL_INPUT_BUFFER_EX, *PACPI_EVAL_INPUT_BUFFER_EX;
static_assert(sizeof(ACPI_EVAL_INPUT_BUFFER_EX) == 260, "signature and a 256-byte name");

// One element of the result: type, data length, data (an integer is 4 bytes); the next element
// starts DataLength + 4 bytes further (at least 8).
typedef struct _ACPI_METHOD_ARGUMENT {
    USHORT Type;
    USHORT DataLength;
    union {
        ULONG Argument;
        UCHAR Data[4];
    };
} ACPI_METHOD_ARGUMENT, *PACPI_METHOD_ARGUMENT;
static_assert(sizeof(ACPI_METHOD_ARGUMENT) == 8, "a header of 4 bytes and an integer");

// The result: the signature, the bytes used, the element count, then the elements.
typedef struct _ACPI_EVAL_OUTPUT_BUFFER {
    ULONG Signature;
    ULONG Length;
    ULONG Count;
    ACPI_METHOD_ARGUMENT Argument[1];
} ACPI_EVAL_OUTPUT_BUFFER, *PACPI_EVAL_OUTPUT_BUFFER;
#define ACPI_EVAL_OUTPUT_BUFFER_HEADER 12

// ---- D3cold support interface -------------------------------------------------------------------------
// {B38290E5-3CD0-4F9D-9937-F5FE2B44D47A}, version 1.
constexpr GUID GUID_D3COLD_SUPPORT_INTERFACE = {0xB38290E5, 0x3CD0, 0x4F9D, {0x99, 0x37, 0xF5, 0xFE, 0x2B, 0x44, 0xD4, 0x7A}};
#define D3COLD_SUPPORT_INTERFACE_VERSION 1

typedef VOID (*PSET_D3COLD_SUPPORT)(PVOID Context, BOOLEAN D3ColdSupport);
typedef NTSTATUS (*PGET_IDLE_WAKE_INFO)(PVOID Context, SYSTEM_POWER_STATE SystemPowerState, PULONG DeepestWakeableDstate);
typedef NTSTATUS (*PGET_D3COLD_CAPABILITY)(PVOID Context, PBOOLEAN D3ColdSupported);
typedef VOID (*PGET_D3COLD_LAST_TRANSITION_STATUS)(PVOID Context, PULONG LastTransitionStatus);

typedef struct _D3COLD_SUPPORT_INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PSET_D3COLD_SUPPORT SetD3ColdSupport;
    PGET_IDLE_WAKE_INFO GetIdleWakeInfo;
    PGET_D3COLD_CAPABILITY GetD3ColdCapability;
    PGET_D3COLD_CAPABILITY GetBusDriverD3ColdSupport;
    PGET_D3COLD_LAST_TRANSITION_STATUS GetLastTransitionStatus;
} D3COLD_SUPPORT_INTERFACE, *PD3COLD_SUPPORT_INTERFACE;
static_assert(sizeof(D3COLD_SUPPORT_INTERFACE) == 0x48, "the interface's size");
