/*
 * Publishes the server's objects on D-Bus and runs the calls that clients make on them. OnMessage
 * routes each call by its path to the factory, object or stream handler on the bus thread; work
 * that may block goes to pool_, and its result returns through bus_.Post, where the reply is
 * built. The maps objects_, streams_ and clients_ are used on the bus thread only and therefore
 * need no lock. clients_ records, under each client's bus name, the objects, streams, sink tokens,
 * suspensions and module locks it holds, so that ClientGone can give them back when the client
 * disappears. Start exports the handlers and takes the name; Shutdown undoes it all and may run
 * twice.
 */
#include "dbus/ServerBridge.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "automation/ErrorInfo.h"
#include "automation/Interfaces.h"
#include "automation/TypeLibrary.h"
#include "core/ExeModule.h"
#include "core/Trace.h"
#include "dbus/CFdContentStream.h"
#include "dbus/CallFrame.h"
#include "dbus/DBusNames.h"
#include "objects/CMessageLoader.h"
#include "objects/ErrorMessages.h"

namespace fonexor::dbus {

// What sink proxies send through; emptied at shutdown so a late notification goes nowhere.
struct SinkSender {
    // Guards `bus` and stays locked while Send posts, so Shutdown cannot clear the pointer between
    // the check and the use.
    std::mutex mutex;
    // Null once the bridge has shut down; Shutdown also reads it as the mark that its work is
    // done.
    BusConnection* bus = nullptr;

    // May be called from any thread, since the message itself is built in the posted job. `iface`
    // and `member` are captured as bare pointers and read later, so they must be string literals
    // or live equally long; the other texts are copied.
    void Send(const std::string& destination, const std::string& path, const char* iface,
              const char* member, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!bus) return;
        // The job runs after the lock is gone, so it takes its own copy of the pointer and does
        // not read the member.
        BusConnection* b = bus;
        // Fire and forget: a slow or vanished client never holds up the server.
        b->Post([b, destination, path, iface, member, text] {
            MessageRef m;
            if (sd_bus_message_new_method_call(b->Bus(), m.put(), destination.c_str(), path.c_str(),
                                               iface, member) < 0)
                return;
            // Asks for no answer, so nothing has to wait for one or match it up.
            sd_bus_message_set_expect_reply(m.get(), 0);
            if (sd_bus_message_append(m.get(), "s", text.c_str()) < 0) return;
            sd_bus_send(b->Bus(), m.get(), nullptr);
        });
    }
};

namespace {

// A client's sink object on the bus, standing in for both sink interfaces.
class SinkProxy : public ComObject<IKLVPhoneNotifySink, IKLVNotifySink> {
  public:
    // `client` is the bus name of the caller that passed the path. The shared sender lets a proxy
    // outlive the bridge, because an object may hold on to its sink for longer.
    SinkProxy(std::string client, std::string path, std::shared_ptr<SinkSender> sender)
        : client_(std::move(client)), path_(std::move(path)), sender_(std::move(sender)) {}

    HRESULT OnMobileChange(const Bstr& MobileInfo) override {
        sender_->Send(client_, path_, "com.tevrano.Fonexor.IKLVPhoneNotifySink", "OnMobileChange",
                      MobileInfo.ToUtf8());
        // Success only means that the notification was handed on; whether the client received it
        // is not known here.
        return S_OK;
    }
    HRESULT OnChange(const Bstr& path) override {
        sender_->Send(client_, path_, "com.tevrano.Fonexor.IKLVNotifySink", "OnChange",
                      path.ToUtf8());
        return S_OK;
    }

