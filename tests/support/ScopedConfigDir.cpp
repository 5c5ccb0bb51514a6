/*
 * Points a process-wide environment variable at a new temporary folder and undoes both on
 * destruction, so overlapping instances must end in reverse order.
 */
#include "support/ScopedConfigDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fonexor::test {

ScopedConfigDir::ScopedConfigDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fonexor-cfg-XXXXXX").string();
    // Fills in the XXXXXX in place, hence the writable buffer.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Copied because setenv may invalidate getenv's pointer.
    if (const char* old = std::getenv("FONEXOR_CONFIG_DIR")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    ::setenv("FONEXOR_CONFIG_DIR", path_.c_str(), 1);
}

ScopedConfigDir::~ScopedConfigDir() {
    if (hadPrevious_) {
        ::setenv("FONEXOR_CONFIG_DIR", previous_.c_str(), 1);
    } else {
        ::unsetenv("FONEXOR_CONFIG_DIR");
    }
    // With an error_code, a failed removal doesn't throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace fonexor::test
