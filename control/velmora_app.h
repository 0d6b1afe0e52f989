// The application object: runs the main window until it closes.
#pragma once

class CVelmoraDlg;

// Opens the main window and runs the program's event loop until a confirmed
// exit closes the window; hiding the window to the tray does not end it.
int RunMainWindow(CVelmoraDlg& window);

class CVelmoraApp {
public:
    // Runs the control program with its window; the result is the exit code.
    int Run(int& argc, char** argv);
};
