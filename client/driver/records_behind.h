// A call's diagnostic records, read right behind it on the server (every
// call there clears its handle's records): after an execution, after each
// fetch the driver makes before the application asks for its rows, and
// after bytes put ahead. The reader is RecordsBehind (remote.h).
#ifndef KYVEK_DRIVER_RECORDS_BEHIND_H
#define KYVEK_DRIVER_RECORDS_BEHIND_H

#include <optional>

#include "remote.h"
#include "statements.h"

namespace kyvek::driver {

// The first record's SQL_DIAG_ROW_NUMBER and SQL_DIAG_COLUMN_NUMBER as the
// target answers them right behind a statement call, asked with its records
// before the calls that clear them: once the server's statement has moved
// on, the target answers them otherwise (or refuses them) where it would
// still answer for the call's records. Kept for the application's call the
// records are posted for (client_stmt::fields_behind).
class FieldsBehindAsk {
 public:
  FieldsBehindAsk() = default;
  FieldsBehindAsk(const FieldsBehindAsk&) = delete;
  FieldsBehindAsk& operator=(const FieldsBehindAsk&) = delete;
  ~FieldsBehindAsk() { drop(); }

  void queue(StmtCall& c, RecordsBehind::Send send);
  // Reads the answers (once): whether the target answered both fields (a
  // refusal or SQL_NO_DATA counts as its answer).
  bool collect();
  // After the records were posted on the statement: the answers collected
  // answer for their first record.
  void keep(StmtCall& c) const;
  void drop();

 private:
  using Ask = kyproc::client::Queued<kyproc::rows::sql_get_diag_field_integer>;
  client_stmt::FieldsBehind fields_{};
  std::optional<Ask> row_, column_;
  bool answered_ = false;
};

}  // namespace kyvek::driver

#endif
