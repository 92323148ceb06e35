#pragma once

class QWidget;

namespace aurelin {

class AnswerBand;
class TranslatorViewModel;
class WindowState;

// The work column's answer band, bound to the window: the pinned round both ways, the scroll
// request, the measured width and the stored placement follow the window state.
[[nodiscard]] AnswerBand* makeAnswerBand(TranslatorViewModel& viewModel, WindowState& windowState, QWidget* parent,
                                         double textScale, double paneHeight);

} // namespace aurelin
