#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace qm {

class ExportDirectoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A writable folder for files the operator takes away (labels, exports, downloaded media):
// Downloads, else the documents folder, else the application support folder.
QString resolveExportDirectory();

// The same rule over explicit candidates, tried in order; an absent candidate is skipped.
QString resolveExportDirectory(const std::vector<std::optional<QString>> &candidates);

} // namespace qm
