// What the firmware command fixtures share: the command thread's body and a sender run against the
// stand-in's manual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/qzcmd.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/wait.h"
#include "support/eventually.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"

namespace fwcmdtest {

// The body of "PlatformFWCmdThread" as the shell runs it (without the low-power ownership).
inline VOID FwCmdThreadBody(PVOID context)
{
    auto* a = static_cast<PMP_ADAPTER>(context);
    while (!PlatformThreadsStopping(a)) {
        (void)PlatformWaitEvent(&a->FwCmdThread.WakeEvent, 0);
        (void)QzCmdDequeueFWCmd(a, 0);
    }
}

// A seam that stands in for the bus's send of a command does what the ring hand-over does to the command's
// slot: marks it on the ring (`MarkCommandOnRing`), then reports its transfer done at dispatch level as the
// chip's DMA-done event would (`CompleteCommandTransfer`). Slots past the table's 20 are left alone.
inline void MarkCommandOnRing(PMP_ADAPTER adapter, ULONG slot)
{
    if (slot >= 20) {
        return;
    }
    KIRQL old;
    KeAcquireSpinLock(&adapter->FwCmd.FwCmdSlotLock, &old);
    adapter->FwCmd.FwCmdSlots[slot].OnRing = 1;
    KeReleaseSpinLock(&adapter->FwCmd.FwCmdSlotLock, old);
}

inline void CompleteCommandTransfer(PMP_ADAPTER adapter, ULONG slot, bool unified = false)
{
    if (slot >= 20) {
        return;
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    (void)QzCmdEventCompleteWaitingFwCmd(adapter, unified ? FW_CMD_UNI_EVENT_DMA_DONE : FW_CMD_EVENT_DMA_DONE, nullptr,
                                         slot, STATUS_SUCCESS, unified ? TRUE : FALSE);
    KeLowerIrql(old);
}

// The hand-over of a seam that keeps what it was given: the message's bytes go to `sent` under `lock`,
// then the slot is marked on the ring and its transfer reported done.
template <typename Sent>
void KeepAndCompleteCommand(PMP_ADAPTER adapter, PFW_CMD_MSG msg, std::mutex& lock, Sent& sent)
{
    const ULONG slot = msg->SlotIndex;
    {
        std::lock_guard<std::mutex> hold(lock);
        sent.emplace_back(msg->Buffer, msg->Buffer + msg->TotalLength);
    }
    MarkCommandOnRing(adapter, slot);
    CompleteCommandTransfer(adapter, slot);
}

// The firmware takes commands without a bring-up: the adapter is a second-generation chip whose RAM code
// runs (the bring-up's marks: the chip's id as its configuration space gives it, a brought-up adapter's
// signature, the download's mark), its command slots and queue are set up, `seam` stands in for the chip
// send, and the firmware command thread runs. Gives the thread's start status.
inline NTSTATUS StartCommandsThroughSeam(PMP_ADAPTER a, NTSTATUS (*seam)(PMP_ADAPTER, PFW_CMD_MSG, ULONG))
{
    a->DeviceId = 0x3502;
    HalRegisterChip(a);
    a->Signature = 0xAABBCCDD;
    a->FwDownloaded = 1;
    QzCmdInitFWCmdSlotEvents(a);
    QzCmdInitFWCmdQueue(a);
    a->HalOps.CmdSendMsg = seam;
    PlatformInitThread(a, a, &a->FwCmdThread, FwCmdThreadBody, "PlatformFWCmdThread");
    return PlatformRunThread(a, &a->FwCmdThread);
}

// Runs `send` on another (passive) thread while the manual clock is stepped by `stepMs` until it
// returns; gives its status and the virtual milliseconds it took. Each step waits until the other
// threads have settled: on a loaded machine the test slows down instead of letting virtual time run
// past work that has not had its turn yet.
template <typename F>
std::pair<NTSTATUS, int64_t> RunWithManualClock(F send, int64_t stepMs = 250)
{
    kshim::host::ClockSetManual();
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_SUCCESS;
    const int64_t start = kshim::host::ClockNow();
    std::atomic<int64_t> end{start};
    kshim::host::SimThread sender([&] {
        status = send();
        end = kshim::host::ClockNow();
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) {
        // The clock moves once every thread of the simulation has settled (kshim/host/wait.h).
        if (!qzl_test::Settle() || done) {
            break;
        }
        kshim::host::ClockAdvanceMs(stepMs);
    }
    sender.Join();
    return {status, (end.load() - start) / 10000};
}

}  // namespace fwcmdtest
