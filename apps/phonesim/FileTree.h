#pragma once

// The phone's file system as the OBEX server sees it: folders and files in memory, seeded from
// the state file's "files" section:
//   "files": [ {"path": "/Pictures/a.mid", "size": 1234, "modified": "20050305T140709",
//               "perm": "RW"},
//              {"path": "/Music", "folder": true},
//              {"path": "/telecom/devinfo.txt", "text": "MANU:...\r\nMOD:R73\r\n"} ]
// A file given only a size holds PatternByte(i) at offset i, so tests know its bytes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fonexor::phonesim {

struct FileNode {
    std::string name;  // UTF-8
    bool folder = false;
    // Shared, never changed in place: a get in progress keeps reading the content it started with
    // even when the file is replaced meanwhile.
    std::shared_ptr<const std::string> data = std::make_shared<const std::string>();
    std::string modified = "20050305T140709";
    std::string userPerm = "RWD";
    std::string groupPerm;
    std::map<std::string, std::unique_ptr<FileNode>> children;
    FileNode* parent = nullptr;
};

inline std::uint8_t PatternByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131 + 7) >> 1);
}
std::string PatternData(std::size_t size);

class FileTree {
  public:
    FileTree();

    // Adds the entries of a "files" section; false with a message for a malformed one.
    bool load(const nlohmann::json& files, std::string& error);
    // Makes sure "/telecom/devinfo.txt" (naming the model) and the IrMC stores exist.
    void ensureDeviceInfo(const std::string& manufacturer, const std::string& model);

    FileNode& root() { return root_; }
    // Path with "/" separators from the root; null when missing.
    FileNode* find(std::string_view path);
    FileNode* child(FileNode& folder, const std::string& name);
    FileNode* makeFolder(FileNode& parent, const std::string& name);
    FileNode* putFile(FileNode& parent, const std::string& name, std::string data);
    bool remove(FileNode& node);  // false for the root and for a folder that is not empty
    std::string pathOf(const FileNode& node) const;
    // Moves or copies a node to a new path ("/a/b"); false when the target parent is missing or
    // the target exists.
    bool moveOrCopy(FileNode& node, std::string_view toPath, bool copy);

    // The folder-listing object of a folder, in the layout phones produce.
    std::string listing(const FileNode& folder) const;

    nlohmann::json dump() const;

  private:
    FileNode root_;
};

std::unique_ptr<FileNode> cloneNode(const FileNode& node);

}  // namespace fonexor::phonesim
