/*
 * Gives ADO-style connections, transactions and recordsets on top of a SQLite file. A connection
 * string is split into keys, its provider name is checked, and the data source is opened with
 * SQLite, creating the tables if need be. A recordset copies the whole query result into memory;
 * changes collect per column and reach the file when Update runs, addressed by the record's id.
 * The recordset keeps a pointer to its connection, so the connection must outlive it. Probing a
 * file works apart from this on handles of its own, and failures in the connection and recordset
 * code surface as CDatabaseError.
 */
#include "Database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

namespace vizara::db {

// Open accepts just these two names, ignoring case. Both lead to the same SQLite open, so the
// choice does not affect how the file is stored.
const char* const kJetProvider = "Microsoft.Jet.OLEDB.4.0";
const char* const kAceProvider = "Microsoft.ACE.OLEDB.12.0";
// The data source in both strings is a relative path, so the file is found in, or created in, the
// working directory of the process.
const char* const kJetConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=FaceData.mdb";
const char* const kAceConnectionString = "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=FaceData.accdb";
const char* const kUnavailableProvidersVariable = "VIZARA_DB_UNAVAILABLE";

namespace {

// The member table; "id" keeps insertion order and is the key that updates and deletions
// of a snapshot record go through.
const char* const kCreateMemberTable =
    "CREATE TABLE IF NOT EXISTS faceinf ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, birthday REAL, email TEXT, phone TEXT, "
    "photo1 BLOB, photo2 BLOB, photo3 BLOB, photo4 BLOB, photo5 BLOB, "
    "photo6 BLOB, photo7 BLOB, photo8 BLOB, photo9 BLOB, photo10 BLOB)";

// The deep recogniser's descriptors of each member (FaceGallery), in the same file as the
// member so that they belong to this database alone and go with the member's record. The
// foreign key is enforced on every connection of ours (PRAGMA foreign_keys); rows a program
// without it left behind are removed as the file is opened.
const char* const kCreateDescriptorTable =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS facedesc ("
    "member INTEGER PRIMARY KEY REFERENCES faceinf(id) ON DELETE CASCADE, "
    "kind TEXT NOT NULL, length INTEGER NOT NULL, count INTEGER NOT NULL, data BLOB NOT NULL);"
    "DELETE FROM facedesc WHERE member NOT IN (SELECT id FROM faceinf)";

// Strips blanks and tabs at both ends, no other white space; text made up of nothing else becomes
// empty.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text stay as they are.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits at each semicolon and then at the first equals sign, so a value may contain further
// equals signs: "Provider=X; Data Source = a=b.mdb" gives provider "X" and data source "a=b.mdb".
// Parts without an equals sign are skipped, and a repeated key keeps its last value. Quotes have
// no special meaning here.
std::map<std::string, std::string> ParseConnectionString(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ';')) {
        const auto eq = part.find('=');
        if (eq == std::string::npos)
            continue;
        keys[Lower(Trim(part.substr(0, eq)))] = Trim(part.substr(eq + 1));
    }
    return keys;
}

// The variable holds provider names separated by semicolons. It is read anew on each call, so a
// change in the environment counts from the next Open; when it is unset, no provider is withdrawn.
bool ProviderWithdrawn(const std::string& provider)
{
    const char* list = std::getenv(kUnavailableProvidersVariable);
    if (list == nullptr)
        return false;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ';'))
        if (Lower(Trim(name)) == Lower(provider))
            return true;
    return false;
}

