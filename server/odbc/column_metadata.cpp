// One-call column metadata: "describe_col_all" (name, type, size, digits and
// nullability of every result column from the IRD), "get_all_col_types" (the
// SQL type of every column, bookmark included, from the driver) and
// "get_attributes_all" (a list of column attributes as texts). Every output
// stays within the capacity the peer announced; texts are measured in the
// buffer, never taken from a length the driver reports.
#include <cstdio>
#include <cstring>

#include "handlers.h"
#include "early_attributes.h"
#include "wide_text.h"
#include "odbc_trace.h"
#include "record_lists.h"
#include "server_diag.h"
#include "transfer_common.h"

namespace {

using kyvek::odbc::kTraceDetail;
using kyvek::odbc::kTraceEntry;
using namespace kyvek::transfer;

// Size of the local buffers that receive a column name or an attribute text; get_attributes_all
// hands the driver one byte less, so the zeroed last byte always stays a terminator.
constexpr size_t kNameBuffer = 256;

// An out array of the peer holds k elements of width bytes.
bool holds(const int32_t* bytes, const void* p, uint64_t k, uint64_t width) {
  // Integer division drops a partial element, so 10 bytes with width 4 and k = 3 gives 2 < 3 and
  // fails; a negative count fails too.
  return p != nullptr && *bytes >= 0 && static_cast<uint64_t>(*bytes) / width >= k;
}

// Appends text and its terminator; false when the buffer has no room.
bool append(char* out, int32_t cap, int32_t* used, const char* text, size_t len) {
  // The sum is taken in 64 bits, so a large len cannot wrap an int32. The text and its terminator
  // need len + 1 bytes past used: with cap 10, used 6 and len 3 this is 10 ≤ 10 and fits, while
  // len 4 is refused. A negative cap always refuses.
  if (cap < 0 || static_cast<uint64_t>(*used) + len + 1 > static_cast<uint64_t>(cap)) return false;
  std::memcpy(out + *used, text, len);
  out[*used + static_cast<int32_t>(len)] = '\0';
  *used += static_cast<int32_t>(len) + 1;
  return true;
}

}  // namespace

