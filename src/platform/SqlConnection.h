#pragma once
#include <QString>
#include <QVariant>
#include <QHash>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

// A database error, with the engine's message. `transactionLost` says that the engine ended the
// caller's transaction by itself while the statement failed: whatever the caller did before is
// gone and it must not go on as if still inside it.
class SqlError : public std::runtime_error {
public:
    SqlError(const QString& message, int code = 0, bool transactionLost = false);
    const QString& message() const { return message_; }
    int code() const { return code_; }
    bool transactionLost() const { return transactionLost_; }

private:
    QString message_;
    int code_;
    bool transactionLost_;
};

// Which files of the SQLite base at `base` this process may not write (the base, its -wal and -shm
// files when they exist, their folder) and what to do about it, as one French text; empty when it
// may write them all. The engine alone would only say "attempt to write a readonly database".
QString SqlTexteBaseNonInscriptible(const QString& base);

// How long a statement waits for another program's write to end before it fails busy: longer than
// the longest write the program makes, so that a writer waits and never fails.
extern const int DelaiAttenteEcritureMs;

// The connection to one SQLite file.
class SqlQuery;

class SqlConnection {
public:
    SqlConnection();
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Opens (creating when missing) the file; throws SqlError.
    void open(const QString& path, int busyTimeoutMs = DelaiAttenteEcritureMs);
    void close() noexcept;
    bool isOpen() const { return db_ != nullptr; }
    const QString& databasePath() const { return path_; }

    // Runs one or more statements without parameters; throws SqlError.
    void exec(const QString& sql);
    // Runs `work` (outside any transaction) again while the engine answers busy at once without
    // waiting itself, as it does to a connection switching the file to WAL while another connection
    // does the same; gives up with that error once the busy time-out has passed.
    void retryWhileBusy(const std::function<void()>& work);
    qint64 lastInsertId() const;
    int changes() const;

    bool inTransaction() const;
    void begin();
    // Takes the write lock at once (waiting up to the busy time-out for another writer), so what
    // the transaction reads first cannot change before it writes.
    void beginImmediate();
    // Throws when the engine already ended the transaction (see SqlError::transactionLost).
    void commit();
    void rollback() noexcept;

    sqlite3* handle() const;
    SQLite::Database& database();

    // A statement prepared once for the life of the connection, for hot paths (the journal), reset
    // and with its parameters cleared before it is handed out. Not for nested use of the same text.
    SqlQuery& cached(const QString& sql);

private:
    friend class SqlTransaction;
    friend class SqlQuery;
    // Throws a SqlError marked transactionLost when a SqlTransaction still counts on a transaction
    // that the engine has ended: the caller's later writes must not land outside it.
    void requireTransactionIfExpected() const;

    QHash<QString, std::shared_ptr<SqlQuery>> cache_;
    std::unique_ptr<SQLite::Database> db_;
    QString path_;
    int busyTimeoutMs_ = 0;
    int expectedTransactions_ = 0; // SqlTransaction objects neither committed nor rolled back
};

// Begins a transaction only when none is open on the connection; commits or rolls back only the
// one it began. Rolls back on destruction unless committed. Until commit() or rollback(), every
// statement on the connection fails (transactionLost) once the engine has ended the transaction by
// itself, even when the statement that ended it had its error swallowed (the journal does that).
class SqlTransaction {
public:
    enum class Mode {
        Deferred,  // the lock is taken by the first statement that needs it
        Immediate, // the write lock is taken at the start (see SqlConnection::beginImmediate)
    };
    // Immediate by default: a transaction that reads before it writes would otherwise fail at once,
    // without waiting, while another program holds the write lock (the engine cannot let a reader
    // wait for a writer that may in turn wait for it).
    explicit SqlTransaction(SqlConnection& c, Mode mode = Mode::Immediate);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    void commit();
    void rollback() noexcept;
    bool owns() const { return owns_; }

private:
    void release() noexcept;

    SqlConnection& c_;
    bool owns_ = false;
    bool done_ = false;
    bool counted_ = false;
};

