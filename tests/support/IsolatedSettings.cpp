// Every test binary starts with its own empty settings folder, so that no test reads or writes
// the settings of the person running it. Tests that need a fresh folder per case still use
// ScopedConfigDir, which restores this one afterwards.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedSettings {
    std::string dir;
    pid_t owner = ::getpid();

    IsolatedSettings() {
        if (std::getenv("FONEXOR_CONFIG_DIR")) return;  // the caller chose one
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "fonexor-test-cfg-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        ::setenv("FONEXOR_CONFIG_DIR", dir.c_str(), 1);
    }
    ~IsolatedSettings() {
        // Forked children exit through _exit; only the process that made the folder removes it.
        if (dir.empty() || ::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const IsolatedSettings isolated;

}  // namespace
