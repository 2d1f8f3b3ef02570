/*
 * Implements sql::Session over one blocking libpq connection. run is the single path for
 * statements: rewrite turns ? marks into $n, statements without arguments go through PQexec, and
 * statements with arguments go through Parameters to a named prepared statement cached in
 * _statements, or run unprepared through PQexecParams when the cache cannot make room. Results
 * become QVariants through decode and PgRows, and failures become DatabaseError via
 * pg::throwFailure. Transactions are plain BEGIN, COMMIT and ROLLBACK statements, and broken and
 * reset let the caller find a dead connection and replace it, which also empties the statement
 * cache.
 */
#include "data/pg_session.h"

#include "data/catalogue_errors.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

namespace qm {

namespace {

// Lets ResultPtr clear results on every path, including when a failure throws.
struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Type OIDs of the built-in types read and written here (pg_type.dat).
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

// Statements kept prepared per connection; past it the least used one is dropped.
constexpr int kMaxPrepared = 64;

// Bytes from 0x80 up count as identifier bytes, so UTF-8 letters in names are treated as part of a
// name.
bool identifierChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

std::string named(const char *doing, const char *what)
{
    return std::string(doing ? doing : "catalogue statement") + ": " + what;
}

// marks counts the ? marks turned into $n; run compares it with the number of arguments.
struct Rewritten {
    QByteArray text;
    int marks = 0;
};

// "?" marks to $1..$n, leaving literals ('...', E'...', $tag$...$tag$), quoted identifiers and
// comments as they are.
Rewritten rewrite(const QByteArray &sql, const char *doing)
{
    Rewritten out;
    out.text.reserve(sql.size() + 16);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Copies the input from i up to end unchanged and moves i there.
    const auto copyUntil = [&](qsizetype end) {
        out.text += QByteArrayView(sql).sliced(i, end - i);
        i = end;
    };
    // From an opening quote at i to past its closing one; a doubled quote stays inside.
    const auto quoted = [&](char quote, bool backslashes) {
        // A doubled quote stays inside, so 'it''s' is one literal; with backslashes on, the byte
        // after a backslash is skipped.
        qsizetype j = i + 1;
        while (j < n) {
            if (backslashes && sql[j] == '\\') {
                j += 2;
            } else if (sql[j] == quote) {
                if (j + 1 < n && sql[j + 1] == quote) {
                    j += 2;
                } else {
                    return j + 1;
                }
            } else {
                ++j;
            }
        }
        // An unterminated literal runs to the end of the text.
        return n;
    };
    while (i < n) {
        const char c = sql[i];
        const char next = i + 1 < n ? sql[i + 1] : '\0';
        if (c == '\'') {
            // E marks an escape string only when it is not the end of a longer name: in E'a\'b'
            // the backslash escapes, but in NAME'x' the E belongs to NAME.
            const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i < 2 || !identifierChar(sql[i - 2]));
            copyUntil(quoted('\'', escapes));
        } else if (c == '"') {
            copyUntil(quoted('"', false));
        } else if (c == '-' && next == '-') {
            // The newline itself is copied by the next pass through the loop.
            const qsizetype end = sql.indexOf('\n', i);
            copyUntil(end < 0 ? n : end);
        } else if (c == '/' && next == '*') {
            // Block comments nest in PostgreSQL.
            qsizetype j = i;
            int depth = 0;
            while (j < n) {
                if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
                    j += 2;
                    if (--depth == 0) break;
                } else {
                    ++j;
                }
            }
            copyUntil(j);
        } else if (c == '$' && (i == 0 || !identifierChar(sql[i - 1]))) {
            // A tag is letters, underscores and digits that do not come first, so $1 is no tag and
            // its $ is copied as is, while $$ gives the empty tag.
            qsizetype j = i + 1;
            while (j < n && (std::isalpha(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                             (j > i + 1 && std::isdigit(static_cast<unsigned char>(sql[j]))))) {
                ++j;
            }
            if (j < n && sql[j] == '$') {
                const QByteArray tag = sql.mid(i, j - i + 1);
                // The body runs to the next copy of the same tag, such as $fn$ ... $fn$; with no
                // closing tag it runs to the end.
                const qsizetype close = sql.indexOf(tag, j + 1);
                copyUntil(close < 0 ? n : close + tag.size());
            } else {
                out.text += c;
                ++i;
            }
        } else if (c == '?') {
            if (std::isdigit(static_cast<unsigned char>(next))) {
                throw DatabaseError(SQLITE_ERROR, named(doing, "numbered marks (?NNN) are not supported"));
            }
            // a = ? AND b = ? becomes a = $1 AND b = $2.
            out.text += '$' + QByteArray::number(++out.marks);
            ++i;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

// Parameters in libpq's form. Text goes untyped so that the server reads it as whatever the
// statement needs there (text, a date, JSON); numbers carry their type.
struct Parameters {
    // storage is reserved to the full count, so push_back never reallocates while values holds
    // pointers into its elements.
    explicit Parameters(const QVariantList &args)
    {
        const auto count = size_t(args.size());
        storage.reserve(count);
        values.reserve(count);
        lengths.reserve(count);
        formats.reserve(count);
        types.reserve(args.size());
        for (const QVariant &value : args) add(value);
    }

    void add(const QVariant &value)
    {
        // Type 0 leaves the type to the server; format 0 is text and 1 is binary.
        Oid type = 0;
        int format = 0;
        QByteArray bytes;
        bool null = false;
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            null = true;
            break;
        case QMetaType::Bool:
            // A bool goes as bigint 1 or 0.
            type = kInt8;
            bytes = value.toBool() ? "1" : "0";
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            type = kInt8;
            bytes = QByteArray::number(value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float: {
            type = kFloat8;
            const double d = value.toDouble();
            if (std::isnan(d)) {
                bytes = "NaN";
            } else if (std::isinf(d)) {
                bytes = d > 0 ? "Infinity" : "-Infinity";
            } else {
                // 17 significant digits read back as the same double.
                bytes = QByteArray::number(d, 'g', std::numeric_limits<double>::max_digits10);
            }
            break;
        }
        case QMetaType::QByteArray:
            // Raw bytes in binary format, with the length taken from lengths rather than a
            // terminator.
            type = kBytea;
            format = 1;
            bytes = value.toByteArray();
            break;
        default:
            // A null value of any other type becomes SQL NULL; anything else goes as untyped UTF-8
            // text.
            if (value.isNull()) {
                null = true;
            } else {
                bytes = value.toString().toUtf8();
            }
            break;
        }
        types.append(type);
        formats.push_back(format);
        lengths.push_back(int(bytes.size()));
        storage.push_back(bytes);
        // A null pointer is how libpq receives NULL; its length and format do not matter then.
        values.push_back(null ? nullptr : storage.back().constData());
    }

    QList<unsigned> types;
    std::vector<QByteArray> storage;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

double toDouble(QByteArrayView text)
{
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    return text.toDouble();
}

// Values arrive in text format: integers become qint64, float and numeric become double, bool
// becomes 1 or 0, bytea is unescaped, and every other type comes back as a string.
QVariant decode(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column)) return {};
    const char *text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (PQftype(result, column)) {
    case kInt2:
    case kInt4:
    case kInt8:
        return QVariant(QByteArrayView(text, length).toLongLong());
    case kFloat4:
    case kFloat8:
    case kNumeric:
        return QVariant(toDouble(QByteArrayView(text, length)));
    case kBool:
        return QVariant(qint64(text[0] == 't' ? 1 : 0));
    case kBytea: {
        size_t size = 0;
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        // A failed unescape gives an empty QByteArray rather than NULL.
        if (!raw) return QVariant(QByteArray());
        QByteArray bytes(reinterpret_cast<const char *>(raw), qsizetype(size));
        PQfreemem(raw);
        return QVariant(bytes);
    }
    default:
        return QVariant(QString::fromUtf8(text, length));
    }
}

class PgRows : public sql::Rows {
public:
    // _row starts at -1, so the first next() moves to row 0.
    explicit PgRows(ResultPtr result) : _result(std::move(result)), _rows(PQntuples(_result.get())) {}

    bool next() override
    {
        // Once past the last row it stays there, so every later next() also returns false.
        if (_row < _rows) ++_row;
        return _row < _rows;
    }

    QVariant column(int index) override
    {
        // Out of range gives a null QVariant; that covers the -1 PQfnumber returns for an unknown
        // name.
        if (_row < 0 || _row >= _rows || index < 0 || index >= PQnfields(_result.get())) return {};
        return decode(_result.get(), _row, index);
    }

    QVariant value(const char *name) override { return column(PQfnumber(_result.get(), name)); }

private:
    ResultPtr _result;
    int _rows;
    int _row = -1;
};

// Statements after which prepared ones may describe tables that changed.
bool changesSchema(const QByteArray &sql)
{
    // Only the first six characters are compared, after leading whitespace, so create table and
    // DROP INDEX both count.
    const QByteArray head = sql.trimmed().left(6).toUpper();
    return head.startsWith("ALTER") || head.startsWith("DROP") || head.startsWith("CREATE");
}

} // namespace

struct PgSession::Result {
    ResultPtr result;
};

std::unique_ptr<PgSession> PgSession::connect(const QString &url, const QString &password, Limits limits)
{
    pg::Connection conn = pg::connect(url, password, limits);
    return std::unique_ptr<PgSession>(new PgSession(url, password, limits, std::move(conn)));
}

PgSession::PgSession(QString url, QString password, Limits limits, pg::Connection conn)
    : _url(std::move(url)), _password(std::move(password)), _limits(limits), _conn(std::move(conn)),
      _canceller(std::make_shared<pg::Canceller>(_conn.get()))
{
}

PgSession::~PgSession() = default;

std::unique_ptr<PgSession::Result> PgSession::run(const QByteArray &sql, const QVariantList &args, const char *doing)
{
    const Rewritten statement = rewrite(sql, doing);
    // Two marks with three values throws SQLITE_RANGE with "3 values for 2 marks".
    if (statement.marks != args.size()) {
        throw DatabaseError(SQLITE_RANGE, named(doing, QStringLiteral("%1 values for %2 marks")
                                                           .arg(args.size())
                                                           .arg(statement.marks)
                                                           .toUtf8()
                                                           .constData()));
    }
    ResultPtr result;
    if (args.isEmpty()) {
        // The simple protocol: a schema script may hold several statements.
        result.reset(PQexec(_conn.get(), statement.text.constData()));
    } else {
        const Parameters parameters(args);
        // The type OIDs follow a NUL, so the same text sent once with an integer and once with a
        // string gets two prepared statements, since preparing fixes the parameter types.
        QByteArray key = sql;
        key += '\0';
        key += QByteArrayView(reinterpret_cast<const char *>(parameters.types.constData()),
                              parameters.types.size() * qsizetype(sizeof(unsigned)));
        const QByteArray name = prepared(key, statement.text, parameters.types, doing);
        // An empty name means the cache had no room; the statement runs unprepared.
        if (name.isEmpty()) {
            result.reset(PQexecParams(_conn.get(), statement.text.constData(), int(args.size()),
                                      parameters.types.constData(), parameters.values.data(),
                                      parameters.lengths.data(), parameters.formats.data(), 0));
        } else {
            result.reset(PQexecPrepared(_conn.get(), name.constData(), int(args.size()), parameters.values.data(),
                                        parameters.lengths.data(), parameters.formats.data(), 0));
        }
    }
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        pg::throwFailure(_conn.get(), result.get(), doing, _password);
    }
    // Only statements without arguments are checked; after ALTER, DROP or CREATE every cached
    // statement is deallocated.
    if (args.isEmpty() && changesSchema(sql)) forgetPrepared();
    return std::make_unique<Result>(Result{std::move(result)});
}

QByteArray PgSession::prepared(const QByteArray &key, const QByteArray &text, const QList<unsigned> &types,
                               const char *doing)
{
    // A hit refreshes lastUse, which eviction compares.
    const auto found = _statements.find(key);
    if (found != _statements.end()) {
        found->lastUse = ++_uses;
        return found->name;
    }
    if (_statements.size() >= kMaxPrepared) {
        // Inside a transaction a failed DEALLOCATE would end it; run this one unprepared instead.
        if (PQtransactionStatus(_conn.get()) != PQTRANS_IDLE) return {};
        // A linear scan for the smallest lastUse over at most kMaxPrepared entries.
        auto oldest = _statements.begin();
        for (auto it = _statements.begin(); it != _statements.end(); ++it) {
            if (it->lastUse < oldest->lastUse) oldest = it;
        }
        const ResultPtr dropped(PQexec(_conn.get(), ("DEALLOCATE " + oldest->name).constData()));
        // When DEALLOCATE fails, the cache stays full and this statement runs unprepared.
        if (PQresultStatus(dropped.get()) != PGRES_COMMAND_OK) return {};
        _statements.erase(oldest);
    }
    // Names go qm_1, qm_2 and so on from a counter that only grows.
    const QByteArray name = "qm_" + QByteArray::number(++_named);
    const ResultPtr result(PQprepare(_conn.get(), name.constData(), text.constData(), int(types.size()),
                                     reinterpret_cast<const Oid *>(types.constData())));
    // A failed prepare throws and caches nothing.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) pg::throwFailure(_conn.get(), result.get(), doing, _password);
    _statements.insert(key, Statement{name, ++_uses});
    return name;
}

void PgSession::forgetPrepared()
{
    if (_statements.isEmpty()) return;
    // The result is not checked; the cache is emptied either way.
    PQclear(PQexec(_conn.get(), "DEALLOCATE ALL"));
    _statements.clear();
}

std::unique_ptr<sql::Rows> PgSession::query(const QByteArray &sql, const QVariantList &args, const char *doing)
{
    return std::make_unique<PgRows>(std::move(run(sql, args, doing)->result));
}

qint64 PgSession::exec(const QByteArray &sql, const QVariantList &args, const char *doing)
{
    const auto done = run(sql, args, doing);
    // UPDATE 3 gives 3; commands that report no count give an empty text, which reads as 0.
    return QByteArrayView(PQcmdTuples(done->result.get())).toLongLong();
}

void PgSession::begin(const char *doing)
{
    // On a connection that is not OK the check is skipped, so BEGIN itself fails through run and
    // reports the connection error.
    if (PQtransactionStatus(_conn.get()) != PQTRANS_IDLE && PQstatus(_conn.get()) == CONNECTION_OK) {
        throw DatabaseError(SQLITE_ERROR, named(doing, "a transaction is already open"));
    }
    run("BEGIN", {}, doing);
}

void PgSession::commit(const char *doing)
{
    const auto done = run("COMMIT", {}, doing);
    // COMMIT of a transaction that an earlier failure aborted rolls it back without an error.
    if (QByteArrayView(PQcmdStatus(done->result.get())) == "ROLLBACK") {
        // SQLSTATE 25P02 is the in-failed-transaction state, passed along with the error.
        throw DatabaseError(SQLITE_ABORT, named(doing, "the transaction was rolled back after an earlier failure"),
                            "25P02");
    }
}

void PgSession::rollback()
{
    // rollback runs on failure paths, so it never throws; a dead connection has nothing to roll
    // back.
    if (PQstatus(_conn.get()) != CONNECTION_OK) return;
    const PGTransactionStatusType state = PQtransactionStatus(_conn.get());
    // When idle nothing is sent; the ROLLBACK result is discarded.
    if (state == PQTRANS_INTRANS || state == PQTRANS_INERROR) PQclear(PQexec(_conn.get(), "ROLLBACK"));
}

bool PgSession::broken()
{
    if (PQstatus(_conn.get()) == CONNECTION_BAD) return true;
    // Reads what the server sent meanwhile without waiting; a backend that was ended has said so
    // and closed the socket, which marks the connection bad.
    if (!PQconsumeInput(_conn.get())) return true;
    return PQstatus(_conn.get()) == CONNECTION_BAD;
}

void PgSession::reset()
{
    // Connecting comes first, so a throw leaves the old connection and its cache as they were.
    pg::Connection fresh = pg::connect(_url, _password, _limits);
    // Prepared statements belong to the old connection and do not exist on the new one.
    _statements.clear();
    _conn = std::move(fresh);
    _canceller = std::make_shared<pg::Canceller>(_conn.get());
}

} // namespace qm
