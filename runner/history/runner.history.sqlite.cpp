/*
 * Wraps an SQLite connection and its prepared statements, with errors raised as ESqlite. A
 * statement is prepared on construction, takes its bindings, is stepped row by row and is reset
 * before reuse; its error codes go through Check or Step to Raise, which adds the connection's
 * latest message. A TStatement refers to its TConnection and has to be destroyed first.
 */
#include "runner.history.sqlite.internal.hpp"

namespace orvane::runner::history::detail {

TConnection::TConnection(const std::string& AFile, bool AReadOnly, int ABusyTimeoutMs) {
  const int flags =
      (AReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(AFile.c_str(), &FDb, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. The message is copied from it
    // before it is closed, and it is closed here because the destructor does not run when the
    // constructor throws.
    const std::string message = FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(code);
    sqlite3_close(FDb);
    FDb = nullptr;
    throw ESqlite(code, message);
  }
  // Extended codes carry the primary one in the low byte, which is what ESqlite::Code returns: 517
  // becomes 5, SQLITE_BUSY.
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_timeout(FDb, ABusyTimeoutMs);
  // A run touches a page of the index for every test: read them mapped, not copied, and keep
  // them while the connection lives.
  sqlite3_exec(FDb, "PRAGMA mmap_size=268435456; PRAGMA cache_size=-32768", nullptr, nullptr,
               nullptr);
}

TConnection::~TConnection() {
  // Every statement is finalised by its own destructor before this runs.
  sqlite3_close(FDb);
}

void TConnection::Raise(int ACode) const {
  throw ESqlite(ACode, sqlite3_errmsg(FDb));
}

void TConnection::Execute(const char* ASql) {
  char* error = nullptr;
  const int code = sqlite3_exec(FDb, ASql, nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errstr(code);
    sqlite3_free(error);
    throw ESqlite(code, message);
  }
}

std::int64_t TConnection::Integer(const char* ASql) {
  TStatement statement(*this, ASql);
  return statement.Step() ? statement.Integer(0) : 0;
}

TStatement::TStatement(TConnection& AConnection, const char* ASql) : FConnection(AConnection) {
  Check(sqlite3_prepare_v2(AConnection.Handle(), ASql, -1, &FStatement, nullptr));
}

void TStatement::Check(int ACode) const {
  if (ACode != SQLITE_OK)
    FConnection.Raise(ACode);
}

TStatement& TStatement::Bind(int AIndex, std::int64_t AValue) {
  Check(sqlite3_bind_int64(FStatement, AIndex, AValue));
  return *this;
}

TStatement& TStatement::Bind(int AIndex, double AValue) {
  Check(sqlite3_bind_double(FStatement, AIndex, AValue));
  return *this;
}

TStatement& TStatement::Bind(int AIndex, std::string_view AText) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so callers may bind a temporary
  // string.
  Check(sqlite3_bind_text64(FStatement, AIndex, AText.data(), AText.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
  return *this;
}

TStatement& TStatement::BindBlob(int AIndex, std::string_view ABytes) {
  Check(sqlite3_bind_blob64(FStatement, AIndex, ABytes.data(), ABytes.size(), SQLITE_TRANSIENT));
  return *this;
}

TStatement& TStatement::BindNull(int AIndex) {
  Check(sqlite3_bind_null(FStatement, AIndex));
  return *this;
}

bool TStatement::Step() {
  const int code = sqlite3_step(FStatement);
  if (code == SQLITE_ROW)
    return true;
  if (code == SQLITE_DONE)
    return false;
  sqlite3_reset(FStatement);
  FConnection.Raise(code);
}

void TStatement::Run() {
  while (Step()) {
  }
  Reset();
}

void TStatement::Reset() {
  sqlite3_reset(FStatement);
  // sqlite3_reset alone keeps the bound values; clearing them makes a parameter left unbound at
  // the next use NULL instead of a leftover.
  sqlite3_clear_bindings(FStatement);
}

std::string TStatement::Text(int AColumn) const {
  // The text is fetched before its size is asked, as the fetch may convert the value and change
  // its length. A NULL gives an empty string; IsNull tells the two apart.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, AColumn));
  return text != nullptr
             ? std::string(text,
                           static_cast<std::size_t>(sqlite3_column_bytes(FStatement, AColumn)))
             : std::string();
}

std::string TStatement::Blob(int AColumn) const {
  // SQLite returns a null pointer for a blob of no bytes too, so it reads the same as NULL.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(FStatement, AColumn));
  return bytes != nullptr
             ? std::string(bytes,
                           static_cast<std::size_t>(sqlite3_column_bytes(FStatement, AColumn)))
             : std::string();
}

}  // namespace orvane::runner::history::detail