  private:
    std::string client_;
    std::string path_;
    std::shared_ptr<SinkSender> sender_;
};

// For faults of the D-Bus call itself, such as a wrong path, interface or signature. Results of
// the automation methods go through ReplyHResult.
int ReplyError(sd_bus_message* call, const char* name, const std::string& text) {
    // The error only borrows both strings. Building the reply copies them, so they need to live no
    // longer than this function.
    sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(name, text.c_str());
    return sd_bus_reply_method_error(call, &e);
}

// The failure reply of an automation call: the error is named after the code's symbol; its text
// is the message of the thread's error record when the call published one, else the text the
// message tables give for the code.
int ReplyHResult(sd_bus_message* call, HRESULT hr, const std::optional<ErrorInfo>& record) {
    std::string text, source, iface;
    // A record left by some inner step with another code does not describe this failure and is
    // ignored.
    bool hasRecord = record && record->hr == hr;
    if (hasRecord) {
        text = record->description.ToUtf8();
        source = record->source.ToUtf8();
        if (!record->guid.IsNull()) {
            // Looks up the interface name for the record's GUID; without a match `iface` stays
            // empty.
            for (const InterfaceInfo& i : TypeLibraryInterfaces()) {
                if (Guid::Parse(i.iid) == record->guid) iface = BusInterfaceName(i.name);
            }
        }
    } else if (IsAtcMessageRange(hr)) {
        text = AtcMessageText(hr, GlobalMessageLoader());
    } else {
        text = GeneralMessageText(hr, GlobalMessageLoader()).text;
    }
    std::string name = ErrorName(hr);
    // Points into `name` and `text`, which is why both are kept as locals until the reply exists.
    sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(name.c_str(), text.c_str());
    MessageRef reply;
    int r = sd_bus_message_new_method_error(call, reply.put(), &e);
    if (r < 0) return r;
    // sd-bus has already put the message text into the body as its first string, so these four
    // values follow it: the code, whether a record was found, its source and its interface.
    r = sd_bus_message_append(reply.get(), "ibss", static_cast<int32_t>(hr), hasRecord ? 1 : 0,
                              source.c_str(), iface.c_str());
    if (r < 0) return r;
    // With a null bus, sd-bus uses the connection that the message belongs to.
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

// Compares addresses, not names, so both lists have to point at the same InterfaceInfo objects.
bool IsExported(const InterfaceInfo* info) {
    for (const InterfaceInfo* i : ServerObjectInterfaces()) {
        if (i == info) return true;
    }
    return false;
}

}  // namespace

// Translates between wire values and interface pointers for one call, with the caller's name at
// hand: sinks made here report to that client, and streams exported here belong to it.
class ServerBridge::Marshaller : public ObjectMarshaller {
  public:
    Marshaller(ServerBridge* bridge, std::string sender, std::shared_ptr<SinkSender> sinks)
        : bridge_(bridge), sender_(std::move(sender)), sinks_(std::move(sinks)) {}
    ComPtr<IUnknown> SinkFromPath(const std::string& path) override {
        // "/" is how a client says that it passes no sink.
        if (path == "/") return nullptr;
        // Each call gets a proxy of its own, even for a path that was used before.
        ComPtr<SinkProxy> proxy = MakeObject<SinkProxy>(sender_, path, sinks_);
        return ComPtr<IUnknown>(proxy->AsUnknown());
    }
    // (ha{sv}): a descriptor of the content and its description ("size", "mtime", "ctime",
    // "atime", FILETIME values as t).
    ComPtr<IUnknown> ReadStreamIn(sd_bus_message* m, int* r) override {
        int fd = -1;
        // Keys the client does not send stay unset, so the content can tell an unknown size from a
        // size of 0.
        CFdContentStream::Description description;
        if ((*r = sd_bus_message_enter_container(m, 'r', "ha{sv}")) <= 0 ||
            (*r = sd_bus_message_read_basic(m, 'h', &fd)) <= 0 ||
            (*r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
            return nullptr;
        // The loop ends with 0 after the last entry or with a negative value on a malformed one;
        // the check after the loop tells them apart.
        while ((*r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((*r = sd_bus_message_read_basic(m, 's', &key)) < 0) return nullptr;
            std::optional<uint64_t>* slot = std::strcmp(key, "size") == 0    ? &description.size
                                            : std::strcmp(key, "mtime") == 0 ? &description.mtime
                                            : std::strcmp(key, "ctime") == 0 ? &description.ctime
                                            : std::strcmp(key, "atime") == 0 ? &description.atime
                                                                             : nullptr;
            uint64_t value = 0;
            // A known key counts only if its value is a 64-bit unsigned number. Anything else goes
            // to the skip, which moves past the value so that the entry can be closed.
            if (slot && sd_bus_message_read(m, "v", "t", &value) > 0) {
                *slot = value;
            } else if ((*r = sd_bus_message_skip(m, "v")) < 0) {
                return nullptr;
            }
            if ((*r = sd_bus_message_exit_container(m)) < 0) return nullptr;
        }
        // The two exits leave the dictionary and then the struct; without them the next argument
        // could not be read.
        if (*r < 0 || (*r = sd_bus_message_exit_container(m)) < 0 ||
            (*r = sd_bus_message_exit_container(m)) < 0)
            return nullptr;
        // The message keeps its own descriptor; the content needs one that outlives it.
        int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // The copy was asked for with a lowest number of 3, so it cannot take the place of
        // standard input, output or error.
        if (own < 0) {
            *r = -errno;
            return nullptr;
        }
        *r = 1;
        return ComPtr<IUnknown>(CFdContentStream::Create(own, description)->AsUnknown());
    }
    // Bus thread (replies are built there).
    std::string ExportObject(ArgKind kind, IUnknown* object) override {
        // Only streams are exported. Other kinds of object and null are answered with the path
        // "/".
        if (!object || kind != ArgKind::StreamOut) return "/";
        ComPtr<IStream> stream;
        if (FAILED(object->QueryInterface(IStream::IID(), reinterpret_cast<void**>(stream.put()))))
            return "/";
        return bridge_->ExportStream(stream.get(), sender_);
    }

  private:
    // A plain pointer is enough because a marshaller lives only inside one function of the bridge.
    ServerBridge* bridge_;
    std::string sender_;
    // Shared, since it is passed on to proxies that live longer than the marshaller.
    std::shared_ptr<SinkSender> sinks_;
};

// `alive_` is a shared cell that holds this pointer. Pending name queries keep the cell, and
// Shutdown empties it so that a late answer finds null and not a dead bridge.
ServerBridge::ServerBridge(BusConnection& bus, ObjectFactory factory)
    : bus_(bus),
      factory_(std::move(factory)),
      sinkSender_(std::make_shared<SinkSender>()),
      alive_(std::make_shared<ServerBridge*>(this)) {
    sinkSender_->bus = &bus_;
}

ServerBridge::~ServerBridge() {
    // Does nothing if the owner has already called Shutdown.
    Shutdown();
}

// Returns false with a text at the first step that fails. Slots registered up to then stay in
// their members, and Shutdown releases them.
bool ServerBridge::Start(std::string& error) {
    sd_bus* bus = bus_.Bus();
    // The factory and the folder of the objects by their exact paths, the objects below it as a
    // subtree: one handler for all, since objects come and go.
    std::string objRoot(kObjectPathPrefix, std::strlen(kObjectPathPrefix) - 1);
    int r = sd_bus_add_object(bus, &factorySlot_, kFactoryPath, &ServerBridge::OnMessage, this);
    // Each step runs only if the one before it worked, so `r` still holds the first error at the
    // end.
    if (r >= 0)
        r = sd_bus_add_object(bus, &rootSlot_, objRoot.c_str(), &ServerBridge::OnMessage, this);
    if (r >= 0)
        r = sd_bus_add_fallback(bus, &objectSlot_, objRoot.c_str(), &ServerBridge::OnMessage, this);
    if (r >= 0)
        r = sd_bus_add_fallback(bus, &streamSlot_, kStreamPathRoot, &ServerBridge::OnMessage, this);
    if (r >= 0) {
        // The bus announces every change of a name's owner; this is how the bridge learns that a
        // client has left.
        r = sd_bus_match_signal(bus, &matchSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged",
                                &ServerBridge::OnNameOwnerChanged, this);
    }
    if (r < 0) {
        error = std::string("cannot export the server objects: ") + std::strerror(-r);
        return false;
    }
    // Taken last, because clients may call as soon as the name appears and must find the handlers
    // in place. With flags 0 the request fails if another process owns the name.
    r = sd_bus_request_name(bus, kBusName, 0);
    if (r < 0) {
        error = std::string("cannot own ") + kBusName + ": " + std::strerror(-r);
        return false;
    }
    return true;
}

// Gives up the well-known name only; objects that already exist stay exported.
void ServerBridge::ReleaseName() {
    std::promise<void> done;
    bus_.Post([&] {
        sd_bus_release_name(bus_.Bus(), kBusName);
        done.set_value();
    });
    // The wait is required: the job uses `done` by reference, and it is a local of this function.
    done.get_future().wait();
}

void ServerBridge::Shutdown() {
    {
        // Keeps a second call, such as the one from the destructor, from releasing everything
        // again.
        std::lock_guard<std::mutex> lock(sinkSender_->mutex);
        if (!sinkSender_->bus) return;  // done already
    }
    std::promise<void> done;
    // Filled on the bus thread but emptied on the calling thread, because ending an object may
    // wait for its worker and would stall the bus.
    std::vector<ComPtr<CFonexor>> objects;
    std::vector<std::pair<ComPtr<CFonexor>, SinkLease>> sinks;
    bus_.Post([&] {
        // An object whose construction finishes after this point is turned away by CreateInstance
        // and not added to the map.
        shuttingDown_ = true;
        *alive_ = nullptr;
        // Slots go on the bus thread: dispatching may be holding them.
        for (sd_bus_slot** slot :
             {&factorySlot_, &rootSlot_, &objectSlot_, &streamSlot_, &matchSlot_}) {
            *slot = sd_bus_slot_unref(*slot);
        }
        // Has to come before the objects are moved out below, since each lease needs a reference
        // to the object it was registered on.
        for (auto& [path, client] : clients_) {
            for (const SinkLease& s : client.sinks) {
                auto it = objects_.find(s.path);
                if (it != objects_.end()) sinks.emplace_back(it->second.object, s);
            }
            // Returns the module locks that clients took with LockServer and did not give back.
            for (int32_t i = 0; i < client.serverLocks; ++i) ExeModule::Instance().Unlock();
        }
        for (auto& [path, entry] : objects_) objects.push_back(std::move(entry.object));
        objects_.clear();
        // Stream releases are queued now because the pool stops right after this job.
        for (auto& [path, entry] : streams_) ReleaseStreamInPool(std::move(entry.stream));
        streams_.clear();
        clients_.clear();
        objectCount_ = 0;
        done.set_value();
    });
    done.get_future().wait();
    pool_.Shutdown();
    // Registrations are removed while `sinks` still holds its references, and only then are the
    // objects let go.
    for (auto& [object, lease] : sinks) RemoveSinkRegistration(*object, lease);
    sinks.clear();
    objects.clear();
    std::lock_guard<std::mutex> lock(sinkSender_->mutex);
    // From now on Send returns at its null check. A proxy that some object still holds can be
    // called without effect.
    sinkSender_->bus = nullptr;
}

size_t ServerBridge::ObjectCount() {
    // Reads a counter kept beside the map, as objects_ itself belongs to the bus thread and the
    // question may come from another one.
    return objectCount_.load();
}

// The one entry point for all exported paths. A return value of 0 leaves the message to sd-bus; a
// positive one says it has been dealt with, even if the reply follows later.
int ServerBridge::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ServerBridge*>(userdata);
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    std::string path = sd_bus_message_get_path(m);
    // The exact factory path is tested first, then the stream subtree; whatever remains is looked
    // up as a server object.
    if (path == kFactoryPath) return self->HandleFactory(m);
    if (path.starts_with(kStreamPathRoot)) return self->HandleStream(m, path);
    return self->HandleObject(m, path);
}

// Describes the factory, the folder of objects or a single object. The folder lists the objects
// that exist right now; stream paths are described by HandleStream.
int ServerBridge::Introspect(sd_bus_message* m, const std::string& path) {
    std::string xml;
    // The prefix ends with the separator, and a D-Bus path may not, so the last character is
    // dropped.
    std::string objRoot = std::string(kObjectPathPrefix, std::strlen(kObjectPathPrefix) - 1);
    if (path == kFactoryPath) {
        std::string factory = fmt::format(
            " <interface name=\"{}\">\n"
            "  <method name=\"CreateInstance\">\n"
            "   <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n"
            "   <arg name=\"object\" type=\"o\" direction=\"out\"/>\n  </method>\n"
            "  <method name=\"Release\">\n"
            "   <arg name=\"object\" type=\"o\" direction=\"in\"/>\n"
            "   <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n  </method>\n"
            "  <method name=\"LockServer\">\n"
            "   <arg name=\"lock\" type=\"b\" direction=\"in\"/>\n"
            "   <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n  </method>\n </interface>\n",
            kFactoryInterface);
        xml = IntrospectionXml({}, {"obj"}, factory);
    } else if (path == objRoot) {
        std::vector<std::string> children;
        // Children are named relative to the folder: the length of the root plus one for the slash
        // is cut off, so that only the number remains.
        for (const auto& [p, entry] : objects_) children.push_back(p.substr(objRoot.size() + 1));
        xml = IntrospectionXml({}, children);
    } else if (objects_.count(path)) {
        xml = IntrospectionXml(ServerObjectInterfaces(), {});
    } else {
        return ReplyError(m, "org.freedesktop.DBus.Error.UnknownObject", "No such object " + path);
    }
    return sd_bus_reply_method_return(m, "s", xml.c_str());
}

int ServerBridge::HandleFactory(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Introspectable", "Introspect"))
        return Introspect(m, kFactoryPath);
    // Other interfaces are left to sd-bus, which answers the standard ones itself.
    if (!sd_bus_message_is_method_call(m, kFactoryInterface, nullptr)) return 0;
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    const char* member = sd_bus_message_get_member(m);
    if (std::strcmp(member, "CreateInstance") == 0) {
        // The reply is sent later from a posted job, so the message only counts as handled here.
        CreateInstance(m);
        return 1;
    }
    if (std::strcmp(member, "Release") == 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0)
            return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS, "Release takes an object path");
        auto it = objects_.find(path);
        // An unknown path and an object of another client get the same answer.
        if (it == objects_.end() || it->second.owner != sender)
            return ReplyHResult(m, E_INVALIDARG, std::nullopt);
        // The reference is moved out before the entry is erased; otherwise erasing could destroy
        // the object here on the bus thread.
        ComPtr<CFonexor> object = std::move(it->second.object);
        objects_.erase(it);
        objectCount_ = objects_.size();
        // Takes the path off the client's leases as well, so that ClientGone has nothing left to
        // do for it.
        clients_[sender].objects.erase(path);
        ReleaseInPool(std::move(object));
        return sd_bus_reply_method_return(m, "i", S_OK);
    }
    if (std::strcmp(member, "LockServer") == 0) {
        // sd-bus stores a D-Bus boolean in an int, so a bool variable would be too small.
        int lock = 0;
        if (sd_bus_message_read(m, "b", &lock) < 0)
            return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS, "LockServer takes a boolean");
        ClientLeases& leases = clients_[sender];
        if (lock) {
            WatchClient(sender);
            ExeModule::Instance().Lock();
            ++leases.serverLocks;
        } else {
            // Only what this client locked can be unlocked by it.
            if (leases.serverLocks == 0) return ReplyHResult(m, E_UNEXPECTED, std::nullopt);
            --leases.serverLocks;
            ExeModule::Instance().Unlock();
        }
        return sd_bus_reply_method_return(m, "i", S_OK);
    }
    return ReplyError(m, SD_BUS_ERROR_UNKNOWN_METHOD, std::string("No method ") + member);
}

