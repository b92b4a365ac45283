// A thin RAII layer over libsqlite3 for the history store: a connection, prepared statements
// with bound parameters (never text made into SQL), and errors as exceptions that keep
// SQLite's code, so that the store can tell a locked file from a damaged one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::runner::history::detail {

class ESqlite : public std::runtime_error {
 public:
  ESqlite(int ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
  // The primary result code (SQLITE_BUSY, SQLITE_CORRUPT, ...).
  int Code() const noexcept { return FCode & 0xff; }
  bool Busy() const noexcept { return Code() == SQLITE_BUSY || Code() == SQLITE_LOCKED; }
  bool Damaged() const noexcept { return Code() == SQLITE_CORRUPT || Code() == SQLITE_NOTADB; }

 private:
  int FCode;
};

class TStatement;

class TConnection {
 public:
  // Opens (AReadOnly: without creating) the file; raises ESqlite when it cannot.
  TConnection(const std::string& AFile, bool AReadOnly, int ABusyTimeoutMs);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  sqlite3* Handle() const noexcept { return FDb; }
  // Runs statements without parameters or rows.
  void Execute(const char* ASql);
  // The first column of the first row of a statement without parameters.
  std::int64_t Integer(const char* ASql);
  std::int64_t LastInsertId() const noexcept { return sqlite3_last_insert_rowid(FDb); }
  [[noreturn]] void Raise(int ACode) const;

 private:
  sqlite3* FDb = nullptr;
};

class TStatement {
 public:
  TStatement(TConnection& AConnection, const char* ASql);
  ~TStatement() { sqlite3_finalize(FStatement); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Parameters count from 1, as in SQLite.
  TStatement& Bind(int AIndex, std::int64_t AValue);
  TStatement& Bind(int AIndex, double AValue);
  TStatement& Bind(int AIndex, std::string_view AText);
  TStatement& BindBlob(int AIndex, std::string_view ABytes);
  TStatement& BindNull(int AIndex);
  // True while there is a row; raises on an error.
  bool Step();
  // Steps a statement that yields no row, then resets it for its next use.
  void Run();
  void Reset();

  std::int64_t Integer(int AColumn) const { return sqlite3_column_int64(FStatement, AColumn); }
  double Real(int AColumn) const { return sqlite3_column_double(FStatement, AColumn); }
  bool IsNull(int AColumn) const { return sqlite3_column_type(FStatement, AColumn) == SQLITE_NULL; }
  std::string Text(int AColumn) const;
  std::string Blob(int AColumn) const;

 private:
  void Check(int ACode) const;

  TConnection& FConnection;
  sqlite3_stmt* FStatement = nullptr;
};

}  // namespace orvane::runner::history::detail
