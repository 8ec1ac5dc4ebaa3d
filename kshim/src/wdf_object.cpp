// Framework objects: handles, typed contexts, the object tree and deletion.
#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "internal.h"
#include "wdf_internal.h"

namespace kshim::wdf {
namespace {

// Not recursive, so it is released before any clean-up or destroy callback runs: a callback may
// create or delete objects, which takes this lock again.
std::mutex g_tree;  // parent/children links, `deleting`, the live set
// Never freed, so it stays usable while other static objects are torn down at exit.
std::unordered_set<FxObject*>* g_objectLive = new std::unordered_set<FxObject*>();
std::atomic<uint64_t> g_serial{0};

void Report(const char* what, const char* call, const char* extra = nullptr)
{
    char detail[256];
    std::snprintf(detail, sizeof(detail), "%s%s%s", call, extra != nullptr ? ": " : "", extra != nullptr ? extra : "");
    KshimViolation(what, detail);
}

// The caller holds g_tree, since the walk reads children at every depth. One object with a
// callback or a waiting deletion is enough to make the whole subtree need PASSIVE_LEVEL.
bool SubtreeNeedsPassiveLocked(const FxObject* o)
{
    if (o->DeletionWaits() || o->cleanup != nullptr || o->destroy != nullptr) {
        return true;
    }
    for (const FxObject* c : o->children) {
        if (SubtreeNeedsPassiveLocked(c)) {
            return true;
        }
    }
    return false;
}

// Gives text such as "WDFMEMORY #7 (context Foo) parent WDFDEVICE #2". It follows the parent link,
// so the caller holds g_tree.
std::string Describe(const FxObject* o)
{
    std::string s = KindName(o->kind);
    s += " #" + std::to_string(o->serial);
    for (const Context& c : o->contexts) {
        s += " (context ";
        s += c.type->ContextName != nullptr ? c.type->ContextName : "?";
        s += ")";
    }
    if (o->parent != nullptr) {
        s += " parent ";
        s += KindName(o->parent->kind);
        s += " #" + std::to_string(o->parent->serial);
    }
    return s;
}

// Deletes a subtree depth first: children, then Dispose, the clean-up callback, unlinking, and
// finally the release of a reference. The first caller to set deleting does the work; a second
// returns at once without waiting for it to finish. The same flag makes Register refuse new
// children.
void DeleteInternal(FxObject* o)
{
    {
        std::lock_guard<std::mutex> guard(g_tree);
        if (o->deleting) {
            return;
        }
        o->deleting = true;
    }
    // Children first, the latest created first.
    for (;;) {
        FxObject* child = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_tree);
            // The search starts afresh on each pass because the lock is dropped for the recursion
            // and the list changes meanwhile. Children already being deleted by another thread are
            // skipped, or this loop would keep finding them.
            for (auto it = o->children.rbegin(); it != o->children.rend(); ++it) {
                if (!(*it)->deleting) {
                    child = *it;
                    break;
                }
            }
        }
        if (child == nullptr) {
            break;
        }
        DeleteInternal(child);
    }
    o->Dispose();
    if (o->cleanup != nullptr) {
        PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = o->cleanup;
        // The handle and its contexts are still usable in the callback, as storage is freed only
        // by the destructor.
        engine::RunAt(KeGetCurrentIrql(), "object clean-up callback",
                      [cleanup, o] { cleanup(Handle<WDFOBJECT>(o)); });
    }
    {
        std::lock_guard<std::mutex> guard(g_tree);
        if (o->parent != nullptr) {
            // Unlinking comes before the release, so the parent never keeps a pointer to freed
            // memory.
            auto& siblings = o->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), o), siblings.end());
            o->parent = nullptr;
        }
        // Children that are still being deleted elsewhere (their callback holds them) no longer
        // point at this object.
        for (FxObject* c : o->children) {
            c->parent = nullptr;
        }
        o->children.clear();
    }
    // Memory goes only with the last reference. Anyone who took one with AddRef keeps the object
    // and its contexts past this point.
    Release(o);
}

}  // namespace

