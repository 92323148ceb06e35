#pragma once

#include <QString>

#include <functional>

namespace aurelin {

class SettingsSheetState;
class SettingsView;
class TranslatorViewModel;

// The result line of the OpenAI key check for an HTTP status (−1: the reply was not HTTP).
[[nodiscard]] QString keyCheckText(int status);
// The result line when no reply came.
[[nodiscard]] QString keyCheckNetworkFailureText();

// Asks the OpenAI API whether the current key is accepted, by listing the models with it, and
// shows the answer in the sheet's check state. A blank key checks nothing; a key that cannot
// go into a header is not sent and reads as refused. A reply that arrives after the key was
// changed, or after the sheet closed, shows nothing. Nothing is logged: the key stays private.
void verifyOpenAIKey(SettingsView& view);

// Runs action with every replacement key left empty put back into its field for the duration,
// then empties those fields again: a save inside action keeps the stored keys the user has not
// replaced yet. The sheet's bookkeeping stays as it was.
void withPendingReplacementsKept(TranslatorViewModel& viewModel, const SettingsSheetState& state,
                                 const std::function<void()>& action);

} // namespace aurelin
