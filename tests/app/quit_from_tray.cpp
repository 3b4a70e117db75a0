// The desktop application as shipped, with one addition for the quit test: once the window's
// certificate check and the engine's probe both hang on connections to the configured port, the
// tray entry "Thoát Halvex" is triggered, and the moment is written to HALVEX_TEST_QUIT_FILE.
// When the application object goes, the threads of ours still alive are written there too.
#include "app/desktop_app.hpp"
#include "ui/main_window.hpp"
#include "ui/named_child.hpp"
#include "ui/tray_icon.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string quit_file() {
    const char* path = std::getenv("HALVEX_TEST_QUIT_FILE");
    return path != nullptr ? path : "";
}

void append(const std::string& line) {
    std::ofstream(quit_file(), std::ios::app) << line << '\n';
}

// Inodes of this process's sockets.
std::set<std::string> own_sockets() {
    std::set<std::string> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = target.section(QLatin1Char('/'), -1);
        if (name.startsWith(QStringLiteral("socket:["))) {
            inodes.insert(name.mid(8).chopped(1).toStdString());
        }
    }
    return inodes;
}

// This process's connections to `port` that are still waiting for the server's answer.
int hanging_connects(int port) {
    const auto inodes = own_sockets();
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line); // header
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || state != "02") { // SYN_SENT
            continue;
        }
        if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && inodes.count(inode) != 0) {
            ++count;
        }
    }
    return count;
}

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void report_threads() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly)) {
            append("thread " + QString::fromUtf8(comm.readAll()).trimmed().toStdString());
        }
    }
}

void arm() {
    const char* port_text = std::getenv("HALVEX_TEST_BLACKHOLE_PORT");
    if (port_text == nullptr || quit_file().empty()) {
        return;
    }
    const int port = std::atoi(port_text);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, port] {
        halvex::ui::MainWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<halvex::ui::MainWindow*>(widget)) {
                window = main;
            }
        }
        if (window == nullptr || hanging_connects(port) < 2) {
            return;
        }
        timer->stop();
        append("quit_at " + std::to_string(monotonic_ns()));
        // What the tray menu's entry does.
        halvex::ui::named_child<halvex::ui::TrayIcon>(*window, QStringLiteral("tray"))
            ->contextMenu()
            ->findChild<QAction*>(QStringLiteral("tray-quit"))
            ->trigger();
    });
    timer->start();
    qAddPostRoutine(report_threads);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(arm)

int main(int argc, char** argv) {
    return halvex::app::run_desktop(argv[0], std::vector<std::string>(argv + 1, argv + argc));
}