// These strings are also the names CreateFault passes to the fault check, so changing one changes
// which injected faults match, not just the report text. A value outside the list gives the
// generic name.
const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Driver: return "WDFDRIVER";
    case Kind::Device: return "WDFDEVICE";
    case Kind::WorkItem: return "WDFWORKITEM";
    case Kind::Timer: return "WDFTIMER";
    case Kind::SpinLock: return "WDFSPINLOCK";
    case Kind::Memory: return "WDFMEMORY";
    case Kind::String: return "WDFSTRING";
    case Kind::Queue: return "WDFQUEUE";
    case Kind::Request: return "WDFREQUEST";
    case Kind::ResourceList: return "WDFCMRESLIST";
    case Kind::Interrupt: return "WDFINTERRUPT";
    case Kind::DmaEnabler: return "WDFDMAENABLER";
    case Kind::CommonBuffer: return "WDFCOMMONBUFFER";
    case Kind::NetConfiguration: return "NETCONFIGURATION";
    case Kind::NetAdapter: return "NETADAPTER";
    case Kind::WifiDirectDevice: return "WIFIDIRECTDEVICE";
    case Kind::NetPacketQueue: return "NETPACKETQUEUE";
    }
    return "WDFOBJECT";
}

FxObject::FxObject(Kind k) : kind(k) {}

FxObject::~FxObject()
{
    // Contexts last until the final release, so both the clean-up and the destroy callback can
    // still read them.
    for (Context& c : contexts) {
        ZeroedFree(c.storage);
    }
    magic = kDeadMagic;
}

// Turns a handle into an object or reports why it cannot. The magic is tested before the kind,
// because other fields mean nothing in a dead object. Kind{} accepts every kind. No reference is
// taken, and deleting is not checked, so an object still passes while its own clean-up callback
// runs.
FxObject* Lookup(WDFOBJECT handle, Kind kind, const char* call)
{
    FxObject* o = Raw(handle);
    if (o == nullptr) {
        Report("null framework handle", call);
        return nullptr;
    }
    if (o->magic == kCompletedRequestMagic) {
        Report("request used after its completion", call);
        return nullptr;
    }
    if (o->magic != kLiveMagic) {
        Report("invalid or deleted framework handle", call);
        return nullptr;
    }
    if (kind != Kind{} && o->kind != kind) {
        char extra[96];
        std::snprintf(extra, sizeof(extra), "%s given where %s is expected", KindName(o->kind), KindName(kind));
        Report("framework handle of the wrong kind", call, extra);
        return nullptr;
    }
    return o;
}

bool AttributesValid(PWDF_OBJECT_ATTRIBUTES attributes)
{
    return attributes == nullptr || attributes->Size == sizeof(WDF_OBJECT_ATTRIBUTES);
}

// Null has two meanings here: no parent was given and the fallback is null, or the given handle
// failed Lookup. Callers must test invalid to tell them apart. The parent may be of any kind.
FxObject* ParentFromAttributes(PWDF_OBJECT_ATTRIBUTES attributes, FxObject* fallback, const char* call, bool* invalid)
{
    *invalid = false;
    if (attributes == nullptr || attributes->ParentObject == nullptr) {
        return fallback;
    }
    FxObject* parent = Lookup(attributes->ParentObject, Kind{}, call);
    if (parent == nullptr) {
        *invalid = true;
    }
    return parent;
}