// Owns one prepared statement and finalizes it on destruction, so an exception between binding and
// stepping leaks nothing. Copying is barred because two owners would finalize the same statement.
// The database handle is only borrowed.
class CStatement {
public:
    CStatement(sqlite3* db, const std::string& sql) : db_(db)
    {
        // When preparing fails, the destructor does not run for the half-built object, but SQLite
        // has then set stmt_ to null and there is nothing to release.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw CDatabaseError("Cannot prepare \"" + sql + "\": " + sqlite3_errmsg(db));
    }
    ~CStatement() { sqlite3_finalize(stmt_); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    // Parameter numbers start at 1, while Column counts from 0. SQLITE_TRANSIENT makes SQLite copy
    // text and binary data, so the value may go away before Step runs.
    void Bind(int index, const CValue& value)
    {
        int rc = SQLITE_OK;
        const auto& raw = value.Raw();
        if (std::holds_alternative<std::monostate>(raw))
            rc = sqlite3_bind_null(stmt_, index);
        else if (auto i = std::get_if<long long>(&raw))
            rc = sqlite3_bind_int64(stmt_, index, *i);
        else if (auto d = std::get_if<double>(&raw))
            rc = sqlite3_bind_double(stmt_, index, *d);
        else if (auto t = std::get_if<std::string>(&raw))
            rc = sqlite3_bind_text(stmt_, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        else if (auto b = std::get_if<Bytes>(&raw))
            rc = sqlite3_bind_blob(stmt_, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            throw CDatabaseError(std::string("Cannot bind a query parameter: ") + sqlite3_errmsg(db_));
    }

    // True means a row is ready for Column; false means the statement has finished. An INSERT,
    // UPDATE or DELETE does its whole work in a single call.
    bool Step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw CDatabaseError(std::string("Database error: ") + sqlite3_errmsg(db_));
    }

    CValue Column(int i) const
    {
        // The type comes from the value stored in this row, not from the column's declaration,
        // since SQLite lets the two differ.
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return CValue(static_cast<long long>(sqlite3_column_int64(stmt_, i)));
        case SQLITE_FLOAT:
            return CValue(sqlite3_column_double(stmt_, i));
        case SQLITE_TEXT: {
            // The text must be fetched before its length is asked for, because fetching may
            // convert the value and the length then belongs to the converted form. Passing the
            // length also keeps any zero bytes inside the text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            return CValue(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, i));
            return CValue(Bytes(data, data + sqlite3_column_bytes(stmt_, i)));
        }
        default:
            return CValue();
        }
    }

    sqlite3_stmt* Get() const { return stmt_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A parameter mark cannot stand for a table or column name, so names go into the SQL text in
// double quotes, with inner quotes doubled: a"b becomes "a""b".
std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// Recognises damage by SQLite's own wording, which the exceptions here carry along from
// sqlite3_errmsg. Asking the library for the words keeps the test in step with the version linked
// in. A message reworded without that text would no longer match.
bool IsDamageText(const std::string& text)
{
    return text.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string::npos ||
           text.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string::npos;
}

// ---- CValue -------------------------------------------------------------------------------

long long CValue::ToInt() const
{
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Text is read up to the
    // first character that does not fit: "12ab" gives 12 and "ab" gives 0. Null and binary values
    // also give 0.
    if (auto i = std::get_if<long long>(&value_))
        return *i;
    if (auto d = std::get_if<double>(&value_))
        return static_cast<long long>(*d);
    if (auto t = std::get_if<std::string>(&value_))
        return std::atoll(t->c_str());
    return 0;
}

double CValue::ToDouble() const
{
    if (auto i = std::get_if<long long>(&value_))
        return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&value_))
        return *d;
    // Text that does not begin with a number gives 0, just like null and binary values, so a
    // caller that must tell them apart has to ask for the type first.
    if (auto t = std::get_if<std::string>(&value_))
        return std::atof(t->c_str());
    return 0.0;
}

std::string CValue::ToText() const
{
    if (auto i = std::get_if<long long>(&value_))
        return std::to_string(*i);
    if (auto d = std::get_if<double>(&value_)) {
        std::ostringstream out;
        out << *d;
        return out.str();
    }
    if (auto t = std::get_if<std::string>(&value_))
        return *t;
    if (auto b = std::get_if<Bytes>(&value_))
        return std::string(b->begin(), b->end());
    return {};
}

const Bytes& CValue::ToBytes() const
{
    // The result is a reference, either into this value or to the shared empty array that stands
    // for null. It must not be used after the value is gone, which is why callers keep the value
    // in a variable of their own. Text and numbers throw.
    static const Bytes empty;
    if (auto b = std::get_if<Bytes>(&value_))
        return *b;
    if (IsNull())
        return empty;
    throw CDatabaseError("The field does not hold binary data");
}

long CValue::ActualSize() const
{
    // Counts bytes, not characters, for text as well as for binary data. Null has size 0, and
    // either kind of number reports the size of a long long.
    if (auto b = std::get_if<Bytes>(&value_))
        return static_cast<long>(b->size());
    if (auto t = std::get_if<std::string>(&value_))
        return static_cast<long>(t->size());
    if (IsNull())
        return 0;
    return static_cast<long>(sizeof(long long));
}

// ---- CConnection --------------------------------------------------------------------------

CConnection::~CConnection()
{
    Close();
}

namespace {

// A process that ends in the middle of a write (a crash, a kill, a power cut) leaves the file's
// rollback journal behind, "hot": the file may already hold part of the change, and only the
// journal can undo it. The next connection that may write rolls it back before it reads; a
// read-only look cannot (SQLITE_READONLY_ROLLBACK), and deleting the journal by hand would
// leave the file half changed. So before the file is looked into, a writing connection does
// what any later one would. False with *why when a journal is there and cannot be rolled back.
bool RollBackUnfinishedChange(const std::string& path, CFileProbe::Problem* problem, std::string* why)
{
    // SQLite names the rollback journal after the database file, with this ending. Because lstat
    // does not follow links, a symbolic link of that name does not count as a journal.
    const std::string journal = path + "-journal";
    struct stat info {};
    if (::lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return true;  // nothing to undo (an empty journal is not hot)
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a file that has vanished in the meantime is reported
    // as an error instead of being made anew.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // The first read of a writing connection finds the journal hot and plays it back.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Code and message belong to the handle and must be fetched before it is closed. The handle is
    // null only when SQLite could not allocate one.
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const std::string words = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    if (rc == SQLITE_OK)
        return true;
    // The low byte of an extended code is its primary code: SQLITE_BUSY_RECOVERY is 261, and 261 &
    // 0xff is 5, SQLITE_BUSY.
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
        *problem = CFileProbe::Problem::Locked;
        *why = "it is locked by another program";
        return false;
    }
    *problem = CFileProbe::Problem::Unfinished;
    *why = "a change cut short when the program or the computer stopped is left in " + journal +
           " and could not be undone (" + words + ")";
    return false;
}

}  // namespace

// Goes from cheap checks to costly ones: existence, kind, rights, size, journal, and then the
// tables themselves. It creates no file and no table, but rolling back a leftover journal can
// write to the file. A missing file returns the probe with its default state and no reason.
CFileProbe ProbeMemberFile(const std::string& path)
{
    CFileProbe probe;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            probe.state = CFileProbe::State::Unusable;
            probe.problem = errno == EACCES ? CFileProbe::Problem::NoRights : CFileProbe::Problem::Other;
            probe.reason = std::strerror(errno);
        }
        return probe;
    }
    // From here on the file exists and counts as unusable until a later step proves otherwise, so
    // an early return needs to set only the problem and reason.
    probe.state = CFileProbe::State::Unusable;
    if (!S_ISREG(st.st_mode)) {
        probe.problem = CFileProbe::Problem::Other;
        probe.reason = "it is not a file";
        return probe;
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        probe.problem = CFileProbe::Problem::NoRights;
        probe.reason = std::string("no rights to read and write it (") + std::strerror(errno) + ")";
        return probe;
    }
    // SQLite takes a file of zero length for a new, empty database, so there is no need to open
    // it.
    if (st.st_size == 0) {
        probe.state = CFileProbe::State::Empty;
        return probe;
    }
    if (!RollBackUnfinishedChange(path, &probe.problem, &probe.reason))
        return probe;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Besides returning the words, this sets probe.problem, so the two stay matched.
    const auto reasonOf = [&](int code) -> std::string {
        // The full code has to be compared before the masking below, which would turn it into
        // plain SQLITE_READONLY and report missing rights instead of an unfinished change.
        if (code == SQLITE_READONLY_ROLLBACK) {  // a journal that came after the roll-back above
            probe.problem = CFileProbe::Problem::Unfinished;
            return "a change cut short is left in " + path + "-journal and has to be undone first";
        }
        switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            probe.problem = CFileProbe::Problem::Locked;
            return "it is locked by another program";
        case SQLITE_NOTADB:
            probe.problem = CFileProbe::Problem::Damaged;
            return "it is not a database";
        case SQLITE_CORRUPT:
            probe.problem = CFileProbe::Problem::Damaged;
            return "the database is damaged";
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_READONLY:
            probe.problem = CFileProbe::Problem::NoRights;
            return "no rights to read and write it";
        default:
            probe.problem = CFileProbe::Problem::Other;
            return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        }
    };
    long long tables = 0;
    long long memberTables = 0;
    // Runs a query that yields one number. It writes to the shared rc, where a row found becomes
    // SQLITE_OK, so after the chain of calls below rc tells whether any of them failed. On failure
    // *value is left as it was.
    const auto scalar = [&](const char* sql, long long* value) {
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                *value = sqlite3_column_int64(statement, 0);
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(statement);
        return rc == SQLITE_OK;
    };
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        if (scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'", &tables) &&
            scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'faceinf'", &memberTables)) {
            // Other tables without faceinf mean that the file belongs to something else, so it
            // stays unusable. No tables at all, or a faceinf without rows, counts as empty.
            if (memberTables == 0 && tables > 0) {
                probe.problem = CFileProbe::Problem::Other;
                probe.reason = "it holds no member table faceinf";
            } else if (memberTables == 0 || (scalar("SELECT count(*) FROM faceinf", &probe.members) && probe.members == 0)) {
                probe.state = CFileProbe::State::Empty;
            } else if (rc == SQLITE_OK) {
                // The test of rc matters: if counting the members failed, the branch above is
                // skipped too, and the file must not pass for one that holds members.
                probe.state = CFileProbe::State::Members;
            }
        }
    }
    // The handle is asked for the extended code because rc may carry only the primary one, which
    // cannot tell a pending journal from missing rights.
    if (rc != SQLITE_OK)
        probe.reason = reasonOf(db != nullptr ? sqlite3_extended_errcode(db) : rc);
    sqlite3_close_v2(db);
    return probe;
}

