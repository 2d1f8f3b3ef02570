#pragma once

#include "platform/file_chooser.h"

#include <QPointer>
#include <QWidget>

namespace qm {

// The desktop's open-file dialog, modal over `parent`.
class DialogFileChooser : public FileChooser {
public:
    explicit DialogFileChooser(QWidget *parent = nullptr) : _parent(parent) {}
    QCoro::Task<std::optional<QString>> chooseImageFile() override;
    QCoro::Task<std::optional<QString>> chooseVideoFile() override;

private:
    QPointer<QWidget> _parent;
};

} // namespace qm
