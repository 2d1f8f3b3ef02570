/*
 * Provides the serial backend in two ways. Ports that libserialport lists are opened and
 * configured through that library. On Unix, any other path that opens as a terminal device is
 * opened directly with POSIX calls and set to raw 9600 8N1. SystemSerialBackend::open first
 * resolves a symbolic link, then takes the POSIX route only for an existing, unlisted terminal
 * device. Each connection class owns its handle, releases it in close() and calls close() from its
 * destructor, so dropping the unique_ptr releases the port.
 */
#include "platform/serial_port.h"

#include <QDir>
#include <QFileInfo>

#include <libserialport.h>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace qm {
namespace {

// Builds a SerialError text from libserialport's last error. The message is copied, trimmed and
// then freed, and a non-zero code is appended: message "busy" with code 16 gives "busy (16)". When
// the library has no message, the result is an empty string.
QString lastLibraryError()
{
    char *message = sp_last_error_message();
    if (!message) return {};
    const QString text = QString::fromLocal8Bit(message).trimmed();
    sp_free_error_message(message);
    const int code = sp_last_error_code();
    return code != 0 ? QStringLiteral("%1 (%2)").arg(text).arg(code) : text;
}

QStringList libraryPorts()
{
    struct sp_port **ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) throw SerialError(lastLibraryError());
    QStringList names;
    // The array ends with a null pointer. Each name is copied into a QString before
    // sp_free_port_list releases the array the names live in.
    for (int i = 0; ports[i]; ++i) names << QString::fromLocal8Bit(sp_get_port_name(ports[i]));
    sp_free_port_list(ports);
    return names;
}

// Wraps a libserialport port that is already open; it owns the sp_port and frees it in close().
class LibSerialConnection final : public SerialConnection {
public:
    explicit LibSerialConnection(struct sp_port *port) : _port(port) {}
    ~LibSerialConnection() override { close(); }

    bool isOpen() const override
    {
        if (!_port) return false;
        int handle = 0;
        // Counts as open only while the port pointer is set and the library still reports a
        // positive OS handle; after close() this is false.
        return sp_get_port_handle(_port, &handle) == SP_OK && handle > 0;
    }
    qint64 bytesWaiting() override
    {
        const int waiting = sp_input_waiting(_port);
        // libserialport returns a negative error code instead of a count.
        if (waiting < 0) throw SerialError(lastLibraryError());
        return waiting;
    }
    QByteArray readAvailable(qint64 maxBytes) override
    {
        QByteArray bytes(maxBytes, Qt::Uninitialized);
        // Only bytes already waiting are asked for, so this never waits.
        const int got = sp_nonblocking_read(_port, bytes.data(), size_t(maxBytes));
        if (got < 0) throw SerialError(lastLibraryError());
        // Shrinks the buffer to the number of bytes actually read, which is 0 when nothing was
        // waiting.
        bytes.truncate(got);
        return bytes;
    }
    void close() override
    {
        // The destructor calls close() again after an explicit close. Clearing the pointer makes
        // that second call return here instead of freeing the port twice.
        if (!_port) return;
        sp_close(_port);
        sp_free_port(_port);
        _port = nullptr;
    }

private:
    struct sp_port *_port;
};

// Looks the port up by device name, opens it for reading and writing, then applies 9600 baud, 8N1,
// RTS and DTR raised, and no flow control.
std::unique_ptr<SerialConnection> openWithLibrary(const QString &name)
{
    struct sp_port *port = nullptr;
    if (sp_get_port_by_name(name.toLocal8Bit().constData(), &port) != SP_OK || !port) {
        throw SerialError(lastLibraryError());
    }
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        // The error text is read before the unopened port struct is freed, then thrown.
        const QString error = lastLibraryError();
        sp_free_port(port);
        throw SerialError(error);
    }
    struct sp_port_config *config = nullptr;
    // If no config object can be made, the port is still returned open with the settings it
    // already had.
    if (sp_new_config(&config) == SP_OK) {
        sp_set_config_baudrate(config, 9600);
        sp_set_config_bits(config, 8);
        sp_set_config_parity(config, SP_PARITY_NONE);
        sp_set_config_stopbits(config, 1);
        sp_set_config_xon_xoff(config, SP_XONXOFF_DISABLED);
        sp_set_config_rts(config, SP_RTS_ON);
        sp_set_config_cts(config, SP_CTS_IGNORE);
        sp_set_config_dsr(config, SP_DSR_IGNORE);
        sp_set_config_dtr(config, SP_DTR_ON);
        sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE);
        sp_set_config(port, config);
        sp_free_config(config);
    }
    return std::make_unique<LibSerialConnection>(port);
}