void ServerBridge::CreateInstance(sd_bus_message* m) {
    // The handler returns long before the reply is built, so the call message has to be kept for
    // the jobs below.
    MessageRef call(m);
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    // Construction makes the inner objects; it may take a while, so not on the bus thread.
    pool_.Submit([this, call = std::move(call), sender]() mutable {
        // Without a factory the object is null, which is reported as E_OUTOFMEMORY, like a failed
        // construction.
        ComPtr<CFonexor> object = factory_ ? factory_() : nullptr;
        bus_.Post([this, call = std::move(call), sender, object = std::move(object)]() mutable {
            if (!object || shuttingDown_) {
                ReplyHResult(call.get(), object ? E_UNEXPECTED : E_OUTOFMEMORY, std::nullopt);
                // During shutdown the finished object is not wanted any more; it is released
                // without ever getting a path.
                if (object) ReleaseInPool(std::move(object));
                return;
            }
            // Numbers count upwards and are not handed out again, so an old path does not lead to
            // a newer object.
            std::string path = kObjectPathPrefix + std::to_string(nextObject_++);
            objects_[path] = ObjectEntry{std::move(object), sender};
            objectCount_ = objects_.size();
            // Must come before the next line: WatchClient returns at once if the client already
            // has an entry, and the next line would create one.
            WatchClient(sender);
            clients_[sender].objects.insert(path);
            // Sent after the object is registered, so the client can use the path as soon as it
            // has it.
            sd_bus_reply_method_return(call.get(), "io", S_OK, path.c_str());
        });
    });
}

