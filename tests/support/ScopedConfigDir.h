#pragma once
// A fresh settings folder for one test: FONEXOR_CONFIG_DIR points at it while the object lives
// (the previous value comes back afterwards) and the folder is removed at the end.

#include <string>

namespace fonexor::test {

class ScopedConfigDir {
  public:
    ScopedConfigDir();
    ~ScopedConfigDir();
    ScopedConfigDir(const ScopedConfigDir&) = delete;
    ScopedConfigDir& operator=(const ScopedConfigDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace fonexor::test
