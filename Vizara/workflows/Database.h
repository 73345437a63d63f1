// The member database: one connection and recordsets over SQLite, with the operations the
// workflows were designed around (open a query, walk it, read and write columns, add, update
// and delete the current record, picture columns written and read in chunks).
//
// Two provider names are understood, each standing for one file format of the member table:
//   "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=FaceData.mdb"
//   "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=FaceData.accdb"
// Both open (and create when new) an SQLite file with the table faceinf. A provider can be
// withdrawn for a process by naming it in the environment variable VIZARA_DB_UNAVAILABLE
// (several separated by ';'), so that every start-up path can be exercised on one machine.
//
// A recordset is a static snapshot: Open reads the records the query returns, in the order
// the database returns them (insertion order for faceinf), and writes go straight through to
// the table by the record's key. Every failure is a CDatabaseError with a readable text.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vizara::db {

extern const char* const kJetProvider;  // "Microsoft.Jet.OLEDB.4.0"
extern const char* const kAceProvider;  // "Microsoft.ACE.OLEDB.12.0"
extern const char* const kJetConnectionString;
extern const char* const kAceConnectionString;
extern const char* const kUnavailableProvidersVariable;  // "VIZARA_DB_UNAVAILABLE"

class CDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when an error's text is SQLite's own word for a damaged file (malformed, or no database
// at all): the text is what crosses from a worker to the user-interface thread.
bool IsDamageText(const std::string& text);

using Bytes = std::vector<unsigned char>;

// A column value: empty (NULL), integer, real (dates are OLE date numbers), text (UTF-8) or bytes.
class CValue {
public:
    CValue() = default;
    CValue(long long v) : value_(v) {}
    CValue(int v) : value_(static_cast<long long>(v)) {}
    CValue(double v) : value_(v) {}
    CValue(std::string v) : value_(std::move(v)) {}
    CValue(const char* v) : value_(std::string(v)) {}
    CValue(Bytes v) : value_(std::move(v)) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
    // Conversions as a variant would make them; a NULL becomes 0 or empty.
    long long ToInt() const;
    double ToDouble() const;
    std::string ToText() const;
    const Bytes& ToBytes() const;  // throws unless the value holds bytes (or is NULL)
    // Bytes a field of this value occupies (text in UTF-8 bytes); 0 for NULL.
    long ActualSize() const;

    bool operator==(const CValue& other) const { return value_ == other.value_; }

    using Storage = std::variant<std::monostate, long long, double, std::string, Bytes>;
    const Storage& Raw() const { return value_; }

private:
    Storage value_;
};

// What a member database file holds, found without creating or changing it.
struct CFileProbe {
    enum class State { Missing, Empty, Members, Unusable };
    // Why a file cannot be used, for the advice that helps: a damaged file is not mended by
    // closing other programs, nor a locked one by a backup.
    // Unfinished: a write cut short left its journal, which could not be played back.
    enum class Problem { None, Locked, Damaged, NoRights, Unfinished, Other };
    State state = State::Missing;
    Problem problem = Problem::None;
    long long members = 0;  // records of faceinf (Members)
    std::string reason;     // why it cannot be used (Unusable): locked, not a database, no rights
};
// Looks into the file at path (read only; a lock held by another program is waited for a
// moment). A change that a crash left unfinished is rolled back first, as any writing
// connection would. A file without any table counts as empty; one with tables but no faceinf is
// unusable, since it is somebody else's database.
CFileProbe ProbeMemberFile(const std::string& path);

class CConnection {
public:
    CConnection() = default;
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Opens the data source of a connection string "Provider=...;Data Source=..." (relative
    // names against the current directory), creating the file and the member table when new.
    void Open(const std::string& connectionString);
    bool IsOpen() const { return db_ != nullptr; }
    void Close();
    // Runs statements without results (schema changes, transaction control).
    void Execute(const std::string& sql);
    sqlite3* Handle() const;  // throws when closed
    const std::string& DataSource() const { return dataSource_; }

private:
    sqlite3* db_ = nullptr;
    std::string dataSource_;
};

// Begins a transaction on construction; rolls it back on destruction unless committed.
class CTransaction {
public:
    explicit CTransaction(CConnection& connection);
    ~CTransaction();
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    void Commit();

private:
    CConnection& connection_;
    bool open_ = true;
};

class CRecordset {
public:
    CRecordset() = default;
    CRecordset(const CRecordset&) = delete;
    CRecordset& operator=(const CRecordset&) = delete;

    // source: "SELECT * FROM <table> [WHERE ... ?]"; parameters are bound to the '?' in order.
    void Open(const std::string& source, CConnection& connection, const std::vector<CValue>& parameters = {});
    bool IsOpen() const { return connection_ != nullptr; }
    void Close();

    bool IsEOF() const;
    bool IsBOF() const;
    long RecordCount() const;
    void MoveFirst();
    void MoveNext();
    // Goes to record k counted from the first (k = 0 is the first); past the end is EOF.
    void Move(long k);

    CValue Collect(const std::string& column) const;
    void SetCollect(const std::string& column, const CValue& value);
    long ActualSize(const std::string& column) const;
    // The first chunk of an edit replaces the field, later ones add to it.
    void AppendChunk(const std::string& column, const unsigned char* data, std::size_t size);
    // Reads the next count bytes of the field (fewer at its end), continuing where the last
    // GetChunk of this field on this record stopped.
    Bytes GetChunk(const std::string& column, std::size_t count);

    void AddNew();
    // Stores the edit buffer (a new record or changed fields); nothing to store is fine.
    void Update();
    // Deletes the current record from the table at once; it stays current until a move.
    void Delete();

    const std::vector<std::string>& Columns() const { return columns_; }

private:
    enum class EditMode { None, Edit, AddNew };
    struct Row {
        std::vector<CValue> values;
        bool deleted = false;
    };

    void RequireOpen(const char* operation) const;
    std::size_t ColumnIndex(const std::string& column) const;
    const Row& CurrentRow(const char* operation) const;
    CValue CurrentValue(std::size_t column, const char* operation) const;
    void ResetChunks();

    CConnection* connection_ = nullptr;
    std::string table_;
    std::vector<std::string> columns_;
    std::vector<Row> rows_;
    long position_ = 0;
    long keyColumn_ = -1;  // index of "id", the key writes go through; -1: read-only
    EditMode mode_ = EditMode::None;
    std::map<std::size_t, CValue> edits_;
    std::map<std::size_t, bool> chunkStarted_;
    std::map<std::size_t, std::size_t> readOffsets_;
};

}  // namespace vizara::db
