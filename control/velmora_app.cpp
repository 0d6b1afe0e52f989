#include "velmora_app.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "config_file.h"
#include "main_window.h"
#include "printer.h"

int CVelmoraApp::Run(int& argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // hidden to the tray, the program goes on
    vx::SetPrintDirectory(velmora::ConfigDirectory());
    CVelmoraDlg window(QSystemTrayIcon::isSystemTrayAvailable());
    window.OnInitDialog();
    window.exec();
    return 0;
}
