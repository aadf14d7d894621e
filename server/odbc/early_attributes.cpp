#include "early_attributes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "description_fields.h"

namespace kyvek::server {

namespace {

// The attributes psqlODBC answers otherwise after its description; asking
// them leaves the description alone. So does the updatability (a table's
// column is updatable only once looked up), but asking it looks the columns
// up: it is asked last.
constexpr SQLUSMALLINT kChanging[] = {SQL_DESC_COUNT, SQL_DESC_LENGTH, SQL_DESC_OCTET_LENGTH};

// The texts it answers otherwise after it (a table's catalog is "" before);
// asking them looks nothing up.
constexpr SQLUSMALLINT kChangingTexts[] = {SQL_DESC_CATALOG_NAME};

// Longer kept texts are not kept: the target answers.
constexpr size_t kKeptText = 128;

// The same for SQLColAttributes (ODBC 2 numbers).
constexpr SQLUSMALLINT kKeepingOdbc2[] = {SQL_COLUMN_NAME,           SQL_COLUMN_LABEL,          SQL_COLUMN_LENGTH,
                                          SQL_COLUMN_PRECISION,      SQL_COLUMN_SCALE,          SQL_COLUMN_DISPLAY_SIZE,
                                          SQL_COLUMN_UNSIGNED,       SQL_COLUMN_MONEY,          SQL_COLUMN_CASE_SENSITIVE,
                                          SQL_COLUMN_SEARCHABLE,     SQL_COLUMN_OWNER_NAME,     SQL_COLUMN_QUALIFIER_NAME};

struct Answer {
  SQLUSMALLINT column, field;
  SQLRETURN rc;
  SQLLEN num;
  std::string text;  // of a text field
  bool operator==(const Answer&) const = default;
};

// What the server knows of a statement's descriptions at the target.
struct Early {
  bool application_described = false;  // the application's calls described the columns
  bool taken = false;                  // the server's own first description came
  std::vector<Answer> answers;         // kept from before it, where it changed them
};

// Statements with something known, for the process.
struct Statements {
  std::mutex lock;
  std::unordered_map<const statement_t*, Early> of;
};
Statements& statements() {
  static auto* all = new Statements;  // never destroyed: handlers may run at exit
  return *all;
}

bool is_text(SQLUSMALLINT field) {
  return std::find(std::begin(kChangingTexts), std::end(kChangingTexts), field) != std::end(kChangingTexts);
}

Answer ask(statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLLEN num = 0;
  if (is_text(field)) {
    char text[kKeptText + 1] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLColAttribute(stmt->driver_stmt, column, field, text, sizeof text, &length, nullptr);
    // A text cut, or of a length not its own, is no answer to keep.
    if (rc == SQL_SUCCESS && (length < 0 || static_cast<size_t>(length) >= sizeof text - 1)) rc = SQL_SUCCESS_WITH_INFO;
    return {column, field, rc, 0, rc == SQL_SUCCESS ? std::string(text, strnlen(text, sizeof text)) : std::string()};
  }
  const SQLRETURN rc = SQLColAttribute(stmt->driver_stmt, column, field, nullptr, 0, nullptr, &num);
  return {column, field, rc, SQL_SUCCEEDED(rc) ? num : 0, {}};
}

}  // namespace

void early_attributes_before_describing(statement_t* stmt, SQLSMALLINT columns) {
  Statements& all = statements();
  {
    std::lock_guard<std::mutex> g(all.lock);
    Early& early = all.of[stmt];
    if (early.application_described || early.taken) return;
    early.taken = true;
  }
  std::vector<Answer> answers;
  for (const SQLUSMALLINT field : kChanging)
    for (SQLSMALLINT c = 1; c <= columns; ++c) answers.push_back(ask(stmt, static_cast<SQLUSMALLINT>(c), field));
  for (const SQLUSMALLINT field : kChangingTexts)
    for (SQLSMALLINT c = 1; c <= columns; ++c) answers.push_back(ask(stmt, static_cast<SQLUSMALLINT>(c), field));
  // The updatability of the first column looks every column up: asked last,
  // and the others' not at all (see early_attributes_after_describing).
  if (columns >= 1) answers.push_back(ask(stmt, 1, SQL_DESC_UPDATABLE));
  std::lock_guard<std::mutex> g(all.lock);
  all.of[stmt].answers = std::move(answers);
}

void early_attributes_after_describing(statement_t* stmt) {
  Statements& all = statements();
  std::vector<Answer> answers;
  {
    std::lock_guard<std::mutex> g(all.lock);
    auto it = all.of.find(stmt);
    if (it == all.of.end() || it->second.answers.empty()) return;
    answers = std::move(it->second.answers);
  }
  // Only the answers the description changed are the target's no more; a
  // refusal is not kept (its records would go with it).
  std::erase_if(answers, [stmt](const Answer& a) { return a.rc != SQL_SUCCESS || ask(stmt, a.column, a.field) == a; });
  // psqlODBC gives every column the same updatability until it looked the
  // columns up (0, whether a table's column or an expression): where the
  // description changed the first column's, that answer is every other
  // column's from before it too.
  const auto first = std::find_if(answers.begin(), answers.end(), [](const Answer& a) {
    return a.column == 1 && a.field == SQL_DESC_UPDATABLE;
  });
  if (first != answers.end()) {
    const Answer before = *first;
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(SQLNumResultCols(stmt->driver_stmt, &columns)))
      for (SQLSMALLINT c = 2; c <= columns; ++c) {
        Answer a = before;
        a.column = static_cast<SQLUSMALLINT>(c);
        if (!(ask(stmt, a.column, a.field) == a)) answers.push_back(a);
      }
  }
  std::lock_guard<std::mutex> g(all.lock);
  all.of[stmt].answers = std::move(answers);
}

