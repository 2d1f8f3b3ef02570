// The reference: a Qt Widgets program that opens one window and exits after its first paint.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !_seen) {
            _seen = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return QWidget::event(e);
    }

private:
    bool _seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(1366, 768);
    window.show();
    return app.exec();
}
