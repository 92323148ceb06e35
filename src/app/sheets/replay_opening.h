#pragma once

#include "records/recording_entry.h"

namespace aurelin {

class TranslatorViewModel;
class WindowState;

// Opens the replay sheet for a recording, or puts the reason it cannot open into lastError:
// not while a session runs or starts, a recording is made or the selection is transcribed, and
// not without a playable audio file. A playing selected recording is paused first. The one way
// the window's toolbar, its recording menus and the sidebar's rows open a replay.
void openRecordingReplay(TranslatorViewModel& viewModel, WindowState& windowState, const RecordingEntry& entry);

} // namespace aurelin
