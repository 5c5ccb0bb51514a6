#pragma once
// The server side of the bus: the class factory at /com/tevrano/Fonexor, one path per server
// object exporting its interfaces, method calls decoded on the bus thread, run on the call pool
// and answered from the bus thread again. Every object, sink registration, suspension and
// server lock is a lease of the client's unique bus name and is given back when that name
// leaves the bus.

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "automation/Stream.h"
#include "automation/Unknown.h"
#include "core/CFonexor.h"
#include "dbus/BusConnection.h"
#include "dbus/CallPool.h"

namespace fonexor::dbus {

class CallFrame;
struct SinkSender;

class ServerBridge {
  public:
    using ObjectFactory = std::function<ComPtr<CFonexor>()>;

    ServerBridge(BusConnection& bus, ObjectFactory factory);
    ~ServerBridge();

    // Before the bus thread starts: exports the factory and requests the bus name. False with a
    // reason when the name is taken or the bus refuses.
    bool Start(std::string& error);
    // Gives up the bus name (first step of the shutdown, so a new client activates a new server);
    // calls already queued are still answered.
    void ReleaseName();
    // Releases every object and lease; waits for the calls in flight.
    void Shutdown();

    size_t ObjectCount();

  private:
    struct ObjectEntry {
        ComPtr<CFonexor> object;
        std::string owner;
    };
    struct SinkLease {
        std::string path;
        std::string iface;  // "IATC" or "IKLVVolume"
        int32_t token;
    };
    struct StreamEntry {
        ComPtr<IStream> stream;
        std::string owner;
    };
    struct ClientLeases {
        std::set<std::string> objects;
        std::set<std::string> streams;
        int32_t serverLocks = 0;
        std::map<std::string, int32_t> suspensions;  // object path -> count
        std::vector<SinkLease> sinks;
    };
    class Marshaller;
    // A name-owner query in flight; the bridge may be gone when its answer comes.
    struct PendingWatch {
        std::shared_ptr<ServerBridge*> bridge;
        std::string name;
    };

    static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnNameOwnerReply(sd_bus_message* m, void* userdata, sd_bus_error* error);

    int HandleFactory(sd_bus_message* m);
    int HandleObject(sd_bus_message* m, const std::string& path);
    int HandleStream(sd_bus_message* m, const std::string& path);
    // Exports a stream handed to `owner`; returns its path.
    std::string ExportStream(IStream* stream, const std::string& owner);
    void ReleaseStreamInPool(ComPtr<IStream> stream);
    int Introspect(sd_bus_message* m, const std::string& path);
    void CreateInstance(sd_bus_message* m);
    void Finish(MessageRef call, std::shared_ptr<CallFrame> frame, std::string objectPath,
                std::string iface);
    void SendReturn(sd_bus_message* call, CallFrame& frame, const std::string& sender);
    void ClientGone(const std::string& name);
    void WatchClient(const std::string& name);
    // Lease bookkeeping before a call runs: false when the call is refused with `refusal`.
    bool Admit(const std::string& sender, const std::string& path, const std::string& iface,
               CallFrame& frame, HRESULT* refusal);
    void Record(const std::string& sender, const std::string& path, const std::string& iface,
                CallFrame& frame);
    void ReleaseInPool(ComPtr<CFonexor> object);
    // Pool thread: undoes one registration of a client that is gone.
    static void RemoveSinkRegistration(CFonexor& object, const SinkLease& lease);

    BusConnection& bus_;
    ObjectFactory factory_;
    CallPool pool_;
    std::shared_ptr<SinkSender> sinkSender_;
    std::shared_ptr<ServerBridge*> alive_;  // bus thread only; null after Shutdown
    sd_bus_slot* factorySlot_ = nullptr;
    sd_bus_slot* rootSlot_ = nullptr;
    sd_bus_slot* objectSlot_ = nullptr;
    sd_bus_slot* matchSlot_ = nullptr;
    // Bus thread only.
    std::map<std::string, ObjectEntry> objects_;
    std::map<std::string, ClientLeases> clients_;
    std::map<std::string, StreamEntry> streams_;
    uint64_t nextStream_ = 1;
    sd_bus_slot* streamSlot_ = nullptr;
    uint64_t nextObject_ = 1;
    std::atomic<size_t> objectCount_{0};
    bool shuttingDown_ = false;
};

}  // namespace fonexor::dbus