void CConnection::Open(const std::string& connectionString)
{
    // Reopening needs Close first; replacing db_ here would lose the old handle.
    if (db_ != nullptr)
        throw CDatabaseError("The connection is already open");
    const auto keys = ParseConnectionString(connectionString);
    const auto provider = keys.find("provider");
    const auto source = keys.find("data source");
    if (provider == keys.end() || source == keys.end() || source->second.empty())
        throw CDatabaseError("Connection string without provider or data source: " + connectionString);
    const std::string providerName = provider->second;
    if (Lower(providerName) != Lower(kJetProvider) && Lower(providerName) != Lower(kAceProvider))
        throw CDatabaseError("Provider cannot be found: " + providerName);
    // A withdrawn provider fails with the same opening words as an unknown one, so callers can
    // treat both alike.
    if (ProviderWithdrawn(providerName))
        throw CDatabaseError("Provider cannot be found: " + providerName + " (withdrawn for this process)");

    sqlite3* db = nullptr;
    // A missing file is created. SQLITE_OPEN_FULLMUTEX makes SQLite serialise calls, so that
    // threads can share this handle.
    const int rc = sqlite3_open_v2(source->second.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // Even a failed open usually hands back a handle, which has to be closed after its message
        // has been copied.
        sqlite3_close(db);
        throw CDatabaseError("Cannot open the database \"" + source->second + "\": " + message);
    }
    // The workers and the user-interface thread take turns on the file; a short wait covers
    // a write still finishing on the other side.
    sqlite3_busy_timeout(db, 2000);
    char* error = nullptr;
    // The order matters: the second script refers to faceinf, both in its foreign key and in its
    // clean-up. It has to run on each open because SQLite keeps the foreign_keys setting per
    // connection, not in the file. Existing tables are left alone.
    if (sqlite3_exec(db, kCreateMemberTable, nullptr, nullptr, &error) != SQLITE_OK ||
        sqlite3_exec(db, kCreateDescriptorTable, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw CDatabaseError("Cannot open the database \"" + source->second + "\": " + message);
    }
    // The handle is stored only once the tables are in place, so a throw above leaves the
    // connection closed and ready for another try.
    db_ = db;
    dataSource_ = source->second;
}

// Can be called repeatedly, and the destructor relies on that. A recordset still open keeps its
// rows in memory, but storing an edit then throws from Handle.
void CConnection::Close()
{
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        dataSource_.clear();
    }
}

