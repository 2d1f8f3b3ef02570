#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// A pseudo-terminal pair made by socat: the program opens `scalePath()` as its serial port and
// the test writes what a scale would send into the other end.
class SocatPair {
public:
    explicit SocatPair(QString folder) : _folder(std::move(folder)) {}
    ~SocatPair() { stop(); }

    QString scalePath() const { return _folder + QStringLiteral("/scale"); }
    QString feederPath() const { return _folder + QStringLiteral("/feeder"); }

    bool start()
    {
        stop();
        _process.start(QStringLiteral("socat"),
                       {QStringLiteral("pty,raw,echo=0,link=") + scalePath(),
                        QStringLiteral("pty,raw,echo=0,link=") + feederPath()});
        if (!_process.waitForStarted(5000)) return false;
        for (int i = 0; i < 500; ++i) {
            if (QFileInfo::exists(scalePath()) && QFileInfo::exists(feederPath())) {
                _feeder = ::open(QFile::encodeName(feederPath()).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                return _feeder >= 0;
            }
            QTest::qWait(10);
        }
        return false;
    }

    // What the scale sends, in one write.
    bool write(const QByteArray &bytes)
    {
        return _feeder >= 0 && ::write(_feeder, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    void stop()
    {
        if (_feeder >= 0) {
            ::close(_feeder);
            _feeder = -1;
        }
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    QString _folder;
    QProcess _process;
    int _feeder = -1;
};
