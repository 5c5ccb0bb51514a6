/*
 * Collects a command's results as typed items and renders them in one go. Field, Table and Text
 * only append to a shared list; Flush then walks it once, as a single JSON object or as aligned
 * text, and empties it. Progress and Error write at once instead, and share a flag that tells
 * whether a progress line is still open and needs a newline before other output.
 */
#include "Output.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "automation/CodeNames.h"

namespace fonexor::ctl {
namespace {

// Human form of a value. Null and an empty list show as "-", and lists are flattened by recursion,
// so [1,[2,3]] reads "1, 2, 3".
std::string Plain(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "-";
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_array()) {
        std::string s;
        for (const Json& e : v) s += (s.empty() ? "" : ", ") + Plain(e);
        return s.empty() ? "-" : s;
    }
    return v.dump();
}

}  // namespace

std::string DescribeCode(HRESULT hr) {
    // The width of 10 includes the "0x", which leaves eight digits: 1 prints as 0x00000001. The
    // cast keeps failure codes, which are negative, from printing with a minus sign.
    std::string s = fmt::format("{:#010x}", static_cast<uint32_t>(hr));
    if (const char* name = CodeName(hr)) s += fmt::format(" ({})", name);
    return s;
}

Output::Output(bool json, std::ostream& out, std::ostream& err)
    : json_(json), out_(out), err_(err) {}

void Output::Field(std::string_view key, Json value) {
    items_.push_back({std::string(key), Item::Kind::Field, std::move(value), {}});
}

void Output::Table(std::string_view key, std::vector<std::string> columns,
                   std::vector<std::vector<Json>> rows) {
    Json array = Json::array();
    for (auto& row : rows) {
        Json obj = Json::object();
        for (size_t i = 0; i < columns.size(); ++i) {
            // A row shorter than the header is filled up with nulls; surplus cells are dropped.
            obj[columns[i]] = i < row.size() ? std::move(row[i]) : Json();
        }
        array.push_back(std::move(obj));
    }
    items_.push_back({std::string(key), Item::Kind::Table, std::move(array), std::move(columns)});
}

void Output::Text(std::string_view key, std::string_view text) {
    items_.push_back({std::string(key), Item::Kind::Text, Json(std::string(text)), {}});
}

void Output::Progress(uint64_t done, uint64_t total) {
    if (json_) return;
    constexpr int kWidth = 30;
    // Capping done at total keeps the bar within its 30 places, as the padding below would
    // otherwise get a negative length. 500 of 1000 bytes fill 15 places; a total of 0 leaves the
    // bar empty.
    int filled = total ? static_cast<int>(std::min<uint64_t>(done, total) * kWidth / total) : 0;
    // The carriage return makes each call redraw the same line, hence no newline until Error or
    // Flush closes it.
    err_ << fmt::format("\r[{}{}] {}/{} bytes", std::string(filled, '#'),
                        std::string(kWidth - filled, ' '), done, total)
         << std::flush;
    progressShown_ = true;
}

void Output::Error(std::string_view message, HRESULT hr, bool withCode) {
    if (progressShown_) {
        err_ << "\n";
        progressShown_ = false;
    }
    // With JSON the error goes to the output stream, where a script reads the result; the
    // collected items are left untouched.
    if (json_) {
        Json e = {{"message", std::string(message)}};
        if (withCode) {
            e["code"] = fmt::format("{:#010x}", static_cast<uint32_t>(hr));
            const char* name = CodeName(hr);
            e["name"] = name ? Json(name) : Json();
        }
        out_ << Json{{"error", e}}.dump(2) << "\n";
    } else {
        err_ << "fonexorctl: " << message;
        if (withCode) err_ << " [" << DescribeCode(hr) << "]";
        err_ << "\n";
    }
}

void Output::Flush() {
    if (progressShown_) {
        err_ << "\n";
        progressShown_ = false;
    }
    if (json_) {
        Json doc = Json::object();
        // A key added twice keeps its first place but takes the last value, whereas the text form
        // prints both.
        for (Item& it : items_) doc[it.key] = std::move(it.value);
        out_ << doc.dump(2) << "\n";
        items_.clear();
        return;
    }
    // Only fields share the label column, so a long table or text key does not widen it.
    size_t width = 0;
    for (const Item& it : items_) {
        if (it.kind == Item::Kind::Field) width = std::max(width, it.key.size());
    }
    for (const Item& it : items_) {
        switch (it.kind) {
            case Item::Kind::Field:
                out_ << fmt::format("{:<{}}  {}\n", it.key + ":", width + 1, Plain(it.value));
                break;
            case Item::Kind::Text:
                out_ << it.value.get<std::string>() << "\n";
                break;
            case Item::Kind::Table: {
                // Columns can only be aligned once the widest cell is known, so the rows are
                // walked twice: to measure, then to print.
                std::vector<size_t> w(it.columns.size());
                for (size_t c = 0; c < it.columns.size(); ++c) w[c] = it.columns[c].size();
                for (const Json& row : it.value) {
                    for (size_t c = 0; c < it.columns.size(); ++c) {
                        w[c] = std::max(w[c], Plain(row[it.columns[c]]).size());
                    }
                }
                auto line = [&](auto cell) {
                    std::string s;
                    for (size_t c = 0; c < it.columns.size(); ++c) {
                        std::string v = cell(c);
                        // The last column is not padded, which avoids trailing blanks.
                        s += c + 1 < it.columns.size() ? fmt::format("{:<{}}  ", v, w[c]) : v;
                    }
                    out_ << s << "\n";
                };
                // The header is printed even when there are no rows.
                line([&](size_t c) { return it.columns[c]; });
                for (const Json& row : it.value) {
                    line([&](size_t c) { return Plain(row[it.columns[c]]); });
                }
                break;
            }
        }
    }
    items_.clear();
}

}  // namespace fonexor::ctl
