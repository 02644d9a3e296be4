// The application object's services that the programmer needs besides windows: its
// command line and translations, the idle event, the request to end and the message
// loop. Backend: app_qt.cpp.
#pragma once

#include <array>
#include <functional>
#include <string>

class QObject;

namespace platform {

// The command line that the application object (the toolkit) gets: the program's own
// name alone. Every other argument belongs to the program, which reads "P=" itself from
// the raw list; the toolkit would act on its own options (-reverse, -style, -platform,
// -qwindowgeometry, ...) and remove them. Must outlive the application object, which
// keeps references to Count and Values.
class TToolkitArgs {
public:
    TToolkitArgs(int Argc, char **Argv);
    TToolkitArgs(const TToolkitArgs &) = delete;
    TToolkitArgs &operator=(const TToolkitArgs &) = delete;
    int &Count() { return Argc; }
    char **Values() { return Argv.data(); }

private:
    std::string Name;
    int Argc = 1;
    std::array<char *, 2> Argv{};
};

// Installs the toolkit's own Polish texts (the standard buttons, the edit fields' menus)
// on the application object, once for each application object. Reads qtbase_pl from Directory, or
// from the toolkit's translation folder when Directory is empty. Returns why it failed
// (empty on success): the toolkit's texts then stay English.
std::string InstallToolkitTranslation(const std::string &Directory = {});

// Makes Handler the application's idle handler: it runs on the user-interface thread
// each time that thread's event queue has emptied and the thread is about to wait, also
// inside modal loops. It stays installed until Owner is destroyed or another handler is
// installed.
void SetIdleHandler(QObject *Owner, std::function<void()> Handler);

// Asks the application to end. Honoured also before the message loop runs: the loop
// then returns at once.
void RequestEnd();
bool EndRequested();
// Forgets an earlier request to end (a new program start in the same process).
void ClearEndRequest();

// Runs the message loop until the application ends; returns at once when the end was
// already requested.
int RunMessageLoop();

} // namespace platform