// Going through here turns use of a closed connection into an exception instead of passing a null
// handle to SQLite.
sqlite3* CConnection::Handle() const
{
    if (db_ == nullptr)
        throw CDatabaseError("The member database is not open");
    return db_;
}

// The text may hold several statements separated by semicolons; any rows they return are dropped.
// If a later one fails, the earlier ones keep their effect unless a transaction surrounds them.
void CConnection::Execute(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(Handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw CDatabaseError("Cannot run \"" + sql + "\": " + message);
    }
}

// ---- CTransaction -------------------------------------------------------------------------

CTransaction::CTransaction(CConnection& connection) : connection_(connection)
{
    // A plain BEGIN takes no lock yet, so a busy file shows up only at a later statement. SQLite
    // refuses a BEGIN inside another; the constructor then throws, and since no destructor
    // follows, the outer transaction is not rolled back.
    connection_.Execute("BEGIN");
}

CTransaction::~CTransaction()
{
    // Leaving the scope without a successful Commit, by an exception for instance, undoes the
    // changes.
    if (open_) {
        try {
            connection_.Execute("ROLLBACK");
        } catch (const CDatabaseError&) {
            // A failed statement may have ended the transaction already; nothing is left to undo.
        }
    }
}

void CTransaction::Commit()
{
    if (!open_)
        throw CDatabaseError("The transaction has already ended");
    // open_ is cleared only after COMMIT has succeeded. If it throws, for instance because the
    // file is busy, the destructor still rolls back.
    connection_.Execute("COMMIT");
    open_ = false;
}

