#pragma once
// The directory-change sinks behind the volume's change notifications. A marked folder is
// reported 1000 ms after its last mark, one record per pass of the monitor loop, so a folder that
// keeps changing is reported once it has been quiet for a second. Paths are matched component
// by component, without regard to case, against the registered folder's long or short form.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace fonexor {

class SinkChannel;

class DirectoryChangeRegistry {
  public:
    using Sink = std::function<void(const std::u16string& path)>;

    static DirectoryChangeRegistry& Instance();

    // Returns the token and takes one module lock. `longForm` and `shortForm` are the folder's
    // two names, backslash-separated.
    uint32_t AddDirectorySink(Sink sink, const std::u16string& path, const std::u16string& longForm,
                              const std::u16string& shortForm);
    bool RemoveDirectorySink(uint32_t token);
    size_t SinkCount();

    void MarkDirectoryChanged(const std::u16string& path);
    void MarkAllDirectories();
    void MarkIdleDirectories();
    // Every sink hears `path` at once.
    void BroadcastDirectoryChange(const std::u16string& path);
    uint32_t DirectoryChangeDueIn();
    // Delivers the oldest pending record when it is due; true when one was delivered.
    bool DeliverDirectoryChange();
    void ReleaseAllDirectorySinks();

    // Whether `path` names the folder registered as `longForm`/`shortForm` (already lower case).
    static bool PathMatches(const std::u16string& path, const std::u16string& longForm,
                            const std::u16string& shortForm);

    DirectoryChangeRegistry();
    ~DirectoryChangeRegistry();

  private:
    struct Record {
        uint32_t token;
        std::shared_ptr<SinkChannel> channel;
        std::u16string path;
        std::u16string longForm;   // lower case
        std::u16string shortForm;  // lower case
        uint32_t queuedAt = 0;
    };
    std::mutex mutex_;
    std::list<Record> idle_;
    std::list<Record> pending_;  // front: most recently marked
    uint32_t lastToken_ = 0;
};

// One pass of the monitor loop: delivers the phone change and one directory change that are
// due; returns the milliseconds until the next one may be due.
uint32_t DeliverDueChangeNotifications();

}  // namespace fonexor
