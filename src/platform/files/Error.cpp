#include "platform/files/Error.h"

namespace files {

Error::Error(const QString& path, const QString& reason)
    : std::runtime_error(
          (path.isEmpty() ? reason : path + QStringLiteral(": ") + reason).toStdString()),
      path_(path),
      reason_(reason) {}

}  // namespace files