extern "C" {

// Fills five parallel arrays for k columns from IRD records 1..k, plus the names packed back to
// back with a terminator after each. Every output length is zeroed before any check, so each early
// return reports nothing written.
int16_t describe_col_all(void* handle, int16_t count_in, int32_t* names_len, char* names, int32_t* types_b,
                         int16_t* types, int32_t* sizes_b, int32_t* sizes, int32_t* digits_b, int16_t* digits,
                         int32_t* nulls_b, int16_t* nulls) {
  const char* name = KY_HANDLER_NAME(describe_col_all);
  KY_TRACE(kTraceEntry, "%s(%p,%u,%ld,%p,%ld,%p,%ld,%p,%ld,%p)\n", name, handle,
           static_cast<unsigned>(static_cast<uint16_t>(count_in)), static_cast<long>(*names_len),
           static_cast<void*>(names), static_cast<long>(*types_b), static_cast<void*>(types),
           static_cast<long>(*sizes_b), static_cast<void*>(sizes), static_cast<long>(*digits_b),
           static_cast<void*>(digits));
  // Capacities are saved first because the same variables are reused as out-lengths and are
  // cleared on the next line.
  const int32_t caps[5] = {*names_len, *types_b, *sizes_b, *digits_b, *nulls_b};
  *names_len = *types_b = *sizes_b = *digits_b = *nulls_b = 0;
  statement_t* stmt = enter<statement_t>(handle, name, Diags::keep);
  // enter yields null for a handle that does not resolve to a statement, and then nothing below
  // runs.
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return through_exit(name, [&](Exit& exit) -> SQLRETURN {
    SQLSMALLINT driver_count = 0;
    // The driver's count is compared with the client's count below, so both sides must agree on
    // how many columns exist.
    SQLRETURN rc = SQLNumResultCols(stmt->driver_stmt, &driver_count);
    if (!SQL_SUCCEEDED(rc)) {
      exit.because("SQLNumResultCols failed");
      return rc;
    }
    // The IRD is built only once per statement. If building fails, the driver's code is returned
    // with no reason recorded.
    if (!(stmt->flags & STMT_DESCRIBED)) {
      rc = veks_describe_result_set(stmt);
      if (!SQL_SUCCEEDED(rc)) return rc;
    }
    const descriptor_t* ird = stmt->current_desc[DESC_IRD];
    const uint32_t k = static_cast<uint16_t>(count_in);
    // IRD records are indexed from 1 and record 0 is kept apart, so k columns need alloc_records ≥
    // k + 1. For example, k = 3 needs at least 4. A negative alloc_records counts as 0, and a
    // missing IRD fails the same way.
    if (ird == nullptr || k >= static_cast<uint32_t>(ird->alloc_records < 0 ? 0 : ird->alloc_records)) {
      exit.because("Client asked for %u columns but only %d ARD records", k, ird != nullptr ? ird->alloc_records : 0);
      return fail(stmt, sqlstate::k07009, 0);
    }
    // This check is made after the IRD bound check, so a count that both exceeds the IRD and
    // differs from the driver reports 07009, not this error.
    if (static_cast<uint32_t>(driver_count) != k) {
      exit.because("Client requested %u columns, driver has %u", k, static_cast<unsigned>(driver_count));
      return fail(stmt, sqlstate::kHY000.state, 37, "General error: Mismatched number of columns (%u and %u)",
                  static_cast<unsigned>(driver_count), k);
    }
    // Zero columns succeed with every length left at 0, and the arrays are not touched.
    if (k == 0) return SQL_SUCCESS;
    // Widths are 2 bytes for types, digits and nullability, and 4 bytes for sizes. Names need at
    // least one byte per column, enough for a lone terminator.
    if (!holds(&caps[1], types, k, 2) || !holds(&caps[2], sizes, k, 4) || !holds(&caps[3], digits, k, 2) ||
        !holds(&caps[4], nulls, k, 2) || !holds(&caps[0], names, k, 1)) {
      exit.because("buffer too small for number of columns");
      return fail(stmt, sqlstate::kHY000.state, 38, "General error: Internal buffer too small");
    }
    // Each name gets an equal share of the names buffer, so k slots can never overrun it. For
    // example, 100 bytes and 3 columns give slot 33: at most 32 name bytes plus a terminator.
    const uint64_t slot = static_cast<uint64_t>(caps[0]) / k;
    uint64_t written = 0;
    for (uint32_t c = 1; c <= k; ++c) {
      const descriptor_record_t* rec = &ird->records[c];
      types[c - 1] = rec->concise_type;
      const int64_t size = rec->octet_length;
      // octet_length is 64-bit, so it is clamped into 0..INT32_MAX before it is narrowed.
      sizes[c - 1] = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size < 0 ? 0 : size);
      digits[c - 1] = rec->scale;
      nulls[c - 1] = rec->nullable;
      // The length is measured in the record's own buffer. The reported name_length can only
      // shorten it, never extend it past the buffer.
      uint64_t len = strnlen(rec->name, sizeof rec->name);
      if (rec->name_length >= 0 && static_cast<uint64_t>(rec->name_length) < len)
        len = static_cast<uint64_t>(rec->name_length);
      // slot is at least 1 because of the holds check above, so slot - 1 cannot wrap.
      if (len > slot - 1) len = slot - 1;
      std::memcpy(names + written, rec->name, len);
      names[written + len] = '\0';
      // written advances by the truncated length plus one, so the next name starts right after
      // this terminator.
      written += len + 1;
      KY_TRACE(kTraceDetail, "\tcolumn=%d name(len=%d)=%s type=%d\n", c, static_cast<int>(len),
               len > 0 ? rec->name : "<zero length>", rec->concise_type);
    }
    *names_len = static_cast<int32_t>(written + 1 <= static_cast<uint64_t>(caps[0]) ? written + 1 : written);
    *types_b = static_cast<int32_t>(2 * k);
    *sizes_b = static_cast<int32_t>(4 * k);
    *digits_b = static_cast<int32_t>(2 * k);
    *nulls_b = static_cast<int32_t>(2 * k);
    return SQL_SUCCESS;
  });
}

