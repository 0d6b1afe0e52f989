// The application object: runs the main window until it closes.
#pragma once

class CVelmoraApp {
public:
    // Runs the control program with its window; the result is the exit code.
    int Run(int& argc, char** argv);
};
