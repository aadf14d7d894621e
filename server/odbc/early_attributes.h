// A target may answer some column attributes otherwise once it has described
// the statement's columns: psqlODBC, once it has looked the columns up in
// their tables, gives a column's size as its length and octet length (0
// before for an integer or a timestamp) and refuses SQL_DESC_COUNT. It does
// so on the statement's first SQLDescribeCol or field that looks up a column
// of a table (an expression's column looks nothing up), and keeps it for the
// statement's later executions.
//
// The server describes a result set on its own for the calls that need the
// descriptions (describe_col_all for the driver's blocks, a column read or
// bound in its default type). Where that is the first description, what the
// target answered for those attributes just before it, and answers otherwise
// after it, is kept: the application's SQLColAttribute gets it until its own
// calls have the target describe the columns, as straight on the target.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "statement_record.h"

namespace kyvek::server {

// Around the server's own description of the current result set.
void early_attributes_before_describing(statement_t* stmt, SQLSMALLINT columns);
void early_attributes_after_describing(statement_t* stmt);

// The application's own call has the target describe the columns.
void early_attributes_described_by_application(statement_t* stmt);
// The application read a field of a column (SQLColAttribute, a field of an
// IRD record) on the target. A field the target looks the column up in its
// table for describes the columns where the column is one of a table (a
// field of an expression's column describes nothing). Before the server's own
// description the target's state is its own to learn when the server
// describes; after it, the column's table tells (where the read left no
// records at the target to keep).
void early_attributes_field_read(statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLRETURN read);
// The target looked a column up for the application (a field read as above,
// or the column's SQLDescribeCol that gave `read`): that describes the
// columns where the column is one of a table; an expression's describes
// nothing.
void early_attributes_column_looked_up(statement_t* stmt, SQLUSMALLINT column, SQLRETURN read);
// Whether SQLColAttribute of the field (or SQLColAttributes of that number,
// odbc2) leaves the target's descriptions as they are.
bool early_attributes_field_keeps_state(SQLUSMALLINT field, bool odbc2);

// Whether the field's kept answer is a text (given only to a caller that
// asks for it).
bool early_attributes_text_field(SQLUSMALLINT field);

// The target's answer kept from before the server's description: true with it.
bool early_attribute(const statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLRETURN* rc, SQLLEN* num,
                     std::string* text = nullptr);

// A new statement text or result set: what was kept goes.
void early_attributes_forget(const statement_t* stmt);

}  // namespace kyvek::server
