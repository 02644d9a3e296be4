// The run's steps as the main window's panels show them, and the end of each run.
#include "mainview.h"

#include "dialogs.h"
#include "programmer.h"
#include "runreport.h"

TMainView::~TMainView() = default;

void TMainView::Change(const std::function<void(TMainWindowLook &)> &Step) {
    Step(CurrentLook);
    DrawLook(CurrentLook);
}

void TMainView::Light(TStepPanel Panel, std::optional<TStepPanel> Before) {
    Change([&](TMainWindowLook &L) {
        if (Before)
            L.Colour(*Before) = clBtnFace;
        L.Colour(Panel) = clLime;
    });
}

void TMainView::ResetView() {
    // The chooser stays as it was: only the port step's end disables it.
    Change([](TMainWindowLook &L) {
        const bool chooser = L.ChooserEnabled;
        const std::optional<TStepPanel> active = L.ActivePanel;
        L = TMainWindowLook{};
        L.ChooserEnabled = chooser;
        L.ActivePanel = active;
    });
}

void TMainView::ShowDipSwitch() {
    Light(TStepPanel::DipSwitch, std::nullopt);
}

void TMainView::ShowResetting() {
    Change([](TMainWindowLook &L) { L.StopEnabled = false; });
}

bool TMainView::ShowPortChoice() {
    if (!LoadPortChoice())
        return false; // the port list failed and said so: this step stops here
    Change([](TMainWindowLook &L) {
        L.StopEnabled = true;
        L.ChooserEnabled = true;
        L.PortStepShown = true;
        L.Colour(TStepPanel::DipSwitch) = clBtnFace;
        L.Colour(TStepPanel::Port) = clLime;
        L.ActivePanel = TStepPanel::Port;
    });
    return true;
}

void TMainView::ShowIdentifying() {
    Change([](TMainWindowLook &L) {
        L.ChooserEnabled = false;
        L.PortStepShown = false;
        L.Colour(TStepPanel::Port) = clBtnFace;
        L.Colour(TStepPanel::Identify) = clLime;
        L.ActivePanel = TStepPanel::Identify;
    });
}

void TMainView::ShowNoPort(const std::string &) {
    // The operator is told to choose a port; the log keeps why this one failed.
    platform::ShowMessage(texts::NoPort);
}

void TMainView::ShowSwitchingToLoader() {
    Change([](TMainWindowLook &L) { L.NextEnabled = false; });
}

void TMainView::ShowErasing() {
    Light(TStepPanel::Erase, TStepPanel::Identify);
}

void TMainView::ShowProgramming() {
    Light(TStepPanel::Program, TStepPanel::Erase);
}

void TMainView::ShowSuccess() {
    Change([](TMainWindowLook &L) {
        L.Colour(TStepPanel::Program) = clBtnFace;
        L.Colour(TStepPanel::Finish) = clLime;
        L.NextEnabled = true;
        L.StopEnabled = false;
        L.FinishCaption = texts::Programmed;
    });
}

void TMainView::ShowFailure(const std::string &Text) {
    // Clearing and programming do not move the active panel: their failure paints the
    // identification panel red while the failed step's panel stays lime.
    Change([](TMainWindowLook &L) {
        if (L.ActivePanel)
            L.Colour(*L.ActivePanel) = clRed;
    });
    platform::ShowMessage(Text);
}

void TMainView::ShowDeclined() {
    Change([](TMainWindowLook &L) { L.Colour(TStepPanel::Identify) = clBtnFace; });
}

void TMainView::RunEnded(const TRunOutcome &Outcome) {
    if (Report.IsOpen()) {
        std::string why;
        if (!Report.Add(Outcome, Image, why)) {
            Log(why);
            platform::ShowMessage(why);
        }
        ShowTitle(TitleBase + Report.TitleCounts());
    }
    // The run succeeded, but the device may still sit in its loader.
    if (Outcome.Result == TRunResult::Programmed && Outcome.FinalConfirmed == false)
        platform::ShowMessage(texts::FinishUnconfirmed);
}

bool TMainView::Ask(const std::string &Question) {
    return platform::AskQuestion(Question);
}

void TMainView::Notify(const std::string &Text) {
    platform::ShowMessage(Text);
}
