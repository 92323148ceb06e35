#pragma once

#include "platform/sound_settings_opener.h"

#include <vector>

namespace aurelin::testing {

// Opens nothing and writes down which panes it was asked for, in order.
class RecordingSoundSettingsOpener final : public SoundSettingsOpener {
public:
    bool open(Pane pane) override
    {
        opened.push_back(pane);
        return true;
    }

    std::vector<Pane> opened;
};

} // namespace aurelin::testing