// ---- CRecordset ---------------------------------------------------------------------------

void CRecordset::Open(const std::string& source, CConnection& connection, const std::vector<CValue>& parameters)
{
    if (IsOpen())
        throw CDatabaseError("The recordset is already open");
    // The table name is taken from the query because later INSERT, UPDATE and DELETE statements
    // need it: "select * from faceinf where name = ?" gives faceinf. Asking for all columns also
    // lets a re-read row match the snapshot's columns by position.
    static const std::regex selectFrom(R"(^\s*select\s+\*\s+from\s+([A-Za-z_][A-Za-z0-9_]*)\b)",
                                       std::regex::icase);
    std::smatch match;
    if (!std::regex_search(source, match, selectFrom))
        throw CDatabaseError("Unsupported query (expected SELECT * FROM <table> ...): " + source);

    CStatement statement(connection.Handle(), source);
    // SQLite treats unbound parameters as null and would quietly return the wrong rows, so the
    // counts must agree exactly.
    if (sqlite3_bind_parameter_count(statement.Get()) != static_cast<int>(parameters.size()))
        throw CDatabaseError("The query \"" + source + "\" needs " +
                             std::to_string(sqlite3_bind_parameter_count(statement.Get())) + " parameters, " +
                             std::to_string(parameters.size()) + " given");
    for (std::size_t i = 0; i < parameters.size(); ++i)
        statement.Bind(static_cast<int>(i + 1), parameters[i]);

    std::vector<std::string> columns;
    const int columnCount = sqlite3_column_count(statement.Get());
    long key = -1;
    for (int i = 0; i < columnCount; ++i) {
        columns.emplace_back(sqlite3_column_name(statement.Get(), i));
        // Without an id column the key stays -1: the rows can be read, but AddNew, Delete and the
        // storing of edits throw.
        if (Lower(columns.back()) == "id")
            key = i;
    }
    std::vector<Row> rows;
    while (statement.Step()) {
        Row row;
        row.values.reserve(static_cast<std::size_t>(columnCount));
        for (int i = 0; i < columnCount; ++i)
            row.values.push_back(statement.Column(i));
        rows.push_back(std::move(row));
    }

    // Everything was gathered in local variables so far, so a failing query leaves the recordset
    // closed. From here on it works on the copy and does not see rows that others change.
    connection_ = &connection;
    table_ = match[1].str();
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    keyColumn_ = key;
    position_ = 0;
    mode_ = EditMode::None;
    edits_.clear();
    ResetChunks();
}

