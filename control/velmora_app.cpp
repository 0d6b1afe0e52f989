#include "velmora_app.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "config_file.h"
#include "control_socket.h"
#include "main_window.h"
#include "palisandervox.h"
#include "service_control.h"

int RunMainWindow(CVelmoraDlg& window) {
    // The window is not run as a modal dialog: hiding a modal dialog would
    // end its run, and with it the program.
    QObject::connect(&window, &QDialog::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.OnInitDialog();
    window.show();
    QCoreApplication::exec();
    return 0;
}

int CVelmoraApp::Run(int& argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // hidden to the tray, the program goes on
    // A service that runs already (the window's folder's, or the installed
    // one) is controlled, not doubled.
    auto running = velmora::FindRunningService({velmora::ConfigDirectory(), velmora::kInstalledServiceFolder});
    if (!running) {
        velmora::SetPrintFoldersBeside(velmora::ConfigDirectory());
        StartSpoolRetry();
    }
    CVelmoraDlg window(QSystemTrayIcon::isSystemTrayAvailable(), nullptr, std::move(running));
    return RunMainWindow(window);
}