// Checks a call step by step on the bus thread: path, interface, method, signature, arguments,
// target and leases. It then runs the call in the pool. Each failed check is answered at once,
// before the object's method has run.
int ServerBridge::HandleObject(sd_bus_message* m, const std::string& path) {
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Introspectable", "Introspect"))
        return Introspect(m, path);
    auto it = objects_.find(path);
    if (it == objects_.end())
        return ReplyError(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "No such object " + path);
    const char* ifaceName = sd_bus_message_get_interface(m);
    const char* member = sd_bus_message_get_member(m);
    // D-Bus allows a call without an interface name; such a call is refused, since the member
    // alone does not say which interface is meant.
    const InterfaceInfo* info = ifaceName ? FindInterface(TypeLibraryName(ifaceName)) : nullptr;
    if (!info || !IsExported(info)) {
        return ReplyError(m, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                          std::string("No interface ") + (ifaceName ? ifaceName : "(none)"));
    }
    // A reference of its own keeps the object alive if the client releases it, or leaves, while
    // the call is running.
    ComPtr<CFonexor> object = it->second.object;
    // Dereferenced without a test, so every interface id in the type library tables must parse.
    const Guid iid = *Guid::Parse(info->iid);
    if (info->role == InterfaceRole::Relayed) {
        // The outside components' own methods: any member is relayed, and without the
        // component every one of them answers "no connection".
        ComPtr<IUnknown> inner;
        object->GetInner(iid, inner.put());
        return ReplyHResult(m, inner ? E_NOTIMPL : ATC_E_NOCONNECTION, std::nullopt);
    }
    const MethodInfo* method = info->findMethod(member);
    // A method needs both a type library entry and a frame factory; if either is missing it counts
    // as unknown.
    FrameFactory makeFrame = method ? FindFrameFactory(info->name, member) : nullptr;
    if (!makeFrame)
        return ReplyError(m, SD_BUS_ERROR_UNKNOWN_METHOD, std::string("No method ") + member);
    std::string signature = InputSignature(*method);
    // Compared as a whole before decoding, so Decode meets only the types that the method
    // declares.
    if (!sd_bus_message_has_signature(m, signature.c_str())) {
        return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS,
                          fmt::format("{} takes ({})", member, signature));
    }
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    std::shared_ptr<CallFrame> frame = makeFrame(*method);
    Marshaller marshaller(this, sender, sinkSender_);
    if (int r = frame->Decode(m, marshaller); r < 0) {
        return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS,
                          fmt::format("{}: {}", member, std::strerror(-r)));
    }

    // The interface pointer the call goes to: the server object's own forwarders for its
    // thirteen interfaces, the inner object for IATC and IKLVMMSPhoneServer.
    ComPtr<IUnknown> target;
    if (iid == IATC::IID() || iid == IKLVMMSPhoneServer::IID()) {
        object->GetInner(iid, target.put());
    } else {
        void* p = nullptr;
        // QueryInterface returns a pointer that already carries a reference, so Attach takes it
        // over and adds none.
        if (SUCCEEDED(object->QueryInterface(iid, &p)))
            target = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(p));
    }
    if (!target) return ReplyHResult(m, ATC_E_NOCONNECTION, std::nullopt);

    HRESULT refusal = S_OK;
    // Kept as the last check because Admit changes the leases: it drops a token or uses up a
    // suspension. A call refused later would leave those records wrong.
    if (!Admit(sender, path, info->name.data(), *frame, &refusal))
        return ReplyHResult(m, refusal, std::nullopt);

    MessageRef call(m);
    std::string tlName(info->name);
    // `object` is copied along so that the target behind it lives until the call has ended.
    pool_.Submit([this, call = std::move(call), frame = std::move(frame), object, target, path,
                  tlName]() mutable {
        frame->Run(target.get());
        // Dropped on the pool thread, before the reply is prepared.
        target.reset();
        // Leases and exported streams are recorded while the reply is made, and both live in maps
        // of the bus thread.
        bus_.Post([this, call = std::move(call), frame = std::move(frame), path, tlName,
                   object = std::move(object)]() mutable {
            Finish(std::move(call), std::move(frame), path, tlName);
            // This may be the last reference if the object was released during the call, and then
            // its destruction belongs in the pool.
            if (object) ReleaseInPool(std::move(object));
        });
    });
    return 1;
}

