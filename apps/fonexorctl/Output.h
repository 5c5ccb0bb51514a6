#pragma once
// The one place fonexorctl prints results. Commands add typed fields and tables; the output is
// rendered once at the end, as aligned human text or (with --json) one JSON object whose
// members are the fields in the order they were added.

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "automation/HResult.h"

namespace fonexor::ctl {

using Json = nlohmann::ordered_json;

class Output {
  public:
    Output(bool json, std::ostream& out, std::ostream& err);

    bool IsJson() const { return json_; }

    // A named value: text, number, boolean or null. Human form "label: value".
    void Field(std::string_view key, Json value);
    // A list of rows under named columns. Human form: a table with a header line; JSON: an
    // array of objects keyed by column name.
    void Table(std::string_view key, std::vector<std::string> columns,
               std::vector<std::vector<Json>> rows);
    // A free text result (human: the text alone on its line; JSON: the field "key").
    void Text(std::string_view key, std::string_view text);
    // Progress of a long transfer, on the error stream and only for people.
    void Progress(uint64_t done, uint64_t total);

    // The failure of a command: JSON {"error":{...}} on the output stream, else a line on the
    // error stream.
    void Error(std::string_view message, HRESULT hr, bool withCode);

    // Prints what was collected. Called once by main.
    void Flush();

  private:
    struct Item {
        std::string key;
        enum class Kind { Field, Table, Text } kind;
        Json value;
        std::vector<std::string> columns;
    };
    bool json_;
    std::ostream& out_;
    std::ostream& err_;
    std::vector<Item> items_;
    bool progressShown_ = false;
};

// "0x8004b016 (KLV_E_TIMEOUT)" style text of a code.
std::string DescribeCode(HRESULT hr);

}  // namespace fonexor::ctl