// Changes not yet stored are dropped, not written; call Update first to keep them.
void CRecordset::Close()
{
    RequireOpen("Close");
    connection_ = nullptr;
    table_.clear();
    columns_.clear();
    rows_.clear();
    position_ = 0;
    keyColumn_ = -1;
    mode_ = EditMode::None;
    edits_.clear();
    ResetChunks();
}

void CRecordset::RequireOpen(const char* operation) const
{
    if (!IsOpen())
        throw CDatabaseError(std::string(operation) + ": the recordset is closed");
}

bool CRecordset::IsEOF() const
{
    RequireOpen("EOF");
    // Deleted rows still occupy their positions, so a loop up to EOF comes across them.
    return position_ >= static_cast<long>(rows_.size());
}

bool CRecordset::IsBOF() const
{
    RequireOpen("BOF");
    // An empty result is at BOF and EOF at once.
    return rows_.empty() || position_ < 0;
}

// Includes rows deleted since Open, because Delete marks them without taking them out.
long CRecordset::RecordCount() const
{
    RequireOpen("RecordCount");
    return static_cast<long>(rows_.size());
}

// Unsaved edits are discarded here, whereas MoveNext and Move store them first.
void CRecordset::MoveFirst()
{
    RequireOpen("MoveFirst");
    position_ = 0;
    mode_ = EditMode::None;
    edits_.clear();
    ResetChunks();
}

void CRecordset::MoveNext()
{
    if (IsEOF())
        throw CDatabaseError("MoveNext: already past the last record");
    // Storing a new record makes it the last and current one. With three rows and AddNew pending
    // at position 0, Update moves to position 3 and the step below to 4, which is EOF.
    if (mode_ != EditMode::None)
        Update();
    ++position_;
    ResetChunks();
}

// The number counts from the first record, starting at 0, not from the current one. Anything past
// the end stops at EOF: with five rows, Move(7) sets position 5.
void CRecordset::Move(long k)
{
    RequireOpen("Move");
    if (k < 0)
        throw CDatabaseError("Move: record " + std::to_string(k) + " lies before the first record");
    if (mode_ != EditMode::None)
        Update();
    // The row count is read after Update, so a record just added is included.
    position_ = k < static_cast<long>(rows_.size()) ? k : static_cast<long>(rows_.size());
    ResetChunks();
}

// Column names are matched without regard to case, as SQL does, and an unknown name throws.
std::size_t CRecordset::ColumnIndex(const std::string& column) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (Lower(columns_[i]) == Lower(column))
            return i;
    throw CDatabaseError("Item cannot be found: no column \"" + column + "\" in " + table_);
}

// Gate for access to the current row: it throws when closed, outside the rows or on a deleted row.
// The operation name serves only the message.
const CRecordset::Row& CRecordset::CurrentRow(const char* operation) const
{
    RequireOpen(operation);
    if (position_ < 0 || position_ >= static_cast<long>(rows_.size()))
        throw CDatabaseError(std::string(operation) + ": there is no current record (BOF or EOF)");
    const Row& row = rows_[static_cast<std::size_t>(position_)];
    if (row.deleted)
        throw CDatabaseError(std::string(operation) + ": the current record has been deleted");
    return row;
}

