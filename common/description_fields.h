// Column fields psqlODBC answers without describing the result set's
// columns: the server answers them from what it kept from before its own
// description, and the driver asks only these behind an execution. Every
// other field is taken to describe the columns.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <iterator>

namespace kyvek {

inline constexpr SQLUSMALLINT kFieldsKeepingDescriptions[] = {
    SQL_DESC_CASE_SENSITIVE, SQL_DESC_COUNT,          SQL_DESC_DISPLAY_SIZE,    SQL_DESC_FIXED_PREC_SCALE,
    SQL_DESC_LENGTH,         SQL_DESC_NUM_PREC_RADIX, SQL_DESC_OCTET_LENGTH,    SQL_DESC_PRECISION,
    SQL_DESC_SCALE,          SQL_DESC_SEARCHABLE,     SQL_DESC_TYPE,            SQL_DESC_UNNAMED,
    SQL_DESC_UNSIGNED,       SQL_DESC_NAME,           SQL_DESC_LABEL,           SQL_DESC_CATALOG_NAME,
    SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX, SQL_DESC_LOCAL_TYPE_NAME, SQL_COLUMN_LENGTH,
    SQL_COLUMN_PRECISION,    SQL_COLUMN_SCALE,        SQL_COLUMN_NULLABLE};

inline bool field_keeps_descriptions(SQLUSMALLINT field) {
  return std::find(std::begin(kFieldsKeepingDescriptions), std::end(kFieldsKeepingDescriptions), field) !=
         std::end(kFieldsKeepingDescriptions);
}

}  // namespace kyvek