#ifdef Q_OS_UNIX
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the path only briefly, to ask isatty. O_NONBLOCK keeps the open from waiting for carrier,
// and O_NOCTTY keeps it from becoming the controlling terminal. Any open failure counts as not a
// terminal.
bool isTerminalDevice(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// A pseudo-terminal or other terminal device that the serial library does not list.
class TerminalConnection final : public SerialConnection {
public:
    // Takes ownership of the descriptor made by openTerminal; -1 marks it closed.
    explicit TerminalConnection(int fd) : _fd(fd) {}
    ~TerminalConnection() override { close(); }

    bool isOpen() const override { return _fd >= 0; }
    qint64 bytesWaiting() override
    {
        // The far end going away shows as a hang-up, not as an error of the byte count.
        struct pollfd watch{_fd, POLLIN, 0};
        // A zero timeout makes poll report the current state and return at once.
        if (::poll(&watch, 1, 0) < 0) throw SerialError(errnoText(errno));
        if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            int waiting = 0;
            // After a hang-up, bytes still buffered are reported first so they can be read; the
            // hang-up becomes an error only once none are left.
            if (::ioctl(_fd, FIONREAD, &waiting) == 0 && waiting > 0) return waiting;
            throw SerialError(QStringLiteral("the device hung up"));
        }
        int waiting = 0;
        if (::ioctl(_fd, FIONREAD, &waiting) < 0) throw SerialError(errnoText(errno));
        return waiting;
    }
    QByteArray readAvailable(qint64 maxBytes) override
    {
        QByteArray bytes(maxBytes, Qt::Uninitialized);
        const ssize_t got = ::read(_fd, bytes.data(), size_t(maxBytes));
        if (got < 0) {
            // The descriptor is non-blocking, so EAGAIN means nothing is there to read. Both
            // EAGAIN and EINTR give an empty array instead of an error.
            if (errno == EAGAIN || errno == EINTR) return {};
            throw SerialError(errnoText(errno));
        }
        bytes.truncate(got);
        return bytes;
    }
    void close() override
    {
        if (_fd < 0) return;
        ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
};

// Opens the terminal non-blocking and sets raw mode: 9600 baud both ways, 8 data bits, no parity,
// one stop bit, and neither hardware nor software flow control. On any failure the descriptor is
// closed before throwing.
std::unique_ptr<SerialConnection> openTerminal(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SerialError(errnoText(errno));
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        throw SerialError(errnoText(error));
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem status lines, so reads work without carrier; CREAD turns the
    // receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        // errno is saved first because close() may overwrite it.
        const int error = errno;
        ::close(fd);
        throw SerialError(errnoText(error));
    }
    // RTS and DTR on; pseudo-terminals have no modem lines, which is fine.
    int lines = TIOCM_RTS | TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &lines);
    return std::make_unique<TerminalConnection>(fd);
}
#endif

class SystemSerialBackend final : public SerialBackend {
public:
    QStringList listPorts() override
    {
        // The library listing comes first, and its SerialError passes straight to the caller.
        QStringList names = libraryPorts();
        // Stable names survive re-plugging, when the ttyUSB number may change.
        const QDir byId(QStringLiteral("/dev/serial/by-id"));
        for (const QFileInfo &entry : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            // A missing by-id folder simply adds nothing. A path the library already listed is not
            // added a second time.
            if (!names.contains(entry.absoluteFilePath())) names << entry.absoluteFilePath();
        }
        return names;
    }

    bool isAvailable(const QString &name) override
    {
        if (name.isEmpty()) return false;
        QStringList listed;
        // A listing failure is swallowed here, so a terminal path given directly can still count
        // as available.
        try {
            listed = listPorts();
        } catch (const SerialError &) {
        }
        if (listed.contains(name)) return true;
#ifdef Q_OS_UNIX
        // An unlisted path still counts when it exists and opens as a terminal, such as a
        // pseudo-terminal.
        return QFileInfo::exists(name) && isTerminalDevice(name);
#else
        return false;
#endif
    }

    std::unique_ptr<SerialConnection> open(const QString &name) override
    {
        // The library finds ports by their device name, not through links such as by-id.
        const QString device = QFileInfo(name).isSymLink() ? QFileInfo(name).canonicalFilePath() : name;
        QStringList listed;
        try {
            listed = libraryPorts();
        } catch (const SerialError &) {
        }
#ifdef Q_OS_UNIX
        // Only an existing, unlisted terminal takes the POSIX route. Listed ports and paths that
        // are not terminals go to the library, which raises its own error.
        if (!listed.contains(device) && QFileInfo::exists(device) && isTerminalDevice(device)) return openTerminal(device);
#endif
        return openWithLibrary(device);
    }
};

} // namespace

// Each call returns a new backend; the backend keeps no state between calls.
std::shared_ptr<SerialBackend> systemSerialBackend()
{
    return std::make_shared<SystemSerialBackend>();
}

} // namespace qm
