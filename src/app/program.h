// The program's start and end around its message loop, and the reading of its command
// line. Creates and destroys the main window (which makes the programmer) and the log
// window, in that order and the reverse.
#pragma once

#include <string>
#include <vector>

// Does what the program does before its message loop: installs the toolkit's Polish
// texts, creates Form1 (which runs FormCreate on the command line Args, Args[0] being
// the program's own name, and makes the programmer from the accepted image) and Form2,
// and shows Form1 unless start-up asked the application to end. Args are the raw bytes main()
// received: a path need not be valid text in any encoding. Returns false when the program is to end
// without running its message loop. Needs a QApplication.
bool ProgramStart(const std::vector<std::string> &Args);
// Does what the program does after its message loop: stops the timer, destroys the
// programmer (which closes the port, ending a write in progress, and waits for the
// worker while serving hand-overs), then the about window, Form2 and Form1. Safe to call
// after a refused start.
void ProgramEnd();

// The command line that ProgramStart received (empty outside a start).
const std::vector<std::string> &ProgramArguments();
// The image file that the command line names: the last "P=" (any case) with a regular
// file's path; empty for the built-in image. The path's bytes stay as they came.
std::string ImageFileArgument(const std::vector<std::string> &Args);
// The report file that the command line names: the last "R=" (any case) with a value;
// empty for none.
std::string ReportFileArgument(const std::vector<std::string> &Args);
