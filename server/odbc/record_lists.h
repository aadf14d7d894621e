// Statement and descriptor lists of a connection, descriptor record arrays,
// the server-owned data, length and status arrays bound on the driver in place
// of the client's memory, and the description of new result sets.
//
// Threading: a connection's lists belong to the worker serving it.
#pragma once

#include <stdint.h>
#include <sql.h>

#include "server_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// List operation modes.
enum { LIST_FIND = 0, LIST_CREATE = 1, LIST_REMOVE = 2 };

// Bound on one server array of lengths or statuses, in bytes.
#define VEKS_MAX_ARRAY_BYTES (256ull * 1024 * 1024)
// Bound on one bound data array (column or parameter values), in bytes: the
// most one block of the link carries (its lengths are 32-bit), so that the
// server holds any value or array the link can bring. Past it, and where
// memory runs short, binding is refused (HY001) with what was asked for.
#define VEKS_MAX_DATA_ARRAY_BYTES 0x7FFFFFFFull

// A data array bound on the target for rows of element bytes, zero-filled,
// or null without memory. Targets write past the element the C type names:
// SQLite's driver steps a column of SQL_C_FLOAT by the size of a double
// (SQLFLOAT) and ends a wide text of odd buffer length one byte past it. So
// every row has room for at least 8 bytes and the array a tail of 8 more;
// what the server reads and sends back stays rows x element.
void* veks_alloc_data_array(uint64_t rows, uint64_t element);
// The bytes veks_alloc_data_array allocates for rows of element bytes.
uint64_t veks_data_array_room(uint64_t rows, uint64_t element);

descriptor_t* allocate_descriptor(connection_t* dbc, statement_t* owner, SQLHDESC driver_desc);

// CREATE/FIND: the record or null. REMOVE: null on success, non-null on failure.
// FIND searches by driver handle; CREATE and REMOVE by record address.
// CREATE of a statement also makes its four implicit descriptors; REMOVE frees
// only implicit descriptors (an explicit current APD/ARD stays with its connection).
descriptor_t* find_descriptor_in_list(connection_t* dbc, statement_t* owner, descriptor_t* desc, SQLHDESC driver_desc,
                                      int mode);
statement_t* find_statement_in_list(connection_t* dbc, statement_t* stmt, SQLHSTMT driver_stmt, int mode);

// Address of record n (records 0..n exist afterwards), or null when n is out of
// range (negative or above VEKS_MAX_DESC_RECORD) or memory fails.
descriptor_record_t* veks_expand_desc_recs(descriptor_t* desc, int32_t n);

// Modes of veks_release_desc_recs.
enum { RELEASE_TRIM = 0, RELEASE_ALL = 1, RELEASE_ABOVE = 2 };
void veks_release_desc_recs(descriptor_t* desc, int32_t k, int mode);

// Frees one record's arrays (a shared indicator/octet-length array once).
void veks_free_record_arrays(descriptor_record_t* rec);

// Whether the target's record n has no data pointer while the server holds a
// data array for it: psqlODBC unsets a record's data pointer when a later
// field (its type, its octet length) changes the record, and then leaves its
// cells alone. The server's arrays move on without the target being pointed
// at them again. False where the target cannot tell (no SQLGetDescField).
bool veks_target_data_unset(const descriptor_t* desc, int32_t n);

SQLRETURN resize_buffers(statement_t* stmt, descriptor_t* desc, uint64_t rows);
SQLRETURN resize_status_array(uint64_t count, statement_t* stmt, SQLINTEGER attribute, descriptor_t* desc);
SQLRETURN resize_row_status_arrays(uint64_t count, statement_t* stmt, descriptor_t* ard, descriptor_t* ird);
SQLRETURN resize_parameter_status_array(uint64_t count, statement_t* stmt, descriptor_t* apd, descriptor_t* ipd);

// Before a call on which the target writes or reads whole rowsets (fetches,
// SQLSetPos, SQLBulkOperations): the rows the target may touch, asked of the
// target statement itself (its row array size and its ODBC 2 rowset size,
// whichever is larger, never fewer than the server's own count), with every
// column array, row status array and row operation array the target holds
// grown to at least that many rows. 0 after posting a record when an array
// could not grow.
uint64_t fit_row_arrays(statement_t* stmt);
// The same through one row of the rowset alone, for a call on which the
// target writes that row at most (SQLSetPos(SQL_POSITION)).
uint64_t fit_row_arrays_through(statement_t* stmt, uint64_t row);
// The same before an execution, for the target's parameter set size: the
// parameter arrays and the parameter status and operation arrays.
uint64_t fit_parameter_arrays(statement_t* stmt);

// A new result set: the records of a warning are taken over, and the
// descriptions the server keeps are stale until veks_describe_result_set.
SQLRETURN veks_new_result_set(statement_t* stmt, SQLRETURN driver_result);
// Describes the current result set into the statement's IRD, once per result
// set, for the calls that need the descriptions (describe_col_all, a column
// read or bound as SQL_C_DEFAULT).
SQLRETURN veks_describe_result_set(statement_t* stmt);

// 0 when desc may become the statement's APD or ARD (attribute 10011 or 10010).
int check_desc_assignable(statement_t* stmt, SQLINTEGER attribute, descriptor_t* desc);
// Implicit-descriptor slots of the connection's statements that hold desc.
int count_desc_users(descriptor_t* desc, statement_t** first);

#ifdef __cplusplus
}  // extern "C"
#endif
