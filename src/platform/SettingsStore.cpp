/*
 * Reads and changes typed settings in one text file per branch, leaving the text format to
 * SettingsFile. A call normalises its key path first. A read then loads the whole file into a
 * local SettingsFile and queries that; a change hands a lambda to Modify, which runs it under a
 * lock and writes the file back only if the lambda reports a change. No parsed document outlives a
 * call, so dir_ is the store's only state. Readers take no lock and depend on ReplaceFile swapping
 * in a complete file by rename.
 */
#include "platform/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/SettingsFile.h"

namespace fonexor {
namespace fs = std::filesystem;

// This is the size that Read holds against maxBytes, so the text "COM3" counts as 5 and an empty
// text as 1.
size_t SettingValue::StoredSize() const {
    switch (type) {
        case SettingType::Text:
            return text.size() + 1;
        case SettingType::Dword:
            return 4;
        case SettingType::Binary:
            return bytes.size();
    }
    return 0;
}

// The shifts fix the byte order whatever the host's own is: 0x12345678 gives 78 56 34 12. A text
// is one byte shorter here than in StoredSize, as its terminating zero is left out.
std::vector<uint8_t> SettingValue::RawBytes() const {
    switch (type) {
        case SettingType::Text:
            return std::vector<uint8_t>(text.begin(), text.end());
        case SettingType::Dword:
            return {static_cast<uint8_t>(dword), static_cast<uint8_t>(dword >> 8),
                    static_cast<uint8_t>(dword >> 16), static_cast<uint8_t>(dword >> 24)};
        case SettingType::Binary:
            return bytes;
    }
    return {};
}

// Nothing is checked here; a text with a zero byte inside is turned away later, by ValidValue in
// SettingsStore::Write.
SettingValue SettingValue::Text(std::string s) {
    SettingValue v;
    v.type = SettingType::Text;
    v.text = std::move(s);
    return v;
}

SettingValue SettingValue::Dword(uint32_t d) {
    SettingValue v;
    v.type = SettingType::Dword;
    v.dword = d;
    return v;
}

SettingValue SettingValue::Binary(std::vector<uint8_t> b) {
    SettingValue v;
    v.type = SettingType::Binary;
    v.bytes = std::move(b);
    return v;
}

const char* SettingsStatusText(SettingsStatus s) {
    switch (s) {
        case SettingsStatus::Ok:
            return "ok";
        case SettingsStatus::KeyMissing:
            return "key not found";
        case SettingsStatus::ValueMissing:
            return "value not found";
        case SettingsStatus::TooLong:
            return "value too long for its reader";
        case SettingsStatus::WrongType:
            return "value has another type";
        case SettingsStatus::Invalid:
            return "invalid key path, value name or data";
        case SettingsStatus::IoError:
            return "settings file cannot be read or written";
    }
    // Reached only by a number outside the enum. With no default case, compilers can warn when a
    // new status has no text.
    return "unknown";
}

// Splits at either separator and joins the non-empty parts with "\", so "/Software//Tevrano/"
// becomes "Software\Tevrano". Letter case is kept. An empty key, or one of separators alone, gives
// an empty string and not an empty optional, so callers have to test for both.
std::optional<std::string> NormaliseSettingsKey(std::string_view key) {
    std::string out;
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty()) return true;
        // Only a whole part is refused: "a.b" passes, "a\..\b" does not.
        if (part == "." || part == "..") return false;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
        return true;
    };
    for (char c : key) {
        if (c == '\\' || c == '/') {
            if (!flush()) return std::nullopt;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '[' || c == ']') {
            // A key is stored as a "[path]" header on a line of its own, which a bracket or a line
            // break inside the path would garble.
            return std::nullopt;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so it is still waiting in `part`.
    if (!flush()) return std::nullopt;
    return out;
}

// Leading blanks and trailing blanks or line ends are trimmed before the length is measured, so "
// 123456\r\n" gives "123456". Nothing but digits can come back, apart from "Unknown", so the
// result never adds a separator to a key path. Neither a minimum length nor a check digit is
// tested.
std::string SanitiseImeiKeyPart(std::string_view imei) {
    while (!imei.empty() && (imei.front() == ' ' || imei.front() == '\t')) imei.remove_prefix(1);
    while (!imei.empty() && (imei.back() == ' ' || imei.back() == '\t' || imei.back() == '\r' ||
                             imei.back() == '\n')) {
        imei.remove_suffix(1);
    }
    if (imei.empty() || imei.size() > 17) return "Unknown";
    for (char c : imei) {
        if (c < '0' || c > '9') return "Unknown";
    }
    return std::string(imei);
}

// A variable that is set but empty counts as unset. FONEXOR_CONFIG_DIR is taken as it stands,
// while the other two get "fonexor" appended. With no HOME the path is relative, so it then
// depends on the working directory.
fs::path SettingsStore::DefaultDirectory() {
    if (const char* dir = std::getenv("FONEXOR_CONFIG_DIR"); dir && *dir) return fs::path(dir);
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        return fs::path(xdg) / "fonexor";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".config" / "fonexor";
}

SettingsStore SettingsStore::FromEnvironment() {
    return SettingsStore(DefaultDirectory());
}

SettingsStore::SettingsStore(fs::path directory) : dir_(std::move(directory)) {}

fs::path SettingsStore::FilePath(SettingsBranch branch) const {
    return dir_ / (branch == SettingsBranch::Machine ? "machine.reg" : "user.reg");
}

namespace {

// Reads and parses the branch file; a missing file is an empty store.
bool LoadFile(const fs::path& path, SettingsFile& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out = SettingsFile();
        return errno == ENOENT;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // Parse has no way to report failure, so false from this function means an I/O error and never
    // bad content.
    out = SettingsFile::Parse(text);
    return true;
}

// Holds an exclusive flock on the branch's lock file for the duration of one change.
class FileLock {
  public:
    // The lock sits on a separate file because ReplaceFile puts a new inode in place of the
    // settings file, and a lock on the old inode would no longer keep anyone out. For the same
    // reason the lock file is left in place after use. The wait has no time limit; a signal only
    // restarts it.
    explicit FileLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// write() may take only part of the data, so the loop goes on from `done` until everything is
// handed over.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces `path` with `data` atomically: a reader sees the old file or the new one, never a
// part, and a crash leaves one of the two.
bool ReplaceFile(const fs::path& path, const std::string& data) {
    // The temporary file is made beside the target because rename() is atomic only within one file
    // system. mkstemp writes the final name into tmpl, which the rename and the unlink below use.
    std::string tmpl = path.string() + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an empty or partial file. The mode is set afresh on each replacement, so a wider mode
    // given to the old file by hand is not carried over.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed; its own error counts
    // as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. Errors are ignored because
    // the new file is already in place.
    int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Runs one change as lock, load, change, replace. `change` receives the parsed document, sets
// `changed` when it altered it, and returns the status for the caller. The folder and the lock
// file are created even if the change then finds nothing to do.
template <class Change>
SettingsStatus Modify(const fs::path& dir, const fs::path& file, const char* branchName,
                      Change change) {
    std::error_code ec;
    // A folder made here holds only settings: private, like the files in it.
    if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
    // For a folder that already exists create_directories returns false with ec clear, so its
    // permissions stay as they are and the change goes on.
    if (ec) return SettingsStatus::IoError;
    // The lock has to come before the load. If two writers both loaded first, the second
    // replacement would drop the first one's change. It is held until this function returns, after
    // the rename.
    FileLock lock(fs::path(file).concat(".lock"));
    if (!lock.Held()) return SettingsStatus::IoError;
    SettingsFile doc;
    if (!LoadFile(file, doc)) return SettingsStatus::IoError;
    bool changed = false;
    SettingsStatus status = change(doc, changed);
    // A refused or empty change leaves the file untouched, down to its timestamp.
    if (status != SettingsStatus::Ok || !changed) return status;
    return ReplaceFile(file, doc.Serialise(branchName)) ? SettingsStatus::Ok
                                                        : SettingsStatus::IoError;
}

const char* BranchName(SettingsBranch b) {
    return b == SettingsBranch::Machine ? "machine" : "user";
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and fail
// the test. An empty name passes.
bool ValidName(std::string_view name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

bool ValidValue(const SettingValue& v) {
    return v.type != SettingType::Text || v.text.find('\0') == std::string::npos;
}

}  // namespace

// False also covers a bad path and a file that cannot be read; Read tells a missing key from an
// I/O error.
bool SettingsStore::KeyExists(SettingsBranch branch, std::string_view key) const {
    auto norm = NormaliseSettingsKey(key);
    SettingsFile doc;
    if (!norm || norm->empty() || !LoadFile(FilePath(branch), doc)) return false;
    return doc.KeyExists(*norm);
}

// Checks run from key to value to size, and `out` is assigned only on Ok, so a caller can load it
// with a default beforehand. A malformed path reads as KeyMissing, whereas CreateKey and Write
// answer Invalid.
SettingsStatus SettingsStore::Read(SettingsBranch branch, std::string_view key,
                                   std::string_view name, SettingValue& out,
                                   size_t maxBytes) const {
    auto norm = NormaliseSettingsKey(key);
    if (!norm || norm->empty()) return SettingsStatus::KeyMissing;
    SettingsFile doc;
    if (!LoadFile(FilePath(branch), doc)) return SettingsStatus::IoError;
    if (!doc.KeyExists(*norm)) return SettingsStatus::KeyMissing;
    const SettingValue* v = doc.FindValue(*norm, name);
    if (!v) return SettingsStatus::ValueMissing;
    // For the text "COM3" a limit of 5 is enough and 4 gives TooLong.
    if (maxBytes != 0 && v->StoredSize() > maxBytes) return SettingsStatus::TooLong;
    out = *v;
    return SettingsStatus::Ok;
}

SettingsStatus SettingsStore::ReadText(SettingsBranch branch, std::string_view key,
                                       std::string_view name, std::string& out,
                                       size_t maxBytes) const {
    // The size is tested inside Read, before the type, so an oversized binary value gives TooLong
    // and not WrongType.
    SettingValue v;
    SettingsStatus s = Read(branch, key, name, v, maxBytes);
    if (s != SettingsStatus::Ok) return s;
    if (v.type != SettingType::Text) return SettingsStatus::WrongType;
    out = std::move(v.text);
    return s;
}

SettingsStatus SettingsStore::ReadDword(SettingsBranch branch, std::string_view key,
                                        std::string_view name, uint32_t& out) const {
    SettingValue v;
    SettingsStatus s = Read(branch, key, name, v);
    if (s != SettingsStatus::Ok) return s;
    if (v.type != SettingType::Dword) return SettingsStatus::WrongType;
    out = v.dword;
    return s;
}

// Accepts every type. The limit still counts a text's terminating zero although it is not
// returned: "COM3" needs maxBytes of 5 and yields 4 bytes.
SettingsStatus SettingsStore::ReadBytes(SettingsBranch branch, std::string_view key,
                                        std::string_view name, std::vector<uint8_t>& out,
                                        size_t maxBytes) const {
    SettingValue v;
    SettingsStatus s = Read(branch, key, name, v, maxBytes);
    if (s != SettingsStatus::Ok) return s;
    out = v.RawBytes();
    return s;
}

SettingsStatus SettingsStore::CreateKey(SettingsBranch branch, std::string_view key) {
    auto norm = NormaliseSettingsKey(key);
    if (!norm || norm->empty()) return SettingsStatus::Invalid;
    return Modify(dir_, FilePath(branch), BranchName(branch),
                  [&](SettingsFile& doc, bool& changed) {
                      changed = doc.CreateKey(*norm);
                      return SettingsStatus::Ok;
                  });
}

// Everything is validated before Modify, so a refused write creates neither folder nor lock file.
SettingsStatus SettingsStore::Write(SettingsBranch branch, std::string_view key,
                                    std::string_view name, const SettingValue& value) {
    auto norm = NormaliseSettingsKey(key);
    if (!norm || norm->empty() || !ValidName(name) || !ValidValue(value)) {
        return SettingsStatus::Invalid;
    }
    return Modify(dir_, FilePath(branch), BranchName(branch),
                  [&](SettingsFile& doc, bool& changed) {
                      changed = doc.SetValue(*norm, name, value);
                      return SettingsStatus::Ok;
                  });
}

SettingsStatus SettingsStore::DeleteValue(SettingsBranch branch, std::string_view key,
                                          std::string_view name) {
    auto norm = NormaliseSettingsKey(key);
    if (!norm || norm->empty()) return SettingsStatus::KeyMissing;
    return Modify(dir_, FilePath(branch), BranchName(branch),
                  [&](SettingsFile& doc, bool& changed) {
                      // Looked up first because DeleteValue's bool cannot tell a missing key from
                      // a missing value.
                      if (!doc.KeyExists(*norm)) return SettingsStatus::KeyMissing;
                      changed = doc.DeleteValue(*norm, name);
                      return changed ? SettingsStatus::Ok : SettingsStatus::ValueMissing;
                  });
}

SettingsStatus SettingsStore::DeleteKey(SettingsBranch branch, std::string_view key) {
    auto norm = NormaliseSettingsKey(key);
    if (!norm || norm->empty()) return SettingsStatus::KeyMissing;
    return Modify(dir_, FilePath(branch), BranchName(branch),
                  [&](SettingsFile& doc, bool& changed) {
                      changed = doc.DeleteKey(*norm);
                      return changed ? SettingsStatus::Ok : SettingsStatus::KeyMissing;
                  });
}

// The one call that accepts an empty path, which stands for the top of the branch and needs no
// existence check, so an empty store lists as empty with Ok.
SettingsStatus SettingsStore::List(SettingsBranch branch, std::string_view key,
                                   SettingsKeyListing& out) const {
    auto norm = NormaliseSettingsKey(key);
    if (!norm) return SettingsStatus::Invalid;
    SettingsFile doc;
    if (!LoadFile(FilePath(branch), doc)) return SettingsStatus::IoError;
    if (!norm->empty() && !doc.KeyExists(*norm)) return SettingsStatus::KeyMissing;
    out = doc.List(*norm);
    return SettingsStatus::Ok;
}

}  // namespace fonexor