// Decides from the leases whether this client may make the call and books what the call will use
// up. Methods not named here pass without a check.
bool ServerBridge::Admit(const std::string& sender, const std::string& path,
                         const std::string& iface, CallFrame& frame, HRESULT* refusal) {
    const std::string_view method = frame.Method().name;
    ClientLeases& leases = clients_[sender];
    if ((iface == "IATC" && method == "RemovePhoneChangeNotification") ||
        (iface == "IKLVVolume" && method == "RemoveChangeNotification")) {
        // A token is removable only by the client that registered it, on the object it used.
        std::string kind = iface;
        // A missing token counts as 0.
        int32_t token = frame.IntArg(0).value_or(0);
        for (auto it = leases.sinks.begin(); it != leases.sinks.end(); ++it) {
            // Tokens alone are not enough: two objects or the two interfaces may give out the same
            // number, so path, interface and token must all match.
            if (it->path == path && it->iface == kind && it->token == token) {
                leases.sinks.erase(it);
                return true;
            }
        }
        *refusal = E_INVALIDARG;
        return false;
    }
    if (iface == "IKLVGeneral" && method == "ResumeConnection") {
        // Resuming more than this client suspended would give back module locks it never took.
        auto it = leases.suspensions.find(path);
        if (it == leases.suspensions.end() || it->second == 0) {
            *refusal = E_UNEXPECTED;
            return false;
        }
        // Used up before the call runs, so that two quick calls cannot share one suspension: with
        // a count of 1 the first makes it 0 and the second gets E_UNEXPECTED. Record adds it back
        // if the call fails.
        --it->second;
    }
    return true;
}