void early_attributes_described_by_application(statement_t* stmt) {
  Statements& all = statements();
  std::lock_guard<std::mutex> g(all.lock);
  Early& early = all.of[stmt];
  early.application_described = true;
  early.answers.clear();
}

void early_attributes_field_read(statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLRETURN read) {
  if (early_attributes_field_keeps_state(field, false)) return;
  early_attributes_column_looked_up(stmt, column, read);
}

void early_attributes_column_looked_up(statement_t* stmt, SQLUSMALLINT column, SQLRETURN read) {
  Statements& all = statements();
  {
    std::lock_guard<std::mutex> g(all.lock);
    const Early& early = all.of[stmt];
    // Not described by the server yet: its description asks the target as
    // it then is. Nothing kept: nothing to give up.
    if (early.application_described || !early.taken || early.answers.empty()) return;
  }
  // The server's description has the target know the columns' tables: asking
  // one changes nothing there now.
  char table[256] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc =
      column >= 1 && read == SQL_SUCCESS ? SQLColAttribute(stmt->driver_stmt, column, SQL_DESC_TABLE_NAME, table, sizeof table, &length, nullptr)
                  : SQL_ERROR;
  if (!SQL_SUCCEEDED(rc) || length > 0) early_attributes_described_by_application(stmt);
}

bool early_attributes_field_keeps_state(SQLUSMALLINT field, bool odbc2) {
  if (odbc2) return std::find(std::begin(kKeepingOdbc2), std::end(kKeepingOdbc2), field) != std::end(kKeepingOdbc2);
  return kyvek::field_keeps_descriptions(field);
}

bool early_attributes_text_field(SQLUSMALLINT field) { return is_text(field); }

bool early_attribute(const statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLRETURN* rc, SQLLEN* num,
                     std::string* text) {
  Statements& all = statements();
  std::lock_guard<std::mutex> g(all.lock);
  const auto it = all.of.find(stmt);
  if (it == all.of.end() || it->second.application_described) return false;
  for (const Answer& a : it->second.answers)
    if (a.column == column && a.field == field) {
      if (is_text(field) && text == nullptr) return false;
      *rc = a.rc;
      *num = a.num;
      if (text != nullptr) *text = a.text;
      return true;
    }
  return false;
}

void early_attributes_forget(const statement_t* stmt) {
  Statements& all = statements();
  std::lock_guard<std::mutex> g(all.lock);
  all.of.erase(stmt);
}

}  // namespace kyvek::server
