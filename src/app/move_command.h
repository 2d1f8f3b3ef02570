#pragma once

#include "app/app_entry.h"

#include <QString>

#include <optional>

namespace qm {

// The address given with --move-catalogue-to (as "--move-catalogue-to ADDRESS" or
// "--move-catalogue-to=ADDRESS"), if the command line asks for the move.
QM_APP_EXPORT std::optional<QString> moveCatalogueTarget(int argc, char **argv);

// Copies this station's catalogue file into the shared catalogue at `address` (see
// moveCatalogue) and says what happened on the standard output, or on the standard error what
// stood in the way. Runs without a window, inside a QCoreApplication. Returns the exit code: 0
// moved, 1 refused (collisions listed), 2 failed.
QM_APP_EXPORT int runMoveCatalogueCommand(const QString &address);

} // namespace qm
