#pragma once

#include "app/content_view.h"
#include "list_fixture.h"
#include "platform/system_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace aurelin::testing {

// A window over a view model of the fixture at a pinned midday, not shown yet. Its setup counts
// as skipped in this launch, so the first-run sheet stays closed, unless firstRunSheet asks for
// the window of a user who has not finished it.
struct WindowScene {
    // configure: changes the fixture (its service endpoints, say) before the view model is made.
    explicit WindowScene(std::function<void(TranslatorViewModel&)> prepare = {}, bool firstRunSheet = false,
                         const std::function<void(ViewModelFixture&)>& configure = {})
    {
        if (configure) {
            configure(fixture);
        }
        fixture.clock.advance(pinnedMidday().secondsSince(fixture.clock.now()));
        auto vm = fixture.makeViewModel();
        if (prepare) {
            prepare(*vm);
        }
        window = std::make_unique<ContentView>(std::move(vm), appearance, pinnedCalendar());
        if (!firstRunSheet) {
            window->windowState().setSkippedSetupThisLaunch(true);
        }
    }

    void showAndSettle()
    {
        window->show();
        QCoreApplication::processEvents();
    }

    [[nodiscard]] TranslatorViewModel& vm() const { return window->viewModel(); }
    [[nodiscard]] WindowState& state() const { return window->windowState(); }

    ViewModelFixture fixture;
    FixedAppearance appearance;
    std::unique_ptr<ContentView> window;
};

} // namespace aurelin::testing
