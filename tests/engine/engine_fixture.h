// The engine's tests drive a programmer as a front end does, through the scripted view,
// on this thread as the user-interface thread (the worker hands its steps over to it).
#pragma once

#include "programmer.h"
#include "programmer_probe.h"
#include "scripted_view.h"
#include "test_image.h"
#include "worker.h"

#include "handover.h"

#include <gtest/gtest.h>

#include <memory>

namespace enginetest {

class TEngineTest : public ::testing::Test {
protected:
    void SetUp() override { platform::BecomeUiThread(); }
    void TearDown() override { Programmer.reset(); }

    // A programmer of Image, its worker started; waits for the worker's first reset.
    void Make(const TFirmwareImage &Image) {
        Programmer = std::make_unique<TProgrammer>(Image, View);
        ASSERT_TRUE(testsupport::ServeUntil([this] {
            return Programmer->GetState() == stDipSwitch;
        })) << "the worker never reset the run";
    }
    void Make(const testsupport::TTestImage &Image = {}) {
        Make(testsupport::AcceptedImage(Image));
    }
    // Stops the worker, so that only the test moves the state.
    void StopWorker() {
        Probe().Worker().StopFlag = true;
        ASSERT_TRUE(testsupport::ServeUntil([this] { return Probe().Worker().Finished(); }));
    }
    // What only a test looks at inside the programmer.
    testsupport::TProgrammerProbe Probe() { return testsupport::Probe(*Programmer); }

    testsupport::TScriptedView View;
    std::unique_ptr<TProgrammer> Programmer;
};

} // namespace enginetest