// The counterpart of Admit after the call has run: it stores what the client now holds, so that it
// can be undone later.
void ServerBridge::Record(const std::string& sender, const std::string& path,
                          const std::string& iface, CallFrame& frame) {
    const std::string_view method = frame.Method().name;
    if (FAILED(frame.Result())) {
        if (iface == "IKLVGeneral" && method == "ResumeConnection")
            ++clients_[sender].suspensions[path];
        return;
    }
    if (iface == "IATC" && method == "AddPhoneChangeNotification") {
        // The token is an output at index 1 here and at index 2 for IKLVVolume. Without a token no
        // lease is stored, since nothing could be removed with it later.
        if (auto token = frame.IntArg(1)) clients_[sender].sinks.push_back({path, iface, *token});
    } else if (iface == "IKLVVolume" && method == "AddChangeNotification") {
        if (auto token = frame.IntArg(2)) clients_[sender].sinks.push_back({path, iface, *token});
    } else if (iface == "IKLVGeneral" && method == "SuspendConnection") {
        // Counted for each object, because a later resume must go to the same one.
        ++clients_[sender].suspensions[path];
    }
}

void ServerBridge::Finish(MessageRef call, std::shared_ptr<CallFrame> frame, std::string objectPath,
                          std::string iface) {
    std::string sender =
        sd_bus_message_get_sender(call.get()) ? sd_bus_message_get_sender(call.get()) : "";
    // Recorded before the reply is sent, so a client that removes its sink right after the answer
    // finds its lease.
    Record(sender, objectPath, iface, *frame);
    // Only failures become error replies. A success code such as S_FALSE is sent as a normal
    // return with the code in front.
    if (FAILED(frame->Result())) {
        ReplyHResult(call.get(), frame->Result(), frame->ErrorRecord());
        return;
    }
    SendReturn(call.get(), *frame, sender);
}

void ServerBridge::SendReturn(sd_bus_message* call, CallFrame& frame, const std::string& sender) {
    MessageRef reply;
    int r = sd_bus_message_new_method_return(call, reply.put());
    int32_t hr = frame.Result();
    // The HRESULT always comes first in the reply, followed by the outputs that Encode writes.
    if (r >= 0) r = sd_bus_message_append_basic(reply.get(), 'i', &hr);
    Marshaller marshaller(this, sender, sinkSender_);
    // May export a stream on the way, which adds to streams_; this is one reason to run on the bus
    // thread.
    if (r >= 0) r = frame.Encode(reply.get(), marshaller);
    if (r < 0) {
        // An output the bus cannot carry (text with NUL characters, a type without a wire
        // form): the caller learns that the answer was lost.
        ReplyError(call, SD_BUS_ERROR_FAILED,
                   fmt::format("the reply of {} cannot be sent: {}", frame.Method().name,
                               std::strerror(-r)));
        return;
    }
    sd_bus_send(nullptr, reply.get(), nullptr);
}

void ServerBridge::RemoveSinkRegistration(CFonexor& object, const SinkLease& lease) {
    // Record stores leases for two interfaces only, IATC and IKLVVolume, so the other branch is
    // the volume sink.
    if (lease.iface == "IATC") {
        ComPtr<IUnknown> inner;
        // If the inner object is gone there is nothing to take back, and the lease is simply
        // dropped.
        if (SUCCEEDED(object.GetInner(IATC::IID(), inner.put())) && inner)
            static_cast<IATC*>(inner.get())->RemovePhoneChangeNotification(lease.token);
    } else {
        object.RemoveChangeNotification(lease.token);
    }
}

std::string ServerBridge::ExportStream(IStream* stream, const std::string& owner) {
    // Streams are numbered from a counter of their own, under a root separate from the objects.
    std::string path = std::string(kStreamPathRoot) + "/" + std::to_string(nextStream_++);
    // The map holds its own reference, which lasts until the owner calls Release, leaves the bus,
    // or the bridge shuts down.
    streams_[path] = StreamEntry{ComPtr<IStream>(stream), owner};
    WatchClient(owner);
    clients_[owner].streams.insert(path);
    return path;
}

void ServerBridge::ReleaseStreamInPool(ComPtr<IStream> stream) {
    // The last reference ends a background read, which may wait for the worker.
    IStream* raw = stream.Detach();
    // Captures the bare pointer so that the one Release happens inside the job, and not wherever a
    // ComPtr in the closure would be destroyed.
    if (raw) pool_.Submit([raw] { raw->Release(); });
}

