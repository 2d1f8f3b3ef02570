// One running copy per preference file, between real processes: this executable, started again
// with QM_HOLDER set, plays the other copy.
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>

using qm::SingleInstance;
using namespace std::chrono_literals;

namespace {

const char *claimName(SingleInstance::Claim claim)
{
    switch (claim) {
    case SingleInstance::Claim::first: return "first";
    case SingleInstance::Claim::handedOver: return "handedOver";
    case SingleInstance::Claim::unanswered: return "unanswered";
    }
    return "?";
}

// The other copy. QM_HOLDER says how it behaves once it has claimed:
//   serve  - runs its event loop and says "activated" for every request to come forward;
//   hang   - never returns to its event loop (a copy stuck in a long operation);
//   once   - only claims, prints the outcome and ends (a later start).
int holderMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv("QM_HOLDER");
    SingleInstance instance(qEnvironmentVariable("QM_FOLDER"), qEnvironmentVariable("QM_KEY"));
    QObject::connect(&instance, &SingleInstance::activationRequested, [] { std::cout << "activated" << std::endl; });
    const SingleInstance::Claim claim = instance.claim(5s);
    std::cout << claimName(claim) << std::endl;
    if (mode == "once") return 0;
    if (mode == "hang") {
        std::getchar();
        return 0;
    }
    return app.exec();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::vector<std::unique_ptr<QProcess>> _copies;
    const QString _key = SingleInstance::keyFor(QStringLiteral("/home/op/.config/Quillmar/preferences.json"));

    QProcess *startCopy(const char *mode, const QString &key)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QM_HOLDER"), QString::fromLatin1(mode));
        env.insert(QStringLiteral("QM_FOLDER"), _dir->path());
        env.insert(QStringLiteral("QM_KEY"), key);
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath());
        _copies.push_back(std::move(process));
        return _copies.back().get();
    }

    // The next line the copy prints, read as it arrives.
    static QByteArray nextLine(QProcess *copy)
    {
        while (!copy->canReadLine()) {
            if (!copy->waitForReadyRead(10000)) return "<no line: " + copy->readAllStandardError() + ">";
        }
        return copy->readLine().trimmed();
    }

    static void crash(QProcess *copy)
    {
        copy->kill();
        QVERIFY(copy->waitForFinished(10000));
    }

private Q_SLOTS:
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        for (auto &copy : _copies) {
            copy->kill();
            copy->waitForFinished(10000);
        }
        _copies.clear();
    }

    void aSecondStartBringsTheRunningCopyForward()
    {
        QProcess *running = startCopy("serve", _key);
        QCOMPARE(nextLine(running), QByteArray("first"));

        SingleInstance second(_dir->path(), _key);
        QCOMPARE(second.claim(), SingleInstance::Claim::handedOver);
        QCOMPARE(nextLine(running), QByteArray("activated"));
        // Asked again, it comes forward again.
        SingleInstance third(_dir->path(), _key);
        QCOMPARE(third.claim(), SingleInstance::Claim::handedOver);
        QCOMPARE(nextLine(running), QByteArray("activated"));
    }

    void aLaterStartAsksThisCopy()
    {
        SingleInstance running(_dir->path(), _key);
        QSignalSpy asked(&running, &SingleInstance::activationRequested);
        QCOMPARE(running.claim(), SingleInstance::Claim::first);
        QProcess *later = startCopy("once", _key);
        // The event loop runs while waiting, so this copy answers.
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(nextLine(later), QByteArray("handedOver"));
        QCOMPARE(asked.size(), 1);
    }

    void aCopyThatDoesNotAnswerIsReportedNotWaitedFor()
    {
        QProcess *running = startCopy("hang", _key);
        QCOMPARE(nextLine(running), QByteArray("first"));
        SingleInstance second(_dir->path(), _key);
        QCOMPARE(second.claim(300ms), SingleInstance::Claim::unanswered);
    }

    void aCrashedCopyDoesNotBlockTheNextStart()
    {
        QProcess *crashed = startCopy("serve", _key);
        QCOMPARE(nextLine(crashed), QByteArray("first"));
        crash(crashed);
        QVERIFY(QFileInfo::exists(_dir->filePath(_key + QStringLiteral(".lock"))));

        SingleInstance next(_dir->path(), _key);
        QCOMPARE(next.claim(), SingleInstance::Claim::first);
        // And it is the running copy for the start after it, socket left behind or not.
        QProcess *later = startCopy("once", _key);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(nextLine(later), QByteArray("handedOver"));
    }

    void copiesOverOtherPreferencesRunSideBySide()
    {
        QProcess *running = startCopy("serve", _key);
        QCOMPARE(nextLine(running), QByteArray("first"));
        const QString otherKey = SingleInstance::keyFor(QStringLiteral("/work/.demo/home/.config/Quillmar/preferences.json"));
        QVERIFY(otherKey != _key);
        QCOMPARE(SingleInstance::keyFor(QStringLiteral("/home/op/.config/Quillmar/../Quillmar/preferences.json")), _key);
        SingleInstance other(_dir->path(), otherKey);
        QCOMPARE(other.claim(), SingleInstance::Claim::first);
    }

    void theRunningCopyReleasesTheLockWhenItEnds()
    {
        {
            SingleInstance ended(_dir->path(), _key);
            QCOMPARE(ended.claim(), SingleInstance::Claim::first);
        }
        QProcess *next = startCopy("once", _key);
        QCOMPARE(nextLine(next), QByteArray("first"));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QM_HOLDER")) return holderMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
