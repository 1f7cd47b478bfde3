/*
 * Wraps a SQLiteCpp database and its prepared statements in one connection object with nested
 * transactions, cached queries and French error texts. SqlConnection owns the database and a cache
 * of SqlQuery objects keyed by SQL text. SqlTransaction begins a transaction only when none is
 * open and counts itself in expectedTransactions_, so a statement run after the engine has
 * silently ended that transaction throws instead of running in autocommit. Engine failures become
 * SqlError, carrying an engine result code and a flag for a lost transaction. A read-only failure
 * is rewritten to name the base, -wal or -shm file, or the folder, that cannot be written.
 */
#include "platform/SqlConnection.h"

#include "platform/OsUser.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Appended to an error text whenever an open transaction was ended by the engine, since none of
// its work was saved.
QString lostText()
{
    return QStringLiteral(" (la base a annulé la transaction en cours : rien n'a été enregistré)");
}

// True when this process may not write the file (permissions, read-only file system, immutable
// file); a missing file is not read-only. Never opens the file: closing a descriptor of the base
// would drop the engine's locks on it.
bool nonInscriptible(const QString& chemin)
{
    const QByteArray c = QFile::encodeName(chemin);
    // AT_EACCESS checks with the effective IDs the process writes under. ENOENT counts as
    // writable, so a -wal or -shm file that does not exist yet is not reported.
    return ::faccessat(AT_FDCWD, c.constData(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

// The base and, when they exist, its -wal and -shm files, that this process may not write.
QStringList fichiersNonInscriptibles(const QString& base)
{
    QStringList fichiers;
    // Checks the base itself (empty suffix), then its -wal file, then its -shm file.
    for (const QString& suffixe : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (nonInscriptible(base + suffixe)) fichiers << base + suffixe;
    return fichiers;
}

// Names the read-only files and folder and says what to do; empty when there are none.
QString texteNonInscriptible(const QStringList& fichiers, const QString& dossier)
{
    if (fichiers.isEmpty() && dossier.isEmpty()) return {};
    QStringList parties;
    QStringList quoi;
    if (!fichiers.isEmpty()) {
        // The wording follows the count: one file gives "fichier … ce fichier", and more than one
        // gives the plural forms.
        const bool plusieurs = fichiers.size() > 1;
        parties << (plusieurs ? QStringLiteral("fichiers en lecture seule : ") : QStringLiteral("fichier en lecture seule : ")) +
                       fichiers.join(QStringLiteral(", "));
        quoi << (plusieurs ? QStringLiteral("ces fichiers") : QStringLiteral("ce fichier"));
    }
    if (!dossier.isEmpty()) {
        parties << QStringLiteral("dossier en lecture seule : ") + dossier;
        quoi << QStringLiteral("ce dossier");
    }
    const QString login = OsUser::loginName();
    const QString qui = login.isEmpty() ? QStringLiteral("à l'utilisateur qui exécute Clarvel")
                                        : QStringLiteral("à l'utilisateur %1, qui exécute Clarvel,").arg(login);
    // With one file and the folder both read-only, the parts join with " ; " and the objects with
    // " et ", giving "… sur ce fichier et ce dossier".
    return QStringLiteral("La base ne peut pas être écrite : %1. Donnez %2 le droit d'écriture sur %3, puis relancez "
                          "Clarvel.")
        .arg(parties.join(QStringLiteral(" ; ")), qui, quoi.join(QStringLiteral(" et ")));
}

QString dossierNonInscriptible(const QString& base)
{
    // The folder matters too: the engine creates its -wal and -shm files beside the base.
    const QString dossier = QFileInfo(base).absolutePath();
    return nonInscriptible(dossier) ? dossier : QString();
}

// The engine's "readonly database" says neither which file nor why: after a run on a read-only
// base, its -wal and -shm files stay read-only and every later run fails until someone finds them.
// Names what cannot be written; the engine's text when nothing is found.
QString texteLectureSeule(const SqlConnection& c, const QString& messageMoteur)
{
    const QString base = c.databasePath();
    // With no open base there is no path to inspect, so the engine's own text is kept.
    if (base.isEmpty()) return messageMoteur;
    QStringList fichiers = fichiersNonInscriptibles(base);
    // Opened read-only because the file was so then: the connection stays so.
    if (fichiers.isEmpty() && c.handle() && sqlite3_db_readonly(c.handle(), "main") == 1) fichiers << base;
    const QString texte = texteNonInscriptible(fichiers, dossierNonInscriptible(base));
    return texte.isEmpty() ? messageMoteur : texte;
}

QString texteErreurMoteur(const SqlConnection& c, int rc, const QString& messageMoteur)
{
    // The low byte of an extended code is its primary code, so every SQLITE_READONLY variant gets
    // the file-naming text.
    return (rc & 0xff) == SQLITE_READONLY ? texteLectureSeule(c, messageMoteur) : messageMoteur;
}

} // namespace

QString SqlTexteBaseNonInscriptible(const QString& base)
{
    // For callers that hold only a path and no connection.
    return texteNonInscriptible(fichiersNonInscriptibles(base), dossierNonInscriptible(base));
}

// The longest write is the persistence of a large first synchronisation: 200,000 rows held the write
// lock for 72 s on a heavily loaded machine (19 s of processor time). Five minutes leaves room for a
// slower disk; a wait this long only ever happens behind such a write, and failing instead would
// lose the waiting program's work.
const int DelaiAttenteEcritureMs = 300000;

// The Qt text is kept next to the std::runtime_error copy, so what() and message() carry the same
// content.
SqlError::SqlError(const QString& message, int code, bool transactionLost)
    : std::runtime_error(message.toStdString()), message_(message), code_(code), transactionLost_(transactionLost)
{
}

SqlConnection::SqlConnection() = default;
SqlConnection::~SqlConnection() { close(); }

void SqlConnection::open(const QString& path, int busyTimeoutMs)
{
    // Reopening first closes the previous base and its cached statements.
    close();
    try {
        // OPEN_CREATE turns a missing file into a new, empty base rather than an error.
        // busyTimeoutMs is the engine's own busy timeout: it retries a locked base for that many
        // ms before returning SQLITE_BUSY.
        db_ = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 busyTimeoutMs);
        // Set only after success. A failed open leaves path_ empty (close cleared it) and
        // busyTimeoutMs_ unchanged.
        path_ = path;
        busyTimeoutMs_ = busyTimeoutMs;
    } catch (const SQLite::Exception& e) {
        db_.reset();
        throw SqlError(QStringLiteral("Impossible d'ouvrir la base %1 : %2").arg(path, QString::fromUtf8(e.what())),
                       e.getErrorCode());
    }
}

void SqlConnection::close() noexcept
{
    cache_.clear(); // statements go before the connection they belong to
    db_.reset();
    path_.clear();
}

SqlQuery& SqlConnection::cached(const QString& sql)
{
    // The key is the exact SQL text, so two spellings of one statement are prepared twice. The
    // query is reset and its bindings cleared on every call, so a second cached() call for the
    // same text restarts any use of the first still in progress. References stay valid until
    // close().
    auto it = cache_.find(sql);
    if (it == cache_.end()) it = cache_.insert(sql, std::make_shared<SqlQuery>(*this, sql));
    SqlQuery& q = **it;
    q.reset();
    q.clearBindings();
    return q;
}

sqlite3* SqlConnection::handle() const { return db_ ? db_->getHandle() : nullptr; }

SQLite::Database& SqlConnection::database()
{
    if (!db_) throw SqlError(QStringLiteral("Base SQLite non connectee"));
    return *db_;
}

void SqlConnection::requireTransactionIfExpected() const
{
    // Only acts while some SqlTransaction is alive. If the engine rolled the transaction back,
    // autocommit has returned, and the statement would otherwise commit on its own.
    if (expectedTransactions_ > 0 && handle() && !inTransaction())
        throw SqlError(QStringLiteral("Ecriture refusee") + lostText(), SQLITE_ERROR, true);
}

void SqlConnection::exec(const QString& sql)
{
    sqlite3* h = handle();
    if (!h) throw SqlError(QStringLiteral("Base SQLite non connectee"));
    requireTransactionIfExpected();
    // Recorded before running, so a transaction lost during this very statement can be detected
    // afterwards.
    const bool wasIn = inTransaction();
    char* err = nullptr;
    // sqlite3_exec runs every statement in the text in turn and stops at the first error. The
    // engine allocates err, and it is freed below.
    const int rc = sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        QString msg = texteErreurMoteur(*this, sqlite3_extended_errcode(h),
                                        err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_free(err);
        const bool lost = wasIn && !inTransaction();
        if (lost) msg += lostText();
        // This error keeps the primary rc, not the extended code.
        throw SqlError(msg, rc, lost);
    }
}

// Reruns work after an SQLITE_BUSY failure, sleeping 5 ms between tries, until busyTimeoutMs_ ms
// have passed since the first try. A busy error while a transaction is open, and any other error,
// is rethrown at once. With busyTimeoutMs_ = 5000, a base that stays locked throws after roughly 5
// s, and each try may itself wait inside the engine.
void SqlConnection::retryWhileBusy(const std::function<void()>& work)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        try {
            work();
            return;
        } catch (const SqlError& e) {
            if ((e.code() & 0xff) != SQLITE_BUSY || inTransaction() || elapsed.elapsed() >= busyTimeoutMs_) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Both return 0 with no open base. sqlite3_changes counts only the rows of the last INSERT, UPDATE
// or DELETE.
qint64 SqlConnection::lastInsertId() const { return handle() ? sqlite3_last_insert_rowid(handle()) : 0; }
int SqlConnection::changes() const { return handle() ? sqlite3_changes(handle()) : 0; }

// Reads the engine's autocommit flag, not SqlTransaction's bookkeeping, so a rollback made by the
// engine shows here at once.
bool SqlConnection::inTransaction() const { return handle() && sqlite3_get_autocommit(handle()) == 0; }

void SqlConnection::begin() { exec(QStringLiteral("BEGIN")); }
// BEGIN IMMEDIATE takes the write lock at once, so a locked base fails here rather than at the
// first write.
void SqlConnection::beginImmediate() { exec(QStringLiteral("BEGIN IMMEDIATE")); }

void SqlConnection::commit()
{
    // No open transaction means the engine already ended it. This is reported as a lost
    // transaction rather than as COMMIT's generic error.
    if (!inTransaction())
        throw SqlError(QStringLiteral("Validation impossible") + lostText(), SQLITE_ERROR, true);
    exec(QStringLiteral("COMMIT"));
}

void SqlConnection::rollback() noexcept
{
    // Does nothing without an open transaction. ROLLBACK's result is ignored, so this can run from
    // destructors.
    if (!inTransaction()) return;
    sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// An inner SqlTransaction on a connection already in a transaction begins nothing and leaves owns_
// false, so only the outermost one commits or rolls back. The count is raised only after begin
// succeeded, so a failing BEGIN throws and leaves expectedTransactions_ unchanged.
SqlTransaction::SqlTransaction(SqlConnection& c, Mode mode) : c_(c)
{
    if (!c_.inTransaction()) {
        if (mode == Mode::Immediate)
            c_.beginImmediate();
        else
            c_.begin();
        owns_ = true;
    }
    ++c_.expectedTransactions_;
    counted_ = true;
}

SqlTransaction::~SqlTransaction()
{
    // A transaction left neither committed nor rolled back, including during an exception, is
    // rolled back here. For a non-owning one, that only drops its count.
    if (!done_) rollback();
}

void SqlTransaction::release() noexcept
{
    // counted_ makes release idempotent, so commit followed by destruction decrements the count
    // once.
    if (counted_) {
        counted_ = false;
        --c_.expectedTransactions_;
    }
}

void SqlTransaction::commit()
{
    // Marked done and uncounted before committing, so a throwing commit is not rolled back a
    // second time by the destructor.
    done_ = true;
    release();
    // A non-owner has nothing to commit. It only checks that the outer transaction still exists,
    // so the caller learns of a loss.
    if (owns_) {
        try {
            c_.commit();
        } catch (...) {
            // A failed COMMIT can leave the transaction open, for example on SQLITE_BUSY. Rolling
            // back means none stays open after the error.
            c_.rollback();
            throw;
        }
    } else if (!c_.inTransaction()) {
        // The caller's transaction was ended under us by the engine.
        throw SqlError(QStringLiteral("Validation impossible") + lostText(), SQLITE_ERROR, true);
    }
}

void SqlTransaction::rollback() noexcept
{
    done_ = true;
    release();
    if (owns_) c_.rollback();
}

// done() is checked first without a lock to skip the common case. It is checked again once BEGIN
// IMMEDIATE holds the write lock, since another program may have made the change in between.
// Returns true only when make() ran and was committed; if make() throws, tx's destructor rolls
// back.
bool SqlSchemaStep(SqlConnection& c, const std::function<bool()>& done, const std::function<void()>& make)
{
    if (done()) return false;
    SqlTransaction tx(c, SqlTransaction::Mode::Immediate);
    if (done()) {
        tx.commit();
        return false;
    }
    make();
    tx.commit();
    return true;
}

SqlQuery::SqlQuery(SqlConnection& c, const QString& sql) : c_(c), sql_(sql)
{
    try {
        // Preparing at construction means a syntax error or a missing table throws here.
        // parametres_ keeps the count used to size the binding records.
        st_ = std::make_unique<SQLite::Statement>(c.database(), sql.toStdString());
        parametres_ = st_->getBindParameterCount();
    } catch (const SQLite::Exception& e) {
        // Preparing reads the schema, which meets a read-only -wal or -shm file first.
        throw SqlError(texteErreurMoteur(c, e.getExtendedErrorCode(), QString::fromUtf8(e.what())), e.getErrorCode());
    }
}

SqlQuery::~SqlQuery() = default;

// Lookups are cached by the name's pointer, for callers passing the same literal each time. The
// stored text is compared too, and a mismatch falls through to a fresh lookup.
int SqlQuery::index(const char* name) const
{
    for (const Nom& n : indexes_)
        // The same address may hold another text by now: the text read then decides.
        if (n.adresse == name) {
            if (n.texte == name) return n.index;
            break;
        }
    std::string n = name;
    // A bare name gets ":" prepended, so bind("id", …) finds ":id". Names starting with ":", "@"
    // or "$" are used as written.
    if (!n.empty() && n[0] != ':' && n[0] != '@' && n[0] != '$') n.insert(n.begin(), ':');
    const int i = st_->getIndex(n.c_str());
    if (i > 0) {
        // Only found names are cached, and the cache empties itself once it holds 64 entries.
        if (indexes_.size() >= 64) indexes_.clear();
        indexes_.push_back(Nom{name, name, i});
    }
    return i;
}

int SqlQuery::parameterIndex(const char* name) const
{
    const int i = index(name);
    // Index 0 means not found. Binding an unknown name throws rather than silently doing nothing.
    if (i <= 0) throw SqlError(QStringLiteral("Paramètre inconnu : %1").arg(QString::fromUtf8(name)));
    return i;
}

SqlQuery& SqlQuery::bind(const char* name, const QString& v) { return bindAt(parameterIndex(name), v); }
SqlQuery& SqlQuery::bind(const char* name, qint64 v) { return bindAt(parameterIndex(name), v); }
SqlQuery& SqlQuery::bind(const char* name, double v) { return bindAt(parameterIndex(name), v); }
SqlQuery& SqlQuery::bindNull(const char* name) { return bindNullAt(parameterIndex(name)); }

int SqlQuery::parameterCount() const { return parametres_; }

SqlQuery::Lien& SqlQuery::lien(int i)
{
    // Sized once: a text buffer the engine points at never moves.
    if (liens_.empty()) {
        const auto count = static_cast<size_t>(parameterCount());
        liens_.resize(count);
        textes_.resize(count);
    }
    // Indexes are 1-based, as in the engine, so parameter 1 is liens_[0].
    return liens_[static_cast<size_t>(i - 1)];
}

SqlQuery& SqlQuery::bindAt(int i, const QString& v)
{
    // An out-of-range index goes to the engine with an empty text so that SQLiteCpp throws its own
    // range error; nothing is recorded.
    if (i <= 0 || i > parameterCount()) {
        st_->bind(i, std::string()); // the engine's own range error
        return *this;
    }
    Lien& l = lien(i);
    // The text lives in textes_[i-1], owned by this query, so bindNoCopy can point the engine at
    // it. It stays valid until this index is bound again.
    std::string& utf8 = textes_[static_cast<size_t>(i - 1)];
    l.type = Lien::Texte;
    l.texte = &utf8;
    // ASCII needs no encoder: copied as it is checked.
    const qsizetype n = v.size();
    const char16_t* p = reinterpret_cast<const char16_t*>(v.constData());
    utf8.resize(static_cast<size_t>(n));
    char* o = utf8.data();
    qsizetype k = 0;
    // Fast path: "abc" is copied unit by unit into the resized string. At the first unit of 0x80
    // or above the loop stops, and the whole text is re-encoded with toUtf8 instead, so "é"
    // becomes two bytes.
    while (k < n && p[k] < 0x80) {
        o[k] = static_cast<char>(p[k]);
        ++k;
    }
    if (k < n) {
        const QByteArray u = v.toUtf8();
        utf8.assign(u.constData(), static_cast<size_t>(u.size()));
    }
    st_->bindNoCopy(i, utf8);
    return *this;
}

SqlQuery& SqlQuery::bindAt(int i, qint64 v)
{
    // Binding in the engine first means an out-of-range i throws before lien(i) indexes the
    // records.
    st_->bind(i, static_cast<int64_t>(v));
    Lien& l = lien(i);
    l.type = Lien::Entier;
    l.entier = v;
    return *this;
}

SqlQuery& SqlQuery::bindAt(int i, double v)
{
    st_->bind(i, v);
    Lien& l = lien(i);
    l.type = Lien::Reel;
    l.reel = v;
    return *this;
}

SqlQuery& SqlQuery::bindNullAt(int i)
{
    st_->bind(i);
    lien(i).type = Lien::Nul;
    return *this;
}

SqlQuery& SqlQuery::bindSame(const SqlQuery& source)
{
    const int count = parameterCount();
    if (source.parameterCount() != count)
        throw SqlError(QStringLiteral("Paramètres différents : %1 et %2").arg(sql_, source.sql_));
    for (int i = 1; i <= count; ++i) {
        const size_t k = static_cast<size_t>(i - 1);
        if (k >= source.liens_.size()) {
            bindNullAt(i);
            continue;
        }
        const Lien& l = source.liens_[k];
        switch (l.type) {
        case Lien::Texte: {
            st_->bindNoCopy(i, *l.texte);
            Lien& mien = lien(i);
            mien.type = Lien::Texte;
            mien.texte = l.texte;
            break;
        }
        case Lien::Entier:
            bindAt(i, l.entier);
            break;
        case Lien::Reel:
            bindAt(i, l.reel);
            break;
        case Lien::Nul:
            bindNullAt(i);
            break;
        }
    }
    return *this;
}

SqlQuery& SqlQuery::bind(const char* name, const std::optional<double>& v)
{
    return v ? bind(name, *v) : bindNull(name);
}

SqlQuery& SqlQuery::bind(const char* name, const QVariant& v)
{
    // Bools and unsigned ints bind as integers, with true as 1, and floats bind as doubles. Any
    // other type, dates included, binds its toString() text.
    if (!v.isValid() || v.isNull()) return bindNull(name);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        return bind(name, v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(name, v.toDouble());
    default:
        return bind(name, v.toString());
    }
}

// Always throws. lost is true when a transaction open before the step no longer exists.
void SqlQuery::fail(bool wasInTransaction) const
{
    sqlite3* h = c_.handle();
    const int rc = h ? sqlite3_extended_errcode(h) : SQLITE_ERROR;
    QString msg = h ? texteErreurMoteur(c_, rc, QString::fromUtf8(sqlite3_errmsg(h)))
                    : QStringLiteral("Base SQLite non connectee");
    const bool lost = wasInTransaction && !c_.inTransaction();
    if (lost) msg += lostText();
    throw SqlError(msg, rc, lost);
}

bool SqlQuery::next()
{
    c_.requireTransactionIfExpected();
    const bool wasIn = c_.inTransaction();
    // tryExecuteStep returns the engine code instead of throwing.
    const int rc = st_->tryExecuteStep();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resetting before throwing leaves the statement able to run again later.
    st_->tryReset();
    fail(wasIn);
}

int SqlQuery::exec()
{
    // Steps through and discards every row, so a statement returning rows still runs to
    // completion.
    while (next()) {
    }
    return c_.changes();
}

void SqlQuery::reset() { st_->tryReset(); }
void SqlQuery::clearBindings()
{
    st_->clearBindings();
    // The records are marked Nul as well, so a later bindSame copies NULLs from this query.
    for (Lien& l : liens_) l.type = Lien::Nul;
}

int SqlQuery::columnCount() const { return st_->getColumnCount(); }
QString SqlQuery::columnName(int i) const { return QString::fromUtf8(st_->getColumnName(i)); }

// Linear and case-insensitive: for a result column "Id", columnIndex("ID") gives its position, and
// a missing name gives -1.
int SqlQuery::columnIndex(const QString& name) const
{
    const int n = columnCount();
    for (int i = 0; i < n; ++i)
        if (columnName(i).compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int SqlQuery::requireColumn(const QString& name) const
{
    const int i = columnIndex(name);
    if (i < 0) throw SqlError(QStringLiteral("Colonne absente du résultat : %1").arg(name));
    return i;
}

bool SqlQuery::isNull(int i) const { return st_->getColumn(i).isNull(); }

QString SqlQuery::text(int i) const
{
    // NULL gives an empty QString. getBytes gives the stored byte length, so exactly those bytes
    // are decoded.
    const SQLite::Column col = st_->getColumn(i);
    if (col.isNull()) return {};
    const char* p = col.getText("");
    return QString::fromUtf8(p, col.getBytes());
}

qint64 SqlQuery::integer(int i) const { return st_->getColumn(i).getInt64(); }
double SqlQuery::real(int i) const { return st_->getColumn(i).getDouble(); }

QVariant SqlQuery::value(int i) const
{
    // Chooses by the type stored in this row's value, which may differ from row to row. Blobs go
    // through text().
    switch (st_->getColumn(i).getType()) {
    case SQLITE_INTEGER:
        return QVariant(integer(i));
    case SQLITE_FLOAT:
        return QVariant(real(i));
    case SQLITE_NULL:
        return {};
    default:
        return QVariant(text(i));
    }
}

std::optional<double> SqlQuery::optReal(const QString& name) const
{
    // A missing column throws, and a NULL value gives nullopt.
    const int i = requireColumn(name);
    if (isNull(i)) return std::nullopt;
    return real(i);
}
