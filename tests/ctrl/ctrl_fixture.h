// The control-thread executor's tests run on the bare adapter of the shell tests (blocks, locks,
// queues and command pools built, no worker thread unless started), with a station port 0.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "../shell/shell_fixture.h"
#include "kshim/files.h"
#include "kshim/host/files.h"
#include "platform/ndiscommon/ndiscommonhif.h"

namespace ctrltest {

inline std::vector<UCHAR> U32(ULONG value)
{
    std::vector<UCHAR> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

class ExecutorTest : public shelltest::ShellTest {
protected:
    // The configuration values come from the driver's own read of the device's registry values.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        port0_ = CreateStationPort();
        kshim::host::TraceClear();
    }
    void TearDown() override
    {
        for (HANDLE* handle : {&adapter_->FwDump.IcsLogFile, &adapter_->FwDump.CoreDumpFile}) {
            if (*handle != nullptr) {
                ZwClose(*handle);
                *handle = nullptr;
            }
        }
        // Records a command posted and no thread ran go back to their pool.
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        ShellTest::TearDown();
    }

    void Run(ULONG id, std::vector<UCHAR> payload = {}, PMP_PORT port = nullptr)
    {
        (void)NdisCommonHifControlThreadHandler(port != nullptr ? port : port0_, id,
                                                payload.empty() ? nullptr : payload.data(),
                                                static_cast<ULONG>(payload.size()));
    }

    // Runs every command posted to the control queue, in order, as the control thread runs them, and
    // gives each record back to its pool; the ids run.
    std::vector<ULONG> RunPosted()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            ids.push_back(cmd->CmdId);
            std::vector<UCHAR> payload(cmd->Payload, cmd->Payload + cmd->PayloadLength);
            PMP_PORT port = cmd->PortIndex < MP_MAX_PORTS ? adapter_->PortList[cmd->PortIndex] : nullptr;
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
            Run(ids.back(), payload, port);
        }
        return ids;
    }

    // Opens (creating, emptying) a file under the stand-in's file root for appending writes.
    static HANDLE OpenForWrite(const std::u16string& name)
    {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, name.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        HANDLE handle = nullptr;
        NTSTATUS status = ZwCreateFile(&handle, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT,
                                       nullptr, 0);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return handle;
    }

    MP_PORT* port0_ = nullptr;
};

}  // namespace ctrltest
