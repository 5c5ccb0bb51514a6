/*
 * Holds the phone's folders and files as a tree in memory, where a node owns its children through
 * a map keyed by name and points back to its parent. load seeds the tree from JSON,
 * ensureDeviceInfo then fills in missing telecom entries, and lookups, moves, listings and dumps
 * walk the same nodes. A node's name must stay equal to its key in the parent's map, because
 * remove and moveOrCopy find the map entry through that name.
 */
#include "FileTree.h"

#include <fmt/format.h>

namespace fonexor::phonesim {

std::string PatternData(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(PatternByte(i));
    return s;
}

// Only the root has a null parent. Top-level nodes point at root_ itself, so the tree has to stay
// at one address once it is filled.
FileTree::FileTree() {
    root_.folder = true;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", while "" and "/" give an empty list, which
// find takes as the root. "." and ".." get no special meaning.
static std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < path.size()) {
        // find gives npos after the last separator; min turns that into the end of the path.
        const std::size_t end = std::min(path.find('/', pos), path.size());
        if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

FileNode* FileTree::child(FileNode& folder, const std::string& name) {
    auto it = folder.children.find(name);
    return it == folder.children.end() ? nullptr : it->second.get();
}

FileNode* FileTree::find(std::string_view path) {
    FileNode* node = &root_;
    for (const auto& part : splitPath(path)) {
        if (!node->folder) return nullptr;
        node = child(*node, part);
        if (!node) return nullptr;
    }
    return node;
}

// Gives back an existing folder unchanged, so callers can use it to walk and create in one go.
// Null means a file already has that name.
FileNode* FileTree::makeFolder(FileNode& parent, const std::string& name) {
    if (FileNode* existing = child(parent, name)) return existing->folder ? existing : nullptr;
    auto node = std::make_unique<FileNode>();
    node->name = name;
    node->folder = true;
    node->parent = &parent;
    // The node lives on the heap, so this pointer stays valid after ownership moves into the map.
    FileNode* raw = node.get();
    parent.children[name] = std::move(node);
    return raw;
}

// Replacing a file keeps its node, so pointers to it, its date and its permissions survive; only
// the content pointer changes. Null means a folder has that name.
FileNode* FileTree::putFile(FileNode& parent, const std::string& name, std::string data) {
    FileNode* node = child(parent, name);
    if (node && node->folder) return nullptr;
    if (!node) {
        auto fresh = std::make_unique<FileNode>();
        fresh->name = name;
        fresh->parent = &parent;
        node = fresh.get();
        parent.children[name] = std::move(fresh);
    }
    node->data = std::make_shared<const std::string>(std::move(data));
    return node;
}

// On true the node has been destroyed, so the caller's reference and any pointer to it must not be
// used again.
bool FileTree::remove(FileNode& node) {
    if (!node.parent || (node.folder && !node.children.empty())) return false;
    node.parent->children.erase(node.name);
    return true;
}

// Climbs to the root and joins the names on the way back. The root alone yields "/", so the
// separator is skipped there: "/telecom", not "//telecom".
std::string FileTree::pathOf(const FileNode& node) const {
    if (!node.parent) return "/";
    std::string up = pathOf(*node.parent);
    if (up != "/") up += '/';
    return up + node.name;
}

// Copies a whole subtree, but the content strings are shared, which is sound because they are
// const. The top copy's parent stays null until the caller attaches it.
std::unique_ptr<FileNode> cloneNode(const FileNode& node) {
    auto copy = std::make_unique<FileNode>();
    copy->name = node.name;
    copy->folder = node.folder;
    copy->data = node.data;
    copy->modified = node.modified;
    copy->userPerm = node.userPerm;
    copy->groupPerm = node.groupPerm;
    for (const auto& [name, c] : node.children) {
        auto cc = cloneNode(*c);
        cc->parent = copy.get();
        copy->children[name] = std::move(cc);
    }
    return copy;
}

// All checks come before the first change, so a false result leaves the tree as it was. The last
// path part becomes the new name; for "/b" the parent path is empty and find returns the root.
bool FileTree::moveOrCopy(FileNode& node, std::string_view toPath, bool copy) {
    auto parts = splitPath(toPath);
    if (parts.empty() || !node.parent) return false;
    const std::string name = parts.back();
    parts.pop_back();
    std::string parentPath;
    for (const auto& p : parts) parentPath += "/" + p;
    FileNode* parent = find(parentPath);
    if (!parent || !parent->folder || child(*parent, name)) return false;
    // Climbs from the target folder to the root. Moving "/a" to "/a/b/c" would otherwise cut the
    // subtree loose in a cycle, and the check holds for copies too.
    for (FileNode* up = parent; up; up = up->parent) {
        if (up == &node) return false;  // into itself
    }
    std::unique_ptr<FileNode> moved;
    if (copy) {
        moved = cloneNode(node);
    } else {
        // Taking the pointer out first keeps the node alive while its emptied map entry is erased.
        // The erase needs the old name, so the renaming has to wait until afterwards.
        moved = std::move(node.parent->children[node.name]);
        node.parent->children.erase(node.name);
    }
    moved->name = name;
    moved->parent = parent;
    parent->children[name] = std::move(moved);
    return true;
}

// Entries are applied one by one, so those before a malformed entry stay in the tree when this
// returns false. Missing parent folders are created on the way.
bool FileTree::load(const nlohmann::json& files, std::string& error) {
    if (!files.is_array()) {
        error = "\"files\" must be an array";
        return false;
    }
    for (const auto& entry : files) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
            error = "every file entry needs a \"path\"";
            return false;
        }
        auto parts = splitPath(entry["path"].get<std::string>());
        if (parts.empty()) continue;
        FileNode* folder = &root_;
        const bool isFolder = entry.value("folder", false);
        // A file's last part is left for putFile: "/Pictures/a.mid" makes only "Pictures", while a
        // folder entry makes every part.
        for (std::size_t i = 0; i + (isFolder ? 0 : 1) < parts.size(); ++i) {
            folder = makeFolder(*folder, parts[i]);
            if (!folder) {
                error = "a file stands where a folder is needed: " + parts[i];
                return false;
            }
        }
        FileNode* node = folder;
        if (!isFolder) {
            std::string data;
            // "text" wins over "size"; with neither, the file is empty.
            if (entry.contains("text"))
                data = entry["text"].get<std::string>();
            else
                data = PatternData(entry.value("size", std::size_t{0}));
            node = putFile(*folder, parts.back(), std::move(data));
            if (!node) {
                error = "a folder stands where a file is given: " + parts.back();
                return false;
            }
        }
        if (entry.contains("modified")) node->modified = entry["modified"].get<std::string>();
        if (entry.contains("perm")) node->userPerm = entry["perm"].get<std::string>();
        if (entry.contains("groupPerm")) node->groupPerm = entry["groupPerm"].get<std::string>();
    }
    return true;
}