// Returns the SQL type of columns 0..result_columns, with the bookmark column at index 0. It
// writes only as many entries as cap / 2 allows and reports 2 bytes per entry written.
int16_t get_all_col_types(void* handle, int32_t* bytes, int16_t* types) {
  const char* name = KY_HANDLER_NAME(get_all_col_types);
  KY_TRACE(kTraceEntry, "%s(%p,%ld,%p)\n", name, handle, static_cast<long>(*bytes), static_cast<void*>(types));
  // The capacity is saved and the out-length zeroed, so a failure on a later column reports 0
  // bytes.
  const int32_t cap = *bytes;
  *bytes = 0;
  statement_t* stmt = enter<statement_t>(handle, name, Diags::keep);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return through_exit(name, [&](Exit& exit) -> SQLRETURN {
    (void)veks_describe_result_set(stmt);
    // A null array or a non-positive capacity gives zero elements and an empty answer. Otherwise
    // an odd byte is dropped: 7 bytes give 3 elements.
    const int32_t elements = types != nullptr && cap > 0 ? cap / 2 : 0;
    int32_t c = 0;
    // The bound is inclusive because column 0 is the bookmark. With 4 result columns but room for
    // 3 elements, indexes 0..2 are written and *bytes becomes 6.
    for (; c <= stmt->result_columns && c < elements; ++c) {
      char col_name[kNameBuffer] = {};
      SQLSMALLINT name_len = 0, type = 0, dec = 0, nullable = 0;
      SQLULEN size = 0;
      SQLRETURN rc =
          kyvek::server::describe_col_text(stmt, static_cast<SQLUSMALLINT>(c), col_name, sizeof col_name, &name_len, &type, &size,
                            &dec, &nullable);
      if (SQL_SUCCEEDED(rc)) {
        types[c] = type;
      } else if (c == 0) {
        // Column 0 is the only one whose describe failure is tolerated; it is reported as variable
        // binary instead of aborting the call.
        types[c] = SQL_VARBINARY;
      } else {
        // Any other column's failure returns the driver's code, and *bytes stays at 0 from above.
        exit.because("SQLDescribeCol failed for column %d", c);
        return rc;
      }
      // Column 0 is left out of the trace, since its name is not meaningful here.
      if (c > 0) KY_TRACE(kTraceDetail, "\tcolumn=%d name(len=%d)=%s type=%d\n", c, name_len, col_name, types[c]);
    }
    *bytes = 2 * c;
    return SQL_SUCCESS;
  });
}

