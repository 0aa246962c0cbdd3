/*
 * Fills a prepared statement's parameters and insists that values and parameters match up.
 * bindParameters takes the positional values first, from a command's compact list or as variants,
 * then the named ones, and finally looks for a parameter left over. bindValue picks the engine
 * call by the variant's type and answers with a result code, which bindParameters turns into an
 * Error. A throw can leave some parameters bound, so the caller has to release or clear the
 * statement.
 */
#include "platform/db/detail/Binding.h"

#include "platform/db/detail/ConnectionData.h"

#include <QByteArray>
#include <QMetaType>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>

namespace db::detail {

namespace {

int bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    // Reused from call to call, which works because SQLITE_TRANSIENT has the engine copy the text
    // before the bind returns.
    thread_local QByteArray buffer;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // requiredSpace is an upper bound; the real length comes from the end pointer, so "für" has 3
    // characters but binds 4 bytes. At least one byte is asked for so that the pointer is real for
    // an empty text too.
    buffer.resize(std::max<qsizetype>(encoder.requiredSpace(text.size()), 1));
    const char* end = encoder.appendToBuffer(buffer.data(), text);
    return sqlite3_bind_text64(stmt, index, buffer.constData(),
                               sqlite3_uint64(end - buffer.constData()), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
}

int bindValue(sqlite3_stmt* stmt, int index, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return sqlite3_bind_null(stmt, index);
    }
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return sqlite3_bind_int64(stmt, index, value.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong v = value.toULongLong();
            // The engine's integers are signed: 9223372036854775807 still fits, one more is
            // refused rather than stored as a negative number.
            if (v > qulonglong(std::numeric_limits<sqlite3_int64>::max())) {
                return SQLITE_RANGE;
            }
            return sqlite3_bind_int64(stmt, index, sqlite3_int64(v));
        }
        case QMetaType::Float:
        case QMetaType::Double:
            return sqlite3_bind_double(stmt, index, value.toDouble());
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                       SQLITE_TRANSIENT);
        }
        default:
            break;
    }
    if (value.typeId() == QMetaType::QString) {
        const QString& text = *static_cast<const QString*>(value.constData());
        return bindText(stmt, index, text);
    }
    // Other types are stored as text if Qt can convert them, a QDate for example; the rest give
    // SQLITE_MISMATCH.
    if (!value.canConvert<QString>()) {
        return SQLITE_MISMATCH;
    }
    const QByteArray text = value.toString().toUtf8();
    // A null data pointer would bind NULL; the empty text must stay the empty text.
    return sqlite3_bind_text64(stmt, index, text.isNull() ? "" : text.constData(),
                               sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void bindParameters(const ConnectionData& connection, sqlite3_stmt* stmt,
                    const Parameters& parameters) {
    // This is the highest parameter number, not a count of the places: "?5" alone gives 5, and a
    // name used twice counts once.
    const int count = sqlite3_bind_parameter_count(stmt);
    // The positional values fill 1 to `positional`: only the named ones are marked here.
    QVarLengthArray<bool, 32> bound(count + 1, false);

    auto check = [&](int rc, int index) {
        if (rc == SQLITE_OK) {
            return;
        }
        // bindValue can return these two codes without asking the engine, whose last message would
        // then describe some other call.
        if (rc == SQLITE_MISMATCH || rc == SQLITE_RANGE) {
            connection.failWith(rc, QStringLiteral("Der Wert für Parameter %1 ist nicht "
                                                   "verwendbar.")
                                        .arg(index));
        }
        connection.fail(rc);
    };

    const qsizetype positional =
        parameters.values ? qsizetype(parameters.values->size()) : parameters.positional.size();
    // Too few values are no error yet, because named ones may fill the rest.
    if (positional > count) {
        connection.failWith(SQLITE_RANGE,
                            QStringLiteral("Die Anweisung hat %1 Parameter, übergeben wurden %2.")
                                .arg(count)
                                .arg(positional));
    }
    if (parameters.values) {
        const char* texts = parameters.texts->constData();
        for (int i = 0; i < positional; ++i) {
            const Value& value = (*parameters.values)[std::size_t(i)];
            int rc;
            switch (value.kind) {
                case Value::Kind::Text:
                    // Never a null pointer: the empty text must not bind NULL.
                    rc =
                        sqlite3_bind_text64(stmt, i + 1, value.size ? texts + value.offset : "",
                                            sqlite3_uint64(value.size), SQLITE_STATIC, SQLITE_UTF8);
                    break;
                case Value::Kind::Integer:
                    rc = sqlite3_bind_int64(stmt, i + 1, value.integer);
                    break;
                default:
                    rc = bindValue(stmt, i + 1, (*parameters.variants)[std::size_t(value.offset)]);
                    break;
            }
            check(rc, i + 1);
        }
    } else {
        for (int i = 0; i < positional; ++i) {
            check(bindValue(stmt, i + 1, parameters.positional.at(i)), i + 1);
        }
    }
    for (const auto& [name, value] : parameters.named) {
        int index = sqlite3_bind_parameter_index(stmt, name.toUtf8().constData());
        // The engine's names include their prefix, so "id" is not found as given and is tried
        // again as ":id". Names with "@" or "$" must be passed with it.
        if (index == 0 && !name.isEmpty() && name.at(0).isLetterOrNumber()) {
            index = sqlite3_bind_parameter_index(stmt, (':' + name).toUtf8().constData());
        }
        if (index == 0) {
            connection.failWith(
                SQLITE_RANGE, QStringLiteral("Die Anweisung hat keinen Parameter „%1“.").arg(name));
        }
        // With one positional value for "VALUES (:a, :b)", naming "a" fails because its index 1 is
        // already filled; giving both "b" and ":b" fails on the mark.
        if (index <= positional || bound[index]) {
            connection.failWith(SQLITE_RANGE,
                                QStringLiteral("Parameter „%1“ hat schon einen Wert.").arg(name));
        }
        check(bindValue(stmt, index, value), index);
        bound[index] = true;
    }
    // Starts past the positional values, for which `bound` holds no mark. A plain "?" has no name,
    // so the message gives its number.
    for (int index = int(positional) + 1; index <= count; ++index) {
        if (!bound[index]) {
            const char* name = sqlite3_bind_parameter_name(stmt, index);
            connection.failWith(SQLITE_RANGE,
                                QStringLiteral("Parameter %1 hat keinen Wert.")
                                    .arg(name ? QString::fromUtf8(name) : QString::number(index)));
        }
    }
}

}  // namespace db::detail
