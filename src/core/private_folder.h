#pragma once

#include <QString>

#include <optional>

namespace qm {

// Folders and files that only the current user can change, for things that are run or opened
// after a check (downloaded installers): between the check and the use nobody else can swap them.

// Makes `path` a folder of the current user that nobody else can enter: created with mode 0700
// when missing (its parents as usual), tightened to 0700 when it is the user's own. None when
// it can be used; otherwise why not, and nothing is changed: a link (never followed), something
// other than a folder, another user's folder, or a parent that anyone may rename it in.
std::optional<QString> ensurePrivateFolder(const QString &path);

// Whether `path` itself, not a link to it, is a regular file of the current user.
bool isOwnRegularFile(const QString &path);

} // namespace qm
