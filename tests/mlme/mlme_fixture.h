// The adapter of the shell fixture (its blocks, command pools and framework device) for the MLME core:
// ports come from the routines that create them (`CreateStationPort`, `CreatePort`); no worker threads
// unless a test starts the MLME thread itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/control.h"
#include "kshim/host/wait.h"
#include "support/eventually.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "shell/shell_fixture.h"

namespace mlmetest {

inline const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

// An 802.11 management frame: header (frame control from subtype and flag byte) and body.
inline std::vector<UCHAR> MgmtFrame(UCHAR subtype, std::vector<UCHAR> body = {}, const UCHAR* addr1 = kAp,
                                    UCHAR flags = 0)
{
    std::vector<UCHAR> f(24, 0);
    f[0] = static_cast<UCHAR>(subtype << 4);
    f[1] = flags;
    std::memcpy(&f[4], addr1, 6);
    std::memcpy(&f[10], kAp, 6);
    std::memcpy(&f[16], kAp, 6);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

class MlmeTest : public shelltest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        kshim::host::ClockSetAuto();  // the halt's 500 ms wait costs no host time
        adapter_ = ShellTest::adapter_.get();
    }

    void TearDown() override
    {
        if (adapter_->MlmeThread.RunState.load() != PLATFORM_THREAD_FREE) {
            adapter_->StopThreads.store(1);
            PlatformCancelThread(adapter_, &adapter_->MlmeThread);
            PlatformFreeThread(adapter_, &adapter_->MlmeThread);
        }
        if (started_ && adapter_->PortList[0] != nullptr) {
            MlmeHalt(adapter_, adapter_->PortList[0]);
        }
        started_ = false;
        ShellTest::TearDown();
    }

    // Port 0 as the device's start leaves it: created by the software control's set-up
    // (`CreateStationPort`), then given the device's address by the address check of the first power-up
    // (a blank address store gives a locally administered one, 02:3F:A7 and three random bytes). The
    // ports the OS creates later take their addresses from it.
    MP_PORT* StationPort()
    {
        MP_PORT* port = CreateStationPort();
        EXPECT_EQ(NdisCommonInitCheckMacAddress(adapter_), STATUS_SUCCESS);
        return port;
    }

    // MlmeInit for an adapter with port 0 (created when missing); the pool comes first, as at device start.
    void StartMlme()
    {
        if (adapter_->PortList[0] == nullptr) {
            StationPort();
        }
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInit(adapter_), STATUS_SUCCESS);
        started_ = true;
    }

    ULONG Queued()
    {
        PMLME_QUEUE q = &adapter_->Mlme.Queue;
        KIRQL old;
        KeAcquireSpinLock(&q->Lock, &old);
        ULONG n = q->Num;
        KeReleaseSpinLock(&q->Lock, old);
        return n;
    }

    // The queued elements, oldest first (without taking them).
    std::vector<MLME_QUEUE_ELEM*> QueuedElements()
    {
        std::vector<MLME_QUEUE_ELEM*> out;
        PMLME_QUEUE q = &adapter_->Mlme.Queue;
        for (ULONG i = 0; i < q->Num; ++i) {
            out.push_back(&q->Entry[(q->Head + i) % 200]);
        }
        return out;
    }

    // The shell's adapter, as the raw pointer the driver's routines take.
    MP_ADAPTER* adapter_ = nullptr;
    bool started_ = false;
};

}  // namespace mlmetest
