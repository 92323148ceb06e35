#pragma once

class QWidget;

namespace aurelin {

// A full-width band of the side panel around content: 16 of padding leading and trailing, 13
// above and below, as wide as its container, the height the content asks for (a wrapping text's
// height follows the band's width). The band takes content over.
[[nodiscard]] QWidget* panelBand(QWidget* content, QWidget* parent = nullptr);

namespace panelBandPadding {
inline constexpr int horizontal = 16;
inline constexpr int vertical = 13;
} // namespace panelBandPadding

} // namespace aurelin
