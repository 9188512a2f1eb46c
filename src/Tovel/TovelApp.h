// TovelApp: the player's application object. Its initialisation sets the
// process up (program folder, window hosts, copy-data endpoints of the
// top-level windows, the engine's shutdown hook) and runs the main window
// modally; the program ends when that window closes. The one command-line
// argument read is a media file (a path or a file:// URI) to play at once;
// started without one (as the service starts it), the player waits.
//
// Threads: the main thread only.
#pragma once

#include <string>

class CTovelDlg;

class TovelApp {
public:
    // Runs the player; returns false in every case (there is no loop of the
    // application's own after the main window).
    bool InitInstance();

    // The folder of the player's executable, without a trailing separator;
    // the root of the skin ("<programFolder>/Skin"). Set before the main
    // window is made.
    std::string programFolder;
    // The file named on the command line; empty when none.
    std::string initialMedia;
    // The main window while it runs, else null.
    CTovelDlg* m_pMainWnd = nullptr;
};

// The one application object, alive for the whole process.
extern TovelApp theApp;
