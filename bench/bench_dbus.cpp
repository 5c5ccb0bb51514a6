// A trivial automation call's round trip through the bus (client library -> bus daemon -> bus
// thread -> call pool -> bus thread -> daemon -> client) against the daemon-routed
// org.freedesktop.DBus.Peer.Ping of the same server connection, which sd-bus answers on the
// bus thread without any of our code. Both run in the same process and on the same private bus.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/CFonexor.h"
#include "core/ClassRegistry.h"
#include "core/ConfigKeys.h"
#include "dbus/BusConnection.h"
#include "dbus/FonexorClient.h"
#include "dbus/ServerBridge.h"
#include "objects/CKLVGeneral.h"
#include "platform/SettingsStore.h"
#include "support/PrivateBus.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

// Tracing off, as a production setup would run; its file writes are not what is measured.
struct QuietSettings {
    test::ScopedConfigDir dir;
    QuietSettings() {
        SettingsStore settings = SettingsStore::FromEnvironment();
        settings.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceInfoFlag,
                       SettingValue::Dword(0));
    }
};

struct Setup {
    QuietSettings quiet;
    test::PrivateBus bus;
    std::unique_ptr<dbus::BusConnection> connection;
    std::unique_ptr<dbus::ServerBridge> bridge;
    std::unique_ptr<dbus::FonexorClient> client;
    std::string path;

    Setup() {
        bus.start();
        ClassRegistry::Register(CLSID_CKLVGeneral(),
                                [] { return CKLVGeneral::Create().Detach()->AsUnknown(); });
        std::string error;
        connection = dbus::BusConnection::Open(dbus::BusKind::Session, error);
        if (!connection) throw std::runtime_error(error);
        bridge =
            std::make_unique<dbus::ServerBridge>(*connection, [] { return CFonexor::Create(); });
        if (!bridge->Start(error)) throw std::runtime_error(error);
        connection->Start();
        client = dbus::FonexorClient::Connect(dbus::BusKind::Session, error);
        if (!client || client->CreateInstance(&path) != S_OK) throw std::runtime_error("no object");
    }
    ~Setup() {
        client.reset();
        bridge->Shutdown();
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_PeerPing(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) {
        if (s.client->PingServer() != S_OK) state.SkipWithError("ping failed");
    }
}
BENCHMARK(BM_PeerPing)->UseRealTime();

// IKLVGeneral.SetConnectionBeep: a real method that only sets a flag.
void BM_TrivialCall(benchmark::State& state) {
    Setup& s = Shared();
    const dbus::Json args = dbus::Json::array({0});
    for (auto _ : state) {
        if (s.client->Call(s.path, "IKLVGeneral", "SetConnectionBeep", args, nullptr) != S_OK)
            state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_TrivialCall)->UseRealTime();

// A method of a relayed interface without its component: answered on the bus thread at once, so
// the difference to BM_TrivialCall is the hand-over to the call pool and back.
void BM_AnsweredOnBusThread(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) {
        dbus::MessageRef m;
        sd_bus_message_new_method_call(s.client->Bus(), m.put(), "com.tevrano.Fonexor",
                                       s.path.c_str(), "com.tevrano.Fonexor.IDcoMSG", "Any");
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_call(s.client->Bus(), m.get(), 0, &e, nullptr);
        sd_bus_error_free(&e);
    }
}
BENCHMARK(BM_AnsweredOnBusThread)->UseRealTime();

}  // namespace
}  // namespace fonexor

BENCHMARK_MAIN();
