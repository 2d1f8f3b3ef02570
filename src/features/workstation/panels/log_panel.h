#pragma once

#include "theme/ws_panel.h"

#include <memory>

class QListView;
class QPushButton;

namespace qm {

class AppLogModel;
class AppLogService;
class AppRegistry;

// The workstation's "Data log": live operator log lines with Clear and Export.
class LogPanel : public WsPanel {
    Q_OBJECT
public:
    explicit LogPanel(AppRegistry &registry, QWidget *parent = nullptr);

    QListView *list() const { return _list; }

private:
    void retranslate();
    void clearLog();
    void exportLog();

    AppRegistry &_registry;
    std::shared_ptr<AppLogService> _log;
    AppLogModel *_model;
    QListView *_list;
    QPushButton *_clear;
    QPushButton *_export;
};

} // namespace qm
