// The harness's side of the bus below the driver: the device's ACPI methods, answered to the ACPI
// evaluation device control, and the D3cold support interface, answered to the interface query.
// Every request is completed synchronously; each is recorded for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kshim/nt_types.h"

namespace kshim::host {

// ---- ACPI methods ----------------------------------------------------------------------------------
// A method of the device returning a package of integers (one element each). A method not set is
// answered with STATUS_OBJECT_NAME_NOT_FOUND; a result that does not fit the output buffer with
// STATUS_BUFFER_OVERFLOW.
void AcpiMethodSet(const std::string& name, const std::vector<uint32_t>& elements);
// A method whose output buffer is these bytes as they stand (signature, length, count and elements
// included), for results a sound platform would not give.
void AcpiMethodSetRaw(const std::string& name, const std::vector<uint8_t>& output);
void AcpiMethodsReset();
// The names of the methods evaluated, in order (set or not).
std::vector<std::string> AcpiEvaluations();

// ---- D3cold support interface ---------------------------------------------------------------------------
struct D3ColdBus {
    bool offered = false;          // the bus answers the query (otherwise STATUS_NOT_SUPPORTED)
    bool allRoutines = true;       // false: the interface lacks its last routine
    NTSTATUS capabilityStatus = 0; // what the get-D3cold-capability routine returns
    BOOLEAN capable = TRUE;        // and what it answers
};
void D3ColdBusSet(const D3ColdBus& bus);
// What the bus saw: interface queries, and the set-D3cold-support calls with their value.
unsigned D3ColdQueries();
std::vector<BOOLEAN> D3ColdSetCalls();
// The interfaces the bus handed out (each referenced as it went) less those dereferenced since.
int D3ColdReferences();

// Restores the defaults: no methods, no interface, nothing recorded.
void BusReset();

}  // namespace kshim::host

// ---- WMI ------------------------------------------------------------------------------------------
namespace kshim::host {

// A platform data block with one instance and methods of 4-byte output, keyed by method id. A block
// set with `offered` false, or not set, is not found by IoWMIOpenBlock.
struct WmiBlock {
    bool offered = true;
    std::u16string instance = u"ACPI\\QZSAR\\0_0";
    std::vector<std::pair<uint32_t, uint32_t>> methods;  // (id, answer)
    std::vector<std::pair<uint32_t, NTSTATUS>> failing;  // (id, status) methods that fail
};
// Whether the kernel offers WMI (MmGetSystemRoutineAddress finds IoWMIOpenBlock); off by default.
void WmiEnable(bool on);
void WmiBlockSet(const GUID& guid, const WmiBlock& block);
void WmiBlockAnswer(const GUID& guid, uint32_t methodId, uint32_t answer);
// Raises an event of the block: runs the registered callback on the calling thread with a
// WNODE_EVENT_ITEM naming `guid`. False when no callback is set.
bool WmiRaiseEvent(const GUID& guid);
// Block objects open now, and method executions (block GUID's first word, method id) in order.
size_t WmiOpenObjects();
std::vector<std::pair<uint32_t, uint32_t>> WmiExecutions();
// No blocks, WMI off, nothing recorded (part of BusReset).
void WmiReset();

}  // namespace kshim::host
