#include "platform/db/Error.h"

#include <sqlite3.h>

namespace db {

static_assert(Error::Generic == SQLITE_ERROR && Error::Busy == SQLITE_BUSY &&
              Error::ReadOnly == SQLITE_READONLY && Error::CantOpen == SQLITE_CANTOPEN &&
              Error::Schema == SQLITE_SCHEMA && Error::Mismatch == SQLITE_MISMATCH &&
              Error::Misuse == SQLITE_MISUSE && Error::Range == SQLITE_RANGE &&
              Error::NotADatabase == SQLITE_NOTADB);

Error::Error(int code, const QString& message, const QString& path)
    : std::runtime_error(
          (path.isEmpty() ? message : message + QStringLiteral(" (") + path + QStringLiteral(")"))
              .toStdString()),
      code_(code),
      message_(message),
      path_(path) {}

}  // namespace db