// com.tevrano.Fonexor.IStream on an exported stream: Read, Seek, Stat and Clone run on the call
// pool (a read waits for the worker that fills the stream); Release drops the caller's lease.
int ServerBridge::HandleStream(sd_bus_message* m, const std::string& path) {
    // The types given here have to match the strings used below to read the arguments and build
    // the replies; nothing else ties them together.
    static const std::string kStreamXml =
        " <interface name=\"com.tevrano.Fonexor.IStream\">\n"
        "  <method name=\"Read\"><arg name=\"cb\" type=\"u\" direction=\"in\"/>"
        "<arg name=\"hr\" type=\"i\" direction=\"out\"/><arg name=\"data\" type=\"ay\" "
        "direction=\"out\"/></method>\n"
        "  <method name=\"Seek\"><arg name=\"move\" type=\"x\" direction=\"in\"/>"
        "<arg name=\"origin\" type=\"u\" direction=\"in\"/><arg name=\"hr\" type=\"i\" "
        "direction=\"out\"/><arg name=\"position\" type=\"t\" direction=\"out\"/></method>\n"
        "  <method name=\"Stat\"><arg name=\"flag\" type=\"u\" direction=\"in\"/>"
        "<arg name=\"hr\" type=\"i\" direction=\"out\"/><arg name=\"stat\" "
        "type=\"(sutttuuuu)\" direction=\"out\"/></method>\n"
        "  <method name=\"Clone\"><arg name=\"hr\" type=\"i\" direction=\"out\"/>"
        "<arg name=\"stream\" type=\"o\" direction=\"out\"/></method>\n"
        "  <method name=\"Release\"><arg name=\"hr\" type=\"i\" direction=\"out\"/></method>\n"
        " </interface>\n";
    auto it = streams_.find(path);
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Introspectable", "Introspect")) {
        if (it == streams_.end())
            return ReplyError(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "No such object " + path);
        std::string xml = IntrospectionXml({}, {}, kStreamXml);
        return sd_bus_reply_method_return(m, "s", xml.c_str());
    }
    if (it == streams_.end())
        return ReplyError(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "No such object " + path);
    if (!sd_bus_message_is_method_call(m, "com.tevrano.Fonexor.IStream", nullptr))
        return ReplyError(m, SD_BUS_ERROR_UNKNOWN_INTERFACE, "No such interface");
    std::string member = sd_bus_message_get_member(m);
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    if (member == "Release") {
        // Only the client the stream was handed to may end it.
        if (it->second.owner != sender) return ReplyHResult(m, E_INVALIDARG, std::nullopt);
        ReleaseStreamInPool(std::move(it->second.stream));
        streams_.erase(it);
        clients_[sender].streams.erase(path);
        return sd_bus_reply_method_return(m, "i", S_OK);
    }
    // Taken before the pool job is queued, so a Release that arrives during a long read does not
    // destroy the stream under it.
    ComPtr<IStream> stream = it->second.stream;
    MessageRef call(m);
    if (member == "Read") {
        uint32_t cb = 0;
        if (sd_bus_message_read(m, "u", &cb) < 0)
            return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS, "Read takes (u)");
        // The limit is 1048576 bytes: a request for 5000000 returns at most that much, so a client
        // has to go on reading until it has everything.
        cb = std::min<uint32_t>(cb, 1u << 20);  // one reply stays well below the bus's limits
        pool_.Submit([this, call = std::move(call), stream, cb]() mutable {
            auto data = std::make_shared<std::vector<uint8_t>>(cb);
            uint32_t got = 0;
            HRESULT hr = stream->Read(data->data(), cb, &got);
            // A read may return less than was asked for, so the buffer is cut to the bytes
            // received before it is sent.
            data->resize(got);
            bus_.Post([call = std::move(call), hr, data] {
                if (FAILED(hr)) {
                    ReplyHResult(call.get(), hr, std::nullopt);
                    return;
                }
                MessageRef reply;
                if (sd_bus_message_new_method_return(call.get(), reply.put()) < 0) return;
                sd_bus_message_append_basic(reply.get(), 'i', &hr);
                sd_bus_message_append_array(reply.get(), 'y', data->data(), data->size());
                sd_bus_send(nullptr, reply.get(), nullptr);
            });
        });
        return 1;
    }
    if (member == "Seek") {
        int64_t move = 0;
        uint32_t origin = 0;
        if (sd_bus_message_read(m, "xu", &move, &origin) < 0)
            return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS, "Seek takes (xu)");
        // Runs in the pool like a read; the reply carries the new position that the stream
        // reports.
        pool_.Submit([this, call = std::move(call), stream, move, origin]() mutable {
            uint64_t position = 0;
            HRESULT hr = stream->Seek(move, origin, &position);
            bus_.Post([call = std::move(call), hr, position] {
                if (FAILED(hr))
                    ReplyHResult(call.get(), hr, std::nullopt);
                else
                    sd_bus_reply_method_return(call.get(), "it", hr, position);
            });
        });
        return 1;
    }
    if (member == "Stat") {
        uint32_t flag = 0;
        if (sd_bus_message_read(m, "u", &flag) < 0)
            return ReplyError(m, SD_BUS_ERROR_INVALID_ARGS, "Stat takes (u)");
        pool_.Submit([this, call = std::move(call), stream, flag]() mutable {
            // Shared, so that the pool job fills it and the posted job can still read it
            // afterwards.
            auto st = std::make_shared<STATSTG>();
            HRESULT hr = stream->Stat(st.get(), flag);
            bus_.Post([call = std::move(call), hr, st] {
                if (FAILED(hr)) {
                    ReplyHResult(call.get(), hr, std::nullopt);
                    return;
                }
                // Kept as a local because the reply call takes a bare pointer to its characters.
                std::string name = st->name.ToUtf8();
                // sd-bus reads these arguments by the type string alone, so each field must have
                // the width its letter says: u for 32 bits, t for 64.
                sd_bus_reply_method_return(call.get(), "i(sutttuuuu)", hr, name.c_str(), st->type,
                                           st->cbSize, st->mtime, st->ctime, st->atime, st->grfMode,
                                           st->grfLocksSupported, st->grfStateBits);
            });
        });
        return 1;
    }
    if (member == "Clone") {
        pool_.Submit([this, call = std::move(call), stream, sender]() mutable {
            auto clone = std::make_shared<ComPtr<IStream>>();
            HRESULT hr = stream->Clone(clone->put());
            bus_.Post([this, call = std::move(call), hr, clone, sender] {
                if (FAILED(hr) || !*clone) {
                    // Success without a stream would leave no path to return, so it is reported as
                    // E_UNEXPECTED.
                    ReplyHResult(call.get(), FAILED(hr) ? hr : E_UNEXPECTED, std::nullopt);
                    return;
                }
                // The clone belongs to the client that asked for it, with a path and a lease of
                // its own.
                std::string path = ExportStream(clone->get(), sender);
                sd_bus_reply_method_return(call.get(), "io", hr, path.c_str());
            });
        });
        return 1;
    }
    // Write, SetSize, Commit, Revert, LockRegion, UnlockRegion: a stream handed out is read-only.
    return ReplyHResult(m, E_NOTIMPL, std::nullopt);
}

