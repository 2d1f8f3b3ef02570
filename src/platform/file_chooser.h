#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace qm {

// Asks the operator for files; the desktop dialog in the program, a scripted one in tests.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // One image file, or none when the operator cancels.
    virtual QCoro::Task<std::optional<QString>> chooseImageFile() = 0;
    // One video file, or none when the operator cancels.
    virtual QCoro::Task<std::optional<QString>> chooseVideoFile() { co_return std::nullopt; }
};

} // namespace qm