// Attaches callbacks and context, then links the object into the tree and the live set. On failure
// it is in neither and still belongs to the caller, who deletes it directly; that frees any
// context already attached but runs neither callback.
NTSTATUS Register(FxObject* o, PWDF_OBJECT_ATTRIBUTES attributes, FxObject* parent, const char* call)
{
    if (!AttributesValid(attributes)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    if (attributes != nullptr) {
        o->cleanup = attributes->EvtCleanupCallback;
        o->destroy = attributes->EvtDestroyCallback;
        o->executionLevel = attributes->ExecutionLevel;
        o->synchronizationScope = attributes->SynchronizationScope;
        PCWDF_OBJECT_CONTEXT_TYPE_INFO info = attributes->ContextTypeInfo;
        if (info != nullptr) {
            if (info->Size != sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO)) {
                return STATUS_INFO_LENGTH_MISMATCH;
            }
            // Contexts are matched by pointer, so the unique type is stored when there is one.
            // WdfObjectGetTypedContextWorker resolves its argument the same way, and the two must
            // stay in step.
            PCWDF_OBJECT_CONTEXT_TYPE_INFO type = info->UniqueType != nullptr ? info->UniqueType : info;
            // The override can only enlarge the context: with a ContextSize of 16, an override of
            // 64 gives 64 and one of 8 still gives 16. A size of 0 becomes 1, so there is always
            // storage to point to.
            size_t size = std::max(type->ContextSize, attributes->ContextSizeOverride);
            if (size == 0) {
                size = 1;
            }
            // Handed out zeroed, as the framework does.
            void* storage = ZeroedAllocate(size);
            if (storage == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            o->contexts.push_back(Context{type, storage, size});
        }
    }
    std::lock_guard<std::mutex> guard(g_tree);
    if (parent != nullptr) {
        // Testing the flag and adding the child under one lock leaves no gap: the child is either
        // listed in time for DeleteInternal to find it, or refused here.
        if (parent->deleting) {
            Report("object created under a parent that is being deleted", call);
            return STATUS_INVALID_DEVICE_STATE;
        }
        parent->children.push_back(o);
        o->parent = parent;
    }
    // Numbers start at 1, and a failed registration uses none, so sorting by serial gives
    // registration order.
    o->serial = ++g_serial;
    g_objectLive->insert(o);
    return STATUS_SUCCESS;
}

// Relaxed order is enough because the caller must already hold a reference that keeps the object
// alive.
void AddRef(FxObject* o) { o->refs.fetch_add(1, std::memory_order_relaxed); }

void Release(FxObject* o)
{
    // fetch_sub returns the count before the drop, so 1 means this was the last reference. The
    // acquire-release order lets the deleting thread see what other threads wrote before they let
    // go.
    if (o->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // Runs before the object leaves the live set and before its contexts are freed, so the
    // callback still gets a usable handle.
    if (o->destroy != nullptr) {
        PFN_WDF_OBJECT_CONTEXT_DESTROY destroy = o->destroy;
        engine::RunAt(KeGetCurrentIrql(), "object destroy callback", [destroy, o] { destroy(Handle<WDFOBJECT>(o)); });
    }
    {
        std::lock_guard<std::mutex> guard(g_tree);
        g_objectLive->erase(o);
    }
    delete o;
}

// Only hides the object from the live count and listing; its tree links and references stay. The
// later erase in Release then finds nothing, which does no harm.
void Unlist(FxObject* o)
{
    std::lock_guard<std::mutex> guard(g_tree);
    g_objectLive->erase(o);
}

void FrameworkDelete(FxObject* o)
{
    if (o != nullptr) {
        DeleteInternal(o);
    }
}

// True means a failure was injected and status holds what the create call should return.
bool CreateFault(Kind kind, NTSTATUS* status) { return kshim::FaultCheck("wdf.create", KindName(kind), status); }

// Includes objects already deleted but still referenced, because they leave the set only at the
// last release.
size_t LiveObjectCount()
{
    std::lock_guard<std::mutex> guard(g_tree);
    return g_objectLive->size();
}

std::vector<std::string> LiveObjectDescriptions(const FxObject* except)
{
    std::vector<const FxObject*> objects;
    // Held to the end, not just for the copy: Describe reads parents, and the objects must not be
    // freed while they are being described.
    std::lock_guard<std::mutex> guard(g_tree);
    for (const FxObject* o : *g_objectLive) {
        if (o != except) {
            objects.push_back(o);
        }
    }
    // The set has no order of its own; sorting by serial lists the oldest object first and keeps
    // reports comparable between runs.
    std::sort(objects.begin(), objects.end(), [](const FxObject* a, const FxObject* b) { return a->serial < b->serial; });
    std::vector<std::string> out;
    for (const FxObject* o : objects) {
        out.push_back(Describe(o));
    }
    return out;
}

void RequirePassive(const char* call)
{
    KIRQL irql = KeGetCurrentIrql();
    if (irql > PASSIVE_LEVEL) {
        char extra[32];
        std::snprintf(extra, sizeof(extra), "at IRQL %u", static_cast<unsigned>(irql));
        Report("PASSIVE_LEVEL call above PASSIVE_LEVEL", call, extra);
    }
}

}  // namespace kshim::wdf

using namespace kshim::wdf;

// Finds a context by the identity of its type, not by name or size. A null TypeInfo matches
// nothing and is reported as "(none)".
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo)
{
    FxObject* o = Lookup(Handle, Kind{}, "WdfObjectGetTypedContext");
    if (o == nullptr) {
        return nullptr;
    }
    PCWDF_OBJECT_CONTEXT_TYPE_INFO wanted = TypeInfo != nullptr && TypeInfo->UniqueType != nullptr ? TypeInfo->UniqueType
                                                                                                   : TypeInfo;
    for (const Context& c : o->contexts) {
        if (c.type == wanted) {
            return c.storage;
        }
    }
    char detail[192];
    std::snprintf(detail, sizeof(detail), "%s #%llu has no context of type %s", KindName(o->kind),
                  static_cast<unsigned long long>(o->serial),
                  wanted != nullptr && wanted->ContextName != nullptr ? wanted->ContextName : "(none)");
    KshimViolation("context of the wrong type asked for", detail);
    return nullptr;
}

