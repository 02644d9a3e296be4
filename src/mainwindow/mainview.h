// The main window's side of a run, the same in the Qt and the Win32 windows: its start
// from the command line (P=, R=) with the programmer it makes, which step panel is lit and
// in what colour, the last panel's caption, which of Next, Stop and the port chooser the
// operator may use, the panel a failure paints red, the port chooser's list and the port
// the operator chose, and what the end of each run shows and reports. A window derives
// from TMainView and draws its look, fills its chooser and shows its title in its own
// toolkit.
#pragma once

#include "accepted_image.h"
#include "colour_names.h"
#include "port_list.h"
#include "runview.h"
#include "texts.h"
#include "unitreport.h"
#include "windowreport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The six step panels, in the order a run lights them.
enum class TStepPanel : uint8_t { DipSwitch, Port, Identify, Erase, Program, Finish };
inline constexpr size_t StepPanelCount = 6;

// What the main window shows of a run besides the chooser's items and the progress bar.
struct TMainWindowLook {
    // Each step panel's colour, by TStepPanel: the step under way lime, the others the
    // button face, the failed one red.
    std::array<TColor, StepPanelCount> Colours{clLime,    clBtnFace, clBtnFace,
                                               clBtnFace, clBtnFace, clBtnFace};
    const char *FinishCaption = texts::StepFinish; // the last panel's caption, UTF-8
    bool NextEnabled = true;
    bool StopEnabled = false;
    bool ChooserEnabled = false;
    // The port step is shown: ports that come and go reload the chooser.
    bool PortStepShown = false;
    // The panel that Next lit last, which a failure paints red; none before the first.
    std::optional<TStepPanel> ActivePanel;

    TColor &Colour(TStepPanel Panel) { return Colours[static_cast<size_t>(Panel)]; }
    bool operator==(const TMainWindowLook &) const = default;
};

class TProgrammer;

class TMainView : public TRunView {
public:
    ~TMainView() override;

    // The programmer, made at start-up from the accepted image; none when the image was
    // refused (the program then ends before the operator can do anything). A window
    // destroys it in its own destructor, while its controls still take the worker's last
    // steps.
    std::unique_ptr<TProgrammer> Programmer;
    // The image's file named by P= (empty: the built-in image), as start-up took it.
    std::string FileParam;
    // The port the operator picked or typed last; Next opens what the chooser holds.
    std::string PortName;

    // Where the chooser gets the ports with their descriptions; GetSerialPorts unless a
    // test replaces it.
    static std::function<void(std::vector<platform::PortEntry> &)> PortsSource;
    // Reloads the port chooser. A failing port list is shown as a notice, the chooser
    // keeps its items, and the result is false: the caller's step stops there.
    bool RefreshPorts();
    // A port came or went: while the port step is shown the chooser is reloaded, keeping
    // what the operator has typed or chosen.
    void PortsChanged();

    const TMainWindowLook &Look() const { return CurrentLook; }

    // The run's steps as the panels show them; each draws the new look.
    void ResetView() final;
    void ShowDipSwitch() final;
    void ShowResetting() final;
    bool ShowPortChoice() final;
    void ShowIdentifying() final;
    void ShowNoPort(const std::string &Why) final;
    void ShowSwitchingToLoader() final;
    void ShowErasing() final;
    void ShowProgramming() final;
    void ShowSuccess() final;
    void ShowFailure(const std::string &Text) final;
    void ShowDeclined() final;
    // The run's line in the R= report and the counts in the title; after a success whose
    // final command went unanswered, the notice to power the device off and on.
    void RunEnded(const TRunOutcome &Outcome) final;
    bool Ask(const std::string &Question) override;
    void Notify(const std::string &Text) override;

protected:
    // Start-up on the command line Args (Args[0] the program's own name): the plain title
    // and then, once the image's header was read, its version's; the image of P= (or
    // BuiltIn's when there is none) accepted, the R= report opened, the programmer made
    // (its worker resets the window once the message loop runs). False when the program
    // is to end (the operator was told why, except for an image of another kind, which
    // ends it without a word).
    bool StartFromCommandLine(const std::vector<std::string> &Args,
                              const std::function<std::optional<Bytes>()> &BuiltIn);
    // The operator picked Name from the chooser's list, or typed it and left the edit: it
    // is the port chosen, and it is tried (opened and closed at once).
    void PortChosen(const std::string &Name);

    // What a window toolkit does for the steps above.
    virtual void DrawLook(const TMainWindowLook &Look) = 0;
    // The port list loaded into the chooser and the progress bar prepared for the image's
    // records; false when the list could not be read (the window said why).
    virtual bool LoadPortChoice() = 0;
    virtual void ShowTitle(const std::string &Title) = 0;
    // The chooser's items replaced by Ports (in the chooser's order), keeping its edit's
    // text, cursor and whether the operator typed it; its edit set to Name by the program.
    virtual void FillChooser(const std::vector<platform::PortEntry> &Ports) = 0;
    virtual void SetChooserText(const std::string &Name) = 0;

private:
    // The ports in the chooser's order; false, with Why, when the list cannot be read.
    static bool ReadPorts(std::vector<platform::PortEntry> &Ports, std::string &Why);
    void Change(const std::function<void(TMainWindowLook &)> &Step);
    // Lights Panel, the step before it back to the button face.
    void Light(TStepPanel Panel, std::optional<TStepPanel> Before);

    TMainWindowLook CurrentLook;
    TWindowReport Report;
    TImageFacts Image;     // of the accepted image, for its report lines
    std::string TitleBase; // the title with the image's version
};
