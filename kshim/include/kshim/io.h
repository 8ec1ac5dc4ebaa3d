// The I/O manager's objects as the driver sees them: the driver object handed to the image entry
// and the device objects of a device stack (the physical device object of the bus, the lower
// device the functional device is attached to, the functional device itself, and control
// devices), with the kernel's device and system power state values.
#pragma once

#include "kshim/files.h"
#include "kshim/ke.h"

// ---- power states --------------------------------------------------------------------------------
typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5,
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7,
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;

// ---- device objects ------------------------------------------------------------------------------
typedef ULONG DEVICE_TYPE;
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define FILE_DEVICE_BUS_EXTENDER 0x0000002Au
#define FILE_DEVICE_NETWORK 0x00000012u

// Device object flags.
#define DO_BUFFERED_IO 0x00000004u
#define DO_EXCLUSIVE 0x00000008u
#define DO_DIRECT_IO 0x00000010u
#define DO_DEVICE_INITIALIZING 0x00000080u
#define DO_POWER_PAGABLE 0x00002000u

#define IO_TYPE_DRIVER 4
#define IO_TYPE_DEVICE 3

// What a device object is in its stack (the stand-in's own field, for tests and the harness).
typedef enum _KSHIM_DEVICE_ROLE {
    KshimDeviceFunctional = 1,  // the driver's FDO, created by the framework device
    KshimDevicePhysical = 2,    // the bus driver's PDO
    KshimDeviceLower = 3,       // the device the FDO is attached to (a bus filter above the PDO)
    KshimDeviceControl = 4,     // a named control device, outside any stack
} KSHIM_DEVICE_ROLE;

struct _DRIVER_OBJECT;

// The framework owns every device object the driver has; drivers keep their state in framework
// contexts, so there is no device extension (DeviceExtension stays null).
typedef struct _DEVICE_OBJECT {
    SHORT Type;  // IO_TYPE_DEVICE
    USHORT Size;
    struct _DRIVER_OBJECT* DriverObject;
    struct _DEVICE_OBJECT* NextDevice;      // next device object of the same driver
    struct _DEVICE_OBJECT* AttachedDevice;  // the device attached on top of this one
    ULONG Flags;                            // DO_*
    DEVICE_TYPE DeviceType;
    CHAR StackSize;
    PVOID DeviceExtension;
    ULONG KshimRole;  // KSHIM_DEVICE_ROLE
} DEVICE_OBJECT, *PDEVICE_OBJECT;

// ---- the driver object ---------------------------------------------------------------------------
typedef struct _DRIVER_OBJECT DRIVER_OBJECT;
typedef DRIVER_OBJECT* PDRIVER_OBJECT;

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;

struct _DRIVER_OBJECT {
    SHORT Type;  // IO_TYPE_DRIVER
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;  // first device object of the driver, chained by NextDevice
    ULONG Flags;
    UNICODE_STRING DriverName;  // "\Driver\<service name>"
    PDRIVER_INITIALIZE DriverInit;
    // Called by the I/O manager when the driver is unloaded. The framework installs its own
    // routine here; it calls the driver's unload callback.
    PDRIVER_UNLOAD DriverUnload;
};

// ---- I/O request packets ---------------------------------------------------------------------------
// The requests a driver builds for the devices below it: device controls (ACPI method evaluation)
// and synchronous PnP requests (interface queries). The stand-in's devices below the driver belong
// to the harness, which completes every request synchronously; the I/O manager then writes the
// final status to the caller's status block, signals its event and frees the request.
#define IRP_MJ_DEVICE_CONTROL 0x0E
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0F
#define IRP_MJ_PNP 0x1B
#define IRP_MN_QUERY_INTERFACE 0x08

typedef VOID (*PINTERFACE_REFERENCE)(PVOID Context);
typedef VOID (*PINTERFACE_DEREFERENCE)(PVOID Context);

// The head every queried interface starts with.
typedef struct _INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            const GUID* InterfaceType;
            USHORT Size;
            USHORT Version;
            PINTERFACE Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
    SHORT Type;
    USHORT Size;
    IO_STATUS_BLOCK IoStatus;
    PIO_STATUS_BLOCK UserIosb;  // the caller's status block, written at completion
    PKEVENT UserEvent;          // signalled at completion
    struct {
        PVOID SystemBuffer;  // buffered device control: input in, output out
    } AssociatedIrp;
    PVOID UserBuffer;  // where the output of a buffered device control is copied back
    ULONG OutputLength;
    IO_STACK_LOCATION Stack;  // the one stack location of the next lower driver
} IRP, *PIRP;

#define IO_TYPE_IRP 6

inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return &Irp->Stack; }

// A buffered device control for `DeviceObject`: the input is copied into a system buffer large enough
// for input and output; at completion IoStatus.Information bytes of it go back to the output buffer.
// Null when the pool refuses.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
// A synchronous request of a major function (here IRP_MJ_PNP) for `DeviceObject`; the caller fills the
// stack location. Null when the pool refuses.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
// Hands the request to the device's driver and returns its status. PASSIVE_LEVEL only.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IoCallDriver IofCallDriver
// The top device of the stack `DeviceObject` belongs to, referenced (ObDereferenceObject releases it).
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
