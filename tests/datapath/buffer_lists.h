// The OS's buffer lists on top of a traffic fixture: pools of lists and net buffers, lists made of
// the test's frames, and frames of a user priority made transmit records by the send path's
// conversion and put on a process queue, where the per-port dequeue takes them to a data ring. What
// the chip holds on a data ring is read from the ring's registers.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "datapath/traffic_support.h"
#include "kshim/host/dma.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndiscommon/dmaq.h"

namespace traffic {

template <class Fixture>
class BufferLists : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        NET_BUFFER_LIST_POOL_PARAMETERS nblp = {};
        nblp.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1,
                       NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1};
        nblp.fAllocateNetBuffer = TRUE;
        nblp.ContextSize = 16;
        nblp.PoolTag = KSHIM_TAG('N', 'b', 'l', 't');
        nblPool_ = NdisAllocateNetBufferListPool(nullptr, &nblp);
        NET_BUFFER_POOL_PARAMETERS nbp = {};
        nbp.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_POOL_PARAMETERS_REVISION_1,
                      NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1};
        nbp.PoolTag = KSHIM_TAG('N', 'e', 'b', 't');
        nbPool_ = NdisAllocateNetBufferPool(nullptr, &nbp);
        ASSERT_NE(nblPool_, nullptr);
        ASSERT_NE(nbPool_, nullptr);
    }

    // The lists go once the device is removed: its removal completes the records still holding them (a
    // test that stopped early leaves frames queued).
    void AfterRemoval() override
    {
        Fixture::AfterRemoval();
        for (uint64_t bus : buses_) {
            kshim::host::DmaUnregister(bus);
        }
        for (PNET_BUFFER nb : extraNbs_) {
            NdisFreeNetBuffer(nb);
        }
        for (PNET_BUFFER_LIST nbl : nbls_) {
            NdisFreeNetBufferList(nbl);
        }
        for (PMDL mdl : mdls_) {
            NdisFreeMdl(mdl);
        }
        NdisFreeNetBufferPool(nbPool_);
        NdisFreeNetBufferListPool(nblPool_);
        buses_.clear();
        extraNbs_.clear();
        nbls_.clear();
        mdls_.clear();
    }

    PMDL Mdl(std::vector<uint8_t>& bytes, ULONG length)
    {
        PMDL mdl = NdisAllocateMdl(nullptr, bytes.data(), length);
        mdls_.push_back(mdl);
        return mdl;
    }

    // A buffer list with a context word and one net buffer per entry of `frames`.
    PNET_BUFFER_LIST List(std::vector<std::vector<uint8_t>>& frames)
    {
        PNET_BUFFER_LIST nbl = NdisAllocateNetBufferAndNetBufferList(nblPool_, 16, 0, Mdl(frames[0], frames[0].size()),
                                                                      0, frames[0].size());
        nbls_.push_back(nbl);
        PNET_BUFFER last = NET_BUFFER_LIST_FIRST_NB(nbl);
        for (size_t i = 1; i < frames.size(); ++i) {
            PNET_BUFFER nb = NdisAllocateNetBuffer(nbPool_, Mdl(frames[i], frames[i].size()), 0, frames[i].size());
            extraNbs_.push_back(nb);
            NET_BUFFER_NEXT_NB(last) = nb;
            last = nb;
        }
        return nbl;
    }

    // The OS's data frame numbered `n` (the layout of Frame) in a buffer list of user priority
    // `priority`, its buffer visible to the device, made a transmit record of port 0 by the conversion
    // and put on the process queue of access category `ac`, as a frame put back there waits.
    void QueueOnProcq(uint32_t n, uint8_t priority, UCHAR ac)
    {
        kept_.push_back({Fixture::Frame(n, 100).bytes});
        std::vector<std::vector<uint8_t>>& frames = kept_.back();
        PNET_BUFFER_LIST nbl = List(frames);
        NET_BUFFER_LIST_USER_PRIORITY(nbl) = priority;  // the OS's list, the test's input
        PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
        buses_.push_back(kshim::host::DmaRegister(frames[0].data(), frames[0].size()));
        nb->DataPhysicalAddress.QuadPart = static_cast<LONGLONG>(buses_.back());
        PTX_DMAQ_DESC record = TxDmaqAlloc(this->Adapter(), 0);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(N6XmitGetTxbufToDmaq(this->Adapter(), 0, nbl, nb, record), STATUS_SUCCESS);
        TxProcqEnqueue(this->Adapter(), record, ac, FALSE);
    }

    // The number a data frame on the air carries (Frame's body behind the QoS header and LLC).
    static uint32_t NumberOnAir(const sim::fw::SentDataFrame& f)
    {
        const size_t at = (f.bytes.size() > 0 && f.bytes[0] == 0x88) ? 34 : 32;
        uint32_t n = 0;
        for (size_t i = 0; i < 4 && at + i < f.bytes.size(); ++i) {
            n |= static_cast<uint32_t>(f.bytes[at + i]) << (8 * i);
        }
        return n;
    }

    // Descriptors handed to the chip on the data ring of `role` that it has not taken yet, and the
    // ring's size, from the ring's registers.
    std::pair<uint32_t, uint32_t> Waiting(sim::chip::TxRole role) const
    {
        const uint32_t base = 0x7C024300 + 0x10 * this->chip_->rings().TxRing(role);
        const uint32_t count = this->chip_->Peek(base + 4) & 0xFFF;
        const uint32_t cpu = this->chip_->Peek(base + 8) & 0xFFF;
        const uint32_t dma = this->chip_->Peek(base + 12) & 0xFFF;
        return {count == 0 ? 0 : (cpu + count - dma) % count, count};
    }

    NDIS_HANDLE nblPool_ = nullptr;
    NDIS_HANDLE nbPool_ = nullptr;
    std::deque<std::vector<std::vector<uint8_t>>> kept_;
    std::vector<uint64_t> buses_;
    std::vector<PMDL> mdls_;
    std::vector<PNET_BUFFER_LIST> nbls_;
    std::vector<PNET_BUFFER> extraNbs_;
};

}  // namespace traffic
