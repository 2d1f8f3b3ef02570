// Cold start of the shell against a minimal Qt Widgets program, and the memory of the idle shell.
// Both programs run headless (offscreen) with a private HOME, interleaved, several times each;
// the figures are medians.
#include "providers/app_registry.h"
#include "services/auth_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

// Path of a program built into the same directory as this benchmark.
QString sibling(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(name);
}

// Both HOME and XDG_RUNTIME_DIR point at the private folder, so each launched program finds the
// signed-in account made there.
QProcessEnvironment headless(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    return env;
}

// Milliseconds from start to exit; the program must end by itself within 60 s with exit code 0,
// otherwise this returns -1.
double launchMs(const QString &program, const QString &home)
{
    QProcess process;
    process.setProcessEnvironment(headless(home));
    // The child's error output goes straight to this program's stderr.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return -1;
    return timer.nsecsElapsed() / 1e6;
}

// An account with a remembered session under `home`, so that the program starts on its shell
// rather than on the sign-in page. Created once, by this process, under that HOME.
bool prepareSignedInHome(const QString &home)
{
    // Both benchmarks call this with the same folder; the static makes the second call return at
    // once without registering again.
    static bool prepared = false;
    if (prepared) return true;
    // This process's own environment is pointed at the folder so the registry below writes there;
    // the XDG variables are cleared so they cannot redirect it elsewhere.
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.toLocal8Bit());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) qunsetenv(name);
    qm::AppRegistry registry;
    auto task = registry.read(qm::authServiceProvider)
                    ->registerUser(QStringLiteral("bench@quillmar.test"), QStringLiteral("secret1"), QString());
    QEventLoop loop;
    bool done = false;
    // Registration hashes on a worker thread; wait for it on an event loop.
    task.then([&] { done = true; loop.quit(); }, [&](const std::exception &) { loop.quit(); });
    // If the task already finished inside then(), done is true and no loop is needed.
    if (!done) loop.exec();
    prepared = done;
    return prepared;
}

QTemporaryDir &benchHome()
{
    // One folder for the whole run, deleted when the program exits.
    static QTemporaryDir home;
    return home;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts the program, lets it sit idle for 3 s, then reads VmRSS from /proc, which is in kB:
// "VmRSS:  123456 kB" gives 123456 / 1024 = 120.6 MB. Returns -1 if it did not start or the line
// was not found.
double idleResidentMb(const QString &program, const QString &home)
{
    QProcess process;
    process.setProcessEnvironment(headless(home));
    process.start(program, {});
    if (!process.waitForStarted()) return -1;
    QThread::sleep(3);
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    double mb = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) mb = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    // The application does not exit by itself, so it is killed after the reading.
    process.kill();
    process.waitForFinished();
    return mb;
}

void BM_ColdStart(benchmark::State &state)
{
    QTemporaryDir &home = benchHome();
    if (!prepareSignedInHome(home.path())) {
        state.SkipWithError("could not create the benchmark account");
        return;
    }
    const QString shell = sibling("bench_first_frame_shell");
    const QString minimal = sibling("bench_first_frame_minimal");
    const int runs = int(state.range(0));
    // Warm-up: font caches and the dynamic loader.
    launchMs(minimal, home.path());
    launchMs(shell, home.path());

    std::vector<double> shellMs;
    std::vector<double> minimalMs;
    for (auto _ : state) {
        // The two programs alternate, so slow drift of the machine affects both alike.
        for (int i = 0; i < runs; ++i) {
            minimalMs.push_back(launchMs(minimal, home.path()));
            shellMs.push_back(launchMs(shell, home.path()));
        }
    }
    // A single failed launch in either list skips the whole benchmark.
    if (std::count(shellMs.begin(), shellMs.end(), -1.0) || std::count(minimalMs.begin(), minimalMs.end(), -1.0)) {
        state.SkipWithError("a program did not start or exit cleanly");
        return;
    }
    // With 21 runs each, the median is the 11th smallest time.
    const double s = median(shellMs);
    const double m = median(minimalMs);
    state.counters["shell_ms"] = s;
    state.counters["minimal_ms"] = m;
    state.counters["ratio"] = s / m;
}
// 21 launches of each program, all in one benchmark iteration.
BENCHMARK(BM_ColdStart)->Arg(21)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleShellMemory(benchmark::State &state)
{
    QTemporaryDir &home = benchHome();
    if (!prepareSignedInHome(home.path())) {
        state.SkipWithError("could not create the benchmark account");
        return;
    }
    // The application is expected in the src folder next to this benchmark's folder.
    const QString app = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/quillmar_app"));
    double mb = -1;
    for (auto _ : state) mb = idleResidentMb(app, home.path());
    if (mb < 0) {
        state.SkipWithError("quillmar_app did not start");
        return;
    }
    state.counters["rss_mb"] = mb;
}
BENCHMARK(BM_IdleShellMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Set before any benchmark builds a registry.
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
