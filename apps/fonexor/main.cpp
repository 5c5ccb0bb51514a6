// fonexor: the phone server. Started by bus activation (or by hand), it serves until 15 s after
// its last client lease; "-RegServer" / "-UnregServer" write or remove the activation file.

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "automation/Interfaces.h"
#include "connection/CPhysicalConnection.h"
#include "connection/DirectoryChangeRegistry.h"
#include "connection/PhoneChangeRegistry.h"
#include "core/CFonexor.h"
#include "core/ClassRegistry.h"
#include "core/ExeModule.h"
#include "core/ServerRegistration.h"
#include "core/Trace.h"
#include "dbus/BusConnection.h"
#include "dbus/ServerBridge.h"
#include "objects/CATC.h"
#include "objects/CKLVGeneral.h"
#include "objects/MessageLanguage.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

std::string ExecutablePath() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the NUL set below. A failed or
    // empty read gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

// Runs instead of Serve, never beside it. main hands on the -1 of a failure, which a shell sees as
// exit status 255.
int Registration(RegistrationSwitch sw) {
    std::string error;
    if (sw == RegistrationSwitch::Unregister) {
        if (!UnregisterServer(error)) {
            std::fprintf(stderr, "fonexor: %s\n", error.c_str());
            return -1;
        }
        FX_TRACE(MainTrace(), "RovurUzudez unregistered");
        return 0;
    }
    if (!RegisterServer(ExecutablePath(), error)) {
        std::fprintf(stderr, "fonexor: %s\n", error.c_str());
        return -1;
    }
    FX_TRACE(MainTrace(), "RovurUzudez registered");
    return 0;
}

// The classes of this server the server object makes its inner objects from.
void RegisterClasses() {
    // Serve calls this before it opens the bus, so both factories are in place before a client can
    // ask for an object.
    ClassRegistry::Register(CLSID_CATC(), [] { return CATC::Create().Detach()->AsUnknown(); });
    ClassRegistry::Register(CLSID_CKLVGeneral(),
                            [] { return CKLVGeneral::Create().Detach()->AsUnknown(); });
}

// Termination signals end the monitor loop like the idle time-out does.
std::thread StartSignalWatcher(sigset_t signals) {
    // sigwait takes the signals on an ordinary thread, so Stop() is not bound by the narrow limits
    // of a signal handler. The set is captured by value because the parameter is gone once this
    // function returns. After a Stop the loop waits on, so a second SIGTERM merely calls Stop
    // again.
    return std::thread([signals] {
        int sig = 0;
        while (sigwait(&signals, &sig) == 0) {
            if (sig == SIGUSR2) return;  // our own wake-up at the end
            ExeModule::Instance().Stop();
        }
    });
}

int Serve(bool systemBus) {
    SettingsStore settings = SettingsStore::FromEnvironment();
    InitGlobalMessageLanguage(settings);
    RegisterClasses();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR2);
    // New threads inherit the signal mask, so the block has to come before the watcher and the bus
    // are started. A thread with SIGTERM unblocked could take the default action, which ends the
    // process without the clean-up below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread signalWatcher = StartSignalWatcher(signals);

    std::string error;
    auto bus = dbus::BusConnection::Open(systemBus ? dbus::BusKind::System : dbus::BusKind::Session,
                                         error);
    int exitCode = 0;
    if (bus) {
        dbus::ServerBridge bridge(*bus, [] { return CFonexor::Create(); });
        if (bridge.Start(error)) {
            // Set before Start, so a connection lost early finds its handler in place.
            bus->SetOnDisconnect([] { ExeModule::Instance().Stop(); });
            bus->Start();
            FX_ENTRY(MainTrace(), "DoWork");
            // Holds this thread until a signal, a lost bus or the idle time-out ends the loop; the
            // clean-up below depends on it returning.
            ExeModule::Instance().MonitorShutdown([] { return DeliverDueChangeNotifications(); });
            FX_EXIT(MainTrace(), "DoWork");
            // The name goes first, so a client arriving now activates a new server.
            bridge.ReleaseName();
            bridge.Shutdown();
        } else {
            exitCode = 1;
        }
        // Also reached when the bridge failed to start. The bridge refers to the bus and, being
        // the inner local, is destroyed before it.
        bus->Stop();
    } else {
        exitCode = 1;
    }
    if (exitCode != 0) std::fprintf(stderr, "fonexor: %s\n", error.c_str());
    // From here on the steps run on failed starts too, so sinks and pooled connections are let go
    // on either path.
    PhoneChangeRegistry::Instance().ReleaseAllPhoneSinks();
    CPhysicalConnection::ClearConnectionPool();
    // The watcher sits in sigwait and would never return by itself. It must be joined, since
    // destroying a joinable std::thread ends the process through std::terminate.
    pthread_kill(signalWatcher.native_handle(), SIGUSR2);
    signalWatcher.join();
    return exitCode;
}

}  // namespace
}  // namespace fonexor

int main(int argc, char** argv) {
    using namespace fonexor;
    InitProcessTraces();
    FX_ENTRY(MainTrace(), "_tWinMain");
    std::vector<std::string> args(argv + 1, argv + argc);
    int exitCode;
    RegistrationSwitch sw = ParseRegistrationSwitch(args);
    if (sw != RegistrationSwitch::None) {
        exitCode = Registration(sw);
    } else {
        bool systemBus = false;
        // Other arguments are passed over without an error.
        for (const std::string& a : args) {
            if (a == "--system") systemBus = true;
        }
        exitCode = Serve(systemBus);
    }
    MainTrace().Trace(9, "<- _tWinMain RETURN(%d)", exitCode);
    return exitCode;
}
