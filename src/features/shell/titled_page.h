#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;

namespace qm {

class AppRegistry;
class WsPanel;

// A page made of one card that fills it, titled from the catalogue and redrawn on a language
// change. Pages put their content into the card's body or beside it.
class TitledPage : public QWidget {
    Q_OBJECT
public:
    TitledPage(AppRegistry &registry, QString titleKey, QWidget *parent = nullptr);

    WsPanel *mainPanel() const { return _panel; }
    QHBoxLayout *row() const { return _row; }

protected:
    AppRegistry &_registry;

private:
    QString _titleKey;
    WsPanel *_panel;
    QHBoxLayout *_row;
};

} // namespace qm
