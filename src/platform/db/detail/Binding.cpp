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

// The texts of one binding as UTF-8. Where the caller keeps the buffer until the statement is
// reset, the engine reads them in place (SQLITE_STATIC) instead of copying each one: a bulk
// insert binds many short texts per row.
class TextArena {
public:
    TextArena(QByteArray* kept, const Parameters& parameters) : m_kept(kept) {
        if (m_kept == nullptr) {
            return;
        }
        // Room for all of them at once, so that no pointer handed out moves.
        qsizetype room = 0;
        const auto count = [&](const QVariant& v) {
            if (v.typeId() == QMetaType::QString) {
                room += m_encoder.requiredSpace(static_cast<const QString*>(v.constData())->size());
            }
        };
        for (const QVariant& v : parameters.positional) count(v);
        for (const auto& entry : parameters.named) count(entry.second);
        m_kept->resize(std::max<qsizetype>(room, 1));
        m_next = m_kept->data();
    }

    int bind(sqlite3_stmt* stmt, int index, const QString& text) {
        if (m_kept != nullptr) {
            const char* begin = m_next;
            m_next = m_encoder.appendToBuffer(m_next, text);
            return sqlite3_bind_text64(stmt, index, begin, sqlite3_uint64(m_next - begin),
                                       SQLITE_STATIC, SQLITE_UTF8);
        }
        thread_local QByteArray buffer;
        buffer.resize(std::max<qsizetype>(m_encoder.requiredSpace(text.size()), 1));
        const char* end = m_encoder.appendToBuffer(buffer.data(), text);
        return sqlite3_bind_text64(stmt, index, buffer.constData(),
                                   sqlite3_uint64(end - buffer.constData()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }

private:
    QByteArray* m_kept;
    char* m_next = nullptr;
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};

int bindValue(sqlite3_stmt* stmt, int index, const QVariant& value, TextArena& texts) {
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
        return texts.bind(stmt, index, text);
    }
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
                    const Parameters& parameters, QByteArray* keptTexts) {
    const int count = sqlite3_bind_parameter_count(stmt);
    QVarLengthArray<bool, 32> bound(count + 1, false);
    TextArena texts(keptTexts, parameters);

    auto check = [&](int rc, int index) {
        if (rc == SQLITE_OK) {
            bound[index] = true;
            return;
        }
        if (rc == SQLITE_MISMATCH || rc == SQLITE_RANGE) {
            connection.failWith(rc, QStringLiteral("Der Wert für Parameter %1 ist nicht "
                                                   "verwendbar.")
                                        .arg(index));
        }
        connection.fail(rc);
    };

    if (parameters.positional.size() > count) {
        connection.failWith(SQLITE_RANGE,
                            QStringLiteral("Die Anweisung hat %1 Parameter, übergeben wurden %2.")
                                .arg(count)
                                .arg(parameters.positional.size()));
    }
    for (int i = 0; i < parameters.positional.size(); ++i) {
        check(bindValue(stmt, i + 1, parameters.positional.at(i), texts), i + 1);
    }
    for (const auto& [name, value] : parameters.named) {
        int index = sqlite3_bind_parameter_index(stmt, name.toUtf8().constData());
        if (index == 0 && !name.isEmpty() && name.at(0).isLetterOrNumber()) {
            index = sqlite3_bind_parameter_index(stmt, (':' + name).toUtf8().constData());
        }
        if (index == 0) {
            connection.failWith(
                SQLITE_RANGE, QStringLiteral("Die Anweisung hat keinen Parameter „%1“.").arg(name));
        }
        if (bound[index]) {
            connection.failWith(SQLITE_RANGE,
                                QStringLiteral("Parameter „%1“ hat schon einen Wert.").arg(name));
        }
        check(bindValue(stmt, index, value, texts), index);
    }
    for (int index = 1; index <= count; ++index) {
        if (!bound[index]) {
            const char* name = sqlite3_bind_parameter_name(stmt, index);
            connection.failWith(SQLITE_RANGE,
                                QStringLiteral("Parameter %1 hat keinen Wert.")
                                    .arg(name ? QString::fromUtf8(name) : QString::number(index)));
        }
    }
}

}  // namespace db::detail
