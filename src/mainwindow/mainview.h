// The main window's side of a run, the same in the Qt and the Win32 windows: its start
// from the command line (P=, R=), which step panel is lit and in what colour, the last
// panel's caption, which of Next, Stop and the port chooser the operator may use, the
// panel a failure paints red, and what the end of each run shows and reports. A window
// derives from TMainView and draws its look, loads its port chooser and shows its title
// in its own toolkit.
#pragma once

#include "accepted_image.h"
#include "colour_names.h"
#include "runview.h"
#include "texts.h"
#include "unitreport.h"
#include "windowreport.h"

#include <array>
#include <cstdint>
#include <functional>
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

class TMainView : public TRunView {
public:
    // The image's file named by P= (empty: the built-in image), as start-up took it.
    std::string FileParam;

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
    // BuiltIn's when there is none) accepted, the R= report opened. The accepted image for
    // the programmer; none when the program is to end (the operator was told why, except
    // for an image of another kind, which ends it without a word).
    std::optional<TFirmwareImage>
    StartFromCommandLine(const std::vector<std::string> &Args,
                         const std::function<std::optional<Bytes>()> &BuiltIn);

    // What a window toolkit does for the steps above.
    virtual void DrawLook(const TMainWindowLook &Look) = 0;
    // The port list loaded into the chooser and the progress bar prepared for the image's
    // records; false when the list could not be read (the window said why).
    virtual bool LoadPortChoice() = 0;
    virtual void ShowTitle(const std::string &Title) = 0;

private:
    void Change(const std::function<void(TMainWindowLook &)> &Step);
    // Lights Panel, the step before it back to the button face.
    void Light(TStepPanel Panel, std::optional<TStepPanel> Before);

    TMainWindowLook CurrentLook;
    TWindowReport Report;
    TImageFacts Image;     // of the accepted image, for its report lines
    std::string TitleBase; // the title with the image's version
};