// One prepared statement with named parameters (":name"); reusable after reset().
// Column lookups by name ignore case; a NULL text reads as an empty string.
class SqlQuery {
public:
    SqlQuery(SqlConnection& c, const QString& sql);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    SqlQuery& bind(const char* name, const QString& v);
    SqlQuery& bind(const char* name, const char* v) { return bind(name, QString::fromUtf8(v)); }
    SqlQuery& bind(const char* name, qint64 v);
    SqlQuery& bind(const char* name, int v) { return bind(name, static_cast<qint64>(v)); }
    SqlQuery& bind(const char* name, double v);
    SqlQuery& bind(const char* name, const std::optional<double>& v);
    SqlQuery& bind(const char* name, const QVariant& v);
    SqlQuery& bindNull(const char* name);

    // The position (from 1) of a named parameter, for a loop that binds the same statement many
    // times: resolved once, then bound with bindAt. Throws SqlError when there is no such parameter.
    int parameterIndex(const char* name) const;
    // Binding by position; a text is stored as a text, an empty one too (never NULL), as bind does.
    SqlQuery& bindAt(int i, const QString& v);
    SqlQuery& bindAt(int i, qint64 v);
    SqlQuery& bindAt(int i, int v) { return bindAt(i, static_cast<qint64>(v)); }
    SqlQuery& bindAt(int i, double v);
    SqlQuery& bindNullAt(int i);
    int parameterCount() const;
    // Binds every parameter to the value `source` holds at the same position, for a row written to
    // two tables by statements with the same parameters. The texts are read from `source`'s own
    // buffers: run this statement before binding `source` again.
    SqlQuery& bindSame(const SqlQuery& source);

    // Steps once; true when a row is available. Throws SqlError.
    bool next();
    // Steps until done; returns the rows changed.
    int exec();
    void reset();
    void clearBindings();

    int columnCount() const;
    QString columnName(int i) const;
    int columnIndex(const QString& name) const; // -1 when absent

    bool isNull(int i) const;
    QString text(int i) const;
    qint64 integer(int i) const;
    double real(int i) const;
    QVariant value(int i) const;

    // By name; a missing column throws SqlError.
    bool isNull(const QString& name) const { return isNull(requireColumn(name)); }
    QString text(const QString& name) const { return text(requireColumn(name)); }
    qint64 integer(const QString& name) const { return integer(requireColumn(name)); }
    double real(const QString& name) const { return real(requireColumn(name)); }
    QVariant value(const QString& name) const { return value(requireColumn(name)); }
    std::optional<double> optReal(const QString& name) const;

private:
    int requireColumn(const QString& name) const;
    int index(const char* name) const;
    [[noreturn]] void fail(bool wasInTransaction) const;

    SqlConnection& c_;
    std::unique_ptr<SQLite::Statement> st_;
    int parametres_ = 0;
    QString sql_;
    // The UTF-8 form of each bound text, one buffer per parameter kept from one binding to the next:
    // the engine reads the text in place until the parameter is bound again, so a statement bound in
    // a loop costs no allocation per text.
    std::vector<std::string> textes_;
    // What each parameter was last bound to, for bindSame: a text is the buffer the engine reads,
    // this statement's own in textes_ or the one of the statement it was bound the same as.
    struct Lien {
        enum Type : unsigned char { Nul, Texte, Entier, Reel } type = Nul;
        qint64 entier = 0;
        double reel = 0;
        const std::string* texte = nullptr;
    };
    std::vector<Lien> liens_;
    Lien& lien(int i);
    // Parameter names already resolved, by the address of the caller's text (checked against the
    // statement's own name before use): a statement bound by name in a loop resolves each name once.
    struct Nom {
        const char* adresse;
        std::string texte;
        int index;
    };
    mutable std::vector<Nom> indexes_;
};

// One step of a schema set-up (a table with its indexes and seed rows, a column, an index, a
// trigger): `done` tells whether the step is already in place, `make` puts it there. The test that
// decides and the creation run inside one write transaction taken before the test, so programs
// starting at the same moment on the same file never both find a table missing and both create it:
// the first creates it, the others then find it. A step found done before that needs no lock at all:
// nothing a step creates is ever removed by another start. Throws SqlError; returns true when
// `make` ran.
bool SqlSchemaStep(SqlConnection& c, const std::function<bool()>& done, const std::function<void()>& make);
