#pragma once
// Reading the VARIANT tables the server returns (phonebook entries, message lists) from their
// JSON form: {"vt": tag, "bounds": [[lower, count], [lower, count]], "values": [...]} with the
// first index (the row) running fastest, each value plain or {"vt": tag, "value": v}.

#include <cstddef>
#include <optional>
#include <string>

#include "CommandRegistry.h"
#include "dbus/FonexorClient.h"

namespace fonexor::ctl {

class VariantTable {
  public:
    // An empty VARIANT (no rows) is a table of no rows; anything else that is not a
    // two-dimensional array throws CommandFailure.
    explicit VariantTable(const dbus::Json& value);
    size_t Rows() const { return rows_; }
    size_t Columns() const { return columns_; }
    // The plain value of a cell (the "value" of a tagged one).
    dbus::Json Cell(size_t row, size_t column) const;

  private:
    dbus::Json values_;
    size_t rows_ = 0;
    size_t columns_ = 0;
};

// Binds the server object to the phone: to `port` ("COMn") when given, else to the remembered
// port when no connection exists yet; throws CommandFailure when there is none.
class ServerSession;
void BindPhone(ServerSession& session, const std::optional<std::string>& port);

// Takes --system out of a command's arguments: what a ServerSession is made from.
Args TakeSessionArgs(Args& args);

}  // namespace fonexor::ctl