void ServerBridge::ReleaseInPool(ComPtr<CFonexor> object) {
    // Destruction ends listings and registrations, which can wait on the worker.
    auto* raw = object.Detach();
    if (!raw) return;
    pool_.Submit([raw] { raw->Release(); });
}

// Starts keeping book for a client that is about to get its first lease. The query is
// asynchronous, and only an error reply to it has any effect.
void ServerBridge::WatchClient(const std::string& name) {
    // An existing entry means the client is known, so it is asked about only once.
    if (clients_.count(name)) return;
    clients_[name];
    // The client may have left before its first lease was recorded; ask whether it is still
    // there so that its leases cannot outlive it unnoticed.
    auto* watch = new PendingWatch{alive_, name};
    int r =
        sd_bus_call_method_async(bus_.Bus(), nullptr, "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                 &ServerBridge::OnNameOwnerReply, watch, "s", name.c_str());
    // If the query could not be sent, no callback will come to free the record.
    if (r < 0) delete watch;
}

int ServerBridge::OnNameOwnerReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Takes over the record from WatchClient and frees it on every way out.
    std::unique_ptr<PendingWatch> watch(static_cast<PendingWatch*>(userdata));
    ServerBridge* self = *watch->bridge;
    // An error reply means that the name has no owner. `self` is null once the bridge has shut
    // down, and the answer is then ignored.
    if (self && sd_bus_message_is_method_error(m, nullptr)) self->ClientGone(watch->name);
    return 0;
}

int ServerBridge::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ServerBridge*>(userdata);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // Unique names start with a colon, and leases are kept under them. A change of ":1.42" to an
    // empty new owner means that this client has left; changes of well-known names are ignored.
    if (name[0] == ':' && newOwner[0] == 0) self->ClientGone(name);
    return 0;
}

// Gives back everything a client held. The records are taken out of the maps here on the bus
// thread, while the calls into the objects, which may block, run in one pool job.
void ServerBridge::ClientGone(const std::string& name) {
    auto it = clients_.find(name);
    // A departure can be noticed twice, by the signal and by the name query. The second time there
    // is no entry left.
    if (it == clients_.end()) return;
    ClientLeases leases = std::move(it->second);
    clients_.erase(it);
    FX_TRACE(MainTrace(), "client %s left: %zu objects, %zu sinks", name.c_str(),
             leases.objects.size(), leases.sinks.size());
    // Collected before the client's own objects leave the map below, as a lease finds its object
    // by path. Sinks and suspensions may also concern objects that stay.
    std::vector<std::pair<ComPtr<CFonexor>, SinkLease>> sinks;
    for (const SinkLease& s : leases.sinks) {
        auto o = objects_.find(s.path);
        if (o != objects_.end()) sinks.emplace_back(o->second.object, s);
    }
    std::vector<std::pair<ComPtr<CFonexor>, int32_t>> suspensions;
    for (const auto& [path, count] : leases.suspensions) {
        auto o = objects_.find(path);
        if (o != objects_.end() && count > 0) suspensions.emplace_back(o->second.object, count);
    }
    std::vector<ComPtr<CFonexor>> objects;
    for (const std::string& path : leases.objects) {
        auto o = objects_.find(path);
        // Already released, for example by the factory's Release.
        if (o == objects_.end()) continue;
        objects.push_back(std::move(o->second.object));
        objects_.erase(o);
    }
    objectCount_ = objects_.size();
    for (const std::string& path : leases.streams) {
        auto st = streams_.find(path);
        if (st == streams_.end()) continue;
        ReleaseStreamInPool(std::move(st->second.stream));
        streams_.erase(st);
    }
    int32_t locks = leases.serverLocks;
    pool_.Submit([sinks = std::move(sinks), suspensions = std::move(suspensions),
                  objects = std::move(objects), locks]() mutable {
        // Goes first, so that the objects stop notifying a client that no longer exists.
        for (auto& [object, lease] : sinks) RemoveSinkRegistration(*object, lease);
        for (auto& [object, count] : suspensions) {
            // One resume for each suspension still open: a client that suspended three times and
            // resumed once leaves two.
            for (int32_t i = 0; i < count; ++i) object->ResumeConnection();
        }
        // Returns the locks taken with LockServer, as many as were counted for this client.
        for (int32_t i = 0; i < locks; ++i) ExeModule::Instance().Unlock();
        sinks.clear();
        suspensions.clear();
        // Cleared after the calls above have used the objects, and inside the job, so that any
        // final release happens on the pool thread.
        objects.clear();
    });
}

}  // namespace fonexor::dbus