CValue CRecordset::CurrentValue(std::size_t column, const char* operation) const
{
    // Unsaved edits win over the stored row. During AddNew the position still points at the
    // previous record, so untouched columns must read as null instead of showing that record's
    // values.
    const auto edited = edits_.find(column);
    if (edited != edits_.end())
        return edited->second;
    if (mode_ == EditMode::AddNew)
        return CValue();
    return CurrentRow(operation).values[column];
}

CValue CRecordset::Collect(const std::string& column) const
{
    RequireOpen("Collect");
    return CurrentValue(ColumnIndex(column), "Collect");
}

void CRecordset::SetCollect(const std::string& column, const CValue& value)
{
    RequireOpen("Collect");
    const std::size_t index = ColumnIndex(column);
    if (mode_ == EditMode::None) {
        // Called only for its checks, so that an edit cannot start without a usable row. Edit mode
        // therefore implies a valid position, which Update relies on.
        CurrentRow("Collect");
        mode_ = EditMode::Edit;
    }
    edits_[index] = value;
}

long CRecordset::ActualSize(const std::string& column) const
{
    RequireOpen("ActualSize");
    return CurrentValue(ColumnIndex(column), "ActualSize").ActualSize();
}

void CRecordset::AppendChunk(const std::string& column, const unsigned char* data, std::size_t size)
{
    RequireOpen("AppendChunk");
    const std::size_t index = ColumnIndex(column);
    if (mode_ == EditMode::None) {
        CurrentRow("AppendChunk");
        mode_ = EditMode::Edit;
    }
    Bytes bytes;
    // The first chunk replaces the field and later ones extend it: with 100 bytes stored, chunks
    // of 40 and 30 leave 70. Moving to a record or calling Update starts this over.
    if (chunkStarted_[index]) {
        const CValue current = CurrentValue(index, "AppendChunk");
        bytes = current.ToBytes();
    }
    bytes.insert(bytes.end(), data, data + size);
    edits_[index] = CValue(std::move(bytes));
    chunkStarted_[index] = true;
}

Bytes CRecordset::GetChunk(const std::string& column, std::size_t count)
{
    RequireOpen("GetChunk");
    const std::size_t index = ColumnIndex(column);
    const CValue value = CurrentValue(index, "GetChunk");
    const Bytes& all = value.ToBytes();
    // Each column has its own read offset, so successive calls walk through the field: 10 bytes
    // read with a count of 4 come back as 4, 4, 2 and then nothing.
    std::size_t& offset = readOffsets_[index];
    const std::size_t n = offset < all.size() ? std::min(count, all.size() - offset) : 0;
    Bytes chunk(all.begin() + static_cast<std::ptrdiff_t>(offset),
                all.begin() + static_cast<std::ptrdiff_t>(offset + n));
    offset += n;
    return chunk;
}

void CRecordset::AddNew()
{
    RequireOpen("AddNew");
    // A pending edit or new record is stored first, so calling AddNew in a row adds several
    // records. The new one enters rows_ and the table only when Update runs.
    if (mode_ != EditMode::None)
        Update();
    if (keyColumn_ < 0)
        throw CDatabaseError("AddNew: the recordset on " + table_ + " cannot be updated");
    mode_ = EditMode::AddNew;
    edits_.clear();
    ResetChunks();
}