// Produces one terminated text for each requested id of each column, in column order (1..cols) and
// then id order. Numeric answers are written as decimal text, and the total byte count goes to
// *texts_len.
int32_t get_attributes_all(void* handle, int32_t ids_bytes, int16_t* ids, int16_t* column_count, int32_t* texts_len,
                           char* texts) {
  const char* name = KY_HANDLER_NAME(get_attributes_all);
  KY_TRACE(kTraceEntry, "%s(%p,%ld,%p,%p,%ld,%p)\n", name, handle, static_cast<long>(ids_bytes),
           static_cast<void*>(ids), static_cast<void*>(column_count), static_cast<long>(*texts_len),
           static_cast<void*>(texts));
  // With no text buffer the capacity is 0, so the first text refuses to append. Only an answer
  // with no texts (no ids, or no columns) can still succeed.
  const int32_t cap = texts != nullptr ? *texts_len : 0;
  *texts_len = 0;
  statement_t* stmt = enter<statement_t>(handle, name, Diags::keep);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return through_exit(name, [&](Exit& exit) -> SQLRETURN {
    SQLSMALLINT cols = 0;
    SQLRETURN rc = SQLNumResultCols(stmt->driver_stmt, &cols);
    if (!SQL_SUCCEEDED(rc)) {
      exit.because("SQLNumResultCols failed");
      return rc;
    }
    *column_count = cols;
    KY_TRACE(kTraceDetail, "Getting attributes for %d columns\n", cols);
    // ids is read in 2-byte units; an odd trailing byte is ignored.
    const int32_t nids = ids != nullptr && ids_bytes > 0 ? ids_bytes / 2 : 0;
    // A number that has the target look the columns up in their tables,
    // read of every column where the application asked one: the server's
    // own description, the target's earlier answers kept as for any other
    // (the client tells the column the application asked with its own call).
    bool looks_up = false;
    // looks_up becomes true as soon as one requested id is not kept by
    // early_attributes_field_keeps_state. Its second argument is false only for SQL_DESC_NULLABLE
    // and SQL_DESC_NAME. With no columns the loop does not run.
    for (int32_t i = 0; i < nids && cols > 0; ++i)
      if (!kyvek::server::early_attributes_field_keeps_state(static_cast<SQLUSMALLINT>(ids[i]),
                                                             ids[i] != SQL_DESC_NULLABLE && ids[i] != SQL_DESC_NAME))
        looks_up = true;
    // early_attributes_before_describing is called only when needed, and its matching after-call
    // comes from the guard below.
    if (looks_up) kyvek::server::early_attributes_before_describing(stmt, cols);
    // The guard's destructor runs on every return from the lambda, including the error returns
    // inside the loops. after_describing therefore pairs with before_describing exactly when
    // looks_up was set.
    struct Described {
      statement_t* stmt;
      bool on;
      ~Described() {
        if (on) kyvek::server::early_attributes_after_describing(stmt);
      }
    } described{stmt, looks_up};
    int32_t used = 0;
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      KY_TRACE(kTraceDetail, "Getting attributes for column %d\n", c);
      for (int32_t i = 0; i < nids; ++i) {
        const int16_t id = ids[i];
        KY_TRACE(kTraceDetail, "Getting attribute %d for column %d\n", id, c);
        // The buffer is zeroed on each pass, so a driver answer shorter than the buffer, or a kept
        // text, stays terminated.
        char text[kNameBuffer] = {};
        SQLLEN number = 0;
        SQLSMALLINT reported = 0;
        bool numeric = false;
        switch (id) {
          case SQL_COLUMN_TYPE:
          case SQL_COLUMN_LENGTH:
          case SQL_COLUMN_PRECISION:
          case SQL_COLUMN_SCALE:
          case SQL_COLUMN_DISPLAY_SIZE:
          case SQL_COLUMN_NULLABLE:
          case SQL_COLUMN_UNSIGNED:
          case SQL_COLUMN_MONEY:
          case SQL_COLUMN_CASE_SENSITIVE:
          case SQL_COLUMN_SEARCHABLE:
            // These ids use the older attribute call, whose answer arrives in number. numeric
            // marks that number for formatting below.
            rc = SQLColAttributes(stmt->driver_stmt, c, id, nullptr, 0, nullptr, &number);
            numeric = true;
            break;
          case SQL_DESC_NULLABLE:
            rc = SQLColAttribute(stmt->driver_stmt, c, id, nullptr, 0, nullptr, &number);
            numeric = true;
            break;
          case SQL_COLUMN_QUALIFIER_NAME: {
            // Before the server's own description changed it (psqlODBC's
            // catalog, "" until it looked the columns up): that answer.
            std::string kept;
            // The kept answer is used only when it fits with room for a terminator (at most 255
            // bytes). Otherwise the driver is asked directly below.
            if (kyvek::server::early_attribute(stmt, static_cast<SQLUSMALLINT>(c), SQL_DESC_CATALOG_NAME, &rc, &number,
                                               &kept) &&
                kept.size() < sizeof text) {
              std::memcpy(text, kept.data(), kept.size());
              break;
            }
            rc = SQLColAttributes(stmt->driver_stmt, c, id, text, sizeof text - 1, &reported, nullptr);
            break;
          }
          case SQL_COLUMN_NAME:
          case SQL_COLUMN_TYPE_NAME:
          case SQL_COLUMN_TABLE_NAME:
          case SQL_COLUMN_OWNER_NAME:
          case SQL_COLUMN_LABEL:
            rc = SQLColAttributes(stmt->driver_stmt, c, id, text, sizeof text - 1, &reported, nullptr);
            break;
          case SQL_DESC_NAME:
            // SQL_DESC_NAME goes through the server's own text helper rather than straight to the
            // driver.
            rc = kyvek::server::col_attribute_text(stmt, c, id, text, sizeof text - 1, &reported, nullptr);
            break;
          // An id outside this list aborts the whole call, and *texts_len stays at the 0 set on
          // entry.
          default: exit.because("Unknown attribute %d for column %d aborting", id, c); return SQL_ERROR;
        }
        // Only SQL_SUCCESS passes, so SQL_SUCCESS_WITH_INFO, such as a truncated text, also aborts
        // with no texts reported.
        if (rc != SQL_SUCCESS) {
          exit.because("SQLColAttribute failed");
          *texts_len = 0;
          return SQL_ERROR;
        }
        // The number replaces the zeroed text. For example, -5 becomes the bytes "-5".
        if (numeric) std::snprintf(text, sizeof text, "%ld", static_cast<long>(number));
        // strnlen is capped at 255 so the terminator at the buffer's last byte is never counted.
        if (!append(texts, cap, &used, text, strnlen(text, sizeof text - 1))) {
          *texts_len = 0;
          return fail(stmt, sqlstate::kHY000.state, 38, "General error: Internal buffer too small");
        }
      }
    }
    *texts_len = used;
    return SQL_SUCCESS;
  });
}

}  // extern "C"