// The driver's entry to deletion: it turns away kinds that the framework manages, checks the IRQL
// against what the subtree needs, then hands over to DeleteInternal.
VOID WdfObjectDelete(WDFOBJECT Object)
{
    FxObject* o = Lookup(Object, Kind{}, "WdfObjectDelete");
    if (o == nullptr) {
        return;
    }
    switch (o->kind) {
    case Kind::Driver:
    case Kind::ResourceList:
        KshimViolation("WdfObjectDelete of an object only the framework deletes", KindName(o->kind));
        return;
    case Kind::Request:
        KshimViolation("WdfObjectDelete of a request (requests are completed)", nullptr);
        return;
    case Kind::Device:
        // Only control devices are the driver's to delete.
        if (!static_cast<FxDevice*>(o)->control) {
            KshimViolation("WdfObjectDelete of a PnP device (the framework deletes it at removal)", nullptr);
            return;
        }
        break;
    default:
        break;
    }
    KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        KshimViolation("WdfObjectDelete above DISPATCH_LEVEL", KindName(o->kind));
    } else if (irql > PASSIVE_LEVEL) {
        bool needsPassive;
        {
            // The lock covers the walk alone and is free again before DeleteInternal takes it.
            std::lock_guard<std::mutex> guard(g_tree);
            needsPassive = SubtreeNeedsPassiveLocked(o);
        }
        if (needsPassive) {
            char detail[128];
            std::snprintf(detail, sizeof(detail), "%s with callbacks or waits deleted at IRQL %u", KindName(o->kind),
                          static_cast<unsigned>(irql));
            KshimViolation("WdfObjectDelete that must run at PASSIVE_LEVEL", detail);
        }
    }
    DeleteInternal(o);
}

namespace kshim::wdf {

// Returns a snapshot in registration order, empty for a null object. The pointers carry no
// references, so the caller must make sure the children are not deleted while it uses them.
std::vector<FxObject*> ChildrenOf(FxObject* o, Kind kind)
{
    std::vector<FxObject*> out;
    std::lock_guard<std::mutex> guard(g_tree);
    if (o != nullptr) {
        for (FxObject* child : o->children) {
            if (child->kind == kind) {
                out.push_back(child);
            }
        }
    }
    return out;
}

}  // namespace kshim::wdf
