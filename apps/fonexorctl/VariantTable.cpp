/*
 * Unpacks the server's tables and prepares a session for a command. VariantTable checks the shape
 * once, on construction, so that Cell can index without further checks. TakeSessionArgs comes
 * before a ServerSession is made, and BindPhone after it, ahead of the command's own calls.
 */
#include "VariantTable.h"

#include "CommandRegistry.h"
#include "ServerSession.h"

namespace fonexor::ctl {

VariantTable::VariantTable(const dbus::Json& value) {
    if (value.is_null()) return;
    if (!value.is_object() || !value.contains("bounds") || !value.contains("values") ||
        value["bounds"].size() != 2)
        throw CommandFailure("the server sent no table", E_UNEXPECTED);
    // Each bound is [lower, count]; only the counts are kept, and Cell numbers rows and columns
    // from 0.
    rows_ = value["bounds"][0][1].get<size_t>();
    columns_ = value["bounds"][1][1].get<size_t>();
    values_ = value["values"];
    if (values_.size() != rows_ * columns_)
        throw CommandFailure("the server sent a short table", E_UNEXPECTED);
}

dbus::Json VariantTable::Cell(size_t row, size_t column) const {
    // Values lie column after column: with 3 rows, row 1 of column 2 is values_[1 + 3 * 2], the
    // eighth. The caller keeps row and column within the table.
    const dbus::Json& v = values_[row + rows_ * column];
    return v.is_object() && v.contains("value") ? v["value"] : v;
}

void BindPhone(ServerSession& session, const std::optional<std::string>& port) {
    dbus::Json out;
    if (port) {
        session.Call("IATC", "ATCSelectPort", dbus::Json::array({*port}), &out);
        return;
    }
    // S_FALSE counts as success, so Call returns it instead of throwing, and it is turned into a
    // failure here.
    if (session.Call("IKLVGeneral", "GetMobileModel", dbus::Json::array(), &out) == S_FALSE)
        throw CommandFailure("no port is configured (fonexorctl config set ... Port COMn)",
                             S_FALSE);
}

Args TakeSessionArgs(Args& args) {
    std::vector<std::string> session;
    if (args.Flag("--system")) session.push_back("--system");
    return Args(std::move(session));
}

}  // namespace fonexor::ctl