// Runs usefully only after load: a devinfo.txt from the state file is kept, and folders already
// there are reused. If "telecom" is a file, nothing is added.
void FileTree::ensureDeviceInfo(const std::string& manufacturer, const std::string& model) {
    FileNode* telecom = makeFolder(root_, "telecom");
    if (!telecom) return;
    if (!child(*telecom, "devinfo.txt")) {
        putFile(*telecom, "devinfo.txt", fmt::format("MANU:{}\r\nMOD:{}\r\n", manufacturer, model));
    }
    // The IrMC object stores, where new entries are put.
    for (const char* store : {"pb", "cal", "nt"}) {
        if (FileNode* folder = makeFolder(*telecom, store)) makeFolder(*folder, "luid");
    }
}

// Children come out in the map's order, sorted by name, with files and folders mixed. The parent
// entry is left out for the root, which has nothing above it.
std::string FileTree::listing(const FileNode& folder) const {
    std::string out =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
        "<folder-listing version=\"1.0\">\n";
    if (folder.parent) out += "<parent-folder/>\n";
    // Works one character at a time on the source, so the ampersand of an inserted entity is not
    // escaped again.
    auto escape = [](const std::string& s) {
        std::string e;
        for (char c : s) {
            switch (c) {
                case '&':
                    e += "&amp;";
                    break;
                case '<':
                    e += "&lt;";
                    break;
                case '>':
                    e += "&gt;";
                    break;
                case '"':
                    e += "&quot;";
                    break;
                default:
                    e += c;
            }
        }
        return e;
    };
    for (const auto& [name, node] : folder.children) {
        if (node->folder) {
            out += fmt::format(
                "<folder name=\"{}\" modified=\"{}\" user-perm=\"{}\" group-perm=\"{}\"/>\n",
                escape(name), node->modified, node->userPerm, node->groupPerm);
        } else {
            out += fmt::format(
                "<file name=\"{}\" size=\"{}\" modified=\"{}\" user-perm=\"{}\"{}/>\n",
                escape(name), node->data->size(), node->modified, node->userPerm,
                node->groupPerm.empty() ? "" : " group-perm=\"" + node->groupPerm + "\"");
        }
    }
    out += "</folder-listing>\n";
    return out;
}

// Lists a folder before its contents and leaves out the starting node. Results gather in out; the
// recursive calls ignore the return value, which only dump uses.
static nlohmann::json dumpNode(const FileTree& tree, const FileNode& node, nlohmann::json& out) {
    for (const auto& [name, c] : node.children) {
        nlohmann::json e = {{"path", tree.pathOf(*c)}};
        if (c->folder)
            e["folder"] = true;
        else
            e["size"] = c->data->size();
        out.push_back(e);
        if (c->folder) dumpNode(tree, *c, out);
    }
    return out;
}

nlohmann::json FileTree::dump() const {
    nlohmann::json out = nlohmann::json::array();
    return dumpNode(*this, root_, out);
}

}  // namespace fonexor::phonesim
