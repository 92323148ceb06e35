/*
 * Builds the answer band and ties it to the window state in both directions. The band reads and
 * writes its pinned round and its placement through callbacks on the state, and one connection to
 * the state's change signal tells it about later changes.
 */
#include "app/detail/answer_band_host.h"

#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "views/answers/answer_band.h"

namespace aurelin {

AnswerBand* makeAnswerBand(TranslatorViewModel& viewModel, WindowState& windowState, QWidget* parent,
                           double textScale, double paneHeight)
{
    // The callbacks below keep this bare pointer, so the window state must outlive the band.
    WindowState* state = &windowState;
    AnswerBand::PinnedRound pinned{[state] { return state->focusedAnswerRoundID(); },
                                   [state](const std::optional<QUuid>& id) { state->setFocusedAnswerRoundID(id); }};
    auto* band = new AnswerBand(viewModel, std::move(pinned), windowState.answerScrollRequest(), textScale, paneHeight,
                                windowState.workAreaWidth(), viewModel.clock(), parent);
    band->setPlacement({[state] { return state->answerOnTop(); }, [state](bool onTop) { state->setAnswerOnTop(onTop); },
                        [state] { return state->bandShare(); },
                        [state](double share) { state->setBandShare(share); }});
    // With the band as context object, the connection ends when the band is destroyed.
    QObject::connect(&windowState, &WindowState::changed, band, [band, state](WindowState::Property property) {
        switch (property) {
        // The scroll request and the width are handed over as values; the pinned round and the
        // placement are only announced, as the band already holds getters for them.
        case WindowState::Property::focusedAnswerRoundID:
            band->focusedRoundIDChanged();
            break;
        case WindowState::Property::answerScrollRequest:
            band->setScrollRequest(state->answerScrollRequest());
            break;
        case WindowState::Property::workAreaWidth:
            band->setWorkAreaWidth(state->workAreaWidth());
            break;
        case WindowState::Property::answerOnTop:
        case WindowState::Property::bandShare:
            band->placementChanged();
            break;
        default:
            break;
        }
    });
    return band;
}

} // namespace aurelin