void CRecordset::Update()
{
    RequireOpen("Update");
    // Callers may call this at any time; without a pending change it does nothing. The mode and
    // edits are cleared only at the end, so after a failed statement they are still there to retry
    // or discard.
    if (mode_ == EditMode::None)
        return;
    if (keyColumn_ < 0)
        throw CDatabaseError("Update: the recordset on " + table_ + " cannot be updated");
    sqlite3* db = connection_->Handle();
    const std::string table = QuoteIdentifier(table_);

    if (mode_ == EditMode::AddNew) {
        std::string names, marks;
        // Names and marks are built from the same walk over edits_ that binds the values below, so
        // each mark meets its own column. An edit of name alone gives ("name") VALUES (?).
        for (const auto& edit : edits_) {
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += QuoteIdentifier(columns_[edit.first]);
            marks += "?";
        }
        // SQLite does not accept an empty column list, so a record without any edits needs the
        // DEFAULT VALUES form.
        const std::string sql = names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                              : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        CStatement insert(db, sql);
        int i = 1;
        for (const auto& edit : edits_)
            insert.Bind(i++, edit.second);
        insert.Step();
        // Read the stored record back so the snapshot holds what the table holds.
        CStatement reread(db, "SELECT * FROM " + table + " WHERE rowid = ?");
        // The last rowid is kept per connection, so no other insert on it may come between. For
        // faceinf the rowid is the id, and reading it back gives the row the key that later
        // updates and deletions need.
        reread.Bind(1, CValue(static_cast<long long>(sqlite3_last_insert_rowid(db))));
        Row row;
        if (reread.Step())
            for (std::size_t c = 0; c < columns_.size(); ++c)
                row.values.push_back(reread.Column(static_cast<int>(c)));
        else
            row.values.resize(columns_.size());
        // The new row goes to the end and becomes current, even if the query's order or condition
        // would place it elsewhere or leave it out.
        rows_.push_back(std::move(row));
        position_ = static_cast<long>(rows_.size()) - 1;
    } else {
        Row& row = rows_[static_cast<std::size_t>(position_)];
        if (!edits_.empty()) {
            std::string assignments;
            for (const auto& edit : edits_) {
                if (!assignments.empty())
                    assignments += ", ";
                assignments += QuoteIdentifier(columns_[edit.first]) + " = ?";
            }
            CStatement update(db, "UPDATE " + table + " SET " + assignments + " WHERE " +
                                      QuoteIdentifier(columns_[static_cast<std::size_t>(keyColumn_)]) + " = ?");
            int i = 1;
            for (const auto& edit : edits_)
                update.Bind(i++, edit.second);
            // The key comes from the stored row, not from the edits, so the right record is found
            // even if id itself was changed. After the loop i is the next free number: two edits
            // take 1 and 2, the key takes 3.
            update.Bind(i, row.values[static_cast<std::size_t>(keyColumn_)]);
            update.Step();
            // The snapshot follows only after the statement has succeeded. It takes the values as
            // they were given, without reading them back as an insert does.
            for (const auto& edit : edits_)
                row.values[edit.first] = edit.second;
        }
    }
    mode_ = EditMode::None;
    edits_.clear();
    chunkStarted_.clear();
}

// Removes the record from the table at once, without waiting for Update, and drops any edits
// pending on it.
void CRecordset::Delete()
{
    RequireOpen("Delete");
    if (mode_ == EditMode::AddNew) {  // a record not stored yet is simply dropped
        mode_ = EditMode::None;
        edits_.clear();
        chunkStarted_.clear();
        return;
    }
    // CurrentRow returns a const reference because const readers share it; the row belongs to this
    // non-const object, so it may be marked.
    Row& row = const_cast<Row&>(CurrentRow("Delete"));
    if (keyColumn_ < 0)
        throw CDatabaseError("Delete: the recordset on " + table_ + " cannot be updated");
    CStatement remove(connection_->Handle(), "DELETE FROM " + QuoteIdentifier(table_) + " WHERE " +
                                                 QuoteIdentifier(columns_[static_cast<std::size_t>(keyColumn_)]) + " = ?");
    remove.Bind(1, row.values[static_cast<std::size_t>(keyColumn_)]);
    remove.Step();
    // The row stays in rows_ so that the other positions do not shift. It also stays current, so
    // reading throws until the caller moves on.
    row.deleted = true;
    mode_ = EditMode::None;
    edits_.clear();
    chunkStarted_.clear();
}

// Read offsets and chunk marks belong to one record, so every change of position has to clear
// them; otherwise the next record would be read from the middle or extended instead of replaced.
void CRecordset::ResetChunks()
{
    chunkStarted_.clear();
    readOffsets_.clear();
}

}  // namespace vizara::db
